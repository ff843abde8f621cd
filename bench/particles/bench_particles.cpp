// The particle update against a plain loop: 100,000 particles (ranges,
// gravity, speed, direction, size and orientation wiggles, three colours and
// three alphas) with a gaussian stream of 200 a step, updated 600 times
// through ParticleSystem_Update; and a flat array of the same particles
// updated by one loop doing the same arithmetic and random draws. Prints
// update / plain loop. Then 20,000 shape particles drawn through the batch
// against the same quads (computed once from the particles) uploaded in one
// buffer and drawn with one glDrawArrays on a texture of the same size; both
// end every frame with glFinish. Prints drawing / raw GL.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "base/colour.h"
#include "base/random.h"
#include "base/embedded_images.h"
#include "graphics/particles.h"
#include "graphics/texture_page.h"
#include "render/device.h"
#include "render/draw_services.h"
#include "render/gl_api.h"
#include "render/render_hooks.h"
#include "render/render_internal.h"
#include "render/state_manager.h"
#include "render/texture.h"
#include "render/vertex_batch.h"
#include "../ratio_reporter.h"

namespace {

// Both sides of the update comparison share these constants. With lives of 480 to 520 steps, the
// whole opening burst has died before step 600, so the run covers mass deaths as well as steady
// motion.
constexpr int kStart = 100000, kStream = 200, kSteps = 600;
constexpr int32_t kC1 = 0x0000FF, kC2 = 0x00FF00, kC3 = 0xFF0000;

// spawn and plainStep repeat these numbers by hand, so a change here must be made there too or the
// two loops stop doing the same work.
int32_t makeType() {
  const int32_t t = ParticleType_Create();
  ParticleType_Life(t, 480, 520);
  ParticleType_Speed(t, 1, 3, -0.001f, 0.2f);
  ParticleType_Direction(t, 0, 360, 0.5f, 5);
  ParticleType_Orientation(t, 0, 90, 1, 10, true);
  ParticleType_Size(t, 0.5f, 1, 0.001f, 0.1f);
  ParticleType_Gravity(t, 0.05f, 270);
  ParticleType_Colour3(t, kC1, kC2, kC3);
  ParticleType_SetAlpha3(t, 1, 0.5f, 0);
  return t;
}

// Only the 600 updates are timed; making and destroying the system are paused out. The burst takes
// the region as it stands at the call, so it is placed evenly, and the region is then switched to
// gaussian placement for the stream.
void BM_Update(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Random_Seed(1);
    const int32_t t = makeType();
    const int32_t ps = ParticleSystem_Create(-1, true);
    const int32_t e = ParticleEmitter_Create(ps);
    ParticleEmitter_SetRegion(ps, e, 0, 640, 0, 480, 0, 0);
    ParticleEmitter_Burst(ps, e, t, kStart);
    ParticleEmitter_SetRegion(ps, e, 0, 640, 0, 480, 0, 1);
    ParticleEmitter_Stream(ps, e, t, kStream);
    state.ResumeTiming();
    for (int i = 0; i < kSteps; ++i) ParticleSystem_Update(ps);
    benchmark::DoNotOptimize(ParticleSystem_ParticleCount(ps));
    state.PauseTiming();
    ParticleSystem_Destroy(ps);
    ParticleType_Destroy(t);
    state.ResumeTiming();
  }
}

// ---- The plain loop ----

struct Flat {
  float x, y, speed, direction, orientation, size, alpha;
  int32_t age, life, colour, seed;
};

float between(float a, float b) { return float(a + Random_Real(1) * (b - a)); }

// Rejection sampling: g is drawn evenly from -3 to 3 and kept with probability exp(-g*g/2), then
// mapped to 0 to 1. A g of 0 gives 0.5, while a g near 3 is kept about 1% of the time and gives
// nearly 1. Each try costs two random draws, so the cost varies.
float gaussian01() {
  double g;
  do {
    g = (Random_Real(1) - 0.5) * 6;
  } while (!(std::exp(-g * g / 2) > Random_Real(1)));
  return float((g + 3) * 0.16666667);
}

