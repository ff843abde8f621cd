// The runner's commands for the actions: wrapping instances around the room
// (a game with a 32 x 32 sprite, loaded through the start-up's chunk
// readers) and the release-mode handler swap in the built-in table.
#include <gtest/gtest.h>


#include "gamepack/source.h"
#include "loaded_game.h"
#include "runner/run_commands.h"
#include "vm/function_table.h"
#include "world/instance.h"
#include "world/room.h"

namespace {

class RunCommands : public LoadedGameTest {
 protected:
  // Loads a game of one 32 x 32 sprite.
  void LoadSpriteGame() {
    // The game has no rooms of its own; the wrap test supplies one. The sprite is the first
    // resource, so the cases refer to it as index 0.
    const gamepack::BuildResult built = gamepack::BuildFromSource(
        "[header]\nbytecode 16\nname \"wrap\"\nrooms 0\n\n[sprite spr]\nsize 32 32\n"
        "frame 0 0 32 32 0 0 32 32 32 32 0\n",
        "wrap.gsrc");
    ASSERT_FALSE(built.data.empty());
    ASSERT_TRUE(Load(built.data)) << console.output.lines;
  }
};

// An axis wraps only if its flag is set and the instance is outside the room and moving outwards.
// It then shifts by the room's size plus the scaled sprite size: -10 + 640 + 32 = 662 on the left,
// 490 - 480 - 64 = -54 at the bottom with scale 2. The scale keeps its sign, so the mirrored
// sprite gives -10 + 640 - 32 = 598.
TEST_F(RunCommands, WrapTable) {
  LoadSpriteGame();
  CRoom room;
  room.width = 640;
  room.height = 480;
  // The current room is a global pointer and `room` lives on the stack, so the old value must be
  // back before the test returns.
  CRoom* previous = g_RunRoom;
  g_RunRoom = &room;
  struct Case {
    const char* what;
    int sprite;
    float scale, x, y, hspeed, vspeed;
    bool horizontal, vertical;
    float wantX, wantY;
  } cases[] = {
      {"left past 0 by a 32-pixel sprite", 0, 1, -10, 100, -2, 0, true, false, 662, 100},
      {"not moving stays outside", 0, 1, -10, 100, 0, 0, true, true, -10, 100},
      {"right past the width", 0, 1, 650, 100, 3, 0, true, false, -22, 100},
      {"mirrored sprite: negative width", 0, -1, -10, 100, -2, 0, true, false, 598, 100},
      {"up past 0", 0, 1, 100, -5, 0, -1, false, true, 100, 507},
      {"down past the height", 0, 2, 100, 490, 0, 4, false, true, 100, -54},
      {"both", 0, 1, -1, -1, -1, -1, true, true, 671, 511},
      {"horizontal flag only", 0, 1, -1, -1, -1, -1, true, false, 671, -1},
      {"no sprite", -1, 1, -10, 100, -2, 0, true, false, 630, 100},
  };
  for (const Case& c : cases) {
    // Each case gets an instance of its own, because the command changes the position in place.
    CInstance inst(c.x, c.y, 100001, 0, false);
    inst.i_spriteindex = c.sprite;
    inst.i_imagescalex = inst.i_imagescaley = c.scale;
    inst.i_hspeed = c.hspeed;
    inst.i_vspeed = c.vspeed;
    Command_MoveWrap(&inst, c.horizontal, c.vertical);
    EXPECT_FLOAT_EQ(inst.i_x, c.wantX) << c.what;
    EXPECT_FLOAT_EQ(inst.i_y, c.wantY) << c.what;
  }
  g_RunRoom = previous;
}

TEST_F(RunCommands, ReleaseModeSwapsTheCheckedHandlers) {
  LoadSpriteGame();
  const char* names[] = {"ds_grid_get",   "ds_grid_set",    "vertex_position", "vertex_position_3d", "vertex_colour",
                         "vertex_color",  "vertex_argb",    "vertex_texcoord", "vertex_normal",      "vertex_float1",
                         "vertex_float2", "vertex_float3",  "vertex_float4",   "vertex_ubyte4",      "vertex_submit",
                         "vertex_freeze"};
  // Looks the name up again on every call, so it returns the handler the table holds at that
  // moment.
  auto handlerOf = [](const char* name) {
    int id = -1;
    EXPECT_TRUE(Function_Find(name, &id)) << name;
    const char* found;
    BuiltinFunction handler = nullptr;
    int argCount;
    Function_GetInfo(id, &found, &handler, &argCount);
    return handler;
  };
  // These handlers are recorded before the first switch and serve as the reference for both
  // directions.
  BuiltinFunction checked[std::size(names)];
  for (size_t i = 0; i < std::size(names); ++i) checked[i] = handlerOf(names[i]);
  Run_SetReleaseMode(true);
  for (size_t i = 0; i < std::size(names); ++i) EXPECT_NE(handlerOf(names[i]), checked[i]) << names[i];
  // Switching back must restore the very same handlers, not merely different ones. It also leaves
  // the shared table in its checked state for later tests.
  Run_SetReleaseMode(false);
  for (size_t i = 0; i < std::size(names); ++i) EXPECT_EQ(handlerOf(names[i]), checked[i]) << names[i];
}

}  // namespace
