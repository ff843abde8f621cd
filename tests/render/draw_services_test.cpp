// Clears, matrices, lights, model drawing and the stand-in for device loss.
#include <algorithm>
#include <cstring>
#include <vector>

#include "render/device.h"
#include "render/draw_services.h"
#include "render/state_manager.h"
#include "render/texture.h"
#include "render/vertex_batch.h"
#include "render_fixture.h"

namespace {

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

TEST_F(RenderTest, AWholeClearIgnoresTheWriteMasks) {
  gpu().SetRender(24, 0);  // no colour writes
  FlushBatch();
  GR_D3D_SetViewportScissor(0, 0, kSize, kSize);
  GR_D3D_Clear(0xFF00FF00, 1.0f, 0, 1);
  EXPECT_EQ(ScreenPixel(0, 0), 0xFF00FF00u);
  EXPECT_EQ(ScreenPixel(63, 63), 0xFF00FF00u);
  // And the masks are as the states say afterwards: a draw writes nothing.
  Quad(nullptr, 0, 0, 8, 8, 0xFFFFFFFF);
  FlushBatch();
  EXPECT_EQ(ScreenPixel(4, 4), 0xFF00FF00u);
}

TEST_F(RenderTest, APartialClearChangesOnlyTheViewportAndRestoresEverything) {
  float view[16], proj[16], world[16];
  const float m[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1, 0, 5, 6, 0, 1};
  GR_D3D_SetMatrix(MATRIX_WORLD, m);
  GR_D3D_SetRenderState(12, 1);
  GR_D3D_SetRenderState(8, 2);
  GR_D3D_SetRenderState(24, 7);
  GR_D3D_RenderStates before;
  std::memcpy(&before, &GR_D3D_GetRenderStates(), sizeof(before));
  GR_D3D_SetViewportScissor(16, 8, 16, 24);
  GR_D3D_Clear(0xFF0000FF, 0.5f, 0, 1);
  GR_D3D_GetMatrix(MATRIX_VIEW, view);
  GR_D3D_GetMatrix(MATRIX_PROJECTION, proj);
  GR_D3D_GetMatrix(MATRIX_WORLD, world);
  EXPECT_EQ(std::memcmp(world, m, 64), 0);
  EXPECT_EQ(std::memcmp(view, kIdentity, 64), 0);
  EXPECT_EQ(std::memcmp(proj, kIdentity, 64), 0);
  EXPECT_EQ(std::memcmp(&before, &GR_D3D_GetRenderStates(), sizeof(before)), 0);
  int x, y, w, h;
  GR_D3D_GetViewport(&x, &y, &w, &h);
  EXPECT_EQ(x, 16);
  EXPECT_EQ(h, 24);
  const std::vector<uint32_t> px = ReadScreen();
  for (int py = 0; py < kSize; ++py) {
    for (int pxx = 0; pxx < kSize; ++pxx) {
      const bool inside = pxx >= 16 && pxx < 32 && py >= 8 && py < 32;
      ASSERT_EQ(px[size_t(py) * kSize + pxx], inside ? 0xFF0000FFu : 0xFF000000u) << pxx << "," << py;
    }
  }
}

TEST_F(RenderTest, DepthClearsResetTheWholeBufferOrWriteTheDepthInsideTheViewport) {
  Texture* surface = GR_D3D_CreateTexture(kSize, kSize, 1, TEXC_RENDER_TARGET | TEXC_DEPTH_SWITCH, 6);
  GR_D3D_PushRenderTarget();
  GR_D3D_SetRenderTarget(0, surface);
  GR_D3D_Clear(0xFF000000, 0.0f, 0, 1);
  GR_D3D_Clear(0xFFFFFFFF, 0.0f, 0, 6);  // whole: depth 1.0, colour untouched
  GR_D3D_SetViewportScissor(8, 8, 16, 16);
  GR_D3D_Clear(0xFFFFFFFF, 0.25f, 0, 2);  // partial: depth 0.25 in the viewport only
  GR_D3D_SetViewportScissor(0, 0, kSize, kSize);
  EXPECT_EQ(Read(surface, 10, 10, 1, 1)[0], 0xFF000000u);  // colour left alone
  // A quad at depth 0.5 with "less" passes where the depth is 1.0 only.
  gpu().SetRender(1, 1);
  gpu().SetRender(9, 2);
  gpu().SetRender(4, 0);
  auto* v = static_cast<Vertex_PosColour*>(AllocVerts(PR_TRIANGLESTRIP, nullptr, VF_POS_COLOUR, 4));
  v[0] = {-1, -1, 0.5f, 0xFF00FF00};
  v[1] = {-1, 1, 0.5f, 0xFF00FF00};
  v[2] = {1, -1, 0.5f, 0xFF00FF00};
  v[3] = {1, 1, 0.5f, 0xFF00FF00};
  FlushBatch();
  EXPECT_EQ(Read(surface, 10, 10, 1, 1)[0], 0xFF000000u);
  EXPECT_EQ(Read(surface, 30, 30, 1, 1)[0], 0xFF00FF00u);
  EXPECT_EQ(Read(surface, 2, 2, 1, 1)[0], 0xFF00FF00u);
  GR_D3D_PopRenderTarget();
  GR_D3D_FreeTexture(surface);
}

// A whole depth clear is written only when a draw would see it; whatever
// comes between the clear and that draw, the draw finds depth 1.0 everywhere
// and its own depth afterwards.
// A whole colour clear of one or two targets is owed until the first draw
// into them, which writes it whole into each target's own draw buffer,
// whatever that draw's scissor and colour mask: every texel the draw leaves
// alone holds the clear colour, never the texels from before the clear.
TEST_F(RenderTest, TheFirstDrawWritesTheOwedClearOfEachTargetWhole) {
  struct Case {
    const char* name;
    int targets;
    bool scissored;  // the draw's viewport and scissor cover 8..24 only
    uint32_t mask;   // the draw's colour write mask
  };
  const Case cases[] = {
      {"one target", 1, false, 15},  {"scissored", 1, true, 15},         {"masked", 1, false, 1},
      {"two targets", 2, false, 15}, {"two, scissored and masked", 2, true, 2},
  };
  constexpr uint32_t kOld = 0xFF00FF00u, kCleared = 0xFF804020u, kRed = 0xFF0000FFu;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Texture* targets[2] = {GR_D3D_CreateTexture(kSize, kSize, 1, TEXC_RENDER_TARGET, 6),
                           GR_D3D_CreateTexture(kSize, kSize, 1, TEXC_RENDER_TARGET, 6)};
    for (Texture* t : targets) {  // the texels the clear hides
      GR_D3D_PushRenderTarget();
      GR_D3D_SetRenderTarget(0, t);
      Quad(nullptr, 0, 0, kSize, kSize, kOld);
      FlushBatch();
      GR_D3D_PopRenderTarget();
    }
    GR_D3D_PushRenderTarget();
    for (int i = 0; i < c.targets; ++i) GR_D3D_SetRenderTarget(i, targets[i]);
    GR_D3D_Clear(kCleared, 1.0f, 0, 1);
    if (c.scissored) GR_D3D_SetViewportScissor(8, 8, 16, 16);
    gpu().SetRender(24, c.mask);
    gpu().Apply();
    Quad(nullptr, 0, 0, kSize, kSize, kRed);
    FlushBatch();
    gpu().SetRender(24, 15);
    gpu().Apply();
    GR_D3D_SetViewportScissor(0, 0, kSize, kSize);
    GR_D3D_PopRenderTarget();
    for (int i = 0; i < c.targets; ++i) {
      SCOPED_TRACE(i);
      const std::vector<uint32_t> seen = Read(targets[i], 0, 0, kSize, kSize);
      ASSERT_EQ(seen.size(), size_t(kSize) * kSize);
      const int drawnFrom = c.scissored ? 8 : 0, drawnTo = c.scissored ? 24 : kSize;
      for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
          const bool drawn = x >= drawnFrom && x < drawnTo && y >= drawnFrom && y < drawnTo;
          if (drawn) continue;  // what the draw writes there is not about the clear
          ASSERT_EQ(seen[size_t(y) * kSize + x], kCleared) << "at (" << x << ", " << y << ")";
        }
    }
    if (c.mask == 15) EXPECT_EQ(Read(targets[0], 12, 12, 1, 1)[0], kRed);
    for (Texture* t : targets) GR_D3D_FreeTexture(t);
  }
}

