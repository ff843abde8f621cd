"""Vector sprite data written field by field with python3's struct module,
independently of gamepack: one fixture per data version (4, 5, 6 and 8, the
last with a bit-31 header and 16 bytes of JPEG tables), the gamepack text
that should give the same bytes, the places where a count, length or index
can be pushed past its limit, the masks expanded from their runs, and two
gradient images computed with numpy.

    vector_fixtures.py OUT_DIR             writes the files
    vector_fixtures.py --check GAMEPACK    gamepack qbs of each text equals the bytes
"""
import os
import struct
import subprocess
import sys
import tempfile

VERSIONS = (4, 5, 6, 8)
MASK_W, MASK_H = 5, 3
MASK = [1, 1, 0, 0, 0,
        0, 1, 1, 1, 1,
        1, 1, 1, 1, 1]


class Writer:
    def __init__(self):
        self.data = bytearray()
        self.bad = []  # (name, offset, value): a value the reader must refuse

    def u32(self, v, bad=None):
        if bad is not None:
            self.bad.append((bad[0], len(self.data), bad[1]))
        self.data += struct.pack("<I", v & 0xFFFFFFFF)

    def i32(self, v, bad=None):
        self.u32(v & 0xFFFFFFFF, bad)

    def f32(self, *vs):
        for v in vs:
            self.data += struct.pack("<f", v)

    def raw(self, b):
        self.data += b

    def pad(self):
        while len(self.data) % 4:
            self.data += b"\0"


HUGE = 0x40000000


def runs(pixels):
    out = bytearray()
    i = 0
    while i < len(pixels):
        n = 1
        while i + n < len(pixels) and n < 128 and pixels[i + n] == pixels[i]:
            n += 1
        out.append((0x80 if pixels[i] else 0) | (n - 1))
        i += n
    return bytes(out)


def expand(run_bytes, count):
    """python3's own expansion of the runs, as the mask reader must give."""
    out = []
    for b in run_bytes:
        out += [b >> 7] * ((b & 0x7F) + 1)
    return bytes(out[:count])


