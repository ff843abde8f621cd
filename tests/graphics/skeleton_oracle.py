#!/usr/bin/env python3
"""Reference poses for the skeletal runtime, computed with numpy.

Reads a seed and a section name on standard input and prints one JSON
object holding that section's cases (all sections without a name), each
with the skeleton JSON and atlas texts it is about and the values the
runtime must give:
- transforms: random five-bone chains (negative scales, flips, y-down or
  not) as composed 3 x 3 matrices, the region corners of every bone's slot
  and the world vertices of a weighted mesh;
- curves: a rotate timeline of Bezier, stepped and linear keys, the Bezier
  solved by dense sampling;
- mix: a crossfade of two rotating animations;
- events: a looping animation's event keys crossed by forward steps and
  rewinds, with the completions.
"""
import json
import math
import sys

import numpy as np

PAGE_W, PAGE_H = 64, 32


def local(bone):
    r = math.radians(bone["rotation"])
    sx, sy = bone["scaleX"], bone["scaleY"]
    return np.array([[math.cos(r) * sx, -math.sin(r) * sy, bone["x"]],
                     [math.sin(r) * sx, math.cos(r) * sy, bone["y"]],
                     [0.0, 0.0, 1.0]])


def translate(x, y):
    return np.array([[1.0, 0, x], [0, 1.0, y], [0, 0, 1.0]])


def atlas_text(regions):
    lines = ["", "page.png", "size: %d,%d" % (PAGE_W, PAGE_H), "format: RGBA8888"]
    for r in regions:
        lines += [r["name"], "  rotate: false", "  xy: %d, %d" % (r["x"], r["y"]),
                  "  size: %d, %d" % (r["w"], r["h"]), "  orig: %d, %d" % (r["ow"], r["oh"]),
                  "  offset: %d, %d" % (r["ox"], r["oy"]), "  index: -1"]
    return "\n".join(lines) + "\n"


def transforms_case(rng):
    bones = []
    for i in range(5):
        b = {"name": "b%d" % i, "x": float(rng.uniform(-20, 20)), "y": float(rng.uniform(-20, 20)),
             "rotation": float(rng.uniform(-180, 180)),
             "scaleX": float(rng.choice([-1, 1]) * rng.uniform(0.5, 1.5)),
             "scaleY": float(rng.choice([-1, 1]) * rng.uniform(0.5, 1.5))}
        if i:
            b["parent"] = "b%d" % (i - 1)
        bones.append(b)
    sk = {"x": float(rng.uniform(-50, 50)), "y": float(rng.uniform(-50, 50)),
          "flipX": bool(rng.integers(2)), "flipY": bool(rng.integers(2)), "yDown": bool(rng.integers(2))}
    fx = -1.0 if sk["flipX"] else 1.0
    fy = -1.0 if sk["flipY"] != sk["yDown"] else 1.0
    world = []
    m = translate(sk["x"], sk["y"]) @ np.diag([fx, fy, 1.0])
    for b in bones:
        m = m @ local(b)
        world.append(m)

    regions, slots, skin, corners = [], [], {}, []
    for i, b in enumerate(bones):
        w, h = int(rng.integers(4, 12)), int(rng.integers(4, 12))
        ow, oh = w + int(rng.integers(0, 4)), h + int(rng.integers(0, 4))
        reg = {"name": "r%d" % i, "x": 12 * i, "y": 0, "w": w, "h": h, "ow": ow, "oh": oh,
               "ox": int(rng.integers(0, ow - w + 1)), "oy": int(rng.integers(0, oh - h + 1))}
        regions.append(reg)
        att = {"x": float(rng.uniform(-5, 5)), "y": float(rng.uniform(-5, 5)),
               "rotation": float(rng.uniform(-90, 90)), "scaleX": float(rng.uniform(0.5, 2)),
               "scaleY": float(rng.uniform(0.5, 2)), "width": float(rng.uniform(4, 30)),
               "height": float(rng.uniform(4, 30))}
        slots.append({"name": "s%d" % i, "bone": b["name"], "attachment": "r%d" % i})
        skin["s%d" % i] = {"r%d" % i: att}
        rsx = att["width"] / ow * att["scaleX"]
        rsy = att["height"] / oh * att["scaleY"]
        left = -att["width"] / 2 * att["scaleX"] + reg["ox"] * rsx
        bottom = -att["height"] / 2 * att["scaleY"] + reg["oy"] * rsy
        right, top = left + w * rsx, bottom + h * rsy
        r = math.radians(att["rotation"])
        place = translate(att["x"], att["y"]) @ np.array(
            [[math.cos(r), -math.sin(r), 0], [math.sin(r), math.cos(r), 0], [0, 0, 1.0]])
        pts = [(left, bottom), (left, top), (right, top), (right, bottom)]
        out = []
        for (px, py) in pts:
            p = world[i] @ place @ np.array([px, py, 1.0])
            out += [float(p[0]), float(p[1])]
        corners.append(out)

    # A weighted mesh of four vertices over bones 1..3, on slot 5 (bone 0).
    mesh_vertices, expected_mesh = [], []
    for v in range(4):
        n = int(rng.integers(1, 4))
        chosen = rng.choice([1, 2, 3], size=n, replace=False)
        weights = rng.uniform(0.1, 1, size=n)
        weights /= weights.sum()
        mesh_vertices.append(n)
        acc = np.zeros(3)
        for bone_index, wt in zip(chosen, weights):
            vx, vy = float(rng.uniform(-10, 10)), float(rng.uniform(-10, 10))
            mesh_vertices += [int(bone_index), vx, vy, float(wt)]
            acc += wt * (world[int(bone_index)] @ np.array([vx, vy, 1.0]))
        expected_mesh += [float(acc[0]), float(acc[1])]
    slots.append({"name": "meshslot", "bone": "b0", "attachment": "m"})
    skin["meshslot"] = {"m": {"type": "mesh", "path": "r0", "uvs": [0, 0, 1, 0, 1, 1, 0, 1],
                              "triangles": [0, 1, 2, 2, 3, 0], "vertices": mesh_vertices, "hull": 4}}
    data = {"bones": bones, "slots": slots, "skins": {"default": skin}}
    return {"skeleton": json.dumps(data), "atlas": atlas_text(regions), **sk,
            "bones": [[float(m[0, 0]), float(m[0, 1]), float(m[1, 0]), float(m[1, 1]), float(m[0, 2]),
                       float(m[1, 2])] for m in world],
            "regions": corners, "mesh": expected_mesh}


