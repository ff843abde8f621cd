"""Ogg sounds through the real runner: streamed, compressed and decode-on-load
sounds and streams made at run time, played into SDL's disk audio driver and
measured with sox. The Ogg files beside the games are sox tones encoded by
oggenc; the games are gamepack sources written here frame by frame.
"""
import array
import os
import shutil
import subprocess
import unittest

from test_runner_e2e import GAMEPACK, RUNNER, RunnerCase, read

RATE = 48000  # the SDL device asks for 48 kHz float stereo; the disk driver takes it as asked
SOX_RAW = ["-t", "raw", "-r", str(RATE), "-c", "2", "-e", "floating-point", "-b", "32"]


def need(tool, package):
    if shutil.which(tool) is None:
        raise AssertionError("%s is missing: install the Debian package %s" % (tool, package))


class Frames:
    """The step event's code: actions run in the frame they are listed for."""

    def __init__(self):
        self.blocks = []

    def at(self, frame, *code):
        n = len(self.blocks)
        self.blocks.append("\n".join(
            ["    push.v global.f", "    push.d %d" % frame, "    set.d.v eq", "    bf skip%d" % n] +
            ["    " + line for c in code for line in c] + ["skip%d:" % n]))
        return self

    def text(self):
        return "\n".join(self.blocks)


def num(value):
    return ["push.d %s" % value, "conv.d.v"] if isinstance(value, float) else ["push.i %d" % value, "conv.i.v"]


def arg(a):
    if isinstance(a, str) and a.startswith(("global.", "builtin.")):
        return ["push.v " + a]
    if isinstance(a, str):
        return ["push.s %s" % quote(a), "conv.s.v"]
    return num(a)


