// Bodies of instances: binding fixture definitions, the body holder and the
// collision categories that make only partners collide.
#include <cmath>
#include <cstdio>

#include "vm/error.h"
#include "world/instance.h"
#include "world/object.h"
#include "world/object_lists.h"
#include "world/physics_world.h"
#include "world/room.h"

namespace {

constexpr float kPi = 3.14159265358979323846f;

bool finite(float v) { return std::isfinite(v); }

// Partner rows of object `o`: for each pair row naming it, the other
// member (-1 partners skipped, at most one per row).
std::vector<int32_t> partnersOf(int32_t o) {
  std::vector<int32_t> out;
  const CollisionPair* rows = CollisionPairs_Get();
  for (int32_t r = 0, n = CollisionPairs_Count(); r < n; ++r) {
    // A row {3, 7} gives 7 for object 3 and 3 for object 7; a row {3, 3} makes object 3 its own
    // partner. Repeated rows give repeated entries, which count in the size comparison of
    // AssignCategory.
    const int32_t p = rows[r].first == o ? rows[r].second : rows[r].second == o ? rows[r].first : -1;
    if (p >= 0) out.push_back(p);
  }
  return out;
}

// Library fixtures for one binding: a chain becomes its edges.
std::vector<b2Fixture*> createFixtures(b2Body* body, const CPhysicsFixture& d, uint32_t category, uint32_t mask) {
  b2FixtureDef def;
  def.friction = d.friction;
  def.restitution = d.restitution;
  def.density = d.density;
  def.isSensor = d.sensor;
  // The 16-bit bits stay open: the contact filter reads the user data.
  def.filter.categoryBits = 0xFFFF;
  def.filter.maskBits = 0xFFFF;
  def.filter.groupIndex = d.group;
  std::vector<const b2Shape*> shapes;
  switch (d.shapeType) {
    case b2Shape::e_circle: shapes.push_back(&d.circle); break;
    case b2Shape::e_polygon: shapes.push_back(&d.polygon); break;
    case b2Shape::e_edge: shapes.push_back(&d.edge); break;
    // Each edge becomes a fixture of its own, so one binding can own several fixtures; AddFixture
    // gives them one common index.
    case b2Shape::e_chain:
      for (const b2EdgeShape& e : d.chainEdges) shapes.push_back(&e);
      break;
    default: break;
  }
  std::vector<b2Fixture*> out;
  for (const b2Shape* s : shapes) {
    def.shape = s;
    // Each fixture owns a separate heap record, freed in Physics_DestroyFixture or
    // CPhysicsWorld::DestroyBody. The index stays -1 until AddFixture files the fixture.
    auto* data = new PhysicsFixtureData{category, mask, -1};
    def.userData.pointer = reinterpret_cast<uintptr_t>(data);
    // The library clones the shape here, so pointing into the definition is enough and the
    // definition may change or go away afterwards.
    out.push_back(body->CreateFixture(&def));
  }
  return out;
}

PhysicsFixtureData* dataOf(b2Fixture* f) {
  return reinterpret_cast<PhysicsFixtureData*>(f->GetUserData().pointer);
}

}  // namespace

CPhysicsObject* Physics_ObjectOf(CInstance* instance) {
  return instance != nullptr ? static_cast<CPhysicsObject*>(instance->GetPhysicsBody()) : nullptr;
}

// The record is freed and its pointer zeroed before the library call, because destroying a fixture
// can end contacts and call back with it; a callback then finds 0 instead of freed memory.
void Physics_DestroyFixture(b2Body* body, b2Fixture* fixture) {
  delete dataOf(fixture);
  fixture->GetUserData().pointer = 0;
  body->DestroyFixture(fixture);
}

// ---- The body holder ----

CPhysicsObject::CPhysicsObject(CPhysicsWorld* w, b2Body* b, int32_t cat, float ox, float oy)
    : world(w),
      worldSerial(w->serial),
      body(b),
      offsetX(ox),
      offsetY(oy),
      previousX(b->GetPosition().x),
      previousY(b->GetPosition().y),
      category(cat) {}

