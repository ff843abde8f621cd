// Quads copied instead of drawn: a quad that would store its texture's texels
// unchanged over the whole target is copied, and the target then holds what
// the drawn quad leaves, as does the next draw with the states left behind;
// a quad that a state, its place, its texture coordinates or its colour
// makes anything else than such a copy is drawn.
#include <cstring>
#include <vector>

#include "render/device.h"
#include "render/draw_services.h"
#include "render/shader_program.h"
#include "render/texture.h"
#include "render/vertex_batch.h"
#include "render_fixture.h"

namespace {

// Runs a quad twice under the same conditions, first with texel copies switched off and then on,
// and requires equal pixels and equal draw counts from both runs. A Variant selects what is
// unusual: Enter handles those that change state, Draw those that change geometry, texture
// coordinates, colour or texture. Run joins them in a fixed order: clear, Enter, Draw, flush,
// read, Leave, then a second blended quad that shows whether the copy disturbed later drawing. The
// run with copies off is the reference, and is itself checked against the texels where the case
// table says what to expect.
enum class Variant {
  Plain, OtherOrder, Blend, Linear, Fog, Wireframe, NoAlphaWrite, AlphaTest, DepthTest, Stencil, Shifted,
  OneHalfTwice, Mirrored, Tinted, WorldMoved, GameShader, SmallerTexture, SmallViewport
};
// What the drawn quad leaves in the target: exactly the texture's texels,
// something else, or either (a state that need not change these texels).
enum class Shows { Texels, Other, Either };

// `copied` is the expectation for the run with copies on; `shows` is tested on the drawn run, and
// Either leaves that test out.
struct CopyCase {
  const char* name;
  Variant variant;
  bool copied;
  Shows shows;
};

// Alpha below 255 in most texels, so that blending and the alpha mask show.
uint32_t patternAt(int x, int y) {
  // Alpha runs from 0xFF down to 0xC0 and repeats every 64 steps of x + y. Texel (1, 0) is
  // 0xFE040004. x and y must stay below 64, or x * 4 and y * 4 would spill into the neighbouring
  // byte.
  return uint32_t(0xFF - ((x + y) & 0x3F)) << 24 | uint32_t(x * 4) | uint32_t(y * 4) << 8 |
         uint32_t(((x ^ y) & 63) * 4) << 16;
}

class TexelCopyTest : public RenderTest, public ::testing::WithParamInterface<CopyCase> {
 protected:
  void TearDown() override {
    // The copy switch outlives a test, so it goes back on here. The program is deselected and the
    // batch flushed before programs and textures are freed, so that nothing queued still refers to
    // them.
    GR_D3D_SetTexelCopies(true);
    ShaderProgram_SetCurrent(false, -1, 1, -1, 0);
    FlushBatch();
    ShaderProgram_FreeAll();
    // Both are null if the test stopped before making them.
    for (Texture* t : {m_pattern, m_small})
      if (t != nullptr) GR_D3D_FreeTexture(t);
    RenderTest::TearDown();
  }

  // Takes corners in target pixels, so the texture coordinates always match the position and texel
  // (x, y) belongs on pixel (x, y). Corner (0, 0) becomes u, v = 0, 0 at position (-1, 1), and
  // (kSize, kSize) becomes 1, 1 at (1, -1): y is flipped because positions grow upwards.
  void Vertices(Texture* texture, const float (*corners)[2], int count) {
    auto* v = static_cast<Vertex_TexColourPos*>(AllocVerts(PR_TRIANGLELIST, texture, VF_TEX_COLOUR_POS, count));
    for (int i = 0; i < count; ++i) {
      const float x = corners[i][0], y = corners[i][1];
      v[i] = {x / kSize, y / kSize, 0xFFFFFFFFu, x * 2.0f / kSize - 1, 1 - y * 2.0f / kSize, 0};
    }
  }