def quote(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def call(name, *args, into=None):
    code = []
    for a in reversed(args):
        code += arg(a)
    code.append("call.i %s %d" % (name, len(args)))
    code.append("pop.v.v " + into if into else "popz.v")
    return code


def show(label, name, *args):
    """show_debug_message(label + " " + string(name(args)))"""
    code = ["push.s %s" % quote(label + " "), "conv.s.v"]
    for a in reversed(args):
        code += arg(a)
    code += ["call.i %s %d" % (name, len(args)), "call.i string 1", "add.v.v",
             "call.i show_debug_message 1", "popz.v"]
    return code


def end():
    return ["call.i game_end 0", "popz.v"]


GAME = """[header]
bytecode 16
version 1
name "Ogg Play"
project "ogg_play"
display_name "Ogg Play"
rooms rm_main

[options]
new_audio on

[variables]
builtin current_time

%(sounds)s

[object obj_ctl]
event create 0 {
    push.d 0
    pop.v.d global.f
    push.d -1
    pop.v.d global.v
}
event step 0 {
    push.v global.f
    push.d 1
    add.d.v
    pop.v.v global.f
%(steps)s
}

[room rm_main]
speed 60
instance 0 0 obj_ctl
"""


class AudioCapture(RunnerCase):
    """A game played into SDL's disk driver, measured with sox."""

    def setUp(self):
        super().setUp()
        need("sox", "sox")
        self.capture = os.path.join(self.dir, "out.raw")

    def ogg(self, name, *synth, rate=44100, channels=1):
        """An Ogg file beside the game made by sox and oggenc."""
        wav = os.path.join(self.dir, name + ".wav")
        subprocess.run(["sox", "-n", "-r", str(rate), "-c", str(channels), "-b", "16", "-e", "signed-integer", wav,
                        *synth], check=True, capture_output=True)
        path = os.path.join(self.game_dir, name)
        subprocess.run(["oggenc", "-Q", "-q", "5", "-o", path, wav], check=True, capture_output=True)
        return path

    def play(self, sounds, frames, flags=()):
        source = os.path.join(self.dir, "game.gsrc")
        with open(source, "w") as out:
            out.write(GAME % {"sounds": sounds, "steps": frames.text()})
        game = os.path.join(self.game_dir, "game.win")
        built = subprocess.run([GAMEPACK, "build", source, "-o", game], capture_output=True, text=True)
        self.assertEqual(built.returncode, 0, built.stderr)
        log = os.path.join(self.dir, "debug.log")
        code, out, err = self.run_audio(game, log, flags)
        text = read(log) if os.path.exists(log) else ""
        self.assertEqual(code, 0, text + err)
        self.assertTrue(os.path.exists(self.capture), "the disk driver wrote nothing\n" + text + err)
        return text

    def run_audio(self, game, log, flags=()):
        env = dict(os.environ)
        env.update({
            "XDG_DATA_HOME": os.path.join(self.dir, "data"),
            "XDG_CONFIG_HOME": os.path.join(self.dir, "config"),
            "TMPDIR": self.dir,
            "SDL_VIDEODRIVER": "offscreen",
            "SDL_AUDIODRIVER": "disk",
            "SDL_DISKAUDIOFILE": self.capture,
            "ASAN_OPTIONS": "detect_leaks=1:intercept_tls_get_addr=0:exitcode=86",
            "UBSAN_OPTIONS": "halt_on_error=1:exitcode=86",
        })
        proc = subprocess.run([RUNNER, *flags, "-game", game, "-debugoutput", log], cwd=self.dir, env=env,
                              capture_output=True, timeout=120)
        err = proc.stderr.decode(errors="replace")
        self.assertNotIn("Sanitizer", err, err)
        self.assertNotIn("runtime error:", err, err)
        self.assertNotEqual(proc.returncode, 86, err)
        return proc.returncode, proc.stdout.decode(errors="replace"), err

    # --- measuring the capture ---------------------------------------------

    def left(self):
        samples = array.array("f")
        with open(self.capture, "rb") as f:
            samples.frombytes(f.read())
        return samples[0::2]

    def segments(self, threshold=0.02, gap=0.05):
        """(start, end) seconds of the stretches that are not silent."""
        data = self.left()
        window = RATE // 200  # 5 ms
        loud = []
        for w in range(0, len(data) // window):
            chunk = data[w * window:(w + 1) * window]
            loud.append(max(max(chunk), -min(chunk)) > threshold)
        spans, start, quiet = [], None, 0
        limit = int(gap * 200)
        for w, on in enumerate(loud + [False] * (limit + 1)):
            if on:
                if start is None:
                    start = w
                quiet = 0
            elif start is not None:
                quiet += 1
                if quiet > limit:
                    spans.append((start / 200.0, (w - quiet + 1) / 200.0))
                    start, quiet = None, 0
        return spans

    def sox(self, start, length, *effect):
        result = subprocess.run(["sox", *SOX_RAW, self.capture, "-n", "trim", "%.4f" % start, "%.4f" % length,
                                 *effect], capture_output=True, text=True)
        return result.stderr

    def field(self, text, label):
        for line in text.splitlines():
            if line.startswith(label):
                return float(line[len(label):].split()[0])
        self.fail("no %r in sox output:\n%s" % (label, text))

    def frequency(self, start, length):
        return self.field(self.sox(start, length, "remix", "1", "stat"), "Rough   frequency:")

    def level(self, start, length):
        return self.field(self.sox(start, length, "remix", "1,2", "stats"), "RMS lev dB")


class OggAudio(AudioCapture):
    def setUp(self):
        super().setUp()
        need("oggenc", "vorbis-tools")

    # --- the cases -----------------------------------------------------------

    def test_streamed_compressed_and_decoded_sounds_are_heard(self):
        self.ogg("tone.ogg", "synth", "3", "sine", "440", "vol", "0.5")
        # The compressed sound's data is an oggenc file; the decoded one's
        # comes from gamepack's own encoder.
        self.ogg("c.ogg", "synth", "3", "sine", "660", "vol", "0.5", channels=2)
        sounds = """[sound snd_stream]
kind 1
extension ".ogg"
file "tone.ogg"

[sound snd_compressed]
kind 102
file "c.ogg"
data "game folder/c.ogg"

[sound snd_decoded]
kind 103
file "d.ogg"
ogg 22050 3.0 880 0.5 2
"""
        f = Frames()
        for n, sound in enumerate((0, 1, 2)):
            f.at(10 + 90 * n, call("audio_play_sound", sound, 1, 0, into="global.v"))
            f.at(70 + 90 * n, call("audio_stop_sound", "global.v"))
        f.at(290, end())
        log = self.play(sounds, f)
        spans = self.segments()
        self.assertEqual(len(spans), 3, "%s\n%s" % (spans, log))
        for (start, stop), hz in zip(spans, (440, 660, 880)):
            with self.subTest(hz=hz):
                # Frames pace the game, not the captured audio: the spans only
                # need to hold the measured windows.
                self.assertGreater(stop - start, 0.8, spans)
                self.assertAlmostEqual(self.frequency(start + 0.2, 0.5), hz, delta=hz * 0.02)
                # Half scale through two speakers at 1/sqrt(2) each: -12.04 dB.
                self.assertAlmostEqual(self.level(start + 0.2, 0.5), -12.04, delta=0.6)

    STREAM = """[sound snd_stream]
kind 1
extension ".ogg"
file "%s"
"""

    def click_file(self, name, seconds, clicks):
        """A silent mono file with 20 ms clicks of 1 kHz at the given seconds."""
        synth = ["synth", "%.3f" % seconds, "sine", "1000", "vol", "0"]
        parts = []
        for at in clicks:
            wav = os.path.join(self.dir, "click%d.wav" % len(parts))
            subprocess.run(["sox", "-n", "-r", "44100", "-c", "1", "-b", "16", "-e", "signed-integer", wav, "synth",
                            "0.02", "sine", "1000", "vol", "0.8", "pad", "%.3f" % at, "%.3f" % (seconds - at - 0.02)],
                           check=True, capture_output=True)
            parts.append(wav)
        mixed = os.path.join(self.dir, name + ".wav")
        subprocess.run(["sox", "-m", *parts, mixed, "vol", str(len(parts))] if len(parts) > 1 else
                       ["sox", parts[0], mixed], check=True, capture_output=True)
        path = os.path.join(self.game_dir, name)
        subprocess.run(["oggenc", "-Q", "-q", "5", "-o", path, mixed], check=True, capture_output=True)
        return path

    def clicks(self):
        return [start for start, _ in self.segments(threshold=0.1, gap=0.2)]

    def test_a_looping_stream_clicks_at_every_seam(self):
        # 1.3 s mono is 114660 bytes: the seam falls inside the seventh block.
        self.click_file("loop.ogg", 1.3, [0.0])
        f = Frames().at(10, call("audio_play_sound", 0, 1, 1, into="global.v")).at(10 + 60 * 8, end())
        log = self.play(self.STREAM % "loop.ogg", f)
        clicks = self.clicks()
        self.assertGreaterEqual(len(clicks), 6, "%s\n%s" % (clicks, log))
        for a, b in zip(clicks, clicks[1:6]):
            self.assertAlmostEqual(b - a, 1.3, delta=0.011, msg=clicks)

    def test_set_track_position_moves_the_next_click(self):
        self.click_file("two.ogg", 4.5, [0.0, 4.0])
        f = (Frames().at(10, call("audio_play_sound", 0, 1, 0, into="global.v"))
             .at(40, call("audio_sound_set_track_position", "global.v", 3.5))
             .at(10 + 60 * 3, end()))
        log = self.play(self.STREAM % "two.ogg", f)
        clicks = self.clicks()
        self.assertEqual(len(clicks), 2, "%s\n%s" % (clicks, log))
        # The seek comes 30 frames in (half a second, more on a busy machine);
        # the click at 4 s follows half a second later, not at 4 s.
        self.assertGreater(clicks[1] - clicks[0], 0.9, clicks)
        self.assertLess(clicks[1] - clicks[0], 2.0, clicks)

    def test_a_stream_shorter_than_a_block_plays_once(self):
        # 0.1 s of mono is 8820 bytes: one half-filled block and no second.
        self.ogg("short.ogg", "synth", "0.1", "sine", "440", "vol", "0.5")
        f = (Frames().at(10, call("audio_play_sound", 0, 1, 0, into="global.v"))
             .at(11, show("playing", "audio_is_playing", "global.v"))
             .at(70, show("playing", "audio_is_playing", "global.v"))
             .at(71, show("exists", "audio_exists", "global.v"))
             .at(80, end()))
        log = self.play(self.STREAM % "short.ogg", f)
        self.assertInOrder(log, ["playing 1\n", "playing 0\n", "exists 0\n"])
        spans = self.segments()
        self.assertEqual(len(spans), 1, spans)
        self.assertAlmostEqual(spans[0][1] - spans[0][0], 0.1, delta=0.03)

    def test_paused_before_its_start_a_stream_waits_for_resume(self):
        self.ogg("tone.ogg", "synth", "4", "sine", "440", "vol", "0.5")
        f = (Frames().at(10, call("audio_play_sound", 0, 1, 0, into="global.v"),
                         call("audio_pause_sound", "global.v"))
             .at(70, show("paused", "audio_is_paused", "global.v"))
             .at(130, call("audio_resume_sound", "global.v"))
             .at(160, call("audio_stop_sound", "global.v"))
             .at(170, end()))
        log = self.play(self.STREAM % "tone.ogg", f)
        self.assertIn("paused 1\n", log)
        spans = self.segments()
        self.assertEqual(len(spans), 1, spans)
        # Heard from the resume to the stop (30 frames), not from the play
        # (150 frames): a start that ignored the pause would sound 2.5 s.
        self.assertLess(spans[0][1] - spans[0][0], 1.5, spans)
        self.assertGreater(spans[0][1] - spans[0][0], 0.3, spans)

    def test_track_positions_follow_the_playback(self):
        # Long enough that a machine slowed to a few frames a second still
        # reads every position before the track ends.
        self.ogg("tone.ogg", "synth", "30", "sine", "440", "vol", "0.5", channels=2)
        f = Frames().at(10, call("audio_play_sound", 0, 1, 0, into="global.v"))
        for k in range(1, 7):
            f.at(10 + 30 * k, show("pos", "audio_sound_get_track_position", "global.v"),
                 show("timer", "string", "builtin.current_time"))
        f.at(10 + 30 * 7, end())
        log = self.play(self.STREAM % "tone.ogg", f)
        pos = [float(l.split()[1]) for l in log.splitlines() if l.startswith("pos ")]
        timer = [float(l.split()[1]) / 1e3 for l in log.splitlines() if l.startswith("timer ")]
        self.assertEqual(len(pos), 6, log)
        self.assertTrue(all(b > a for a, b in zip(pos, pos[1:])), pos)
        # Stereo 44.1 kHz blocks of 16 KB last 93 ms: the position moves with
        # the clock to within two blocks and a frame (the mixer may have
        # queued one block ahead when a busy machine delays the frame that
        # reads the clock), allowing the audio device to fall up to a tenth
        # behind the clock, and once by a third of a second more: the disk
        # driver's thread, or the stream thread refilling a queue that ran
        # dry, kept from a CPU for a quarter of a second on a loaded machine
        # (seen even with this group running alone). A position running at
        # two thirds of the rate or less still fails the last reading.
        block = 2 * 0.093 + 0.02
        stall = 0.35
        for p, t in zip(pos[1:], timer[1:]):
            elapsed = t - timer[0]
            self.assertLess(p - pos[0], elapsed + block, (pos, timer))
            self.assertGreater(p - pos[0], 0.9 * elapsed - block - stall, (pos, timer))

    def test_streams_made_at_run_time(self):
        self.ogg("s.ogg", "synth", "3", "sine", "440", "vol", "0.5")
        save = os.path.join(self.dir, "data", "ogg_play")
        os.makedirs(save)
        os.rename(self.ogg("saved.ogg", "synth", "3", "sine", "880", "vol", "0.5"), os.path.join(save, "s.ogg"))
        f = (Frames().at(5, call("audio_create_stream", "s.ogg", into="global.s"))
             .at(6, show("stream", "string", "global.s"),
                 show("length", "audio_sound_length", "global.s"),
                 show("missing", "audio_create_stream", "missing.ogg"),
                 show("destroy low", "audio_destroy_stream", 299999),
                 show("destroy high", "audio_destroy_stream", 400000))
             .at(10, call("audio_play_sound", "global.s", 1, 0, into="global.v"))
             .at(70, show("destroy", "audio_destroy_stream", "global.s"))
             .at(80, show("play destroyed", "audio_play_sound", "global.s", 1, 0))
             .at(90, end()))
        log = self.play("", f)
        self.assertInOrder(log, [
            "create stream 300000\n", "stream 300000\n", "length 0\n",
            "audio_create_stream : could not file file 'missing.ogg'\n", "missing -1\n",
            "audio_destroy_stream : Invalid stream id: 299999\n", "destroy low -1\n",
            "audio_destroy_stream : Invalid stream id: 400000\n", "destroy high -1\n",
            "destroy 1\n", "Error: no sound exists for soundid 300000\n", "play destroyed 0\n"])
        spans = self.segments()
        self.assertEqual(len(spans), 1, spans)
        # The save area's file (880 Hz) wins over the game's own (440 Hz).
        self.assertAlmostEqual(self.frequency(spans[0][0] + 0.2, 0.5), 880, delta=20)


if __name__ == "__main__":
    unittest.main()
