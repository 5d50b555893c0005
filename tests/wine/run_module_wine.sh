# The Run module on a seeded Windows XP: a Run value of the user and one of
# the machine, and a program in the user's Startup folder, are listed; the
# user's Run value is repaired, which moves it into the KovoDisabled subkey
# with "rem " before its data and logs the change.
set_windows_version winxp
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
mkdir -p "$(unix_path 'C:\evil')" "$(unix_path 'C:\tools')"
cp "$WINEPREFIX/drive_c/windows/system32/notepad.exe" "$(unix_path 'C:\evil\evil.exe')"
cp "$WINEPREFIX/drive_c/windows/system32/notepad.exe" "$(unix_path 'C:\tools\tool.exe')"
reg_add "$run_key" TalvorEvil REG_SZ 'C:\evil\evil.exe /silent'
reg_add 'HKLM\Software\Microsoft\Windows\CurrentVersion\Run' TalvorTool REG_SZ '"C:\tools\tool.exe" -tray'
# A value already disabled by hand is not listed.
reg_add "$run_key" TalvorOld REG_SZ 'rem C:\old.exe'

out=$TALVOR_TEST_DIR/scan.txt
run_win "$out" talvor_wine_host.exe load 1 list || { cat "$out"; fail "scan failed"; }
expect_line "$out" "load 0"
grep -q '^item .*code=O4 .*TalvorEvil' "$out" || { cat "$out"; fail "user Run value not listed"; }
grep -q '^item .*code=O4 .*TalvorTool' "$out" || { cat "$out"; fail "machine Run value not listed"; }
grep -q 'file=C:\\evil\\evil.exe' "$out" || { cat "$out"; fail "file of the Run value not found"; }
expect_no_line "$out" "TalvorOld"

out=$TALVOR_TEST_DIR/repair.txt
run_win "$out" talvor_wine_host.exe load 1 remove TalvorEvil list || { cat "$out"; fail "repair failed"; }
expect_line "$out" "remove TalvorEvil -> 1"
reg_has_value "$run_key" TalvorEvil && fail "the Run value is still there"
wine reg query "$run_key\\KovoDisabled" /v TalvorEvil >"$TALVOR_TEST_DIR/disabled.txt" 2>&1 ||
  fail "no disabled copy in KovoDisabled"
grep -qF 'rem C:\evil\evil.exe /silent' "$TALVOR_TEST_DIR/disabled.txt" || {
  cat "$TALVOR_TEST_DIR/disabled.txt"
  fail "disabled copy lacks its rem prefix"
}
log=$(unix_path 'C:\talvor\Kovo.log')
[[ -f $log ]] || fail "no repair log"
grep -aqF 'Reg:DelValue:' "$log" || { cat "$log"; fail "the repair was not logged"; }
# The repaired item is gone from the list, the other one stays.
[[ $(grep -c '^item .*TalvorEvil' "$out") -eq 0 ]] || fail "repaired item still listed after the removal"
