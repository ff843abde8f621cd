// Virtual keys: options.ini declarations, the hit test through the frame's
// input update, the 32-slot hit mask and the saved-game section.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <map>
#include <string>

#include "base/matrix.h"
#include "base/mem_alloc.h"
#include "data/buffer.h"
#include "graphics/gpu_state.h"
#include "graphics/graphics_start.h"
#include "render/device.h"
#include "render/draw_services.h"
#include "render/vertex_batch.h"
#include "runner/debug_overlay.h"
#include "runner/input_state.h"
#include "runner/runner_services.h"
#include "runner/virtual_keys.h"
#include "vm/constants.h"
#include "vm/rvalue.h"
#include "../support/oracle.h"

namespace {

// Feeds the loader from a map, so a test decides exactly which keys exist. An absent key comes
// back as null, while a key set to nothing would come back as an empty string.
class FakeIni : public IOptionsIni {
 public:
  std::map<std::string, std::string> values;  // "section/key"
  const char* FindKey(const char* section, const char* key) override {
    auto it = values.find(std::string(section) + "/" + key);
    // The returned text belongs to the map's own string and stays valid only while that entry is
    // left alone.
    return it == values.end() ? nullptr : it->second.c_str();
  }
};

class VirtualKeysTest : public ::testing::Test {
 protected:
  // The platform hooks are reset before IO_Init, so hooks set by an earlier test do not reach this
  // one.
  void SetUp() override {
    g_InputPlatform = InputPlatform{};
    IO_Init(nullptr, nullptr);
  }
  void TearDown() override {
    IO_Quit();
    Constant_Clear();
  }
  // Fills a free slot by hand. right and bottom are stored values and must agree with the size: x
  // 100 with width 50 gives right 150.
  static VirtualKey* Add(int x, int y, int w, int h, int key, int button) {
    VirtualKey* k = VirtualKey_FindFree();
    EXPECT_NE(k, nullptr);
    k->x = x;
    k->y = y;
    k->width = w;
    k->height = h;
    k->right = x + w;
    k->bottom = y + h;
    k->key = key;
    k->button = button;
    k->flags = 1;
    return k;
  }
  // One frame with the mouse held at (x, y), or released when held is false.
  static void Frame(bool held, int x = 0, int y = 0) {
    IO_Win32_MouseMove(x, y);
    // A held frame sends the button down again each time. A release is sent only while pointer 0
    // still has a state, so a frame with the pointer already idle sends none.
    if (held) {
      IO_Win32_MouseDown(1, x, y);
    } else if (g_PointerTable[0].state != 0) {
      IO_Win32_MouseUp(1, x, y);
    }
    // The order matters: the mouse events come first, then the snapshot, then the update, so the
    // update sees this frame's pointer and not the last one's.
    IO_PointerCopyToSnapshot();
    IO_Update();
  }
};

TEST_F(VirtualKeysTest, DeclarationsBeforeStartUpFindTheirSlots) {
  IO_Quit();  // as at start-up: options.ini is read before the input start-up
  ASSERT_EQ(VirtualKey_Table(), nullptr);
  // The constants must exist before the declarations are read, because KEY may name one. They are
  // added in lower case and named in upper case below, so the lookup has to ignore case.
  Constant_AddReal("vk_space", 32);
  Constant_AddReal("mb_left", 1);
  FakeIni ini;
  ini.values = {{"IO_VIRTUAL_BUTTONS/NUM_BUTTONS", "4"}, {"IO_VIRTUAL_BUTTONS/TEXTURE", "keys.png"},
                {"IO_BUTTON_0/X", "10"},     {"IO_BUTTON_0/Y", "20"},
                {"IO_BUTTON_0/W", "30"},     {"IO_BUTTON_0/H", "40"},
                {"IO_BUTTON_0/KEY", "A"},    {"IO_BUTTON_1/KEY", "VK_SPACE"},
                {"IO_BUTTON_2/KEY", "MB_LEFT"}, {"IO_BUTTON_2/BUTTON", "MB_LEFT"},
                {"IO_BUTTON_3/KEY", " x"}};
  VirtualKey_LoadIni(ini);
  IO_Init(nullptr, nullptr);  // keeps the declared slots
  const VirtualKey* t = VirtualKey_Table();
  ASSERT_NE(t, nullptr);
  // Neither edge is in the ini text; the loader derives them: 10 + 30 = 40 and 20 + 40 = 60.
  EXPECT_EQ(t[0].right, 40);
  EXPECT_EQ(t[0].bottom, 60);
  struct Want {
    int key, button;
  };
  // A single letter gives its character code, so "A" is 65, and VK_SPACE gives its constant, 32.
  // Slot 2 names a mouse button, which leaves key 0 and button 1. The text " x" gives neither, yet
  // the slot is still declared.
  const Want want[] = {{65, 0}, {32, 0}, {0, 1}, {0, 0}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(t[i].flags, 1);
    EXPECT_EQ(t[i].key, want[i].key);
    EXPECT_EQ(t[i].button, want[i].button);
  }
  // NUM_BUTTONS is 4, so slot 4 must stay free.
  EXPECT_EQ(t[4].flags, 0);
}

TEST_F(VirtualKeysTest, HeldPointerPressesThenHoldsThenReleases) {
  Add(100, 100, 50, 50, 'X', 0);
  Frame(true, 120, 130);
  EXPECT_TRUE(IO_KeyPressed('X'));
  EXPECT_FALSE(IO_KeyDown('X'));  // down only from the second frame
  // Two more held frames show that the press is reported once and does not come back while the
  // pointer stays down.
  for (int f = 2; f <= 3; ++f) {
    Frame(true, 120, 130);
    EXPECT_TRUE(IO_KeyDown('X')) << f;
    EXPECT_FALSE(IO_KeyPressed('X')) << f;
  }
  Frame(false, 120, 130);
  EXPECT_TRUE(IO_KeyReleased('X'));
  EXPECT_FALSE(IO_KeyDown('X'));
}

TEST_F(VirtualKeysTest, ButtonSlotDrivesDeviceZero) {
  // Frame holds mouse button 1, so a report of button 2 can only come from this slot.
  Add(0, 0, 10, 10, 0, 2);
  Frame(true, 5, 5);
  EXPECT_TRUE(IO_MouseButtonPressed(2, 0));
  Frame(true, 5, 5);
  EXPECT_TRUE(IO_MouseButtonDown(2, 0));
}

TEST_F(VirtualKeysTest, EdgesAreOutsideAndSlotsPast31NeverReact) {
  Add(0, 0, 10, 10, 'E', 0);
  // Fills slots 1 to 39 with rectangles far from the tested points, so that the next slot lands
  // past the mask.
  for (int i = 1; i < 40; ++i) Add(1000, 1000, 1, 1, 0, 0);
  Add(200, 200, 10, 10, 'F', 0);  // slot 40
  struct Case {
    int x, y;
    bool hit;
  };
  // The rectangle is half open: with right at 10, x 9 hits and x 10 misses, and the same holds for
  // y and bottom.
  for (Case c : {Case{10, 5, false}, Case{5, 10, false}, Case{9, 9, true}, Case{0, 0, true}}) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    Frame(true, c.x, c.y);
    EXPECT_EQ(IO_KeyPressed('E'), c.hit);
    // The first frame carries the release and the second leaves the key at rest, so the next case
    // can report a fresh press.
    Frame(false);
    Frame(false);
  }
  // Two held frames are needed, because a slot that reacted would show its key down only from the
  // second.
  Frame(true, 205, 205);
  Frame(true, 205, 205);
  EXPECT_FALSE(IO_KeyPressed('F'));
  EXPECT_FALSE(IO_KeyDown('F'));
}

