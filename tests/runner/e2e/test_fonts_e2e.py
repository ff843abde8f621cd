"""Fonts through the real runner: the FONT chunk of gamepack-built games and
a FONT chunk laid out here with struct (appended to a built game), damaged
copies of it that must fail the load naming FONT, and the font built-ins
over the table (sprite fonts, deletes, TrueType fonts added at run time).
"""
import os
import shutil
import struct
import subprocess
import unittest

import test_runner_e2e as e2e

DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def script_lines(log):
    """The game's own debug output: what follows "Script_Prepare()"."""
    start = log.find("Script_Prepare() \n")
    return log[start:].split("\n")[1:] if start >= 0 else []


def append_chunk(data, tag, make_payload):
    """`data` with one more chunk at its end; make_payload(at) gets the file
    offset of the payload and returns its bytes."""
    payload = make_payload(len(data) + 8)
    out = data + tag + struct.pack("<I", len(payload)) + payload
    return out[:4] + struct.pack("<I", len(out) - 8) + out[8:]


def glyph(code, x, y, w, h, shift, offset, pairs=()):
    return struct.pack("<H7h", code, x, y, w, h, shift, offset, len(pairs)) + b"".join(
        struct.pack("<hh", c, a) for c, a in pairs)


def font_chunk(at, damage=None):
    """A FONT payload for file offset `at`: slot 0 "fix_a" (range word 65),
    slot 1 empty, slot 2 "fix_c" (range word bytes 3, 1, 0, 32 from the
    top), then the 512-byte character table. `damage` names one fault."""
    texts = b""
    names = {}
    for t in ("fix_a", "Alpha", "fix_c", "Gamma"):
        names[t] = len(texts)
        texts += t.encode() + b"\0"
    texts += b"\0" * (-len(texts) % 4)
    glyphs_a = [glyph(65, 0, 0, 4, 9, 5, 0), glyph(66, 4, 0, 5, 11, 6, 1, [(65, -1)])]
    if damage == "unsorted":
        glyphs_a.reverse()
    glyphs_c = [glyph(32, 0, 0, 3, 8, 3, 0)]
    header = 4 + 3 * 4
    rec_a = header
    rec_c = rec_a + 44 + 4 * len(glyphs_a)
    glyph_at = rec_c + 44 + 4 * len(glyphs_c)
    text_at = glyph_at + sum(len(g) for g in glyphs_a + glyphs_c)
    text_at += -text_at % 4
    offsets_a, offsets_c, pos = [], [], glyph_at
    for g in glyphs_a:
        offsets_a.append(at + pos)
        pos += len(g)
    for g in glyphs_c:
        offsets_c.append(at + pos)
        pos += len(g)

    def text(t):
        return at + text_at + names[t]

    def record(name, face, size, bold, range_word, last, offsets):
        count = len(offsets)
        if damage == "glyph count" and name == "fix_c":
            count = 0x7FFFFFFF
        return struct.pack("<IIiiiIiIffi", text(name), text(face), size, bold, 0, range_word, last, 0, 1.0, 1.0,
                           count) + struct.pack("<%dI" % len(offsets), *offsets)

    if damage == "glyph past the chunk":
        offsets_c = [at + 100000]
    if damage == "typeface outside the file":
        names["Gamma"] = 0x7FFFFFF0 - at - text_at
    body = struct.pack("<I3I", 3, at + rec_a, 0, at + rec_c if damage != "record past the chunk" else at + 90000)
    body += record("fix_a", "Alpha", 10, 7, 65, 90, offsets_a)
    body += record("fix_c", "Gamma", 9, 0, 0x03010020, 127, offsets_c)
    if damage == "pairs past the chunk":
        glyphs_c = [struct.pack("<H7h", 32, 0, 0, 3, 8, 3, 0, 30000)]
    body += b"".join(glyphs_a + glyphs_c)
    body += b"\0" * (text_at - len(body)) + texts
    table = b"".join(struct.pack("<H", i) for i in range(256))
    if damage == "short chunk":
        return struct.pack("<I", 0) + b"\0" * 96
    return body + table