void spawn(std::vector<Flat>& v, float x, float y) {
  Flat p;
  p.x = x;
  p.y = y;
  p.speed = between(1, 3);
  p.direction = between(0, 360);
  p.orientation = between(0, 90);
  p.life = int32_t(between(480, 520));
  p.age = 0;
  p.colour = kC1;
  p.alpha = 1;
  p.size = between(0.5f, 1);
  // The seed shifts this particle's phase in both wiggles, so particles of the same age don't sway
  // together.
  p.seed = int32_t(Random_Int(100000));
  v.push_back(p);
}

// Triangle wave over 0 to 4: -1 at 0, 0 at 1, 1 at 2, 0 at 3 and back towards -1 at 4. Callers
// must keep v in that range.
float tri(float v) { return (v > 2 ? 4 - v : v) - 1; }

// One step in a fixed order: age and remove the dead, move the survivors, then add the stream.
// Particles born here are therefore first aged and moved in the next step.
void plainStep(std::vector<Flat>& v) {
  constexpr double kDeg = 3.1415927 / 180;
  size_t kept = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    Flat& p = v[i];
    if (++p.age >= p.life) continue;
    // Compacts in place. kept never exceeds i, so a write lands only on a slot already visited,
    // and the survivors keep their order.
    v[kept++] = p;
  }
  v.resize(kept);
  const double gx = std::cos(270 * kDeg) * 0.05, gy = -std::sin(270 * kDeg) * 0.05;
  for (Flat& p : v) {
    p.speed = std::max(0.0f, p.speed - 0.001f);
    p.direction += 0.5f;
    p.orientation += 1;
    const double d = p.direction * kDeg;
    const double vx = std::cos(d) * p.speed + gx, vy = -std::sin(d) * p.speed - gy;
    const double a = std::atan2(vy, vx) * 180 / 3.1415927;
    // Room y grows downwards, so the angle is negated: a = -90 (up the screen) becomes 90 and a =
    // 90 becomes 270. The wrap below catches a tiny positive a, for which 360 - a rounds to 360.
    double dir = a <= 0 ? -a : 360 - a;
    dir -= 360 * std::floor(dir / 360);
    p.direction = float(dir);
    p.speed = float(std::sqrt(vx * vx + vy * vy));
    // The direction wiggle repeats every 24 steps and the speed wiggle every 20. With seed 0, age
    // 6 gives dw = 0 and age 12 gives dw = 1.
    const float dw = tri(float((p.age + 3 * p.seed) % 24) / 6.0f);
    const float sw = tri(float((p.age + 4 * p.seed) % 20) / 5.0f);
    // The wiggles go into this step's movement only. Storing them in p.direction or p.speed would
    // make them pile up from step to step.
    const double md = (p.direction + 5 * dw) * kDeg, ms = p.speed + 0.2 * sw;
    p.x = float(p.x + std::cos(md) * ms);
    p.y = float(p.y - std::sin(md) * ms);
    p.size = std::max(0.0f, p.size + 0.001f);
    // m runs from 0 towards 2 over the life, with the middle colour and alpha at 1. For life 500,
    // age 125 gives m = 0.5 and alpha 0.75; age 250 gives m = 1, colour kC2 and alpha 0.5.
    const float m = 2.0f * float(p.age) / float(p.life);
    p.colour = int32_t(m < 1 ? Colour_Merge(kC1, kC2, m) : Colour_Merge(kC2, kC3, std::min(2.0f, m) - 1));
    p.alpha = m < 1 ? (1 - m) * 1 + m * 0.5f : (2 - m) * 0.5f;
  }
  for (int i = 0; i < kStream; ++i) {
    const float u = gaussian01(), w = gaussian01();
    spawn(v, 640 * u, 480 * w);
  }
}

void BM_Plain(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Random_Seed(1);
    std::vector<Flat> v;
    // Room for every particle ever born, 100,000 + 200 * 600 = 220,000, so no push_back
    // reallocates during the timed steps.
    v.reserve(kStart + kStream * kSteps);
    for (int i = 0; i < kStart; ++i) {
      const float u = float(Random_Real(1)), w = float(Random_Real(1));
      spawn(v, 640 * u, 480 * w);
    }
    state.ResumeTiming();
    for (int i = 0; i < kSteps; ++i) plainStep(v);
    benchmark::DoNotOptimize(v.size());
  }
}

// ---- Drawing ----

