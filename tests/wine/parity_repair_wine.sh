# The same repairs by both builds on one system state: talvor.exe on the live
# (Wine) system and the Linux build on a machine directory made from the
# prefix before the repairs disable and enable again a Run value and a
# Startup-folder program, and fix two more Run values. Afterwards the two
# registries hold the same values, the two drives the same files, and the two
# repair logs the same lines; the values enabled again are the values they were.
seed_parity_scenario
native_cli=$(native_program cli/talvor)
machine=$TALVOR_TEST_DIR/machine
native_home=$TALVOR_TEST_DIR/native-home
make_machine_from_prefix "$machine"
make_native_home "$native_home"
rm -f "$(unix_path 'C:\talvor\Kovo.log')"
here_wine=$(dirname "${BASH_SOURCE[0]}")
run_keys=(--under 'HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run'
          --under 'HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\Run')

# The Run keys' values (with their KovoDisabled subkeys) of the prefix.
windows_run_values() {  # OUT
  wine regedit /e "$(winepath -w "$TALVOR_TEST_DIR/hkcu-run.reg")" \
    'HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run' >/dev/null 2>&1 || fail "export of the user's Run key"
  wine regedit /e "$(winepath -w "$TALVOR_TEST_DIR/hklm-run.reg")" \
    'HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\Run' >/dev/null 2>&1 || fail "export of the machine's Run key"
  perl "$here_wine/reg_values.pl" "${run_keys[@]}" "$TALVOR_TEST_DIR/hkcu-run.reg" "$TALVOR_TEST_DIR/hklm-run.reg" >"$1"
}
linux_run_values() {  # OUT
  perl "$here_wine/reg_values.pl" "${run_keys[@]}" "$machine"/registry/*.reg >"$1"
}
# Every file of a drive C: with its MD5, apart from the engine's folder.
drive_files() {  # DRIVE-DIR OUT
  (cd "$1" && find . -path ./talvor -prune -o -type f -print0 | sort -z | xargs -0 md5sum) >"$2"
}
# The files outside the Windows folder with their sizes, after each step.
user_files() {  # DRIVE-DIR
  (cd "$1" && find . \( -path ./talvor -o -path ./windows -o -path ./reports \) -prune -o -type f -printf '%p %s\n' | sort)
}

windows_run_values "$TALVOR_TEST_DIR/before.values"
drive_files "$WINEPREFIX/drive_c" "$TALVOR_TEST_DIR/windows-before.files"
drive_files "$machine/drive_c" "$TALVOR_TEST_DIR/linux-before.files"

repairs=(
  "disable --group O4 --name TalvorEvil"
  "enable --group O4 --name TalvorEvil"
  "disable --group O4 --name TalvorStartup.exe"
  "enable --group O4 --name TalvorStartup.exe"
  "fix --group O4 --name TalvorTool"
  "disable --group O4 --name 中文启动"
)
# Wine lists a key's values sorted by name, where Windows (and the machine
# backend) lists them in the order they were made, so once a value has been
# enabled again the two builds number the entries differently: the answers
# are compared without ids.
without_ids() { sed 's/^\([a-z]*: \)\[[0-9]*\] /\1/' "$1"; }
step=0
for repair in "${repairs[@]}"; do
  step=$((step + 1))
  # shellcheck disable=SC2086
  run_win "$TALVOR_TEST_DIR/windows-$step.txt" talvor.exe $repair --modules run ||
    { cat "$TALVOR_TEST_DIR/windows-$step.txt.err"; fail "Windows: $repair"; }
  # shellcheck disable=SC2086
  TALVOR_HOME=$native_home "$native_cli" $repair --modules run --machine "$machine" \
    >"$TALVOR_TEST_DIR/linux-$step.txt" 2>"$TALVOR_TEST_DIR/linux-$step.txt.err" ||
    { cat "$TALVOR_TEST_DIR/linux-$step.txt.err"; fail "Linux: $repair"; }
  diff -u <(without_ids "$TALVOR_TEST_DIR/windows-$step.txt") <(without_ids "$TALVOR_TEST_DIR/linux-$step.txt") ||
    fail "the builds answer '$repair' differently (- Windows, + Linux)"
  diff -u <(user_files "$WINEPREFIX/drive_c") <(user_files "$machine/drive_c") ||
    fail "the files differ after '$repair' (- Windows, + Linux)"
  # The disabled program waits in the disabled store.
  if [[ $repair == "disable --group O4 --name TalvorStartup.exe" ]]; then
    [[ ! -e $startup_unix/TalvorStartup.exe ]] || fail "the disabled program is still in the Startup folder"
    user_files "$WINEPREFIX/drive_c" | grep -q '/KovoDisabled/TalvorStartup.exe ' ||
      fail "the disabled program is not in the disabled store"
  fi
done

windows_run_values "$TALVOR_TEST_DIR/windows.values"
linux_run_values "$TALVOR_TEST_DIR/linux.values"
diff -u "$TALVOR_TEST_DIR/windows.values" "$TALVOR_TEST_DIR/linux.values" ||
  fail "the registries differ after the repairs (- Windows, + Linux)"

# The values enabled again are what they were; the fixed and the disabled
# ones wait in KovoDisabled with "rem " before their data.
value_line() {  # FILE KEY NAME
  awk -F '\t' -v key="$2" -v name="$3" '$1 == key && $2 == name' "$1"
}
user_run='HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run'
machine_run='HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\Run'
after=$TALVOR_TEST_DIR/windows.values
before=$TALVOR_TEST_DIR/before.values
[[ -n $(value_line "$before" "$user_run" TalvorEvil) &&
   $(value_line "$after" "$user_run" TalvorEvil) == "$(value_line "$before" "$user_run" TalvorEvil)" ]] ||
  fail "TalvorEvil is not restored as it was"
for entry in "$machine_run TalvorTool" "$user_run 中文启动"; do
  read -r entry_key entry_name <<<"$entry"
  [[ -z $(value_line "$after" "$entry_key" "$entry_name") ]] || fail "$entry_name is still in its Run key"
  old=$(value_line "$before" "$entry_key" "$entry_name" | cut -f3,4)
  [[ -n $old ]] || fail "$entry_name was not seeded"
  [[ $(value_line "$after" "$entry_key\KovoDisabled" "$entry_name" | cut -f3,4) == "${old%%$'\t'*}"$'\t'"72656d20${old#*$'\t'}" ]] ||
    fail "$entry_name is not in KovoDisabled with rem before its data"
done

drive_files "$WINEPREFIX/drive_c" "$TALVOR_TEST_DIR/windows-after.files"
drive_files "$machine/drive_c" "$TALVOR_TEST_DIR/linux-after.files"
diff "$TALVOR_TEST_DIR/windows-before.files" "$TALVOR_TEST_DIR/windows-after.files" >"$TALVOR_TEST_DIR/windows-files.diff"
diff "$TALVOR_TEST_DIR/linux-before.files" "$TALVOR_TEST_DIR/linux-after.files" >"$TALVOR_TEST_DIR/linux-files.diff"
diff -u "$TALVOR_TEST_DIR/windows-files.diff" "$TALVOR_TEST_DIR/linux-files.diff" ||
  fail "the repairs changed different files (- Windows, + Linux)"

win_log=$(unix_path 'C:\talvor\Kovo.log')
[[ -f $win_log ]] || fail "no repair log of the Windows build"
[[ -f $native_home/Kovo.log ]] || fail "no repair log of the Linux build"
diff -u <(iconv -f GBK -t UTF-8 "$win_log") <(iconv -f GBK -t UTF-8 "$native_home/Kovo.log") ||
  fail "the repair logs differ (- Windows, + Linux)"
for line in 'Reg:DelValue: HKEY_CURRENT_USER\SOFTWARE\Microsoft\Windows\CurrentVersion\Run [TalvorEvil][C:\evil\evil.exe /silent]' \
            'Reg:DelValue: HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Run [TalvorTool]["C:\Program Files\Tools\tool.exe" -tray]' \
            'Reg:DelValue: HKEY_CURRENT_USER\SOFTWARE\Microsoft\Windows\CurrentVersion\Run [中文启动][C:\程序\启动.exe]'; do
  iconv -f GBK -t UTF-8 "$win_log" | tr -d '\r' | grep -qxF -- "$line" || { iconv -f GBK -t UTF-8 "$win_log"; fail "not logged: $line"; }
done
iconv -f GBK -t UTF-8 "$win_log" | grep -q '^File: .*\\StartUp\\TalvorStartup.exe' || fail "the Startup program's move is not logged"
