// The runner's physics world step against Box2D driven directly on the same
// scene: 1,000 boxes falling on a ground and a 20-row pyramid, 600 frames
// at 60 steps per second and 60 frames per second. Ours binds the boxes to
// instances, steps through CPhysicsWorld::Step (previous positions, the
// library step, instances following their bodies, the contact stack into
// collision events); the raw side steps b2World and copies positions out in
// a plain loop. Prints the frames per second of each and their ratio, and
// checks that both scenes end with the same body positions.
#include <box2d/box2d.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "world/instance.h"
#include "world/physics_world.h"

namespace {

constexpr int kFrames = 600;
constexpr int kRate = 60;
constexpr float kScale = 0.1f;
constexpr float kHalf = 5;  // box half size, pixels

struct Placement {
  float x, y;  // pixels
};

std::vector<Placement> scene() {
  std::vector<Placement> out;
  for (int k = 0; k < 1000; ++k) out.push_back({float(100 + (k % 50) * 12), float(-200 - (k / 50) * 12)});
  for (int row = 0; row < 20; ++row) {
    for (int k = 0; k <= row; ++k) out.push_back({float(1000 - row * 5.5f + k * 11), float(380 - (19 - row) * 10)});
  }
  return out;
}

double seconds(std::chrono::steady_clock::time_point a) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

// Ours: boxes on instances that all share one collision category.
double ours(const std::vector<Placement>& boxes, std::vector<b2Vec2>* end) {
  CPhysicsWorld world(kScale, kRate);
  world.categories[0] = {0, 1, 1};
  std::vector<CInstance*> instances;
  auto bind = [&](float x, float y, float hw, float hh, float density) {
    auto* i = new CInstance(x, y, 100001 + int32_t(instances.size()), -1, false);
    CPhysicsFixture* d = CPhysicsFixture_Create();
    d->SetBoxShape(hw, hh, kScale);
    d->density = density;
    world.BindFixture(d, i, 0, 0);
    CPhysicsFixture_Delete(d->id);
    Physics_ObjectOf(i)->category = 0;
    instances.push_back(i);
  };
  bind(700, 400, 700, 10, 0);
  for (const Placement& p : boxes) bind(p.x, p.y, kHalf, kHalf, 1);
  world.RefreshFilters();
  const auto t = std::chrono::steady_clock::now();
  for (int f = 0; f < kFrames; ++f) world.Step(kRate, false);
  const double s = seconds(t);
  for (CInstance* i : instances) end->push_back(b2Vec2(i->i_x, i->i_y));
  for (CInstance* i : instances) delete i;
  return s;
}

double raw(const std::vector<Placement>& boxes, std::vector<b2Vec2>* end) {
  b2World world(b2Vec2(0, 10));
  std::vector<b2Body*> bodies;
  auto add = [&](float x, float y, float hw, float hh, float density) {
    b2BodyDef bd;
    bd.type = density > 0 ? b2_dynamicBody : b2_staticBody;
    bd.position.Set(x * kScale, y * kScale);
    b2Body* b = world.CreateBody(&bd);
    b2PolygonShape shape;
    shape.SetAsBox(hw * kScale, hh * kScale);
    b2FixtureDef fd;
    fd.shape = &shape;
    fd.density = density;
    b->CreateFixture(&fd);
    bodies.push_back(b);
  };
  add(700, 400, 700, 10, 0);
  for (const Placement& p : boxes) add(p.x, p.y, kHalf, kHalf, 1);
  std::vector<float> xs(bodies.size()), ys(bodies.size()), angles(bodies.size());
  const auto t = std::chrono::steady_clock::now();
  for (int f = 0; f < kFrames; ++f) {
    world.Step(1.0f / kRate, 10, 10);
    world.ClearForces();
    for (size_t k = 0; k < bodies.size(); ++k) {
      xs[k] = bodies[k]->GetPosition().x / kScale;
      ys[k] = bodies[k]->GetPosition().y / kScale;
      angles[k] = bodies[k]->GetAngle() * -180.0f / b2_pi;
    }
  }
  const double s = seconds(t);
  for (size_t k = 0; k < bodies.size(); ++k) end->push_back(b2Vec2(xs[k], ys[k]));
  return s;
}

}  // namespace

int main() {
  const std::vector<Placement> boxes = scene();
  std::vector<b2Vec2> a, b;
  const double tOurs = ours(boxes, &a);
  const double tRaw = raw(boxes, &b);
  float worst = 0;
  for (size_t k = 0; k < a.size() && k < b.size(); ++k) {
    worst = std::fmax(worst, std::fmax(std::fabs(a[k].x - b[k].x), std::fabs(a[k].y - b[k].y)));
  }
  std::printf("physics world step vs raw Box2D, %zu boxes, %d frames (ratio > 1: ours is slower)\n", boxes.size(),
              kFrames);
  std::printf("ours %8.1f frames/s, raw %8.1f frames/s, ratio %.2f, largest position difference %.4f px%s\n",
              kFrames / tOurs, kFrames / tRaw, tOurs / tRaw, double(worst),
              a.size() == b.size() && worst < 1.0f ? "" : " (MISMATCH)");
  return a.size() == b.size() && worst < 1.0f ? 0 : 1;
}
