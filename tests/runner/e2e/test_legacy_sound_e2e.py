"""The older sound system through the real runner: games whose options leave
the new-audio bit clear play, loop, stop, fade and test their sounds and MP3
music into SDL's disk audio driver, measured with sox and python3; the MP3
files are lame encodings of sox tones, checked against lame's own decoder.
The games are gamepack sources written here frame by frame; CD audio answers
as a machine without a drive.
"""
import os
import shutil
import struct
import subprocess
import unittest
import wave

from test_ogg_e2e import GAME as OGG_GAME
from test_ogg_e2e import AudioCapture, call, end, need, show
from test_ogg_e2e import Frames as OggFrames
from test_runner_e2e import GAMEPACK, chunk_offset, read

# The Ogg tests' game at 30 frames per second, with the new-audio bit as asked.
GAME = OGG_GAME.replace("new_audio on", "new_audio %(new_audio)s").replace("speed 60", "speed 30")
assert "%(new_audio)s" in GAME and "speed 30" in GAME



class Frames(OggFrames):
    """Frames counted after a warm-up: the runner's first dozen frames can
    take seconds on a loaded machine, and the cases time sounds by frames."""

    WARM_UP = 30

    def at(self, frame, *code):
        return super().at(frame + self.WARM_UP, *code)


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
        f = Frames().at(1, call("sound_play", 0)).at(16, call("sound_stop", 0))
        for n in range(4):
            f.at(30 + n, call("sound_play", 0))
        f.at(60, call("sound_play", 0)).at(90, call("sound_stop", 0)).at(100, end())
        log = self.play('[sound snd_dc]\nfile "dc.wav"\ndata "dc.wav"\n', f)
        spans = self.segments(threshold=0.01)
        self.assertEqual(len(spans), 2, "%s\n%s" % (spans, log))
        means = self.means(0.05)
        one = means[int(spans[0][0] / 0.05) + 3]
        peak = max(means)
        self.assertAlmostEqual(peak / one, 4.0, delta=0.1, msg=means)
        # Held at four sources up to the stop, a second after the fifth play.
        held = [m for m in means if m > one * 3.5]
        self.assertGreater(len(held) * 0.05, 1.6, means)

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
        # The fade lasts its 30 frames: about a second, longer when a busy
        # machine stretches the frames, never a few frames only.
        first_step = next(i for i, m in enumerate(means) if i * 0.005 > spans[0][0] + 0.1 and m < full * 0.99)
        self.assertGreater(spans[0][1] - first_step * 0.005, 0.85, spans)
        self.assertLess(spans[0][1] - first_step * 0.005, 3.0, spans)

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


# The data file holds the MIDI file's bytes, as games made with MIDI music
# do; the player plays theme.mp3 in its place.
MIDI_SOUND = """[sound snd_theme]
kind 1
extension ".mid"
file "theme.mid"
data "theme.mid"
"""