CPhysicsObject::~CPhysicsObject() {
  // When the world went first, its bodies went with it, and touching the body pointer would reach
  // freed memory.
  if (WorldAlive()) world->DestroyBody(this);
}

// The serial goes along with the pointer because a later world could be allocated at the same
// address.
bool CPhysicsObject::WorldAlive() const { return CPhysicsWorld::IsAlive(world, worldSerial); }
bool CPhysicsObject::BelongsTo(const CPhysicsWorld* w) const { return world == w && WorldAlive(); }

int32_t CPhysicsObject::AddFixture(const std::vector<b2Fixture*>& made) {
  // The counter advances even when nothing is filed, so an index is not handed out twice by this
  // holder, not even after RemoveFixture.
  const int32_t index = fixtureCounter++;
  std::vector<b2Fixture*> own;
  for (b2Fixture* f : made) {
    if (f != nullptr && f->GetBody() == body) {
      dataOf(f)->index = index;
      own.push_back(f);
    }
  }
  // An empty list is not stored: the getters call front() on whatever they find, so each entry
  // must hold at least one fixture.
  if (!own.empty()) fixtures[index] = own;
  return index;
}

// Removes all pieces filed under the index. The world pointer is used unchecked, so callers test
// BelongsTo first. ForgetFixture must come before the fixture is destroyed, while its pointer is
// still valid.
bool CPhysicsObject::RemoveFixture(int32_t index) {
  auto it = fixtures.find(index);
  if (it == fixtures.end()) return false;
  for (b2Fixture* f : it->second) {
    world->ForgetFixture(f);
    Physics_DestroyFixture(body, f);
  }
  fixtures.erase(it);
  return true;
}

void CPhysicsObject::SetLinearVelocity(float vx, float vy) {
  if (!Physics_Check(finite(vx) && finite(vy), "v.IsValid()")) return;
  // A static body cannot carry a velocity, so a non-zero one turns it kinematic first. A zero
  // velocity leaves it static.
  const bool moving = vx != 0 || vy != 0;
  if (moving && body->GetType() == b2_staticBody) body->SetType(b2_kinematicBody);
  if (body->GetType() != b2_staticBody) body->SetLinearVelocity(b2Vec2(vx, vy));
  body->SetAwake(true);
}

void CPhysicsObject::SetAngularVelocityRad(float w) {
  if (!Physics_Check(finite(w), "b2IsValid(w)")) return;
  if (body->GetType() != b2_staticBody) body->SetAngularVelocity(w);
  body->SetAwake(true);
}

void CPhysicsObject::SetPosition(float x, float y) {
  if (!Physics_Check(finite(x) && finite(y), "position.IsValid()")) return;
  // Places the body directly, in world units rather than pixels, and keeps its angle and velocity.
  body->SetTransform(b2Vec2(x, y), body->GetAngle());
  body->SetAwake(true);
}

void CPhysicsObject::SetAngleRad(float a) {
  if (!Physics_Check(finite(a), "b2IsValid(angle)")) return;
  body->SetTransform(body->GetPosition(), a);
  body->SetAwake(true);
}

// ---- Binding ----

