// The device: multisampled targets and their resolve, PNG pages through the
// decoder hooks, and frame pacing decisions.
#include <SDL.h>

#include <cstring>
#include <vector>

#include "base/mem_alloc.h"
#include "base/message_box.h"
#include "render/device.h"
#include "render/draw_services.h"
#include "render/render_internal.h"
#include "render/texture.h"
#include "render/vertex_batch.h"
#include "render_fixture.h"

namespace {

TEST_F(RenderTest, MultisampleCountsNeedASupportedBit) {
  const uint32_t support = GR_D3D_GetMultisampleSupport();
  ASSERT_NE(support & 2, 0u) << "even llvmpipe offers 2 samples";
  // A count is kept when it shares a bit with the support mask, so 2 is certain to stay after the
  // assertion above, while 1 against a mask of 2 | 4 | 8 | 16 gives 0 and turns multisampling off.
  GR_D3D_SetMultisample(2);
  EXPECT_EQ(GR_D3D_GetMultisample(), 2);
  GR_D3D_SetMultisample(0);
  EXPECT_EQ(GR_D3D_GetMultisample(), 0);
  GR_D3D_SetMultisample(1);  // shares no bit with 2, 4, 8, 16
  EXPECT_EQ(GR_D3D_GetMultisample(), 0);
}

TEST_F(RenderTest, AMultisampledTargetIsResolvedBeforeItIsReadOrSampled) {
  const uint32_t support = GR_D3D_GetMultisampleSupport();
  // The mask holds the counts themselves as bits: support 6 gives 4 samples here, support 2 gives
  // 2.
  const int samples = (support & 4) ? 4 : 2;
  GR_D3D_SetMultisample(samples);
  Texture* surface = GR_D3D_CreateTexture(kSize, kSize, 1, TEXC_RENDER_TARGET | TEXC_DEPTH_SWITCH, 6);
  GR_D3D_PushRenderTarget();
  GR_D3D_SetRenderTarget(0, surface);  // the GPU part is made now, with the samples
  // Switching multisampling off now must not touch the surface: its samples were fixed when its
  // GPU part was made, which the flag check below confirms.
  GR_D3D_SetMultisample(0);
  EXPECT_NE(GR_D3D_GetTextureGPUInfo(surface).flags & 2, 0u);  // has its twin
  GR_D3D_Clear(0xFF000000, 1.0f, 0, 7);
  // The quad covers only x 0 to 32, so x 10 reads the quad's colour and x 50 the clear colour.
  Quad(nullptr, 0, 0, 32, 64, 0xFF00FFFF);
  GR_D3D_PopRenderTarget();
  EXPECT_NE(GR_D3D_GetTextureGPUInfo(surface).flags & 1, 0u);  // newer drawing in the twin
  EXPECT_EQ(Read(surface, 10, 10, 1, 1)[0], 0xFF00FFFFu);
  EXPECT_EQ(Read(surface, 50, 10, 1, 1)[0], 0xFF000000u);
  // The reads above brought the surface up to date from its twin, so the flag for newer drawing is
  // gone before the surface is sampled below.
  EXPECT_EQ(GR_D3D_GetTextureGPUInfo(surface).flags & 1, 0u);
  Quad(surface, 0, 0, kSize, kSize, 0xFFFFFFFF);
  FlushBatch();
  EXPECT_EQ(ScreenPixel(10, 10), 0xFF00FFFFu);
  GR_D3D_FreeTexture(surface);
}

// The hooks never look past the pointer, so the PNG signature alone will do. The array's address
// is what marks it as game data.
const uint8_t kFakePng[8] = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};

