/*
 * Gives the render tests one shared GL device, a simulated block of render and sampler states, and
 * helpers to draw quads and read texels back. The device is made on first use and kept, so SetUp
 * brings states, matrices, render targets and the captured console back to a known start before a
 * test body runs. The state block records wanted and last sent values with a dirty bit for each,
 * and Apply sends only the dirty ones to the device. Quads go into the vertex batch, so a test
 * flushes before it changes states or counts on the result.
 */
#include "render_fixture.h"

#include <SDL.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/console.h"
#include "base/mem_alloc.h"
#include "render/device.h"
#include "render/draw_services.h"
#include "render/render_internal.h"
#include "render/state_manager.h"
#include "render/texture.h"
#include "render/vertex_batch.h"
#include "../support/capture_console.h"
#include "../support/oracle.h"

namespace {

// Stands in for g_OutputConsole between SetUp and TearDown; s_savedConsole holds the pointer to
// put back.
CaptureConsole s_console;
tagIConsole* s_savedConsole = nullptr;
FakeGPUState s_gpu;
bool s_deviceTried = false;
bool s_deviceOk = false;
std::string s_deviceError;

// One device for the whole test process, made on first use. The context is
// kept until the process ends (Mesa's allocations stay reachable then).
bool ensureDevice() {
  if (s_deviceTried) return s_deviceOk;
  // Set before the attempt, so a failure is final: later calls return false at once and
  // s_deviceError keeps the first message.
  s_deviceTried = true;
  // SDL picks its video driver during initialisation, so this must come before SDL_InitSubSystem;
  // the last argument replaces a value already in the environment.
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    s_deviceError = std::string("SDL video with the offscreen driver: ") + SDL_GetError();
    return false;
  }
  SDL_Window* window = GR_Window_Create("render tests", RenderTest::kSize, RenderTest::kSize, 0);
  if (window == nullptr) {
    s_deviceError = std::string("offscreen window: ") + SDL_GetError();
    return false;
  }
  // The device is given the address of s_gpu, which is static and so outlives every test; Reset
  // changes it in place.
  GR_D3D_SetGPUStateBlock(&s_gpu);
  s_deviceOk = GR_D3D_InitDisplay(window, RenderTest::kSize, RenderTest::kSize, 0);
  if (!s_deviceOk) s_deviceError = std::string("GL 3.3 core context on the offscreen driver: ") + SDL_GetError();
  return s_deviceOk;
}

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Render state defaults of the GPU state block.
const uint32_t kRenderDefaults[36] = {0, 0, 3, 2, 1, 0, 5, 6, 0, 4, 0, 5, 1, 0, 0, 0, 1, 0, 0x3F800000, 0, 0, 0,
                                      0, 3, 15, 0, 1, 1, 1, 8, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0, 5, 6};
// One stage's ten states; Reset repeats them for eight stages through i % 10.
const uint32_t kSamplerDefaults[10] = {1, 1, 0, 0, 1, 0, 0x41800000, 0, 16, 2};

}  // namespace

// Sent and wanted values start out equal, yet every bit is marked dirty, because the device may
// still hold the previous test's states. The 80 sampler bits fill one 64-bit word and the low 16
// bits of a second.
void FakeGPUState::Reset() {
  for (int i = 0; i < 36; ++i) m_sentRender[i] = m_wantedRender[i] = kRenderDefaults[i];
  for (int i = 0; i < 80; ++i) m_sentSampler[i] = m_wantedSampler[i] = kSamplerDefaults[i % 10];
  m_renderDirty = ~0ull >> 28;  // ids 0-35
  m_samplerDirty[0] = ~0ull;
  m_samplerDirty[1] = (1ull << 16) - 1;
}

void FakeGPUState::Apply() {
  for (int id = 0; id < 36; ++id) {
    if (!(m_renderDirty >> id & 1)) continue;
    GR_D3D_SetRenderState(uint32_t(id), m_wantedRender[id]);
    m_sentRender[id] = m_wantedRender[id];
  }
  for (int i = 0; i < 80; ++i) {
    if (!(m_samplerDirty[i / 64] >> (i % 64) & 1)) continue;
    GR_D3D_SetSamplerState(uint32_t(i / 10), uint32_t(i % 10), m_wantedSampler[i]);
    m_sentSampler[i] = m_wantedSampler[i];
  }
  m_renderDirty = 0;
  m_samplerDirty[0] = m_samplerDirty[1] = 0;
}

