"""The remote debugger link through the real runner: tests/games/debug_probe.gsrc
(built by gamepack with its .qbdebug file) waits for a debugger on port 6502;
the client here is written from the protocol alone with python's socket and
struct modules: the connect handshake, command packets {0xBE11C0DE, 44, size,
command, ...} and the replies {0xBE11C0DE, size, command, data}.

Every group runs in a network namespace of its own (see CMakeLists.txt), so
the fixed ports 6502..6506 are never shared with another test."""
import os
import re
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "runner", "e2e"))
from test_runner_e2e import GAMEPACK, GAMES, RUNNER, SANITIZER_EXIT, RunnerCase  # noqa: E402
from test_network_e2e import ANSWER, GREETING, REPLY, recv_exactly  # noqa: E402

MAGIC = 0xBE11C0DE
PORT = 6502


def packet(command, payload=b"", size=None):
    body = struct.pack("<I", command) + payload
    return struct.pack("<3I", MAGIC, 44, 12 + len(body) if size is None else size) + body


class Reader:
    """Little-endian reads over a reply; a read past the end fails the test."""

    def __init__(self, data, pos=0):
        self.data, self.pos = data, pos

    def take(self, fmt):
        n = struct.calcsize(fmt)
        if self.pos + n > len(self.data):
            raise AssertionError("reply ends at %d, wanted %d more bytes" % (len(self.data), self.pos + n))
        values = struct.unpack_from(fmt, self.data, self.pos)
        self.pos += n
        return values[0] if len(values) == 1 else values

    def u16(self):
        return self.take("<H")

    def u32(self):
        return self.take("<I")

    def s32(self):
        return self.take("<i")

    def u64(self):
        return self.take("<Q")

    def f32(self):
        return self.take("<f")

    def string(self):
        n = self.u32()
        text = self.take("<%ds" % n)
        assert n >= 1 and text[-1:] == b"\0", "string without its NUL: %r" % text
        return text[:-1].decode()

    def padded(self):
        n = self.u32()
        data = self.take("<%ds" % n)
        self.take("<%dx" % ((4 - n % 4) % 4))
        return data

    def tag(self):
        return struct.pack(">I", self.u32()).decode()


def source_with(extra_header):
    with open(os.path.join(GAMES, "debug_probe.gsrc")) as f:
        text = f.read()
    return text.replace("[header]\n", "[header]\n" + extra_header, 1)


