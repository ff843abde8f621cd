// Plays, with raw Box2D calls, the scenes of the physics test game and
// prints what the game prints, so the runner's lines can be compared bit
// for bit:
//   physics_reference fall RATE FRAMES
//     a circle (radius 8 px, density 1) falling from (100, 50) px at scale
//     0.1, gravity (0, 10), 30 frames per second, RATE steps per second:
//     "F<RATE> frame y y previous_y" (pixels, ten decimals)
//   physics_reference rest FRAMES
//     a circle resting on a 128 x 16 px ground, three steps a frame: per
//     frame, each contact report's world points merged as the runner
//     merges them: "B frame points x y normal_y" of the first point
//   physics_reference overlap X Y ANGLE...
//     b2TestOverlap of a box of half size (10, 6) px placed at (X, Y) px
//     turned by ANGLE degrees against a circle of radius 8 px at
//     (430, 400) px, scale 0.1, for each triple: "ov<k> 0|1"
#include <box2d/box2d.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr float kScale = 0.1f;
constexpr int kFps = 30;

void line(const char* tag, int frame, const double* v) {
  std::printf("%s %d %.10f %.10f %.10f %.10f\n", tag, frame, v[0], v[1], v[2], v[3]);
}

// The game's sub-steps: n = rate / fps steps, the last one a fraction.
template <typename Each>
void stepFrame(b2World& world, int rate, Each each) {
  float n = float(rate) / float(kFps);
  const float dt = 1.0f / float(rate);
  while (n > 0) {
    world.Step(n > 1 ? dt : n * dt, 10, 10);
    each();
    n = n - 1;
  }
  world.ClearForces();
}

b2Body* circle(b2World& world, float xPx, float yPx, float friction, float restitution) {
  b2BodyDef bd;
  bd.type = b2_dynamicBody;
  bd.position.Set(xPx * kScale, yPx * kScale);
  b2Body* body = world.CreateBody(&bd);
  b2CircleShape shape;
  shape.m_radius = 8 * kScale;
  b2FixtureDef fd;
  fd.shape = &shape;
  fd.density = 1;
  fd.friction = friction;
  fd.restitution = restitution;
  body->CreateFixture(&fd);
  return body;
}

void fall(int rate, int frames) {
  b2World world(b2Vec2(0, 10));
  b2Body* body = circle(world, 100, 50, 0.2f, 0.1f);
  char tag[16];
  std::snprintf(tag, sizeof tag, "F%d", rate);
  for (int f = 1; f <= frames; ++f) {
    const float previous = body->GetPosition().y;
    stepFrame(world, rate, [] {});
    const float y = body->GetPosition().y;
    const double v[4] = {double(y / kScale), double(y / kScale), double(previous / kScale), 0};
    line(tag, f, v);
  }
}

// Collects PostSolve reports of the one pair of the scene.
struct Reports : b2ContactListener {
  std::vector<b2WorldManifold> manifolds;
  std::vector<int> counts;
  void PostSolve(b2Contact* c, const b2ContactImpulse*) override {
    b2WorldManifold wm;
    const b2Fixture* a = c->GetFixtureA();
    const b2Fixture* b = c->GetFixtureB();
    wm.Initialize(c->GetManifold(), a->GetBody()->GetTransform(), a->GetShape()->m_radius,
                  b->GetBody()->GetTransform(), b->GetShape()->m_radius);
    manifolds.push_back(wm);
    counts.push_back(c->GetManifold()->pointCount);
  }
};

void rest(int frames) {
  b2World world(b2Vec2(0, 10));
  Reports reports;
  world.SetContactListener(&reports);
  b2BodyDef gd;
  gd.position.Set(100 * kScale, 300 * kScale);
  b2Body* ground = world.CreateBody(&gd);
  b2PolygonShape box;
  const b2Vec2 points[4] = {{0, 0}, {128 * kScale, 0}, {128 * kScale, 16 * kScale}, {0, 16 * kScale}};
  box.Set(points, 4);
  b2FixtureDef fd;
  fd.shape = &box;
  fd.friction = 0.2f;
  fd.restitution = 0.1f;
  ground->CreateFixture(&fd);
  // The game's ball: friction 0.5, default damping of the game objects.
  b2Body* ball = circle(world, 150, 292, 0.5f, 0.1f);
  ball->SetLinearDamping(0.1f);
  ball->SetAngularDamping(0.1f);
  for (int f = 1; f <= frames; ++f) {
    reports.manifolds.clear();
    reports.counts.clear();
    stepFrame(world, 90, [] {});
    if (reports.manifolds.empty()) continue;
    int points = 0;
    for (int c : reports.counts) points += c;
    const b2WorldManifold& first = reports.manifolds.front();
    const double v[4] = {double(points), double(first.points[0].x / kScale), double(first.points[0].y / kScale),
                         double(first.normal.y)};
    line("B", f, v);
  }
}

void overlap(int count, char** triples) {
  b2PolygonShape box;
  box.SetAsBox(10 * kScale, 6 * kScale);
  b2CircleShape circle;
  circle.m_radius = 8 * kScale;
  const b2Transform at(b2Vec2(430 * kScale, 400 * kScale), b2Rot(0));
  for (int k = 0; k + 2 < count; k += 3) {
    const float x = std::strtof(triples[k], nullptr), y = std::strtof(triples[k + 1], nullptr);
    const float angle = std::strtof(triples[k + 2], nullptr) * 3.14159265358979323846f / 180.0f;
    const b2Transform placed(b2Vec2(x * kScale, y * kScale), b2Rot(angle));
    std::printf("ov%d %d\n", k / 3, b2TestOverlap(&box, 0, &circle, 0, placed, at) ? 1 : 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "fall") == 0) {
    fall(std::atoi(argv[2]), std::atoi(argv[3]));
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "rest") == 0) {
    rest(std::atoi(argv[2]));
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "overlap") == 0) {
    overlap(argc - 2, argv + 2);
    return 0;
  }
  std::fprintf(stderr, "usage: physics_reference fall RATE FRAMES | rest FRAMES | overlap X Y ANGLE...\n");
  return 2;
}
