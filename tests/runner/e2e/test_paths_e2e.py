"""End-to-end: time lines and paths in gamepack games run by the real runner,
checked per frame against path_model (a float32 transcription of the rules),
and hand-written PATH and TMLN chunks, healthy and damaged."""
import os
import struct
import unittest

import path_model as m
import test_runner_e2e as e2e
from test_runner_e2e import chunk_list, read

TOLERANCE = 2e-3


def lines(log, tag):
    """The fields after `tag` of every log line that starts with it."""
    return [line.split()[1:] for line in log.splitlines() if line.startswith(tag + " ")]


def path_reports(log):
    """{tag: [(frame, x, y, position, speed, index)]} from the "P" lines."""
    out = {}
    for f in lines(log, "P"):
        out.setdefault(int(f[0]), []).append((int(f[1]), *map(float, f[2:6]), int(f[6])))
    return out


class PathsTimeLines(e2e.RunnerCase):
    build = e2e.Gamepack.build
    run_built = e2e.Gamepack.run_built

    def assert_follows(self, reports, walker, frames, tag):
        """Every frame's report of `tag` against the model; the frames whose
        step reached an end."""
        got = reports[tag]
        self.assertEqual([r[0] for r in got], list(range(1, frames + 1)), tag)
        ended = []
        for frame, x, y, pos, speed, index in got:
            if walker.step():
                ended.append(frame)
            want = (walker.x, walker.y, walker.pos, walker.speed, walker.index)
            msg = "tag %d frame %d: got %r, model %r" % (tag, frame, (x, y, pos, speed, index), want)
            for a, b in zip((x, y, pos, speed), want[:4]):
                self.assertAlmostEqual(a, b, delta=TOLERANCE, msg=msg)
            self.assertEqual(index, want[4], msg)
        return ended

    def test_time_lines_run_their_moments_per_frame(self):
        code, log, err, chunks = self.run_built("world_timelines.gsrc")
        self.assertEqual(code, 0, log + err)
        self.assertIn("TMLN", [c[0] for c in chunks])
        runs = {}
        for tag, frame, time in (map(int, f) for f in lines(log, "M")):
            runs.setdefault(tag, []).append((frame, time))
        # (speed, loop, start position) of each follower in the room.
        followers = {1: (1, False, 0), 2: (0.5, True, 0), 3: (-1, True, 10), 4: (1, True, 0), 5: (2, False, 3)}
        for tag, (speed, loop, start) in followers.items():
            with self.subTest(tag=tag):
                self.assertEqual(runs.get(tag, []), m.time_line_moments([0, 5, 10], speed, loop, 40, start))
        # Speed 1 without looping: moment 0 in the first phase, 5 five phases
        # later, 10 five after that, then nothing.
        self.assertEqual(runs[1], [(1, 0), (6, 5), (11, 10)])
        # Looping wraps to 0 after 10: period 11 frames.
        self.assertEqual(runs[4][:6], [(1, 0), (6, 5), (11, 10), (12, 0), (17, 5), (22, 10)])

    def test_paths_are_followed_with_every_end_action(self):
        code, log, err, _ = self.run_built("world_paths.gsrc")
        self.assertEqual(code, 0, log + err)
        line = m.Path([(0, 0, 100), (40, 0, 50), (40, 30, 100)])
        curve = m.Path([(0, 0, 100), (60, 0, 100), (60, 60, 100)], kind=1, precision=3)
        square = m.Path([(0, 0, 100), (20, 0, 100), (20, 20, 100), (0, 20, 100)], closed=True)
        walkers = {
            1: m.Walker(0, 0, line, 3, 0, True), 2: m.Walker(0, 0, line, 3, 1, True),
            3: m.Walker(0, 0, line, 3, 2, True), 4: m.Walker(0, 0, line, 3, 3, True),
            5: m.Walker(200, 100, line, 3, 1, False), 6: m.Walker(0, 0, line, -3, 0, True),
            7: m.Walker(0, 0, curve, 2, 1, True, index=1), 8: m.Walker(0, 0, line, 3, 7, True),
            9: m.Walker(100, 200, square, 4, 2, False, index=2), 10: m.Walker(0, 0, line, 3, 1, True, scale=0),
        }
        reports = path_reports(log)
        ends = {}
        for tag in lines(log, "E"):
            ends.setdefault(int(tag[0]), []).append(int(tag[1]))
        for tag, walker in walkers.items():
            with self.subTest(tag=tag):
                self.assertEqual(ends.get(tag, []), self.assert_follows(reports, walker, 60, tag))

        def around_end(tag):
            """The reports just before and at the first end of `tag`."""
            frame = ends[tag][0]
            return reports[tag][frame - 2], reports[tag][frame - 1]

        def overshoot(before):
            # Where the step from `before` lands, past 1.
            return before + 3 * line.position(before)[2] / 100 / line.length

        # Restart: the step past 1 carries on from the overshoot (1.02 gives
        # 0.02).
        (_, _, _, before, _, _), (_, _, _, after, _, _) = around_end(2)
        self.assertGreater(overshoot(before), 1)
        self.assertAlmostEqual(after, overshoot(before) - 1, delta=TOLERANCE)
        # Reverse: mirrored back inside (1.02 gives 0.98) with a negative speed.
        (_, _, _, before, _, _), (_, _, _, pos, speed, _) = around_end(4)
        self.assertAlmostEqual(pos, 2 - overshoot(before), delta=TOLERANCE)
        self.assertEqual(speed, -3)
        # Continue: the start moved by the path's end-to-start vector (40, 30).
        _, (_, x, y, pos, _, _) = around_end(3)
        self.assertAlmostEqual(x, 40 + line.position(pos)[0], delta=TOLERANCE)
        self.assertAlmostEqual(y, 30 + line.position(pos)[1], delta=TOLERANCE)
        # Stop: one End Of Path, at position 1 with path_index -1 from then on.
        self.assertEqual(len(ends[1]), 1)
        self.assertEqual(reports[1][-1][3:], (1.0, 3.0, -1))
        # A negative speed starts at 1 and stops at 0; an unknown end action
        # stops at 1.
        self.assertGreater(reports[6][0][3], 0.9)
        self.assertEqual(reports[6][-1][3:], (0.0, -3.0, -1))
        self.assertEqual(reports[8][-1][3:], (1.0, 3.0, -1))
        # Path scale 0: the instance stays at the start and never ends.
        self.assertNotIn(10, ends)
        self.assertEqual({r[1:3] for r in reports[10]}, {(0.0, 0.0)})
        # motion_add (0, 2) then (90, 2): 2 pixels right and up each frame.
        x11 = [r[1] for r in reports[11]]
        y11 = [r[2] for r in reports[11]]
        self.assertAlmostEqual(x11[-1] - x11[0], 2 * 59, delta=0.01)
        self.assertAlmostEqual(y11[-1] - y11[0], -2 * 59, delta=0.01)


