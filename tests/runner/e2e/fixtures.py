"""Hand-written game data files for the runner's end-to-end tests.

Every byte is laid out here with struct, from the container and chunk tables,
independently of the runner's own reader.
"""
import struct


class Image:
    """A FORM container being built; texts go to a pool at the end so that
    chunks can refer to them by file offset."""

    def __init__(self):
        self.chunks = []  # (tag bytes, payload builder)
        self.texts = []

    def chunk(self, tag, payload):
        self.chunks.append((tag.encode() if isinstance(tag, str) else tag, payload))
        return self

    def build(self, fix_length=True):
        # Texts live in a trailing STRG-like pool chunk named DAFL (skipped by
        # the runner), so their offsets are known before the payloads are.
        head = 8 + sum(8 + len(self._payload(p, {})) for _, p in self.chunks)
        pool = b""
        offsets = {}
        for t in self.texts:
            offsets[t] = head + 8 + len(pool)
            pool += t.encode() + b"\0"
        body = b""
        for tag, p in self.chunks:
            data = self._payload(p, offsets)
            body += tag + struct.pack("<I", len(data)) + data
        if pool:
            body += b"DAFL" + struct.pack("<I", len(pool)) + pool
        length = len(body) if fix_length else len(body) + 4
        return b"FORM" + struct.pack("<I", length) + body

    def text(self, t):
        if t not in self.texts:
            self.texts.append(t)
        return Text(t)

    @staticmethod
    def _payload(p, offsets):
        if isinstance(p, bytes):
            return p
        return b"".join(
            struct.pack("<I", offsets.get(x.value, 0)) if isinstance(x, Text) else x for x in p)


class Text:
    """A 32-bit file offset of a pooled text (0 while the layout is measured)."""

    def __init__(self, value):
        self.value = value


def u32(*values):
    return struct.pack("<%dI" % len(values), *values)


def header(img, version=14, major=2, width=640, height=480, flags=0, rooms=(0,),
           game_speed=60.0, project="Fixture", display="Fixture Game", port=6502, steam=77,
           debugger_disabled=1):
    """A header payload of bytecode version `version` with the room order at
    the offset the version puts it. With debugger_disabled 0 the runner waits
    for a debugger before the first room."""
    p = [bytes([debugger_disabled, version]), b"\0\0", img.text("fixture"), img.text("Default"),
         u32(100000, 10000000, 1234), u32(1, 2, 3, 4), img.text(project), u32(major), b"\0" * 12]
    size = 60
    if version >= 8:
        p += [u32(width, height, flags), b"\0" * 28]
        size = 100
    order_at = {8: 100, 9: 100, 10: 104, 11: 112, 12: 120, 13: 124}.get(version, 36 if version < 8 else 128)
    if version < 8:
        # The room order's count sits at +36 (over the identifier's last word)
        # and its one room at +40, right before the major version at +44.
        assert len(rooms) == 1
        return [bytes([debugger_disabled, version]), b"\0\0", img.text("fixture"), img.text("Default"),
                u32(100000, 10000000, 1234), u32(1, 2, 3), u32(1, rooms[0]), u32(major)]
    if version >= 10:
        p.append(img.text(display))
        size = 104
    if version >= 11:
        p.append(u32(0x11111111, 0x22222222))
        size = 112
    if version >= 12:
        p.append(u32(0xFFFFFFFF, 0xFFFFFFFF))
        size = 120
    if version >= 13:
        p.append(u32(steam))
        size = 124
    if version >= 14:
        p.append(u32(port))
        size = 128
    assert size == order_at, (size, order_at)
    p.append(u32(len(rooms), *rooms))
    if version >= 14 and major >= 2:
        p.append(b"\0" * 40 + struct.pack("<f", game_speed))
    return p


def optn_new(img, flags=0, constants=(), version=2, colour=0xFFFFFF):
    p = [struct.pack("<iI", -1, version), struct.pack("<Q", flags), u32(100, colour, 0, 0, 0, 0, 0),
         b"\0" * 8, u32(0), u32(1), u32(len(constants))]
    for name, value in constants:
        p += [img.text(name) if name is not None else u32(0), img.text(value)]
    return p


def optn_old(img, values=None, constants=()):
    words = [0] * 35
    for offset, v in (values or {}).items():
        words[offset // 4] = v
    p = [u32(*words), u32(len(constants))]
    for name, value in constants:
        p += [img.text(name), img.text(value)]
    return p


def lang(img, keys, languages):
    """languages: [(name, region, [texts])]"""
    p = [u32(1, len(languages), len(keys))] + [img.text(k) for k in keys]
    for name, region, texts in languages:
        p += [img.text(name), img.text(region)] + [img.text(t) for t in texts]
    return p


def minimal_game(version=14, **kw):
    img = Image()
    img.chunk("GEN8", header(img, version=version, **kw))
    return img