class LegacyMusic(LegacyCapture):
    """MP3 music: a MIDI name plays the .mp3 of that name through the media
    layer's player; its level and tone are checked against lame's decoder."""

    def setUp(self):
        super().setUp()
        need("lame", "lame")

    def mp3(self, seconds, hz=440):
        with open(os.path.join(self.dir, "theme.mid"), "wb") as out:
            out.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 96))
        wav = os.path.join(self.dir, "theme.wav")
        subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "-e", "signed-integer", wav, "synth",
                        str(seconds), "sine", str(hz), "vol", "0.5"], check=True, capture_output=True)
        path = os.path.join(self.game_dir, "theme.mp3")
        subprocess.run(["lame", "--quiet", "-b", "192", wav, path], check=True, capture_output=True)
        return path

    def reference_level(self, path, start, length):
        """The RMS level of lame's own decoding of the file, left channel."""
        decoded = os.path.join(self.dir, "reference.wav")
        subprocess.run(["lame", "--quiet", "--decode", path, decoded], check=True, capture_output=True)
        stats = subprocess.run(["sox", decoded, "-n", "trim", "%.4f" % start, "%.4f" % length, "remix", "1", "stats"],
                               capture_output=True, text=True).stderr
        return self.field(stats, "RMS lev dB")

    def left_level(self, start, length):
        return self.field(self.sox(start, length, "remix", "1", "stats"), "RMS lev dB")

    def test_a_midi_name_plays_the_mp3_of_that_name(self):
        path = self.mp3(1.5)
        f = (Frames().at(1, call("sound_play", 0))
             .at(10, show("playing", "sound_isplaying", 0))
             .at(70, show("ended", "sound_isplaying", 0))
             .at(71, end()))
        log = self.play(MIDI_SOUND, f)
        self.assertInOrder(log, ["playing 1\n", "ended 0\n"])
        spans = self.segments(threshold=0.01)
        self.assertEqual(len(spans), 1, "%s\n%s" % (spans, log))
        start = spans[0][0]
        self.assertAlmostEqual(spans[0][1] - start, 1.5, delta=0.1)
        self.assertAlmostEqual(self.frequency(start + 0.3, 0.8), 440, delta=9)
        # The player's source sits at the listener: the engine spreads each
        # channel over both speakers at 1/sqrt(2), -3.01 dB.
        self.assertAlmostEqual(self.left_level(start + 0.3, 0.8), self.reference_level(path, 0.3, 0.8) - 3.01,
                               delta=0.3)

    def test_a_looped_mp3_repeats_until_stopped(self):
        self.mp3(0.4)
        f = (Frames().at(1, call("sound_loop", 0))
             .at(61, call("sound_stop", 0))
             .at(62, show("stopped", "sound_isplaying", 0))
             .at(90, end()))
        log = self.play(MIDI_SOUND, f)
        self.assertIn("stopped 0\n", log)
        spans = self.segments(threshold=0.01, gap=0.1)
        self.assertEqual(len(spans), 1, "%s\n%s" % (spans, log))
        # Two seconds of a 0.4 s file: it went round at least four times,
        # and the stop ended it well before the game did.
        self.assertGreater(spans[0][1] - spans[0][0], 1.6, spans)
        self.assertLess(spans[0][1], len(self.left()) / 48000.0 - 0.5, spans)

    def test_a_music_fade_steps_the_player_volume(self):
        self.mp3(4.0)
        f = (Frames().at(1, call("sound_play", 0))
             .at(45, call("sound_fade", 0, 0, 1000))
             .at(110, end()))
        log = self.play(MIDI_SOUND, f)
        spans = self.segments(threshold=0.005)
        self.assertEqual(len(spans), 1, "%s\n%s" % (spans, log))
        # Peaks of 20 ms windows: the fade starts where they first drop and
        # lasts its 30 frames (about a second; frames pace the game, the
        # capture runs in real time, and a busy machine stretches frames).
        # The capture holds less when the audio thread waits for a CPU while
        # the frames go on (a tenth of a second was seen), so the lower bound
        # only tells one step a frame from two (half a second).
        data = self.left()
        peaks = [max(data[i:i + 960]) for i in range(0, len(data) - 960, 960)]
        full = max(peaks)
        top = peaks.index(full)
        first = next(i for i in range(top, len(peaks)) if peaks[i] < full * 0.98)
        last = int(spans[0][1] / 0.02) - 1
        self.assertGreater(spans[0][1] - first * 0.02, 0.75, spans)
        self.assertLess(spans[0][1] - first * 0.02, 3.0, spans)
        # The player's volume steps by 33 of its 1000 each frame: every peak
        # on the way down sits on a thirtieth of the full level; a window
        # that straddles a step (seen on a loaded machine) may peak between
        # its neighbours' levels, and only such a window may be off the grid.
        steps = [p / full * 30 for p in peaks[first:last]]
        off = [i for i, x in enumerate(steps) if abs(x - round(x)) > 0.15]
        straddling = [i for i in off if 0 < i < len(steps) - 1 and
                      min(steps[i - 1], steps[i + 1]) <= steps[i] <= max(steps[i - 1], steps[i + 1])]
        self.assertEqual(off, straddling, steps)
        self.assertGreaterEqual(len({round(x) for x in steps}), 10, steps)
        self.assertNotIn("error setting mp3 volume", log)


CD_ANSWERS = ("cd_present", "cd_number", "cd_playing", "cd_paused", "cd_track", "cd_length", "cd_position",
              "cd_track_position")


class LegacyChunks(LegacyCapture):
    """The SOND and AUDO readers and the sound built-ins' errors."""

    SOUNDS = (tone("snd_plain", extra="extension \".wav\"\neffects 5\npan -0.5\n")
              + '[sound snd_early]\nfile "early.wav"\ndata "junk.bin"\npreload\n'
              + '[sound snd_late]\nfile "late.wav"\ndata "junk.bin"\n'
              + '[sound snd_panned]\nfile "panned.wav"\ndata "junk.bin"\n')

    def junk(self):
        with open(os.path.join(self.dir, "junk.bin"), "wb") as out:
            out.write(b"not a wave file at all")

    def test_preload_loads_at_start_and_pan_loads_on_use(self):
        self.junk()
        f = (Frames().at(1, show("frame", "sound_isplaying", 1))
             .at(2, call("sound_pan", 3, 0.5))
             .at(3, show("panned", "sound_isplaying", 3))
             .at(4, call("sound_play", 2))
             .at(5, show("played", "sound_isplaying", 2))
             .at(6, call("sound_play", 0), call("sound_effect_echo", 0, 1, 2, 3, 4, 5))
             .at(7, show("plain", "sound_isplaying", 0))
             .at(8, end()))
        log = self.play(self.SOUNDS, f)
        # Three unreadable waves: the preloaded one fails during start-up,
        # the panned one at the pan, the played one at its first play.
        self.assertInOrder(log, ["Sound_Init()\n", "Wave_Init()\n", "error on loading sfx\n", "frame 0\n",
                                 "error on loading sfx\n", "panned 0\n", "error on loading sfx\n", "played 0\n",
                                 "plain 1\n"])
        self.assertEqual(log.count("error on loading sfx"), 3, log)
        self.assertNotIn("Sound does not exist.", log)

    def test_bad_entries_are_refused_with_a_line_and_the_game_runs_on(self):
        self.junk()
        f = (Frames().at(1, call("sound_play", 1))
             .at(2, call("sound_play", 2))
             .at(3, call("sound_play", 3))
             .at(4, call("sound_play", 0), show("plain", "sound_isplaying", 0))
             .at(5, end()))
        game = self.build(self.SOUNDS, f)
        with open(game, "rb") as fh:
            data = bytearray(fh.read())
        sond = chunk_offset(data, b"SOND")
        self.assertGreater(sond, 0)
        entry = [struct.unpack_from("<I", data, sond + 12 + 4 * i)[0] for i in range(4)]
        # Entry 1 past the end of the file, entry 2's name outside it, entry 3
        # asking for an AUDO entry that does not exist.
        struct.pack_into("<I", data, sond + 12 + 4, len(data) + 64)
        struct.pack_into("<I", data, entry[2], len(data) + 8)
        struct.pack_into("<I", data, entry[3] + 0x20, 99)
        with open(game, "wb") as fh:
            fh.write(bytes(data))
        log = self.play(None, None, game=game)
        self.assertIn("SOND entry 1 at offset %d runs past the end of the file" % (len(data) + 64), log)
        self.assertIn("SOND entry 2 names a text outside the file", log)
        self.assertIn("sound 3 asks for AUDO entry 99 of 4", log)
        # Entries 1 and 2 hold no sound; entry 3 has no data and plays nothing.
        self.assertEqual(log.count("Sound does not exist."), 2, log)
        self.assertIn("plain 1\n", log)