class DebugCase(RunnerCase):
    @classmethod
    def setUpClass(cls):
        cls.built = tempfile.TemporaryDirectory()
        cls.games = {}
        for kind, header in (("layer", ""), ("older", "version 1\n")):
            src = os.path.join(cls.built.name, kind + ".gsrc")
            with open(src, "w") as f:
                f.write(source_with(header))
            out = os.path.join(cls.built.name, kind + ".win")
            made = subprocess.run([GAMEPACK, "build", src, "-o", out], capture_output=True)
            assert made.returncode == 0, made.stderr.decode(errors="replace")
            cls.games[kind] = out
        dumped = subprocess.run([GAMEPACK, "dump", cls.games["layer"]], capture_output=True)
        assert dumped.returncode == 0, dumped.stderr.decode(errors="replace")
        cls.dump = dumped.stdout.decode()

    @classmethod
    def tearDownClass(cls):
        cls.built.cleanup()

    def setUp(self):
        super().setUp()
        self.procs = []
        self.conns = []

    def tearDown(self):
        for c in self.conns:
            c.close()
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        super().tearDown()

    def launch(self, kind="layer", ini=None, **env):
        game = os.path.join(self.game_dir, "game.win")
        with open(self.games[kind], "rb") as f, open(game, "wb") as out:
            out.write(f.read())
        with open(self.games[kind][:-4] + ".qbdebug", "rb") as f, open(game[:-4] + ".qbdebug", "wb") as out:
            self.debug_file = f.read()
            out.write(self.debug_file)
        if ini is not None:
            with open(os.path.join(self.game_dir, "options.ini"), "w") as f:
                f.write("[DEFAULT]\n" + ini + "\n")
        full = self.runner_env()
        full.update({k: str(v) for k, v in env.items()})
        self.out_path = os.path.join(self.dir, "out.txt")
        self.out_file = open(self.out_path, "wb")
        proc = subprocess.Popen([RUNNER, "-game", game], cwd=self.dir, env=full, stdout=self.out_file,
                                stderr=subprocess.PIPE)
        self.procs.append(proc)
        return proc

    def output(self):
        with open(self.out_path, "rb") as f:
            return f.read().decode(errors="replace")

    def wait_output(self, text, timeout=60):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if text in self.output():
                return
            time.sleep(0.05)
        self.fail("never printed %r:\n%s" % (text, self.output()))

    def finish(self, proc, timeout=90, exit_code=0):
        try:
            _, err = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate()
            self.fail("the game did not end:\n%s" % self.output())
        err = err.decode(errors="replace")
        self.assertNotIn("Sanitizer", err, err)
        self.assertNotIn("runtime error:", err, err)
        self.assertNotEqual(proc.returncode, SANITIZER_EXIT, err)
        if exit_code is not None:
            self.assertEqual(proc.returncode, exit_code, self.output() + err)
        return self.output()

    def connect(self, port=PORT, handshake=True):
        self.wait_output("[DbgServer]%d\n" % port)
        conn = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.conns.append(conn)
        if handshake:
            self.assertEqual(recv_exactly(conn, len(GREETING)), GREETING)
            conn.sendall(ANSWER)
            self.assertEqual(recv_exactly(conn, 12), REPLY)
        return conn

    def reply(self, conn, with_command=True):
        head = recv_exactly(conn, 8, timeout=30)
        self.assertEqual(len(head), 8, "the link closed")
        magic, size = struct.unpack("<2I", head)
        self.assertEqual(magic, MAGIC)
        data = head + recv_exactly(conn, size - 8, timeout=30)
        self.assertEqual(len(data), size)
        return Reader(data, 12 if with_command else 8)

    def request(self, conn, command, payload=b""):
        conn.sendall(packet(command, payload))
        r = self.reply(conn)
        self.assertEqual(struct.unpack_from("<I", r.data, 8)[0], command)
        return r

    def read_status(self, r, layer=True):
        s = {"paused": r.u32(), "echo": r.u32()}
        if layer:
            s["samples"] = [r.f32() for _ in range(r.u32())]
            s["fps"] = r.s32()
        else:
            s["average"] = r.s32()
        s["memory"] = r.u32()
        self.assertEqual(r.u64(), 0)
        s["tags"] = []
        if layer:
            for _ in range(r.u16()):
                kind = r.u16()
                s["tags"].append((kind, r.string()))
        s["output"] = r.string()
        s["frames"] = r.s32()
        if s["frames"] > 0:
            r.take("<3f")
            nodes = r.s32()
            if nodes > 1:
                r.take("<%dx" % (20 * nodes))
            r.u32()
            r.pos = len(r.data)  # the rest are the profiler's samples
        return s

    def status(self, conn, layer=True, echo=7, flags=0):
        r = self.request(conn, 1, struct.pack("<Ii", echo, flags))
        s = self.read_status(r, layer)
        self.assertEqual(r.pos, len(r.data), "bytes left after the status")
        return s

    def poll_status(self, conn, until, layer=True, timeout=60, **kw):
        """Status replies until until(status) holds; returns them all."""
        seen = []
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            seen.append(self.status(conn, layer, **kw))
            if until(seen[-1], seen):
                return seen
            time.sleep(0.05)
        self.fail("condition never held; last status %r\n%s" % (seen[-1:], self.output()))

    @staticmethod
    def ticks(seen, layer=True):
        if layer:
            return sum(1 for s in seen for _, t in s["tags"] if t == "tick")
        return sum(s["output"].count("tick\n") for s in seen)

    def structure(self, conn):
        conn.sendall(packet(2))
        r = self.reply(conn)
        chunks = {}
        chunks["VER_"] = (r.tag(), r.u32(), r.u32())
        self.assertEqual(chunks["VER_"], ("VER_", 9, 0))
        self.assertEqual(r.tag(), "CODE")
        code = {}
        for _ in range(r.u32()):
            index, name, data = r.u32(), r.string(), r.padded()
            code[name] = (index, data)
        chunks["CODE"] = code
        self.assertEqual(r.tag(), "OBJ_")
        objects = {}
        for _ in range(r.u32()):
            index, flags, sprite, mask, depth, parent, name = (r.u32(), r.u32(), r.s32(), r.s32(), r.s32(), r.s32(),
                                                               r.string())
            events = []
            for etype in range(15):
                for _ in range(r.u32()):
                    events.append((etype, r.u32(), r.u32(), r.u64(), r.string()))
            objects[name] = (index, sprite, parent, events)
        chunks["OBJ_"] = objects
        self.assertEqual(r.tag(), "SCRT")
        scripts = {}
        for _ in range(r.u32()):
            index = r.s32()
            where = (r.u64(), r.u64()) if index >= 0 else None
            scripts[r.string()] = (index, where)
        chunks["SCRT"] = scripts
        self.assertEqual(r.tag(), "FUNC")
        functions = [r.string() for _ in range(r.u32())]
        globals_ = dict((r.s32(), r.string()) for _ in range(r.u32()))
        instances = dict((r.s32(), r.string()) for _ in range(r.u32()))
        local_sets = {}
        for _ in range(r.u32()):
            name = r.string()
            local_sets[name] = dict((r.s32(), r.string()) for _ in range(r.u32()))
        r.u64()
        strings = [r.string() for _ in range(r.u32())]
        chunks["FUNC"] = (functions, globals_, instances, local_sets, strings)
        self.assertEqual(r.tag(), "CCOD")
        rooms = {}
        for _ in range(r.u32()):
            name = r.string()
            index = r.u32()
            creation = (index, r.u64()) if index != 0xFFFFFFFF else None
            placed = [(r.u32(), r.u64(), r.string(), r.u32()) for _ in range(r.u32())]
            rooms[name] = (creation, placed)
        chunks["CCOD"] = rooms
        self.assertEqual(r.tag(), "TMLN")
        lines = {}
        for _ in range(r.u32()):
            name = r.string()
            lines[name] = [(r.u32(), r.u32(), r.u64()) for _ in range(r.u32())]
        chunks["TMLN"] = lines
        self.assertEqual(r.pos, len(r.data), "bytes left after the seven chunks")
        return chunks

    def breakpoint(self, conn, address, on, condition=b""):
        conn.sendall(packet(9, struct.pack("<IQII", 1, address, 1 if on else 0, len(condition)) + condition))

    def dump_code(self):
        """name -> (index, byte length) from gamepack's dump."""
        return dict((m.group(1), (int(m.group(2)), int(m.group(3)))) for m in re.finditer(
            r"^\[code (\S+)\]\n; code index (\d+), record at \d+, (\d+) bytes of code", self.dump, re.M))