TEST_F(RenderTest, AWholeDepthClearHoldsForTheNextDepthTestedDraw) {
  enum Between { Nothing, UntestedDraw, OtherTarget, SecondClear, StencilOnly };
  for (Between between : {Nothing, UntestedDraw, OtherTarget, SecondClear, StencilOnly}) {
    SCOPED_TRACE(int(between));
    Texture* surface = GR_D3D_CreateTexture(kSize, kSize, 1, TEXC_RENDER_TARGET | TEXC_DEPTH_SWITCH, 6);
    Texture* other = GR_D3D_CreateTexture(kSize, kSize, 1, TEXC_RENDER_TARGET | TEXC_DEPTH_SWITCH, 6);
    GR_D3D_PushRenderTarget();
    GR_D3D_SetRenderTarget(0, surface);
    GR_D3D_Clear(0xFF000000, 1.0f, 0, 7);  // a new depth buffer holds anything
    auto plane = [](float z, uint32_t colour) {
      auto* v = static_cast<Vertex_PosColour*>(AllocVerts(PR_TRIANGLESTRIP, nullptr, VF_POS_COLOUR, 4));
      v[0] = {-1, -1, z, colour};
      v[1] = {-1, 1, z, colour};
      v[2] = {1, -1, z, colour};
      v[3] = {1, 1, z, colour};
      FlushBatch();
    };
    // Depth 0.25 and stencil 1 everywhere, then the whole clear.
    gpu().SetRender(1, 1);  // test and write, "less or equal"
    gpu().SetRender(25, 1);
    gpu().SetRender(28, 3);  // replace where it passes
    gpu().SetRender(30, 1);
    plane(0.25f, 0xFF0000FF);
    ASSERT_EQ(Read(surface, 5, 5, 1, 1)[0], 0xFF0000FFu);
    gpu().SetRender(25, 0);
    gpu().SetRender(28, 1);
    gpu().SetRender(30, 0);
    GR_D3D_Clear(0xFF000000, 1.0f, 0, 7);
    switch (between) {
      case UntestedDraw:
        gpu().SetRender(1, 0);
        plane(0.1f, 0xFF000000);
        gpu().SetRender(1, 1);
        break;
      case OtherTarget:
        GR_D3D_SetRenderTarget(0, other);
        GR_D3D_Clear(0xFF000000, 1.0f, 0, 7);
        plane(0.1f, 0xFF000000);
        GR_D3D_SetRenderTarget(0, surface);
        break;
      case SecondClear: GR_D3D_Clear(0xFF000000, 1.0f, 0, 7); break;
      case StencilOnly:
        // The stencil test alone sees the buffer too: "equal to 0" passes on the cleared one only.
        gpu().SetRender(1, 0);
        gpu().SetRender(25, 1);
        gpu().SetRender(29, 3);
        plane(0.9f, 0xFF00FFFF);
        EXPECT_EQ(Read(surface, 5, 5, 1, 1)[0], 0xFF00FFFFu);
        gpu().SetRender(25, 0);
        gpu().SetRender(29, 8);
        gpu().SetRender(1, 1);
        GR_D3D_Clear(0xFF000000, 1.0f, 0, 7);
        break;
      case Nothing: break;
    }
    plane(0.5f, 0xFF00FF00);  // passes against the cleared 1.0
    EXPECT_EQ(Read(surface, 3, 3, 1, 1)[0], 0xFF00FF00u);
    EXPECT_EQ(Read(surface, 60, 40, 1, 1)[0], 0xFF00FF00u);
    plane(0.75f, 0xFFFF0000);  // fails against the 0.5 just written
    EXPECT_EQ(Read(surface, 3, 3, 1, 1)[0], 0xFF00FF00u);
    gpu().SetRender(1, 0);
    FlushBatch();
    GR_D3D_PopRenderTarget();
    GR_D3D_FreeTexture(surface);
    GR_D3D_FreeTexture(other);
  }
}

