// Room drawing and the sprite drawing built-ins on the real renderer: a room
// built here with instances of objects read from a gamepack game, drawn by
// DrawRoom into the offscreen window, read back and compared with ImageMagick
// compositions of the same frames. Draw events run native code that calls
// the built-ins through the function table.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/mem_alloc.h"
#include "gamepack/game_builder.h"
#include "gamepack/objects.h"
#include "gamepack/sprites.h"
#include "gamepack/texture_pages.h"
#include "graphics/camera.h"
#include "graphics/draw_builtins.h"
#include "graphics/graphics_start_hooks.h"
#include "graphics/graphics_start.h"
#include "graphics/sprite.h"
#include "graphics/sprite_services.h"
#include "graphics_core_fixture.h"
#include "render/device.h"
#include "render/draw_services.h"
#include "render/vertex_batch.h"
#include "test_util.h"
#include "world_fixture.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"
#include "world/event.h"
#include "world/instance.h"
#include "world/object.h"
#include "world/object_lists.h"
#include "world/room.h"
#include "world/room_draw.h"
#include "world/world_state.h"
#include "../support/oracle.h"

namespace {

constexpr int kScreen = 64;
constexpr int kFrame = 8;
constexpr int kFrames = 5;

// Frames 0-2 solid red, green, blue; 3 four coloured quadrants (white,
// yellow / cyan, magenta: every rotation and mirror differs); 4 white.
// Red in the lowest byte.
uint32_t framePixel(int frame, int x, int y) {
  static const uint32_t solid[] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0, 0xFFFFFFFFu};
  if (frame != 3) return solid[frame];
  static const uint32_t quad[2][2] = {{0xFFFFFFFFu, 0xFF00FFFFu}, {0xFFFFFF00u, 0xFFFF00FFu}};
  return quad[y / 4][x / 4];
}

// The current room seen by the views.
class TestViewRoom final : public IViewRoom {
 public:
  bool HasRoom() override { return g_RunRoom != nullptr; }
  int32_t Width() override { return g_RunRoom->width; }
  int32_t Height() override { return g_RunRoom->height; }
  bool ViewsEnabled() override { return g_RunRoom != nullptr && g_RunRoom->viewsEnabled; }
  RoomView* View(int index) override { return g_RunRoom != nullptr ? &g_RunRoom->views[index] : nullptr; }
};

struct DrawCall {
  int type, number, view, id;
  bool operator==(const DrawCall&) const = default;
};
std::ostream& operator<<(std::ostream& os, const DrawCall& c) {
  return os << "{" << c.type << "/" << c.number << " view " << c.view << " id " << c.id << "}";
}

std::vector<DrawCall> s_calls;
std::function<void(CInstance*)> s_drawCode;
std::function<void(CInstance*)> s_guiCode;  // the Draw GUI event's
// What the depth merge drew, in order: "i<x>" an instance at x, "t<x>" a
// tile at x, "p<depth>" the particle systems of a depth.
std::vector<std::string> s_drawn;

// Particle systems at the depths listed, highest first.
std::vector<float> s_particleDepths;
float particleAfter(float depth) {
  for (float d : s_particleDepths)
    if (d < depth) return d;
  return -1e9f;
}

void drawEventCode(CInstance* self, CInstance*) {
  CInstance* i = World_AsInstance(self);
  s_calls.push_back({g_EventContext.eventType, g_EventContext.eventNumber, g_ViewCurrent, i ? i->i_id : -1});
  if (s_drawCode && g_EventContext.eventNumber == DRAW_EVENT_DRAW) s_drawCode(self);
  if (s_guiCode && g_EventContext.eventNumber == DRAW_EVENT_GUI) s_guiCode(self);
  if (i != nullptr && g_EventContext.eventNumber == DRAW_EVENT_DRAW) s_drawn.push_back("i" + std::to_string(int(i->i_x)));
}

