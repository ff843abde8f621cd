// The surface and window built-ins through the function table on the real
// renderer: results, error texts, read-backs and files checked against
// ImageMagick's own decoding.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "graphics/graphics_builtins.h"
#include "graphics/image_write.h"
#include "graphics/surface.h"
#include "graphics/surface_builtins.h"
#include "graphics/texture_copy.h"
#include "graphics/texture_page.h"
#include "graphics/window_mapping.h"
#include "graphics_core_fixture.h"
#include "render/device.h"
#include "render/draw_services.h"
#include "render/texture.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"
#include "../support/oracle.h"

namespace {

// Each test starts from a newly filled function table and an emptied surface table, and reaches
// the built-ins by name through call or callValues. The fixture also replaces exitProcess, so a
// fatal error only sets s_exitCode and the test process goes on.
class SurfaceBuiltinsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    REQUIRE_GL_DEVICE(GraphicsCore_EnsureDevice(&why), why);
    Function_Clear();
    Surface_RegisterBuiltins();
    AppSurface_RegisterBuiltins();
    WindowMapping_RegisterBuiltins();
    g_ErrorSettings.noMessageBoxes = true;
    g_ErrorState.fatalShown = false;
    // The handler is kept before it is replaced, so that TearDown can put it back. The replacement
    // has to be a lambda without captures to fit a plain function pointer, which is why s_exitCode
    // is static.
    savedExit_ = g_ErrorServices.exitProcess;
    g_ErrorServices.exitProcess = [](int code) { s_exitCode = code; };
    s_exitCode = -1;
    // Tests below count on ids starting at 0 again: LifeAndSizes and
    // CopyBlendsExceptIntoSurfaceZero expect 0 from their first surface_create.
    GR_Surface_FreeAll();
    GR_Surface_ResetAll();
    GR_WindowMapping_ResetAll();
    dir_ = ScratchDir();
    // Test file names are whole paths already.
    GR_SetSavePathResolver([](char* out, size_t size, const char* name) {
      // snprintf returns the length the whole name needs, so a name that would be cut gives false.
      // With a size of 8, a name of 7 characters passes and one of 8 fails, because the terminator
      // needs a place too.
      return std::snprintf(out, size, "%s", name) < int(size);
    });
  }
  // Targets come off the stack before the surfaces are freed, so no freed surface is still bound
  // when the next test starts.
  void TearDown() override {
    while (GR_Surface_StackRecords() > 0) GR_Surface_ResetTarget();
    GR_Surface_FreeAll();
    GR_Surface_ResetAll();
    Function_Clear();
    g_ErrorState.fatalShown = false;
    // googletest runs TearDown even when SetUp failed or was skipped early. savedExit_ is then
    // still null, and the handler in place must stay.
    if (savedExit_ != nullptr) g_ErrorServices.exitProcess = savedExit_;
    GR_SetSavePathResolver(nullptr);
  }

  // Looks the handler up by name and calls it directly, with result preset to the real 0. The
  // argument values are taken over and freed here after the call; the result belongs to the
  // caller, who must free it when it holds a string.
  RValue callValues(const char* name, std::vector<RValue> args) {
    int id = -1;
    EXPECT_TRUE(Function_Find(name, &id)) << name;
    const char* registered;
    BuiltinFunction handler = nullptr;
    int count;
    Function_GetInfo(id, &registered, &handler, &count);
    RValue result;
    RValue_SetReal(&result, 0);
    handler(&result, nullptr, nullptr, int(args.size()), args.data());
    for (RValue& a : args) RValue_Free(&a);
    return result;
  }
  // For built-ins that take and give numbers only. A string or pointer result fails the kind
  // check, so those go through callValues.
  double call(const char* name, std::vector<double> numbers) {
    std::vector<RValue> args(numbers.size());
    for (size_t i = 0; i < numbers.size(); ++i) RValue_SetReal(&args[i], numbers[i]);
    RValue r = callValues(name, std::move(args));
    EXPECT_EQ(RValue_Kind(&r), VALUE_REAL) << name;
    return r.val;
  }
  static RValue text(const std::string& s) {
    RValue v;
    RValue_InitString(&v, s.c_str());
    return v;
  }
  static RValue num(double d) {
    RValue v;
    RValue_SetReal(&v, d);
    return v;
  }
  // Writes the pixel straight into the texture, so neither blending nor the bound target plays a
  // part. The lowest byte is red and the highest alpha: 0xFFFF0000 is opaque blue.
  static void Fill(int32_t id, uint32_t pixel) {
    const int w = GR_Surface_GetWidth(id), h = GR_Surface_GetHeight(id);
    std::vector<uint32_t> px(size_t(w * h), pixel);
    GR_D3D_WriteTexturePixels(px.data(), GR_Texture_Get(GR_Surface_GetTexture(id)), 0, 0, w, h);
  }
  // The file's pixels as ImageMagick decodes them: RGBA bytes, width, height.
  static std::vector<uint32_t> Decode(const std::string& file, int* w, int* h) {
    const std::string raw = file + ".rgba";
    *w = *h = 0;
    // Both the size and the pixels come from ImageMagick, so a wrong header written by the code
    // under test shows up as well as wrong pixels.
    FILE* p = popen(("identify -format '%w %h' '" + file + "'").c_str(), "r");
    if (p == nullptr) return {};
    // A scan that stops after the first number would leave half a size, so both go back to 0.
    if (std::fscanf(p, "%d %d", w, h) != 2) *w = *h = 0;
    pclose(p);
    if (!RunCommand("convert '" + file + "' -depth 8 'rgba:" + raw + "'")) return {};
    std::ifstream in(raw, std::ios::binary);
    // The extra parentheses keep this from being read as a function declaration.
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Four bytes make one pixel. Copied into a word on a little-endian machine, red lands in the
    // lowest byte, the same layout Fill takes.
    std::vector<uint32_t> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
  }

  std::string dir_;
  void (*savedExit_)(int) = nullptr;
  static int s_exitCode;
};
int SurfaceBuiltinsTest::s_exitCode = -1;

