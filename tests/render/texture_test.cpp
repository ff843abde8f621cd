// Back-end textures: sizes, CPU copies and their borders, RAW blocks, mip
// chains, the stage bindings and the render-target stack.
#include <cstring>
#include <vector>

#include "base/mem_alloc.h"
#include "render/device.h"
#include "render/draw_services.h"
#include "render/render_internal.h"
#include "render/texture.h"
#include "render/vertex_batch.h"
#include "render_fixture.h"

namespace {

// Exercises textures on a live GL context by making them, filling them through the CPU copy, an
// image block or a render target, and reading the pixels back. Read and ReadScreen go through the
// renderer, while a few tests ask GL itself and then call GLS_Invalidate, because the renderer
// keeps a shadow of GL's state that such calls bypass. Stage bindings, the target stack, the size
// limit and the hooks are shared state, so the order of binding, popping and freeing matters
// throughout. Pixels are 32-bit values with red in the lowest byte.
uint32_t index(int x, int y) { return 0xFF000000u | uint32_t(y * 16 + x); }
uint32_t white(int, int) { return 0xFFFFFFFF; }

TEST_F(RenderTest, SizesRoundUpToPowersOfTwoWithinTheMaximumSide) {
  // The limit belongs to the device and not to a texture, so it is put back before the later
  // checks.
  const int saved = GR_D3D_GetMaxTextureSize();
  struct Case {
    // ew and eh are the sides expected after rounding. 100 x 60 becomes 128 x 64; 5000 would round
    // up to 8192 and is held at 4096; 2049 would become 4096 and is held at 2048.
    int max, w, h, ew, eh;
  } cases[] = {{2048, 100, 60, 128, 64}, {4096, 5000, 10, 4096, 16}, {2048, 1, 1, 1, 1}, {2048, 2048, 2049, 2048, 2048}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " max " << c.max);
    GR_D3D_SetMaxTextureSize(c.max);
    Texture* t = GR_D3D_CreateTexture(c.w, c.h, 0, 0, 6);
    EXPECT_EQ(t->width, c.ew);
    EXPECT_EQ(t->height, c.eh);
    EXPECT_NE(t->cpu, nullptr);
    GR_D3D_FreeTexture(t);
  }
  GR_D3D_SetMaxTextureSize(saved);
  // A render target keeps its exact size, drops the requested mip limit of 3 to 0 and has no CPU
  // copy, since its pixels come from drawing.
  Texture* rt = GR_D3D_CreateTexture(100, 60, 3, TEXC_RENDER_TARGET, 6);
  EXPECT_EQ(rt->width, 100);
  EXPECT_EQ(rt->mipLimit, 0);
  EXPECT_EQ(rt->cpu, nullptr);
  GR_D3D_FreeTexture(rt);
  // A zero side still yields a texture object, which has to be freed like any other, but with no
  // pixels behind it.
  Texture* none = GR_D3D_CreateTexture(0, 7, 0, 0, 6);
  EXPECT_EQ(none->width, 0);
  EXPECT_EQ(none->cpu, nullptr);
  GR_D3D_FreeTexture(none);
}

TEST_F(RenderTest, UpdateRepeatsTheLastColumnAndRowAsAOnePixelBorder) {
  Texture* t = GR_D3D_CreateTexture(4, 4, 0, 0, 6);
  // The filler marks pixels that the update must leave alone.
  std::memset(t->cpu, 0xEE, 4 * 4 * 4);
  const uint32_t src[6] = {1, 2, 3, 4, 5, 6};  // 3 x 2
  GR_D3D_UpdateTexture(t, 0, 3, 2, src);
  const uint32_t u = 0xEEEEEEEE;
  // Row by row: 1 2 3 gains a second 3, 4 5 6 gains a second 6, the third row repeats the second
  // with its border, and the fourth keeps the filler. The border stops at one pixel, even where
  // more room is left.
  const uint32_t expected[16] = {1, 2, 3, 3, 4, 5, 6, 6, 4, 5, 6, 6, u, u, u, u};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(t->cpu[i], expected[i]) << "pixel " << i;
  // The GPU copy holds the same pixels.
  const std::vector<uint32_t> gpu = Read(t, 0, 0, 4, 3);
  // Three rows of four; the row that the update never wrote is not compared on the GPU side.
  ASSERT_EQ(gpu.size(), 12u);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(gpu[i], expected[i]) << "pixel " << i;
  GR_D3D_FreeTexture(t);
}

