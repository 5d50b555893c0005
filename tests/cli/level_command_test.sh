#!/usr/bin/env bash
# talvor level run|service on the demo machine: levels and their names from
# the libraries, the rules for bad input, and --online against an HTTPS
# server started here on 127.0.0.1 with a certificate made here.
#   level_command_test.sh TALVOR DEMO_MACHINE SOURCE_DIR
set -u
talvor=$1 demo=$2 source=$3
work=$(mktemp -d)
server_pid=
trap '[[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# expect "ARGS..." -> exact standard output and exit code 0
expect() {
  local want=$1
  shift
  local out rc
  out=$("$talvor" level "$@" --machine "$demo" 2>"$work/err")
  rc=$?
  [[ $rc == 0 ]] || fail "level $* exited $rc: $(cat "$work/err")"
  [[ "$out" == "$want" ]] || fail "level $*: got '$out', wanted '$want'"
}

expect "0  默认" run ctfmon.exe --file 'C:\WINDOWS\system32\ctfmon.exe'
expect "0  默认" run CTFMON.EXE
expect "3  未知  (no source rates it)" run ctfmon.exe --file 'C:\evil\ctfmon.exe'
expect "1  安全" run SoundMAX --file 'C:\Program Files\Analog Devices\SoundMAX\Smax4PNP.exe'
expect "3  未知  (no source rates it)" run mssvc --file 'C:\WINDOWS\system32\mssvc32.exe'
expect "0  默认" service Dhcp --image 'C:\WINDOWS\system32\dhcpcsvc.dll'
expect "3  未知  (no source rates it)" service RpcSrvMgr --image '"C:\WINDOWS\system32\drivers\rpcsrv.exe" -service'

# Bad input: a usage error (exit 2) with one line saying what is wrong.
usage() {
  local what=$1
  shift
  "$talvor" level "$@" --machine "$demo" >"$work/out" 2>"$work/err"
  local rc=$?
  [[ $rc == 2 ]] || fail "level $*: exit $rc, wanted 2"
  grep -qF -- "$what" "$work/err" || fail "level $*: no '$what' in: $(cat "$work/err")"
}
usage "NAME must not be empty" run ""
usage "--file must not be empty" run mssvc --file ""
usage "--image must be given" service RpcSrvMgr
usage "--image must not be empty" service RpcSrvMgr --image ""

# --online against a file-result service that knows mssvc32.exe as dangerous
# (6). The demo machine describes no network adapters: the request leaves
# from this host, so the lookup asks all the same.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
  -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1 || fail "openssl could not make a certificate"
mkfifo "$work/port"
python3 "$source/tests/support/http_test_server.py" --mode answer --body "6" --record "$work/requests.jsonl" \
  --cert "$work/cert.pem" --key "$work/key.pem" >"$work/port" &
server_pid=$!
read -r -t 20 port <"$work/port" || fail "the test server did not start"
export TALVOR_HTTP_CA_FILE=$work/cert.pem TALVOR_LOOKUP_URL=https://127.0.0.1:$port

out=$("$talvor" level run mssvc --file 'C:\WINDOWS\system32\mssvc32.exe' --machine "$demo" 2>"$work/err")
[[ "$out" == "3  未知  (no source rates it)" ]] || fail "without --online the service was asked: '$out'"
[[ -s "$work/requests.jsonl" ]] && fail "without --online a request was sent"
out=$("$talvor" level run mssvc --file 'C:\WINDOWS\system32\mssvc32.exe' --online --machine "$demo" 2>"$work/err")
[[ "$out" == "6  高危险" ]] || fail "level run --online: got '$out' ($(cat "$work/err"))"
out=$("$talvor" level service RpcSrvMgr --image 'C:\WINDOWS\system32\drivers\rpcsrv.exe' --online \
  --machine "$demo" 2>"$work/err")
[[ "$out" == "6  高危险" ]] || fail "level service --online: got '$out' ($(cat "$work/err"))"
python3 - "$work/requests.jsonl" <<'PY' || fail "the lookups did not send the files' digests and paths"
import json, sys
paths = [json.loads(line)["path"] for line in open(sys.argv[1], encoding="utf-8")]
assert len(paths) == 2, paths
assert all(p.startswith("/box_result.html?md5=") for p in paths), paths
assert "&path=C%3A%5CWINDOWS%5Csystem32%5Cmssvc32%2Eexe&" in paths[0], paths[0]
assert "&path=C%3A%5CWINDOWS%5Csystem32%5Cdrivers%5Crpcsrv%2Eexe&" in paths[1], paths[1]
PY

[[ $failures == 0 ]] && echo "all level command checks passed"
exit $((failures > 0))
