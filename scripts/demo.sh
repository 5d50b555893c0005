#!/usr/bin/env bash
# The main job on the default demo machine: scan it and print the report.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build >/dev/null
build/cli/talvor scan
build/cli/talvor report
