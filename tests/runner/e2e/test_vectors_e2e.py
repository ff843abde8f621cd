"""Vector sprites played by the real runner. tests/games/vector_draw.gsrc
draws a kind-1 sprite with draw_sprite and draw_sprite_ext (a frame whose
entry 2 is a mask of clip depth 5) and a draw_shape sequence with two
pending masks; both are compared with python3-pil polygons of triangles
numpy transforms, composited through the masks as the stencil passes give
them. A generated game asks collision_shape about random points, checked
against python3-shapely, and adds ".qbs" files with sprite_add from the save
area and the game folder. Another draws a fringed triangle with the
anti-aliasing switch off, on at level 0 and on at level 1. Two more draw
bitmap and solid fills through a game shader (tests/games/shaders) and a
masked frame on surfaces made with and without depth buffers.
"""
import importlib
import os
import random
import subprocess
import unittest

import calls_game as cg
import test_runner_e2e as e2e
import test_drawing_e2e as drawing

BACKGROUND = (0x10, 0x20, 0x40)
TWIPS = 0.05


def need(module, package):
    try:
        return importlib.import_module(module)
    except ImportError:
        raise AssertionError("the outside model %s is missing: install the Debian package %s" % (module, package))


# The shapes of vector_draw.gsrc: id -> [(fill colour 0xAABBGGRR, triangles in twips)].
TRIANGLE = [(0, 0), (400, 0), (0, 400)]
LINE_BAR = [(0, 500), (400, 500), (400, 600), (0, 600)]
SHAPES = {
    1: [(0xFF0000FF, [TRIANGLE]), (0xFF00FF00, [LINE_BAR[:3], [LINE_BAR[0], LINE_BAR[2], LINE_BAR[3]]])],
    2: [(0xFFFF0000, [[(0, 0), (600, 0), (600, 300)], [(0, 0), (600, 300), (0, 300)]])],
    3: [(0xFF00FFFF, [[(0, 0), (120, 0), (120, 600)], [(0, 0), (120, 600), (0, 600)]])],
}
# The frame's display list: (shape, depth, clip depth, x translation in twips).
ENTRIES = [(1, 1, 0, 0), (3, 2, 0, 1300), (2, 3, 5, 600), (3, 4, 0, 700), (3, 6, 0, 1000)]


def placement(np, xo, yo, x, y, xscale, yscale, degrees):
    """Row-vector 3 x 3 matrices as the runner multiplies them."""
    def t(dx, dy):
        return np.array([[1, 0, 0], [0, 1, 0], [dx, dy, 1]], dtype=np.float64)
    c, s = np.cos(np.radians(degrees)), np.sin(np.radians(degrees))
    rot = np.array([[c, -s, 0], [s, c, 0], [0, 0, 1]])
    scale = np.diag([TWIPS * xscale, TWIPS * yscale, 1])
    return t(-xo / TWIPS, -yo / TWIPS) @ scale @ rot @ t(x, y)


def channels(word):
    return [(word >> (8 * i)) & 0xFF for i in range(4)]


def inner_colour(fill, tint, mul, add):
    c = channels(fill)
    return tuple(max(0, min(255, add[i] + ((mul[i] * ((c[i] * tint[i]) >> 8)) >> 8))) for i in range(4))


