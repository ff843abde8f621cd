#!/usr/bin/env python3
"""Writes stream fonts into the folder given: each an int32 version, the
typeface as int32 length and bytes, size, bold, italic, range word, last,
256 x 6 int32 glyph fields, map width and height, then the coverage map
(version 540: int32 length of a zlib block made here by python3's zlib;
version 800: int32 length and the bytes). Files:
  v540.bin, v800.bin   a 5 x 3 map whose byte i is 10 * i
  v700.bin             another version
  short800.bin         a map of 14 bytes for 5 x 3
  wrap540.bin          65536 x 65537: the product wraps to 65536 in 32 bits
"""
import os
import struct
import sys
import zlib

out = sys.argv[1]
WIDTH, HEIGHT = 5, 3
MAP = bytes(10 * i for i in range(WIDTH * HEIGHT))


def stream(version, width, height, block):
    name = b"Stream Sans"
    p = struct.pack("<i", version) + struct.pack("<i", len(name)) + name
    p += struct.pack("<iiiIi", 13, 1, 0, 0x03010020, 200)
    for code in range(256):
        # x, y, width, height, shift, offset: distinct per code
        p += struct.pack("<6i", code % 16, code // 16, 2, 3 + code % 5, 4, code % 3)
    return p + struct.pack("<ii", width, height) + block


def zblock(data):
    z = zlib.compress(data)
    return struct.pack("<i", len(z)) + z


files = {
    "v540.bin": stream(540, WIDTH, HEIGHT, zblock(MAP)),
    "v800.bin": stream(800, WIDTH, HEIGHT, struct.pack("<i", len(MAP)) + MAP),
    "v700.bin": stream(700, WIDTH, HEIGHT, struct.pack("<i", len(MAP)) + MAP),
    "short800.bin": stream(800, WIDTH, HEIGHT, struct.pack("<i", 14) + MAP[:14]),
    "wrap540.bin": stream(540, 65536, 65537, zblock(bytes(65536))),
}
for name, data in files.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