// Sends render states and stage 0 samplers even where the recorded values match, which overwrites
// changes the device made by itself. Other stages send only what was already pending.
void FakeGPUState::ApplyAll() {
  m_renderDirty = ~0ull >> 28;
  m_samplerDirty[0] |= (1ull << 10) - 1;
  Apply();
}

void FakeGPUState::SetRender(int id, uint32_t value) {
  if (value == m_wantedRender[id]) return;
  // Going back to the value last sent cancels the pending change. With 3 sent and 2 wanted,
  // setting 3 again clears the bit and Apply skips this id.
  if (value == m_sentRender[id]) m_renderDirty &= ~(1ull << id);
  else m_renderDirty |= 1ull << id;
  m_wantedRender[id] = value;
}

void FakeGPUState::SetSampler(int stage, int state, uint32_t value) {
  // Stage 7, state 5 gives index 75, which is bit 11 of the second dirty word.
  const int i = stage * 10 + state;
  if (value == m_wantedSampler[i]) return;
  if (value == m_sentSampler[i]) m_samplerDirty[i / 64] &= ~(1ull << (i % 64));
  else m_samplerDirty[i / 64] |= 1ull << (i % 64);
  m_wantedSampler[i] = value;
}

// The state block stores floats as their raw bits: 1.0f becomes 0x3F800000, the default of id 18.
void FakeGPUState::SetRenderFloat(int id, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  SetRender(id, bits);
}

void FakeGPUState::SetSamplerFloat(int stage, int state, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  SetSampler(stage, state, bits);
}

void RenderTest::SetUp() {
  REQUIRE_GL_DEVICE(ensureDevice(), s_deviceError);
  s_savedConsole = g_OutputConsole;
  g_OutputConsole = &s_console;
  g_RenderHooks = RenderHooks();
  // Batched vertices and pushed render targets left by an earlier test are dropped before the
  // states are reset.
  GR_D3D_EndFrame();
  GR_D3D_ResetBatch();
  while (GR_D3D_GetRenderTargetLevel() > 0) GR_D3D_PopRenderTarget();
  s_gpu.Reset();
  GR_D3D_SetMatrix(MATRIX_VIEW, kIdentity);
  GR_D3D_SetMatrix(MATRIX_PROJECTION, kIdentity);
  GR_D3D_SetMatrix(MATRIX_WORLD, kIdentity);
  GR_D3D_BeginFrame();
  GR_D3D_SetViewportScissor(0, 0, kSize, kSize);
  // Plain 2D defaults: no blending, point sampling, clamped.
  s_gpu.SetRender(12, 0);
  for (int st = 0; st < 8; ++st) {
    s_gpu.SetSampler(st, 0, 0);
    s_gpu.SetSampler(st, 1, 0);
    s_gpu.SetSampler(st, 4, 0);
    s_gpu.SetSampler(st, 2, 1);
    s_gpu.SetSampler(st, 3, 1);
  }
  GR_D3D_ResetRenderStates();
  s_gpu.ApplyAll();
  s_gpu.Apply();
  GR_D3D_Clear(0xFF000000, 1.0f, 0, 7);
  // Done last, so draws and console lines from the set-up itself don't count towards the test.
  GR_D3D_ResetDrawCallCount();
  s_console.lines.clear();
}

void RenderTest::TearDown() {
  // GoogleTest runs TearDown even when SetUp stopped early; without a device there is no console
  // to restore and no batch to flush.
  if (!s_deviceOk) return;
  FlushBatch();
  GR_D3D_EndFrame();
  g_OutputConsole = s_savedConsole;
}

std::string RenderTest::Console() const { return s_console.lines; }
void RenderTest::ClearConsole() { s_console.lines.clear(); }
FakeGPUState& RenderTest::gpu() { return s_gpu; }

