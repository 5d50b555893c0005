#!/usr/bin/env bash
# The CLI's commands, errors and offline-drive options, checked on what they
# print and their exit codes.
#   cli_test.sh TALVOR TESTDATA_DIR DEMO_MACHINE
set -u
talvor=$1 testdata=$2 demo=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# expect_exit CODE COMMAND...: runs the command, keeps its output in $out.
expect_exit() {
  local want=$1; shift
  out=$("$@" 2>&1); local got=$?
  [[ $got -eq $want ]] || fail "'$*' exited $got, expected $want: $out"
}
expect_text() { [[ "$out" == *"$1"* ]] || fail "expected '$1' in: $out"; }

# Errors: one line, non-zero exit.
expect_exit 2 "$talvor" bogus
expect_text "unknown command 'bogus'"
expect_exit 2 "$talvor" scan --bogus
[[ $(printf '%s\n' "$out" | wc -l) -eq 1 ]] || fail "bad option gave more than one line: $out"
expect_exit 1 "$talvor" scan --machine "$work/none"
expect_text "machine directory not found"
expect_exit 2 "$talvor" scan --machine "$demo" --modules run,bogus
expect_text "unknown module 'bogus'"

# The group table and a JSON scan of a copy of the demo machine.
expect_exit 0 "$talvor" groups
[[ $(printf '%s\n' "$out" | wc -l) -eq 40 ]] || fail "groups did not print 40 rows"
expect_text "启动项(RUN) - 显示从注册表自动启动的程序"
cp -r "$demo" "$work/demo"
expect_exit 0 "$talvor" scan --machine "$work/demo" --modules run --json
python3 - "$out" <<'PY' || fail "scan --json is not the expected array"
import json, sys
items = json.loads(sys.argv[1])
assert items and all(len(i["details"]) == 16 for i in items)
assert all(isinstance(i["id"], int) and i["groupCode"] == "O4" for i in items)
assert any(i["name"] == "WinUpdateSvc" for i in items)
PY
# The JSON is the standard pretty form of its items, and the table shows
# exactly those items: both are written straight from the engine's records.
"$talvor" scan --machine "$work/demo" --json >"$work/all-modules.json" || fail "scan --json failed"
"$talvor" scan --machine "$work/demo" >"$work/all-modules.table" || fail "scan failed"
python3 - "$work/all-modules.json" "$work/all-modules.table" <<'PY' || fail "scan table and JSON disagree"
import json, sys
text = open(sys.argv[1], encoding="utf-8").read()
items = json.loads(text)
assert len(items) > 20 and any(i["rootKey"] == 0x80000001 for i in items), "the demo lost its variety"
assert text == json.dumps(items, indent=2, ensure_ascii=False) + "\n", "JSON not in the standard pretty form"
def shown(t):
    return "".join("\\x%02X" % ord(c) if ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F else c for c in t)
def padded(t, columns):
    width = sum(2 if 0x2E80 <= ord(c) <= 0xA4CF or 0xFF00 <= ord(c) <= 0xFF60 else 1 for c in t)
    return t + " " * max(0, columns - width)
lines = ["REF          ID  TICK  LEVEL     GROUP  NAME = DATA"]
for i in items:
    row = "%-10s %4u  %-4s  " % (i["ref"], i["id"], "[x]" if i["ticked"] else "[ ]")
    row += padded("%d %s" % (i["level"], i["levelName"]), 8) + "  " + padded(shown(i["groupCode"]), 5) + "  "
    row += shown(i["name"]) + (" = " + shown(i["data"]) if i["data"] else "")
    lines.append(row)
    lines += [" " * 24 + shown(d) for d in i["details"] if d]
lines.append("%d item(s). Levels: talvor levels" % len(items))
table = open(sys.argv[2], encoding="utf-8").read()
assert table == "\n".join(lines) + "\n", "table rows differ from the JSON items"
PY

# An offline drive with two profiles made from the real user hive.
drive=$work/drive
mkdir -p "$drive/WINDOWS/system32/config" "$drive/Documents and Settings/Alice" \
         "$drive/Documents and Settings/Bob"
xz -dc "$testdata/hives/SYSTEM.xz" > "$drive/WINDOWS/system32/config/SYSTEM"
xz -dc "$testdata/hives/NTUSER.DAT.xz" > "$drive/Documents and Settings/Alice/NTUSER.DAT"
cp "$drive/Documents and Settings/Alice/NTUSER.DAT" "$drive/Documents and Settings/Bob/NTUSER.DAT"

