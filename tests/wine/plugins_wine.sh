# Browser plug-ins planted as an installer plants them: a helper object, a
# toolbar and a search hook registered through a .reg import (the class keys
# under HKEY_CLASSES_ROOT, the browser's lists under HKLM and HKCU) with their
# DLLs copied into Program Files. The Windows build scans the live (Wine)
# system, the Linux build a machine directory made from the same prefix: both
# list the same items. Then both remove the helper object and the toolbar:
# the registrations and the DLLs are gone on both, and both repair logs say
# the same.
set_windows_version winxp
bho='{5C8B2A2D-9F3E-4B6C-8D1A-7E2F3C4B5A69}'
bar='{6D9C3B3E-0A4F-4C7D-9E2B-8F3A4D5C6B7A}'
hook='{7EAD4C4F-1B50-4D8E-AF3C-904B5E6D7C8B}'
# Small DLLs whose entry point refuses to load, so the unregistration that
# precedes a DLL's deletion runs no code of theirs.
demo_dll="$TALVOR_SOURCE_DIR/examples/demo-xp/drive_c/WINDOWS/system32/iehlpr32.dll"
mkdir -p "$(unix_path 'C:\Program Files\Accel')" "$(unix_path 'C:\Program Files\SearchBar')"
cp "$demo_dll" "$(unix_path 'C:\Program Files\Accel\accel.dll')"
cp "$demo_dll" "$(unix_path 'C:\Program Files\SearchBar\searchbar.dll')"
cp "$demo_dll" "$(unix_path 'C:\Program Files\SearchBar\hook.dll')"
reg_import_text <<REG
[HKEY_CLASSES_ROOT\\CLSID\\$bho]
@="IE Accelerator"

[HKEY_CLASSES_ROOT\\CLSID\\$bho\\InprocServer32]
@="C:\\\\Program Files\\\\Accel\\\\accel.dll"
"ThreadingModel"="Apartment"

[HKEY_CLASSES_ROOT\\CLSID\\$bar]
@="SearchBar Toolbar"

[HKEY_CLASSES_ROOT\\CLSID\\$bar\\InprocServer32]
@="C:\\\\Program Files\\\\SearchBar\\\\searchbar.dll"
"ThreadingModel"="Apartment"

[HKEY_CLASSES_ROOT\\CLSID\\$hook]
@="SearchBar Hook"

[HKEY_CLASSES_ROOT\\CLSID\\$hook\\InprocServer32]
@="C:\\\\Program Files\\\\SearchBar\\\\hook.dll"

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects\\$bho]
"NoExplorer"=dword:00000001

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Internet Explorer\\Toolbar]
"$bar"="SearchBar"

[HKEY_CURRENT_USER\\Software\\Microsoft\\Internet Explorer\\URLSearchHooks]
"$hook"=""
REG

native_cli=$(native_program cli/talvor)
win_out=$TALVOR_TEST_DIR/windows.json
run_win "$win_out" talvor.exe scan --modules plugins --json || { cat "$win_out" "$win_out.err"; fail "Windows scan failed"; }
for id in "$bho" "$bar" "$hook"; do
  grep -qF "\"clsid\": \"$id\"" "$win_out" || { cat "$win_out"; fail "the Windows build did not list $id"; }
done
grep -qF '"filePath": "C:\\Program Files\\Accel\\accel.dll"' "$win_out" || { cat "$win_out"; fail "the helper object's server was not read"; }

machine=$TALVOR_TEST_DIR/machine
make_machine_from_prefix "$machine"
native_home=$TALVOR_TEST_DIR/native-home
make_native_home "$native_home"
linux_out=$TALVOR_TEST_DIR/linux.json
TALVOR_HOME=$native_home "$native_cli" scan --machine "$machine" --modules plugins --json \
  >"$linux_out" 2>"$linux_out.err" || { cat "$linux_out.err"; fail "Linux scan failed"; }
expect_same_listing "$win_out" "$linux_out" "plug-ins"

