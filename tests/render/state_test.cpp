// The state manager: every render and sampler state read back from GL after a
// draw, the dirty bits, the constant buffers, and what the built-in programs
// make of alpha test, fog and lighting.
#include <cstring>
#include <vector>

#include "render/device.h"
#include "render/draw_services.h"
#include "render/render_internal.h"
#include "render/state_manager.h"
#include "render/texture.h"
#include "render/vertex_batch.h"
#include "render_fixture.h"

namespace {

uint32_t white(int, int) { return 0xFFFFFFFF; }

GLint Get(GLenum e) {
  GLint v = 0;
  glGetIntegerv(e, &v);
  return v;
}
GLint Enabled(GLenum e) { return glIsEnabled(e) ? 1 : 0; }

struct RenderCase {
  const char* name;
  int id;
  uint32_t value;
  GLenum query;
  bool isCap;  // glIsEnabled rather than glGetIntegerv
  GLint expected;
};

const RenderCase kRenderCases[] = {
    {"blend on", 12, 1, GL_BLEND, true, 1},
    {"blend off", 12, 0, GL_BLEND, true, 0},
    {"src colour", 6, 3, GL_BLEND_SRC_RGB, false, GL_SRC_COLOR},
    {"dest inv dest colour", 7, 10, GL_BLEND_DST_RGB, false, GL_ONE_MINUS_DST_COLOR},
    {"src alpha from a colour code", 34, 3, GL_BLEND_SRC_ALPHA, false, GL_SRC_ALPHA},
    {"dest alpha from dest colour", 35, 9, GL_BLEND_DST_ALPHA, false, GL_DST_ALPHA},
    {"code 13 is zero", 6, 13, GL_BLEND_SRC_RGB, false, GL_ZERO},
    {"saturate", 6, 11, GL_BLEND_SRC_RGB, false, GL_SRC_ALPHA_SATURATE},
    {"blend factor", 7, 14, GL_BLEND_DST_RGB, false, GL_CONSTANT_COLOR},
    {"depth test on", 1, 1, GL_DEPTH_TEST, true, 1},
    {"depth writes follow the test", 1, 1, GL_DEPTH_WRITEMASK, false, 1},
    {"depth func less", 9, 2, GL_DEPTH_FUNC, false, GL_LESS},
    {"depth func unknown is always", 9, 42, GL_DEPTH_FUNC, false, GL_ALWAYS},
    {"depth writes off", 4, 0, GL_DEPTH_WRITEMASK, false, 0},
    {"cull front", 8, 1, GL_CULL_FACE_MODE, false, GL_FRONT},
    {"cull back", 8, 2, GL_CULL_FACE_MODE, false, GL_BACK},
    {"cull none", 8, 0, GL_CULL_FACE, true, 0},
    {"fill points draws wireframe", 2, 1, GL_POLYGON_MODE, false, GL_LINE},
    {"fill wireframe", 2, 2, GL_POLYGON_MODE, false, GL_LINE},
    {"fill solid", 2, 3, GL_POLYGON_MODE, false, GL_FILL},
    {"stencil on", 25, 1, GL_STENCIL_TEST, true, 1},
    {"stencil func equal", 29, 3, GL_STENCIL_FUNC, false, GL_EQUAL},
    {"stencil ref low byte", 30, 0x1AB, GL_STENCIL_REF, false, 0xAB},
    {"stencil read mask low byte", 31, 0xF0F, GL_STENCIL_VALUE_MASK, false, 0x0F},
    {"stencil write mask low byte", 32, 0x3C3C, GL_STENCIL_WRITEMASK, false, 0x3C},
    {"stencil fail replace", 26, 3, GL_STENCIL_FAIL, false, GL_REPLACE},
    {"stencil depth-fail incr wrap", 27, 7, GL_STENCIL_PASS_DEPTH_FAIL, false, GL_INCR_WRAP},
    {"stencil pass invert", 28, 6, GL_STENCIL_PASS_DEPTH_PASS, false, GL_INVERT},
    {"stencil op unknown keeps", 28, 99, GL_STENCIL_PASS_DEPTH_PASS, false, GL_KEEP},
};

struct SamplerCase {
  const char* name;
  int state;
  uint32_t value;
  GLenum param;
  GLint expected;
};

const SamplerCase kSamplerCases[] = {
    {"mag linear", 0, 1, GL_TEXTURE_MAG_FILTER, GL_LINEAR},
    {"mag point", 0, 0, GL_TEXTURE_MAG_FILTER, GL_NEAREST},
    {"min linear, mip point", 1, 1, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST},
    {"mip linear with min linear", 4, 1, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR},
    {"address u wrap", 2, 0, GL_TEXTURE_WRAP_S, GL_REPEAT},
    {"address u clamp", 2, 7, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE},
    {"address v wrap", 3, 0, GL_TEXTURE_WRAP_T, GL_REPEAT},
    {"anisotropic", 4, 2, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR},
};

class StateTest : public RenderTest {
 protected:
  void Draw() {
    if (m_texture == nullptr) m_texture = MakeTexture(4, 4, white);
    Quad(m_texture, 0, 0, 4, 4, 0xFFFFFFFF);
    FlushBatch();  // Apply hands the states over; the next draw binds them
    Quad(m_texture, 0, 0, 4, 4, 0xFFFFFFFF);
    FlushBatch();
  }
  void TearDown() override {
    if (m_texture != nullptr) GR_D3D_FreeTexture(m_texture);
    RenderTest::TearDown();
  }
  // A cleared target with one draw of three of the built-in pairs, with fog
  // (magenta over the range given) or without.
  void ThreeLayers(Texture* texture, bool fog, float fogStart, float fogEnd);
  Texture* m_texture = nullptr;
};

TEST_F(StateTest, EveryRenderStateReachesGL) {
  for (const RenderCase& c : kRenderCases) {
    SCOPED_TRACE(c.name);
    gpu().SetRender(c.id, c.value);
    Draw();
    EXPECT_EQ(c.isCap ? Enabled(c.query) : Get(c.query), c.expected);
  }
  gpu().SetRender(24, 5);  // red and blue
  Draw();
  GLboolean mask[4];
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  EXPECT_TRUE(mask[0] && !mask[1] && mask[2] && !mask[3]);
  EXPECT_EQ(Enabled(GL_SCISSOR_TEST), 1);
  EXPECT_EQ(Get(GL_FRONT_FACE), GL_CW);
  EXPECT_EQ(Enabled(GL_DITHER), 0);
}

TEST_F(StateTest, EverySamplerStateReachesTheStageSampler) {
  for (const SamplerCase& c : kSamplerCases) {
    SCOPED_TRACE(c.name);
    gpu().SetSampler(0, c.state, c.value);
    Draw();
    glActiveTexture(GL_TEXTURE0);
    const GLuint sampler = GLuint(Get(GL_SAMPLER_BINDING));
    GLS_Invalidate();
    ASSERT_NE(sampler, 0u);
    GLint v = 0;
    glGetSamplerParameteriv(sampler, c.param, &v);
    EXPECT_EQ(v, c.expected);
  }
  gpu().SetSamplerFloat(0, 5, 1.5f);
  gpu().SetSamplerFloat(0, 6, 4.0f);
  gpu().SetSamplerFloat(0, 7, -0.25f);
  Draw();
  glActiveTexture(GL_TEXTURE0);
  const GLuint sampler = GLuint(Get(GL_SAMPLER_BINDING));
  GLS_Invalidate();
  GLfloat f = 0;
  glGetSamplerParameterfv(sampler, GL_TEXTURE_MIN_LOD, &f);
  EXPECT_EQ(f, 1.5f);
  glGetSamplerParameterfv(sampler, GL_TEXTURE_MAX_LOD, &f);
  EXPECT_EQ(f, 4.0f);
  glGetSamplerParameterfv(sampler, GL_TEXTURE_LOD_BIAS, &f);
  EXPECT_EQ(f, -0.25f);
}

TEST_F(StateTest, LayerFormatGamesKeepDepthWritesApartFromTheDepthTest) {
  g_RenderHooks.layerFormat = true;
  gpu().SetRender(4, 0);
  gpu().SetRender(1, 1);
  Draw();
  EXPECT_EQ(Enabled(GL_DEPTH_TEST), 1);
  EXPECT_EQ(Get(GL_DEPTH_WRITEMASK), 0);
}

TEST_F(StateTest, DirtyBitsMarkOnlyWhatAStateFeeds) {
  Draw();
  ASSERT_EQ(StateManager_GetDirty(), 0u);
  GR_D3D_SetRenderState(10, 77);
  EXPECT_EQ(StateManager_GetDirty(), SM_PIXEL_CONSTANTS);
  GR_D3D_SetRenderState(3, 1);  // shading: ignored
  GR_D3D_SetRenderState(33, 1);
  EXPECT_EQ(StateManager_GetDirty(), SM_PIXEL_CONSTANTS);
  GR_D3D_SetRenderState(13, 1);
  EXPECT_EQ(StateManager_GetDirty(), SM_PIXEL_CONSTANTS | SM_FOG_CONSTANTS);
  // A sampler change on a stage without a texture marks nothing ...
  GR_D3D_SetSamplerState(5, 0, 1);
  EXPECT_EQ(StateManager_GetDirty() & (SM_SAMPLER0 << 5), 0u);
  // ... until a texture is bound there.
  GR_D3D_BindTexture(5, m_texture);
  EXPECT_NE(StateManager_GetDirty() & (SM_SAMPLER0 << 5), 0u);
  GR_D3D_SetSamplerState(9, 0, 1);  // out of range: ignored
  GR_D3D_PushRenderStates();
  GR_D3D_SetRenderState(12, 1);
  GR_D3D_PopRenderStates();
  EXPECT_EQ(GR_D3D_GetRenderStates().blendEnable, 0);
  EXPECT_EQ(StateManager_GetDirty() & 0x3FFE, 0x3FFEu);
  GR_D3D_BindTexture(5, nullptr);
}

// The bytes of the uniform buffer bound at `binding`.
std::vector<uint8_t> UniformBuffer(GLuint binding, size_t size) {
  GLint buffer = 0;
  glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, binding, &buffer);
  std::vector<uint8_t> out(size);
  glBindBuffer(GL_UNIFORM_BUFFER, GLuint(buffer));
  glGetBufferSubData(GL_UNIFORM_BUFFER, 0, GLsizeiptr(size), out.data());
  return out;
}