expect_exit 0 "$talvor" profiles --machine "$drive"
[[ "$out" == *Alice*Bob* ]] || fail "profiles did not list Alice and Bob: $out"
expect_exit 1 "$talvor" scan --machine "$drive" --modules run
expect_text "--user"
expect_exit 0 "$talvor" scan --machine "$drive" --user Bob --modules run
expect_text "Sidebar"
expect_text "SOFTWARE is missing"
expect_exit 0 "$talvor" scan --machine "$drive" --all-users --modules run
[[ "$out" == *"==== Profile Alice ===="*Sidebar*"==== Profile Bob ===="*Sidebar* ]] ||
  fail "--all-users did not give each profile its own heading and findings: $out"
[[ $(printf '%s\n' "$out" | grep -c "SOFTWARE is missing") -le 2 ]] || fail "warnings repeated: $out"
# Warnings go to standard error as whole lines, never into a listed line.
"$talvor" scan --machine "$drive" --all-users --modules run >"$work/all.out" 2>"$work/all.err"
! grep -q warning "$work/all.out" || fail "a warning went to standard output"
grep -q '^talvor: warning: ' "$work/all.err" || fail "no warning on standard error"
"$talvor" scan --machine "$drive" --all-users --modules run >"$work/all.both" 2>&1
[[ $(grep -c 'talvor: warning' "$work/all.both") -eq $(grep -c '^talvor: warning: ' "$work/all.both") ]] ||
  fail "a warning landed inside a line: $(cat "$work/all.both")"
# One list: the user's own items carry their profile, the machine-wide ones none.
"$talvor" scan --machine "$drive" --all-users --modules run --json >"$work/all.json"
python3 - "$work/all.json" <<'PY2' || fail "--all-users --json is not one list marked by profile"
import json, sys
items = json.load(open(sys.argv[1]))
assert isinstance(items, list)
sidebar = [i for i in items if i["name"] == "Sidebar"]
assert sorted(i.get("profile") or i.get("sid") for i in sidebar) == ["Alice", "Bob"], sidebar
assert len({i["ref"] for i in sidebar}) == 2
assert all(not i.get("profile") and not i.get("sid") for i in items if i["root"] == "HKLM")
PY2
expect_exit 0 "$talvor" report --machine "$drive" --all-users --modules run --sections none
[[ "$out" == *"==== Profile Alice ===="*"[Sidebar]"*"==== Profile Bob ===="*"[Sidebar]"* ]] ||
  fail "report --all-users lacks the per-profile blocks: $out"
expect_exit 2 "$talvor" scan --machine "$drive" --all-users --user Bob
expect_text "exclude each other"

# ---------------------------------------------------------------------------
# Usage errors exit 2 with one clear line (no raw parser text); failures 1.
expect_exit 0 "$talvor" scan --help
expect_text "Usage: talvor scan [OPTIONS]"
usage_errors=(
  "--id takes a whole number from 1 to 4294967295, not '-1'|fix --machine $demo --id -1"
  "--user is for mounted Windows drives|scan --machine $demo --user Bob --modules run"
  "--json and --csv exclude each other|scan --machine $demo --json --csv"
  "--min-level takes a whole number from 0 to 6, not '9'|scan --machine $demo --min-level 9"
  "'xyz' is not a reference|fix --machine $demo --ref xyz"
  "choose the items with --ref R|fix --machine $demo"
  "choose the items with --ref R|fix --machine $demo --ref 0123456789 --id 3"
  "--machine needs a value|scan --machine"
  "unexpected argument 'stray'|scan stray"
  "unexpected arguments: --machine $demo|log --machine $demo"
  "NEW must be given|diff old.json"
)
for case in "${usage_errors[@]}"; do
  want=${case%%|*}
  read -r -a argv <<<"${case#*|}"
  expect_exit 2 "$talvor" "${argv[@]}"
  expect_text "$want"
  [[ $(printf '%s\n' "$out" | wc -l) -eq 1 ]] || fail "'${argv[*]}' gave more than one line: $out"
  [[ $out != *"Could not convert"* ]] || fail "raw parser text for '${argv[*]}': $out"
