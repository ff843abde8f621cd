"""Gamepads and legacy joysticks through the real runner: games built by
gamepack load a library of our own (VIRTUAL_PADS) that attaches SDL virtual
joysticks inside the runner's process, move their inputs from game code, and
print what the gamepad and joystick built-ins and events report."""
import os
import shutil

import test_runner_e2e as e2e
from test_dates_e2e import Game, values_of

LIB = "pads.dll"
# name -> (export, argument count, result type: 0 number, 1 text)
EXPORTS = {
    "attach": ("vpad_attach", 4, 0), "detach": ("vpad_detach", 1, 0), "axis": ("vpad_axis", 3, 0),
    "button": ("vpad_button", 3, 0), "hat": ("vpad_hat", 3, 0), "rumble": ("vpad_rumble", 2, 0),
    "opened": ("vpad_runner_opened", 1, 0), "guid": ("vpad_guid", 1, 1),
}
XBOX, GENERIC, SECOND = 0, 1, 2
GP = {name: 32769 + i for i, name in enumerate(
    "face1 face2 face3 face4 shoulderl shoulderr shoulderlb shoulderrb select start stickl stickr "
    "padu padd padl padr axislh axislv axisrh axisrv".split())}


class Var(str):
    """A global variable as an argument."""


PAD = Var("pad")


def push(g, value):
    if isinstance(value, Var):
        g.load(value)
    else:
        g.arg(value)


def pad(g, what, *args):
    """A library call, result on the stack."""
    for a in reversed(args):
        push(g, a)
    g.load("f_" + what)
    g.lines.append("call.i external_call %d" % (1 + len(args)))


def pad_do(g, what, *args):
    pad(g, what, *args)
    g.drop()


def show_call(g, label, name, *args):
    g.call(name, *args)
    g.show(label)


def do(g, name, *args):
    g.call(name, *args)
    g.drop()


def stage():
    return Game()


def game_source(stages, project="pads", layer_format=True, features=None, events=""):
    """One object runs stage k of `stages` in its k-th step, then ends the
    game; its system event prints each pad event."""
    init = Game()
    for key, (export, count, result) in EXPORTS.items():
        init.call("external_define", LIB, export, 0, result, count, *([0] * count))
        init.store("f_" + key)
    init.arg(0)
    init.store("stage")
    step = []
    for k, g in enumerate(stages):
        step += ["push.v global.stage", "push.d %d" % k, "set.d.v eq", "bf skip%d" % k] + g.lines + ["skip%d:" % k]
    step += ["push.v global.stage", "push.d 1", "add.d.v", "pop.v.v global.stage",
             "push.v global.stage", "push.d %d" % len(stages), "set.d.v lt", "bt keep",
             "call.i game_end 0", "popz.v", "keep:"]
    event = Game()
    for key in ("event_type", "pad_index"):
        event.lines += ['push.s "%s"' % key, "conv.s.v", "push.v builtin.async_load", "call.i ds_map_find_value 2"]
        event.show(key)
    body = lambda lines: "\n".join("    " + l for l in lines)
    header = '[header]\nbytecode 16\nname "%s"\nproject "%s"\ndisplay_name "%s"\nrooms rm_only\n' % (
        project, project, project)
    if not layer_format:
        header += "version 1 0 0 0\n"
    if features is not None:
        header += "features %d\n" % features
    return (header + "\n[globalinit]\ncode {\n%s\n}\n\n" % body(init.lines)
            + "[object obj_pad]\nevent other 75 {\n%s\n}\nevent step 0 {\n%s\n}\n%s\n" % (
                body(event.lines), body(step), events)
            + "[room rm_only]\ninstance 10 10 obj_pad\n")


def waits(n):
    return [stage() for _ in range(n)]


