# The report of one system state by both builds: talvor.exe on the live (Wine)
# system and the Linux build on a machine directory made from the prefix
# write the same report, byte for byte, apart from the two lines that depend
# on the moment (the time of the scan and the free memory).
seed_parity_scenario
native_cli=$(native_program cli/talvor)
machine=$TALVOR_TEST_DIR/machine
native_home=$TALVOR_TEST_DIR/native-home
mkdir -p "$(unix_path 'C:\reports')"

# The report without the lines of the moment; lines end in CR LF in both.
# Wine's manager also runs its driver hosts (Winedevice1 ...) as services that
# have no registry key, so a machine directory cannot hold them. The live
# state (the running processes, the modules they loaded, the drivers' run
# states) is the running Wine's, which a machine copied from the prefix does
# not describe: those lines are left out on both sides. So are the Winsock
# providers: Wine's WSCGetProviderPath gives no path, and a machine copied
# from the prefix carries no catalogue.
steady_lines() {  # FILE ENCODING
  iconv -f "$2" -t UTF-8 "$1" |
    grep -av -e '^诊断时间: ' -e '^计算机物理内存:' -e '^O23 - .* - Service: Winedevice[0-9]* ' \
      -e '^100 - ' -e '^O40 - ' -e '^O41 - ' -e '^O10 - '
}

win_report() {  # NAME ARGS...: talvor.exe report ARGS -o C:\reports\NAME
  local name=$1
  shift
  run_win "$TALVOR_TEST_DIR/$name.out" talvor.exe report "$@" -o "C:\\reports\\$name" ||
    { cat "$TALVOR_TEST_DIR/$name.out.err"; fail "Windows report $name failed"; }
  cp "$(unix_path "C:\\reports\\$name")" "$TALVOR_TEST_DIR/windows-$name"
}
win_report utf8.txt
win_report gbk.txt --encoding gbk
win_report run.txt --modules run --sections none
# Standard output holds the same bytes as the file (lines already end in CR
# LF: the console's text mode must not add another CR).
run_win_bytes() {
  wine 'C:\talvor\talvor.exe' report >"$TALVOR_TEST_DIR/stdout.txt" 2>"$TALVOR_TEST_DIR/stdout.err" ||
    fail "Windows report to standard output failed"
}
run_win_bytes

make_machine_from_prefix "$machine"
make_native_home "$native_home"
linux_report() {  # NAME ARGS...
  local name=$1
  shift
  TALVOR_HOME=$native_home "$native_cli" report --machine "$machine" "$@" -o "$TALVOR_TEST_DIR/linux-$name" \
    2>"$TALVOR_TEST_DIR/linux-$name.err" || { cat "$TALVOR_TEST_DIR/linux-$name.err"; fail "Linux report $name failed"; }
}
linux_report utf8.txt
linux_report gbk.txt --encoding gbk
linux_report run.txt --modules run --sections none

report=$TALVOR_TEST_DIR/windows-utf8.txt
# What the report must hold for the comparison to mean something.
for line in $'诊断平台: Microsoft Windows XP  Service Pack 3\r' \
            $'O4 - 未知 - HKCU\\..\\Run: [TalvorEvil] [] C:\\evil\\evil.exe /silent\r' \
            $'O4 - 未知 - HKCU\\..\\Run: [中文启动] [] C:\\程序\\启动.exe\r' \
            $'O4 - 未知 - HKLM\\..\\Run: [TalvorTool] [Windows Version] "C:\\Program Files\\Tools\\tool.exe" -tray\r' \
            $'Talvor.dll=0.1.0.0\r'; do
  expect_line "$report" "$line"
done
grep -aq '^O4 - 未知 - Startup folder: \[TalvorStartup.exe\] ' "$report" || fail "no Startup folder line"
grep -aq $'^诊断时间: [0-9-]*  [0-9:]*\r$' "$report" || fail "no time line"

for pair in "utf8.txt UTF-8" "gbk.txt GBK" "run.txt UTF-8"; do
  set -- $pair
  diff -u <(steady_lines "$TALVOR_TEST_DIR/windows-$1" "$2") <(steady_lines "$TALVOR_TEST_DIR/linux-$1" "$2") \
    >"$TALVOR_TEST_DIR/$1.diff" || { cat "$TALVOR_TEST_DIR/$1.diff"; fail "the reports $1 differ (- Windows, + Linux)"; }
done
# The GBK report is the UTF-8 one in the other encoding.
cmp <(steady_lines "$TALVOR_TEST_DIR/windows-gbk.txt" GBK) \
    <(steady_lines "$report" UTF-8) || fail "the GBK report is not the UTF-8 one"
# Without sections there is no header and no version block.
expect_no_line "$TALVOR_TEST_DIR/windows-run.txt" "诊断时间"
expect_no_line "$TALVOR_TEST_DIR/windows-run.txt" "Talvor.dll="
grep -aq 'TalvorEvil' "$TALVOR_TEST_DIR/windows-run.txt" || fail "the Run module's lines are missing without sections"
cmp <(steady_lines "$TALVOR_TEST_DIR/stdout.txt" UTF-8) <(steady_lines "$report" UTF-8) || {
  od -c "$TALVOR_TEST_DIR/stdout.txt" | head -5
  fail "the report on standard output differs from the report file"
}