# The same two removals by both builds.
rm -f "$(unix_path 'C:\talvor\Kovo.log')"
step=0
for repair in "fix --group O2 --name IE Accelerator" "fix --group O3 --name SearchBar Toolbar"; do
  step=$((step + 1))
  read -r verb _ group _ name <<<"$repair"
  run_win "$TALVOR_TEST_DIR/windows-$step.txt" talvor.exe "$verb" --group "$group" --name "$name" --modules plugins ||
    { cat "$TALVOR_TEST_DIR/windows-$step.txt" "$TALVOR_TEST_DIR/windows-$step.txt.err"; fail "Windows: $repair"; }
  TALVOR_HOME=$native_home "$native_cli" "$verb" --group "$group" --name "$name" --modules plugins --machine "$machine" \
    >"$TALVOR_TEST_DIR/linux-$step.txt" 2>"$TALVOR_TEST_DIR/linux-$step.txt.err" ||
    { cat "$TALVOR_TEST_DIR/linux-$step.txt.err"; fail "Linux: $repair"; }
  diff -u "$TALVOR_TEST_DIR/windows-$step.txt" "$TALVOR_TEST_DIR/linux-$step.txt" ||
    fail "the builds answer '$repair' differently (- Windows, + Linux)"
done

# On the Windows side: the registrations and the DLLs are gone, the search
# hook and the class keys stay.
bho_key="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects\\$bho"
wine reg query "$bho_key" >/dev/null 2>&1 && fail "the helper object's key is still there"
reg_has_value 'HKLM\Software\Microsoft\Internet Explorer\Toolbar' "$bar" && fail "the toolbar value is still there"
reg_has_value 'HKCU\Software\Microsoft\Internet Explorer\URLSearchHooks' "$hook" || fail "the search hook went too"
for file in 'C:\Program Files\Accel\accel.dll' 'C:\Program Files\SearchBar\searchbar.dll'; do
  [[ ! -e $(unix_path "$file") ]] || fail "$file is still there"
done
[[ -e $(unix_path 'C:\Program Files\SearchBar\hook.dll') ]] || fail "the search hook's DLL went too"

# On the Linux side the same, and the next scans of both list only the hook.
for file in 'Program Files/Accel/accel.dll' 'Program Files/SearchBar/searchbar.dll'; do
  [[ ! -e $machine/drive_c/$file ]] || fail "Linux: $file is still there"
done
run_win "$TALVOR_TEST_DIR/windows-after.json" talvor.exe scan --modules plugins --json || fail "Windows scan after the repairs"
TALVOR_HOME=$native_home "$native_cli" scan --machine "$machine" --modules plugins --json \
  >"$TALVOR_TEST_DIR/linux-after.json" 2>/dev/null || fail "Linux scan after the repairs"
expect_same_listing "$TALVOR_TEST_DIR/windows-after.json" "$TALVOR_TEST_DIR/linux-after.json" \
  "plug-ins after the repairs"
grep -qF "\"clsid\": \"$hook\"" "$TALVOR_TEST_DIR/windows-after.json" || fail "the search hook is no longer listed"
for id in "$bho" "$bar"; do
  grep -qF "\"clsid\": \"$id\"" "$TALVOR_TEST_DIR/windows-after.json" && fail "$id is still listed"
done

win_log=$(unix_path 'C:\talvor\Kovo.log')
[[ -f $win_log ]] || fail "no repair log of the Windows build"
[[ -f $native_home/Kovo.log ]] || fail "no repair log of the Linux build"
diff -u <(iconv -f GBK -t UTF-8 "$win_log") <(iconv -f GBK -t UTF-8 "$native_home/Kovo.log") ||
  fail "the repair logs differ (- Windows, + Linux)"
for line in 'File: C:\Program Files\Accel\accel.dll' \
            "Reg:DelKey: HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects\\$bho" \
            'File: C:\Program Files\SearchBar\searchbar.dll' \
            "Reg:DelValue: HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Internet Explorer\\Toolbar [$bar][SearchBar]"; do
  tr -d '\r' <"$win_log" | grep -qxF -- "$line" || { cat "$win_log"; fail "not logged: $line"; }
done
