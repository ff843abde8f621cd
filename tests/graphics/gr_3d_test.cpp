// 3D mode, the depth, the area projections and the world stack against GLM
// and the renderer's matrix slots; the matrix built-ins' degree handling;
// lights with a zero direction.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#define GLM_FORCE_CTOR_INIT
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "../support/oracle.h"
#include "base/matrix.h"
#include "graphics/draw_settings.h"
#include "graphics/gpu_state.h"
#include "graphics/gr_3d.h"
#include "graphics/graphics_start.h"
#include "graphics/graphics_start_hooks.h"
#include "graphics/lights.h"
#include "graphics/matrix_builtins.h"
#include "graphics_core_fixture.h"
#include "test_util.h"
#include "render/draw_services.h"
#include "render/vertex_batch.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"

namespace {

// Our matrices are GLM's transposed: the same numbers at the same offsets.
void expectSameMatrix(const float* ours, const glm::mat4& theirs, const char* what) {
  // value_ptr walks GLM's columns in storage order, so equal numbers at equal offsets are the
  // whole check and nothing gets transposed here.
  const float* t = glm::value_ptr(theirs);
  for (int i = 0; i < 16; ++i) {
    // The tolerance is absolute up to a magnitude of 1 and relative above it: 4e-6 for an element
    // of 0.5, but 0.064 for the 16000 that a view translation can hold.
    EXPECT_NEAR(ours[i], t[i], 4e-6f * std::fmax(1.0f, std::fabs(t[i]))) << what << " element " << i;
  }
}

// Returns a copy, so a test can keep one slot's value and compare it after later calls have
// overwritten the slot. Elements 12 to 14 hold the translation.
std::vector<float> slot(int index) {
  std::vector<float> m(16);
  GR_D3D_GetMatrix(index, m.data());
  return m;
}

class ThreeD : public ::testing::Test {
 protected:
  // The renderer keeps its matrix slots only while it has a device.
  void SetUp() override {
    std::string why;
    REQUIRE_GL_DEVICE(GraphicsCore_EnsureDevice(&why), why);
    // Saved before the next line replaces is3DMode, so that TearDown can hand back the hooks as
    // they were, including a layerFormat that a test changed.
    m_savedHooks = g_GraphicsHooks;
    g_GraphicsHooks.is3DMode = GR_3D_GetMode;
    // The mode goes first because switching it writes the depth test state and two draw setting
    // flags. The resets below then start each test from defaults whatever mode was left behind.
    GR_3D_SetMode(false);
    GPUState::Reset();
    g_DrawSettings = GR_DrawSettings();
    GR_3D_StackClear();
    GR_3D_SetIdentity();
    // The result is dropped on purpose: it uses up the change reported by the identity set above,
    // so a later true comes from the test's own calls.
    GR_TakeWorldChanged();
  }
  void TearDown() override {
    GR_3D_SetMode(false);
    g_GraphicsHooks = m_savedHooks;
  }
  GraphicsHooks m_savedHooks;
};

TEST_F(ThreeD, ProjectionsMatchGlm) {
  // The arguments are eye, target and up, then the field of view in degrees, the aspect, near and
  // far.
  GR_3D_SetProjectionExt(3, 4, -50, 1, 2, 0, 0, 1, 0, 60, 1.5f, 2, 900);
  expectSameMatrix(slot(MATRIX_VIEW).data(), glm::lookAtLH(glm::vec3(3, 4, -50), glm::vec3(1, 2, 0), glm::vec3(0, 1, 0)),
                   "ext view");
  expectSameMatrix(slot(MATRIX_PROJECTION).data(), glm::perspectiveLH_ZO(glm::radians(60.0f), 1.5f, 2.0f, 900.0f),
                   "ext projection");
  EXPECT_FALSE(GR_3D_GetCustomProjection());
  EXPECT_TRUE(GR_TakeWorldChanged());

  // The orthographic area: eye 16000 in front of its centre, up turned by
  // the negated angle, room y growing downwards (negated height).
  GR_3D_SetProjectionOrtho(10, 20, 200, 100, 30);
  // With an angle of 30 this gives an up vector of about (-0.5, 0.87, 0). The eye's x and y are
  // the area's centre: 10 + 200 / 2 = 110 and 20 + 100 / 2 = 70.
  const float a = -30 * 3.1415927f / 180;
  expectSameMatrix(slot(MATRIX_VIEW).data(),
                   glm::lookAtLH(glm::vec3(110, 70, -16000), glm::vec3(110, 70, 0), glm::vec3(std::sin(a), std::cos(a), 0)),
                   "ortho view");
  // Bottom is 50 and top is -50, the reverse of GLM's usual order, which is what turns room y
  // downwards.
  expectSameMatrix(slot(MATRIX_PROJECTION).data(), glm::orthoLH_ZO(-100.0f, 100.0f, 50.0f, -50.0f, 1.0f, 32000.0f),
                   "ortho projection");
  EXPECT_TRUE(GR_3D_GetCustomProjection());

  // The perspective area: seen from its width, a volume 1 wide at near 1.
  GR_3D_SetProjectionPerspective(0, 0, 64, 48, 0);
  expectSameMatrix(slot(MATRIX_VIEW).data(), glm::lookAtLH(glm::vec3(32, 24, -64), glm::vec3(32, 24, 0), glm::vec3(0, 1, 0)),
                   "perspective view");
  // Half the height is 48 / 64 / 2 = 0.375. A volume 1 wide at distance 1 is 64 wide at distance
  // 64, so the area exactly fills the view.
  expectSameMatrix(slot(MATRIX_PROJECTION).data(), glm::frustumLH_ZO(-0.5f, 0.5f, -0.375f, 0.375f, 1.0f, 32000.0f),
                   "perspective projection");
  // The orthographic call above left this true, so false here shows that the perspective call
  // clears it.
  EXPECT_FALSE(GR_3D_GetCustomProjection());
}

TEST_F(ThreeD, ZeroWidthPerspectiveAreaGivesTheIdentityProjection) {
  // The volume's height comes from height over width, and 48 / 0 has no usable value, so the
  // projection falls back to the identity.
  GR_3D_SetProjectionPerspective(5, 5, 0, 48, 0);
  expectSameMatrix(slot(MATRIX_PROJECTION).data(), glm::mat4(1.0f), "projection of a zero width");
}

TEST_F(ThreeD, ModeSwitchesFlagsOnlyOnAChange) {
  // Both flags start at 0, so the 1s expected below can only come from the mode switch.
  GR_3D_SetHidden(0);
  GR_3D_SetPerspective(0);
  EXPECT_TRUE(GR_3D_SetMode(true));
  EXPECT_EQ(g_DrawSettings.perspective, 1);
  EXPECT_EQ(g_DrawSettings.hiddenSurface, 1);
  EXPECT_EQ(GPUState::GetRenderState(RS_ZTESTENABLE), 1u);
  // The same mode again leaves the flags as game code set them.
  GR_3D_SetPerspective(0);
  // Written straight to the state block, which leaves hiddenSurface at 1. If the repeated SetMode
  // applied the flag again, the depth test would come back on and the check below would fail.
  GPUState::SetRenderState(RS_ZTESTENABLE, 0);
  EXPECT_TRUE(GR_3D_SetMode(true));
  EXPECT_EQ(g_DrawSettings.perspective, 0);
  EXPECT_EQ(GPUState::GetRenderState(RS_ZTESTENABLE), 0u);
  // Leaving 3D mode clears both flags and the depth test; entering sets them again.
  EXPECT_TRUE(GR_3D_SetMode(false));
  EXPECT_EQ(g_DrawSettings.perspective, 0);
  EXPECT_EQ(g_DrawSettings.hiddenSurface, 0);
  EXPECT_EQ(GPUState::GetRenderState(RS_ZTESTENABLE), 0u);
  GR_3D_SetMode(true);
  EXPECT_EQ(g_DrawSettings.perspective, 1);
  EXPECT_EQ(g_DrawSettings.hiddenSurface, 1);
  EXPECT_EQ(GPUState::GetRenderState(RS_ZTESTENABLE), 1u);
}

TEST_F(ThreeD, OnlyAChangeOfModeFlushesTheBatch) {
  // The ASSERT needs a function returning void and leaves only this lambda. After a null
  // allocation the test runs on and the pending count check fails instead.
  auto queueThree = [] {
    auto* v = static_cast<Vertex_PosColour*>(AllocVerts(PR_TRIANGLELIST, nullptr, VF_POS_COLOUR, 3));
    ASSERT_NE(v, nullptr);
    for (int i = 0; i < 3; ++i) v[i] = {float(i), 0, 0, 0xFFFFFFFFu};
  };
  // Empties the batch of anything queued earlier, so that a pending count of 3 means exactly the
  // vertices queued here.
  FlushBatch();
  queueThree();
  GR_3D_SetMode(false);
  EXPECT_EQ(GR_D3D_GetBatchRingInfo().pendingCount, 3) << "the same mode keeps the batch";
  GR_3D_SetMode(true);
  EXPECT_EQ(GR_D3D_GetBatchRingInfo().pendingCount, 0) << "a change draws the batch first";
  queueThree();
  GR_3D_SetMode(true);
  EXPECT_EQ(GR_D3D_GetBatchRingInfo().pendingCount, 3);
  // Draws the last three vertices so that they don't stay queued for the next test.
  FlushBatch();
}

TEST_F(ThreeD, DepthClampsAndLegacyTwoDKeepsZero) {
  struct Case {
    bool layerFormat, mode3D;
    float z, stored;
  };
  // Depth is held to -16000..16000 if either the layer format or 3D mode is on. With both off, 500
  // is stored as 0.
  const Case kCases[] = {
      {false, false, 500, 0},          {false, true, 500, 500},         {false, true, -20000, -16000},
      {false, true, 16000.5f, 16000},  {true, false, 300, 300},         {true, false, -16000.5f, -16000},
      {true, true, 1e30f, 16000},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.layerFormat << c.mode3D << " " << c.z);
    g_GraphicsHooks.layerFormat = c.layerFormat;
    // The mode must be set before the depth, since the clamp or the zero is chosen when the depth
    // is stored.
    GR_3D_SetMode(c.mode3D);
    GR_3D_SetDepth(c.z);
    EXPECT_EQ(GR_3D_GetDepth(), c.stored);
  }
}

