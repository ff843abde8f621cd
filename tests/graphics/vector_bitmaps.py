"""Bitmap blocks of vector data and the pixels python3-pil and zlib decode
them into: a JPEG whole (kind 1) and cut after its tables (kind 0, the
tables shared), the JPEG with a zlib alpha plane (kind 2), PNG (3), GIF (4),
and palette (5) and direct (6) pixels built word by word.

    vector_bitmaps.py OUT_DIR
writes KIND.b1, KIND.b2, KIND.b3 (blocks), KIND.rgba (the expected red,
green, blue, alpha bytes), KIND.size ("W H") and tables.bin.
"""
import io
import os
import struct
import sys
import zlib

from PIL import Image

W, H = 5, 3


def picture():
    img = Image.new("RGB", (W, H))
    for y in range(H):
        for x in range(W):
            img.putpixel((x, y), (40 * x + 20, 70 * y + 10, 200 - 30 * x))
    return img


def encoded(img, fmt, **kw):
    out = io.BytesIO()
    img.save(out, fmt, **kw)
    return out.getvalue()


def rgba(data):
    return Image.open(io.BytesIO(data)).convert("RGBA").tobytes()


def main(out):
    def put(kind, b1, b2=b"", b3=b"", want=b""):
        for name, b in (("b1", b1), ("b2", b2), ("b3", b3), ("rgba", want)):
            with open(os.path.join(out, "%d.%s" % (kind, name)), "wb") as f:
                f.write(b)
        with open(os.path.join(out, "%d.size" % kind), "w") as f:
            f.write("%d %d\n" % (W, H))

    img = picture()
    jpeg = encoded(img, "JPEG", quality=90)
    pixels = rgba(jpeg)
    put(1, jpeg, want=pixels)
    # The tables are everything before the frame header (SOF0, FF C0).
    sof = jpeg.index(b"\xFF\xC0")
    with open(os.path.join(out, "tables.bin"), "wb") as f:
        f.write(jpeg[:sof])
    put(0, jpeg[sof:], want=pixels)
    alpha = bytes((17 * i) & 0xFF for i in range(W * H))
    with_alpha = bytearray(pixels)
    for i, a in enumerate(alpha):
        with_alpha[4 * i + 3] = a
    put(2, jpeg, zlib.compress(alpha), want=bytes(with_alpha))
    png = encoded(img.convert("RGBA"), "PNG")
    put(3, png, want=rgba(png))
    gif = encoded(img.convert("P", palette=Image.ADAPTIVE, colors=16), "GIF")
    put(4, gif, want=rgba(gif))
    # Palette entries p and direct pixels d become p3·2^24 + p0·2^16 + p1·2^8 + p2.
    palette = [(10 * i, 20 * i, 30 * i, 255 - 5 * i) for i in range(8)]
    word = lambda b: struct.pack("<I", (b[3] << 24) | (b[0] << 16) | (b[1] << 8) | b[2])
    row = (W + 3) // 4 * 4
    indexes = bytearray()
    want = b""
    for y in range(H):
        line = [(x + 2 * y) % 8 for x in range(W)]
        indexes += bytes(line) + b"\0" * (row - W)
        want += b"".join(word(palette[i]) for i in line)
    put(5, bytes(indexes), b"", b"".join(bytes(p) for p in palette), want)
    direct = [(x * 50, y * 80, x + y, 128 + x) for y in range(H) for x in range(W)]
    put(6, b"".join(bytes(d) for d in direct), want=b"".join(word(d) for d in direct))


if __name__ == "__main__":
    main(sys.argv[1])
