// Legacy 3D primitives, shapes and models as the batch receives them: every
// AllocVerts request recorded in place of the batch (kind, texture, the
// vertices and the repeat setting at that moment), the recorders a model
// keeps, and the model text form's loader. Pixels are checked end to end
// (runner_e2e.D3D).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "../support/oracle.h"
#include "gamepack/game_builder.h"
#include "gamepack/texture_pages.h"
#include "graphics/d3d_builtins.h"
#include "graphics/d3d_model.h"
#include "graphics/d3d_primitives.h"
#include "graphics/d3d_recorder.h"
#include "graphics/gpu_state.h"
#include "graphics/draw_settings.h"
#include "graphics/primitives.h"
#include "graphics/texture_page.h"
#include "graphics_core_fixture.h"
#include "render/vertex_batch.h"
#include "test_util.h"
#include "vm/function_table.h"

namespace {

using Vertex = Vertex_PosNormalColourTex;

// One vertex request as the batch would have got it. The vertices are filled in after record()
// returns, so a test reads them only once the drawing call has finished.
struct Submission {
  int kind;
  Texture* texture;
  uint32_t format;
  std::vector<Vertex> v;
  // Sampled when the request is made, so a test can tell the setting in force during a shape from
  // the one left after it.
  uint8_t repeat;
};
// Global because the allocation hook is a plain function with no context argument. SetUp empties
// it, and tests clear it again between phases.
std::vector<Submission> s_subs;

// Takes the place of AllocVerts. The memory is sized for Vertex whatever the format argument says,
// so a request with a larger vertex would not fit.
void* record(int kind, Texture* texture, uint32_t format, int count) {
  s_subs.push_back({kind, texture, format, std::vector<Vertex>(size_t(count)), g_DrawSettings.repeat[0]});
  // Memory the routines must write in full.
  std::memset(s_subs.back().v.data(), 0x7F, size_t(count) * sizeof(Vertex));
  // This pointer stays good when s_subs grows later: moving a Submission hands over the vector's
  // heap buffer without relocating it.
  return s_subs.back().v.data();
}

struct Tri {
  float a, b, c;  // the x of each corner: vertex i is put at x = i
  // Exact float comparison is sound here because the x values are small whole numbers, which a
  // float holds exactly.
  bool operator==(const Tri& o) const { return a == o.a && b == o.b && c == o.c; }
};
// Lets gtest print the corners when a comparison of triangle lists fails.
std::ostream& operator<<(std::ostream& os, const Tri& t) { return os << "(" << t.a << " " << t.b << " " << t.c << ")"; }

// The triangles of one strip with the even/odd winding rule.
std::vector<Tri> stripTriangles(const std::vector<Vertex>& v) {
  // Vertices 0 1 2 3 give (0 1 2) and then (3 2 1). Writing the bound as i + 2 < size, not size -
  // 2, keeps a vector of under three vertices from wrapping the unsigned count.
  std::vector<Tri> out;
  for (size_t i = 0; i + 2 < v.size(); ++i) {
    if (i % 2 == 0) {
      out.push_back({v[i].x, v[i + 1].x, v[i + 2].x});
    } else {
      out.push_back({v[i + 2].x, v[i + 1].x, v[i].x});
    }
  }
  return out;
}

// Puts record() where the primitives ask for vertices, so these tests read vertices and not
// pixels. What SetUp replaces is global, and TearDown has to put it back for the tests that
// follow.
class D3D : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    REQUIRE_GL_DEVICE(GraphicsCore_EnsureDevice(&why), why);
    s_subs.clear();
    g_PrimitiveAllocVerts = record;
    // Colour, alpha and repeat are global and several tests change them, so each test starts from
    // the same values.
    GR_ResetDrawColour();
    GR_Texture_SetRepeat(0);
  }
  void TearDown() override {
    FlushBatch();
    g_PrimitiveAllocVerts = AllocVerts;
    // Tests keep their recorders on the stack, so the global pointer must not outlive the test
    // body.
    GR_3D_SetRecorder(nullptr);
    // Tests leave their models behind. The id test needs a table without gaps or old entries, so
    // they are all removed here.
    GR_Model_DestroyAll();
  }
  // Works for any kind, not just strips. Vertex i sits at (i, 0, 0), so x alone tells later which
  // vertex landed where.
  static void strip(int kind, int count) {
    GR_3D_PrimitiveBegin(kind, -1);
    for (int i = 0; i < count; ++i) GR_3D_Vertex(float(i), 0, 0);
    GR_3D_PrimitiveEnd();
  }
};

