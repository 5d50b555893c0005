#!/usr/bin/env python3
"""Independent reader of PE version resources, used only to check the engine's
reader in the tests. Prints one JSON object per file given on the command line
(a folder stands for the files in it):
{"file", "pe", "has", "version", "translations", "strings"}."""
import json
import os
import struct
import sys


def rva_to_offset(sections, rva):
    for va, vsize, raw_size, raw_ptr in sections:
        if va <= rva < va + max(vsize, raw_size) and rva - va < raw_size:
            return raw_ptr + (rva - va)
    return None


def version_bytes(data):
    if data[:2] != b"MZ":
        return False, None
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        return False, None
    nsect, = struct.unpack_from("<H", data, pe + 6)
    opt_size, = struct.unpack_from("<H", data, pe + 20)
    opt = pe + 24
    magic, = struct.unpack_from("<H", data, opt)
    dirs = opt + (96 if magic == 0x10B else 112)
    rsrc_rva, _ = struct.unpack_from("<II", data, dirs + 16)
    sections = []
    for i in range(nsect):
        s = opt + opt_size + 40 * i
        vsize, va, raw_size, raw_ptr = struct.unpack_from("<IIII", data, s + 8)
        sections.append((va, vsize, raw_size, raw_ptr))
    if rsrc_rva == 0:
        return True, None
    base = rva_to_offset(sections, rsrc_rva)

    def entries(off):
        named, ids = struct.unpack_from("<HH", data, base + off + 12)
        return [struct.unpack_from("<II", data, base + off + 16 + 8 * i) for i in range(named + ids)]

    types = [v for n, v in entries(0) if n == 16]
    if not types:
        return True, None
    names = entries(types[0] & 0x7FFFFFFF)
    langs = entries(names[0][1] & 0x7FFFFFFF)
    # The language Windows loads: neutral, Chinese (PRC), Chinese, US English,
    # English, else the first listed.
    chosen = langs[0]
    for wanted in (0x0000, 0x0804, 0x0004, 0x0409, 0x0009):
        match = [entry for entry in langs if entry[0] == wanted]
        if match:
            chosen = match[0]
            break
    data_rva, size = struct.unpack_from("<II", data, base + chosen[1])
    start = rva_to_offset(sections, data_rva)
    return True, data[start:start + size]


def blocks(buf, start, end):
    """Yields (key, value_length, type, value_offset, block_end) of the blocks
    between start and end."""
    pos = start
    while pos + 6 <= end:
        length, value_length, typ = struct.unpack_from("<HHH", buf, pos)
        if length == 0:
            break
        key_end = pos + 6
        while buf[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = buf[pos + 6:key_end].decode("utf-16-le")
        value = (key_end + 2 + 3) & ~3
        yield key, value_length, typ, value, min(pos + length, end)
        pos = (pos + length + 3) & ~3


def parse(buf):
    result = {"version": None, "translations": [], "strings": {}}
    key, vlen, typ, value, end = next(blocks(buf, 0, len(buf)))
    children = (value + vlen + 3) & ~3
    if vlen >= 52 and struct.unpack_from("<I", buf, value)[0] == 0xFEEF04BD:
        ms, ls = struct.unpack_from("<II", buf, value + 8)
        result["version"] = [ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF]
    for key, vlen, typ, value, bend in blocks(buf, children, end):
        if key.lower() == "stringfileinfo":
            for tkey, _, _, tvalue, tend in blocks(buf, value, bend):
                for skey, slen, styp, svalue, send in blocks(buf, tvalue, tend):
                    text = buf[svalue:send].decode("utf-16-le", "replace") if slen else ""
                    text = text.split("\0", 1)[0]
                    name = "\\StringFileInfo\\%s\\%s" % (tkey.lower(), skey)
                    result["strings"].setdefault(name, text)
        elif key.lower() == "varfileinfo":
            for vkey, vvlen, _, vvalue, _ in blocks(buf, value, bend):
                if vkey == "Translation" and not result["translations"]:
                    for i in range(vvlen // 4):
                        lang, cp = struct.unpack_from("<HH", buf, vvalue + 4 * i)
                        result["translations"].append((lang << 16) | cp)
    return result


def main():
    paths = []
    for arg in sys.argv[1:]:
        if os.path.isdir(arg):
            paths += sorted(os.path.join(arg, n) for n in os.listdir(arg)
                            if os.path.isfile(os.path.join(arg, n)))
        else:
            paths.append(arg)
    for path in paths:
        with open(path, "rb") as f:
            data = f.read()
        out = {"file": path, "pe": False, "has": False}
        try:
            out["pe"], buf = version_bytes(data)
            if buf:
                out.update(parse(buf))
                out["has"] = True
        except (struct.error, IndexError, StopIteration, TypeError):
            out["pe"] = False
        print(json.dumps(out))


if __name__ == "__main__":
    main()