def fixture(version):
    """(data, gamepack text, bad patches, expanded masks)."""
    w = Writer()
    src = ["version %d" % version]
    tables = bytes(range(0x10, 0x20)) if version == 8 else (b"\xAA\xBB\xCC" if version == 5 else b"")
    if version == 4:
        w.u32(len(tables), ("tables length", 0x7FFFFFFF))
    else:
        w.u32(0x80000000 | len(tables), ("tables length", 0xFFFFFFFF))
        w.u32(version)
    w.raw(tables)
    w.pad()
    if tables:
        src.append("tables_hex \"%s\"" % tables.hex())

    w.u32(3, ("item count", HUGE))
    # Item 0: a bitmap of two direct pixels (below version 8 in blocks).
    w.u32(2)
    w.u32(9)
    w.u32(6)
    w.u32(2)
    w.u32(1)
    pixels = bytes([1, 2, 3, 4, 5, 6, 7, 8])
    if version >= 8:
        w.i32(0)
        src.append("bitmap 9 6 2 1 page 0")
    else:
        w.u32(len(pixels), ("bitmap block 1 length", HUGE))
        w.u32(0)
        w.u32(1, ("bitmap block 3 length", HUGE))
        w.raw(pixels + b"\x11")
        w.pad()
        src += ["bitmap 9 6 2 1", "block_hex 1 \"%s\"" % pixels.hex(), "block_hex 3 \"11\""]
    # Item 1: an empty record of another kind.
    w.u32(5)
    w.u32(3)
    src.append("item 5 3")
    # Item 2: a shape of one subshape with a solid, a gradient and a bitmap fill.
    w.u32(1)
    w.u32(7)
    for v in (1, 2, 3, 4):
        w.u32(v)
    w.u32(1, ("subshape count", HUGE))
    w.u32(3, ("fill count", HUGE))
    w.u32(1, ("line count", HUGE))
    w.u32(1, ("part count", HUGE))
    src += ["shape 7 1 2 3 4", "subshape"]
    w.u32(1)
    w.u32(0xFF0000FF)
    src.append("fill solid 0xFF0000FF")
    w.u32(2)
    w.u32(1)
    if version >= 8:
        w.i32(-1)
    w.f32(0.5, 0, 16, 0, 0.25, -8, 0, 0)
    w.u32(0)
    w.u32(2, ("gradient stop count", HUGE))
    w.u32(0)
    w.u32(0xFF000000)
    w.u32(255, ("gradient stop ratio", 256))
    w.u32(0xFFFFFFFF)
    src.append("fill gradient radial 0.5 0 16 0 0.25 -8%s stop 0 0xFF000000 stop 255 0xFFFFFFFF" %
               (" page -1" if version >= 8 else ""))
    w.u32(3)
    w.u32(1)
    w.u32(9)
    w.f32(20, 0, 0, 0, 20, 0, 0, 0)
    w.u32(0)
    src.append("fill bitmap 1 9 20 0 0 0 20 0")
    w.u32(0xFF00FF00)
    src.append("line 0xFF00FF00")
    # The part: 4 vertices, 1 pair, 2 triangles, 3 line vertices, 1 line triangle,
    # 2 fill fringe edges and 4 offsets (5+), 1 line fringe edge and 3 offsets (6+).
    w.u32(0)
    w.i32(0, ("part fill index", 3))
    w.i32(0, ("part line index", 1))
    w.u32(4, ("vertex count", HUGE))
    w.u32(1, ("pair count", HUGE))
    w.u32(2, ("triangle count", HUGE))
    w.u32(3, ("line vertex count", HUGE))
    w.u32(1, ("line triangle count", HUGE))
    if version >= 5:
        w.u32(2, ("fill fringe edge count", HUGE))
        w.u32(4, ("fill fringe offset count", HUGE))
    if version >= 6:
        w.u32(1, ("line fringe edge count", HUGE))
        w.u32(3, ("line fringe offset count", HUGE))
    src.append("part 0 0")
    w.f32(0, 0, 2000, 0, 2000, 1000, 0, 1000)
    src.append("vertices 0 0 2000 0 2000 1000 0 1000")
    w.u32(0)
    w.u32(1)
    src.append("pairs 0 1")
    w.u32(0)
    w.u32(1)
    w.u32(2, ("triangle vertex index", 4))
    w.u32(0)
    w.u32(2)
    w.u32(3)
    src.append("triangles 0 1 2 0 2 3")
    w.f32(0, 1100, 2000, 1100, 2000, 1140)
    src.append("line_vertices 0 1100 2000 1100 2000 1140")
    w.u32(0)
    w.u32(1)
    w.u32(2, ("line triangle index", 3))
    src.append("line_triangles 0 1 2")
    if version >= 5:
        w.u32(0)
        w.u32(1, ("fill fringe edge index", 4))
        w.u32(2)
        w.u32(3)
        w.f32(-1, -1, 1, -1, 1, 1, -1, 1)
        src += ["fill_fringe 0 1 2 3", "fill_offsets -1 -1 1 -1 1 1 -1 1"]
    if version >= 6:
        w.u32(0)
        w.u32(2, ("line fringe edge index", 3))
        w.f32(0, -1, 0, -1, 0, 1)
        src += ["line_fringe 0 2", "line_offsets 0 -1 0 -1 0 1"]

    # The frame table: 0..100 x 0..50 pixels; version 6 has one mask.
    masks = version == 6
    w.u32(17)
    w.u32(2, ("frame count", HUGE))
    w.f32(0, 2000, 0, 1000)
    w.u32(1 if masks else 0, ("mask count", HUGE) if masks else None)
    w.u32(MASK_W if masks else 0)
    w.u32(MASK_H if masks else 0)
    src += ["table_word 17", "bounds 0 2000 0 1000"]
    # Frame 0: the shape, then the shape as a mask with colour transforms.
    w.u32(2, ("entry count", HUGE))
    w.f32(0, 1000, 0, 500)
    src.append("frame 0 1000 0 500")
    for entry in range(2):
        w.u32(1)
        w.u32(2, ("entry item index", 3) if entry == 1 else None)
        w.u32(1 + entry)
        w.u32(3 * entry)
        mul = (256, 128, 64, 255) if entry else (256, 256, 256, 256)
        add = (10, -20, 30, 0) if entry else (0, 0, 0, 0)
        for c in (2, 1, 0, 3):
            w.i32(mul[c])
        for c in (2, 1, 0, 3):
            w.i32(add[c])
        w.f32(0, 0, 0, 0)
        w.f32(1, 0, 40 * entry, 0, 1, 0, 0, 0)
        w.u32(0)
        line = "entry 2 %d matrix 1 0 %d 0 1 0" % (1 + entry, 40 * entry)
        if entry:
            line += " clip 3 mul %d %d %d %d add %d %d %d %d" % (mul + add)
        src.append(line)
    # Frame 1: one hidden entry of the empty item.
    w.u32(1)
    w.f32(0, 2000, 0, 1000)
    w.u32(0)
    w.u32(1)
    w.u32(1)
    w.u32(0)
    for v in (256, 256, 256, 256, 0, 0, 0, 0):
        w.i32(v)
    w.f32(0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0)
    w.u32(0)
    src += ["frame 0 2000 0 1000", "entry 1 1 hidden"]
    expanded = b""
    if masks:
        r = runs(MASK)
        w.u32(len(r), ("mask length", HUGE))
        w.raw(r)
        w.pad()
        expanded = expand(r, MASK_W * MASK_H)
        rows = ["".join("#" if MASK[y * MASK_W + x] else "." for x in range(MASK_W)) for y in range(MASK_H)]
        src += ["mask_size %d %d" % (MASK_W, MASK_H), "mask " + " ".join('"%s"' % r for r in rows)]
    return bytes(w.data), "\n".join(src) + "\n", w.bad, expanded