// Calls a registered built-in with number arguments.
void callBuiltin(const char* name, CInstance* self, std::vector<double> values) {
  int id = -1;
  ASSERT_TRUE(Function_Find(name, &id)) << name;
  const char* found;
  BuiltinFunction handler;
  int argc;
  Function_GetInfo(id, &found, &handler, &argc);
  std::vector<RValue> args(values.size());
  for (size_t i = 0; i < values.size(); ++i) RValue_SetReal(&args[i], values[i]);
  RValue result;
  RValue_SetReal(&result, 0);
  handler(&result, self, self, int(values.size()), args.data());
  RValue_Release(&result);
}

class RoomDrawTest : public WorldFixture {
 protected:
  void SetUp() override {
    WorldFixture::SetUp();
    std::string why;
    REQUIRE_GL_DEVICE(GraphicsCore_EnsureDevice(&why), why);
    Sprite_InstallGraphicsCore();
    Function_Clear();
    InitDrawSpriteFunctions();
    InitDrawSelfFunctions();
    RoomDraw_InstallBuiltinHooks();
    Views_SetRoom(&m_viewRoom);
    s_calls.clear();
    s_drawn.clear();
    s_particleDepths.clear();
    s_drawCode = s_guiCode = nullptr;
    loadSprites();
    loadObjects();
    g_GraphicsHooks.layerFormat = false;
    m_room.width = m_room.height = kScreen;
    m_room.colour = 0x404040;
    m_worldRoom = WorldRoom{&m_room.active, &m_room.deactivated, false};
    g_WorldRoom = &m_worldRoom;
    g_RunRoom = &m_room;
  }

  void TearDown() override {
    // The room's instances are deleted with the id hash: the room lets go
    // of them first, as it would delete its own.
    for (CInstanceList* list : {&m_room.active, &m_room.deactivated})
      while (CInstance* i = list->First()) list->Remove(i);
    g_RunRoom = nullptr;
    Views_SetRoom(nullptr);
    Sprite_FreeAll();
    Sprite_SetGraphics(nullptr);
    Function_Clear();
    s_drawCode = s_guiCode = nullptr;
    g_GuiSettings = GuiSettings();
    g_WorldSettings.layerFormat = false;
    g_GraphicsHooks.layerFormat = false;
    g_RoomDrawServices = RoomDrawServices{};
    Views_SetDisplay(nullptr);
    CameraManager.Clear();
    WorldFixture::TearDown();
  }

  void loadSprites() {
    gamepack::GameBuilder game;
    std::vector<uint8_t> rgba(size_t(kFrame) * kFrames * kFrame * 4);
    for (int f = 0; f < kFrames; ++f)
      for (int y = 0; y < kFrame; ++y)
        for (int x = 0; x < kFrame; ++x) {
          const uint32_t p = framePixel(f, x, y);
          std::memcpy(&rgba[size_t(y * kFrame * kFrames + f * kFrame + x) * 4], &p, 4);
        }
    game.Extension<gamepack::TexturePages>().AddPngPage(kFrame * kFrames, kFrame, rgba);
    gamepack::SpriteAsset s;
    s.name = "spr_tiles";
    s.width = s.height = kFrame;
    for (int f = 0; f < kFrames; ++f) s.frames.push_back(gamepack::PageEntryFields{uint16_t(f * kFrame), 0, 8, 8, 0, 0, 8, 8, 8, 8, 0});
    game.Extension<gamepack::Sprites>().Add(s);
    BuildGame(game, &m_sprites);
    ASSERT_TRUE(m_sprites.Load());
    uint32_t length = 0;
    uint8_t* sprt = m_sprites.Chunk("SPRT", &length);
    ASSERT_NE(sprt, nullptr);
    ASSERT_TRUE(Sprite_Load({m_sprites.image.data(), m_sprites.image.size()},
                            uint32_t(sprt - m_sprites.image.data()), length, true));
    for (int f = 0; f < kFrames; ++f) {
      std::vector<uint32_t> px(kFrame * kFrame);
      for (int y = 0; y < kFrame; ++y)
        for (int x = 0; x < kFrame; ++x) px[size_t(y * kFrame + x)] = framePixel(f, x, y);
      m_frameFile[f] = m_dir.File("frame" + std::to_string(f) + ".png");
      WritePixelsPNG(m_frameFile[f], kFrame, kFrame, px.data());
    }
  }

