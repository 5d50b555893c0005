#!/usr/bin/env bash
# Installs the Debian packages the build needs, when they are missing.
#   scripts/install-deps.sh          native build, tests and tools
#   scripts/install-deps.sh test     also the browser tests (headless chromium, selenium)
#   scripts/install-deps.sh windows  the test packages, the mingw-w64 cross build and Wine
#                                    (what the full test command needs)
# As root it runs apt-get; otherwise it prints the one command to run.
set -euo pipefail

native=(build-essential cmake pkg-config libgtest-dev libgmock-dev libbenchmark-dev libssl-dev osslsigncode sbsigntool
        nlohmann-json3-dev libcli11-dev libhivex-dev libhivex-bin liblnk-utils regripper
        xz-utils clang libclang-rt-14-dev python3 libcpp-httplib-dev
        libcurl4-openssl-dev libmsiecf-dev libbfio-dev)
browser=(chromium chromium-driver python3-selenium fonts-wqy-zenhei)
windows=(g++-mingw-w64-i686 wine wine32:i386 wine64 locales)

wanted=("${native[@]}")
case "${1:-}" in
  test) wanted+=("${browser[@]}") ;;
  windows) wanted+=("${browser[@]}" "${windows[@]}") ;;
esac

missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

needs_i386=0
for p in "${missing[@]}"; do [[ "$p" == *:i386 ]] && needs_i386=1; done

if [[ $(id -u) -ne 0 ]]; then
  cmd="apt-get update && apt-get install -y ${missing[*]}"
  [[ $needs_i386 -eq 1 ]] && cmd="dpkg --add-architecture i386 && $cmd"
  echo "Missing packages. Run as root: sudo sh -c '$cmd'" >&2
  exit 1
fi
if [[ $needs_i386 -eq 1 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}" >/dev/null