class DebugServer(DebugCase):
    def test_the_game_waits_for_the_debugger_then_runs_and_quits(self):
        proc = self.launch(DBG_END=90)
        conn = self.connect()
        first = self.status(conn, echo=1234)
        self.assertEqual((first["paused"], first["echo"]), (1, 1234))
        time.sleep(0.5)
        waiting = self.status(conn)
        self.assertEqual(waiting["paused"], 1)
        self.assertNotIn("room started", self.output())
        self.assertEqual(self.ticks([first, waiting]), 0)
        conn.sendall(packet(4))
        seen = self.poll_status(conn, lambda s, all_: self.ticks(all_) >= 10)
        self.assertIn((1, "room started"), [t for s in seen for t in s["tags"]])
        self.assertEqual(seen[-1]["paused"], 0)
        samples = [x for s in seen for x in s["samples"]]
        # fps_real of the frames run (the first may read 0).
        self.assertTrue(all(x >= 0 for x in samples) and any(x > 0 for x in samples), seen)
        self.assertTrue(all(len(s["samples"]) <= 128 for s in seen))
        conn.sendall(packet(20))
        time.sleep(0.2)
        conn.close()
        out = self.finish(proc)
        self.assertInOrder(out, ["Start debug server\n", "Creating Debugger server port:6502\n", "[DbgServer]6502\n",
                                 "...Waiting for debugger to connect...\n", "Debugger connected\n",
                                 "room started\n", "Got Debugger quit command\n", "Debugger disconnected\n",
                                 "Killing debug server\n"])
        # No debugIP: no ping socket and no ping.
        self.assertNotIn("DebuggerCreateIPSocket", out)
        self.assertNotIn("PingIP", out)

    def hold(self, ports):
        held = []
        for port in ports:
            s = socket.socket()
            s.bind(("127.0.0.1", port))
            s.listen(1)
            held.append(s)
        return held

    def test_a_held_port_moves_the_server_to_the_next(self):
        held = self.hold([PORT])
        try:
            self.launch()
            conn = self.connect(PORT + 1)
            self.assertEqual(self.status(conn)["paused"], 1)
        finally:
            for s in held:
                s.close()
        self.assertInOrder(self.output(), ["Creating Debugger server port:6502\n", "cannot bind port",
                                           "Creating Debugger server port:6503\n", "[DbgServer]6503\n"])

    def test_five_held_ports_leave_the_game_playing_without_a_debugger(self):
        held = self.hold(range(PORT, PORT + 5))
        try:
            out = self.finish(self.launch(DBG_END=20))
        finally:
            for s in held:
                s.close()
        self.assertEqual(out.count("Creating Debugger server port:"), 5)
        self.assertInOrder(out, ["Start debug server\n", "Creating Debugger server port:6506\n",
                                 "[DbgServer]Failed\n", "room started\n"])
        self.assertNotIn("Waiting for debugger", out)

    def test_a_second_client_reads_the_refusal(self):
        self.launch()
        conn = self.connect()
        second = socket.create_connection(("127.0.0.1", PORT), timeout=30)
        self.conns.append(second)
        # The first still holds the link; the game answers it meanwhile.
        self.status(conn)
        self.assertEqual(recv_exactly(second, 6), b"BV:BYE")
        self.assertEqual(second.recv(16), b"")
        self.assertEqual(self.status(conn)["paused"], 1)


