"""The debugger's inspection commands through the real runner:
tests/games/debug_views.gsrc builds known state in its create event and
every step calls a(1) -> b(2, "two") -> c(3); a breakpoint on c stops it
there. Watches and breakpoint conditions are compiled by gamepack's blob
writer from assembly snippets; every record is decoded from the protocol
with struct and compared with the state the game's source builds (and the
game's own built-ins read back through watches).

Each group runs in a network namespace of its own (see CMakeLists.txt)."""
import os
import random
import struct
import subprocess
import tempfile
import time
import unittest

from test_debugger_e2e import GAMEPACK, GAMES, DebugCase, Reader, packet  # noqa: F401

ABSENT = 0xFFFFFFFF

INSTANCE_FIELDS = (
    [("id", "I"), ("object_index", "I")]
    + [(n, "f") for n in ("x", "y", "direction", "friction", "gravity", "gravity_direction", "hspeed", "vspeed",
                          "speed", "xprevious", "yprevious")]
    + [("sprite_index", "i"), ("image_alpha", "f"), ("image_angle", "f"), ("image_blend", "I"),
       ("image_index", "f"), ("image_number", "I"), ("image_speed", "f"), ("image_xscale", "f"),
       ("image_yscale", "f")]
    + [("alarm%d" % i, "i") for i in range(12)]
    + [("path_index", "i"), ("path_position", "f"), ("path_positionprevious", "f"), ("path_endaction", "I")]
    + [(n, "f") for n in ("path_scale", "path_speed", "path_orientation", "xstart", "ystart")]
    + [("persistent", "I"), ("depth", "f"), ("visible", "I"), ("mask_index", "i"), ("solid", "I")]
    + [(n, "i") for n in ("bbox_top", "bbox_bottom", "bbox_left", "bbox_right")]
    + [(n, "f") for n in ("sprite_w", "sprite_h", "sprite_xo", "sprite_yo")]
    + [("phy_active", "I"), ("phy_fixed_rotation", "I"), ("phy_angular_velocity", "f")]
    + [(n, "f") for n in ("phy_lvx", "phy_lvy", "phy_speed_x", "phy_speed_y", "phy_position_x", "phy_position_y",
                          "phy_rotation")]
    + [("phy_bullet", "I"), ("phy_com_x", "f"), ("phy_com_y", "f"), ("phy_dynamic", "I"), ("phy_kinematic", "I"),
       ("phy_inertia", "f"), ("phy_mass", "f"), ("phy_sleeping", "I")]
    + [("timeline_index", "i"), ("timeline_running", "I"), ("timeline_speed", "f"), ("timeline_position", "f"),
       ("timeline_loop", "I")])


def value(r):
    kind = r.u32()
    k = kind & 0xFFFFFF
    if k in (0, 13):
        return r.take("<d")
    if k == 1:
        return r.string()
    if k in (2, 3, 6):
        return ("ref", k, r.u64())
    if k == 7:
        return r.s32()
    if k == 10:
        return r.u64()
    return ("kind", k)


def variable_map(r):
    return dict((r.s32(), value(r)) for _ in range(r.u32()))


def instance(r, layer=True):
    rec = dict((name, r.take("<" + fmt)) for name, fmt in INSTANCE_FIELDS)
    if layer:
        rec["layer"] = r.f32()
    rec["vars"] = variable_map(r)
    return rec


def ide_string(text):
    data = text.encode() + b"\0"
    return struct.pack("<I", len(data)) + data