TEST_F(RenderTest, PngPagesTakeTheirSizeFromTheHeaderAndPixelsFromTheDecoder) {
  g_RenderHooks.readPNGSize = [](const void*, uint32_t, int* w, int* h) {
    *w = 8;
    *h = 4;
    return true;
  };
  g_RenderHooks.decodePNG = [](const void*, uint32_t, int* w, int* h) {
    *w = 8;
    *h = 4;
    // 8 x 4 pixels of 4 bytes make 128 bytes. The hook hands the block over and the test never
    // frees it.
    auto* p = static_cast<uint32_t*>(QB_ALLOC(8 * 4 * 4));
    for (int i = 0; i < 32; ++i) p[i] = 0xFF00FF00;
    return p;
  };
  g_RenderHooks.gameDataContains = [](const void* p) { return p == kFakePng; };
  TextureInfo info{};
  Texture* t = GR_D3D_CreateTextureFromImage(kFakePng, sizeof(kFakePng), &info);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(info.width, 8);
  EXPECT_EQ(info.height, 4);
  EXPECT_EQ(info.format, 6);
  EXPECT_FALSE(GR_D3D_GetTextureGPUInfo(t).exists);  // pixels are decoded on first use
  Quad(t, 0, 0, 8, 8, 0xFFFFFFFF);
  FlushBatch();
  EXPECT_EQ(ScreenPixel(3, 3), 0xFF00FF00u);
  GR_D3D_FreeTexture(t);  // the block lies in the game data: not freed
  // A header that cannot be read leaves a 1 x 1 texture with no format.
  g_RenderHooks.readPNGSize = [](const void*, uint32_t, int*, int*) { return false; };
  // A failed size hook still yields a texture rather than null, and it has to be freed like any
  // other.
  Texture* bad = GR_D3D_CreateTextureFromImage(kFakePng, sizeof(kFakePng), &info);
  EXPECT_NE(Console().find("an error occured"), std::string::npos);
  EXPECT_EQ(bad->width, 1);
  EXPECT_EQ(bad->format, 0);
  GR_D3D_FreeTexture(bad);
}

TEST_F(RenderTest, PacingWaitsOnlyForQuickFramesWhenBlanksAreCounted) {
  // The pacing settings are global, so they are put back at the end, or later tests would run with
  // the 20 fps target.
  const GR_FramePacing saved = g_GR_Pacing;
  g_GR_Pacing.vblanksPerFrame = 0;
  EXPECT_TRUE(GR_D3D_WaitForFrame());  // never waits
  g_GR_Pacing.vblanksPerFrame = 1;
  g_GR_Pacing.targetFps = 1.0e6;  // a one-microsecond frame is always late
  // The result is ignored because the time since the previous call is unknown. The call gives the
  // next one a starting point, and the 2 ms delay then far exceeds the one-microsecond frame.
  GR_D3D_WaitForFrame();
  SDL_Delay(2);
  EXPECT_TRUE(GR_D3D_WaitForFrame());
  g_GR_Pacing.targetFps = 20.0;  // 50 ms per frame: the next one is quick
  GR_D3D_WaitForFrame();
  // This call follows the last one at once, well inside the 50 ms, so the frame is not yet due.
  EXPECT_FALSE(GR_D3D_WaitForFrame());
  g_GR_Pacing = saved;
}

TEST_F(RenderTest, NothingIsPresentedWhileADisplayResetIsDue) {
  // Present a red frame, then a green one while the countdown is 1.
  GR_D3D_Clear(0xFF0000FF, 1.0f, 0, 1);
  // The test starts inside an open frame, so it closes that one first and opens another before it
  // ends.
  GR_D3D_EndFrame();
  GR_D3D_SwapBuffers();
  GR_D3D_BeginFrame();
  GR_D3D_Clear(0xFF00FF00, 1.0f, 0, 1);
  GR_D3D_EndFrame();
  g_GR_Pacing.displayResetCountdown = 1;
  GR_D3D_SwapBuffers();
  g_GR_Pacing.displayResetCountdown = 0;
  uint32_t shown = 0;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  // The front buffer holds what was last presented. The green frame was drawn but not swapped in,
  // so red must still be there.
  glReadBuffer(GL_FRONT);
  glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &shown);
  glReadBuffer(GL_BACK);
  // The raw GL calls above changed the read framebuffer without going through the renderer, so
  // this has to come before any further drawing.
  GLS_Invalidate();
  EXPECT_EQ(shown, 0xFF0000FFu);
  GR_D3D_BeginFrame();
}

}  // namespace

