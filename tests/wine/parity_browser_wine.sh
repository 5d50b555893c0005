# Browser settings on one system state, two backends: a search page, hosts
# lines and an AppInit DLL planted in the prefix as installers write them.
# The Windows build scans the live (Wine) system, the Linux build a machine
# directory made from the prefix; both list the same items (the Winsock
# providers aside: Wine answers them from its built-in catalogue, which the
# registry of the prefix does not hold). The Windows build's repairs then
# restore the clean values.
set_windows_version winxp
main='HKCU\Software\Microsoft\Internet Explorer\Main'
windows_key='HKLM\Software\Microsoft\Windows NT\CurrentVersion\Windows'
reg_add "$main" 'Search Page' REG_SZ 'http://search.evil.example/'
reg_add "$main" 'Default_Search_URL' REG_SZ 'http://search.evil.example/q'
reg_add "$windows_key" AppInit_DLLs REG_SZ 'C:\windows\system32\talvorhook.dll'
cp "$WINEPREFIX/drive_c/windows/system32/notepad.exe" "$(unix_path 'C:\windows\system32\talvorhook.dll')"
hosts=$(unix_path 'C:\windows\system32\drivers\etc\hosts')
mkdir -p "$(dirname "$hosts")"
printf '127.0.0.1 localhost\r\n10.9.8.7 www.bank.example\r\n0.0.0.0 update.kovo.cn\r\n' >"$hosts"

native_cli=$(native_program cli/talvor)
win_out=$TALVOR_TEST_DIR/windows.json
run_win "$win_out" talvor.exe scan --modules browser --json || { cat "$win_out.err"; fail "Windows scan failed"; }
for wanted in search.evil.example www.bank.example talvorhook.dll; do
  grep -q "$wanted" "$win_out" || { cat "$win_out"; fail "the Windows build did not list $wanted"; }
done

machine=$TALVOR_TEST_DIR/machine
make_machine_from_prefix "$machine"
native_home=$TALVOR_TEST_DIR/native-home
make_native_home "$native_home"
linux_out=$TALVOR_TEST_DIR/linux.json
TALVOR_HOME=$native_home "$native_cli" scan --machine "$machine" --modules browser --json \
  >"$linux_out" 2>"$linux_out.err" || { cat "$linux_out.err"; fail "Linux scan failed"; }
# Winsock providers (O10) are left out: each copy of the system has its own.
expect_same_items "$win_out" "$linux_out" "browser items" O10

# Repairs by id (the names are Chinese, which Wine's command line may not
# carry), each taken from a fresh scan, as each repair changes the list.
id_of() {  # PYTHON-CONDITION on `item`
  run_win "$TALVOR_TEST_DIR/now.json" talvor.exe scan --modules browser --json || fail "Windows scan failed"
  python3 - "$TALVOR_TEST_DIR/now.json" "$1" <<'PY'
import json, sys
for item in json.load(open(sys.argv[1])):
    if eval(sys.argv[2], {"item": item}):
        print(item["id"])
        break
PY
}
for filter in 'item["keyPath"] == "Search Page"' 'item["keyPath"] == "Default_Search_URL"' \
              'item["groupCode"] == "O20"' 'item["groupCode"] == "O1" and item["description"] == ""'; do
  id=$(id_of "$filter")
  [[ -n $id ]] || fail "no item for $filter"
  run_win "$TALVOR_TEST_DIR/fix-$id.txt" talvor.exe fix --id "$id" --modules browser ||
    { cat "$TALVOR_TEST_DIR/fix-$id.txt" "$TALVOR_TEST_DIR/fix-$id.txt.err"; fail "Windows: fix $filter"; }
done
wine reg query "$main" /v 'Search Page' 2>/dev/null | tr -d '\r' >"$TALVOR_TEST_DIR/search.txt"
grep -qF 'http://www.microsoft.com/isapi/redir.dll?prd=ie&ar=iesearch' "$TALVOR_TEST_DIR/search.txt" ||
  { cat "$TALVOR_TEST_DIR/search.txt"; fail "the search page was not restored"; }
reg_has_value "$main" 'Default_Search_URL' && fail "the user's Default_Search_URL was not deleted"
wine reg query "$windows_key" /v AppInit_DLLs 2>/dev/null | tr -d '\r' >"$TALVOR_TEST_DIR/appinit.txt"
grep -q 'talvorhook' "$TALVOR_TEST_DIR/appinit.txt" && { cat "$TALVOR_TEST_DIR/appinit.txt"; fail "AppInit_DLLs still set"; }
expected=$'127.0.0.1 localhost\r\n#10.9.8.7 www.bank.example\r\n#0.0.0.0 update.kovo.cn\r\n'
[[ "$(cat "$hosts"; echo .)" == "$expected." ]] || { od -c "$hosts" | head; fail "the hosts file was not cleaned"; }
log=$(unix_path 'C:\talvor\Kovo.log')
grep -qF 'Reg:DelValue: HKEY_CURRENT_USER\Software\Microsoft\Internet Explorer\Main [Default_Search_URL]' "$log" ||
  { cat "$log"; fail "the repair log misses the deleted value"; }