class InspectCase(DebugCase):
    source = "debug_views.gsrc"

    @classmethod
    def setUpClass(cls):
        cls.built = tempfile.TemporaryDirectory()
        cls.games = {}
        with open(os.path.join(GAMES, cls.source)) as f:
            text = f.read()
        for kind, header in (("layer", ""), ("older", "version 1\n")):
            src = os.path.join(cls.built.name, kind + ".gsrc")
            with open(src, "w") as f:
                f.write(text.replace("[header]\n", "[header]\n" + header, 1))
            out = os.path.join(cls.built.name, kind + ".win")
            made = subprocess.run([GAMEPACK, "build", src, "-o", out], capture_output=True)
            assert made.returncode == 0, made.stderr.decode(errors="replace")
            cls.games[kind] = out
        for kind, name in (("objects", "debug_objects.gsrc"), ("probe", "debug_probe.gsrc")):
            out = os.path.join(cls.built.name, kind + ".win")
            made = subprocess.run([GAMEPACK, "build", os.path.join(GAMES, name), "-o", out], capture_output=True)
            assert made.returncode == 0, made.stderr.decode(errors="replace")
            cls.games[kind] = out
        cls.dump = ""

    def blob(self, asm, name="watch"):
        """A compiled expression from gamepack's blob writer."""
        src = os.path.join(self.built.name, "snippet.asm")
        out = os.path.join(self.built.name, "snippet.blob")
        with open(src, "w") as f:
            f.write(asm)
        made = subprocess.run([GAMEPACK, "blob", src, "-o", out, "--name", name], capture_output=True)
        self.assertEqual(made.returncode, 0, made.stderr.decode(errors="replace"))
        with open(out, "rb") as f:
            return f.read()

    def watch(self, conn, *blobs):
        payload = struct.pack("<I", len(blobs))
        for i, b in enumerate(blobs):
            payload += struct.pack("<I", 100 + i) + b
        r = self.request(conn, 10, payload)
        got = []
        for i in range(len(blobs)):
            self.assertEqual(r.u32(), 100 + i)
            got.append(value(r))
        self.assertEqual(r.pos, len(r.data))
        return got

    def stop_in_c(self, condition=b""):
        self.launch()
        conn = self.connect()
        got = self.structure(conn)
        address = got["SCRT"]["c"][1][0]
        self.breakpoint(conn, address, True, condition)
        conn.sendall(packet(4))
        self.poll_status(conn, lambda s, _: s["paused"] == 1 and "state built" in self.output())
        return conn, address, got

    @staticmethod
    def past_the_code(blob):
        """The blob with its first variable link's offset moved past the code."""
        bad = bytearray(blob)
        name_len = struct.unpack_from("<I", bad, 0)[0]
        code_len = struct.unpack_from("<I", bad, 4 + name_len)[0]
        at = 4 + name_len + 4 + code_len + 4  # the first link's name
        at += 4 + struct.unpack_from("<I", bad, at)[0] + 4 + 4  # its first offset
        struct.pack_into("<I", bad, at, code_len + 64)
        return bytes(bad)

    def paused_state(self, conn, flags, layer=True):
        r = self.request(conn, 11, struct.pack("<i", flags))
        self.assertEqual(r.u32(), 1, "not paused")
        r.u32()
        self.assertEqual(r.u64(), 0)
        return r

    def skip_frame(self, r):
        """The paused position, self and other, locals, the instance flag and
        the call stack, with flags 8 (no bit 4, 5 or 6 set)."""
        r.u64()
        r.u32()
        r.u32()
        r.u32()
        self.assertEqual(r.u32(), 0)  # locals without bit 4
        self.assertEqual(r.u32(), 0)  # no instance record without bit 5
        self.assertEqual(r.u32(), ABSENT)  # no call stack without bit 6

    def read_globals(self, r, layer=True):
        out = {}
        for _ in range(r.u32()):
            index = r.s32()
            name = None
            if layer:
                n = r.u32()
                if n:
                    r.pos -= 4
                    name = r.string()
            out[index] = (name, value(r))
        return out

    def ds_page(self, r, kind):
        if kind == 5:
            width = r.u32()
            if width == ABSENT:
                return None
            height, columns = r.u32(), r.u32()
            return (width, height, columns, [value(r) for _ in range(columns * height)])
        size = r.u32()
        if size == ABSENT:
            return None
        count = r.u32()
        n = count if count < 0x80000000 else 0
        if kind == 4:
            return (size, count, [(value(r), r.take("<d")) for _ in range(n)])
        if kind == 1:
            return (size, count, [(value(r), value(r)) for _ in range(n)])
        return (size, count, [value(r) for _ in range(n)])


