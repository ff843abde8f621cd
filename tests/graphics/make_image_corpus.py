#!/usr/bin/env python3
"""Writes the image decoding corpus into the folder given as argument.

Every image is made by python3-pil or ImageMagick; for the GIF cases that no
tool writes directly (no global colour map, indexes past the map) the file of
a tool is re-laid byte by byte and the expected pixels written beside it as
<name>.expect (raw blue, green, red, alpha rows).
"""
import os
import random
import struct
import subprocess
import sys
import zlib

from PIL import Image

out = sys.argv[1]
rng = random.Random(2101988)


def path(name):
    return os.path.join(out, name)


def noise(mode, w, h, channels):
    data = bytes(rng.randrange(256) for _ in range(w * h * channels))
    return Image.frombytes(mode, (w, h), data)


def magick(*args):
    subprocess.run(["convert", *args], check=True)


# PNG: every colour type and the bit depths the decoder must widen or reduce.
noise("RGBA", 13, 7, 4).save(path("rgba.png"))
noise("RGB", 9, 11, 3).save(path("rgb.png"))
keyed = noise("RGB", 5, 4, 3)
keyed.putpixel((1, 1), (10, 20, 30))
keyed.save(path("rgb_trns.png"), transparency=(10, 20, 30))
noise("L", 10, 6, 1).save(path("grey.png"))
noise("LA", 6, 10, 2).save(path("grey_alpha.png"))
pal = Image.frombytes("P", (12, 5), bytes(rng.randrange(8) for _ in range(60)))
pal.putpalette([rng.randrange(256) for _ in range(8 * 3)])
pal.save(path("palette.png"))
pal.save(path("palette_trns.png"), transparency=bytes([0, 40, 255, 128, 7, 200, 255, 90]))
noise("1", 19, 5, 1).save(path("grey1.png"))


def raw_png(name, width, height, bit_depth, colour_type, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    ihdr = struct.pack(">IIBBBBB", width, height, bit_depth, colour_type, 0, 0, 0)
    raw = b"".join(b"\0" + row for row in rows)
    body = chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")
    open(path(name), "wb").write(b"\x89PNG\r\n\x1a\n" + body)


def packed_rows(width, height, bits):
    rows = []
    for _ in range(height):
        values = [rng.randrange(1 << bits) for _ in range(width)]
        acc, n, row = 0, 0, bytearray()
        for v in values:
            acc = acc << bits | v
            n += bits
            if n == 8:
                row.append(acc)
                acc, n = 0, 0
        if n:
            row.append(acc << (8 - n))
        rows.append(bytes(row))
    return rows


raw_png("grey4.png", 11, 6, 4, 0, packed_rows(11, 6, 4))
raw_png("grey2.png", 13, 3, 2, 0, packed_rows(13, 3, 2))
magick("-size", "17x9", "gradient:#0F3A91-#F0C805", "-depth", "16", path("rgb16.png"))
magick(path("rgba.png"), "PNG64:" + path("rgba16.png"))
magick("-size", "8x13", "gradient:", "-depth", "16", "-define", "png:color-type=0", path("grey16.png"))
magick(path("rgba.png"), "-interlace", "PNG", "PNG32:" + path("interlaced.png"))
noise("RGBA", 64, 64, 4).save(path("big.png"))
whole = open(path("big.png"), "rb").read()
open(path("truncated.png"), "wb").write(whole[: len(whole) // 2])


def png_with_size(width, height):
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    chunk = b"IHDR" + ihdr
    body = struct.pack(">I", len(ihdr)) + chunk + struct.pack(">I", zlib.crc32(chunk))
    idat = zlib.compress(b"\0" * 5)
    chunk2 = b"IDAT" + idat
    body += struct.pack(">I", len(idat)) + chunk2 + struct.pack(">I", zlib.crc32(chunk2))
    return b"\x89PNG\r\n\x1a\n" + body


open(path("huge.png"), "wb").write(png_with_size(100000, 100000))
open(path("wide.png"), "wb").write(png_with_size(20000, 4))

# GIF: transparency, a first image smaller than the screen, interlacing.
gif = Image.frombytes("P", (11, 6), bytes(rng.randrange(4) for _ in range(66)))
gif.putpalette([255, 0, 0, 0, 255, 0, 0, 0, 255, 250, 250, 10])
gif.save(path("trans.gif"), transparency=2)
gif.save(path("opaque.gif"))
magick("-size", "6x4", "xc:#3080F0", "-fill", "#F02010", "-draw", "point 1,1", "-repage", "20x12+5+3",
       path("sub.gif"))
magick(path("rgb.png"), "-interlace", "GIF", path("interlaced.gif"))
magick("-delay", "10", "-size", "8x6", "xc:#FF2010", "xc:#1020FF", "-size", "3x2", "xc:#10FF20", path("anim.gif"))
whole = open(path("anim.gif"), "rb").read()
assert whole[-1:] == b";"
open(path("no_trailer.gif"), "wb").write(whole[:-1])
open(path("truncated.gif"), "wb").write(open(path("opaque.gif"), "rb").read()[:30])


def split_gif(data):
    """Header and screen descriptor, global table, rest."""
    flags = data[10]
    size = 3 * (2 << (flags & 7)) if flags & 0x80 else 0
    return data[:13], data[13:13 + size], data[13 + size:], flags


def expect(name, w, h, pixels):
    open(path(name + ".expect"), "wb").write(bytes(pixels))


indexes = list(gif.tobytes())
colours = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (250, 250, 10)]
head, table, rest, flags = split_gif(open(path("opaque.gif"), "rb").read())
# The same image with its colour map moved from the screen to the image.
pos = rest.index(b",")
desc = bytearray(rest[pos:pos + 10])
desc[9] = 0x80 | (flags & 7)
local = head[:10] + bytes([flags & 0x70, head[11], head[12]]) + rest[:pos] + bytes(desc) + table + rest[pos + 10:]
open(path("local_map.gif"), "wb").write(local)
px = []
for i in indexes:
    r, g, b = colours[i]
    px += [b, g, r, 255]
expect("local_map.gif", 11, 6, px)
# The map cut to its first two entries: indexes 2 and 3 lie past it.
short = head[:10] + bytes([(flags & 0xF8) | 0]) + head[11:13] + table[:6] + rest
open(path("short_map.gif"), "wb").write(short)
px = []
for i in indexes:
    if i < 2:
        r, g, b = colours[i]
        px += [b, g, r, 255]
    else:
        px += [0, 0, 0, 0]
expect("short_map.gif", 11, 6, px)

# JPEG: colour, grey, progressive; a cut file still decodes, text does not.
noise("RGB", 24, 16, 3).resize((48, 32)).save(path("colour.jpg"), quality=90)
noise("L", 16, 16, 1).save(path("grey.jpg"))
noise("RGB", 40, 24, 3).save(path("progressive.jpg"), progressive=True)
whole = open(path("colour.jpg"), "rb").read()
open(path("truncated.jpg"), "wb").write(whole[: len(whole) * 2 // 3])
open(path("not.jpg"), "wb").write(b"this is not an image at all")
