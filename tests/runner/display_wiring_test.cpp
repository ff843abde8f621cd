// The runner's side of the display built-ins: the surfaces' debugger lines
// reach the debugger link only in layer-format games that allow the
// debugger, display_reset asks the frame loop for a reset, and the
// draw-events switch is the frame step's automatic drawing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/graphics_builtins.h"
#include "runner/frame_loop.h"
#include "runner/frame_loop_hooks.h"
#include "runner/game_header.h"
#include "runner/runner_services.h"
#include "runner/runner_state.h"

namespace {

// At file scope so that the lambda in SetUp can reach it without a capture.
std::vector<std::string> s_tags;

class DisplayWiring : public ::testing::Test {
 protected:
  void SetUp() override {
    g_RunnerServices = RunnerServices{};
    Runner_InstallServices();
    savedHeader_ = g_GameHeader;
    // Saved after the services are installed, so TearDown brings back the hooks as the
    // installation left them, without the recording one.
    savedRunHooks_ = g_RunHooks;
    s_tags.clear();
    // Kind and text are joined into one string: kind 4 with "Free surface (id 3)" is recorded as
    // "4Free surface (id 3)".
    g_RunHooks.debugAddTag = [](int32_t kind, const char* text) { s_tags.push_back(std::to_string(kind) + text); };
  }
  void TearDown() override {
    g_GameHeader = savedHeader_;
    g_RunHooks = savedRunHooks_;
    // These two are set to fixed values, not to what they held before the test.
    g_FrameLoop.resizeCountdown = 0;
    g_GameState.automaticDraw = true;
    g_RunnerServices = RunnerServices{};
  }
  GameHeader savedHeader_;
  RunHooks savedRunHooks_;
};

TEST_F(DisplayWiring, SurfaceLinesReachTheDebuggerOnlyInLayerGamesThatAllowIt) {
  struct Case {
    bool layerFormat;
    uint8_t debuggerDisabled;
    bool sent;
  };
  const Case cases[] = {{true, 0, true}, {true, 1, false}, {false, 0, false}};
  // Stops the test here if nothing was installed, before the loop calls through the pointer.
  ASSERT_NE(g_GraphicsBuiltinHooks.debugAddTag, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "layer " << c.layerFormat << " disabled " << int(c.debuggerDisabled));
    s_tags.clear();
    // The header changes after installation, so the hook has to read both fields at each call and
    // not once when installed.
    g_GameHeader.layerFormat = c.layerFormat;
    g_GameHeader.debuggerDisabled = c.debuggerDisabled;
    g_GraphicsBuiltinHooks.debugAddTag(4, "Free surface (id 3)");
    EXPECT_EQ(s_tags, c.sent ? std::vector<std::string>{"4Free surface (id 3)"} : std::vector<std::string>{});
  }
}

TEST_F(DisplayWiring, ResetRequestAndDrawEventsReachTheFrameLoop) {
  g_FrameLoop.resizeCountdown = 0;
  g_GraphicsBuiltinHooks.requestDisplayReset();
  EXPECT_EQ(g_FrameLoop.resizeCountdown, 1) << "the reset comes before the next frame";
  g_GameState.automaticDraw = true;
  // Switched off and on again, since a hook that ignored its argument would pass one of the two
  // checks.
  g_GraphicsBuiltinHooks.setDrawEvents(false);
  EXPECT_FALSE(g_GameState.automaticDraw);
  g_GraphicsBuiltinHooks.setDrawEvents(true);
  EXPECT_TRUE(g_GameState.automaticDraw);
}

}  // namespace