class DebugViewRecords(InspectCase):
    def test_instances_data_structures_arrays_buffers_pixels(self):
        conn, _, got = self.stop_in_c()
        names = dict((v, k) for k, v in got["FUNC"][2].items())
        globals_ = dict((v, k) for k, v in got["FUNC"][1].items())

        # 7: the controller, a missing id.
        r = self.request(conn, 7, struct.pack("<3I", 2, 100010, 999999))
        self.assertEqual(r.u32(), 2)
        self.assertEqual((r.u32(), r.u32()), (100010, 1))
        ctl = instance(r)
        self.assertEqual((r.u32(), r.u32()), (999999, 0))
        self.assertEqual(r.pos, len(r.data))
        self.assertEqual((ctl["id"], ctl["x"], ctl["y"], ctl["hspeed"], ctl["speed"]), (100010, 20, 20, 3, 3))
        self.assertEqual((ctl["alarm0"], ctl["alarm1"], ctl["path_index"], ctl["sprite_index"]), (5, -1, -1, -1))
        self.assertEqual((ctl["image_xscale"], ctl["image_alpha"], ctl["image_blend"]), (1, 1, 0xFFFFFF))
        self.assertEqual([ctl[n] for n in ("sprite_w", "sprite_h", "sprite_xo", "sprite_yo")], [0, 0, 0, 0])
        self.assertTrue(all(v == 0 for n, v in ctl.items() if n.startswith("phy_")), ctl)
        self.assertEqual((ctl["xstart"], ctl["ystart"], ctl["timeline_index"]), (0, 0, -1))
        self.assertEqual(ctl["vars"].get(names["score_v"]), 42, (ctl["vars"], names))
        arr = ctl["vars"][names["arr"]]
        self.assertEqual(arr[:2], ("ref", 2))

        # Globals by their ids from the game structure (command 11, bit 3).
        r = self.paused_state(conn, 8)
        self.skip_frame(r)
        glob = self.read_globals(r)
        ids = dict((n, glob[i][1]) for n, i in globals_.items() if i in glob)
        lst, stk, que, pri, mp, g1, g2 = (int(ids[n]) for n in ("lst", "stk", "que", "pri", "map", "g1", "g2"))

        # 13: pages of every kind, and an index that names nothing.
        asks = [(0, lst, 100), (0, lst, -1), (2, stk, 0), (3, que, 0), (3, que, 1), (4, pri, 0), (1, mp, 0),
                (5, g1, -1), (5, g2, -1), (5, g1, 3), (5, g1, 10), (0, 4321, 0), (0, lst, 130)]
        payload = struct.pack("<I", len(asks)) + b"".join(struct.pack("<IIi", *a) for a in asks)
        r = self.request(conn, 13, payload)
        self.assertEqual(r.u32(), len(asks))
        pages = []
        for kind, index, start in asks:
            self.assertEqual((r.u32(), r.u32(), r.s32()), (kind, index, max(start, 0)))
            pages.append(self.ds_page(r, kind))
        self.assertEqual(r.pos, len(r.data))
        self.assertEqual(pages[0], (120, 20, list(range(100, 120))))
        self.assertEqual(pages[1], (120, 0, []))
        self.assertEqual(pages[2], (3, 3, [3, 2, 1]))
        self.assertEqual(pages[3], (2, 2, [6, 7]))
        self.assertEqual(pages[4], (2, 1, [7]))
        self.assertEqual(pages[5], (2, 2, [("a", 10), ("b", 20)]))
        self.assertEqual((pages[6][0], pages[6][1], sorted(pages[6][2])), (2, 2, [("k1", 1), ("k2", 2)]))
        width, height, columns = pages[7][:3]
        self.assertEqual((width, height, columns, len(pages[7][3])), (10, 40, 10, 400))
        self.assertEqual(pages[7][3][3 * 40 + 5], 77)
        self.assertEqual(pages[8][:3] + (len(pages[8][3]),), (10, 41, 0, 0))
        self.assertEqual(pages[9][:3], (10, 40, 1))
        self.assertEqual(pages[9][3][5], 77)
        # A column past the grid: none, and no cell read.
        self.assertEqual(pages[10], (10, 40, 0, []))
        self.assertEqual(pages[11], None)
        # A start past the end: the negative count as its two's complement.
        self.assertEqual(pages[12], (120, (120 - 130) & 0xFFFFFFFF, []))

        # 12: the array of 11 rows, and an address nobody sent.
        bogus = arr[2] ^ 0x5A5A5A50
        payload = struct.pack("<I", 3) + struct.pack("<Qi", arr[2], -1) + struct.pack("<Qi", arr[2], 0) + \
            struct.pack("<Qi", bogus, 0)
        r = self.request(conn, 12, payload)
        self.assertEqual(r.u32(), 3)
        self.assertEqual((r.u64(), r.u32(), r.u32(), r.u32()), (arr[2], 11, 0, 0))
        self.assertEqual((r.u64(), r.u32(), r.u32(), r.u32()), (arr[2], 11, 0, 10))
        rows = []
        for _ in range(10):
            rows.append([value(r) for _ in range(r.u32())])
        self.assertEqual(rows, [[float(i)] for i in range(10)])
        self.assertEqual((r.u64(), r.u32(), r.u32(), r.u32()), (bogus, 0, 0, 0))
        self.assertEqual(r.pos, len(r.data))

        # 16: page 5 of the 3000-byte buffer, a missing buffer.
        buf = int(ids["buf"])
        r = self.request(conn, 16, struct.pack("<iiIiI", 2, buf, 5, 777, 0))
        self.assertEqual(r.u32(), 2)
        self.assertEqual(r.u32(), buf)
        size, type_, align, position, offset, count = (r.u32() for _ in range(6))
        self.assertEqual((size, type_, align, position, offset, count), (3000, 0, 1, 3000, 2048, 952))
        self.assertEqual(r.take("<%ds" % count), bytes(i & 255 for i in range(2048, 3000)))
        self.assertEqual((r.u32(), r.u32()), (777, ABSENT))

        # 18: the red surface as RGBA, a missing surface.
        surf = int(ids["surf"])
        r = self.request(conn, 18, struct.pack("<iIIII", 2, surf, 0, 4242, 0))
        texture, surface, w, h, n = r.s32(), r.s32(), r.u32(), r.u32(), r.u32()
        self.assertEqual((surface, w, h, n), (surf, 4, 2, 32))
        self.assertGreaterEqual(texture, 0)
        self.assertEqual(r.take("<32s"), bytes([255, 0, 0, 255]) * 8)
        self.assertEqual(r.s32(), -1)
        self.assertEqual(r.pos, len(r.data))
        conn.sendall(packet(20))
        conn.close()
        self.finish(self.procs[0])


