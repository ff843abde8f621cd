"""HTTP requests through the real runner: games built by gamepack call
http_get, http_get_file, http_post_string and http_request against real
servers on loopback (a python3 handler, python3 -m http.server and openssl
s_server over TLS) and print every asynchronous HTTP event they receive; the
test checks those events, what the servers saw and the files saved."""
import base64
import hashlib
import http.server
import os
import shutil
import socket
import socketserver
import subprocess
import threading
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "runner", "e2e"))
import test_buffer_async_e2e as bufasync  # noqa: E402
import test_dates_e2e as dates  # noqa: E402

Var = bufasync.Var
PROJECT = "httpgame"
GROW = 1
U8 = 1
FINAL_KEYS = ("id", "url", "result", "http_status", "status", "contentLength", "sizeDownloaded")
STEP_LIMIT = 900
SLOW_PIECES = 10  # 0.15 s apart: the body arrives over many frames  # frames at 60 per second: the backstop when an event never comes


class Game(bufasync.Game):
    """Global initialisation code and steps as in the buffer games; the game
    ends once `events` final HTTP events (status other than 1) have arrived
    and its last step has run.
    Each final event prints its members, its map size, the frame it came in
    and the named response headers; each progress event its frame and
    counts."""

    def __init__(self, events, headers=()):
        super().__init__()
        self.events = events
        self.headers = headers
        self.end = []

    def at_end(self):
        """Code run once, just before the game ends."""
        self.lines = self.end
        return self

    def map_value(self, label, key, source="builtin.async_load"):
        self.lines += ['push.s "%s"' % key, "conv.s.v", "push.v " + source, "call.i ds_map_find_value 2"]
        bufasync.dates.Game.show(self, label)

    def source(self):
        def block(lines):
            return "\n".join("    " + l for l in lines)
        saved = self.lines
        self.lines = event = []
        self.lines += ['push.s "status"', "conv.s.v", "push.v builtin.async_load", "call.i ds_map_find_value 2",
                       "pop.v.v global.st", "push.v global.st", "push.d 1", "set.d.v eq", "bf final"]
        self.load("steps")
        bufasync.dates.Game.show(self, "progress.step")
        for key in ("id", "contentLength", "sizeDownloaded"):
            self.map_value("progress." + key, key)
        self.lines += ["b done", "final:"]
        for key in FINAL_KEYS:
            if key != "result":
                self.map_value("ev." + key, key)
        # The result's first 200 characters and its length (a console line
        # is cut at 4096 characters).
        self.lines += ['push.s "result"', "conv.s.v", "push.v builtin.async_load", "call.i ds_map_find_value 2",
                       "pop.v.v global.res"]
        self.show("ev.result", "string_copy", Var("global.res"), 1, 200)
        self.show("ev.length", "string_length", Var("global.res"))
        self.show("ev.size", "ds_map_size", Var("builtin.async_load"))
        self.load("steps")
        bufasync.dates.Game.show(self, "ev.step")
        self.lines += ['push.s "response_headers"', "conv.s.v", "push.v builtin.async_load",
                       "call.i ds_map_find_value 2", "pop.v.v global.hdr"]
        for name in self.headers:
            self.map_value("ev.h." + name, name, "global.hdr")
        self.lines += ["push.v global.got", "push.d 1", "add.d.v", "pop.v.v global.got", "done:"]
        self.lines = saved
        step = ["push.v global.steps", "push.d 1", "add.d.v", "pop.v.v global.steps"]
        for n in sorted(self.steps):
            step += ["push.v global.steps", "push.d %d" % n, "set.d.v eq", "bf skip%d" % n]
            step += self.steps[n]
            step.append("skip%d:" % n)
        last = max([0] + list(self.steps))
        step += ["push.v global.steps", "push.d %d" % STEP_LIMIT, "set.d.v ge", "bt stop",
                 "push.v global.got", "push.d %d" % self.events, "set.d.v lt", "bt wait",
                 "push.v global.steps", "push.d %d" % last, "set.d.v le", "bt wait",
                 "stop:"] + self.end + ["call.i game_end 0", "popz.v", "wait:", "exit.i"]
        init = ["push.d 0", "conv.d.v", "pop.v.v global.steps", "push.d 0", "conv.d.v", "pop.v.v global.got"]
        init += self.init
        return ('[header]\nbytecode 16\nname "%s"\nproject "%s"\ndisplay_name "%s"\nrooms rm\n\n'
                "[globalinit]\ncode {\n%s\n}\n\n[object o]\nevent other 62 {\n%s\n}\nevent step 0 {\n%s\n}\n\n"
                "[room rm]\nspeed 60\ninstance 0 0 o\n" % (PROJECT, PROJECT, PROJECT, block(init), block(event),
                                                           block(step)))

    def header_map(self, var, pairs):
        self.set(var, "ds_map_create")
        for key, value in pairs:
            self.do("ds_map_add", Var("global." + var), key, value)