class PadCase(e2e.RunnerCase):
    def setUp(self):
        super().setUp()
        library = os.environ.get("VIRTUAL_PADS")
        self.assertTrue(library and os.path.exists(library), "VIRTUAL_PADS names the virtual pad library")
        shutil.copy(library, os.path.join(self.game_dir, "pads.so"))

    def play(self, source, *extra, env=None):
        game = self.build_source(source)
        log = os.path.join(self.dir, "game.log")
        if os.path.exists(log):
            os.remove(log)
        saved = dict(os.environ)
        os.environ.update(env or {})
        try:
            code, out, err = self.run_runner("-game", game, "-debugoutput", log, "-noerrors", *extra)
        finally:
            os.environ.clear()
            os.environ.update(saved)
        text = e2e.read(log) if os.path.exists(log) else ""
        self.assertEqual(code, 0, text + out + err)
        return text

    def assertNear(self, got, label, want, places=3):
        self.assertIn(label, got, "no value printed for %r" % label)
        value = float(got[label][0])
        self.assertAlmostEqual(value, want, places=places, msg="%s: %s" % (label, got[label]))

    def events(self, log):
        got = values_of(log)
        return list(zip(got.get("event_type", []), got.get("pad_index", [])))


class XboxPads(PadCase):
    def test_an_xbox_type_pad_reads_in_the_xinput_layout(self):
        s = waits(12)
        pad(s[0], "attach", XBOX, 0, 0, 0)
        s[0].store("pad")
        s[0].load("pad")
        s[0].show("attached")
        g = s[3]
        for label, name in (("connected", "gamepad_is_connected"), ("description", "gamepad_get_description"),
                            ("buttons", "gamepad_button_count"), ("axes", "gamepad_axis_count")):
            show_call(g, label, name, 0)
        show_call(g, "slots", "gamepad_get_device_count")
        show_call(g, "supported", "gamepad_is_supported")
        # Left stick fully up (SDL: -32768), left x at 0.6, right x at 0.6,
        # left trigger at 128/255, right trigger at 127/255.
        for axis, value in ((1, -32768), (0, 19661), (2, 19661), (4, 128), (5, -130)):
            pad_do(g, "axis", PAD, axis, value)
        do(g, "gamepad_set_vibration", 0, 0.5, 0.25)
        g = s[6]
        show_call(g, "lv", "gamepad_axis_value", 0, GP["axislv"])
        show_call(g, "lv raw", "gamepad_axis_value", 0, 1)
        show_call(g, "lb", "gamepad_button_check", 0, GP["shoulderlb"])
        show_call(g, "lb value", "gamepad_button_value", 0, GP["shoulderlb"])
        show_call(g, "rb", "gamepad_button_check", 0, GP["shoulderrb"])
        show_call(g, "above constants", "gamepad_axis_value", 0, 0x8000 + 5)
        for motor, label in ((0, "rumble left"), (1, "rumble right")):
            pad(g, "rumble", PAD, motor)
            g.show(label)
        do(g, "gamepad_set_axis_deadzone", 0, 0.2)
        show_call(g, "dz 0.6", "gamepad_axis_value", 0, GP["axislh"])
        # Refused values leave the threshold and the dead zone alone.
        for value in (2, -0.5, float("nan")):
            do(g, "gamepad_set_button_threshold", 0, value)
            do(g, "gamepad_set_axis_deadzone", 0, value)
        show_call(g, "threshold", "gamepad_get_button_threshold", 0)
        show_call(g, "deadzone", "gamepad_get_axis_deadzone", 0)
        show_call(g, "lb after", "gamepad_button_check", 0, GP["shoulderlb"])
        # Left stick fully left and fully down, right x at 0.1.
        for axis, value in ((0, -32768), (1, 32767), (2, 3277)):
            pad_do(g, "axis", PAD, axis, value)
        g = s[9]
        show_call(g, "dz 0.1", "gamepad_axis_value", 0, GP["axisrh"])
        do(g, "gamepad_set_axis_deadzone", 0, 1)
        show_call(g, "dz1 left", "gamepad_axis_value", 0, GP["axislh"])
        show_call(g, "dz1 down", "gamepad_axis_value", 0, GP["axislv"])
        show_call(g, "dz1 0.1", "gamepad_axis_value", 0, GP["axisrh"])
        pad_do(s[9], "detach", PAD)
        show_call(s[11], "connected after", "gamepad_is_connected", 0)
        show_call(s[11], "lh after", "gamepad_axis_value", 0, GP["axislh"])
        show_call(s[11], "buttons after", "gamepad_button_count", 0)
        show_call(s[11], "description after", "gamepad_get_description", 0)
        log = self.play(game_source(s))
        got = values_of(log)
        self.assertEqual(got["attached"], ["0"], log)
        self.assertEqual(self.events(log), [("gamepad discovered", "0"), ("gamepad lost", "0")], log)
        self.assertEqual([got[k][0] for k in ("connected", "buttons", "axes", "slots", "supported")],
                         ["1", "16", "4", "12", "1"], log)
        self.assertEqual(got["description"], ["Xbox 360 Controller (XInput STANDARD GAMEPAD)"])
        self.assertNear(got, "lv", -1.0)
        self.assertNear(got, "lv raw", 1.0)
        self.assertEqual((got["lb"], got["rb"]), (["1"], ["0"]), log)
        self.assertNear(got, "lb value", 0.5)
        # 0x8005 is no constant: on an XInput slot it becomes axis 0.
        self.assertNear(got, "above constants", 0.6)
        self.assertEqual((got["rumble left"], got["rumble right"]), (["32767"], ["16383"]), log)
        self.assertNear(got, "dz 0.6", 0.5)
        # A dead zone of 1: full deflection reads -1 or +1 (down is +1 after
        # the constant's inversion), anything within the zone 0.
        self.assertNear(got, "dz1 left", -1.0, places=6)
        self.assertNear(got, "dz1 down", 1.0, places=6)
        self.assertNear(got, "dz1 0.1", 0.0, places=6)
        self.assertNear(got, "dz 0.1", 0.0, places=6)
        self.assertNear(got, "threshold", 0.5, places=6)
        self.assertNear(got, "deadzone", 0.2, places=6)
        self.assertEqual(got["lb after"], ["1"], log)
        self.assertEqual(log.count("Button threshold is outside the accepted range"), 3, log)
        self.assertEqual(log.count("Axis dead zone is outside the accepted range"), 3, log)
        self.assertEqual([got[k][0] for k in ("connected after", "lh after", "buttons after")], ["0", "0", "0"], log)
        self.assertEqual(got["description after"], [""], log)