TEST_F(RenderTest, RawBlocksMustHoldTheirPixels) {
  // Lays out a 16-byte header (tag, width, height, kind) followed by `pixelBytes` bytes of pixels,
  // which may be fewer than the header promises.
  auto block = [](uint32_t w, uint32_t h, uint32_t kind, uint32_t pixelBytes) {
    std::vector<uint8_t> b(16 + pixelBytes, 0x7F);
    std::memcpy(b.data(), "RAW ", 4);
    std::memcpy(b.data() + 4, &w, 4);
    std::memcpy(b.data() + 8, &h, 4);
    std::memcpy(b.data() + 12, &kind, 4);
    return b;
  };
  // 4 x 2 pixels need 32 bytes at 32 bits and 16 bytes at 16 bits, so one byte less must be
  // refused. The huge case needs 2^34 bytes, a product that wraps to 0 in 32-bit arithmetic and
  // would then seem to fit into 64 bytes.
  struct Case {
    const char* name;
    uint32_t w, h, kind, bytes;
    bool ok;
  } cases[] = {{"32-bit exact", 4, 2, 0, 32, true},      {"32-bit short", 4, 2, 0, 31, false},
               {"16-bit exact", 4, 2, 1, 16, true},      {"16-bit short", 4, 2, 1, 15, false},
               {"huge", 0x10000, 0x10000, 0, 64, false}, {"header only", 1, 1, 0, 0, false}};
  bool everKept = false;
  g_RenderHooks.gameDataContains = [](const void*) { return true; };  // the blocks are ours
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> b = block(c.w, c.h, c.kind, c.bytes);
    TextureInfo info{};
    Texture* t = GR_D3D_CreateTextureFromImage(b.data(), uint32_t(b.size()), &info);
    EXPECT_EQ(t != nullptr, c.ok);
    // Refused blocks stop here; everKept proves that the checks below ran at least once.
    if (t == nullptr) continue;
    everKept = true;
    EXPECT_EQ(info.width, int(c.w));
    EXPECT_EQ(info.format, c.kind == 1 ? 11 : 6);
    EXPECT_EQ(info.bitsPerPixel, c.kind == 1 ? 16 : 32);
    GR_D3D_EnsureTextureGPU(t, false, 0);
    EXPECT_TRUE(GR_D3D_GetTextureGPUInfo(t).exists);
    GR_D3D_FreeTexture(t);
  }
  EXPECT_TRUE(everKept);
  // Shorter than the 16-byte header and without its tag.
  const uint8_t junk[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(GR_D3D_CreateTextureFromImage(junk, 8, nullptr), nullptr);
}

// Level `level` of the texture's GL part, read back with glGetTexImage.
std::vector<uint32_t> Level(Texture* t, int level, int* w, int* h) {
  // The texture's GPU part must exist already. The buffer is sized from what GL reports for this
  // level, so glGetTexImage has room for four bytes per pixel, and the caller can check the
  // dimensions through w and h.
  glBindTexture(GL_TEXTURE_2D, GR_D3D_GetTextureGPUInfo(t).glTexture);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, h);
  std::vector<uint32_t> px(size_t(*w) * *h);
  glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  GLS_Invalidate();  // the test bound a texture behind the shadow's back
  return px;
}