  // Object 0 has no events (the default draw); object 1 has every
  // draw-type event.
  void loadObjects() {
    gamepack::GameBuilder g;
    g.Extension<gamepack::Objects>().AddObject(NamedObject("obj_plain"));
    gamepack::ObjectAsset drawer = NamedObject("obj_drawer");
    for (uint32_t number : {0u, 64u, 72u, 73u, 74u, 75u, 76u, 77u}) {
      const std::string code = "obj_drawer_8_" + std::to_string(number);
      AddNopCode(g, code);
      drawer.events.push_back({8, number, code, {}});
    }
    g.Extension<gamepack::Objects>().AddObject(drawer);
    ASSERT_TRUE(Load(g));
    RecordEvents(drawEventCode);
  }

  CInstance* Add(int object, float x, float y, float depth, int sprite = 0, float imageIndex = 0) {
    auto* i = new CInstance(x, y, m_nextId++, object, true);
    Instance_AddToIdHash(i->i_id, i);
    i->i_depth = depth;
    i->i_spriteindex = sprite;
    i->i_imageindex = imageIndex;
    m_room.active.AddByDepth(i);
    return i;
  }

  std::string Draw(const std::string& name) {
    const std::string path = m_dir.File(name + ".png");
    EXPECT_TRUE(DrawFrameToPNG(path, kScreen, [] { DrawRoom(); }));
    return path;
  }

  // Frame f, changed by the ImageMagick operators `ops`, at (x, y).
  std::string Frame(int f, const std::string& ops, int x, int y) const {
    char at[32];
    std::snprintf(at, sizeof(at), "%+d%+d", x, y);
    return "\\( '" + m_frameFile[f] + "' " + ops + " \\) -geometry " + at + " -composite ";
  }

  // Draws the room and compares it with the composition on `background`;
  // `fuzz` allows rounding of blended channels.
  void ExpectRoom(const std::string& name, const std::string& background, const std::string& layers,
                  const char* fuzz = "0") {
    SCOPED_TRACE(name);
    const std::string got = Draw(name);
    const std::string want = m_dir.File(name + "_expected.png");
    ASSERT_TRUE(RunCommand("convert -size 64x64 xc:'" + background + "' " + layers + " '" + want + "'"));
    const std::string command = std::string("compare -metric AE -fuzz ") + fuzz + " -alpha off '" + got + "' '" +
                                want + "' null: 2>&1";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char text[64] = {};
    const size_t n = std::fread(text, 1, sizeof(text) - 1, p);
    pclose(p);
    EXPECT_EQ(n > 0 ? std::string(text, n) : std::string("no output"), "0") << got << " against " << want;
  }

  CRoom m_room;
  WorldRoom m_worldRoom{};
  TestViewRoom m_viewRoom;
  LoadedGame m_sprites;
  gtest_util::TempDir m_dir;
  std::string m_frameFile[kFrames];
  int m_nextId = 200001;
};

TEST_F(RoomDrawTest, InstancesDrawDeepestFirstWithTheDefaultDraw) {
  Add(0, 10, 10, 10, 0);
  Add(0, 18, 18, -10, 0, 2.0f);
  Add(0, 14, 14, 0, 0, 1.7f);  // the simple path takes the floor: frame 1
  // Scaled: the general path, the image index truncated (3.9: frame 3).
  CInstance* scaled = Add(0, 40, 40, 20, 0, 3.9f);
  scaled->i_imagescalex = scaled->i_imagescaley = 2;
  Add(0, 2, 40, 0, 0, 4)->i_visible = 0;
  Add(0, 2, 50, 0, 0, 4)->i_marked = 1;
  Add(0, 50, 2, 0, 0, 4)->i_deactivated = 1;
  Add(0, 30, 2, 0, -1);  // no sprite: nothing
  ExpectRoom("depth_order", "rgb(64,64,64)",
             Frame(3, "-scale 200%", 40, 40) + Frame(0, "", 10, 10) + Frame(1, "", 14, 14) + Frame(2, "", 18, 18));
}

TEST_F(RoomDrawTest, RoomWithoutColourLeavesTheTargetAlone) {
  m_room.showColour = false;
  Add(0, 4, 4, 0, 0, 1);
  ExpectRoom("no_colour", "black", Frame(1, "", 4, 4));
}

