#!/usr/bin/env bash
# The Windows build and its tests under Wine: configures build-win32 with the
# mingw-w64 tool-chain beside the native tree, builds Talvor.dll, talvor.exe,
# the helper DLLs and the Wine test programs, and runs tests/wine with CTest.
#   scripts/test-windows.sh            uses (and if needed builds) the native tree build/
#   TALVOR_NATIVE_BUILD=DIR scripts/test-windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/install-deps.sh windows
jobs=$(nproc)

# The parity tests compare with the native build's programs, and the library
# files (.dat) come from the native talvor-lib.
native=${TALVOR_NATIVE_BUILD:-$root/build}
[[ $native = /* ]] || native=$root/$native
if [[ ! -f $native/CMakeCache.txt ]]; then
  scripts/build.sh "$native"
fi

cmake --build "$native" -j"$jobs" --target talvor-lib talvor_cli talvor

win=$root/build-win32
cmake -S . -B "$win" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw32.cmake" \
  -DTALVOR_BUILD_BENCH=OFF -DTALVOR_NATIVE_BUILD_DIR="$native" \
  -DTALVOR_LIB_TOOL="$native/tools/talvor-lib" >/dev/null
cmake --build "$win" -j"$jobs"

ctest --test-dir "$win" --output-on-failure -j"$jobs"