class DebugViewPaused(InspectCase):
    def test_watches_writes_paused_state_and_call_stack(self):
        conn, c_address, got = self.stop_in_c()
        globals_ = dict((v, k) for k, v in got["FUNC"][1].items())
        local_sets = got["FUNC"][3]

        # 10: x + 1 on self, an unknown variable, a blob whose links point
        # past its code.
        x_plus_1 = self.blob("push.v builtin.x\npush.i 1\nconv.i.v\nadd.v.v\nret.v\n")
        unknown = self.blob("push.v self.never_declared_anywhere\nret.v\n")
        no_function = self.blob("call.i no_such_function_here 0\nret.v\n")
        bad = self.past_the_code(x_plus_1)
        self.assertEqual(self.watch(conn, x_plus_1, unknown, bad, no_function),
                         [21.0, "Unable to evaluate", "Unable to evaluate", "Unable to evaluate"])
        # A string of the blob's own table.
        self.assertEqual(self.watch(conn, self.blob('push.s "from the blob"\nconv.s.v\nret.v\n')),
                         ["from the blob"])

        # 17: each kind written, read back by the game's own built-ins.
        r = self.paused_state(conn, 8)
        self.skip_frame(r)
        glob = self.read_globals(r)
        ids = dict((n, int(glob[i][1])) for n, i in globals_.items() if i in glob and isinstance(glob[i][1], float))
        # made_at_run is named in the first record that holds it; the
        # declared globals were named by the game structure.
        self.assertEqual([(name, v) for name, v in glob.values() if name is not None], [("made_at_run", 1.0)],
                         (glob, globals_))
        self.wait_output("Sending global name: varind:")

        def write(kind, index, pos, second, number=None, text=None):
            data = struct.pack("<5I", kind, index, pos, second, 1 if text is not None else 0)
            data += ide_string(text) if text is not None else struct.pack("<d", number)
            r = self.request(conn, 17, data)
            answer = r.u32()
            self.assertEqual(r.pos, len(r.data))
            return answer

        self.assertEqual(write(0, ids["lst"], 3, 0, text="three"), 1)
        self.assertEqual(write(1, ids["map"], 0, 0, number=11), 1)
        self.assertEqual(write(2, ids["stk"], 0, 0, number=33), 1)
        self.assertEqual(write(3, ids["que"], 1, 0, number=77), 1)
        self.assertEqual(write(4, ids["pri"], 0, 0, text="A"), 1)
        self.assertEqual(write(5, ids["g1"], 9, 39, number=-5), 1)
        # Refused: the queue's size as position, a cell outside, a missing list.
        self.assertEqual(write(3, ids["que"], 2, 0, number=1), 0)
        self.assertEqual(write(5, ids["g1"], 10, 0, number=1), 0)
        self.assertEqual(write(0, 9999, 0, 0, number=1), 0)
        read = lambda fn, *a: self.watch(conn, self.blob(
            "".join("push.i %d\nconv.i.v\n" % v for v in reversed(a)) + "call.i %s %d\nret.v\n" % (fn, len(a))))[0]
        self.assertEqual(read("ds_list_find_value", ids["lst"], 3), "three")
        self.assertEqual(read("ds_stack_top", ids["stk"]), 33)
        self.assertEqual(read("ds_queue_tail", ids["que"]), 77)
        self.assertEqual(read("ds_grid_get", ids["g1"], 9, 39), -5)
        self.assertEqual(read("ds_priority_find_max", ids["pri"]), "b")
        self.assertEqual(read("ds_priority_find_min", ids["pri"]), "A")
        map_values = sorted([self.watch(conn, self.blob(
            'push.s "%s"\nconv.s.v\npush.i %d\nconv.i.v\ncall.i ds_map_find_value 2\nret.v\n'
            % (k, ids["map"])))[0] for k in ("k1", "k2")])
        self.assertIn(11.0, map_values)

        self.assertEqual(self.watch(conn, self.blob("call.i draw_get_colour 0\nret.v\n")), [0xFF0000])
        alpha = self.watch(conn, self.blob("call.i draw_get_alpha 0\nret.v\n"))[0]
        self.assertAlmostEqual(alpha, 0.5, delta=0.01)

        # 11: the position, self and other, locals, the instance record and
        # the call stack c <- b(2, "two") <- a(1) <- the step event.
        r = self.paused_state(conn, 0x7F)
        self.assertEqual((r.u64(), r.u32()), (c_address, 0))
        self.assertEqual((r.u32(), r.u32()), (100010, 100010))
        self.assertEqual(variable_map(r), {})
        self.assertEqual(r.u32(), 1)
        self.assertEqual(instance(r)["x"], 20)
        args = [value(r) for _ in range(r.u32())]
        self.assertEqual(args, [3.0])
        stack = []
        for _ in range(r.u32()):
            address, position, self_id, other_id = r.u64(), r.u32(), r.u32(), r.u32()
            call_args = [value(r) for _ in range(r.u32())]
            stack.append((address, self_id, other_id, call_args, variable_map(r)))
        scripts = got["SCRT"]
        step_address = [e[3] for e in got["OBJ_"]["obj_ctl"][3] if e[0] == 3][0]
        tmp = [k for k, v in local_sets["bvl_Script_a"].items() if v == "tmp"][0]
        self.assertEqual([s[0] for s in stack], [scripts["b"][1][0], scripts["a"][1][0], step_address])
        self.assertEqual([s[3] for s in stack], [[2.0, "two"], [1.0], []])
        self.assertEqual([(s[1], s[2]) for s in stack], [(100010, 100010)] * 3)
        self.assertEqual(stack[1][4], {tmp: 9.0})
        # Globals: made_at_run named in the first record that holds it, then
        # u32 0; declared globals were named by the game structure.
        later = self.read_globals(r)
        self.assertIn((None, 1.0), later.values())
        self.assertTrue(all(name is None for name, _ in later.values()), later)
        self.assertEqual(r.string(), "")  # captured output (layer games: tags instead)
        counts = [r.u32() for _ in range(6)]
        self.assertTrue(all(n >= 1 for n in counts), counts)
        listed = [(r.u32(), r.u32()) for _ in range(r.u32())]
        self.assertEqual(listed, [(100010, got["OBJ_"]["obj_ctl"][0])])
        self.assertEqual(r.u32(), 38)
        r.take("<35I")
        self.assertEqual((r.u32(), r.u32(), r.u32()), (0xFF0000, round(alpha * 255), 0))
        surfaces = r.s32()
        self.assertGreaterEqual(surfaces, 1)
        r.s32()
        ids_listed = [r.u32() for _ in range(r.u32())]
        self.assertIn(ids["surf"], ids_listed)
        self.assertEqual(r.string(), "")  # no pending error
        self.assertEqual(r.pos, len(r.data))

        # Hostile: random addresses for 8 and 12 answer absent.
        rnd = random.Random(96)
        addresses = [0] + [rnd.getrandbits(64) for _ in range(20)]
        r = self.request(conn, 8, struct.pack("<I", len(addresses)) + b"".join(struct.pack("<Q", a) for a in addresses))
        self.assertEqual(r.u32(), len(addresses))
        self.assertEqual([(r.u64(), r.u32()) for _ in addresses], [(a, 0) for a in addresses])
        r = self.request(conn, 12, struct.pack("<I", len(addresses)) +
                         b"".join(struct.pack("<Qi", a, 0) for a in addresses))
        self.assertEqual(r.u32(), len(addresses))
        self.assertEqual([(r.u64(), r.u32(), r.u32(), r.u32()) for _ in addresses], [(a, 0, 0, 0) for a in addresses])
        # Counts the packet cannot hold.
        for command in (7, 8, 10, 12, 13, 16, 18):
            r = self.request(conn, command, struct.pack("<I", 0xFFFFFFF0) + b"\x01" * 7)
        conn.sendall(packet(20))
        conn.close()
        self.finish(self.procs[0])


