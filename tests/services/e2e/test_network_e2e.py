"""Networking through the real runner: tests/games/net_probe.gsrc talks over
loopback TCP and UDP to peers written here with python's socket and struct
modules (framing and handshake as the protocol defines them; the
identification words read from the runner's header), and to itself. The
game prints every networking event as "<frame> <json of async_load>" and
the data of a data event as "data <base64>"."""
import base64
import json
import os
import re
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "runner", "e2e"))
from test_runner_e2e import GAMEPACK, GAMES, RUNNER, SANITIZER_EXIT, RunnerCase  # noqa: E402

WORDS_H = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "src", "services", "net",
                       "handshake_words.h")


def read_words():
    with open(WORDS_H) as f:
        text = f.read()
    words = dict((m.group(1), int(m.group(2), 16)) for m in
                 re.finditer(r"constexpr uint32_t (kHandshake\w+) = 0x([0-9A-Fa-f]+)u;", text))
    return ((words["kHandshakeAnswerWord0"], words["kHandshakeAnswerWord1"]),
            (words["kHandshakeReplyWord0"], words["kHandshakeReplyWord1"]))


ANSWER_WORDS, REPLY_WORDS = read_words()
GREETING = b"BV:Orvel-Connect\0"
MAGIC = 0xDEADC0DE
ANSWER = struct.pack("<4I", ANSWER_WORDS[0], ANSWER_WORDS[1], 16, 0)
REPLY = struct.pack("<3I", REPLY_WORDS[0], REPLY_WORDS[1], 12)
# A datagram whose header claims 100 bytes of payload but holds 3.
LYING = struct.pack("<3I", 0xDEADC0DE, 12, 100) + b"abc"
EVENT = re.compile(r"^(\d+) (\{.*\})$", re.M)


def frame(payload):
    return struct.pack("<3I", MAGIC, 12, len(payload)) + payload


def free_port(kind=socket.SOCK_STREAM):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_bound(port, timeout=30):
    """Returns once something holds the UDP port (the game's server): a
    datagram sent before that would be lost."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                return
        time.sleep(0.05)
    raise AssertionError("nothing bound UDP port %d" % port)


def recv_exactly(conn, n, timeout=10):
    conn.settimeout(timeout)
    data = b""
    while len(data) < n:
        part = conn.recv(n - len(data))
        if not part:
            break
        data += part
    return data


def hexdump(data):
    """The dump's layout: offset, bytes in hex, a tab, printable bytes."""
    lines = []
    for at in range(0, len(data), 16):
        row = data[at:at + 16]
        text = "".join(" %c" % b if chr(b).isalnum() and b < 128 else " ." for b in row)
        lines.append("%08x :: " % at + "".join(" %02x" % b for b in row) + "\t" + text)
    return lines