_guids = {}


def pad_guids(case, *kinds):
    """The GUIDs of virtual pads of `kinds`, from a run that attaches them
    (made once for the module)."""
    if kinds in _guids:
        return _guids[kinds]
    s = waits(2)
    for i, kind in enumerate(kinds):
        pad(s[0], "attach", kind, 2, 4, 0)
        s[0].store("p%d" % i)
        pad(s[1], "guid", Var("p%d" % i))
        s[1].show("guid %d" % i)
    got = values_of(case.play(game_source(s, project="guids")))
    _guids[kinds] = [got["guid %d" % i][0] for i in range(len(kinds))]
    return _guids[kinds]


def sampled(log, label):
    """Values printed under `label`, as numbers."""
    return [float(v) for v in values_of(log).get(label, [])]


class GenericPads(PadCase):
    def test_an_unmapped_pad_reads_raw_buttons_hat_buttons_and_axes(self):
        s = waits(16)
        pad(s[0], "attach", GENERIC, 2, 10, 1)
        s[0].store("pad")
        g = s[3]
        for label, name in (("connected", "gamepad_is_connected"), ("buttons", "gamepad_button_count"),
                            ("axes", "gamepad_axis_count"), ("description", "gamepad_get_description")):
            show_call(g, label, name, 4)
        pad_do(g, "hat", PAD, 0, 3)  # up and right
        pad_do(g, "button", PAD, 2, 1)
        pad_do(g, "axis", PAD, 0, 16384)
        pad_do(g, "axis", PAD, 1, -32768)
        # Pressed and released over the frames around the change.
        for k in range(4, 12):
            show_call(s[k], "pressed", "gamepad_button_check_pressed", 4, GP["face3"])
            show_call(s[k], "released", "gamepad_button_check_released", 4, GP["face3"])
        g = s[7]
        for button in (10, 11, 12, 13):
            show_call(g, "hat button %d" % button, "gamepad_button_check", 4, button)
        show_call(g, "face3", "gamepad_button_check", 4, GP["face3"])
        show_call(g, "lh", "gamepad_axis_value", 4, GP["axislh"])
        show_call(g, "lv", "gamepad_axis_value", 4, GP["axislv"])  # not inverted here
        show_call(g, "inverted lh", "gamepad_axis_value", 4, 0x8000)
        show_call(g, "positive half", "gamepad_button_check", 4, 0x1000)
        show_call(g, "negative half", "gamepad_button_value", 4, 0x1000 | 0x2000 | 1)
        show_call(g, "half past axes", "gamepad_button_value", 4, 0x1000 | 7)
        show_call(g, "button as axis", "gamepad_axis_value", 4, 0x1000 | 2)
        show_call(g, "past buttons", "gamepad_button_check", 4, 14)
        pad_do(g, "button", PAD, 2, 0)
        pad_do(s[12], "detach", PAD)
        show_call(s[15], "connected after", "gamepad_is_connected", 4)
        log = self.play(game_source(s))
        got = values_of(log)
        self.assertEqual(self.events(log), [("gamepad discovered", "4"), ("gamepad lost", "4")], log)
        self.assertEqual([got[k][0] for k in ("connected", "buttons", "axes", "description")],
                         ["1", "14", "2", "Virtual generic pad"], log)
        self.assertEqual([got["hat button %d" % b][0] for b in (10, 11, 12, 13)], ["1", "1", "0", "0"], log)
        self.assertEqual(got["face3"], ["1"], log)
        self.assertNear(got, "lh", 0.5)
        self.assertNear(got, "lv", -1.0)
        self.assertNear(got, "inverted lh", -0.5)
        self.assertEqual(got["positive half"], ["1"], log)
        self.assertNear(got, "negative half", 1.0)
        self.assertNear(got, "half past axes", 0.0)
        self.assertNear(got, "button as axis", 1.0)
        self.assertEqual(got["past buttons"], ["0"], log)
        self.assertEqual(sampled(log, "pressed").count(1.0), 1, log)
        self.assertEqual(sampled(log, "released").count(1.0), 1, log)
        self.assertLess(sampled(log, "pressed").index(1.0), sampled(log, "released").index(1.0), log)
        self.assertEqual(got["connected after"], ["0"], log)