TEST_F(VirtualKeysTest, WindowToGuiMatrixMapsThePointer) {
  g_VirtualKeyWindowToGui = [] {
    // The offsets sit in elements 12 and 13, so x is 110 * 0.5 - 10 = 45 and y is 90 * 0.5 = 45.
    // The raw point (110, 90) would miss the key. The array is static because the hook hands out
    // its address.
    static const float m[16] = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, -10, 0, 0, 1};
    return m;
  };
  Add(40, 40, 10, 10, 'M', 0);
  Frame(true, 110, 90);  // GUI (45, 45)
  // The fixture does not clear this hook, so the test does it before the next one runs.
  g_VirtualKeyWindowToGui = nullptr;
  EXPECT_TRUE(IO_KeyPressed('M'));
}

TEST_F(VirtualKeysTest, SavedSectionRoundTripsAndBadSectionsLeaveTheTable) {
  Add(1, 2, 3, 4, 'S', 0)->flags = 3;
  Buffer_Standard buffer(64, buffer_grow, 1);
  VirtualKey_SaveState(&buffer);
  // Two 32-bit words head the section. Each slot then takes two 16-bit and ten 32-bit values, 44
  // bytes, for 5640 bytes in all.
  EXPECT_EQ(buffer.m_UsedSize, 8 + 128 * 44);
  VirtualKey_ClearAll();
  buffer.Seek(buffer_seek_start, 0);
  ASSERT_TRUE(VirtualKey_LoadState(&buffer));
  const VirtualKey* t = VirtualKey_Table();
  EXPECT_EQ(t[0].flags, 3);
  EXPECT_EQ(t[0].right, 4);
  EXPECT_EQ(t[0].key, 'S');
  EXPECT_EQ(t[5].id, 5);

  // Builds a section by hand, with the slot count in its head free to differ from the slots that
  // follow. The caller deletes the buffer.
  auto section = [](int marker, int count, int slots, int key) {
    auto* b = new Buffer_Standard(64, buffer_grow, 1);
    RValue v;
    auto put = [&](int type, double x) {
      RValue_SetReal(&v, x);
      b->Write(type, &v);
    };
    put(buffer_s32, marker);
    put(buffer_s32, count);
    for (int i = 0; i < slots; ++i) {
      put(buffer_s16, 1);
      put(buffer_s16, i);
      for (int w = 0; w < 10; ++w) put(buffer_s32, w == 2 || w == 3 ? 100 : w == 8 ? key : 0);
    }
    b->Resize(b->m_UsedSize);  // as a loaded saved game: no room past the data
    b->Seek(buffer_seek_start, 0);
    return b;
  };
  struct Case {
    const char* name;
    int marker, count, slots;
    bool ok;
  };
  const Case cases[] = {
      {"wrong marker", 850, 128, 128, false},
      {"more slots than the table", 851, 129, 129, false},
      {"negative count", 851, -1, 0, false},
      {"cut short", 851, 128, 100, false},
      {"fewer slots", 851, 2, 2, true},
  };
  // The accepted section must stay last: the rejected ones before it are checked by slot 0 still
  // holding 'S'.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IBuffer* b = section(c.marker, c.count, c.slots, 'Q');
    EXPECT_EQ(VirtualKey_LoadState(b), c.ok);
    EXPECT_EQ(VirtualKey_Table()[0].key, c.ok ? 'Q' : 'S');
    delete b;
  }
  // A slot from a save naming a key past the state's 256 is hit harmlessly.
  IBuffer* b = section(851, 1, 1, 1000);
  ASSERT_TRUE(VirtualKey_LoadState(b));
  delete b;
  Frame(true, 5, 5);
  Frame(true, 5, 5);
  // 1000 & 0xFF is 232, the key that would go down if the number were cut to a byte.
  EXPECT_FALSE(IO_KeyDown(1000 & 0xFF));
}

