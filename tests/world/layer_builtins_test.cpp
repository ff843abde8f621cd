// The layer, tile and tilemap built-ins as registered by InitLayerFunctions:
// every row's registered count, its wrong-count report and the result it
// leaves, the five rows that check no count, and the element-type checks.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "builtin_call.h"
#include "layer_format_fixture.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"
#include "world/instance.h"
#include "world/layer.h"
#include "world/layer_builtins.h"
#include "world/room.h"

namespace {

// One registration: the count it is registered with, an argument count the
// handler refuses, the report (empty: the name and "() - wrong number of
// arguments") and the result then left: a number, false, or an array
// holding the number.
enum Kind { kNumber, kBool, kArray };
// The row test reads every field of this. Kind comes last with a default of kNumber, so rows
// leaving a plain number can omit it; only the ones leaving an array or a bool spell it out.
struct Row {
  const char* name;
  int registered;
  // A negative value marks a handler that checks no count, and the row test then makes no call for
  // it. It is a separate convention from registered, where -1 is what layer_create is registered
  // with.
  int wrongCount;
  // Written without the "ERROR!!! :: " prefix and the closing newline, which the test adds.
  // tilemap_set's text has a newline of its own, so its full report ends in two.
  const char* text;
  // The number read from the result after the refused call. With kBool it is the bool's numeric
  // value, and with kArray it is element 0 of the array.
  double preset;
  Kind kind = kNumber;
};

// The most common preset. Rows with 0 or -4 give their own number, so a change here must hold for
// every handler whose row uses it.
constexpr double kNone = -1;

// The table of the registrations, in registration order.
const Row kRows[] = {
    {"layer_get_id", 1, 0, "", kNone},
    {"layer_get_id_at_depth", 1, 2, "layer_get_id_at_depth() - takes a single argument", kNone, kArray},
    {"layer_get_depth", 1, 2, "", kNone},
    {"layer_create", -1, 0, "layer_create() - must have at least 1 argument", kNone},
    {"layer_destroy", 1, 0, "", kNone},
    {"layer_destroy_instances", 1, 2, "layer_destroy_instances() - takes one argument", kNone},
    {"layer_add_instance", 2, 1, "", kNone},
    {"layer_has_instance", 2, 3, "", kNone},
    {"layer_set_visible", 2, 1, "", kNone},
    {"layer_get_visible", 1, 2, "", 0},
    {"layer_exists", 1, 0, "", 0},
    {"layer_x", 2, 1, "", kNone},
    {"layer_y", 2, 3, "", kNone},
    {"layer_hspeed", 2, 1, "", kNone},
    {"layer_vspeed", 2, 1, "", kNone},
    {"layer_get_x", 1, 2, "", 0},
    {"layer_get_y", 1, 0, "", 0},
    {"layer_get_hspeed", 1, 2, "", 0},
    {"layer_get_vspeed", 1, 2, "", 0},
    {"layer_script_begin", 2, 1, "", kNone},
    {"layer_script_end", 2, 1, "", kNone},
    {"layer_shader", 2, 1, "", kNone},
    {"layer_get_script_begin", 1, 2, "", kNone},
    {"layer_get_script_end", 1, 2, "", kNone},
    {"layer_get_shader", 1, 2, "", kNone},
    {"layer_get_all", 0, 1, "layer_get_all() - doesn't take any arguments", kNone},
    {"layer_get_all_elements", 1, 2, "layer_get_all_elements() - takes one argument", kNone},
    {"layer_get_name", 1, 0, "layer_get_name() - takes a layer name or ID", kNone},
    {"layer_depth", 2, 1, "layer_depth() - wrong number of parameters", kNone},
    {"layer_get_element_layer", 1, 2, "layer_get_element_layer() - takes a single parameter", kNone},
    {"layer_get_element_type", 1, 2, "layer_get_element_type() - takes a single parameter", kNone},
    {"layer_element_move", 2, 1, "layer_element_move() - takes two parameters", kNone},
    {"layer_instance_get_instance", 1, 2, "", -4},
    {"instance_activate_layer", 1, 2, "", 0},
    {"instance_deactivate_layer", 1, 2, "", 0},
    {"layer_set_target_room", 1, -1, "", 0},
    {"layer_get_target_room", 0, -1, "", 0},
    {"layer_reset_target_room", 0, -1, "", 0},
    {"layer_force_draw_depth", 2, 1, "layer_force_draw_depth() - takes two parameters", kNone},
    {"layer_is_draw_depth_forced", 0, -1, "", 0},
    {"layer_get_forced_depth", 0, -1, "", 0},
    {"layer_background_get_id", 1, 2, "", kNone},
    {"layer_background_exists", 2, 1, "", 0},
    {"layer_background_create", 2, 1, "", kNone},
    {"layer_background_destroy", 1, 2, "", kNone},
    {"layer_background_visible", 2, 1, "", kNone},
    {"layer_background_htiled", 2, 1, "", kNone},
    {"layer_background_vtiled", 2, 1, "", kNone},
    {"layer_background_stretch", 2, 1, "", kNone},
    {"layer_background_xscale", 2, 1, "", kNone},
    {"layer_background_yscale", 2, 1, "", kNone},
    {"layer_background_alpha", 2, 1, "", kNone},
    {"layer_background_index", 2, 1, "", kNone},
    {"layer_background_speed", 2, 1, "", kNone},
    {"layer_background_blend", 2, 1, "", kNone},
    {"layer_background_sprite", 2, 1, "", kNone},
    {"layer_background_change", 2, 1, "", kNone},
    {"layer_background_get_visible", 1, 2, "", kNone},
    {"layer_background_get_sprite", 1, 2, "", kNone},
    {"layer_background_get_htiled", 1, 2, "", kNone},
    {"layer_background_get_vtiled", 1, 2, "", kNone},
    {"layer_background_get_stretch", 1, 2, "", kNone},
    {"layer_background_get_xscale", 1, 2, "", kNone},
    {"layer_background_get_yscale", 1, 2, "", kNone},
    {"layer_background_get_blend", 1, 2, "", kNone},
    {"layer_background_get_alpha", 1, 2, "", kNone},
    {"layer_background_get_index", 1, 2, "", kNone},
    {"layer_background_get_speed", 1, 2, "", kNone},
    {"layer_sprite_get_id", 2, 1, "", kNone},
    {"layer_sprite_exists", 2, 1, "", 0},
    {"layer_sprite_create", 4, 3, "", kNone},
    {"layer_sprite_destroy", 1, 2, "", kNone},
    {"layer_sprite_change", 2, 1, "", kNone},
    {"layer_sprite_index", 2, 1, "", kNone},
    {"layer_sprite_speed", 2, 1, "", kNone},
    {"layer_sprite_xscale", 2, 1, "", kNone},
    {"layer_sprite_yscale", 2, 1, "", kNone},
    {"layer_sprite_angle", 2, 1, "", kNone},
    {"layer_sprite_alpha", 2, 1, "", kNone},
    {"layer_sprite_x", 2, 1, "", kNone},
    {"layer_sprite_y", 2, 1, "", kNone},
    {"layer_sprite_blend", 2, 1, "", kNone},
    {"layer_sprite_get_sprite", 1, 2, "", kNone},
    {"layer_sprite_get_index", 1, 2, "", kNone},
    {"layer_sprite_get_speed", 1, 2, "", kNone},
    {"layer_sprite_get_xscale", 1, 2, "", kNone},
    {"layer_sprite_get_yscale", 1, 2, "", kNone},
    {"layer_sprite_get_angle", 1, 2, "", kNone},
    {"layer_sprite_get_blend", 1, 2, "", kNone},
    {"layer_sprite_get_alpha", 1, 2, "", kNone},
    {"layer_sprite_get_x", 1, 2, "", kNone},
    {"layer_sprite_get_y", 1, 2, "", kNone},
    {"layer_tile_exists", 2, 3, "layer_tile_exists() - takes one or two parameters", 0},
    {"layer_tile_create", 8, 7, "", kNone},
    {"layer_tile_destroy", 1, 2, "", kNone},
    {"layer_tile_change", 2, 1, "", kNone},
    {"layer_tile_x", 2, 1, "", kNone},
    {"layer_tile_y", 2, 1, "", kNone},
    {"layer_tile_xscale", 2, 1, "", kNone},
    {"layer_tile_yscale", 2, 1, "", kNone},
    {"layer_tile_alpha", 2, 1, "", kNone},
    {"layer_tile_blend", 2, 1, "", kNone},
    {"layer_tile_visible", 2, 1, "", kNone},
    {"layer_tile_region", 5, 4, "", kNone},
    {"layer_tile_get_sprite", 1, 2, "", kNone},
    {"layer_tile_get_x", 1, 2, "", kNone},
    {"layer_tile_get_y", 1, 2, "", kNone},
    {"layer_tile_get_xscale", 1, 2, "", kNone},
    {"layer_tile_get_yscale", 1, 2, "", kNone},
    {"layer_tile_get_blend", 1, 2, "", kNone},
    {"layer_tile_get_alpha", 1, 2, "", kNone},
    {"layer_tile_get_visible", 1, 2, "", kNone},
    {"layer_tile_get_region", 1, 2, "", kNone},
    {"layer_tilemap_get_id", 1, 2, "", kNone},
    {"layer_tilemap_exists", 2, 1, "", 0},
    {"layer_tilemap_create", 6, 5, "", kNone},
    {"layer_tilemap_destroy", 1, 2, "", kNone},
    {"tilemap_tileset", 2, 1, "", kNone},
    {"tilemap_x", 2, 1, "", kNone},
    {"tilemap_y", 2, 1, "", kNone},
    {"tilemap_get_tileset", 1, 2, "", kNone},
    {"tilemap_get_width", 1, 2, "", kNone},
    {"tilemap_get_height", 1, 2, "", kNone},
    {"tilemap_get_x", 1, 2, "", kNone},
    {"tilemap_get_y", 1, 2, "", kNone},
    {"tilemap_get_tile_width", 1, 2, "", kNone},
    {"tilemap_get_tile_height", 1, 2, "", kNone},
    {"tilemap_get_frame", 1, 2, "", kNone},
    // Registered with one argument; the handlers require two.
    {"tilemap_set_width", 1, 1, "", kNone},
    {"tilemap_set_height", 1, 1, "", kNone},
    {"tilemap_set_mask", 2, 1, "", kNone},
    {"tilemap_get_mask", 1, 2, "", kNone},
    {"tilemap_set_global_mask", 1, 2, "", kNone},
    {"tilemap_get_global_mask", 0, -1, "", 0},
    {"tilemap_get", 3, 2, "", kNone},
    {"tilemap_set", 4, 3, "tilemap_set() - wrong number of arguments\n", 0, kBool},
    {"tilemap_get_at_pixel", 3, 2, "", kNone},
    {"tilemap_set_at_pixel", 4, 3, "", 0, kBool},
    {"tilemap_get_cell_x_at_pixel", 3, 2, "", kNone},
    {"tilemap_get_cell_y_at_pixel", 3, 2, "", kNone},
    {"tilemap_clear", 2, 1, "", kNone},
    {"draw_tilemap", 3, 2, "", kNone},
    {"tile_get_index", 1, 2, "tilemap_tile_get_index() - wrong number of arguments", kNone},
    {"tile_get_empty", 1, 2, "tilemap_tile_get_empty() - wrong number of arguments", kNone},
    {"tile_get_mirror", 1, 2, "tilemap_tile_get_mirror() - wrong number of arguments", kNone},
    {"tile_get_flip", 1, 2, "tilemap_tile_get_flip() - wrong number of arguments", kNone},
    {"tile_get_rotate", 1, 2, "tilemap_tile_get_rotate() - wrong number of arguments", kNone},
    {"tile_set_index", 2, 1, "", kNone},
    {"tile_set_empty", 1, 2, "", kNone},
    {"tile_set_mirror", 2, 1, "", kNone},
    {"tile_set_flip", 2, 1, "", kNone},
    {"tile_set_rotate", 2, 1, "", kNone},
    {"draw_tile", 5, 4, "", kNone},
};

// Gives each test a running room with one layer and a function table holding the layer rows alone.
// Tests change process-wide state (the run room, the target room, the forced depth, the two change
// queues), so whatever a new test touches there must also be put back in TearDown.
class LayerBuiltinsTest : public LayerFormatTest {
 protected:
  void SetUp() override {
    LayerFormatTest::SetUp();
    quiet_ = std::make_unique<QuietErrors>();
    // Rows left in the table by anything earlier would break the exact comparison of
    // Function_Count with the table's size.
    Function_Clear();
    InitLayerFunctions();
    // The built-ins take no room argument, so this global is how they reach room_ while no target
    // room is set.
    g_RunRoom = &room_;
    layer_ = Layer_Create(&room_, 0, "L");
  }
  // Undoes SetUp in an order that matters: layers go before the instances their elements refer to,
  // the run room pointer is dropped before room_ itself ends, and the base class is torn down
  // last.
  void TearDown() override {
    // Instance elements carry a pointer to their instance, so they are freed while those instances
    // still exist. layer_ must not be used after this.
    Layer_FreeAll(&room_);
    for (CInstance* i : instances_) {
      // The id is taken out of the hash only if it still leads to this very instance, so an entry
      // that has gone, or that belongs to another instance with the same id, is left alone.
      if (Instance_Find(i->i_id) == i) Instance_RemoveFromIdHash(i->i_id);
      delete i;
    }
    // The tests check exact queue counts and some end with entries still queued; the activation
    // test, for example, leaves three. Without these two clears the next test would start from a
    // count above 0 and from entries for deleted instances.
    g_ActivationChangeQueue.Clear();
    g_DepthChangeQueue.Clear();
    // Removes the rooms a test made with Room_Add, along with their layers. room_ is a plain
    // member and ends with the fixture instead.
    Room_FreeAll();
    // -1 is the value layer_reset_target_room leaves as well, so the next test's built-ins work on
    // the run room again.
    Layer_SetTargetRoom(-1);
    g_LayerForceDrawDepth = false;
    g_LayerForcedDepth = 0;
    g_RunRoom = nullptr;
    Function_Clear();
    // Released before the base tear-down because it was made after the base set-up.
    quiet_.reset();
    LayerFormatTest::TearDown();
  }