class DebugStatus(DebugCase):
    def test_older_game_captures_console_text_and_averages_fps(self):
        self.launch("older")
        conn = self.connect()
        conn.sendall(packet(4))
        seen = self.poll_status(conn, lambda s, all_: self.ticks(all_, False) >= 5, layer=False)
        text = "".join(s["output"] for s in seen)
        self.assertIn("room started\ntick\n", text)
        self.assertTrue(any(s["average"] > 0 for s in seen), seen)
        self.assertEqual([t for s in seen for t in s["tags"]], [])

    def test_profiler_data_follows_flag_bit_zero(self):
        self.launch()
        conn = self.connect()
        conn.sendall(packet(4))
        self.assertEqual(self.status(conn)["frames"], 0)
        self.poll_status(conn, lambda s, _: s["frames"] > 0, flags=1)
        # Profiling off again: the data stops.
        self.status(conn, flags=0)
        time.sleep(0.3)
        self.assertEqual(self.status(conn)["frames"], 0)

    def test_batch_of_status_and_instance_under_mouse(self):
        self.launch()
        conn = self.connect()
        r = self.request(conn, 19, struct.pack("<iiIii", 2, 1, 99, 0, 15))
        self.assertEqual(r.u32(), 1)
        status = self.read_status(r)
        self.assertEqual((status["paused"], status["echo"]), (1, 99))
        self.assertEqual(r.u32(), 15)
        self.assertEqual(r.s32(), -1)
        self.assertEqual(r.pos, len(r.data))
        conn.sendall(packet(15))
        r = self.reply(conn)
        self.assertEqual(struct.unpack_from("<I", r.data, 8)[0], 15)
        self.assertEqual(r.s32(), -1)

    def test_tags_past_4096_are_dropped_with_one_warning(self):
        self.launch(DBG_MODE="events")
        conn = self.connect()
        conn.sendall(packet(4))
        seen = self.poll_status(conn, lambda s, _: any(t == "ev" for _, t in s["tags"]))
        flood = seen[-1]["tags"]
        self.assertEqual(len(flood), 4096)
        self.assertEqual(flood[0], (1, "room started"))
        self.assertEqual(sum(1 for t in flood if t == (1, "ev")), 4095)
        self.wait_output("reduce calls to debug_event")
        self.assertEqual(self.output().count(
            "Tag name array exceeds max length of 4096 per frame (reduce calls to debug_event)\n"), 1)
        # The reply emptied the queue: later ones carry the frames' ticks.
        later = self.poll_status(conn, lambda s, all_: self.ticks(all_) >= 2)
        self.assertTrue(all(len(s["tags"]) < 4096 for s in later))


