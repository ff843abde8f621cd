"""Matrices, the frustum, the matrix stack and lights through the real runner
(a layer-format game), and 3D mode, the depth, the area projections and the
world transform with its stack (a legacy game): games built from lists of
calls print their results, checked against numpy (rotations composed from
the elementary ones, products, the frustum's plane extraction) and the
lighting formula; pixels are read back with draw_getpixel."""
import concurrent.futures

import numpy as np

import calls_game as cg

WHITE, RED = 0xFFFFFF, 0x0000FF


def rot_x(t):
    c, s = np.cos(t), np.sin(t)
    return np.array([[1, 0, 0, 0], [0, c, s, 0], [0, -s, c, 0], [0, 0, 0, 1]])


def rot_y(t):
    c, s = np.cos(t), np.sin(t)
    return np.array([[c, 0, -s, 0], [0, 1, 0, 0], [s, 0, c, 0], [0, 0, 0, 1]])


def rot_z(t):
    c, s = np.cos(t), np.sin(t)
    return np.array([[c, s, 0, 0], [-s, c, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]])


def built(x, y, z, xr, yr, zr, sx, sy, sz):
    """matrix_build as a composition: the y, x and z rotations by the negated
    angles (row vectors, so applied left to right), the scale, the move."""
    a, b, c = (-np.radians(v) for v in (xr, yr, zr))
    move = np.eye(4)
    move[3, :3] = (x, y, z)
    return rot_y(b) @ rot_x(a) @ rot_z(c) @ np.diag([sx, sy, sz, 1.0]) @ move


def look_at(eye, target, up):
    eye, target, up = (np.array(v, float) for v in (eye, target, up))
    f = (target - eye) / np.linalg.norm(target - eye)
    s = np.cross(up, f)
    s /= np.linalg.norm(s)
    u = np.cross(f, s)
    m = np.eye(4)
    m[:3, 0], m[:3, 1], m[:3, 2] = s, u, f
    m[3, :3] = (-s @ eye, -u @ eye, -f @ eye)
    return m


def perspective_fov(fov_deg, aspect, near, far):
    y = 1 / np.tan(np.radians(fov_deg) / 2)
    m = np.zeros((4, 4))
    m[0, 0], m[1, 1] = y / aspect, y
    m[2, 2], m[2, 3], m[3, 2] = far / (far - near), 1, -near * far / (far - near)
    return m


def frustum_planes(m):
    """Left, right, top, bottom, near, far of view x projection m (row
    vectors: the planes come from its columns), normalised."""
    c = [m[:, i] for i in range(4)]
    planes = np.array([c[3] + c[0], c[3] - c[0], c[3] - c[1], c[3] + c[1], c[2], c[3] - c[2]])
    return planes / np.linalg.norm(planes[:, :3], axis=1)[:, None]


def sphere_inside(planes, centre, radius):
    return int(all(p[:3] @ centre + p[3] + radius >= 0 for p in planes))


def matrix_of(v, key):
    return np.array([float(v["%s.%d" % (key, i)]) for i in range(16)]).reshape(4, 4)


def vector_of(v, key, n):
    return [float(v["%s.%d" % (key, i)]) for i in range(n)]


GameCase = cg.GameCase


BUILD_CASES = [
    (0, 0, 0, 0, 0, 0, 1, 1, 1),
    (10, 20, 30, 0, 0, 0, 2, 3, 4),
    (1, 2, 3, 30, 45, 60, 1, 2, 3),
    (-5, 0, 7, 90, 0, -30, 1, 1, 1),
    (0, 0, 0, 0, 0, 170, 2, 2, 2),
]
VIEW = ((10, 20, -300), (0, 5, 0), (0, 1, 0))
FOV = (60, 4 / 3, 1, 1000)
# Centres and radii around the frustum of VIEW and FOV.
SPHERES = [((0, 5, 0), 1), ((0, 5, -400), 10), ((0, 5, 900), 50), ((400, 5, 0), 5), ((0, -300, 0), 20),
           ((2000, 0, 0), 1e5), ((5, 5, 2000), 0)]


