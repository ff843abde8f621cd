"""Emitters and the listener through the real runner: a looping tone on an
emitter that steps across the listener, a falloff model switched, doppler
shifts from the emitter's velocity and the emitter freed, captured from SDL's
disk driver. Levels are measured with sox and checked against emitter_model
(the distance and panning rules written with numpy); pitches with numpy's FFT.
"""
import array
import math
import os
import unittest

from test_ogg_e2e import RATE, AudioCapture, Frames, call, end, show

try:
    import numpy as np
    import emitter_model
except ImportError:  # reported by the test, naming the package
    np = None

# Frames per step at room speed 60: 0.4 s, of which the last QUIET frames
# have the emitter's gain at 0 to mark the step's end in the capture. A busy
# machine paces frames unevenly; the steps are long enough that the middle
# 100 ms of each still falls inside it.
STEP = 24
QUIET = 4
FIRST = 5  # the frame the play starts in
XS = [-500 + 125 * k for k in range(9)]
Z = 100  # the emitter's distance ahead of the listener (its reference distance)
SPEED_OF_SOUND = 343.3

SOUNDS = """[sound snd_tone]
file "tone.wav"
tone 48000 2.0 440 0.5

[sound snd_silence]
file "silence.wav"
tone 48000 1.0 440 0.0
"""

# Frame FIRST - 1 repeats until the mixer has played some of a silent sound
# started in frame 1: the disk driver's first block can come a good part of
# a second after the game's first frames on a loaded machine, and a first
# step played before it would be cut short in the capture.
WAIT_FOR_MIXER = [
    "push.v global.q", "call.i audio_sound_get_track_position 1", "push.d 0", "set.d.v le", "bf mixer_runs",
    "push.v global.f", "push.d 1", "sub.d.v", "pop.v.v global.f", "mixer_runs:"]


def at_step(k):
    return FIRST + STEP * k