class DebugStructure(DebugCase):
    def test_game_structure_matches_the_dump(self):
        self.launch()
        conn = self.connect()
        got = self.structure(conn)
        dumped = self.dump_code()
        self.assertEqual(set(got["CODE"]), set(dumped))
        for name, (index, length) in dumped.items():
            self.assertEqual((got["CODE"][name][0], len(got["CODE"][name][1])), (index, length), name)
        # Code addresses: every record naming code gives one address per
        # code entry, and the script starts at its code.
        index_of = dict((n, i) for n, (i, _) in dumped.items())
        scripts = got["SCRT"]
        self.assertEqual(set(scripts), {"env", "tick", "flood"})
        for name, (index, (address, start)) in scripts.items():
            self.assertEqual(index, index_of["bvl_Script_" + name])
            self.assertEqual(address, start)
        obj = got["OBJ_"]["obj_ctl"]
        self.assertEqual(obj[1], -1)
        events = [(t, n, i, name) for t, n, i, _, name in obj[3]]
        self.assertEqual(events, [(0, 0, index_of["bvl_Object_obj_ctl_create_0"], "bvl_Object_obj_ctl_create_0"),
                                  (3, 0, index_of["bvl_Object_obj_ctl_step_0"], "bvl_Object_obj_ctl_step_0")])
        functions, globals_, instances, _, strings = got["FUNC"]
        self.assertIn("show_debug_message", functions)
        self.assertIn("debug_event", functions)
        declared = dict((int(m.group(2)), m.group(1)) for m in re.finditer(r"^var (\S+) -5 (\d+)", self.dump, re.M))
        self.assertEqual(globals_, declared)
        self.assertEqual(instances, {})
        self.assertIn("tick", strings)
        creation, placed = got["CCOD"]["rm_debug"]
        self.assertEqual(creation[0], index_of["bvl_Room_rm_debug_Create"])
        self.assertEqual([(c, n, i) for c, _, n, i in placed],
                         [(index_of["bvl_Room_rm_debug_Instance_0"], "inst_probe", 100010)])
        moments = [(t, c) for t, c, _ in got["TMLN"]["tl_probe"]]
        self.assertEqual(moments, [(2, index_of["bvl_Timeline_tl_probe_2"]), (7, index_of["bvl_Timeline_tl_probe_7"])])
        addresses = set(where[0] for _, where in scripts.values())
        addresses |= set(e[3] for e in obj[3])
        self.assertEqual(len(addresses), 5, "one address per code entry")

    def test_debug_file_reply_is_the_file(self):
        self.launch()
        conn = self.connect()
        conn.sendall(packet(21))
        r = self.reply(conn, with_command=False)
        self.assertEqual(r.data[8:], self.debug_file)
        self.wait_output("Debug_SendQBDebug: packet size %d\n" % (len(self.debug_file) + 8))