TEST_F(SurfaceBuiltinsTest, LifeAndSizes) {
  const double id = call("surface_create", {12, 6});
  EXPECT_EQ(id, 0);
  EXPECT_EQ(call("surface_exists", {id}), 1);
  EXPECT_EQ(call("surface_get_width", {id}), 12);
  EXPECT_EQ(call("surface_get_height", {id}), 6);
  EXPECT_EQ(call("surface_resize", {id, 20, 30}), 1);
  EXPECT_EQ(call("surface_get_height", {id}), 30);
  RValue texture = callValues("surface_get_texture", {num(id)});
  // The texture id travels as a pointer value, hence callValues here and the cast back to an
  // integer.
  EXPECT_EQ(RValue_Kind(&texture), VALUE_PTR);
  EXPECT_EQ(intptr_t(texture.ptr), GR_Surface_GetTexture(0));
  call("surface_free", {id});
  EXPECT_EQ(call("surface_exists", {id}), 0);
  // Asking for the size of a freed surface gives -1, and the next surface gets id 1, not the freed
  // 0.
  EXPECT_EQ(call("surface_get_width", {id}), -1);
  EXPECT_EQ(call("surface_create", {4, 4}), 1);
  EXPECT_EQ(call("surface_create_ext", {4, 4, 0}), -1);
}