TEST_F(ThreeD, WorldStackHoldsFiftyOneAndRefusesEmptyReads) {
  // Gives the world a recognisable value: element 12 is 1, where the identity would have 0.
  GR_3D_SetTranslation(1, 2, 3);
  EXPECT_FALSE(GR_3D_StackTop());
  EXPECT_FALSE(GR_3D_StackDiscard());
  EXPECT_FALSE(GR_3D_StackPop());
  EXPECT_EQ(slot(MATRIX_WORLD)[12], 1.0f) << "an empty stack leaves the world alone";
  for (int i = 0; i < 51; ++i) EXPECT_TRUE(GR_3D_StackPush()) << i;
  // The pushed levels hold the translation and the current world now holds a scale of 2. Reading 1
  // in elements 0 and 12 after StackTop therefore proves that the matrix came from the stack.
  GR_3D_SetScaling(2, 2, 2);
  EXPECT_FALSE(GR_3D_StackPush());
  EXPECT_TRUE(GR_3D_StackTop());
  EXPECT_EQ(slot(MATRIX_WORLD)[0], 1.0f);
  EXPECT_EQ(slot(MATRIX_WORLD)[12], 1.0f);
  // One discard from 51 levels leaves the stack filled, so only the clear below can empty it.
  EXPECT_TRUE(GR_3D_StackDiscard());
  EXPECT_FALSE(GR_3D_StackEmpty());
  GR_3D_StackClear();
  EXPECT_TRUE(GR_3D_StackEmpty());
}

