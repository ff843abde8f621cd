// The graphics built-in set: its rows in family order with their counts,
// one handler for both spellings of a name, and the built families' rows
// holding their own handlers after registration.
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <set>
#include <string>

#include "graphics/graphics_builtins.h"
#include "vm/function_table.h"

namespace {

struct Row {
  BuiltinFunction handler;
  int argCount;
  int index;
};

class GraphicsBuiltinsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Function_Clear();
    Graphics_RegisterBuiltins();
    for (int i = 0; i < Function_Count(); ++i) {
      const char* name;
      Row row{};
      Function_GetInfo(i, &name, &row.handler, &row.argCount);
      row.index = i;
      EXPECT_TRUE(rows_.emplace(name, row).second) << name << " is registered twice";
    }
  }
  void TearDown() override { Function_Clear(); }

  const Row& row(const std::string& name) {
    static const Row kMissing{nullptr, -99, -1};
    auto it = rows_.find(name);
    EXPECT_NE(it, rows_.end()) << name << " is not registered";
    return it != rows_.end() ? it->second : kMissing;
  }

  std::map<std::string, Row> rows_;
};

TEST_F(GraphicsBuiltinsTest, EveryRowOnceInTableOrder) {
  int count = 0;
  const GraphicsBuiltinRow* table = Graphics_GetBuiltinRows(&count);
  EXPECT_EQ(count, 306);
  EXPECT_EQ(Function_Count(), count) << "the set adds no row of its own beyond the table";
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(table[i].name);
    EXPECT_EQ(row(table[i].name).index, i);
    EXPECT_EQ(row(table[i].name).argCount, table[i].argCount);
  }
}

TEST_F(GraphicsBuiltinsTest, FamiliesComeInTheirOrder) {
  // The first row of each family, in the order the families are registered.
  const char* const heads[] = {
      "display_get_width",      "window_set_fullscreen", "screen_save",        "draw_getpixel",
      "make_colour_rgb",        "draw_set_blend_mode",   "draw_clear",         "draw_set_circle_precision",
      "sprite_get_texture",     "texture_exists",        "draw_set_font",      "collision_shape",
      "draw_self",              "draw_sprite",           "draw_background",    "shader_enable_corner_id",
      "tile_add",               "surface_create",        "skeleton_animation_set", "draw_enable_swf_aa",
  };
  EXPECT_EQ(row(heads[0]).index, 0);
  for (size_t i = 1; i < std::size(heads); ++i) {
    SCOPED_TRACE(heads[i]);
    EXPECT_GT(row(heads[i]).index, row(heads[i - 1]).index) << "after " << heads[i - 1];
  }
  EXPECT_EQ(row("draw_enable_drawevent").index + 1, row("window_set_fullscreen").index);
  EXPECT_EQ(row("draw_get_swf_aa_level").index, Function_Count() - 1);
}

// Handlers that read more arguments than callers used to pass are
// registered with the count they read, so the interpreter pads a short call
// and the reader reports the missing argument.
TEST_F(GraphicsBuiltinsTest, HandlersReadingMoreArgumentsRegisterWhatTheyRead) {
  const std::map<std::string, int> counts = {
      {"display_reset", 2},       {"draw_roundrect_ext", 7},         {"draw_roundrect_colour_ext", 9},
      {"draw_roundrect_color_ext", 9}, {"draw_shape", 12},           {"draw_shape_string", 11},
      {"skeleton_attachment_create", 8}, {"draw_skeleton_instance", 11},
  };
  for (const auto& [name, argCount] : counts) {
    SCOPED_TRACE(name);
    EXPECT_EQ(row(name).argCount, argCount);
  }
}

TEST_F(GraphicsBuiltinsTest, BothSpellingsShareOneHandlerAndCount) {
  int twins = 0;
  for (const auto& [name, r] : rows_) {
    const size_t at = name.find("colour");
    if (at == std::string::npos) continue;
    const std::string other = std::string(name).replace(at, 6, "color");
    SCOPED_TRACE(name);
    EXPECT_EQ(row(other).handler, r.handler) << other;
    EXPECT_EQ(row(other).argCount, r.argCount) << other;
    ++twins;
  }
  EXPECT_GT(twins, 0);
  EXPECT_EQ(row("make_color_rgb").handler, row("make_colour_rgb").handler);
}

// The families built so far replace the pending handler of each of their
// rows; the rows of families still to come keep it, so a call reports it.
TEST_F(GraphicsBuiltinsTest, BuiltFamiliesHoldTheirOwnHandlers) {
  const char* const built[] = {"display_", "window_", "screen_save", "surface_", "draw_surface", "draw_sprite",
                               "draw_background", "draw_enable_drawevent", "draw_enable_swf_aa",
                               "draw_set_swf_aa_level", "draw_get_swf_aa_level", "shader_enable_corner_id",
                               "draw_shape", "collision_shape",
                               // colour, blending, clearing, primitives and the primitive buffer
                               "make_colo", "colour_get_", "color_get_", "merge_colo", "draw_set_colo",
                               "draw_get_colo", "draw_set_alpha", "draw_get_alpha", "draw_set_blend_mode",
                               "draw_clear", "draw_getpixel", "draw_set_circle_precision", "draw_point",
                               "draw_line", "draw_rectangle", "draw_roundrect", "draw_triangle", "draw_circle",
                               "draw_ellipse", "draw_arrow", "draw_button", "draw_healthbar", "draw_path",
                               "draw_primitive_", "draw_vertex",
                               // text
                               "draw_text", "draw_set_font", "draw_set_halign", "draw_set_valign", "string_width",
                               "string_height",
                               // textures of assets, UVs and texture settings
                               "sprite_get_texture", "sprite_get_uvs", "background_get_", "font_get_texture",
                               "font_get_uvs", "texture_",
                               // skeleton animation control and drawing
                               "skeleton_animation_set", "skeleton_animation_get", "skeleton_animation_mix",
                               "skeleton_animation_clear", "skeleton_skin_set", "skeleton_skin_get",
                               "skeleton_attachment_", "skeleton_collision_draw_set", "draw_skeleton"};
  for (const auto& [name, r] : rows_) {
    bool isBuilt = false;
    for (const char* prefix : built) isBuilt = isBuilt || name.rfind(prefix, 0) == 0;
    if (!isBuilt) continue;
    SCOPED_TRACE(name);
    EXPECT_NE(r.handler, Function_NotAvailable);
  }
  for (const char* pending : {"tile_add", "draw_self"}) {
    SCOPED_TRACE(pending);
    EXPECT_EQ(row(pending).handler, Function_NotAvailable);
  }
}

}  // namespace