// One 64 x 64 offscreen window and device for the drawing test; false with
// the reason when this machine cannot make one.
bool ensureDevice(std::string* why) {
  // The attempt is made once; later calls return the same result and reason.
  static bool tried = false, ok = false;
  static std::string error;
  if (!tried) {
    tried = true;
    // SDL picks its video driver during start-up, so this must come before SDL_InitSubSystem.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      error = std::string("SDL video with the offscreen driver: ") + SDL_GetError();
    } else if (SDL_Window* window = GR_Window_Create("virtual keys", 64, 64, 0)) {
      ok = GR_D3D_Init(window, 64, 64, 0);
      if (!ok) error = "GR_D3D_Init failed on the offscreen driver";
    } else {
      error = std::string("offscreen window: ") + SDL_GetError();
    }
  }
  *why = error;
  return ok;
}

// A shown key is drawn in window pixels whatever matrices and states the
// game left (a shifted, scaled view, culling, depth test, fog), and every
// state and matrix the overlay changed is back afterwards.
TEST_F(VirtualKeysTest, ShownKeysDrawInWindowPixelsAndTheOverlayRestoresTheState) {
  std::string why;
  REQUIRE_GL_DEVICE(ensureDevice(&why), why);
  VirtualKey* k = Add(8, 16, 20, 10, 'A', 0);
  k->flags = 3;
  // A GUI of 32 x 32 over the 64 x 64 window: the key doubles in size.
  g_VirtualKeyDrawHooks.windowSize = [](int* w, int* h) { *w = 64, *h = 64; };
  g_VirtualKeyDrawHooks.guiSize = [](int* w, int* h) { *w = 32, *h = 32; };
  g_VirtualKeyDrawHooks.beginOverlay = DebugOverlay_Begin;
  g_VirtualKeyDrawHooks.endOverlay = DebugOverlay_End;

  ASSERT_TRUE(Start_Frame());
  GR_D3D_Clear(0xFF000000u, 1.0f, 0, 7);
  // With these matrices applied the key would land elsewhere: the view shifts by 300, the
  // projection spans 7 by 9 and the world is turned by 30 degrees.
  float view[16], projection[16], world[16];
  Matrix_SetIdentity(view);
  view[12] = 300.0f;
  Matrix_Ortho(projection, 7.0f, 9.0f, 1.0f, 100.0f);
  Matrix_RotationZ(world, 30.0f);
  GR_D3D_SetMatrix(MATRIX_VIEW, view);
  GR_D3D_SetMatrix(MATRIX_PROJECTION, projection);
  GR_D3D_SetMatrix(MATRIX_WORLD, world);
  const int states[] = {RS_CULLMODE, RS_ZTESTENABLE, RS_LIGHTING, RS_FOGENABLE, RS_ALPHABLENDENABLE};
  const uint32_t values[] = {2, 1, 1, 1, 0};
  for (int i = 0; i < 5; ++i) GPUState::SetRenderState(states[i], values[i]);
  // The depth of the state stack is compared at the end, so an unmatched save or restore in the
  // overlay shows up.
  const int stack = GPUState::StackCount();

  VirtualKey_DrawAll();
  // Vertices still waiting in the batch must be drawn before the pixels are read back.
  FlushBatch();
  uint32_t* pixels = GR_D3D_ReadScreen(0, 0, 0, 0, 64, 64);
  End_Frame(false);
  ASSERT_NE(pixels, nullptr);
  // The key covers window x 16..55, y 32..51.
  int wrong = 0;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      const bool inside = x >= 16 && x < 56 && y >= 32 && y < 52;
      const uint32_t rgb = pixels[y * 64 + x] & 0xFFFFFFu;
      // wrong counts every bad pixel, but only the first five are printed.
      if (rgb != (inside ? 0xFFFFFFu : 0u) && wrong++ < 5) {
        ADD_FAILURE() << "pixel " << x << "," << y << " is 0x" << std::hex << rgb;
      }
    }
  }
  EXPECT_EQ(wrong, 0);
  MemFree(pixels);

  for (int i = 0; i < 5; ++i) EXPECT_EQ(GPUState::GetRenderState(states[i]), values[i]) << states[i];
  EXPECT_EQ(GPUState::StackCount(), stack);
  float now[16];
  const struct {
    int slot;
    const float* want;
  } matrices[] = {{MATRIX_VIEW, view}, {MATRIX_PROJECTION, projection}, {MATRIX_WORLD, world}};
  for (const auto& m : matrices) {
    GR_D3D_GetMatrix(m.slot, now);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(now[i], m.want[i]) << "matrix " << m.slot << " element " << i;
  }
  GPUState::Reset();
  Matrix_SetIdentity(world);
  GR_D3D_SetMatrix(MATRIX_WORLD, world);
  // These hooks are global and the fixture leaves them alone, so they are emptied here.
  g_VirtualKeyDrawHooks = VirtualKeyDrawHooks{};
}

}  // namespace
