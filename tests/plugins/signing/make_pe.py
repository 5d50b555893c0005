#!/usr/bin/env python3
"""Writes a small well-formed 32-bit PE program: headers and one code section
of the given size (default 4 KiB), filled with a repeatable pattern."""
import struct
import sys


def make_pe(size):
    raw = (size + 0x1FF) & ~0x1FF
    dos = b"MZ" + b"\0" * 58 + struct.pack("<I", 0x40)
    coff = struct.pack("<HHIIIHH", 0x14C, 1, 0, 0, 0, 224, 0x0102)
    opt = struct.pack("<HBBIIIIIIIIIHHHHHHIIIIHHIIIIII",
                      0x10B, 14, 0, raw, 0, 0, 0x1000, 0x1000, 0x1000 + raw, 0x400000,
                      0x1000, 0x200, 6, 0, 0, 0, 6, 0, 0,
                      0x1000 + ((raw + 0xFFF) & ~0xFFF), 0x200, 0, 3, 0x8140,
                      0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
    opt += b"\0" * (16 * 8)
    section = struct.pack("<8sIIIIIIHHI", b".text", size, 0x1000, raw, 0x200, 0, 0, 0, 0, 0x60000020)
    headers = dos + b"PE\0\0" + coff + opt + section
    headers += b"\0" * (0x200 - len(headers))
    body = bytes((i * 7 + 3) & 0xFF for i in range(size)) + b"\0" * (raw - size)
    body = b"\xC3" + body[1:]  # ret
    return headers + body


if __name__ == "__main__":
    size = int(sys.argv[2]) if len(sys.argv) > 2 else 4096
    with open(sys.argv[1], "wb") as out:
        out.write(make_pe(size))