# ---- Hand-written chunks ----

def path_chunk(base, records):
    """A PATH payload laid out from the format table at file offset `base`
    (where the payload starts). records: None for an empty slot, or
    (name or None, kind, closed, precision, [(x, y, speed)])."""
    head = 4 + 4 * len(records)
    body, offsets, names = b"", [], b""
    name_at = {}
    for r in records:
        if r is None:
            offsets.append(0)
            continue
        offsets.append(base + head + len(body))
        _, kind, closed, precision, points = r
        body += struct.pack("<5I", 0, kind, closed, precision, len(points))
        body += b"".join(struct.pack("<3f", *p) for p in points)
    # Names follow the records; patch each record's name offset.
    body = bytearray(body)
    pos = 0
    for r in records:
        if r is None:
            continue
        if r[0] is not None:
            name_at[r[0]] = base + head + len(body) + len(names)
            names += r[0].encode() + b"\0"
            struct.pack_into("<I", body, pos, name_at[r[0]])
        pos += 20 + 12 * len(r[4])
    return struct.pack("<I", len(records)) + struct.pack("<%dI" % len(offsets), *offsets) + bytes(body) + names


def timeline_chunk(base, entries):
    """A TMLN payload at file offset `base`. entries: None or (name,
    [(time, code index)]). Each moment's action list is {1, offset of one
    36-byte action record whose +32 is the code index}."""
    head = 4 + 4 * len(entries)
    body = bytearray()
    offsets = []
    for e in entries:
        if e is None:
            offsets.append(0)
            continue
        at = base + head + len(body)
        offsets.append(at)
        name, moments = e
        entry = bytearray(struct.pack("<2I", 0, len(moments)) + b"\0" * (8 * len(moments)))
        lists = bytearray()
        for k, (time, code) in enumerate(moments):
            list_at = at + len(entry) + len(lists)
            struct.pack_into("<iI", entry, 8 + 8 * k, time, list_at)
            lists += struct.pack("<2I", 1, list_at + 8) + b"\0" * 32 + struct.pack("<I", code)
        name_at = at + len(entry) + len(lists)
        struct.pack_into("<I", entry, 0, name_at)
        body += entry + lists + name.encode() + b"\0"
        body += b"\0" * (-len(body) % 4)
    return struct.pack("<I", len(entries)) + struct.pack("<%dI" % len(offsets), *offsets) + bytes(body)