float FloatAt(const std::vector<uint8_t>& b, size_t offset) {
  float f;
  std::memcpy(&f, b.data() + offset, 4);
  return f;
}

TEST_F(StateTest, FogConstantsGuardAnEmptyRangeAndPixelConstantsScaleTheColour) {
  gpu().SetRender(13, 1);
  gpu().SetRenderFloat(17, 3.0f);
  gpu().SetRenderFloat(18, 3.0f);
  gpu().SetRender(15, 0x00FF8000);  // blue 255, green 128
  gpu().SetRender(5, 1);
  gpu().SetRender(10, 51);
  Draw();
  const std::vector<uint8_t> fog = UniformBuffer(UB_FOG, 16);
  EXPECT_EQ(FloatAt(fog, 8), 3.0f);
  EXPECT_EQ(FloatAt(fog, 12), 1.0f);
  const std::vector<uint8_t> pixel = UniformBuffer(UB_PIXEL, 24);
  EXPECT_EQ(FloatAt(pixel, 4), 0.0f);
  EXPECT_EQ(FloatAt(pixel, 8), 128.0f / 255.0f);
  EXPECT_EQ(FloatAt(pixel, 12), 1.0f);
  EXPECT_EQ(FloatAt(pixel, 20), 51.0f / 255.0f);
  gpu().SetRenderFloat(18, 5.0f);
  Draw();
  EXPECT_EQ(FloatAt(UniformBuffer(UB_FOG, 16), 12), 0.5f);
  GLS_Invalidate();
}