constexpr int kSize = 256;
constexpr int kDrawn = 20000;
int32_t s_drawSystem = -1;
// Six vertices for each drawn particle, filled once by setUpDevice and uploaded again by BM_RawGL
// every frame.
std::vector<Vertex_TexColourPos> s_quads;

// Returns false when there is no device or no shape texture, and main then leaves out both drawing
// benchmarks. The 1/128 factors are half of kSize, as are those in setUpRaw's shader; all must
// change together.
bool setUpDevice() {
  // Room pixels to clip space (row vectors): x / 128 - 1, 1 - y / 128.
  const float toClip[16] = {1.0f / 128, 0, 0, 0, 0, -1.0f / 128, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
  if (!Bench_OpenDevice(kSize, toClip)) return false;
  g_RenderHooks.embeddedImagesContains = EmbeddedImages_Contains;
  EmbeddedImages_Set(EmbeddedImages_BuiltinTable());
  EmbeddedImages_SetTextureMaker([](const uint8_t* image, uint32_t size) -> void* {
    return GR_D3D_CreateTextureFromImage(image, size, nullptr);
  });
  Particle_Shutdown();
  Particle_CreateShapeTextures();
  if (Particle_ShapeTexture(2) == nullptr) return false;
  Random_Seed(2);
  const int32_t t = ParticleType_Create();
  ParticleType_Shape(t, 2);
  ParticleType_Life(t, 100, 100);
  ParticleType_Size(t, 0.1f, 0.3f, 0, 0);
  ParticleType_Orientation(t, 0, 360, 0, 0, false);
  ParticleType_ColourRGB(t, 0, 255, 0, 255, 0, 255);
  ParticleType_SetAlpha1(t, 0.8f);
  s_drawSystem = ParticleSystem_Create(-1, true);
  const int32_t e = ParticleEmitter_Create(s_drawSystem);
  ParticleEmitter_SetRegion(s_drawSystem, e, 0, kSize, 0, kSize, 0, 0);
  // The drawing benchmark never steps this system, so the quads computed below keep matching what
  // it draws.
  ParticleEmitter_Burst(s_drawSystem, e, t, kDrawn);
  // The raw side's quads, as the shape path computes them.
  const ParticleSystem* s = ParticleSystem_Get(s_drawSystem);
  for (int i = 0; i < s->count; ++i) {
    const Particle& p = s->particles[size_t(i)];
    // Positions are cut to whole pixels, and 32 is half the side of a 64-pixel shape: size 0.25
    // gives h = 8, a quad 16 pixels wide.
    const float X = float(int32_t(p.x)), Y = float(int32_t(p.y)), h = 32 * p.size;
    const float r = p.orientation * 0.017453292f, c = std::cos(r), sn = std::sin(r);
    const float lx[4] = {-h, h, h, -h}, ly[4] = {-h, -h, h, h}, u[4] = {0, 1, 1, 0}, v[4] = {0, 0, 1, 1};
    const uint32_t colour = (uint32_t(p.colour) & 0xFFFFFF) | uint32_t(p.alpha * 255) << 24;
    // glDrawArrays runs without an index buffer, so corners 0 and 2 are repeated to make two
    // triangles. Subtracting lx * sn in y turns the quad counterclockwise on screen for a positive
    // orientation.
    for (int k : {0, 1, 2, 2, 3, 0})
      s_quads.push_back({u[k], v[k], colour, X + lx[k] * c + ly[k] * sn, Y - lx[k] * sn + ly[k] * c, 0});
  }
  return true;
}

void BM_Draw(benchmark::State& state) {
  for (auto _ : state) {
    GR_D3D_BeginFrame();
    GR_D3D_Clear(0xFF000000, 1.0f, 0, 1);
    ParticleSystem_DrawIt(s_drawSystem);
    GR_D3D_EndFrame();
    glFinish();
  }
}

struct Raw {
  GLuint program = 0, vao = 0, buffer = 0, fbo = 0, target = 0, texture = 0;
};
Raw s_raw;

// Needs the GL context that setUpDevice opens, so main calls it only after that succeeds.
void setUpRaw() {
  const char* vs = R"(#version 330 core
layout(location = 0) in vec3 p; layout(location = 1) in vec4 c; layout(location = 2) in vec2 t;
out vec4 vc; out vec2 vt;
void main() { gl_Position = vec4(p.x / 128.0 - 1.0, 1.0 - p.y / 128.0, 0.0, 1.0); vc = c; vt = t; })";
  const char* fs = R"(#version 330 core
uniform sampler2D s; in vec4 vc; in vec2 vt; out vec4 o; void main() { o = texture(s, vt) * vc; })";
  s_raw.program = Bench_LinkProgram(vs, fs);
  glGenBuffers(1, &s_raw.buffer);
  Bench_TexturedVertexArray(&s_raw.vao, s_raw.buffer);
  std::vector<uint32_t> white(64 * 64, 0xFFFFFFFFu);
  glGenTextures(1, &s_raw.texture);
  glBindTexture(GL_TEXTURE_2D, s_raw.texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 64, 0, GL_RGBA, GL_UNSIGNED_BYTE, white.data());
  // The default minifying filter expects mipmaps; with level 0 alone the texture would be
  // incomplete and would not sample as white.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  Bench_MakeTarget(kSize, &s_raw.fbo, &s_raw.target);
  GLS_Invalidate();
}

