"""Game shaders through the real runner: games with [shader] sections whose
GLSL pairs (tests/games/shaders, checked with glslangValidator) draw a
uniform colour, a second texture stage and the bv_ light uniforms, read back
with draw_getpixel; a quad placed through bv_Matrices where the built-in
shader puts it; the selection, lookup and texel built-ins' printed answers
and reports; and a hand-written SHDR chunk (python3 struct) for the reader:
skipped entry offsets, extended entries, attribute names and damaged
entries failing the load."""
import concurrent.futures
import os
import shutil
import struct
import subprocess

import calls_game as cg
import test_runner_e2e as e2e

SHADERS = os.path.join(e2e.GAMES, "shaders")
COLOUR_INPUTS = [("POSITION", 0), ("COLOR", 0)]
TEXTURED_INPUTS = COLOUR_INPUTS + [("TEXCOORD", 0)]
COLOUR_ATTRIBUTES = ["in_Position", "in_Colour"]
TEXTURED_ATTRIBUTES = COLOUR_ATTRIBUTES + ["in_TexCoord"]

# Shader ids in the order the sections below are written.
SH_COLOUR, SH_STAGE, SH_LIGHTS, SH_PLACED, SH_BAD, SH_INVALID, SH_BROKEN = range(7)


def shader(name, vert, frag, inputs, attributes, extra=""):
    lines = ["[shader %s]" % name,
             'vertex_file "%s"' % os.path.join(SHADERS, vert),
             'fragment_file "%s"' % os.path.join(SHADERS, frag)]
    lines += ["vertex_input %s %d" % i for i in inputs]
    lines += ["attribute %s" % a for a in attributes]
    lines += ["pixel_blob"]
    return "\n".join(lines) + "\n" + extra + "\n"


SHADER_SECTIONS = "".join([
    shader("sh_colour", "colour.vert", "uniform_colour.frag", COLOUR_INPUTS, COLOUR_ATTRIBUTES),
    shader("sh_stage", "textured.vert", "second_stage.frag", TEXTURED_INPUTS, TEXTURED_ATTRIBUTES),
    shader("sh_lights", "colour.vert", "lights.frag", COLOUR_INPUTS, COLOUR_ATTRIBUTES),
    shader("sh_placed", "colour.vert", "vertex_colour.frag", COLOUR_INPUTS, COLOUR_ATTRIBUTES),
    # A compile error text in place of the vertex blob, no pixel blob.
    '[shader sh_bad]\nvertex "void main() {}"\nvertex_error "bad vertex text"\npixel_none\n\n',
    # A pixel blob whose uniform table leaves the blob.
    shader("sh_invalid", "colour.vert", "vertex_colour.frag", COLOUR_INPUTS, COLOUR_ATTRIBUTES,
           "pixel_buffer cb 0 8\npixel_uniform u 0 0 16 3 4 1 0\n"),
    # A fragment text that does not compile.
    '[shader sh_broken]\nvertex_file "%s"\nfragment "#version 330 core\\nvoid main() { nope(); }\\n"\n'
    'vertex_input POSITION 0\npixel_blob\n\n' % os.path.join(SHADERS, "colour.vert"),
])

# Page 0 is 1024 x 16 (red at its left), page 1 is 8 x 8 green.
PAGES = """
[texture_page]
size 1024 16
rect 0 0 8 8 0xFFFF0000

[texture_page]
size 8 8
fill 0xFF00FF00

[sprite spr_red]
index 0
size 8 8
frame 0 0 8 8 0 0 8 8 8 8 0

[sprite spr_green]
index 1
size 8 8
frame 0 0 8 8 0 0 8 8 8 8 1
"""


def bgr(r, g, b):
    return r | g << 8 | b << 16


class ShaderCase(cg.GameCase):
    def play(self, project, source):
        """The game's log (its own lines and reports) and its printed values."""
        code, text, values = super().play(project, source)
        self.assertEqual(code, 0, text)
        return text, values


