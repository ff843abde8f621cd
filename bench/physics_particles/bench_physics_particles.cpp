// The world's particle step against a plain C++ loop over a flat array
// doing the same work: 10,000 particles, first isolated in free fall
// (gravity and integration only), then as a dense block settling in a
// static box (plus the same grid-neighbour pressure). Ours steps through
// CPhysicsWorld::Step (the library step, then the particle solver with its
// damping, fixture collisions and group bookkeeping); the plain loop does
// only gravity, the pressure and integration, with the box as three
// clamps. Prints the steps per second of each and their ratio.
#include <box2d/box2d.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "world/physics_particle.h"
#include "world/physics_world.h"

namespace {

constexpr int kSide = 100;  // 100 x 100 particles
constexpr int kRate = 60;
constexpr float kScale = 0.1f;
constexpr float kRadius = 0.5f;  // metres, the default
constexpr float kStride = 0.75f * 2 * kRadius;
constexpr float kGravity = 10;

double seconds(std::chrono::steady_clock::time_point a) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

// The box: floor top at y = 80 m, inner walls at x = 0 and x = 80 m.
void addWall(b2World& world, float x, float y, float hw, float hh) {
  b2BodyDef bd;
  bd.position.Set(x, y);
  b2Body* b = world.CreateBody(&bd);
  b2PolygonShape shape;
  shape.SetAsBox(hw, hh);
  b->CreateFixture(&shape, 0);
}

double ours(bool block, int steps, int32_t* count) {
  CPhysicsWorld world(kScale, kRate);
  world.SetGravity(0, kGravity);
  const float spacing = block ? kStride : 4 * kRadius * 2;
  for (int k = 0; k < kSide * kSide; ++k) {
    const float x = 2 + float(k % kSide) * spacing, y = 2 + float(k / kSide) * spacing;
    world.CreateParticle(0, x / kScale, y / kScale, 0, 0, 0xFFFFFF, 1, 0);
  }
  if (block) {
    addWall(world.world, 40, 81, 45, 1);
    addWall(world.world, -1, 40, 1, 45);
    addWall(world.world, 81, 40, 1, 45);
  }
  const auto t = std::chrono::steady_clock::now();
  for (int s = 0; s < steps; ++s) world.Step(kRate, false);
  const double took = seconds(t);
  *count = world.particles->Count();
  return took;
}

// The same motion over a flat array: gravity, grid-neighbour pressure for
// the block, integration, and the box as clamps.
double plain(bool block, int steps, int32_t* count) {
  const size_t n = size_t(kSide) * kSide;
  const float spacing = block ? kStride : 4 * kRadius * 2;
  std::vector<float> x(n), y(n), vx(n, 0), vy(n, 0), weight(n);
  for (size_t k = 0; k < n; ++k) {
    x[k] = 2 + float(k % kSide) * spacing;
    y[k] = 2 + float(k / kSide) * spacing;
  }
  const float dt = 1.0f / kRate, d = 2 * kRadius, inv = 1 / d;
  std::vector<std::pair<uint64_t, uint32_t>> cells(n);
  struct Pair {
    uint32_t a, b;
    float w, nx, ny;
  };
  std::vector<Pair> pairs;
  auto key = [](int32_t cx, int32_t cy) { return uint64_t(uint32_t(cy) ^ 0x80000000u) << 32 | (uint32_t(cx) ^ 0x80000000u); };
  const auto t = std::chrono::steady_clock::now();
  for (int s = 0; s < steps; ++s) {
    for (size_t k = 0; k < n; ++k) vy[k] += dt * kGravity;
    if (block) {
      for (size_t k = 0; k < n; ++k) {
        cells[k] = {key(int32_t(std::floor(x[k] * inv)), int32_t(std::floor(y[k] * inv))), uint32_t(k)};
      }
      std::sort(cells.begin(), cells.end());
      pairs.clear();
      auto consider = [&](uint32_t a, uint32_t b) {
        const float dx = x[b] - x[a], dy = y[b] - y[a], d2 = dx * dx + dy * dy;
        if (d2 >= d * d) return;
        const float l = std::sqrt(d2);
        pairs.push_back({a, b, 1 - l * inv, l > 0 ? dx / l : 1, l > 0 ? dy / l : 0});
      };
      for (size_t k = 0; k < n; ++k) {
        const uint32_t a = cells[k].second;
        const int32_t cx = int32_t(std::floor(x[a] * inv)), cy = int32_t(std::floor(y[a] * inv));
        for (size_t j = k + 1; j < n && cells[j].first <= key(cx + 1, cy); ++j) consider(a, cells[j].second);
        auto it = std::lower_bound(cells.begin() + ptrdiff_t(k), cells.end(), std::make_pair(key(cx - 1, cy + 1), 0u));
        for (; it != cells.end() && it->first <= key(cx + 1, cy + 1); ++it) consider(a, it->second);
      }
      std::fill(weight.begin(), weight.end(), 0.0f);
      for (const Pair& p : pairs) {
        weight[p.a] += p.w;
        weight[p.b] += p.w;
      }
      for (float& w : weight) w = std::max(0.0f, std::min(w, 5.0f) - 1);
      const float per = 0.05f * d / dt;
      for (const Pair& p : pairs) {
        const float f = per * p.w * (weight[p.a] + weight[p.b]);
        vx[p.a] -= f * p.nx;
        vy[p.a] -= f * p.ny;
        vx[p.b] += f * p.nx;
        vy[p.b] += f * p.ny;
      }
    }
    for (size_t k = 0; k < n; ++k) {
      x[k] += dt * vx[k];
      y[k] += dt * vy[k];
      if (block) {
        if (y[k] > 80 - kRadius) y[k] = 80 - kRadius, vy[k] = 0;
        if (x[k] < kRadius) x[k] = kRadius, vx[k] = 0;
        if (x[k] > 80 - kRadius) x[k] = 80 - kRadius, vx[k] = 0;
      }
    }
  }
  const double took = seconds(t);
  *count = int32_t(n);
  return took;
}

}  // namespace

int main() {
  std::printf("particle step vs a plain loop, %d particles (ratio > 1: ours is slower)\n", kSide * kSide);
  bool ok = true;
  for (bool block : {false, true}) {
    const int steps = block ? 120 : 600;
    int32_t a = 0, b = 0;
    const double tOurs = ours(block, steps, &a);
    const double tPlain = plain(block, steps, &b);
    ok = ok && a == b;
    std::printf("%-22s ours %9.1f steps/s, plain %9.1f steps/s, ratio %.2f%s\n",
                block ? "dense block in a box" : "isolated free fall", steps / tOurs, steps / tPlain, tOurs / tPlain,
                a == b ? "" : " (COUNT MISMATCH)");
  }
  return ok ? 0 : 1;
}