TEST_F(RoomDrawTest, DrawEventReplacesTheDefaultDrawAndCallsTheBuiltins) {
  m_room.colour = 0;
  CInstance* drawer = Add(1, 50, 50, 0, 0, 2.7f);  // its own sprite is not drawn
  s_drawCode = [](CInstance* self) {
    // Frame 3 turned 90 degrees about its origin (0, 0) at (8, 40).
    callBuiltin("draw_sprite_ext", self, {0, 3, 8, 40, 1, 1, 90, 0xFFFFFF, 1});
    // White tinted red, 2 x 3 its size, half transparent.
    callBuiltin("draw_sprite_ext", self, {0, 4, 30, 4, 2, 3, 0, 0x0000FF, 0.5});
    // Sub-image -1: the floor of self's image_index.
    callBuiltin("draw_sprite", self, {0, -1, 40, 40});
    callBuiltin("draw_self", self, {});
  };
  drawer->i_x = 50;
  drawer->i_y = 10;
  drawer->i_imageindex = 2.7f;
  drawer->i_imagescalex = -1;  // draw_self mirrors about x = 50
  ExpectRoom("draw_event", "black",
             Frame(3, "-rotate -90", 8, 32) +
                 "\\( -size 16x24 xc:red -alpha set -channel A -evaluate set 50% +channel \\) -geometry +30+4 "
                 "-composite " +
                 Frame(2, "", 40, 40) + Frame(2, "-flop", 42, 10),
             "1%");
  EXPECT_EQ(g_CurrentDrawInstance, nullptr);
}

TEST_F(RoomDrawTest, ViewShowsItsAreaScaledToItsPort) {
  m_room.viewsEnabled = true;
  RoomView& v = m_room.views[0];
  v.visible = true;
  v.viewX = 8;
  v.viewY = 8;
  v.viewWidth = v.viewHeight = 32;
  v.portX = v.portY = 0;
  v.portWidth = v.portHeight = kScreen;
  m_room.views[1].visible = false;
  Add(0, 8, 8, 0, 0, 0);
  Add(0, 30, 30, 0, 0, 3);
  Add(0, 48, 8, 0, 0, 1);  // outside the view's area
  ExpectRoom("view_port", "rgb(64,64,64)", Frame(0, "-scale 200%", 0, 0) + Frame(3, "-scale 200%", 44, 44));
}

TEST_F(RoomDrawTest, DrawTypeEventsRunInOrderOnDrawableInstancesOnly) {
  const CInstance* shown = Add(1, 0, 0, 0);
  Add(1, 0, 0, 0)->i_visible = 0;
  Add(1, 0, 0, 0)->i_marked = 1;
  Add(1, 0, 0, 0)->i_deactivated = 1;
  Add(0, 0, 0, 0);  // no events at all
  DrawRoom();
  const int id = shown->i_id;
  EXPECT_EQ(s_calls, (std::vector<DrawCall>{{8, 76, 0, id},
                                            {8, 72, 0, id},
                                            {8, 0, 0, id},
                                            {8, 73, 0, id},
                                            {8, 77, 0, id},
                                            {8, 74, 0, id},
                                            {8, 64, 0, id},
                                            {8, 75, 0, id}}));
  // With views, the room is drawn once per visible view and the window
  // passes see the last index visited.
  s_calls.clear();
  m_room.viewsEnabled = true;
  m_room.views[0].visible = true;
  m_room.views[2].visible = true;
  DrawRoom();
  EXPECT_EQ(s_calls, (std::vector<DrawCall>{{8, 76, 0, id},
                                            {8, 72, 0, id},
                                            {8, 0, 0, id},
                                            {8, 73, 0, id},
                                            {8, 72, 2, id},
                                            {8, 0, 2, id},
                                            {8, 73, 2, id},
                                            {8, 77, 7, id},
                                            {8, 74, 7, id},
                                            {8, 64, 7, id},
                                            {8, 75, 7, id}}));
  EXPECT_EQ(g_ViewCurrent, 0);
}

