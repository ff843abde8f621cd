// The 2D primitives as the batch receives them: every AllocVerts request
// (kind, format, count) and the vertices written into it, recorded in place
// of the batch. Pixels are checked end to end (runner_e2e.Primitives).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gamepack/game_builder.h"
#include "gamepack/texture_pages.h"
#include "graphics/colour_pack.h"
#include "graphics/primitives.h"
#include "graphics/texture_page.h"
#include "render/draw_services.h"
#include "render/vertex_batch.h"
#include "graphics_core_fixture.h"
#include "../support/oracle.h"

namespace {

// One recorded call. The format value doubles as the vertex size in bytes, and the two accessors
// only reinterpret the buffer, so a test must pick the one that matches format.
struct Request {
  Texture* texture;
  int kind;
  uint32_t format;
  int count;
  std::unique_ptr<uint8_t[]> bytes;
  const Vertex_PosColour* v16() const { return reinterpret_cast<const Vertex_PosColour*>(bytes.get()); }
  const Vertex_TexColourPos* v24() const { return reinterpret_cast<const Vertex_TexColourPos*>(bytes.get()); }
};
// Growing the vector moves the requests but not the buffers they own, so a pointer already handed
// out by record stays valid until the vector is cleared.
std::vector<Request> s_requests;

// Stands in for AllocVerts and returns the buffer before anything is written to it. The vertices
// can therefore be checked only once the drawing call has returned.
void* record(int kind, Texture* texture, uint32_t format, int count) {
  // The fill below turns a float left unwritten into about 3.4e38 and a colour into 0x7F7F7F7F, so
  // a forgotten field shows up as a mismatch instead of passing as zero.
  Request r{texture, kind, format, count, std::make_unique<uint8_t[]>(size_t(count) * format)};
  // Memory the routines must not read: they write every field they use.
  std::memset(r.bytes.get(), 0x7F, size_t(count) * format);
  s_requests.push_back(std::move(r));
  return s_requests.back().bytes.get();
}

// Points the primitives' allocation hook at the recorder for the length of one test. Draw colour
// and circle precision are global state, so they are reset first; otherwise a test would depend on
// those run before it.
class Primitives : public ::testing::Test {
 protected:
  void SetUp() override {
    s_requests.clear();
    g_PrimitiveAllocVerts = record;
    GR_ResetDrawColour();
    GR_ResetCirclePrecision();
  }
  // Puts the real allocator back, so that later tests in the same program do not draw into the
  // recorder.
  void TearDown() override { g_PrimitiveAllocVerts = AllocVerts; }
};

struct XY {
  float x, y;
};
// Checks the count first, which keeps the indexing below inside the recorded buffer. A failed
// ASSERT leaves only this helper, so the calling test carries on.
void expectPoints(const Request& r, const std::vector<XY>& want) {
  ASSERT_EQ(r.count, int(want.size()));
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    const float x = r.format == VF_POS_COLOUR ? r.v16()[i].x : r.v24()[i].x;
    const float y = r.format == VF_POS_COLOUR ? r.v16()[i].y : r.v24()[i].y;
    EXPECT_FLOAT_EQ(x, want[i].x);
    EXPECT_FLOAT_EQ(y, want[i].y);
  }
}

