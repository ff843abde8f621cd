"""Sync groups through the real runner: streamed Ogg tones (sox, oggenc) mixed
by a group into SDL's disk audio driver, measured with numpy's FFT, and the
group built-ins' results and log lines.
"""
import os
import unittest

import test_drawing_e2e as drawing

from test_ogg_e2e import RATE, AudioCapture, Frames, call, end, need, show

try:
    import numpy as np
except ImportError:  # reported by the test, naming the package
    np = None

TONES = (300, 500, 700)


def stream(name, file, volume=1.0):
    return '[sound %s]\nkind 1\nextension ".ogg"\nfile "%s"\nvolume %s\n' % (name, file, volume)


class SyncGroups(AudioCapture):
    def setUp(self):
        super().setUp()
        need("oggenc", "vorbis-tools")
        if np is None:
            self.fail("numpy is missing: install the Debian package python3-numpy")

    def tones(self, seconds=6):
        sounds = ""
        for n, hz in enumerate(TONES):
            self.ogg("t%d.ogg" % hz, "synth", str(seconds), "sine", str(hz), "vol", "0.25")
            sounds += stream("snd_%d" % n, "t%d.ogg" % hz)
        return sounds

    def peaks(self, start, length):
        """Per tone its level and the frequency of the strongest bin near it,
        and the loudest level elsewhere, in the left channel between start and
        start + length seconds."""
        data = np.asarray(self.left()[int(start * RATE):int((start + length) * RATE)], dtype=np.float64)
        self.assertGreater(len(data), RATE // 4, (start, length))
        spectrum = np.abs(np.fft.rfft(data * np.hanning(len(data)))) / len(data)
        freqs = np.fft.rfftfreq(len(data), 1.0 / RATE)
        levels = {}
        others = np.ones(len(spectrum), dtype=bool)
        for hz in TONES:
            near = np.abs(freqs - hz) < 6
            levels[hz] = (spectrum[near].max(), freqs[near][spectrum[near].argmax()])
            others &= np.abs(freqs - hz) > 15
        return levels, spectrum[others].max()

    def test_tones_in_a_group_fade_pause_resume_and_stop(self):
        sounds = self.tones()
        f = (Frames().at(10, call("audio_create_sync_group", 1, into="global.g"),
                         call("audio_play_in_sync_group", "global.g", 0, into="global.a"),
                         call("audio_play_in_sync_group", "global.g", 1, into="global.a"),
                         call("audio_play_in_sync_group", "global.g", 2, into="global.a"),
                         call("audio_sound_gain", 2, 0.0, 0),
                         call("audio_start_sync_group", "global.g"))
             .at(11, show("playing", "audio_sync_group_is_playing", "global.g"))
             .at(100, call("audio_sound_gain", 2, 1.0, 300))
             .at(220, call("audio_pause_sync_group", "global.g"))
             .at(280, call("audio_resume_sync_group", "global.g"))
             .at(370, call("audio_stop_sync_group", "global.g"))
             .at(371, show("stopped", "audio_sync_group_is_playing", "global.g"))
             .at(400, call("audio_destroy_sync_group", "global.g"), end()))
        log = self.play(sounds, f)
        self.assertInOrder(log, ["playing 1\n", "stopped 0\n"])
        spans = self.segments(threshold=0.01, gap=0.3)
        self.assertEqual(len(spans), 2, "%s\n%s" % (spans, log))
        (a0, a1), (b0, b1) = spans
        # Paused for a second between the spans, silent after the stop.
        self.assertGreater(b0 - a1, 0.6, spans)
        self.assertGreater(a1 - a0, 3.0, spans)
        self.assertGreater(b1 - b0, 1.0, spans)
        cases = [("before the fade", a0 + 0.2, 1.0, (300, 500), (700,)),
                 ("after the fade", a1 - 1.2, 1.0, TONES, ()),
                 ("resumed", b0 + 0.2, 0.8, TONES, ())]
        for label, start, length, heard, silent in cases:
            with self.subTest(label):
                levels, noise = self.peaks(start, length)
                for hz in heard:
                    # A quarter-scale sine through one speaker at 1/sqrt(2):
                    # its spectral peak is about 0.25 * 0.707 / 4 (Hann window).
                    self.assertGreater(levels[hz][0], 0.03, (levels, noise))
                    # The peak sits on the tone itself, within a bin.
                    self.assertLess(abs(levels[hz][1] - hz), 1.0 / length + 0.5, levels)
                for hz in silent:
                    self.assertLess(levels[hz][0], 0.001, (levels, noise))
                self.assertLess(noise, 0.005, (levels, noise))

    def test_group_results_and_log_lines(self):
        sounds = self.tones(seconds=2) + stream("snd_missing", "missing.ogg") + \
            '[sound snd_wave]\nfile "w.wav"\ntone 44100 0.5 440 0.5\n'
        f = (Frames().at(5, call("audio_create_sync_group", 0, into="global.g"),
                         show("bad pos", "audio_sync_group_get_track_pos", 7),
                         show("bad playing", "audio_sync_group_is_playing", 7),
                         show("bad add", "audio_play_in_sync_group", 7, 0),
                         show("wave add", "audio_play_in_sync_group", "global.g", 4),
                         show("first", "audio_play_in_sync_group", "global.g", 0),
                         call("audio_start_sync_group", "global.g"))
             .at(30, call("audio_start_sync_group", "global.g"))
             .at(40, show("pos", "audio_sync_group_get_track_pos", "global.g"))
             .at(50, call("audio_create_sync_group", 1, into="global.h"),
                 show("missing add", "audio_play_in_sync_group", "global.h", 3),
                 call("audio_start_sync_group", "global.h"))
             .at(80, show("gone", "audio_sync_group_get_track_pos", "global.h"))
             .at(90, call("audio_create_sync_group", 1, into="global.k"),
                 *[call("audio_play_in_sync_group", "global.k", n % 3) for n in range(32)])
             .at(91, show("33rd", "audio_play_in_sync_group", "global.k", 0))
             .at(100, call("audio_destroy_sync_group", "global.k"),
                 call("audio_destroy_sync_group", "global.g"), end()))
        log = self.play(sounds, f)
        self.assertInOrder(log, [
            "bad pos -1\n", "bad playing 0\n", "bad add -1\n",
            "Error: cannot play uncompressed sounds in a sync group\n", "wave add -1\n",
            "first 0\n", "OggSyncThread already playing, ignoring new play request\n",
            "missing add 0\n", "failed to open stream file!\n", "gone -1\n",
            "Too many sounds added to sync group, not adding this one.\n", "33rd 32\n"])
        pos = float(log.split("\npos ")[1].split()[0])
        # Two blocks of 16 KB of mono 44.1 kHz are queued at the start (0.37 s)
        # and the source has played part of the half second since.
        self.assertGreater(pos, 2 * 8192 / 44100.0, log)
        self.assertLess(pos, 2 * 8192 / 44100.0 + 1.5, log)

    def test_the_voice_page_shows_a_row_of_bars_per_playing_source(self):
        sounds = self.tones()
        f = (Frames().at(5, call("audio_create_sync_group", 1, into="global.g"),
                         call("audio_play_in_sync_group", "global.g", 0, into="global.a"),
                         call("audio_start_sync_group", "global.g"),
                         call("audio_play_sound", 1, 1, 1, into="global.v"))
             .at(40, call("screen_save", "audio.png"))
             .at(45, end()))
        self.play(sounds, f, flags=("-audiodebug",))
        width, height, pixels = drawing.read_png(os.path.join(self.dir, "data", "ogg_play", "audio.png"))
        line = 15  # the debug font's line height
        # Columns of the debug font (8 pixels a glyph): a = 24, b = 40, c = 64.
        x0 = 4 * 24 + 10 + 40 + 3 * 64

        def white(x, y):
            at = 4 * (y * width + x)
            return pixels[at:at + 3] == bytes((255, 255, 255))

        def bars(y):
            """Bars 100 wide, 105 apart, from x0 on the line at y: each mostly
            white (its id and the play marker cross it), its gap not."""
            count = 0
            for i in range(4):
                left = x0 + 105 * i
                filled = sum(white(x, y) for x in range(left, left + 100))
                gap = any(white(x, y) for x in range(left + 100, left + 105))
                if filled < 60 or gap:
                    break
                count += 1
            return count

        rows = [bars(100 + 2 * line + k * line + 1) for k in range(6)]
        # The group's source and the stream's voice play, each with its two
        # buffers queued; no further row.
        self.assertEqual(rows, [2, 2, 0, 0, 0, 0], rows)


if __name__ == "__main__":
    unittest.main()