class Fonts(e2e.RunnerCase):
    def play(self, source, edit=None, extra_files=()):
        game = os.path.join(self.game_dir, source.replace(".gsrc", ".win"))
        subprocess.run([e2e.GAMEPACK, "build", os.path.join(e2e.GAMES, source), "-o", game], check=True,
                       capture_output=True)
        if edit is not None:
            with open(game, "rb") as f:
                data = edit(f.read())
            with open(game, "wb") as f:
                f.write(data)
        for path in extra_files:
            shutil.copy(path, self.game_dir)
        log = os.path.join(self.dir, "fonts.log")
        code, out, err = self.run_runner("-game", game, "-debugoutput", log)
        return code, e2e.read(log) if os.path.exists(log) else "", err

    def test_hand_written_chunk_reads_by_the_tables(self):
        code, log, err = self.play("fonts_chunk.gsrc",
                                   lambda data: append_chunk(data, b"FONT", lambda at: font_chunk(at)))
        self.assertEqual(code, 0, log + err)
        want = [
            "fixture",
            "1", "fix_a", "Alpha", "10", "1", "0", "65", "90",  # range word 65: first 65
            "0", "<undefined>", "-1",                          # a zero record offset: an empty slot
            "1", "fix_c", "Gamma", "32", "127",                # range bytes 3, 1, 0, 32: first 32
            "3", "__newfont3",                                 # run-time fonts follow the chunk's slots
            "end"]
        self.assertEqual(script_lines(log)[:len(want)], want)

    def test_damaged_chunks_fail_the_load_naming_font(self):
        for damage, message in [
                ("short chunk", "character table do not fit"),
                ("record past the chunk", "font 2, record at offset"),
                ("glyph past the chunk", "glyph 0 at offset"),
                ("unsorted", "does not follow code 66"),
                ("pairs past the chunk", "kerning pairs do not fit"),
                ("typeface outside the file", "typeface name lies outside the file"),
                ("glyph count", "2147483647 glyph offsets do not fit")]:
            with self.subTest(damage):
                code, log, err = self.play(
                    "fonts_chunk.gsrc", lambda data: append_chunk(data, b"FONT", lambda at: font_chunk(at, damage)))
                self.assertEqual(code, 1, log + err)
                self.assertIn(message, log)
                self.assertIn("Game data: chunk FONT", log)
                self.assertIn("Failed to load the game\n", log)
                self.assertNotIn("Run_Start", log)

    def test_font_built_ins_over_the_table(self):
        if not os.path.exists(DEJAVU):
            self.fail("DejaVu Sans is missing: install the Debian package fonts-dejavu-core")
        code, log, err = self.play("fonts_table.gsrc", extra_files=[DEJAVU])
        self.assertEqual(code, 0, log + err)
        self.assertInOrder(log, [
            "chunk\n",
            "1\n", "fnt_main\n", "Test Sans\n", "14\n", "1\n", "0\n", "65\n", "90\n",
            "0\n", "<undefined>\n", "-1\n", "0\n", "\n",    # the empty slot 1
            "32\n", "0\n", "fnt_third\n",                  # range bytes 3, 1, 0, 32
            "sprite\n",
            # Table entries 32..34 are "(", ")" and "*": no space among them,
            # so one is added: 4 glyphs, first 32 (the space), last 36.
            "3\n", "__newfont3\n", "32\n", "36\n",
            "4\n", "36\n",                                 # "ABC" and the added space
            # font_replace_sprite with first 32 takes the codes 32, 33, 34
            # (the space among them): 3 glyphs, last 35; the name stays.
            "1\n", "__newfont3\n", "35\n",
            "5\n",                                         # first 254 on 3 frames runs past the table
            "Trying to create font from non-existing sprite.", "-1\n",
            "delete\n", "1\n", "0\n", "<undefined>\n",
            "Trying to delete non-existing font.", "0\n",
            # Replacing a deleted font still inside the table reports, then fills the slot.
            "Trying to replace non-existing font.", "1\n", "1\n", "32\n",
            "Trying to replace non-existing font.", "Trying to replace font from non-existing sprite.", "0\n",
            "Trying to replace non-existing font.", "0\n",  # outside the table
            "truetype\n", "1\n", "1024\n",
            "6\n", "DejaVuSans.ttf\n", "12\n", "1\n", "0\n", "255\n",  # first -5 and last 300 clamped
            "0\n", "0\n",                                  # anti-aliasing of added fonts switched off
            "FreeType :: unable to find font file missing.ttf\n", "7\n", "1\n", "__newfont7\n",
            "8\n",                                         # deleted index 3 is never reused
            "end\n", "Run_Start\n"])


if __name__ == "__main__":
    unittest.main()