class LegacyOthers(LegacyCapture):
    """The new audio system's answers, CD audio on a machine without a
    drive, and media commands from game code."""

    def test_with_the_new_system_the_sound_built_ins_stay_silent(self):
        f = (Frames().at(1, call("sound_play", 0), call("sound_loop", 0), call("sound_volume", 0, 0.5))
             .at(2, show("playing", "sound_isplaying", 0))
             .at(3, call("sound_3d_set_sound_cone", 0, 0, 0, 1, 30, 60, 0.5))
             .at(30, end()))
        log = self.play(tone("snd_a"), f, new_audio="on")
        self.assertEqual(self.segments(threshold=0.001), [])
        self.assertEqual(log.count("Sound does not exist."), 1, log)
        self.assertNotIn("playing 1", log)

    def test_cd_audio_answers_as_a_machine_without_a_drive(self):
        f = Frames().at(1, call("cd_init"), call("cd_open_door"), call("cd_close_door"))
        for name in CD_ANSWERS:
            f.at(2, show(name, name))
        f.at(2, show("cd_track_length", "cd_track_length", 1))
        f.at(3, call("cd_play", 1, 3), call("cd_stop"), call("cd_pause"), call("cd_resume"),
             call("cd_set_position", 1000), call("cd_set_track_position", 1000))
        f.at(4, show("mci", "MCI_command", "status cdaudio mode"))
        f.at(4, show("mci open", "MCI_command", "open cdaudio"))
        f.at(5, end())
        log = self.play("", f)
        self.assertInOrder(log, ["%s 0\n" % n for n in CD_ANSWERS] + ["cd_track_length 0\n", "mci \n",
                                                                       "mci open \n"])
        self.assertNotIn("not available", log)

    def test_media_commands_from_game_code_read_only_game_files(self):
        need("lame", "lame")
        wav = os.path.join(self.dir, "t.wav")
        subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", wav, "synth", "3", "sine", "440", "vol", "0.5"],
                       check=True, capture_output=True)
        subprocess.run(["lame", "--quiet", wav, os.path.join(self.game_dir, "tune.mp3")], check=True,
                       capture_output=True)
        secret = os.path.join(self.dir, "outside.mp3")
        shutil.copy(os.path.join(self.game_dir, "tune.mp3"), secret)
        f = (Frames().at(1, show("outside", "MCI_command", 'open "%s" type mpegvideo alias x' % secret),
                         show("outside mode", "MCI_command", "status x mode"),
                         show("climb", "MCI_command", 'open "../outside.mp3" type mpegvideo alias y'),
                         show("climb mode", "MCI_command", "status y mode"),
                         show("inside", "MCI_command", 'open "tune.mp3" type mpegvideo alias m'),
                         show("play", "MCI_command", "play m"))
             .at(2, show("mode", "MCI_command", "status m mode"))
             .at(40, show("stop", "MCI_command", "stop m"), show("stopped", "MCI_command", "status m mode"),
                 show("close", "MCI_command", "close m"))
             .at(50, end()))
        log = self.play("", f)
        self.assertInOrder(log, ["outside \n", "outside mode \n", "climb \n", "climb mode \n", "inside \n",
                                 "play \n", "mode playing\n", "stop \n", "stopped stopped\n", "close \n"])
        spans = self.segments(threshold=0.01)
        self.assertEqual(len(spans), 1, "%s\n%s" % (spans, log))
        self.assertAlmostEqual(self.frequency(spans[0][0] + 0.2, 0.5), 440, delta=9)


if __name__ == "__main__":
    unittest.main()