// A whole colour clear is written only when something would see the
// target's old texels. Each reader finds what it would find had the clear been
// written at once (a one-pixel read straight after it writes it): the clear
// colour wherever the reader itself put nothing, never the green from before.
// A copy over the whole target drops the clear and leaves its own texels.
TEST_F(RenderTest, AWholeColourClearIsSeenByEveryReaderOfItsTarget) {
  enum Reader { ReadBack, BlendedDraw, PartialDraw, PartialClear, WrittenPixels, Sampled, OtherTargetThenBack,
                SecondClear, WholeCopy };
  struct Case {
    Reader reader;
    int x, y;         // a pixel of the result the reader leaves alone
    uint32_t colour;  // and what it holds there
  };
  constexpr uint32_t kCleared = 0xFF804020u, kOld = 0xFF00FF00u, kRed = 0xFF0000FFu;
  auto patternAt = [](int x, int y) { return 0xFF000000u | uint32_t(x * 4) | uint32_t(y * 4) << 8; };
  Texture* pattern = MakeTexture(kSize, kSize, patternAt);
  const Case cases[] = {
      {ReadBack, 0, 0, kCleared},     {BlendedDraw, 60, 60, kCleared}, {PartialDraw, 60, 60, kCleared},
      {PartialClear, 60, 60, kCleared}, {WrittenPixels, 60, 60, kCleared}, {Sampled, 2, 2, kCleared},
      {OtherTargetThenBack, 60, 60, kCleared}, {SecondClear, 60, 60, 0xFF00FFFFu},
      {WholeCopy, 60, 60, patternAt(60, 60)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.reader));
    Texture* surface = GR_D3D_CreateTexture(kSize, kSize, 1, TEXC_RENDER_TARGET, 6);
    Texture* other = GR_D3D_CreateTexture(kSize, kSize, 1, TEXC_RENDER_TARGET, 6);
    int copies = 0;
    auto run = [&](bool writtenAtOnce) {
      GR_D3D_Clear(0xFF000000u, 1.0f, 0, 1);  // the screen, for the sampled case
      GR_D3D_PushRenderTarget();
      GR_D3D_SetRenderTarget(0, surface);
      Quad(nullptr, 0, 0, kSize, kSize, kOld);  // the texels the clear hides
      FlushBatch();
      GR_D3D_Clear(kCleared, 1.0f, 0, 1);
      if (writtenAtOnce) EXPECT_EQ(Read(surface, 0, 0, 1, 1)[0], kCleared);
      GR_D3D_ResetDrawCallCount();
      Texture* result = surface;
      switch (c.reader) {
        case ReadBack: break;
        case BlendedDraw:
          gpu().SetRender(12, 1);
          Quad(nullptr, 8, 8, 40, 40, 0x80FFFFFFu);
          FlushBatch();
          gpu().SetRender(12, 0);
          break;
        case PartialDraw: Quad(nullptr, 8, 8, 40, 40, kRed); break;
        case PartialClear:
          FlushBatch();
          GR_D3D_SetViewportScissor(8, 8, 16, 16);
          GR_D3D_Clear(kRed, 1.0f, 0, 1);
          GR_D3D_SetViewportScissor(0, 0, kSize, kSize);
          break;
        case WrittenPixels: {
          const uint32_t block[4] = {kRed, kRed, kRed, kRed};
          GR_D3D_WriteTexturePixels(block, surface, 4, 4, 2, 2);
          break;
        }
        case Sampled: result = nullptr; break;
        case OtherTargetThenBack:
          GR_D3D_SetRenderTarget(0, other);
          GR_D3D_Clear(kRed, 1.0f, 0, 1);
          Quad(nullptr, 0, 0, 8, 8, kOld);
          FlushBatch();
          GR_D3D_SetRenderTarget(0, surface);
          Quad(nullptr, 8, 8, 16, 16, kRed);
          break;
        case SecondClear: GR_D3D_Clear(0xFF00FFFFu, 1.0f, 0, 1); break;
        case WholeCopy: Quad(pattern, 0, 0, kSize, kSize, 0xFFFFFFFFu); break;
      }
      FlushBatch();
      copies = GR_D3D_GetCopiedDrawCount();
      GR_D3D_PopRenderTarget();
      if (result == nullptr) {  // the surface drawn as a texture into part of the screen
        Quad(surface, 0, 0, kSize / 2, kSize / 2, 0xFFFFFFFFu);
        FlushBatch();
        return ReadScreen();
      }
      if (c.reader == OtherTargetThenBack) EXPECT_EQ(Read(other, 60, 60, 1, 1)[0], kRed);
      return Read(result, 0, 0, kSize, kSize);
    };
    const std::vector<uint32_t> expected = run(true);
    const std::vector<uint32_t> seen = run(false);
    EXPECT_EQ(copies, c.reader == WholeCopy ? 1 : 0);
    EXPECT_EQ(seen[size_t(c.y) * kSize + c.x], c.colour);
    EXPECT_EQ(expected[size_t(c.y) * kSize + c.x], c.colour);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), kOld), 0) << "a reader saw the texels from before the clear";
    GR_D3D_FreeTexture(surface);
    GR_D3D_FreeTexture(other);
  }
  GR_D3D_FreeTexture(pattern);
}

