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

# The Windows version Wine reports (winxp, win7, win10 ...): winecfg's key.
set_windows_version() {
  reg_add 'HKCU\Software\Wine' Version REG_SZ "$1"
}

expect_line() {  # FILE LINE: the file holds exactly this line
  grep -qxF -- "$2" "$1" || { echo "--- $1"; cat "$1"; fail "expected line: $2"; } >&2
}
expect_no_line() {  # FILE PATTERN (fixed text, anywhere in a line)
  if grep -qF -- "$2" "$1"; then
    { echo "--- $1"; cat "$1"; fail "unexpected: $2"; } >&2
  fi
}
