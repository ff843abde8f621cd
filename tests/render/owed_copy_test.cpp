// A surface copied whole into the screen target: the copy may wait until
// something needs the screen target's texels or changes the surface's, and the
// present then shows the surface itself. Whatever follows the copy (a present,
// reads, draws, clears, uploads, a freed surface, several frames), the window
// and every texel read back are the same as when the quad is drawn.
#include <vector>

#include "render/device.h"
#include "render/draw_services.h"
#include "render/render_internal.h"
#include "render/texture.h"
#include "render/vertex_batch.h"
#include "render_fixture.h"

namespace {

// What happens after the surface is copied into the screen target.
enum class Next {
  Present,             // the window, then the screen target read back
  ReadScreen,          // read back before any present
  DrawOnScreen,        // a quad drawn over part of the screen target
  DrawOnSurface,       // a quad drawn over part of the surface
  ClearSurface,        // the surface cleared whole (the next frame's start)
  ClearScreen,         // the screen target cleared whole
  UploadSurface,       // texels written into the surface from memory
  FreeSurface,         // the surface freed
  SampleScreen,        // the screen target drawn into the surface
  OtherCopy,           // a second surface copied whole over the screen target
  CopyIntoSurface,     // another surface copied whole into the surface
  Frames,              // three frames: clear, draw into the surface, copy, present
};

struct OwedCase {
  const char* name;
  Next next;
};

uint32_t patternAt(int x, int y) {
  return 0xFF000000u | uint32_t(x * 4) | uint32_t(y * 4) << 8 | uint32_t(((x ^ y) & 63) * 4) << 16;
}

class OwedCopyTest : public RenderTest, public ::testing::WithParamInterface<OwedCase> {
 protected:
  void TearDown() override {
    GR_D3D_SetTexelCopies(true);
    FlushBatch();
    for (Texture* t : {m_pattern, m_surface, m_other})
      if (t != nullptr) GR_D3D_FreeTexture(t);
    RenderTest::TearDown();
  }

  void Present(std::vector<std::vector<uint32_t>>* seen) {
    GR_D3D_EndFrame();
    GR_D3D_SwapBuffers();
    seen->push_back(ReadWindow());
    GR_D3D_BeginFrame();
    // The present leaves blending on; the game's states are sent again, as
    // the graphics core does each frame, so the next copy can be made.
    gpu().ApplyAll();
  }

  // Fills `target` (a surface): the pattern, then a coloured square at `shift`.
  void Paint(Texture* target, int shift, uint32_t colour) {
    GR_D3D_PushRenderTarget();
    GR_D3D_SetRenderTarget(0, target);
    GR_D3D_Clear(0xFF102030u, 1.0f, 0, 1);
    Quad(m_pattern, 0, 0, kSize, kSize, 0xFFFFFFFF);
    Quad(nullptr, float(shift), 4, float(shift + 12), 20, colour);
    FlushBatch();
    GR_D3D_PopRenderTarget();
  }

  // The surface over the whole screen target, as the frame's last draw.
  void CopyToScreen(Texture* surface) {
    Quad(surface, 0, 0, kSize, kSize, 0xFFFFFFFF);
    FlushBatch();
  }

  void DrawInto(Texture* target, Texture* texture, float x0, float y0, float x1, float y1, uint32_t colour) {
    GR_D3D_PushRenderTarget();
    GR_D3D_SetRenderTarget(0, target);
    Quad(texture, x0, y0, x1, y1, colour);
    FlushBatch();
    GR_D3D_PopRenderTarget();
  }