void BM_RawGL(benchmark::State& state) {
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_raw.fbo);
  glUseProgram(s_raw.program);
  glBindVertexArray(s_raw.vao);
  glBindBuffer(GL_ARRAY_BUFFER, s_raw.buffer);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s_raw.texture);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glViewport(0, 0, kSize, kSize);
  const GLsizeiptr bytes = GLsizeiptr(s_quads.size() * sizeof(Vertex_TexColourPos));
  for (auto _ : state) {
    glClear(GL_COLOR_BUFFER_BIT);
    // The upload stays inside the timed loop, so the raw side also pays for sending its vertices
    // each frame.
    glBufferData(GL_ARRAY_BUFFER, bytes, s_quads.data(), GL_STREAM_DRAW);
    glDrawArrays(GL_TRIANGLES, 0, GLsizei(s_quads.size()));
    glFinish();
  }
  // The raw calls changed bindings and blending behind the engine's back, so its record of GL
  // state is dropped before it draws again.
  GLS_Invalidate();
  StateManager_MarkAllDirty();
}

class TimeKeeper : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const std::string name = r.benchmark_name();
      // "update_600_steps/iterations:1" is stored as "update_600_steps"; a name with no slash is
      // kept whole. A later run of the same name replaces the earlier time.
      times[name.substr(0, name.find('/'))] = r.GetAdjustedRealTime();  // without "/iterations:N"
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

// Gives 0 when either benchmark did not run, for example when filtered out, and main then prints
// no ratio. Times are in each benchmark's own unit, so a and b must be registered with the same
// one.
double ratioOf(const TimeKeeper& k, const std::string& a, const std::string& b) {
  const auto x = k.times.find(a), y = k.times.find(b);
  return x != k.times.end() && y != k.times.end() && y->second > 0 ? x->second / y->second : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // One iteration is already 600 steps over the full particle set, so the count is fixed at one.
  benchmark::RegisterBenchmark("update_600_steps", BM_Update)->Unit(benchmark::kMillisecond)->Iterations(1);
  benchmark::RegisterBenchmark("plain_loop_600_steps", BM_Plain)->Unit(benchmark::kMillisecond)->Iterations(1);
  const bool device = setUpDevice();
  if (device) {
    setUpRaw();
    benchmark::RegisterBenchmark("shape_particles_drawn", BM_Draw)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("raw_gl_quads", BM_RawGL)->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  TimeKeeper reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double update = ratioOf(reporter, "update_600_steps", "plain_loop_600_steps");
  if (update > 0)
    std::printf("particle update / plain loop for %d particles over %d steps: %.2f\n", kStart, kSteps, update);
  // A machine without a GL device still reports the update ratio and exits with success.
  if (!device) {
    std::printf("bench_particles: no GL device (%s); drawing not measured\n", SDL_GetError());
    return 0;
  }
  const double draw = ratioOf(reporter, "shape_particles_drawn", "raw_gl_quads");
  if (draw > 0) std::printf("shape particle drawing / raw GL for %d particles: %.2f\n", kDrawn, draw);
  return 0;
}