int32_t CPhysicsWorld::BindFixture(CPhysicsFixture* d, CInstance* instance, float ox, float oy) {
  if (d == nullptr || instance == nullptr) return -1;
  if (!d->Finalise(instance)) return -1;
  // A negative shape type means that no shape was set on the definition.
  if (d->shapeType < 0) {
    char text[1024];
    std::snprintf(text, sizeof text, "No fixture shape data present for %s\n", Object_GetName(instance->i_objindex));
    Error_Show(text, true);
    return -1;
  }
  if (!Physics_Check(finite(d->density) && d->density >= 0, "b2IsValid(density) && density >= 0.0f")) return -1;
  const int32_t category = AssignCategory(instance->i_objindex);
  // An object without a category gets bit 0 and mask 0, so its fixtures name no partners.
  const uint32_t bit = category >= 0 ? categories[category].bit : 0;
  const uint32_t mask = category >= 0 ? categories[category].mask : 0;
  // Density decides first: 0.5 gives a dynamic body even when the kinematic flag is set, and the
  // flag counts only at density 0.
  const b2BodyType type = d->density > 0 ? b2_dynamicBody : d->kinematic ? b2_kinematicBody : b2_staticBody;

  CPhysicsObject* held = Physics_ObjectOf(instance);
  if (held != nullptr && held->BelongsTo(this)) {
    // The body type follows the definition only while the body has no fixtures. Offset, damping
    // and the awake flag are used only when a body is created, so later bindings leave them alone.
    if (held->body->GetFixtureList() == nullptr) held->body->SetType(type);
    return held->AddFixture(createFixtures(held->body, *d, bit, mask));
  }

  b2BodyDef def;
  def.type = type;
  // Degrees become radians with the sign turned, as image angles run counter-clockwise on screen
  // while y grows downward: 90 gives about -1.571.
  def.angle = instance->i_imageangle * -kPi / 180.0f;
  float rx = 0, ry = 0;
  if (ox != 0 || oy != 0) {
    // The offset turns with the body before it is subtracted. For offset (10, 0), image angle 90,
    // instance (100, 50) and scale 0.1, the rotated offset is (0, -10) and the body lies at (10,
    // 6).
    rx = ox * std::cos(def.angle) - oy * std::sin(def.angle);
    ry = ox * std::sin(def.angle) + oy * std::cos(def.angle);
  }
  def.position.Set((instance->i_x - rx) * scale, (instance->i_y - ry) * scale);
  def.linearDamping = d->linearDamping;
  def.angularDamping = d->angularDamping;
  def.awake = d->awake != 0;
  def.userData.pointer = reinterpret_cast<uintptr_t>(instance);
  // These checks come before the old holder is deleted, so a refused binding leaves the instance
  // as it was.
  if (!Physics_Check(def.position.IsValid() && std::isfinite(def.angle), "bd->position.IsValid() && b2IsValid(bd->angle)") ||
      !Physics_Check(finite(def.linearDamping) && def.linearDamping >= 0, "b2IsValid(bd->linearDamping) && bd->linearDamping >= 0.0f") ||
      !Physics_Check(finite(def.angularDamping) && def.angularDamping >= 0, "b2IsValid(bd->angularDamping) && bd->angularDamping >= 0.0f")) {
    return -1;
  }
  // A holder whose world is gone is only freed.
  delete held;
  // Clears the pointer to the holder just deleted.
  instance->SetPhysicsBody(nullptr);
  b2Body* body = world.CreateBody(&def);
  auto made = createFixtures(body, *d, bit, mask);
  auto* object = new CPhysicsObject(this, body, category, ox, oy);
  instance->SetPhysicsBody(object);
  const int32_t index = object->AddFixture(made);
  // A new category can widen the masks of others, and fixtures carry copies of those masks. It
  // must follow SetPhysicsBody, since RefreshFilters reaches each holder through its instance.
  RefreshFilters();
  return index;
}

void CPhysicsWorld::DestroyBody(CPhysicsObject* object) {
  if (object == nullptr || object->body == nullptr) return;
  // Joint records go first, each with the gear joints built on it.
  std::vector<int32_t> joints;
  // Ids are collected first because deleting a joint changes the list being walked, and one
  // deletion may take further gear joints with it.
  for (b2JointEdge* e = object->body->GetJointList(); e != nullptr; e = e->next) {
    if (CPhysicsJoint* record = CPhysicsJoint_FindByJoint(e->joint)) joints.push_back(record->id);
  }
  for (int32_t id : joints) CPhysicsJoint_Delete(this, id);
  // Records of the body's fixtures must not be dispatched.
  for (b2Fixture* f = object->body->GetFixtureList(); f != nullptr; f = f->GetNext()) {
    ForgetFixture(f);
    // The library frees the fixtures with the body but not their user data. The zeroed pointer
    // keeps callbacks during DestroyBody away from the freed record.
    delete dataOf(f);
    f->GetUserData().pointer = 0;
  }
  world.DestroyBody(object->body);
  // Marks the holder as empty: a second call, such as the one from its destructor, returns at the
  // top.
  object->body = nullptr;
  object->fixtures.clear();
}

// ---- Collision categories ----

