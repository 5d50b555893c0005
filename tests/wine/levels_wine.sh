# The single-entry queries of the Windows build (talvor.exe level, on the
# live Wine system) and of the Linux build (on a machine directory made from
# the same prefix) give the same level for the same questions.
seed_parity_scenario
reg_add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\Windows' AppInit_DLLs REG_SZ ''

# One question a line: the arguments of "talvor level" (no blanks inside an
# argument except where quoted by the array below).
questions=(
  "run ctfmon.exe"
  "run ctfmon.exe --file C:\\windows\\system32\\ctfmon.exe"
  "run ctfmon.exe --file C:\\evil\\evil.exe"
  "run TalvorEvil --file C:\\evil\\evil.exe"
  "run TalvorTool"
  "run AppInit_DLLs --file C:\\windows\\temp\\inject.dll"
  "run AppInit_DLLs --file C:\\evil\\evil.exe"
  "service Spooler --image C:\\windows\\system32\\spoolsv.exe"
  "service Spooler --image \\SystemRoot\\system32\\spoolsv.exe"
  "service Eventlog --image C:\\windows\\system32\\services.exe"
  "service TalvorNone --image C:\\evil\\evil.exe"
)

machine=$TALVOR_TEST_DIR/machine
make_machine_from_prefix "$machine"
native_home=$TALVOR_TEST_DIR/native-home
make_native_home "$native_home"
native_cli=$(native_program cli/talvor)

win_all=$TALVOR_TEST_DIR/windows.txt linux_all=$TALVOR_TEST_DIR/linux.txt
: >"$win_all"
: >"$linux_all"
for question in "${questions[@]}"; do
  read -r -a args <<<"$question"
  out=$TALVOR_TEST_DIR/answer.txt
  run_win "$out" talvor.exe level "${args[@]}" || { cat "$out.err"; fail "talvor.exe level $question failed"; }
  echo "$question => $(cat "$out")" >>"$win_all"
  answer=$(TALVOR_HOME=$native_home "$native_cli" level "${args[@]}" --machine "$machine" 2>"$out.err") ||
    { cat "$out.err"; fail "talvor level $question failed on the Linux build"; }
  echo "$question => $answer" >>"$linux_all"
done
diff -u "$win_all" "$linux_all" || fail "the two builds answer differently (- Windows, + Linux)"

# The answers themselves, where the libraries and rules decide them.
expect_line "$win_all" "run ctfmon.exe => 0  默认"
expect_line "$win_all" "run ctfmon.exe --file C:\\evil\\evil.exe => 3  未知  (no source rates it)"
expect_line "$win_all" "run AppInit_DLLs --file C:\\windows\\temp\\inject.dll => 6  高危险"
expect_line "$win_all" "service TalvorNone --image C:\\evil\\evil.exe => 3  未知  (no source rates it)"
