# Talvor.dll's export table, read from the file (objdump -p): the DLL name,
# every name with its fixed ordinal (the host evidence call at 29 and the
# upload calls at 30 and 31 after the fixed set), nothing at 21 to 25 and nothing more; its
# imports only DLLs that a plain Windows XP has. Then the same exports seen by
# a host through GetProcAddress, and the string table through LoadStringA.
dll=$TALVOR_WIN_HOME/Talvor.dll
[[ -f $dll ]] || fail "no $dll"
"$TALVOR_OBJDUMP" -p "$dll" >"$TALVOR_TEST_DIR/objdump.txt"
dump=$TALVOR_TEST_DIR/objdump.txt

grep -q "^Name .*Talvor.dll" "$dump" || fail "export directory does not name Talvor.dll"
# The name-pointer table lists "[index] NAME" with index = ordinal - base.
base=$(sed -n 's/^Ordinal Base[[:space:]]*\([0-9]*\)$/\1/p' "$dump" | head -1)
[[ -n $base ]] || fail "no ordinal base in the export directory"
sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' "$dump" |
  awk -v base="$base" '/^\t\[ *[0-9]+\] / { gsub(/[][]/, " "); print $2, "@" ($1 + base) }' |
  sort >"$TALVOR_TEST_DIR/exports.txt"
# Every filled slot of the address table has a name: no export by ordinal only.
slots=$(sed -n '/^Export Address Table -- Ordinal Base/,/^$/p' "$dump" | grep -c 'Export RVA')
[[ $slots -eq 26 ]] || fail "the export address table has $slots entries, 26 expected"
sort >"$TALVOR_TEST_DIR/expected.txt" <<'LIST'
ADDebug @1
EngInit @2
EngLoad @3
EngGetNext @4
EngRemove @5
EngCount @6
EngGetReport @7
EngPost @8
EngGetGroup @9
EngLib_Init @10
EngEnable @11
EngSetLoadDisabled @12
EngDisable @13
EngDelete @14
EngGetUrlHistory @15
EngGetReport2 @16
EngGetUrlHistory2 @17
EngGetRunLevel @18
EngGetServerLevel @19
EngGetRunLevelEx @20
EngIEFixLoad @26
EngScanBrowser @27
EngFixBrowser @28
EngGetItemFacts @29
EngPostTo @30
EngGetPostForm @31
LIST
diff -u "$TALVOR_TEST_DIR/expected.txt" "$TALVOR_TEST_DIR/exports.txt" ||
  fail "export names and ordinals differ (left: expected)"

# Imports: only system DLLs of Windows XP (the C and C++ runtimes are static).
allowed='^(kernel32|user32|gdi32|advapi32|shell32|shlwapi|ole32|oleaut32|version|msvcrt|ws2_32|wsock32|wininet|iphlpapi|psapi|urlmon|comctl32|shfolder|crypt32|wintrust|mpr|rpcrt4|ntdll|winmm)\.dll$'
grep "DLL Name:" "$dump" | awk '{print tolower($3)}' | sort -u >"$TALVOR_TEST_DIR/imports.txt"
[[ -s $TALVOR_TEST_DIR/imports.txt ]] || fail "no import table found"
while read -r imported; do
  [[ $imported =~ $allowed ]] || fail "Talvor.dll imports $imported, which Windows XP does not have"
done <"$TALVOR_TEST_DIR/imports.txt"

out=$TALVOR_TEST_DIR/host.txt
run_win "$out" talvor_wine_host.exe exports strings || { cat "$out"; fail "host reported failures"; }
expect_line "$out" "export ADDebug @1"
expect_line "$out" "export EngFixBrowser @28"
expect_line "$out" "ADDebug standard call"
expect_line "$out" "table filled"
expect_line "$out" "string 1 安全进程"
expect_line "$out" "string 2 恶意程序建议删除"
expect_line "$out" "string 3 建议结束进程"
expect_line "$out" "string 4 建议禁用启动项"
expect_line "$out" "string 5 有风险"
expect_no_line "$out" "FAIL"