int32_t CPhysicsWorld::AssignCategory(int32_t o) {
  const std::vector<int32_t> partners = partnersOf(o);
  if (partners.empty()) return -1;
  int32_t key = o;
  // Climbs to the highest ancestor with the same number of partner rows, so that related objects
  // share one of the 32 slots.
  for (;;) {
    const CObject* k = ObjectIndex_Find(key);
    const int32_t parent = k != nullptr ? k->m_parent : -1;
    if (parent < 0 || ObjectIndex_Find(parent) == nullptr) break;
    if (partnersOf(parent).size() != partners.size()) break;
    key = parent;
  }
  int32_t entry = -1;
  for (int32_t i = 0; i < 32 && entry < 0; ++i) {
    if (categories[i].key == key) entry = i;
  }
  for (int32_t i = 0; i < 32 && entry < 0; ++i) {
    if (categories[i].key == -1) {
      entry = i;
      // The slot number picks the bit: slot 3 gets 1u << 3 = 8. The unsigned 1 is needed for slot
      // 31.
      categories[i] = {key, 1u << i, 0};
    }
  }
  if (entry < 0) {
    char text[512];
    std::snprintf(text, sizeof text,
                  "Unable to assign a collision category for object %s.\nConsider using parenting to reduce collision "
                  "overheads where possible.",
                  Object_GetName(key));
    Error_Report(text, false);
    return -1;
  }
  // Links both sides, as each mask must name the other's bit: partners in slots 0 and 2 gain mask
  // bits 4 and 1. A partner with no slot yet is passed over.
  for (int32_t p : partners) {
    for (Category& e : categories) {
      if (e.key != p) continue;
      categories[entry].mask |= e.bit;
      e.mask |= categories[entry].bit;
    }
  }
  return entry;
}

void CPhysicsWorld::RefreshFilters() {
  for (b2Body* b = world.GetBodyList(); b != nullptr; b = b->GetNext()) {
    CPhysicsObject* o = Physics_ObjectOf(reinterpret_cast<CInstance*>(b->GetUserData().pointer));
    // Bodies without a category keep the zero bits they were created with.
    if (o == nullptr || o->category < 0) continue;
    for (b2Fixture* f = b->GetFixtureList(); f != nullptr; f = f->GetNext()) {
      PhysicsFixtureData* data = dataOf(f);
      data->category = categories[o->category].bit;
      data->mask = categories[o->category].mask;
      // Stands in for setting filter data: the library re-filters the
      // fixture's contacts.
      f->Refilter();
    }
  }
}

// ---- Forces, mass and material ----

namespace {

bool finiteVec(b2Vec2 v) { return std::isfinite(v.x) && std::isfinite(v.y); }

}  // namespace

void CPhysicsObject::ApplyForce(b2Vec2 point, b2Vec2 force) {
  if (!Physics_Check(finiteVec(point) && finiteVec(force), "point.IsValid() && force.IsValid()")) return;
  // The library takes the force before the point, the reverse of this method's order; true wakes a
  // sleeping body.
  body->ApplyForce(force, point, true);
}

void CPhysicsObject::ApplyImpulse(b2Vec2 point, b2Vec2 impulse) {
  if (!Physics_Check(finiteVec(point) && finiteVec(impulse), "point.IsValid() && impulse.IsValid()")) return;
  body->ApplyLinearImpulse(impulse, point, true);
}

void CPhysicsObject::ApplyLocalForce(b2Vec2 localPoint, b2Vec2 localForce) {
  // Converts to world space and goes through ApplyForce, so its finite check covers the local
  // values as well.
  ApplyForce(body->GetWorldPoint(localPoint), body->GetWorldVector(localForce));
}

void CPhysicsObject::ApplyLocalImpulse(b2Vec2 localPoint, b2Vec2 localImpulse) {
  ApplyImpulse(body->GetWorldPoint(localPoint), body->GetWorldVector(localImpulse));
}

void CPhysicsObject::ApplyTorque(float torque) {
  if (!Physics_Check(finite(torque), "b2IsValid(torque)")) return;
  body->ApplyTorque(torque, true);
}