class ShaderTexts(e2e.RunnerCase):
    def test_the_games_glsl_texts_are_valid_glsl(self):
        validator = shutil.which("glslangValidator")
        self.assertIsNotNone(validator, "glslangValidator is missing: install the Debian package glslang-tools")
        for name in sorted(os.listdir(SHADERS)):
            with self.subTest(name):
                run = subprocess.run([validator, os.path.join(SHADERS, name)], capture_output=True, text=True)
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)


class ShadersDrawn(ShaderCase):
    def test_uniform_colour_second_stage_and_light_uniforms_read_back(self):
        d = cg.Code()
        d.do(("draw_clear", 0))
        # A uniform colour, the tint found under its "_" name.
        d.do(("shader_set", SH_COLOUR),
             ("shader_set_uniform_f", ("shader_get_uniform", SH_COLOUR, "u_colour"), 0.2, 0.4, 0.6, 1.0),
             ("shader_set_uniform_f", ("shader_get_uniform", SH_COLOUR, "tint"), 1, 1, 1, 1),
             ("draw_rectangle", 0, 0, 7, 7, 0), ("shader_reset",))
        d.show("colour", ("draw_getpixel", 3, 3))
        # Stage 1 through texture_set_stage, found under its "sampler__" name;
        # a slot past the eight stages binds nothing.
        d.do(("shader_set", SH_STAGE),
             ("texture_set_stage", ("shader_get_sampler_index", SH_STAGE, "second"),
              ("sprite_get_texture", 1, 0)),
             ("texture_set_stage", 9, ("sprite_get_texture", 0, 0)),
             ("draw_sprite", 0, 0, 8, 0), ("shader_reset",))
        d.show("stage", ("draw_getpixel", 11, 3))
        # A shader without a program draws with the colour-only pair over
        # the sprite's own vertex layout.
        d.do(("shader_set", SH_BAD), ("draw_sprite", 0, 0, 24, 0), ("shader_reset",))
        d.show("fallback", ("draw_getpixel", 27, 3))
        d.show("fallback.outside", ("draw_getpixel", 32, 3))
        # The light table as the switch to the shader sends it.
        d.do(("draw_light_define_ambient", bgr(0x99, 0x66, 0x33)),
             ("draw_light_define_direction", 1, 0, -0.6, -0.8, bgr(0x80, 0xFF, 0)),
             ("draw_light_enable", 1, 1),
             ("draw_light_define_point", 2, 51, 102, 153, 255, 0xFFFFFF),
             ("draw_light_define_point", 3, 1, 1, 1, 10, 0xFFFFFF),
             ("draw_light_enable", 3, 0),
             ("draw_set_lighting", 1),
             ("shader_set", SH_LIGHTS))
        for mode in range(6):
            d.do(("shader_set_uniform_i", ("shader_get_uniform", SH_LIGHTS, "u_mode"), mode),
                 ("draw_rectangle", 8 * mode, 16, 8 * mode + 7, 23, 0))
        d.do(("shader_reset",), ("draw_set_lighting", 0))
        for mode in range(6):
            d.show("light.%d" % mode, ("draw_getpixel", 8 * mode + 3, 19))
        _, v = self.play("shaders_drawn", cg.game("shaders_drawn", d) + SHADER_SECTIONS + PAGES)
        want = {
            "colour": bgr(51, 102, 153),
            "stage": bgr(0, 255, 0),
            "fallback": 0xFFFFFF, "fallback.outside": 0,
            "light.0": bgr(0x99, 0x66, 0x33),
            "light.1": bgr(0x80, 0xFF, 0),
            "light.2": bgr(0, 153, 204),   # the direction the light comes from, normalised
            "light.3": bgr(51, 102, 153),  # position over range
            "light.4": 0,                  # a disabled light's colour is sent as 0
            "light.5": bgr(0, 255, 0),     # lighting on
        }
        got = {k: round(float(v.get(k, "nan"))) for k in want}
        for k in want:
            # One step of rounding per channel between the float and the byte.
            for shift in (0, 8, 16):
                self.assertLessEqual(abs((got[k] >> shift & 0xFF) - (want[k] >> shift & 0xFF)), 1,
                                     "%s: got 0x%06X, want 0x%06X" % (k, got[k], want[k]))

    def test_bv_matrices_place_a_quad_where_the_built_in_shader_does(self):
        d = cg.Code()
        d.do(("draw_clear", 0), ("draw_set_colour", 0x0000FF),
             ("draw_rectangle", 4, 20, 19, 35, 0),
             ("shader_set", SH_PLACED), ("draw_rectangle", 36, 4, 51, 19, 0),
             # A world matrix set while the shader is current reaches its bv_Matrices.
             ("matrix_set", 2, ("matrix_build", 0, 24, 0, 0, 0, 0, 1, 1, 1)),
             ("draw_rectangle", 36, 4, 51, 19, 0),
             ("matrix_set", 2, ("matrix_build_identity",)), ("shader_reset",))
        for name, (x0, y0) in (("builtin", (4, 20)), ("shader", (36, 4)), ("moved", (36, 28))):
            # The square's corners and the pixels just outside them.
            for dx, dy in ((0, 0), (15, 15), (-1, 0), (0, -1), (16, 15), (15, 16)):
                d.show("%s.%d.%d" % (name, dx, dy), ("draw_getpixel", x0 + dx, y0 + dy))
        _, v = self.play("shaders_placed", cg.game("shaders_placed", d) + SHADER_SECTIONS)
        for dx, dy in ((0, 0), (15, 15), (-1, 0), (0, -1), (16, 15), (15, 16)):
            inside = 0 <= dx <= 15 and 0 <= dy <= 15
            for name in ("builtin", "shader", "moved"):
                key = "%s.%d.%d" % (name, dx, dy)
                self.assertEqual(round(float(v.get(key, "nan"))), 0x0000FF if inside else 0, key)