  // Whatever is set here needs its counterpart in Leave, or it would reach the second quad and the
  // next run.
  void Enter(Variant variant) {
    FakeGPUState& g = gpu();
    switch (variant) {
      case Variant::Blend: g.SetRender(12, 1); break;
      case Variant::Linear:
        g.SetSampler(0, 0, 1);
        g.SetSampler(0, 1, 1);
        break;
      case Variant::Fog:
        g.SetRender(13, 1);
        g.SetRender(15, 0xFF808080u);
        g.SetRenderFloat(17, -2.0f);
        g.SetRenderFloat(18, -1.0f);
        break;
      case Variant::Wireframe: g.SetRender(2, 2); break;
      case Variant::NoAlphaWrite: g.SetRender(24, 7); break;
      case Variant::AlphaTest:
        g.SetRender(5, 1);
        // The pattern's alpha spans 0xC0 to 0xFF, so 0xF0 falls inside that range.
        g.SetRender(10, 0xF0);
        break;
      case Variant::DepthTest: g.SetRender(1, 1); break;
      case Variant::Stencil: g.SetRender(25, 1); break;
      case Variant::WorldMoved: {
        // Positions are 2 units wide across kSize pixels, so 2 / kSize moves the quad by one pixel
        // while its vertices still look like a full cover.
        const float moved[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 2.0f / kSize, 0, 0, 1};
        GR_D3D_SetMatrix(MATRIX_WORLD, moved);
        break;
      }
      case Variant::GameShader: {
        const int program = CreateRedProgram();
        // A failed ASSERT returns from Enter alone; Run carries on, with the test marked as
        // failed.
        ASSERT_GE(program, 0) << Console();
        ShaderProgram_SetCurrent(true, program, 1, -1, 0);
        break;
      }
      case Variant::SmallViewport: GR_D3D_SetViewportScissor(0, 0, kSize / 2, kSize / 2); break;
      // The remaining variants keep the default states and differ in Draw, if at all.
      default: break;
    }
  }

  // Resets every state that Enter can touch, whichever variant ran, so the follow-up quad is drawn
  // under the same states in all cases.
  void Leave() {
    FakeGPUState& g = gpu();
    g.SetRender(12, 0);
    g.SetSampler(0, 0, 0);
    g.SetSampler(0, 1, 0);
    g.SetRender(13, 0);
    g.SetRender(15, 0);
    g.SetRenderFloat(17, 0.0f);
    g.SetRenderFloat(18, 1.0f);
    g.SetRender(2, 3);
    g.SetRender(24, 15);
    g.SetRender(5, 0);
    g.SetRender(10, 0);
    g.SetRender(1, 0);
    g.SetRender(25, 0);
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    GR_D3D_SetMatrix(MATRIX_WORLD, identity);
    ShaderProgram_SetCurrent(false, -1, 1, -1, 0);
    GR_D3D_SetViewportScissor(0, 0, kSize, kSize);
  }

  void Draw(Variant variant) {
    const float k = kSize;
    switch (variant) {
      case Variant::OtherOrder: {
        // The textured-quad family's order: TL, TR, BR, BR, BL, TL.
        const float c[6][2] = {{0, 0}, {k, 0}, {k, k}, {k, k}, {0, k}, {0, 0}};
        Vertices(m_pattern, c, 6);
        break;
      }
      case Variant::OneHalfTwice: {
        // Six vertices like a real quad, but the same triangle twice: corner (0, k) never occurs,
        // and the lower left half keeps the clear colour.
        const float c[6][2] = {{0, 0}, {k, 0}, {k, k}, {0, 0}, {k, 0}, {k, k}};
        Vertices(m_pattern, c, 6);
        break;
      }
      // One pixel to the right, so column 0 is left uncovered.
      case Variant::Shifted: Quad(m_pattern, 1, 0, k + 1, k, 0xFFFFFFFFu); break;
      case Variant::Mirrored: Quad(m_pattern, 0, 0, k, k, 0xFFFFFFFFu, 1, 0, 0, 1); break;
      // A single channel is one step below white. That is enough to alter texels: 252 * 254 / 255
      // gives 251.
      case Variant::Tinted: Quad(m_pattern, 0, 0, k, k, 0xFFFFFEFFu); break;
      case Variant::SmallerTexture: Quad(m_small, 0, 0, k, k, 0xFFFFFFFFu); break;
      default: Quad(m_pattern, 0, 0, k, k, 0xFFFFFFFFu); break;
    }
  }

  struct Seen {
    std::vector<uint32_t> quad;  // the target after the quad
    std::vector<uint32_t> next;  // and after a half-transparent draw with the states left behind
    int copies = 0;
    int draws = 0;
  };

