# The prefix, reset-file, zone, stylesheet, cookie, about-page, logon-notice,
# protocol-command and file-association checks of the browser settings on
# one system state, two backends.
# 1. A fresh prefix carries Wine's own stock settings: these groups list only
#    what a stock Windows XP lists too, apart from the places where Wine's
#    stock values differ from Windows' (named below; the engine keeps the
#    Windows values as its defaults).
# 2. One finding of each group planted as a hijacker writes it: the Windows
#    build (live Wine registry and files) and the Linux build (a machine
#    directory exported from the prefix) list the same records.
# 3. The Windows build repairs each one, and the stock values are back.
set_windows_version winxp
groups=O13,O14,O15,O19,O21,O22,O24,O25,O27
scan_win() {  # OUT
  run_win "$1" talvor.exe --extra-browser-scans scan --modules browser --groups "$groups" --json ||
    { cat "$1.err"; fail "Windows scan failed"; }
}
# "<group> <keyPath> <data>" of each item, one a line.
places_of() {  # JSON
  python3 - "$1" <<'PY'
import json, sys
for item in json.load(open(sys.argv[1])):
    print(item["groupCode"], item["keyPath"], "|", item["data"])
PY
}

# 1. Wine's stock settings.
scan_win "$TALVOR_TEST_DIR/fresh.json"
places_of "$TALVOR_TEST_DIR/fresh.json" | sort >"$TALVOR_TEST_DIR/fresh.txt"
# Wine's own stock values that a stock Windows XP does not have: the web
# protocols and web pages open with Wine's winebrowser (Windows XP: the
# browser, "-nohome"), and help files run a quoted winhlp32 with a quoted
# argument (Windows XP: unquoted). Both are findings against the Windows
# stock commands, which stay the engine's defaults. Nothing else of these
# groups may be listed.
cat >"$TALVOR_TEST_DIR/wine-differences.txt" <<'TXT'
O21 HKCR\ftp\shell\open\command | "C:\windows\system32\winebrowser.exe" "%1"
O21 HKCR\htmlfile\shell\open\command | "C:\windows\system32\winebrowser.exe" "%1"
O21 HKCR\http\shell\open\command | "C:\windows\system32\winebrowser.exe" "%1"
O21 HKCR\https\shell\open\command | "C:\windows\system32\winebrowser.exe" "%1"
O22 .hlp | "C:\windows\system32\winhlp32.exe" "%1"
TXT
diff -u "$TALVOR_TEST_DIR/wine-differences.txt" "$TALVOR_TEST_DIR/fresh.txt" ||
  fail "a fresh prefix lists more (+) or less (-) than Wine's own stock differences"

# 2. One finding of each group.
inet='HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings'
mkdir -p "$(unix_path 'C:\evil')"
cp "$WINEPREFIX/drive_c/windows/system32/notepad.exe" "$(unix_path 'C:\evil\evil.exe')"
reg_add 'HKLM\Software\Microsoft\Windows\CurrentVersion\URL\Prefixes' www REG_SZ 'http://go.evil.example/?u='
reg_add "$inet\\ZoneMap\\Domains\\evil.example" '*' REG_DWORD 2
reg_add 'HKCU\Software\Microsoft\Internet Explorer\Styles' 'Use My Stylesheet' REG_DWORD 1
reg_add 'HKCU\Software\Microsoft\Internet Explorer\Styles' 'User Stylesheet' REG_SZ 'C:\evil\ads.css'
reg_add 'HKLM\Software\Microsoft\Internet Explorer\AboutURLs' blank REG_SZ 'http://ads.evil.example/blank.htm'
reg_add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\Winlogon' LegalNoticeCaption REG_SZ 'Buy now'
reg_import_text <<'REG'
[HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Internet Settings\P3P\History\tracker.example]
@=dword:00000001

[HKEY_CLASSES_ROOT\http\shell\open\command]
@="C:\\evil\\evil.exe %1"

[HKEY_CLASSES_ROOT\regfile\shell\open\command]
@="C:\\evil\\evil.exe \"%1\""
REG
reset=$(unix_path 'C:\windows\inf\iereset.inf')
mkdir -p "$(dirname "$reset")"
printf '[Strings]\r\nSTART_PAGE_URL=http://start.evil.example/\r\nSAFESITE_VALUE="search.msn.com"\r\n' >"$reset"

win_out=$TALVOR_TEST_DIR/windows.json
scan_win "$win_out"
machine=$TALVOR_TEST_DIR/machine
make_machine_from_prefix "$machine"
native_home=$TALVOR_TEST_DIR/native-home
make_native_home "$native_home"
linux_out=$TALVOR_TEST_DIR/linux.json
TALVOR_HOME=$native_home "$(native_program cli/talvor)" --extra-browser-scans scan --machine "$machine" \
  --modules browser --groups "$groups" --json >"$linux_out" 2>"$linux_out.err" ||
  { cat "$linux_out.err"; fail "Linux scan failed"; }
