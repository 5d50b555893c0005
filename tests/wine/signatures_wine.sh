# Kovoverify.dll asks WinVerifyTrust: Run entries whose files the test signs
# with osslsigncode show, in talvor.exe scan --json, a signed state and the
# signer's organisation; a file changed after signing is invalid, a file
# without signature unsigned. (Wine's WinVerifyTrust does not insist on a
# trusted root, so the untrusted case belongs to the native tests.)
set_windows_version winxp
signed=$TALVOR_TEST_DIR/signed
sh "$TALVOR_SOURCE_DIR/tests/plugins/signing/make_signed_files.sh" "$signed" >/dev/null 2>&1 ||
  fail "could not make the signed files (openssl, osslsigncode)"
mkdir -p "$(unix_path 'C:\Signed')"
for f in valid tampered unsigned; do cp "$signed/$f.exe" "$(unix_path "C:\\Signed\\$f.exe")"; done
run_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
reg_add "$run_key" SignedValid REG_SZ 'C:\Signed\valid.exe'
reg_add "$run_key" SignedTampered REG_SZ 'C:\Signed\tampered.exe'
reg_add "$run_key" SignedNot REG_SZ 'C:\Signed\unsigned.exe'

out=$TALVOR_TEST_DIR/scan.json
run_win "$out" talvor.exe scan --modules run --json || { cat "$out.err"; fail "scan failed"; }
python3 - "$out" <<'PY' || fail "the signatures are not shown as expected"
import json, sys
items = {i["name"]: i for i in json.load(open(sys.argv[1], encoding="utf-8"))}
assert items["SignedValid"]["signed"] == "valid", items["SignedValid"]
assert items["SignedValid"]["signer"] == "Talvor Test Publisher", items["SignedValid"]
assert items["SignedTampered"]["signed"] == "invalid", items["SignedTampered"]
assert items["SignedNot"]["signed"] == "unsigned", items["SignedNot"]
assert "signer" not in items["SignedNot"], items["SignedNot"]
PY
