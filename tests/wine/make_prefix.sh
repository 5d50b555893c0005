#!/usr/bin/env bash
# Makes the pristine 32-bit Wine prefix that every Wine test copies, once per
# build tree. wineboot takes several seconds; a copy takes under one.
set -euo pipefail
source "$(dirname "$0")/wine_env.sh"
pristine=$TALVOR_WINE_ROOT/pristine
if [[ -f $pristine/.talvor-ready ]]; then exit 0; fi
rm -rf "$pristine"
mkdir -p "$TALVOR_WINE_ROOT"
WINEPREFIX=$pristine wineboot -i >/dev/null 2>&1
WINEPREFIX=$pristine wineserver -w
[[ -f $pristine/system.reg && -d $pristine/drive_c/windows/system32 ]] || {
  echo "wineboot did not make a prefix in $pristine" >&2
  exit 1
}
touch "$pristine/.talvor-ready"