TEST_F(ThreeD, AxisRotationAboutZEqualsTheZForm) {
  GR_3D_SetRotationAxis(0, 0, 1, 30);
  const std::vector<float> axis = slot(MATRIX_WORLD);
  GR_3D_SetRotationZ(30);
  const std::vector<float> z = slot(MATRIX_WORLD);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(axis[i], z[i], 1e-6f) << i;
  // Adding -30 degrees to the 30 already set must cancel out, which also checks that both calls
  // turn the same way.
  GR_3D_AddRotationAxis(0, 0, 1, -30);
  const std::vector<float> back = slot(MATRIX_WORLD);
  // i % 5 == 0 picks elements 0, 5, 10 and 15, the diagonal of the identity.
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(back[i], i % 5 == 0 ? 1.0f : 0.0f, 1e-6f) << i;
}

// Gives an empty vector for a value that isn't an array, so the caller's size check fails before
// any row is touched. Only row 0 is read, narrowed to float.
std::vector<float> arrayOf(RValue* value) {
  std::vector<float> out;
  if (RValue_Kind(value) != VALUE_ARRAY) return out;
  const RefArrayRow& row = value->pRefArray->m_rows[0];
  for (int i = 0; i < row.length; ++i) out.push_back(float(row.elements[i].val));
  return out;
}

