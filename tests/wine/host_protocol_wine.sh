# The progress and stop protocol through a real window: a message-only window
# of the test host answers 1226 with its position, records 1224 and 1225, and
# answers the stop question 2023 with 88 when told to.
out=$TALVOR_TEST_DIR/full.txt
run_win "$out" talvor_wine_host.exe load 0 list || { cat "$out"; fail "host failed"; }
expect_line "$out" "load 0"
[[ $(grep -c '^message 2023 -> 0$' "$out") -eq 6 ]] || { cat "$out"; fail "six stop questions expected"; }
# Stage texts in their fixed order, each followed by a step of 7 out of 100.
grep '^message 1224 ' "$out" | sed 's/^message 1224 //' >"$TALVOR_TEST_DIR/texts.txt"
cat >"$TALVOR_TEST_DIR/expected_texts.txt" <<'LIST'
正在预处理 自启动项 ...
正在预处理 系统服务项 ...
正在预处理 IE插件项 ...
正在预处理 系统进程项 ...
正在预处理 综合处理项 ...
正在预处理 特殊启动项 ...
LIST
diff -u "$TALVOR_TEST_DIR/expected_texts.txt" "$TALVOR_TEST_DIR/texts.txt" || fail "progress texts"
grep '^message 1225 ' "$out" | tr '\n' ' ' >"$TALVOR_TEST_DIR/steps.txt"
[[ "$(cat "$TALVOR_TEST_DIR/steps.txt")" == "message 1225 7 100 message 1225 14 100 message 1225 21 100 message 1225 28 100 message 1225 35 100 message 1225 42 100 " ]] ||
  fail "progress steps: $(cat "$TALVOR_TEST_DIR/steps.txt")"
# The engine pumped the host's queue: the message posted before the scan arrived.
expect_line "$out" "message posted message dispatched"
# Each stage asks first, then reads the position, then sets it.
sed -n 's/^message \([0-9][0-9]*\) .*/\1/p' "$out" | tr '\n' ' ' | grep -q '^2023 1224 1226 1225 2023 1224 1226 1225 ' ||
  fail "message order: $(sed -n 's/^message \([0-9][0-9]*\) .*/\1/p' "$out" | tr '\n' ' ')"

# Stop at the first question: result 1, nothing scanned, no progress at all.
out=$TALVOR_TEST_DIR/stop1.txt
run_win "$out" talvor_wine_host.exe stop-at 1 load 0 list || { cat "$out"; fail "host failed"; }
expect_line "$out" "load 1"
expect_line "$out" "count 0"
expect_no_line "$out" "message 1224"
[[ $(grep -c '^message 2023' "$out") -eq 1 ]] || fail "one stop question expected"

# Stop at the third question: two stages ran.
out=$TALVOR_TEST_DIR/stop3.txt
run_win "$out" talvor_wine_host.exe stop-at 3 load 0 || { cat "$out"; fail "host failed"; }
expect_line "$out" "load 1"
[[ $(grep -c '^message 1224' "$out") -eq 2 ]] || { cat "$out"; fail "two stages expected before the stop"; }

# Mask 16: six questions, one stage.
out=$TALVOR_TEST_DIR/mask16.txt
run_win "$out" talvor_wine_host.exe load 16 || { cat "$out"; fail "host failed"; }
[[ $(grep -c '^message 2023' "$out") -eq 6 ]] || fail "mask 16: six stop questions expected"
grep '^message 1224 ' "$out" | grep -qxF "message 1224 正在预处理 综合处理项 ..." || fail "mask 16 stage text"
[[ $(grep -c '^message 1224' "$out") -eq 1 ]] || fail "mask 16: one stage expected"
