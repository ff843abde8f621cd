"""Sizes and calls a game may get wrong, played by the real runner: hostile
texture pages and sprite records, surfaces and saved pictures past the
renderer's limits, a flood of audio channels, a camera script that destroys
its camera, a built-in whose part is not built, and a sound played end to end
through SDL's disk audio driver (measured with sox)."""
import os
import resource
import shutil
import struct
import subprocess
import time
import unittest
import zlib

import test_drawing_e2e as drawing
import test_runner_e2e as e2e

# The runner's own use under the sanitizers stays well under this; the
# faults mended here allocated a gigabyte or more.
RSS_LIMIT_KB = 700 * 1024


def patch_png_size(data, width, height):
    """The game file with its first PNG's header claiming width x height
    (the header's CRC made again; the pixels are left as they were)."""
    at = data.index(b"\x89PNG\r\n\x1a\n") + 8
    assert data[at + 4:at + 8] == b"IHDR"
    body = bytearray(data[at + 8:at + 8 + 13])
    struct.pack_into(">II", body, 0, width, height)
    chunk = b"IHDR" + bytes(body)
    return data[:at + 8] + bytes(body) + struct.pack(">I", zlib.crc32(chunk)) + data[at + 8 + 13 + 4:]


def png_to_raw(data, width, height):
    """The game file with its first PNG block overwritten in place by a RAW
    block of width x height RGBA pixels (the block must fit)."""
    at = data.index(b"\x89PNG\r\n\x1a\n")
    raw = b"RAW " + struct.pack("<III", width, height, 0) + b"\0" * (width * height * 4)
    end = data.index(b"IEND", at) + 8
    assert len(raw) <= end - at, (len(raw), end - at)
    return data[:at] + raw + data[at + len(raw):]


def run_with(case, args, overrides=None):
    """RunnerCase.run_runner with some of its environment replaced: (exit
    code, stderr). A sanitizer report still fails the case."""
    env = dict(os.environ)
    env.update({
        "XDG_DATA_HOME": os.path.join(case.dir, "data"),
        "XDG_CONFIG_HOME": os.path.join(case.dir, "config"),
        "TMPDIR": case.dir,
        "SDL_VIDEODRIVER": "offscreen",
        "SDL_AUDIODRIVER": "dummy",
        "ASAN_OPTIONS": "detect_leaks=1:intercept_tls_get_addr=0:exitcode=%d" % e2e.SANITIZER_EXIT,
        "UBSAN_OPTIONS": "halt_on_error=1:exitcode=%d" % e2e.SANITIZER_EXIT,
    })
    env.update(overrides or {})
    proc = subprocess.run([e2e.RUNNER, *args], cwd=case.dir, env=env, capture_output=True, timeout=120)
    err = proc.stderr.decode(errors="replace")
    case.assertNotIn("Sanitizer", err, err)
    case.assertNotIn("runtime error:", err, err)
    case.assertNotEqual(proc.returncode, e2e.SANITIZER_EXIT, err)
    return proc.returncode, err


