# One system state, two backends: the Windows build scans the live (Wine)
# system, the Linux build scans a machine directory made from the same
# prefix. Both must list the same items with the same fields. Every
# difference is a bug in one of the two backends.
seed_parity_scenario

native_cli=$(native_program cli/talvor)
win_out=$TALVOR_TEST_DIR/windows.json
run_win "$win_out" talvor.exe scan --modules run --json || { cat "$win_out" "$win_out.err"; fail "Windows scan failed"; }
grep -q TalvorEvil "$win_out" || { cat "$win_out"; fail "the Windows build did not list the seeded value"; }
grep -q 'TalvorStartup.exe' "$win_out" || { cat "$win_out"; fail "the Startup folder entry was not listed"; }
grep -qF '"C:\\程序\\启动.exe"' "$win_out" || { cat "$win_out"; fail "the Chinese Run value was not listed"; }

machine=$TALVOR_TEST_DIR/machine
make_machine_from_prefix "$machine"
native_home=$TALVOR_TEST_DIR/native-home
make_native_home "$native_home"
linux_out=$TALVOR_TEST_DIR/linux.json
TALVOR_HOME=$native_home "$native_cli" scan --machine "$machine" --modules run --json \
  >"$linux_out" 2>"$linux_out.err" || { cat "$linux_out.err"; fail "Linux scan failed"; }

expect_same_listing "$win_out" "$linux_out" "items"