namespace {

TEST_F(RenderTest, ShutdownReleasesTheContextAndAnotherStartUpDrawsAgain) {
  // The window is fetched before the shutdown because the second start-up reuses it.
  SDL_Window* window = GR_D3D_GetWindow();
  GR_D3D_EndFrame();
  GR_D3D_Shutdown();
  EXPECT_FALSE(GR_D3D_IsDeviceReady());
  EXPECT_EQ(GR_D3D_GetScreenTarget(), nullptr);
  // Calls without a device do nothing.
  FlushBatch();
  GR_D3D_Clear(0xFFFFFFFF, 1.0f, 0, 7);
  ASSERT_TRUE(GR_D3D_InitDisplay(window, kSize, kSize, 0));
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  GR_D3D_SetMatrix(MATRIX_VIEW, identity);
  GR_D3D_SetMatrix(MATRIX_PROJECTION, identity);
  GR_D3D_SetMatrix(MATRIX_WORLD, identity);
  GR_D3D_BeginFrame();
  GR_D3D_SetViewportScissor(0, 0, kSize, kSize);
  // A new context starts from GL's defaults, so the full set of states has to go out before
  // drawing.
  gpu().ApplyAll();
  // The red, green and blue bytes all differ, so a swapped channel order would fail the check.
  GR_D3D_Clear(0xFF123456, 1.0f, 0, 7);
  EXPECT_EQ(ScreenPixel(3, 3), 0xFF123456u);
}

}  // namespace

namespace {

// The message box callback captures nothing, so the text reaches the test through this variable.
std::string s_box;

TEST_F(RenderTest, AFailedGLCallIsReportedWithItsCodeAndTheFileNameAlone) {
  MessageBox_SetBackend([](const char* text, const char*) { s_box = text; });
  s_box.clear();
  EXPECT_EQ(GR_D3D_CheckHResult("glNothing", "/some/folder/file.cpp", 12), 0);
  EXPECT_EQ(s_box, "");
  glEnable(0x1234);  // not a capability: GL_INVALID_ENUM
  // The path mixes both kinds of separator, and the name must be cut after the last of either,
  // leaving file.cpp.
  EXPECT_EQ(GR_D3D_CheckHResult("glEnable", "/some/folder\\file.cpp", 12), GL_INVALID_ENUM);
  MessageBox_SetBackend(nullptr);
  EXPECT_EQ(s_box, "OpenGL call failed: error 0x500\n\nCall: glEnable at line 12 in file file.cpp");
}

}  // namespace

namespace {

TEST_F(RenderTest, ANewSwapChainSizeGivesANewBackBufferAndScreenTarget) {
  GR_D3D_EndFrame();
  // The sizes are set first, then the swap chain and the screen target are made anew. The same
  // three steps restore the old size at the end.
  GR_D3D_SetSizesFrom(32, 48);
  GR_D3D_CreateSwapChain(GR_D3D_GetWindow(), 32, 48, 0);
  GR_D3D_RecreateScreenTarget();
  EXPECT_NE(Console().find("Resizing swap chain..."), std::string::npos);
  EXPECT_EQ(GR_D3D_GetBackBufferWidth(), 32);
  EXPECT_EQ(GR_D3D_GetBackBufferHeight(), 48);
  Texture* screen = GR_D3D_GetScreenTarget();
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen->width, 32);
  EXPECT_EQ(screen->height, 48);
  GR_D3D_BeginFrame();
  GR_D3D_SetViewportScissor(0, 0, 32, 48);
  GR_D3D_Clear(0xFF00FF00, 1.0f, 0, 7);
  GR_D3D_EndFrame();
  GR_D3D_SwapBuffers();
  // The 32 x 48 picture fills the 64 x 64 window.
  uint32_t shown = 0;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glReadBuffer(GL_FRONT);
  // Pixel (60, 60) lies outside 32 x 48, so it is green only if the picture was stretched on its
  // way to the window.
  glReadPixels(60, 60, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &shown);
  glReadBuffer(GL_BACK);
  GLS_Invalidate();
  EXPECT_EQ(shown, 0xFF00FF00u);
  // This is the last texel of the new target, which shows that the clear reached its far corner.
  const std::vector<uint32_t> px = Read(screen, 31, 47, 1, 1);
  EXPECT_EQ(px.at(0), 0xFF00FF00u);
  // Back to the fixture's size for the tests that follow in this process.
  GR_D3D_SetSizesFrom(kSize, kSize);
  GR_D3D_CreateSwapChain(GR_D3D_GetWindow(), kSize, kSize, 0);
  GR_D3D_RecreateScreenTarget();
  GR_D3D_BeginFrame();
}

}  // namespace