class Limits(e2e.RunnerCase):
    build = e2e.Gamepack.build

    def play(self, game, overrides=None):
        """Plays the game file `game`; (exit code, log, stderr, peak RSS in kB
        of the children so far, seconds)."""
        log = os.path.join(self.dir, "limits.log")
        if os.path.exists(log):
            os.remove(log)
        started = time.monotonic()
        code, err = run_with(self, ["-game", game, "-debugoutput", log], overrides)
        seconds = time.monotonic() - started
        peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        return code, e2e.read(log) if os.path.exists(log) else "", err, peak, seconds

    def test_hostile_texture_pages_get_a_small_page_and_a_message(self):
        source = self.build("hostile_page.gsrc")
        with open(source, "rb") as f:
            data = f.read()
        cases = [
            # A 350-byte page whose header claims the largest texture: the
            # runner used to make a 1 GB texture for it.
            ("png 16384 x 16384", patch_png_size(data, 16384, 16384), "an error occured"),
            # A RAW page wider than any texture; its width wrapped negative
            # in the 16-bit texture table.
            ("raw 32768 x 1", png_to_raw(data, 32768, 1), "RAW texture block of 32768 x 1: each side must be 1 .. 16384"),
        ]
        for name, bytes_, message in cases:
            with self.subTest(name):
                game = self.write_game(bytes_, "hostile.win")
                code, log, err, peak, _ = self.play(game)
                self.assertEqual(code, 0, log + err)
                self.assertIn(message, log)
                self.assertIn("played\n", log)
                self.assertLess(peak, RSS_LIMIT_KB)

    def test_sprite_with_extreme_width_and_origin_fails_the_load(self):
        code, log, err, _, _ = self.play(self.build("hostile_sprite.gsrc"))
        self.assertNotEqual(code, 0)
        self.assertIn("SPRT: sprite 0, record at offset ", log)
        self.assertIn(": size 2147483647 x 1 is outside 0 .. 16384\n", log)
        self.assertIn("Failed to load the game", log + err)

    def test_surfaces_saved_parts_and_channels_past_the_limits(self):
        code, log, err, peak, seconds = self.play(self.build("limits_sizes.gsrc"))
        self.assertEqual(code, 0, log + err)
        self.assertInOrder(log, [
            "\n0\n",
            "surface_create: a surface of 20000 x 20000 cannot be made (each side 1 .. 16384)\n", "-1\n",
            "surface_create: a surface of -5 x 16 cannot be made (each side 1 .. 16384)\n", "-1\n",
            "surface_create_special: a surface of 16 x 20000 cannot be made (each side 1 .. 16384)\n", "-1\n",
            "surface_save_part: a picture of 30000 x 30000 is larger than the 67108864 pixels (each side at most "
            "16384) a saved picture may have\n",
            "audio_channel_num: 4000000 channels asked, at most 1024 are made\n",
            "Audio setting channel count to 1024\n",
            "sized\n"])
        # 4 million channels took 1.15 GB and minutes to shut down.
        self.assertLess(peak, RSS_LIMIT_KB)
        self.assertLess(seconds, 60)
        area = os.path.join(self.dir, "data", "limits_sizes")
        self.assertFalse(os.path.exists(os.path.join(area, "huge.png")))
        # The part asked for, transparent black outside the surface.
        part = drawing.read_png(os.path.join(area, "part.png"))
        want = os.path.join(self.dir, "want.png")
        subprocess.run(["convert", "-size", "16x16", "xc:#00000000", "-size", "8x8", "xc:#FF0000FF", "-geometry",
                        "+0+0", "-composite", "-depth", "8", "PNG32:" + want], check=True)
        drawing.Drawing.assertPicture(self, part, drawing.read_png(want))

    def test_camera_begin_script_that_destroys_its_camera(self):
        # The room drawing applied the camera after its script had freed it
        # (heap-use-after-free under the sanitizers).
        code, log, err, _, _ = self.play(self.build("camera_destroy.gsrc"))
        self.assertEqual(code, 0, log + err)
        self.assertInOrder(log, ["begin ran\n", "drawn\n"])


class Sound(e2e.RunnerCase):
    """Sound through SDL's disk audio driver, measured with sox."""

    build = e2e.Gamepack.build
    RAW = ["-t", "raw", "-r", "48000", "-e", "floating-point", "-b", "32", "-c", "2"]

    def setUp(self):
        super().setUp()
        self.assertIsNotNone(shutil.which("sox"), "sox is not installed (Debian package sox)")

    def play_with(self, overrides):
        game = self.build("sound_tone.gsrc")
        log = os.path.join(self.dir, "sound.log")
        code, err = run_with(self, ["-game", game, "-debugoutput", log], overrides)
        return code, e2e.read(log) if os.path.exists(log) else "", err

    def sox_stat(self, *args):
        return subprocess.run(["sox", *args], capture_output=True, text=True, check=True).stderr

    def test_a_played_sound_reaches_the_device(self):
        capture = os.path.join(self.dir, "out.raw")
        code, log, err = self.play_with({"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": capture})
        self.assertEqual(code, 0, log + err)
        # The tone alone, from its onset to the end of the sound.
        tone = os.path.join(self.dir, "tone.raw")
        subprocess.run(["sox", *self.RAW, capture, *self.RAW, tone, "silence", "1", "1s", "1%", "reverse", "silence",
                        "1", "1s", "1%", "reverse"], check=True)
        stats = self.sox_stat(*self.RAW, tone, "-n", "stat")
        field = {k.strip(): v.strip() for k, _, v in (row.partition(":") for row in stats.splitlines())}
        self.assertAlmostEqual(float(field["Length (seconds)"]), 1.0, delta=0.02, msg=stats)
        # Half scale through two speakers at 1/sqrt(2) each.
        self.assertAlmostEqual(float(field["Maximum amplitude"]), 0.5 / 2 ** 0.5, delta=0.01, msg=stats)
        left = self.sox_stat(*self.RAW, tone, "-n", "remix", "1", "trim", "0", "0.9", "stat")
        frequency = int(left.split("Rough   frequency:")[1].split()[0])
        self.assertAlmostEqual(frequency, 440, delta=10, msg=left)

    def test_no_audio_device_says_the_game_goes_on_without_sound(self):
        capture = os.path.join(self.dir, "no such folder", "out.raw")
        code, log, err = self.play_with({"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": capture})
        self.assertEqual(code, 0, log + err)
        self.assertRegex(log, r"SDL audio device did not open: .*; the game goes on without sound\n")
        # The game went on: it played its sound on the silent device (voice
        # id 400001) and ended by itself.
        self.assertIn("400001\n", log)


if __name__ == "__main__":
    unittest.main()
