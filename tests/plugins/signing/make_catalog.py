#!/usr/bin/env python3
"""Writes the certificate trust list (DER) of a system catalog that lists PE
files by their Authenticode digests, as Windows catalogs do: member 1 by its
identifier (the SHA-1 digest as UTF-16 hex text), member 2 by the SHA-256
digest in its indirect-data attribute only, member 3 a stand-in named
"DUMMY-MEMBER" that the tests may alter after signing.

    make_catalog.py OUT.der FILE_BY_ID FILE_BY_ATTRIBUTE"""
import hashlib
import struct
import sys


def der(tag, body):
    n = len(body)
    if n < 0x80:
        length = bytes([n])
    else:
        raw = n.to_bytes((n.bit_length() + 7) // 8, "big")
        length = bytes([0x80 | len(raw)]) + raw
    return bytes([tag]) + length + body


def oid(dotted):
    parts = [int(p) for p in dotted.split(".")]
    body = bytes([40 * parts[0] + parts[1]])
    for p in parts[2:]:
        chunk = [p & 0x7F]
        p >>= 7
        while p:
            chunk.insert(0, 0x80 | (p & 0x7F))
            p >>= 7
        body += bytes(chunk)
    return der(0x06, body)


def seq(*items):
    return der(0x30, b"".join(items))


def authenticode(path, algorithm):
    data = open(path, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    opt = pe + 24
    magic = struct.unpack_from("<H", data, opt)[0]
    checksum = opt + 64
    entry = opt + (96 if magic == 0x10B else 112) + 32
    h = hashlib.new(algorithm)
    h.update(data[:checksum])
    h.update(data[checksum + 4:entry])
    h.update(data[entry + 8:])
    return h.digest()


def indirect(digest, algorithm_oid):
    return seq(seq(oid("1.3.6.1.4.1.311.2.1.15"), seq()),  # SPC_PE_IMAGE_DATA
               seq(seq(oid(algorithm_oid), der(0x05, b"")), der(0x04, digest)))


def member(identifier, digest=None, algorithm_oid=None):
    attributes = b""
    if digest:
        attributes = seq(oid("1.3.6.1.4.1.311.2.1.4"), der(0x31, indirect(digest, algorithm_oid)))
    return seq(der(0x04, identifier), der(0x31, attributes))


def main(out, by_id, by_attribute):
    sha1 = authenticode(by_id, "sha1")
    sha256 = authenticode(by_attribute, "sha256")
    members = [member(sha1.hex().upper().encode("utf-16-le") + b"\0\0"),
               member("OTHER-NAME".encode("utf-16-le"), sha256, "2.16.840.1.101.3.4.2.1"),
               member("DUMMY-MEMBER".encode("utf-16-le"))]
    ctl = seq(seq(oid("1.3.6.1.4.1.311.12.1.1")),
              der(0x04, b"\x11" * 16),
              der(0x17, b"240101000000Z"),
              seq(oid("1.3.6.1.4.1.311.12.1.2"), der(0x05, b"")),
              seq(*members))
    open(out, "wb").write(ctl)


if __name__ == "__main__":
    main(*sys.argv[1:4])