// A submission of n vertices makes n - 2 triangles. To give the strip's 2498 triangles, the three
// submissions must hold 2504 vertices together: two are repeated at each of the two splits.
TEST_F(D3D, LongStripSplitsIntoThreeWithTheSameTriangles) {
  strip(PR_TRIANGLESTRIP, 2500);
  ASSERT_EQ(s_subs.size(), 3u);
  std::vector<Tri> got;
  for (const Submission& s : s_subs) {
    EXPECT_EQ(s.kind, PR_TRIANGLESTRIP);
    EXPECT_EQ(s.format, VF_POS_NORMAL_COLOUR_TEX);
    EXPECT_LE(s.v.size(), 1000u);
    for (const Tri& t : stripTriangles(s.v)) got.push_back(t);
  }
  std::vector<Vertex> whole(2500);
  for (int i = 0; i < 2500; ++i) whole[size_t(i)].x = float(i);
  // Compares the order of triangles and of their corners, so a lost, doubled or flipped triangle
  // at a split fails here.
  EXPECT_EQ(got, stripTriangles(whole));

  // Split after an odd count: the second-last vertex is kept twice, so the
  // triangles after it (past one degenerate) keep the strip's winding.
  s_subs.clear();
  // Splits by hand after five vertices, since the automatic splits above need not fall on an odd
  // count.
  GR_3D_PrimitiveBegin(PR_TRIANGLESTRIP, -1);
  for (int i = 0; i < 5; ++i) GR_3D_Vertex(float(i), 0, 0);
  GR_3D_PrimitiveSplit();
  for (int i = 5; i < 7; ++i) GR_3D_Vertex(float(i), 0, 0);
  GR_3D_PrimitiveEnd();
  std::vector<Tri> odd;
  for (const Submission& s : s_subs) {
    for (const Tri& t : stripTriangles(s.v)) {
      // Drops the degenerate one. After the split the strip holds 3 3 4 5 6: (3 3 4) is skipped,
      // and (5 4 3) and (4 5 6) match the unsplit strip's fourth and fifth triangles.
      if (t.a != t.b && t.b != t.c && t.a != t.c) odd.push_back(t);
    }
  }
  EXPECT_EQ(odd, stripTriangles(std::vector<Vertex>(whole.begin(), whole.begin() + 7)));

  // A recorder turns the same strip into that list of triangles.
  GraphicsRecorder recorder;
  // While a recorder is set, primitives go to it and not to the batch. Its triangles are a flat
  // list with three vertices each, strips and fans already taken apart.
  GR_3D_SetRecorder(&recorder);
  strip(PR_TRIANGLESTRIP, 2500);
  GR_3D_SetRecorder(nullptr);
  std::vector<Tri> recorded;
  for (size_t i = 0; i + 2 < recorder.triangles.size(); i += 3)
    recorded.push_back({recorder.triangles[i].x, recorder.triangles[i + 1].x, recorder.triangles[i + 2].x});
  // The loop above passes over an incomplete last triangle without a word, so the length is
  // checked as well.
  EXPECT_EQ(recorder.triangles.size() % 3, 0u);
  EXPECT_EQ(recorded, stripTriangles(whole));
}

// Each kind needs its own carry-over at a split: nothing for a list, the hub and last rim vertex
// for a fan, the last vertex for a line strip.
TEST_F(D3D, SplitsKeepListsWholeAndFansAndLineStripsJoined) {
  // 1002 vertices are 334 triangles. A submission of 1000 would cut one in two, so the first stops
  // at 999 and the second starts at x = 999 with nothing repeated.
  strip(PR_TRIANGLELIST, 1002);
  ASSERT_EQ(s_subs.size(), 2u);
  EXPECT_EQ(s_subs[0].v.size(), 999u) << "a list splits after a whole triangle";
  EXPECT_EQ(s_subs[1].v.size(), 3u);
  EXPECT_EQ(s_subs[1].v[0].x, 999.0f);

  s_subs.clear();
  strip(PR_TRIANGLEFAN, 2500);
  std::vector<Tri> fan;
  for (const Submission& s : s_subs) {
    // Reads every submission as a fan of its own around its first vertex. Triangles come out right
    // only if each later piece starts with the hub, x = 0, again.
    for (size_t i = 1; i + 1 < s.v.size(); ++i) fan.push_back({s.v[0].x, s.v[i].x, s.v[i + 1].x});
  }
  ASSERT_EQ(fan.size(), 2498u);
  // ASSERT stops at the first wrong triangle, where EXPECT could print thousands of failures.
  for (int i = 1; i + 1 < 2500; ++i) ASSERT_EQ(fan[size_t(i - 1)], (Tri{0, float(i), float(i + 1)})) << i;

  s_subs.clear();
  strip(PR_LINESTRIP, 2500);
  std::vector<std::pair<float, float>> segments;
  for (const Submission& s : s_subs) {
    // n vertices make n - 1 segments, so a split that failed to repeat its last vertex would lose
    // the segment joining the two pieces.
    for (size_t i = 0; i + 1 < s.v.size(); ++i) segments.push_back({s.v[i].x, s.v[i + 1].x});
  }
  // The exact count also catches a segment drawn twice at a split.
  ASSERT_EQ(segments.size(), 2499u);
  for (int i = 0; i + 1 < 2500; ++i) ASSERT_EQ(segments[size_t(i)], std::make_pair(float(i), float(i + 1))) << i;
}

