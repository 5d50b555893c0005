# Processes and connections of a live Windows under Wine: a process the test
# starts from a path of its own, listening on 127.0.0.1, is listed by
# "talvor list processes" and "talvor list connections" with its file, pid and
# state; "talvor fix" ends it and the end is in Kovo.log. Independent listers:
# the Unix processes Wine runs the program in, and Wine's own tasklist and
# netstat where they list anything (Wine 8's tasklist prints nothing, its
# netstat no listening sockets, and its connection tables carry no owning
# process ids: those checks then say so and are left out).
set_windows_version winxp
port=47123
mkdir -p "$(unix_path 'C:\evil')"
cp "$TALVOR_WIN_HOME/talvor_wine_listener.exe" "$(unix_path 'C:\evil\evilproc.exe')"
ready=$(unix_path 'C:\evil\ready.txt')
wine 'C:\evil\evilproc.exe' 127.0.0.1 $port 'C:\evil\ready.txt' >"$TALVOR_TEST_DIR/listener.txt" 2>&1 &
for _ in $(seq 1 100); do [[ -s $ready ]] && break; sleep 0.2; done
[[ -s $ready ]] || { cat "$TALVOR_TEST_DIR/listener.txt"; fail "the listener did not start"; }
pid=$(tr -d '\r\n' <"$ready")
# The Unix process that runs it, found without any Windows call.
# (-q: a match counts even when some process ended while it was read.)
unix_runs_it() { grep -qsaE 'evil.[e]vilproc[.]exe' /proc/[0-9]*/cmdline; }
unix_runs_it || fail "no Unix process runs the listener"

out=$TALVOR_TEST_DIR/processes.json
run_win "$out" talvor.exe list processes --json || { cat "$out.err"; fail "list processes failed"; }
python3 - "$out" "$pid" <<'PY' || fail "the started process is not listed as it runs"
import json, sys
items = json.load(open(sys.argv[1], encoding="utf-8"))
pid = int(sys.argv[2])
found = [i for i in items if i["number2"] == pid]
assert len(found) == 1, [i["name"] for i in items]
item = found[0]
assert item["name"].lower() == "evilproc.exe", item
assert item["filePath"].lower() == "c:\\evil\\evilproc.exe", item
assert "127.0.0.1 47123" in item["value"], item
assert item["level"] == 3, item
# The host itself is listed as safe.
assert any(i["name"].lower() == "talvor.exe" and i["level"] == 1 for i in items), items
PY

# Wine's own lister names the same process with the same id.
wine tasklist >"$TALVOR_TEST_DIR/tasklist.txt" 2>&1 || true
sed -i 's/\r$//' "$TALVOR_TEST_DIR/tasklist.txt"
if grep -qi 'evilproc' "$TALVOR_TEST_DIR/tasklist.txt"; then
  grep -iE "^evilproc\.exe +$pid( |$)" "$TALVOR_TEST_DIR/tasklist.txt" >/dev/null ||
    { cat "$TALVOR_TEST_DIR/tasklist.txt"; fail "tasklist shows evilproc.exe with another id than $pid"; }
else
  echo "note: Wine's tasklist lists no processes here; compared with the snapshot only" >&2
fi

out=$TALVOR_TEST_DIR/connections.json
run_win "$out" talvor.exe list connections --json || { cat "$out.err"; fail "list connections failed"; }
python3 - "$out" "$pid" "$port" <<'PY' || fail "the listener is not listed"
import json, sys
records = json.load(open(sys.argv[1], encoding="utf-8"))
pid, port = int(sys.argv[2]), int(sys.argv[3])
mine = [r for r in records if r["protocol"] == 0 and r["localPort"] == port]
assert len(mine) == 1, records
r = mine[0]
assert r["localAddress"] == "127.0.0.1" and r["remoteAddress"] == "0.0.0.0" and r["state"] == "监听", r
if any(x["processId"] for x in records):
    assert r["processId"] == pid, r
    assert r["path"].lower().endswith("\\evil\\evilproc.exe"), r
else:
    print("note: the connection tables carry no owning process ids here", file=sys.stderr)
    assert r["processId"] == 0 and r["path"] == "", r
PY

# Wine's own netstat lists the same listener (in English: no locale for it).
env LC_ALL=C wine netstat -an >"$TALVOR_TEST_DIR/netstat.txt" 2>&1 || true
sed -i 's/\r$//' "$TALVOR_TEST_DIR/netstat.txt"
if grep -q 'LISTENING' "$TALVOR_TEST_DIR/netstat.txt"; then
  grep -E "TCP +127\.0\.0\.1:$port +[0-9.]+:[0-9]+ +LISTENING" "$TALVOR_TEST_DIR/netstat.txt" >/dev/null ||
    { cat "$TALVOR_TEST_DIR/netstat.txt"; fail "netstat does not show the listener"; }
else
  echo "note: Wine's netstat lists no listening sockets here; compared with the listing only" >&2
fi

# Ending it: the process is gone, the end is logged.
out=$TALVOR_TEST_DIR/fix.txt
run_win "$out" talvor.exe fix --modules processes --group 100 --name evilproc.exe ||
  { cat "$out" "$out.err"; fail "fix of the process failed"; }
for _ in $(seq 1 50); do kill -0 $! 2>/dev/null || break; sleep 0.2; done
kill -0 $! 2>/dev/null && fail "the listener still runs after the fix"
unix_runs_it && fail "a Unix process still runs the listener after the fix"
log=$(unix_path 'C:\talvor\Kovo.log')
[[ -f $log ]] || fail "no repair log"
grep -aqiF 'Task:C:\evil\evilproc.exe' "$log" || { cat "$log"; fail "the end was not logged"; }
run_win "$TALVOR_TEST_DIR/after.json" talvor.exe list processes --json || fail "list after the fix failed"
grep -qi 'evilproc' "$TALVOR_TEST_DIR/after.json" && fail "the ended process is still listed"
true
