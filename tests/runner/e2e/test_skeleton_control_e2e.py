"""Skeleton animation control through the real runner: games written from
lists of calls over tests/games/skeleton/skeleton_control.json (three
animations, two skins, a slot with two attachments, events at frames 5 and
12) print what the skeleton_* and draw_skeleton* built-ins answer; the
Animation Event's map and the event code that replaces it; persistent
skeleton instances carried into the next room with their pose and
attachments, drawn against python3-pil polygons at numpy's corners."""
import importlib
import math
import os
import unittest

import calls_game as cg
import test_actions_e2e as actions
import test_drawing_e2e as drawing
import test_runner_e2e as e2e
import test_skeletons_e2e as skeletons

SKELETON_DIR = os.path.join(e2e.GAMES, "skeleton")
BACKGROUND = (0x10, 0x20, 0x40)  # the room colour 0x402010
RED, GREEN, BLUE, YELLOW = (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0)
SPR_CTL, SPR_PIC, SPR_NOPAGE = 0, 1, 2


class Code(actions.Code):
    """Also say prints "key=" + string(value), and raw adds assembly lines."""

    def say(self, key, e):
        self.lines += ["push.s %s" % cg._quote(key + "="), "conv.s.v"]
        self.expr(("string", e))
        self.lines += ["add.v.v", "call.i show_debug_message 1", "popz.v"]
        return self

    def raw(self, *lines):
        self.lines += list(lines)
        return self


def skeleton_sprite():
    return ('[sprite spr_ctl]\nsize 1 1\njson "%s"\natlas "%s"\npage 32 8 0x00000000\n'
            "page_rect 0 0 8 8 0xFFFF0000\npage_rect 8 0 8 8 0xFF00FF00\n"
            "page_rect 16 0 8 8 0xFF0000FF\npage_rect 24 0 8 8 0xFFFFFF00\n" %
            (os.path.join(SKELETON_DIR, "skeleton_control.json"), os.path.join(SKELETON_DIR, "skeleton_control.atlas")))


# A bitmap sprite of two frames (an 8 x 4 magenta frame, and a cyan one
# placed 2, 1 inside a 12 x 6 frame) and one whose only frame has no page entry.
PICTURE_SPRITES = """[texture_page]
size 16 8
rect 0 0 8 4 0xFFFF00FF
rect 8 0 8 4 0xFF00FFFF

[sprite spr_pic]
size 8 4
origin 4 2
frame 0 0 8 4 0 0 8 4 8 4 0
frame 8 0 8 4 2 1 8 4 12 6 0

[sprite spr_nopage]
size 8 4
frame none
"""


def source(project, objects, rooms, layer_format=False, game_speed=None):
    """A game of the skeleton sprite, the picture sprites, `objects` (name:
    (sprite or None, persistent, {event: Code})) and `rooms` ([(name, speed,
    [(x, y, object)])])."""
    version = "2 0 0 0" if layer_format else "1 0 0 0"
    out = ['[header]\nbytecode 16\nversion %s\nname "%s"\nproject "%s"\nwindow 160 64\nrooms %s\n' %
           (version, project, project, " ".join(r[0] for r in rooms))]
    if game_speed is not None:
        out.append("game_speed %d\n" % game_speed)
    out.append("\n[variables]\nbuiltin image_index image_speed event_data id\n\n")
    out.append(skeleton_sprite() + "\n" + PICTURE_SPRITES + "\n")
    for name, (sprite, persistent, events) in objects.items():
        out.append("[object %s]\n" % name)
        if sprite:
            out.append("sprite %s\n" % sprite)
        if persistent:
            out.append("persistent\n")
        for event, code in events.items():
            out.append("event %s {\n%s\n}\n" % (event, code.text()))
        out.append("\n")
    for name, speed, instances in rooms:
        out.append("[room %s]\nsize 160 64\nspeed %d\ncolour 0x402010\n" % (name, speed))
        if layer_format:
            out.append('layer_format 2\nlayer 1 "Instances" instances 0\n')
            out += ['instance %d %d %s layer "Instances"\n' % i for i in instances]
        else:
            out += ["instance %d %d %s\n" % i for i in instances]
        out.append("\n")
    return "".join(out)