def bezier_ease(c, p):
    s = np.linspace(0.0, 1.0, 400001)
    t = 1 - s
    x = 3 * t * t * s * c[0] + 3 * t * s * s * c[2] + s ** 3
    y = 3 * t * t * s * c[1] + 3 * t * s * s * c[3] + s ** 3
    return float(np.interp(p, x, y))


def minimal_skeleton(animations, events=None):
    data = {"bones": [{"name": "root", "rotation": 5}], "slots": [], "animations": animations}
    if events:
        data["events"] = events
    return json.dumps(data)


def curves_case():
    c = [0.25, 0.1, 0.25, 1.0]
    keys = [{"time": 0, "angle": 0, "curve": c}, {"time": 1, "angle": 90, "curve": "stepped"},
            {"time": 1.5, "angle": 30}, {"time": 2, "angle": 120}]
    samples = []
    for t in [0.0, 0.1, 0.3, 0.5, 0.77, 0.99, 1.0, 1.2, 1.49, 1.5, 1.75, 2.0, 3.0]:
        if t < 1:
            v = 90 * bezier_ease(c, t)
        elif t < 1.5:
            v = 90
        elif t < 2:
            v = 30 + 90 * (t - 1.5) / 0.5
        else:
            v = 120
        samples.append([t, 5 + v])
    return {"skeleton": minimal_skeleton({"turn": {"bones": {"root": {"rotate": keys}}}}), "samples": samples}


def wrap180(d):
    d = math.fmod(d, 360.0)
    if d > 180:
        d -= 360
    elif d <= -180:
        d += 360
    return d


def mix_case():
    # a: 0 -> 100 degrees over 1 s, looping; b: 200 -> 260 over 1 s.
    anims = {"a": {"bones": {"root": {"rotate": [{"time": 0, "angle": 0}, {"time": 1, "angle": 100}]}}},
             "b": {"bones": {"root": {"rotate": [{"time": 0, "angle": 200}, {"time": 1, "angle": 260}]}}}}
    mix, step, before, during = 0.4, 0.125, 3, 5
    steps, ta = [], 0.0
    for _ in range(before):
        ta += step
        steps.append(5 + 100 * math.fmod(ta, 1.0))
    tb, mix_time = 0.0, 0.0
    for _ in range(during):
        ta += step
        tb += step
        mix_time += step
        va = 100 * math.fmod(ta, 1.0)
        vb = 200 + 60 * math.fmod(tb, 1.0)
        alpha = min(1.0, mix_time / mix)
        rot = 5 + va if alpha < 1 else 5 + vb
        if alpha < 1:
            rot = rot + wrap180(5 + vb - rot) * alpha
        steps.append(rot)
    return {"skeleton": minimal_skeleton(anims), "mix": mix, "step": step, "before": before, "rotations": steps}


def events_case():
    duration = 1.0
    keys = [0.0, 0.3, 0.6, 1.0]
    names = ["e0", "e3", "e6", "e10"]
    anims = {"loop": {"events": [{"time": t, "name": n} for t, n in zip(keys, names)]}}
    events = {n: {"int": i, "float": i / 2, "string": "s" + n} for i, n in enumerate(names)}
    # State time scale 0.5: each step of d moves d / 2.
    deltas = [0.25] * 10 + [-0.75] + [0.25] * 6 + [-2.5] + [0.25] * 3
    out, last, now = [], -1.0, 0.0
    for d in deltas:
        now += d * 0.5
        fired = []
        if now >= last:
            lo, hi = last, now
            # Keys in unwrapped time, crossing order: loop k, key t at k * d + t.
            crossed = []
            for k in range(0, int(math.floor(hi / duration)) + 1):
                for t, n in zip(keys, names):
                    at = k * duration + t
                    if lo < at <= hi:
                        crossed.append((at, n))
            # A key at the duration and the next loop's key at 0 share a time:
            # the one of the loop being left fires first.
            fired = [n for _, n in sorted(crossed, key=lambda p: (p[0], p[1] != "e10"))]
            if math.floor(hi / duration) > math.floor(max(lo, 0.0) / duration):
                fired.append("complete")
        out.append({"delta": d, "fired": fired})
        last = now
    return {"skeleton": minimal_skeleton(anims, events), "timeScale": 0.5, "steps": out}


def main():
    words = sys.stdin.read().split()
    rng = np.random.default_rng(int(words[0]) if words else 1)
    wanted = words[1] if len(words) > 1 else None
    makers = {"transforms": lambda: [transforms_case(rng) for _ in range(12)], "curves": curves_case,
              "mix": mix_case, "events": events_case}
    json.dump({k: make() for k, make in makers.items() if wanted in (None, k)}, sys.stdout)


if __name__ == "__main__":
    main()
