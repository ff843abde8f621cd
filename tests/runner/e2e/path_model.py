"""A second transcription of the path and time-line rules in single precision
(every step rounded to float32 with struct), used to check what the runner
prints per frame."""
import math
import struct


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


PI = f32(3.1415927)


class Path:
    """Control points (x, y, speed) turned into curve points (x, y, speed, l)."""

    def __init__(self, points, kind=0, closed=False, precision=4):
        self.points = [tuple(f32(v) for v in p) for p in points]
        self.kind, self.closed, self.precision = kind, closed, precision
        self.curve = []
        if kind == 1:
            self._smooth()
        else:
            self.curve = [list(p) for p in self.points]
            if closed and self.points:
                self.curve.append(list(self.points[0]))
        self._lengths()

    @staticmethod
    def _mid(a, b):
        return tuple(f32(f32(a[k] + b[k]) / 2) for k in range(3))

    def _subdivide(self, depth, a, b, c):
        def d2(p, q):
            dx, dy = f32(q[0] - p[0]), f32(q[1] - p[1])
            return f32(f32(dx * dx) + f32(dy * dy))
        while depth > 0:
            m = tuple(f32(f32(f32(a[k] + f32(2 * b[k])) + c[k]) / 4) for k in range(3))
            if d2(a, b) > 16:
                self._subdivide(depth - 1, a, self._mid(a, b), m)
            self.curve.append(list(m))
            if d2(b, c) <= 16:
                return
            a, b, depth = m, self._mid(b, c), depth - 1

    def _smooth(self):
        n = len(self.points)
        if n == 0:
            return
        pts = self.points
        if not self.closed:
            self.curve.append(list(pts[0]))
        last = n if self.closed else n - 2
        for i in range(1, last + 1):
            p = pts[i % n]
            self._subdivide(self.precision, self._mid(pts[(i - 1) % n], p), p, self._mid(p, pts[(i + 1) % n]))
        if self.closed:
            if self.curve:
                self.curve.append(list(self.curve[0]))
        else:
            self.curve.append(list(pts[n - 1]))

    def _lengths(self):
        self.length = 0.0
        for i, c in enumerate(self.curve):
            if i == 0:
                c.append(0.0)
                continue
            a = self.curve[i - 1]
            dx, dy = f32(c[0] - a[0]), f32(c[1] - a[1])
            self.length = f32(self.length + f32(math.sqrt(f32(f32(dx * dx) + f32(dy * dy)))))
            c.append(self.length)

    def position(self, t):
        c = self.curve
        if not c:
            return (0.0, 0.0, 100.0)
        if len(c) == 1 or self.length == 0 or not t > 0:
            return tuple(c[0][:3])
        if t >= 1:
            return tuple(c[-1][:3])
        d = f32(self.length * t)
        i = 0
        while i + 2 < len(c) and d >= c[i + 1][3]:
            i += 1
        a, b = c[i], c[i + 1]
        span = f32(b[3] - a[3])
        if span == 0:
            return tuple(a[:3])
        f = f32(f32(d - a[3]) / span)
        return tuple(f32(a[k] + f32(f32(b[k] - a[k]) * f)) for k in range(3))


class Walker:
    """An instance on a path: StartPath, then one PathStep per frame."""

    def __init__(self, x, y, path, speed, end, absolute, scale=1.0, index=0):
        self.x, self.y, self.path = f32(x), f32(y), path
        self.speed, self.end, self.scale = f32(speed), end, f32(scale)
        self.index = index
        self.pos = 1.0 if speed < 0 else 0.0
        if absolute:
            self.x, self.y = path.position(self.pos)[:2]
            self.sx, self.sy = path.position(0)[:2]
        else:
            self.sx, self.sy = self.x, self.y

    def step(self):
        """True when an end was reached with a non-zero speed."""
        if self.index < 0:
            return False
        p = self.path
        ended = False
        if self.scale != 0:
            ps = p.position(self.pos)[2]
            self.pos = f32(self.pos + f32(f32(self.speed * f32(ps / f32(100 * self.scale))) / p.length))
            if self.pos >= 1 or self.pos <= 0:
                ended = self.speed != 0
                self._end_action()
        at, first = p.position(self.pos), p.position(0)
        dx, dy = f32(at[0] - first[0]), f32(at[1] - first[1])
        self.x = f32(self.sx + f32(dx * self.scale))
        self.y = f32(self.sy + f32(dy * self.scale))
        return ended

    def _end_action(self):
        if self.end == 1:
            self.pos = f32(self.pos + (1 if self.pos < 0 else -1))
        elif self.end == 2:
            a, b = self.path.position(0), self.path.position(1)
            rx, ry = f32(f32(b[0] - a[0]) * self.scale), f32(f32(b[1] - a[1]) * self.scale)
            sign = -1 if self.pos < 0 else 1
            self.pos = f32(self.pos - sign)
            self.sx, self.sy = f32(self.sx + sign * rx), f32(self.sy + sign * ry)
        elif self.end == 3:
            if self.pos < 0:
                self.pos, self.speed = -self.pos, abs(self.speed)
            else:
                self.pos, self.speed = f32(2 - self.pos), -abs(self.speed)
        elif self.speed != 0:
            self.pos = (0.0 if self.speed < 0 else 1.0) if self.end == 0 else 1.0
            self.index = -1


def time_line_moments(times, speed, loop, frames, position=0.0):
    """(frame, time) of every moment run by an instance following a time
    line with moments at `times`; backwards, the moments passed are those in
    (position + speed, position]."""
    speed, pos, prev = f32(speed), f32(position), f32(position)
    out = []
    for frame in range(1, frames + 1):
        if speed == 0:
            run = [t for t in times if prev <= t < pos]
        elif speed > 0:
            run = [t for t in times if pos <= t < pos + speed]
        else:
            run = [t for t in reversed(times) if pos + speed < t <= pos]
        out += [(frame, t) for t in run]
        prev, pos = pos, f32(pos + speed)
        if loop and speed >= 0 and pos > times[-1]:
            pos = 0.0
        elif loop and speed < 0 and pos < 0:
            pos = float(times[-1])
    return out
