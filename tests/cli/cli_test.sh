#!/usr/bin/env bash
# The CLI's commands, errors and offline-drive options, checked on what they
# print and their exit codes.
#   cli_test.sh TALVOR TESTDATA_DIR DEMO_MACHINE
set -u
talvor=$1 testdata=$2 demo=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# expect_exit CODE COMMAND...: runs the command, keeps its output in $out.
expect_exit() {
  local want=$1; shift
  out=$("$@" 2>&1); local got=$?
  [[ $got -eq $want ]] || fail "'$*' exited $got, expected $want: $out"
}
expect_text() { [[ "$out" == *"$1"* ]] || fail "expected '$1' in: $out"; }

# Errors: one line, non-zero exit.
expect_exit 2 "$talvor" bogus
expect_text "unknown command 'bogus'"
expect_exit 2 "$talvor" scan --bogus
[[ $(printf '%s\n' "$out" | wc -l) -eq 1 ]] || fail "bad option gave more than one line: $out"
expect_exit 1 "$talvor" scan --machine "$work/none"
expect_text "machine directory not found"
expect_exit 2 "$talvor" scan --machine "$demo" --modules run,bogus
expect_text "unknown module 'bogus'"

# The group table and a JSON scan of a copy of the demo machine.
expect_exit 0 "$talvor" groups
[[ $(printf '%s\n' "$out" | wc -l) -eq 40 ]] || fail "groups did not print 40 rows"
expect_text "启动项(RUN) - 显示从注册表自动启动的程序"
cp -r "$demo" "$work/demo"
expect_exit 0 "$talvor" scan --machine "$work/demo" --modules run --json
python3 - "$out" <<'PY' || fail "scan --json is not the expected array"
import json, sys
items = json.loads(sys.argv[1])
assert items and all(len(i["details"]) == 16 for i in items)
assert all(isinstance(i["id"], int) and i["groupCode"] == "O4" for i in items)
assert any(i["name"] == "WinUpdateSvc" for i in items)
PY

# An offline drive with two profiles made from the real user hive.
drive=$work/drive
mkdir -p "$drive/WINDOWS/system32/config" "$drive/Documents and Settings/Alice" \
         "$drive/Documents and Settings/Bob"
xz -dc "$testdata/hives/SYSTEM.xz" > "$drive/WINDOWS/system32/config/SYSTEM"
xz -dc "$testdata/hives/NTUSER.DAT.xz" > "$drive/Documents and Settings/Alice/NTUSER.DAT"
cp "$drive/Documents and Settings/Alice/NTUSER.DAT" "$drive/Documents and Settings/Bob/NTUSER.DAT"

expect_exit 0 "$talvor" profiles --machine "$drive"
[[ "$out" == *Alice*Bob* ]] || fail "profiles did not list Alice and Bob: $out"
expect_exit 1 "$talvor" scan --machine "$drive" --modules run
expect_text "--user"
expect_exit 0 "$talvor" scan --machine "$drive" --user Bob --modules run
expect_text "Sidebar"
expect_text "SOFTWARE is missing"
expect_exit 0 "$talvor" scan --machine "$drive" --all-users --modules run
[[ "$out" == *"==== Profile Alice ===="*Sidebar*"==== Profile Bob ===="*Sidebar* ]] ||
  fail "--all-users did not give each profile its own heading and findings: $out"
[[ $(printf '%s\n' "$out" | grep -c "SOFTWARE is missing") -le 2 ]] || fail "warnings repeated: $out"
expect_exit 0 "$talvor" report --machine "$drive" --all-users --modules run --sections none
[[ "$out" == *"==== Profile Alice ===="*"[Sidebar]"*"==== Profile Bob ===="*"[Sidebar]"* ]] ||
  fail "report --all-users lacks the per-profile blocks: $out"
expect_exit 2 "$talvor" scan --machine "$drive" --all-users --user Bob
expect_text "exclude each other"

if [[ $failures -ne 0 ]]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all CLI checks passed"
