// Shared set-up of the renderer tests: one offscreen window and GL device per
// test process, a fake GPU state block, a console that records its lines, and
// small helpers for drawing and reading pixels back.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "render/render_hooks.h"
#include "render/shader_program.h"

struct Texture;

// The GPU state block as the renderer sees it: wanted and sent values, dirty
// bits, Apply sending only what differs. Defaults as the graphics core resets them.
class FakeGPUState final : public IGPUStateBlock {
 public:
  FakeGPUState() { Reset(); }
  uint32_t AnyDirty() const override { return (m_renderDirty | m_samplerDirty[0] | m_samplerDirty[1]) != 0; }
  void Apply() override;
  uint32_t GetSamplerState(int stage, int state) const override {
    return stage >= 0 && stage < 8 && state >= 0 && state < 10 ? m_wantedSampler[stage * 10 + state] : 0;
  }
  void Reset();
  void ApplyAll();
  void SetRender(int id, uint32_t value);
  void SetSampler(int stage, int state, uint32_t value);
  void SetRenderFloat(int id, float value);
  void SetSamplerFloat(int stage, int state, float value);

 private:
  uint64_t m_renderDirty = 0;
  uint64_t m_samplerDirty[2] = {};
  uint32_t m_sentRender[36] = {}, m_wantedRender[36] = {};
  uint32_t m_sentSampler[80] = {}, m_wantedSampler[80] = {};
};

// Fixture: a fresh frame on the 64 x 64 screen target with identity matrices,
// the default states sent, and the console captured.
class RenderTest : public ::testing::Test {
 public:
  static constexpr int kSize = 64;

 protected:
  void SetUp() override;
  void TearDown() override;

  // Console lines written since SetUp.
  std::string Console() const;
  void ClearConsole();

  // One textured (or untextured: texture null) axis-aligned quad in pixel
  // coordinates of the current 64 x 64 target, as two triangles of 24-byte vertices.
  void Quad(Texture* texture, float x0, float y0, float x1, float y1, uint32_t colour, float u0 = 0, float v0 = 0,
            float u1 = 1, float v1 = 1);
  // Reads the screen target (or a texture) back through the renderer.
  std::vector<uint32_t> ReadScreen();
  // What the window shows after a present: its front buffer, rows bottom up.
  std::vector<uint32_t> ReadWindow();
  std::vector<uint32_t> Read(Texture* texture, int x, int y, int w, int h);
  uint32_t ScreenPixel(int x, int y);
  // A texture of w x h filled by `fill(x, y)`.
  Texture* MakeTexture(int w, int h, uint32_t (*fill)(int x, int y));

  FakeGPUState& gpu();
};

// A program of GLSL texts taking the position and colour attributes, and the
// texture coordinate when `textured`.
ShaderProgramSource TestProgramSource(const char* vertex, const char* fragment, bool textured);
// The vertex text of such a program that only places the position.
const char* TestPositionVertexText();
// A game program that draws every pixel it covers opaque red; its id, or -1.
int CreateRedProgram();

// ±tolerance per channel.
::testing::AssertionResult ColourNear(uint32_t expected, uint32_t actual, int tolerance);