// The builders' built-ins: arguments as game code gives them (the field of
// view in degrees), results against GLM.
TEST(MatrixBuiltins, BuildersMatchGlm) {
  Function_Clear();
  Matrix_RegisterBuiltins(true);
  struct Case {
    const char* name;
    std::vector<double> args;
    glm::mat4 want;
  };
  // Sizes are full widths and heights: 640 by 480 becomes ±320 and ±240, and 4 by 3 at near 2
  // becomes ±2 and ±1.5. The last case passes the aspect 16 / 9, which GLM forms itself from 16
  // and 9.
  const Case kCases[] = {
      {"matrix_build_lookat", {3, 4, -50, 1, 2, 0, 0.2, 1, 0},
       glm::lookAtLH(glm::vec3(3, 4, -50), glm::vec3(1, 2, 0), glm::vec3(0.2f, 1, 0))},
      {"matrix_build_projection_ortho", {640, 480, 1, 32000}, glm::orthoLH_ZO(-320.0f, 320.0f, -240.0f, 240.0f, 1.0f, 32000.0f)},
      {"matrix_build_projection_perspective", {4, 3, 2, 100}, glm::frustumLH_ZO(-2.0f, 2.0f, -1.5f, 1.5f, 2.0f, 100.0f)},
      {"matrix_build_projection_perspective_fov", {75, 16.0 / 9, 0.5, 500},
       glm::perspectiveFovLH_ZO(glm::radians(75.0f), 16.0f, 9.0f, 0.5f, 500.0f)},
  };
  for (const Case& c : kCases) {
    RValue m = gtest_util::CallBuiltin(c.name, c.args);
    const std::vector<float> got = arrayOf(&m);
    // Checked before the comparison, which reads 16 floats without knowing the length.
    ASSERT_EQ(got.size(), 16u) << c.name;
    expectSameMatrix(got.data(), c.want, c.name);
    RValue_Free(&m);
  }
  Function_Clear();
}

TEST(Lights, ZeroDirectionStaysZero) {
  Function_Clear();
  Lights_RegisterBuiltins(true);
  // Light 4 gets the direction (0, 0, 0) and the colour 0x00FF00. Normalising that direction by
  // its length would divide 0 by 0 and give NaN.
  RValue r = gtest_util::CallBuiltin("draw_light_define_direction", {4, 0, 0, 0, 0x00FF00});
  RValue_Free(&r);
  const GR_D3D_Light& light = GR_D3D_GetLights().lights[4];
  for (float v : light.vector) EXPECT_EQ(v, 0.0f);
  for (float v : g_LightTable.direction[4]) EXPECT_FALSE(std::isnan(v));
  EXPECT_EQ(g_LightTable.direction[4][3], 1.0f);
  // The middle byte of 0x00FF00 is 255, scaled to 1.0 at index 1, while index 0 stays 0.
  EXPECT_EQ(g_LightTable.colour[4][1], 1.0f);
  EXPECT_EQ(g_LightTable.colour[4][0], 0.0f);
  Function_Clear();
}

}  // namespace