TEST_F(RenderTest, MipChainsAverageBlocksRoundingDownAndOnePixelSidesAveragePairs) {
  // 4 x 2: level 1 is 2 x 1 of 2 x 2 averages, level 2 is 1 x 1 of a pair.
  const uint32_t src[8] = {0x00000000, 0x00000003, 0x10101010, 0x20202020,
                           0x00000001, 0x00000001, 0x30303030, 0x40404041};
  Texture* t = GR_D3D_CreateTexture(4, 2, 0, 0, 6);
  GR_D3D_UpdateTexture(t, 0, 4, 2, src);
  GR_D3D_CreateTextureGPU(t, 1);
  // Sides 4 x 2, 2 x 1 and 1 x 1 make three levels.
  ASSERT_EQ(GR_D3D_GetTextureGPUInfo(t).mipLevels, 3);
  int w, h;
  std::vector<uint32_t> l1 = Level(t, 1, &w, &h);
  ASSERT_EQ(w, 2);
  ASSERT_EQ(h, 1);
  EXPECT_EQ(l1[0], 0x00000001u);  // (0 + 3 + 1 + 1) / 4 = 1
  EXPECT_EQ(l1[1], 0x28282828u);  // (0x10 + 0x20 + 0x30 + 0x40) / 4; (..+0x41)/4 rounds down
  std::vector<uint32_t> l2 = Level(t, 2, &w, &h);
  ASSERT_EQ(w, 1);
  // The upper three channels give (0x00 + 0x28) / 2 = 0x14 exactly; the lowest gives 0x29 / 2, so
  // it alone tests the rounding.
  EXPECT_EQ(l2[0], 0x14141414u);  // (0x01 + 0x28) / 2 = 0x14 per channel, rounded down
  GR_D3D_FreeTexture(t);

  // 256 x 4 gets 9 levels; the one-pixel-high ones average neighbour pairs.
  std::vector<uint32_t> wide(256 * 4);
  // Each row is the same ramp in the lowest channel, so averaging vertically changes nothing and
  // the expected values depend on x alone.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 256; ++x) wide[size_t(y) * 256 + x] = 0xFF000000u | uint32_t(x);
  Texture* t2 = GR_D3D_CreateTextureFromPixels(wide.data(), 256, 4, nullptr);
  GR_D3D_CreateTextureGPU(t2, 1);
  // The longer side decides: 256 halves down to 1 in eight steps, which makes nine levels.
  EXPECT_EQ(GR_D3D_GetTextureGPUInfo(t2).mipLevels, 9);
  // Heights run 4, 2, 1, 1, so level 3 is the first one built from a level that is already one
  // pixel high.
  std::vector<uint32_t> l3 = Level(t2, 3, &w, &h);
  ASSERT_EQ(w, 32);
  ASSERT_EQ(h, 1);
  // Level 1: (2x + 2x+1)/2 = 2x (rounded down); level 2: 4x + 1; level 3: (8x+1 + 8x+5)/2 = 8x + 3.
  for (int x = 0; x < 32; ++x) EXPECT_EQ(l3[x] & 0xFF, uint32_t(8 * x + 3)) << "x " << x;
  GR_D3D_FreeTexture(t2);
}

TEST_F(RenderTest, TheStageMipModeRemakesTheGPUPartWithOrWithoutLevels) {
  Texture* t = GR_D3D_CreateTexture(16, 16, 2, TEXC_MIPMAP, 6);
  GR_D3D_UpdateTexture(t, 0, 16, 16, std::vector<uint32_t>(256, 0xFFFFFFFF).data());
  gpu().SetSampler(0, 9, 2);  // marked only
  gpu().Apply();
  GR_D3D_BindTexture(0, t);
  EXPECT_EQ(GR_D3D_GetTextureGPUInfo(t).mipLevels, 3);  // limit 2: three levels
  // Binding a texture that the stage already holds is skipped, so the stage is emptied first;
  // otherwise the new mip mode would not be looked at.
  GR_D3D_BindTexture(0, nullptr);
  gpu().SetSampler(0, 9, 0);
  GR_D3D_BindTexture(0, t);
  EXPECT_EQ(GR_D3D_GetTextureGPUInfo(t).mipLevels, 1);
  // A one-level texture sampled with a mip filter still samples (GL would give black).
  gpu().SetSampler(0, 4, 1);
  gpu().SetSampler(0, 1, 1);
  Quad(t, 0, 0, 8, 8, 0xFFFFFFFF);
  FlushBatch();
  EXPECT_EQ(ScreenPixel(4, 4), 0xFFFFFFFFu);
  GR_D3D_FreeTexture(t);
}