// Kinds outside 1-6 take no vertices: more than the buffer holds must not
// run past it (the sanitizer build sees any write outside) nor be drawn.
TEST_F(D3D, KindsOutsideOneToSixTakeNoVertices) {
  // 2500 vertices is well above the 1000 a submission may hold, so a kind that wrongly stored its
  // vertices would have to overflow or split.
  for (int kind : {0, 9, -1}) {
    SCOPED_TRACE(kind);
    strip(kind, 2500);
    EXPECT_TRUE(s_subs.empty());
  }
  // Too few vertices for one primitive submit nothing, to the batch or a recorder.
  GraphicsRecorder recorder;
  // A triangle strip or fan needs three vertices and a line strip two, and each count here is
  // below that. Every case runs once to the batch and once to the recorder.
  for (const auto& c : {std::make_pair(PR_TRIANGLESTRIP, 2), {PR_TRIANGLEFAN, 1}, {PR_LINESTRIP, 1}}) {
    strip(c.first, c.second);
    GR_3D_SetRecorder(&recorder);
    strip(c.first, c.second);
    GR_3D_SetRecorder(nullptr);
  }
  EXPECT_TRUE(s_subs.empty());
  EXPECT_TRUE(recorder.triangles.empty());
  EXPECT_TRUE(recorder.lines.empty());
  // A list's stray vertices are dropped so that later primitives stay whole,
  // in the batch (which joins lists) and in a recorder.
  strip(PR_TRIANGLELIST, 5);
  strip(PR_LINELIST, 3);
  ASSERT_EQ(s_subs.size(), 2u);
  // Five vertices are one triangle and two strays, and three line vertices are one line and one
  // stray.
  EXPECT_EQ(s_subs[0].v.size(), 3u);
  EXPECT_EQ(s_subs[1].v.size(), 2u);
  GR_3D_SetRecorder(&recorder);
  strip(PR_TRIANGLELIST, 4);
  strip(PR_LINELIST, 3);
  strip(PR_TRIANGLELIST, 3);
  GR_3D_SetRecorder(nullptr);
  // The lists of 4 and 3 keep one triangle each. Had the stray fourth vertex stayed, entry 3 would
  // be that vertex, at x = 3, and every later triangle would be out of step.
  ASSERT_EQ(recorder.triangles.size(), 6u);
  EXPECT_EQ(recorder.triangles[3].x, 0.0f) << "the second triangle starts at its own first vertex";
  EXPECT_EQ(recorder.lines.size(), 2u);
}

// Bit 0 of the colour marks where it came from: set for a colour given with the vertex, clear for
// the current draw colour. Re-colouring a recorded model depends on that difference.
TEST_F(D3D, OwnColoursSetBitZeroAndTheDrawColourClearsIt) {
  GR_SetColour(0x0000FF);
  GR_SetAlpha(1);
  GR_3D_PrimitiveBegin(PR_POINTLIST, -1);
  GR_3D_Vertex(0, 0, 0);
  GR_3D_VertexColour(0, 0, 0, 0x000000, 1);
  GR_3D_VertexNormalColour(0, 0, 0, 0, 0, 1, 0x123456, 0.5f);
  GR_3D_VertexTextureColour(0, 0, 0, 0, 0, 0xFFFFFF, NAN);
  GR_3D_VertexNormalTextureColour(0, 0, 0, 0, 0, 1, 0, 0, 0x10, 7);
  GR_3D_PrimitiveEnd();
  ASSERT_EQ(s_subs.size(), 1u);
  // Alpha is the top byte. In order: 0x0000FF loses bit 0; black gains it; alpha 0.5 becomes 0x7F
  // and 0x123456 becomes 0x123457; a NaN alpha becomes 0; an alpha of 7 is held to 1, giving 0xFF.
  const uint32_t want[] = {0xFF0000FE, 0xFF000001, 0x7F123457, 0x00FFFFFF, 0xFF000011};
  ASSERT_EQ(s_subs[0].v.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) EXPECT_EQ(s_subs[0].v[i].colour, want[i]) << i;
}

TEST_F(D3D, RoundShapesClampStepsAndEllipsoidsHaveHalfAsManyBands) {
  // Steps are held to 3 to 128, so 1, 2 and -7 all draw three sides and 500 draws 128.
  const struct {
    int steps, drawn;
  } kSteps[] = {{1, 3}, {2, 3}, {3, 3}, {24, 24}, {500, 128}, {-7, 3}};
  for (const auto& c : kSteps) {
    SCOPED_TRACE(c.steps);
    s_subs.clear();
    GR_3D_DrawCylinder(0, 0, 0, 10, 10, 10, -1, 1, 1, false, c.steps);
    ASSERT_EQ(s_subs.size(), 1u);
    // The side is a strip with a top and bottom vertex per step, plus one more pair to close the
    // seam: 24 steps give 50 vertices.
    EXPECT_EQ(s_subs[0].v.size(), size_t(2 * (c.drawn + 1)));
    s_subs.clear();
    GR_3D_DrawCone(0, 0, 0, 10, 10, 10, -1, 1, 1, true, c.steps);
    ASSERT_EQ(s_subs.size(), 2u) << "the side and the closing fan";
    EXPECT_EQ(s_subs[1].kind, PR_TRIANGLEFAN);
    // The closing fan has a centre and one rim vertex per step, with the first rim position
    // repeated at the end: 24 steps give 26.
    EXPECT_EQ(s_subs[1].v.size(), size_t(c.drawn + 2));
  }
  // One submission per band, and half the steps rounded up: 7 gives 4. A request for 1 is first
  // raised to 3, which gives 2.
  for (const auto& c : {std::make_pair(24, 12), std::make_pair(3, 2), std::make_pair(1, 2), std::make_pair(7, 4)}) {
    s_subs.clear();
    GR_3D_DrawEllipsoid(0, 0, 0, 10, 10, 10, -1, 1, 1, c.first);
    EXPECT_EQ(s_subs.size(), size_t(c.second)) << "steps " << c.first;
  }
}

