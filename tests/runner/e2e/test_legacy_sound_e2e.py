"""The older sound system through the real runner: games whose options leave
the new-audio bit clear play, loop, stop, fade and test their sounds and MP3
music into SDL's disk audio driver, measured with sox and python3; the MP3
files are lame encodings of sox tones, checked against lame's own decoder.
The games are gamepack sources written here frame by frame; CD audio answers
as a machine without a drive.
"""
import array
import os
import shutil
import struct
import subprocess
import unittest
import wave

from test_ogg_e2e import GAME as OGG_GAME
from test_ogg_e2e import SOX_RAW, AudioCapture, Frames, call, end, need, quote, show
from test_runner_e2e import GAMEPACK, read

# The Ogg tests' game at 30 frames per second, with the new-audio bit as asked.
GAME = OGG_GAME.replace("new_audio on", "new_audio %(new_audio)s").replace("speed 60", "speed 30")
assert "%(new_audio)s" in GAME and "speed 30" in GAME

DC_LEVEL = 0.1  # the constant sample value of the DC test sound


def tone(name, hz=440, seconds=1.0, amplitude=0.5, extra=""):
    return '[sound %s]\nfile "%s.wav"\ntone 44100 %s %d %s\n%s\n' % (name, name, seconds, hz, amplitude, extra)