TEST_F(StateTest, AlphaTestDiscardsAtOrBelowTheReference) {
  gpu().SetRender(5, 1);
  gpu().SetRender(10, 0x80);
  Quad(nullptr, 0, 0, 8, 8, 0x7FFFFFFF);
  Quad(nullptr, 8, 0, 16, 8, 0x80FFFFFF);
  Quad(nullptr, 16, 0, 24, 8, 0x81FFFFFF);
  FlushBatch();
  EXPECT_EQ(ScreenPixel(4, 4), 0xFF000000u);
  EXPECT_EQ(ScreenPixel(12, 4), 0xFF000000u);
  EXPECT_EQ(ScreenPixel(20, 4), 0x81FFFFFFu);
}

void Triangle36(float z, const float normal[3], uint32_t colour) {
  auto* v = static_cast<Vertex_PosNormalColourTex*>(AllocVerts(PR_TRIANGLELIST, nullptr, VF_POS_NORMAL_COLOUR_TEX, 3));
  v[0] = {-1, 1, z, normal[0], normal[1], normal[2], colour, 0, 0};
  v[1] = {3, 1, z, normal[0], normal[1], normal[2], colour, 0, 0};
  v[2] = {-1, -3, z, normal[0], normal[1], normal[2], colour, 0, 0};
}