  Seen Run(Variant variant, bool copies) {
    Seen seen;
    GR_D3D_SetTexelCopies(copies);
    // A fixed clear colour makes pixels the quad misses comparable between the two runs. The flush
    // comes before Enter so that nothing pending picks up the variant's states.
    GR_D3D_Clear(0xFF204060u, 1.0f, 0, 7);
    FlushBatch();
    Enter(variant);
    GR_D3D_ResetDrawCallCount();
    Draw(variant);
    // The quad waits in the batch until this flush, so the counters and the pixels are read after
    // it.
    FlushBatch();
    seen.copies = GR_D3D_GetCopiedDrawCount();
    seen.draws = GR_D3D_GetDrawCallCount();
    seen.quad = ReadScreen();
    Leave();
    // Blending mixes in what the target already holds, so this untextured 32 x 32 quad depends on
    // both the earlier pixels and the states left behind.
    gpu().SetRender(12, 1);
    Quad(nullptr, 8, 8, 40, 40, 0x80FFFFFFu);
    FlushBatch();
    seen.next = ReadScreen();
    gpu().SetRender(12, 0);
    FlushBatch();
    return seen;
  }

  Texture* m_pattern = nullptr;
  Texture* m_small = nullptr;
};

TEST_P(TexelCopyTest, TheTargetHoldsWhatTheDrawnQuadLeaves) {
  const CopyCase& c = GetParam();
  m_pattern = MakeTexture(kSize, kSize, patternAt);
  m_small = MakeTexture(kSize / 2, kSize / 2, patternAt);

  // The reference run comes first; `copied` is then compared with it and not with the texels
  // directly.
  const Seen drawn = Run(c.variant, false);
  const Seen copied = Run(c.variant, true);
  EXPECT_EQ(drawn.copies, 0);
  EXPECT_EQ(copied.copies, c.copied ? 1 : 0);
  EXPECT_EQ(copied.draws, drawn.draws) << "a copied quad still counts as the draw it stands for";
  EXPECT_EQ(copied.quad, drawn.quad);
  EXPECT_EQ(copied.next, drawn.next);

  std::vector<uint32_t> texels(size_t(kSize) * kSize);
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) texels[size_t(y) * kSize + x] = patternAt(x, y);
  if (c.shows == Shows::Texels) EXPECT_EQ(drawn.quad, texels);
  if (c.shows == Shows::Other) EXPECT_NE(drawn.quad, texels);
}

// Plain and OtherOrder are the two cases to be copied. The names become test names, so they must
// be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Quads, TexelCopyTest,
    ::testing::Values(CopyCase{"Plain", Variant::Plain, true, Shows::Texels},
                      CopyCase{"OtherOrder", Variant::OtherOrder, true, Shows::Texels},
                      CopyCase{"Blend", Variant::Blend, false, Shows::Other},
                      CopyCase{"Linear", Variant::Linear, false, Shows::Either},
                      CopyCase{"Fog", Variant::Fog, false, Shows::Other},
                      CopyCase{"Wireframe", Variant::Wireframe, false, Shows::Other},
                      CopyCase{"NoAlphaWrite", Variant::NoAlphaWrite, false, Shows::Other},
                      CopyCase{"AlphaTest", Variant::AlphaTest, false, Shows::Other},
                      CopyCase{"DepthTest", Variant::DepthTest, false, Shows::Either},
                      CopyCase{"Stencil", Variant::Stencil, false, Shows::Either},
                      CopyCase{"Shifted", Variant::Shifted, false, Shows::Other},
                      CopyCase{"OneHalfTwice", Variant::OneHalfTwice, false, Shows::Other},
                      CopyCase{"Mirrored", Variant::Mirrored, false, Shows::Other},
                      CopyCase{"Tinted", Variant::Tinted, false, Shows::Other},
                      CopyCase{"WorldMoved", Variant::WorldMoved, false, Shows::Other},
                      CopyCase{"GameShader", Variant::GameShader, false, Shows::Other},
                      CopyCase{"SmallerTexture", Variant::SmallerTexture, false, Shows::Other},
                      CopyCase{"SmallViewport", Variant::SmallViewport, false, Shows::Other}),
    [](const ::testing::TestParamInfo<CopyCase>& info) { return info.param.name; });

}  // namespace
