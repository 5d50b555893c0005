#!/bin/sh
# The long kill -9 and concurrent-repair loops (not run by ctest):
#   tests/stress/run_stress.sh [BUILD_DIR] [RUNS] [SEED]
# Prints kill -9 runs, concurrent runs, entries lost and entries in both
# places for a described machine and an offline installation.
set -e
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
runs=${2:-300}
cmake --build "$build" -j6 --target talvor_cli talvor_repair_stress_long >/dev/null
export TALVOR_HOME="${TALVOR_HOME:-$(sed -n 's/^TALVOR_HOME_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")}"
exec "$build/tests/stress/talvor_repair_stress_long" "$build/cli/talvor" "$runs" ${3:+"$3"}
