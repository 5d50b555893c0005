#!/usr/bin/env python3
"""Damaged copies of a signed program, beside it: one byte of code changed
(tampered.exe), the certificate entry appended a second time (twice.exe),
bytes hidden after the SignedData inside the entry (padded.exe) and the file
cut inside its certificate table (truncated.exe)."""
import os
import struct
import sys


def security_entry(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    magic = struct.unpack_from("<H", data, pe + 24)[0]
    return pe + 24 + (96 if magic == 0x10B else 112) + 4 * 8


def main(path):
    folder = os.path.dirname(path) or "."
    data = bytearray(open(path, "rb").read())
    entry = security_entry(data)
    offset, size = struct.unpack_from("<II", data, entry)

    def write(name, content):
        with open(os.path.join(folder, name), "wb") as out:
            out.write(content)

    tampered = bytearray(data)
    tampered[0x200 + 100] ^= 0x01
    write("tampered.exe", tampered)

    table = bytes(data[offset:offset + size])
    twice = bytearray(data) + table
    struct.pack_into("<I", twice, entry + 4, size * 2)
    write("twice.exe", twice)

    length = struct.unpack_from("<I", table, 0)[0]
    hidden = b"hidden payload!!"  # 16 bytes keeps the eight-byte padding
    grown = table[:length] + b"\0" * ((8 - length % 8) % 8)
    grown = bytearray(grown[:length]) + hidden + grown[length:]
    struct.pack_into("<I", grown, 0, length + len(hidden))
    padded = bytearray(data[:offset]) + grown
    struct.pack_into("<I", padded, entry + 4, len(grown))
    write("padded.exe", padded)

    write("truncated.exe", data[:offset + size // 2])


if __name__ == "__main__":
    main(sys.argv[1])
