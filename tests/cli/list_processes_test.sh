#!/usr/bin/env bash
# talvor list processes|modules|drivers|connections on the demo machine and
# on an offline drive, checked on what they print and their exit codes.
#   list_processes_test.sh TALVOR TESTDATA_DIR DEMO_MACHINE
set -u
talvor=$1 testdata=$2 demo=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cp -r "$demo" "$work/demo"
for listing in processes modules drivers connections; do
  "$talvor" list "$listing" --machine "$work/demo" --json > "$work/$listing.json" 2> "$work/$listing.err" ||
    fail "list $listing exited $?: $(cat "$work/$listing.err")"
  [[ -s "$work/$listing.err" ]] && fail "list $listing wrote to stderr: $(cat "$work/$listing.err")"
done
python3 - "$work" <<'PY' || fail "the JSON listings are not what the demo machine runs"
import json, sys
d = sys.argv[1]
load = lambda n: json.load(open(f"{d}/{n}.json", encoding="utf-8"))
procs = {p["name"]: p for p in load("processes")}
dropper = procs["wupd32.exe"]
assert dropper["number2"] == 1888 and dropper["level"] == 3, dropper
assert dropper["value"].endswith("wupd32.exe /run") and dropper["keyPath"] == "ZhangWei", dropper
assert procs["Ardent.exe"]["level"] == 1          # the host's own process
assert procs["smss.exe"]["filePath"] == "C:\\WINDOWS\\System32\\smss.exe"
assert "System" not in procs                       # ids up to 20 are the system's
mods = load("modules")
assert {m["path"] for m in mods} >= {"C:\\WINDOWS\\system32\\msupd64.dll"}, mods
assert all(set(m) == {"processId", "processFile", "path", "description", "company", "flag"} for m in mods)
drivers = load("drivers")
assert [d["name"] for d in drivers] == ["kbdflt"], drivers
assert drivers[0]["stateText"] == "running" and drivers[0]["state"] == 4
conns = load("connections")
c = [c for c in conns if c["processId"] == 1888][0]
assert (c["remoteAddress"], c["remotePort"], c["state"], c["protocol"]) == ("61.147.88.20", 8000, "连接", 0), c
assert c["path"].endswith("\\wupd32.exe")
udp = [c for c in conns if c["protocol"] == 1]
assert udp and all(c["remoteAddress"] == "0.0.0.0" and c["state"] == "" for c in udp)
PY

# Plain lines: one per record.
out=$("$talvor" list processes --machine "$work/demo")
[[ "$out" == *"1888  wupd32.exe  [未知]"* ]] || fail "plain process line missing: $out"

# An offline drive runs nothing: an empty listing and one note, exit 0
# (beside the drive's own warnings: this one has no SOFTWARE hive).
notes() { grep -v '^talvor: warning: ' "$1"; }
drive=$work/drive
mkdir -p "$drive/WINDOWS/system32/config" "$drive/Documents and Settings/Alice"
xz -dc "$testdata/hives/SYSTEM.xz" > "$drive/WINDOWS/system32/config/SYSTEM"
xz -dc "$testdata/hives/NTUSER.DAT.xz" > "$drive/Documents and Settings/Alice/NTUSER.DAT"
for listing in processes modules connections; do
  out=$("$talvor" list "$listing" --machine "$drive" --json 2> "$work/err"); rc=$?
  [[ $rc -eq 0 ]] || fail "offline list $listing exited $rc"
  [[ "$out" == "[]" ]] || fail "offline list $listing printed: $out"
  [[ "$(notes "$work/err")" == "talvor: an offline installation has no running processes" ]] ||
    fail "offline list $listing said: $(cat "$work/err")"
done
"$talvor" list drivers --machine "$drive" --json > "$work/drivers.json" 2> "$work/err" || fail "offline drivers failed"
[[ -n "$(notes "$work/err")" ]] && fail "offline drivers noted: $(cat "$work/err")"
python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); assert d and all(x["state"] == 1 for x in d), d' \
  "$work/drivers.json" || fail "offline drivers are not all stopped"

# Errors: one line, non-zero exit.
out=$("$talvor" list bogus 2>&1); rc=$?
[[ $rc -ne 0 && $(printf '%s\n' "$out" | wc -l) -eq 1 ]] || fail "list bogus: $rc $out"
out=$("$talvor" list processes --machine "$work/none" 2>&1); rc=$?
[[ $rc -eq 1 && "$out" == *"machine directory not found"* ]] || fail "missing machine: $rc $out"

[[ $failures -eq 0 ]] && echo "all list checks passed"
exit $((failures > 0))
