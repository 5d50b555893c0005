# Policies and extension registrations on one system state, two backends.
# A fresh prefix first: Wine's own settings give no finding in these groups,
# as a stock Windows gives none. Wine's stock registry differs from Windows'
# here: it has only some of Windows' protocol filters and handlers (deflate,
# gzip, lzdhtml; cdl, file, ftp, gopher, http, https, its, local, mhtml, mk,
# ms-its), which the rule library rates stock as it does Windows' own; it has
# no ".reg" file class (Windows: "regfile"; a missing class is clean on both),
# no browser option groups, plug-ins, distribution units, task schedulers or
# execute hooks (Windows has its stock groups and the stock URL Exec Hook,
# which the stock lists and rules leave out).
# Then one entry of each group is planted as installers write them; the
# Windows build scans the live (Wine) system, the Linux build a machine
# directory made from the prefix; both list the same items. The Windows
# build's repairs then remove them, except plug-ins and protocols, which are
# shown but never repaired.
set_windows_version winxp
groups=O2,O3,O5,O6,O7,O8,O9,O11,O12,O16,O18,O26,O29
scan_args=(scan --modules browser --extra-browser-scans --json --groups "$groups")

codes_of() {  # JSON: the group codes listed, sorted, one line
  python3 -c 'import json, sys; print(" ".join(sorted(i["groupCode"] for i in json.load(open(sys.argv[1])))))' "$1"
}

fresh=$TALVOR_TEST_DIR/fresh.json
run_win "$fresh" talvor.exe "${scan_args[@]}" || { cat "$fresh.err"; fail "Windows scan of the fresh prefix failed"; }
[[ "$(codes_of "$fresh")" == "" ]] || { cat "$fresh"; fail "a fresh prefix shows policy or extension findings"; }

# The planted entries; the adware's files are copies of a Wine program.
speedbar='C:\Program Files\SpeedBar'
mkdir -p "$(unix_path "$speedbar")"
for file in bho.dll bar.dll proto.dll task.dll; do
  cp "$WINEPREFIX/drive_c/windows/system32/notepad.exe" "$(unix_path "$speedbar\\$file")"
done
reg_import_text <<'REG'
[HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Policies\Explorer]
"NoRun"=dword:00000001
"NoSetFolders"=dword:00000001

[HKEY_CURRENT_USER\Software\Policies\Microsoft\Internet Explorer\Restrictions]
"NoBrowserOptions"=dword:00000001

[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\Policies\System]
"DisableRegistryTools"=dword:00000001

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Explorer\Browser Helper Objects\{A1B2C3D4-0001-4000-8000-000000000001}]

[HKEY_LOCAL_MACHINE\SOFTWARE\Classes\CLSID\{A1B2C3D4-0001-4000-8000-000000000001}]
@="SpeedBar Helper"

[HKEY_LOCAL_MACHINE\SOFTWARE\Classes\CLSID\{A1B2C3D4-0001-4000-8000-000000000001}\InprocServer32]
@="C:\\Program Files\\SpeedBar\\bho.dll"

[HKEY_CURRENT_USER\Software\Microsoft\Internet Explorer\Toolbar]
"{A1B2C3D4-0002-4000-8000-000000000002}"=hex:00

[HKEY_LOCAL_MACHINE\SOFTWARE\Classes\CLSID\{A1B2C3D4-0002-4000-8000-000000000002}]
@="SpeedBar Toolbar"

[HKEY_LOCAL_MACHINE\SOFTWARE\Classes\CLSID\{A1B2C3D4-0002-4000-8000-000000000002}\InprocServer32]
@="C:\\Program Files\\SpeedBar\\bar.dll"

[HKEY_CURRENT_USER\Software\Microsoft\Internet Explorer\MenuExt\Search with SpeedBar]
@="C:\\Program Files\\SpeedBar\\search.htm"

[HKEY_CURRENT_USER\SOFTWARE\Microsoft\Internet Explorer\Extensions\{A1B2C3D4-0003-4000-8000-000000000003}]
"ButtonText"="SpeedBar"
"Exec"="C:\\Program Files\\SpeedBar\\bar.dll"

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Internet Explorer\AdvancedOptions\SPEEDBAR]
"Text"="SpeedBar options"

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Internet Explorer\Plugins\Extension\.spb]
@="C:\\Program Files\\SpeedBar\\bar.dll"

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Code Store Database\Distribution Units\{A1B2C3D4-0004-4000-8000-000000000004}\DownloadInformation]
"CODEBASE"="http://dl.speedbar.example/sb.cab"
"INF"="C:\\windows\\Downloaded Program Files\\sb.inf"

[HKEY_LOCAL_MACHINE\SOFTWARE\Classes\PROTOCOLS\Handler\speedbar]
"CLSID"="{A1B2C3D4-0005-4000-8000-000000000005}"

[HKEY_LOCAL_MACHINE\SOFTWARE\Classes\CLSID\{A1B2C3D4-0005-4000-8000-000000000005}]
@="SpeedBar Protocol"

[HKEY_LOCAL_MACHINE\SOFTWARE\Classes\CLSID\{A1B2C3D4-0005-4000-8000-000000000005}\InprocServer32]
@="C:\\Program Files\\SpeedBar\\proto.dll"

