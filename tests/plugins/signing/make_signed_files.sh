#!/bin/sh
# Builds the signed programs of the trust tests in the folder $1: a test CA
# (ca.pem, trusted by the tests) and a second one nobody trusts, signing
# certificates (code signing, expired, server-only usage, time stamping), and
# programs signed with osslsigncode under them.
set -eu
out=$1
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
cd "$out"

cat > ext.cnf <<'CNF'
[ca]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[code]
basicConstraints = CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
[server]
basicConstraints = CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
[tsa]
basicConstraints = CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
CNF

cat > ca.cnf <<'CNF'
[ca]
default_ca = test
[test]
dir = .
database = index.txt
serial = serial.txt
new_certs_dir = .
default_md = sha256
policy = any
unique_subject = no
copy_extensions = none
[any]
commonName = supplied
organizationName = optional
CNF
: > index.txt
echo 1000 > serial.txt

root() {  # name subject; valid from 2000, so that old time stamps chain to it
  openssl req -new -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "$2" 2>/dev/null
  openssl ca -batch -config ca.cnf -selfsign -keyfile "$1.key" -in "$1.csr" -out "$1.pem" -notext \
    -extfile ext.cnf -extensions ca -startdate 20000101000000Z -enddate 20500101000000Z 2>/dev/null
}
issue() {  # name subject extension start end [ca]
  openssl req -new -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "$2" 2>/dev/null
  openssl ca -batch -config ca.cnf -cert "${6:-ca}.pem" -keyfile "${6:-ca}.key" -in "$1.csr" \
    -out "$1.pem" -notext -extfile ext.cnf -extensions "$3" -startdate "$4" -enddate "$5" 2>/dev/null
}
root ca "/O=Talvor Test/CN=Talvor Test Root"
root other-ca "/O=Nobody/CN=Untrusted Root"
issue signer "/O=Talvor Test Publisher/CN=Talvor Test Signer" code 20200101000000Z 20450101000000Z
issue expired "/O=Talvor Test Publisher/CN=Expired Signer" code 20100101000000Z 20120101000000Z
issue server "/O=Talvor Test Publisher/CN=Server Only" server 20200101000000Z 20450101000000Z
issue tsa "/O=Talvor Test Time/CN=Talvor Test TSA" tsa 20050101000000Z 20450101000000Z
issue stranger "/O=Stranger Ltd/CN=Stranger" code 20200101000000Z 20450101000000Z other-ca
cat tsa.pem ca.pem > tsa-chain.pem

python3 "$here/make_pe.py" unsigned.exe 8192
sign() {  # out cert [options...]
  o=$1 c=$2
  shift 2
  osslsigncode sign -certs "$c.pem" -key "$c.key" -n "Talvor test" "$@" -in unsigned.exe -out "$o" >/dev/null
}
sign valid.exe signer -h sha256
sign valid-sha1.exe signer -h sha1
sign expired.exe expired -h sha256 -time 1300000000
# Signed while the certificate was valid, as the time stamp says.
sign expired-stamped.exe expired -h sha256 -time 1300000000 \
  -TSA-certs tsa-chain.pem -TSA-key tsa.key -TSA-time 1300000000
sign wrong-usage.exe server -h sha256
sign untrusted.exe stranger -h sha256
sign stamped.exe signer -h sha256 -TSA-certs tsa-chain.pem -TSA-key tsa.key -TSA-time 1700000000

python3 "$here/alter_pe.py" valid.exe

# Programs without embedded signature that a system catalog lists.
python3 "$here/make_pe.py" listed-by-id.exe 4096
python3 "$here/make_pe.py" listed-by-digest.exe 6144
python3 "$here/make_pe.py" not-listed.exe 5120
python3 "$here/make_catalog.py" catalog.der listed-by-id.exe listed-by-digest.exe
catalog() {  # out signer
  openssl cms -sign -binary -nodetach -nosmimecap -md sha256 -econtent_type 1.3.6.1.4.1.311.10.1 \
    -in catalog.der -signer "$2.pem" -inkey "$2.key" -outform DER -out "$1"
}
catalog listed.cat signer
catalog stranger.cat stranger
# One byte of a member changed after signing.
python3 - <<'PY'
data = bytearray(open("listed.cat", "rb").read())
at = data.find("DUMMY-MEMBER".encode("utf-16-le"))
data[at] ^= 0x01
open("altered.cat", "wb").write(data)
PY
