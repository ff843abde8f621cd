// Long lists drawn in runs: a batch drawn as several draws of its vertices
// must leave exactly the pixels of one draw of them all, for every list kind,
// at every length around the run's size, with primitives crossing the
// target's edges (the ones a software rasteriser clips) and overlapping under
// blending (so an order or a lost run shows). Game shaders draw whole.
#include <cstdint>
#include <vector>

#include "render/device.h"
#include "render/draw_services.h"
#include "render/shader_program.h"
#include "render/texture.h"
#include "render/vertex_batch.h"
#include "render_fixture.h"

namespace {

uint32_t checker(int x, int y) {
  return uint32_t(0xFF - ((x * 3 + y) & 0x7F)) << 24 | uint32_t(x * 16) | uint32_t(y * 16) << 8 |
         uint32_t(((x ^ y) & 15) * 16) << 16;
}

// A small deterministic generator, so every run sees the same scene.
struct Lcg {
  uint32_t state;
  uint32_t Next() { return state = state * 1664525u + 1013904223u; }
  // A coordinate in pixels from -8 to 72 (past both edges of the 64-pixel
  // target) in quarter pixels, so edges land on pixel centres too.
  float Pixel() { return float(int(Next() >> 8) % 321) * 0.25f - 8.0f; }
};

float clipX(float px) { return px * 2.0f / RenderTest::kSize - 1.0f; }
float clipY(float py) { return 1.0f - py * 2.0f / RenderTest::kSize; }

enum class Shape { Quads, LeadingTriangle, Lines, Points };

struct RunCase {
  const char* name;
  Shape shape;
  int vertices;  // in the batch
  int run;       // vertices per draw with runs on
};

class DrawRunsTest : public RenderTest, public ::testing::WithParamInterface<RunCase> {
 protected:
  void TearDown() override {
    GR_D3D_SetDrawRunVertices(768);
    ShaderProgram_SetCurrent(false, -1, 1, -1, 0);
    FlushBatch();
    ShaderProgram_FreeAll();
    if (m_texture != nullptr) GR_D3D_FreeTexture(m_texture);
    RenderTest::TearDown();
  }

  // Quads as the sprite drawing writes them (TL, TR, BR, BR, BL, TL), each
  // rotated a little so its edges cross pixel rows at fractions.
  void Quads(int vertices, uint32_t seed) {
    auto* v = static_cast<Vertex_TexColourPos*>(AllocVerts(PR_TRIANGLELIST, m_texture, VF_TEX_COLOUR_POS, vertices));
    Lcg r{seed};
    for (int i = 0; i + 6 <= vertices; i += 6) {
      const float x = r.Pixel(), y = r.Pixel(), w = 4.0f + float(r.Next() % 24), h = 4.0f + float(r.Next() % 24);
      const float dx = float(int(r.Next() % 5) - 2) * 0.5f;
      const uint32_t colour = 0x80FFFFFFu | (r.Next() & 0x7F7F7F);
      const float px[4][2] = {{x, y}, {x + w, y + dx}, {x + w - dx, y + h}, {x - dx, y + h - dx}};
      const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
      const int order[6] = {0, 1, 2, 2, 3, 0};
      for (int k = 0; k < 6; ++k) {
        const int c = order[k];
        v[i + k] = {uv[c][0], uv[c][1], colour, clipX(px[c][0]), clipY(px[c][1]), 0};
      }
    }
    // A remainder of one triangle when the count is not a whole number of quads.
    for (int i = vertices - vertices % 6; i < vertices; ++i)
      v[i] = {0.5f, 0.5f, 0xC0FF8040u, clipX(r.Pixel()), clipY(r.Pixel()), 0};
  }

  void Untextured(int kind, int vertices, uint32_t seed) {
    auto* v = static_cast<Vertex_PosColour*>(AllocVerts(kind, nullptr, VF_POS_COLOUR, vertices));
    Lcg r{seed};
    for (int i = 0; i < vertices; ++i) v[i] = {clipX(r.Pixel()), clipY(r.Pixel()), 0, 0x80000000u | (r.Next() & 0xFFFFFF)};
  }

  void Scene(const RunCase& c) {
    switch (c.shape) {
      case Shape::Quads: Quads(c.vertices, 7); break;
      case Shape::LeadingTriangle:
        // One triangle ahead of the quads in the same batch: every quad
        // straddles a boundary of runs of whole quads.
        Quads(3, 11);
        Quads(c.vertices - 3, 13);
        break;
      case Shape::Lines: Untextured(PR_LINELIST, c.vertices, 17); break;
      case Shape::Points: Untextured(PR_POINTLIST, c.vertices, 19); break;
    }
  }

