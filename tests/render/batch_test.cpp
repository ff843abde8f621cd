// The vertex batch: joining, splitting, fans, batch limits and the buffer ring,
// checked through pixels read back from the screen target.
#include <cstring>
#include <vector>

#include "render/device.h"
#include "render/draw_services.h"
#include "render/state_manager.h"
#include "render/texture.h"
#include "render/vertex_batch.h"
#include "render/vertex_format.h"
#include "render_fixture.h"

namespace {

uint32_t red(int, int) { return 0xFF0000FF; }
uint32_t green(int, int) { return 0xFF00FF00; }

TEST_F(RenderTest, ClearedTargetReadsBackTheClearColourEverywhere) {
  GR_D3D_Clear(0xFF336699, 1.0f, 0, 1);
  const std::vector<uint32_t> px = ReadScreen();
  ASSERT_EQ(px.size(), size_t(kSize * kSize));
  for (size_t i = 0; i < px.size(); ++i) ASSERT_EQ(px[i], 0xFF336699u) << "pixel " << i;
}

TEST_F(RenderTest, SameTextureQuadsJoinIntoOneDrawAndATextureChangeSplitsThem) {
  Texture* a = MakeTexture(4, 4, red);
  Texture* b = MakeTexture(4, 4, green);
  Quad(a, 0, 0, 16, 16, 0xFFFFFFFF);
  Quad(a, 16, 0, 32, 16, 0xFFFFFFFF);
  EXPECT_EQ(GR_D3D_GetBatchRingInfo().pendingCount, 12);
  FlushBatch();
  EXPECT_EQ(GR_D3D_GetDrawCallCount(), 1);
  Quad(a, 0, 16, 16, 32, 0xFFFFFFFF);
  Quad(b, 16, 16, 32, 32, 0xFFFFFFFF);
  FlushBatch();
  EXPECT_EQ(GR_D3D_GetDrawCallCount(), 3);
  EXPECT_EQ(ScreenPixel(8, 8), 0xFF0000FFu);
  EXPECT_EQ(ScreenPixel(24, 8), 0xFF0000FFu);
  EXPECT_EQ(ScreenPixel(8, 24), 0xFF0000FFu);
  EXPECT_EQ(ScreenPixel(24, 24), 0xFF00FF00u);
  EXPECT_EQ(ScreenPixel(40, 40), 0xFF000000u);
  GR_D3D_FreeTexture(a);
  GR_D3D_FreeTexture(b);
}

TEST_F(RenderTest, ABlendChangeBetweenQuadsSplitsTheBatchAndTheSecondBlends) {
  GR_D3D_Clear(0xFF0000FF, 1.0f, 0, 1);  // red background
  Quad(nullptr, 0, 0, 16, 16, 0x8000FF00);  // half-alpha green, blending off: replaces
  gpu().SetRender(12, 1);  // blending on (source alpha, inverse source alpha)
  Quad(nullptr, 16, 0, 32, 16, 0x8000FF00);
  FlushBatch();
  EXPECT_EQ(GR_D3D_GetDrawCallCount(), 2);
  EXPECT_TRUE(ColourNear(0x8000FF00, ScreenPixel(8, 8), 0));
  // 0.5 x green + 0.5 x red; alpha 0.5 x 0.5 + 0.5 x 1.
  EXPECT_TRUE(ColourNear(0xBF008080, ScreenPixel(24, 8), 1));
}

TEST_F(RenderTest, AFanOfFiveBecomesAListOfNineVertices) {
  const uint32_t before = GR_D3D_GetBatchRingInfo().writeOffset;
  // Fan around the square (8,8)-(56,56): centre and four corners.
  const float s = 2.0f / kSize;
  const float pts[5][2] = {{32, 32}, {8, 8}, {56, 8}, {56, 56}, {8, 56}};
  auto* v = static_cast<Vertex_PosColour*>(AllocVerts(PR_TRIANGLEFAN, nullptr, VF_POS_COLOUR, 5));
  for (int i = 0; i < 5; ++i) v[i] = {pts[i][0] * s - 1, 1 - pts[i][1] * s, 0, 0xFFFFFFFF};
  FlushBatch();
  const BatchRingInfo after = GR_D3D_GetBatchRingInfo();
  const uint32_t start = (before + 15) / 16 * 16;
  EXPECT_EQ(after.writeOffset - start, 9u * 16);
  EXPECT_EQ(GR_D3D_GetDrawCallCount(), 1);
  // Triangles (0,1,2), (0,2,3), (0,3,4) cover the top, right and bottom; the
  // left quarter (0,4,1) is not part of a 5-vertex fan.
  EXPECT_EQ(ScreenPixel(32, 12), 0xFFFFFFFFu);
  EXPECT_EQ(ScreenPixel(52, 32), 0xFFFFFFFFu);
  EXPECT_EQ(ScreenPixel(32, 52), 0xFFFFFFFFu);
  EXPECT_EQ(ScreenPixel(12, 32), 0xFF000000u);
}

TEST_F(RenderTest, FansAndStripsWithTooFewVerticesDrawNothing) {
  for (int kind : {PR_TRIANGLEFAN, PR_TRIANGLESTRIP}) {
    for (int n : {0, 1, 2}) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << " count " << n);
      auto* v = static_cast<Vertex_PosColour*>(AllocVerts(kind, nullptr, VF_POS_COLOUR, n));
      for (int i = 0; i < n; ++i) v[i] = {-1.0f + i, -1.0f, 0, 0xFFFFFFFF};
      FlushBatch();
    }
  }
  const std::vector<uint32_t> px = ReadScreen();
  for (uint32_t p : px) ASSERT_EQ(p, 0xFF000000u);
}