  // Passes all arguments as reals. The result belongs to the caller, who must free it when it can
  // be an array, as the row test does; tests that read only a number skip that.
  RValue Call(const char* name, std::vector<double> numbers) { return CallBuiltin(name, numbers); }
  // Returns the new element's id, which is what the built-ins expect as their element argument,
  // converted to double.
  int32_t Add(uint32_t type) { return Layer_AddElement(&room_, layer_, Layer_NewElement(type), true); }

  // An instance without an object on layer_, in the id hash.
  CInstance* Spawn(int32_t id) {
    auto* i = new CInstance(0, 0, id, -1, false);
    Instance_AddToIdHash(id, i);
    // From here the fixture owns the instance and deletes it in TearDown, so a test must not
    // delete it itself.
    instances_.push_back(i);
    // The new element lands at the front of the layer, so spawning 100001, 100002 and 100003 gives
    // the order 100003, 100002, 100001.
    Layer_AddInstanceToLayer(&room_, layer_, i);
    return i;
  }
  // The instance ids of layer_'s instance elements, front to back.
  std::vector<int32_t> Order() const {
    std::vector<int32_t> out;
    // Other element types are skipped before the cast, since only an instance element has an
    // instanceId to read.
    for (const CLayerElementBase* e = layer_->firstElement; e != nullptr; e = e->next)
      if (e->type == LAYER_ELEMENT_INSTANCE) out.push_back(static_cast<const CLayerInstanceElement*>(e)->instanceId);
    return out;
  }