[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\Explorer\SharedTaskScheduler]
"{A1B2C3D4-0006-4000-8000-000000000006}"="SpeedBar preloader"

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Explorer\ShellExecuteHooks]
"{A1B2C3D4-0006-4000-8000-000000000006}"=""

[HKEY_LOCAL_MACHINE\SOFTWARE\Classes\CLSID\{A1B2C3D4-0006-4000-8000-000000000006}]
@="SpeedBar Preloader"

[HKEY_LOCAL_MACHINE\SOFTWARE\Classes\CLSID\{A1B2C3D4-0006-4000-8000-000000000006}\InprocServer32]
@="C:\\Program Files\\SpeedBar\\task.dll"
REG

win_out=$TALVOR_TEST_DIR/windows.json
run_win "$win_out" talvor.exe "${scan_args[@]}" || { cat "$win_out.err"; fail "Windows scan failed"; }
# On NT a set NoSetFolders is checked twice (written back to 0, or deleted).
expected="O11 O12 O16 O18 O2 O26 O29 O3 O5 O5 O5 O6 O7 O8 O9"
[[ "$(codes_of "$win_out")" == "$expected" ]] ||
  { cat "$win_out"; fail "the Windows build did not list the planted items: $(codes_of "$win_out")"; }

native_cli=$(native_program cli/talvor)
machine=$TALVOR_TEST_DIR/machine
make_machine_from_prefix "$machine"
native_home=$TALVOR_TEST_DIR/native-home
make_native_home "$native_home"
linux_out=$TALVOR_TEST_DIR/linux.json
TALVOR_HOME=$native_home "$native_cli" "${scan_args[@]}" --machine "$machine" \
  >"$linux_out" 2>"$linux_out.err" || { cat "$linux_out.err"; fail "Linux scan failed"; }
expect_same_items "$win_out" "$linux_out" "policy and extension items"

# Repairs by id, each from a fresh scan, as each repair changes the list.
id_of() {  # GROUP-CODE
  run_win "$TALVOR_TEST_DIR/now.json" talvor.exe "${scan_args[@]}" || fail "Windows scan failed"
  python3 - "$TALVOR_TEST_DIR/now.json" "$1" <<'PY'
import json, sys
for item in json.load(open(sys.argv[1])):
    if item["groupCode"] == sys.argv[2]:
        print(item["id"])
        break
PY
}
# A group is repaired until none of its items is left (the first NoSetFolders
# repair writes 0, which clears the second item too).
for code in $(tr ' ' '\n' <<<"$expected" | uniq); do
  id=$(id_of "$code")
  [[ -n $id ]] || fail "no item of $code"
  for _ in 1 2 3; do
    [[ -n $id ]] || break
    run_win "$TALVOR_TEST_DIR/fix-$code.txt" talvor.exe fix --id "$id" --modules browser --extra-browser-scans ||
      { cat "$TALVOR_TEST_DIR/fix-$code.txt" "$TALVOR_TEST_DIR/fix-$code.txt.err"; fail "Windows: fix $code"; }
    [[ $code == O12 || $code == O18 ]] && break
    id=$(id_of "$code")
  done
done
after=$TALVOR_TEST_DIR/after.json
run_win "$after" talvor.exe "${scan_args[@]}" || fail "Windows scan after the repairs failed"
# Plug-ins and protocols stay: their repair is reported done and changes nothing.
[[ "$(codes_of "$after")" == "O12 O18" ]] || { cat "$after"; fail "left after the repairs: $(codes_of "$after")"; }
reg_has_value 'HKCU\Software\Microsoft\Windows\CurrentVersion\Policies\Explorer' NoRun && fail "NoRun was not deleted"
wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Policies\Explorer' /v NoSetFolders 2>/dev/null |
  grep -qi 'REG_DWORD *0x0' || fail "NoSetFolders was not written back to 0"
wine reg query 'HKCU\Software\Policies\Microsoft\Internet Explorer\Restrictions' >/dev/null 2>&1 &&
  fail "the browser's restrictions key was not deleted"
wine reg query 'HKLM\Software\Classes\PROTOCOLS\Handler\speedbar' >/dev/null 2>&1 ||
  fail "the protocol handler was removed"
# A removed helper object's file stays: only its registration goes.
[[ -f "$(unix_path "$speedbar\\bho.dll")" ]] || fail "the helper object's file was deleted"
log=$(unix_path 'C:\talvor\Kovo.log')
for line in 'Reg:DelValue: HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Policies\Explorer [NoRun]' \
            'Reg:SelValue: HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Policies\Explorer [NoSetFolders]' \
            'Reg:DelKey: HKEY_CURRENT_USER\Software\Policies\Microsoft\Internet Explorer\Restrictions' \
            'Reg:DelKey: HKEY_CURRENT_USER\Software\Microsoft\Internet Explorer\MenuExt\Search with SpeedBar' \
            'Reg:DelKey: HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Explorer\Browser Helper Objects\{A1B2C3D4-0001-4000-8000-000000000001}'; do
  grep -qF "$line" "$log" || { cat "$log"; fail "the repair log misses: $line"; }
done