TEST_F(D3D, BlockWritesItsFacesInOrderWithNormalsAndUVs) {
  GR_3D_DrawBlock(1, 2, 3, 4, 5, 6, -1, 2, 3);
  ASSERT_EQ(s_subs.size(), 1u);
  const std::vector<Vertex>& v = s_subs[0].v;
  EXPECT_EQ(s_subs[0].kind, PR_TRIANGLELIST);
  ASSERT_EQ(v.size(), 36u);
  // x y z, u v per vertex, a normal per face (x1 1, y1 2, z1 3, x2 4, y2 5, z2 6, H 2, V 3).
  const float kFaces[6][3] = {{0, 0, -1}, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}, {0, -1, 0}, {-1, 0, 0}};
  // Each row is one face of two triangles, in the order of kFaces, so vertex i takes normal i / 6.
  // Vertex 13, for example, belongs to face 2, whose normal is +y and whose y is 5 throughout.
  const float kWant[36][5] = {
      {1, 2, 3, 0, 0}, {1, 5, 3, 0, 3}, {4, 5, 3, 2, 3}, {4, 5, 3, 2, 3}, {4, 2, 3, 2, 0}, {1, 2, 3, 0, 0},
      {1, 2, 6, 0, 0}, {4, 2, 6, 2, 0}, {4, 5, 6, 2, 3}, {4, 5, 6, 2, 3}, {1, 5, 6, 0, 3}, {1, 2, 6, 0, 0},
      {1, 5, 3, 0, 0}, {1, 5, 6, 0, 3}, {4, 5, 6, 2, 3}, {4, 5, 6, 2, 3}, {4, 5, 3, 2, 0}, {1, 5, 3, 0, 0},
      {4, 5, 3, 0, 0}, {4, 5, 6, 0, 3}, {4, 2, 6, 2, 3}, {4, 2, 6, 2, 3}, {4, 2, 3, 2, 0}, {4, 5, 3, 0, 0},
      {4, 2, 3, 0, 0}, {4, 2, 6, 0, 3}, {1, 2, 6, 2, 3}, {1, 2, 6, 2, 3}, {1, 2, 3, 2, 0}, {4, 2, 3, 0, 0},
      {1, 2, 3, 0, 0}, {1, 2, 6, 0, 3}, {1, 5, 6, 2, 3}, {1, 5, 6, 2, 3}, {1, 5, 3, 2, 0}, {1, 2, 3, 0, 0},
  };
  for (int i = 0; i < 36; ++i) {
    SCOPED_TRACE(i);
    const float got[8] = {v[size_t(i)].x, v[size_t(i)].y, v[size_t(i)].z, v[size_t(i)].u, v[size_t(i)].v,
                          v[size_t(i)].nx, v[size_t(i)].ny, v[size_t(i)].nz};
    const float want[8] = {kWant[i][0], kWant[i][1], kWant[i][2], kWant[i][3], kWant[i][4],
                           kFaces[i / 6][0], kFaces[i / 6][1], kFaces[i / 6][2]};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(got[k], want[k]) << "field " << k;
  }
  // The repeat counts of 2 and 3 put u and v beyond 1, which tiles the texture only while repeat
  // is on.
  EXPECT_EQ(s_subs[0].repeat, 1) << "shapes draw with texture repeat on";
  EXPECT_EQ(g_DrawSettings.repeat[0], 0) << "and put the setting back";
}

