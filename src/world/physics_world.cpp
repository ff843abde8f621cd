// The physics world: construction, the per-frame step with its sub-steps,
// path bodies, instances following their bodies, and the check reports.
#include "world/physics_world.h"

#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "vm/error.h"
#include "world/event.h"
#include "world/instance.h"
#include "world/physics_particle.h"
#include "world/room.h"

namespace {

constexpr float kPi = 3.14159265358979323846f;
constexpr int kEndOfPath = 8;

bool s_reportChecks = false;

// Live worlds by address, with the serial each was made with: a holder
// whose world died (or whose address was reused by a newer world) sees a
// different serial and leaves the body alone.
std::unordered_map<const CPhysicsWorld*, uint64_t>& liveWorlds() {
  static std::unordered_map<const CPhysicsWorld*, uint64_t> worlds;
  return worlds;
}
uint64_t s_nextSerial = 0;

CInstance* bodyInstance(b2Body* body) { return reinterpret_cast<CInstance*>(body->GetUserData().pointer); }

}  // namespace

// Reports the library's contact callbacks to the world.
class CPhysicsWorld::Listener : public b2ContactListener {
 public:
  explicit Listener(CPhysicsWorld* world) : m_world(world) {}
  void BeginContact(b2Contact* contact) override {
    if (contact->GetFixtureA()->IsSensor() || contact->GetFixtureB()->IsSensor()) m_world->PushContact(contact);
  }
  void PostSolve(b2Contact* contact, const b2ContactImpulse*) override { m_world->PushContact(contact); }

 private:
  CPhysicsWorld* m_world;
};

// The partner rule on 32-bit categories: a shared non-zero group decides by
// its sign, otherwise each fixture's category must meet the other's mask.
class CPhysicsWorld::Filter : public b2ContactFilter {
 public:
  bool ShouldCollide(b2Fixture* a, b2Fixture* b) override {
    const auto* da = reinterpret_cast<const PhysicsFixtureData*>(a->GetUserData().pointer);
    const auto* db = reinterpret_cast<const PhysicsFixtureData*>(b->GetUserData().pointer);
    if (da == nullptr || db == nullptr) return false;
    return Physics_ShouldCollide(da->category, da->mask, a->GetFilterData().groupIndex, db->category, db->mask,
                                 b->GetFilterData().groupIndex);
  }
};

CPhysicsWorld::CPhysicsWorld(float worldScale, int32_t speed)
    : contacts(10), world(b2Vec2(0, 10)), updateSpeed(speed), scale(worldScale) {
  Init();
}

CPhysicsWorld::CPhysicsWorld(const CPhysicsWorld& source)
    : contacts(10),
      world(source.world.GetGravity()),
      updateSpeed(source.updateSpeed),
      iterations(source.iterations),
      scale(source.scale) {
  Init();
}

void CPhysicsWorld::Init() {
  m_listener = new Listener(this);
  m_filter = new Filter();
  world.SetContactListener(m_listener);
  world.SetContactFilter(m_filter);
  m_debugRender = PhysicsDebugRender_Make(this);
  particles = new CPhysicsParticleSystem();
  serial = ++s_nextSerial;
  liveWorlds()[this] = serial;
}

CPhysicsWorld::~CPhysicsWorld() {
  delete particles;  // its groups with it, the group table cleared
  world.SetContactListener(nullptr);
  delete m_listener;
  // The current room's active instances give their bodies back first; any
  // other holder finds its world gone and is only freed.
  if (g_RunRoom != nullptr && g_RunRoom->physicsWorld == this) {
    for (CInstance* i = g_RunRoom->active.First(); i != nullptr; i = i->i_next) {
      CPhysicsObject* o = Physics_ObjectOf(i);
      if (o != nullptr && o->BelongsTo(this)) {
        delete o;
        i->SetPhysicsBody(nullptr);
      }
    }
  }
  // The joints left die with the library world; their records go now.
  CPhysicsJoint_ForgetWorld(this);
  for (b2Body* b = world.GetBodyList(); b != nullptr; b = b->GetNext()) {
    for (b2Fixture* f = b->GetFixtureList(); f != nullptr; f = f->GetNext()) {
      delete reinterpret_cast<PhysicsFixtureData*>(f->GetUserData().pointer);
      f->GetUserData().pointer = 0;
    }
  }
  liveWorlds().erase(this);
  world.SetContactFilter(nullptr);
  delete m_filter;
  world.SetDebugDraw(nullptr);
  PhysicsDebugRender_Free(m_debugRender);
}