TEST_F(RenderTest, MatricesDeriveWorldViewAndWorldViewProjection) {
  const float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1};  // translate
  const float proj[16] = {2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};    // scale
  const float world[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};  // quarter turn + move
  GR_D3D_SetMatrix(MATRIX_VIEW, view);
  GR_D3D_SetMatrix(MATRIX_PROJECTION, proj);
  GR_D3D_SetMatrix(MATRIX_WORLD, world);
  float wv[16], wvp[16];
  GR_D3D_GetMatrix(MATRIX_WORLD_VIEW, wv);
  GR_D3D_GetMatrix(MATRIX_WORLD_VIEW_PROJECTION, wvp);
  const float ewv[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 11, 22, 33, 1};
  const float ewvp[16] = {0, 4, 0, 0, -2, 0, 0, 0, 0, 0, 1, 0, 22, 88, 33, 1};
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(wv[i], ewv[i]) << i;
    EXPECT_EQ(wvp[i], ewvp[i]) << i;
  }
  // A point goes through as a row vector: (1, 0, 0) -> world (1, 3, 3).
  GR_D3D_SetMatrix(MATRIX_VIEW, kIdentity);
  GR_D3D_SetMatrix(MATRIX_PROJECTION, kIdentity);
  const float move[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5f, -0.5f, 0, 1};
  GR_D3D_SetMatrix(MATRIX_WORLD, move);
  Quad(nullptr, 0, 0, 8, 8, 0xFFFFFFFF);  // moved right and down by a quarter of the target
  FlushBatch();
  EXPECT_EQ(ScreenPixel(20, 20), 0xFFFFFFFFu);
  EXPECT_EQ(ScreenPixel(4, 4), 0xFF000000u);
}