  CRoom room_;
  // Belongs to room_ and is freed with its layers, so it is never deleted through this pointer.
  CLayer* layer_ = nullptr;
  std::unique_ptr<QuietErrors> quiet_;
  std::vector<CInstance*> instances_;
};

// Walks the table once per registration: look the name up, compare the registered count, then call
// with a refused count and check the report, the kind of the result and its value.
TEST_F(LayerBuiltinsTest, EveryRowHasItsCountReportAndPreset) {
  // This catches a registration the table lacks; the lookup in the loop catches the opposite, a
  // table name that was not registered. A new built-in therefore needs a row here too.
  EXPECT_EQ(Function_Count(), int(std::size(kRows))) << "rows registered besides the table's";
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    int id = -1;
    ASSERT_TRUE(Function_Find(row.name, &id));
    const char* name;
    BuiltinFunction handler;
    // No row is registered with -2, so a count that was not filled in cannot pass for a real one.
    // -1 would not do, as layer_create uses it.
    int count = -2;
    Function_GetInfo(id, &name, &handler, &count);
    EXPECT_EQ(count, row.registered);
    // Besides having nothing to check, a negative count must not reach the size_t conversion
    // below, where -1 would become a huge vector size.
    if (row.wrongCount < 0) continue;
    // The report is compared with the whole captured text, so output from the previous row has to
    // go first.
    console_.lines.clear();
    // Builds wrongCount arguments, each 1.0: layer_tile_create gets seven of them instead of
    // eight, and layer_get_id gets an empty list.
    RValue r = Call(row.name, std::vector<double>(size_t(row.wrongCount), 1.0));
    // For layer_get_id the fallback gives "layer_get_id() - wrong number of arguments".
    // tile_get_index has to spell its text out because its report names tilemap_tile_get_index.
    const std::string text = *row.text != 0 ? row.text : std::string(row.name) + "() - wrong number of arguments";
    EXPECT_EQ(console_.lines, "ERROR!!! :: " + text + "\n");
    // Indexed by Kind, so the order here must follow the enum's order.
    const uint32_t kinds[] = {VALUE_REAL, VALUE_BOOL, VALUE_ARRAY};
    ASSERT_EQ(RValue_Kind(&r), kinds[row.kind]);
    // For an array this points into r, which is why r is freed only after the value has been
    // compared.
    const RValue* value = row.kind == kArray ? RValue_GetArrayElement(&r, 0) : &r;
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->val, row.preset);
    RValue_Free(&r);
  }
}