TEST_F(StateTest, FogBlendsTowardsTheFogColourByViewDepth) {
  gpu().SetRender(13, 1);
  gpu().SetRender(15, 0x00FF0000);  // blue
  gpu().SetRenderFloat(17, 0.0f);
  gpu().SetRenderFloat(18, 1.0f);
  const float n[3] = {0, 0, -1};
  Triangle36(0.25f, n, 0xFF0000FF);
  FlushBatch();
  // 75 % red, 25 % blue.
  EXPECT_TRUE(ColourNear(0xFF4000BF, ScreenPixel(10, 10), 1));
}

uint32_t checker(int x, int y) { return (x + y) & 1 ? 0x80FF4020u : 0xFF2040FFu; }

void StateTest::ThreeLayers(Texture* texture, bool fog, float fogStart, float fogEnd) {
  gpu().SetRender(13, fog ? 1 : 0);
  gpu().SetRender(15, 0x00FF00FF);
  gpu().SetRenderFloat(17, fogStart);
  gpu().SetRenderFloat(18, fogEnd);
  GR_D3D_Clear(0xFF000000, 1.0f, 0, 3);
  const float n[3] = {0, 0, -1};
  Triangle36(0.5f, n, 0xFF30A060);            // the 36-byte pair
  Quad(nullptr, 0, 0, 40, 40, 0xC04080FF);    // colour only, blended
  Quad(texture, 20, 20, 60, 60, 0xFFFFFFFF);  // textured
  FlushBatch();
}

// Draws go out with the fog-less programs while fog is off and with the fogged
// ones while it is on: at a fog factor of 0 (the view depth before the fog's
// start) the two must give the same pixels, for every pair and the alpha test.
TEST_F(StateTest, WithFogOffTheProgramsDrawWhatTheFoggedOnesDrawAtFactorZero) {
  Texture* texture = MakeTexture(4, 4, checker);
  auto scene = [&](bool fog) {
    ThreeLayers(texture, fog, 10.0f, 11.0f);
    gpu().SetRender(5, 1);
    gpu().SetRender(10, 0x90);
    Quad(texture, 30, 0, 64, 30, 0xFFFFFFFF);          // half the texels at or below the reference
    FlushBatch();
    gpu().SetRender(5, 0);
    FlushBatch();
    return ReadScreen();
  };
  const std::vector<uint32_t> unfogged = scene(false), fogged = scene(true);
  gpu().SetRender(13, 0);
  ASSERT_EQ(unfogged.size(), size_t(kSize) * kSize);
  EXPECT_EQ(unfogged, fogged);
  // The scene is not empty: the three layers and both kinds of texel show.
  EXPECT_TRUE(ColourNear(0xFF30A060, unfogged[60 * kSize + 4], 1));
  EXPECT_NE(unfogged[10 * kSize + 10], unfogged[60 * kSize + 4]);
  EXPECT_NE(unfogged[45 * kSize + 25], unfogged[45 * kSize + 35]);
}

// Draws go out with programs that cannot discard while the alpha test is off
// and with the testing ones while it is on: with a reference that no texel is
// at or below, the two must give the same pixels, fogged or not; and a draw
// after the test is turned off discards nothing in the same frame.
TEST_F(StateTest, WithTheAlphaTestOffTheProgramsDrawWhatTheTestingOnesDrawWhenNothingFails) {
  Texture* texture = MakeTexture(4, 4, checker);  // alphas 0x80 and 0xFF
  auto scene = [&](bool tested, bool fog) {
    gpu().SetRender(5, tested ? 1 : 0);
    gpu().SetRender(10, 0x10);
    ThreeLayers(texture, fog, 0.0f, 1.0f);
    gpu().SetRender(5, 0);
    FlushBatch();
    return ReadScreen();
  };
  for (bool fog : {false, true}) {
    const std::vector<uint32_t> plain = scene(false, fog), tested = scene(true, fog);
    ASSERT_EQ(plain.size(), size_t(kSize) * kSize);
    EXPECT_EQ(plain, tested) << (fog ? "fogged" : "without fog");
  }
  gpu().SetRender(13, 0);
  GR_D3D_Clear(0xFF000000, 1.0f, 0, 3);
  gpu().SetRender(5, 1);
  gpu().SetRender(10, 0x90);
  Quad(texture, 0, 0, 32, 32, 0xFFFFFFFF);
  FlushBatch();
  gpu().SetRender(5, 0);
  Quad(texture, 32, 0, 64, 32, 0xFFFFFFFF);
  FlushBatch();
  EXPECT_EQ(ScreenPixel(4, 4), 0xFF2040FFu) << "an opaque texel passes the test";
  EXPECT_EQ(ScreenPixel(12, 4), 0xFF000000u) << "a texel at alpha 0x80 fails it";
  EXPECT_EQ(ScreenPixel(36, 4), 0xFF2040FFu);
  EXPECT_NE(ScreenPixel(44, 4), 0xFF000000u) << "with the test off the same texel is drawn";
}

