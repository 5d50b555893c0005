#!/usr/bin/env bash
# Runs one Wine test script (tests/wine/*_wine.sh) in a fresh prefix copied
# from the pristine one, with the Windows build's engine folder installed as
# C:\talvor. The prefix stays behind when the test fails (or with
# TALVOR_KEEP=1), for a look; every run starts from a fresh copy.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
script=$1
name=$(basename "$script" _wine.sh)
source "$here/wine_env.sh"
export WINEPREFIX=$TALVOR_WINE_ROOT/tests/$name
export TALVOR_TEST_DIR=$TALVOR_WINE_ROOT/work/$name
rm -rf "$WINEPREFIX" "$TALVOR_TEST_DIR"
mkdir -p "$(dirname "$WINEPREFIX")" "$TALVOR_TEST_DIR"
cp -a "$TALVOR_WINE_ROOT/pristine" "$WINEPREFIX"
cp -a "$TALVOR_WIN_HOME" "$WINEPREFIX/drive_c/talvor"
# Only the server of this test's own prefix is stopped.
trap 'wineserver -k 2>/dev/null || true' EXIT
source "$here/wine_lib.sh"
source "$script"
echo "PASS $name"
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
[[ -n ${TALVOR_KEEP:-} ]] || rm -rf "$WINEPREFIX" "$TALVOR_TEST_DIR"