class PadMappings(PadCase):
    def mapped_game(self):
        s = waits(8)
        pad(s[0], "attach", GENERIC, 3, 14, 1)
        s[0].store("pad")
        pad(s[0], "attach", SECOND, 2, 12, 1)
        s[0].store("full")
        g = s[3]
        for slot in (4, 5):
            show_call(g, "description %d" % slot, "gamepad_get_description", slot)
            show_call(g, "buttons %d" % slot, "gamepad_button_count", slot)
            show_call(g, "axes %d" % slot, "gamepad_axis_count", slot)
        pad_do(g, "button", PAD, 3, 1)    # a
        pad_do(g, "button", PAD, 6, 1)    # unused: first after the 17
        pad_do(g, "axis", PAD, 2, 32767)  # lefttrigger:a2
        pad_do(g, "hat", PAD, 0, 1)       # dpup
        g = s[6]
        show_call(g, "face1", "gamepad_button_check", 4, GP["face1"])
        show_call(g, "face4", "gamepad_button_check", 4, GP["face4"])
        show_call(g, "extra", "gamepad_button_check", 4, 17)
        show_call(g, "trigger", "gamepad_button_value", 4, GP["shoulderlb"])
        show_call(g, "padu", "gamepad_button_check", 4, GP["padu"])
        show_call(g, "stickr b40", "gamepad_button_value", 4, GP["stickr"])
        show_call(g, "rh unmapped", "gamepad_axis_value", 4, GP["axisrh"])
        g.call("gamepad_get_hardware_mappings")
        g.show("listing")
        do(g, "show_debug_message", "@end")
        return game_source(s)

    def folder_text(self):
        guid, full = pad_guids(self, GENERIC, SECOND)
        return "\n".join([
            "# our pads",
            guid + ",Folder pad,platform:Linux,a:b3,b:b1,x:b2,y:b0,leftshoulder:b4,rightshoulder:b5,"
            "lefttrigger:a2,righttrigger:b7,back:b8,start:b9,leftstick:b10,rightstick:b40,dpup:h0.1,"
            "dpdown:h0.4,dpleft:h0.8,dpright:h0.2,leftx:a0,lefty:a1,",
            full + ",Full pad,platform:Linux,a:b0,b:b1,x:b2,y:b3,leftshoulder:b4,rightshoulder:b5,"
            "lefttrigger:b6,righttrigger:b7,back:b8,start:b9,leftstick:b10,rightstick:b11,leftx:a0,lefty:a1",
            # Newer, but without a platform key: never matches.
            guid + ",No platform pad,a:b0",
            "no commas here",
        ]) + "\n"

    def test_a_mapped_pad_takes_the_standard_layout_and_lists_every_mapping(self):
        guid, _ = pad_guids(self, GENERIC, SECOND)
        folder = self.folder_text()
        with open(os.path.join(self.game_dir, "gamecontrollerdb.txt"), "w") as out:
            out.write(folder)
        log = self.play(self.mapped_game())
        got = values_of(log)
        self.assertEqual([got[k][0] for k in ("description 4", "buttons 4", "axes 4")], ["Folder pad", "21", "4"], log)
        self.assertEqual([got[k][0] for k in ("description 5", "buttons 5", "axes 5")], ["Full pad", "17", "4"], log)
        self.assertEqual([got[k][0] for k in ("face1", "face4", "extra", "padu")], ["1", "0", "1", "1"], log)
        self.assertNear(got, "trigger", 1.0)
        self.assertNear(got, "stickr b40", 0.0)
        self.assertNear(got, "rh unmapped", 0.0)
        self.assertIn("Unable to parse mapping string - no commas here", log)
        listing = self.listing(log)
        self.assertEqual(listing[0][:3], [guid, "No platform pad", "platform:Windows"], listing[0])
        self.assertEqual(self.entries(listing[2]), {
            "a": "b3", "b": "b1", "x": "b2", "y": "b0", "leftshoulder": "b4", "rightshoulder": "b5",
            "lefttrigger": "a2", "righttrigger": "b7", "back": "b8", "start": "b9", "leftstick": "b10",
            "rightstick": "b40", "dpup": "h0.1", "dpdown": "h0.4", "dpleft": "h0.8", "dpright": "h0.2",
            "leftx": "a0", "lefty": "a1", "platform": "linux"})
        # The runner's own text comes first in time, so last in the listing.
        own = [l for l in listing if l[2] == "platform:Windows" and l[1] != "No platform pad"]
        self.assertEqual(len(own), 47, listing)
        acme = [l for l in own if l[1] == "Acme"]
        self.assertEqual(acme[0][0], "8f0e1200000000000000504944564944")
        self.assertEqual(self.entries(acme[0])["righty"], "a2")

    def test_the_save_area_file_replaces_the_folder_file_and_the_environment_wins(self):
        guid, _ = pad_guids(self, GENERIC, SECOND)
        folder = self.folder_text()
        with open(os.path.join(self.game_dir, "gamecontrollerdb.txt"), "w") as out:
            out.write(folder)
        save = os.path.join(self.dir, "data", "pads")
        os.makedirs(save, exist_ok=True)
        with open(os.path.join(save, "gamecontrollerdb.txt"), "w") as out:
            out.write(folder.replace("Folder pad", "Saved pad"))
        # One run: the listing shows which file was read, and the description
        # which mapping won.
        env = {"SDL_GAMECONTROLLERCONFIG": guid + ",Env pad,platform:Linux,a:b0,b:b1"}
        log = self.play(self.mapped_game(), env=env)
        got = values_of(log)
        self.assertEqual(got["description 4"], ["Env pad"])
        self.assertEqual(got["buttons 4"], ["29"], log)  # 17 and the 12 raw buttons a and b leave
        names = [l[1] for l in self.listing(log) if l[0] == guid]
        self.assertEqual(names, ["Env pad", "No platform pad", "Saved pad"], names)  # no "Folder pad"

    def listing(self, log):
        """gamepad_get_hardware_mappings' lines, split at commas."""
        text = log[log.index("@listing\n") + len("@listing\n"):log.index("@end")]
        lines = [l for l in text.split("\n") if l]
        for l in lines:
            self.assertTrue(l.endswith(","), l)
        return [l.split(",")[:-1] for l in lines]

    def entries(self, fields):
        return dict(f.split(":", 1) for f in fields[2:])