TEST_F(RenderTest, LightSettersKeepToTheirSlots) {
  GR_D3D_LightSet before = GR_D3D_GetLights();
  GR_D3D_SetLightDirectional(8, 1, 2, 3, 0xFFFFFF);
  GR_D3D_SetLightPoint(0xFFFFFFFF, 1, 2, 3, 4, 0xFFFFFF);
  EXPECT_EQ(std::memcmp(&before, &GR_D3D_GetLights(), sizeof(before)), 0);
  GR_D3D_SetAmbientColour(0x00FF0000);
  const float* a = GR_D3D_GetLights().ambient;
  EXPECT_EQ(a[0], 0.0f);
  EXPECT_EQ(a[1], 0.0f);
  EXPECT_EQ(a[2], 1.0f);
  EXPECT_EQ(a[3], 1.0f);
  GR_D3D_SetLightPoint(3, 1, 2, 3, 40, 0x0000FF);
  GR_D3D_SetLightDirectional(3, 0, 1, 0, 0xFF0000);
  const GR_D3D_Light& l = GR_D3D_GetLights().lights[3];
  EXPECT_EQ(l.type, 0);
  EXPECT_EQ(l.range, 40.0f);  // kept from the point light
  EXPECT_EQ(l.colour[2], 1.0f);
  EXPECT_EQ(l.colour[3], 1.0f);
  EXPECT_EQ(GR_D3D_GetFogMode(), 1);
  GR_D3D_SetAmbientColour(0);
}

TEST_F(RenderTest, AModelUploadsEachListOnceUntilItsBuffersAreReleased) {
  std::vector<Vertex_PosNormalColourTex> tris = {{-1, 1, 0, 0, 0, -1, 0xFF00FFFF, 0, 0},
                                                 {0, 1, 0, 0, 0, -1, 0xFF00FFFF, 0, 0},
                                                 {-1, 0, 0, 0, 0, -1, 0xFF00FFFF, 0, 0}};
  GR_ModelLists model;
  model.triangles.vertices = tris.data();
  model.triangles.count = 3;
  GR_D3D_SetRenderState(21, 0);
  gpu().SetRender(21, 0);
  GR_D3D_DrawModel(&model, 0, 0, 0);
  ASSERT_NE(model.triangles.buffer, nullptr);
  EXPECT_EQ(model.lines.buffer, nullptr);
  const DeviceVertexBuffer* first = model.triangles.buffer;
  const int calls = GR_D3D_GetDrawCallCount();
  GR_D3D_DrawModel(&model, 0.5f, 0, 0);
  EXPECT_EQ(model.triangles.buffer, first);
  EXPECT_EQ(GR_D3D_GetDrawCallCount(), calls + 1);
  EXPECT_EQ(ScreenPixel(4, 4), 0xFF00FFFFu);   // first draw at the origin
  EXPECT_EQ(ScreenPixel(20, 4), 0xFF00FFFFu);  // second moved by x 0.5
  float world[16];
  GR_D3D_GetMatrix(MATRIX_WORLD, world);
  EXPECT_EQ(std::memcmp(world, kIdentity, 64), 0);
  GR_D3D_ReleaseModelBuffers(&model);
  EXPECT_EQ(model.triangles.buffer, nullptr);
  GR_D3D_DrawModel(&model, 0, 0, 0);
  EXPECT_NE(model.triangles.buffer, nullptr);
  GR_D3D_ReleaseModelBuffers(&model);
}

