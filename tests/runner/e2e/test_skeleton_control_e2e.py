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
import subprocess
import unittest

import calls_game as cg
import test_actions_e2e as actions
import test_drawing_e2e as drawing
import test_runner_e2e as e2e
import test_skeletons_e2e as skeletons

SKELETON_DIR = os.path.join(e2e.GAMES, "skeleton")
BACKGROUND = (0x10, 0x20, 0x40)  # the room colour 0x402010
RED, GREEN, BLUE, YELLOW = (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0)
SPR_CTL, SPR_PIC, SPR_NOPAGE, SPR_TWO = 0, 1, 2, 3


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


# A bitmap sprite of three frames (an 8 x 4 magenta frame, a cyan one placed
# 2, 1 inside a 12 x 6 frame, and one of orange over white beside purple
# placed 1, 1) and one whose only frame has no page entry.
PICTURE_SPRITES = """[texture_page]
size 16 8
rect 0 0 8 4 0xFFFF00FF
rect 8 0 8 4 0xFF00FFFF
rect 0 4 4 2 0xFFFF8000
rect 0 6 4 2 0xFFFFFFFF
rect 4 4 4 4 0xFF8000FF

[sprite spr_pic]
size 8 4
origin 4 2
frame 0 0 8 4 0 0 8 4 8 4 0
frame 8 0 8 4 2 1 8 4 12 6 0
frame 0 4 8 4 1 1 8 4 10 6 0

[sprite spr_nopage]
size 8 4
frame none

[sprite spr_two]
size 1 1
json "%s"
atlas "%s"
page 32 8 0x00000000
""" % (os.path.join(SKELETON_DIR, "two_bones.json"), os.path.join(SKELETON_DIR, "two_bones.atlas"))