TEST_F(SurfaceBuiltinsTest, MisuseIsReported) {
  struct Case {
    const char* name;
    std::vector<double> args;
    double result;
    const char* message;
  };
  // No surface exists while these run. Ids 0 and 5 both name nothing, so the first two cases also
  // show that a bad size is reported even for a missing surface.
  const Case cases[] = {
      {"surface_resize", {0, 8193, 10}, 0, "Invalid surface dimensions"},
      {"surface_resize", {0, 10, 0}, 0, "Invalid surface dimensions"},
      {"surface_resize", {5, 10, 10}, 0, "Surface does not exist"},
      {"surface_getpixel", {5, 0, 0}, 0, "Trying to use non-existing surface."},
      {"draw_surface", {5, 0, 0}, 0, "Trying to use non-existing surface."},
      {"draw_surface_part", {5, 0, 0, 1, 1, 0, 0}, 0, "Trying to use non-existing surface."},
      {"surface_copy", {5, 0, 0, 6}, 0, "Trying to use non-existing surface."},
      {"surface_create_ext", {4, 4, 0}, -1, "surface_create_ext() not supported"},
      {"surface_create", {0, 10}, 0, "Can't create a surface with either a width or height of 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleCapture console;
    // Each case starts with the flag down, so a fatal error shown by an earlier case cannot carry
    // over.
    g_ErrorState.fatalShown = false;
    const double r = call(c.name, c.args);
    // The result of surface_create is not compared, because that case is fatal. The replaced
    // exitProcess returns, so the call still comes back here and the exit code is checked instead.
    if (std::string(c.name) != "surface_create") {
      EXPECT_EQ(r, c.result);
    } else {
      EXPECT_EQ(s_exitCode, 1);  // fatal: the game ends
    }
    EXPECT_NE(console.Text().find(c.message), std::string::npos) << console.Text();
  }
  EXPECT_EQ(GR_Surface_Count(), 0);
}

TEST_F(SurfaceBuiltinsTest, ApplicationSurfaceResizeWaitsForTheNextFrame) {
  g_AppSurface.enabled = true;
  g_AppSurface.inUse = true;
  GR_Window_SetClientSize(40, 30);
  // The first upkeep makes the application surface at the client size, 40 x 30.
  GR_AppSurface_Upkeep();
  const int32_t app = g_AppSurface.id;
  ASSERT_TRUE(GR_Surface_Exists(app));
  EXPECT_EQ(call("surface_get_width", {double(app)}), 40);
  // The call answers 1 at once, but the width stays 40 until the next upkeep applies 24 x 16.
  EXPECT_EQ(call("surface_resize", {double(app), 24, 16}), 1);
  EXPECT_EQ(call("surface_get_width", {double(app)}), 40);
  call("surface_free", {double(app)});  // not forced: stays
  EXPECT_TRUE(GR_Surface_Exists(app));
  GR_AppSurface_Upkeep();
  EXPECT_EQ(call("surface_get_width", {double(app)}), 24);
  EXPECT_EQ(call("surface_get_height", {double(app)}), 16);
  // Disabling keeps the size for the next enabling; the surface goes.
  call("application_surface_enable", {0});
  EXPECT_EQ(call("application_surface_is_enabled", {}), 0);
  GR_AppSurface_Upkeep();
  EXPECT_FALSE(GR_Surface_Exists(app));
  EXPECT_EQ(g_AppSurface.id, APP_SURFACE_NONE);
  call("application_surface_enable", {1});
  GR_AppSurface_Upkeep();
  EXPECT_EQ(GR_Surface_GetWidth(g_AppSurface.id), 24);
  // The window width now reported is that of the application surface, 24, not the client width of
  // 40 set above.
  EXPECT_EQ(GR_Window_GetWidth(), 24);
  call("application_surface_draw_enable", {0});
  EXPECT_FALSE(g_AppSurface.drawEnabled);
}

TEST_F(SurfaceBuiltinsTest, PixelReadsKeepOrDropAlpha) {
  const double id = call("surface_create", {4, 4});
  Fill(int32_t(id), 0x80336699u);
  // A double holds any 32-bit value exactly, so nothing is lost in the comparison. The plain read
  // drops the top byte, 0x80, and a position outside the 4 x 4 surface gives 0.
  EXPECT_EQ(call("surface_getpixel_ext", {id, 1, 2}), double(0x80336699u));
  EXPECT_EQ(call("surface_getpixel", {id, 1, 2}), double(0x336699));
  EXPECT_EQ(call("surface_getpixel", {id, 9, 9}), 0);
}

TEST_F(SurfaceBuiltinsTest, SavedPartOutsideTheSurfaceIsTransparentBlack) {
  const double id = call("surface_create", {8, 8});
  Fill(int32_t(id), 0xFF2040E0u);
  const std::string file = dir_ + "/part.png";
  // The part covers columns 6 to 9 and rows -1 to 1 of an 8 x 8 surface. Only columns 6 and 7 and
  // rows 0 and 1 exist, which are x 0 and 1 and y 1 and 2 in the file.
  callValues("surface_save_part", {num(id), text(file), num(6), num(-1), num(4), num(3)});
  int w, h;
  const std::vector<uint32_t> px = Decode(file, &w, &h);
  ASSERT_EQ(w, 4);
  ASSERT_EQ(h, 3);
  ASSERT_EQ(px.size(), 12u);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      SCOPED_TRACE(testing::Message() << "x " << x << " y " << y);
      EXPECT_EQ(px[size_t(y * 4 + x)], y >= 1 && x < 2 ? 0xFF2040E0u : 0u);
    }
  const std::string whole = dir_ + "/whole.png";
  callValues("surface_save", {num(id), text(whole)});
  EXPECT_EQ(Decode(whole, &w, &h).size(), 64u);
  EXPECT_EQ(w, 8);
}

