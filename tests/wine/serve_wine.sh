# talvor.exe serve under Wine, driven from Linux over loopback: the request
# rules hold, and a scan through the page's interface lists the same startup
# entries as the Linux build's server on the machine exported from the same
# prefix (and, with chromium installed, the page itself shows them).
seed_parity_scenario

# Waits for the address a server prints (its first line) and echoes it.
server_address() {  # OUTPUT-FILE PID
  local i line
  for i in $(seq 1 600); do
    line=$(grep -o 'http://127\.0\.0\.1:[0-9]*/?token=[0-9a-f]*' "$1" 2>/dev/null | head -n 1 || true)
    [[ -n $line ]] && { echo "$line"; return 0; }
    kill -0 "$2" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

win_log=$TALVOR_TEST_DIR/windows-serve.out
wine 'C:\talvor\talvor.exe' serve --port 0 >"$win_log" 2>"$win_log.err" &
win_pid=$!

machine=$TALVOR_TEST_DIR/machine
make_machine_from_prefix "$machine"
native_home=$TALVOR_TEST_DIR/native-home
make_native_home "$native_home"
linux_log=$TALVOR_TEST_DIR/linux-serve.out
TALVOR_HOME=$native_home "$(native_program cli/talvor)" serve --machine "$machine" --port 0 \
  >"$linux_log" 2>"$linux_log.err" &
linux_pid=$!
trap 'kill $win_pid $linux_pid 2>/dev/null || true; wineserver -k 2>/dev/null || true' EXIT

win_url=$(server_address "$win_log" $win_pid) || { cat "$win_log" "$win_log.err"; fail "talvor.exe serve printed no address"; }
linux_url=$(server_address "$linux_log" $linux_pid) || { cat "$linux_log.err"; fail "the Linux server printed no address"; }

# Debian's python3, which has python3-selenium for the browser part.
/usr/bin/python3 "$TALVOR_SOURCE_DIR/tests/wine/serve_client.py" "$win_url" "$linux_url" "$TALVOR_TEST_DIR" \
  || { cat "$win_log.err"; fail "the servers did not answer as expected"; }
diff -u "$TALVOR_TEST_DIR/windows.json" "$TALVOR_TEST_DIR/linux.json" >"$TALVOR_TEST_DIR/items.diff" || {
  cat "$TALVOR_TEST_DIR/items.diff"
  fail "the two servers list different items (- Windows, + Linux)"
}

# Ctrl-C is not at hand for a program under Wine: the server is ended.
kill $win_pid $linux_pid 2>/dev/null || true
wait $linux_pid 2>/dev/null || true
