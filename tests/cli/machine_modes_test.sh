#!/usr/bin/env bash
# How the CLI opens machines: --read-only refuses every write (a repair then
# fails and the warnings say why), --dry-run changes nothing, and a scan of an
# offline Windows drive leaves every file as it was.
#   machine_modes_test.sh TALVOR TESTDATA_DIR DEMO_MACHINE
set -u
talvor=$1 testdata=$2 demo=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
snapshot() { (cd "$1" && find . -printf '%y %p\n' | sort && find . -type f -print0 | sort -z | xargs -0 md5sum); }
ref_of() {  # NAME MACHINE
  "$talvor" scan --machine "$2" --modules run --json |
    python3 -c 'import json,sys; print(next(i["ref"] for i in json.load(sys.stdin) if i["name"] == sys.argv[1]))' "$1"
}

cp -r "$demo" "$work/demo"
mssvc=$(ref_of mssvc "$work/demo")
before=$(snapshot "$work/demo")
"$talvor" fix --machine "$work/demo" --modules run --ref "$mssvc" --dry-run >"$work/out" 2>"$work/err" ||
  fail "fix --dry-run failed: $(cat "$work/err")"
grep -q '^would fix: .* O4 mssvc = ' "$work/out" || fail "fix --dry-run did not name the item: $(cat "$work/out")"
[[ $(snapshot "$work/demo") == "$before" ]] || fail "fix --dry-run changed the machine"

rc=0
"$talvor" --read-only fix --machine "$work/demo" --modules run --ref "$mssvc" >"$work/out" 2>"$work/err" || rc=$?
[[ $rc -eq 1 ]] || fail "a refused repair exited $rc, not 1"
grep -q "^talvor: could not fix \[.*\] O4 mssvc = " "$work/err" || fail "no line says the repair failed: $(cat "$work/err")"
grep -qi '^talvor: warning: .*read-only' "$work/err" || fail "no warning says why: $(cat "$work/err")"
[[ $(snapshot "$work/demo") == "$before" ]] || fail "--read-only let the repair change the machine"

# An offline drive: a scan listing the disabled entries changes nothing and
# creates nothing.
drive=$work/drive
mkdir -p "$drive/WINDOWS/system32/config" "$drive/Documents and Settings/Alice"
xz -dc "$testdata/hives/SYSTEM.xz" >"$drive/WINDOWS/system32/config/SYSTEM"
xz -dc "$testdata/hives/NTUSER.DAT.xz" >"$drive/Documents and Settings/Alice/NTUSER.DAT"
before=$(snapshot "$drive")
"$talvor" scan --machine "$drive" --list-disabled >/dev/null 2>"$work/err" || fail "offline scan failed: $(cat "$work/err")"
[[ $(snapshot "$drive") == "$before" ]] ||
  fail "the scan changed the offline drive: $(diff <(echo "$before") <(snapshot "$drive") | head -5)"

if [[ $failures -ne 0 ]]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all machine mode checks passed"