expect_same_items "$win_out" "$linux_out" "items"
places_of "$win_out" | sort >"$TALVOR_TEST_DIR/planted.txt"
cat >"$TALVOR_TEST_DIR/planted-expected.txt" <<'TXT'
O13 www | HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\URL\Prefixes
O14  | C:\windows\inf\iereset.inf
O15 Software\Microsoft\Windows\CurrentVersion\Internet Settings\ZoneMap\Domains\evil.example | HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\ZoneMap\Domains\evil.example
O19 User Stylesheet | C:\evil\ads.css
O21 HKCR\ftp\shell\open\command | "C:\windows\system32\winebrowser.exe" "%1"
O21 HKCR\htmlfile\shell\open\command | "C:\windows\system32\winebrowser.exe" "%1"
O21 HKCR\http\shell\open\command | C:\evil\evil.exe %1
O21 HKCR\https\shell\open\command | "C:\windows\system32\winebrowser.exe" "%1"
O22 .hlp | "C:\windows\system32\winhlp32.exe" "%1"
O22 .reg | C:\evil\evil.exe "%1"
O24 Software\Microsoft\Windows\CurrentVersion\Internet Settings\P3P\History\tracker.example | HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\P3P\History\tracker.example
O25 blank | HKLM\SOFTWARE\Microsoft\Internet Explorer\AboutURLs
O27  | 
TXT
diff -u "$TALVOR_TEST_DIR/planted-expected.txt" "$TALVOR_TEST_DIR/planted.txt" ||
  fail "the planted findings are not listed as expected"

# 3. The Windows build's repairs, each by id from a fresh scan.
id_of() {  # PYTHON-CONDITION on `item`
  scan_win "$TALVOR_TEST_DIR/now.json"
  python3 - "$TALVOR_TEST_DIR/now.json" "$1" <<'PY'
import json, sys
for item in json.load(open(sys.argv[1])):
    if eval(sys.argv[2], {"item": item}):
        print(item["id"])
        break
PY
}
for filter in 'item["groupCode"] == "O13"' 'item["groupCode"] == "O14"' 'item["groupCode"] == "O15"' \
              'item["groupCode"] == "O19"' 'item["groupCode"] == "O21" and "evil" in item["data"]' \
              'item["groupCode"] == "O22" and item["keyPath"] == ".reg"' 'item["groupCode"] == "O24"' \
              'item["groupCode"] == "O25"' 'item["groupCode"] == "O27"'; do
  id=$(id_of "$filter")
  [[ -n $id ]] || fail "no item for $filter"
  run_win "$TALVOR_TEST_DIR/fix-$id.txt" talvor.exe --extra-browser-scans fix --id "$id" --modules browser ||
    { cat "$TALVOR_TEST_DIR/fix-$id.txt" "$TALVOR_TEST_DIR/fix-$id.txt.err"; fail "Windows: fix $filter"; }
done
scan_win "$TALVOR_TEST_DIR/after.json"
places_of "$TALVOR_TEST_DIR/after.json" | sort >"$TALVOR_TEST_DIR/after.txt"
# Wine's own differences stay, but for the http command, now the stock one.
grep -vF 'HKCR\http\shell' "$TALVOR_TEST_DIR/wine-differences.txt" >"$TALVOR_TEST_DIR/after-expected.txt"
diff -u "$TALVOR_TEST_DIR/after-expected.txt" "$TALVOR_TEST_DIR/after.txt" ||
  fail "after the repairs, more (+) or less (-) is listed than expected"
query() {  # KEY NAME: the value's data, or nothing
  wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n 's/^ *[^ ].*  *REG_[A-Z_]*  *//p'
}
[[ $(query 'HKLM\Software\Microsoft\Windows\CurrentVersion\URL\Prefixes' www) == 'http://' ]] ||
  fail "the www prefix was not restored"
[[ $(query 'HKLM\Software\Microsoft\Internet Explorer\AboutURLs' blank) == 'res://mshtml.dll/blank.htm' ]] ||
  fail "about:blank was not restored"
reg_has_value "$inet\\ZoneMap\\Domains\\evil.example" '*' && fail "the trusted site is still mapped"
reg_has_value 'HKCU\Software\Microsoft\Internet Explorer\Styles' 'User Stylesheet' && fail "the stylesheet is still set"
wine reg query "$inet\\P3P\\History\\tracker.example" >/dev/null 2>&1 && fail "the cookie decision is still there"
[[ -z $(query 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\Winlogon' LegalNoticeCaption) ]] ||
  fail "the logon notice was not emptied"
wine reg query 'HKCR\http\shell\open\command' /ve 2>/dev/null | tr -d '\r' >"$TALVOR_TEST_DIR/http.txt"
grep -qiF 'internet explorer\iexplore.exe" -nohome' "$TALVOR_TEST_DIR/http.txt" ||
  { cat "$TALVOR_TEST_DIR/http.txt"; fail "the http command was not restored"; }
wine reg query 'HKCR\regfile\shell\open\command' /ve 2>/dev/null | tr -d '\r' >"$TALVOR_TEST_DIR/regfile.txt"
grep -qF 'regedit.exe "%1"' "$TALVOR_TEST_DIR/regfile.txt" ||
  { cat "$TALVOR_TEST_DIR/regfile.txt"; fail "the registry-file command was not restored"; }
expected=$'[Strings]\r\nSTART_PAGE_URL=http://www.msn.com\r\nSAFESITE_VALUE="search.msn.com"\r\n'
[[ "$(cat "$reset"; echo .)" == "$expected." ]] || { od -c "$reset" | head; fail "the reset file was not repaired"; }
[[ ! -e "$reset.Kovo.tmp" ]] || fail "the reset file's temporary was left behind"
log=$(unix_path 'C:\talvor\Kovo.log')
grep -qF 'File: C:\windows\inf\iereset.inf' "$log" || { cat "$log"; fail "the repair log misses the reset file"; }