def number(text):
    return int(float(text))


def events_of(values):
    """The final events in arrival order, each a dict of the printed members."""
    labels = [k for k in values if k.startswith("ev.")]
    count = len(values.get("ev.id", []))
    return [{k[3:]: values[k][i] for k in labels if len(values[k]) == count} for i in range(count)]


class Recorder(http.server.BaseHTTPRequestHandler):
    """Routes by path; every request is recorded (method, path, headers,
    body) on the server."""

    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, code, body, headers=()):
        self.send_response(code)
        for key, value in headers:
            self.send_header(key, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def route(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        srv = self.server
        with srv.lock:
            srv.seen.append((self.command, self.path, self.headers, body))
        path = self.path
        if path.startswith("/echo"):
            h = self.headers
            fields = [self.command, body.decode("latin-1"), h.get("Content-Type", ""), h.get("Accept", ""),
                      h.get("X-Game", ""), h.get("User-Agent", ""), h.get("Content-Length", "")]
            self.send(200, "|".join(fields).encode())
        elif path == "/auth":
            self.send(200, self.headers.get("Authorization", "none").encode())
        elif path == "/dup":
            self.send(200, b"dup", [("X-Dup", "first"), ("X-Dup", "second"), ("X-Case", "Kept")])
        elif path == "/missing":
            self.send(404, b"not here")
        elif path == "/redirect":
            self.send(302, b"", [("Location", "/echo")])
        elif path == "/chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for piece in (b"one,", b"two,", b"three"):
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
        elif path == "/big":
            self.send(200, bytes(48 + i % 10 for i in range(500000)))
        elif path == "/slow":
            self.send_response(200)
            self.send_header("Content-Length", str(SLOW_PIECES * 500))
            self.end_headers()
            for _ in range(SLOW_PIECES):
                self.wfile.write(b"s" * 500)
                self.wfile.flush()
                time.sleep(0.15)
        elif path == "/stall":
            # Ten bytes of a thousand, then nothing for longer than a game
            # that ends meanwhile runs.
            with srv.lock:
                srv.stalled.append(time.monotonic())
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"s" * 10)
            self.wfile.flush()
            time.sleep(30)
            self.close_connection = True
        elif path == "/huge":
            # An announced length no body fills: a few bytes, then the end.
            self.send_response(200)
            self.send_header("Content-Length", "99999999999")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            self.close_connection = True
        elif path.startswith("/hold/"):
            # Request n of the first eight answers once 8 + n requests have
            # arrived (at most ten): 0 when all eight run, 1 once the request
            # its end let start has come, and so on; later ones at once.
            n = int(path[6:])
            with srv.lock:
                srv.arrivals.append((n, time.monotonic()))
                srv.lock.notify_all()
                srv.lock.wait_for(lambda: len(srv.arrivals) >= min(8 + n, 10), timeout=10)
            self.send(200, b"held %d" % n)
            with srv.lock:
                srv.finished.append((n, time.monotonic()))
        else:
            self.send(500, b"no route")

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = route

    def __getattr__(self, name):
        # Methods without a do_ routine of their own ("post" in lower case).
        if name.startswith("do_"):
            return self.route
        raise AttributeError(name)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def __init__(self):
        super().__init__(("127.0.0.1", 0), Recorder)
        self.lock = threading.Condition()
        self.seen = []
        self.arrivals = []
        self.finished = []
        self.stalled = []  # arrival times of /stall requests


def wait_for_port(port, proc):
    for _ in range(200):
        if proc.poll() is not None:
            raise AssertionError("server exited early: %r" % proc.args)
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return
        except OSError:
            time.sleep(0.05)
    raise AssertionError("no server on port %d" % port)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class HttpCase(bufasync.BufferAsyncCase):
    def setUp(self):
        super().setUp()
        self.server = Server()
        self.port = self.server.server_address[1]
        self.base = "http://127.0.0.1:%d" % self.port
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.extra_env = {}

    def tearDown(self):
        self.server.shutdown()
        self.server.server_close()
        super().tearDown()

    def save_area(self):
        return os.path.join(self.dir, "data", PROJECT)

    def runner_env(self):
        env = super().runner_env()
        env.pop("RUNNER_HTTP_CAFILE", None)
        env.update(self.extra_env)
        return env

    def run_http(self, game):
        log = os.path.join(self.dir, "g.log")
        if os.path.exists(log):
            os.remove(log)  # the runner appends to its log
        code, log, err = self.play(game)
        self.assertEqual(code, 0, log + err)
        values = dates.values_of(log)
        self.assertEqual(len(values.get("ev.id", [])), game.events, log)
        return values, log

    def url(self, path):
        """The credentials of /auth travel in the URL."""
        if path == "/auth":
            return "http://user:pass%%20word@127.0.0.1:%d/auth" % self.port
        return self.base + path

    def seen(self, path):
        with self.server.lock:
            return [s for s in self.server.seen if s[1] == path]


class HttpGets(HttpCase):
    def test_get_results_headers_and_statuses(self):
        cases = [  # path, result, http_status, status
            ("/echo", "GET|||||Brenvik HTTP|", 200, 0),
            ("/dup", "dup", 200, 0),
            ("/missing", "not here", 404, 0),
            ("/redirect", "GET|||||Brenvik HTTP|", 200, 0),
            ("/chunked", "one,two,three", 200, 0),
            ("/auth", "Basic " + base64.b64encode(b"user:pass word").decode(), 200, 0),
            # The same address twice running, then one met earlier: each
            # request fetches its own.
            ("/auth", "Basic " + base64.b64encode(b"user:pass word").decode(), 200, 0),
            ("/echo", "GET|||||Brenvik HTTP|", 200, 0),
        ]
        g = Game(len(cases), headers=("X-Dup", "X-Case", "x-case"))
        for path, *_ in cases:
            g.show("id", "http_get", self.url(path))
        for url in ("ftp://127.0.0.1/x", "HTTP://127.0.0.1/x", "http:/x", ""):
            g.show("refused", "http_get", url)
        values, log = self.run_http(g)
        ids = [number(i) for i in values["id"]]
        self.assertEqual(ids, list(range(ids[0], ids[0] + len(cases))), "ids are consecutive")
        self.assertEqual(values["refused"], ["-1"] * 4)
        by_id = {number(e["id"]): e for e in events_of(values)}
        self.assertEqual(sorted(by_id), ids)
        for (path, result, http_status, status), i in zip(cases, ids):
            with self.subTest(path):
                e = by_id[i]
                self.assertEqual(e["url"], self.url(path))
                self.assertEqual(e["result"], result)
                self.assertEqual(number(e["http_status"]), http_status)
                self.assertEqual(number(e["status"]), status)
                self.assertEqual(number(e["size"]), 6)
        dup = by_id[ids[1]]
        self.assertEqual((dup["h.X-Dup"], dup["h.X-Case"]), ("first", "Kept"))
        self.assertEqual(dup["h.x-case"], "undefined", "names keep their case")
        accept = self.seen("/echo")[0][2].get("Accept")
        self.assertIsNone(accept, "a GET sends no accept types")

    def test_large_and_slow_bodies(self):
        g = Game(2)
        g.show("big", "http_get", self.base + "/big")
        g.at_step(5)  # past the first frames, which may take long to draw
        g.show("slow", "http_get", self.base + "/slow")
        values, log = self.run_http(g)
        by_id = {number(e["id"]): e for e in events_of(values)}
        big, slow = by_id[number(values["big"][0])], by_id[number(values["slow"][0])]
        self.assertEqual((number(big["length"]), number(big["status"])), (500000, 0))
        self.assertEqual((slow["result"], number(slow["length"])), ("s" * 200, SLOW_PIECES * 500))
        slow_id = values["slow"][0]
        steps = [number(s) for s, i in zip(values["progress.step"], values["progress.id"]) if i == slow_id]
        self.assertGreaterEqual(len(steps), 3, "a slow body reports progress while it arrives")
        self.assertEqual(len(steps), len(set(steps)), "one progress map per frame: %r" % steps)
        got = [number(s) for s, i in zip(values["progress.sizeDownloaded"], values["progress.id"]) if i == slow_id]
        self.assertEqual(got, sorted(got))
        self.assertTrue(all(0 < n <= SLOW_PIECES * 500 for n in got), got)
        lengths = {number(s) for s, i in zip(values["progress.contentLength"], values["progress.id"]) if i == slow_id}
        self.assertEqual(lengths, {SLOW_PIECES * 500})


class HttpQueue(HttpCase):
    def test_nine_and_ten_requests_in_one_frame(self):
        g = Game(10)
        for n in range(10):
            g.show("id", "http_get", "%s/hold/%d" % (self.base, n))
        values, log = self.run_http(g)
        with self.server.lock:
            arrivals, finished = list(self.server.arrivals), list(self.server.finished)
        order = [n for n, _ in arrivals]
        self.assertEqual(sorted(order[:8]), list(range(8)), "eight transfers run at once")
        self.assertEqual(order[8:], [8, 9], "queued requests start in creation order")
        first_done = min(t for _, t in finished)
        self.assertGreater(arrivals[8][1], first_done, "the ninth starts after a reap")
        self.assertEqual(sorted(e["result"] for e in events_of(values)), sorted("held %d" % n for n in range(10)))

    def test_failures_print_one_line_naming_the_step(self):
        g = Game(2)
        g.show("refused", "http_get", "http://127.0.0.1:1/")
        g.show("huge", "http_get", self.base + "/huge")
        values, log = self.run_http(g)
        by_id = {number(e["id"]): e for e in events_of(values)}
        refused, huge = by_id[number(values["refused"][0])], by_id[number(values["huge"][0])]
        self.assertEqual((number(refused["status"]), number(refused["http_status"])), (-1, 200))
        self.assertEqual(number(refused["length"]), 0)
        # Ten bytes arrived before the connection closed short of the
        # announced length.
        self.assertEqual((huge["result"], number(huge["status"])), ("0123456789", 0))
        errors = [l for l in log.splitlines() if l.startswith("HttpError:")]
        self.assertEqual(len(errors), 2, log)
        self.assertTrue(any(l.startswith("HttpError:InternetConnect: ") for l in errors), errors)
        self.assertTrue(any(l.startswith("HttpError:InternetReadFile: ") for l in errors), errors)

    def test_the_game_ends_while_transfers_run(self):
        g = Game(0)
        for n in range(3):
            g.show("id", "http_get", self.base + "/stall")
        g.at_step(3)
        values, log = self.run_http(g)
        # Timed from the first request's arrival, not from the launch (which a
        # loaded machine can stretch): the transfers would end 30 s after it.
        with self.server.lock:
            first = min(self.server.stalled)
        self.assertLess(time.monotonic() - first, 20, "the end does not wait for the transfers")
        self.assertEqual(len(values["id"]), 3)
        self.assertNotIn("HttpError:", log)


class HttpFiles(HttpCase):
    def test_file_in_the_save_area_equals_the_served_file(self):
        served = os.path.join(self.dir, "served")
        os.makedirs(served)
        data = os.urandom(300000)
        with open(os.path.join(served, "blob.bin"), "wb") as out:
            out.write(data)
        port = free_port()
        proc = subprocess.Popen(["python3", "-m", "http.server", str(port), "--bind", "127.0.0.1", "--directory",
                                 served], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(proc.wait)
        self.addCleanup(proc.kill)
        wait_for_port(port, proc)
        g = Game(2)
        g.show("saved", "http_get_file", "http://127.0.0.1:%d/blob.bin" % port, "sub/got.bin")
        g.set("refused", "http_get_file", "http://127.0.0.1:%d/blob.bin" % port, "/proc/refused.bin")
        g.do("show_debug_message", "")  # ends the sandbox's refusal line
        g.load("refused")
        dates.Game.show(g, "refused")
        values, log = self.run_http(g)
        by_id = {number(e["id"]): e for e in events_of(values)}
        saved, refused = by_id[number(values["saved"][0])], by_id[number(values["refused"][0])]
        path = os.path.join(self.save_area(), "sub", "got.bin")
        self.assertEqual((saved["result"], number(saved["status"])), (path, 0))
        with open(path, "rb") as got:
            self.assertEqual(hashlib.sha256(got.read()).hexdigest(), hashlib.sha256(data).hexdigest())
        self.assertEqual(number(refused["status"]), -1)
        self.assertIn("Error! not allowing save with filename", log)


class HttpRequests(HttpCase):
    def test_posts_and_requests_with_text_bodies_and_headers(self):
        cases = [  # label, call arguments after the url, expected echo
            ("form post", ("http_post_string", "a=1&b=2"),
             "POST|a=1&b=2|application/x-www-form-urlencoded|*/*||Brenvik HTTP|7"),
            ("put text", ("http_request", "PUT", Var("global.h"), "hello"), "PUT|hello|text/plain|*/*|yes|Brenvik HTTP|5"),
            ("get text", ("http_request", "GET", Var("global.none"), ""), "GET|||||Brenvik HTTP|"),
            ("lower post", ("http_request", "post", Var("global.none"), "x=y"), "post|x=y||*/*||Brenvik HTTP|3"),
            ("injected", ("http_request", "POST", Var("global.bad"), "z"), "POST|z||*/*|kept|Brenvik HTTP|1"),
        ]
        g = Game(len(cases))
        g.header_map("h", [("X-Game", "yes"), ("Content-Type", "text/plain"), ("X-Number", 5)])
        g.header_map("bad", [("X-Game", "kept"), ("X-Bad", "a\r\nX-Injected: 1"), ("X-Also\nBad", "v")])
        g.set("none", "ds_map_create")
        for label, (name, *args), _ in cases:
            g.show(label, name, self.base + "/echo", *args)
        values, log = self.run_http(g)
        by_id = {number(e["id"]): e for e in events_of(values)}
        for label, _, echo in cases:
            with self.subTest(label):
                self.assertEqual(by_id[number(values[label][0])]["result"], echo)
        for method, path, headers, body in self.seen("/echo"):
            self.assertIsNone(headers.get("X-Injected"), "a line break in a header adds no line")
            self.assertIsNone(headers.get("X-Number"), "a number value is left out")
        self.assertEqual(log.count("http_request: header left out"), 2, log)

    def test_buffer_bodies_are_cut_at_the_buffer(self):
        cases = [  # label, Content-Length declared (None: none), bytes expected at the server
            ("declared four", "4", b"abcd"),
            ("declared past the end", "100", b"abcdefgh"),
            ("up to the first zero", None, b"abc"),
        ]
        g = Game(len(cases))
        for i, (label, declared, _) in enumerate(cases):
            data = b"abc\0efgh" if declared is None else b"abcdefgh"
            g.buffer("b%d" % i, data)
            g.do("buffer_seek", Var("global.b%d" % i), 0, 5)
            g.header_map("h%d" % i, [] if declared is None else [("Content-Length", declared)])
            g.show(label, "http_request", self.base + "/echo", "POST", Var("global.h%d" % i), Var("global.b%d" % i))
        values, log = self.run_http(g)
        by_id = {number(e["id"]): e for e in events_of(values)}
        for label, _, sent in cases:
            with self.subTest(label):
                e = by_id[number(values[label][0])]
                self.assertEqual(e["result"], "POST|%s||*/*||Brenvik HTTP|%d" % (sent.decode(), len(sent)))
                self.assertEqual(number(e["size"]), 6)

    def test_response_into_a_buffer_and_into_a_deleted_one(self):
        g = Game(2)
        g.set("into", "buffer_create", 1, GROW, 1)
        g.set("gone", "buffer_create", 1, GROW, 1)
        g.show("into", "http_request", self.base + "/echo", "GET", -1, Var("global.into"))
        g.show("gone", "http_request", self.base + "/big", "GET", -1, Var("global.gone"))
        g.do("buffer_delete", Var("global.gone"))
        g.at_end()
        g.show_buffer("buf", "into")
        values, log = self.run_http(g)
        echo = b"GET|||||Brenvik HTTP|"
        by_id = {number(e["id"]): e for e in events_of(values)}
        into, gone = by_id[number(values["into"][0])], by_id[number(values["gone"][0])]
        self.assertEqual(number(into["size"]), 8)
        self.assertEqual([number(into[k]) for k in ("result", "contentLength", "sizeDownloaded", "status")],
                         [len(echo)] * 3 + [0])
        self.assertEqual((number(gone["status"]), number(gone["result"])), (-1, 0))
        self.assertEqual(values["buf.md5"][0], hashlib.md5(echo).hexdigest(), log)


class Https(HttpCase):
    def setUp(self):
        super().setUp()
        if shutil.which("openssl") is None:
            self.fail("openssl is missing: install the Debian package openssl")
        self.tls = os.path.join(self.dir, "tls")
        os.makedirs(self.tls)
        key, cert = os.path.join(self.tls, "key.pem"), os.path.join(self.tls, "cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                       check=True, capture_output=True)
        with open(os.path.join(self.tls, "hello.txt"), "w") as out:
            out.write("hello over tls")
        self.tls_port = free_port()
        proc = subprocess.Popen(["openssl", "s_server", "-quiet", "-WWW", "-accept", str(self.tls_port), "-cert",
                                 cert, "-key", key], cwd=self.tls, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(proc.wait)
        self.addCleanup(proc.kill)
        wait_for_port(self.tls_port, proc)
        self.cert = cert

    def fetch(self):
        g = Game(1)
        g.show("id", "http_get", "https://127.0.0.1:%d/hello.txt" % self.tls_port)
        values, log = self.run_http(g)
        return events_of(values)[0], log

    def test_refused_without_the_ca_file_and_accepted_with_it(self):
        e, log = self.fetch()
        self.assertEqual(number(e["status"]), -1)
        errors = [l for l in log.splitlines() if l.startswith("HttpError:")]
        self.assertEqual(len(errors), 1, log)
        self.assertTrue(errors[0].startswith("HttpError:HttpSendRequest: "), errors)
        self.extra_env = {"RUNNER_HTTP_CAFILE": self.cert}
        e, log = self.fetch()
        self.assertEqual((e["result"], number(e["status"]), number(e["http_status"])), ("hello over tls", 0, 200))
        self.assertNotIn("HttpError:", log)


if __name__ == "__main__":
    unittest.main()