// Built event lists let a walk of a draw-type event stop at once when no
// object has it: the walks still reach every object that has the event, and
// follow a parent change (which rebuilds the lists); a table changed after
// the build leaves the lists unanswered.
TEST_F(RoomDrawTest, DrawTypeWalksFollowTheEventListsAndTheirChanges) {
  const int plain = Add(0, 0, 0, 0)->i_id;
  const int drawer = Add(1, 0, 0, 1)->i_id;
  const auto eventsOf = [](int id) {
    std::vector<int> numbers;
    for (const DrawCall& c : s_calls)
      if (c.id == id) numbers.push_back(c.number);
    return numbers;
  };
  const std::vector<int> all = {76, 72, 0, 73, 77, 74, 64, 75};
  ObjectLists_Build();
  EXPECT_TRUE(ObjectLists_MayHaveDrawEvent(72));
  EXPECT_FALSE(ObjectLists_MayHaveDrawEvent(70)) << "no object has draw event 70";
  DrawRoom();
  EXPECT_EQ(eventsOf(drawer), all);
  EXPECT_EQ(eventsOf(plain), std::vector<int>{});
  // obj_plain inherits every draw event of obj_drawer.
  s_calls.clear();
  ASSERT_TRUE(Object_SetParent(0, 1));
  DrawRoom();
  EXPECT_EQ(eventsOf(plain), all);
  EXPECT_EQ(eventsOf(drawer), all);
  // Without the parent, only obj_drawer has them again.
  s_calls.clear();
  ASSERT_TRUE(Object_SetParent(0, -1));
  DrawRoom();
  EXPECT_EQ(eventsOf(plain), std::vector<int>{});
  EXPECT_EQ(eventsOf(drawer), all);
  // An object added after the build leaves the lists unanswered: the walks
  // go over the instances again.
  Object_Add();
  EXPECT_TRUE(ObjectLists_MayHaveDrawEvent(70));
  s_calls.clear();
  DrawRoom();
  EXPECT_EQ(eventsOf(drawer), all);
}

TEST_F(RoomDrawTest, TilesAndParticlesMergeWithInstancesByDepth) {
  RoomDrawServices& services = g_RoomDrawServices;
  services.backgroundExists = [](int32_t index) { return index == 0; };
  services.backgroundDrawPart = [](int32_t, float, float, float, float, float x, float, float, float, uint32_t,
                                   float) { s_drawn.push_back("t" + std::to_string(int(x))); };
  services.particleMaxDepth = [] { return s_particleDepths.empty() ? -1e9f : s_particleDepths[0]; };
  services.particleNextDepth = particleAfter;
  services.particleDrawAtDepth = [](float depth) { s_drawn.push_back("p" + std::to_string(int(depth))); };
  // Equal depths: instance before tile, instance before particles, particles before tile.
  Add(1, 1, 0, 5);
  Add(1, 2, 0, -3);
  Add(1, 3, 0, 20)->i_visible = 0;
  s_particleDepths = {5, 0, -100000000.0f};  // the last is never drawn
  RoomTile tiles[4];
  const float tileDepths[] = {0, 5, 10, -3};
  for (int k = 0; k < 4; ++k) {
    tiles[k].background = 0;
    tiles[k].width = tiles[k].height = 4;
    tiles[k].x = float(10 + k);
    tiles[k].depth = tileDepths[k];
  }
  tiles[2].visible = false;
  m_room.tileCount = 4;
  m_room.tiles = static_cast<RoomTile*>(MemAlloc(sizeof tiles, __FILE__, __LINE__, true));
  std::memcpy(m_room.tiles, tiles, sizeof tiles);
  DrawRoom();
  EXPECT_EQ(s_drawn, (std::vector<std::string>{"i1", "p5", "t11", "p0", "t10", "i2", "t13"}));
  // Without tiles, the instances and particles still merge.
  s_drawn.clear();
  m_room.tileCount = 0;
  DrawRoom();
  EXPECT_EQ(s_drawn, (std::vector<std::string>{"i1", "p5", "p0", "i2"}));
}

