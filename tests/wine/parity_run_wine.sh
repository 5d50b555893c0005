# One system state, two backends: the Windows build scans the live (Wine)
# system, the Linux build scans a machine directory made from the same
# prefix. Both must list the same items with the same fields. Every
# difference is a bug in one of the two backends.
set_windows_version winxp
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
mkdir -p "$(unix_path 'C:\evil')" "$(unix_path 'C:\Program Files\Tools')"
cp "$WINEPREFIX/drive_c/windows/system32/notepad.exe" "$(unix_path 'C:\evil\evil.exe')"
cp "$WINEPREFIX/drive_c/windows/system32/winver.exe" "$(unix_path 'C:\Program Files\Tools\tool.exe')"
reg_add "$run_key" TalvorEvil REG_SZ 'C:\evil\evil.exe /silent'
reg_import_text <<'REG'
[HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run]
"中文启动"="C:\\程序\\启动.exe"
REG
mkdir -p "$(unix_path 'C:\程序')"
cp "$WINEPREFIX/drive_c/windows/system32/notepad.exe" "$(unix_path 'C:\程序\启动.exe')"
reg_add 'HKLM\Software\Microsoft\Windows\CurrentVersion\Run' TalvorTool REG_SZ '"C:\Program Files\Tools\tool.exe" -tray'
reg_add 'HKLM\Software\Microsoft\Windows\CurrentVersion\Run' Missing REG_EXPAND_SZ '%SystemRoot%\no-such.exe'

# A program in the user's Startup folder, wherever this prefix keeps it.
run_win "$TALVOR_TEST_DIR/facts.json" talvor_wine_host.exe facts || fail "facts of the prefix"
startup=$(sed -n 's/^ *"startup": "\(.*\)",\{0,1\}$/\1/p' "$TALVOR_TEST_DIR/facts.json" | sed 's/\\\\/\\/g')
[[ -n $startup ]] || fail "no Startup folder in the facts"
startup_unix=$(wine winepath -u "$startup" 2>/dev/null | tr -d '\r')
mkdir -p "$startup_unix"
cp "$WINEPREFIX/drive_c/windows/system32/notepad.exe" "$startup_unix/TalvorStartup.exe"

native_cli=$(native_program cli/talvor)
win_out=$TALVOR_TEST_DIR/windows.json
run_win "$win_out" talvor.exe scan --modules run --json || { cat "$win_out" "$win_out.err"; fail "Windows scan failed"; }
grep -q TalvorEvil "$win_out" || { cat "$win_out"; fail "the Windows build did not list the seeded value"; }
grep -q 'TalvorStartup.exe' "$win_out" || { cat "$win_out"; fail "the Startup folder entry was not listed"; }
grep -qF '"C:\\程序\\启动.exe"' "$win_out" || { cat "$win_out"; fail "the Chinese Run value was not listed"; }

machine=$TALVOR_TEST_DIR/machine
make_machine_from_prefix "$machine"
native_home=$TALVOR_TEST_DIR/native-home
cp -a "$TALVOR_NATIVE_BUILD/home" "$native_home"
linux_out=$TALVOR_TEST_DIR/linux.json
TALVOR_HOME=$native_home "$native_cli" scan --machine "$machine" --modules run --json \
  >"$linux_out" 2>"$linux_out.err" || { cat "$linux_out.err"; fail "Linux scan failed"; }

diff -u "$win_out" "$linux_out" >"$TALVOR_TEST_DIR/items.diff" || {
  cat "$TALVOR_TEST_DIR/items.diff"
  fail "the two builds list different items (- Windows, + Linux)"
}
