# Browser shortcuts on one system state, two backends. Shortcuts of the
# system browser with a hijack address appended are made through the shell's
# link object (IShellLinkA), as an installer makes them, on the desktop, in
# the Start menu and in Quick Launch; the Computer icon gets a verb that
# opens the browser on that address. The Windows build's browser-shortcut
# scan finds them with the same records as the Linux build's scan of the
# exported machine; its repairs leave shortcuts that start the browser with
# the stock (empty) arguments, and what the engine wrote loads in the shell
# with the fields it was given.
set_windows_version winxp
links() { run_win "$TALVOR_TEST_DIR/links.out" talvor_wine_links.exe "$@"; }

run_win "$TALVOR_TEST_DIR/facts.json" talvor_wine_host.exe facts || fail "facts of the prefix"
folder_of() {  # FACT-NAME: the Windows path of a special folder of the prefix
  python3 - "$TALVOR_TEST_DIR/facts.json" "$1" <<'PY'
import json, sys
print(json.load(open(sys.argv[1]))["specialFolders"][sys.argv[2]])
PY
}
desktop=$(folder_of desktop)
programs=$(folder_of programs)
appdata=$(folder_of appdata)
quick="$appdata\\Microsoft\\Internet Explorer\\Quick Launch"
# Folders Wine links to the host user's own become folders of the prefix:
# nothing here may write outside it.
for windows_path in "$desktop" "$programs" "$quick"; do
  unix=$(wine winepath -u "$windows_path" 2>/dev/null | tr -d '\r')
  [[ -n $unix ]] || fail "no Unix path for $windows_path"
  [[ -L $unix ]] && rm -f "$unix"
  mkdir -p "$unix"
done

ie='C:\Program Files\Internet Explorer\iexplore.exe'
[[ -f $(unix_path "$ie") ]] || fail "the prefix has no $ie"
links make "$desktop\\IE.lnk" "$ie" 'http://hijack.example/?from=desktop' || fail "make the desktop shortcut"
links make "$programs\\IE.lnk" "$ie" 'http://hijack.example/?from=start' || fail "make the Start-menu shortcut"
links make "$quick\\IE.lnk" "$ie" '  http://hijack.example/?from=quick  ' || fail "make the Quick Launch shortcut"
links make "$desktop\\IEKIOSK.lnk" "$ie" '-k' || fail "make the desktop shortcut with a switch"
reg_add 'HKCR\CLSID\{20D04FE0-3AEA-1069-A2D8-08002B30309D}\shell\Web\Command' '' REG_SZ \
  "\"$ie\" http://hijack.example/?from=icon"

native_cli=$(native_program cli/talvor)
# The items without ids and times, in a stable form. The short form of a
# path name is the system's own: Wine makes it from a hash of the long name
# ("MICR~20J"), Windows and the machine backend number it ("MICROS~1"); such
# components are compared as short names, whatever their letters. A shortcut
# item's reference takes the link file its details name, in that short form,
# so under Wine the two builds' references differ there: each build's own
# must tell its items apart.
items_of() {  # JSON OUT
  python3 - "$1" >"$2" <<'PY' || fail "not a list of items: $1"
import json, re, sys
short = re.compile(r'(?<=\\)[^\\]{1,6}~[0-9A-Z]{1,3}(?=\\|\.|$)')
def plain(value):
    return short.sub("<short>", value) if isinstance(value, str) else [plain(v) for v in value] if isinstance(value, list) else value
listed = json.load(open(sys.argv[1]))
refs = [item["ref"] for item in listed]
assert len(set(refs)) == len(refs), "two items share a reference: %s" % refs
shortcut = lambda item: any(short.search(line) for line in item["details"])
items = [dict((k, plain(v)) for k, v in item.items()
              if k not in ("id", "keyLastWrite", "fileModified", "fileCreated") and not (k == "ref" and shortcut(item)))
         for item in listed]
print(json.dumps(sorted(items, key=lambda i: json.dumps(i, sort_keys=True)), indent=1, sort_keys=True,
                 ensure_ascii=False))
PY
}
win_out=$TALVOR_TEST_DIR/windows.json
run_win "$win_out" talvor.exe scan --browser-shortcuts --json || { cat "$win_out.err"; fail "Windows scan failed"; }
for wanted in 'from=desktop' 'from=start' 'from=quick' 'from=icon'; do
  grep -q "$wanted" "$win_out" || { cat "$win_out"; fail "the Windows build did not list $wanted"; }
done
if grep -q 'IEKIOSK\|"-k"' "$win_out"; then cat "$win_out"; fail "a shortcut with a switch was listed"; fi

machine=$TALVOR_TEST_DIR/machine
make_machine_from_prefix "$machine"
native_home=$TALVOR_TEST_DIR/native-home
make_native_home "$native_home"
linux_out=$TALVOR_TEST_DIR/linux.json
TALVOR_HOME=$native_home "$native_cli" scan --machine "$machine" --browser-shortcuts --json \
  >"$linux_out" 2>"$linux_out.err" || { cat "$linux_out.err"; fail "Linux scan failed"; }
items_of "$win_out" "$TALVOR_TEST_DIR/windows.items"
items_of "$linux_out" "$TALVOR_TEST_DIR/linux.items"
diff -u "$TALVOR_TEST_DIR/windows.items" "$TALVOR_TEST_DIR/linux.items" >"$TALVOR_TEST_DIR/items.diff" || {
  cat "$TALVOR_TEST_DIR/items.diff"
  fail "the two builds list different browser-shortcut items (- Windows, + Linux)"
}

# Every item repaired, each by its reference from a fresh scan.
for round in 1 2 3 4; do
  ref=$(python3 - "$win_out" <<'PY'
import json, sys
items = json.load(open(sys.argv[1]))
print(items[0]["ref"] if items else "")
PY
)
  [[ -z $ref ]] && break
  run_win "$TALVOR_TEST_DIR/fix.txt" talvor.exe fix --browser-shortcuts --ref "$ref" ||
    { cat "$TALVOR_TEST_DIR/fix.txt" "$TALVOR_TEST_DIR/fix.txt.err"; fail "Windows: fix $ref"; }
  run_win "$win_out" talvor.exe scan --browser-shortcuts --json || fail "Windows scan failed"
done
[[ "$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))))' "$win_out")" == 0 ]] ||
  { cat "$win_out"; fail "items left after the repairs"; }

# What the shell reads of the repaired shortcuts: the browser, no arguments.
for link in "$desktop\\IE.lnk" "$programs\\IE.lnk"; do
  links show "$link" || fail "the shell does not load $link"
  # The rebuilt shortcuts name the browser as the engine keeps it, in lower case.
  grep -qixF -- "target=$ie" "$TALVOR_TEST_DIR/links.out" ||
    { cat "$TALVOR_TEST_DIR/links.out"; fail "$link does not start the browser"; }
  expect_line "$TALVOR_TEST_DIR/links.out" "arguments="
done
links show "$desktop\\IEKIOSK.lnk" || fail "the shell does not load the shortcut with a switch"
expect_line "$TALVOR_TEST_DIR/links.out" "arguments=-k"
if wine reg query 'HKCR\CLSID\{20D04FE0-3AEA-1069-A2D8-08002B30309D}\shell\Web\Command' >/dev/null 2>&1; then
  fail "the Computer icon's hijacked verb is still there"
fi
