// The GPU state block's dirty rules, its stack and the draw settings that
// write into it, observed through what the renderer is sent.
#include <cstring>

#include "graphics/draw_settings.h"
#include "graphics/gpu_state.h"
#include "graphics_core_fixture.h"
#include "render/state_manager.h"

namespace {

class GPUStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GPUState::Reset();
    GPUState::Apply();
  }
};

TEST_F(GPUStateTest, DirtyBitsFollowTheSentValues) {
  EXPECT_EQ(GPUState::AnyDirty(), 0u);
  GPUState::SetRenderState(RS_SRCBLEND, 5);  // the value it already wants
  EXPECT_EQ(GPUState::AnyDirty(), 0u);
  GPUState::SetRenderState(RS_SRCBLEND, 2);
  EXPECT_NE(GPUState::AnyDirty(), 0u);
  GPUState::SetRenderState(RS_SRCBLEND, 5);  // back to the sent value before a flush
  EXPECT_EQ(GPUState::AnyDirty(), 0u);
  // Every stage's sampler states reach the renderer, stage 7 included.
  GPUState::SetSamplerState(7, SS_MINFILTER, 0);
  GPUState::SetSamplerState(6, SS_ADDRESSV, 1);
  EXPECT_NE(GPUState::AnyDirty(), 0u);
  GPUState::Apply();
  EXPECT_EQ(GPUState::AnyDirty(), 0u);
  EXPECT_EQ(GR_D3D_GetRenderStates().minFilter[7], 0u);
  EXPECT_EQ(GR_D3D_GetRenderStates().addressV[6], 1u);
  // Out of range reads give 0.
  EXPECT_EQ(GPUState::GetRenderState(36), 0u);
  EXPECT_EQ(GPUState::GetSamplerState(8, 0), 0u);
  EXPECT_EQ(GPUState::GetSamplerState(0, 10), 0u);
}

TEST_F(GPUStateTest, ResetGivesTheDefaultsAndResendsEverything) {
  GPUState::SetRenderState(RS_CULLMODE, 2);
  GR_Texture_SetRepeat(1);
  GPUState::Apply();
  GPUState::Reset();
  EXPECT_NE(GPUState::AnyDirty(), 0u);
  EXPECT_EQ(GPUState::GetRenderState(RS_CULLMODE), 0u);
  EXPECT_EQ(GPUState::GetRenderState(RS_STENCILMASK), 0xFFFFFFFFu);
  float maxMip;
  const uint32_t bits = GPUState::GetSamplerState(3, SS_MAXMIP);
  std::memcpy(&maxMip, &bits, 4);
  EXPECT_EQ(maxMip, 16.0f);
  EXPECT_EQ(g_DrawSettings.repeat[0], 0);
  EXPECT_EQ(GPUState::GetSamplerState(0, SS_ADDRESSU), 0u);  // wraps although the repeat flag reads 0
  EXPECT_EQ(g_DrawSettings.interpolation[5], 1);
  GPUState::Apply();
  EXPECT_EQ(GR_D3D_GetRenderStates().cullMode, 0u);
}

TEST_F(GPUStateTest, StackHoldsThirtyTwoLevelsAndAnEmptyPopChangesNothing) {
  ConsoleCapture console;
  for (uint32_t i = 0; i < 32; ++i) {
    GPUState::SetRenderState(RS_ALPHAREF, i);
    GPUState::Push();
  }
  EXPECT_EQ(console.Text(), "");
  GPUState::SetRenderState(RS_ALPHAREF, 99);
  GPUState::Push();
  EXPECT_EQ(console.Text(), "GPU state stack has run out of space\n");
  EXPECT_EQ(GPUState::StackCount(), 32);
  GPUState::Pop();
  EXPECT_EQ(GPUState::GetRenderState(RS_ALPHAREF), 31u);
  while (GPUState::StackCount() > 0) GPUState::Pop();
  EXPECT_EQ(GPUState::GetRenderState(RS_ALPHAREF), 0u);
  // Popping an empty stack used to restore all zeros; now it only reports.
  GPUState::SetRenderState(RS_ALPHAREF, 7);
  GPUState::SetSamplerState(2, SS_MAGFILTER, 0);
  GPUState::Apply();
  GPUState::Pop();
  EXPECT_NE(console.Text().find("Attempting to drop below bottom of GPU state stack\n"), std::string::npos);
  EXPECT_EQ(GPUState::StackCount(), 0);
  EXPECT_EQ(GPUState::GetRenderState(RS_ALPHAREF), 7u);
  EXPECT_EQ(GPUState::GetRenderState(RS_ALPHABLENDENABLE), 1u);
  EXPECT_EQ(GPUState::GetRenderState(RS_COLORWRITEENABLE), 15u);
  EXPECT_EQ(GPUState::GetSamplerState(2, SS_MAGFILTER), 0u);
  EXPECT_EQ(GPUState::AnyDirty(), 0u);
}

TEST_F(GPUStateTest, DrawSettingsWriteTheirStates) {
  GR_SetBlendModeExt(2, 9);
  EXPECT_EQ(GPUState::GetRenderState(RS_SRCBLENDALPHA), 2u);
  EXPECT_EQ(GPUState::GetRenderState(RS_DESTBLENDALPHA), 9u);
  GR_SetColourWriteEnable(1, 0, 7, 0);
  EXPECT_EQ(GPUState::GetRenderState(RS_COLORWRITEENABLE), 5u);
  GR_Texture_SetRepeat(0);
  for (int stage = 0; stage < 8; ++stage) EXPECT_EQ(GPUState::GetSamplerState(stage, SS_ADDRESSV), 1u) << stage;
  GPUState::Apply();
  GR_Texture_SetRepeatExt(8, 1);  // no such stage
  GR_Texture_SetInterpolationExt(8, 0);
  EXPECT_EQ(GPUState::AnyDirty(), 0u);
  // Fog: off keeps the range states; 16-bit ends as the callers pass them.
  GR_3D_SetFog(1, 0x123456, 10, int16_t(70000));
  float end;
  uint32_t bits = GPUState::GetRenderState(RS_FOGEND);
  std::memcpy(&end, &bits, 4);
  EXPECT_EQ(end, 4464.0f);
  EXPECT_EQ(GPUState::GetRenderState(RS_FOGCOLOR), 0xFF123456u);
  GR_3D_SetFog(0, 0, 0, 32767);
  EXPECT_EQ(GPUState::GetRenderState(RS_FOGENABLE), 0u);
  EXPECT_EQ(GPUState::GetRenderState(RS_FOGEND), bits);
  EXPECT_EQ(g_DrawSettings.fogEnd, 32767.0f);
  // Outside 3D mode the depth test stays off but the flag is kept.
  GR_3D_SetHidden(1);
  EXPECT_EQ(GPUState::GetRenderState(RS_ZTESTENABLE), 0u);
  EXPECT_EQ(g_DrawSettings.hiddenSurface, 1);
}

}  // namespace