done
expect_exit 2 "$talvor" scan --machine ""
expect_text "--machine needs a machine directory or a mounted Windows drive, not an empty name"
TALVOR_MACHINE= expect_exit 2 "$talvor" scan --modules run
expect_text "TALVOR_MACHINE is set but empty"
expect_exit 1 "$talvor" fix --machine "$work/demo" --ref 0123456789
expect_text "no item with the reference 0123456789"
# Output that cannot be written is a failure, and a device named by -o is
# written, never removed or replaced.
expect_exit 1 "$talvor" report --machine "$demo" --modules run -o /dev/full
expect_text "cannot write /dev/full: No space left on device"
[[ -c /dev/full ]] || fail "report -o /dev/full replaced the device"
out=$("$talvor" scan --machine "$demo" --modules run 2>&1 >/dev/full); rc=$?
[[ $rc -eq 1 && $out == *"cannot write the output: No space left on device"* ]] || fail "scan >/dev/full: $rc $out"
echo old >"$work/report.txt"
expect_exit 0 "$talvor" report --machine "$demo" --modules run --sections none -o "$work/report.txt"
grep -q '\[SoundMAX\]' "$work/report.txt" || fail "report -o did not replace the file"
[[ -z $(ls "$work" | grep talvor-tmp) ]] || fail "report -o left a temporary file"
expect_exit 1 "$talvor" diff "$work/none.json" "$work/none.json"
expect_text "cannot read"

# The legend of the LEVEL column, and the column named in the table.
expect_exit 0 "$talvor" levels
for row in "0  默认" "1  安全" "2  安全" "3  未知" "4  低危险" "5  中危险" "6  高危险"; do
  expect_text "    $row"
done
expect_exit 0 "$talvor" scan --machine "$demo" --modules run
[[ $(printf '%s\n' "$out" | head -1) == "REF          ID  TICK  LEVEL     GROUP  NAME = DATA" ]] ||
  fail "table header: $(printf '%s\n' "$out" | head -1)"
expect_text "127cf423eb    5  [x]   3 未知    O4     WinUpdateSvc = "

# An engine folder without its library files rates everything unknown: say so.
mkdir -p "$work/bare-home"
out=$(TALVOR_HOME=$work/bare-home "$talvor" scan --machine "$demo" --modules run 2>&1 >/dev/null)
expect_text "holds no library files (Lib*.dat)"

# JSON: the record fields, ref, root, the company of the details, and the
# facts where the engine has them (checked against the files themselves).
expect_exit 0 "$talvor" scan --machine "$demo" --modules run --json
python3 - "$out" "$demo" <<'PY2' || fail "scan --json fields"
import hashlib, json, os, re, sys
items, demo = json.loads(sys.argv[1]), sys.argv[2]
roots = {0x80000001: "HKCU", 0x80000002: "HKLM", 0: ""}
def host_path(win):
    path = os.path.join(demo, "drive_c")
    for part in win[3:].split("\\"):
        names = {n.lower(): n for n in os.listdir(path)} if os.path.isdir(path) else {}
        if part.lower() not in names: return None
        path = os.path.join(path, names[part.lower()])
    return path
for i in items:
    assert re.fullmatch(r"[0-9a-f]{10}", i["ref"]), i["ref"]
    assert i["root"] == roots[i["rootKey"]], i
    company = [d[5:] for d in i["details"] if d.startswith("出品公司:")]
    assert company and i["company"] == company[0], (i["name"], i["company"], company)
    if "md5" in i and i.get("fileExists"):
        path = host_path(i["filePath"])
        data = open(path, "rb").read()
        assert i["md5"] == hashlib.md5(data).hexdigest(), i["name"]
        if "sha256" in i: assert i["sha256"] == hashlib.sha256(data).hexdigest(), i["name"]
        if "size" in i: assert i["size"] == len(data), i["name"]
assert len({i["ref"] for i in items}) == len(items), "references repeat"
assert any(i["company"] == "Analog Devices, Inc." for i in items)
PY2

# CSV: RFC 4180, the same items and fields as JSON, read back by Python.
printf '%s' "$out" >"$work/scan.json"
"$talvor" scan --machine "$demo" --modules run --csv >"$work/scan.csv" || fail "scan --csv failed"
"$talvor" list services --machine "$demo" --csv >"$work/services.csv" || fail "list services --csv failed"
python3 - "$work/services.csv" <<'PYS' || fail "list services --csv is not the services as CSV"
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1], newline="", encoding="utf-8")))
assert any(r["name"] == "RpcSrvMgr" and r["groupCode"] == "O23" and len(r["ref"]) == 10 for r in rows), rows
PYS
python3 - "$work/scan.csv" "$work/scan.json" <<'PY2' || fail "scan --csv does not read back as the JSON items"
import csv, json, sys
text, items = open(sys.argv[1], newline="", encoding="utf-8").read(), json.load(open(sys.argv[2]))
rows = list(csv.DictReader(text.splitlines(keepends=True)))
assert text.endswith("\r\n") and text.count("\r\n") >= len(items) + 1
assert len(rows) == len(items)
for row, item in zip(rows, items):
    for field in ("ref", "name", "data", "filePath", "keyPath", "root", "company", "description"):
        assert row[field] == item[field], (field, row[field], item[field])
    assert int(row["level"]) == item["level"] and int(row["id"]) == item["id"]
    assert row["details"].split("\n") == [d for d in item["details"] if d]
