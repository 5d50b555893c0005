# Special autoruns and the other autorun places, on both backends: the
# Windows build reads them from the live (Wine) system, the Linux build from a
# machine directory made from the same prefix; both must list the same
# records with the same fields.
set_windows_version winxp
mkdir -p "$(unix_path 'C:\evil')"
for name in userinit-extra load debugger autorun boot notify; do
  cp "$WINEPREFIX/drive_c/windows/system32/notepad.exe" "$(unix_path "C:\\evil\\$name.exe")"
done

winlogon='HKLM\Software\Microsoft\Windows NT\CurrentVersion\Winlogon'
# A program added behind the logon program.
reg_add "$winlogon" Userinit REG_SZ 'C:\windows\system32\userinit.exe,C:\evil\userinit-extra.exe,'
# The [windows] load= line of win.ini, as Windows NT keeps it in the registry.
reg_add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\Windows' Load REG_SZ 'C:\evil\load.exe'
# One entry in each other autorun place a prefix can hold.
reg_add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\Image File Execution Options\taskmgr.exe' \
  Debugger REG_SZ 'C:\evil\debugger.exe -x'
reg_add 'HKCU\Software\Microsoft\Command Processor' AutoRun REG_SZ 'C:\evil\autorun.exe'
reg_add "$winlogon\\Notify\\TalvorNotify" Dllname REG_SZ 'C:\evil\notify.exe'
reg_add 'HKLM\System\CurrentControlSet\Control\BootVerificationProgram' ImageName REG_SZ 'C:\evil\boot.exe'
reg_add 'HKLM\System\CurrentControlSet\Control\Session Manager' BootExecute REG_MULTI_SZ \
  'autocheck autochk *\0C:\evil\boot.exe /b'
reg_add 'HKLM\Software\Microsoft\Windows\CurrentVersion\Policies\System' Shell REG_SZ 'C:\evil\load.exe'

native_cli=$(native_program cli/talvor)
win_scan=$TALVOR_TEST_DIR/windows-scan.json
win_list=$TALVOR_TEST_DIR/windows-autoruns.json
run_win "$win_scan" talvor.exe scan --modules special --json || { cat "$win_scan" "$win_scan.err"; fail "Windows scan failed"; }
run_win "$win_list" talvor.exe list autoruns --json || { cat "$win_list" "$win_list.err"; fail "Windows listing failed"; }
for file in userinit-extra.exe load.exe; do
  grep -q "$file" "$win_scan" || { cat "$win_scan"; fail "the Windows build did not list $file among the special autoruns"; }
done
for file in debugger.exe autorun.exe notify.exe boot.exe; do
  grep -q "$file" "$win_list" || { cat "$win_list"; fail "the Windows build did not list $file among the other autoruns"; }
done

machine=$TALVOR_TEST_DIR/machine
make_machine_from_prefix "$machine"
native_home=$TALVOR_TEST_DIR/native-home
make_native_home "$native_home"
linux_scan=$TALVOR_TEST_DIR/linux-scan.json
linux_list=$TALVOR_TEST_DIR/linux-autoruns.json
TALVOR_HOME=$native_home "$native_cli" scan --machine "$machine" --modules special --json \
  >"$linux_scan" 2>"$linux_scan.err" || { cat "$linux_scan.err"; fail "Linux scan failed"; }
TALVOR_HOME=$native_home "$native_cli" list autoruns --machine "$machine" --json \
  >"$linux_list" 2>"$linux_list.err" || { cat "$linux_list.err"; fail "Linux listing failed"; }

for pair in scan autoruns; do
  expect_same_listing "$TALVOR_TEST_DIR/windows-$pair.json" "$TALVOR_TEST_DIR/linux-$pair.json" "$pair records"
done
