"""Speaker gains of a mono source on a stereo output, written from the
distance, cone and panning rules alone with numpy: listener space, the seven
distance models, the cone (at a source's defaults), the 512-direction table
and the blend toward the centre when the source is near or above.

Run as a program it reads one case a line on stdin (listener x y z, at x y z,
up x y z, source x y z, reference, max, factor, model, gain, master gain)
and prints the left and right gains of each."""
import sys

import numpy as np

MODELS = ("none", "inverse", "inverse clamped", "linear", "linear clamped", "exponent", "exponent clamped")


def norm(v):
    n = np.linalg.norm(v)
    return v / n if n > 0 else v


def lut_angle(pos):
    if pos < 128:
        return np.arctan(pos / (128 - pos))
    if pos < 256:
        return np.arctan((pos - 128) / (256 - pos)) + np.pi / 2
    if pos < 384:
        return np.arctan((pos - 256) / (384 - pos)) - np.pi
    return np.arctan((pos - 384) / (512 - pos)) - np.pi / 2


def direction(x, z):
    s = abs(x) + abs(z)
    a = abs(x) / s if s > 0 else 0.0
    pos = int(a * 128 + 0.5)
    if z > 0:
        pos = 256 - pos
    if x < 0:
        pos = 512 - pos
    return pos % 512


def table(pos):
    """(front-left, front-right) of a direction: speakers at -90 and 90 degrees."""
    first, last = -np.pi / 2, np.pi / 2
    angle = lut_angle(pos)
    if first <= angle < last:
        alpha = (angle - first) * (np.pi / 2) / (last - first)
        return np.cos(alpha), np.sin(alpha)
    wrapped = angle + 2 * np.pi if angle < first else angle
    alpha = (wrapped - last) * (np.pi / 2) / (first + 2 * np.pi - last)
    return np.sin(alpha), np.cos(alpha)


def attenuation(model, d, ref, mx, r):
    if model in (2, 4, 6):
        if ref > mx:
            return 1.0
        d = min(max(d, ref), mx)
    if model in (1, 2):
        den = ref + r * (d - ref)
        return ref / den if ref > 0 and den > 0 else 1.0
    if model in (3, 4):
        return 1.0 if mx == ref else 1 - r * (min(d, mx) - ref) / (mx - ref)
    if model in (5, 6):
        return (d / ref) ** (-r) if d > 0 and ref > 0 else 1.0
    return 1.0


def cone(cos_angle, inner=360.0, outer=360.0, outer_gain=0.0):
    angle = np.degrees(np.arccos(np.clip(cos_angle, -1, 1)))
    if inner <= angle <= outer:
        return 1 + (outer_gain - 1) * (angle - inner) / (outer - inner) if outer > inner else 1.0
    return outer_gain if angle > outer else 1.0


def gains(listener, at, up, source, ref=100.0, mx=100000.0, factor=1.0, model=1, gain=1.0, master=1.0):
    at, up = norm(np.array(at, float)), norm(np.array(up, float))
    right = norm(np.cross(at, up))
    rel = np.array(source, float) - np.array(listener, float)
    q = np.array([rel @ right, rel @ up, -(rel @ at)])
    d = np.linalg.norm(q)
    to_listener = -q / d if d > 0 else -q
    # A source's direction is 0 by default: the cone sees 90 degrees.
    c = cone(to_listener @ np.zeros(3))
    g = max(min(attenuation(model, d, ref, mx, factor) * gain * c, 1.0), 0.0) * master
    e = max(d, ref)
    x, z = (q[0] / e, q[2] / e) if e > 0 else (q[0], q[2])
    h = np.sqrt(x * x + z * z)
    t = table(direction(x, z))
    return tuple((t[k] * h + (1 / np.sqrt(2)) * (1 - h)) * g for k in (0, 1))


if __name__ == "__main__":
    for line in sys.stdin:
        f = [float(t) for t in line.split()]
        left, right = gains(f[0:3], f[3:6], f[6:9], f[9:12], f[12], f[13], f[14], int(f[15]), f[16], f[17])
        print("%.9f %.9f" % (left, right))