void CPhysicsObject::ApplyAngularImpulse(float impulse) {
  if (!Physics_Check(finite(impulse), "b2IsValid(impulse)")) return;
  body->ApplyAngularImpulse(impulse, true);
}

void CPhysicsObject::SetMassData(float mass, b2Vec2 centre, float inertia) {
  if (body->GetType() != b2_dynamicBody) return;
  // Follows the library, which counts a mass of 0 or less as 1 and needs a positive inertia about
  // the centre of mass. Mass 2 with centre (1, 0) passes with inertia 3, as 3 - 2 * 1 = 1, and is
  // refused with inertia 2.
  const float m = mass > 0 ? mass : 1.0f;
  const bool rotates = inertia > 0 && !body->IsFixedRotation();
  if (!Physics_Check(finite(mass) && finiteVec(centre) && finite(inertia) &&
                         (!rotates || inertia - m * b2Dot(centre, centre) > 0),
                     "m_I > 0.0f")) {
    return;
  }
  b2MassData data;
  data.mass = mass;
  data.center = centre;
  data.I = inertia;
  body->SetMassData(&data);
}

float CPhysicsObject::GetDensity(int32_t index) const {
  auto it = fixtures.find(index);
  // The pieces of one binding are created and changed together, so the first speaks for all; an
  // unknown index reads as 0.
  return it != fixtures.end() ? it->second.front()->GetDensity() : 0;
}

float CPhysicsObject::GetFriction(int32_t index) const {
  auto it = fixtures.find(index);
  return it != fixtures.end() ? it->second.front()->GetFriction() : 0;
}

float CPhysicsObject::GetRestitution(int32_t index) const {
  auto it = fixtures.find(index);
  return it != fixtures.end() ? it->second.front()->GetRestitution() : 0;
}

void CPhysicsObject::SetDensity(int32_t index, float value) {
  auto it = fixtures.find(index);
  if (it == fixtures.end()) return;
  if (!Physics_Check(finite(value) && value >= 0, "b2IsValid(density) && density >= 0.0f")) return;
  for (b2Fixture* f : it->second) f->SetDensity(value);
  // Changing a fixture's density does not change the body's mass until this call. It also replaces
  // values given earlier through SetMassData.
  body->ResetMassData();
}

void CPhysicsObject::SetFriction(int32_t index, float value) {
  auto it = fixtures.find(index);
  if (it == fixtures.end() || !Physics_Check(finite(value), "b2IsValid(friction)")) return;
  // Contacts that already exist keep the friction they were mixed with.
  for (b2Fixture* f : it->second) f->SetFriction(value);
}

void CPhysicsObject::SetRestitution(int32_t index, float value) {
  auto it = fixtures.find(index);
  if (it == fixtures.end() || !Physics_Check(finite(value), "b2IsValid(restitution)")) return;
  for (b2Fixture* f : it->second) f->SetRestitution(value);
}

// ---- Placement test ----

bool CPhysicsWorld::TestOverlap(CInstance* instance, CInstance* other, float x, float y, float angle) const {
  CPhysicsObject* a = Physics_ObjectOf(instance);
  CPhysicsObject* b = Physics_ObjectOf(other);
  if (a == nullptr || b == nullptr || !a->BelongsTo(this) || !b->BelongsTo(this)) return false;
  if (!Physics_Check(std::isfinite(x) && std::isfinite(y) && std::isfinite(angle), "position.IsValid()")) return false;
  // Only a transform is built for the trial pose; the instance's real body does not move. The
  // other body is tested where it stands.
  const b2Transform placed(b2Vec2(x, y), b2Rot(angle));
  const b2Transform& at = b->body->GetTransform();
  for (b2Fixture* fa = a->body->GetFixtureList(); fa != nullptr; fa = fa->GetNext()) {
    for (b2Fixture* fb = b->body->GetFixtureList(); fb != nullptr; fb = fb->GetNext()) {
      // Child index 0 covers the whole shape, because chains are stored as separate edges.
      if (b2TestOverlap(fa->GetShape(), 0, fb->GetShape(), 0, placed, at)) return true;
    }
  }
  return false;
}
