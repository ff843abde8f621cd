"""Legacy 3D drawing and d3d models through the real runner (legacy games
built from lists of calls): a textured floor seen face-on under the
orthographic area projection against the texture scaled by ImageMagick
(`-sample`), the depth test between two blocks, a recorded model drawn at
an offset, and the model text form saved to files and buffers, parsed here
line by line and loaded back (also from the game folder and the save area)."""
import os
import random
import subprocess

import calls_game as cg
import test_matrices_e2e as tm
import test_runner_e2e as e2e

WHITE, RED, GREEN = 0xFFFFFF, 0x0000FF, 0x00FF00
FRAME = (8, 4, 16, 12)  # the texture's frame on its page: x, y, width, height


def texture_source(path):
    """A 16 x 12 picture of random texels written as PNG through ImageMagick,
    and the page and sprite sections that put it at FRAME on a 32 x 24 page."""
    rng = random.Random(59)
    w, h = FRAME[2], FRAME[3]
    pixels = bytes(rng.randrange(256) for _ in range(w * h * 3))
    ppm = path + ".ppm"
    with open(ppm, "wb") as out:
        out.write(b"P6\n%d %d\n255\n" % (w, h) + pixels)
    subprocess.run(["convert", ppm, "PNG24:" + path], check=True, capture_output=True)
    return ('\n[texture_page]\nsize 32 24\nfill 0xFF808080\nimage "%s" %d %d\n\n'
            "[sprite spr_tex]\nsize %d %d\nframe %d %d %d %d 0 0 %d %d %d %d 0\n"
            % (path, FRAME[0], FRAME[1], w, h, FRAME[0], FRAME[1], w, h, w, h, w, h))


def read_model(text, sep="\n"):
    """(format, count, [(kind, [ten values])]) of a model text."""
    lines = [line for line in text.split(sep) if line.strip("\0\r\n ")]
    lines = [line.strip("\0\r\n ") for line in lines]
    items = []
    for line in lines[2:]:
        parts = line.split()
        assert len(parts) == 11, line
        items.append((int(parts[0]), [float(x) for x in parts[1:]]))
    return int(lines[0]), int(lines[1]), items


class D3DCase(tm.GameCase):
    def play(self, project, source, before=None):
        """GameCase.play with the game's save area in self.area; `before`
        puts files in place first."""
        self.area = os.path.join(self.dir, "data", project)
        if before:
            before()
        return super().play(project, source)