  std::vector<uint32_t> Draw(const RunCase& c, int run) {
    GR_D3D_SetDrawRunVertices(run);
    GR_D3D_Clear(0xFF102030u, 1.0f, 0, 7);
    FlushBatch();
    gpu().SetRender(12, 1);
    FlushBatch();
    Scene(c);
    FlushBatch();
    gpu().SetRender(12, 0);
    FlushBatch();
    return ReadScreen();
  }

  Texture* m_texture = nullptr;
};

TEST_P(DrawRunsTest, RunsLeaveThePixelsOfOneDraw) {
  const RunCase& c = GetParam();
  m_texture = MakeTexture(8, 8, checker);
  const std::vector<uint32_t> whole = Draw(c, 0);
  const std::vector<uint32_t> runs = Draw(c, c.run);
  ASSERT_EQ(runs.size(), whole.size());
  int differing = 0, first = -1;
  for (size_t i = 0; i < whole.size(); ++i)
    if (runs[i] != whole[i] && differing++ == 0) first = int(i);
  EXPECT_EQ(differing, 0) << "first at (" << first % kSize << ", " << first / kSize << "): whole 0x" << std::hex
                          << (first >= 0 ? whole[size_t(first)] : 0) << ", in runs 0x"
                          << (first >= 0 ? runs[size_t(first)] : 0);
  // The scene is not empty: something was drawn over the clear colour.
  int drawn = 0;
  for (uint32_t p : whole) drawn += p != 0xFF102030u;
  EXPECT_GT(drawn, kSize * kSize / 8);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, DrawRunsTest,
    ::testing::Values(RunCase{"QuadsShorterThanARun", Shape::Quads, 762, 768},
                      RunCase{"QuadsOfExactlyOneRun", Shape::Quads, 768, 768},
                      RunCase{"QuadsOneTriangleMore", Shape::Quads, 771, 768},
                      RunCase{"QuadsOneQuadMore", Shape::Quads, 774, 768},
                      RunCase{"QuadsOfManyRuns", Shape::Quads, 16380, 768},
                      RunCase{"QuadsInRunsOfOne", Shape::Quads, 600, 6},
                      RunCase{"QuadsInRunsOfTwo", Shape::Quads, 603, 12},
                      RunCase{"QuadsAfterATriangle", Shape::LeadingTriangle, 1539, 768},
                      RunCase{"QuadsAfterATriangleShortRuns", Shape::LeadingTriangle, 603, 12},
                      RunCase{"Lines", Shape::Lines, 2000, 768},
                      RunCase{"LinesShortRuns", Shape::Lines, 302, 12},
                      RunCase{"Points", Shape::Points, 2001, 768}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

// A game shader may number primitives (gl_PrimitiveID counts from 0 in each
// draw): its lists are drawn whole, so the numbers run on through the batch.
TEST_F(RenderTest, GameShaderListsAreDrawnWholeSoPrimitiveNumbersRunOn) {
  static const char* const kNumbered = R"(#version 330 core
out vec4 o_Colour;
void main() { o_Colour = vec4(float(gl_PrimitiveID % 251) / 255.0, float(gl_PrimitiveID / 251) / 255.0, 0.0, 1.0); }
)";
  const int program = ShaderProgram_Create(TestProgramSource(TestPositionVertexText(), kNumbered, false), 0);
  ASSERT_GE(program, 0) << Console();
  GR_D3D_SetDrawRunVertices(6);
  ShaderProgram_SetCurrent(true, program, 1, -1, 0);
  // 64 rows of 16 quads, 4 x 1 pixels each: 2,048 triangles in one list.
  auto* v = static_cast<Vertex_PosColour*>(AllocVerts(PR_TRIANGLELIST, nullptr, VF_POS_COLOUR, 64 * 16 * 6));
  for (int q = 0; q < 64 * 16; ++q) {
    const float x0 = float(q % 16) * 4, y0 = float(q / 16), x1 = x0 + 4, y1 = y0 + 1;
    const float px[6][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x1, y1}, {x0, y1}, {x0, y0}};
    for (int k = 0; k < 6; ++k) v[q * 6 + k] = {clipX(px[k][0]), clipY(px[k][1]), 0, 0xFFFFFFFFu};
  }
  FlushBatch();
  ShaderProgram_SetCurrent(false, -1, 1, -1, 0);
  FlushBatch();
  GR_D3D_SetDrawRunVertices(768);
  // The last quad's pixel shows the last primitive's number, 2,047.
  EXPECT_TRUE(ColourNear(0xFF000000u | uint32_t(2047 / 251) << 8 | uint32_t(2047 % 251), ScreenPixel(62, 63), 1));
  ShaderProgram_FreeAll();
}

}  // namespace