def gradient_images():
    """A linear and a radial gradient (stops 0 black, 128 grey 0x80, 255
    white with alpha 0x40) as numpy computes them from the stop rule."""
    import numpy as np
    stops = [(0, (0, 0, 0, 255)), (128, (0x80, 0x40, 0x20, 255)), (255, (255, 255, 255, 0x40))]

    def colour(ratio):
        ratio = int(np.clip(ratio, 0, 255))
        if ratio < stops[0][0]:
            return stops[0][1]
        for i in range(1, len(stops)):
            if stops[i][0] >= ratio:
                r0, r1 = stops[i - 1][0], stops[i][0]
                t = 0 if r1 == r0 else (ratio - r0) * 256 // (r1 - r0)
                return tuple((t * b >> 8) + (a * (256 - t) >> 8) for a, b in zip(stops[i - 1][1], stops[i][1]))
        return stops[-1][1]

    linear = np.array([colour(i) for i in range(256)], dtype=np.uint8)
    j, i = np.meshgrid(np.arange(64), np.arange(64))
    ratio = (np.sqrt(((j - 31) ** 2 + (i - 31) ** 2).astype(np.float32)) / np.float32(31) * np.float32(255))
    radial = np.array([[colour(int(r)) for r in row] for row in ratio], dtype=np.uint8)
    return linear.tobytes(), radial.tobytes()


def write(out):
    for v in VERSIONS:
        data, src, bad, expanded = fixture(v)
        with open(os.path.join(out, "v%d.bin" % v), "wb") as f:
            f.write(data)
        with open(os.path.join(out, "v%d.vsrc" % v), "w") as f:
            f.write(src)
        with open(os.path.join(out, "v%d.bad" % v), "w") as f:
            for name, offset, value in bad:
                f.write("%d %d %s\n" % (offset, value, name))
        with open(os.path.join(out, "v%d.mask" % v), "wb") as f:
            f.write(expanded)
    linear, radial = gradient_images()
    with open(os.path.join(out, "linear.rgba"), "wb") as f:
        f.write(linear)
    with open(os.path.join(out, "radial.rgba"), "wb") as f:
        f.write(radial)


def check(gamepack):
    failed = 0
    with tempfile.TemporaryDirectory() as d:
        for v in VERSIONS:
            data, src, _, _ = fixture(v)
            path = os.path.join(d, "v%d.vsrc" % v)
            with open(path, "w") as f:
                f.write(src)
            out = os.path.join(d, "v%d.qbs" % v)
            run = subprocess.run([gamepack, "qbs", path, "-o", out], capture_output=True, text=True)
            if run.returncode != 0:
                print("version %d: gamepack failed: %s" % (v, run.stderr))
                failed += 1
                continue
            got = open(out, "rb").read()
            if got != data:
                at = next((i for i in range(min(len(got), len(data))) if got[i] != data[i]), min(len(got), len(data)))
                print("version %d: %d bytes written, %d expected, first difference at byte %d" %
                      (v, len(got), len(data), at))
                failed += 1
            else:
                print("version %d: %d bytes equal" % (v, len(data)))
    return failed


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--check":
        sys.exit(1 if check(sys.argv[2]) else 0)
    if len(sys.argv) == 2:
        write(sys.argv[1])
        sys.exit(0)
    print(__doc__)
    sys.exit(2)