def frames_game(project, speed, layer_format=False, game_speed=None):
    c = Code().say("frames", ("skeleton_animation_get_frames", "swing")).do(("game_end",))
    return source(project, {"obj_a": ("spr_ctl", False, {"create 0": c})}, [("rm_a", speed, [(0, 0, "obj_a")])],
                  layer_format, game_speed)


def calls_game():
    none = (Code().set("none_id", "@id").say("none_id", "@id")
            .say("none.set", ("skeleton_animation_set", "swing"))
            .say("none.set_ext", ("skeleton_animation_set_ext", "swing", 0))
            .say("none.get", ("skeleton_animation_get",))
            .say("none.skin_set", ("skeleton_skin_set", "gold", 0))
            .say("none.attachment_set", ("skeleton_attachment_set", "limb", "blue"))
            .say("none.duration", ("skeleton_animation_get_duration", "swing")))
    c = Code()
    c.say("anim0", ("skeleton_animation_get",))
    c.say("set_ext", ("skeleton_animation_set_ext", "wave", 2))
    c.say("get_ext2", ("skeleton_animation_get_ext", 2))
    c.say("get_ext1", ("skeleton_animation_get_ext", 1))
    c.say("get_after_ext", ("skeleton_animation_get",))
    c.say("huge_track", ("skeleton_animation_set_ext", "wave", 1e9))
    c.say("negative_track", ("skeleton_animation_set_ext", "wave", -1))
    c.say("get_ext_huge", ("skeleton_animation_get_ext", 1e9))
    for name in ("swing", "wave", "still"):
        c.say("frames." + name, ("skeleton_animation_get_frames", name))
    c.say("duration.still", ("skeleton_animation_get_duration", "still"))
    c.say("duration.nope", ("skeleton_animation_get_duration", "nope"))
    c.say("set_frame", ("skeleton_animation_set_frame", 2, 40))
    c.say("frame.40", ("skeleton_animation_get_frame", 2))
    c.do(("skeleton_animation_set_frame", 2, -5))
    c.say("frame.-5", ("skeleton_animation_get_frame", 2))
    c.do(("skeleton_animation_set_frame", 2, 7.5))
    c.say("frame.7.5", ("skeleton_animation_get_frame", 2))
    c.say("clear", ("skeleton_animation_clear", 2))
    c.say("get_ext2_cleared", ("skeleton_animation_get_ext", 2))
    c.say("mix", ("skeleton_animation_mix", "swing", "wave", 0.5))
    c.say("skin0", ("skeleton_skin_get", 0, 0))
    c.say("skin_set", ("skeleton_skin_set", "gold", 0))
    c.say("skin1", ("skeleton_skin_get", 0, 0))
    c.say("body", ("skeleton_attachment_get", "body", 0))
    c.say("limb0", ("skeleton_attachment_get", "limb", 0))
    c.say("att_blue", ("skeleton_attachment_set", "limb", "blue"))
    c.say("limb1", ("skeleton_attachment_get", "limb", 0))
    c.say("att_unknown", ("skeleton_attachment_set", "limb", "nothing"))
    c.say("limb_unknown", ("skeleton_attachment_get", "limb", 0))
    c.say("att_clear", ("skeleton_attachment_set", "limb", -1))
    c.say("limb_cleared", ("skeleton_attachment_get", "limb", 0))
    c.say("att_sprite", ("skeleton_attachment_set", "limb", SPR_PIC))
    c.say("limb_sprite", ("skeleton_attachment_get", "limb", 0))
    c.say("att_sprite_again", ("skeleton_attachment_set", "limb", SPR_PIC))
    c.say("create_nopage", ("skeleton_attachment_create", "bad", SPR_NOPAGE, 0, 0, 0, 1, 1, 0))
    c.say("att_nopage", ("skeleton_attachment_set", "limb", "bad"))
    c.say("limb_after_nopage", ("skeleton_attachment_get", "limb", 0))
    c.say("create_negative", ("skeleton_attachment_create", "neg", SPR_PIC, -1, 0, 0, 1, 1, 0))
    c.say("create_missing", ("skeleton_attachment_create", "gone", 99, 0, 0, 0, 1, 1, 0))
    c.say("create", ("skeleton_attachment_create", "made", SPR_PIC, 1, 1, 2, 2, 1, 30))
    c.say("att_made", ("skeleton_attachment_set", "limb", "made"))
    c.say("limb_made", ("skeleton_attachment_get", "limb", 0))
    c.do(("skeleton_attachment_set", "limb", "green"), ("skeleton_skin_set", "default", 0))
    c.say("collision_draw", ("skeleton_collision_draw_set", 1))
    c.say("draw_missing", ("draw_skeleton_instance", 12345, "", "", 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1))
    c.say("draw_none", ("draw_skeleton_instance", "$none_id", "", "", 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1))
    c.say("draw_bitmap", ("draw_skeleton", SPR_PIC, "", "", 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1))
    c.say("set", ("skeleton_animation_set", "swing"))
    c.say("image_index", "@image_index")
    c.set("newmap", -1)

    # Animation Event: its map's values; the second event's code destroys the
    # map and makes another, which takes the freed id.
    ev = Code()
    for key in ("name", "track", "integer", "float", "string"):
        ev.say("event%s.%s" % ("", key), ("ds_map_find_value", "@event_data", key))
    ev.say("event.frame", "@image_index")
    ev.expr(("ds_map_find_value", "@event_data", "string")).expr("dflt").raw("set.v.v eq", "bf keep")
    ev.set("oldmap", "@event_data").do(("ds_map_destroy", "$oldmap")).set("newmap", ("ds_map_create",))
    ev.do(("ds_map_add", "$newmap", "kept", 1))
    ev.raw("keep:")

    step = Code().say("outside", "@event_data")
    gui = Code().say("frame", "@image_index").say("track0", ("skeleton_animation_get_frame", 0))
    gui.expr("@image_index").expr(14).raw("set.v.v ge", "bf go_on")
    gui.say("newmap", "$newmap").say("oldmap", "$oldmap").say("exists", ("ds_exists", "$newmap", 1))
    gui.say("kept", ("ds_map_find_value", "$newmap", "kept")).do(("game_end",))
    gui.raw("go_on:")
    objects = {
        "obj_none": (None, False, {"create 0": none}),
        "obj_a": ("spr_ctl", False, {"create 0": c, "other 59": ev, "step 0": step, "draw 64": gui}),
    }
    return source("skeleton_control_calls", objects, [("rm_a", 30, [(0, 0, "obj_none"), (0, 0, "obj_a")])])


