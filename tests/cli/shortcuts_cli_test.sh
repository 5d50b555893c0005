#!/usr/bin/env bash
# talvor scan/fix --browser-shortcuts on a copy of the demo machine: the
# hijacked Firefox shortcut and Computer icon are listed, repaired by
# reference, and gone from the next scan.
#   shortcuts_cli_test.sh TALVOR DEMO_MACHINE
set -u
talvor=$1 demo=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

out=$("$talvor" scan --browser-shortcuts --modules run 2>&1) && fail "--modules was accepted with --browser-shortcuts"
[[ $out == *"exclude each other"* ]] || fail "unclear error: $out"

cp -r "$demo" "$work/demo"
"$talvor" scan --machine "$work/demo" --browser-shortcuts --json >"$work/scan.json" || fail "scan failed"
refs=$(python3 - "$work/scan.json" <<'PY'
import json, sys
items = json.load(open(sys.argv[1]))
assert len(items) == 2, items
assert all(i["groupCode"] == "O28" for i in items), items
assert {i["data"] for i in items} == {"http://www.hao-nav.example/?u=8812", '" http://www.hao-nav.example/?u=8812'}, items
print(",".join(i["ref"] for i in items))
PY
) || fail "not the two demo items: $(cat "$work/scan.json")"
"$talvor" fix --machine "$work/demo" --browser-shortcuts --ref "$refs" >"$work/fix.txt" 2>&1 ||
  fail "fix failed: $(cat "$work/fix.txt")"
[[ $(grep -c '^fixed: ' "$work/fix.txt") -eq 2 ]] || fail "not two repairs: $(cat "$work/fix.txt")"
"$talvor" scan --machine "$work/demo" --browser-shortcuts --json >"$work/after.json" || fail "second scan failed"
[[ $(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))))' "$work/after.json") == 0 ]] ||
  fail "items left after the repairs: $(cat "$work/after.json")"
echo PASS