class LayerShaders(ShaderCase):
    def test_a_layers_shader_draws_its_elements(self):
        create = cg.Code().do(("layer_shader", ("layer_get_id", "Instances"), SH_COLOUR))
        d = cg.Code()
        d.show("during", ("shader_current",))
        d.do(("shader_set_uniform_f", ("shader_get_uniform", SH_COLOUR, "u_colour"), 0.2, 0.4, 0.6, 1.0),
             ("shader_set_uniform_f", ("shader_get_uniform", SH_COLOUR, "tint"), 1, 1, 1, 1),
             ("draw_rectangle", 0, 0, 7, 7, 0))
        d.show("colour", ("draw_getpixel", 3, 3))
        # Every draw-type event walks the layers, the layer's shader set.
        gui = cg.Code()
        gui.show("gui", ("shader_current",))
        _, v = self.play("layer_shaders", cg.game("layer_shaders", d, gui=gui, create=create) + SHADER_SECTIONS)
        self.assertEqual(float(v["during"]), SH_COLOUR, v)
        self.assertEqual(float(v["gui"]), SH_COLOUR, v)
        got = round(float(v["colour"]))
        want = bgr(51, 102, 153)
        for shift in (0, 8, 16):
            self.assertLessEqual(abs((got >> shift & 0xFF) - (want >> shift & 0xFF)), 1,
                                 "got 0x%06X, want 0x%06X" % (got, want))


