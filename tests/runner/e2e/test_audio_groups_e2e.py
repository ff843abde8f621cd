"""Audio groups, buffer sounds and play queues through the real runner: the
games are gamepack sources (group files written beside them by gamepack,
broken ones by struct here), raw samples come from sox or numpy, and what
the runner plays into SDL's disk audio driver is measured with sox and numpy.
"""
import os
import re
import struct
import subprocess
import unittest

from test_ogg_e2e import RATE, AudioCapture, Frames, call, end, show
from test_runner_e2e import GAMEPACK, read

try:
    import numpy as np
except ImportError:  # reported by the test, naming the package
    np = None

GAME = """[header]
bytecode 16
version 1
name "Groups"
project "groups"
display_name "Groups"
rooms rm_main

[options]
new_audio on

%(sounds)s

[object obj_ctl]
event create 0 {
    push.d 0
    pop.v.d global.f
    push.d -1
    pop.v.d global.v
}
event other 72 {
%(event72)s
}
event other 74 {
%(event74)s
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

GROUPS = """[audiogroups]
group audiogroup_default music sfx

[sound snd_music]
file "music.wav"
group 1
tone 44100 3.0 440 0.5

[sound snd_sfx]
file "sfx.wav"
group 2
tone 44100 1.0 660 0.5
"""


def show_event(label, *keys):
    """show_debug_message(label + " " + string(async_load[? key]) + " " ...)"""
    code = ["push.s \"%s\"" % label, "conv.s.v"]
    for key in keys:
        code += ['push.s " "', "conv.s.v", "add.v.v", 'push.s "%s"' % key, "conv.s.v", "push.v builtin.async_load",
                 "call.i ds_map_find_value 2", "call.i string 1", "add.v.v"]
    code += ["call.i show_debug_message 1", "popz.v"]
    return "\n".join("    " + line for line in code)


class GroupGames(AudioCapture):
    def setUp(self):
        super().setUp()
        if np is None:
            self.fail("numpy is missing: install the Debian package python3-numpy")

    def build_and_play(self, sounds, frames, before_run=None, new_audio=True):
        source = os.path.join(self.dir, "game.gsrc")
        game_text = GAME if new_audio else GAME.replace("new_audio on", "new_audio off")
        with open(source, "w") as out:
            out.write(game_text % {"sounds": sounds, "steps": frames.text(),
                              "event72": show_event("ev72", "type", "group_id"),
                              "event74": show_event("ev74", "queue_id", "buffer_id", "queue_shutdown")})
        game = os.path.join(self.game_dir, "game.win")
        built = subprocess.run([GAMEPACK, "build", source, "-o", game], capture_output=True, text=True)
        self.assertEqual(built.returncode, 0, built.stderr)
        if before_run is not None:
            before_run()
        log = os.path.join(self.dir, "debug.log")
        code, out, err = self.run_audio(game, log)
        text = read(log) if os.path.exists(log) else ""
        self.assertEqual(code, 0, text + err)
        self.assertTrue(os.path.exists(self.capture), "the disk driver wrote nothing\n" + text + err)
        return text

    def raw_file(self, name, *synth, rate=16000, channels=1):
        """A raw 16-bit file beside the game made by sox; its samples."""
        path = os.path.join(self.game_dir, name)
        subprocess.run(["sox", "-n", "-r", str(rate), "-c", str(channels), "-b", "16", "-e", "signed-integer",
                        "-t", "raw", path, *synth], check=True, capture_output=True)
        return path

    def window_rms(self, start, end, window=RATE // 100):
        data = np.asarray(self.left()[int(start * RATE):int(end * RATE)], dtype=np.float64)
        n = len(data) // window
        return 20 * np.log10(np.sqrt((data[:n * window].reshape(n, window) ** 2).mean(axis=1)) + 1e-12)


class AudioGroups(GroupGames):
    def test_groups_load_play_unload_and_reload_through_their_files(self):
        f = (Frames().at(5, show("before", "audio_play_sound", 0, 1, 0),
                         show("g0 load", "audio_group_load", 0), show("g0 unload", "audio_group_unload", 0),
                         show("g0 loaded", "audio_group_is_loaded", 0),
                         show("g0 progress", "audio_group_load_progress", 0),
                         show("load", "audio_group_load", 1), show("again", "audio_group_load", 1),
                         show("loading", "audio_group_is_loaded", 1), show("name", "audio_group_name", 2),
                         show("load sfx", "audio_group_load", 2), show("bad name", "audio_group_name", 9))
             .at(20, show("loaded", "audio_group_is_loaded", 1), show("progress", "audio_group_load_progress", 1),
                 call("audio_play_sound", 0, 1, 0, into="global.v"))
             .at(50, show("unload", "audio_group_unload", 1), show("unloading", "audio_group_is_loaded", 1),
                 show("unload twice", "audio_group_unload", 1)))
        for n in range(50, 58):
            f.at(n, show("frame", "string", n))
        f = (f.at(60, show("play unloaded", "audio_play_sound", 0, 1, 0))
             .at(70, show("reload", "audio_group_load", 1))
             .at(90, show("reloaded", "audio_group_is_loaded", 1), call("audio_play_sound", 0, 1, 0, into="global.v"))
             .at(105, call("audio_group_set_gain", 1, 0.25, 0))
             .at(120, call("audio_stop_sound", "global.v"))
             .at(140, call("audio_play_sound", 1, 1, 0))
             .at(220, end()))
        log = self.build_and_play(GROUPS, f)
        self.assertTrue(os.path.exists(os.path.join(self.game_dir, "audiogroup1.dat")))
        self.assertInOrder(log, [
            "snd_music: Audio Group 1 is not loaded\n", "before -1\n", "g0 load 0\n", "g0 unload 0\n",
            "g0 loaded 1\n", "g0 progress 100\n", "Audio group 1 -> Loading...\n", "load 1\n", "again 0\n",
            "loading 0\n", "name sfx\n", "Audio group 2 -> Loading...\n", "load sfx 1\n", "bad name <undefined>\n",
            "Audio group 1 -> Loaded\n", "loaded 1\n", "progress 100\n",
            "Audio group 1 -> Unloading...\n", "unload 1\n", "unloading 0\n", "unload twice 0\n",
            "Audio group 1 -> Unloaded\n", "snd_music: Audio Group 1 is not loaded\n", "play unloaded -1\n",
            "Audio group 1 -> Loading...\n", "reload 1\n", "Audio group 1 -> Loaded\n", "reloaded 1\n"])
        # Exactly one event 72 for each successful load, of each group.
        events = re.findall(r"^ev72 (.*)$", log, re.M)
        self.assertEqual(sorted(events), ["audiogroup_load 1", "audiogroup_load 1", "audiogroup_load 2"], log)
        # The soft stop takes two frames before the group's data goes.
        after = log.split("Audio group 1 -> Unloading...\n")[1].split("Audio group 1 -> Unloaded\n")[0]
        frames = [int(x) for x in re.findall(r"^frame (\d+)$", after, re.M)]
        self.assertGreaterEqual(len(frames), 2, after)
        self.assertLessEqual(len(frames), 4, after)
        spans = self.segments(threshold=0.02, gap=0.1)
        self.assertEqual(len(spans), 3, spans)
        (a0, a1), (b0, b1), (c0, c1) = spans
        # Heard from frame 20 to the unload at frame 50 (half a second at 60
        # frames a second, more on a busy machine), silent at once rather than
        # at the end of the 3-second tone; the reload is stopped the same way.
        self.assertGreater(a1 - a0, 0.4, spans)
        self.assertLess(a1 - a0, 1.5, spans)
        self.assertGreater(b1 - b0, 0.4, spans)
        self.assertLess(b1 - b0, 1.5, spans)
        self.assertGreater(b0 - a1, 0.5, spans)
        self.assertAlmostEqual(c1 - c0, 1.0, delta=0.05)
        for (start, stop), hz in (((a0, a1), 440), ((b0, b1), 440), ((c0, c1), 660)):
            self.assertAlmostEqual(self.frequency(start + 0.05, stop - start - 0.1), hz, delta=15)
        # The group's gain of 0.25 from frame 105 on: 12 dB down.
        drop = self.level(b0 + 0.02, 0.12) - self.level(b1 - 0.14, 0.12)
        self.assertAlmostEqual(drop, 12.04, delta=0.5)

    def test_unloading_waits_for_sync_groups_and_forgets_compressed_data(self):
        sounds = """[audiogroups]