TEST_F(RenderTest, TheRenderTargetStackHoldsEightPushesAndRefusesTheNinth) {
  // Level 0 is the base, so eight pushes reach level 8. A refused push must leave the level where
  // it was.
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(GR_D3D_PushRenderTarget()) << "push " << i + 1;
  EXPECT_FALSE(GR_D3D_PushRenderTarget());
  EXPECT_EQ(GR_D3D_GetRenderTargetLevel(), 8);
  // Every pushed level starts as a copy of the one below: the screen target.
  EXPECT_EQ(GR_D3D_GetRenderTarget(8, 0), GR_D3D_GetScreenTarget());
  // Two pops more than there were pushes: the surplus must do nothing and leave the level at 0.
  for (int i = 0; i < 10; ++i) GR_D3D_PopRenderTarget();
  EXPECT_EQ(GR_D3D_GetRenderTargetLevel(), 0);
  // Slot 4 is refused even when the texture is null.
  EXPECT_FALSE(GR_D3D_SetRenderTarget(4, nullptr));
}

TEST_F(RenderTest, ASurfaceThatIsTheCurrentTargetIsNeitherBoundNorFreed) {
  Texture* surface = GR_D3D_CreateTexture(16, 16, 1, TEXC_RENDER_TARGET | TEXC_DEPTH_SWITCH, 6);
  std::string reported;
  // The hook is a plain function pointer, so its lambda cannot capture `reported`; it reaches the
  // string through this static pointer.
  static std::string* s_reported;
  s_reported = &reported;
  g_RenderHooks.errorReport = [](const char* text) { *s_reported += text; };
  GR_D3D_PushRenderTarget();
  GR_D3D_SetRenderTarget(0, surface);
  // Target 0 is also the level's depth texture, so that refusal comes first.
  GR_D3D_BindTexture(1, surface);
  EXPECT_NE(Console().find("Trying to set texture that is also bound as depth buffer - bailing..."), std::string::npos);
  EXPECT_EQ(GR_D3D_GetStageTexture(1), nullptr);
  // Made without a depth flag and put in slot 1, so the depth refusal does not apply and the
  // surface refusal is the one reported.
  Texture* second = GR_D3D_CreateTexture(16, 16, 1, TEXC_RENDER_TARGET, 6);
  GR_D3D_SetRenderTarget(1, second);
  GR_D3D_BindTexture(1, second);
  EXPECT_NE(Console().find("Trying to set texture that is also bound as surface - bailing..."), std::string::npos);
  EXPECT_EQ(GR_D3D_GetStageTexture(1), nullptr);
  // Slot 1 is emptied first so that `second` may be freed, whereas `surface` is still in slot 0
  // and its free must be refused.
  GR_D3D_SetRenderTarget(1, nullptr);
  GR_D3D_FreeTexture(second);
  GR_D3D_FreeTexture(surface);
  EXPECT_NE(reported.find("Cannot free this surface - call surface_reset_target before calling surface_free"),
            std::string::npos);
  EXPECT_NE(GR_D3D_GetTextureList(), nullptr);
  // Popping restores the level below, which does not use the surface, so the same call now
  // succeeds.
  GR_D3D_PopRenderTarget();
  GR_D3D_FreeTexture(surface);  // now it goes
  // Compares addresses without reading through `surface`, whose memory may be gone by now.
  for (Texture* t = GR_D3D_GetTextureList(); t != nullptr; t = t->next) EXPECT_NE(t, surface);
}