assert any('"' in r["data"] for r in rows) and any("," in r["data"] for r in rows)
PY2

# Filters.
expect_exit 0 "$talvor" scan --machine "$demo" --json --min-level 3
python3 -c 'import json,sys; i=json.loads(sys.argv[1]); assert i and all(x["level"] >= 3 for x in i)' "$out" ||
  fail "--min-level 3 kept lower levels"
expect_exit 0 "$talvor" scan --machine "$demo" --json --hide-safe
python3 -c 'import json,sys; i=json.loads(sys.argv[1]); assert i and all(x["level"] >= 3 for x in i)' "$out" ||
  fail "--hide-safe kept safe items"
expect_exit 0 "$talvor" scan --machine "$demo" --json --groups o4,O23
python3 -c 'import json,sys; i=json.loads(sys.argv[1]); assert i and all(x["groupCode"] in ("O4","O23") for x in i)' "$out" ||
  fail "--groups kept other groups"
expect_exit 0 "$talvor" scan --machine "$demo" --json
python3 -c 'import json,sys; i=json.loads(sys.argv[1]); r=[x["ref"] for x in i]; assert len(set(r)) == len(r), r' "$out" ||
  fail "two items of the whole scan share a reference"
expect_exit 0 "$talvor" scan --machine "$demo" --groups O23
expect_text "RpcSrvMgr"
[[ $out != *" O4 "* ]] || fail "--groups O23 listed startup entries: $out"

# Control characters of names and data are shown escaped, never sent raw.
cp -r "$demo" "$work/evil"
printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run]\r\n"Esc\033[2J\001"="C:\\\\esc.exe\tx"\r\n' \
  >"$work/evil/registry/90-evil.reg"
expect_exit 0 "$talvor" scan --machine "$work/evil" --modules run
expect_text 'Esc\x1B[2J\x01 = C:\esc.exe\x09x'
[[ $out != *$'\033'* && $out != *$'\001'* ]] || fail "a control character reached the terminal"
expect_exit 0 "$talvor" disable --machine "$work/evil" --modules run --group O4 --name $'Esc\033[2J\001' --dry-run
expect_text 'would disable: [10] O4 Esc\x1B[2J\x01 = C:\esc.exe\x09x (ref '

# References: the listing's WinUpdateSvc, SysInit and mssvc (ids 5, 6 and 7)
# fixed one command after another by their references; ids shift after each
# repair (--id 7 would then name the stock ctfmon.exe), references do not.
ref_of() {  # NAME JSON: the reference of the item named NAME
  python3 -c 'import json,sys; print(next(i["ref"] for i in json.loads(sys.argv[2]) if i["name"] == sys.argv[1]))' "$1" "$2"
}
cp -r "$demo" "$work/refs"
expect_exit 0 "$talvor" scan --machine "$work/refs" --modules run --json
listing=$out
for name in WinUpdateSvc SysInit mssvc; do
  expect_exit 0 "$talvor" fix --machine "$work/refs" --modules run --ref "$(ref_of "$name" "$listing")"
  expect_text "fixed: ["
  expect_text "] O4 $name = "
done
expect_exit 0 "$talvor" scan --machine "$work/refs" --modules run --json
python3 - "$listing" "$out" <<'PY2' || fail "the repairs by reference hit other items"
import json, sys
before = [i["name"] for i in json.loads(sys.argv[1])]
after = [i["name"] for i in json.loads(sys.argv[2])]
assert after == [n for n in before if n not in ("WinUpdateSvc", "SysInit", "mssvc")], after
PY2
# A vanished reference, alone or with a valid one, changes nothing.
# The machine's content; the empty lock files a repair command takes are not
# changes of it (a copy of a machine repaired before has them already).
snapshot() { (cd "$1" && find . -type f ! -name .talvor-lock ! -name .talvor-write-lock -print0 | sort -z | xargs -0 md5sum); }
before=$(snapshot "$work/refs")
expect_exit 1 "$talvor" fix --machine "$work/refs" --modules run \
  --ref "$(ref_of ctfmon.exe "$listing"),$(ref_of mssvc "$listing")"