TEST_F(LayerBuiltinsTest, FiveRowsCheckNoCount) {
  // The two extra arguments are ignored and the first one, 5, still becomes the target room, as
  // the next call reads back.
  Call("layer_set_target_room", {5, 1, 1});
  RValue r = Call("layer_get_target_room", {1, 2});
  EXPECT_EQ(r.val, 5);
  Call("layer_reset_target_room", {7});
  // Read through the C++ function, since this shows the stored index itself went back to -1,
  // whatever the built-in returned.
  EXPECT_EQ(Layer_TargetRoomIndex(), -1);
  g_LayerForceDrawDepth = true;
  g_LayerForcedDepth = 33;
  EXPECT_EQ(Call("layer_is_draw_depth_forced", {1}).val, 1);
  EXPECT_EQ(Call("layer_get_forced_depth", {1, 2, 3}).val, 33);
  // Checked once after all five have been called with surplus arguments; a report from any of them
  // would show up here.
  EXPECT_EQ(console_.lines, "");
  // The setters leave the result as the caller gave it.
  EXPECT_EQ(Call("layer_set_target_room", {2}).val, 0);
  EXPECT_EQ(Call("layer_reset_target_room", {}).val, 0);
}

// A getter on an element of another type gives its property's default.
TEST_F(LayerBuiltinsTest, GettersOnAnotherElementTypeGiveTheirDefaults) {
  // Two types are needed because no getter can be tested on its own kind: the tilemap serves the
  // background, sprite, tile and instance getters, and the tile serves the tilemap getters.
  const int32_t tilemap = Add(LAYER_ELEMENT_TILEMAP);
  const int32_t tile = Add(LAYER_ELEMENT_TILE);
  struct Getter {
    const char* name;
    double def;
  };
  // These are fallbacks for a mismatched element, not the values a new element starts with:
  // layer_sprite_get_blend and layer_sprite_get_alpha give 0 here, but -1 and 1 on a sprite just
  // made.
  const Getter kOnTilemap[] = {
      {"layer_background_get_visible", 1}, {"layer_background_get_sprite", -1}, {"layer_background_get_htiled", 0},
      {"layer_background_get_vtiled", 0},  {"layer_background_get_stretch", 0}, {"layer_background_get_xscale", 1},
      {"layer_background_get_yscale", 1},  {"layer_background_get_blend", 0},   {"layer_background_get_alpha", 0},
      {"layer_background_get_index", -1},  {"layer_background_get_speed", 0},   {"layer_sprite_get_sprite", -1},
      {"layer_sprite_get_index", -1},      {"layer_sprite_get_speed", 0},       {"layer_sprite_get_xscale", 1},
      {"layer_sprite_get_yscale", 1},      {"layer_sprite_get_angle", 0},       {"layer_sprite_get_blend", 0},
      {"layer_sprite_get_alpha", 0},       {"layer_sprite_get_x", 0},           {"layer_sprite_get_y", 0},
      {"layer_tile_get_sprite", -1},       {"layer_tile_get_x", 0},             {"layer_tile_get_y", 0},
      {"layer_tile_get_xscale", 1},        {"layer_tile_get_yscale", 1},        {"layer_tile_get_blend", 0},
      {"layer_tile_get_alpha", 0},         {"layer_tile_get_visible", 0},       {"layer_tile_get_region", -1},
      {"layer_instance_get_instance", -4},
  };
  for (const Getter& g : kOnTilemap) {
    SCOPED_TRACE(g.name);
    EXPECT_EQ(Call(g.name, {double(tilemap)}).val, g.def);
  }
  // These share the one default, -1, so a list of names is enough.
  for (const char* name : {"tilemap_get_tileset", "tilemap_get_width", "tilemap_get_height", "tilemap_get_x",
                           "tilemap_get_y", "tilemap_get_mask", "tilemap_get_frame"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Call(name, {double(tile)}).val, -1);
  }
  // Setters on another type change nothing.
  Call("layer_sprite_x", {double(tile), 50});
  Call("tilemap_x", {double(tile), 50});
  // Had either setter written to the tile's x, this would read 50.
  EXPECT_EQ(Call("layer_tile_get_x", {double(tile)}).val, 0);
}