class DebugBreakpoints(DebugCase):
    def test_breakpoint_step_run_and_clear(self):
        self.launch()
        conn = self.connect()
        tick = self.structure(conn)["SCRT"]["tick"][1][0]
        # A word outside the game's bytecode is refused, not written.
        self.breakpoint(conn, 64, True)
        self.breakpoint(conn, tick, True)
        conn.sendall(packet(4))
        seen = self.poll_status(conn, lambda s, _: s["paused"] == 1 and self.output().count("room started") > 0)
        before = self.ticks(seen)
        # tick is one instruction a line; its print is the seventh line on.
        for n in range(1, 8):
            conn.sendall(packet(6, struct.pack("<i", 0)))
            seen += self.poll_status(conn, lambda s, _: s["paused"] == 1)
            self.assertEqual(self.ticks(seen) - before, 1 if n == 7 else 0, "after step %d" % n)
        # Run: the next frame's call stops at the breakpoint again.
        conn.sendall(packet(4))
        time.sleep(0.3)
        seen += self.poll_status(conn, lambda s, _: s["paused"] == 1)
        self.assertEqual(self.ticks(seen) - before, 1)
        self.breakpoint(conn, tick, False)
        conn.sendall(packet(4))
        seen += self.poll_status(conn, lambda s, all_: self.ticks(all_) - before >= 20)
        self.assertEqual(seen[-1]["paused"], 0)

    def test_a_run_time_error_pauses_instead_of_the_dialog(self):
        proc = self.launch(DBG_MODE="error")
        conn = self.connect()
        conn.sendall(packet(4))
        seen = self.poll_status(conn, lambda s, all_: s["paused"] == 1 and self.ticks(all_) >= 3)
        time.sleep(0.5)
        seen.append(self.status(conn))
        self.assertEqual(seen[-1]["paused"], 1)
        self.assertEqual(self.ticks(seen), 3)
        # Resumed, the fatal error goes its way: the report, then the end.
        conn.sendall(packet(4))
        self.finish(proc, exit_code=None)
        self.assertIn("not set before reading it", self.output())
        self.assertEqual(self.output().count("tick\n"), 3)

    def test_restart_while_paused_happens_on_resume(self):
        self.launch()
        conn = self.connect()
        conn.sendall(packet(4))
        seen = self.poll_status(conn, lambda s, all_: self.ticks(all_) >= 3)
        conn.sendall(packet(3))
        conn.sendall(packet(14))
        time.sleep(0.5)
        held = self.status(conn)
        self.assertEqual(held["paused"], 1)
        self.assertEqual(self.output().count("room started"), 1)
        conn.sendall(packet(4))
        after = self.poll_status(conn, lambda s, _: self.output().count("room started") == 2)
        tags = [t for s in seen + [held] + after for _, t in s["tags"]]
        self.assertIn("Game restarted", tags)


class DebugPing(DebugCase):
    def test_ping_every_half_second_until_the_handshake(self):
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        udp.bind(("127.0.0.1", 0))
        udp.settimeout(30)
        self.conns.append(udp)
        self.launch(ini="debugIP=127.0.0.1:%d" % udp.getsockname()[1])
        times = []
        for _ in range(3):
            data, _ = udp.recvfrom(100)
            times.append(time.monotonic())
            self.assertEqual(data, struct.pack("<3I", 0xDEADC0DE, 12, 8) + b"BVO:Ping")
        for a, b in zip(times, times[1:]):
            self.assertGreater(b - a, 0.4)
            self.assertLess(b - a, 2.5)
        self.connect()
        self.wait_output("DebuggerDestroyIPSocket")
        udp.settimeout(0.2)
        try:
            while True:
                udp.recvfrom(100)
        except socket.timeout:
            pass
        udp.settimeout(1.5)
        with self.assertRaises(socket.timeout):
            udp.recvfrom(100)


class DebugHostile(DebugCase):
    def test_hostile_packets_are_bounded(self):
        proc = self.launch(DBG_END=30)
        conn = self.connect()
        # Counts the packet cannot hold.
        r = self.request(conn, 19, struct.pack("<I", 0xFFFFFFFF))
        self.assertEqual(r.pos, len(r.data))
        conn.sendall(packet(9, struct.pack("<I", 0xFFFFFFFF)))
        # A condition longer than what follows it.
        conn.sendall(packet(9, struct.pack("<IQII", 1, 64, 1, 0xFFFFFFF0) + b"xy"))
        # A step without its word, a command nobody knows, command 5.
        conn.sendall(packet(6))
        conn.sendall(packet(77))
        conn.sendall(packet(5))
        self.status(conn)
        # A size word under 16 ends that link like a hang-up.
        conn.sendall(struct.pack("<4I", MAGIC, 44, 4, 1))
        conn.settimeout(10)
        self.assertEqual(conn.recv(16), b"")
        # The hang-up resumed the game; a new link is answered as before.
        conn2 = self.connect()
        self.status(conn2)
        conn2.close()
        out = self.finish(proc)
        self.assertIn("ProcessDebugPacket called with unknown command 77\n", out)
        self.assertIn("ProcessDebugPacket called with unknown command 5\n", out)
        self.assertIn("room started\n", out)


if __name__ == "__main__":
    unittest.main()