bool CPhysicsWorld::IsAlive(const CPhysicsWorld* w, uint64_t serial) {
  auto it = liveWorlds().find(w);
  return it != liveWorlds().end() && it->second == serial;
}

void CPhysicsWorld::SetGravity(float x, float y) {
  if (!Physics_Check(std::isfinite(x) && std::isfinite(y), "gravity.IsValid()")) return;
  world.SetGravity(b2Vec2(x, y));
  if (x == 0 && y == 0) return;
  for (b2Body* b = world.GetBodyList(); b != nullptr; b = b->GetNext()) {
    if (b->GetType() == b2_dynamicBody && !b->IsAwake()) b->SetAwake(true);
  }
}

void CPhysicsWorld::Step(int32_t fps, bool pathsMoved) {
  if (fps <= 0) return;
  if (pathsMoved) PathBodies();
  if (paused) return;
  for (b2Body* b = world.GetBodyList(); b != nullptr; b = b->GetNext()) {
    CInstance* i = bodyInstance(b);
    CPhysicsObject* o = i != nullptr ? Physics_ObjectOf(i) : nullptr;
    if (o == nullptr) continue;
    o->previousX = b->GetPosition().x;
    o->previousY = b->GetPosition().y;
  }
  if (updateSpeed > 0) {
    float n = float(updateSpeed) / float(fps);
    const float dt = 1.0f / float(updateSpeed);
    while (n > 0) {
      const float h = n > 1 ? dt : n * dt;
      world.Step(h, iterations, iterations);
      particles->Step(world, h);
      n = n - 1;
    }
  }
  world.ClearForces();
  FollowBodies();
  DispatchContacts();
}

void CPhysicsWorld::PathBodies() {
  if (g_RunRoom == nullptr) return;
  for (CInstance* i = g_RunRoom->active.First(); i != nullptr;) {
    CInstance* next = i->i_next;
    if (i->i_pathindex >= 0) {
      if (i->PathStep()) Instance_PerformEvent(i, i, EVENT_OTHER, kEndOfPath);
      CPhysicsObject* o = Physics_ObjectOf(i);
      if (o != nullptr && o->BelongsTo(this) && o->body->GetType() != b2_dynamicBody) {
        o->SetPosition(i->i_x * scale, i->i_y * scale);
      }
    }
    i = next;
  }
}

void CPhysicsWorld::FollowBodies() {
  for (b2Body* b = world.GetBodyList(); b != nullptr; b = b->GetNext()) {
    CInstance* i = bodyInstance(b);
    CPhysicsObject* o = i != nullptr ? Physics_ObjectOf(i) : nullptr;
    if (o == nullptr) continue;
    const float a = b->GetAngle();
    float rx = 0, ry = 0;
    if (o->offsetX != 0 || o->offsetY != 0) {
      rx = o->offsetX * std::cos(a) - o->offsetY * std::sin(a);
      ry = o->offsetX * std::sin(a) + o->offsetY * std::cos(a);
    }
    const b2Vec2 p = b->GetPosition();
    i->SetPosition(p.x / scale + rx, p.y / scale + ry);
    i->SetImageAngle(a * -180.0f / kPi);
    i->MarkBBoxDirty();
  }
}

bool Physics_ShouldCollide(uint32_t categoryA, uint32_t maskA, int16_t groupA, uint32_t categoryB, uint32_t maskB,
                           int16_t groupB) {
  if (groupA == groupB && groupA != 0) return groupA > 0;
  return (categoryA & maskB) != 0 && (categoryB & maskA) != 0;
}

void Physics_InstallErrorHandler() { s_reportChecks = true; }

bool Physics_Check(bool ok, const char* expression) {
  if (ok) [[likely]]
    return true;
  if (s_reportChecks) {
    char text[1024];
    std::snprintf(text, sizeof text, "%s %s", expression, "");
    Error_Report(text, false);
  }
  return false;
}