def sphere_cases():
    """SPHERES, and for the first five centres the radii just short of and
    just past their worst plane distance."""
    planes = frustum_planes(look_at(*VIEW) @ perspective_fov(*FOV))
    spheres = list(SPHERES)
    for centre, _ in SPHERES[:5]:
        worst = min(p[:3] @ np.array(centre, float) + p[3] for p in planes)
        spheres += [(centre, -worst - 0.05), (centre, -worst + 0.05)]
    return spheres


class Matrices(GameCase):
    def matrix_game(self):
        c = cg.Code()
        # Before any frustum_build every plane is zero.
        c.show("pre_far", ("frustum_test_sphere", 1e6, 0, 0, 0)).show("pre_neg", ("frustum_test_sphere", 0, 0, 0, -1))
        c.set("m", ("matrix_build_identity",)).show_array("ident", "m", 16)
        for i, case in enumerate(BUILD_CASES):
            c.set("m", ("matrix_build",) + case).show_array("build%d" % i, "m", 16)
        c.set("a", ("matrix_build", 5, 0, 0, 0, 0, 0, 1, 1, 1)).set("b", ("matrix_build", 0, 0, 0, 0, 0, 90, 1, 1, 1))
        c.set("m", ("matrix_multiply", "$a", "$b")).show_array("ab", "m", 16)
        c.set("m", ("matrix_multiply", "$b", "$a")).show_array("ba", "m", 16)
        # Element 15 of 2 is not divided out; a row of 4 reads the rest as 0.
        c.array("w", [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 7, 8, 9, 2])
        c.set("m", ("matrix_transform_vertex", "$w", 1, 2, 3)).show_array("tv_w", "m", 3)
        c.array("short", [2, 0, 0, 5])
        c.set("m", ("matrix_transform_vertex", "$short", 1, 2, 3)).show_array("tv_short", "m", 3)
        c.set("m", ("matrix_build_lookat",) + VIEW[0] + VIEW[1] + VIEW[2]).show_array("lookat", "m", 16)
        c.set("m", ("matrix_build_projection_perspective_fov",) + FOV).show_array("fov", "m", 16)
        c.set("s", ("matrix_build", 10, 20, 30, 0, 0, 0, 2, 3, 4))
        c.do(("matrix_set", 2, "$s")).set("m", ("matrix_get", 2)).show_array("world", "m", 16)
        c.do(("matrix_set", 2, ("matrix_build_identity",)))
        # The frustum of VIEW x FOV, kept after the matrices change.
        c.do(("matrix_set", 0, ("matrix_build_lookat",) + VIEW[0] + VIEW[1] + VIEW[2]),
             ("matrix_set", 1, ("matrix_build_projection_perspective_fov",) + FOV), ("frustum_build",),
             ("matrix_set", 0, ("matrix_build_identity",)))
        for i, (centre, r) in enumerate(sphere_cases()):
            c.show("sphere%d" % i, ("frustum_test_sphere",) + tuple(centre) + (r,))
        # The matrix stack: b x a after pushing a then b.
        c.show("stack_empty0", ("matrix_stack_is_empty",))
        c.do(("matrix_stack_push", "$a"), ("matrix_stack_push", "$b"))
        c.set("m", ("matrix_stack_top",)).show_array("stack_ab", "m", 16)
        c.do(("matrix_stack_push",)).set("m", ("matrix_stack_top",)).show_array("stack_copy", "m", 16)
        c.do(("matrix_stack_set", "$s")).set("m", ("matrix_stack_top",)).show_array("stack_set", "m", 16)
        c.do(("matrix_stack_pop",), ("matrix_stack_pop",)).set("m", ("matrix_stack_top",))
        c.show_array("stack_a", "m", 16).show("stack_empty1", ("matrix_stack_is_empty",))
        c.do(("matrix_stack_push", "not a matrix"), ("matrix_stack_set",))
        c.show("stack_empty_bad", ("matrix_stack_is_empty",))
        c.do(("matrix_stack_pop",), ("matrix_stack_set", "$s"), ("matrix_stack_pop",), ("matrix_stack_pop",))
        c.set("m", ("matrix_stack_top",)).show_array("stack_base", "m", 16)
        c.show("stack_empty2", ("matrix_stack_is_empty",))
        # Lights.
        c.show("ambient0", ("draw_light_get_ambient",)).show("lighting0", ("draw_get_lighting",))
        c.do(("draw_light_define_direction", 0, 0, 0, -1, WHITE)).set("m", ("draw_light_get", 0))
        c.show_array("light0", "m", 7)
        c.do(("draw_light_define_point", 1, 10, 20, 30, 100, RED), ("draw_light_enable", 1, 1))
        c.set("m", ("draw_light_get", 1)).show_array("light1", "m", 7)
        c.do(("draw_light_define_direction", 8, 1, 0, 0, RED), ("draw_light_define_direction", -1, 1, 0, 0, RED),
             ("draw_light_enable", 8, 1))
        c.set("m", ("draw_light_get", 0)).show_array("light0_after", "m", 7)
        c.do(("draw_light_define_direction", 2, 0, 0, 0, WHITE)).set("m", ("draw_light_get", 2))
        c.show_array("light_zero", "m", 7)
        c.show("light_get8", ("draw_light_get", 8)).show("light_get_none", ("draw_light_get",))
        c.show("light_get_neg", ("draw_light_get", -1))
        return c

    def lit_triangle(self):
        """A triangle over the whole window, normal towards the eye, in
        colour (50, 100, 200), one white light from (1, 0, 1), ambient
        0x202020."""
        c = cg.Code()
        c.do(("vertex_format_begin",), ("vertex_format_add_position_3d",), ("vertex_format_add_normal",),
             ("vertex_format_add_colour",), ("vertex_format_add_textcoord",))
        c.set("fmt", ("vertex_format_end",)).set("vb", ("vertex_create_buffer",))
        c.do(("vertex_begin", "$vb", "$fmt"))
        for x, y in ((-10, -10), (200, -10), (-10, 200)):
            c.do(("vertex_position_3d", "$vb", x, y, 0), ("vertex_normal", "$vb", 0, 0, -1),
                 ("vertex_colour", "$vb", 0xC86432, 1), ("vertex_texcoord", "$vb", 0, 0))
        c.do(("vertex_end", "$vb"))
        c.do(("draw_light_define_ambient", 0x202020), ("draw_light_define_direction", 3, 1, 0, 1, WHITE),
             ("draw_light_enable", 3, 1), ("draw_set_lighting", 1))
        c.show("lighting1", ("draw_get_lighting",))
        c.do(("vertex_submit", "$vb", 4, -1))
        return c

    def test_matrices_frustum_stack_and_lights(self):
        gui = cg.Code().show("lit_pixel", ("draw_getpixel", 10, 10))
        code, log, v = self.play("matrices", cg.game("matrices", self.lit_triangle(), gui, create=self.matrix_game()))
        self.assertEqual(code, 0, log)
        close = dict(rtol=1e-6, atol=1e-5)
        self.assertEqual((float(v["pre_far"]), float(v["pre_neg"])), (1, 0))
        np.testing.assert_array_equal(matrix_of(v, "ident"), np.eye(4))
        for i, case in enumerate(BUILD_CASES):
            np.testing.assert_allclose(matrix_of(v, "build%d" % i), built(*case), err_msg=str(case), **close)
        np.testing.assert_array_equal(matrix_of(v, "build1"), np.array(
            [[2, 0, 0, 0], [0, 3, 0, 0], [0, 0, 4, 0], [10, 20, 30, 1]]))
        a, b = built(5, 0, 0, 0, 0, 0, 1, 1, 1), built(0, 0, 0, 0, 0, 90, 1, 1, 1)
        np.testing.assert_allclose(matrix_of(v, "ab"), a @ b, **close)
        np.testing.assert_allclose(matrix_of(v, "ba"), b @ a, **close)
        self.assertEqual(vector_of(v, "tv_w", 3), [8, 10, 12])
        self.assertEqual(vector_of(v, "tv_short", 3), [2, 0, 0])
        np.testing.assert_allclose(matrix_of(v, "lookat"), look_at(*VIEW), **close)
        np.testing.assert_allclose(matrix_of(v, "fov"), perspective_fov(*FOV), **close)
        np.testing.assert_array_equal(matrix_of(v, "world"), built(10, 20, 30, 0, 0, 0, 2, 3, 4))
        planes = frustum_planes(look_at(*VIEW) @ perspective_fov(*FOV))
        spheres = sphere_cases()
        got = [int(float(v["sphere%d" % i])) for i in range(len(spheres))]
        want = [sphere_inside(planes, np.array(c, float), r) for c, r in spheres]
        self.assertEqual(got, want)
        self.assertIn(0, got)
        self.assertIn(1, got)
        # The stack.
        self.assertEqual(float(v["stack_empty0"]), 1)
        np.testing.assert_allclose(matrix_of(v, "stack_ab"), b @ a, **close)
        np.testing.assert_allclose(matrix_of(v, "stack_copy"), b @ a, **close)
        np.testing.assert_array_equal(matrix_of(v, "stack_set"), built(10, 20, 30, 0, 0, 0, 2, 3, 4))
        np.testing.assert_allclose(matrix_of(v, "stack_a"), a, **close)
        self.assertEqual(float(v["stack_empty1"]), 0)
        self.assertEqual(float(v["stack_empty_bad"]), 0, "the refused calls changed nothing")
        np.testing.assert_array_equal(matrix_of(v, "stack_base"), np.eye(4))
        self.assertEqual(float(v["stack_empty2"]), 1)
        self.assertIn("matrix_stack_push() - argument must be matrix", log)
        self.assertIn("matrix_stack_set() - expects matrix", log)
        # Lights.
        self.assertEqual(float(v["ambient0"]), 4294967295)
        self.assertEqual((float(v["lighting0"]), float(v["lighting1"])), (0, 1))
        self.assertEqual(vector_of(v, "light0", 7), [0, 0, 0, 0, 1, 1, 4294967295])
        self.assertEqual(vector_of(v, "light1", 7), [1, 1, 10, 20, 30, 100, 4278190335])
        self.assertEqual(vector_of(v, "light0_after", 7), [0, 0, 0, 0, 1, 1, 4294967295])
        self.assertEqual(vector_of(v, "light_zero", 7), [0, 0, 0, 0, 0, 1, 4294967295])
        self.assertEqual(log.count("Light index out of range - must be between 0 and 7 (inclusive)"), 3, log)
        self.assertEqual(log.count("draw_light_get() - light index out of range"), 2, log)
        self.assertIn("draw_light_get() - wrong number of arguments - should take light index", log)
        for key in ("light_get8", "light_get_none", "light_get_neg"):
            self.assertEqual(float(v[key]), 0, key)
        # The lit pixel: the light's share of the vertex colour plus ambient.
        vertex, ambient = np.array([0x32, 0x64, 0xC8]) / 255, 0x20 / 255
        lit = np.minimum(vertex * max(np.array([0, 0, -1]) @ -np.array([1, 0, 1]) / np.sqrt(2), 0) + ambient, 1)
        pixel = int(float(v["lit_pixel"]))
        got = np.array([pixel & 0xFF, pixel >> 8 & 0xFF, pixel >> 16 & 0xFF])
        self.assertLessEqual(np.abs(got - lit * 255).max(), 1, (got, lit * 255))

