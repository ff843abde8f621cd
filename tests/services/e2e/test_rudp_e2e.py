"""Reliable datagrams through the real runner: tests/games/rudp_probe.gsrc
talks over loopback to a python peer written here from the packet layout
(struct for the header words; the CRC as zlib's CRC-32 register without its
final inversion, checked against a bitwise rendering of the polynomial), and
two probes talk to each other through a python relay that loses and repeats
datagrams."""
import os
import socket
import struct
import sys
import threading
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_network_e2e import MAGIC, NetCase, free_port, wait_bound  # noqa: E402

RELIABLE, ACK = 1, 2
END_SEQUENCE = 0x7FFF0000


def crc_bitwise(data):
    """The reflected polynomial 0xEDB88320 from start value 0xFFFFFFFF, no
    final inversion, one bit at a time."""
    c = 0xFFFFFFFF
    for byte in data:
        c ^= byte
        for _ in range(8):
            c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
    return c


def crc(data):
    return zlib.crc32(data) ^ 0xFFFFFFFF


def packet(kind, sequence, payload=b""):
    body = struct.pack("<II", kind, sequence) + payload
    return struct.pack("<I", crc(body)) + body


def ack(sequence, *listed):
    return packet(ACK, sequence, struct.pack("<%dI" % len(listed), *listed))


def parse(data):
    """(type, sequence, payload) of a packet whose CRC checks, else None."""
    if len(data) < 12 or struct.unpack_from("<I", data)[0] != crc(data[4:]):
        return None
    kind, sequence = struct.unpack_from("<II", data, 4)
    return kind, sequence, data[12:]


