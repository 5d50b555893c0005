#!/usr/bin/env bash
# The Windows build and its tests under Wine: configures build-win32 with the
# mingw-w64 tool-chain beside the native tree, builds Talvor.dll, talvor.exe,
# the helper DLLs and the Wine test programs, and runs tests/wine with CTest.
#   scripts/test-windows.sh            uses (and if needed builds) the native tree build/
#   TALVOR_NATIVE_BUILD=DIR scripts/test-windows.sh
#   TALVOR_WIN_BUILD=DIR scripts/test-windows.sh    another Windows tree than build-win32
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/install-deps.sh windows
jobs=${JOBS:-$(nproc)}

# Wine runs the tests in a Chinese (PRC) locale: it takes the ANSI code page
# (936) and the code page of Unix file names and arguments from it, so the
# locale must exist on this machine.
if ! locale -a 2>/dev/null | grep -qix 'zh_CN.utf8'; then
  if [[ $(id -u) -eq 0 ]]; then
    localedef -i zh_CN -c -f UTF-8 zh_CN.UTF-8
  else
    echo "The zh_CN.UTF-8 locale is missing. Run as root: localedef -i zh_CN -c -f UTF-8 zh_CN.UTF-8" >&2
    exit 1
  fi
fi

# The parity tests compare with the native build's programs, and the library
# files (.dat) come from the native talvor-lib.
native=${TALVOR_NATIVE_BUILD:-$root/build}
[[ $native = /* ]] || native=$root/$native
if [[ ! -f $native/CMakeCache.txt ]]; then
  scripts/build.sh "$native"
fi

# The parity tests run the native CLI with the native engine folder (home/:
# library files and helper stand-ins).
cmake --build "$native" -j"$jobs" --target talvor-lib talvor_cli talvor talvor_library_files talvor_helper_home

win=${TALVOR_WIN_BUILD:-$root/build-win32}
[[ $win = /* ]] || win=$root/$win
cmake -S . -B "$win" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw32.cmake" \
  -DTALVOR_BUILD_BENCH=OFF -DTALVOR_NATIVE_BUILD_DIR="$native" \
  -DTALVOR_LIB_TOOL="$native/tools/talvor-lib" >/dev/null
cmake --build "$win" -j"$jobs"

ctest --test-dir "$win" --output-on-failure -j"$jobs"