class ShaderBuiltins(ShaderCase):
    def test_selection_lookups_compile_state_and_texel_sizes(self):
        d = cg.Code()
        d.show("current.none", ("shader_current",))
        d.do(("shader_set", SH_COLOUR))
        d.show("current.set", ("shader_current",))
        d.do(("shader_set", 99))
        d.show("current.after_bad", ("shader_current",))
        d.do(("shader_reset", 0))
        d.show("current.after_reset_arg", ("shader_current",))
        d.do(("shader_reset",))
        d.show("current.reset", ("shader_current",))
        for key, sid in (("colour", SH_COLOUR), ("bad", SH_BAD), ("invalid", SH_INVALID), ("broken", SH_BROKEN),
                         ("handle", 50)):
            d.show("compiled." + key, ("shader_is_compiled", sid))
        # The pending shader is not applied twice: two reports for three sets.
        d.do(("shader_set", SH_BAD), ("shader_set", SH_BAD), ("shader_reset",), ("shader_set", SH_BAD),
             ("shader_reset",))
        d.show("supported", ("shaders_are_supported",))
        d.show("uniform.tint", ("shader_get_uniform", SH_COLOUR, "tint"))
        d.show("uniform.missing", ("shader_get_uniform", SH_COLOUR, "nothing"))
        d.show("uniform.handle", ("shader_get_uniform", 77, "tint"))
        d.show("sampler.base", ("shader_get_sampler_index", SH_STAGE, "bv_BaseTexture"))
        d.show("sampler.second", ("shader_get_sampler_index", SH_STAGE, "second"))
        d.show("sampler.handle", ("shader_get_sampler_index", -1, "second"))
        d.show("texel.w", ("texture_get_texel_width", ("sprite_get_texture", 0, 0)))
        d.show("texel.h", ("texture_get_texel_height", ("sprite_get_texture", 0, 0)))
        d.show("texel.none", ("texture_get_texel_width", -1))
        d.show("texel.nothing", ("texture_get_texel_height", 123456))
        d.do(("shader_set", SH_COLOUR))
        d.array("short", [1] * 15)
        d.array("empty", [])
        d.do(("shader_set_uniform_f_array", ("shader_get_uniform", SH_COLOUR, "u_colour"), 5))
        d.do(("shader_set_uniform_f_array", ("shader_get_uniform", SH_COLOUR, "u_colour"), "$empty"))
        d.do(("shader_set_uniform_matrix_array", ("shader_get_uniform", SH_COLOUR, "u_colour"), "$short"))
        d.do(("shader_reset",))
        text, v = self.play("shaders_calls", cg.game("shaders_calls", d) + SHADER_SECTIONS + PAGES)
        want = {
            "current.none": -1, "current.set": SH_COLOUR, "current.after_bad": SH_COLOUR,
            "current.after_reset_arg": SH_COLOUR, "current.reset": -1,
            "compiled.colour": 1, "compiled.bad": 0, "compiled.invalid": 0, "compiled.broken": 0,
            "compiled.handle": 0, "supported": 1, "uniform.missing": -1, "uniform.handle": -1,
            "sampler.base": 0, "sampler.second": 1, "sampler.handle": -1,
            "texel.w": 0.0009765625, "texel.h": 0.0625, "texel.none": 1, "texel.nothing": 1,
        }
        self.assertEqual({k: float(v.get(k, "nan")) for k in want}, {k: float(x) for k, x in want.items()})
        self.assertGreaterEqual(float(v["uniform.tint"]), 0)
        self.assertEqual(text.count("Illegal shader handle"), 4, text)
        self.assertIn("shader_set: Illegal argument count", text)
        self.assertIn("FATAL ERROR in Vertex Shader compilation\n\nShaderName: sh_bad\n\n\nbad vertex text", text)
        self.assertEqual(text.count("\n\n\nbad vertex text"), 2, text)
        self.assertIn('Invalid shader (is it marked as incompatible type for this target?) "sh_invalid":', text)
        self.assertIn("SHDR: shader \"sh_invalid\": pixel blob:", text)
        self.assertIn("Fragment shader did not compile", text)
        self.assertIn("Illegal argument type", text)
        self.assertEqual(text.count("Illegal array count"), 2, text)