def ack_list(payload):
    return list(struct.unpack("<%dI" % (len(payload) // 4), payload))


def wait_queue_below(port, limit, timeout=30):
    """Waits while the bytes queued at the UDP socket on port (the receive
    queue /proc/net/udp shows) exceed limit, so a flood is not lost to a
    full socket buffer while the game is busy."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        with open("/proc/net/udp") as table:
            queued = [int(fields[4].split(":")[1], 16) for fields in (line.split() for line in table)
                      if fields[1].endswith(":%04X" % port)]
        if not queued or max(queued) <= limit:
            return
        time.sleep(0.002)
    raise AssertionError("the game's socket stayed full")


def beat(data):
    """(frame, game seconds) of a probe beat "F<frame> <get_timer>", else
    None."""
    if data[:1] != b"F" or parse(data) is not None:
        return None
    frame, timer = data[1:].split()
    return int(frame), float(timer) / 1e6


class Frames:
    """Datagrams from a probe run with RUDP_BEAT 1, placed in the frames that
    sent them by the game's own clock. Each frame polls the network (where
    resends and acknowledgements go out), then its step sends what it sends
    and the beat: the packets read before beat k went out in frame k, at
    about that beat's game time, whatever python's reading delays."""

    def __init__(self, items):
        self.times = {}      # frame -> game seconds of its beat
        self.packets = []    # (frame, parsed packet) in arrival order
        self.offset = None   # python's clock minus the game's, at most
        waiting = []
        for t, data in items:
            b = beat(data)
            if b is None:
                if parse(data) is not None:
                    waiting.append(parse(data))
                continue
            frame, seconds = b
            self.times[frame] = seconds
            # A datagram is read after it was sent: the smallest difference
            # is the closest to the clocks' offset.
            self.offset = t - seconds if self.offset is None else min(self.offset, t - seconds)
            self.packets += [(frame, p) for p in waiting]
            waiting = []

    def frames(self, kind, sequence):
        return [f for f, p in self.packets if p[:2] == (kind, sequence)]

    def last_before(self, frame):
        """Game time of the last beat before frame."""
        return self.times[max(f for f in self.times if f < frame)]

    def check_resends(self, case, frames, interval):
        """Each send after the first went out more than interval after the one
        before it, in the first frame past it: the frame before had not yet
        reached it (a frame's work between its poll and its beat aside)."""
        for earlier, later in zip(frames, frames[1:]):
            sent = self.times[earlier]
            case.assertGreater(self.times[later] - sent, interval - 0.05, (earlier, later, self.times))
            case.assertLess(self.last_before(later) - sent, interval + 0.25, (earlier, later, self.times))

    def check_one_resend_a_frame(self, case):
        seen, resent = set(), {}
        for frame, p in self.packets:
            if p[:2] in seen:
                resent[frame] = resent.get(frame, 0) + 1
            seen.add(p[:2])
        case.assertLessEqual(max(resent.values(), default=0), 1, resent)


class Peer:
    """A UDP socket on loopback that keeps every datagram with its arrival
    time (time.monotonic)."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        # Room for the beats of a burst of catching-up frames while python
        # waits for a CPU (root may pass the system's limit).
        try:
            self.sock.setsockopt(socket.SOL_SOCKET, 33, 8 << 20)  # SO_RCVBUFFORCE
        except OSError:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]

    def close(self):
        self.sock.close()

    def send(self, port, data):
        self.sock.sendto(data, ("127.0.0.1", port))

    def collect(self, seconds):
        """Every datagram for the next seconds: [(time, bytes)]."""
        got = []
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return got
            self.sock.settimeout(left)
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                return got
            got.append((time.monotonic(), data))

    def collect_until(self, done, timeout=40):
        """Every datagram until done(datagrams so far) holds: [(time, bytes)]."""
        got = []
        end = time.monotonic() + timeout
        while not done(got):
            left = end - time.monotonic()
            if left <= 0:
                raise AssertionError("still waiting after %s s: %r" % (timeout, got))
            self.sock.settimeout(left)
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                continue
            got.append((time.monotonic(), data))
        return got

    def wait_for(self, accept, timeout=30):
        """The first (time, parsed packet) that accept(parsed) takes."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            self.sock.settimeout(max(end - time.monotonic(), 0.01))
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                break
            parsed = parse(data)
            if parsed is not None and accept(parsed):
                return time.monotonic(), parsed
        raise AssertionError("no matching packet within %s s" % timeout)


class RudpCase(NetCase):
    PROBE = "rudp_probe"

    def setUp(self):
        super().setUp()
        self.peer = Peer()
        self.addCleanup(self.peer.close)
        self.game_port = free_port(socket.SOCK_DGRAM)

    def play(self, body, ends_itself=True, **env):
        """Runs the probe on game_port sending to the peer while body()
        runs; the probe's output."""
        settings = {"RUDP_PORT": self.game_port, "RUDP_PEER_PORT": self.peer.port, "RUDP_RELIABLE": 1}
        settings.update(env)

        def guarded():
            wait_bound(self.game_port)
            body()

        return self.run_with_peer(guarded, "rudp", ends_itself=ends_itself, **settings)

    def end_game(self, sequence=END_SEQUENCE):
        self.peer.send(self.game_port, packet(RELIABLE, sequence, b"!"))


class RudpPackets(RudpCase):
    def test_header_delivery_and_dropped_datagrams(self):
        seen = {}

        def body():
            self.peer.sock.settimeout(30)
            data = self.peer.sock.recv(65536)
            seen["first"] = data
            self.peer.send(self.game_port, packet(RELIABLE, 5, b"hi"))
            self.peer.send(self.game_port, packet(RELIABLE, 5, b"hi"))
            flipped = bytearray(packet(RELIABLE, 6, b"xx"))
            flipped[9] ^= 0x40
            self.peer.send(self.game_port, bytes(flipped))
            self.peer.send(self.game_port, packet(3, 7, b"zz"))
            for n in range(12):
                # Under 8 bytes: anything; 8 to 11: a sound CRC over a
                # reliable type word and a cut sequence.
                short = bytes(range(n)) if n < 8 else None
                if short is None:
                    rest = struct.pack("<I", RELIABLE) + bytes(n - 8)
                    short = struct.pack("<I", crc(rest)) + rest
                self.peer.send(self.game_port, short)
            unreliable = struct.pack("<I", 0) + b"u0"
            self.peer.send(self.game_port, struct.pack("<I", crc(unreliable)) + unreliable)
            time.sleep(0.5)
            self.end_game()

        out = self.play(body, RUDP_SEND=1, RUDP_TAG="a")
        first = seen["first"]
        self.assertEqual(first, packet(RELIABLE, 1, b"a0"))
        self.assertEqual(struct.unpack_from("<I", first)[0], crc_bitwise(first[4:]))
        self.assertEqual(first[4:8], b"\x01\0\0\0")
        self.assertIn("sent 2\n", out)
        # The refused sends before it took no sequence and sent nothing.
        self.assertIn("past_end -1\nnegative -1\n", out)
        self.assertEqual(self.data(out), [b"hi", b"u0", b"!"], out)
        self.assertEqual(out.count("Already received packet 5 from 127.0.0.1:%d\n" % self.peer.port), 1, out)
        self.assertEqual(out.count("RELY: crc on incoming packet from 127.0.0.1:%d does not match, discarding!\n"
                                   % self.peer.port), 1, out)
        self.assertEqual(out.count("RELY: malformed packet from 127.0.0.1:%d (unknown type).  discarding!\n"
                                   % self.peer.port), 1, out)
        # The empty datagram is read as nothing; 1 to 11 bytes are too short.
        self.assertEqual(out.count("RELY: short packet from 127.0.0.1:%d" % self.peer.port), 11, out)

    def test_layer_off_delivers_whole_datagrams(self):
        seen = {}
        reliable = packet(RELIABLE, 5, b"hi")
        acknowledgement = ack(6, 1, 2)

        def body():
            self.peer.sock.settimeout(30)
            seen["first"] = self.peer.sock.recv(65536)
            self.peer.send(self.game_port, reliable)
            self.peer.send(self.game_port, acknowledgement)
            self.peer.send(self.game_port, b"!")

        out = self.play(body, RUDP_RELIABLE=0, RUDP_SEND=1, RUDP_TAG="a")
        self.assertEqual(seen["first"], struct.pack("<3I", MAGIC, 12, 2) + b"a0")
        self.assertEqual(self.data(out), [reliable, acknowledgement, b"!"], out)


class RudpResends(RudpCase):
    def test_resends_until_acknowledged(self):
        got = {}

        def body():
            # The packets go out at frame 2, after the runner's first frames
            # (which a loaded machine can stall for seconds); the checks
            # read the probe's frames and clock from its beats.
            got["before"] = self.peer.collect_until(
                lambda items: min(len(Frames(items).frames(RELIABLE, s)) for s in (1, 2)) >= 3)
            got["acked_at"] = time.monotonic()
            self.peer.send(self.game_port, ack(100, 1))

            def answered(items):
                after = Frames(items)
                return len(after.frames(ACK, 3)) >= 2 and after.frames(RELIABLE, 2)

            got["after"] = self.peer.collect_until(answered)
            self.end_game()

        out = self.play(body, RUDP_SEND=2, RUDP_TAG="r", RUDP_SEND_FRAME=2, RUDP_BEAT=1)
        self.assertEqual(out.count("sent 2\n"), 2, out)
        before = Frames(got["before"])
        for sequence in (1, 2):
            frames = before.frames(RELIABLE, sequence)
            self.assertEqual(frames[0], 2, frames)
            before.check_resends(self, frames, 3.0)
        # Both are due in the same frame; they go out in different frames.
        before.check_one_resend_a_frame(self)
        after = Frames(got["before"] + got["after"])
        after.check_one_resend_a_frame(self)
        # The acknowledgement stops packet 1 only: after it was sent, packet
        # 2 comes again (its next resend) and packet 1 never does.
        later = Frames(got["after"])
        self.assertEqual(later.frames(RELIABLE, 1), [])
        self.assertTrue(later.frames(RELIABLE, 2))
        # The probe acknowledges the peer's acknowledgement with a packet of
        # its own sequence (the counter is shared: 1 and 2 went first), about
        # a second after it came, and resends it when the peer does not
        # acknowledge it in turn.
        acks = [(t, d) for t, d in got["after"] if parse(d) is not None and parse(d)[0] == ACK]
        self.assertEqual(acks[0][1], ack(3, 100))
        self.assertEqual(acks[1][1], acks[0][1])
        self.assertGreater(acks[0][0] - got["acked_at"], 1.0, acks)
        # Read by the first frame polling after it was sent: at the latest
        # the one after the first beat past that time.
        sent = got["acked_at"] - after.offset
        read_by = after.times[min(f for f, t in after.times.items() if t >= sent) + 1]
        first, second = after.frames(ACK, 3)[:2]
        self.assertLess(after.last_before(first) - read_by, 1.0 + 0.25, (sent, after.times))
        after.check_resends(self, [first, second], 3.0)


class RudpOff(RudpCase):
    def test_turning_reliable_off_keeps_resending(self):
        got = {}
        off_at = 30

        def body():
            # Two resends at least after the frame that turned the layer off.
            got["all"] = self.peer.collect_until(
                lambda items: len([f for f in Frames(items).frames(RELIABLE, 1) if f > off_at]) >= 2)
            # With reliable UDP off a bare byte arrives as data and ends it.
            self.peer.send(self.game_port, b"!")

        # Reliable UDP goes off at frame 30, half a second after the send
        # at frame 2 when frames keep their pace: what was queued while it
        # was on still goes out.
        out = self.play(body, RUDP_SEND=1, RUDP_TAG="o", RUDP_OFF_FRAME=off_at, RUDP_SEND_FRAME=2, RUDP_BEAT=1)
        self.assertIn("off 0\n", out)
        frames = Frames(got["all"])
        sends = frames.frames(RELIABLE, 1)
        self.assertEqual(sends[0], 2, sends)
        frames.check_resends(self, sends, 3.0)


class RudpDrops(RudpCase):
    def test_failed_resend_drops_packet(self):
        got = {}

        def body():
            first = self.peer.collect_until(lambda items: items)
            got["all"] = first + self.peer.collect(8.5)

        # Sent at frame 2, past the runner's first frames (which a loaded
        # machine can stall for seconds); the slot goes at frame 30, before
        # the first resend (3 s) fails; a new socket takes the same slot at
        # frame 240, and nothing that was queued goes out through it.
        out = self.play(body, ends_itself=False, RUDP_SEND=1, RUDP_TAG="d", RUDP_SEND_FRAME=2,
                        RUDP_DESTROY_FRAME=30, RUDP_REOPEN_FRAME=240, RUDP_END_FRAMES=540)
        self.assertIn("sock 0\n", out)
        self.assertIn("destroyed 0\n", out)
        self.assertIn("reopened 0\n", out)
        self.assertEqual([d for _, d in got["all"]], [packet(RELIABLE, 1, b"d0")])


class RudpAcks(RudpCase):
    def test_batched_and_immediate_acknowledgements(self):
        got = {}

        def body():
            # The acknowledgement of a first packet shows the probe's frames
            # are running and starts the peer's one-second clock.
            self.peer.send(self.game_port, packet(RELIABLE, 9, b"kk"))
            started, _ = self.peer.wait_for(lambda p: p[0] == ACK)
            for sequence in (10, 11, 12):
                self.peer.send(self.game_port, packet(RELIABLE, sequence, b"kk"))
            at, first = self.peer.wait_for(lambda p: p[0] == ACK and p[1] != 1)
            got["first"] = (at - started, first)
            # 254 pending within the second: acknowledged at once.
            for start in range(1000, 1254, 50):
                for sequence in range(start, min(start + 50, 1254)):
                    self.peer.send(self.game_port, packet(RELIABLE, sequence, b"mm"))
                time.sleep(0.02)
            later, second = self.peer.wait_for(lambda p: p[0] == ACK and p[1] != first[1])
            got["second"] = (later - at, second)
            self.end_game()

        out = self.play(body)
        waited, first = got["first"]
        self.assertTrue(0.95 < waited < 1.6, waited)
        self.assertEqual((first[1], ack_list(first[2])), (2, [10, 11, 12]))
        waited, second = got["second"]
        self.assertLess(waited, 0.8)
        self.assertEqual((second[1], ack_list(second[2])), (3, list(range(1000, 1254))))
        self.assertEqual(len(self.data(out)), 4 + 254 + 1)


class RudpRelay(RudpCase):
    def test_two_games_through_lossy_relay(self):
        count = 8
        relay = self.peer
        a_port, b_port = self.game_port, free_port(socket.SOCK_DGRAM)
        outs = {}
        wanted = {a_port: {b"b%d" % k for k in range(count)}, b_port: {b"a%d" % k for k in range(count)}}
        failure = []

        def run_b():
            try:
                proc = self.launch("rudp", RUDP_PORT=b_port, RUDP_PEER_PORT=relay.port, RUDP_RELIABLE=1,
                                   RUDP_SEND=count, RUDP_TAG="b")
                outs["b"] = self.finish(proc)
            except BaseException as e:  # noqa: BLE001 - reported below
                failure.append(e)

        def body():
            # A payload counts as delivered once its receiver acknowledged
            # its sequence (the acknowledgement seen here, forwarded or not).
            delivered = {a_port: set(), b_port: set()}
            payloads = {}
            seen = 0
            end = time.monotonic() + 25
            relay.sock.settimeout(0.2)
            while delivered != wanted and time.monotonic() < end:
                try:
                    data, (_, source) = relay.sock.recvfrom(65536)
                except socket.timeout:
                    continue
                target = b_port if source == a_port else a_port
                parsed = parse(data)
                if parsed is not None and parsed[0] == RELIABLE:
                    payloads[(source, parsed[1])] = parsed[2]
                elif parsed is not None and parsed[0] == ACK:
                    for sequence in ack_list(parsed[2]):
                        if (target, sequence) in payloads:
                            delivered[source].add(payloads[(target, sequence)])
                seen += 1
                if seen % 3 == 0:
                    continue
                relay.send(target, data)
                if seen % 5 == 0:
                    relay.send(target, data)
            time.sleep(0.3)
            for port in (a_port, b_port):
                relay.send(port, packet(RELIABLE, END_SEQUENCE, b"!"))

        other = threading.Thread(target=run_b)
        other.start()
        outs["a"] = self.play(body, RUDP_SEND=count, RUDP_TAG="a")
        other.join(60)
        if failure:
            raise failure[0]
        for name, tag in (("a", b"b"), ("b", b"a")):
            received = self.data(outs[name])
            self.assertEqual(sorted(received), sorted([tag + b"%d" % k for k in range(count)] + [b"!"]),
                             outs[name])
        self.assertIn("Already received packet", outs["a"] + outs["b"])


class RudpPeers(RudpCase):
    def test_peer_table_is_bounded(self):
        senders = 5000
        got = {}

        def body():
            self.peer.send(self.game_port, packet(RELIABLE, 1, b"first"))
            self.peer.wait_for(lambda p: p[0] == ACK)
            socks = []
            try:
                for k in range(senders):
                    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                    socks.append(s)
                    s.sendto(packet(RELIABLE, 1, b"f%d" % k), ("127.0.0.1", self.game_port))
                    if k % 20 == 19:
                        wait_queue_below(self.game_port, 32768)
                time.sleep(0.5)
                # The first peer was forgotten to make room; the latest is
                # still known.
                self.peer.send(self.game_port, packet(RELIABLE, 1, b"first"))
                socks[-1].sendto(packet(RELIABLE, 1, b"f%d" % (senders - 1)), ("127.0.0.1", self.game_port))
                got["last_port"] = socks[-1].getsockname()[1]
                time.sleep(0.3)
                self.end_game()
            finally:
                for s in socks:
                    s.close()

        out = self.play(body)
        received = self.data(out)
        log = "\n".join(line for line in out.splitlines() if not line.startswith("data "))
        self.assertEqual(received.count(b"first"), 2, "%d received\n%s" % (len(received), log[-4000:]))
        self.assertEqual(sorted(set(received) - {b"first", b"!"}), sorted(b"f%d" % k for k in range(senders)))
        self.assertEqual(len(received), senders + 3)
        self.assertIn("Already received packet 1 from 127.0.0.1:%d\n" % got["last_port"], out)


if __name__ == "__main__":
    unittest.main()
