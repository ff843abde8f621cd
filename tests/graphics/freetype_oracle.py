#!/usr/bin/env python3
"""FreeType's own rendering of glyphs, through python3-freetype: the outside
reference for the glyph cache. Usage: freetype_oracle.py FONT SIZE MODE CODE...
(MODE gray or mono), rendered at SIZE points and 96 dpi. Prints

  face LINE_HEIGHT MAX_ADVANCE ASCENDER_26_6 CHARS_ABOVE_FFFF
  glyph CODE WIDTH HEIGHT SHIFT OFFSET TOP COLUMNS ROWS COVERAGE_HEX

where width, height, shift and offset follow the glyph table's rule (26.6
values rounded up; height counts from the ascender), TOP is the cell row of
the bitmap's first row and COVERAGE_HEX is ROWS x COLUMNS bytes, 0..255.
"""
import sys

try:
    import freetype
except ImportError:
    print("python3-freetype is missing: install the Debian package python3-freetype")
    sys.exit(2)


def ceil26(v):
    return (v + 63) >> 6


path, size, mode = sys.argv[1], int(sys.argv[2]), sys.argv[3]
face = freetype.Face(path)
face.set_char_size(size * 64, 0, 96, 96)
m = face.size
above = sum(1 for code, _ in face.get_chars() if code > 0xFFFF)
print("face", ceil26(m.height), ceil26(m.max_advance), m.ascender, above)
for code in map(int, sys.argv[4:]):
    face.load_char(chr(code), freetype.FT_LOAD_DEFAULT)
    g = face.glyph
    gm = g.metrics
    g.render(freetype.FT_RENDER_MODE_MONO if mode == "mono" else freetype.FT_RENDER_MODE_NORMAL)
    b = g.bitmap
    data = bytearray()
    for r in range(b.rows):
        row = b.buffer[r * b.pitch:(r + 1) * b.pitch]
        for c in range(b.width):
            if mode == "mono":
                data.append(255 if row[c >> 3] & (0x80 >> (c & 7)) else 0)
            else:
                data.append(row[c])
    print("glyph", code, ceil26(gm.width), ceil26(m.ascender + gm.height - gm.horiBearingY), ceil26(g.advance.x),
          ceil26(gm.horiBearingX), ceil26(m.ascender - gm.horiBearingY), b.width, b.rows, data.hex() or "-")
