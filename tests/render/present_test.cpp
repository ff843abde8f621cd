// The present: the window shows the same picture whether the screen target is
// first copied into the back buffer or handed to the window directly, in every
// state a game can leave at the end of a frame, and leaves the same states
// behind for the next frame.
#include <SDL.h>

#include <string>
#include <vector>

#include "render/device.h"
#include "render/draw_services.h"
#include "render/render_internal.h"
#include "render/shader_program.h"
#include "render/texture.h"
#include "render/vertex_batch.h"
#include "render_fixture.h"

namespace {

// What a game can have set when its frame is presented.
enum class EndState { Plain, Linear, Wireframe, Fog, GameShader, Multisampled };

struct PresentCase {
  const char* name;
  EndState state;
  bool direct;   // the screen target goes to the window without the back buffer
  bool changes;  // the copy through the back buffer changes pixels on the way
};

class PresentTest : public RenderTest, public ::testing::WithParamInterface<PresentCase> {
 protected:
  void TearDown() override {
    GR_D3D_SetDirectPresent(true);
    ShaderProgram_SetCurrent(false, -1, 1, -1, 0);
    FlushBatch();
    ShaderProgram_FreeAll();
    (void)ScreenPixel(0, 0);
    if (m_multisampled) {
      GR_D3D_EndFrame();
      GR_D3D_SetMultisample(0);
      GR_D3D_RecreateScreenTarget();
      GR_D3D_BeginFrame();
    }
    if (m_pattern != nullptr) GR_D3D_FreeTexture(m_pattern);
    RenderTest::TearDown();
  }

  static uint32_t patternAt(int x, int y) {
    return 0xFF000000u | uint32_t(x * 4) | uint32_t(y * 4) << 8 | uint32_t(((x ^ y) & 63) * 4) << 16;
  }

  void Present() {
    GR_D3D_EndFrame();
    GR_D3D_SwapBuffers();
    GR_D3D_BeginFrame();
  }

  void Enter(EndState state) {
    FakeGPUState& g = gpu();
    switch (state) {
      case EndState::Plain:
      case EndState::Multisampled:
        break;
      case EndState::Linear:
        g.SetSampler(0, 0, 1);
        g.SetSampler(0, 1, 1);
        break;
      case EndState::Wireframe:
        g.SetRender(2, 2);
        break;
      case EndState::Fog:
        // Everything at depth 0 lies past the fog's end: fully grey.
        g.SetRender(13, 1);
        g.SetRender(15, 0xFF808080u);
        g.SetRenderFloat(17, -2.0f);
        g.SetRenderFloat(18, -1.0f);
        break;
      case EndState::GameShader: {
        const int program = CreateRedProgram();
        ASSERT_GE(program, 0) << Console();
        ShaderProgram_SetCurrent(true, program, 1, -1, 0);
        break;
      }
    }
  }

  void Leave(EndState state) {
    FakeGPUState& g = gpu();
    g.SetSampler(0, 0, 0);
    g.SetSampler(0, 1, 0);
    g.SetRender(2, 3);
    g.SetRender(13, 0);
    g.SetRender(15, 0);
    g.SetRenderFloat(17, 0.0f);
    g.SetRenderFloat(18, 1.0f);
    if (state == EndState::GameShader) ShaderProgram_SetCurrent(false, -1, 1, -1, 0);
  }

  struct Seen {
    std::vector<uint32_t> window;  // what the present showed
    std::vector<uint32_t> next;    // the next frame's first draw, in the screen target
    int draws = 0;                 // draw calls of the present
  };

  // A solid frame through the back buffer, then the pattern presented in
  // `state`, then a half-transparent quad drawn with the states left behind.
  Seen Run(EndState state, bool direct) {
    Seen seen;
    GR_D3D_SetDirectPresent(false);
    GR_D3D_Clear(0xFF204060u, 1.0f, 0, 7);
    Present();
    GR_D3D_SetDirectPresent(direct);
    Quad(m_pattern, 0, 0, kSize, kSize, 0xFFFFFFFF);
    FlushBatch();
    Enter(state);
    FlushBatch();
    GR_D3D_ResetDrawCallCount();
    GR_D3D_EndFrame();
    GR_D3D_SwapBuffers();
    seen.draws = GR_D3D_GetDrawCallCount();
    seen.window = ReadWindow();
    GR_D3D_BeginFrame();
    Leave(state);
    Quad(nullptr, 8, 8, 40, 40, 0x80FFFFFFu);
    FlushBatch();
    seen.next = ReadScreen();
    return seen;
  }

  Texture* m_pattern = nullptr;
  bool m_multisampled = false;
};

TEST_P(PresentTest, TheWindowAndTheNextFrameAreTheSameEitherWay) {
  const PresentCase& c = GetParam();
  if (c.state == EndState::Multisampled) {
    const uint32_t support = GR_D3D_GetMultisampleSupport();
    ASSERT_NE(support & 2, 0u);
    GR_D3D_EndFrame();
    GR_D3D_SetMultisample(2);
    GR_D3D_RecreateScreenTarget();
    m_multisampled = true;
    GR_D3D_BeginFrame();
    GR_D3D_SetViewportScissor(0, 0, kSize, kSize);
    ASSERT_NE(GR_D3D_GetTextureGPUInfo(GR_D3D_GetScreenTarget()).flags & 2, 0u) << "the screen target has a twin";
  }
  m_pattern = MakeTexture(kSize, kSize, patternAt);

  const Seen through = Run(c.state, false);
  const Seen given = Run(c.state, true);
  EXPECT_EQ(through.window, given.window);
  EXPECT_EQ(through.next, given.next);
  EXPECT_EQ(given.draws, c.direct ? through.draws - 1 : through.draws);

  // The window holds the screen target's rows bottom up.
  std::vector<uint32_t> flipped(size_t(kSize) * kSize);
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) flipped[size_t(kSize - 1 - y) * kSize + x] = patternAt(x, y);
  if (c.changes) EXPECT_NE(given.window, flipped);
  else EXPECT_EQ(given.window, flipped);
}

INSTANTIATE_TEST_SUITE_P(EndStates, PresentTest,
                         ::testing::Values(PresentCase{"Plain", EndState::Plain, true, false},
                                           PresentCase{"Multisampled", EndState::Multisampled, true, false},
                                           PresentCase{"Linear", EndState::Linear, false, false},
                                           PresentCase{"Wireframe", EndState::Wireframe, false, true},
                                           PresentCase{"Fog", EndState::Fog, false, true},
                                           PresentCase{"GameShader", EndState::GameShader, false, true}),
                         [](const ::testing::TestParamInfo<PresentCase>& info) { return info.param.name; });

}  // namespace