// Creates one element of each kind through the built-ins and reads back both the arguments given
// and the values no argument sets, such as blend, alpha, speed and scale.
TEST_F(LayerBuiltinsTest, MadeElementsStartWithTheirFreshValues) {
  const RValue bg = Call("layer_background_create", {double(layer_->id), 3});
  EXPECT_EQ(Call("layer_background_get_blend", {bg.val}).val, -1);
  EXPECT_EQ(Call("layer_background_get_speed", {bg.val}).val, 1);
  EXPECT_EQ(Call("layer_background_get_sprite", {bg.val}).val, 3);
  // The arguments after the layer id are x 4, y 5 and sprite 2, so the y read back below must be
  // 5.
  const RValue spr = Call("layer_sprite_create", {double(layer_->id), 4, 5, 2});
  EXPECT_EQ(Call("layer_sprite_get_blend", {spr.val}).val, -1);
  EXPECT_EQ(Call("layer_sprite_get_alpha", {spr.val}).val, 1);
  EXPECT_EQ(Call("layer_sprite_get_y", {spr.val}).val, 5);
  const RValue tile = Call("layer_tile_create", {double(layer_->id), 1, 2, 3, 4, 5, 6, 7});
  EXPECT_EQ(Call("layer_tile_get_visible", {tile.val}).val, 1);
  EXPECT_EQ(Call("layer_tile_get_alpha", {tile.val}).val, 1);
  EXPECT_EQ(Call("layer_tile_get_xscale", {tile.val}).val, 1);
  // Destroying a made element of a dynamic layer destroys the layer too.
  CLayer* dynamic = Layer_CreateDynamic(&room_, 9);
  // The id is copied now because the layer is gone by the time it is looked up, and dynamic can no
  // longer be read then.
  const int32_t dynamicId = dynamic->id;
  // This is the only element on the dynamic layer, so destroying it leaves that layer empty.
  const RValue lone = Call("layer_sprite_create", {double(dynamicId), 0, 0, 0});
  Call("layer_sprite_destroy", {lone.val});
  EXPECT_EQ(Layer_FindById(&room_, dynamicId), nullptr);
  Call("layer_tile_destroy", {tile.val});
  // Called with the element id alone: the row is registered with two arguments, but its own report
  // allows one or two.
  EXPECT_EQ(Call("layer_tile_exists", {tile.val}).val, 0);
  EXPECT_NE(Layer_FindById(&room_, layer_->id), nullptr) << "a room layer stays";
}