TEST(ColourPack, AlphaByteMergeAndPacking) {
  // The scaled value is cut, not rounded: 0.5 x 255 = 127.5 gives 127 and 0.999 x 255 = 254.7
  // gives 254. Values outside 0 to 1 are clamped, and NaN counts as 0.
  const struct {
    float alpha;
    uint32_t byte;
  } kAlphas[] = {{-1, 0}, {0, 0}, {0.5f, 127}, {0.999f, 254}, {1, 255}, {2, 255}, {NAN, 0}};
  for (const auto& c : kAlphas) {
    SCOPED_TRACE(c.alpha);
    EXPECT_EQ(GR_AlphaToByte(c.alpha), c.byte);
  }
  // 127.5 rounds to 128 (halves to even): blue and red meet in the middle.
  EXPECT_EQ(GR_MergeColour(0x0000FF, 0xFF0000, 0.5f), 0x800080u);
  // Per channel 1.5 rounds to 2, 2.5 to 2 and 3.5 to 4.
  EXPECT_EQ(GR_MergeColour(0x030201, 0x040302, 0.5f), 0x040202u);
  EXPECT_EQ(GR_MergeColour(int32_t(0xFF123456), 0x123456, 0.0f), 0x123456u) << "the top byte is dropped";
  EXPECT_EQ(GR_ColourWithAlpha(int32_t(0xAB123456), 0x40), 0x40123456u);
  // Only the low byte of each channel is kept: 0x1FF becomes 0xFF, 0x102 becomes 0x02 and 0x303
  // becomes 0x03, so no channel spills into its neighbour.
  EXPECT_EQ(GR_PackColour(0x1FF, 0x102, 0x303, 0x80), 0x80FF0203u);
}

TEST_F(Primitives, DrawColourKeepsTheAlphaByte) {
  GR_SetAlpha(0.5f);
  // All bits of -1 are set, including the top byte, yet the 0x7F from alpha 0.5 must stay.
  GR_SetColour(-1);
  EXPECT_EQ(GR_GetColour(), 0x7FFFFFFFu) << "draw_set_colour keeps the alpha, white from -1";
  GR_SetAlpha(1.5f);
  EXPECT_EQ(GR_GetColour(), 0xFFFFFFFFu);
  EXPECT_FLOAT_EQ(GR_GetAlpha(), 1.0f);
  GR_SetColourRGBA(0x30, 0x20, 0x10, 0.0f);
  EXPECT_EQ(GR_GetColour(), 0x00302010u);
  // Red is the low byte of a packed colour and blue the third, so shifting the three getters back
  // together gives the low 24 bits again.
  EXPECT_EQ(GR_GetColourRed() | GR_GetColourGreen() << 8 | GR_GetColourBlue() << 16, 0x302010u);
  // Every vertex of a colour form carries the draw alpha in its top byte.
  GR_SetAlpha(0.25f);
  // Alpha 0.25 is 63.75, cut to 63 or 0x3F. It replaces the 0xFF in the first colour's top byte as
  // well as the 0 in the second's.
  GR_Draw_LineColour(0, 0, 1, 1, 0xFF0000FFu, 0x00FF00);
  ASSERT_EQ(s_requests.size(), 1u);
  EXPECT_EQ(s_requests[0].v16()[0].colour, 0x3F0000FFu);
  EXPECT_EQ(s_requests[0].v16()[1].colour, 0x3F00FF00u);
}

TEST_F(Primitives, CirclePrecisionIsClampedToMultiplesOfFour) {
  // The request is limited to 4 to 64 and then lowered to a multiple of four: 66 gives 64, 30
  // gives 28 and 63 gives 60, while 2 and -7 both give 4.
  const struct {
    int32_t asked, segments;
  } kCases[] = {{2, 4}, {-7, 4}, {66, 64}, {30, 28}, {24, 24}, {63, 60}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.asked);
    s_requests.clear();
    GR_SetCirclePrecision(c.asked);
    GR_Draw_Circle(10, 10, 5, true);
    GR_Draw_Circle(10, 10, 5, false);
    ASSERT_EQ(s_requests.size(), 2u);
    EXPECT_EQ(s_requests[0].kind, PR_LINESTRIP);
    EXPECT_EQ(s_requests[0].format, VF_POS_COLOUR);
    // The outline needs one more point than it has segments, to come back to its start. The filled
    // circle below is a list of separate triangles, three vertices for each segment.
    EXPECT_EQ(s_requests[0].count, c.segments + 1);
    EXPECT_EQ(s_requests[1].kind, PR_TRIANGLELIST);
    EXPECT_EQ(s_requests[1].count, 3 * c.segments);
  }
}

