# The Win32 backend's GoogleTest cases, run under Wine in this test's prefix.
out=$TALVOR_TEST_DIR/backend.txt
run_win "$out" talvor_wine_backend_tests.exe --gtest_color=no || {
  cat "$out" "$out.err"
  fail "backend tests failed"
}
grep -q "^\[  PASSED  \]" "$out" || { cat "$out"; fail "no passing summary"; }
