# URL history and upload on one system state, two backends: entries
# committed to Wine's URL cache (as a browser's downloads are) are listed by
# the Windows build (WinINet's cache walk) and by the Linux build from the
# prefix's own cache file (index.dat), with the same lines. The Windows
# build's upload then sends them as O43 lines to a server on 127.0.0.1.
urls=(http://dl.example.com/setup.exe http://dl.example.com/pack.cab http://dl.example.com/x.rar
      http://dl.example.com/a.zip https://secure.example.com/tool.exe http://dl.example.com/notes.txt
      http://dl.example.com/page)
run_win "$TALVOR_TEST_DIR/commit.txt" talvor_wine_url_cache.exe "${urls[@]}" ||
  { cat "$TALVOR_TEST_DIR/commit.txt"; fail "committing the cache entries"; }

expected=$'http://dl.example.com/setup.exe\nhttp://dl.example.com/pack.cab\nhttp://dl.example.com/x.rar'
win_out=$TALVOR_TEST_DIR/windows.txt
run_win "$win_out" talvor.exe history || { cat "$win_out.err"; fail "Windows: talvor history"; }
[[ "$(cat "$win_out")" == "$expected" ]] || { cat "$win_out"; fail "Windows: not the programs, cabinets and archives"; }
run_win "$win_out.dates" talvor.exe history --dates || { cat "$win_out.dates.err"; fail "Windows: history --dates"; }
today=$(date +%Y年%m月%d日)
[[ "$(cat "$win_out.dates")" == "$(sed "s/^/$today|/" <<<"$expected")" ]] ||
  { cat "$win_out.dates"; fail "Windows: the dates are not today's"; }

# The Linux build reads the copied prefix; its clock is the one of this
# system, so both builds turn the cache's times into the same local dates.
machine=$TALVOR_TEST_DIR/machine
make_machine_from_prefix "$machine"
python3 - "$machine/machine.json" <<'PY' || fail "setting the machine's clock"
import datetime, json, sys
facts = json.load(open(sys.argv[1], encoding="utf-8"))
now = datetime.datetime.now().astimezone()
facts["clock"] = {"localTime": now.strftime("%Y-%m-%d %H:%M:%S"),
                  "timeZoneMinutes": int(now.utcoffset().total_seconds() // 60)}
json.dump(facts, open(sys.argv[1], "w", encoding="utf-8"), ensure_ascii=False)
PY
native_home=$TALVOR_TEST_DIR/native-home
make_native_home "$native_home"
native_cli=$(native_program cli/talvor)
for dates in "" --dates; do
  linux_out=$TALVOR_TEST_DIR/linux$dates.txt
  TALVOR_HOME=$native_home "$native_cli" history --machine "$machine" $dates >"$linux_out" 2>"$linux_out.err" ||
    { cat "$linux_out.err"; fail "Linux: talvor history $dates"; }
  diff -u "$win_out${dates:+.dates}" "$linux_out" || fail "the two builds list different history lines $dates"
done

# The upload: userrpt.ini asks for the history; the Windows build sends the
# form through WinINet to a server of this test.
printf '[EXINFO]\r\nURL=1\r\nMAIL=user@example.com\r\n' >"$(unix_path 'C:\talvor\userrpt.ini')"
record=$TALVOR_TEST_DIR/requests.jsonl
python3 "$TALVOR_SOURCE_DIR/tests/support/http_test_server.py" --record "$record" >"$TALVOR_TEST_DIR/port" &
server=$!
trap 'kill $server 2>/dev/null; wineserver -k 2>/dev/null || true' EXIT
for _ in $(seq 50); do [[ -s $TALVOR_TEST_DIR/port ]] && break; sleep 0.1; done
port=$(head -1 "$TALVOR_TEST_DIR/port")
[[ -n $port ]] || fail "the test server did not start"
run_win "$TALVOR_TEST_DIR/post.txt" talvor.exe post --modules run --url "http://127.0.0.1:$port/report.php" --yes ||
  { cat "$TALVOR_TEST_DIR/post.txt" "$TALVOR_TEST_DIR/post.txt.err"; fail "Windows: talvor post"; }
python3 - "$record" "$port" <<'PY' || fail "the server did not receive the expected form"
import base64, hashlib, json, sys
requests = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
assert len(requests) == 1, requests
request = requests[0]
assert request["method"] == "POST" and request["path"] == "/report.php", request
fields = dict(field.split("=", 1) for field in request["body"].split("&"))
assert list(fields) == ["report", "key", "number", "u"], list(fields)
text = base64.b64decode(fields["report"]).decode("gbk")
lines = text.split("\r\n")
for wanted in ("FormVersion: 1.2", "U2 - MAIL:user@example.com", "O43 - EXE:http://dl.example.com/setup.exe",
               "O43 - CAB:http://dl.example.com/pack.cab", "O43 - RAR:http://dl.example.com/x.rar"):
    assert wanted in lines, (wanted, lines)
assert lines[0].startswith("C0 - OS:"), lines[0]
url = "http://127.0.0.1:%s/report.php" % sys.argv[2]
assert fields["key"] == hashlib.md5(("0" + url + fields["number"]).encode()).hexdigest(), fields
assert fields["u"] == "0"
PY