// numpy's unit cross product of the shape's ground edge with the up axis
// (wall: z, floor: y) against the normal on every vertex; zero-length shapes draw nothing and leave repeat alone.
TEST_F(D3D, WallAndFloorNormalsMatchNumpy) {
  REQUIRE_PYTHON_MODULE("numpy", "python3-numpy");
  // No case has a zero edge in either plane, because the script divides by the edge's length. The
  // first case gives the wall (0, -1, 0) and the floor (-5, 0, 10) divided by its length, about
  // (-0.447, 0, 0.894).
  const float kCases[][6] = {{0, 0, 0, 10, 0, 5}, {3, 4, -2, -5, 9, 7}, {1, 1, 1, 1.5f, -8, 2}, {-4, 2, 0, 6, 2, 3}};
  std::ostringstream script;
  script << "import numpy as np\n";
  for (const auto& c : kCases) {
    script << "a=np.array([" << c[0] << "," << c[1] << "," << c[2] << "]);b=np.array([" << c[3] << "," << c[4] << ","
           << c[5] << "])\n"
           << "w=np.cross([b[0]-a[0],b[1]-a[1],0],[0,0,1]);w=w/np.linalg.norm(w)\n"
           << "f=np.cross([b[0]-a[0],0,b[2]-a[2]],[0,1,0]);f=f/np.linalg.norm(f)\n"
           << "print(*w,*f)\n";
  }
  const std::string path = ScratchDir() + "/normals.py";
  FILE* out = std::fopen(path.c_str(), "w");
  ASSERT_NE(out, nullptr);
  std::fputs(script.str().c_str(), out);
  std::fclose(out);
  std::string text;
  ASSERT_EQ(gtest_util::Shell("/usr/bin/python3 '" + path + "'", &text), 0);
  std::istringstream numbers(text);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c[0]);
    double want[6];
    // The script prints six numbers per case, wall then floor, so this loop must go through kCases
    // in the same order as the one that wrote the script.
    for (double& w : want) numbers >> w;
    s_subs.clear();
    GR_3D_DrawWall(c[0], c[1], c[2], c[3], c[4], c[5], -1, 1, 1);
    GR_3D_DrawFloor(c[0], c[1], c[2], c[3], c[4], c[5], -1, 1, 1);
    ASSERT_EQ(s_subs.size(), 2u);
    // Shape 0 is the wall and 1 the floor, in the order drawn, and want holds three components for
    // each.
    for (int shape = 0; shape < 2; ++shape) {
      ASSERT_EQ(s_subs[size_t(shape)].v.size(), 4u);
      for (const Vertex& v : s_subs[size_t(shape)].v) {
        EXPECT_NEAR(v.nx, want[shape * 3], 1e-6);
        EXPECT_NEAR(v.ny, want[shape * 3 + 1], 1e-6);
        EXPECT_NEAR(v.nz, want[shape * 3 + 2], 1e-6);
      }
    }
  }
  // Both settings are tried, since an early return that left repeat at a fixed value would pass
  // with just one.
  for (uint8_t repeat : {0, 1}) {
    GR_Texture_SetRepeat(repeat);
    s_subs.clear();
    // The wall's corners share x and y and the floor's share x and z. Each still spans 9 along the
    // remaining axis, which does not save it from being dropped.
    GR_3D_DrawWall(2, 3, 0, 2, 3, 9, -1, 1, 1);
    GR_3D_DrawFloor(2, 0, 3, 2, 9, 3, -1, 1, 1);
    EXPECT_TRUE(s_subs.empty());
    EXPECT_EQ(g_DrawSettings.repeat[0], repeat);
  }
}

// (u, v) = (1, 1) of a frame lands at the frame's far corner on its page;
// a value naming no texture draws untextured.
TEST_F(D3D, PageEntryCoordinatesMapIntoTheFrame) {
  gamepack::GameBuilder game;
  auto& pages = game.Extension<gamepack::TexturePages>();
  pages.AddPngPage(32, 16, std::vector<uint8_t>(32 * 16 * 4, 0xFF));
  // The frame covers 8 x 6 pixels at (4, 2) of the 32 x 16 page.
  pages.AddEntry({4, 2, 8, 6, 0, 0, 8, 6, 8, 6, 0});
  LoadedGame loaded;
  BuildGame(game, &loaded);
  ASSERT_TRUE(loaded.Load());
  uint32_t length, offset;
  // The word at byte 4 of the chunk locates the first entry. It is copied out with memcpy because
  // the chunk data need not be aligned for a direct read.
  std::memcpy(&offset, loaded.Chunk("TPAG", &length) + 4, 4);
  TPageEntry* entry = GR_PageEntryAt(offset);
  ASSERT_NE(entry, nullptr);
  GR_3D_PrimitiveBegin(PR_TRIANGLELIST, GR_PageEntry_Handle(entry));
  GR_3D_VertexTexture(0, 0, 0, 0, 0);
  GR_3D_VertexNormalTexture(0, 0, 0, 0, 0, 1, 1, 1);
  GR_3D_VertexNormalTextureColour(0, 0, 0, 0, 0, 1, 0.5f, 1, 0, 1);
  GR_3D_PrimitiveEnd();
  GR_3D_PrimitiveBegin(PR_POINTLIST, 123456);
  GR_3D_VertexTexture(0, 0, 0, 1, 1);
  GR_3D_PrimitiveEnd();
  ASSERT_EQ(s_subs.size(), 2u);
  EXPECT_EQ(s_subs[0].texture, GR_Texture_Get(entry->texture));
  // u maps to (4 + 8u) / 32 and v to (2 + 6v) / 16. So (1, 1) lands at 12/32 and 8/16, and u = 0.5
  // lands at 8/32.
  const float kUV[3][2] = {{4 / 32.0f, 2 / 16.0f}, {12 / 32.0f, 8 / 16.0f}, {8 / 32.0f, 8 / 16.0f}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(s_subs[0].v[size_t(i)].u, kUV[i][0]) << i;
    EXPECT_FLOAT_EQ(s_subs[0].v[size_t(i)].v, kUV[i][1]) << i;
  }
  EXPECT_EQ(s_subs[1].texture, nullptr);
  // With no frame to map into, the coordinate passes through as given.
  EXPECT_EQ(s_subs[1].v[0].u, 1.0f);
}

