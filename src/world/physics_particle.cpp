// The world's particle operations in game units: particles and groups made
// and deleted in pixels and degrees, the pending group definition, the group
// table, the group queries and particle data written to byte buffers.
#include <cmath>

#include "data/buffer.h"
#include "vm/rvalue.h"
#include "world/physics_particle.h"
#include "world/physics_world.h"

namespace {

// Turns calls in pixels and degrees into operations on the particle store, multiplying lengths and
// speeds by the world's scale on the way in and dividing on the way out. Building a group spans
// several calls that share the store's one pending definition: begin fills the motion and look, a
// shape call picks circle, box or polygon, points may follow, and the end call makes the group and
// returns its table index. Later group calls take that index. Deleting only marks particles, so
// indices and group ranges hold until the next step compacts the store.
constexpr float kPi = 3.14159265358979323846f;
constexpr int32_t kMaxPolygonPoints = 8;

// The low byte of the truncation of alpha x 255; a value that is not a
// number gives 0.
uint8_t alphaByte(float alpha) {
  // The value wraps instead of clamping: 0.5 gives 127, 1.0 gives 255, 2.0 gives 510 - 256 = 254,
  // and -0.5 gives -127 + 256 = 129. Infinities end as 0 too.
  const double t = std::trunc(double(alpha) * 255.0);
  if (!std::isfinite(t)) return 0;
  const double m = std::fmod(t, 256.0);
  return uint8_t(int32_t(m < 0 ? m + 256.0 : m));
}

// Red sits in the low byte of the packed colour, so 0x0000FF is pure red. The top byte is ignored,
// as opacity comes from alpha alone.
PhysicsParticleColour colourOf(uint32_t colour, float alpha) {
  return {uint8_t(colour & 0xFF), uint8_t((colour >> 8) & 0xFF), uint8_t((colour >> 16) & 0xFF), alphaByte(alpha)};
}

bool finite(float a, float b) { return std::isfinite(a) && std::isfinite(b); }

// The polygon of `points`, or the library's stand-in for one it cannot take:
// a box of half extents 1 metre about the shape's origin (reported).
void setPolygon(b2PolygonShape* polygon, const std::vector<b2Vec2>& points) {
  // The size test comes first so that Physics_PolygonUsable is not called with fewer than three
  // points.
  bool usable = points.size() >= 3 && Physics_PolygonUsable(points);
  for (const b2Vec2& p : points) usable = usable && std::isfinite(p.x) && std::isfinite(p.y);
  if (Physics_Check(usable, "3 <= count && count <= b2_maxPolygonVertices")) {
    polygon->Set(points.data(), int32(points.size()));
  } else {
    // These extents are metres and are not scaled, so at a scale of 0.1 the box is 20 pixels wide.
    polygon->SetAsBox(1.0f, 1.0f);
  }
}

void write(IBuffer* buffer, int32_t type, double value) {
  RValue v;
  RValue_SetReal(&v, value);
  buffer->Write(type, &v);
}

}  // namespace

int32_t CPhysicsWorld::CreateParticle(uint32_t f, float x, float y, float vx, float vy, uint32_t colour, float alpha,
                                      int32_t category) {
  if (!Physics_Check(finite(x, y) && finite(vx, vy), "b2IsValid(def.position) && b2IsValid(def.velocity)")) {
    return -1;
  }
  return particles->Add(f, b2Vec2(x * scale, y * scale), b2Vec2(vx * scale, vy * scale), colourOf(colour, alpha),
                        category);
}

// Guarded: an index outside 0 .. count - 1 is ignored.
void CPhysicsWorld::DestroyParticle(int32_t index) { particles->Destroy(index); }

int32_t CPhysicsWorld::DestroyParticlesInBox(float x, float y, float halfWidth, float halfHeight) {
  b2PolygonShape box;
  box.SetAsBox(halfWidth * scale, halfHeight * scale);
  b2Transform xf;
  xf.Set(b2Vec2(x * scale, y * scale), 0);
  return particles->DestroyInShape(box, xf);
}

int32_t CPhysicsWorld::DestroyParticlesInCircle(float x, float y, float radius) {
  b2CircleShape circle;
  circle.m_radius = radius * scale;
  b2Transform xf;
  xf.Set(b2Vec2(x * scale, y * scale), 0);
  return particles->DestroyInShape(circle, xf);
}