class PadSlots(PadCase):
    def test_slot_counts_follow_nodirectinput(self):
        s = waits(1)
        show_call(s[0], "slots", "gamepad_get_device_count")
        show_call(s[0], "slot 11", "gamepad_is_connected", 11)
        show_call(s[0], "slot 12", "gamepad_get_description", 12)
        got = values_of(self.play(game_source(s)))
        self.assertEqual((got["slots"], got["slot 11"], got["slot 12"]), (["12"], ["0"], [""]))
        got = values_of(self.play(game_source(s), "-nodirectinput"))
        self.assertEqual((got["slots"], got["slot 11"]), (["4"], ["0"]))

    def test_a_restart_announces_every_connected_pad_again(self):
        # The first pass attaches a pad and restarts; the second attaches
        # another and ends, so its own discovery follows the announcement.
        s = waits(8)
        pad(s[0], "attach", XBOX, 0, 0, 0)
        s[0].drop()
        g = s[5]
        g.call("gamepad_is_connected", 1)
        # Globals live on across the restart: the stages start again from 0.
        g.lines += ["push.d 0", "set.d.v eq", "bf no_restart", "push.d -1", "conv.d.v", "pop.v.v global.stage",
                    "call.i game_restart 0", "popz.v", "no_restart:"]
        log = self.play(game_source(s))
        self.assertEqual(self.events(log), [("gamepad discovered", "0"), ("gamepad discovered", "0"),
                                            ("gamepad discovered", "1")], log)


