#!/usr/bin/env python3
"""Random collision masks packed by python3-pil in mode "1".

Usage: make_masks.py OUT WIDTH HEIGHT COUNT SEED
Writes OUT.bin (the masks packed back to back: rows padded to whole bytes,
the first pixel in bit 0x80) and OUT.txt (each mask's pixels as "0"/"1",
row by row, one mask a line).
"""
import random
import sys

from PIL import Image

out, width, height, count, seed = sys.argv[1], *map(int, sys.argv[2:6])
rng = random.Random(seed)
packed = b""
lines = []
for _ in range(count):
    image = Image.new("1", (width, height))
    image.putdata([255 if rng.random() < 0.35 else 0 for _ in range(width * height)])
    packed += image.tobytes()
    lines.append("".join("1" if v else "0" for v in image.getdata()))
open(out + ".bin", "wb").write(packed)
open(out + ".txt", "w").write("\n".join(lines) + "\n")
