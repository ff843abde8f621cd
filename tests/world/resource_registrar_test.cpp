// The resource registrar's rows: every name with its registered argument
// count, in order, for the four start-up variants (data format 700 or 800,
// with or without the layer format). Games call rows by id and pass the
// registered count, so a missing, extra, reordered or miscounted row
// changes what old games find.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "vm/function_table.h"
#include "world/resource_builtins.h"

namespace {

// Must stay different from the real counts in the table, which include 0 (path_add) and -1
// (script_execute).
constexpr int kNo = -9;  // not registered in this variant

// Which layer variants a row belongs to. room_set_view, for example, is registered without the
// layer format, and room_set_viewport with it.
enum Layer { kBoth, kLayerOnly, kNoLayer };

// One registration, with its count on either side of data format 800. A row that keeps its place
// but changes its count needs one entry, as background_create_color with 4 and 3. A row that moves
// is listed twice, with kNo on the other side: sprite_add stands before sprite_add_alpha with 8
// arguments below 800, and after sprite_replace_alpha with 6 from 800 on.
struct Row {
  const char* name;
  int countBelow800;
  int count800;
  // The default lets a row that does not depend on the layer format leave this out.
  Layer layer = kBoth;
};

// The registrar's order as games rely on it.
const Row kRows[] = {
    {"sprite_name", 1, 1}, {"sprite_get_name", 1, 1}, {"sprite_exists", 1, 1},
    {"sprite_get_number", 1, 1}, {"sprite_get_width", 1, 1}, {"sprite_get_height", 1, 1},
    {"sprite_get_transparent", 1, 1}, {"sprite_get_smooth", 1, 1}, {"sprite_get_preload", 1, 1},
    {"sprite_get_xoffset", 1, 1}, {"sprite_get_yoffset", 1, 1}, {"sprite_get_bbox_mode", 1, 1},
    {"sprite_get_bbox_left", 1, 1}, {"sprite_get_bbox_right", 1, 1}, {"sprite_get_bbox_top", 1, 1},
    {"sprite_get_bbox_bottom", 1, 1}, {"sprite_get_precise", 1, 1}, {"sprite_collision_mask", 9, 9},
    {"sprite_set_cache_size", 2, 2}, {"sprite_set_cache_size_ext", 3, 3}, {"font_set_cache_size", 2, 2},
    {"sprite_get_tpe", 2, 2}, {"sprite_set_offset", 3, 3}, {"sprite_set_bbox_mode", 2, 2},
    {"sprite_set_bbox", 5, 5}, {"sprite_set_precise", 2, 2}, {"sprite_set_alpha_from_sprite", 2, 2},
    {"sprite_add", 8, kNo}, {"sprite_create_from_screen", 10, kNo}, {"sprite_add_from_screen", 5, kNo},
    {"sprite_create_from_surface", 11, kNo}, {"sprite_add_from_surface", 6, kNo}, {"sprite_replace", 9, kNo},
    {"sprite_add_alpha", 6, kNo}, {"sprite_replace_alpha", 7, kNo},
    {"sprite_add", kNo, 6}, {"sprite_create_from_screen", kNo, 8}, {"sprite_add_from_screen", kNo, 7},
    {"sprite_create_from_surface", kNo, 9}, {"sprite_add_from_surface", kNo, 8}, {"sprite_replace", kNo, 7},
    {"sprite_add_sprite", kNo, 1}, {"sprite_replace_sprite", kNo, 2}, {"sprite_save_strip", kNo, 2},
    {"sprite_delete", 1, 1}, {"sprite_duplicate", 1, 1}, {"sprite_assign", 2, 2}, {"sprite_merge", 2, 2},
    {"sprite_save", 3, 3}, {"sprite_prefetch", 1, 1}, {"sprite_prefetch_multi", 1, 1}, {"sprite_flush", 1, 1},
    {"sprite_flush_multi", 1, 1}, {"sprite_set_speed", 3, 3, kLayerOnly}, {"sprite_get_speed_type", 1, 1, kLayerOnly},
    {"sprite_get_speed", 1, 1, kLayerOnly},
    {"background_name", 1, 1}, {"background_get_name", 1, 1}, {"background_exists", 1, 1},
    {"background_get_width", 1, 1}, {"background_get_height", 1, 1}, {"background_get_transparent", 1, 1},
    {"background_get_smooth", 1, 1}, {"background_get_preload", 1, 1},
    {"background_set_alpha_from_background", 2, 2}, {"background_create_color", 4, 3},
    {"background_create_colour", 4, 3}, {"background_replace", 5, 4}, {"background_create_from_screen", 7, 6},
    {"background_create_from_surface", 8, 7}, {"background_create_gradient", 6, 5}, {"background_add", 4, 3},
    {"background_add_alpha", 2, kNo}, {"background_replace_alpha", 3, kNo},
    {"background_add_background", kNo, 1}, {"background_replace_background", kNo, 2},
    {"background_delete", 1, 1}, {"background_duplicate", 1, 1}, {"background_assign", 2, 2},
    {"background_save", 2, 2}, {"background_prefetch", 1, 1}, {"background_prefetch_multi", 1, 1},
    {"background_flush", 1, 1}, {"background_flush_multi", 1, 1},
    {"sound_name", 1, 1}, {"sound_get_name", 1, 1}, {"sound_exists", 1, 1}, {"sound_get_kind", 1, 1},
    {"sound_get_preload", 1, 1}, {"sound_discard", 1, 1}, {"sound_restore", 1, 1}, {"sound_add", 3, 3},
    {"sound_replace", 4, 4}, {"sound_delete", 1, 1}, {"audio_delete", 1, 1},
    {"font_name", 1, 1}, {"font_get_name", 1, 1}, {"font_exists", 1, 1}, {"font_get_fontname", 1, 1},
    {"font_get_size", 1, 1}, {"font_get_bold", 1, 1}, {"font_get_italic", 1, 1}, {"font_get_first", 1, 1},
    {"font_get_last", 1, 1}, {"font_add_enable_aa", 1, 1}, {"font_add_get_enable_aa", 0, 0}, {"font_add", 6, 6},
    {"font_add_sprite", 4, 4}, {"font_add_sprite_ext", 4, 4}, {"font_replace_sprite", 5, 5},
    {"font_replace_sprite_ext", 5, 5}, {"font_delete", 1, 1}, {"font_set_dynamic_texture_size", 1, 1},
    {"font_get_dynamic_texture_size", 0, 0},
    {"script_name", 1, 1}, {"script_get_name", 1, 1}, {"script_exists", 1, 1}, {"script_get_text", 1, 1},
    {"script_execute", -1, -1},
    {"path_name", 1, 1}, {"path_get_name", 1, 1}, {"path_exists", 1, 1}, {"path_get_length", 1, 1},
    {"path_get_time", 2, 2}, {"path_get_kind", 1, 1}, {"path_get_closed", 1, 1}, {"path_get_precision", 1, 1},
    {"path_get_number", 1, 1}, {"path_get_point_x", 2, 2}, {"path_get_point_y", 2, 2},
    {"path_get_point_speed", 2, 2}, {"path_get_x", 2, 2}, {"path_get_y", 2, 2}, {"path_get_speed", 2, 2},
    {"path_set_kind", 2, 2}, {"path_set_closed", 2, 2}, {"path_set_precision", 2, 2}, {"path_add", 0, 0},
    {"path_duplicate", 1, 1}, {"path_assign", 2, 2}, {"path_append", 2, 2}, {"path_delete", 1, 1},
    {"path_add_point", 4, 4}, {"path_insert_point", 5, 5}, {"path_change_point", 5, 5},
    {"path_delete_point", 2, 2}, {"path_clear_points", 1, 1}, {"path_reverse", 1, 1}, {"path_mirror", 1, 1},
    {"path_flip", 1, 1}, {"path_rotate", 2, 2}, {"path_rescale", 3, 3}, {"path_shift", 3, 3},
    {"timeline_name", 1, 1}, {"timeline_get_name", 1, 1}, {"timeline_exists", 1, 1}, {"timeline_add", 0, 0},
    {"timeline_delete", 1, 1}, {"timeline_moment_clear", 2, 2}, {"timeline_clear", 1, 1},
    {"timeline_moment_add", 3, 3}, {"timeline_moment_add_script", 3, 3}, {"timeline_size", 1, 1},
    {"timeline_max_moment", 1, 1},
    {"object_name", 1, 1}, {"object_get_name", 1, 1}, {"object_exists", 1, 1}, {"object_get_sprite", 1, 1},
    {"object_get_solid", 1, 1}, {"object_get_visible", 1, 1}, {"object_get_depth", 1, 1, kNoLayer},
    {"object_set_depth", 2, 2, kNoLayer}, {"object_get_persistent", 1, 1}, {"object_get_mask", 1, 1},
    {"object_get_parent", 1, 1}, {"object_get_physics", 1, 1}, {"object_is_ancestor", 2, 2},
    {"object_set_sprite", 2, 2}, {"object_set_solid", 2, 2}, {"object_set_visible", 2, 2},
    {"object_set_persistent", 2, 2}, {"object_set_mask", 2, 2}, {"object_set_parent", 2, 2},
    {"object_set_collisions", 2, 2}, {"object_add", 0, 0}, {"object_delete", 1, 1}, {"object_event_clear", 3, 3},
    {"object_event_add", 4, 4},
    {"room_name", 1, 1}, {"room_get_name", 1, 1}, {"room_exists", 1, 1}, {"room_set_width", 2, 2},
    {"room_set_height", 2, 2}, {"room_set_caption", 2, 2}, {"room_set_persistent", 2, 2},
    {"room_set_code", 2, 2}, {"room_set_background_color", 3, 3}, {"room_set_background_colour", 3, 3},
    {"room_set_background", 12, 12}, {"room_set_view", 16, 16, kNoLayer}, {"room_set_viewport", 7, 7, kLayerOnly},
    {"room_get_viewport", 2, 2, kLayerOnly}, {"room_set_view_enabled", 2, 2}, {"room_add", 0, 0},
    {"room_duplicate", 1, 1}, {"room_assign", 2, 2}, {"room_instance_add", 4, 4}, {"room_instance_clear", 1, 1},
    {"room_tile_add", 9, 9}, {"room_tile_add_ext", 12, 12}, {"room_tile_clear", 1, 1},
    {"room_get_camera", 2, 2, kLayerOnly}, {"room_set_camera", 3, 3, kLayerOnly},
    {"asset_get_index", 1, 1}, {"asset_get_type", 1, 1},
};

// Writes the table as text, one "name count" line per row of the variant, in the form registered()
// gives the real function table. Skipped rows leave no gap, so a line's position is also the id
// expected for that row.
std::string expected(int dataFormat, bool layerFormat) {
  std::ostringstream out;
  for (const Row& r : kRows) {
    // The table knows two sides of the limit, not single formats: 700 reads the first count and
    // 800 the second.
    const int count = dataFormat < 800 ? r.countBelow800 : r.count800;
    // Both conditions must let a row through. object_get_depth has a count for either format, yet
    // it is left out when the layer format is on; sprite_add_alpha is left out at 800 whatever the
    // layer format.
    if (count == kNo || (r.layer == kLayerOnly && !layerFormat) || (r.layer == kNoLayer && layerFormat)) continue;
    out << r.name << " " << count << "\n";
  }
  return out.str();
}

// Runs the real registrar on an empty table and writes down what it finds there. It replaces
// whatever the global table held and leaves it empty.
std::string registered(int dataFormat, bool layerFormat) {
  // Ids are positions in the table, so rows left from an earlier registration would shift the ones
  // compared here.
  Function_Clear();
  InitResourceFunctions(dataFormat, layerFormat);
  std::ostringstream out;
  // Walking by id keeps the registration order in the text, so two swapped rows fail even when
  // their names and counts are right.
  for (int i = 0; i < Function_Count(); ++i) {
    // Declared inside the loop so that a row cannot show the name, handler or count of the one
    // before it.
    const char* name = nullptr;
    BuiltinFunction handler = nullptr;
    int count = 0;
    Function_GetInfo(i, &name, &handler, &count);
    // expected() has no such suffix, so a row registered with a null handler makes the texts
    // differ and is named in the failure.
    out << name << " " << count << (handler == nullptr ? " (no handler)" : "") << "\n";
  }
  // Cleared after the names have been copied into the stream, since the pointers read above come
  // from the table.
  Function_Clear();
  return out.str();
}

// Compares whole texts instead of single rows, so a missing or extra row shows as one differing
// line in the difference gtest prints for multi-line strings, and the rows after it still match
// up.
TEST(ResourceRegistrarTest, RegistersEveryRowInOrderWithItsCountInEachVariant) {
  // Both sides of the 800 limit, each with and without the layer format, so each count column and
  // each Layer value is seen both included and left out.
  const struct {
    int dataFormat;
    bool layerFormat;
  } kVariants[] = {{700, false}, {700, true}, {800, false}, {800, true}};
  for (const auto& v : kVariants) {
    // Names the variant in a failure, as in "data format 800, layer format"; the compared texts do
    // not say which variant they belong to.
    SCOPED_TRACE(testing::Message() << "data format " << v.dataFormat << (v.layerFormat ? ", layer format" : ""));
    EXPECT_EQ(registered(v.dataFormat, v.layerFormat), expected(v.dataFormat, v.layerFormat));
  }
}

}  // namespace
