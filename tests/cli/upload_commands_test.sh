#!/usr/bin/env bash
# talvor post and talvor history on the demo machine: what the dry run
# prints, the confirmation rule, the upload to a server on 127.0.0.1, and the
# exit codes.
#   upload_commands_test.sh TALVOR SOURCE_DIR DEMO_MACHINE
set -u
talvor=$1 source=$2 demo=$3
work=$(mktemp -d)
server=
trap '[[ -n $server ]] && kill $server; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
cp -r "$demo" "$work/demo"
# One installed program, so that the software block shows its place.
printf 'Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\7-Zip]\n"DisplayName"="7-Zip 9.20"\n"DisplayVersion"="9.20"\n' \
  >"$work/demo/registry/99-uninstall.reg"

"$talvor" post --machine "$work/demo" --modules run --dry-run --url http://127.0.0.1:9/report.php \
  >"$work/dry.txt" 2>"$work/dry.err" || fail "post --dry-run exited $?: $(cat "$work/dry.err")"
python3 - "$work/dry.txt" <<'PY' || fail "the dry run does not show the machine text and its form"
import base64, hashlib, sys
out = open(sys.argv[1], encoding="utf-8").read().split("\n")
assert out[0] == "# Machine text", out[0]
assert out[1].startswith("C0 - OS:Microsoft Windows XP"), out[1]
assert "FormVersion: 1.2" in out, out
assert any(l.startswith("O4 - AUTORUN:SoundMAX|") for l in out), out
# The blocks in their order: items, modules, drivers, other autoruns, software.
def first(prefix):
    return next(i for i, l in enumerate(out) if l.startswith(prefix))
def last(prefix):
    return max(i for i, l in enumerate(out) if l.startswith(prefix))
assert last("O4 - ") < first("O40 - DLL:") <= last("O40 - DLL:") < first("O41 - DRIVER:"), out
assert last("O41 - DRIVER:") < first("O77 - BootExecute:") < first("U1 - SOFTE:"), out
assert out[first("U1 - SOFTE:")] == "U1 - SOFTE:7-Zip 9.20|9.20||", out[first("U1 - SOFTE:")]
form_at = next(i for i, l in enumerate(out) if l.startswith("# Form ("))
assert out[form_at].endswith(" for http://127.0.0.1:9/report.php"), out[form_at]
fields = dict(f.split("=", 1) for f in out[form_at + 1].split("&"))
assert list(fields) == ["report", "key", "number", "u"]
text = base64.b64decode(fields["report"]).decode("gbk")
assert text.split("\r\n")[:2] == [out[1].rstrip("\r"), out[2].rstrip("\r")], text[:200]
key = hashlib.md5(("0http://127.0.0.1:9/report.php" + fields["number"]).encode()).hexdigest()
assert fields["key"] == key and fields["u"] == "0", fields
PY

# Without a terminal a real upload needs --yes; nothing is scanned or sent.
"$talvor" post --machine "$work/demo" </dev/null >"$work/noyes.txt" 2>&1
[[ $? -eq 2 ]] || fail "post without --yes and without a terminal did not exit 2"
grep -q -- '--yes' "$work/noyes.txt" || fail "post without --yes does not say what is missing: $(cat "$work/noyes.txt")"
"$talvor" post --machine "$work/demo" --url ftp://127.0.0.1/ --dry-run >/dev/null 2>"$work/ftp.err"
[[ $? -eq 2 ]] || fail "post to an ftp:// address did not exit 2"

python3 "$source/tests/support/http_test_server.py" --record "$work/requests.jsonl" >"$work/port" &
server=$!
for _ in $(seq 50); do [[ -s $work/port ]] && break; sleep 0.1; done
port=$(head -1 "$work/port")
"$talvor" post --machine "$work/demo" --modules run --url "http://127.0.0.1:$port/report.php" --yes \
  >"$work/post.txt" 2>"$work/post.err" || fail "post --yes exited $?: $(cat "$work/post.err")"
[[ $(wc -l <"$work/requests.jsonl") -eq 1 ]] || fail "the server did not receive exactly one request"
TALVOR_REPORT_URL="http://127.0.0.1:$port/report.php" "$talvor" post --machine "$work/demo" --modules run --yes \
  >/dev/null 2>"$work/env.err" || fail "post to TALVOR_REPORT_URL exited $?: $(cat "$work/env.err")"
[[ $(wc -l <"$work/requests.jsonl") -eq 2 ]] || fail "TALVOR_REPORT_URL did not name the server"
kill $server
server=
"$talvor" post --machine "$work/demo" --modules run --url "http://127.0.0.1:$port/report.php" --yes \
  >/dev/null 2>"$work/down.err"
[[ $? -eq 1 ]] || fail "post to a stopped server did not exit 1"

# The demo machine keeps no browser cache: history says so.
"$talvor" history --machine "$work/demo" >"$work/history.txt" 2>"$work/history.err"
[[ $? -eq 1 ]] || fail "history without a cache did not exit 1"
grep -q 'no URL cache' "$work/history.err" || fail "history does not say why: $(cat "$work/history.err")"

[[ $failures -eq 0 ]] && echo "upload commands: all passed"
exit $failures
