# The 32-bit engine on a 64-bit Windows (a win64 Wine prefix, where 32-bit
# programs see SysWOW64 in place of the system folder): a 64-bit process the
# test starts from the system folder is listed with the facts of its own
# 64-bit image, not of the 32-bit program of the same name in SysWOW64. The
# independent lister is md5sum of the two files on the Unix side.
wine64=/usr/lib/wine/wine64
[[ -x $wine64 ]] || fail "wine64 is not installed (scripts/install-deps.sh windows installs it)"
# This test's prefix is made afresh as a 64-bit one.
wineserver -k 2>/dev/null || true
rm -rf "$WINEPREFIX"
export WINEARCH=win64
wineboot -i >/dev/null 2>&1
wineserver -w
system32=$WINEPREFIX/drive_c/windows/system32
wow64=$WINEPREFIX/drive_c/windows/syswow64
[[ -f $system32/cmd.exe && -f $wow64/cmd.exe ]] || fail "wineboot did not make a 64-bit prefix"
cp -a "$TALVOR_WIN_HOME" "$WINEPREFIX/drive_c/talvor"
md5_64=$(md5sum <"$system32/cmd.exe" | cut -d' ' -f1)
md5_32=$(md5sum <"$wow64/cmd.exe" | cut -d' ' -f1)
[[ $md5_64 != "$md5_32" ]] || fail "the two cmd.exe of the prefix are the same file"

# A 64-bit cmd.exe that waits on its input until the test ends.
mkfifo "$TALVOR_TEST_DIR/cmd-input"
env LC_ALL=zh_CN.UTF-8 "$wine64" 'C:\windows\system32\cmd.exe' <"$TALVOR_TEST_DIR/cmd-input" \
  >"$TALVOR_TEST_DIR/cmd.txt" 2>&1 &
exec 7>"$TALVOR_TEST_DIR/cmd-input"
for _ in $(seq 1 50); do grep -qsa 'Microsoft Windows' "$TALVOR_TEST_DIR/cmd.txt" && break; sleep 0.2; done
grep -qsa 'Microsoft Windows' "$TALVOR_TEST_DIR/cmd.txt" || { cat "$TALVOR_TEST_DIR/cmd.txt"; fail "cmd.exe did not start"; }

out=$TALVOR_TEST_DIR/processes.json
run_win "$out" talvor.exe scan --modules processes --json || { cat "$out.err"; fail "the process scan failed"; }
exec 7>&-
python3 - "$out" "$md5_64" "$md5_32" "$(stat -c %s "$system32/cmd.exe")" <<'PY' || fail "the 64-bit process is listed with another file's facts"
import json, sys
items = json.load(open(sys.argv[1], encoding="utf-8"))
md5_64, md5_32, size_64 = sys.argv[2], sys.argv[3], int(sys.argv[4])
found = [i for i in items if i["filePath"].lower() == "c:\\windows\\system32\\cmd.exe"]
assert len(found) == 1, [(i["name"], i["filePath"]) for i in items]
item = found[0]
# The scan's own detail line and the evidence the host asks for.
assert item["details"][8] == "MD5值:" + md5_64, (item["details"][8], md5_64, md5_32)
assert item["md5"] == md5_64, (item["md5"], md5_64, md5_32)
assert item["size"] == size_64, (item["size"], size_64)
PY