class NetCase(RunnerCase):
    PROBE = "net_probe"  # the game of tests/games the class runs

    @classmethod
    def setUpClass(cls):
        cls.built = tempfile.TemporaryDirectory()
        cls.game = os.path.join(cls.built.name, cls.PROBE + ".win")
        made = subprocess.run([GAMEPACK, "build", os.path.join(GAMES, cls.PROBE + ".gsrc"), "-o", cls.game],
                              capture_output=True)
        assert made.returncode == 0, made.stderr.decode(errors="replace")

    @classmethod
    def tearDownClass(cls):
        cls.built.cleanup()

    def launch(self, role, *args, **env):
        full = self.runner_env()
        full["NET_ROLE"] = role
        full.update({k: str(v) for k, v in env.items()})
        return subprocess.Popen([RUNNER, "-game", self.game, *args], cwd=self.dir, env=full,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def finish(self, proc, timeout=90, ends_itself=True):
        try:
            out, err = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            out, err = proc.communicate()
            self.fail("the game did not end:\n%s" % out.decode(errors="replace"))
        out, err = out.decode(errors="replace"), err.decode(errors="replace")
        self.assertNotIn("Sanitizer", err, err)
        self.assertNotIn("runtime error:", err, err)
        self.assertEqual(proc.returncode, 0, out + err)
        if ends_itself:
            self.assertNotIn("timeout", out.replace("Socket timeout connecting", ""), out)
        return out

    def run_with_peer(self, peer, role, *args, ends_itself=True, **env):
        """Runs the game while peer() runs in a thread; the peer's failure
        fails the test."""
        failure = []

        def guarded():
            try:
                peer()
            except BaseException as e:  # noqa: BLE001 - reported below
                failure.append(e)

        proc = self.launch(role, *args, **env)
        thread = threading.Thread(target=guarded, daemon=True)
        thread.start()
        out = self.finish(proc, ends_itself=ends_itself)
        thread.join(30)
        self.assertFalse(thread.is_alive(), "the peer is still running\n" + out)
        if failure:
            raise AssertionError("peer failed: %r\n%s" % (failure[0], out)) from failure[0]
        return out

    @staticmethod
    def events(out):
        return [(int(m.group(1)), json.loads(m.group(2))) for m in EVENT.finditer(out)]

    @staticmethod
    def data(out):
        return [base64.b64decode(m) for m in re.findall(r"^data (\S*)$", out, re.M)]

    def connect(self, port, timeout=30):
        """A TCP connection to the game, retried while the game starts."""
        end = time.monotonic() + timeout
        while True:
            try:
                return socket.create_connection(("127.0.0.1", port), timeout=10)
            except OSError:
                if time.monotonic() > end:
                    raise
                time.sleep(0.05)

    def handshake(self, conn, answer=ANSWER):
        self.assertEqual(recv_exactly(conn, len(GREETING)), GREETING)
        conn.sendall(answer)
        if answer == ANSWER:
            self.assertEqual(recv_exactly(conn, 12), REPLY)

    def assertClosed(self, conn):
        conn.settimeout(10)
        try:
            self.assertEqual(conn.recv(100), b"")
        except ConnectionResetError:
            pass


class NetServer(NetCase):
    """The game serves, python clients connect."""

    def test_handshake_events_and_framed_packets(self):
        port = free_port()
        seen = {}

        def peer():
            with self.connect(port) as c:
                self.handshake(c)
                seen["client_port"] = c.getsockname()[1]
                time.sleep(0.3)
                c.sendall(frame(b"one") + frame(b"two"))
                time.sleep(0.3)
                split = frame(b"split!")
                c.sendall(split[:15])
                time.sleep(0.3)
                c.sendall(split[15:])
                echoed = recv_exactly(c, 3 * 12 + 3 + 3 + 6)
                self.assertEqual(echoed, frame(b"one") + frame(b"two") + frame(b"split!"))
            time.sleep(0.3)
            with self.connect(port) as c:
                self.handshake(c)
                time.sleep(0.3)
                c.sendall(frame(b"Q"))
                recv_exactly(c, 13)

        out = self.run_with_peer(peer, "server", NET_TYPE=0, NET_PORT=port, NET_MAX=4, NET_ECHO=1)
        self.assertIn("server 0", out)
        events = [e for _, e in self.events(out)]
        self.assertEqual([e["type"] for e in events], [1, 3, 3, 3, 2, 1, 3], out)
        self.assertEqual(events[0], {"type": 1, "id": 0, "socket": 1, "port": port,
                                     "other_port": seen["client_port"], "ip": "127.0.0.1"})
        for e in events[1:4]:
            self.assertEqual((e["id"], e["ip"], e["port"]), (1, "127.0.0.1", port))
        self.assertEqual([e["size"] for e in events[1:4]], [3, 3, 6])
        self.assertEqual(self.data(out), [b"one", b"two", b"split!", b"Q"])
        self.assertEqual((events[4]["id"], events[4]["socket"]), (0, 1))
        # The freed slot is taken again by the next client.
        self.assertEqual(events[5]["socket"], 1)
        self.assertIn("Client(1) Connected: 127.0.0.1", out)
        self.assertIn("Client(1) Disconnected: 127.0.0.1", out)

    def test_wrong_answer_and_refused_client(self):
        port = free_port()

        def peer():
            with self.connect(port) as bad:
                self.handshake(bad, struct.pack("<4I", ANSWER_WORDS[0] ^ 1, ANSWER_WORDS[1], 16, 0))
                self.assertClosed(bad)
            with self.connect(port) as good:
                self.handshake(good)
                with self.connect(port) as refused:
                    self.assertEqual(recv_exactly(refused, 6), b"BV:BYE")
                    self.assertClosed(refused)
                good.sendall(frame(b"Q"))
                time.sleep(0.5)

        out = self.run_with_peer(peer, "server", NET_TYPE=0, NET_PORT=port, NET_MAX=1)
        self.assertIn("ERROR: login failed\n", out)
        self.assertIn("Client Refused: 127.0.0.1\n", out)
        events = [e for _, e in self.events(out)]
        # No event for the client that failed the login; the refused one
        # never counted.
        self.assertEqual([e["type"] for e in events], [1, 3], out)
        self.assertEqual(events[0]["socket"], 1)
        self.assertEqual(events[1]["id"], 1)

    def test_raw_server_skips_the_handshake(self):
        port = free_port()

        def peer():
            with self.connect(port) as c:
                c.settimeout(0.5)
                with self.assertRaises(socket.timeout):
                    c.recv(100)  # no greeting from a raw server
                c.sendall(b"burst-one")
                self.assertEqual(recv_exactly(c, 21), frame(b"burst-one"))
                c.sendall(b"burst-two")
                self.assertEqual(recv_exactly(c, 21), frame(b"burst-two"))
                c.sendall(b"Q")
                recv_exactly(c, 13)

        out = self.run_with_peer(peer, "raw", NET_TYPE=0, NET_PORT=port, NET_MAX=4, NET_ECHO=1)
        events = [e for _, e in self.events(out)]
        self.assertEqual([e["type"] for e in events], [1, 3, 3, 3], out)
        self.assertEqual(self.data(out), [b"burst-one", b"burst-two", b"Q"])
        self.assertIn("echo 21", out)

    def test_bind_retries_a_port_in_time_wait(self):
        # A connection whose listening side closed first leaves the port in
        # TIME_WAIT: a plain bind fails there, the retry with SO_REUSEADDR works
        # (on Linux when the old socket had the option too).
        listener = socket.socket()
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", 0))
        port = listener.getsockname()[1]
        listener.listen(1)
        client = socket.create_connection(("127.0.0.1", port))
        accepted, _ = listener.accept()
        accepted.close()
        listener.close()
        client.recv(10)
        client.close()

        def peer():
            with self.connect(port) as c:
                self.handshake(c)
                c.sendall(frame(b"Q"))
                time.sleep(0.5)

        out = self.run_with_peer(peer, "server", NET_TYPE=0, NET_PORT=port, NET_MAX=4)
        self.assertInOrder(out, ["Error (0x    2740): Can't bind port\n", "Setting SO_REUSEADDR and retrying...",
                                 "server 0\n"])
        self.assertNotIn("even with SO_REUSEADDR", out)

    def test_event_map_destroyed_by_game_code_is_not_reused(self):
        port = free_port()

        def peer():
            with self.connect(port) as c:
                self.handshake(c)
                for payload in (b"aa", b"bb", b"Q"):
                    time.sleep(0.3)
                    c.sendall(frame(payload))
                time.sleep(0.5)

        out = self.run_with_peer(peer, "server", NET_TYPE=0, NET_PORT=port, NET_MAX=4, NET_KEEP_MAP=1)
        events = [e for _, e in self.events(out)]
        self.assertEqual([e["type"] for e in events], [1, 3, 3, 3], out)
        # The game's own map (made under the id of the map it destroyed) is
        # neither cleared nor filled by the later events.
        mine = [json.loads(m) for m in re.findall(r"^mine (\{.*\})$", out, re.M)]
        self.assertEqual(mine, [{"mine": 1}, {"mine": 1}], out)
        self.assertEqual(set(events[2]), {"type", "id", "buffer", "size", "ip", "port"})

    def test_udp_server_reports_the_sender(self):
        port = free_port(socket.SOCK_DGRAM)
        seen = {}

        def peer():
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                s.bind(("127.0.0.1", 0))
                seen["port"] = s.getsockname()[1]
                wait_bound(port)
                s.sendto(frame(b"ping"), ("127.0.0.1", port))
                time.sleep(0.3)
                s.sendto(b"Q", ("127.0.0.1", port))

        out = self.run_with_peer(peer, "server", NET_TYPE=1, NET_PORT=port, NET_MAX=4)
        events = [e for _, e in self.events(out)]
        self.assertEqual(len(events), 2, out)
        self.assertEqual(events[0], {"type": 3, "id": 0, "buffer": events[0]["buffer"], "size": 4,
                                     "ip": "127.0.0.1", "port": seen["port"]})
        self.assertEqual(self.data(out), [b"ping", b"Q"])


class NetClient(NetCase):
    """The game connects, python servers answer."""

    def serve(self, body):
        listener = socket.socket()
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", 0))
        listener.listen(4)
        port = listener.getsockname()[1]

        def peer():
            with listener:
                listener.settimeout(30)
                conn, _ = listener.accept()
                with conn:
                    body(conn)
        return port, peer

    def test_blocking_handshake_then_data(self):
        def body(conn):
            conn.sendall(GREETING)
            self.assertEqual(recv_exactly(conn, 16), ANSWER)
            conn.sendall(REPLY)
            # The refused sends put nothing on the wire.
            conn.settimeout(1)
            with self.assertRaises(socket.timeout):
                conn.recv(100)
            conn.sendall(frame(b"abc"))
            time.sleep(0.3)
            conn.sendall(frame(b"Q"))
            time.sleep(0.5)

        port, peer = self.serve(body)
        out = self.run_with_peer(peer, "client", NET_HOST="127.0.0.1", NET_PORT=port, NET_NONBLOCK=0)
        self.assertInOrder(out, ["Socket Connected.\n", "connect 0\n", "send_past_end -1\n", "send_negative -1\n",
                                 "send_no_buffer -1\n"])
        events = [e for _, e in self.events(out)]
        self.assertEqual([(e["type"], e["id"], e["ip"], e["port"]) for e in events],
                         [(3, 0, "127.0.0.1", port)] * 2, out)
        self.assertEqual(self.data(out), [b"abc", b"Q"])

    def test_non_blocking_handshake_keeps_data_after_the_reply(self):
        def body(conn):
            conn.sendall(GREETING)
            self.assertEqual(recv_exactly(conn, 16), ANSWER)
            conn.sendall(REPLY + frame(b"after"))
            time.sleep(0.3)
            conn.sendall(frame(b"Q"))
            time.sleep(0.5)

        port, peer = self.serve(body)
        out = self.run_with_peer(peer, "client", NET_HOST="127.0.0.1", NET_PORT=port, NET_NONBLOCK=1)
        self.assertIn("connect 0\n", out)
        events = [e for _, e in self.events(out)]
        self.assertEqual(events[0], {"type": 4, "socket": 0, "id": 0, "succeeded": 1, "ip": "127.0.0.1",
                                     "port": port})
        self.assertEqual([e["type"] for e in events], [4, 3, 3], out)
        self.assertEqual(self.data(out), [b"after", b"Q"])

    def test_non_blocking_connect_to_a_closed_port_fails_at_once(self):
        port = free_port()
        out = self.finish(self.launch("client", NET_HOST="127.0.0.1", NET_PORT=port, NET_NONBLOCK=1))
        self.assertIn("connect 0\n", out)
        events = self.events(out)
        self.assertEqual(len(events), 1, out)
        at, event = events[0]
        self.assertEqual((event["type"], event["succeeded"]), (4, 0))
        self.assertLessEqual(at, 2, "the failure took %d frames" % at)
        self.assertIn("end failed", out)

    def test_blocking_connect_to_a_silent_server_fails_after_five_seconds(self):
        def body(conn):
            self.assertClosed(conn)

        port, peer = self.serve(body)
        start = time.monotonic()
        out = self.run_with_peer(peer, "client", NET_HOST="127.0.0.1", NET_PORT=port, NET_NONBLOCK=0,
                                 NET_END_FRAMES=1, ends_itself=False)
        self.assertGreaterEqual(time.monotonic() - start, 5)
        self.assertIn("connect -1\n", out)
        self.assertNotIn("Socket Connected.", out)

    def test_raw_connect_to_localhost_records_the_address(self):
        def body(conn):
            # A raw stream keeps no boundaries: the second burst goes only
            # once the game has echoed the first, so each is one event.
            conn.sendall(b"hi there")
            self.assertEqual(recv_exactly(conn, 20), frame(b"hi there"))
            conn.sendall(b"Q")
            time.sleep(0.5)

        port, peer = self.serve(body)
        out = self.run_with_peer(peer, "client_raw", NET_HOST="localhost", NET_PORT=port, NET_NONBLOCK=0,
                                 NET_ECHO=1)
        self.assertIn("connect 0\n", out)
        events = [e for _, e in self.events(out)]
        self.assertEqual([(e["type"], e["ip"], e["port"]) for e in events], [(3, "127.0.0.1", port)] * 2, out)
        self.assertEqual(self.data(out), [b"hi there", b"Q"])

    def test_networkdebug_dumps_what_arrives(self):
        payload = bytes(range(0x30, 0x44)) + b"\x00\xff"

        def body(conn):
            conn.sendall(GREETING)
            recv_exactly(conn, 16)
            conn.sendall(REPLY)
            time.sleep(0.3)
            conn.sendall(frame(payload))
            time.sleep(0.3)
            conn.sendall(frame(b"Q"))
            time.sleep(0.5)

        port, peer = self.serve(body)
        out = self.run_with_peer(peer, "client", "-networkdebug", NET_HOST="127.0.0.1", NET_PORT=port,
                                 NET_NONBLOCK=0)
        dump = "RCV : " + "\n".join(hexdump(frame(payload))) + "\n"
        self.assertIn(dump, out)
        self.assertEqual(self.data(out)[0], payload)


class NetPeers(NetCase):
    """UDP both ways, a game serving itself and the table's limit."""

    def test_udp_both_ways(self):
        game_port = free_port(socket.SOCK_DGRAM)
        got = []
        peer_socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        peer_socket.bind(("127.0.0.1", 0))
        peer_port = peer_socket.getsockname()[1]

        def peer():
            with peer_socket:
                peer_socket.settimeout(30)
                for _ in range(2):
                    got.append(peer_socket.recvfrom(1000))
                peer_socket.sendto(frame(b"xyz"), ("127.0.0.1", game_port))
                time.sleep(0.3)
                peer_socket.sendto(LYING, ("127.0.0.1", game_port))
                time.sleep(0.3)
                peer_socket.sendto(b"plain", ("127.0.0.1", game_port))
                time.sleep(0.3)
                peer_socket.sendto(b"Q", ("127.0.0.1", game_port))

        out = self.run_with_peer(peer, "udp", NET_PORT=game_port, NET_PEER_PORT=peer_port)
        self.assertIn("udp_framed 17\n", out)
        self.assertIn("udp_raw 5\n", out)
        self.assertEqual(got, [(frame(b"hello"), ("127.0.0.1", game_port)), (b"hello", ("127.0.0.1", game_port))])
        events = [e for _, e in self.events(out)]
        self.assertEqual([(e["type"], e["ip"], e["port"], e["size"]) for e in events],
                         [(3, "127.0.0.1", peer_port, 3), (3, "127.0.0.1", peer_port, len(LYING)),
                          (3, "127.0.0.1", peer_port, 5), (3, "127.0.0.1", peer_port, 1)], out)
        # A header claiming more than follows is no header: the bytes stay.
        self.assertEqual(self.data(out), [b"xyz", LYING, b"plain", b"Q"])

    def test_broadcast_reaches_a_listening_port(self):
        game_port = free_port(socket.SOCK_DGRAM)
        got = []
        peer_socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        peer_socket.bind(("0.0.0.0", 0))
        peer_port = peer_socket.getsockname()[1]

        def peer():
            with peer_socket:
                peer_socket.settimeout(30)
                for _ in range(2):
                    got.append(peer_socket.recvfrom(1000))
                peer_socket.settimeout(3)
                try:
                    got.append(peer_socket.recvfrom(1000))
                except socket.timeout:
                    pass
                peer_socket.sendto(b"Q", ("127.0.0.1", game_port))

        out = self.run_with_peer(peer, "udp", NET_PORT=game_port, NET_PEER_PORT=peer_port)
        result = re.search(r"^broadcast (-?\d+)$", out, re.M)
        self.assertIsNotNone(result, out)
        if int(result.group(1)) < 0:
            self.skipTest("no broadcast route from this machine (network_send_broadcast gave %s)" % result.group(1))
        self.assertEqual(result.group(1), "5")
        self.assertEqual(len(got), 3, "the broadcast did not arrive: %r" % got)
        # Broadcasts go out on a second handle of their own, so from another port.
        self.assertEqual(got[2][0], b"hello")

    def test_a_game_serving_itself(self):
        port = free_port()
        out = self.finish(self.launch("self", NET_PORT=port))
        self.assertInOrder(out, ["Socket Connected.\n", "connect 0\n", "sent 17\n", "sent 13\n"])
        events = [e for _, e in self.events(out)]
        # The connect event runs inside the blocking connect.
        self.assertEqual(events[0]["type"], 1)
        self.assertEqual((events[0]["id"], events[0]["socket"], events[0]["port"]), (0, 2, port))
        self.assertEqual([(e["type"], e["id"]) for e in events[1:]], [(3, 2), (3, 2)], out)
        self.assertEqual(self.data(out), [b"hello", b"h"])

    def test_server_limits_config_destroy_and_resolve(self):
        port = free_port()
        out = self.finish(self.launch("checks", NET_PORT=port))
        self.assertInOrder(out, [
            "Maximum number of clients for server must be less than 1014 on this platform", "max_1015 -1\n",
            "Maximum number of clients for server cannot be less than 1", "max_0 -1\n",
            "max_1014 0\n",
            "abortive_on_server 0\n",
            "network_set_config : unknown parameter", "config_99 -1\n",
            # Destroyed twice: the port and the slot are free again.
            "again 0\n",
            "resolve_localhost 127.0.0.1\n",
            "resolve_bad \n",
            "udp_unresolved -1\n",
            # The buffer is checked before the socket.
            "Illegal Buffer ID", "broadcast_no_buffer -1\n",
            "Illegal socket index", "connect_bad_index 0\n"])

    def test_a_full_table_refuses_sockets_and_servers(self):
        out = self.finish(self.launch("full", NET_PORT=free_port()))
        self.assertInOrder(out, ["Cannot allocate any more sockets", "sockets 1024\n",
                                 "Cannot allocate anymore sockets", "server -1\n"])


class NetFaults(NetCase):
    """A peer's huge length, and slots destroyed inside their own event."""

    def test_unacceptable_lengths_end_the_client_like_a_hang_up(self):
        port = free_port()
        bad_headers = [struct.pack("<3I", MAGIC, 12, 0xFFFFFFF0),  # the length overflows
                       struct.pack("<3I", MAGIC, 12, (64 << 20) + 1),  # past the limit
                       struct.pack("<3I", 0xBE11C0DE, 44, 8)]  # shorter than its own header

        def peer():
            for header in bad_headers:
                with self.connect(port) as c:
                    self.handshake(c)
                    c.sendall(header + b"x" * 64)
                    self.assertClosed(c)
            with self.connect(port) as c:
                self.handshake(c)
                c.sendall(frame(b"Q"))
                time.sleep(0.5)

        out = self.run_with_peer(peer, "server", NET_TYPE=0, NET_PORT=port, NET_MAX=4)
        events = [e for _, e in self.events(out)]
        self.assertEqual([e["type"] for e in events], [1, 2] * len(bad_headers) + [1, 3], out)
        self.assertEqual(out.count("sent a packet over the size limit"), len(bad_headers), out)

    def test_tcp_client_destroyed_in_its_own_event(self):
        port = free_port()

        def peer():
            with self.connect(port) as c:
                self.handshake(c)
                time.sleep(0.3)
                c.sendall(frame(b"aa") + frame(b"bb"))
                self.assertClosed(c)
            with self.connect(port) as c:
                self.handshake(c)
                time.sleep(0.3)
                c.sendall(frame(b"Q"))
                time.sleep(0.5)

        out = self.run_with_peer(peer, "server", NET_TYPE=0, NET_PORT=port, NET_MAX=4, NET_DESTROY=1)
        events = [e for _, e in self.events(out)]
        # The second packet of the destroyed client is dropped; destroying
        # raises no disconnect event.
        self.assertEqual([e["type"] for e in events], [1, 3, 1, 3], out)
        self.assertEqual(self.data(out), [b"aa", b"Q"])
        self.assertIn("destroyed 1\n", out)

    def test_server_destroyed_in_its_own_connect_event_leaves_the_client(self):
        port = free_port()

        def peer():
            with self.connect(port) as c:
                self.handshake(c)
                time.sleep(0.5)
                with self.assertRaises(ConnectionRefusedError):
                    socket.create_connection(("127.0.0.1", port), timeout=5).close()
                c.sendall(frame(b"after"))
                time.sleep(0.3)
                c.sendall(frame(b"Q"))
                time.sleep(0.5)

        out = self.run_with_peer(peer, "server", NET_TYPE=0, NET_PORT=port, NET_MAX=4, NET_DESTROY="server")
        self.assertIn("destroyed_server 0\n", out)
        events = [e for _, e in self.events(out)]
        # The client's slot stays, read from now on as an ordinary socket.
        self.assertEqual([(e["type"], e.get("socket", e["id"])) for e in events], [(1, 1), (3, 1), (3, 1)], out)
        self.assertEqual(self.data(out), [b"after", b"Q"])

    def test_udp_server_destroyed_in_its_own_event(self):
        port = free_port(socket.SOCK_DGRAM)

        def peer():
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                wait_bound(port)
                s.sendto(b"aa", ("127.0.0.1", port))
                s.sendto(b"bb", ("127.0.0.1", port))

        proc = self.launch("server", NET_TYPE=1, NET_PORT=port, NET_MAX=4, NET_DESTROY=1, NET_END_FRAMES=300)
        thread = threading.Thread(target=peer, daemon=True)
        thread.start()
        try:
            out, err = proc.communicate(timeout=90)
        finally:
            thread.join(10)
        out, err = out.decode(errors="replace"), err.decode(errors="replace")
        self.assertNotIn("Sanitizer", err, err)
        self.assertEqual(proc.returncode, 0, out + err)
        self.assertEqual(self.data(out), [b"aa"], out)
        self.assertIn("destroyed 0\n", out)


if __name__ == "__main__":
    unittest.main()