def decode_slots(image, payload_at, record):
    """A {count, offsets} chunk read back with struct: record(at) for each
    slot, None for an empty one."""
    n = struct.unpack_from("<I", image, payload_at)[0]
    offsets = struct.unpack_from("<%dI" % n, image, payload_at + 4)
    return [record(at) if at else None for at in offsets]


def text(image, at):
    return image[at:image.index(b"\0", at)].decode() if at else None


def decode_paths(image, payload_at):
    """PATH: [(name, kind, closed, precision, points)]."""
    def record(at):
        name_at, kind, closed, precision, count = struct.unpack_from("<5I", image, at)
        points = [struct.unpack_from("<3f", image, at + 20 + 12 * k) for k in range(count)]
        return (text(image, name_at), kind, closed, precision, points)
    return decode_slots(image, payload_at, record)


def decode_timelines(image, payload_at):
    """TMLN: [(name, [(time, code index)])], through each moment's action
    list to its first record's +32."""
    def record(at):
        name_at, count = struct.unpack_from("<2I", image, at)
        moments = []
        for k in range(count):
            time, lst = struct.unpack_from("<iI", image, at + 8 + 8 * k)
            action = struct.unpack_from("<I", image, lst + 4)[0]
            moments.append((time, struct.unpack_from("<I", image, action + 32)[0]))
        return (text(image, name_at), moments)
    return decode_slots(image, payload_at, record)


PATHS = [(u"pth_fix", 0, 0, 7, [(10, 10, 100), (50, 10, 50), (50, 40, 100)]), None,
         (None, 1, 5, 2, [(0, 0, 100), (32, 0, 100), (32, 32, 100), (0, 32, 100)])]
TIMELINES = [("tl_fix", [(0, 0), (7, 1)]), None]