class D3DPixels(D3DCase):
    def test_textured_floor_equals_the_texture_scaled(self):
        """Frame 0 draws the floor at once, frame 1 through a model recorded
        with the frame's page-entry handle; both saved pictures must match."""
        texture = os.path.join(self.dir, "tex.png")
        create = cg.Code().set("frames", 0).set("m", ("d3d_model_create",))
        create.do(("d3d_model_floor", "$m", 0, 0, 0, 64, 48, 0, 1, 1))
        draw = cg.Code().do(("d3d_start",), ("d3d_set_projection_ortho", 0, 0, 64, 48, 0),
                            ("draw_set_colour", WHITE))
        draw.lines += ["push.v global.frames", "push.i 0", "set.i.v eq", "bf model"]
        draw.do(("d3d_draw_floor", 0, 0, 0, 64, 48, 0, ("sprite_get_texture", 0, 0), 1, 1))
        draw.lines += ["b drawn", "model:"]
        draw.do(("d3d_model_draw", "$m", 0, 0, 0, ("sprite_get_texture", 0, 0)))
        draw.lines += ["drawn:"]
        gui = cg.Code()
        gui.lines += ["push.v global.frames", "push.i 0", "set.i.v eq", "bf second"]
        gui.do(("screen_save", "floor0.png"))
        gui.lines += ["push.i 1", "pop.v.i global.frames", "b shown", "second:"]
        gui.do(("screen_save", "floor1.png"), ("game_end",))
        gui.lines += ["shown:"]
        source = cg.game("floor", draw, gui, layer_format=False, create=create, end=False) + texture_source(texture)
        code, log, _ = self.play("floor", source)
        self.assertEqual(code, 0, log)
        want = os.path.join(self.dir, "want.png")
        # The floor's vertices carry the white draw colour with bit 0 of red
        # clear: red is drawn times 254/255, within a level of the product.
        subprocess.run(["convert", texture, "-sample", "64x48!", "-channel", "R", "-evaluate", "multiply",
                        str(254 / 255), "+channel", want], check=True, capture_output=True)
        for name in ("floor0.png", "floor1.png"):
            shot = os.path.join(self.area, name)
            self.assertTrue(os.path.exists(shot), name + "\n" + log)
            diff = subprocess.run(["compare", "-metric", "AE", "-fuzz", "0.5%", "-channel", "RGB", shot, want,
                                   "null:"], capture_output=True, text=True)
            self.assertEqual(diff.stderr.strip(), "0", name + ": pixels differing from the scaled texture")

    def test_depth_test_hides_the_far_block_and_models_draw_where_asked(self):
        draw = cg.Code().do(("d3d_start",), ("d3d_set_projection_ortho", 0, 0, 64, 48, 0))
        # Left: the near green block first, then the far red one behind it.
        draw.do(("draw_set_colour", GREEN), ("d3d_draw_block", 4, 8, 50, 28, 40, 60, -1, 1, 1),
                ("draw_set_colour", RED), ("d3d_draw_block", 0, 0, 100, 32, 48, 110, -1, 1, 1))
        # Right: the same without the depth test, the far block painted over.
        draw.do(("d3d_set_hidden", 0), ("draw_set_colour", GREEN), ("d3d_draw_block", 36, 8, 50, 60, 40, 60, -1, 1, 1),
                ("draw_set_colour", RED), ("d3d_draw_block", 32, 0, 100, 64, 48, 110, -1, 1, 1))
        # A model of one floor square recorded once, drawn twice, moved by its position.
        draw.set("m", ("d3d_model_create",)).do(("d3d_model_floor", "$m", 0, 0, 0, 4, 4, 0, 1, 1))
        draw.do(("draw_set_colour", 0xFF00FF), ("d3d_model_draw", "$m", 40, 2, 0, -1),
                ("draw_set_colour", 0xFFFF00), ("d3d_model_draw", "$m", 10, 2, 0, -1))
        gui = cg.Code()
        for x, y in ((16, 24), (2, 2), (48, 24), (42, 4), (12, 4), (12, 12)):
            gui.show("px_%d_%d" % (x, y), ("draw_getpixel", x, y))
        code, log, v = self.play("depth", cg.game("depth", draw, gui, layer_format=False))
        self.assertEqual(code, 0, log)
        got = {k: int(float(x)) for k, x in v.items() if k.startswith("px_")}
        # Draw-colour vertices lose bit 0 of red (own colours keep it set).
        self.assertEqual(got, {"px_16_24": GREEN, "px_2_2": RED - 1, "px_48_24": RED - 1,
                               "px_42_4": 0xFF00FE, "px_12_4": 0xFFFF00, "px_12_12": GREEN}, log)


class D3DShapes(D3DCase):
    def test_primitives_shapes_and_culling_reach_the_pixels(self):
        """Under the orthographic area projection (64 x 48, grey room): an
        own-coloured triangle list, two triangles of opposite winding with
        culling on and off, and a closed cylinder and an ellipsoid seen along
        their z axis (discs), each read back with draw_getpixel."""
        draw = cg.Code().do(("d3d_start",), ("d3d_set_projection_ortho", 0, 0, 64, 48, 0))
        draw.do(("d3d_primitive_begin", 4), ("d3d_vertex_colour", 0, 0, 10, GREEN, 1),
                ("d3d_vertex_colour", 20, 0, 10, GREEN, 1), ("d3d_vertex_colour", 0, 20, 10, GREEN, 1),
                ("d3d_primitive_end",))
        for cull, y in ((1, 0), (0, 12)):
            draw.do(("d3d_set_culling", cull), ("draw_set_colour", 0xFFFF00))
            for x0, turn in ((24, 1), (44, -1)):
                corners = [(x0, y), (x0 + 16, y), (x0, y + 10)][::turn]
                draw.do(("d3d_primitive_begin_texture", 4, -1),
                        *[("d3d_vertex_normal", x, yy, 10, 0, 0, -1) for x, yy in corners], ("d3d_primitive_end",))
        draw.do(("d3d_set_culling", 0), ("draw_set_colour", 0xFF0000),
                ("d3d_draw_cylinder", 0, 26, 20, 20, 46, 30, -1, 1, 1, 1, 24),
                ("draw_set_colour", 0x00FFFF), ("d3d_draw_ellipsoid", 24, 26, 20, 44, 46, 30, -1, 1, 1, 24))
        gui = cg.Code()
        spots = {"own": (3, 3), "cull_a": (27, 2), "cull_b": (47, 2), "both_a": (27, 14), "both_b": (47, 14),
                 "cylinder": (10, 36), "cylinder_corner": (1, 27), "ellipsoid": (34, 36), "ellipsoid_corner": (25, 27)}
        for key, (x, y) in spots.items():
            gui.show(key, ("draw_getpixel", x, y))
        code, log, v = self.play("shapes", cg.game("shapes", draw, gui, layer_format=False, colour=0x404040))
        self.assertEqual(code, 0, log)
        got = {k: int(float(v[k])) for k in spots}
        grey, yellow = 0x404040, 0xFFFF00
        # Own colours keep bit 0 of red set; the draw colour loses it.
        self.assertEqual({k: got[k] for k in ("own", "both_a", "both_b", "cylinder", "cylinder_corner",
                                               "ellipsoid", "ellipsoid_corner")},
                         {"own": GREEN | 1, "both_a": yellow, "both_b": yellow, "cylinder": 0xFF0000,
                          "cylinder_corner": grey, "ellipsoid": 0x00FFFE, "ellipsoid_corner": grey}, log)
        self.assertEqual(sorted((got["cull_a"], got["cull_b"])), [grey, yellow], "culling keeps one winding")