  // Runs the case; returns every window shown and every texel array read.
  std::vector<std::vector<uint32_t>> Run(Next next, bool copies, bool* owed) {
    GR_D3D_SetTexelCopies(copies);
    std::vector<std::vector<uint32_t>> seen;
    Paint(m_surface, 8, 0xFF0000FFu);
    Paint(m_other, 30, 0xFF00FF00u);
    // Old texels in the screen target that no later use may see.
    GR_D3D_Clear(0xFF00FF00u, 1.0f, 0, 1);
    (void)ScreenPixel(0, 0);
    GR_D3D_Clear(0xFF000000u, 1.0f, 0, 1);
    CopyToScreen(m_surface);
    *owed = g_RB_OwedCopy.target == GR_D3D_GetScreenTarget();
    switch (next) {
      case Next::Present:
        Present(&seen);
        break;
      case Next::ReadScreen:
        break;
      case Next::DrawOnScreen:
        Quad(nullptr, 20, 20, 40, 50, 0x80FFFFFFu);
        FlushBatch();
        Present(&seen);
        break;
      case Next::DrawOnSurface:
        DrawInto(m_surface, nullptr, 0, 30, 50, 40, 0xFFFF00FFu);
        seen.push_back(Read(m_surface, 0, 0, kSize, kSize));
        break;
      case Next::ClearSurface:
        GR_D3D_PushRenderTarget();
        GR_D3D_SetRenderTarget(0, m_surface);
        GR_D3D_Clear(0xFF445566u, 1.0f, 0, 1);
        GR_D3D_PopRenderTarget();
        seen.push_back(Read(m_surface, 0, 0, kSize, kSize));
        Present(&seen);
        break;
      case Next::ClearScreen:
        GR_D3D_Clear(0xFF665544u, 1.0f, 0, 1);
        Present(&seen);
        seen.push_back(Read(m_surface, 0, 0, kSize, kSize));
        break;
      case Next::UploadSurface: {
        std::vector<uint32_t> block(16 * 16, 0xFF00FFFFu);
        GR_D3D_WriteTexturePixels(block.data(), m_surface, 40, 40, 16, 16);
        seen.push_back(Read(m_surface, 0, 0, kSize, kSize));
        break;
      }
      case Next::FreeSurface:
        GR_D3D_FreeTexture(m_surface);
        m_surface = nullptr;
        Present(&seen);
        break;
      case Next::SampleScreen:
        DrawInto(m_other, GR_D3D_GetScreenTarget(), 0, 0, 32, 32, 0xFFFFFFFFu);
        seen.push_back(Read(m_other, 0, 0, kSize, kSize));
        break;
      case Next::OtherCopy:
        CopyToScreen(m_other);
        Present(&seen);
        seen.push_back(Read(m_surface, 0, 0, kSize, kSize));
        break;
      case Next::CopyIntoSurface:
        DrawInto(m_surface, m_other, 0, 0, kSize, kSize, 0xFFFFFFFFu);
        seen.push_back(Read(m_surface, 0, 0, kSize, kSize));
        Present(&seen);
        break;
      case Next::Frames:
        Present(&seen);
        for (int frame = 0; frame < 3; ++frame) {
          Paint(m_surface, 10 + 12 * frame, 0xFFFF0000u);
          GR_D3D_Clear(0xFF000000u, 1.0f, 0, 1);
          CopyToScreen(m_surface);
          Present(&seen);
          seen.push_back(Read(m_surface, 0, 0, kSize, kSize));
        }
        break;
    }
    seen.push_back(ReadScreen());
    if (m_surface == nullptr) m_surface = GR_D3D_CreateTexture(kSize, kSize, 1, TEXC_RENDER_TARGET, 6);
    return seen;
  }

  Texture* m_pattern = nullptr;
  Texture* m_surface = nullptr;
  Texture* m_other = nullptr;
};

TEST_P(OwedCopyTest, EveryLaterUseSeesWhatTheDrawnQuadLeaves) {
  const OwedCase& c = GetParam();
  m_pattern = MakeTexture(kSize, kSize, patternAt);
  m_surface = GR_D3D_CreateTexture(kSize, kSize, 1, TEXC_RENDER_TARGET, 6);
  m_other = GR_D3D_CreateTexture(kSize, kSize, 1, TEXC_RENDER_TARGET, 6);
  bool owedDrawn = true, owedCopied = false;
  const auto drawn = Run(c.next, false, &owedDrawn);
  const auto copied = Run(c.next, true, &owedCopied);
  EXPECT_FALSE(owedDrawn) << "a drawn quad owes nothing";
  EXPECT_TRUE(owedCopied) << "the copy into the screen target was made at once";
  ASSERT_EQ(drawn.size(), copied.size());
  for (size_t i = 0; i < drawn.size(); ++i) {
    ASSERT_EQ(drawn[i].size(), copied[i].size());
    size_t first = 0, differing = 0;
    for (size_t p = 0; p < drawn[i].size(); ++p) {
      if (drawn[i][p] == copied[i][p]) continue;
      if (differing++ == 0) first = p;
    }
    EXPECT_EQ(differing, 0u) << "image " << i << " differs in " << differing << " pixels, the first at ("
                             << first % kSize << ", " << first / kSize << "): drawn 0x" << std::hex
                             << drawn[i][first] << ", copied 0x" << copied[i][first];
  }
}

INSTANTIATE_TEST_SUITE_P(
    AfterTheCopy, OwedCopyTest,
    ::testing::Values(OwedCase{"Present", Next::Present}, OwedCase{"ReadScreen", Next::ReadScreen},
                      OwedCase{"DrawOnScreen", Next::DrawOnScreen}, OwedCase{"DrawOnSurface", Next::DrawOnSurface},
                      OwedCase{"ClearSurface", Next::ClearSurface}, OwedCase{"ClearScreen", Next::ClearScreen},
                      OwedCase{"UploadSurface", Next::UploadSurface}, OwedCase{"FreeSurface", Next::FreeSurface},
                      OwedCase{"SampleScreen", Next::SampleScreen}, OwedCase{"OtherCopy", Next::OtherCopy},
                      OwedCase{"CopyIntoSurface", Next::CopyIntoSurface}, OwedCase{"Frames", Next::Frames}),
    [](const ::testing::TestParamInfo<OwedCase>& info) { return info.param.name; });

}  // namespace