def source(project, objects, rooms, layer_format=False, game_speed=None):
    """A game of the skeleton sprite, the picture sprites, `objects` (name:
    (sprite or None, persistent, {event: Code})) and `rooms` ([(name, speed,
    [(x, y, object)])])."""
    version = "2 0 0 0" if layer_format else "1 0 0 0"
    out = ['[header]\nbytecode 16\nversion %s\nname "%s"\nproject "%s"\nwindow 192 96\nrooms %s\n' %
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
        out.append("[room %s]\nsize 192 96\nspeed %d\ncolour 0x402010\n" % (name, speed))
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
    # draw_skeleton poses self's own state only for self's own skeleton.
    c.say("draw_other", ("draw_skeleton", SPR_TWO, "wave", "", 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1))
    c.say("anim_after_other", ("skeleton_animation_get",))
    c.do(("draw_skeleton", SPR_CTL, "still", "", 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1))
    c.say("anim_after_own", ("skeleton_animation_get",))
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


CYAN, WHITE = (0, 255, 255), (255, 255, 255)
OBJ_KEEP = 0
# Attachments of the fixture as (bone, x, y, width, height, xscale, yscale,
# angle): plain on the hip, green on the arm, and "made" from spr_pic's
# frame 1 (8 x 4, placed 2, 1 in its frame) with origin 10, 2, scales 1, 2
# and angle 30: at 10 - 2, 2 - 1.
PLAIN, GREEN_LIMB, MADE = ("hip", 0, 0, 16, 8, 1, 1, 0), ("arm", 6, 0, 12, 6, 1, 1, 0), ("arm", 8, 1, 8, 4, 1, 2, 30)


def scene(np, x, y, hip, arm, parts):
    """Screen polygons of the skeleton with its root at (x, y), the hip and
    arm turned by `hip` and `arm` degrees, for [(colour, attachment)]."""
    rot = lambda d: np.array([[math.cos(math.radians(d)), -math.sin(math.radians(d)), 0],
                              [math.sin(math.radians(d)), math.cos(math.radians(d)), 0], [0, 0, 1.0]])
    move = lambda dx, dy: np.array([[1.0, 0, dx], [0, 1.0, dy], [0, 0, 1.0]])
    root = move(x, y) @ np.diag([1.0, -1.0, 1.0])  # y-down: the data's y axis turned over
    bones = {"hip": root @ move(24, -32) @ rot(hip)}
    bones["arm"] = bones["hip"] @ move(20, 0) @ rot(arm)
    out = []
    for colour, (bone, ax, ay, w, h, sx, sy, angle) in parts:
        local = move(ax, ay) @ rot(angle)
        corners = [(-w / 2 * sx, -h / 2 * sy), (-w / 2 * sx, h / 2 * sy), (w / 2 * sx, h / 2 * sy),
                   (w / 2 * sx, -h / 2 * sy)]
        out.append((colour, [tuple((bones[bone] @ local @ np.array([cx, cy, 1.0]))[:2]) for cx, cy in corners]))
    return out


def draw_game():
    keep_create = Code().do(("skeleton_animation_set", "wave"),
                            ("skeleton_attachment_create", "made", SPR_PIC, 1, 10, 2, 1, 2, 30),
                            ("skeleton_attachment_set", "limb", "made"))
    # Frames 1, 2 and 3, then back to frame 0 for good.
    keep_step = Code().expr("@image_index").expr(3).raw("set.v.v ge", "bf moving")
    keep_step.setb("image_index", 0).setb("image_speed", 0).raw("moving:")
    draw = Code().do(("draw_skeleton", SPR_CTL, "wave", "gold", 0, 0, 48, 1, 1, 0, 0xFFFFFF, 1),
                     ("draw_skeleton_time", SPR_CTL, "swing", "", 0.5, 48, 48, 1, 1, 0, 0xFFFFFF, 1),
                     ("draw_skeleton_instance", ("instance_nearest", 0, 0, OBJ_KEEP), "swing", "gold", 6.7, 96, 48,
                      1, 1, 0, 0xFFFFFF, 1),
                     ("draw_set_colour", 0xFFFFFF),
                     ("draw_skeleton_collision", SPR_CTL, "swing", 0, 144, 90, 1, 1, 0, 0x0000FF))
    gui = Code().raw("push.v self.steps").expr(1).raw("add.v.v", "pop.v.v self.steps")
    gui.raw("push.v self.steps").expr(4).raw("set.v.v ge", "bf later1")
    gui.do(("screen_save", "room1.png"), ("room_goto_next",)).raw("later1:")
    shot = Code().expr(0).raw("pop.v.v self.steps")
    shot_gui = Code().raw("push.v self.steps").expr(1).raw("add.v.v", "pop.v.v self.steps")
    shot_gui.raw("push.v self.steps").expr(2).raw("set.v.v ge", "bf later2")
    shot_gui.do(("screen_save", "room2.png"), ("game_end",)).raw("later2:")
    objects = {
        "obj_keep": ("spr_ctl", True, {"create 0": keep_create, "step 0": keep_step}),
        "obj_drawer": (None, False, {"create 0": Code().expr(0).raw("pop.v.v self.steps"), "draw 0": draw,
                                     "draw 64": gui}),
        "obj_shot": (None, False, {"create 0": shot, "draw 64": shot_gui}),
    }
    rooms = [("rm_first", 30, [(0, 0, "obj_keep"), (100, 0, "obj_keep"), (0, 0, "obj_drawer")]),
             ("rm_second", 30, [(0, 0, "obj_shot")])]
    return source("skeleton_control_draw", objects, rooms)


def affine_game():
    pose = Code().do(("skeleton_animation_set", "wave"), ("skeleton_attachment_set", "body", -1),
                     ("skeleton_attachment_create", "tex", SPR_PIC, 2, 6, 3, 3, 2.5, -20),
                     ("skeleton_attachment_set", "limb", "tex")).setb("image_speed", 0)
    gui = Code().do(("screen_save", "affine.png"), ("game_end",))
    return source("skeleton_control_affine", {"obj_pose": ("spr_ctl", False, {"create 0": pose, "draw 64": gui})},
                  [("rm_a", 30, [(60, 20, "obj_pose")])])


class SkeletonControl(cg.GameCase):
    calls_result = None  # the calls game is played once for the tests that read it

    def play_ok(self, project, text):
        code, log, values = self.play(project, text)
        self.assertEqual(code, 0, log)
        return log, values

    def play_calls(self):
        if SkeletonControl.calls_result is None:
            SkeletonControl.calls_result = self.play_ok("skeleton_control_calls", calls_game())
        return SkeletonControl.calls_result

    def test_calls_answer_per_track_skin_and_attachment(self):
        log, v = self.play_calls()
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
            "draw_other": "-1", "anim_after_other": "swing", "anim_after_own": "still",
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
        log, v = self.play_calls()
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



class SkeletonControlSpeeds(cg.GameCase):
    def test_frames_follow_the_room_speed_or_the_game_speed(self):
        for label, text, want in (
                ("room 60", frames_game("skeleton_control_speed60", 60), "60"),
                ("layer format, game speed 40", frames_game("skeleton_control_speed40", 60, True, 40), "40")):
            with self.subTest(label):
                code, log, v = self.play(text.split('project "')[1].split('"')[0], text)
                self.assertEqual(code, 0, log)
                self.assertEqual(v.get("frames"), want, log)


class SkeletonControlDrawing(cg.GameCase):
    def reference(self, polygons, lines=()):
        np = skeletons.need("numpy", "python3-numpy")
        image_mod = skeletons.need("PIL.Image", "python3-pil")
        draw_mod = skeletons.need("PIL.ImageDraw", "python3-pil")
        image = image_mod.new("RGBA", (192, 96), BACKGROUND + (255,))
        pen = draw_mod.Draw(image)
        for colour, points in polygons:
            # PIL fills pixel centres at integer coordinates; GL at half-integers.
            pen.polygon([(px - 0.5, py - 0.5) for px, py in points], fill=colour + (255,))
        for a, b in lines:
            pen.line([a, b], fill=WHITE + (255,), width=1)
        return 192, 96, image.tobytes()

    def assertInteriors(self, shot, want, colours, label):
        compared, bad = drawing.interior_differences(shot, want)
        self.assertEqual(bad, [], "%s: %d interior pixels differ, first (x, y, drawn, wanted): %s" %
                         (label, len(bad), bad[:6]))
        for colour in colours:
            self.assertGreater(compared.count(colour), 10, "%s: too little %s to compare" % (label, colour))

    def test_drawn_skins_attachments_copies_and_collision_lines(self):
        np = skeletons.need("numpy", "python3-numpy")
        code, log, _ = self.play("skeleton_control_draw", draw_game())
        self.assertEqual(code, 0, log)
        area = os.path.join(self.dir, "data", "skeleton_control_draw")
        first, second = (drawing.read_png(os.path.join(area, n)) for n in ("room1.png", "room2.png"))
        # The persistent pair on wave's frame 0 (hip at 45 degrees, not the
        # setup pose), showing the attachment made from spr_pic's frame 1.
        keeps = []
        for x in (0, 100):
            keeps += scene(np, x, 0, 45, 0, [(RED, PLAIN), (CYAN, MADE)])
        # draw_skeleton: wave's frame 0 in the gold skin; draw_skeleton_time:
        # swing at 0.5 s (hip 45, arm -30); draw_skeleton_instance: the first
        # keeper's copy on swing's frame 6 (hip 18, arm -12) in gold, its
        # sprite attachment shown.
        drawn = (scene(np, 0, 48, 45, 0, [(YELLOW, PLAIN), (GREEN, GREEN_LIMB)]) +
                 scene(np, 48, 48, 45, -30, [(RED, PLAIN), (GREEN, GREEN_LIMB)]) +
                 scene(np, 96, 48, 18, -12, [(YELLOW, PLAIN), (CYAN, MADE)]))
        # draw_skeleton_collision at (144, 90): the box and its rectangle,
        # root space 16..32 x 8..24, in the draw colour.
        box = [(160, 82), (176, 82), (176, 66), (160, 66)]
        edges = [(box[i], box[(i + 1) % 4]) for i in range(4)]
        self.assertInteriors(first, self.reference(keeps + drawn, edges), (RED, YELLOW, GREEN, CYAN), "first room")
        width, pixels = first[0], first[2]
        for (ax, ay), (bx, by) in edges:
            mx, my = (ax + bx) // 2, (ay + by) // 2
            near = [tuple(pixels[((my + dy) * width + mx + dx) * 4:][:3]) for dx in (-1, 0, 1) for dy in (-1, 0, 1)]
            self.assertIn(WHITE, near, "no line through %s" % ((mx, my),))
        # Carried into the next room with that pose and that attachment.
        self.assertInteriors(second, self.reference(keeps), (RED, CYAN), "second room")


    def test_an_attachment_from_a_sprite_frame_maps_the_frame_like_an_affine_distortion(self):
        # spr_pic's frame 2 (placed 1, 1 in its frame) made with origin 6, 3,
        # scales 3 and 2.5 and angle -20 on the arm of wave's frame 0 (hip at
        # 45 degrees), against ImageMagick's -distort AffineProjection of the
        # frame's pixels by the same chain of transforms.
        np = skeletons.need("numpy", "python3-numpy")
        code, log, _ = self.play("skeleton_control_affine", affine_game())
        self.assertEqual(code, 0, log)
        shot = drawing.read_png(os.path.join(self.dir, "data", "skeleton_control_affine", "affine.png"))
        rot = lambda d: np.array([[math.cos(math.radians(d)), -math.sin(math.radians(d)), 0],
                                  [math.sin(math.radians(d)), math.cos(math.radians(d)), 0], [0, 0, 1.0]])
        move = lambda dx, dy: np.array([[1.0, 0, dx], [0, 1.0, dy], [0, 0, 1.0]])
        w, h, sx, sy = 8, 4, 3, 2.5
        # Frame pixels (y down) to the attachment's own axes (y up), centred.
        frame = np.array([[sx, 0, -w / 2 * sx], [0, -sy, h / 2 * sy], [0, 0, 1.0]])
        arm = move(60, 20) @ np.diag([1.0, -1.0, 1.0]) @ move(24, -32) @ rot(45) @ move(20, 0)
        a = arm @ move(6 - 1, 3 - 1) @ rot(-20) @ frame
        picture = os.path.join(self.dir, "frame.png")
        subprocess.run(["convert", "-size", "8x4", "xc:#8000FF", "-fill", "#FF8000", "-draw", "rectangle 0,0 3,1",
                        "-fill", "#FFFFFF", "-draw", "rectangle 0,2 3,3", "PNG32:" + picture], check=True)
        want = os.path.join(self.dir, "want.png")
        subprocess.run(["convert", "-size", "192x96", "xc:#102040", "(", picture, "-virtual-pixel", "transparent",
                        "-interpolate", "nearest-neighbor", "-filter", "point",
                        "-define", "distort:viewport=192x96+0+0", "-distort", "AffineProjection",
                        ",".join("%r" % float(v) for v in (a[0, 0], a[1, 0], a[0, 1], a[1, 1], a[0, 2], a[1, 2])),
                        "+repage", ")", "-composite", "-depth", "8", "PNG32:" + want], check=True)
        self.assertInteriors(shot, drawing.read_png(want), ((255, 128, 0), WHITE, (128, 0, 255)), "affine")


if __name__ == "__main__":
    unittest.main()
