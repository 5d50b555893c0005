#!/usr/bin/env bash
# Dirty hives from the command line: "hive recover" writes a recovered copy and
# says what it applied, never replacing a file nor touching the hive and its
# logs; a dirty hive without logs is named in a scan's warnings, and
# --force-dirty on a repair reaches the engine.
#   hive_command_test.sh TALVOR TESTDATA_DIR
set -u
talvor=$1 testdata=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
sums() { (cd "$1" && md5sum UsrClass.dat*); }

mkdir "$work/hives"
for name in UsrClass.dat UsrClass.dat.LOG1 UsrClass.dat.LOG2; do
  xz -dc "$testdata/hives/$name.xz" >"$work/hives/$name"
done
before=$(sums "$work/hives")
"$talvor" hive recover "$work/hives/UsrClass.dat" >"$work/out" 2>"$work/err" || fail "hive recover failed: $(cat "$work/err")"
grep -qx 'recovered UsrClass.dat: applied 14 log entries (158 dirty pages) from UsrClass.dat.LOG1, UsrClass.dat.LOG2' "$work/out" ||
  fail "hive recover did not say what it applied: $(cat "$work/out")"
grep -qx "written to $work/hives/UsrClass.dat.recovered" "$work/out" || fail "no line names the output: $(cat "$work/out")"
bag='\Local Settings\Software\Microsoft\Windows\Shell\BagMRU\10'
hivexget "$work/hives/UsrClass.dat" "$bag" >/dev/null 2>&1 && fail "the original hive already has $bag"
hivexget "$work/hives/UsrClass.dat.recovered" "$bag" >/dev/null 2>"$work/err" ||
  fail "the recovered hive lacks a key from the logs: $(cat "$work/err")"
[[ $(cd "$work/hives" && md5sum UsrClass.dat UsrClass.dat.LOG1 UsrClass.dat.LOG2) == "$(echo "$before" | grep -v recovered)" ]] ||
  fail "hive recover changed the hive or its logs"

rc=0
"$talvor" hive recover "$work/hives/UsrClass.dat" >"$work/out" 2>"$work/err" || rc=$?
[[ $rc -eq 1 ]] || fail "recovering over an existing file exited $rc, not 1"
grep -q '^talvor: cannot write .*UsrClass.dat.recovered: the file exists' "$work/err" || fail "no error names the existing file: $(cat "$work/err")"
"$talvor" hive recover "$work/hives/UsrClass.dat" -o "$work/other.dat" >/dev/null 2>"$work/err" || fail "hive recover -o failed: $(cat "$work/err")"
cmp -s "$work/other.dat" "$work/hives/UsrClass.dat.recovered" || fail "-o wrote another hive"

# A drive whose classes hive is dirty and has no logs.
drive=$work/drive
classes="$drive/Users/Alice/AppData/Local/Microsoft/Windows"
mkdir -p "$drive/Windows/System32/config" "$classes"
xz -dc "$testdata/hives/SYSTEM.xz" >"$drive/Windows/System32/config/SYSTEM"
xz -dc "$testdata/hives/NTUSER.DAT.xz" >"$drive/Users/Alice/NTUSER.DAT"
cp "$work/hives/UsrClass.dat" "$classes/UsrClass.dat"
rc=0
"$talvor" hive recover "$classes/UsrClass.dat" >/dev/null 2>"$work/err" || rc=$?
[[ $rc -eq 1 ]] && grep -q 'transaction logs .* are missing' "$work/err" || fail "recovering without logs: rc $rc, $(cat "$work/err")"
"$talvor" scan --machine "$drive" --modules run >/dev/null 2>"$work/err" || fail "scan failed: $(cat "$work/err")"
grep -q "^talvor: warning: hive .*UsrClass.dat is read as it is but will not be written: it is dirty (sequence numbers 256 and 255 differ) and its transaction logs are missing; --force-dirty on the repair command writes it anyway" "$work/err" ||
  fail "the scan's warning does not name the missing logs: $(cat "$work/err")"
ref=$("$talvor" scan --machine "$drive" --modules run --json 2>/dev/null |
  python3 -c 'import json,sys; print(next(i["ref"] for i in json.load(sys.stdin) if i["name"] == "Sidebar"))')
"$talvor" fix --force-dirty --machine "$drive" --modules run --ref "$ref" >"$work/out" 2>"$work/err" || fail "fix --force-dirty failed: $(cat "$work/err")"
grep -q "UsrClass.dat is read as it is: .*; it is written as --force-dirty asks" "$work/err" ||
  fail "--force-dirty did not reach the engine: $(cat "$work/err")"

if [[ $failures -ne 0 ]]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all hive command checks passed"
