#!/usr/bin/env python3
"""Expected bone rotations of tests/games/skeleton/skeleton_control.json
posed frame by frame at 30 frames a second, computed with numpy from the
file's own keys: "swing" plays for `before` frames, then "wave" is set with
a mix time of 0.5 s and crossfades over it (the old animation at its own
time, the new one weighed in by mix time / 0.5, rotations the shorter way).

Reads the JSON path and `before` and the number of frames after it on
standard input; prints a JSON list of [hip, arm] per frame after the switch.
"""
import json
import sys

import numpy as np

path, before, after = sys.stdin.read().split()
before, after = int(before), int(after)
data = json.load(open(path))
anims = data["animations"]
setup = {b["name"]: b.get("rotation", 0.0) for b in data["bones"]}


def sample(anim, bone, t):
    """Setup rotation plus the animation's key value at t (looping), or None."""
    keys = anims[anim].get("bones", {}).get(bone, {}).get("rotate")
    if not keys:
        return None
    times = np.array([k["time"] for k in keys])
    angles = np.array([k["angle"] for k in keys])
    duration = max(times[-1], max((e["time"] for e in anims[anim].get("events", [])), default=0))
    t = t % duration if duration > 0 else 0
    return setup[bone] + float(np.interp(t, times, angles))


def wrap180(a):
    return (a + 180.0) % 360.0 - 180.0


rate, mix = 30.0, 0.5
out = []
current = {"hip": sample("swing", "hip", before / rate), "arm": sample("swing", "arm", before / rate)}
for k in range(1, after + 1):
    old_t, new_t = (before + k) / rate, k / rate
    alpha = min(1.0, new_t / mix)
    pose = {}
    for bone in ("hip", "arm"):
        value = current[bone]
        if alpha < 1:
            old = sample("swing", bone, old_t)
            value = old if old is not None else value
        new = sample("wave", bone, new_t)
        if new is not None:
            value = new if alpha >= 1 else value + wrap180(new - value) * alpha
        pose[bone] = value
    current = pose
    out.append([pose["hip"], pose["arm"]])
print(json.dumps(out))