// Deactivation walks from the front and stops at the first instance already
// deactivated; activation walks from the back and stops at the first active
// one. Each changed instance is queued once.
TEST_F(LayerBuiltinsTest, ActivationByLayerStopsAtTheFirstUnchangedInstance) {
  CInstance* a = Spawn(100001);
  CInstance* b = Spawn(100002);
  CInstance* c = Spawn(100003);
  ASSERT_EQ(Order(), (std::vector<int32_t>{100003, 100002, 100001}));
  // Called directly, this moves the element but queues nothing, which is why the count below is 2
  // and not 3.
  a->SetDeactivated(true);  // to the back: c, b, a
  // The walk changes c and b and stops at a. Each changed element moves to the back in turn, so
  // the order ends as a, c, b.
  EXPECT_EQ(Call("instance_deactivate_layer", {double(layer_->id)}).val, 0);
  EXPECT_TRUE(b->i_deactivated && c->i_deactivated);
  EXPECT_EQ(g_ActivationChangeQueue.count, 2);
  g_ActivationChangeQueue.Clear();
  // An active element behind the deactivated ones ends the activation walk.
  b->SetDeactivated(false);  // to the front
  auto* be = static_cast<CLayerElementBase*>(room_.instanceElementIds.Find(100002));
  ASSERT_NE(be, nullptr);
  // The setter keeps active elements in front of deactivated ones, which is what lets both walks
  // stop early. Relinking by hand makes an order the setter would not, so that the early stop can
  // be seen.
  Layer_Unlink(layer_, be);
  Layer_LinkBack(layer_, be);  // a, c, then the active b
  Call("instance_activate_layer", {double(layer_->id)});
  EXPECT_TRUE(a->i_deactivated && c->i_deactivated);
  // The walk met the active b first and ended at once, so a and c were neither changed nor queued.
  EXPECT_EQ(g_ActivationChangeQueue.count, 0);
  // With b deactivated too, nothing stops the walk from the back, and the next call reaches all
  // three.
  b->SetDeactivated(true);
  Call("instance_activate_layer", {double(layer_->id)});
  EXPECT_FALSE(a->i_deactivated || b->i_deactivated || c->i_deactivated);
  EXPECT_EQ(g_ActivationChangeQueue.count, 3);
}

