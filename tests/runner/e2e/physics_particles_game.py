"""Writes tests/games/physics_particles.gsrc from lists of calls:
python3 physics_particles_game.py ../../games/physics_particles.gsrc"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import calls_game as cg  # noqa: E402

class C(cg.Code):
    def expr(self, e):
        if isinstance(e, tuple) and e[0] == "+":
            self.expr(e[1])
            for x in e[2:]:
                self.expr(x)
                self.lines.append("add.v.v")
            return self
        return super().expr(e)

    def raw(self, *lines):
        self.lines += list(lines)
        return self

def num(e):
    return ("string_format", e, 0, 10)

def b64(start, size):
    return ("buffer_base64_encode", "$buf", start, size)

def say(c, *parts):
    """show_debug_message of the parts joined by spaces."""
    items = []
    for i, p in enumerate(parts):
        if i:
            items.append(" ")
        items.append(p)
    c.do(("show_debug_message", ("+",) + tuple(items) if len(items) > 1 else items[0]))

c_white, c_red, c_aqua = 0xFFFFFF, 0x0000FF, 0xFFFF00
MOTION_FRAMES = 600

def wall(c, x, y, hw, hh):
    c.set("fix", ("physics_fixture_create",))
    c.do(("physics_fixture_set_box_shape", "$fix", hw, hh), ("physics_fixture_set_density", "$fix", 0))
    c.set("inst", ("instance_create", x, y, "$wall_object"))
    c.do(("physics_fixture_bind", "$fix", "$inst"), ("physics_fixture_delete", "$fix"))

# ---- motion room ----
m = C()
m.set("frame", 0)
m.set("wall_object", ("asset_get_index", "obj_wall"))
m.set("buf", ("buffer_create", 4096, 1, 1))
m.do(("physics_particle_set_gravity_scale", 0.5))
m.show("gravity_scale", ("physics_particle_get_gravity_scale",))
for x, y in ((500, 20), (550, 40), (600, 60)):
    m.do(("physics_particle_create", 0, x, y, 0, 0, c_white, 1, 0))
m.show("wall_index", ("physics_particle_create", 4, 400, 100, 30, 0, c_white, 1, 0))
m.do(("physics_particle_create", 0, 300, 20, 0, 0, c_white, 1, 0))
m.do(("physics_particle_create", 0, 320, 20, 0, 0, c_white, 1, 0))
m.do(("physics_particle_delete", 4), ("physics_particle_delete", 99), ("physics_particle_delete", -1))
m.show("count_after_delete", ("physics_particle_count",))
wall(m, 120, 410, 100, 10)
wall(m, 30, 300, 10, 110)
wall(m, 210, 300, 10, 110)
m.do(("physics_particle_group_begin", 0, 0, 120, 330, 0, 0, 0, 0, c_aqua, 1, 1, 7),
     ("physics_particle_group_box", 60, 40))
m.set("water", ("physics_particle_group_end",))
m.do(("physics_particle_group_begin", 0, 2, 450, 150, 0, 0, 0, 90, c_red, 1, 1, 9),
     ("physics_particle_group_box", 20, 10))
m.set("rigid", ("physics_particle_group_end",))
m.show("water_count", ("physics_particle_group_count", "$water"))
m.show("rigid_count", ("physics_particle_group_count", "$rigid"))
m.show("count_create", ("physics_particle_count",))
m.do(("physics_particle_group_get_data", "$rigid", "$buf", 2))
m.set("rigid_n", ("physics_particle_group_count", "$rigid"))
m.raw("push.v global.rigid_n", "push.d 8", "mul.d.v", "pop.v.v global.rigid_bytes")
m.do(("show_debug_message", ("+", "rigid0=", b64(0, "$rigid_bytes"))))

ms = C()
ms.raw("push.v global.frame", "push.d 1", "add.d.v", "pop.v.v global.frame")
parts = ["M", ("string", "$frame"), ("string", ("physics_particle_count",))]
for i in (0, 1, 2):
    ms.do(("physics_particle_get_data_particle", i, "$buf", 2))
    ms.set("y%d" % i, ("buffer_peek", "$buf", 4, 8))
    parts.append(num("$y%d" % i))
ms.do(("physics_particle_get_data_particle", 3, "$buf", 2))
parts += [num(("buffer_peek", "$buf", 0, 8)), num(("buffer_peek", "$buf", 4, 8))]
say(ms, *parts)
ms.raw("push.v global.frame", "push.d %d" % MOTION_FRAMES, "conv.d.v", "set.v.v lt", "bt motion_more")
ms.set("n", ("physics_particle_count",))
ms.do(("physics_particle_get_data", "$buf", 1 | 2 | 4 | 16))
ms.raw("push.v global.n", "push.d 24", "mul.d.v", "pop.v.v global.all_bytes")
ms.do(("show_debug_message", ("+", "all=", b64(0, "$all_bytes"))))
ms.do(("physics_particle_group_get_data", "$rigid", "$buf", 2))
ms.do(("show_debug_message", ("+", "rigid1=", b64(0, "$rigid_bytes"))))
ms.show("rigid_count_end", ("physics_particle_group_count", "$rigid"))
ms.show("water_count_end", ("physics_particle_group_count", "$water"))
ms.do(("buffer_delete", "$buf"), ("room_goto_next",))
ms.raw("motion_more:")

# ---- api room ----
a = C()
a.set("buf", ("buffer_create", 64, 1, 1))
for _ in range(5):
    a.do(("buffer_write", "$buf", 1, 0xEE))
a.show("p0", ("physics_particle_create", 0, 10, 20, 0, 0, 0x112233, 0.5, 3))
a.show("p1", ("physics_particle_create", 8, 30.5, 40.25, 15, -30, 0x445566, 1, 3))
a.show("p2", ("physics_particle_create", 0, 50, 60, 0, 0, 0x778899, 0.25, 5))
a.show("get_data_result", ("physics_particle_get_data", "$buf", 2 | 8))
a.show("tell_after", ("buffer_tell", "$buf"))
a.do(("show_debug_message", ("+", "data=", b64(0, 41))))
a.do(("physics_particle_get_data_particle", 3, "$buf", 2), ("physics_particle_get_data_particle", -1, "$buf", 2),
     ("physics_particle_get_data_particle", 0, "$buf"))
a.do(("show_debug_message", ("+", "data_invalid=", b64(0, 41))))
a.show("bad_buffer_result", ("physics_particle_get_data", 999, 2))
a.do(("physics_particle_get_data_particle", 1, "$buf", 1 | 4 | 16))
a.do(("show_debug_message", ("+", "one=", b64(5, 16))))
a.do(("physics_particle_set_category_flags", 3, 16))
a.do(("physics_particle_get_data", "$buf", 1))
a.do(("show_debug_message", ("+", "cat3=", b64(5, 12))))
a.do(("physics_particle_set_category_flags", 0, 32), ("physics_particle_set_flags", 2, 64),
     ("physics_particle_set_flags", 3, 1), ("physics_particle_set_flags", -1, 1))
a.do(("physics_particle_get_data", "$buf", 1))
a.do(("show_debug_message", ("+", "cat0=", b64(5, 12))))
# groups
a.do(("physics_particle_set_radius", 0.5))
a.show("radius", ("physics_particle_get_radius",))
a.do(("physics_particle_set_radius", 0), ("physics_particle_set_radius", -3))
a.show("radius_kept", ("physics_particle_get_radius",))
a.do(("physics_particle_set_density", 2))
a.show("density", ("physics_particle_get_density",))
a.do(("physics_particle_set_damping", 0.5))
a.show("damping", ("physics_particle_get_damping",))
a.do(("physics_particle_set_max_count", 0))
a.show("max_count", ("physics_particle_get_max_count",))
a.do(("physics_particle_group_begin", 0, 0, 30, 30, 0, 0, 0, 0, c_white, 1, 1, 11),
     ("physics_particle_group_box", 0, 0))
a.show("g0", ("physics_particle_group_end",))
a.show("count0", ("physics_particle_group_count", 0))
a.do(("physics_particle_group_box", 1, 1))
a.show("g1", ("physics_particle_group_end",))
a.show("count1", ("physics_particle_group_count", 1))
a.do(("physics_particle_group_box", 0, 2))
a.show("g2", ("physics_particle_group_end",))
a.show("count2", ("physics_particle_group_count", 2))
a.show("g3", ("physics_particle_group_end",))
a.show("count3", ("physics_particle_group_count", 3))
a.do(("physics_particle_group_delete", 0))
a.show("count0_deleted", ("physics_particle_group_count", 0))
a.do(("physics_particle_group_circle", 1))
a.show("g4", ("physics_particle_group_end",))
a.show("count4", ("physics_particle_group_count", 0))
a.do(("physics_particle_group_join", 1, 2))
a.show("count1_joined", ("physics_particle_group_count", 1))
a.show("count2_joined", ("physics_particle_group_count", 2))
a.do(("buffer_seek", "$buf", 0, 0), ("physics_particle_group_get_data", 1, "$buf", 2 | 16))
a.show("tell_group", ("buffer_tell", "$buf"))
a.set("joined_bytes", ("physics_particle_group_count", 1))
a.raw("push.v global.joined_bytes", "push.d 12", "mul.d.v", "pop.v.v global.joined_bytes")
a.do(("show_debug_message", ("+", "joined=", ("buffer_base64_encode", "$buf", 0, "$joined_bytes"))))
a.do(("buffer_fill", "$buf", 0, 1, 0xEE, 64))
a.do(("physics_particle_group_get_data", 2, "$buf", 2), ("physics_particle_group_get_data", 99, "$buf", 2))
a.do(("show_debug_message", ("+", "empty_group=", b64(0, 16))))
# group queries
a.do(("physics_particle_group_begin", 0, 0, 200, 100, 30, 10, -20, 45, c_white, 1, 1, 12),
     ("physics_particle_group_box", 5, 5))
a.show("g5", ("physics_particle_group_end",))
for q in ("count", "get_mass", "get_inertia", "get_centre_x", "get_centre_y", "get_vel_x", "get_vel_y",
          "get_ang_vel", "get_x", "get_y", "get_angle"):
    a.show("q_" + q, ("physics_particle_group_" + q, 2))
a.do(("physics_particle_set_group_flags", 2, 2))
a.show("q_flags", ("physics_particle_get_group_flags", 2))
a.show("q_bad_count", ("physics_particle_group_count", 99))
a.show("q_bad_mass", ("physics_particle_group_get_mass", -1))
a.show("q_bad_flags", ("physics_particle_get_group_flags", 7))
# region deletes (they take effect at the step)
a.show("p_corner", ("physics_particle_create", 0, 5, 5, 0, 0, c_white, 1, 0))
a.show("count_before", ("physics_particle_count",))
a.do(("physics_particle_delete_region_circle", 10, 20, 2), ("physics_particle_delete_region_box", 50, 60, 1, 1))
a.set("poly", ("ds_list_create",))
for v in (180, 80, 220, 80, 220, 120, 180, 120):
    a.do(("ds_list_add", "$poly", v))
a.do(("physics_particle_delete_region_poly", "$poly"), ("ds_list_clear", "$poly"))
a.do(("physics_particle_delete_region_poly", "$poly"))
a.do(("ds_list_add", "$poly", 0), ("ds_list_add", "$poly", 0), ("ds_list_add", "$poly", 1), ("ds_list_add", "$poly", 1),
     ("ds_list_add", "$poly", 7))
a.do(("physics_particle_delete_region_poly", "$poly"), ("ds_list_destroy", "$poly"))
a.do(("show_debug_message", "bad list begin"), ("physics_particle_delete_region_poly", 555),
     ("show_debug_message", "bad list end"))
a.show("count_marked", ("physics_particle_count",))
a.set("api_frame", 0)

ae = C()
ae.raw("push.v global.api_frame", "push.d 1", "add.d.v", "pop.v.v global.api_frame")
ae.raw("push.v global.api_frame", "push.d 1", "conv.d.v", "set.v.v eq", "bf api_done")
ae.show("count_after_step", ("physics_particle_count",))
ae.show("count5_after", ("physics_particle_group_count", 2))
ae.do(("physics_particle_group_begin", 0, 0, 300, 300, 0, 0, 0, 0, c_white, 1, 1, 13),
      ("physics_particle_group_box", 3, 3))
ae.show("g6", ("physics_particle_group_end",))
ae.show("count6", ("physics_particle_group_count", 2))
# A triangle of added points, then a box with a point added to its corners.
ae.do(("physics_particle_group_begin", 0, 0, 400.3, 400.3, 0, 0, 0, 0, c_white, 1, 1, 14),
      ("physics_particle_group_polygon",), ("physics_particle_group_add_point", 0, 0),
      ("physics_particle_group_add_point", 4, 0), ("physics_particle_group_add_point", 0, 4))
ae.set("tri", ("physics_particle_group_end",))
ae.show("count_triangle", ("physics_particle_group_count", "$tri"))
ae.do(("physics_particle_group_box", 1, 1))
ae.set("plain_box", ("physics_particle_group_end",))
ae.show("count_box", ("physics_particle_group_count", "$plain_box"))
ae.do(("physics_particle_group_add_point", 3, 0))
ae.set("box_point", ("physics_particle_group_end",))
ae.show("count_box_point", ("physics_particle_group_count", "$box_point"))
ae.do(("buffer_delete", "$buf"), ("room_goto_next",))
ae.raw("api_done:")

# ---- no world ----
nw = C()
for name, args in (("physics_particle_count", ()), ("physics_particle_group_end", ()),
                   ("physics_particle_get_data", (0, 2)), ("physics_particle_set_flags", (0, 0)),
                   ("physics_particle_create", (0, 1, 2, 0, 0, 0, 1, 0)), ("physics_particle_get_radius", ())):
    nw.show("nw_" + name, (name,) + args)
nw.do(("room_goto_next",))

# ---- draw room ----
dc = C()
dc.do(("physics_particle_create", 0, 20, 20, 0, 0, 0x0000FF, 1, 1))
dc.do(("physics_particle_create", 8, 40, 20, 0, 0, 0x00FF00, 0.5, 2))
dc.do(("physics_particle_create", 16, 100, 100, 0, 0, 0xFF0000, 1, 3))
dc.do(("physics_particle_create", 16, 60, 60, 0, 0, 0xFF0000, 1, 4))
dd = C()
dd.do(("physics_particle_draw", 8, 0, ("asset_get_index", "spr_dot"), 0))
dd.do(("physics_particle_draw_ext", 16, 3, ("asset_get_index", "spr_bar"), 1, 2, 3, 90, 0x00FFFF, 1))
dd.do(("physics_particle_draw_ext", 16, 4, ("asset_get_index", "spr_bar"), 0, 1, 1, 0, 0xFFFFFF, 0.5))
dd.do(("physics_particle_draw", 8, 0, 999, 0))
dg = C()
dg.do(("screen_save", "particles.png"), ("game_end",))

def ev(kind, num, code):
    return "event %s %d {\n%s\n}\n" % (kind, num, code.text())

out = []
out.append("""# Physics particles in four rooms, written by
# tests/runner/e2e/physics_particles_game.py from lists of calls (values
# print as "key=value" with 17 decimals, buffer bytes in base 64).
# rm_motion: 600 frames of 1/600 s under gravity 40 at gravity scale 0.5:
#   three isolated fallers, a wall particle given a speed, a zombie, a water
#   block settling in a static box of three walls, a spinning rigid group;
#   every frame prints "M frame count y0 y1 y2 wallx wally", the last frame
#   every particle's flags, position, velocity and category.
# rm_api: particle data in a buffer, category and particle flags, the group
#   table (box and circle shapes, reuse, join), group queries, region deletes
#   that take effect at the step, and an auto-destroyed group's slot reused.
# rm_noworld: the particle rows without a world.
# rm_draw: particles drawn with sprite frames, then screen_save.
[header]
bytecode 16
version 1 0 0 0
name "Physics Particles"
project "physics_particles"
display_name "Physics Particles"
window 160 120
rooms rm_motion rm_api rm_noworld rm_draw