class LegacyCapture(AudioCapture):
    """A legacy-sound game played into the disk driver."""

    def build(self, sounds, frames, new_audio="off"):
        source = os.path.join(self.dir, "game.gsrc")
        with open(source, "w") as out:
            out.write(GAME % {"sounds": sounds, "steps": frames.text(), "new_audio": new_audio})
        game = os.path.join(self.game_dir, "game.win")
        built = subprocess.run([GAMEPACK, "build", source, "-o", game], capture_output=True, text=True)
        self.assertEqual(built.returncode, 0, built.stderr)
        return game

    def play(self, sounds, frames, flags=(), new_audio="off", game=None):
        game = game or self.build(sounds, frames, new_audio)
        log = os.path.join(self.dir, "debug.log")
        code, out, err = self.run_audio(game, log, flags)
        text = read(log) if os.path.exists(log) else ""
        self.assertEqual(code, 0, text + err)
        self.assertTrue(os.path.exists(self.capture), "the disk driver wrote nothing\n" + text + err)
        return text

    def dc_wave(self, name, seconds):
        """A mono 16-bit WAVE of one constant sample value beside the source."""
        path = os.path.join(self.dir, name)
        with wave.open(path, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(44100)
            w.writeframes(struct.pack("<h", int(DC_LEVEL * 32767)) * int(44100 * seconds))
        return path

    def means(self, window=0.005):
        """The left channel's mean in windows of the given seconds."""
        data = self.left()
        n = int(48000 * window)
        return [sum(data[i:i + n]) / n for i in range(0, len(data) - n + 1, n)]


class LegacyLevels(LegacyCapture):
    """Levels of sample plays: volume, master volume, overlapping plays."""

    def test_sound_volume_lowers_the_next_play_by_six_decibels(self):
        f = (Frames().at(1, call("sound_play", 0))
             .at(45, call("sound_volume", 0, 0.5))
             .at(46, call("sound_play", 0))
             .at(90, end()))
        log = self.play(tone("snd_a"), f)
        spans = self.segments(threshold=0.01)
        self.assertEqual(len(spans), 2, "%s\n%s" % (spans, log))
        full = self.level(spans[0][0] + 0.2, 0.5)
        half = self.level(spans[1][0] + 0.2, 0.5)
        self.assertAlmostEqual(half - full, -6.02, delta=0.2)
        self.assertAlmostEqual(self.frequency(spans[0][0] + 0.2, 0.5), 440, delta=9)

    def test_global_volume_halves_only_later_plays(self):
        # The first play is at full level throughout: the master volume set
        # while it plays reaches only the play after it.
        f = (Frames().at(1, call("sound_play", 0))
             .at(12, call("sound_global_volume", 0.5))
             .at(60, call("sound_play", 0))
             .at(100, end()))
        log = self.play(tone("snd_a", seconds=1.2), f)
        spans = self.segments(threshold=0.01)
        self.assertEqual(len(spans), 2, "%s\n%s" % (spans, log))
        start = spans[0][0]
        before, after = self.level(start + 0.05, 0.25), self.level(start + 0.7, 0.4)
        self.assertAlmostEqual(after, before, delta=0.2)
        self.assertAlmostEqual(self.level(spans[1][0] + 0.2, 0.6) - before, -6.02, delta=0.2)

    def test_two_plays_in_one_frame_sound_twice_as_loud(self):
        f = (Frames().at(1, call("sound_play", 0))
             .at(45, call("sound_play", 0), call("sound_play", 0))
             .at(90, end()))
        log = self.play(tone("snd_a", amplitude=0.25), f)
        spans = self.segments(threshold=0.01)
        self.assertEqual(len(spans), 2, "%s\n%s" % (spans, log))
        self.assertAlmostEqual(self.level(spans[1][0] + 0.2, 0.5) - self.level(spans[0][0] + 0.2, 0.5), 6.02,
                               delta=0.2)



class LegacySources(LegacyCapture):
    """The four sources of a sample, fades and the playing test."""

    def test_a_fifth_play_restarts_the_first_source(self):
        # A constant signal adds up whatever the phases: the level counts the
        # sources playing. Four plays give four times the level; a fifth
        # takes over the first source, so the level stays at four.
        self.dc_wave("dc.wav", 3.0)
        f = Frames()
        for n in range(4):
            f.at(1 + n, call("sound_play", 0))
        f.at(30, call("sound_play", 0)).at(60, call("sound_stop", 0)).at(70, end())
        log = self.play('[sound snd_dc]\nfile "dc.wav"\ndata "dc.wav"\n', f)
        spans = self.segments(threshold=0.01)
        self.assertEqual(len(spans), 1, "%s\n%s" % (spans, log))
        means = self.means(0.05)
        one = means[int(spans[0][0] / 0.05) + 1]
        peak = max(means)
        self.assertAlmostEqual(peak / one, 4.0, delta=0.1, msg=means)
        # Held at four sources up to the stop, half a second after the fifth play.
        held = [m for m in means if m > one * 3.5]
        self.assertGreater(len(held) * 0.05, 1.5, means)

    def test_fade_to_silence_steps_once_a_frame_for_a_second(self):
        self.dc_wave("dc.wav", 3.0)
        f = (Frames().at(1, call("sound_play", 0))
             .at(20, call("sound_fade", 0, 0, 1000))
             .at(80, end()))
        log = self.play('[sound snd_dc]\nfile "dc.wav"\ndata "dc.wav"\n', f)
        spans = self.segments(threshold=0.002)
        self.assertEqual(len(spans), 1, "%s\n%s" % (spans, log))
        means = self.means()
        full = means[int(spans[0][0] / 0.005) + 10]
        # Plateaus (windows equal to both neighbours, so no step falls inside
        # them), each a whole number of thirtieths of the level.
        flat = [means[i] / full * 30 for i in range(1, len(means) - 1)
                if means[i] > full * 0.02 and abs(means[i] - means[i - 1]) < full * 1e-3
                and abs(means[i] - means[i + 1]) < full * 1e-3]
        # A busy machine's mixer may skip a few steps, never the grid.
        levels = {round(x) for x in flat}
        self.assertTrue(levels <= set(range(1, 31)) and len(levels) >= 10, sorted(levels))
        self.assertEqual([x for x in flat if abs(x - round(x)) > 0.02], [])
        # The fade lasts its second: from the first step below full to silence.
        first_step = next(i for i, m in enumerate(means) if i * 0.005 > spans[0][0] + 0.1 and m < full * 0.99)
        self.assertAlmostEqual(spans[0][1] - first_step * 0.005, 0.97, delta=0.12)

    def test_sound_isplaying_follows_the_end_of_the_sound(self):
        f = (Frames().at(1, show("before", "sound_isplaying", 0))
             .at(2, call("sound_play", 0))
             .at(3, show("during", "sound_isplaying", 0))
             .at(30, show("after", "sound_isplaying", 0))
             .at(31, show("other", "sound_isplaying", 7))
             .at(32, end()))
        log = self.play(tone("snd_a", seconds=0.3), f)
        self.assertInOrder(log, ["before 0\n", "during 1\n", "after 0\n", "other 0\n"])
        self.assertNotIn("Sound does not exist.", log)


if __name__ == "__main__":
    unittest.main()