// ---- Models ----

int triangleModel(bool ownColours) {
  // Without own colours the first and last vertices follow the draw colour and the middle one has
  // its own, which gives a mix to re-colour. The caller gets the id, and TearDown destroys the
  // model.
  const int id = GR_Model_Create();
  GR_Model_PrimitiveBegin(id, PR_TRIANGLELIST);
  if (ownColours) {
    GR_Model_VertexColour(id, 0, 0, 0, 0x00FF00, 1);
    GR_Model_VertexNormalTextureColour(id, 1, 0, 0, 0, 0, 1, 0, 0, 0xFF0000, 1);
  } else {
    GR_Model_Vertex(id, 0, 0, 0);
    GR_Model_VertexColour(id, 1, 0, 0, 0x00FF00, 1);
  }
  GR_Model_VertexNormal(id, 1, 1, 0, 0, 0, 1);
  GR_Model_PrimitiveEnd(id);
  return id;
}

std::vector<uint32_t> colours(const GraphicsRecorder* r) {
  std::vector<uint32_t> out;
  for (const Vertex& v : r->triangles) out.push_back(v.colour);
  return out;
}

// A model is recorded on its first draw with a texture id, and that recording is used again by
// later draws with the same id. The position does not matter, so drawing elsewhere adds no
// recorder.
TEST_F(D3D, ModelsKeepOneRecorderPerTextureAndReuseIt) {
  const int texture = GR_Texture_CreateFromRGBA(2, 2, std::vector<uint32_t>(4, 0xFFFFFFFF).data());
  ASSERT_GE(texture, 0);
  const int id = triangleModel(false);
  C3DModel* m = GR_Model_Get(id);
  GR_Model_Draw(id, 0, 0, 0, -1);
  GR_Model_Draw(id, 0, 0, 0, texture);
  ASSERT_EQ(m->RecorderCount(), 2u);
  const GraphicsRecorder* first = m->Recorder(0);
  const GraphicsRecorder* second = m->Recorder(1);
  EXPECT_EQ(first->triangles.size(), 3u);
  GR_Model_Draw(id, 5, 0, 0, texture);
  GR_Model_Draw(id, 0, 5, 0, -1);
  EXPECT_EQ(m->RecorderCount(), 2u);
  EXPECT_EQ(m->Recorder(0), first);
  EXPECT_EQ(m->Recorder(1), second);
  EXPECT_EQ(second->textureRecord, GR_Texture_Get(texture));
  EXPECT_TRUE(s_subs.empty()) << "recording never reaches the batch";

  // Kept on purpose: items added later reach only recorders made later.
  GR_Model_PrimitiveBegin(id, PR_TRIANGLELIST);
  for (int i = 0; i < 3; ++i) GR_Model_Vertex(id, float(i), 2, 0);
  GR_Model_PrimitiveEnd(id);
  GR_Model_Draw(id, 0, 0, 0, -1);
  EXPECT_EQ(m->Recorder(0)->triangles.size(), 3u);
  // An unknown id still gets a recorder of its own. Being made now, it holds both triangles, six
  // vertices, while recorder 0 keeps its three.
  GR_Model_Draw(id, 0, 0, 0, 99999);  // names no texture: drawn untextured
  ASSERT_EQ(m->RecorderCount(), 3u);
  EXPECT_EQ(m->Recorder(2)->triangles.size(), 6u);
  EXPECT_EQ(m->Recorder(2)->textureRecord, nullptr);

  // The id freed and taken by another texture: the next draw records again.
  const uint32_t generation = second->textureGeneration;
  GR_Texture_Free(texture);
  // The test means something only if the new texture gets the very same id, so anything else ends
  // it here.
  ASSERT_EQ(GR_Texture_CreateFromRGBA(2, 2, std::vector<uint32_t>(4, 0xFF0000FF).data()), texture);
  GR_Model_Draw(id, 0, 0, 0, texture);
  ASSERT_EQ(m->RecorderCount(), 3u);
  // The stale recorder was at index 1. Once it is gone the untextured one moves down to 1, and the
  // new one lands at 2.
  const GraphicsRecorder* rebuilt = m->Recorder(2);
  EXPECT_EQ(rebuilt->texture, texture) << "the stale recorder goes, a new one comes last";
  EXPECT_NE(rebuilt->textureGeneration, generation);
  EXPECT_EQ(rebuilt->textureRecord, GR_Texture_Get(texture));
  EXPECT_EQ(rebuilt->triangles.size(), 6u);
  GR_Texture_Free(texture);
}

