# Writes three small hives as seeds for hive_image_fuzz: ASCII and UTF-16 key and
# value names, the string, number, binary and multi-string types, fast, hash,
# index and nested index lists, and a big-data value (over 16,344 bytes).
#   python3 fuzz/hive_seeds.py CORPUS_DIR
import struct, sys

class Hive:
    def __init__(self):
        self.cells = bytearray()
    def cell(self, payload):
        size = (len(payload) + 4 + 7) & ~7
        off = 0x20 + len(self.cells)  # relative to first bin start
        self.cells += struct.pack("<i", -size) + payload + b"\0" * (size - 4 - len(payload))
        return off
    def patch(self, off, fmt, *vals):
        struct.pack_into(fmt, self.cells, off - 0x20, *vals)

def nk(h, name, parent, flags=0x20):
    if flags & 0x20: nb = name.encode("latin-1")
    else: nb = name.encode("utf-16-le")
    p = bytearray(b"nk" + struct.pack("<H", flags) + struct.pack("<Q", 0x01D6000000000000 + len(name)))
    p += struct.pack("<15I", 0, parent, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0xFFFFFFFF,
                     0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0, 0, 0)
    p += struct.pack("<HH", len(nb), 0) + nb
    assert len(p) == 0x4C + len(nb)
    return h.cell(bytes(p))

def set_subkeys(h, key, lst, n): h.patch(key + 0x18, "<I", n); h.patch(key + 0x20, "<I", lst)
def set_values(h, key, lst, n): h.patch(key + 0x28, "<I", n); h.patch(key + 0x2C, "<I", lst)

def vk(h, name, vtype, data, ascii=True):
    nb = name.encode("latin-1") if ascii else name.encode("utf-16-le")
    if len(data) <= 4:
        size = len(data) | 0x80000000
        doff = struct.unpack("<I", data.ljust(4, b"\0"))[0]
    elif len(data) > 16344:
        segs = [h.cell(data[i:i + 16344]) for i in range(0, len(data), 16344)]
        seglist = h.cell(struct.pack("<%dI" % len(segs), *segs))
        doff = h.cell(b"db" + struct.pack("<HI", len(segs), seglist))
        size = len(data)
    else:
        doff = h.cell(data); size = len(data)
    p = b"vk" + struct.pack("<HIIIHH", len(nb), size, doff, vtype, 1 if ascii else 0, 0) + nb
    return h.cell(p)

def lst(h, kind, offs):
    if kind in (b"lf", b"lh"):
        body = b"".join(struct.pack("<II", o, 0x1234) for o in offs)
    else:
        body = b"".join(struct.pack("<I", o) for o in offs)
    return h.cell(kind + struct.pack("<H", len(offs)) + body)

def build(variant):
    h = Hive()
    root = nk(h, "ROOT", 0, 0x2C)
    kids = []
    for i, name in enumerate(["Alpha", "Beta", "Gamma", "Delta"]):
        k = nk(h, name, root)
        vals = [vk(h, "", 1, "default\0".encode("utf-16-le")),
                vk(h, "Str%d" % i, 1, ("C:\\Program Files\\App%d\\app.exe\0" % i).encode("utf-16-le")),
                vk(h, "Num", 4, struct.pack("<I", i)),
                vk(h, "Bin", 3, bytes(range(40))),
                vk(h, "Multi", 7, "a\0bb\0\0".encode("utf-16-le")),
                vk(h, "Exp", 2, "%SystemRoot%\\x.dll\0".encode("utf-16-le"))]
        if variant == 2 and i == 0: vals.append(vk(h, "Big", 3, bytes(40000)))
        if variant == 1: vals.append(vk(h, "Uni\u00e9\u4e2d", 1, b"x\0\0\0", ascii=False))
        vl = h.cell(struct.pack("<%dI" % len(vals), *vals))
        set_values(h, k, vl, len(vals))
        kids.append(k)
    wide = nk(h, "Wide\u00e9\u4e2d", root, 0)
    kids.append(wide)
    # a grandchild list through an index of two leaves
    g1 = [nk(h, "g%d" % j, kids[0]) for j in range(3)]
    g2 = [nk(h, "h%d" % j, kids[0]) for j in range(2)]
    if variant == 1:
        idx = h.cell(b"ri" + struct.pack("<HII", 2, lst(h, b"li", g1), lst(h, b"lh", g2)))
    else:
        idx = lst(h, b"lh", g1 + g2)
    set_subkeys(h, kids[0], idx, 5)
    set_subkeys(h, root, lst(h, b"lf" if variant != 1 else b"li", kids), len(kids))
    rv = [vk(h, "RootVal", 1, b"r\0\0\0")]
    set_values(h, root, h.cell(struct.pack("<I", *rv)), 1)
    # one bin of whole pages, the rest a free cell
    used = 0x20 + len(h.cells)
    binsize = (used + 4 + 0xFFF) & ~0xFFF
    free = binsize - used
    hbin = b"hbin" + struct.pack("<IIII", 0, binsize, 0, 0) + struct.pack("<Q", 0) + struct.pack("<I", 0)
    data = hbin + bytes(h.cells) + struct.pack("<i", free) + b"\0" * (free - 4)
    base = bytearray(0x1000)
    base[0:4] = b"regf"
    struct.pack_into("<IIQIIIIIII", base, 4, 1, 1, 0, 1, 5, 0, 1, root, binsize, 1)
    x = 0
    for i in range(0, 0x1FC, 4): x ^= struct.unpack_from("<I", base, i)[0]
    struct.pack_into("<I", base, 0x1FC, x)
    return bytes(base) + data

for v in range(3):
    open(sys.argv[1] + "/seed-%d.hive" % v, "wb").write(build(v))