TEST_F(SurfaceBuiltinsTest, CopyBlendsExceptIntoSurfaceZero) {
  const double zero = call("surface_create", {4, 4}), other = call("surface_create", {4, 4});
  const double source = call("surface_create", {4, 4});
  ASSERT_EQ(zero, 0);
  Fill(0, 0xFFFF0000u);  // opaque blue
  Fill(int32_t(other), 0xFFFF0000u);
  Fill(int32_t(source), 0x800000FFu);  // half-transparent red
  call("surface_copy", {zero, 0, 0, source});
  call("surface_copy_part", {other, 1, 1, source, 0, 0, 2, 2});
  // Whatever the copies bind while they draw, they must leave the target stack empty.
  EXPECT_EQ(GR_Surface_StackRecords(), 0);
  // Surface 0 takes the source word unchanged, its alpha of 0x80 included, instead of a mix with
  // the blue below.
  EXPECT_EQ(call("surface_getpixel_ext", {zero, 2, 2}), double(0x800000FFu));
  const uint32_t blended = uint32_t(call("surface_getpixel_ext", {other, 1, 1}));
  // Alpha 0x80 is 128/255, about 0.502. Red becomes 255 * 0.502 = 128 and the blue below keeps 255
  // * 0.498 = 127; the margin of 2 allows for rounding.
  EXPECT_NEAR(double(blended & 0xFF), 128, 2);
  EXPECT_NEAR(double(blended >> 16 & 0xFF), 127, 2);
  EXPECT_EQ(call("surface_getpixel_ext", {other, 0, 0}), double(0xFFFF0000u));  // outside the part
}

// The copy draws through a view of its own: the matrices and the viewport
// of the bound target are as they were, and the copy lands where asked
// whatever the view was.
TEST_F(SurfaceBuiltinsTest, CopyLeavesTheMatricesAndTheViewportAsTheyWere) {
  const double dest = call("surface_create", {8, 8}), source = call("surface_create", {4, 4});
  Fill(int32_t(dest), 0xFF000000u);
  Fill(int32_t(source), 0xFF00FF00u);
  float set[3][16];
  // Every element gets a value of its own: slot 0 runs from 100/7 to 115/7, slot 1 from 200/7. A
  // matrix restored into the wrong slot would therefore show.
  for (int slot = 0; slot < 3; ++slot)
    for (int i = 0; i < 16; ++i) set[slot][i] = float((slot + 1) * 100 + i) / 7.0f;
  ASSERT_TRUE(GR_Surface_SetTarget(0, int32_t(dest)));
  GR_D3D_SetMatrix(MATRIX_VIEW, set[0]);
  GR_D3D_SetMatrix(MATRIX_PROJECTION, set[1]);
  GR_D3D_SetMatrix(MATRIX_WORLD, set[2]);
  // This differs from the 8 x 8 target on purpose, so a copy that left the target's full viewport
  // behind would be noticed.
  GR_D3D_SetViewportScissor(3, 5, 17, 11);
  float before[5][16];
  // Five slots are compared although three were set, so a change to either of the others shows
  // too.
  for (int slot = 0; slot < 5; ++slot) GR_D3D_GetMatrix(slot, before[slot]);
  Texture* target = GR_Texture_Get(GR_Surface_GetTexture(int32_t(dest)));
  GR_D3D_CopyTexturePart(target, 5, 6, GR_Texture_Get(GR_Surface_GetTexture(int32_t(source))), 1, 1, 2, 2);
  for (int slot = 0; slot < 5; ++slot) {
    float after[16];
    GR_D3D_GetMatrix(slot, after);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(after[i], before[slot][i]) << "matrix " << slot << " element " << i;
  }
  int x, y, w, h;
  GR_D3D_GetViewport(&x, &y, &w, &h);
  EXPECT_EQ(x, 3);
  EXPECT_EQ(y, 5);
  EXPECT_EQ(w, 17);
  EXPECT_EQ(h, 11);
  // Over the whole target, under foreign view and projection matrices, the
  // copy lands where asked.
  Fill(int32_t(dest), 0xFF000000u);
  // View and projection still hold set[0] and set[1]. Only the viewport and the world matrix are
  // made plain, and the destination was refilled to wipe out the first copy.
  GR_D3D_SetViewportScissor(0, 0, 8, 8);
  float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  GR_D3D_SetMatrix(MATRIX_WORLD, identity);  // the world transform applies to the copy too
  GR_D3D_CopyTexturePart(target, 5, 6, GR_Texture_Get(GR_Surface_GetTexture(int32_t(source))), 1, 1, 2, 2);
  GR_Surface_ResetTarget();
  // Only the 2 x 2 block at (5, 6) of the destination turned green.
  for (int py = 0; py < 8; ++py)
    for (int px = 0; px < 8; ++px) {
      const bool inside = px >= 5 && px < 7 && py >= 6 && py < 8;
      EXPECT_EQ(call("surface_getpixel_ext", {dest, double(px), double(py)}), inside ? 0xFF00FF00u : 0xFF000000u)
          << "x " << px << " y " << py;
    }
}

