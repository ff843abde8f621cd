// Skeleton sprites posed and drawn against a plain loop: 500 instances of a
// 40-bone skeleton (a binary tree, every bone turning on Bezier keys) with
// 30 regions and 2 weighted meshes of 16 vertices, each frame posed through
// CSkeletonInstance::Pose and drawn through the vertex batch; and a plain
// C++ loop with GLM doing the same curve sampling, bone products and vertex
// writes into one array, uploaded and drawn with one glDrawArrays. Both end
// every frame with glFinish. Prints ours / plain.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <glm/glm.hpp>
#include <memory>
#include <string>
#include <vector>

#include "graphics/skeleton_sprite.h"
#include "graphics/texture_page.h"
#include "render/gl_api.h"
#include "render/vertex_batch.h"
#include "../bench_screen.h"

namespace {

// Builds one skeleton as JSON text, instances it for the library path, and repeats its bones,
// regions and meshes by hand in BM_Plain. The two sides agree only because the constants, keyAngle
// and the bone numbering are the same in both, so a change to skeletonJson needs its twin in the
// plain loop. s_frame runs on through both benchmarks, so every frame asks for new poses. The
// screen must be open before either side's textures and buffers are made.
constexpr int kInstances = 500, kBones = 40, kRegions = 30, kMeshVertices = 16, kSize = 512;
// Control points (0.25, 0.1) and (0.25, 1), the same numbers that skeletonJson writes as each
// key's curve.
constexpr float kCurve[4] = {0.25f, 0.1f, 0.25f, 1.0f};

// Gives whole degrees from -45 to 44. Bone 3 at key 1 has (111 + 53) % 90 = 74, so 29 degrees.
float keyAngle(int bone, int key) { return float((bone * 37 + key * 53) % 90) - 45.0f; }

std::string skeletonJson() {
  std::string bones, slots, skin, anims;
  for (int i = 0; i < kBones; ++i) {
    // Bone i hangs from bone (i - 1) / 2, so bone 5 hangs from bone 2 and a parent is always
    // listed before its children. The root has neither parent nor offset.
    bones += std::string(i ? "," : "") + "{\"name\":\"b" + std::to_string(i) + "\"" +
             (i ? ",\"parent\":\"b" + std::to_string((i - 1) / 2) + "\",\"x\":6" : "") + "}";
    // Keys stand at 0, 0.5 and 1 second. The last has no curve because no key follows it.
    anims += std::string(i ? "," : "") + "\"b" + std::to_string(i) + "\":{\"rotate\":[{\"time\":0,\"angle\":" +
             std::to_string(keyAngle(i, 0)) + ",\"curve\":[0.25,0.1,0.25,1]},{\"time\":0.5,\"angle\":" +
             std::to_string(keyAngle(i, 1)) + ",\"curve\":[0.25,0.1,0.25,1]},{\"time\":1,\"angle\":" +
             std::to_string(keyAngle(i, 2)) + "}]}";
  }
  for (int i = 0; i < kRegions + 2; ++i) {
    const bool mesh = i >= kRegions;
    const std::string n = std::to_string(i);
    // Slots 0 to 31 use bones 8 to 39, so the last slot sits on the last bone; more regions would
    // need more bones.
    slots += std::string(i ? "," : "") + "{\"name\":\"s" + n + "\",\"bone\":\"b" + std::to_string(i + 8) +
             "\",\"attachment\":\"a" + n + "\"}";
    skin += std::string(i ? "," : "") + "\"s" + n + "\":{\"a" + n + "\":";
    if (!mesh) {
      skin += "{\"path\":\"r\",\"width\":8,\"height\":6}}";
      continue;
    }
    std::string uvs, verts, tris;
    for (int v = 0; v < kMeshVertices; ++v) {
      const float a = float(v) / kMeshVertices * 6.2831853f;
      uvs += std::string(v ? "," : "") + std::to_string(0.5f + 0.5f * std::cos(a)) + "," +
             std::to_string(0.5f + 0.5f * std::sin(a));
      // Each weighted vertex is a bone count followed by bone, x, y and weight for each bone. Mesh
      // slot 30 uses bone 38 at 0.6 and bone 37 at 0.4, and the weights add up to 1.
      verts += std::string(v ? "," : "") + "2," + std::to_string(i + 8) + "," + std::to_string(6 * std::cos(a)) +
               "," + std::to_string(6 * std::sin(a)) + ",0.6," + std::to_string(i + 7) + ",0,0,0.4";
      // A fan around vertex 0: v = 2 gives 0, 1, 2, and 16 vertices give 14 triangles.
      if (v >= 2) tris += std::string(v > 2 ? "," : "") + "0," + std::to_string(v - 1) + "," + std::to_string(v);
    }
    skin += "{\"type\":\"mesh\",\"path\":\"r\",\"uvs\":[" + uvs + "],\"vertices\":[" + verts + "],\"triangles\":[" +
            tris + "]}}";
  }
  return "{\"bones\":[" + bones + "],\"slots\":[" + slots + "],\"skins\":{\"default\":{" + skin +
         "}},\"animations\":{\"wave\":{\"bones\":{" + anims + "}}}}";
}

// Members are destroyed in reverse order, so the instances go before the data and the data before
// the atlas.
struct Ours {
  std::unique_ptr<skel::Atlas> atlas;
  std::unique_ptr<skel::SkeletonData> data;
  std::vector<std::unique_ptr<CSkeletonInstance>> instances;
};
Ours s_ours;
int s_frame = 0;

bool setUpOurs() {
  const std::string atlasText = "\npage.png\nsize: 16,16\nr\n  xy: 0, 0\n  size: 16, 16\n", json = skeletonJson();
  std::string error;
  s_ours.atlas = skel::Atlas::FromText(atlasText.data(), atlasText.size(), "", nullptr, &error);
  std::vector<uint32_t> white(16 * 16, 0xFFFFFFFFu);
  // The atlas is read from text with no loader passed, so its page gets its texture here.
  s_ours.atlas->Pages()[0]->textureId = GR_Texture_CreateFromPixels(16, 16, white.data(), 16 * 16 * 4);
  skel::SkeletonJson reader(s_ours.atlas.get());
  s_ours.data = reader.ReadSkeletonData(json.data(), json.size());
  if (s_ours.data == nullptr) {
    std::printf("bench_skeletons: %s\n", reader.Error().c_str());
    return false;
  }
  for (int i = 0; i < kInstances; ++i) {
    s_ours.instances.push_back(std::make_unique<CSkeletonInstance>());
    s_ours.instances.back()->Init(s_ours.data.get());
  }
  return true;
}

void BM_Ours(benchmark::State& state) {
  skel::SetYDown(true);
  for (auto _ : state) {
    ++s_frame;
    GR_D3D_BeginFrame();
    GR_D3D_Clear(0xFF000000, 1.0f, 0, 1);
    for (int i = 0; i < kInstances; ++i) {
      CSkeletonInstance& s = *s_ours.instances[size_t(i)];
      // Adding i to the frame staggers the instances along the animation. The grid has 25 columns
      // and 20 rows, and instance 499 lands at (496, 472), inside the 512-pixel target.
      s.Pose(s_frame + i, float(16 + (i % 25) * 20), float(16 + (i / 25) * 24), 1, 1, 0, nullptr);
      Skeleton_DrawAttachments(*s.GetSkeleton(), 0xFFFFFF, 1);
    }
    GR_D3D_EndFrame();
    glFinish();
  }
}

// ---- The plain loop ----

float bezierY(float p) {
  // Finds the curve parameter whose x equals p, then returns the y there. For p = 0.5 the
  // parameter is about 0.70 and the result about 0.80.
  float lo = 0, hi = 1;
  // A cubic Bezier along one axis with its ends fixed at 0 and 1, so only the two middle control
  // values are passed.
  auto at = [](float a, float b, float s) {
    const float t = 1 - s;
    return 3 * t * t * s * a + 3 * t * s * s * b + s * s * s;
  };
  // Halving works because x rises steadily with the parameter, which holds while both x control
  // values lie within 0 to 1. Forty halvings go past what a float can resolve.
  for (int i = 0; i < 40; ++i) {
    const float mid = (lo + hi) / 2;
    if (at(kCurve[0], kCurve[2], mid) < p) lo = mid;
    else hi = mid;
  }
  return at(kCurve[1], kCurve[3], (lo + hi) / 2);
}

struct Plain {
  Bench_TexturedRaw raw;
  std::vector<Vertex_TexColourPos> vertices;
  std::vector<float> meshLocal;  // per mesh vertex: x, y of the two bones' offsets
};
Plain s_plain;

void BM_Plain(benchmark::State& state) {
  // Each instance writes 30 * 6 + 2 * 14 * 3 = 264 vertices, 132000 in all. The loop writes
  // through a bare pointer, so this count must match what it emits.
  const auto bytes = GLsizeiptr(size_t(kInstances) * (kRegions * 6 + 2 * (kMeshVertices - 2) * 3) *
                                sizeof(Vertex_TexColourPos));
  s_plain.vertices.resize(size_t(bytes) / sizeof(Vertex_TexColourPos));
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_plain.raw.fbo);
  glUseProgram(s_plain.raw.program);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s_plain.raw.page);
  // glUniform calls act on the program in use, so they come after glUseProgram.
  glUniform1i(glGetUniformLocation(s_plain.raw.program, "page"), 0);
  glUniform2f(glGetUniformLocation(s_plain.raw.program, "halfSize"), kSize / 2.0f, kSize / 2.0f);
  glBindVertexArray(s_plain.raw.vao);
  glBindBuffer(GL_ARRAY_BUFFER, s_plain.raw.buffer);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glViewport(0, 0, kSize, kSize);
  glm::mat3 world[kBones];
  for (auto _ : state) {
    ++s_frame;
    Vertex_TexColourPos* out = s_plain.vertices.data();
    for (int i = 0; i < kInstances; ++i) {
      // The animation lasts one second at 30 frames a second and wraps: frame 40 gives 1.33, so t
      // is 0.33.
      const float t = std::fmod(float(s_frame + i) / 30.0f, 1.0f);
      const int key = t < 0.5f ? 0 : 1;
      // Rescales t within its half-second span: t = 0.8 lies after key 1 and gives 0.6. All bones
      // share key times and curve, so one value serves the whole skeleton.
      const float eased = bezierY((t - 0.5f * float(key)) / 0.5f);
      for (int b = 0; b < kBones; ++b) {
        const float a0 = keyAngle(b, key), a1 = keyAngle(b, key + 1);
        // Two keys differ by at most 89 degrees, so plain interpolation already turns the short
        // way round.
        const float r = glm::radians(a0 + (a1 - a0) * eased), c = std::cos(r), s = std::sin(r);
        // Columns: y-down flips the root's y row.
        const glm::mat3 local(c, s, 0, -s, c, 0, b ? 6.0f : 0.0f, 0, 1);
        // The parent index is smaller than b, so its matrix is already finished for this instance.
        world[b] = b ? world[(b - 1) / 2] * local
                     : glm::mat3(1, 0, 0, 0, -1, 0, float(16 + (i % 25) * 20), float(16 + (i / 25) * 24), 1) * local;
      }
      for (int k = 0; k < kRegions; ++k) {
        const glm::mat3& m = world[k + 8];
        const glm::vec3 p[4] = {m * glm::vec3(-4, -3, 1), m * glm::vec3(-4, 3, 1), m * glm::vec3(4, 3, 1),
                                m * glm::vec3(4, -3, 1)};
        const float u[4] = {0, 0, 1, 1}, v[4] = {1, 0, 0, 1};
        // Two triangles, 1-2-3 and 3-0-1, share the diagonal between corners 1 and 3.
        for (int corner : {1, 2, 3, 3, 0, 1}) *out++ = {u[corner], v[corner], 0xFFFFFFFFu, p[corner].x, p[corner].y, 0};
      }
      for (int mesh = 0; mesh < 2; ++mesh) {
        const glm::mat3 &a = world[kRegions + mesh + 8], &b = world[kRegions + mesh + 7];
        glm::vec2 wv[kMeshVertices];
        for (int v = 0; v < kMeshVertices; ++v) {
          const float ang = float(v) / kMeshVertices * 6.2831853f;
          // The second bone adds only its origin, matching the 0, 0 offset in the JSON.
          wv[v] = glm::vec2(a * glm::vec3(6 * std::cos(ang), 6 * std::sin(ang), 1)) * 0.6f +
                  glm::vec2(b * glm::vec3(0, 0, 1)) * 0.4f;
        }
        for (int v = 2; v < kMeshVertices; ++v)
          for (int idx : {0, v - 1, v}) *out++ = {0.5f, 0.5f, 0xFFFFFFFFu, wv[idx].x, wv[idx].y, 0};
      }
    }
    glClear(GL_COLOR_BUFFER_BIT);
    glBufferData(GL_ARRAY_BUFFER, bytes, s_plain.vertices.data(), GL_STREAM_DRAW);
    glDrawArrays(GL_TRIANGLES, 0, GLsizei(s_plain.vertices.size()));
    glFinish();
  }
  // The loop changed bindings and blending directly in GL, so the renderer's tracking is reset
  // before it draws again.
  GLS_Invalidate();
  StateManager_MarkAllDirty();
}

}  // namespace

int main(int argc, char** argv) {
  if (!Bench_OpenScreen(kSize)) {
    std::printf("bench_skeletons: no GL device (%s); not measured\n", SDL_GetError());
    return 0;
  }
  GR_WhiteTexture_Create();
  // Skeleton data that cannot be read ends with status 1, whereas a missing GL device above ends
  // with 0.
  if (!setUpOurs()) return 1;
  std::vector<uint32_t> white(16 * 16, 0xFFFFFFFFu);
  Bench_SetUpTexturedRaw(&s_plain.raw, kSize, kSize, reinterpret_cast<const uint8_t*>(white.data()), 16, 16);
  const double ratio = Bench_RunAgainstRaw(&argc, argv, "skeletons_posed_and_drawn", BM_Ours, BM_Plain);
  if (ratio > 0)
    std::printf("skeleton posing and drawing / plain GLM loop for %d instances of %d bones: %.2f\n", kInstances,
                kBones, ratio);
  return 0;
}
