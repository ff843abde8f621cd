"""A layer-format room drawn by the real runner layer by layer
(tests/games/layers_drawn.gsrc): the saved screen against an ImageMagick
composition, and the draw-type events and layer scripts the game printed."""
import os
import unittest

import test_runner_e2e as e2e
import test_drawing_e2e as drawing
from test_drawing_e2e import square

# Tile 1 of the tile set: red, green / blue, white quadrants of 4 x 4.
TILE = ["(", "(", *square("4x4", "#FF0000"), *square("4x4", "#00FF00"), "+append", ")",
        "(", *square("4x4", "#0000FF"), *square("4x4", "#FFFFFF"), "+append", ")", "-append", ")"]


def tile(*steps):
    return [*TILE[:-1], *steps, ")"]


class LayersDrawn(e2e.RunnerCase):
    play = drawing.Drawing.play
    compose = drawing.Drawing.compose
    assertPicture = drawing.Drawing.assertPicture

    def test_layers_in_depth_order_with_tiles_scripts_and_hidden_layers(self):
        log, (shot,) = self.play("layers_drawn.gsrc", "layers.png")
        want = self.compose(
            # The room as the view from x 8 sees it; the background element
            # without a sprite fills the whole target whatever the view.
            "-size", "48x32", "xc:#102040",
            # The tilemap on "Ground" at its layer's offset (0, 16): plain,
            # mirrored, flipped, rotated, rotated after mirroring.
            "(", *tile(), *tile("-flop"), *tile("-flip"), *tile("-rotate", "90"),
            *tile("-flop", "-rotate", "90"), "+append", ")", "-geometry", "+0+16", "-composite",
            # draw_tile of the mirrored word from the controller's Draw event.
            *tile("-flop"), "-geometry", "+8+24", "-composite",
            # "Mid"'s box, then "Front"'s sprite over its corner.
            *square("16x16", "#808080"), "-geometry", "+0+0", "-composite",
            *square("4x4", "#00FFFF"), "-geometry", "+12+12", "-composite",
            "-crop", "40x32+8+0", "+repage")
        self.assertPicture(shot, want)

        lines = log.splitlines()
        # The hidden layer's instance gets no draw-type event and its begin
        # script never runs; the deactivated instance gets none either.
        self.assertFalse([l for l in lines if l.startswith("hidden ") or l.startswith("gone ")], log)
        # "Front" (id 4) runs its begin script around every draw-type walk of
        # the frame, with that walk's event, and once around its drawing
        # (event 8, 0): Pre-Draw, Draw Begin, Draw, Draw End, Post-Draw and
        # the three GUI events.
        scripts = [l for l in lines if l.startswith("S ")]
        self.assertEqual(scripts, ["S 8 %d 4" % n for n in (76, 72, 0, 73, 77, 74, 64, 75)], log)


if __name__ == "__main__":
    unittest.main()