// The table against python3: cos and sin in double precision of the float
// angle 2i x pi / n, stored as floats (struct's 'f' rounds them).
TEST_F(Primitives, CircleTableMatchesPythonMath) {
  REQUIRE_PROGRAM("python3", "python3");
  for (int n : {4, 24, 64}) {
    SCOPED_TRACE(n);
    const std::string script =
        "import math, struct\n"
        "f = lambda x: struct.unpack('f', struct.pack('f', x))[0]\n"
        "n = " + std::to_string(n) + "\n"
        "for i in range(n + 1):\n"
        "    a = f(f(f(2 * i) * f(math.pi)) / n)\n"
        "    print(repr(f(math.cos(a))), repr(f(math.sin(a))))\n";
    // The script sits between double quotes on the shell's command line, so it may contain only
    // single quotes, and no dollar signs or backquotes.
    FILE* p = popen(("/usr/bin/python3 -c \"" + script + "\"").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::vector<XY> want;
    double c, s;
    while (std::fscanf(p, "%lf %lf", &c, &s) == 2) want.push_back({float(c), float(s)});
    // A non-zero exit status shows that the script itself failed; the size check after it catches
    // output that stopped early or could not be parsed.
    ASSERT_EQ(pclose(p), 0);
    ASSERT_EQ(want.size(), size_t(n + 1));
    s_requests.clear();
    GR_SetCirclePrecision(n);
    // A rectangle (-2, -2)-(0, 0): centre 0 after the offset and radius 1,
    // so each outline point is the table entry itself.
    GR_Draw_Ellipse(-2, -2, 0, 0, true);
    ASSERT_EQ(s_requests.size(), 1u);
    expectPoints(s_requests[0], want);
  }
}

TEST_F(Primitives, RectanglesCoverBothEndPixels) {
  GR_Draw_Rectangle(10, 10, 0, 0, false);  // corners swapped: the same rectangle
  GR_Draw_Rectangle(0, 0, 10, 10, true);
  // One request for the fill and two for the outline, which is a closed strip followed by a point
  // on each corner.
  ASSERT_EQ(s_requests.size(), 3u);
  EXPECT_EQ(s_requests[0].kind, PR_TRIANGLELIST);
  EXPECT_EQ(s_requests[0].format, VF_TEX_COLOUR_POS);
  // The far corner moves from 10 to 11 so that pixel 10 is covered. The two triangles share the
  // diagonal from (0, 0) to (11, 11).
  expectPoints(s_requests[0], {{0, 0}, {11, 0}, {11, 11}, {11, 11}, {0, 11}, {0, 0}});
  EXPECT_EQ(s_requests[1].kind, PR_LINESTRIP);
  // The outline has both corners moved by 1, unlike the fill, where only the far one moves.
  expectPoints(s_requests[1], {{1, 1}, {11, 1}, {11, 11}, {1, 11}, {1, 1}});
  EXPECT_EQ(s_requests[2].kind, PR_POINTLIST);
  expectPoints(s_requests[2], {{1, 1}, {11, 1}, {11, 11}, {1, 11}});
  EXPECT_EQ(s_requests[0].v24()[0].colour, 0xFF000000u);

  // The colour form: whole maxima nudged by 0.01, the colours following the
  // sorted corners.
  s_requests.clear();
  // The far edge is 10 + 1 + 0.01 = 11.01. The fan has five vertices, the last one repeating the
  // first corner.
  GR_Draw_RectangleColour(0, 0, 10, 10, 1, 2, 3, 4, false);
  // The offset goes to the second corner given, before sorting: swapped
  // corners give a rectangle from 1 to 10.01.
  GR_Draw_RectangleColour(10, 10, 0, 0, 1, 2, 3, 4, true);
  ASSERT_EQ(s_requests.size(), 2u);
  EXPECT_EQ(s_requests[0].kind, PR_TRIANGLEFAN);
  expectPoints(s_requests[0], {{0, 0}, {11.01f, 0}, {11.01f, 11.01f}, {0, 11.01f}, {0, 0}});
  EXPECT_EQ(s_requests[1].kind, PR_LINESTRIP);
  expectPoints(s_requests[1], {{1, 1}, {10.01f, 1}, {10.01f, 10.01f}, {1, 10.01f}, {1, 1}});
  // The fifth vertex takes the first corner's colour again, so the closing edge blends from 4 back
  // to 1. The top byte is the opaque draw alpha.
  const uint32_t want[5] = {1, 2, 3, 4, 1};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(s_requests[1].v24()[i].colour, 0xFF000000u | want[i]) << i;
}

TEST_F(Primitives, WideLinesAndArrows) {
  // The line is first moved by 1 to y = 1, then widened by half of 4 on each side, which gives y =
  // 3 and y = -1.
  GR_Draw_LineWidth(0, 0, 10, 0, 4);
  GR_Draw_Arrow(0, 0, 30, 0, 12);
  GR_Draw_Arrow(0, 0, 6, 0, 12);  // the head is no longer than the line
  // The wide line is a single fan, and each arrow is a shaft followed by a head.
  ASSERT_EQ(s_requests.size(), 5u);
  EXPECT_EQ(s_requests[0].kind, PR_TRIANGLEFAN);
  expectPoints(s_requests[0], {{1, 3}, {11, 3}, {11, -1}, {1, -1}});
  EXPECT_EQ(s_requests[1].kind, PR_LINELIST);
  expectPoints(s_requests[1], {{1, 1}, {31, 1}});
  EXPECT_EQ(s_requests[2].kind, PR_TRIANGLELIST);
  EXPECT_EQ(s_requests[2].format, VF_TEX_COLOUR_POS);
  // The base of the head lies 12 behind the tip, at 31 - 12 = 19, and reaches 12 / 3 = 4 to either
  // side of y = 1.
  expectPoints(s_requests[2], {{19, 5}, {31, 1}, {19, -3}});
  // The line is only 6 long, so the head shrinks from 12 to 6: its base falls on the line's start
  // at x = 1 and its half width is 2.
  expectPoints(s_requests[4], {{1, 3}, {7, 1}, {1, -1}});

  // Zero length: nothing at all, not even the shaft.
  s_requests.clear();
  GR_Draw_LineWidth(5, 5, 5, 5, 3);
  GR_Draw_LineWidthColour(5, 5, 5, 5, 3, 1, 2);
  GR_Draw_Arrow(5, 5, 5, 5, 3);
  EXPECT_TRUE(s_requests.empty());
}

TEST_F(Primitives, TrianglesCloseTheirOutline) {
  GR_Draw_TriangleColour(0, 0, 10, 0, 0, 10, 1, 2, 3, true);
  GR_Draw_Triangle(0, 0, 10, 0, 0, 10, false);
  ASSERT_EQ(s_requests.size(), 2u);
  EXPECT_EQ(s_requests[0].kind, PR_LINESTRIP);
  expectPoints(s_requests[0], {{1, 1}, {11, 1}, {1, 11}, {1, 1}});
  // The closing vertex must carry the first corner's colour as well as its position.
  EXPECT_EQ(s_requests[0].v24()[3].colour, 0xFF000001u);
  EXPECT_EQ(s_requests[1].kind, PR_TRIANGLELIST);
  EXPECT_EQ(s_requests[1].count, 3);
}

TEST_F(Primitives, RoundRectangleHasNPlusSixVertices) {
  GR_SetCirclePrecision(8);
  GR_Draw_RoundRectColour(20, 10, 0, 0, 4, 4, 0x11, 0x22, false);
  GR_Draw_RoundRect(0, 0, 20, 10, 4, 4, true);
  ASSERT_EQ(s_requests.size(), 2u);
  const Request& fill = s_requests[0];
  EXPECT_EQ(fill.kind, PR_TRIANGLEFAN);
  // A precision of 8 gives each corner 8 / 4 + 1 = 3 points, so four corners make 12; the centre
  // and a repeat of the first edge point bring it to 14.
  ASSERT_EQ(fill.count, 14);
  // Centre ((1 + 21.01) / 2, (1 + 11.01) / 2); corner arcs of radius 2 about
  // points 8.005 and 3.005 from it; the first arc starts at angle 0.
  const float cx = (1 + 21.01f) / 2, cy = (1 + 11.01f) / 2;
  const float wx = (21.01f - 1) / 2 - 2, wy = (11.01f - 1) / 2 - 2;
  EXPECT_FLOAT_EQ(fill.v24()[0].x, cx);
  EXPECT_FLOAT_EQ(fill.v24()[0].y, cy);
  EXPECT_EQ(fill.v24()[0].colour, 0xFF000011u);
  // Vertices 1 to 3 are the first arc and 4 to 6 the second. Only sums of rounded floats and table
  // entries are compared here, hence the tolerance.
  EXPECT_NEAR(fill.v24()[1].x, cx + wx + 2, 1e-4);
  EXPECT_NEAR(fill.v24()[1].y, cy + wy, 1e-4);
  // Arc two starts where arc one ended (angle 90 degrees), on its own centre.
  EXPECT_NEAR(fill.v24()[3].x, cx + wx, 1e-4);
  EXPECT_NEAR(fill.v24()[4].x, cx - wx, 1e-4);
  EXPECT_NEAR(fill.v24()[4].y, cy + wy + 2, 1e-4);
  for (int i = 0; i < fill.count; ++i) {
    // The recorder fills its buffers with 0x7F, so a zero here means the coordinates really were
    // written.
    EXPECT_EQ(fill.v24()[i].u, 0.0f) << i;
    EXPECT_EQ(fill.v24()[i].v, 0.0f) << i;
  }
  // The last vertex repeats the first edge point exactly, not nearly, so the fan closes without a
  // gap.
  EXPECT_EQ(fill.v24()[13].x, fill.v24()[1].x);
  EXPECT_EQ(fill.v24()[13].y, fill.v24()[1].y);
  const Request& line = s_requests[1];
  EXPECT_EQ(line.kind, PR_LINESTRIP);
  ASSERT_EQ(line.count, 14);
  // In the outline, vertex 0 takes the place of the fan's centre and duplicates vertex 1, which
  // adds a segment of no length and keeps the count at 14.
  EXPECT_EQ(line.v24()[0].x, line.v24()[1].x) << "the outline starts on the edge, not the centre";
  EXPECT_EQ(line.v24()[0].y, line.v24()[1].y);
}

TEST_F(Primitives, HealthBarColoursAndExtents) {
  // The bar's colour runs from low to mid over 0 to 50 and from mid to high over 50 to 100. Here
  // mid is itself the blend of the two ends, 0x008080.
  const uint32_t back = 0x404040, low = 0x0000FF, high = 0x00FF00, mid = GR_MergeColour(low, high, 0.5f);
  // Direction 0 grows from the left, 1 from the right and 2 from the top. At 75 and direction 1
  // the bar is 15 of 20 wide and starts at 5. An amount of 150 counts as 100, and direction 7
  // behaves like 0.
  const struct {
    float amount;
    int32_t direction;
    uint32_t colour;
    XY from, to;  // the bar's corners, after the far corner's offset
  } kBars[] = {
      {50, 0, mid, {0, 0}, {11.01f, 11.01f}},
      {75, 1, GR_MergeColour(mid, high, 0.5f), {5, 0}, {21.01f, 11.01f}},
      {50, 2, mid, {0, 0}, {21.01f, 6.01f}},
      {150, 3, high, {0, 0}, {21.01f, 11.01f}},
      {25, 7, GR_MergeColour(low, mid, 0.5f), {0, 0}, {6.01f, 11.01f}},
  };
  for (const auto& c : kBars) {
    SCOPED_TRACE(c.amount);
    s_requests.clear();
    GR_Draw_Healthbar(0, 0, 20, 10, c.amount, back, low, mid, high, c.direction, true, true);
    // The back and its border come first, then the bar and its border, so the bar itself is
    // request 2.
    ASSERT_EQ(s_requests.size(), 4u);
    EXPECT_EQ(s_requests[0].v24()[0].colour, 0xFF000000u | back);
    EXPECT_EQ(s_requests[1].kind, PR_LINESTRIP);
    EXPECT_EQ(s_requests[1].v24()[0].colour, 0xFF000000u) << "the border is black";
    const Request& bar = s_requests[2];
    EXPECT_EQ(bar.v24()[2].colour, 0xFF000000u | c.colour);
    if (c.direction != 3) {
      // Vertex 0 is the near corner and vertex 2 the far one, which between them give the bar's
      // extent.
      EXPECT_FLOAT_EQ(bar.v24()[0].x, c.from.x);
      EXPECT_FLOAT_EQ(bar.v24()[2].x, c.to.x);
      EXPECT_FLOAT_EQ(bar.v24()[2].y, c.to.y);
    }
  }
  s_requests.clear();
  GR_Draw_Healthbar(0, 0, 20, 10, 0, back, low, mid, high, 0, true, false);
  // The last argument turns the borders off and an amount of 0 leaves out the bar, so a single
  // request remains.
  EXPECT_EQ(s_requests.size(), 1u) << "at 0 only the back is drawn";
  EXPECT_EQ(mid, 0x008080u);
}

TEST_F(Primitives, ButtonIsTwoTrianglesAndAFace) {
  GR_SetColour(0x0000FF);
  GR_Draw_Button(0, 0, 20, 20, 1);
  GR_Draw_Button(0, 0, 20, 20, 0.5f);
  // Each button is two edge triangles and then the face. The face is inset within the edges and
  // uses the draw colour.
  ASSERT_EQ(s_requests.size(), 6u);
  EXPECT_EQ(s_requests[0].v24()[0].colour, 0xFFFFFFFFu);
  EXPECT_EQ(s_requests[1].v24()[0].colour, 0xFF808080u);
  expectPoints(s_requests[2], {{2, 2}, {19, 2}, {19, 19}, {19, 19}, {2, 19}, {2, 2}});
  EXPECT_EQ(s_requests[2].v24()[0].colour, 0xFF0000FFu);
  // Any value but 1 swaps the two edge colours, so the triangle that was white in the first button
  // is grey here.
  EXPECT_EQ(s_requests[3].v24()[0].colour, 0xFF808080u) << "only exactly 1 is up";
}

TEST_F(Primitives, PrimitiveBufferLimitsAndRedraws) {
  GR_Primitive_Begin(PR_POINTLIST, -1);
  // Adding past the limit must be harmless: the extra vertex is ignored and those already held
  // stay as they were.
  for (int i = 0; i < 1002; ++i) GR_Primitive_Vertex(float(i), 0);
  GR_Primitive_End();
  ASSERT_EQ(s_requests.size(), 1u);
  ASSERT_EQ(s_requests[0].count, 1001) << "the 1001st vertex is kept, the 1002nd dropped";
  EXPECT_EQ(s_requests[0].v24()[1000].x, 1000.0f);
  EXPECT_EQ(s_requests[0].format, VF_TEX_COLOUR_POS);

  s_requests.clear();
  GR_Primitive_Begin(PR_TRIANGLELIST, -1);
  // The separate alpha argument wins over the colour's top byte: 0xFF is replaced by 0x7F from
  // 0.5. Further down, an alpha of 2 is clamped to 0xFF.
  GR_Primitive_VertexColour(0, 0, 0xFF123456u, 0.5f);
  GR_Primitive_VertexTexture(1, 2, 0.25f, 0.75f);
  GR_Primitive_End();
  EXPECT_TRUE(s_requests.empty()) << "two vertices make no triangle";
  // End left the two earlier vertices in place, so this third one completes the triangle. It is
  // Begin that empties the buffer.
  GR_Primitive_VertexTextureColour(3, 4, 1, 1, 0xABCDEF, 2);
  GR_Primitive_End();
  GR_Primitive_End();
  ASSERT_EQ(s_requests.size(), 2u) << "end draws the same vertices again";
  for (const Request& r : s_requests) {
    ASSERT_EQ(r.count, 3);
    EXPECT_EQ(r.v24()[0].colour, 0x7F123456u);
    EXPECT_EQ(r.v24()[0].x, 0.0f) << "no primitive offset";
    EXPECT_EQ(r.v24()[1].u, 0.25f);
    EXPECT_EQ(r.v24()[1].v, 0.75f);
    EXPECT_EQ(r.v24()[2].colour, 0xFFABCDEFu);
  }
  s_requests.clear();
  GR_Primitive_Begin(9, -1);
  GR_Primitive_Vertex(0, 0);
  GR_Primitive_End();
  EXPECT_TRUE(s_requests.empty()) << "an unknown kind draws nothing";
}

// A page-entry handle draws from the entry's page with texture coordinates
// inside the frame turned into page coordinates; a texture id in use draws
// its texture with the coordinates as given.
TEST_F(Primitives, PageEntryHandlesMapTextureCoordinates) {
  std::string why;
  // Loading the game below creates a real texture for the page, so a graphics device has to exist
  // first.
  REQUIRE_GL_DEVICE(GraphicsCore_EnsureDevice(&why), why);
  gamepack::GameBuilder game;
  auto& pages = game.Extension<gamepack::TexturePages>();
  pages.AddPngPage(16, 16, std::vector<uint8_t>(16 * 16 * 4, 0xFF));
  // Page rectangle (2, 3, 6 x 5) drawn at (1, 2) inside a 10 x 10 frame.
  pages.AddEntry({2, 3, 6, 5, 1, 2, 6, 5, 10, 10, 0});
  LoadedGame loaded;
  BuildGame(game, &loaded);
  ASSERT_TRUE(loaded.Load());
  uint32_t length;
  uint8_t* tpag = loaded.Chunk("TPAG", &length);
  uint32_t offset;
  // Bytes 4 to 7 of the chunk hold the first entry's offset; memcpy reads them whatever their
  // alignment.
  std::memcpy(&offset, tpag + 4, 4);
  TPageEntry* entry = GR_PageEntryAt(offset);
  ASSERT_NE(entry, nullptr);
  Texture* page = GR_Texture_Get(entry->texture);
  ASSERT_NE(page, nullptr);

  GR_Primitive_Begin(PR_TRIANGLESTRIP, GR_PageEntry_Handle(entry));
  GR_Primitive_VertexTexture(0, 0, 0, 0);
  GR_Primitive_VertexTexture(1, 0, 0.5f, 1);
  GR_Primitive_VertexTextureColour(1, 1, 1, 0.2f, 0xFF, 1);
  GR_Primitive_End();
  // This time the handle is the plain texture id of the same page, so both requests name one
  // texture and differ only in how the coordinates are treated.
  GR_Primitive_Begin(PR_TRIANGLESTRIP, entry->texture);
  GR_Primitive_VertexTexture(0, 0, 0.5f, 1);
  GR_Primitive_VertexTexture(1, 0, 0, 0);
  GR_Primitive_VertexTexture(1, 1, 0, 0);
  GR_Primitive_End();
  ASSERT_EQ(s_requests.size(), 2u);
  const Request& framed = s_requests[0];
  EXPECT_EQ(framed.texture, page);
  // Coordinates 0 to 1 span the 6 x 5 page rectangle, not the 10 x 10 frame: (0.5, 1) becomes (2 +
  // 0.5 x 6, 3 + 1 x 5) = (5, 8), then divided by the page size of 16.
  const XY wantUV[3] = {{2 / 16.0f, 3 / 16.0f}, {5 / 16.0f, 8 / 16.0f}, {8 / 16.0f, 4 / 16.0f}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FLOAT_EQ(framed.v24()[i].u, wantUV[i].x);
    EXPECT_FLOAT_EQ(framed.v24()[i].v, wantUV[i].y);
  }
  EXPECT_EQ(s_requests[1].texture, page);
  EXPECT_EQ(s_requests[1].v24()[0].u, 0.5f);
  EXPECT_EQ(s_requests[1].v24()[0].v, 1.0f);
}

TEST(CullingRect, ViewAreasToIntegerRectangles) {
  const struct {
    float x, y, w, h, angle;
    GR_CullRect want;
  } kCases[] = {
      {0, 0, 640, 480, 0, {0, 0, 640, 480}},
      {-10.5f, 20.25f, 100, 50, 0, {-11, 19, 90, 71}},
      // Turned by 45 degrees: the bounding box of the turned area, 791.96 square.
      {0, 0, 640, 480, 45, {-75, -155, 715, 635}},
      {0, 0, 640, 480, -45, {-75, -155, 715, 635}},
      // A NaN view gives the converter's defined value, not an undefined cast.
      {NAN, 0, 10, 10, 0, {INT32_MIN, -0, INT32_MIN, 10}},
      {3e9f, 0, 10, 10, 0, {INT32_MIN, 0, INT32_MIN, 10}},
  };
  // The 640 x 480 area turns about its centre (320, 240). Half its bounding box is (320 + 240) x
  // 0.7071 = 395.98, so the sides lie at -75.98 and 715.98 and lose their fractions. A value of
  // 3e9 does not fit an int32 and gives INT32_MIN, as NaN does; the other axis is unaffected.
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.x << " " << c.angle);
    GR_SetCullingRect(c.x, c.y, c.w, c.h, c.angle);
    const GR_CullRect r = GR_GetViewCullingRect();
    EXPECT_EQ(r.left, c.want.left);
    EXPECT_EQ(r.top, c.want.top);
    EXPECT_EQ(r.right, c.want.right);
    EXPECT_EQ(r.bottom, c.want.bottom);
  }
}