class D3DModels(D3DCase):
    def model_game(self):
        c = cg.Code().set("m", ("d3d_model_create",))
        c.do(("d3d_model_primitive_begin", "$m", 4),
             ("d3d_model_vertex", "$m", 1.5, -2.25, 3),
             ("d3d_model_vertex_colour", "$m", 4, 5, 6, 0x123456, 0.5),
             ("d3d_model_vertex_texture", "$m", 7, 8, 9, 0.25, 0.75),
             ("d3d_model_vertex_texture_colour", "$m", 1, 2, 3, 0.5, 0.125, 0xABCDEF, 1),
             ("d3d_model_vertex_normal", "$m", 1, 2, 3, 0, 0.6, 0.8),
             ("d3d_model_vertex_normal_colour", "$m", 1, 2, 3, 1, 0, 0, 0x000000, 0.25),
             ("d3d_model_vertex_normal_texture", "$m", 1, 2, 3, 0, 1, 0, 0.3333, 0.6667),
             ("d3d_model_vertex_normal_texture_colour", "$m", 1, 2, 3, 0, 0, -1, 1, 1, 0xFF, 0.75),
             ("d3d_model_primitive_end", "$m"),
             ("d3d_model_block", "$m", 0, 0, 0, 1, 2, 3, 1, 1),
             ("d3d_model_cylinder", "$m", 0, 0, 0, 10, 10, 20, 2, 1, 1, 7),
             ("d3d_model_cone", "$m", 0, 0, 0, 10, 10, 20, 2, 1, 0, 5),
             ("d3d_model_ellipsoid", "$m", -1, -1, -1, 1, 1, 1, 3, 4, 24),
             ("d3d_model_wall", "$m", 0, 0, 0, 5, 5, 5, 1, 2),
             ("d3d_model_floor", "$m", 0, 0, 0, 5, 5, 5, 2, 1))
        c.show("save", ("d3d_model_save", "$m", "m.txt"))
        c.set("m2", ("d3d_model_create",)).show("load", ("d3d_model_load", "$m2", "m.txt"))
        c.do(("d3d_model_save", "$m2", "m2.txt"))
        c.set("b", ("buffer_create", 64, 1, 1)).show("save_buffer", ("d3d_model_save_buffer", "$m", "$b"))
        c.show("tell", ("buffer_tell", "$b")).do(("buffer_save", "$b", "b.bin"))
        c.set("m3", ("d3d_model_create",)).show("load_buffer", ("d3d_model_load_buffer", "$m3", "$b"))
        c.do(("d3d_model_save", "$m3", "m3.txt"))
        for name in ("bad", "huge", "both", "nope"):
            c.set("mx", ("d3d_model_create",)).show("load_" + name, ("d3d_model_load", "$mx", name + ".txt"))
            c.do(("d3d_model_draw", "$mx", 0, 0, 0, -1), ("d3d_model_save", "$mx", name + "_out.txt"))
        c.show("m_id", "$m").show("m2_id", "$m2").do(("d3d_model_destroy", "$m2"))
        c.show("reused", ("d3d_model_create",))
        c.do(("d3d_model_draw", "$m", 0, 0, 0, -1), ("d3d_model_draw", "$m", 0, 0, 0, -1))
        return c

    def test_model_text_form_round_trips_through_files_and_buffers(self):
        item = "2 1.0000 2.0000 3.0000 0 0 0 0 0 0 0\n"

        def files():
            os.makedirs(self.area)
            with open(os.path.join(self.game_dir, "bad.txt"), "w") as out:
                out.write("101\n1\n" + item)
            with open(os.path.join(self.game_dir, "huge.txt"), "w") as out:
                out.write("100\n1000000000\n" + item + item)
            with open(os.path.join(self.game_dir, "both.txt"), "w") as out:
                out.write("100\n1\n" + item)
            with open(os.path.join(self.area, "both.txt"), "w") as out:
                out.write("100\n3\n" + item * 3)

        code, log, v = self.play("models", cg.game("models", self.model_game(), layer_format=False), files)
        self.assertEqual(code, 0, log)
        results = {k: float(v[k]) for k in ("save", "load", "save_buffer", "tell", "load_buffer", "load_bad",
                                              "load_huge", "load_both", "load_nope")}
        self.assertEqual(results, {"save": 0, "load": 1, "save_buffer": 1, "tell": 0, "load_buffer": 1,
                                   "load_bad": 0, "load_huge": 1, "load_both": 1, "load_nope": 0})
        self.assertIn("Calling d3d_model_load_buffer\n", log)
        self.assertIn("d3d_model_load - unable to find file nope.txt\n", log)
        self.assertEqual(float(v["reused"]), float(v["m2_id"]))

        read = lambda name: e2e.read(os.path.join(self.area, name))
        fmt, count, items = read_model(read("m.txt"))
        self.assertEqual((fmt, count, len(items)), (100, 16, 16))
        self.assertEqual([k for k, _ in items], [0, 2, 3, 4, 5, 6, 7, 8, 9, 1, 10, 11, 12, 13, 14, 15])
        want = {
            0: [4] + [0] * 9,
            3: [4, 5, 6, 0x123456, 0.5] + [0] * 5,
            5: [1, 2, 3, 0.5, 0.125, 0xABCDEF, 1] + [0] * 3,
            7: [1, 2, 3, 1, 0, 0, 0, 0.25] + [0] * 2,
            8: [1, 2, 3, 0, 1, 0, 0.3333, 0.6667, 0, 0],
            9: [1, 2, 3, 0, 0, -1, 1, 1, 0xFF, 0.75],
            11: [0, 0, 0, 10, 10, 20, 2, 1, 1, 7],
            12: [0, 0, 0, 10, 10, 20, 2, 1, 0, 5],
            13: [-1, -1, -1, 1, 1, 1, 3, 4, 24, 0],
        }
        for kind, values in items:
            if kind in want:
                self.assertEqual(values, [float(x) for x in want[kind]], kind)
        self.assertEqual(items[1][1][:3], [1.5, -2.25, 3.0])
        # Loaded back from the file and from the buffer: the same text.
        self.assertEqual(read_model(read("m2.txt")), (fmt, count, items))
        self.assertEqual(read_model(read("m3.txt")), (fmt, count, items))
        with open(os.path.join(self.area, "b.bin"), "rb") as data:
            raw = data.read()
        self.assertIn(b"100\n\0" + b"16\n\0", raw)
        self.assertEqual(read_model(raw.decode("ascii").rstrip("\0"), "\0"), (fmt, count, items))
        self.assertEqual(read_model(read("bad_out.txt"))[1:], (0, []))
        self.assertEqual(read_model(read("huge_out.txt"))[1], 2)
        self.assertEqual(read_model(read("both_out.txt"))[1], 3, "the save area's copy is read first")

    def test_layer_format_games_have_no_d3d_names(self):
        draw = cg.Code().do(("d3d_model_create",)).show("went_on", 1)
        code, log, v = self.play("names", cg.game("names", draw, layer_format=True))
        self.assertNotEqual(code, 0, log)
        self.assertIn("Unable to find function d3d_model_create", log)
        self.assertNotIn("went_on", v)
