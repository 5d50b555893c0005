# The services on a seeded Windows XP: two services the test installs with
# sc create and starts are listed by the service listing with their file,
# state and process id, and the listing holds the same Win32 services as the
# Services key of the registry (read through regedit's export). The scan
# lists them as O23 items; repairing the unknown one only stops it,
# repairing the one the library rates dangerous stops and deletes it with its
# key; Kovo.log has each step, and both items stay in the list.
set_windows_version winxp
mkdir -p "$(unix_path 'C:\evil')"
for svc in TalvorEvilSvc TalvorPlainSvc; do
  exe="C:\\evil\\$svc.exe"
  cp "$WINEPREFIX/drive_c/talvor/talvor_wine_service.exe" "$(unix_path "$exe")"
  wine sc create "$svc" binpath= "$exe" start= demand >"$TALVOR_TEST_DIR/create.txt" 2>&1 ||
    { cat "$TALVOR_TEST_DIR/create.txt"; fail "sc create $svc"; }
  wine sc start "$svc" >"$TALVOR_TEST_DIR/start.txt" 2>&1 || { cat "$TALVOR_TEST_DIR/start.txt"; fail "sc start $svc"; }
  for _ in $(seq 40); do
    wine sc query "$svc" 2>/dev/null | grep -q RUNNING && break
    sleep 0.25
  done
  wine sc query "$svc" 2>/dev/null | grep -q RUNNING || fail "$svc does not run"
done

# The library rates the evil service dangerous (and knows nothing of the other).
{
  cat "$TALVOR_SOURCE_DIR/data/LibSrv.txt"
  printf '{TalvorEvilSvc},{C:\\evil\\TalvorEvilSvc.exe},{planted by the test},{6}\n'
} >"$TALVOR_TEST_DIR/LibSrv.txt"
"$TALVOR_NATIVE_BUILD/tools/talvor-lib" build "$TALVOR_TEST_DIR/LibSrv.txt" "$(unix_path 'C:\talvor\LibSrv.dat')" \
  >/dev/null || fail "talvor-lib build LibSrv.dat"

# The listing, through the command line.
out=$TALVOR_TEST_DIR/list.json
run_win "$out" talvor.exe list services --json || { cat "$out" "$out.err"; fail "list services failed"; }
python3 - "$out" <<'PY' || fail "the listing lacks the installed services"
import json, sys
by = {s["name"]: s for s in json.load(open(sys.argv[1]))}
evil, plain = by["TalvorEvilSvc"], by["TalvorPlainSvc"]
assert evil["filePath"].lower() == r"c:\evil\talvorevilsvc.exe", evil["filePath"]
assert evil["text4"] == "running" and evil["number2"] > 0, (evil["text4"], evil["number2"])
assert evil["number1"] == 3 and evil["kind"] & 0x10, (evil["number1"], evil["kind"])
assert evil["level"] == 6 and evil["groupCode"] == "O23", evil["level"]
assert plain["level"] == 3 and plain["text4"] == "running", plain
PY

# An independent lister: the Win32 services of the registry's Services key.
export_file=$TALVOR_TEST_DIR/services.reg
wine regedit /e "$(winepath -w "$export_file")" 'HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services' \
  >/dev/null 2>&1 || fail "regedit export of the Services key"
python3 - "$out" "$export_file" <<'PY' || fail "the listing and the Services key differ"
import json, re, sys
listed = {s["name"].lower() for s in json.load(open(sys.argv[1]))}
text = open(sys.argv[2], "rb").read()
text = text.decode("utf-16") if text[:2] == b"\xff\xfe" else text.decode("utf-8", "replace")
registry, key = set(), None
for line in text.splitlines():
    m = re.match(r"^\[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\([^\\\]]+)\]$", line, re.I)
    key = m.group(1).lower() if m else (None if line.startswith("[") else key)
    t = re.match(r'^"Type"=dword:([0-9a-fA-F]{8})$', line)
    if key and t and int(t.group(1), 16) & 0x30:
        registry.add(key)
assert "talvorevilsvc" in registry, "the export lacks the test's service"
# Wine's manager also runs its driver hosts (winedevice1 ...) as services
# that have no key; Windows has no such services.
listed = {name for name in listed if not re.match(r"winedevice\d*$", name)}
missing, extra = registry - listed, listed - registry
assert not missing and not extra, ("only in the registry", sorted(missing), "only listed", sorted(extra))
PY

# The scan, and the repairs through the engine's entry points.
out=$TALVOR_TEST_DIR/scan.txt
run_win "$out" talvor_wine_host.exe load 2 list remove TalvorPlainSvc remove TalvorEvilSvc list ||
  { cat "$out"; fail "scan and repair failed"; }
expect_line "$out" "load 0"
grep -q '^item .*code=O23 .*name=TalvorEvilSvc data=C:\\evil\\TalvorEvilSvc.exe file=' "$out" ||
  { cat "$out"; fail "the evil service is not scanned with its file"; }
expect_line "$out" "remove TalvorPlainSvc -> 1"
expect_line "$out" "remove TalvorEvilSvc -> 1"
[[ $(grep -c '^item .*name=TalvorEvilSvc ' "$out") -eq 2 ]] || { cat "$out"; fail "a repaired service left the list"; }

wine sc query TalvorPlainSvc 2>/dev/null | grep -q STOPPED || fail "the unknown service was not stopped"
wine reg query 'HKLM\System\CurrentControlSet\Services\TalvorPlainSvc' >/dev/null 2>&1 ||
  fail "the unknown service was deleted"
wine reg query 'HKLM\System\CurrentControlSet\Services\TalvorEvilSvc' >/dev/null 2>&1 &&
  fail "the dangerous service's key is still there"
wine sc query TalvorEvilSvc 2>/dev/null | grep -q RUNNING && fail "the dangerous service still runs"

log=$(unix_path 'C:\talvor\Kovo.log')
[[ -f $log ]] || fail "no repair log"
for line in 'Service:Stop: TalvorPlainSvc' 'Service:Stop: TalvorEvilSvc' 'Service:Delete: TalvorEvilSvc'; do
  grep -aqF "$line" "$log" || { cat "$log"; fail "the log lacks '$line'"; }
done