TEST_F(LayerBuiltinsTest, LayerDepthQueuesItsInstancesForTheResort) {
  CInstance* a = Spawn(100001);
  CInstance* b = Spawn(100002);
  Call("layer_depth", {double(layer_->id), 25});
  EXPECT_EQ(layer_->depth, 25);
  EXPECT_EQ(a->i_depth, 25);
  EXPECT_EQ(b->i_depth, 25);
  // One entry for each instance. Only the queueing is checked: the lists are not sorted again
  // here.
  EXPECT_EQ(g_DepthChangeQueue.count, 2);
}

// In another room (the target room's template) layer_add_instance adds an
// unprepared element with the id, taking it off its old layer there; the
// room being played is not touched.
TEST_F(LayerBuiltinsTest, AddInstanceToTheTargetRoomsTemplate) {
  CInstance* a = Spawn(100001);
  // The index, not the pointer, is what layer_set_target_room takes, so it is kept for the call
  // below.
  const int32_t index = Room_Add();
  CRoom* other = Room_Get(index);
  ASSERT_NE(other, nullptr);
  CLayer* first = Layer_Create(other, 0, "First");
  CLayer* second = Layer_Create(other, 5, "Second");
  Call("layer_set_target_room", {double(index)});
  Call("layer_add_instance", {double(first->id), 100001});
  // The same id goes to a second layer of that room, so the element must leave First: the counts
  // become 0 and 1, not 1 and 1.
  Call("layer_add_instance", {double(second->id), 100001});
  EXPECT_EQ(first->elementCount, 0);
  // Stops the test if the layer is empty, because the lines below read through firstElement.
  ASSERT_EQ(second->elementCount, 1);
  const auto* e = static_cast<const CLayerInstanceElement*>(second->firstElement);
  EXPECT_EQ(e->instanceId, 100001);
  EXPECT_FALSE(e->prepared);
  // The template's element knows its instance by id only, even though an instance with that id is
  // alive in the running room.
  EXPECT_EQ(e->instance, nullptr);
  EXPECT_EQ(a->i_layerId, layer_->id) << "the instance playing stays where it is";
  // Without this the two calls below would still look in the other room, and the results would be
  // the reverse of those expected.
  Call("layer_reset_target_room", {});
  EXPECT_EQ(Call("layer_exists", {double(second->id)}).val, 0);
  EXPECT_EQ(Call("layer_has_instance", {double(layer_->id), 100001}).val, 1);
}

}  // namespace