class DebugViewConditions(InspectCase):
    def test_condition_stops_once_x_passes_100(self):
        condition = self.blob("push.v builtin.x\npush.i 100\nconv.i.v\nset.v.v gt\nconv.b.v\nret.v\n", "cond")
        conn, _, _ = self.stop_in_c(condition=condition)
        x = self.blob("push.v builtin.x\nret.v\n")
        self.assertEqual(self.watch(conn, x), [111.0])
        conn.sendall(packet(4))
        self.poll_status(conn, lambda s, _: s["paused"] == 1)
        self.assertEqual(self.watch(conn, x), [124.0])
        conn.sendall(packet(20))
        conn.close()
        self.finish(self.procs[0])

    def test_a_refused_condition_counts_as_failed_and_stops(self):
        x = self.blob("push.v builtin.x\nret.v\n")
        condition = self.past_the_code(self.blob("push.v builtin.x\npush.i 100\nconv.i.v\nset.v.v gt\n"
                                                 "conv.b.v\nret.v\n", "cond"))
        conn, _, _ = self.stop_in_c(condition=condition)
        self.assertEqual(self.watch(conn, x), [20.0])
        conn.sendall(packet(20))
        conn.close()
        self.finish(self.procs[0])


class DebugViewModes(InspectCase):
    def stop_in_probe(self):
        """The script-object game stopped at a breakpoint on probe."""
        proc = self.launch("objects")
        conn = self.connect()
        got = self.structure(conn)
        probe = got["SCRT"]["probe"][1][0]
        self.breakpoint(conn, probe, True)
        self.poll_status(conn, lambda s, _: s["paused"] == 1)
        return proc, conn, got, probe

    def end_probe(self, proc, conn, probe):
        """A watch that stores: the game ends once it runs again."""
        self.assertEqual(self.watch(conn, self.blob(
            "push.i 1\nconv.i.v\npop.v.v global.done\npush.i 0\nconv.i.v\nret.v\n")), [0])
        self.breakpoint(conn, probe, False)
        conn.sendall(packet(4))
        self.wait_output("probed", timeout=10)
        conn.close()
        self.finish(proc)

    def test_script_objects_by_address(self):
        proc, conn, got, probe = self.stop_in_probe()
        r = self.paused_state(conn, 64)
        self.assertEqual((r.u64(), r.u32()), (probe, 0))
        # Script-object mode: self and other as object values.
        self.assertEqual([value(r)[1] for _ in range(2)], [6, 6])
        self.assertEqual((r.u32(), r.u32()), (0, 0))
        args = [value(r) for _ in range(r.u32())]
        self.assertEqual([a[:2] for a in args], [("ref", 6)])
        o = args[0][2]
        r = self.request(conn, 8, struct.pack("<IQQ", 2, o, o + 16))
        self.assertEqual(r.u32(), 2)
        self.assertEqual((r.u64(), r.u32()), (o, 1))
        props = dict((r.string(), value(r)) for _ in range(r.u32()))
        self.assertEqual(props, {"name": "obj", "n": 5})
        self.assertEqual((r.u64(), r.u32()), (o + 16, 0))
        self.assertEqual(r.pos, len(r.data))
        self.end_probe(proc, conn, probe)

    def test_script_object_globals_are_named_by_the_global_objects_slots(self):
        proc, conn, got, probe = self.stop_in_probe()
        # Past one whole call of probe (the next step's stop), so global.seen
        # is set too.
        frames_of = self.blob("push.v global.frames\nret.v\n")
        first = self.watch(conn, frames_of)[0]
        conn.sendall(packet(4))
        self.poll_status(conn, lambda s, _: s["paused"] == 1 and self.watch(conn, frames_of)[0] > first)
        named = got["FUNC"][1]
        self.assertEqual(sorted(named.values()), ["done", "frames", "o", "seen"])

        def globals_record():
            r = self.paused_state(conn, 8)
            self.assertEqual((r.u64(), r.u32()), (probe, 0))
            self.assertEqual([value(r)[:2] for _ in range(2)], [("ref", 6)] * 2)  # self and other
            self.assertEqual((r.u32(), r.u32(), r.u32()), (0, 0, ABSENT))  # no locals, instance, call stack
            return self.read_globals(r)

        glob = globals_record()
        # Every index is named exactly once: by the game structure or by
        # this first record, never by both.
        for index, (name, _) in glob.items():
            self.assertTrue((index in named) != (name is not None), (index, name, named.get(index)))
        by_name = dict((named.get(i, n), v) for i, (n, v) in glob.items())
        # The game's own code reads the same globals through a watch.
        frames, o = self.watch(conn, frames_of, self.blob("push.v global.o\nret.v\n"))
        self.assertEqual(by_name["done"], 0)
        self.assertEqual(by_name["frames"], frames)
        self.assertGreaterEqual(frames, 1)
        self.assertEqual(o[:2], ("ref", 6))
        self.assertEqual(by_name["o"], o)
        self.assertEqual(by_name["seen"], o)
        self.assertNotIn("hits", by_name)  # an instance variable, not a global
        # The global object's own properties are globals of this game too.
        self.assertEqual(by_name["Infinity"], float("inf"))
        self.assertEqual(by_name["global"][:2], ("ref", 6))
        # A second record names nothing again.
        again = globals_record()
        self.assertEqual(sorted(again), sorted(glob))
        self.assertTrue(all(name is None for name, _ in again.values()), again)
        self.end_probe(proc, conn, probe)

    def test_pending_error_text_is_sent_once(self):
        proc = self.launch("probe", DBG_MODE="error")
        conn = self.connect()
        conn.sendall(packet(4))
        self.poll_status(conn, lambda s, _: s["paused"] == 1 and "tick" in self.output())
        texts = []
        for _ in range(2):
            r = self.paused_state(conn, 0)
            self.assertNotEqual(r.u64(), 0xFFFFFFFFFFFFFFFF, "no frame at the error")
            r.u32()
            self.assertEqual(r.u32(), 100010)
            r.u32()
            self.assertEqual((r.u32(), r.u32(), r.u32(), r.u32()), (0, 0, ABSENT, 0))
            r.string()
            r.take("<6I")
            self.assertEqual((r.u32(), r.u32(), r.u32()), (0, 0, 0))
            texts.append(r.string())
            self.assertEqual(r.pos, len(r.data))
        self.assertIn("not set before reading it", texts[0])
        self.assertEqual(texts[1], "")
        conn.sendall(packet(4))
        self.finish(proc, exit_code=None)

    def test_older_game_records(self):
        self.launch("older")
        conn = self.connect()
        conn.sendall(packet(4))
        self.poll_status(conn, lambda s, _: "state built" in self.output(), layer=False)
        # Running: globals, data-structure counts and the instance list.
        r = self.request(conn, 11, struct.pack("<i", 9))
        self.assertEqual(r.u32(), 0)
        glob = self.read_globals(r, layer=False)
        self.assertIn(1.0, [v for _, v in glob.values()])  # made_at_run
        counts = [r.u32() for _ in range(6)]
        self.assertEqual(counts, [1, 1, 1, 1, 1, 2])  # list, stack, map, queue, priority, grids
        self.assertEqual([(r.u32(), r.u32()) for _ in range(r.u32())], [(100010, 0)])
        self.assertEqual(r.pos, len(r.data))
        conn.sendall(packet(3))
        self.poll_status(conn, lambda s, _: s["paused"] == 1, layer=False)
        r = self.request(conn, 7, struct.pack("<2I", 1, 100010))
        self.assertEqual((r.u32(), r.u32(), r.u32()), (1, 100010, 1))
        rec = instance(r, layer=False)
        self.assertEqual(r.pos, len(r.data))
        # Paused between frames: x has moved by 10 a step and hspeed 3.
        self.assertEqual((rec["id"], rec["y"], rec["hspeed"]), (100010, 20, 3))
        self.assertEqual((rec["x"] - 10) % 13, 0)
        self.assertEqual(rec["vars"].get(100000), 42)
        # Globals carry no names in older games.
        r = self.paused_state(conn, 8)
        self.assertEqual(r.u64(), 0xFFFFFFFFFFFFFFFF)
        glob = self.read_globals(r, layer=False)
        self.assertIn(1.0, [v for _, v in glob.values()])
        conn.close()



if __name__ == "__main__":
    unittest.main()