TEST_F(RenderTest, ARebuildDropsEveryGLObjectAndDrawingCarriesOn) {
  static int s_surfacesFreed;
  s_surfacesFreed = 0;
  g_RenderHooks.surfaceFreeAll = [] { ++s_surfacesFreed; };
  std::vector<uint32_t> pixels(16, 0xFF00FF00);
  Texture* t = GR_D3D_CreateTextureFromPixels(pixels.data(), 4, 4, nullptr);
  Texture* kept = GR_D3D_CreateTexture(4, 4, 0, TEXC_KEEP, 6);
  GR_D3D_EnsureTextureGPU(t, false, 0);
  GR_D3D_EnsureTextureGPU(kept, false, 0);
  GR_D3D_EndFrame();
  GR_D3D_OnDeviceLost();
  EXPECT_EQ(s_surfacesFreed, 1);
  EXPECT_TRUE(GR_D3D_IsDeviceReady());
  EXPECT_FALSE(GR_D3D_GetTextureGPUInfo(t).exists);
  EXPECT_FALSE(GR_D3D_GetTextureGPUInfo(kept).exists);
  ASSERT_NE(GR_D3D_GetScreenTarget(), nullptr);
  EXPECT_TRUE(GR_D3D_GetTextureGPUInfo(GR_D3D_GetScreenTarget()).exists);
  // Every state goes out again from the records.
  EXPECT_EQ(StateManager_GetDirty(), 0xFFFFFFFFu);
  GR_D3D_BeginFrame();
  GR_D3D_SetViewportScissor(0, 0, kSize, kSize);
  GR_D3D_Clear(0xFF000000, 1.0f, 0, 7);
  Quad(t, 0, 0, 8, 8, 0xFFFFFFFF);
  FlushBatch();
  EXPECT_EQ(ScreenPixel(4, 4), 0xFF00FF00u);
  GR_D3D_FreeTexture(t);
  GR_D3D_FreeTexture(kept);
}

TEST_F(RenderTest, AStaticBufferDrawsThroughTheSameDrawCall) {
  const Vertex_PosColour quad[4] = {{-1, 1, 0, 0xFFFF00FF}, {0, 1, 0, 0xFFFF00FF}, {-1, 0, 0, 0xFFFF00FF},
                                    {0, 0, 0, 0xFFFF00FF}};
  DeviceVertexBuffer vb;
  ASSERT_TRUE(GR_D3D_CreateVertexBuffer(&vb, VF_POS_COLOUR, 4, 0));
  EXPECT_EQ(vb.stride, 16u);
  GR_D3D_UploadVertexBuffer(&vb, quad, 10);  // only the buffer's 4 go in
  GR_D3D_DrawVertexBuffer(PR_TRIANGLESTRIP, 4, 0, VF_POS_COLOUR, nullptr, &vb);
  EXPECT_EQ(GR_D3D_GetDrawCallCount(), 1);
  EXPECT_EQ(ScreenPixel(10, 10), 0xFFFF00FFu);
  EXPECT_EQ(ScreenPixel(40, 40), 0xFF000000u);
  EXPECT_FALSE(GR_D3D_VertexBufferCanDrawPrim(PR_TRIANGLEFAN));
  EXPECT_TRUE(GR_D3D_FormatHasPositionColour(0x16));
  EXPECT_FALSE(GR_D3D_FormatHasPositionColour(0x12));
  GR_D3D_ReleaseVertexBuffer(&vb);
  EXPECT_EQ(vb.buffer, 0u);
}

}  // namespace