TEST_F(RenderTest, LineStripsNeverJoin) {
  for (int i = 0; i < 2; ++i) {
    auto* v = static_cast<Vertex_PosColour*>(AllocVerts(PR_LINESTRIP, nullptr, VF_POS_COLOUR, 2));
    v[0] = {-1, 0, 0, 0xFFFFFFFF};
    v[1] = {1, 0, 0, 0xFFFFFFFF};
  }
  FlushBatch();
  EXPECT_EQ(GR_D3D_GetDrawCallCount(), 2);
}

// Points at the centres of pixels: pixel i of row `row`.
void PutPoint(Vertex_PosColour* v, int x, int y, uint32_t colour) {
  const float s = 2.0f / 64;
  *v = {(x + 0.5f) * s - 1, 1 - (y + 0.5f) * s, 0, colour};
}

TEST_F(RenderTest, The16385thVertexStartsASecondBatch) {
  auto* v = static_cast<Vertex_PosColour*>(AllocVerts(PR_POINTLIST, nullptr, VF_POS_COLOUR, GR_D3D_MaxBatchVertices));
  for (int i = 0; i < GR_D3D_MaxBatchVertices; ++i) PutPoint(&v[i], i % 64, (i / 64) % 64, 0xFF0000FF);
  EXPECT_EQ(GR_D3D_GetDrawCallCount(), 0);
  auto* last = static_cast<Vertex_PosColour*>(AllocVerts(PR_POINTLIST, nullptr, VF_POS_COLOUR, 1));
  EXPECT_EQ(GR_D3D_GetDrawCallCount(), 1);  // the full batch was drawn first
  PutPoint(last, 5, 5, 0xFF00FF00);
  EXPECT_EQ(GR_D3D_GetBatchRingInfo().pendingCount, 1);
  FlushBatch();
  EXPECT_EQ(GR_D3D_GetDrawCallCount(), 2);
  EXPECT_EQ(ScreenPixel(5, 5), 0xFF00FF00u);
  EXPECT_EQ(ScreenPixel(63, 63), 0xFF0000FFu);
}

// Draws `n` 36-byte points into pixel (x, y) in one batch and flushes.
void DrawPoints36(int n, int x, int y, uint32_t colour) {
  auto* v = static_cast<Vertex_PosNormalColourTex*>(AllocVerts(PR_POINTLIST, nullptr, VF_POS_NORMAL_COLOUR_TEX, n));
  const float s = 2.0f / 64;
  for (int i = 0; i < n; ++i) v[i] = {(x + 0.5f) * s - 1, 1 - (y + 0.5f) * s, 0, 0, 0, 1, colour, 0, 0};
  FlushBatch();
}