[texture_page]
size 16 16
fill 0x00000000
rect 0 0 4 4 0xFFFFFFFF
rect 0 8 6 2 0xFFFFFFFF
rect 8 8 3 3 0xFFFFFFFF

[sprite spr_dot]
size 4 4
origin 2 2
bbox 0 0 3 3
frame 0 0 4 4 0 0 4 4 4 4 0

[sprite spr_bar]
size 6 2
origin 0 0
bbox 0 0 5 1
frame 8 8 3 3 0 0 3 3 6 2 0
frame 0 8 6 2 0 0 6 2 6 2 0

[object obj_wall]

[object obj_motion]
""")
out.append(ev("create", 0, m) + ev("step", 2, ms))
out.append("\n[object obj_api]\n" + ev("create", 0, a) + ev("step", 2, ae))
out.append("\n[object obj_noworld]\n" + ev("create", 0, nw))
out.append("\n[object obj_draw]\n" + ev("create", 0, dc) + ev("draw", 0, dd) + ev("draw", 64, dg))
out.append("""
[room rm_motion]
size 160 120
speed 600
physics
gravity 0 40
instance 0 0 obj_motion

[room rm_api]
size 160 120
speed 30
physics
gravity 0 0
instance 0 0 obj_api

[room rm_noworld]
size 160 120
speed 30
instance 0 0 obj_noworld

[room rm_draw]
size 160 120
speed 30
colour 0x000000
physics
gravity 0 0
instance 0 0 obj_draw
""")
open(sys.argv[1], "w").write("".join(out))