TEST_F(D3D, RecolouringTouchesOnlyDrawColourVertices) {
  const int id = triangleModel(false);
  GR_SetColour(0x0000FF);
  GR_Model_Draw(id, 0, 0, 0, -1);
  const GraphicsRecorder* r = GR_Model_Get(id)->Recorder(0);
  // The middle vertex is its own 0x00FF00 with bit 0 set. The outer two are the draw colour
  // 0x0000FF with bit 0 cleared.
  EXPECT_EQ(colours(r), (std::vector<uint32_t>{0xFF0000FE, 0xFF00FF01, 0xFF0000FE}));
  GR_SetColour(0xFF0000);
  GR_SetAlpha(0.5f);
  GR_Model_Draw(id, 0, 0, 0, -1);
  // Read through the same recorder pointer: the colours are changed in place. Alpha 0.5 gives 0x7F
  // for the outer vertices, and the middle one keeps both its colour and its alpha.
  EXPECT_EQ(colours(r), (std::vector<uint32_t>{0x7FFF0000, 0xFF00FF01, 0x7FFF0000}));

  const int own = GR_Model_Create();
  GR_Model_PrimitiveBegin(own, PR_POINTLIST);
  GR_Model_VertexColour(own, 0, 0, 0, 0x000000, 1);
  GR_Model_PrimitiveEnd(own);
  GR_Model_Draw(own, 0, 0, 0, -1);
  const GraphicsRecorder* kept = GR_Model_Get(own)->Recorder(0);
  // A packed draw colour has bit 0 clear, so a key of 1 cannot be mistaken for one.
  EXPECT_EQ(kept->colourKey, 1u) << "a model of own colours is never re-coloured";
  GR_SetColour(0x000000);
  GR_SetAlpha(1);
  GR_Model_Draw(own, 0, 0, 0, -1);
  ASSERT_EQ(kept->points.size(), 1u);
  // The draw colour is now opaque black, 0xFF000000, which differs from this point only in bit 0.
  // Re-colouring by mistake would therefore show.
  EXPECT_EQ(kept->points[0].colour, 0xFF000001u);
}

TEST_F(D3D, CreateReusesTheLowestFreedId) {
  const int a = GR_Model_Create(), b = GR_Model_Create(), c = GR_Model_Create();
  EXPECT_EQ(b, a + 1);
  // With b still alive, a and c are the free ids. The next three creates give a, then c, then the
  // first id past the top.
  GR_Model_Destroy(c);
  GR_Model_Destroy(a);
  EXPECT_EQ(GR_Model_Get(a), nullptr);
  EXPECT_EQ(GR_Model_Create(), a);
  EXPECT_EQ(GR_Model_Create(), c);
  EXPECT_EQ(GR_Model_Create(), c + 1);
  // Invalid ids do nothing.
  GR_Model_Vertex(-1, 0, 0, 0);
  // 99 names no model because TearDown empties the table after each test and this one makes only a
  // few.
  GR_Model_Draw(99, 0, 0, 0, -1);
  EXPECT_FALSE(GR_Model_Save(99, "/nonexistent"));
  EXPECT_FALSE(GR_Model_LoadBuffer(-5, 0));
}

// ---- Text form ----