// Creating, resizing and freeing queue a line for the remote debugger; the
// free line comes whether or not the id named a surface.
TEST_F(SurfaceBuiltinsTest, LifeChangesQueueDebuggerLines) {
  // Static, because a lambda without captures can reach it only that way. It outlives the test
  // body, so it is cleared before use in case the test is repeated.
  static std::vector<std::string> s_lines;
  s_lines.clear();
  g_GraphicsBuiltinHooks.debugAddTag = [](int kind, const char* text) {
    s_lines.push_back(std::to_string(kind) + " " + text);
  };
  const int id = int(call("surface_create", {4, 3}));
  call("surface_resize", {double(id), 8, 2});
  // This size is refused and must queue nothing: five calls give four lines.
  call("surface_resize", {double(id), 8193, 2});
  call("surface_free", {double(id)});
  call("surface_free", {77});
  // The hook is taken out again, or surface calls in later tests would go on adding to the list.
  g_GraphicsBuiltinHooks.debugAddTag = nullptr;
  const std::string n = std::to_string(id);
  EXPECT_EQ(s_lines, (std::vector<std::string>{"4 Create 4x3 surface (id " + n + ")",
                                                "4 Resize surface to 8x2 (id " + n + ")",
                                                "4 Free surface (id " + n + ")", "4 Free surface (id 77)"}));
}

TEST(PixelRoutines, OpaqueSetsEveryFourthByteAndTheSwapExchangesRedAndBlue) {
  // Two rows of three pixels; one byte past the block that neither may touch.
  uint8_t block[25];
  // Pixel 1 starts as 40, 50, 60, 70 and must end as 60, 50, 40, 255. The last byte, 24 * 10 =
  // 240, still fits in eight bits and serves as the guard.
  for (int i = 0; i < 25; ++i) block[i] = uint8_t(i * 10);
  Pixels_SetOpaque(block, 3, 2);
  Pixels_SwapRedBlue(block, 3, 2);
  for (int p = 0; p < 6; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(block[p * 4], uint8_t((p * 4 + 2) * 10));
    EXPECT_EQ(block[p * 4 + 1], uint8_t((p * 4 + 1) * 10));
    EXPECT_EQ(block[p * 4 + 2], uint8_t(p * 4 * 10));
    EXPECT_EQ(block[p * 4 + 3], 255);
  }
  EXPECT_EQ(block[24], 240);
}

TEST_F(SurfaceBuiltinsTest, TargetsAndDepthSwitch) {
  const double id = call("surface_create", {4, 4});
  EXPECT_EQ(call("surface_reset_target", {}), 0);
  EXPECT_EQ(call("surface_set_target", {id}), 1);
  // Slot 1 is bound next to slot 0 and slot 4 is refused, so a single reset below answers 1.
  EXPECT_EQ(call("surface_set_target_ext", {1, id}), 1);
  EXPECT_EQ(call("surface_set_target_ext", {4, id}), 0);
  EXPECT_EQ(call("surface_reset_target", {}), 1);
  EXPECT_EQ(call("surface_get_depth_disable", {}), 0);
  call("surface_depth_disable", {1});
  EXPECT_EQ(call("surface_get_depth_disable", {}), 1);
  const double flat = call("surface_create", {4, 4});
  auto hasDepth = [](double surface) {
    Texture* t = GR_Texture_Get(GR_Surface_GetTexture(int32_t(surface)));
    // The flat surface has been neither bound nor drawn yet, so its GPU side is ensured before its
    // info is read.
    GR_D3D_EnsureTextureGPU(t, false, -1);
    return GR_D3D_GetTextureGPUInfo(t).hasDepth;
  };
  // The surface made before the switch was set keeps its depth buffer; the one made after it has
  // none.
  EXPECT_TRUE(hasDepth(id));
  EXPECT_FALSE(hasDepth(flat));
  // Put back by hand, as neither SetUp nor TearDown sets this switch.
  call("surface_depth_disable", {0});
}

TEST_F(SurfaceBuiltinsTest, WindowCaptionAndColour) {
  RValue caption = callValues("window_get_caption", {});
  ASSERT_EQ(RValue_Kind(&caption), VALUE_STRING);
  EXPECT_STREQ(caption.pRefString->m_text, "");
  RValue_Free(&caption);
  callValues("window_set_caption", {text("Hello")});
  caption = callValues("window_get_caption", {});
  EXPECT_STREQ(caption.pRefString->m_text, "Hello");
  RValue_Free(&caption);
  // The top byte is dropped: 0xFF123456 reads back as 0x123456.
  call("window_set_color", {double(0xFF123456u)});
  EXPECT_EQ(call("window_get_colour", {}), double(0x123456));
}

}  // namespace