expect_text "no item with the reference $(ref_of mssvc "$listing")"
expect_text "nothing was changed"
[[ $(snapshot "$work/refs") == "$before" ]] || fail "a refused selection changed the machine"
# Several references in one command (a list and a repeated option).
cp -r "$demo" "$work/refs2"
expect_exit 0 "$talvor" fix --machine "$work/refs2" --modules run \
  --ref "$(ref_of WinUpdateSvc "$listing"),$(ref_of SysInit "$listing")" --ref "$(ref_of mssvc "$listing")"
[[ $(printf '%s\n' "$out" | grep -c '^fixed: ') -eq 3 ]] || fail "three references, not three repairs: $out"
# --dry-run names the very item of the listing and changes nothing.
before=$(snapshot "$work/refs2")
expect_exit 0 "$talvor" delete --machine "$work/refs2" --modules run --ref "$(ref_of svchost.lnk "$listing")" --dry-run
expect_text "would delete: "
expect_text "O4 svchost.lnk = "
[[ $(snapshot "$work/refs2") == "$before" ]] || fail "--dry-run changed the machine"
# An active and a disabled copy of one entry share the reference: delete
# refuses it as ambiguous, enable takes the disabled copy.
cp -r "$demo" "$work/twice"
printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run]\r\n"TkBellExe"="C:\\\\tk.exe"\r\n' \
  >"$work/twice/registry/90-twice.reg"
expect_exit 0 "$talvor" scan --machine "$work/twice" --modules run --list-disabled --json
tk=$(ref_of TkBellExe "$out")
before=$(snapshot "$work/twice")
expect_exit 1 "$talvor" delete --machine "$work/twice" --modules run --ref "$tk"
expect_text "the reference $tk names 2 items"
[[ $(snapshot "$work/twice") == "$before" ]] || fail "an ambiguous reference changed the machine"
expect_exit 0 "$talvor" enable --machine "$work/twice" --modules run --ref "$tk" --dry-run
expect_text 'realsched.exe'

# The difference of two scans before and after a repair, in three forms.
cp -r "$demo" "$work/diff"
"$talvor" scan --machine "$work/diff" --modules run --list-disabled --json >"$work/before.json"
mssvc=$(ref_of mssvc "$(cat "$work/before.json")")
expect_exit 0 "$talvor" disable --machine "$work/diff" --modules run --ref "$mssvc"
"$talvor" scan --machine "$work/diff" --modules run --json >"$work/after-active.json"
"$talvor" scan --machine "$work/diff" --modules run --list-disabled --json >"$work/after.json"
expect_exit 0 "$talvor" diff "$work/before.json" "$work/after.json"
expect_text "changed  $mssvc  O4  未知  mssvc = C:\\WINDOWS\\system32\\mssvc32.exe"
expect_text "           ticked: 1 -> 0"
expect_text "0 new, 0 removed, 1 changed."
text_diff=$out
expect_exit 0 "$talvor" scan --machine "$work/diff" --modules run --list-disabled --baseline "$work/before.json"
[[ $out == "$text_diff" ]] || fail "scan --baseline differs from diff: $out"
expect_exit 0 "$talvor" diff "$work/before.json" "$work/after.json" --json
python3 - "$out" "$mssvc" <<'PY2' || fail "diff --json"
import json, sys
d = json.loads(sys.argv[1])
assert d["new"] == [] and d["removed"] == [], d
[c] = d["changed"]
assert c["ref"] == sys.argv[2] and c["name"] == "mssvc"
assert {"field": "ticked", "old": 1, "new": 0} in c["changes"], c["changes"]
assert c["before"]["ticked"] == 1 and c["after"]["ticked"] == 0
PY2
# Without the disabled entries listed, the disabled item is gone from the
# newer scan; backwards it is new.
"$talvor" diff "$work/after-active.json" "$work/before.json" --csv >"$work/diff.csv" || fail "diff --csv failed"
python3 - "$work/diff.csv" "$mssvc" <<'PY2' || fail "diff --csv"
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1], newline="", encoding="utf-8")))
assert ("new", sys.argv[2], "mssvc", "C:\\WINDOWS\\system32\\mssvc32.exe") in \
    {(r["change"], r["ref"], r["name"], r["data"]) for r in rows}, rows
