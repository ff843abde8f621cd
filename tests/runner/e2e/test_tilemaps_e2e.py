"""Layers, tilemaps and tile words through the real runner. The games print
each value after a "label=" line: tests/games/tilemap_words.gsrc (tile words,
tilemap cells, resizing, tile elements), layer_edges.gsrc (the layer
built-ins, a target-room edit seen at the next room's entry) and
layer_scroll.gsrc (layer offsets and element animation per frame)."""
import unittest

import test_runner_e2e as e2e


def labelled(log):
    """{label: the text printed between its "label=" line and the next
    label}, for the lines after "Run_Start"."""
    lines = log[log.index("Run_Start\n"):].split("\n")
    values, label = {}, None
    for line in lines:
        if line.endswith("=") and " " not in line:
            label = line[:-1]
            values[label] = []
        elif label is not None:
            values[label].append(line)
    return {k: "\n".join(v).strip("\n") for k, v in values.items()}


def value_of(text):
    """The printed value: the first line after the reports of the call (the
    console and error lines come before it, later output after it)."""
    for line in text.split("\n"):
        if line and not line.startswith("ERROR!!! ::") and "() - " not in line:
            return line
    return None


class Tilemaps(e2e.RunnerCase):
    build = e2e.Gamepack.build
    run_built = e2e.Gamepack.run_built

    def run_values(self, source):
        code, log, err, _ = self.run_built(source)
        self.assertEqual(code, 0, log + err)
        self.assertNotIn("integrity compromised", log)
        return log, labelled(log)

    def check(self, values, expected):
        for label, want in expected:
            with self.subTest(label):
                self.assertIn(label, values)
                self.assertEqual(value_of(values[label]), want, values[label])

    def check_reports(self, values, expected):
        for label, report in expected:
            with self.subTest(label):
                self.assertIn(report, values[label])

    def test_tile_words_cells_resizing_and_tile_elements(self):
        log, v = self.run_values("tilemap_words.gsrc")
        mirror_flip_5 = 0x30000005
        self.check(v, [
            ("index", "5"),
            # tile_set_index keeps the mirror and flip bits; tile_set_empty
            # keeps them and clears the index.
            ("set_index", str(mirror_flip_5 - 5 + 7)),
            ("set_empty", str(mirror_flip_5 - 5)),
            ("empty_mirror_only", "1"), ("mirror", "1"), ("flip", "0"), ("rotate", "1"),
            # Only bit 19 set: index 0, empty.
            ("empty_bit19", "1"), ("index_bit19", "0"),
            ("set_rotate", str(0x40000005)),
            # The flag is set only above 0.5.
            ("set_mirror_half", "5"),
            ("clear_flip", str(0xDFFFFFFF - 2 ** 32)),
            ("index_wrong_count", "-1"),
            ("width", "4"), ("height", "3"),
            ("cell_2_1", "7"),
            # Cells outside the grid read -1 and are not written.
            ("cell_4_0", "-1"), ("cell_0_3", "-1"), ("cell_neg", "-1"), ("set_4_0", "0"),
            ("set_1_1", "1"), ("cell_1_1", str(0x10000000)),
            ("set_wrong_count", "0"),
            # 4 x 3 to 2 x 5: cells (0..1, 0..2) kept, rows 3 and 4 empty.
            ("resized_w", "2"), ("resized_h", "5"),
            ("r_0_0", "1"), ("r_1_0", "2"), ("r_1_1", str(0x10000000)), ("r_0_2", "9"), ("r_1_2", "10"),
            ("r_0_3", "0"), ("r_1_4", "0"), ("r_2_0", "-1"),
            # To 0 x 0: 1 x 1 holding the old cell (0, 0).
            ("zero_w", "1"), ("zero_h", "1"), ("zero_0_0", "1"),
            # Sizes refused: nothing changes, creation gives -1.
            ("refused_w", "1"), ("refused_h", "1"),
            ("create_overflow", "-1"), ("create_negative", "-1"),
            ("new_w", "3"), ("new_cell", "0"), ("new_mask", "2147483647"), ("new_tileset", "3"),
            ("new_x", "16"), ("new_frame", "0"), ("cleared", "42"),
            ("exists_new", "1"), ("exists_on_other", "0"), ("exists_destroyed", "0"),
            ("global_mask", "-1"),
            ("pixel_no_tileset", "-1"), ("tile_width_no_tileset", "-1"), ("draw_tile_no_tileset", "-1"),
            # One argument: any element type; two: a tile on that layer.
            ("exists_any_type", "1"), ("exists_tilemap_as_tile", "0"), ("exists_tile", "1"),
            ("exists_tile_other_layer", "0"), ("exists_no_element", "0"), ("exists_no_args", "0"),
            ("tile_blend", "-1"), ("tile_region", "{ { 1,2,8,9 },  }"),
            # Visible is any value other than 0; the blend is truncated.
            ("tile_hidden", "0"), ("tile_visible", "1"), ("tile_blend_set", "255"),
            ("tile_region_set", "{ { 3,4,5,6 },  }"),
            # A getter on an element of another type gives its default.
            ("tile_xscale_of_tilemap", "1"), ("tile_sprite_of_tilemap", "-1"),
            ("tilemap_width_of_tile", "-1"), ("frame_of_tile", "-1"),
            ("tile_gone", "0"),
        ])
        self.check_reports(v, [
            ("index_wrong_count", "ERROR!!! :: tilemap_tile_get_index() - wrong number of arguments"),
            ("set_wrong_count", "ERROR!!! :: tilemap_set() - wrong number of arguments"),
            ("create_overflow", "layer_tilemap_create() - refused tilemap size 70000 x 70000"),
            ("create_negative", "layer_tilemap_create() - refused tilemap size -1 x 5"),
            ("pixel_no_tileset", "ERROR!!! :: tilemap_get_at_pixel() - could not find tileset for this map"),
            ("tile_width_no_tileset", "ERROR!!! :: tilemap_get_tile_width() - could not find tileset for this map"),
            ("draw_tile_no_tileset", "draw_tile() - couldn't find specified tilemap"),
            ("exists_no_args", "ERROR!!! :: layer_tile_exists() - takes one or two parameters"),
            ("frame_of_tile", "tilemap_get_frame() - couldn't find specified tilemap"),
        ])
        # Registered with one argument, tilemap_set_width needs two.
        self.assertIn("ERROR!!! :: tilemap_set_width() - wrong number of arguments\n", log)
        self.assertIn("tilemap_set_width() - refused tilemap size -5 x 1\n", log)
        self.assertIn("tilemap_set_height() - refused tilemap size 1 x 2000000000\n", log)

    def test_layer_edges(self):
        log, v = self.run_values("layer_edges.gsrc")
        self.check(v, [
            # The highest layer id in the data of all rooms is 40 (rm_next).
            ("first_created", "41"), ("second_created", "42"),
            # Same name twice: the first in depth order, case ignored.
            ("dup_found", "41"), ("dup_name", "Dup"),
            ("create_no_args", "-1"), ("destroyed_exists", "0"), ("missing_depth", "-1"),
            # Room layers only, ascending depth; dynamic layers 43 and 44 left out.
            ("all", "{ { 2,5,3,1 },  }"),
            ("at_depth_dynamic", "{ { -1 },  }"), ("at_depth_room", "{ { 3 },  }"),
            ("at_depth_wrong_count", "{ { -1 },  }"),
            ("dynamic_exists", "1"),
            # No merge: both dynamic layers live at depth 77.
            ("moved_depth", "77"), ("kept_43", "1"), ("kept_44", "1"),
            ("instance_depth", "77"), ("inst_depth", "60"),
            ("has_on", "1"), ("has_other_layer", "-1"),
            # By object: obj_b descends from obj_a.
            ("has_object_parent", "1"), ("has_object_child", "1"), ("has_object_none", "-1"),
            ("has_missing_instance", "-1"),
            ("element_type", "4"), ("element_layer", "3"),
            # A layer name is not a target of layer_element_move.
            ("after_named_move", "3"), ("after_move", "5"),
            ("element_missing", "-1"),
            ("bg_xscale_of_sprite", "1"),
            ("bg_blend", "-1"), ("bg_speed", "1"), ("bg_visible", "1"), ("bg_exists", "1"),
            ("sprite_yscale_of_bg", "1"), ("sprite_index_of_bg", "-1"), ("instance_of_bg", "-4"),
            ("solo_has_deactivated", "1"),
            # The deactivated instances lose their elements but live on.
            ("solo_after", "{  }"), ("spared_no_layer", "-1"), ("solo_kept", "1"),
            ("target", "1"), ("fresh_in_target", "1"), ("fresh_here", "0"), ("target_reset", "-1"),
            ("forced", "1"), ("forced_depth", "12"),
            # Preset 0, reported.
            ("wrong_count", "0"),
            ("fresh_next", "1"), ("fresh_depth", "7"),
        ])
        # The room's own background element is the one named as its layer.
        self.assertIn(value_of(v["bg_get_id"]), value_of(v["back_elements"]))
        self.check_reports(v, [
            ("create_no_args", "ERROR!!! :: layer_create() - must have at least 1 argument"),
            ("missing_depth", "layer_get_depth() - layer not found in current room"),
            ("at_depth_wrong_count", "ERROR!!! :: layer_get_id_at_depth() - takes a single argument"),
            ("has_missing_instance", "layer_has_instance() - could not find specified instance"),
            ("element_missing", "layer_get_element_type() - can't find specified element"),
            ("wrong_count", "ERROR!!! :: layer_get_x() - wrong number of arguments"),
        ])
        self.assertInOrder(log, ["element_layer=\n3\n", "layer_element_move() - can't find target layer\n",
                                 "after_named_move=\n3\n"])
        # Only the active instance added to "Solo" is destroyed.
        self.assertEqual(log.count("destroyed\n"), 1, log)
        self.assertIn("destroyed\n100005\n", log)
        self.assertInOrder(log, ["fresh_here=\n0\n", "next room\n", "fresh_next=\n1\n"])

    def test_layers_scroll_and_elements_animate_every_frame(self):
        log, _ = self.run_values("layer_scroll.gsrc")
        frames = log[log.index("frame\n"):].split("frame\n")[1:]
        self.assertEqual(len(frames), 6, log)
        for n, text in enumerate(frames, 1):
            with self.subTest(frame=n):
                v = {k: value_of(t) for k, t in labelled("Run_Start\n" + text).items()}
                fast = (0.5 * n) % 4
                self.assertEqual(float(v["x"]), 2 * n)
                self.assertEqual(float(v["y"]), -n)
                # Per game frame, wrapped by the sprite's 4 frames.
                self.assertEqual(float(v["background"]), n % 4)
                # 30 frames per second at a timer rate of 60.
                self.assertAlmostEqual(float(v["fast"]), fast, places=5)
                # -1 per frame wraps below 0 by adding 4.
                self.assertEqual(float(v["backwards"]), (-n) % 4)


if __name__ == "__main__":
    unittest.main()
