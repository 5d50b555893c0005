# talvor.exe as a host: its message-only window draws the engine's progress on
# the console and answers the stop question with 88 after Ctrl-C, which ends
# the scan before the next stage with the stop message and exit code 130; the
# first Ctrl-C says once that the scan stops after this stage.
#
# The progress is drawn only when standard error is a console: under Wine that
# takes a terminal, so the scans run inside script(1). Wine's console writes
# its own cursor sequences around every character and moves the cursor over
# blanks; those moves become blanks again and the rest is stripped before the
# checks.
set_windows_version winxp
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
mkdir -p "$(unix_path 'C:\evil')"
cp "$WINEPREFIX/drive_c/windows/system32/notepad.exe" "$(unix_path 'C:\evil\evil.exe')"
reg_add "$run_key" TalvorEvil REG_SZ 'C:\evil\evil.exe /silent'

# Runs talvor.exe ARGS... on a terminal; its standard output goes to $1, the
# terminal's text (standard error, cursor sequences stripped) to $1.tty.
scan_on_terminal() {
  local out=$1
  shift
  local command="env LC_ALL=zh_CN.UTF-8 wine 'C:\\talvor\\talvor.exe' $* >'$out'"
  local rc=0
  script -qefc "$command" /dev/null >"$out.raw" </dev/null || rc=$?
  terminal_text <"$out.raw" >"$out.tty"
  [[ ! -f $out ]] || sed -i 's/\r$//' "$out"
  return $rc
}
terminal_text() {
  perl -pe 's/\e\[(\d*)C/" " x ($1 || 1)/ge; s/\e\[[0-9;?]*[A-Za-z]//g'
}
# The percentages the progress line showed, in order ("7 14 ...").
drawn_steps() {
  grep -ao '\] *[0-9]*%' "$1" | tr -dc '0-9%\n' | tr -d '%' | uniq | tr '\n' ' '
}

# A whole scan: the bar and every stage's step, then a line end.
out=$TALVOR_TEST_DIR/scan.txt
scan_on_terminal "$out" scan || { cat "$out.tty"; fail "scan on a terminal failed"; }
grep -q 'TalvorEvil' "$out" || { cat "$out"; fail "the scan did not list the seeded value"; }
grep -aq '\[#\{2\}\.\{28\}\]   7%' "$out.tty" || { cat "$out.tty"; fail "no progress bar at 7%"; }
grep -aq '\[#\{12\}\.\{18\}\]  42%' "$out.tty" || { cat "$out.tty"; fail "no progress bar at 42%"; }
steps=$(drawn_steps "$out.tty")
[[ $steps == "0 7 14 21 28 35 42 " ]] || { cat "$out.tty"; fail "progress steps drawn: $steps"; }
# The stage texts reach the console readable (it gets them as UTF-16).
for stage in 自启动项 系统服务项 IE插件项 系统进程项 综合处理项 特殊启动项; do
  grep -aqF "正在预处理 $stage ..." "$out.tty" || { cat "$out.tty"; fail "stage text of $stage not drawn"; }
done

# Without a console nothing is drawn, and the listing is the same.
out2=$TALVOR_TEST_DIR/plain.txt
run_win "$out2" talvor.exe scan || { cat "$out2.err"; fail "plain scan failed"; }
expect_no_line "$out2.err" "%"
diff -u <(grep -a 'TalvorEvil' "$out") <(grep -a 'TalvorEvil' "$out2") || fail "listing differs on a terminal"

# Ctrl-C during the startup stage: enough Run values keep the stage busy for
# a while; the interrupt goes to the talvor.exe process of this prefix once
# the first step is on the terminal, so the control handler is in place.
{
  echo '[HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run]'
  for i in $(seq 1 3000); do printf '"Slow%04d"="C:\\\\evil\\\\evil.exe /n %d"\n' "$i" "$i"; done
} | reg_import_text
out=$TALVOR_TEST_DIR/stopped.txt
scan_on_terminal "$out" scan &
job=$!
pid=
for _ in $(seq 1 300); do
  if [[ -z $pid ]]; then
    for p in /proc/[0-9]*; do
      # Wine shows a program's Windows command line as the process's own.
      [[ $(tr '\0' '\n' <"$p/cmdline" 2>/dev/null | head -1) == 'C:\talvor\talvor.exe' ]] || continue
      tr '\0' '\n' <"$p/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" || continue
      pid=${p#/proc/}
    done
  fi
  if [[ -n $pid ]] && terminal_text <"$out.raw" 2>/dev/null | grep -aq '\] *7%'; then
    break
  fi
  sleep 0.05
done
[[ -n $pid ]] || fail "the talvor.exe process was not found"
kill -INT "$pid"
rc=0
wait "$job" || rc=$?
[[ $rc -eq 130 ]] || { cat "$out.tty"; fail "a stopped scan ends with 130, not $rc"; }
grep -aqF 'scan stopped by the user' "$out.tty" || { cat "$out.tty"; fail "no stop message"; }
[[ $(grep -acF 'stopping after this stage' "$out.tty") -eq 1 ]] || { cat "$out.tty"; fail "no single notice that the scan stops after the stage"; }
steps=$(drawn_steps "$out.tty")
[[ $steps == "0 7 " ]] || { cat "$out.tty"; fail "the scan went on after Ctrl-C: steps $steps"; }
# The stage that ran keeps its items.
grep -q 'Slow0250' "$out" || { cat "$out"; fail "the startup stage's items are missing"; }