class HandWrittenChunks(e2e.RunnerCase):
    build = e2e.Gamepack.build

    def image_with(self, path_payload=None, timeline_payload=None, damage=None):
        """The built probe game with hand-written PATH and TMLN chunks
        appended (nothing before them moves); `damage(image, path_at,
        timeline_at)` may change bytes afterwards."""
        with open(self.build("world_path_chunks.gsrc"), "rb") as data:
            image = bytearray(data.read())
        self.assertNotIn("PATH", [c[0] for c in chunk_list(image)])
        path_at = len(image) + 8
        image += b"PATH" + struct.pack("<I", 0)
        payload = path_payload or path_chunk(path_at, PATHS)
        image[path_at - 4:path_at] = struct.pack("<I", len(payload))
        image += payload
        timeline_at = len(image) + 8
        payload = timeline_payload or timeline_chunk(timeline_at, TIMELINES)
        image += b"TMLN" + struct.pack("<I", len(payload)) + payload
        struct.pack_into("<I", image, 4, len(image) - 8)
        if damage:
            damage(image, path_at, timeline_at)
        return image, path_at, timeline_at

    def run_image(self, image):
        log = os.path.join(self.dir, "g.log")
        code, out, err = self.run_runner("-game", self.write_game(bytes(image)), "-debugoutput", log)
        return code, read(log) if os.path.exists(log) else "", out + err

    def test_fixture_decodes_to_the_tables_and_the_runner_follows_it(self):
        image, path_at, timeline_at = self.image_with()
        # A second reader of the same bytes gives back what was laid out.
        paths = decode_paths(image, path_at)
        self.assertEqual([p and (p[0], p[1], p[2], p[3]) for p in paths],
                         [p and (p[0], p[1], p[2], p[3]) for p in PATHS])
        self.assertEqual([p and p[4] for p in paths], [p and [tuple(map(float, q)) for q in p[4]] for p in PATHS])
        self.assertEqual(decode_timelines(image, timeline_at), TIMELINES)
        self.assertIsNone(paths[2][0])  # a record without a name text
        code, log, err = self.run_image(image)
        self.assertEqual(code, 0, log + err)
        self.assertInOrder(log, ["Process Chunk: PATH   ", "Process Chunk: TMLN   ", "TimeLine_Prepare() \n"])
        # The moments of time line 0 at steps 0 and 7 run their code entries
        # with event type 100000, the time line as the object and the step as
        # the number.
        self.assertEqual(lines(log, "T"), [["100000", "0", "0", "1"], ["100000", "0", "7", "8"]])
        reports = path_reports(log)
        # Probe 1: the straight record (precision 7 kept as read, no effect).
        straight = m.Path(PATHS[0][4])
        self.assertEqual(PathsTimeLines.assert_follows(self, reports, m.Walker(0, 0, straight, 5, 0, True), 12, 1), [])
        # Probe 2: kind 1 and closed 5 (non-zero) make a closed smooth path;
        # its name offset is 0 and the load goes on with an empty name.
        smooth = m.Path(PATHS[2][4], kind=1, closed=True, precision=2)
        self.assertEqual(len(smooth.curve), 4 * 3 + 1)  # three points per corner, then the first again
        PathsTimeLines.assert_follows(self, reports, m.Walker(0, 0, smooth, 4, 1, True, index=2), 12, 2)

    def test_gamepack_writes_its_path_and_time_line_sections_as_the_tables_say(self):
        def payload(source, tag):
            with open(self.build(source), "rb") as data:
                image = data.read()
            pos = 8
            while image[pos:pos + 4] != tag:
                pos += 8 + struct.unpack_from("<I", image, pos + 4)[0]
            return image, pos + 8

        image, at = payload("world_paths.gsrc", b"PATH")
        self.assertEqual(decode_paths(image, at), [
            ("pth_line", 0, 0, 4, [(0, 0, 100), (40, 0, 50), (40, 30, 100)]),
            ("pth_curve", 1, 0, 3, [(0, 0, 100), (60, 0, 100), (60, 60, 100)]),
            ("pth_square", 0, 1, 4, [(0, 0, 100), (20, 0, 100), (20, 20, 100), (0, 20, 100)])])
        image, at = payload("world_timelines.gsrc", b"TMLN")
        (name, moments), = decode_timelines(image, at)
        self.assertEqual((name, [t for t, _ in moments]), ("tl_main", [0, 5, 10]))
        # Each moment's action names a code entry of its own.
        self.assertEqual(len({code for _, code in moments}), 3)

    def test_damaged_chunks_fail_the_load_naming_the_chunk(self):
        def put(at, value):
            return lambda image, p, t: struct.pack_into("<I", image, at(p, t), value(image, p, t))

        cases = [
            ("PATH count past the end", "chunk PATH", put(lambda p, t: p, lambda i, p, t: 1000)),
            ("PATH offset outside the file", "chunk PATH entry 0",
             put(lambda p, t: p + 4, lambda i, p, t: len(i) + 64)),
            ("PATH point count beyond the chunk", "chunk PATH entry 0: point count",
             put(lambda p, t: p + 16 + 16, lambda i, p, t: 1000)),
            ("PATH name offset outside the file", "chunk PATH entry 0: name offset",
             put(lambda p, t: p + 16, lambda i, p, t: len(i) + 8)),
            ("TMLN count past the end", "chunk TMLN", put(lambda p, t: t, lambda i, p, t: 1000)),
            ("TMLN offset outside the file", "chunk TMLN entry 0",
             put(lambda p, t: t + 4, lambda i, p, t: len(i) + 64)),
            ("TMLN moment count beyond the chunk", "chunk TMLN entry 0: moment count",
             put(lambda p, t: t + 12 + 4, lambda i, p, t: 1 << 28)),
            ("TMLN action list outside the file", "chunk TMLN entry 0: moment action list",
             put(lambda p, t: t + 12 + 12, lambda i, p, t: len(i) + 4)),
        ]
        for name, expected, damage in cases:
            with self.subTest(name):
                image, _, _ = self.image_with(damage=damage)
                code, log, out = self.run_image(image)
                self.assertEqual(code, 1, log + out)
                self.assertIn(expected, log + out)
                self.assertIn("Failed to load the game", log + out)


if __name__ == "__main__":
    unittest.main()