TEST_F(RenderTest, DepthFlagsDecideWhetherATargetGetsADepthBuffer) {
  struct Case {
    uint32_t flags;
    bool depth;
  } cases[] = {{TEXC_RENDER_TARGET, false},
               {TEXC_RENDER_TARGET | TEXC_DEPTH_SWITCH, true},
               {TEXC_RENDER_TARGET | TEXC_DEPTH, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    Texture* t = GR_D3D_CreateTexture(8, 8, 1, c.flags, 6);
    // The depth buffer is decided when the GPU part is made, so that is forced here without
    // drawing.
    GR_D3D_EnsureTextureGPU(t, false, -1);
    EXPECT_EQ(GR_D3D_GetTextureGPUInfo(t).hasDepth, c.depth);
    GR_D3D_FreeTexture(t);
  }
  EXPECT_TRUE(GR_D3D_GetTextureGPUInfo(GR_D3D_GetScreenTarget()).hasDepth);
}

TEST_F(RenderTest, TheTopRowTravelsThroughASurfaceAndTheScreenTargetToRowZero) {
  // A texture whose top row is red and the rest blue.
  Texture* tex = MakeTexture(8, 8, [](int, int y) { return y == 0 ? 0xFF0000FFu : 0xFFFF0000u; });
  Texture* surface = GR_D3D_CreateTexture(kSize, kSize, 1, TEXC_RENDER_TARGET, 6);
  GR_D3D_PushRenderTarget();
  GR_D3D_SetRenderTarget(0, surface);
  GR_D3D_Clear(0xFF000000, 1.0f, 0, 1);
  Quad(tex, 0, 0, kSize, kSize, 0xFFFFFFFF);  // row 0 of the texture at the top
  // Popped before the surface is used as a texture, because a current target is refused as one.
  GR_D3D_PopRenderTarget();
  const std::vector<uint32_t> inSurface = Read(surface, 0, 0, kSize, kSize);
  ASSERT_EQ(inSurface.size(), size_t(kSize * kSize));
  EXPECT_EQ(inSurface[0], 0xFF0000FFu);
  EXPECT_EQ(inSurface[size_t(kSize) * 8], 0xFFFF0000u);
  Quad(surface, 0, 0, kSize, kSize, 0xFFFFFFFF);
  FlushBatch();
  const std::vector<uint32_t> screen = ReadScreen();
  // Eight texel rows are stretched over kSize rows, so with 64 rows the red one covers rows 0 to 7
  // and blue starts at 8. Testing both sides of that edge catches a flip as well as an offset.
  for (int y : {0, 7}) EXPECT_EQ(screen[size_t(y) * kSize + 5], 0xFF0000FFu) << "row " << y;
  for (int y : {8, 63}) EXPECT_EQ(screen[size_t(y) * kSize + 5], 0xFFFF0000u) << "row " << y;
  // Present: the window shows row 0 at its top, which is GL's last row of
  // the window's framebuffer.
  GR_D3D_EndFrame();
  GR_D3D_SwapBuffers();
  uint32_t top = 0, bottom = 0;
  // Framebuffer 0 is the window itself, read directly because the renderer's own read-back looks
  // at the screen target.
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glReadBuffer(GL_FRONT);  // what was just presented
  glReadPixels(5, kSize - 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &top);
  glReadPixels(5, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &bottom);
  glReadBuffer(GL_BACK);
  GLS_Invalidate();
  EXPECT_EQ(top, 0xFF0000FFu);
  EXPECT_EQ(bottom, 0xFFFF0000u);
  // Opens a frame again in place of the one that EndFrame closed.
  GR_D3D_BeginFrame();
  GR_D3D_FreeTexture(tex);
  GR_D3D_FreeTexture(surface);
}

TEST_F(RenderTest, ReadBackOutsideTheTextureIsZeroOrNone) {
  Texture* t = MakeTexture(8, 8, index);
  // The 4 x 4 block starts two columns left of the texture and three rows above it, so just its
  // last row's right half overlaps: block pixels (2, 3) and (3, 3) are texels (0, 0) and (1, 0).
  const std::vector<uint32_t> p = Read(t, -2, -3, 4, 4);
  ASSERT_EQ(p.size(), 16u);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const uint32_t expected = (y == 3 && x >= 2) ? index(x - 2, 0) : 0;
      EXPECT_EQ(p[size_t(y) * 4 + x], expected) << x << "," << y;
    }
  }
  // No overlap at all gives null instead of zeros: 8 starts just past the right edge, -4 + 4 ends
  // exactly at the left edge, and the last block has no width.
  EXPECT_EQ(GR_D3D_ReadTexturePixels(t, 8, 0, 4, 4), nullptr);
  EXPECT_EQ(GR_D3D_ReadTexturePixels(t, -4, 0, 4, 4), nullptr);
  EXPECT_EQ(GR_D3D_ReadTexturePixels(t, 0, 0, 0, 4), nullptr);
  // Writing clips the same way.
  const uint32_t block[4] = {0xA, 0xB, 0xC, 0xD};  // 2 x 2
  // Row A B lies above the texture and D falls past the right edge, so C alone lands, on texel (7,
  // 0).
  GR_D3D_WriteTexturePixels(block, t, 7, -1, 2, 2);
  const std::vector<uint32_t> after = Read(t, 6, 0, 2, 1);
  EXPECT_EQ(after[0], index(6, 0));
  EXPECT_EQ(after[1], 0xCu);
  GR_D3D_FreeTexture(t);
}

