"""The sync-group mix rebuilt with numpy from oggdec's decoding of the tracks.

Arguments: DIR LOOPING BLOCKS. DIR holds track0.ogg ... (mono), gains.txt (one
line a block: each track's gain) and blocks.raw (what the group gave the
engine, 16-bit native blocks of 8192 samples). Each block k is mixed at group
frame k x 8192: per track that was or is audible (0.01), the decoded frames
from its place (looping: the position modulo its length, wrapping inside the
block; one-shot: until its end) are ramped from the last gain to this one and
added, each addition limited to +-32767 and truncated. Prints "ok" or the
first block that differs by more than 2 LSB per track.
"""
import glob
import os
import subprocess
import sys

import numpy as np

F = 8192
directory, looping, blocks = sys.argv[1], sys.argv[2] == "1", int(sys.argv[3])
tracks = []
for path in sorted(glob.glob(os.path.join(directory, "track*.ogg"))):
    raw = path[:-4] + ".raw"
    subprocess.run(["oggdec", "-Q", "-R", "-b", "16", "-e", "0", "-s", "1", "-o", raw, path], check=True)
    tracks.append(np.fromfile(raw, dtype="<i2").astype(np.float64))
gains = [[float(x) for x in line.split()] for line in open(os.path.join(directory, "gains.txt"))]
got = np.fromfile(os.path.join(directory, "blocks.raw"), dtype=np.int16).astype(np.float64)
last = list(gains[0])
for k in range(blocks):
    mix = np.zeros(F)
    position = k * F
    for j, samples in enumerate(tracks):
        gain = gains[k][j]
        if last[j] < 0.01 and gain < 0.01:
            continue
        n = len(samples)
        if looping:
            block = samples[(position % n + np.arange(F)) % n]
        else:
            block = samples[position:position + F]
        if len(block) == 0:
            continue
        ramp = last[j] + (gain - last[j]) * np.arange(len(block)) / len(block)
        part = mix[:len(block)] + ramp * block
        mix[:len(block)] = np.trunc(np.clip(part, -32767, 32767))
        last[j] = gain
    want = mix
    have = got[k * F:(k + 1) * F]
    worst = np.abs(want - have).max()
    if worst > 2 * len(tracks):
        at = int(np.abs(want - have).argmax())
        print("block %d differs by %d at sample %d: want %d got %d" % (k, worst, at, want[at], have[at]))
        sys.exit(0)
print("ok")