class Scene:
    """A PIL picture the display lists are composited into."""

    def __init__(self, size):
        self.np = need("numpy", "python3-numpy")
        self.Image = need("PIL.Image", "python3-pil")
        self.Draw = need("PIL.ImageDraw", "python3-pil")
        self.size = size
        self.image = self.Image.new("RGBA", size, BACKGROUND + (255,))

    def polygons(self, shape, matrix):
        for colour, triangles in SHAPES[shape]:
            pts = [[tuple((self.np.array([px, py, 1.0]) @ matrix)[:2]) for px, py in tri] for tri in triangles]
            yield colour, pts

    def coverage(self, shape, matrix):
        mask = self.Image.new("L", self.size, 0)
        pen = self.Draw.Draw(mask)
        for _, tris in self.polygons(shape, matrix):
            for tri in tris:
                # PIL fills pixel centres at integer coordinates; GL at half-integers.
                pen.polygon([(x - 0.5, y - 0.5) for x, y in tri], fill=255)
        return mask

    def draw(self, shape, matrix, tint, mul, add, clips):
        for colour, tris in self.polygons(shape, matrix):
            rgba = inner_colour(colour, tint, mul, add)
            layer = self.Image.new("RGBA", self.size, (0, 0, 0, 0))
            pen = self.Draw.Draw(layer)
            for tri in tris:
                pen.polygon([(x - 0.5, y - 0.5) for x, y in tri], fill=rgba)
            alpha = layer.getchannel("A")
            # Drawn where the stencil equals the number of active masks: inside all of them.
            for clip in clips:
                alpha = self.Image.fromarray(self.np.minimum(self.np.asarray(alpha), self.np.asarray(clip)))
            layer.putalpha(alpha)
            self.image = self.Image.alpha_composite(self.image, layer)

    def frame(self, x, y, xscale, yscale, degrees, colour, alpha):
        place = placement(self.np, 0, 0, x, y, xscale, yscale, degrees)
        tint = channels(colour)[:3] + [int(alpha * 255)]
        masks = []
        for shape, depth, clip, dx, in ENTRIES:
            masks = [m for m in masks if m[0] >= depth]
            entry = self.np.array([[1, 0, 0], [0, 1, 0], [dx, 0, 1]], dtype=self.np.float64) @ place
            if clip > 0:
                masks.append((clip, self.coverage(shape, entry)))
                continue
            self.draw(shape, entry, tint, [256] * 4, [0] * 4, [m[1] for m in masks])

    def picture(self):
        return self.size[0], self.size[1], self.image.tobytes()


def gradient_texel(i):
    """Texel i of the red-to-blue linear gradient by the stop rule."""
    t = i * 256 // 255
    red, blue = (255, 0, 0), (0, 0, 255)
    return tuple((t * b >> 8) + (a * (256 - t) >> 8) for a, b in zip(red, blue))


BITMAP = [[(255, 0, 0), (0, 255, 0)], [(0, 0, 255), (255, 255, 255)]]
FILLS_AT = (84, 62)