TEST_F(RenderTest, ResetStagesBindsTheWhiteTextureAndCountsEachBind) {
  Texture* t = MakeTexture(4, 4, white);
  GR_D3D_BindTexture(2, t);
  GR_D3D_ResetTextureBindCount();
  GR_D3D_BindTexture(2, t);  // already held: free
  EXPECT_EQ(GR_D3D_GetTextureBindCount(), 0);
  GR_D3D_ResetTextureStages();
  // One per stage, counted even for stages that this test never used.
  EXPECT_EQ(GR_D3D_GetTextureBindCount(), 8);
  EXPECT_EQ(GR_D3D_GetStageTexture(2), nullptr);
  GLint bound = 0;
  // The stage reports null while GL really has the white texture bound, so GL has to be asked.
  glActiveTexture(GL_TEXTURE2);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  GLS_Invalidate();
  EXPECT_EQ(GLuint(bound), GR_D3D_GetTextureGPUInfo(GR_D3D_GetWhiteTexture()).glTexture);
  GR_D3D_FreeTexture(t);
}

TEST_F(RenderTest, FlushingTexturesDropsGPUPartsButKeepsKeptOnes) {
  Texture* t = MakeTexture(4, 4, white);
  GR_D3D_BindTexture(0, t);
  ASSERT_TRUE(GR_D3D_GetTextureGPUInfo(t).exists);
  // With false, the screen target keeps its GPU part; it has no CPU copy to be made again from.
  GR_D3D_FlushAllTextures(false);
  EXPECT_FALSE(GR_D3D_GetTextureGPUInfo(t).exists);
  EXPECT_TRUE(GR_D3D_GetTextureGPUInfo(GR_D3D_GetScreenTarget()).exists);
  // The CPU copy makes it again on the next use.
  GR_D3D_BindTexture(0, nullptr);
  Quad(t, 0, 0, 4, 4, 0xFFFFFFFF);
  FlushBatch();
  EXPECT_EQ(ScreenPixel(1, 1), 0xFFFFFFFFu);
  GR_D3D_FreeTexture(t);
}

// Regression: a texture flushed while bound stayed in the stage cache, so
// binding it again was skipped as redundant and drew with a deleted GL
// texture (draw_texture_flush turned every sprite black).
TEST_F(RenderTest, AFlushedTextureStillBoundIsMadeAgainOnItsNextBind) {
  // Both ways of flushing must make the stage forget the texture.
  for (bool one : {true, false}) {
    SCOPED_TRACE(one ? "GR_D3D_FlushTexture" : "GR_D3D_FlushAllTextures");
    Texture* t = MakeTexture(4, 4, white);
    GR_D3D_BindTexture(0, t);
    ASSERT_TRUE(GR_D3D_GetTextureGPUInfo(t).exists);
    if (one) {
      GR_D3D_FlushTexture(t);
    } else {
      GR_D3D_FlushAllTextures(false);
    }
    // There is deliberately no unbinding in between: the bind must notice that the GPU part is
    // gone, although the stage was given this same texture before.
    GR_D3D_BindTexture(0, t);
    EXPECT_TRUE(GR_D3D_GetTextureGPUInfo(t).exists);
    Quad(t, 0, 0, 4, 4, 0xFFFFFFFF);
    FlushBatch();
    EXPECT_EQ(ScreenPixel(1, 1), 0xFFFFFFFFu);
    GR_D3D_BindTexture(0, nullptr);
    GR_D3D_FreeTexture(t);
  }
}

}  // namespace
