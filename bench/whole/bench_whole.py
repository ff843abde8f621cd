"""Whole-game benchmarks: the runner as a user meets it, next to LÖVE 11 on
the same work in the same run, under one Xvfb display and the same Mesa GL.

1. sprites: N bouncing, animated sprites, 600 timed frames after 60 of
   warm-up, uncapped on both sides; frames per second, the frame-time ratio
   ours / LÖVE's, and the share of our frame in step, draw and the rest
   (by subtraction: the same game with the sprites invisible, and with none).
   The last frame of each run is checked against the motion model.
2. startup: a data file of about 100 MB from gamepack, loaded to its first
   drawn frame, against `cat FILE > /dev/null` warm and against LÖVE loading
   the same images and sounds from a folder; beside it the floor that the
   window system and GL set (bench_gl_start: a window of the game's size with
   a GL 3.3 core context, one cleared frame presented), timed the same way.
3. memory: peak RSS of that start-up over the file's size, and RSS growth
   between frame 100 and frame 10,100 of the sprite game (anonymous pages,
   the goal, apart from file-backed ones; several runs).
"""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

import numpy

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import games  # noqa: E402

WARM, TIMED = 60, 600


class Display:
    """A private Xvfb server for the whole run."""

    def __init__(self, number=93):
        self.name = f":{number}"
        self.proc = subprocess.Popen(["Xvfb", self.name, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists(f"/tmp/.X11-unix/X{number}"):
                return
            time.sleep(0.05)
        raise SystemExit("bench_whole: Xvfb did not start (Debian package xvfb)")

    def close(self):
        self.proc.terminate()
        self.proc.wait()


def require(tool, package):
    if shutil.which(tool) is None:
        raise SystemExit(f"bench_whole: {tool} is missing (Debian package {package})")


class Bench:
    def __init__(self, args, work, display):
        self.runner, self.gamepack, self.work = args.runner, args.gamepack, work
        self.gl_start = args.gl_start
        self.env = dict(os.environ, DISPLAY=display.name, SDL_AUDIODRIVER="dummy",
                        XDG_DATA_HOME=os.path.join(work, "data"), XDG_CONFIG_HOME=os.path.join(work, "config"),
                        TMPDIR=work)
        self.env.pop("SDL_VIDEODRIVER", None)
        self.env.pop("WAYLAND_DISPLAY", None)

    def build(self, name, source):
        src = os.path.join(self.work, name + ".gsrc")
        out = os.path.join(self.work, name + ".win")
        with open(src, "w") as f:
            f.write(source)
        subprocess.run([self.gamepack, "build", src, "-o", out], check=True, stdout=subprocess.DEVNULL)
        return out

    def run(self, cmd, cwd=None):
        """Runs to the end; returns (stdout text, wall seconds)."""
        start = time.perf_counter()
        proc = subprocess.Popen(cmd, cwd=cwd or self.work, env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        out, err = proc.communicate(timeout=1800)
        wall = time.perf_counter() - start
        if proc.returncode != 0:
            raise SystemExit(f"bench_whole: {cmd[0]} failed ({proc.returncode}):\n{err.decode(errors='replace')[-2000:]}")
        return out.decode(errors="replace"), wall

    def run_rss(self, cmd):
        """Runs to the end; returns (wall seconds, peak RSS in KiB) of that process alone."""
        start = time.perf_counter()
        proc = subprocess.Popen(cmd, cwd=self.work, env=self.env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
        if proc.returncode != 0:
            raise SystemExit(f"bench_whole: {cmd[0]} failed ({proc.returncode})")
        return wall, usage.ru_maxrss

    def ours(self, game, extra=()):
        out, _ = self.run([self.runner, "-game", game, "-noaudio", *extra])
        return out

    # -- 1. sprites -----------------------------------------------------------
    def frame_ms_ours(self, count, visible=True, shot=None):
        game = self.build(f"sprites_{count}_{int(visible)}", games.sprite_game(count, WARM, TIMED, visible, shot))
        out = self.ours(game)
        return elapsed_ms(out) / TIMED, out

    def frame_ms_love(self, count, shot=None):
        pos = os.path.join(self.work, f"positions_{count}.txt")
        with open(pos, "w") as f:
            f.writelines(f"{x} {y}\n" for x, y in games.positions(count))
        cmd = ["love", os.path.join(HERE, "love"), pos, str(WARM), str(TIMED)] + ([shot] if shot else [])
        out, _ = self.run(cmd)
        m = re.search(r"^T1 ([0-9.]+)", out, re.M)
        if not m:
            raise SystemExit("bench_whole: LÖVE printed no time:\n" + out)
        return float(m.group(1)) / TIMED

    def sprites(self, counts):
        empty, _ = self.frame_ms_ours(0)
        for count in counts:
            check = count == min(counts)
            shot_ours = "ours.png" if check else None
            shot_love = os.path.join(self.work, "love.png") if check else None
            ours, _ = self.frame_ms_ours(count, shot=shot_ours)
            hidden, _ = self.frame_ms_ours(count, visible=False)
            love = self.frame_ms_love(count, shot_love)
            step = max(hidden - empty, 0.0)
            draw = max(ours - hidden, 0.0)
            rest = max(ours - step - draw, 0.0)
            print(f"sprites N={count}: ours {1000 / ours:8.1f} fps, LÖVE {1000 / love:8.1f} fps, "
                  f"ratio {ours / love:5.2f} (frame time ours/LÖVE; goal <= 1.0); "
                  f"our frame: step {100 * step / ours:3.0f}%, draw {100 * draw / ours:3.0f}%, "
                  f"present and the rest {100 * rest / ours:3.0f}%")
            if check:
                # Our screen_save runs in the last frame's Step event and so shows
                # the frame before; LÖVE's capture shows the last frame.
                for who, path, frame in (("ours", self.saved("ours.png"), WARM + TIMED - 1),
                                         ("LÖVE", shot_love, WARM + TIMED)):
                    bad = check_shot(path, games.model(count, frame))
                    print(f"  frame {frame} of {who}: "
                          + ("sprites where the motion puts them" if bad == 0 else f"{bad} pixels disagree with the motion"))
            sys.stdout.flush()

    def saved(self, name):
        for root, _, files in os.walk(os.path.join(self.work, "data")):
            if name in files:
                return os.path.join(root, name)
        raise SystemExit(f"bench_whole: the runner saved no {name}")

    # -- 2. start-up and 3. memory --------------------------------------------
    def startup(self):
        folder = os.path.join(self.work, "assets")
        os.makedirs(folder, exist_ok=True)
        source = big_game(folder)
        game = self.build("big", source)
        size = os.path.getsize(game)

        def best(cmd, runs=3):
            results = [self.run_rss(cmd) for _ in range(runs)]
            return min(r[0] for r in results), max(r[1] for r in results)

        with open(game, "rb") as f:  # warm the page cache
            while f.read(1 << 20):
                pass
        cat = min(timed_cat(game) for _ in range(3))
        ours, ours_rss = best([self.runner, "-game", game, "-noaudio"])
        love, _ = best(["love", os.path.join(HERE, "love_startup"), folder, *sorted(os.listdir(folder))])
        print(f"startup of a {size / 1e6:.0f} MB data file to its first drawn frame: ours {ours * 1000:.0f} ms, "
              f"cat {cat * 1000:.0f} ms, LÖVE {love * 1000:.0f} ms; ours/cat {ours / cat:.2f} (goal <= 1.5), "
              f"ours/LÖVE {ours / love:.2f}")
        if self.gl_start:
            floor, _ = best([self.gl_start, *BIG_WINDOW])
            print(f"  floor: a {BIG_WINDOW[0]}x{BIG_WINDOW[1]} window with a GL 3.3 core context and one frame "
                  f"{floor * 1000:.0f} ms, {floor / cat:.2f} x cat; ours above it {(ours - floor) * 1000:.0f} ms")
        print(f"memory: peak RSS of that start-up {ours_rss / 1024:.0f} MiB, "
              f"{ours_rss * 1024 / size:.2f} x the data file")
        sys.stdout.flush()

    def growth(self, runs):
        """RSS growth between two frames of the sprite game, over `runs` runs.
        The goal is about the pages the process itself makes: anonymous memory
        (heap, pools, driver buffers). File-backed pages (the binary and the
        shared libraries) are counted apart: the kernel drops clean ones under
        memory pressure and faults them back in as code runs, so their count
        moves either way with the machine's load, not with what the game does."""
        count, first, last = 1000, 100, 10100
        # The game plays on past the last mark, so the last sample is never
        # taken while the process tears down.
        game = self.build("growth", games.sprite_game(count, first, last - first + 200, rss_marks=(first, last)))
        anon, files = [], []
        for _ in range(runs):
            proc = subprocess.Popen([self.runner, "-game", game, "-noaudio"], cwd=self.work, env=self.env,
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            rss = {}
            for line in proc.stdout:
                m = re.match(r"F(\d+)$", line.strip())
                if m:
                    rss[int(m.group(1))] = rss_kib(proc.pid)
            proc.wait()
            if proc.returncode != 0 or len(rss) != 2:
                raise SystemExit("bench_whole: the growth game did not reach its marks")
            anon.append(rss[last]["RssAnon"] - rss[first]["RssAnon"])
            files.append(rss[last]["RssFile"] + rss[last]["RssShmem"] - rss[first]["RssFile"] - rss[first]["RssShmem"])
        print(f"memory: RSS growth from frame {first} to {last} with {count} sprites, {runs} runs: "
              f"anonymous {', '.join(map(str, anon))} KiB (goal 0); "
              f"file-backed and shared {', '.join(map(str, files))} KiB (the kernel's page cache)")


def elapsed_ms(out):
    lines = [l.strip() for l in out.splitlines()]
    try:
        t0 = float(lines[lines.index("T0") + 1])
        t1 = float(lines[lines.index("T1") + 1])
    except (ValueError, IndexError):
        raise SystemExit("bench_whole: the game printed no times:\n" + out[-2000:])
    return t1 - t0


def rss_kib(pid):
    """VmRSS and its parts (RssAnon, RssFile, RssShmem) of a process, in KiB."""
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "RssAnon", "RssFile", "RssShmem"):
                out[key] = int(value.split()[0])
    return out


def timed_cat(path):
    start = time.perf_counter()
    subprocess.run(f"cat '{path}' > /dev/null", shell=True, check=True)
    return time.perf_counter() - start


def read_png_rgb(path):
    from PIL import Image  # python3-pil
    return numpy.asarray(Image.open(path).convert("RGB"), dtype=numpy.int32)


def check_shot(path, expected):
    """Pixels that contradict the model: lit outside every sprite grown by one
    pixel, or dark inside every sprite shrunk by one (edges may round either way)."""
    lit = read_png_rgb(path).sum(axis=2) > 0
    h, w = lit.shape
    inner = numpy.zeros((h, w), bool)
    outer = numpy.zeros((h, w), bool)
    for x, y in expected:
        x0, y0 = int(round(x)) - games.HALF, int(round(y)) - games.HALF
        inner[max(y0 + 1, 0):max(y0 + 31, 0), max(x0 + 1, 0):max(x0 + 31, 0)] = True
        outer[max(y0 - 1, 0):max(y0 + 33, 0), max(x0 - 1, 0):max(x0 + 33, 0)] = True
    return int((lit & ~outer).sum() + (~lit & inner).sum())


def write_png(path, width, height, rgba):
    """An RGBA PNG of stored deflate blocks, as gamepack writes its pages."""
    rows = b"".join(b"\0" + rgba[y * width * 4:(y + 1) * width * 4] for y in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows, 0)) + chunk(b"IEND", b""))


BIG_WINDOW = ("640", "480")


def big_game(folder, pages=6, side=2048, sounds=20, rooms=100):
    """The start-up game's source (about 100 MB once built) and, in `folder`,
    the same pages as PNG files and sounds as WAV files for LÖVE."""
    lines = ["[header]", "bytecode 16", "version 1 0 0 0", 'name "Big"', 'project "bench_big"',
             "window " + " ".join(BIG_WINDOW), "rooms " + " ".join(f"rm_{r}" for r in range(rooms)), "",
             "[variables]", "builtin x y", ""]
    for p in range(pages):
        colour = 0xFF000000 | (0x123456 * (p + 1)) & 0xFFFFFF
        lines += ["[texture_page]", f"size {side} {side}", f"fill 0x{colour:08X}",
                  f"rect 0 0 {side // 2} {side // 2} 0xFFFFFFFF", ""]
        pixel = struct.pack("<I", colour)  # 0xAARRGGBB little-endian: B G R A
        rgba = bytearray(bytes((pixel[2], pixel[1], pixel[0], pixel[3])) * (side * side))
        white = b"\xff" * (side // 2 * 4)
        for y in range(side // 2):
            rgba[y * side * 4:y * side * 4 + len(white)] = white
        write_png(os.path.join(folder, f"page{p}.png"), side, side, bytes(rgba))
    for s in range(sounds):
        hz = 220 + 20 * s
        lines += [f"[sound snd_{s}]", f'file "snd_{s}.wav"', f"tone 44100 2.0 {hz} 0.5", ""]
        samples = numpy.round(0.5 * 32767 * numpy.sin(2 * numpy.pi * hz * numpy.arange(88200) / 44100))
        pcm = samples.astype("<i2").tobytes()
        with open(os.path.join(folder, f"snd_{s}.wav"), "wb") as f:
            f.write(b"RIFF" + struct.pack("<I", 36 + len(pcm)) + b"WAVEfmt " + struct.pack("<IHHIIHH", 16, 1, 1, 44100, 88200, 2, 16)
                    + b"data" + struct.pack("<I", len(pcm)) + pcm)
    lines += ["[object obj_quit]", "event create 0 {", "    push.i 0", "    pop.v.i global.frame", "}", "event step 0 {", "    push.v global.frame", "    push.i 1", "    add.i.v",
              "    pop.v.v global.frame", "    push.v global.frame", "    push.i 2", "    set.i.v ge", "    bf go",
              "    call.i game_end 0", "    popz.v", "go:", "}", "[object obj_prop]", ""]
    for r in range(rooms):
        lines += [f"[room rm_{r}]", "size 640 480", "speed 60"]
        lines += ["instance 0 0 obj_quit"] if r == 0 else []
        lines += [f"instance {16 * i} {8 * r % 480} obj_prop" for i in range(10)] + [""]
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runner", required=True)
    parser.add_argument("--gamepack", required=True)
    parser.add_argument("--gl-start", help="bench_gl_start, the start-up floor (left out when not given)")
    parser.add_argument("--counts", default="1000,10000,50000")
    parser.add_argument("--only", choices=("sprites", "startup", "memory"))
    parser.add_argument("--growth-runs", type=int, default=3, help="runs of the memory growth game")
    parser.add_argument("--display", type=int, default=93, help="the private Xvfb server's display number")
    args = parser.parse_args()
    args.runner, args.gamepack = os.path.abspath(args.runner), os.path.abspath(args.gamepack)
    args.gl_start = os.path.abspath(args.gl_start) if args.gl_start else None
    require("Xvfb", "xvfb")
    require("love", "love")
    display = Display(args.display)
    work = tempfile.mkdtemp(prefix="bench_whole_")
    try:
        bench = Bench(args, work, display)
        if args.only in (None, "sprites"):
            bench.sprites([int(c) for c in args.counts.split(",")])
        if args.only in (None, "startup"):
            bench.startup()
        if args.only in (None, "memory"):
            bench.growth(args.growth_runs)
    finally:
        display.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