assert {r["change"] for r in rows} == {"new"}, rows
PY2
expect_exit 0 "$talvor" diff "$work/before.json" "$work/before.json"
expect_text "No differences."

# Code signatures: the machine's own root store vouches for the test CA; the
# JSON says who signed each file and --hide-signed-by leaves out what that
# organisation validly signed.
here=$(cd "$(dirname "$0")" && pwd)
sh "$here/../plugins/signing/make_signed_files.sh" "$work/signed" >/dev/null 2>&1 || fail "could not make signed files"
cp -r "$demo" "$work/signing"
mkdir -p "$work/signing/drive_c/Signed"
for f in valid untrusted tampered unsigned; do cp "$work/signed/$f.exe" "$work/signing/drive_c/Signed/"; done
python3 - "$work/signed/ca.pem" "$work/signing/registry/zz-signed.reg" <<'PY'
import base64, struct, sys
pem = open(sys.argv[1]).read()
der = base64.b64decode("".join(l for l in pem.splitlines() if "-----" not in l))
blob = struct.pack("<III", 32, 1, len(der)) + der
run = r"HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Run"
lines = ["REGEDIT4", "",
         r"[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\SystemCertificates\ROOT\Certificates\0123456789ABCDEF]",
         '"Blob"=hex:' + ",".join("%02x" % b for b in blob), "", "[" + run + "]"]
for name in ("valid", "untrusted", "tampered", "unsigned"):
    lines.append('"Signed%s"="C:\\\\Signed\\\\%s.exe"' % (name, name))
open(sys.argv[2], "w").write("\r\n".join(lines) + "\r\n")
PY
expect_exit 0 "$talvor" scan --machine "$work/signing" --modules run --json
python3 - "$out" <<'PY' || fail "scan --json does not show the signatures"
import json, sys
items = {i["name"]: i for i in json.loads(sys.argv[1])}
want = {"Signedvalid": ("valid", "Talvor Test Publisher"), "Signeduntrusted": ("untrusted root", "Stranger Ltd"),
        "Signedtampered": ("invalid", "Talvor Test Publisher"), "Signedunsigned": ("unsigned", None)}
for name, (state, signer) in want.items():
    assert items[name]["signed"] == state, (name, items[name])
    assert items[name].get("signer") == signer, (name, items[name])
PY
expect_exit 0 "$talvor" scan --machine "$work/signing" --modules run --json --hide-signed-by "talvor test"
python3 - "$out" <<'PY' || fail "--hide-signed-by left the validly signed item or hid others"
import json, sys
names = {i["name"] for i in json.loads(sys.argv[1])}
assert "Signedvalid" not in names and {"Signeduntrusted", "Signedtampered", "Signedunsigned"} <= names, names
PY
expect_exit 2 "$talvor" scan --machine "$work/signing" --hide-signed-by " "
expect_text "--hide-signed-by needs an organisation name"

# The extra browser scans: the demo's task scheduler and execute hook are
# listed and repaired only with --extra-browser-scans.
cp -r "$demo" "$work/extra"
expect_exit 0 "$talvor" scan --machine "$work/extra" --modules browser --groups O26,O29 --json
[[ "$out" == "[]" ]] || fail "task schedulers or execute hooks listed without --extra-browser-scans: $out"
expect_exit 0 "$talvor" scan --machine "$work/extra" --modules browser --groups O26,O29 --extra-browser-scans --json
hook=$(python3 -c 'import json, sys; items = json.loads(sys.argv[1]); assert sorted(i["groupCode"] for i in items) == ["O26", "O29"], items; print(next(i["ref"] for i in items if i["groupCode"] == "O29"))' "$out") ||
  fail "--extra-browser-scans did not list one O26 and one O29 item: $out"
expect_exit 1 "$talvor" fix --machine "$work/extra" --modules browser --ref "$hook"
expect_exit 0 "$talvor" fix --machine "$work/extra" --modules browser --extra-browser-scans --ref "$hook"
expect_exit 0 "$talvor" scan --machine "$work/extra" --modules browser --groups O26,O29 --extra-browser-scans --json
python3 -c 'import json, sys; assert [i["groupCode"] for i in json.loads(sys.argv[1])] == ["O26"]' "$out" ||
  fail "the execute hook was not repaired: $out"

if [[ $failures -ne 0 ]]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all CLI checks passed"