int32_t CPhysicsWorld::DestroyParticlesInPolygon(const b2Vec2* pointsPx, int32_t count) {
  std::vector<b2Vec2> points;
  for (int32_t i = 0; i < count && i < kMaxPolygonPoints; ++i) {
    points.emplace_back(pointsPx[i].x * scale, pointsPx[i].y * scale);
  }
  b2PolygonShape polygon;
  setPolygon(&polygon, points);
  b2Transform xf;
  xf.SetIdentity();
  return particles->DestroyInShape(polygon, xf);
}

// The whole word is replaced, not merged: bits missing from f are cleared, a waiting zombie mark
// included.
void CPhysicsWorld::SetParticleFlags(int32_t index, uint32_t f) {
  if (index >= 0 && index < particles->Count()) particles->flags[size_t(index)] = f;
}

void CPhysicsWorld::SetCategoryFlags(int32_t category, uint32_t f) {
  for (int32_t i = 0; i < particles->Count(); ++i) {
    // Category 0 selects every particle, not just those stored with category 0.
    if (category == 0 || particles->category[size_t(i)] == category) particles->flags[size_t(i)] = f;
  }
}

// The pending shape and its points are left untouched here; the shape calls own them.
void CPhysicsWorld::BeginParticleGroup(uint32_t f, uint32_t groupFlags, float x, float y, float angleDeg, float vx,
                                       float vy, float angularSpeedDeg, uint32_t colour, float alpha, float strength,
                                       int32_t category) {
  PhysicsParticleGroupDef& d = particles->pending;
  d.flags = f;
  d.groupFlags = groupFlags;
  d.position.Set(x * scale, y * scale);
  // The angle changes sign as it becomes radians: 90 degrees is stored as about -1.571. The
  // angular speed below keeps its sign.
  d.angle = angleDeg * -kPi / 180.0f;
  d.linearVelocity.Set(vx * scale, vy * scale);
  d.angularVelocity = angularSpeedDeg * kPi / 180.0f;
  d.colour = colourOf(colour & 0xFFFFFF, alpha);
  d.strength = strength;
  d.destroyAutomatically = true;
  d.userData = category;
}

void CPhysicsWorld::SetGroupBox(float halfWidth, float halfHeight) {
  PhysicsParticleGroupDef& d = particles->pending;
  // A zero half extent counts as one pixel, which keeps the box from collapsing to a line.
  d.polygon.SetAsBox(scale * (halfWidth == 0 ? 1.0f : halfWidth), scale * (halfHeight == 0 ? 1.0f : halfHeight));
  // Points added later go after the box's corners.
  d.points.assign(d.polygon.m_vertices, d.polygon.m_vertices + d.polygon.m_count);
  d.shapeType = b2Shape::e_polygon;
}

void CPhysicsWorld::SetGroupCircle(float radius) {
  PhysicsParticleGroupDef& d = particles->pending;
  d.circle = b2CircleShape();
  d.circle.m_radius = std::fabs(radius * scale);
  d.shapeType = b2Shape::e_circle;
}

// Old vertices are dropped so that they cannot mix with the new outline. The polygon itself is
// built in EndParticleGroup, from the points alone.
void CPhysicsWorld::SetGroupPolygon() {
  PhysicsParticleGroupDef& d = particles->pending;
  d.polygon.m_count = 0;
  d.points.clear();
  d.shapeType = b2Shape::e_polygon;
}

void CPhysicsWorld::AddGroupPoint(float x, float y) {
  PhysicsParticleGroupDef& d = particles->pending;
  // Points count only while a polygon or box is pending. After a box, whose corners take four
  // places, four more fit; a ninth point is ignored.
  if (d.shapeType != b2Shape::e_polygon || int32_t(d.points.size()) >= kMaxPolygonPoints) return;
  d.points.emplace_back(x * scale, y * scale);
}

int32_t CPhysicsWorld::EndParticleGroup() {
  PhysicsParticleGroupDef& d = particles->pending;
  // Without a shape the group is made empty (no particle fits no shape).
  b2CircleShape none;
  const b2Shape* shape = &none;
  if (d.shapeType == b2Shape::e_circle) shape = &d.circle;
  if (d.shapeType == b2Shape::e_polygon) {
    // Set again from its vertices, so that points added since fit.
    setPolygon(&d.polygon, d.points);
    shape = &d.polygon;
  }
  PhysicsParticleGroup* group = particles->CreateGroup(*shape);
  return particles->TableInsert(group);
}

