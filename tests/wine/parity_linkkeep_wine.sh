# A repaired browser shortcut keeps what it held besides its arguments. A
# desktop shortcut of the system browser is made through the shell's link
# object with a description, a hotkey and the run-as-administrator flag, and
# a hijack address as its arguments. The Windows build's repair and the Linux
# build's repair of the machine exported from the same prefix both leave the
# browser without arguments, and the shell still reads the description and
# the hotkey from either result. Wine's link object neither reads nor writes
# the run-as flag (its Save leaves it out, its GetFlags does not report a
# loaded one), so the flag is set in the made file's header as Windows saves
# it, and checked in the header of the Linux build's repaired file.
set_windows_version winxp
links() { run_win "$TALVOR_TEST_DIR/links.out" talvor_wine_links.exe "$@"; }

run_win "$TALVOR_TEST_DIR/facts.json" talvor_wine_host.exe facts || fail "facts of the prefix"
desktop=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["specialFolders"]["desktop"])' \
  "$TALVOR_TEST_DIR/facts.json")
unix_desktop=$(wine winepath -u "$desktop" 2>/dev/null | tr -d '\r')
[[ -n $unix_desktop ]] || fail "no Unix path for $desktop"
# A desktop Wine links to the host user's own becomes a folder of the prefix.
[[ -L $unix_desktop ]] && rm -f "$unix_desktop"
mkdir -p "$unix_desktop"

ie='C:\Program Files\Internet Explorer\iexplore.exe'
link="$desktop\\IE.lnk"
links make "$link" "$ie" 'http://hijack.example/?from=desktop' '' '' 0 1 'Browse the web' 0x0649 runas ||
  fail "make the desktop shortcut"
expect_kept() {  # what the shell reads of a repaired shortcut
  expect_line "$TALVOR_TEST_DIR/links.out" "arguments="
  expect_line "$TALVOR_TEST_DIR/links.out" "description=Browse the web"
  expect_line "$TALVOR_TEST_DIR/links.out" "hotkey=0x0649"
  grep -qixF -- "target=$ie" "$TALVOR_TEST_DIR/links.out" ||
    { cat "$TALVOR_TEST_DIR/links.out"; fail "the repaired shortcut does not start the browser"; }
}
runas_flag() {  # FILE: 1 when the link flags in its header ask to run as administrator
  python3 -c 'import struct,sys; print(1 if struct.unpack_from("<I", open(sys.argv[1], "rb").read(), 20)[0] & 0x2000 else 0)' "$1"
}
made=$unix_desktop/IE.lnk
python3 - "$made" <<'PY' || fail "set the run-as flag of $made"
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
struct.pack_into("<I", data, 20, struct.unpack_from("<I", data, 20)[0] | 0x2000)
open(sys.argv[1], "wb").write(data)
PY
[[ $(runas_flag "$made") == 1 ]] || fail "the made shortcut does not ask to run as administrator"
links show "$link" || fail "the shell does not load the made shortcut"
expect_line "$TALVOR_TEST_DIR/links.out" "description=Browse the web"

# The machine of the Linux build, exported before either repair.
machine=$TALVOR_TEST_DIR/machine
make_machine_from_prefix "$machine"

first_ref() {  # JSON: the reference of its first item, or nothing
  python3 -c 'import json,sys; items=json.load(open(sys.argv[1])); print(items[0]["ref"] if items else "")' "$1"
}

win_out=$TALVOR_TEST_DIR/windows.json
run_win "$win_out" talvor.exe scan --browser-shortcuts --json || { cat "$win_out.err"; fail "Windows scan failed"; }
ref=$(first_ref "$win_out")
[[ -n $ref ]] || { cat "$win_out"; fail "the Windows build did not list the shortcut"; }
run_win "$TALVOR_TEST_DIR/fix.txt" talvor.exe fix --browser-shortcuts --ref "$ref" ||
  { cat "$TALVOR_TEST_DIR/fix.txt" "$TALVOR_TEST_DIR/fix.txt.err"; fail "Windows: fix $ref"; }
links show "$link" || fail "the shell does not load the shortcut the Windows build repaired"
expect_kept

native_cli=$(native_program cli/talvor)
native_home=$TALVOR_TEST_DIR/native-home
make_native_home "$native_home"
linux_out=$TALVOR_TEST_DIR/linux.json
TALVOR_HOME=$native_home "$native_cli" scan --machine "$machine" --browser-shortcuts --json \
  >"$linux_out" 2>"$linux_out.err" || { cat "$linux_out.err"; fail "Linux scan failed"; }
ref=$(first_ref "$linux_out")
[[ -n $ref ]] || { cat "$linux_out"; fail "the Linux build did not list the shortcut"; }
TALVOR_HOME=$native_home "$native_cli" fix --machine "$machine" --browser-shortcuts --ref "$ref" \
  >"$TALVOR_TEST_DIR/linux-fix.txt" 2>&1 || { cat "$TALVOR_TEST_DIR/linux-fix.txt"; fail "Linux: fix $ref"; }
# The shell reads what the Linux build wrote, from a folder of the prefix.
relative=${desktop#[Cc]:\\}
repaired=$machine/drive_c/${relative//\\//}/IE.lnk
[[ -f $repaired ]] || fail "the Linux build's repair left no shortcut at $repaired"
cp "$repaired" "$WINEPREFIX/drive_c/linux-repaired.lnk"
links show 'C:\linux-repaired.lnk' || fail "the shell does not load the shortcut the Linux build repaired"
expect_kept
[[ $(runas_flag "$repaired") == 1 ]] || fail "the Linux build's repair dropped the run-as flag"