TEST_F(RoomDrawTest, CursorSpriteIsDrawnLastAtTheMouseInWindowPixels) {
  RoomDrawServices& services = g_RoomDrawServices;
  services.cursorSprite = [] { return 0; };
  services.frameCounter = [] { return int64_t(7); };  // frame 7 of 5: frame 2
  services.mouseWindowPosition = [](int* x, int* y) { *x = *y = 44; };
  // GUI space of half the window: the GUI's white frame, at GUI (20, 20),
  // covers window pixels 40-55. The cursor at window (44, 44) is drawn over
  // it at its own size, not through the GUI's scale.
  g_GuiSettings.width = g_GuiSettings.height = kScreen / 2;
  Add(1, 0, 0, 0, -1);
  s_guiCode = [](CInstance* self) { callBuiltin("draw_sprite", self, {0, 4, 20, 20}); };
  ExpectRoom("cursor", "rgb(64,64,64)", Frame(4, "-scale 200%", 40, 40) + Frame(2, "", 44, 44));
  // A cursor_sprite that names no sprite draws nothing.
  services.cursorSprite = [] { return 9; };
  ExpectRoom("no_cursor", "rgb(64,64,64)", Frame(4, "-scale 200%", 40, 40));
}

// A display whose surface stack was left unbalanced by game code.
class UnbalancedDisplay final : public IViewDisplay {
 public:
  bool SurfaceStackEmpty() override { return false; }
};

TEST_F(RoomDrawTest, UnbalancedSurfaceStackEndsTheFrameBeforeTheGui) {
  UnbalancedDisplay display;
  Views_SetDisplay(&display);
  const CInstance* shown = Add(1, 0, 0, 0);
  DrawRoom();
  const int id = shown->i_id;
  EXPECT_EQ(s_calls, (std::vector<DrawCall>{
                         {8, 76, 0, id}, {8, 72, 0, id}, {8, 0, 0, id}, {8, 73, 0, id}, {8, 77, 0, id}}));
  EXPECT_NE(output.lines.find("Unbalanced surface stack. You MUST use surface_reset_target() for each set."),
            std::string::npos)
      << output.lines;
}

TEST_F(RoomDrawTest, MissingAssetsAndRefusalsAreReportedNotDrawn) {
  CInstance* self = Add(0, 0, 0, 0, -1);
  struct Case {
    const char* name;
    std::vector<double> args;
    const char* message;
  };
  const Case cases[] = {
      {"draw_self", {}, "Trying to draw non-existing sprite."},
      {"draw_sprite", {7, 0, 0, 0}, "Trying to draw non-existing sprite."},
      {"draw_sprite_pos", {-1, 0, 0, 0, 1, 0, 1, 1, 0, 1, 1}, "Trying to draw non-existing sprite."},
      {"draw_shape_string", {3, 0, 0, 0, 0, 1, 1, 0, 0, 0, 1}, "Trying to draw non-existing sprite."},
      {"draw_background", {0, 0, 0}, "Trying to draw non-existing background."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    output.lines.clear();
    callBuiltin(c.name, self, c.args);
    EXPECT_NE(output.lines.find(c.message), std::string::npos) << output.lines;
  }
}

TEST_F(RoomDrawTest, LayerFormatBackgroundsDrawFrameZeroOfASprite) {
  g_WorldSettings.layerFormat = true;
  g_GraphicsHooks.layerFormat = true;
  Views_ResetForGameLoad(true);  // the default camera
  m_room.showColour = false;
  CInstance* drawer = Add(1, 0, 0, 0, -1);
  (void)drawer;
  s_drawCode = [](CInstance* self) {
    callBuiltin("draw_background", self, {0, 6, 6});
    callBuiltin("draw_background_stretched", self, {0, 30, 30, 16, 8});
  };
  ExpectRoom("layer_background", "black", Frame(0, "", 6, 6) + Frame(0, "-scale 200%x100%", 30, 30));
}

TEST_F(RoomDrawTest, AntiAliasLevelIsClampedToOneAndZero) {
  struct Case {
    double set, stored;
  };
  for (const Case c : {Case{2, 1}, Case{-1, 0}, Case{0.25, 0.25}}) {
    callBuiltin("draw_set_swf_aa_level", nullptr, {c.set});
    EXPECT_FLOAT_EQ(g_SwfAntiAliasLevel, float(c.stored)) << c.set;
  }
}

}  // namespace