void CPhysicsWorld::DeleteParticleGroup(int32_t index) {
  PhysicsParticleGroup* g = particles->TableAt(index);
  if (g == nullptr) return;
  // Marking does not move particles, so the range stays valid during the loop. The slot is cleared
  // at once, while the particles leave at the next step.
  for (int32_t i = g->first; i < g->end; ++i) particles->Destroy(i);
  particles->TableClear(index);
}

void CPhysicsWorld::JoinParticleGroups(int32_t a, int32_t b) {
  PhysicsParticleGroup* ga = particles->TableAt(a);
  PhysicsParticleGroup* gb = particles->TableAt(b);
  if (ga == nullptr || gb == nullptr || ga == gb) return;
  // The slot must be emptied first, because JoinGroups frees gb and the table would otherwise hold
  // a dangling pointer. Index a then names the joined group.
  particles->TableClear(b);
  particles->JoinGroups(ga, gb);
}

float CPhysicsWorld::GetGroupValue(int32_t index, int which) const {
  const PhysicsParticleGroup* g = particles->TableAt(index);
  if (g == nullptr) return 0;
  const auto kind = ParticleGroupValue(which);
  const float v = particles->GroupValue(g, kind);
  switch (kind) {
    case ParticleGroupValue::kCentreX:
    case ParticleGroupValue::kCentreY:
    case ParticleGroupValue::kVelocityX:
    case ParticleGroupValue::kVelocityY:
    case ParticleGroupValue::kPositionX:
    // At a scale of 0.1, 2 metres read back as 20 pixels. Mass and inertia take the default path
    // and stay in library units.
    case ParticleGroupValue::kPositionY: return v / scale;
    case ParticleGroupValue::kAngle:
    case ParticleGroupValue::kAngularVelocity: return v * 180.0f / kPi;
    default: return v;
  }
}

void CPhysicsWorld::SetGroupFlags(int32_t index, uint32_t f) {
  PhysicsParticleGroup* g = particles->TableAt(index);
  if (g != nullptr) g->groupFlags = f;
}

bool CPhysicsWorld::GroupRange(int32_t index, int32_t* first, int32_t* end) const {
  const PhysicsParticleGroup* g = particles->TableAt(index);
  if (g == nullptr) return false;
  *first = g->first;
  *end = g->end;
  return true;
}

void CPhysicsWorld::WriteParticleData(IBuffer* buffer, uint32_t bits, int32_t first, int32_t end) const {
  const int32_t count = particles->Count();
  // A bad range writes nothing at all instead of being cut to fit. An empty store fails here too,
  // since first must be below count.
  if (!(0 <= first && first < count && first <= end && end <= count)) return;
  const int32_t saved = buffer->m_Position;
  for (int32_t i = first; i < end; ++i) {
    const size_t k = size_t(i);
    // Fields follow in fixed bit order, so a reader needs the same bits to find them: bits 3 give
    // flags, x and y, 12 bytes of values per particle.
    if (bits & 1) write(buffer, buffer_u32, particles->flags[k]);
    if (bits & 2) {
      write(buffer, buffer_f32, particles->position[k].x / scale);
      write(buffer, buffer_f32, particles->position[k].y / scale);
    }
    if (bits & 4) {
      write(buffer, buffer_f32, particles->velocity[k].x / scale);
      write(buffer, buffer_f32, particles->velocity[k].y / scale);
    }
    if (bits & 8) {
      const PhysicsParticleColour c = particles->colour[k];
      // Packed with alpha on top and blue lowest, unlike the incoming colours: a 255, r 1, g 2, b
      // 3 gives 0xFF010203. The casts keep the shift by 24 out of the sign bit.
      write(buffer, buffer_u32, double(uint32_t(c.a) << 24 | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b));
    }
    if (bits & 16) write(buffer, buffer_s32, particles->category[k]);
  }
  // The position is put back where it was, so the caller can read the data without seeking.
  buffer->Seek(buffer_seek_start, saved);
}