class Emitters(AudioCapture):
    def setUp(self):
        super().setUp()
        if np is None:
            raise AssertionError("numpy is missing: install the Debian package python3-numpy")

    def stereo(self):
        samples = array.array("f")
        with open(self.capture, "rb") as f:
            samples.frombytes(f.read())
        return np.frombuffer(samples, dtype=np.float32).reshape(-1, 2)

    def steps(self, data):
        """(start, end) seconds of the sounding stretches: frames pace the
        game, not the capture, so each step is told from the next by the
        emitter's gain going to 0 for its last frames."""
        window = RATE // 200  # 5 ms
        loud = np.abs(data[:len(data) // window * window]).max(axis=1).reshape(-1, window).max(axis=1) > 0.003
        edges = np.diff(np.concatenate(([0], loud.astype(int), [0])))
        starts, ends = np.nonzero(edges == 1)[0], np.nonzero(edges == -1)[0]
        return [(a / 200.0, b / 200.0) for a, b in zip(starts, ends)]

    def channel_level(self, start, length, channel):
        return self.field(self.sox(start, length, "remix", str(channel), "stats"), "RMS lev dB")

    def pitch(self, data, start, length):
        """The tone's frequency over the stretch: Hann window, padded FFT and a
        parabola through the peak's log magnitudes."""
        chunk = data[int(start * RATE):int((start + length) * RATE)].sum(axis=1)
        n = 1 << 20
        spectrum = np.abs(np.fft.rfft(chunk * np.hanning(len(chunk)), n))
        k = int(np.argmax(spectrum))
        a, b, c = np.log(spectrum[k - 1:k + 2])
        return (k + 0.5 * (a - c) / (a - 2 * b + c)) * RATE / n

    def test_a_tone_follows_its_emitter(self):
        f = Frames()
        f.at(1, call("audio_play_sound", 1, 1, 1, into="global.q"))
        f.at(FIRST - 1, WAIT_FOR_MIXER)
        f.at(FIRST, call("audio_stop_sound", "global.q"),
             call("audio_emitter_create", into="global.e"),
             call("audio_emitter_position", "global.e", XS[0], 0, Z),
             call("audio_play_sound_on", "global.e", 0, 1, 1, into="global.v"))
        f.at(FIRST + 1,
             show("exists", "audio_emitter_exists", "global.e"),
             show("x", "audio_emitter_get_x", "global.e"),
             show("z", "audio_emitter_get_z", "global.e"),
             show("bad gain", "audio_emitter_get_gain", 99),
             show("bad pitch", "audio_emitter_get_pitch", -1),
             show("bad mask", "audio_emitter_get_listener_mask", 99),
             show("missing sound", "audio_play_sound_on", "global.e", 99, 0, 1),
             call("audio_emitter_gain", "global.e", -1),
             show("gain", "audio_emitter_get_gain", "global.e"),
             call("audio_get_listener_info", into="global.m"),
             show("name", "ds_map_find_value", "global.m", "name"),
             show("mask", "ds_map_find_value", "global.m", "mask"),
             show("info 1", "audio_get_listener_info", 1),
             show("count", "audio_get_listener_count"),
             call("audio_listener_get_data", 0, into="global.d"),
             show("lookat_z", "ds_map_find_value", "global.d", "lookat_z"),
             show("master", "audio_get_master_gain", 0),
             call("audio_falloff_set_model", 7))
        for k in range(12):
            if k:
                f.at(at_step(k), call("audio_emitter_gain", "global.e", 1))
            f.at(at_step(k + 1) - QUIET, call("audio_emitter_gain", "global.e", 0))
        for k in range(1, 9):
            f.at(at_step(k) - 1, call("audio_emitter_position", "global.e", XS[k], 0, Z))
        f.at(at_step(9) - 1, call("audio_falloff_set_model", 0))
        f.at(at_step(10) - 1, call("audio_falloff_set_model", 1),
             call("audio_emitter_position", "global.e", 0, 0, Z),
             call("audio_emitter_velocity", "global.e", 0, 0, -100))
        f.at(at_step(11) - 1, call("audio_emitter_velocity", "global.e", 0, 0, 100))
        f.at(at_step(12), call("audio_emitter_gain", "global.e", 1),
             show("sounding at", "string", "builtin.current_time"))
        f.at(at_step(12) + 6, call("audio_emitter_free", "global.e"),
             show("freed at", "string", "builtin.current_time"))
        f.at(at_step(12) + 7,
             show("exists after free", "audio_emitter_exists", "global.e"),
             show("play on freed", "audio_play_sound_on", "global.e", 0, 1, 1),
             show("playing after free", "audio_is_playing", "global.v"))
        f.at(at_step(14), end())
        log = self.play(SOUNDS, f)
        self.assertInOrder(log, [
            "exists 1\n", "x -500\n", "z 100\n", "bad gain 0\n", "bad pitch 1\n", "bad mask 1\n",
            "Error: no sound exists for soundid 99\n", "missing sound 0\n", "gain 1\n",
            "name default\n", "mask 1\n", "info 1 -1\n", "count 1\n", "lookat_z 1\n", "master 1\n",
            "Attempting to set audio falloff to unknown model\n",
            "exists after free 0\n",
            "Audio_PlaySound Attempting to play sound on inactive emitter 0\n", "play on freed -1\n",
            "playing after free 0\n"])

        data = self.stereo()
        spans = self.steps(data)
        # Twelve steps, then the stretch that the free ends.
        self.assertEqual(len(spans), 13, spans)
        for start, stop in spans[:12]:
            self.assertGreater(stop - start, 0.15, spans)
        # The tone's RMS is 0.5 / sqrt(2) times each speaker's gain.
        def expected(x, model=1):
            gains = emitter_model.gains((0, 0, 0), (0, 0, 1), (0, 1, 0), (x, 0, Z), model=model)
            return [20 * math.log10(0.5 / math.sqrt(2) * g) for g in gains]
        middle = lambda k: (spans[k][0] + spans[k][1]) / 2 - 0.05  # the middle 100 ms of a step
        steps = [(k, x, 1) for k, x in enumerate(XS)] + [(9, XS[-1], 0)]
        for k, x, model in steps:
            measured = [self.channel_level(middle(k), 0.1, ch) for ch in (1, 2)]
            with self.subTest(x=x, model=model):
                for side, got, want in zip(("left", "right"), measured, expected(x, model)):
                    self.assertAlmostEqual(got, want, delta=0.3, msg="%s at x %d: %s" % (side, x, measured))
        # An emitter at +x is heard on the left (the default orientation).
        self.assertGreater(self.channel_level(middle(8), 0.1, 1), self.channel_level(middle(8), 0.1, 2) + 20)

        # Doppler: the emitter closes in at 100 units a second, then leaves.
        for k, shift in ((10, SPEED_OF_SOUND / (SPEED_OF_SOUND - 100)), (11, SPEED_OF_SOUND / (SPEED_OF_SOUND + 100))):
            with self.subTest(doppler=shift):
                got = self.pitch(data, middle(k), 0.1)
                self.assertAlmostEqual(got, 440 * shift, delta=440 * shift * 3e-3)

        # Freed: silent at once, six frames after the gain came back, and
        # after. A loaded machine can stall any frame for a good part of a
        # second, so the freed stretch is held against the game's own clock
        # between those two frames (the capture runs at most a fifteenth
        # faster than the clock: the disk driver sleeps 10 ms a 512-frame
        # block), with a margin of a few mixing blocks, rather than against
        # the steps' period elsewhere in the run.
        def clock(label):
            return next(float(l.split()[-1]) / 1e3 for l in log.splitlines() if l.startswith(label + " "))
        sounded = clock("freed at") - clock("sounding at")
        self.assertLess(spans[12][1] - spans[12][0], 1.1 * sounded + 0.05, (sounded, spans))
        tail = data[int((spans[12][1] + 0.01) * RATE):]
        self.assertGreater(len(tail), RATE // 10)
        self.assertLess(float(np.abs(tail).max()), 1e-4)

if __name__ == "__main__":
    unittest.main()
