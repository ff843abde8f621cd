"""The GPU state, batch and texture built-ins played by the real runner
(tests/games/gpu_texture_builtins.gsrc): the values the game logs against
python3's own arithmetic (UVs in single precision through struct, on the
pages' sizes), the exact error texts, a colour mask and a texture scale seen
in the pixels read back, and texture_global_scale's fatal error for values
that are not positive powers of two."""
import os
import re
import struct
import subprocess
import unittest

import test_runner_e2e as e2e

SOURCE = "gpu_texture_builtins.gsrc"


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def uvs(page_w, page_h, sx, sy, sw, sh, tx, ty, tw, th, bw, bh):
    """The eight UVs of a page entry: the first four in single precision
    (coordinate times the reciprocal of the page size), the ratios in double."""
    rw, rh = f32(1 / page_w), f32(1 / page_h)
    return [f32(sx * rw), f32(sy * rh), f32((sx + tw) * rw), f32((sy + th) * rh), tx, ty, sw / bw, sh / bh]


class GPUTexture(e2e.RunnerCase):
    def play(self, scale):
        """Builds and plays the game with QB_TEXTURE_SCALE=scale; (exit code,
        log, {key: value})."""
        game = os.path.join(self.game_dir, "gpu.win")
        subprocess.run([e2e.GAMEPACK, "build", os.path.join(e2e.GAMES, SOURCE), "-o", game], check=True,
                       capture_output=True)
        log = os.path.join(self.dir, "gpu.log")
        self.scale = scale
        code, out, err = self.run_runner("-game", game, "-debugoutput", log)
        text = e2e.read(log) if os.path.exists(log) else ""
        return code, text + err, dict(re.findall(r"^(\w+)=(.*)$", text, re.M))

    def runner_env(self):
        env = super().runner_env()
        env["QB_TEXTURE_SCALE"] = str(self.scale)
        return env

    def test_state_values_uvs_and_pixels(self):
        code, log, v = self.play(2)
        self.assertEqual(code, 0, log)
        expected = {
            # White through a mask without green: magenta (0xBBGGRR).
            "masked_pixel": 0xFF00FF, "flush": 0, "texture_flush": 0,
            "bm_normal": 0, "bm_sepalpha": -1, "zfunc": 3,
            "zfunc_arg": 0, "zfunc_after": 3,
            "aniso": 16, "map_size": 98, "map_magfilter7": 0, "zfunc_restored": 3,
            # magfilter3 changes stage 3 only; magfilterX reads as stage 0.
            "filter0": 1, "filter2": 1, "filter3": 0, "filter0_x": 0,
            "cull_pushed": 2, "cull_popped": 0,
            # Stages 8 and -1 change nothing; stage 7 does.
            "repeat0": 0, "repeat7": 0, "repeat7_set": 1,
            "uv_plain_len": 8, "uv_trim_len": 8, "uv_font_len": 4,
            "width_none": 1, "height_none": 1, "exists_none": 0,
            "width_id": 1, "height_id": 1, "exists_id": 1,
            "width_stray": 1, "height_stray": 1, "exists_stray": 0, "exists_page_entry": 0,
            "missing_sprite": 0, "missing_background": 0, "missing_font": 0,
            # Point-sampled checker: red and blue, then their 4 x 4 average
            # once the page is decoded again at a quarter of its size.
            "checker_before_a": 0x0000FF, "checker_before_b": 0xFF0000,
        }
        got = {k: float(v[k]) if k in v else None for k in expected}
        self.assertEqual(got, {k: float(x) for k, x in expected.items()}, log)
        # Fog off keeps its colour (alpha 255 on top) and range.
        self.assertEqual([float(v["fog%d" % i]) for i in range(4)], [0, 0xFF0000FF, 10, 100])
        self.assertEqual(float(v["map_fogend"]), 100)
        self.assertEqual(float(v["map_fogcolor"]), 0xFF0000FF)
        for key in ("uv_none", "uv_id", "uv_stray"):
            self.assertEqual(v[key], "{ { 0,0,1,1,0,0,1,1 },  }", key)
        for name, want in (("plain", uvs(64, 32, 8, 4, 16, 8, 0, 0, 16, 8, 16, 8)),
                           ("trim", uvs(40, 24, 5, 6, 10, 12, 3, 2, 9, 11, 16, 16))):
            got = [float(v["uv_%s%d" % (name, i)]) for i in range(8)]
            self.assertEqual([f32(g) for g in got[:4]], want[:4], name)
            self.assertEqual(got[4:], want[4:], name)
            self.assertEqual(f32(float(v["tex_uv_%s2" % name])), want[2], name)
        self.assertEqual(v["uv_trim4"].split(".")[0], "3", "the 3-pixel trim is the fifth value")
        font = [float(v["uv_font%d" % i]) for i in range(4)]
        self.assertEqual([f32(x) for x in font], uvs(64, 32, 0, 16, 32, 16, 0, 0, 32, 16, 32, 16)[:4])
        self.assertEqual(float(v["font_texture_uv0"]), font[0])
        for key in ("checker_after_a", "checker_after_b"):
            pixel = int(float(v[key]))
            red, green, blue = pixel & 0xFF, pixel >> 8 & 0xFF, pixel >> 16
            self.assertEqual(green, 0, key)
            self.assertLessEqual(abs(red - 127.5), 0.5, key)
            self.assertLessEqual(abs(blue - 127.5), 0.5, key)
        for text in ("gpu_get_zfunc() - shouldn't take any arguments",
                     "gpu_set_zfunc() - should be passed a single parameter",
                     "gpu_set_blendenable() - wrong number of parameters (takes a single true\x0calse parameter)",
                     "gpu_set_state() - ds_map index is invalid",
                     "Trying to get texture from non-existing sprite.",
                     "Trying to get texture from non-existing background.",
                     "trying to get texture from non-existing font"):
            self.assertIn(text, log)
        self.assertEqual(log.count("gpu_set_tex_max_aniso() - value must be between 1 and 16\n"), 2)
        self.assertIn("-- accepted", log, "texture_global_scale(2) is accepted")

    def test_scale_that_is_no_power_of_two_is_fatal(self):
        for scale in (3, 0):
            with self.subTest(scale=scale):
                code, log, _ = self.play(scale)
                self.assertNotEqual(code, 0, log)
                self.assertIn("FATAL ERROR", log)
                self.assertIn("texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)",
                              log)
                self.assertNotIn("-- accepted", log)


if __name__ == "__main__":
    unittest.main()