std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// These models are never drawn, so the test needs neither the fixture nor a GL device. A text is a
// line with 100, a count line, then one item per line: its kind followed by its values.
TEST(D3DModelText, LoaderHandlesShortBadAndOldTexts) {
  // The items column is checked for failed loads too. The count line is only an upper limit: 0 or
  // less loads nothing, while 10^9 over two item lines loads two, one ended by \r\n and the last
  // by nothing.
  const struct {
    const char* name;
    std::string text;
    bool ok;
    size_t items;
  } kCases[] = {
      {"first line 101", "101\n1\n2 1 2 3 0 0 0 0 0 0 0\n", false, 0},
      {"empty", "", false, 0},
      {"only line ends and zeros", std::string("\r\n\0\n", 4), false, 0},
      {"count 0", "100\n0\n2 1 2 3 0 0 0 0 0 0 0\n", true, 0},
      {"negative count", "100\n-4\n", true, 0},
      {"claims 10^9 items", "100\n1000000000\n2 1 2 3 0 0 0 0 0 0 0\r\n2 4 5 6 0 0 0 0 0 0 0", true, 2},
      {"no count line", "100", true, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    C3DModel m;
    const std::vector<uint8_t> data = bytes(c.text);
    EXPECT_EQ(m.LoadFromText(data.data(), data.size()), c.ok);
    EXPECT_EQ(m.Items().size(), c.items);
  }

  // Values a line lacks keep the previous line's; colours and steps come back
  // as integers; an older text's bit-pattern steps load as 0.
  C3DModel m;
  const std::vector<uint8_t> data =
      bytes("100\n4\n3 1 2 3 1193046.0000 0.5\n3 7\n11 0 0 0 1 1 1 1 1 0.0000 0.0000\n13 0 0 0 1 1 1 1 1 24.0000\n");
  ASSERT_TRUE(m.LoadFromText(data.data(), data.size()));
  ASSERT_EQ(m.Items().size(), 4u);
  // The line "3 7" gives just the first value. The second stays 2, the colour stays 1193046, which
  // is 0x123456, and the alpha stays 0.5.
  const ModelItem& second = m.Items()[1];
  EXPECT_EQ(second.values[0].f, 7.0f);
  EXPECT_EQ(second.values[1].f, 2.0f);
  EXPECT_EQ(second.values[3].i, 0x123456);
  EXPECT_EQ(second.values[4].f, 0.5f);
  EXPECT_EQ(m.Items()[2].values[8].i, 0);
  EXPECT_EQ(m.Items()[2].values[9].i, 0);
  // Steps written as 24.0000 must be converted to the integer 24, not stored as the bits of a
  // float.
  EXPECT_EQ(m.Items()[3].values[8].i, 24);
}

TEST(D3DModelText, FileRoundTripKeepsKindsValuesAndIntegers) {
  C3DModel a;
  // Builds an item from its float values, then sets up to two slots as integers by index. Slots
  // not mentioned are zero, so all ten can be compared after loading.
  const auto item = [&a](int32_t kind, std::vector<float> f, int intAt = -1, int32_t integer = 0, int int2At = -1,
                         int32_t integer2 = 0) {
    ModelValue v[10] = {};
    for (size_t i = 0; i < f.size(); ++i) v[i].f = f[i];
    if (intAt >= 0) v[intAt].i = integer;
    if (int2At >= 0) v[int2At].i = integer2;
    a.AddItem(kind, v);
  };
  item(MODEL_BEGIN, {5});
  item(MODEL_VERTEX_NORMAL_TEXTURE_COLOUR, {1.25f, -2.5f, 3.0625f, 0, 0.6f, 0.8f, 0.125f, 0.875f, 0, 0.3f}, 8,
       0xABCDEF);
  item(MODEL_VERTEX_COLOUR, {1, 2, 3, 0, 1}, 3, 0x000001);
  item(MODEL_END, {});
  // Slot 8 is the closed flag and slot 9 the steps. The ellipsoid below has no such flag, so its
  // steps sit in slot 8.
  item(MODEL_CYLINDER, {0, 0, 0, 10, 10, 20, 2, 1}, 8, 1, 9, 7);
  item(MODEL_ELLIPSOID, {0, 0, 0, 10, 10, 20, 2, 1}, 8, 33);
  gtest_util::TempDir dir;
  const std::string path = dir.File("model.txt");
  ASSERT_TRUE(a.SaveToFile(path.c_str()));
  C3DModel b;
  ASSERT_TRUE(b.LoadFromFile(path.c_str()));
  ASSERT_EQ(b.Items().size(), a.Items().size());
  for (size_t i = 0; i < a.Items().size(); ++i) {
    const ModelItem &x = a.Items()[i], &y = b.Items()[i];
    EXPECT_EQ(x.kind, y.kind);
    for (int k = 0; k < 10; ++k) {
      // Integers must come back exactly, as one changed bit is another colour. Floats go through
      // decimal text, and 5e-5 allows for rounding at the fourth decimal.
      if (Model_ValueIsInteger(x.kind, k)) {
        EXPECT_EQ(x.values[k].i, y.values[k].i) << i << " " << k;
      } else {
        EXPECT_NEAR(x.values[k].f, y.values[k].f, 5e-5) << i << " " << k;
      }
    }
  }
  // b still holds the items of the successful load, so this shows that a failed one clears them.
  EXPECT_FALSE(b.LoadFromFile(dir.File("missing.txt").c_str()));
  EXPECT_TRUE(b.Items().empty()) << "a failed load leaves the model empty";
}

TEST(D3DBuiltins, SettingsReachTheRenderStates) {
  // Starts from an empty table, so the names found below can only come from this registration.
  Function_Clear();
  D3D_RegisterBuiltins();
  int index;
  EXPECT_TRUE(Function_Find("d3d_model_create", &index));
  EXPECT_TRUE(Function_Find("d3d_transform_set_identity", &index)) << "the transform rows come with the family";
  // Each setting below is called with both 0 and 1 and the two expected states differ, so a
  // builtin that did nothing would fail whatever value the reset leaves.
  GPUState::Reset();
  const struct {
    const char* name;
    double arg;
    int state;
    uint32_t want;
  } kCases[] = {
      {"d3d_set_culling", 1, RS_CULLMODE, 2}, {"d3d_set_culling", 0, RS_CULLMODE, 0},
      {"d3d_set_shading", 0, RS_SHADEMODE, 1}, {"d3d_set_shading", 1, RS_SHADEMODE, 2},
      {"d3d_set_zwriteenable", 0, RS_ZWRITEENABLE, 0}, {"d3d_set_zwriteenable", 1, RS_ZWRITEENABLE, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.arg));
    RValue r = gtest_util::CallBuiltin(c.name, {c.arg});
    RValue_Free(&r);
    EXPECT_EQ(GPUState::GetRenderState(c.state), c.want);
  }
  // The function table is global, so it is emptied again for the tests that follow.
  Function_Clear();
}

}  // namespace