void RenderTest::Quad(Texture* texture, float x0, float y0, float x1, float y1, uint32_t colour, float u0, float v0,
                      float u1, float v1) {
  // Maps pixels with y downwards to clip space with y upwards: x 0 to kSize becomes -1 to 1, y 0
  // to kSize becomes 1 to -1. On a target of another size the same numbers stretch over its whole
  // viewport.
  const float s = 2.0f / kSize;
  const float l = x0 * s - 1, r = x1 * s - 1, t = 1 - y0 * s, b = 1 - y1 * s;
  auto* v = static_cast<Vertex_TexColourPos*>(AllocVerts(PR_TRIANGLELIST, texture, VF_TEX_COLOUR_POS, 6));
  v[0] = {u0, v0, colour, l, t, 0};
  v[1] = {u1, v0, colour, r, t, 0};
  v[2] = {u0, v1, colour, l, b, 0};
  v[3] = {u1, v0, colour, r, t, 0};
  v[4] = {u1, v1, colour, r, b, 0};
  v[5] = {u0, v1, colour, l, b, 0};
}

std::vector<uint32_t> RenderTest::Read(Texture* texture, int x, int y, int w, int h) {
  uint32_t* p = GR_D3D_ReadTexturePixels(texture, x, y, w, h);
  std::vector<uint32_t> out;
  if (p != nullptr) {
    out.assign(p, p + size_t(w) * h);
    // The caller of GR_D3D_ReadTexturePixels frees the block. A null result gives an empty vector,
    // which ScreenPixel turns into 0xDEADBEEF.
    MemFree(p);
  }
  return out;
}

std::vector<uint32_t> RenderTest::ReadScreen() { return Read(GR_D3D_GetScreenTarget(), 0, 0, kSize, kSize); }

std::vector<uint32_t> RenderTest::ReadWindow() {
  std::vector<uint32_t> shown(size_t(kSize) * kSize);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  // After a swap the shown picture is in the front buffer. glReadPixels returns its bottom row
  // first, and the read buffer is set back to GL_BACK afterwards.
  glReadBuffer(GL_FRONT);
  glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, shown.data());
  glReadBuffer(GL_BACK);
  GLS_Invalidate();
  return shown;
}

uint32_t RenderTest::ScreenPixel(int x, int y) {
  const std::vector<uint32_t> p = Read(GR_D3D_GetScreenTarget(), x, y, 1, 1);
  return p.empty() ? 0xDEADBEEF : p[0];
}

Texture* RenderTest::MakeTexture(int w, int h, uint32_t (*fill)(int x, int y)) {
  std::vector<uint32_t> pixels(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) pixels[size_t(y) * w + x] = fill(x, y);
  return GR_D3D_CreateTextureFromPixels(pixels.data(), w, h, nullptr);
}

const char* TestPositionVertexText() {
  return R"(#version 330 core
in vec3 in_Position;
in vec4 in_Colour;
void main() { gl_Position = vec4(in_Position, 1.0); }
)";
}

int CreateRedProgram() {
  static const char* const kRedFragment = R"(#version 330 core
out vec4 o_Colour;
void main() { o_Colour = vec4(1.0, 0.0, 0.0, 1.0); }
)";
  return ShaderProgram_Create(TestProgramSource(TestPositionVertexText(), kRedFragment, false), 0);
}

ShaderProgramSource TestProgramSource(const char* vertex, const char* fragment, bool textured) {
  ShaderProgramSource s;
  s.vertexText = vertex;
  s.fragmentText = fragment;
  s.hasVertexText = s.hasFragmentText = true;
  // Inputs and attributes are matched lists, so an entry added to one needs its partner at the
  // same position in the other.
  s.vertexBlob.inputs = {{"POSITION", 0}, {"color", 0}};
  s.attributes = {"in_Position", "in_Colour"};
  if (textured) {
    s.vertexBlob.inputs.push_back({"TEXCOORD", 0});
    s.attributes.push_back("in_TexCoord");
  }
  return s;
}

::testing::AssertionResult ColourNear(uint32_t expected, uint32_t actual, int tolerance) {
  for (int c = 0; c < 4; ++c) {
    const int e = int(expected >> (8 * c) & 0xFF), a = int(actual >> (8 * c) & 0xFF);
    // Each 8-bit channel is compared alone and the tolerance is inclusive: with 2, 0x80 against
    // 0x82 passes and 0x83 fails.
    if (std::abs(e - a) > tolerance) {
      char text[96];
      std::snprintf(text, sizeof(text), "expected 0x%08X, got 0x%08X (±%d)", expected, actual, tolerance);
      return ::testing::AssertionFailure() << text;
    }
  }
  return ::testing::AssertionSuccess();
}