// The built-in programs are made when a draw first needs them and dropped
// with every other GL object by a rebuild: each pair, fogged or not and lit,
// draws the same after the rebuild as before it.
TEST_F(StateTest, EveryBuiltinProgramDrawsTheSameAfterARebuild) {
  Texture* texture = MakeTexture(4, 4, checker);
  auto scene = [&](bool fog) {
    ThreeLayers(texture, fog, 0.0f, 1.0f);
    gpu().SetRender(21, 1);
    GR_D3D_SetAmbientColour(0x00000010);
    const float n[3] = {0, 0, -1};
    Triangle36(0.5f, n, 0xFFFFFFFF);  // the lit pair: ambient red alone
    FlushBatch();
    gpu().SetRender(21, 0);
    gpu().SetRender(13, 0);
    FlushBatch();
    GR_D3D_SetAmbientColour(0);
    return ReadScreen();
  };
  const std::vector<uint32_t> plain = scene(false), fogged = scene(true);
  GR_D3D_EndFrame();
  GR_D3D_OnDeviceLost();
  GR_D3D_BeginFrame();
  GR_D3D_SetViewportScissor(0, 0, kSize, kSize);
  gpu().ApplyAll();
  EXPECT_EQ(scene(false), plain);
  EXPECT_EQ(scene(true), fogged);
  // Fog and light show, so each program had its part.
  EXPECT_NE(plain, fogged);
  EXPECT_TRUE(ColourNear(0xFF000010, plain[60 * kSize + 4], 1));
  GR_D3D_FreeTexture(texture);
}

TEST_F(StateTest, LightingLightsThe36ByteVerticesWithTheLitPair) {
  gpu().SetRender(21, 1);
  GR_D3D_SetAmbientColour(0x00000010);  // red 16
  GR_D3D_SetLightDirectional(0, 0, 0, 1, 0x000080FF);  // red 1, green 0.5, shining along +z
  GR_D3D_EnableLight(0, 1);
  const float facing[3] = {0, 0, -1};
  Triangle36(0.5f, facing, 0xFFFFFFFF);
  FlushBatch();
  EXPECT_TRUE(ColourNear(0xFF0080FF, ScreenPixel(10, 10), 1));
  // Facing away from the light: only the ambient red remains.
  const float away[3] = {0, 0, 1};
  Triangle36(0.5f, away, 0xFFFFFFFF);
  FlushBatch();
  EXPECT_TRUE(ColourNear(0xFF000010, ScreenPixel(10, 10), 1));
  GR_D3D_EnableLight(0, 0);
  GR_D3D_SetAmbientColour(0);
}

}  // namespace

namespace {

TEST_F(StateTest, ClockwiseTrianglesOnTheTargetAreFrontFaces) {
  struct Case {
    uint32_t cull;
    bool clockwiseDrawn, anticlockwiseDrawn;
  } cases[] = {{0, true, true}, {1, false, true}, {2, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cull);
    GR_D3D_Clear(0xFF000000, 1.0f, 0, 1);
    gpu().SetRender(8, c.cull);
    // Clockwise as seen with row 0 at the top: top-left, top-right, bottom-left;
    // then one anticlockwise on the right half.
    auto* v = static_cast<Vertex_PosColour*>(AllocVerts(PR_TRIANGLELIST, nullptr, VF_POS_COLOUR, 6));
    v[0] = {-1, 1, 0, 0xFFFFFFFF};
    v[1] = {0, 1, 0, 0xFFFFFFFF};
    v[2] = {-1, 0, 0, 0xFFFFFFFF};
    v[3] = {0, 1, 0, 0xFFFFFFFF};
    v[4] = {0, 0, 0, 0xFFFFFFFF};
    v[5] = {1, 1, 0, 0xFFFFFFFF};
    FlushBatch();
    EXPECT_EQ(ScreenPixel(4, 4) == 0xFFFFFFFFu, c.clockwiseDrawn);
    EXPECT_EQ(ScreenPixel(36, 4) == 0xFFFFFFFFu, c.anticlockwiseDrawn);
  }
}

}  // namespace
