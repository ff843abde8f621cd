// The contact stack: the library's reports of a frame merged by pair, then
// run as collision events; the contact data the phy_collision_* rows read.
#include "base/console.h"
#include "world/event.h"
#include "world/instance.h"
#include "world/physics_world.h"

namespace {

CInstance* instanceOf(const b2Fixture* f) {
  b2Body* b = f != nullptr ? const_cast<b2Fixture*>(f)->GetBody() : nullptr;
  return b != nullptr ? reinterpret_cast<CInstance*>(b->GetUserData().pointer) : nullptr;
}

// The fixture a report stands for: a chain's edges all stand for the first
// fixture of their index, so one chain gives one record per partner.
const b2Fixture* keyOf(b2Fixture* f) {
  const auto* data = reinterpret_cast<const PhysicsFixtureData*>(f->GetUserData().pointer);
  CPhysicsObject* o = Physics_ObjectOf(instanceOf(f));
  if (data == nullptr || o == nullptr) return f;
  auto it = o->fixtures.find(data->index);
  return it != o->fixtures.end() && !it->second.empty() ? it->second.front() : f;
}

}  // namespace

void CPhysicsWorld::PushContact(b2Contact* contact) {
  b2Fixture* a = contact->GetFixtureA();
  b2Fixture* b = contact->GetFixtureB();
  b2WorldManifold wm;
  const b2Manifold* m = contact->GetManifold();
  wm.Initialize(m, a->GetBody()->GetTransform(), a->GetShape()->m_radius, b->GetBody()->GetTransform(),
                b->GetShape()->m_radius);
  const b2Fixture* ka = keyOf(a);
  const b2Fixture* kb = keyOf(b);
  auto fill = [&](PhysicsContactRecord& r) {
    r.manifolds[r.manifoldCount] = *m;
    r.worldManifolds[r.manifoldCount] = {wm.normal.x,    wm.normal.y,    wm.points[0].x,
                                         wm.points[0].y, wm.points[1].x, wm.points[1].y};
    ++r.manifoldCount;
  };
  // The first record of the pair in either order, as a walk up the stack
  // would find it.
  const std::pair<const void*, const void*> key = ka < kb ? std::make_pair(ka, kb) : std::make_pair(kb, ka);
  auto found = m_recordIndex.find(key);
  if (found != m_recordIndex.end()) {
    PhysicsContactRecord& r = contacts[size_t(found->second)];
    if (r.manifoldCount < 8) fill(r);
    else g_OutputConsole->Output("WARNING: Too many manifolds in collision\n");
    return;
  }
  if (size_t(contactCount) == contacts.size()) contacts.resize(contacts.size() + 10);
  m_recordIndex.emplace(key, contactCount);
  PhysicsContactRecord& r = contacts[size_t(contactCount++)];
  r.manifoldCount = 0;
  r.fixtureA = const_cast<b2Fixture*>(ka);
  r.fixtureB = const_cast<b2Fixture*>(kb);
  fill(r);
}

PhysicsContactRecord* CPhysicsWorld::PopContact() {
  if (contactCount == 0) return nullptr;
  return &contacts[size_t(--contactCount)];
}

void CPhysicsWorld::DispatchContacts() {
  m_recordIndex.clear();
  // Popped records stay in place until a later push, so the one being run
  // is safe while its events run (they push nothing: no step runs).
  for (PhysicsContactRecord* r = PopContact(); r != nullptr; r = PopContact()) {
    if (r->fixtureA == nullptr || r->fixtureB == nullptr) continue;
    CInstance* a = instanceOf(r->fixtureA);
    CInstance* b = instanceOf(r->fixtureB);
    currentContact = r;
    if (a != nullptr && b != nullptr) {
      Instance_PerformEvent(a, b, EVENT_COLLISION, b->i_objindex);
      // The first event may have destroyed a fixture of the pair.
      if (r->fixtureA != nullptr && r->fixtureB != nullptr) {
        Instance_PerformEvent(b, a, EVENT_COLLISION, a->i_objindex);
      }
    }
    currentContact = nullptr;
  }
}

void CPhysicsWorld::ForgetFixture(const b2Fixture* fixture) {
  // Every slot, popped ones too: the record being dispatched is among them.
  for (PhysicsContactRecord& r : contacts) {
    if (r.fixtureA == fixture) r.fixtureA = nullptr;
    if (r.fixtureB == fixture) r.fixtureB = nullptr;
  }
}

namespace {

bool inPair(const PhysicsContactRecord* r, CInstance* instance) {
  return r != nullptr && r->fixtureA != nullptr && r->fixtureB != nullptr &&
         (instanceOf(r->fixtureA) == instance || instanceOf(r->fixtureB) == instance);
}

// The manifold holding point k and the point's place in it; false past the
// last point.
bool locate(const PhysicsContactRecord* r, int32_t k, int32_t* manifold, int32_t* point) {
  if (k < 0) return false;
  int32_t c = 0;
  for (int32_t i = 0; i < r->manifoldCount; ++i) {
    const int32_t n = r->manifolds[i].pointCount;
    if (k < c + n) {
      *manifold = i;
      *point = k - c;
      return true;
    }
    c += n;
  }
  return false;
}

}  // namespace

int32_t CPhysicsWorld::GetContactPointCount(CInstance* instance) const {
  if (!inPair(currentContact, instance)) return 0;
  int32_t n = 0;
  for (int32_t i = 0; i < currentContact->manifoldCount; ++i) n += currentContact->manifolds[i].pointCount;
  return n;
}

bool CPhysicsWorld::GetContactPoint(CInstance* instance, int32_t k, float* x, float* y) const {
  int32_t m = 0, p = 0;
  if (!inPair(currentContact, instance) || !locate(currentContact, k, &m, &p)) return false;
  const auto& w = currentContact->worldManifolds[m];
  *x = (p == 0 ? w.x1 : w.x2) / scale;
  *y = (p == 0 ? w.y1 : w.y2) / scale;
  return true;
}

bool CPhysicsWorld::GetContactNormal(CInstance* instance, int32_t k, float* x, float* y) const {
  int32_t m = 0, p = 0;
  if (!inPair(currentContact, instance) || !locate(currentContact, k, &m, &p)) return false;
  *x = currentContact->worldManifolds[m].normalX;
  *y = currentContact->worldManifolds[m].normalY;
  return true;
}