def joystick_events(numbers):
    """Object events that print their number when they run."""
    out = ""
    for n in numbers:
        g = Game()
        do(g, "show_debug_message", "@joy")
        do(g, "show_debug_message", n)
        out += "event mouse %d {\n%s\n}\n" % (n, "\n".join("    " + l for l in g.lines))
    return out


def by_stage(log):
    """stage -> joystick event numbers printed after that stage's marker."""
    lines = log.splitlines()
    stage, found = None, {}
    for i, line in enumerate(lines[:-1]):
        if line == "@stage":
            stage = int(float(lines[i + 1]))
            found.setdefault(stage, [])
        elif line == "@joy" and stage is not None:
            found[stage].append(int(float(lines[i + 1])))
    return found


JOYSTICK_EVENTS = list(range(16, 20)) + list(range(21, 29)) + list(range(31, 35)) + list(range(36, 44))
ONE, TWO = Var("one"), Var("two")


class LegacyJoysticks(PadCase):
    def test_two_joysticks_feed_events_and_the_joystick_builtins(self):
        s = waits(22)
        for k, g in enumerate(s):
            g.arg(k)
            g.show("stage")
        pad(s[0], "attach", GENERIC, 3, 8, 1)
        s[0].store("one")
        pad(s[0], "attach", SECOND, 3, 4, 0)
        s[0].store("two")
        pad_do(s[3], "axis", ONE, 0, 20000 - 32768)  # x = 20000: neither left nor right
        pad_do(s[7], "axis", ONE, 0, 44001 - 32768)  # right
        pad_do(s[11], "axis", ONE, 0, 0)
        pad_do(s[11], "button", ONE, 2, 1)  # button 3 alone
        for label, args in (("check 3", (1, 3)), ("check 4", (1, 4)), ("check 0", (1, 0)), ("check 33", (1, 33))):
            show_call(s[11], label, "joystick_check_button", *args)
        g = s[15]
        pad_do(g, "button", ONE, 2, 0)
        # The nine cells, on both sides of each boundary.
        raw = {19999: 19999 - 32768, 44000: 44000 - 32768, 44001: 44001 - 32768}
        cells = {}
        for y, row in ((19999, 2), (44000, 1), (44001, 0)):
            for x, column in ((19999, 0), (44000, 1), (44001, 2)):
                pad_do(g, "axis", ONE, 0, raw[x])
                pad_do(g, "axis", ONE, 1, raw[y])
                show_call(g, "direction %d %d" % (x, y), "joystick_direction", 1)
                cells["direction %d %d" % (x, y)] = str(97 + 3 * row + column)
        povs = {0: "-1", 1: "0", 3: "45", 8: "270", 12: "225"}
        for mask in povs:
            pad_do(g, "hat", ONE, 0, mask)
            show_call(g, "pov %d" % mask, "joystick_pov", 1)
        for label, value in (("x max", 32767), ("x min", -32768)):
            pad_do(g, "axis", ONE, 0, value)
            show_call(g, label, "joystick_xpos", 1)
        show_call(g, "z centre", "joystick_zpos", 1)
        show_call(g, "v absent", "joystick_vpos", 1)
        for label, name, joy in (("name", "joystick_name", 1), ("axes", "joystick_axes", 1),
                                 ("buttons", "joystick_buttons", 1), ("has pov", "joystick_has_pov", 1),
                                 ("z only has pov", "joystick_has_pov", 2), ("pov without hat", "joystick_pov", 2),
                                 ("exists 2", "joystick_exists", 2), ("exists 3", "joystick_exists", 3)):
            show_call(g, label, name, joy)
        pad_do(s[16], "detach", TWO)
        for label, name in (("exists gone", "joystick_exists"), ("direction gone", "joystick_direction"),
                            ("pov gone", "joystick_pov"), ("name gone", "joystick_name")):
            show_call(s[19], label, name, 2)
        pad(s[19], "attach", SECOND, 2, 4, 0)
        s[19].drop()
        show_call(s[21], "two axes has pov", "joystick_has_pov", 2)
        log = self.play(game_source(s, layer_format=False, events=joystick_events(JOYSTICK_EVENTS)))
        got = values_of(log)
        events = by_stage(log)
        # The joystick phase reads the stick before the next step: what stage
        # k set shows among the events after its marker.
        self.assertEqual(sum((events[k] for k in range(3, 7)), []), [], log)
        self.assertEqual(set(sum((events[k] for k in range(7, 11)), [])), {17}, log)
        self.assertEqual(set(sum((events[k] for k in range(11, 15)), [])), {23}, log)
        self.assertEqual([got[k][0] for k in ("check 3", "check 4", "check 0", "check 33")], ["1", "0", "0", "0"])
        self.assertEqual({k: got[k][0] for k in cells}, cells, log)
        self.assertEqual({m: got["pov %d" % m][0] for m in povs}, povs, log)
        self.assertNear(got, "x max", 65535 / 32767 - 1, places=4)
        self.assertNear(got, "x min", -1.0)
        self.assertNear(got, "z centre", 0.0)
        self.assertNear(got, "v absent", 0.0)
        self.assertEqual([got[k][0] for k in ("name", "axes", "buttons", "has pov", "z only has pov",
                                              "pov without hat", "exists 2", "exists 3")],
                         ["Virtual generic pad", "3", "8", "1", "1", "-1", "1", "1"], log)
        self.assertEqual([got[k][0] for k in ("exists gone", "direction gone", "pov gone", "name gone")],
                         ["0", "101", "-1", ""], log)
        self.assertEqual(got["two axes has pov"], ["0"], log)

    def test_a_game_without_joystick_events_opens_no_joystick(self):
        # Gamepad polling off: only the joystick phase could open this pad.
        s = waits(6)
        pad(s[0], "attach", XBOX, 0, 0, 0)
        s[0].store("pad")
        pad(s[5], "opened", PAD)
        s[5].show("opened")
        for events, want in (("", "0"), (joystick_events([21]), "1")):
            got = values_of(self.play(game_source(s, layer_format=False, features=0, events=events)))
            self.assertEqual(got["opened"], [want], events)