class Legacy3D(GameCase):
    """The d3d rows of a legacy game: 3D mode, the depth, the area
    projections (pixels read back), the world transform and its stack."""

    def pixels_game(self):
        c = cg.Code()
        # Outside 3D mode a legacy depth is 0: the red rectangle lands at z 0.
        c.do(("d3d_set_depth", 64), ("d3d_start",), ("d3d_set_projection_perspective", 0, 0, 64, 48, 0))
        c.do(("draw_set_colour", RED), ("draw_rectangle", 0, 0, 16, 12, 0))
        # At depth 64 the area is seen from 128: half size about the centre.
        c.do(("d3d_set_depth", 64), ("draw_set_colour", 0xFF0000), ("draw_rectangle", 32, 24, 64, 48, 0))
        c.do(("d3d_end",), ("d3d_set_projection_ortho", 0, 0, 32, 24, 0), ("draw_set_colour", 0x00FF00),
             ("draw_rectangle", 4, 4, 12, 12, 0))
        gui = cg.Code()
        for x, y in PIXELS:
            gui.show("px_%d_%d" % (x, y), ("draw_getpixel", x, y))
        return c, gui

    def transform_game(self):
        c = cg.Code()
        for i in range(52):
            c.show("push%d" % i, ("d3d_transform_stack_push",))
        c.do(("d3d_transform_set_translation", 5, 6, 7), ("d3d_transform_stack_clear",))
        c.show("empty", ("d3d_transform_stack_empty",))
        for name in ("top", "discard", "pop"):
            c.show(name, ("d3d_transform_stack_" + name,))
        c.set("p", ("d3d_transform_vertex", 0, 0, 0)).show_array("kept", "p", 3)
        c.do(("d3d_transform_set_rotation_axis", 0, 0, 1, 30)).set("p", ("d3d_transform_vertex", 1, 2, 3))
        c.show_array("axis", "p", 3)
        c.do(("d3d_transform_set_rotation_z", 30)).set("p", ("d3d_transform_vertex", 1, 2, 3))
        c.show_array("zrot", "p", 3)
        c.do(("d3d_transform_set_translation", 1, 0, 0), ("d3d_transform_add_rotation_z", 90))
        c.set("p", ("d3d_transform_vertex", 0, 0, 0)).show_array("added", "p", 3)
        c.do(("d3d_transform_set_translation", 1, 2, 3), ("d3d_transform_stack_push",),
             ("d3d_transform_set_scaling", 2, 2, 2))
        c.set("p", ("d3d_transform_vertex", 1, 1, 1)).show_array("scaled", "p", 3)
        c.show("popped", ("d3d_transform_stack_pop",))
        c.set("p", ("d3d_transform_vertex", 0, 0, 0)).show_array("restored", "p", 3)
        c.show("start", ("d3d_start",)).show("start_again", ("d3d_start",)).show("end", ("d3d_end",))
        c.do(("d3d_light_define_direction", 8, 1, 0, 0, WHITE), ("d3d_light_enable", -1, 1),
             ("d3d_light_define_point", 0, 1, 2, 3, 4, WHITE), ("d3d_light_define_ambient", 0),
             ("d3d_set_lighting", 0))
        return c

    def test_projections_land_on_known_pixels(self):
        draw, gui = self.pixels_game()
        code, log, v = self.play("legacy3d", cg.game("legacy3d", draw, gui, layer_format=False, colour=0x202020))
        self.assertEqual(code, 0, log)
        got = {xy: int(float(v["px_%d_%d" % xy])) for xy in PIXELS}
        self.assertEqual(got, PIXELS)

    def test_world_transform_and_its_stack(self):
        code, log, v = self.play("transforms", cg.game("transforms", self.transform_game(), layer_format=False))
        self.assertEqual(code, 0, log)
        self.assertEqual([float(v["push%d" % i]) for i in range(52)], [1] * 51 + [0])
        self.assertEqual([float(v[k]) for k in ("empty", "top", "discard", "pop")], [1, 0, 0, 0])
        self.assertEqual(vector_of(v, "kept", 3), [5, 6, 7])
        np.testing.assert_allclose(vector_of(v, "axis", 3), vector_of(v, "zrot", 3), atol=1e-6)
        # Row vectors through the z rotation (1, 2, 3) x rot_z(-30 degrees).
        np.testing.assert_allclose(vector_of(v, "zrot", 3), (np.array([1, 2, 3, 1]) @ rot_z(np.radians(-30)))[:3],
                                   atol=1e-5)
        # The translation first, then the rotation added after it.
        np.testing.assert_allclose(vector_of(v, "added", 3), [0, -1, 0], atol=1e-6)
        self.assertEqual(vector_of(v, "scaled", 3), [2, 2, 2])
        self.assertEqual(float(v["popped"]), 1)
        self.assertEqual(vector_of(v, "restored", 3), [1, 2, 3])
        self.assertEqual([float(v[k]) for k in ("start", "start_again", "end")], [1, 1, 1])
        self.assertEqual(log.count("Light index out of range - must be between 0 and 7 (inclusive)"), 2, log)

    def test_3d_mode_outlives_the_gui_pass(self):
        """3D mode switched on in the Create event stays on in the second
        frame: the room's perspective view shrinks a rectangle drawn at the
        instance's depth 100 (seen from 164 instead of 64)."""
        create = cg.Code().do(("d3d_start",)).set("frames", 0)
        draw = cg.Code().do(("draw_set_colour", RED), ("draw_rectangle", 0, 0, 64, 48, 0))
        gui = cg.Code()
        gui.lines += ["push.v global.frames", "push.i 1", "add.i.v", "pop.v.v global.frames"]
        gui.show("frame", "$frames").show("corner", ("draw_getpixel", 2, 2)).show("centre", ("draw_getpixel", 32, 24))
        gui.lines += ["push.v global.frames", "push.i 2", "set.i.v ge", "bf more"]
        gui.do(("game_end",))
        gui.lines += ["more:"]
        source = cg.game("mode3d", draw, gui, layer_format=False, colour=0x202020, create=create, end=False)
        source = source.replace("[object obj_scene]\n", "[object obj_scene]\ndepth 100\n")
        code, log, _ = self.play("mode3d", source)
        self.assertEqual(code, 0, log)
        self.assertInOrder(log, ["frame=1.", "corner=2105376.", "centre=255.", "frame=2.", "corner=2105376.",
                                 "centre=255."])


