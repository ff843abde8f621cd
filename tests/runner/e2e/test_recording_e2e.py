"""Recording through the real runner: SDL's disk driver captures a sox-made
float mono 16 kHz tone; the game lists the device, records, saves every
recording event's buffer in its save area and stops. numpy checks the saved
samples against the input converted to 16-bit."""
import glob
import os
import re
import subprocess
import unittest

from test_ogg_e2e import Frames, call, end, need, show
from test_runner_e2e import GAMEPACK, RUNNER, RunnerCase, read

try:
    import numpy as np
except ImportError:  # reported by the test, naming the package
    np = None

GAME = """[header]
bytecode 16
version 1
name "%(project)s"
project "%(project)s"
display_name "%(project)s"
rooms rm_main

[options]
new_audio on

[object obj_ctl]
event create 0 {
    push.d 0
    pop.v.d global.f
    push.d 0
    pop.v.d global.n
    push.d -1
    pop.v.d global.r
}
event other 73 {
    push.v global.n
    push.d 1
    add.d.v
    pop.v.v global.n
    push.s "buffer_id"
    conv.s.v
    push.v builtin.async_load
    call.i ds_map_find_value 2
    pop.v.v global.b
%(event)s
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


def indent(code):
    return "\n".join("    " + line for line in code)


def save_event_buffer():
    """buffer_save(global.b, "rec" + string(global.n) + ".bin")"""
    return ['push.s "rec"', "conv.s.v", "push.v global.n", "call.i string 1", "add.v.v", 'push.s ".bin"',
            "conv.s.v", "add.v.v", "push.v global.b", "call.i buffer_save 2", "popz.v"]


class Recording(RunnerCase):
    def setUp(self):
        super().setUp()
        need("sox", "sox")
        if np is None:
            raise AssertionError("numpy is missing: install the Debian package python3-numpy")
        self.tone = os.path.join(self.dir, "tone.raw")
        subprocess.run(["sox", "-n", "-r", "16000", "-c", "1", "-e", "floating-point", "-b", "32", "-t", "raw",
                        self.tone, "synth", "1.0", "sine", "440", "vol", "0.8"], check=True, capture_output=True)

    def build(self, project, frames, event=()):
        source = os.path.join(self.dir, project + ".gsrc")
        with open(source, "w") as out:
            out.write(GAME % {"project": project, "steps": frames.text(), "event": indent(event)})
        game = os.path.join(self.game_dir, project + ".win")
        built = subprocess.run([GAMEPACK, "build", source, "-o", game], capture_output=True, text=True)
        self.assertEqual(built.returncode, 0, built.stderr)
        return game

    def run_games(self, *args):
        log = os.path.join(self.dir, "debug.log")
        env = self.runner_env()
        env.update({"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": os.path.join(self.dir, "out.raw"),
                    "SDL_DISKAUDIOFILEIN": self.tone,
                    "ASAN_OPTIONS": "detect_leaks=1:intercept_tls_get_addr=0:exitcode=86", "UBSAN_OPTIONS": "halt_on_error=1:exitcode=86"})
        proc = subprocess.run([RUNNER, *args, "-debugoutput", log], cwd=self.dir, env=env, capture_output=True,
                              timeout=120)
        err = proc.stderr.decode(errors="replace")
        text = read(log) if os.path.exists(log) else ""
        self.assertNotIn("Sanitizer", err, err)
        self.assertNotIn("runtime error:", err, err)
        self.assertEqual(proc.returncode, 0, text + err)
        return text

    def events(self, log):
        return [tuple(int(float(v)) for v in m) for m in
                re.findall(r"event channel (\S+)\nevent len (\S+)\nevent size (\S+)\n", log)]

    def test_records_the_tone_in_events_of_16_bit_mono(self):
        f = Frames()
        f.at(2, show("count", "audio_get_recorder_count"), call("audio_get_recorder_info", 0, into="global.m"),
             *[show("info " + key, "ds_map_find_value", "global.m", key)
               for key in ("name", "index", "data_format", "sample_rate", "channels")],
             show("info at count", "audio_get_recorder_info", 1), show("info above", "audio_get_recorder_info", 2),
             call("audio_start_recording", 0, into="global.r"), show("started", "string", "global.r"),
             show("again", "audio_start_recording", 0), show("stop idle", "audio_stop_recording", 3))
        f.at(92, show("stopped", "audio_stop_recording", "global.r"),
             show("stopped again", "audio_stop_recording", "global.r"))
        f.at(96, end())
        event = (show("event channel", "ds_map_find_value", "builtin.async_load", "channel_index") +
                 show("event len", "ds_map_find_value", "builtin.async_load", "data_len") +
                 show("event size", "buffer_get_size", "global.b") + save_event_buffer())
        log = self.run_games("-game", self.build("rec_main", f, event))
        name = re.search(r"info name (.*)\n", log)
        self.assertIsNotNone(name, log)
        self.assertNotEqual(name.group(1), "")
        for line in ["count 1\n", "info index 0\n", "info data_format 4\n", "info sample_rate 16000\n",
                     "info channels 0\n",
                     "audio_get_recorder_info: device 1 no longer attached\n", "info at count -1\n",
                     "audio_get_recorder_info: device 2 not available\n", "info above -1\n", "started 0\n",
                     "audio_start_recording: device 0 already recording\n", "again -1\n",
                     "audio_stop_recording : recorder 3 is not currently recording\n", "stop idle -1\n",
                     "stopped 0\n", "audio_stop_recording : recorder 0 is not currently recording\n",
                     "stopped again -1\n"]:
            self.assertIn(line, log)

        events = self.events(log)
        self.assertGreater(len(events), 3, log)
        for channel, length, size in events:
            self.assertEqual(channel, 0)
            self.assertEqual(length, size)
            self.assertEqual(length % 2, 0)
            self.assertGreater(length // 2, 1600)

        area = os.path.join(self.dir, "data", "rec_main")
        files = sorted(glob.glob(os.path.join(area, "rec*.bin")), key=lambda p: int(re.sub(r"\D", "", p)))
        self.assertEqual(len(files), len(events))
        got = np.concatenate([np.fromfile(p, dtype=np.int16) for p in files])
        self.assertEqual(len(got) * 2, sum(e[1] for e in events))
        tone = np.fromfile(self.tone, dtype=np.float32)
        expected = np.trunc(tone * np.float32(32767)).astype(np.int16)
        # Packets taken between the device's opening and the start of the
        # recording are silence; the file goes on after them.
        self.assertGreater(len(got), len(expected))
        lead = next((k for k in range(0, 16384, 1024) if np.array_equal(
            got[k:len(expected)], expected[k:]) and not got[:k].any()), None)
        self.assertIsNotNone(lead, "the recording is not the tone converted: %s" % got[:40])
        self.assertFalse(got[len(expected):].any(), "silence after the input's end")

    def test_a_recorder_left_open_is_closed_at_game_end(self):
        # Two restart-loop passes: each records and ends with the recorder
        # open; the second gets slot 0 again and its events.
        f = Frames()
        f.at(2, show("count", "audio_get_recorder_count"), show("started", "audio_start_recording", 0))
        f.at(30, end())
        event = show("event channel", "ds_map_find_value", "builtin.async_load", "channel_index")
        game = self.build("rec_open", f, event)
        log = self.run_games("-game", game, "-exit", game)
        self.assertEqual(log.count("started 0\n"), 2, log)
        second = log[log.rindex("started 0\n"):]
        self.assertIn("event channel 0\n", second)

    def test_no_audio_still_answers_stop_recording(self):
        f = Frames()
        f.at(2, show("count", "audio_get_recorder_count"), show("start", "audio_start_recording", 0),
             show("stop", "audio_stop_recording", 0))
        f.at(4, end())
        log = self.run_games("-game", self.build("rec_quiet", f), "-noaudio")
        # The count and the start leave their results as they were (0): the
        # disk driver's device is not listed and nothing records, so the stop
        # still finds no recorder 0.
        self.assertIn("count 0\nstart 0\n"
                      "audio_stop_recording : recorder 0 is not currently recording\nstop -1\n", log)
        self.assertNotIn("audio_start_recording", log)


if __name__ == "__main__":
    unittest.main()