// The world rectangle follows the world matrix even when no writer raised
// the world-changed flag; a singular matrix is used as it is.
TEST(CullingRect, WorldRectangleThroughTheInverseWorldMatrix) {
  std::string why;
  REQUIRE_GL_DEVICE(GraphicsCore_EnsureDevice(&why), why);
  float saved[16];
  // The world matrix is shared by everything that draws, so it is kept here and put back after the
  // loop. The checks in the loop are EXPECTs, which let a mismatch pass on to that restore.
  GR_D3D_GetMatrix(2, saved);
  // The view rectangle goes through the inverse, so a world moved by (100, 50) gives -100 to 0 and
  // -50 to 0, and a scale of 2 halves 100 x 50 to 50 x 25. The all-zero matrix has no inverse and,
  // applied as it is, sends every corner to 0.
  const struct {
    const char* name;
    float m[16];
    GR_CullRect want;
  } kCases[] = {
      {"moved by (100, 50)", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 100, 50, 0, 1}, {-100, -50, 0, 0}},
      {"scaled by 2", {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {0, 0, 50, 25}},
      {"turned a quarter", {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {0, -100, 50, 0}},
      {"singular", {}, {0, 0, 0, 0}},
  };
  GR_SetCullingRect(0.5f, 0.5f, 99, 49, 0);  // {0, 0, 100, 50}
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    GR_D3D_SetMatrix(2, c.m);
    // Called directly after the matrix is set, with nothing here raising the changed flag, so the
    // update has to notice the new matrix by itself.
    GR_UpdateWorldCullingRect();
    const GR_CullRect r = GR_WorldCullingRect();
    EXPECT_EQ(r.left, c.want.left);
    EXPECT_EQ(r.top, c.want.top);
    EXPECT_EQ(r.right, c.want.right);
    EXPECT_EQ(r.bottom, c.want.bottom);
  }
  GR_D3D_SetMatrix(2, saved);
}

}  // namespace
