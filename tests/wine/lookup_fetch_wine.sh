# The Windows lookup's page fetch (URLDownloadToFileA and its temporary answer
# file) against two HTTP servers started here on 127.0.0.1.
server() {  # PORT-FILE ARGS...: starts tests/support/http_test_server.py
  local port_file=$1
  shift
  python3 "$TALVOR_SOURCE_DIR/tests/support/http_test_server.py" "$@" >"$port_file" &
  server_pids+=($!)
}
server_pids=()
trap 'kill "${server_pids[@]}" 2>/dev/null; wineserver -k 2>/dev/null || true' EXIT
server "$TALVOR_TEST_DIR/answer.port" --mode answer --body "12abc - more than needed"
server "$TALVOR_TEST_DIR/missing.port" --mode answer --status 404 --body "404 Not Found"
for file in answer missing; do
  for _ in $(seq 100); do [[ -s $TALVOR_TEST_DIR/$file.port ]] && break; sleep 0.1; done
  [[ -s $TALVOR_TEST_DIR/$file.port ]] || fail "the $file server did not start"
done
export TALVOR_TEST_LOOKUP_URL=http://127.0.0.1:$(head -1 "$TALVOR_TEST_DIR/answer.port")
export TALVOR_TEST_LOOKUP_404_URL=http://127.0.0.1:$(head -1 "$TALVOR_TEST_DIR/missing.port")

out=$TALVOR_TEST_DIR/lookup.txt
run_win "$out" talvor_wine_backend_tests.exe --gtest_color=no '--gtest_filter=Win32LookupFetch.*' || {
  cat "$out" "$out.err"
  fail "the lookup's page fetch failed"
}
grep -q "^\[  PASSED  \]" "$out" || { cat "$out"; fail "no passing summary"; }
grep -q "^\[  SKIPPED \]" "$out" && { cat "$out"; fail "a fetch test did not see its server"; }
true