group audiogroup_default music

[sound snd_c]
kind 102
file "c.ogg"
group 1
ogg 44100 4.0 440 0.5
"""
        f = (Frames().at(5, show("before", "audio_sound_length", 0), show("load", "audio_group_load", 1))
             .at(20, show("length", "audio_sound_length", 0), call("audio_create_sync_group", 0, into="global.g"),
                 show("track", "audio_play_in_sync_group", "global.g", 0), call("audio_start_sync_group", "global.g"))
             .at(40, show("unload", "audio_group_unload", 1))
             .at(70, show("destroying", "string", 0), call("audio_destroy_sync_group", "global.g"))
             .at(80, show("after", "audio_sound_length", 0))
             .at(90, end()))
        log = self.build_and_play(sounds, f)
        self.assertInOrder(log, ["before -1\n", "Audio group 1 -> Loaded\n", "length 4\n", "track 0\n",
                                 "Audio group 1 -> Unloading...\n", "unload 1\n", "destroying 0\n",
                                 "Audio group 1 -> Unloaded\n", "after -1\n"])
        # The group thread played the track out of the group's image until it went.
        spans = self.segments(threshold=0.02, gap=0.1)
        self.assertEqual(len(spans), 1, spans)
        # From frame 20 to frame 70, not the whole 4 seconds.
        self.assertGreater(spans[0][1] - spans[0][0], 0.6, spans)
        self.assertLess(spans[0][1] - spans[0][0], 3.0, spans)


class AudioGroupFiles(GroupGames):
    def test_group_files_that_are_missing_or_broken_leave_the_group_unloaded(self):
        sounds = "[audiogroups]\ngroup audiogroup_default g1 g2 g3 g4 g5\n" + "".join(
            '[sound snd_%d]\nfile "s%d.wav"\ngroup %d\ntone 44100 0.2 440 0.5\n' % (n, n, n) for n in range(1, 6))
        files = {
            1: b"FORM\x04\0\0\0AUDO",                          # 12 bytes: no chunk length
            2: b"FORM\x10\0\0\0STRG\x08\0\0\0" + b"\0" * 8,      # another first chunk
            3: b"FORM\x10\0\0\0AUDO" + struct.pack("<I", 4096) + struct.pack("<II", 1, 24),  # length past the end
            4: b"FORM\x08\0\0\0AUDO" + struct.pack("<I", 0),    # an empty chunk
        }

        def write_files():
            for n, data in files.items():
                with open(os.path.join(self.game_dir, "audiogroup%d.dat" % n), "wb") as out:
                    out.write(data)
            os.remove(os.path.join(self.game_dir, "audiogroup5.dat"))

        f = Frames().at(5, *[show("load %d" % n, "audio_group_load", n) for n in range(1, 6)])
        f.at(20, *[show("loaded %d" % n, "audio_group_is_loaded", n) for n in range(1, 6)],
             show("sound", "audio_play_sound", 1, 1, 0), end())
        log = self.build_and_play(sounds, f, before_run=write_files)
        lines = []
        for n in range(1, 5):
            lines += ["Format error loading audiogroup%d.dat\n" % n, "load %d 0\n" % n]
        lines += ["Failed to load audiogroup5.dat\n", "load 5 0\n"]
        lines += ["loaded %d 0\n" % n for n in range(1, 6)]
        lines += ["snd_2: Audio Group 2 is not loaded\n", "sound -1\n"]
        self.assertInOrder(log, lines)
        self.assertNotIn("Audio group", log)
        self.assertNotIn("ev72", log)

    def test_the_older_sound_system_skips_the_group_table(self):
        f = Frames().at(5, show("loaded", "audio_group_is_loaded", 1), show("name", "audio_group_name", 1), end())
        log = self.build_and_play(GROUPS, f, new_audio=False)
        self.assertNotIn("AudioGroup_Load()", log)
        self.assertInOrder(log, ["Sound_Prepare()", "loaded 0\n", "name <undefined>\n"])


class BufferSounds(GroupGames):
    def test_lengths_rates_and_a_buffer_sound_heard_as_the_file(self):
        tone = self.raw_file("tone.raw", "synth", "1.0", "sine", "500", "vol", "0.5")
        self.assertEqual(os.path.getsize(tone), 32000)
        create = "audio_create_buffer_sound"
        f = (Frames().at(5, call("buffer_load", "tone.raw", into="global.b"),
                         call(create, "global.b", 4, 16000, 0, 32000, 0, into="global.s"),
                         show("mono", "audio_sound_length", "global.s"))
             .at(6, call(create, "global.b", 4, 16000, 0, 32000, 1, into="global.t"),
                 show("stereo", "audio_sound_length", "global.t"),
                 call(create, "global.b", 4, 500, 0, 0, 0, into="global.t"), show("slow", "audio_sound_length", "global.t"),
                 call(create, "global.b", 4, 96000, 0, 0, 0, into="global.t"), show("fast", "audio_sound_length", "global.t"),
                 call(create, "global.b", 4, 16000, -10, 0, 0, into="global.t"),
                 show("whole", "audio_sound_length", "global.t"),
                 call("audio_play_sound", "global.t", 1, 0))
             .at(90, call("audio_play_sound", "global.s", 1, 0, into="global.v"))
             .at(105, show("freed", "audio_free_buffer_sound", "global.s"),
                 show("playing", "audio_is_playing", "global.v"),
                 show("freed again", "audio_free_buffer_sound", "global.s"))
             .at(160, end()))
        log = self.build_and_play("", f)
        self.assertInOrder(log, ["mono 1\n", "stereo 0.50\n", "slow 16\n", "fast 0.33\n",
                                 "whole 1\n", "freed 1\n", "playing 0\n", "freed again 0\n"])
        spans = self.segments(threshold=0.02, gap=0.1)
        self.assertEqual(len(spans), 2, spans)
        (a0, a1), (b0, b1) = spans
        # The whole buffer plays for its second; the freed sound stops a
        # quarter of the way (15 frames after its start, room speed 60), not
        # at the end of its second; a loaded machine's slower frames still
        # end it well before.
        self.assertAlmostEqual(a1 - a0, 1.0, delta=0.04)
        self.assertGreater(b1 - b0, 0.1, spans)
        self.assertLess(b1 - b0, 0.9, spans)
        self.assertAlmostEqual(self.frequency(a0 + 0.1, 0.8), 500, delta=10)
        # The level: the file's own RMS (sox) through the centre of a stereo
        # pair, 3 dB down in each speaker.
        stats = subprocess.run(["sox", "-t", "raw", "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer",
                                tone, "-n", "stats"], capture_output=True, text=True).stderr
        file_rms = self.field(stats, "RMS lev dB")
        left = self.field(self.sox(a0 + 0.1, 0.8, "remix", "1", "stats"), "RMS lev dB")
        self.assertAlmostEqual(left, file_rms - 3.01, delta=0.5)

    def test_bad_arguments_and_buffers_in_use(self):
        create = "audio_create_buffer_sound"
        cases = [
            ("format 0", ("global.b", 0, 16000, 0, 0, 0)),
            ("format 2", ("global.b", 2, 16000, 0, 0, 0)),
            ("format 5", ("global.b", 5, 16000, 0, 0, 0)),
            ("channels 3", ("global.b", 4, 16000, 0, 0, 3)),
            ("buffer -1", (-1, 4, 16000, 0, 0, 0)),
            ("empty", ("global.e", 4, 16000, 0, 0, 0)),
            ("past used", ("global.b", 4, 16000, 31000, 2000, 0)),
            ("past int32", ("global.b", 4, 16000, 2000000000, 2000000000, 0)),
            ("negative length", ("global.b", 4, 16000, 0, -4, 0)),
            ("one byte", ("global.b", 4, 16000, 0, 1, 0)),
            ("three stereo bytes", ("global.b", 4, 16000, 0, 3, 1)),
        ]
        f = Frames().at(5, call("buffer_create", 32000, 0, 1, into="global.b"),
                        call("buffer_load", "empty.bin", into="global.e"),
                        *[show(label, create, *args) for label, args in cases])
        f.at(6, call(create, "global.b", 4, 16000, 0, 3, 0, into="global.s"),
             show("odd length", "audio_sound_length", "global.s"),
             call(create, "global.b", 4, 16000, 0, 6, 1, into="global.t"),
             show("odd stereo", "audio_sound_length", "global.t"),
             call("buffer_resize", "global.b", 100), show("size", "buffer_get_size", "global.b"),
             call("buffer_create", 4, 1, 1, into="global.g"),
             call(create, "global.g", 1, 16000, 0, 0, 0, into="global.u"),
             call("buffer_seek", "global.g", 0, 4),
             show("grow write", "buffer_write", "global.g", 1, 7),
             show("grow size", "buffer_get_size", "global.g"),
             call("buffer_delete", "global.b"), show("kept", "buffer_exists", "global.b"))
        f.at(7, show("free s", "audio_free_buffer_sound", "global.s"),
             show("free t", "audio_free_buffer_sound", "global.t"),
             show("free u", "audio_free_buffer_sound", "global.u"),
             call("buffer_resize", "global.b", 100), show("resized", "buffer_get_size", "global.b"),
             call("buffer_delete", "global.b"), show("deleted", "buffer_exists", "global.b"), end())
        open(os.path.join(self.game_dir, "empty.bin"), "wb").close()
        log = self.build_and_play("", f)
        expected = [
            "audio_create_buffer_sound: unsupported format (use buffer_u8,buffer_s16)", "format 0 -1\n",
            "audio_create_buffer_sound: unsupported format (use buffer_u8,buffer_s16)", "format 2 -1\n",
            "audio_create_buffer_sound: unsupported format (use buffer_u8,buffer_s16)", "format 5 -1\n",
            "audio_create_buffer_sound: channels should be audio_mono, audio_stereo, or audio_3d", "channels 3 -1\n",
            "audio_create_buffer_sound: Invalid buffer id: -1\n", "buffer -1 -1\n",
            "audio_create_buffer_sound: not queueing data, buffer 1 is empty\n", "empty -1\n",
            "not enough data in buffer to create sound with offset 31000 length 2000", "past used -1\n",
            "not enough data in buffer to create sound with offset 2000000000 length 2000000000", "past int32 -1\n",
            "not enough data in buffer to create sound with offset 0 length -4", "negative length -1\n",
            "not enough data in buffer to create sound with offset 0 length 1", "one byte -1\n",
            "not enough data in buffer to create sound with offset 0 length 3", "three stereo bytes -1\n",
            # 3 bytes of 16-bit mono are one frame; 6 of stereo one frame too.
            "odd length 0.00\n", "odd stereo 0.00\n",
            "Cannot resize buffer, it's in use", "size 32000\n",
            "Cannot resize buffer, it's in use", "grow write -2\n", "grow size 4\n",
            "Cannot delete buffer, it's in use", "kept 1\n",
            "free s 1\n", "free t 1\n", "free u 1\n", "resized 100\n", "deleted 0\n"]
        self.assertInOrder(log, expected)


class PlayQueues(GroupGames):
    HZ = 750
    SEGMENT = 1024

    def test_segments_play_as_one_tone_and_report_back(self):
        frames = 40 * self.SEGMENT
        t = np.arange(frames) / RATE
        samples = np.round(np.sin(2 * np.pi * self.HZ * t) * 0.5 * 32767).astype("<i2")
        with open(os.path.join(self.game_dir, "tone.raw"), "wb") as out:
            out.write(samples.tobytes())
        queue = [call("audio_queue_sound", "global.q", "global.b", 2 * self.SEGMENT * i, 2 * self.SEGMENT)
                 for i in range(40)]
        f = (Frames().at(5, call("buffer_load", "tone.raw", into="global.b"),
                         show("q", "audio_create_play_queue", 4, RATE, 0),
                         call("audio_create_play_queue", 4, RATE, 0, into="global.q"), *queue,
                         call("audio_play_sound", "global.q", 1, 0, into="global.v"),
                         show("again", "audio_play_sound", "global.q", 1, 0))
             .at(10, show("bad queue", "audio_queue_sound", 7, "global.b", 0, 0),
                 show("bad channels", "audio_create_play_queue", 4, RATE, 3),
                 show("bad format", "audio_create_play_queue", 2, RATE, 0))
             .at(100, call("audio_create_play_queue", 1, 8000, 0, into="global.r"),
                 call("buffer_create", 800, 0, 1, into="global.c"),
                 *[call("audio_queue_sound", "global.r", "global.c", 200 * i, 200) for i in range(3)],
                 show("free queue", "audio_free_play_queue", "global.r"),
                 show("free again", "audio_free_play_queue", "global.r"))
             .at(110, end()))
        log = self.build_and_play("", f)
        self.assertInOrder(log, ["create queue 200000\n", "q 200000\n", "create queue 200001\n", "again -1\n",
                                 "audio_queue_buffer_sound : Invalid queue id: 7\n", "bad queue -1\n",
                                 "channels should be audio_mono, audio_stereo, or audio_3d", "bad channels -1\n",
                                 "unsupported format (use buffer_u8,buffer_s16)", "bad format -1\n",
                                 "free queue 1\n", "free again 0\n"])
        played = log.split("free queue")[0]
        events = re.findall(r"^ev74 (\S+) (\S+) (\S+)$", played, re.M)
        buffer_id = re.search(r"^ev74 \S+ (\S+)", log, re.M).group(1)
        self.assertEqual(events, [("200001", buffer_id, "0")] * 40, log)
        shut = re.findall(r"^ev74 (\S+) (\S+) (\S+)$", log.split("free queue")[1], re.M)
        self.assertEqual(len(shut), 3, log)
        self.assertTrue(all(q == "200002" and s == "1" and b != buffer_id for q, b, s in shut), shut)
        # One unbroken tone: every 10 ms window at the same level, one peak.
        spans = self.segments(threshold=0.02, gap=0.02)
        self.assertEqual(len(spans), 1, spans)
        start, stop = spans[0]
        self.assertAlmostEqual(stop - start, frames / RATE, delta=0.02)
        levels = self.window_rms(start + 0.01, stop - 0.01)
        self.assertLess(levels.max() - levels.min(), 0.5, levels)
        data = np.asarray(self.left()[int(start * RATE):int(stop * RATE)], dtype=np.float64)
        spectrum = np.abs(np.fft.rfft(data * np.hanning(len(data))))
        freqs = np.fft.rfftfreq(len(data), 1.0 / RATE)
        self.assertAlmostEqual(freqs[spectrum.argmax()], self.HZ, delta=2)
        # Nothing but the tone: every bin away from it far below the peak.
        away = np.abs(freqs - self.HZ) > 20
        self.assertLess(spectrum[away].max(), spectrum.max() / 300, freqs[away][spectrum[away].argmax()])

    def test_a_queue_that_finds_no_voice_frees_its_segment(self):
        f = (Frames().at(5, call("audio_channel_num", 4), call("buffer_create", 800, 0, 1, into="global.b"),
                         call("buffer_create", 800, 0, 1, into="global.c"),
                         call("audio_create_buffer_sound", "global.b", 1, 8000, 0, 0, 0, into="global.s"),
                         *[show("busy", "audio_play_sound", "global.s", 20, 1) for _ in range(4)],
                         call("audio_create_play_queue", 1, 8000, 0, into="global.q"),
                         show("queued", "audio_queue_sound", "global.q", "global.c", 0, 0),
                         call("buffer_delete", "global.c"), show("deleted", "buffer_exists", "global.c"),
                         call("audio_stop_all"))
             .at(10, show("queued later", "audio_queue_sound", "global.q", "global.b", 0, 0),
                 show("free segment", "audio_free_buffer_sound", 100001), end()))
        log = self.build_and_play("", f)
        self.assertNotIn("it's in use", log)
        # Once the busy voices have stopped the queue finds one.
        self.assertInOrder(log, ["busy 4000", "queued -1\n", "deleted 0\n", "queued later 4000",
                                 # The queued segment plays from its buffer: it is not the game's to free.
                                 "free segment 0\n"])


if __name__ == "__main__":
    unittest.main()