# Pixels of Legacy3D's projections (0xBBGGRR): inside and outside each
# rectangle, 2 or more pixels from its edges.
PIXELS = {(4, 44): RED, (4, 30): 0x202020, (22, 44): 0x202020,
          (40, 18): 0xFF0000, (56, 6): 0x202020, (30, 18): 0x202020, (50, 18): 0x202020,
          (16, 16): 0x00FF00, (28, 16): 0x202020, (6, 16): 0x202020}


def identity():
    return ("matrix_build_identity",)


# name, calls, fatal text; "$short" is a one-row array of 4 values. The
# layer format has every name. A fatal report ends the game once the event
# has run.
FATALS = [
    ("get_type", [("matrix_get", 3)], "Illegal matrix type"),
    ("set_type", [("matrix_set", -1, identity())], "Illegal matrix type"),
    ("set_matrix", [("matrix_set", 0, "$short")], "Illegal matrix"),
    ("build_count", [("matrix_build", 1, 2, 3)], "Illegal argument count or type"),
    ("perspective_zero", [("matrix_build_projection_perspective", 0, 10, 1, 100)],
     "matrix_build_projection_perspective() - can't have width or height of zero"),
    ("fov_zero", [("matrix_build_projection_perspective_fov", 60, 0, 1, 100)],
     "matrix_build_projection_perspective_fov() - can't have fov or aspect of zero"),
    ("multiply_count", [("matrix_multiply", identity(), identity(), identity())],
     "Illegal argument count expected 2 got 3"),
    ("multiply_type", [("matrix_multiply", identity(), 5)], "Illegal argument type expected array"),
    ("multiply_size", [("matrix_multiply", identity(), "$short")], "Illegal matrix expected array with 16 elements"),
    ("transform_type", [("matrix_transform_vertex", 5, 1, 2, 3)], "Illegal argument type"),
    ("stack_full", [("matrix_stack_push",)] * 51, "matrix_stack_push() - stack is full"),
    ("stack_push_short", [("matrix_stack_push", "$short")], "matrix_stack_multiply() - matrix not valid"),
    ("stack_set_short", [("matrix_stack_set", "$short")], "matrix_stack_set() - Illegal matrix"),
]


class MatrixFatals(GameCase):
    def test_each_fatal_text_ends_the_game(self):
        def play(case):
            name, calls, _ = case
            c = cg.Code().array("short", [1, 2, 3, 4])
            if name == "stack_full":
                c.do(*calls[:50]).show("pushed", ("matrix_stack_is_empty",))
                calls = calls[50:]
            c.do(*calls)
            return self.play("fatal_" + name, cg.game("fatal_" + name, c))

        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            results = list(pool.map(play, FATALS))
        for (name, _, text), (code, log, v) in zip(FATALS, results):
            with self.subTest(name):
                self.assertNotEqual(code, 0, log)
                self.assertIn("FATAL ERROR", log)
                self.assertEqual(log.count(text + "\n"), 1, log)
        self.assertEqual(float(dict(zip([f[0] for f in FATALS], results))["stack_full"][2]["pushed"]), 0,
                         "fifty pushes succeed")


if __name__ == "__main__":
    import unittest
    unittest.main()