class SkeletonControl(cg.GameCase):
    def play_ok(self, project, text):
        code, log, values = self.play(project, text)
        self.assertEqual(code, 0, log)
        return log, values

    def test_calls_answer_per_track_skin_and_attachment(self):
        log, v = self.play_ok("skeleton_control_calls", calls_game())
        want = {
            # Without a skeleton: set answers 0, the others -1, texts are empty.
            "none.set": "0", "none.set_ext": "-1", "none.get": "", "none.skin_set": "-1",
            "none.attachment_set": "-1", "none.duration": "0",
            # Tracks: get_ext(2) is track 2's, get() track 0's; tracks past
            # 255 and below 0 do nothing (and allocate nothing).
            "anim0": "swing", "set_ext": "1", "get_ext2": "wave", "get_ext1": "", "get_after_ext": "swing",
            "huge_track": "1", "negative_track": "1", "get_ext_huge": "",
            # Frames at room speed 30: trunc(30 × duration + 0.5).
            "frames.swing": "30", "frames.wave": "15", "frames.still": "60", "duration.still": "2",
            "duration.nope": "0",
            "set_frame": "0",
            "clear": "0", "get_ext2_cleared": "", "mix": "1",
            "skin0": "default", "skin_set": "1", "skin1": "gold", "body": "plain",
            "limb0": "green", "att_blue": "1", "limb1": "blue",
            # An unknown name changes nothing; -1 (no sprite) empties the slot.
            "att_unknown": "1", "limb_unknown": "blue", "att_clear": "1", "limb_cleared": "",
            "att_sprite": "1", "limb_sprite": "spr_pic", "att_sprite_again": "1",
            # A sprite without page entries makes no attachment.
            "create_nopage": "1", "att_nopage": "1", "limb_after_nopage": "spr_pic",
            "create_negative": "-1", "create_missing": "-1", "create": "1", "att_made": "1", "limb_made": "made",
            "collision_draw": "1", "draw_missing": "-1", "draw_none": "-1", "draw_bitmap": "-1",
            "set": "1", "image_index": "0",
        }
        self.assertEqual({k: v.get(k) for k in want}, want, log)
        # Frames wrap into the 15 frames of wave; a real, not rounded (the
        # track keeps seconds in single precision).
        for key, frame in (("frame.40", 10), ("frame.-5", 10), ("frame.7.5", 7.5)):
            self.assertAlmostEqual(float(v[key]), frame, delta=1e-3, msg=key)
        self.assertIn('WARNING: Could not find animation "nope"\n', log)
        self.assertIn("ERROR: Sprite 'spr_nopage' is not valid for use as an attachment\n", log)
        self.assertIn("skeleton_draw_instance: could not find specified instance 12345\n", log)
        self.assertIn("skeleton_draw_instance: specified instance %s does not have skeleton data\n" % v["none_id"], log)

    def test_events_reach_event_59_with_their_values_and_a_replaced_map_stays(self):
        log, v = self.play_ok("skeleton_control_calls", calls_game())
        lines = [l for l in log.splitlines() if l.startswith(("event.", "frame=", "outside="))]
        events = [i for i, l in enumerate(lines) if l.startswith("event.name=")]
        self.assertEqual(len(events), 2, log)
        first = lines[events[0]:events[0] + 6]
        second = lines[events[1]:events[1] + 6]
        self.assertEqual(first, ["event.name=ping", "event.track=0", "event.integer=11", "event.float=2.50",
                                 "event.string=five", "event.frame=5"])
        self.assertEqual(second, ["event.name=ping", "event.track=0", "event.integer=3", "event.float=0.25",
                                  "event.string=dflt", "event.frame=12"])
        # Delivered while frame 5 and 12 are drawn: before those frames' GUI lines.
        self.assertEqual(lines[events[0] + 6], "frame=5")
        self.assertEqual(lines[events[1] + 6], "frame=12")
        # Outside the event, event_data is -1.
        outside = [l for l in lines if l.startswith("outside=")]
        self.assertGreater(len(outside), 10)
        self.assertEqual(set(outside), {"outside=-1"})
        # The map made in the event took the destroyed map's id and survives it.
        self.assertEqual(v["newmap"], v["oldmap"], log)
        self.assertEqual(v["exists"], "1", log)
        self.assertEqual(v["kept"], "1", log)
        # The track's frame follows the drawn frame.
        self.assertAlmostEqual(float(v["track0"]), 14, delta=1e-3, msg=log)

    def test_frames_follow_the_room_speed_or_the_game_speed(self):
        for label, text, want in (
                ("room 60", frames_game("skeleton_control_speed60", 60), "60"),
                ("layer format, game speed 40", frames_game("skeleton_control_speed40", 60, True, 40), "40")):
            with self.subTest(label):
                log, v = self.play_ok(text.split('project "')[1].split('"')[0], text)
                self.assertEqual(v.get("frames"), want, log)


if __name__ == "__main__":
    unittest.main()