def chunks(data):
    """{tag: (payload offset, length)} of a game file."""
    out, at = {}, 8
    while at + 8 <= len(data):
        tag = data[at:at + 4].decode()
        length = struct.unpack_from("<I", data, at + 4)[0]
        out[tag] = (at + 8, length)
        at += 8 + length
    return out


def blob(inputs=()):
    """A compiled-shader blob with the given (semantic, index) inputs."""
    names = b""
    name_at = 52 + 20 * len(inputs)
    entries = b""
    for semantic, index in inputs:
        entries += struct.pack("<5I", name_at + len(names), index, 0, 0, 0)
        names += semantic.encode() + b"\0"
    header = struct.pack("<13I", 0, 0, 0, 0, 0, len(inputs), 0, 0, 0, 0, 0, 52 if inputs else 0, 0)
    body = header + entries + names
    return body + b"\0" * (-len(body) % 4)


class HandWrittenChunk(ShaderCase):
    """A game built without shaders, given an SHDR chunk appended by hand."""

    def with_shdr(self, project, draw, entries_for):
        """Builds the game, appends SHDR made by `entries_for(chunk payload
        offset)` -> (count, entry offsets, body) and returns its path."""
        src = os.path.join(self.dir, project + ".gsrc")
        with open(src, "w") as out:
            out.write(cg.game(project, draw))
        game = os.path.join(self.game_dir, project + ".win")
        subprocess.run([e2e.GAMEPACK, "build", src, "-o", game], check=True, capture_output=True)
        with open(game, "rb") as f:
            data = bytearray(f.read())
        payload = len(data) + 8
        body = entries_for(payload)
        data += b"SHDR" + struct.pack("<I", len(body)) + body
        struct.pack_into("<I", data, 4, len(data) - 8)
        with open(game, "wb") as f:
            f.write(data)
        return game

    @staticmethod
    def layout(payload, entries):
        """The chunk body: count, offsets (None: 0) and the entries, each a
        function of its own file offset giving its bytes."""
        table = 4 + 4 * len(entries)
        offsets, body = [], b""
        for make in entries:
            if make is None:
                offsets.append(0)
                continue
            at = payload + table + len(body)
            offsets.append(at)
            body += make(at)
        return struct.pack("<I", len(entries)) + struct.pack("<%dI" % len(entries), *offsets) + body

    @staticmethod
    def entry(name, kind_word, texts, vertex, pixel, attributes, tail=b""):
        """One entry at file offset `at`: the fixed words, the attribute
        offsets, `tail` (extended words), then the texts and blocks it names.
        `vertex` and `pixel` are bytes or None."""
        def make(at):
            strings = [name.encode() + b"\0"] + [t.encode() + b"\0" if t is not None else None for t in texts] + \
                      [vertex, pixel] + [a.encode() + b"\0" for a in attributes]
            fixed = 44 + 4 * len(attributes) + len(tail)
            fixed += -fixed % 4
            place, data = at + fixed, b""
            where = []
            for s in strings:
                if s is None:
                    where.append(0)
                    continue
                where.append(place + len(data))
                data += s + b"\0" * (-len(s) % 4)
            head = struct.pack("<2I", where[0], kind_word) + struct.pack("<6I", *where[1:7]) + \
                struct.pack("<2I", where[7], where[8]) + struct.pack("<I", len(attributes)) + \
                struct.pack("<%dI" % len(attributes), *where[9:]) + tail
            return head + b"\0" * (fixed - len(head)) + data
        return make

    def test_entries_skipped_extended_and_named_attributes(self):
        with open(os.path.join(SHADERS, "attributes_swapped.vert")) as f:
            vert = f.read()
        with open(os.path.join(SHADERS, "vertex_colour.frag")) as f:
            frag = f.read()
        texts = [vert, frag, "other", None, None, None]
        v1 = struct.pack("<I", 1) + struct.pack("<8I", *([0] * 8))
        v2 = struct.pack("<I", 2) + struct.pack("<8I", *([0] * 8)) + struct.pack("<3I", 0, 0, 0)
        entries = [
            None,
            self.entry("fx_error", 1, texts, b"vertex stage text\0", None, []),
            None,
            self.entry("fx_v1", 0x80000001, texts, blob([("POSITION", 0), ("COLOR", 0)]), blob(),
                       ["in_Position", "in_Colour"], v1),
            self.entry("fx_v2", 0x80000001, texts, None, b"pixel stage text\0", ["a"], v2),
        ]
        d = cg.Code()
        for i in range(4):
            d.show("compiled.%d" % i, ("shader_is_compiled", i))
        d.do(("draw_clear", 0), ("draw_set_colour", bgr(0x20, 0x90, 0xE0)), ("shader_set", 1),
             ("draw_rectangle", 0, 0, 7, 7, 0), ("shader_set", 0), ("shader_set", 2), ("shader_reset",))
        d.show("pixel", ("draw_getpixel", 3, 3))
        game = self.with_shdr("shdr_fixture", d, lambda payload: self.layout(payload, entries))
        log = os.path.join(self.dir, "fixture.log")
        code, out, err = self.run_runner("-game", game, "-debugoutput", log)
        text = e2e.read(log) if os.path.exists(log) else ""
        self.assertEqual(code, 0, text + out + err)
        v = cg.values(text)
        # Three shaders: the zero offsets take no ids.
        self.assertEqual([round(float(v["compiled.%d" % i])) for i in range(3)], [0, 1, 0])
        self.assertEqual(text.count("Illegal shader handle"), 1, text)
        self.assertEqual(round(float(v["pixel"])), bgr(0x20, 0x90, 0xE0), text)
        self.assertIn("FATAL ERROR in Vertex Shader compilation\n\nShaderName: fx_error\n\n\nvertex stage text", text)
        self.assertIn("FATAL ERROR in Fragment Shader compilation\n\nShaderName: fx_v2\n\n\npixel stage text", text)

    def test_damaged_entries_fail_the_load_naming_shdr(self):
        texts = ["void main() {}", None, None, None, None, None]

        def patched(offset, value):
            """A sound entry with the word at `offset` replaced."""
            def make(at):
                e = bytearray(self.entry("fx", 1, texts, b"x\0", None, [])(at))
                struct.pack_into("<I", e, offset, value)
                return bytes(e)
            return make

        cases = {
            "entry offset past the file": lambda p: struct.pack("<2I", 1, 0x7FFFFFF0),
            "entry table past the chunk": lambda p: struct.pack("<2I", 1000, 0),
            "attribute count past the file": lambda p: self.layout(p, [patched(40, 0x10000000)]),
            # 4 x (count - 1) wraps in 32 bits to a table that seems to fit.
            "attribute count wrapping": lambda p: self.layout(p, [patched(40, 0xFFFFFFFF)]),
            "text offset past the file": lambda p: self.layout(p, [patched(8, 0x7FFFFF00)]),
        }
        # The entry as written loads: each case fails by its one word. The
        # games run side by side.
        games = {"sound": self.with_shdr("shdr_sound", cg.Code(), lambda p: self.layout(p, [patched(4, 1)]))}
        for i, (name, body) in enumerate(cases.items()):
            games[name] = self.with_shdr("shdr_bad%d" % i, cg.Code(), body)

        def play(game):
            log = game + ".log"
            code, out, err = self.run_runner("-game", game, "-debugoutput", log)
            return code, (e2e.read(log) if os.path.exists(log) else "") + out + err

        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            runs = dict(zip(games, pool.map(play, games.values())))
        code, text = runs.pop("sound")
        self.assertEqual(code, 0, text)
        for name, (code, text) in runs.items():
            with self.subTest(name):
                self.assertNotEqual(code, 0, text)
                self.assertIn("Failed to load the game", text)
                self.assertIn("SHDR:", text)
