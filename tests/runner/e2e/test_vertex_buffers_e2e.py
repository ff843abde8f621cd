"""Vertex buffers played by the real runner (tests/games/vertex_buffers.gsrc):
every writer's bytes copied out with buffer_create_from_vertex_buffer and
buffer_save, decoded by python3's struct; a triangle submitted from its data
and one from a frozen buffer against ImageMagick's polygon; and fatal misuse
ending the game with its text.
"""
import os
import struct
import subprocess
import unittest

import test_drawing_e2e as drawing
import test_runner_e2e as e2e

GAME_FAILED = 1

# position float2, colour, two texcoords, normal, float1-float4 and ubyte4:
# the elements in format order, 84 bytes a vertex.
WRITERS_LAYOUT = "<2fI2f2f3ff2f3f4f4B"
TAIL = (0.25, 0.5, 0.75, 1.0, 0.0, 0.0, 1.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0)


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


class VertexBuffers(e2e.RunnerCase):
    play = drawing.Drawing.play
    compose = drawing.Drawing.compose

    def saved(self, name):
        with open(os.path.join(self.dir, "data", "vertex_buffers", name), "rb") as data:
            return data.read()

    def test_writers_sizes_and_triangles_from_data_and_frozen(self):
        log, (shot,) = self.play("vertex_buffers.gsrc", "triangles.png")
        for line in ("number=3\n", "frozen_number=3\n", "size=32768\n", "small_size=256\n"):
            self.assertIn(line, log)

        data = self.saved("writers.bin")
        self.assertEqual(len(data), 3 * struct.calcsize(WRITERS_LAYOUT))
        # colour, alpha -> the stored word: alpha x 255 truncated and clamped
        # into the top byte, red in the lowest byte.
        words = [(255, 0.5, 0x7F0000FF), (0x123456, 2, 0xFF123456), (0xABCDEF, -1, 0x00ABCDEF)]
        for i, (colour, alpha, word) in enumerate(words):
            with self.subTest(colour=hex(colour), alpha=alpha):
                got = struct.unpack_from(WRITERS_LAYOUT, data, 84 * i)
                self.assertEqual(got[:2], (1.5, -2.0))
                self.assertEqual(got[2], word)
                self.assertEqual(got[3:20], tuple(f32(v) for v in TAIL))
                # vertex_ubyte4(257, 2, 3, 511) keeps each argument's low byte.
                self.assertEqual(got[20:], (1, 2, 3, 255))
        # vertex_argb written before vertex_position_3d lands after it.
        self.assertEqual(struct.unpack("<3fI", self.saved("argb.bin")), (1.0, 2.0, 3.0, 0x80112233))

        # GL samples pixel centres (p + 0.5), ImageMagick draws at p: the
        # polygon is moved by half a pixel; interiors must match exactly.
        want = self.compose("-size", "128x48", "xc:black", "+antialias", "-fill", "#FF0000",
                            "-draw", "polygon 19.5,1.5 43.5,1.5 19.5,25.5",
                            "-draw", "polygon 79.5,1.5 103.5,1.5 79.5,25.5")
        self.assertEqual(shot[:2], want[:2])
        width, height = want[0], want[1]
        px = lambda pic, x, y: tuple(pic[2][(y * width + x) * 4:(y * width + x) * 4 + 3])
        compared, bad = drawing.interior_differences(shot, want)
        red = compared.count((255, 0, 0))
        self.assertGreater(red, 400)
        self.assertFalse(bad, "%d interior pixels differ, first (x, y, drawn, ImageMagick): %s" % (len(bad), bad[:8]))
        # The frozen triangle is the data triangle moved by 60 pixels, edges included.
        left = [px(shot, x, y) for y in range(height) for x in range(0, 60)]
        right = [px(shot, x, y) for y in range(height) for x in range(60, 120)]
        self.assertEqual(left, right)

    def test_misuse_ends_the_game_with_its_text(self):
        make = "    call.i vertex_create_buffer 0\n    pop.v.v global.vb\n"
        cases = [
            ("submit before any end", make + "    push.d -1\n    conv.d.v\n    push.d 4\n    conv.d.v\n"
             "    push.v global.vb\n    call.i vertex_submit 3\n    popz.v\n",
             "vertex_submit: Must finish with vertex_end() before submitting."),
            ("begin with no such format", make + "    push.d 999\n    conv.d.v\n    push.v global.vb\n"
             "    call.i vertex_begin 2\n    popz.v\n", "Illegal vertex format specified"),
            ("writer before begin", make + "    push.d 2\n    conv.d.v\n    push.d 1\n    conv.d.v\n"
             "    push.v global.vb\n    call.i vertex_position 3\n    popz.v\n",
             "VERTEX BUILDER: Must use vertex_begin() before writing to buffer"),
        ]
        for name, body, text in cases:
            with self.subTest(name):
                source = os.path.join(self.dir, "misuse.gsrc")
                with open(source, "w") as out:
                    out.write('[header]\nbytecode 16\nname "Misuse"\nrooms r\n[room r]\ncode {\n%s'
                              "    call.i game_end 0\n    popz.v\n}\n" % body)
                path = os.path.join(self.game_dir, "misuse.win")
                subprocess.run([e2e.GAMEPACK, "build", source, "-o", path], check=True, capture_output=True)
                log = os.path.join(self.dir, "misuse.log")
                code, out, err = self.run_runner("-game", path, "-headless", "-debugoutput", log)
                self.assertEqual(code, GAME_FAILED, out + err)
                self.assertIn(text, e2e.read(log) + err)


if __name__ == "__main__":
    unittest.main()