TEST_F(RenderTest, TheRingMovesThroughTheSmallBuffersAndBackToBufferZero) {
  GR_D3D_SetRenderState(21, 0);  // unlit
  gpu().SetRender(21, 0);
  // Batches of 1,000 until one lands at the start of buffer 0 (whatever ran before).
  do {
    DrawPoints36(1000, 0, 0, 0xFF0000FF);
  } while (GR_D3D_GetBatchRingInfo().bufferIndex != 0 || GR_D3D_GetBatchRingInfo().writeOffset != 1000 * 36);
  ASSERT_EQ(GR_D3D_GetBatchRingInfo().bufferIndex, 0);
  // 48 more batches of 1,000 leave 152 vertices of room in buffer 0.
  for (int i = 0; i < 48; ++i) DrawPoints36(1000, 1, 0, 0xFF0000FF);
  ASSERT_EQ(GR_D3D_GetBatchRingInfo().writeOffset, 49000u * 36);
  // 600 vertices do not fit: buffer 1 from its start.
  DrawPoints36(600, 2, 0, 0xFF00FF00);
  EXPECT_EQ(GR_D3D_GetBatchRingInfo().bufferIndex, 1);
  EXPECT_EQ(GR_D3D_GetBatchRingInfo().writeOffset, 600u * 36);
  // 600 more do not fit in the 1,024 of buffer 1: buffer 2, then 3.
  DrawPoints36(600, 3, 0, 0xFF00FF00);
  EXPECT_EQ(GR_D3D_GetBatchRingInfo().bufferIndex, 2);
  DrawPoints36(600, 4, 0, 0xFF00FF00);
  EXPECT_EQ(GR_D3D_GetBatchRingInfo().bufferIndex, 3);
  // 2,000 fit in no small buffer: buffer 0 again, discarded from offset 0.
  DrawPoints36(2000, 5, 0, 0xFFFF0000);
  EXPECT_EQ(GR_D3D_GetBatchRingInfo().bufferIndex, 0);
  EXPECT_EQ(GR_D3D_GetBatchRingInfo().writeOffset, 2000u * 36);
  // Every batch drew its own vertices, none an older one's.
  EXPECT_EQ(ScreenPixel(1, 0), 0xFF0000FFu);
  EXPECT_EQ(ScreenPixel(2, 0), 0xFF00FF00u);
  EXPECT_EQ(ScreenPixel(3, 0), 0xFF00FF00u);
  EXPECT_EQ(ScreenPixel(4, 0), 0xFF00FF00u);
  EXPECT_EQ(ScreenPixel(5, 0), 0xFFFF0000u);
}

TEST_F(RenderTest, ACustomFormatAfterAnotherStrideStartsAtAMultipleOfItsStride) {
  VertexFormat_BuiltinBegin(0);
  VertexFormat_BuiltinAdd(VFA_POSITION);
  VertexFormat_BuiltinAdd(VFA_COLOUR);
  VertexFormat_BuiltinAdd(VFA_TEXTCOORD);
  const uint32_t id = uint32_t(VertexFormat_BuiltinEnd());
  ASSERT_EQ(VertexFormat_Get(id)->stride, 20u);
  Quad(nullptr, 0, 0, 8, 8, 0xFFFFFFFF);  // 6 x 24 bytes
  FlushBatch();
  const uint32_t afterQuad = GR_D3D_GetBatchRingInfo().writeOffset;
  struct V20 {
    float x, y;
    uint32_t colour;
    float u, v;
  };
  auto* v = static_cast<V20*>(AllocVerts(PR_TRIANGLELIST, nullptr, id, 3));
  v[0] = {0.0f, 0.0f, 0xFF00FF00, 0, 0};
  v[1] = {1.0f, 0.0f, 0xFF00FF00, 0, 0};
  v[2] = {0.0f, -1.0f, 0xFF00FF00, 0, 0};
  FlushBatch();
  const uint32_t start = (afterQuad + 19) / 20 * 20;
  EXPECT_EQ(GR_D3D_GetBatchRingInfo().writeOffset, start + 60);
  EXPECT_EQ(ScreenPixel(36, 36), 0xFF00FF00u);  // the triangle drew with the 20-byte layout
  VertexFormat_BuiltinDelete(id);
}

TEST_F(RenderTest, FormatsWithoutAttributesOrUnknownAreRefusedWithAConsoleLine) {
  VertexFormat_BuiltinBegin(0);
  const uint32_t empty = uint32_t(VertexFormat_BuiltinEnd());
  struct Case {
    uint32_t format;
    const char* line;
  } cases[] = {{empty, "has no attributes"}, {0x1FFFFFF, "Invalid vertex format: 0x1ffffff"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ClearConsole();
    void* p = AllocVerts(PR_TRIANGLELIST, nullptr, c.format, 3);
    ASSERT_NE(p, nullptr);
    std::memset(p, 0xFF, 3 * 36);
    FlushBatch();
    EXPECT_NE(Console().find(c.line), std::string::npos) << Console();
    EXPECT_EQ(GR_D3D_GetDrawCallCount(), 0);
  }
  VertexFormat_BuiltinDelete(empty);
}

TEST_F(RenderTest, GivingBackVerticesShrinksTheDraw) {
  auto* v = static_cast<Vertex_PosColour*>(AllocVerts(PR_POINTLIST, nullptr, VF_POS_COLOUR, 2));
  PutPoint(&v[0], 1, 1, 0xFFFFFFFF);
  PutPoint(&v[1], 2, 2, 0xFFFFFFFF);
  GR_D3D_GiveBackVertices(1);
  FlushBatch();
  EXPECT_EQ(ScreenPixel(1, 1), 0xFFFFFFFFu);
  EXPECT_EQ(ScreenPixel(2, 2), 0xFF000000u);
}

}  // namespace
