#!/usr/bin/env python3
"""Writes a skeleton sprite's SPRT payload to the path read on standard input:
six little-endian words (0, JSON length, atlas length, PNG length, page width
64, page height 32), the JSON and atlas texts each scrambled from the seed
0x71 (byte + k, then k = k * (k + 1), mod 256), then a 4 x 2 PNG made with
zlib. The atlas has two pages, both of which take that one PNG."""
import json
import struct
import sys
import zlib


def scramble(text):
    k, out = 0x71, bytearray()
    for b in text:
        out.append((b + k) & 0xFF)
        k = (k * (k + 1)) & 0xFF
    return bytes(out)


def png(width, height, rgba):
    def chunk(tag, body):
        return struct.pack(">I", len(body)) + tag + body + struct.pack(">I", zlib.crc32(tag + body) & 0xFFFFFFFF)
    rows = b"".join(b"\0" + rgba[y * width * 4:(y + 1) * width * 4] for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


skeleton = {
    "bones": [{"name": "root"}],
    "slots": [{"name": "a", "bone": "root", "attachment": "left"},
              {"name": "b", "bone": "root", "attachment": "right"}],
    "skins": {"default": {"a": {"left": {"width": 2, "height": 2}}, "b": {"right": {"width": 2, "height": 2}}}},
    "animations": {"idle": {}},
}
atlas = ("\none.png\nsize: 64,32\nleft\n  xy: 0, 0\n  size: 2, 2\n"
         "\ntwo.png\nsize: 64,32\nright\n  xy: 2, 0\n  size: 2, 2\n")
pixels = bytes([255, 0, 0, 255] * 2 + [0, 255, 0, 255] * 2) * 2
js, at, image = json.dumps(skeleton).encode(), atlas.encode(), png(4, 2, pixels)
with open(sys.stdin.read().strip(), "wb") as out:
    out.write(struct.pack("<6I", 0, len(js), len(at), len(image), 64, 32) + scramble(js) + scramble(at) + image)
