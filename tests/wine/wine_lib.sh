# Helpers of the Wine test scripts. Every helper that fails ends the test with
# a message naming what was expected.

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The Unix path of a Windows path on drive C: of the test's prefix
# (case as given; Wine resolves case, the helpers here do not).
unix_path() {
  local p=${1#[Cc]:}
  p=${p//\\//}
  echo "$WINEPREFIX/drive_c$p"
}

# Runs a program of the engine's folder (C:\talvor); its output goes to the
# file named by $1, its messages to $1.err.
run_win() {
  local out=$1 program=$2
  shift 2
  local rc=0
  wine "C:\\talvor\\$program" "$@" >"$out" 2>"$out.err" || rc=$?
  # Wine writes CR-LF for text-mode output; the checks read plain lines.
  sed -i 's/\r$//' "$out"
  return $rc
}

# Registry seeding and reading through Wine's own reg.exe.
reg_add() {  # KEY NAME TYPE DATA
  wine reg add "$1" /v "$2" /t "$3" /d "$4" /f >/dev/null 2>&1 || fail "reg add $1 $2"
}
reg_has_value() {  # KEY NAME
  wine reg query "$1" /v "$2" >/dev/null 2>&1
}
reg_import() {  # FILE.reg
  wine regedit /s "$(winepath -w "$1")" >/dev/null 2>&1 || fail "regedit import $1"
}
# Seeds registry text that is not plain ASCII. Wine decodes its command line
# in the build machine's locale, which need not be Chinese, so such names and
# data go through a UTF-16 .reg file instead of reg.exe's arguments.
reg_import_text() {  # reads a .reg body (UTF-8, without the header line) from stdin
  local file=$TALVOR_TEST_DIR/seed-$RANDOM.reg
  { printf '\xff\xfe'
    { printf 'Windows Registry Editor Version 5.00\r\n\r\n'; sed 's/$/\r/'; } | iconv -f UTF-8 -t UTF-16LE
  } >"$file"
  reg_import "$file"
}

# The Windows version of the prefix (winxp, win7, win10 ...), set as winecfg
# sets it: what GetVersionExA reports and the version values of the registry
# (ProductName, CSDVersion ... under Windows NT\CurrentVersion), which the
# report shows. Wine's own Version key alone would change only the former.
set_windows_version() {
  wine winecfg /v "$1" >/dev/null 2>&1 || fail "winecfg /v $1"
}

expect_line() {  # FILE LINE: the file holds exactly this line
  grep -qxF -- "$2" "$1" || { echo "--- $1"; cat "$1"; fail "expected line: $2"; } >&2
}
expect_no_line() {  # FILE PATTERN (fixed text, anywhere in a line)
  if grep -qF -- "$2" "$1"; then
    { echo "--- $1"; cat "$1"; fail "unexpected: $2"; } >&2
  fi
}

# The startup entries both parity tests scan: Run values of the user and the
# machine (one of them with Chinese name and path, one whose file is
# missing) and a program in the user's Startup folder. Sets $startup_unix to
# that folder.
seed_parity_scenario() {
  set_windows_version winxp
  mkdir -p "$(unix_path 'C:\evil')" "$(unix_path 'C:\Program Files\Tools')" "$(unix_path 'C:\程序')"
  cp "$WINEPREFIX/drive_c/windows/system32/notepad.exe" "$(unix_path 'C:\evil\evil.exe')"
  cp "$WINEPREFIX/drive_c/windows/system32/winver.exe" "$(unix_path 'C:\Program Files\Tools\tool.exe')"
  cp "$WINEPREFIX/drive_c/windows/system32/notepad.exe" "$(unix_path 'C:\程序\启动.exe')"
  reg_add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' TalvorEvil REG_SZ 'C:\evil\evil.exe /silent'
  reg_import_text <<'REG'
[HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run]
"中文启动"="C:\\程序\\启动.exe"
REG
  reg_add 'HKLM\Software\Microsoft\Windows\CurrentVersion\Run' TalvorTool REG_SZ '"C:\Program Files\Tools\tool.exe" -tray'
  reg_add 'HKLM\Software\Microsoft\Windows\CurrentVersion\Run' Missing REG_EXPAND_SZ '%SystemRoot%\no-such.exe'

  # The user's Startup folder, wherever this prefix keeps it.
  run_win "$TALVOR_TEST_DIR/facts.json" talvor_wine_host.exe facts || fail "facts of the prefix"
  local startup
  startup=$(sed -n 's/^ *"startup": "\(.*\)",\{0,1\}$/\1/p' "$TALVOR_TEST_DIR/facts.json" | sed 's/\\\\/\\/g')
  [[ -n $startup ]] || fail "no Startup folder in the facts"
  startup_unix=$(wine winepath -u "$startup" 2>/dev/null | tr -d '\r')
  mkdir -p "$startup_unix"
  cp "$WINEPREFIX/drive_c/windows/system32/notepad.exe" "$startup_unix/TalvorStartup.exe"
}

# The Linux build's engine folder for a parity test: the native build's
# library files and helper stand-ins, and the Windows build's Talvor.dll, the
# engine's own file, which the report's version block lists when it is in the
# engine folder (the Linux engine itself is libtalvor.so).
make_native_home() {  # DIR
  rm -rf "$1"
  cp -a "$TALVOR_NATIVE_BUILD/home" "$1"
  # A fresh engine folder: the native tests' repairs log into the build's one.
  rm -f "$1/Kovo.log"
  cp "$TALVOR_WIN_HOME/Talvor.dll" "$1/Talvor.dll"
}

# A scan's JSON without the times of keys and files: those belong to each copy
# of the system (a described machine keeps no key times), every other field
# must agree between the builds.
json_without_times() {  # JSON-IN JSON-OUT
  python3 - "$1" "$2" <<'PY'
import json, sys
items = json.load(open(sys.argv[1], encoding="utf-8"))
for item in items:
    for field in ("keyLastWrite", "fileModified", "fileCreated"):
        item.pop(field, None)
json.dump(items, open(sys.argv[2], "w", encoding="utf-8"), ensure_ascii=False, indent=2)
PY
}

# The two builds' item lists agree but for what belongs to each copy of the
# system (ids, the times of keys and files); items of the group LEAVE-OUT (a
# code) are not compared. Fails with the difference (- Windows, + Linux).
expect_same_items() {  # WINDOWS-JSON LINUX-JSON WHAT [LEAVE-OUT]
  local side
  for side in "$1" "$2"; do
    python3 - "$side" "${4:-}" >"$side.items" <<'PY' || fail "not a list of items: $side"
import json, sys
items = [dict((k, v) for k, v in item.items() if k not in ("id", "keyLastWrite", "fileModified", "fileCreated"))
         for item in json.load(open(sys.argv[1])) if item["groupCode"] != sys.argv[2]]
print(json.dumps(items, indent=1, sort_keys=True, ensure_ascii=False))
PY
  done
  diff -u "$1.items" "$2.items" >"$1.items.diff" || {
    cat "$1.items.diff"
    fail "the two builds list different $3 (- Windows, + Linux)"
  }
}

# The two builds' JSON listings agree but for the times: fails with the
# difference (- Windows, + Linux) and what was compared.
expect_same_listing() {  # WINDOWS-JSON LINUX-JSON WHAT
  json_without_times "$1" "$1.cmp" || fail "the Windows $3 is not JSON"
  json_without_times "$2" "$2.cmp" || fail "the Linux $3 is not JSON"
  diff -u "$1.cmp" "$2.cmp" >"$1.diff" || {
    cat "$1.diff"
    fail "the two builds give different $3 (- Windows, + Linux)"
  }
}

# The native build's programs and engine folder, for the parity tests.
native_program() {  # RELATIVE-PATH
  local p=$TALVOR_NATIVE_BUILD/$1
  [[ -x $p ]] || fail "native program $p is missing (build the native tree first)"
  echo "$p"
}

# A machine directory for the machine backend made from this test's prefix:
# its registry exported by Wine's regedit, a copy of its drive C: (links out
# of the prefix, which Wine makes for the user's folders, become empty
# folders: the machine backend never follows a link out), and its facts as
# the Win32 API reports them.
make_machine_from_prefix() {  # DIR
  local dir=$1
  rm -rf "$dir"
  mkdir -p "$dir/registry"
  wine regedit /e "$(winepath -w "$dir/registry/10-hklm.reg")" HKEY_LOCAL_MACHINE >/dev/null 2>&1 ||
    fail "regedit export of HKEY_LOCAL_MACHINE"
  wine regedit /e "$(winepath -w "$dir/registry/20-hkcu.reg")" HKEY_CURRENT_USER >/dev/null 2>&1 ||
    fail "regedit export of HKEY_CURRENT_USER"
  cp -a "$WINEPREFIX/drive_c" "$dir/drive_c"
  # The engine's own folder is not part of the machine.
  rm -rf "$dir/drive_c/talvor"
  find "$dir/drive_c" -type l | while read -r link; do
    rm -f "$link"
    mkdir -p "$link"
  done
  run_win "$dir/machine.json" talvor_wine_host.exe facts || fail "facts of the prefix"
}