def fill_pixels():
    """{(x, y): colour} of spr_fills drawn at FILLS_AT, sampled nearest as
    the texture matrices give: gradient u = x / 400 twips (clamped), bitmap
    texel floor(x / 100), repeated or clamped; the repeated one modulated by
    the vertex colour (127, 255, 191). A pixel's value is a tuple of the
    colours it may take."""
    out = {}
    x0, y0 = FILLS_AT
    for py in range(y0, y0 + 20):
        ty = (py + 0.5 - y0) / TWIPS
        for k in range(20):
            tx = (k + 0.5) / TWIPS
            u = tx / 400 * 256
            # A centre exactly on a texel edge may sample either texel.
            out[(x0 + k, py)] = tuple(gradient_texel(min(255, int(v))) for v in {u, u - 0.5 if u == int(u) else u})
            texel = BITMAP[int(ty // 100) % 2][int(tx // 100) % 2]
            out[(x0 + 25 + k, py)] = (tuple(int(c * m / 255 + 0.5) for c, m in zip(texel, (127, 255, 191))),)
            out[(x0 + 50 + k, py)] = (BITMAP[min(int(ty // 100), 1)][min(int(tx // 100), 1)],)
    return out


class VectorDrawing(e2e.RunnerCase):
    play = drawing.Drawing.play

    def test_frames_with_a_clip_mask_and_draw_shape_sequences_match_pil(self):
        _, (shot,) = self.play("vector_draw.gsrc", "frame.png")
        scene = Scene((160, 96))
        scene.frame(10, 8, 1, 1, 0, 0xFFFFFF, 1)
        scene.frame(96, 20, 1.5, 1, 30, 0xFF80FF, 1)
        # draw_shape: multipliers 255, additions colour2 with alpha (0x200000 -> blue 0x20, alpha 255).
        np = scene.np
        masks = [scene.coverage(2, placement(np, 0, 0, x, y, 1, 1, 0)) for x, y in ((10, 66), (25, 70))]
        add = [0, 0, 0x20, 255]
        scene.draw(3, placement(np, 0, 0, 20, 64, 5, 1, 0), [255] * 4, [255] * 4, add, masks)
        scene.draw(3, placement(np, 0, 0, 60, 64, 1, 1, 0), [255] * 4, [255] * 4, add, [])
        fills = fill_pixels()
        for (x, y), colours in fills.items():
            scene.image.putpixel((x, y), colours[0] + (255,))
        want = scene.picture()
        # Textured fills, every pixel (the gradient changes at every one).
        width, _, pixels = shot
        drawn = lambda x, y: tuple(pixels[(y * width + x) * 4:(y * width + x) * 4 + 3])
        near = lambda a, b: all(abs(p - q) <= 1 for p, q in zip(a, b))
        wrong = [(x, y, drawn(x, y), cs) for (x, y), cs in fills.items() if not any(near(drawn(x, y), c) for c in cs)]
        self.assertEqual(wrong, [], "%d fill pixels differ, first (x, y, drawn, wanted): %s" % (len(wrong), wrong[:6]))
        self.assertEqual(shot[:2], want[:2], "picture size")
        # A turned mask's edge meets a turned shape's edge at corners, where GL's
        # and PIL's rasterisation may each be a pixel off: 5 x 5 interiors.
        compared, bad = drawing.interior_differences(shot, want, tolerance=1, radius=2)
        self.assertEqual(bad, [], "%d interior pixels differ, first (x, y, drawn, wanted): %s" % (len(bad), bad[:6]))
        # Each part of the scene is there to compare: red and green of the
        # shape, the yellow bars (two clipped ones), the draw_shape bars.
        Image = scene.Image

        def over(rgba):
            """The colour PIL composites over the room colour."""
            return Image.alpha_composite(Image.new("RGBA", (1, 1), BACKGROUND + (255,)),
                                         Image.new("RGBA", (1, 1), rgba)).getpixel((0, 0))[:3]

        inner = lambda word: over(inner_colour(word, [255] * 4, [256] * 4, [0] * 4))
        for colour, least in ((inner(0xFF0000FF), 40), (inner(0xFF00FF00), 10), (inner(0xFF00FFFF), 100),
                              ((253, 253, 0x20), 60)):
            self.assertGreater(compared.count(colour), least, "too little %s to compare" % (colour,))
        # The bar at depth 4 is clipped to the mask's 15 rows, the one at depth 6 is whole.
        width, _, pixels = shot
        yellow = inner(0xFF00FFFF)
        column = lambda x: sum(1 for y in range(96) if tuple(pixels[(y * width + x) * 4:(y * width + x) * 4 + 3]) == yellow)
        # The tint 0xFF80FF halves green: the turned copy's bars are (253, 126, 0).
        tinted = over(inner_colour(0xFF00FFFF, [255, 128, 255, 255], [256] * 4, [0] * 4))
        drawn_tinted = sum(1 for i in range(0, len(pixels), 4) if tuple(pixels[i:i + 3]) == tinted)
        self.assertGreater(drawn_tinted, 40, "the turned copy's bars are not tinted %s" % (tinted,))
        self.assertEqual(column(10 + 37), 15)
        self.assertEqual(column(10 + 52), 30)


# A red triangle of 20 pixels, (0, 0), (20, 0), (0, 20), as item 0.
TRIANGLE_SHAPE = """shape 1
subshape
fill solid 0xFF0000FF
part 0 -1
vertices 0 0 400 0 0 400
triangles 0 1 2
"""

AA_SOURCE = """[header]
bytecode 16
version 1 0 0 0
name "Vector Fringes"
project "vector_fringes"
window 96 32
rooms rm_aa

[sprite spr_tri]
size 24 24
bbox 0 0 23 23
precise off
vector {
    version 5
    bounds 0 480 0 480
""" + TRIANGLE_SHAPE + """    fill_fringe 0 1 1 2 2 0
    fill_offsets -1 -1 1.4 -0.4 -0.4 1.4
    frame 0 480 0 480
    entry 0 1
}

[object obj_aa]
event draw 0 {
%s
}
event draw 64 {
    push.s "aa.png"
    conv.s.v
    call.i screen_save 1
    popz.v
    call.i game_end 0
    popz.v
}

[room rm_aa]
size 96 32
colour 0x402010
instance 0 0 obj_aa
"""


def crop(picture, x, y, w, h):
    width, _, pixels = picture
    return [tuple(pixels[((y + j) * width + x + i) * 4:((y + j) * width + x + i) * 4 + 3])
            for j in range(h) for i in range(w)]


def push_args(args):
    """Assembly pushing (kind, value) arguments, last first."""
    out = []
    for kind, value in reversed(args):
        out += ["    push.%s %s" % (kind, value), "    conv.%s.v" % kind]
    return out


def call(name, args):
    return push_args(args) + ["    call.i %s %d" % (name, len(args)), "    popz.v"]


class VectorFringes(e2e.RunnerCase):
    def test_fringes_only_with_the_switch_on_and_none_at_level_0(self):
        lines = call("draw_enable_swf_aa", [("i", 0)]) + call("draw_sprite", [("i", 0), ("i", 0), ("i", 4), ("i", 4)])
        lines += call("draw_enable_swf_aa", [("i", 1)]) + call("draw_set_swf_aa_level", [("i", 0)])
        lines += call("draw_sprite", [("i", 0), ("i", 0), ("i", 36), ("i", 4)])
        lines += call("draw_set_swf_aa_level", [("i", 1)])
        lines += call("draw_sprite", [("i", 0), ("i", 0), ("i", 68), ("i", 4)])
        game = self.build_source(AA_SOURCE % "\n".join(lines))
        log = os.path.join(self.dir, "aa.log")
        code, out, err = self.run_runner("-game", game, "-debugoutput", log)
        text = e2e.read(log) if os.path.exists(log) else ""
        self.assertEqual(code, 0, text + err)
        shot = drawing.read_png(os.path.join(self.dir, "data", "vector_fringes", "aa.png"))
        off, zero, on = (crop(shot, x, 0, 28, 32) for x in (0, 32, 64))
        self.assertEqual(zero, off, "level 0 gives fringes of width 0: nothing more is drawn")
        self.assertGreater(off.count((254, 0, 0)) + off.count((253, 0, 0)), 100, "the triangle is drawn")
        # One pixel of fringe fading outwards along the three edges, nothing else.
        differ = [(i % 28, i // 28) for i, (a, b) in enumerate(zip(off, on)) if a != b]
        self.assertGreater(len(differ), 20, "the fringes are drawn with the switch on")
        for x, y in differ:
            px, py = x - 4 + 0.5, y - 4 + 0.5
            # Within two pixels of the triangle (0, 0), (20, 0), (0, 20).
            self.assertTrue(-2 <= px <= 22 and -2 <= py <= 22 and px + py <= 22.9, (x, y))


def log_value(label, value_lines):
    """Logs "LABEL VALUE" for the value the lines leave on the stack."""
    return ['    push.s "%s "' % label, "    conv.s.v"] + value_lines + [
        "    call.i string 1", "    add.v.v", "    call.i show_debug_message 1", "    popz.v"]


def log_call(label, name, args):
    return log_value(label, push_args(args) + ["    call.i %s %d" % (name, len(args))])


SHAPES_SOURCE = """[header]
bytecode 16
version 1 0 0 0
name "Vector Shapes"
project "vector_shapes"
window 32 32
rooms rm_probe

[sprite spr_vec]
size 40 40
vector {
    bounds 0 800 0 800
    shape 1
    subshape
    fill solid 0xFF0000FF
    part 0 -1
    vertices 0 0 400 0 0 400 400 400
    triangles 0 1 2 1 3 2
    frame 0 800 0 800
    entry 0 1
}

[object obj_probe]
event create 0 {
%s
    call.i game_end 0
    popz.v
}

[room rm_probe]
size 32 32
instance 0 0 obj_probe
"""

QBS_SOURCE = """
bounds 0 %d 0 %d
""" + TRIANGLE_SHAPE + """frame 0 %d 0 %d
entry 0 1
"""


class VectorShapes(e2e.RunnerCase):
    def qbs(self, folder, name, width, height):
        os.makedirs(folder, exist_ok=True)
        source = os.path.join(self.dir, name + ".vsrc")
        with open(source, "w") as out:
            out.write(QBS_SOURCE % (width * 20, height * 20, width * 20, height * 20))
        built = subprocess.run([e2e.GAMEPACK, "qbs", source, "-o", os.path.join(folder, name)],
                               capture_output=True, text=True)
        self.assertEqual(built.returncode, 0, built.stderr)

    def test_collision_shape_agrees_with_shapely_and_qbs_files_load(self):
        shapely = need("shapely.geometry", "python3-shapely")
        np = need("numpy", "python3-numpy")
        rng = random.Random(62)
        x, y, angle, xs, ys = 12.5, 9.0, 30.0, 2.0, 1.5
        # The square of two triangles, placed as collision_shape places it.
        m = placement(np, 0, 0, x, y, xs, ys, angle)
        corners = [tuple((np.array([px, py, 1.0]) @ m)[:2]) for px, py in ((0, 0), (400, 0), (400, 400), (0, 400))]
        square = shapely.Polygon(corners)
        points = []
        while len(points) < 60:
            p = (rng.uniform(-5, 45), rng.uniform(-5, 45))
            if square.exterior.distance(shapely.Point(p)) > 0.01:  # off the edges, where rounding decides
                points.append(p)
        lines = []
        for i, (px, py) in enumerate(points):
            lines += log_call("hit%d" % i, "collision_shape",
                              [("i", 0), ("i", 1), ("d", x), ("d", y), ("d", angle), ("d", xs), ("d", ys),
                               ("d", repr(px)), ("d", repr(py))])
        lines += log_call("unknown", "collision_shape", [("i", 0), ("i", 99)] + [("i", 0)] * 7)
        lines += log_call("missing", "collision_shape", [("i", 5), ("i", 1)] + [("i", 0)] * 7)
        for name in ("saved.qbs", "bundled.qbs", "absent.qbs"):
            lines += push_args([("s", '"%s"' % name), ("i", 1), ("i", 0), ("i", 0), ("i", 0), ("i", 0)]) + [
                "    call.i sprite_add 6", "    pop.v.v self.s"]
            lines += log_value("%s added" % name, ["    push.v self.s"])
            if name == "absent.qbs":
                continue
            for query in ("sprite_get_width", "sprite_get_height", "sprite_get_number"):
                lines += log_value("%s %s" % (name, query), ["    push.v self.s", "    call.i %s 1" % query])
        game = self.build_source(SHAPES_SOURCE % "\n".join(lines))
        area = os.path.join(self.dir, "data", "vector_shapes")
        # The save area's file comes before the game folder's of the same name.
        self.qbs(area, "saved.qbs", 30, 20)
        self.qbs(self.game_dir, "saved.qbs", 70, 60)
        self.qbs(self.game_dir, "bundled.qbs", 50, 40)
        log = os.path.join(self.dir, "shapes.log")
        code, out, err = self.run_runner("-game", game, "-debugoutput", log)
        text = e2e.read(log) if os.path.exists(log) else ""
        self.assertEqual(code, 0, text + err)
        results = dict(l.split(" ", 1) for l in text.splitlines() if l.startswith(("hit", "unknown", "missing")))
        wrong = [(p, results.get("hit%d" % i)) for i, p in enumerate(points)
                 if results.get("hit%d" % i) != ("1" if square.contains(shapely.Point(p)) else "0")]
        self.assertEqual(wrong, [], text)
        inside = sum(1 for p in points if square.contains(shapely.Point(p)))
        self.assertTrue(5 < inside < 55, "the points should fall both inside and outside: %d inside" % inside)
        self.assertEqual(results.get("unknown"), "0")
        self.assertEqual(results.get("missing"), "0")
        self.assertIn("Trying to draw non-existing sprite.", text + err)
        for line in ("saved.qbs sprite_get_width 30", "saved.qbs sprite_get_height 20", "saved.qbs sprite_get_number 1",
                     "bundled.qbs sprite_get_width 50", "bundled.qbs sprite_get_height 40"):
            self.assertIn(line, text)
        self.assertIn("absent.qbs added -1", text)


SQUARE_PART = """part 0 -1
    vertices 0 0 400 0 400 400 0 400
    triangles 0 1 2 0 2 3
"""

# Sprite 0: the 2 x 2 BITMAP over a 20-pixel square, clamped, a texel every
# 10 pixels. Sprite 1 (version 8): a yellow square whose first page entry
# starts at (8, 4) of a blue page, inside a rectangle of (0x80, 0xFF, 0x40).
SHADED_SPRITES = ("""
[shader sh_swap]
vertex_file "%s"
fragment_file "%s"
vertex_input POSITION 0
vertex_input COLOR 0
vertex_input TEXCOORD 0
attribute in_Position
attribute in_Colour
attribute in_TexCoord
pixel_blob

[texture_page]
size 32 16
fill 0xFF0000FF
rect 6 2 6 6 0xFF80FF40

[sprite spr_bits]
size 20 20
bbox 0 0 19 19
precise off
vector {
    version 6
    bounds 0 400 0 400
    bitmap 9 6 2 2
    block_hex 1 "0000FFFF00FF00FFFF0000FFFFFFFFFF"
    shape 1
    subshape
    fill bitmap 1 9 0.005 0 0 0 0.005 0
    """ + SQUARE_PART + """    frame 0 400 0 400
    entry 1 1
}

[sprite spr_paged]
size 20 20
bbox 0 0 19 19
precise off
frame 8 4 8 8 0 0 8 8 8 8 0
vector {
    version 8
    bounds 0 400 0 400
    shape 1
    subshape
    fill solid 0xFF00FFFF
    """ + SQUARE_PART + """    frame 0 400 0 400
    entry 0 1
}
""") % (os.path.join(e2e.GAMES, "shaders", "textured.vert"), os.path.join(e2e.GAMES, "shaders", "swapped.frag"))

# A mask of 20 x 10 pixels (blue, never seen) at depth 1 clipping up to
# depth 3, a yellow bar of 4 x 20 pixels at x 5 (depth 2, clipped) and one at
# x 25 (depth 4, drawn after the mask is taken out).
MASKED_SPRITE = """
[sprite spr_masked]
size 40 20
bbox 0 0 39 19
precise off
vector {
    bounds 0 800 0 400
    shape 1
    subshape
    fill solid 0xFFFF0000
    part 0 -1
    vertices 0 0 400 0 400 200 0 200
    triangles 0 1 2 0 2 3
    shape 2
    subshape
    fill solid 0xFF00FFFF
    part 0 -1
    vertices 0 0 80 0 80 400 0 400
    triangles 0 1 2 0 2 3
    frame 0 800 0 400
    entry 0 1 clip 3
    entry 1 2 matrix 1 0 100 0 1 0
    entry 1 4 matrix 1 0 500 0 1 0
}
"""


def swapped(colour):
    return colour[2], colour[1], colour[0]


class VectorScreenshot(cg.GameCase):
    def shot(self, project, draw, size, sections):
        """Plays a room of `size` whose Draw event runs `draw`, with the
        sections added, and reads back the screen its Draw GUI event saves."""
        gui = cg.Code().do(("screen_save", "shot.png"))
        code, text, _ = self.play(project, cg.game(project, draw, gui, layer_format=False, size=size) + sections)
        self.assertEqual(code, 0, text)
        return drawing.read_png(os.path.join(self.dir, "data", project, "shot.png"))


class VectorShaded(VectorScreenshot):
    def test_bitmap_and_solid_fills_go_through_a_game_shader(self):
        d = cg.Code().do(("texture_set_interpolation", 0), ("draw_clear", 0),
                         ("draw_sprite", 0, 0, 2, 6), ("draw_sprite", 1, 0, 26, 6),
                         ("shader_set", 0), ("draw_sprite", 0, 0, 50, 6), ("draw_sprite", 1, 0, 74, 6),
                         ("shader_reset",))
        shot = self.shot("vector_shaded", d, (100, 32), SHADED_SPRITES)
        at = lambda x, y: crop(shot, x, y, 1, 1)[0]
        near = lambda a, b: all(abs(p - q) <= 1 for p, q in zip(a, b))
        wrong = []
        for y in range(20):
            for x in range(20):
                texel = BITMAP[y // 10][x // 10]
                # The bitmap's texels at full vertex colour, through the shader with red and blue swapped.
                for left, want in ((2, texel), (50, swapped(texel))):
                    if at(left + x, 6 + y) != want:
                        wrong.append((left + x, 6 + y, at(left + x, 6 + y), want))
                # A solid fill is drawn untextured without a shader (254: the tint's 255 / 256) and,
                # under one, textured at the first page entry's top-left texel times its colour.
                for left, want in ((26, (254, 254, 0)), (74, swapped((0x80 * 254 // 255, 254, 0)))):
                    if not near(at(left + x, 6 + y), want):
                        wrong.append((left + x, 6 + y, at(left + x, 6 + y), want))
        self.assertEqual(wrong, [], "%d pixels differ, first (x, y, drawn, wanted): %s" % (len(wrong), wrong[:6]))


class VectorSurfaces(VectorScreenshot):
    def test_masks_clip_on_surfaces_with_depth_buffers_and_not_on_those_without(self):
        d = cg.Code()
        for name, depth_off in (("with_depth", 0), ("without_depth", 1)):
            d.do(("surface_depth_disable", depth_off))
            d.set(name, ("surface_create", 40, 20))
            d.do(("surface_set_target", "$" + name), ("draw_clear", 0), ("draw_sprite", 0, 0, 0, 0),
                 ("surface_reset_target",))
        d.do(("surface_depth_disable", 0), ("draw_clear", 0x402010),
             ("draw_surface", "$with_depth", 0, 0), ("draw_surface", "$without_depth", 48, 0))
        shot = self.shot("vector_surfaces", d, (96, 24), MASKED_SPRITE)
        # The bars' alpha is 254 (the tint's 255 / 256): blended into the
        # surface and again onto the screen they come out near (252, 252, 0).
        yellow = lambda p: p[0] > 240 and p[1] > 240 and p[2] == 0
        rows = lambda x: [y for y in range(24) if yellow(crop(shot, x, y, 1, 1)[0])]
        for x, clipped in ((5, True), (8, True), (25, False), (28, False)):
            with self.subTest(x=x):
                self.assertEqual(rows(x), list(range(10 if clipped else 20)), "with depth buffers: the mask clips")
                self.assertEqual(rows(48 + x), list(range(20)), "without them there is no stencil to clip with")
        # The mask itself is never drawn, on either surface.
        self.assertEqual([p for p in crop(shot, 0, 0, 96, 20) if p[2] > 0x40], [])
        self.assertEqual(crop(shot, 9, 0, 16, 20), [(0, 0, 0)] * (16 * 20))


if __name__ == "__main__":
    unittest.main()
