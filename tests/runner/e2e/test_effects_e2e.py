"""Particle effects driven by games from tests/games/effects_*.gsrc through
the real runner: the counts of the below and above systems each step as the
effects age, every kind in every size, effect_clear, the room start's clear,
a system of the game's own in a slot the effects used, an effect made before
any room exists, and the below and above systems drawn under and over an
instance, in legacy and layer-format data (screen_save read back).
"""
import re
import struct
import unittest

import test_drawing_e2e as drawing
import test_runner_e2e as e2e


def values(log):
    return {k: int(v) for k, v in re.findall(r"^(\w+)=(-?\d+)$", log, re.M)}


def steps(log):
    """{step: (below count, above count)} from the games' step lines."""
    return {int(s): (int(b), int(a)) for s, b, a in re.findall(r"^step=(\d+) (\d+) (\d+)$", log, re.M)}


# Particles per kind (ef_explosion .. ef_snow, then an unknown 12) and size
# (small, medium, large) made on an empty system.
KIND_COUNTS = [(21, 21, 21), (1, 1, 1), (1, 1, 1), (75, 150, 250), (6, 11, 16), (6, 11, 16),
               (1, 1, 1), (1, 1, 1), (1, 1, 1), (1, 1, 1), (2, 5, 9), (1, 3, 7), (0, 0, 0)]


class EffectCounts(e2e.RunnerCase):
    play = drawing.Drawing.play

    def test_lives_kinds_clears_and_systems_of_the_game(self):
        log, _ = self.play("effects_counts.gsrc")
        v = values(log)
        # Made while no room runs (the rain takes speed 30 and a 0 x 0 room),
        # then emptied by the first room start.
        self.assertEqual((v.get("init_below"), v.get("init_above")), (5, 1), log)
        self.assertEqual((v.get("start_below"), v.get("start_above")), (0, 0), log)
        counts = steps(log)
        self.assertEqual(sorted(counts)[:22], list(range(1, 23)), log)
        below = [counts[s][0] for s in range(1, 23)]
        above = [counts[s][1] for s in range(1, 23)]
        # A small explosion: 20 bursts living 10 .. 15 steps and a flash of
        # 15, each seen in the steps 1 .. life; a small star of life 20.
        self.assertEqual(below[:10], [21] * 10, below)
        self.assertGreaterEqual(below[14], 1, below)
        self.assertEqual(below[15:], [0] * 7, below)
        self.assertEqual(below, sorted(below, reverse=True), below)
        self.assertEqual(above, [1] * 20 + [0, 0], above)
        got = [tuple(v.get("kind_%d_%d" % (kind, size)) for size in range(3)) for kind in range(13)]
        self.assertEqual(got, KIND_COUNTS)
        # A medium cloud below and above (count below × 10 + above), then
        # effect_clear.
        self.assertEqual((v.get("before_clear"), v.get("after_clear")), (11, 0), log)
        # Clouds live 100 steps: room_goto's room start cleared them.
        self.assertEqual((v.get("second_below"), v.get("second_above")), (0, 0), log)
        # The game destroyed the below system (0) and made its own, which
        # took slot 0: the next effect makes a new below system (2), and
        # neither it nor effect_clear touches the game's particles.
        want = {"mine": 0, "mine_after_effect": 3, "new_below": 1, "mine_after_clear": 3, "new_below_after_clear": 0}
        self.assertEqual({k: v.get(k) for k in want}, want, log)


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


class EffectPlaces(e2e.RunnerCase):
    play = drawing.Drawing.play

    def test_draws_of_the_game_predict_smoke_places_and_draw_counts(self):
        log, (shot,) = self.play("effects_places.gsrc", "places.png")
        v = values(log)
        words = [v["w%d" % i] for i in range(72)]
        # Each effect after the same seed leaves the generator where its
        # draws end: smoke 2 offsets, size and seed per particle (16), rain
        # size and seed after its 2 places (9), snow speed, direction,
        # orientation, size and seed after its 2 (7), rising smoke its speed
        # too (11).
        draws = {"smoke": 16 * 4, "rain": 9 * 4, "snow": 7 * 7, "smokeup": 11 * 5}
        self.assertEqual({k: v.get("after_" + k) for k in draws}, {k: words[n] for k, n in draws.items()})
        # The 16 large smoke particles from (100, 100) with h = 30: the y
        # offset drawn first, then x, then the size (0.4 .. 1.0), less one
        # step's increment by the first draw. The solid 16 x 16 shape image
        # sits at -32 .. -16 times the size from the particle.
        squares = []
        for n in range(16):
            wy, wx, ws = words[4 * n:4 * n + 3]
            x, y = 70 + wx % 60, 70 + wy % 60
            size = f32(f32(f32(0.4) + ws / 2.0 ** 32 * (f32(1.0) - f32(0.4))) + f32(-0.01))
            squares.append((x - 32 * size, y - 32 * size, x - 16 * size, y - 16 * size))
        width, height, pixels = shot
        lit = lambda x, y: pixels[(y * width + x) * 4] > 10
        dark = [(n, sq) for n, sq in enumerate(squares) if not lit(int((sq[0] + sq[2]) / 2), int((sq[1] + sq[3]) / 2))]
        self.assertFalse(dark, "no smoke drawn at the predicted squares %s" % dark)
        stray = [(x, y) for y in range(height) for x in range(width) if lit(x, y) and not any(
            sq[0] - 1.5 <= x + 0.5 <= sq[2] + 1.5 and sq[1] - 1.5 <= y + 0.5 <= sq[3] + 1.5 for sq in squares)]
        self.assertFalse(stray, "lit outside every predicted square: %s" % stray[:8])


class EffectsDrawn(e2e.RunnerCase):
    play = drawing.Drawing.play

    def check_under_and_over(self, source):
        log, (shot,) = self.play(source, "effects.png")
        width, height, pixels = shot
        self.assertEqual((width, height), (200, 150))
        px = lambda x, y: tuple(pixels[(y * width + x) * 4:(y * width + x) * 4 + 3])
        blue, red = (0, 0, 255), (255, 0, 0)
        # The left square hides the red spark below it: all of it is blue ...
        inside = [(x, y, px(x, y)) for y in range(65, 86) for x in range(40, 61) if px(x, y) != blue]
        self.assertFalse(inside, inside[:8])
        # ... while the spark's arms show around it.
        arms = [(x, y) for y in range(35, 116) for x in range(10, 91)
                if not (40 <= x <= 60 and 65 <= y <= 85) and px(x, y)[0] > 40 and px(x, y)[1:] == (0, 0)]
        self.assertGreater(len(arms), 20)
        # The right spark is drawn over its square: its opaque centre is red.
        self.assertEqual(px(150, 75), red)
        square = [px(x, y) for y in range(65, 86) for x in range(140, 161)]
        self.assertGreater(sum(1 for p in square if p[2] > 128), len(square) // 2)
        # Both sparks (life 30) are counted through step 30 and gone at 31.
        counts = steps(log)
        self.assertEqual([counts.get(s) for s in (1, 30, 31)], [(1, 1), (1, 1), (0, 0)], log)
        return log

    def test_legacy_systems_at_depths_100000_and_minus_100000(self):
        self.check_under_and_over("effects_draw.gsrc")

    def test_layer_format_systems_on_dynamic_layers_at_50_and_minus_15000(self):
        log = self.check_under_and_over("effects_layers.gsrc")
        depths = sorted(int(d) for d in re.findall(r"^layer_\d+_depth=(-?\d+)$", log, re.M))
        self.assertEqual(depths, [-15000, 0, 50], log)


if __name__ == "__main__":
    unittest.main()
