// The particle solver: contiguous storage with groups as index ranges,
// zombie compaction, and the step (gravity, neighbour pressure, damping and
// viscosity through a uniform grid, collisions with the world's fixtures,
// rigid groups, wall particles).
#include <algorithm>
#include <cmath>

#include <box2d/b2_distance.h>

#include "world/physics_particle.h"
#include "world/physics_world.h"

namespace {

// Neighbour pressure: the velocity one unit of excess weight gives per step,
// as a fraction of one diameter per step.
constexpr float kPressureStrength = 0.05f;
// At full overlap (weight 1) a viscous contact loses a quarter of its relative velocity per step:
// SolveDamping gives half of that change to each side.
constexpr float kViscousStrength = 0.25f;
// Weights below 1 (a particle in a loose spread) give no pressure; above 5
// they are capped so a crushed block cannot explode.
constexpr float kMinWeight = 1.0f;
constexpr float kMaxWeight = 5.0f;
// Group shapes are filled at this fraction of a diameter.
constexpr float kStrideFactor = 0.75f;
// The most particles one group fill may make: a shape larger than that is
// refused rather than exhausting memory.
constexpr double kMaxFill = 4.0e6;

// A grid cell coordinate; out-of-range and non-finite coordinates are
// clamped so the key stays defined.
int32_t cellOf(float v) {
  const float c = std::floor(v);
  // Written as a negated comparison so that NaN, which fails every ordering test, takes this
  // branch too and never reaches the integer cast.
  if (!(c > -1.0e9f)) return -1000000000;
  if (c > 1.0e9f) return 1000000000;
  return int32_t(c);
}
// Row in the high half, column in the low half, so sorted keys run row by row and neighbouring
// columns are adjacent. Flipping the sign bit makes unsigned order match signed order: -1 becomes
// 0x7FFFFFFF and 0 becomes 0x80000000.
uint64_t cellKey(int32_t cx, int32_t cy) {
  return uint64_t(uint32_t(cy) ^ 0x80000000u) << 32 | uint64_t(uint32_t(cx) ^ 0x80000000u);
}

class FixtureQuery : public b2QueryCallback {
 public:
  explicit FixtureQuery(std::vector<std::pair<b2Fixture*, int32_t>>* out) : m_out(out) {}
  bool ReportFixture(b2Fixture* fixture) override {
    // Sensors are left out, so particles pass through them. Returning true keeps the query going
    // to the next fixture.
    if (fixture->IsSensor()) return true;
    for (int32_t c = 0; c < fixture->GetShape()->GetChildCount(); ++c) m_out->emplace_back(fixture, c);
    return true;
  }

 private:
  std::vector<std::pair<b2Fixture*, int32_t>>* m_out;
};

}  // namespace

// The system owns its groups through `groups`; `table` holds further pointers to them and frees
// nothing.
CPhysicsParticleSystem::~CPhysicsParticleSystem() {
  for (PhysicsParticleGroup* g : groups) delete g;
}

// Each particle stands for one square of the fill lattice, so a filled shape weighs about its area
// times density. With a diameter of 2 the stride is 1.5 and the mass 2.25 times density.
float CPhysicsParticleSystem::ParticleMass() const {
  const float stride = kStrideFactor * Diameter();
  return density * stride * stride;
}

int32_t CPhysicsParticleSystem::Add(uint32_t f, b2Vec2 p, b2Vec2 v, PhysicsParticleColour c, int32_t cat) {
  // A maxCount of zero or less means no limit. Zombies still occupy a place until RemoveZombies
  // runs.
  if (maxCount > 0 && Count() >= maxCount) return -1;
  position.push_back(p);
  velocity.push_back(v);
  flags.push_back(f);
  colour.push_back(c);
  category.push_back(cat);
  // The index is not a lasting handle: RemoveZombies and Rotate both move particles.
  return Count() - 1;
}

// Only marks the particle, so indices and group ranges hold until RemoveZombies compacts the
// arrays at the start of the next Step.
void CPhysicsParticleSystem::Destroy(int32_t index) {
  if (index < 0 || index >= Count()) return;
  flags[size_t(index)] |= kParticleZombie;
}

int32_t CPhysicsParticleSystem::DestroyInShape(const b2Shape& shape, const b2Transform& xf) {
  // Counts every particle found inside the shape, including those that already carried the zombie
  // flag.
  int32_t marked = 0;
  for (int32_t i = 0; i < Count(); ++i) {
    if (shape.TestPoint(xf, position[size_t(i)])) {
      flags[size_t(i)] |= kParticleZombie;
      ++marked;
    }
  }
  return marked;
}

// Fills the shape with particles on a square lattice, using the definition in `pending`. Add
// appends to the arrays, so everything made here forms one contiguous range, which becomes the
// group's. The group is returned even if no particle could be made.
PhysicsParticleGroup* CPhysicsParticleSystem::CreateGroup(const b2Shape& shape) {
  const PhysicsParticleGroupDef& d = pending;
  auto* group = new PhysicsParticleGroup();
  group->groupFlags = d.groupFlags;
  group->strength = d.strength;
  group->destroyAutomatically = d.destroyAutomatically;
  group->userData = d.userData;
  group->transform.Set(d.position, d.angle);
  group->first = group->end = Count();
  groups.push_back(group);

  const float stride = kStrideFactor * Diameter();
  for (int32_t child = 0; child < shape.GetChildCount(); ++child) {
    b2AABB box;
    shape.ComputeAABB(&box, group->transform, child);
    const double cells = (double(box.upperBound.x) - box.lowerBound.x) / stride *
                         ((double(box.upperBound.y) - box.lowerBound.y) / stride);
    // Lattice rows and columns by integer index, so that coordinates far
    // from the origin still advance.
    const double y0 = std::floor(double(box.lowerBound.y) / stride), x0 = std::floor(double(box.lowerBound.x) / stride);
    if (!Physics_Check(std::isfinite(cells) && cells <= kMaxFill && std::fabs(x0) < 1e12 && std::fabs(y0) < 1e12,
                       "particle group shape within the fill limit")) {
      // Only this child is refused; the shape's other children are still filled.
      continue;
    }
    bool full = false;
    for (double iy = y0; !full && iy * stride < box.upperBound.y; ++iy) {
      for (double ix = x0; ix * stride < box.upperBound.x; ++ix) {
        const b2Vec2 p(float(ix * stride), float(iy * stride));
        if (!shape.TestPoint(group->transform, p)) continue;
        // The velocity of a rigid spin about the group's position, not about the centre of its
        // particles. With angular velocity 2, a particle 3 to the right of the position gets an
        // extra 6 along y.
        const b2Vec2 v = d.linearVelocity + b2Cross(d.angularVelocity, p - d.position);
        if (Add(d.flags, p, v, d.colour, d.userData) < 0) {
          full = true;
          break;
        }
      }
    }
  }
  group->end = Count();
  return group;
}

// Swaps the neighbouring blocks [start, mid) and [mid, end) in all the parallel arrays, keeping
// the order inside each. With 2, 5 and 9, a group starting at 2 moves to 6 and one starting at 5
// moves to 2. No group may straddle a cut, because a range is shifted whole according to where it
// starts.
void CPhysicsParticleSystem::Rotate(int32_t start, int32_t mid, int32_t end) {
  if (start >= mid || mid >= end) return;
  auto spin = [&](auto& v) { std::rotate(v.begin() + start, v.begin() + mid, v.begin() + end); };
  spin(position);
  spin(velocity);
  spin(flags);
  spin(colour);
  spin(category);
  const int32_t front = mid - start, back = end - mid;
  for (PhysicsParticleGroup* g : groups) {
    if (g->first >= start && g->first < mid) {
      g->first += back;
      g->end += back;
    } else if (g->first >= mid && g->first < end) {
      g->first -= front;
      g->end -= front;
    }
  }
}

void CPhysicsParticleSystem::JoinGroups(PhysicsParticleGroup* a, PhysicsParticleGroup* b) {
  if (a == b) return;
  // Saved before Rotate, which would shift an empty a lying exactly at the cut; both branches set
  // a's range from these values.
  const int32_t first = a->first, end = a->end, length = b->end - b->first;
  // With a = [2, 5) and b = [9, 11), Rotate(5, 9, 11) brings b's particles to 5 and a becomes [2,
  // 7).
  if (b->first >= a->end) {
    Rotate(a->end, b->first, b->end);
    a->first = first;
    a->end = end + length;
  } else {
    // Here b lies before a, so it is carried past a's end. With b = [0, 2) and a = [4, 7), a's own
    // particles land on [2, 5), b's on [5, 7), and a becomes [2, 7).
    Rotate(b->first, b->end, a->end);
    a->first = first - length;
    a->end = end;
  }
  // b's particles now follow a's directly.
  a->groupFlags |= b->groupFlags;
  b->first = b->end = a->end;
  DestroyGroup(b);
}

// Frees the group record only; its particles stay in the arrays without a group. The slot is
// cleared only if it still holds this group, so another group's entry is never lost.
void CPhysicsParticleSystem::DestroyGroup(PhysicsParticleGroup* group) {
  if (group->slot >= 0 && group->slot < int32_t(table.size()) && table[size_t(group->slot)] == group) {
    table[size_t(group->slot)] = nullptr;
  }
  groups.erase(std::remove(groups.begin(), groups.end(), group), groups.end());
  delete group;
}

int32_t CPhysicsParticleSystem::TableInsert(PhysicsParticleGroup* group) {
  size_t slot = 0;
  while (slot < table.size() && table[slot] != nullptr) ++slot;
  // Grows by about half: 0, 1, 3, 6, 10. The added 3 is what gets an empty table started; `slot`
  // is then the first of the new null entries.
  if (slot == table.size()) table.resize((table.size() * 3 + 3) / 2, nullptr);
  table[slot] = group;
  group->slot = int32_t(slot);
  return int32_t(slot);
}

PhysicsParticleGroup* CPhysicsParticleSystem::TableAt(int32_t index) const {
  return index >= 0 && index < int32_t(table.size()) ? table[size_t(index)] : nullptr;
}

// Takes the group out of the table but leaves it alive in `groups`, along with its particles.
void CPhysicsParticleSystem::TableClear(int32_t index) {
  PhysicsParticleGroup* g = TableAt(index);
  if (g == nullptr) return;
  g->slot = -1;
  table[size_t(index)] = nullptr;
}

float CPhysicsParticleSystem::GroupValue(const PhysicsParticleGroup* g, ParticleGroupValue which) const {
  switch (which) {
    case ParticleGroupValue::kCount: return float(g->end - g->first);
    case ParticleGroupValue::kFlags: return float(g->groupFlags);
    case ParticleGroupValue::kPositionX: return g->transform.p.x;
    case ParticleGroupValue::kPositionY: return g->transform.p.y;
    case ParticleGroupValue::kAngle: return g->transform.q.GetAngle();
    default: break;
  }
  const int32_t n = g->end - g->first;
  const float m = ParticleMass();
  if (which == ParticleGroupValue::kMass) return m * float(n);
  // An empty group has no mean, so the remaining values are 0 instead of a division by zero.
  if (n <= 0) return 0;
  b2Vec2 c(0, 0), v(0, 0);
  for (int32_t i = g->first; i < g->end; ++i) {
    c += position[size_t(i)];
    v += velocity[size_t(i)];
  }
  c *= 1.0f / float(n);
  v *= 1.0f / float(n);
  float inertia = 0, spin = 0;
  for (int32_t i = g->first; i < g->end; ++i) {
    const b2Vec2 r = position[size_t(i)] - c;
    inertia += m * b2Dot(r, r);
    // Measured against the mean velocity, so a group that only drifts has no spin. Two particles 1
    // either side of the centre moving at 2 in opposite senses give 4m / 2m, an angular velocity
    // of 2.
    spin += m * b2Cross(r, velocity[size_t(i)] - v);
  }
  switch (which) {
    case ParticleGroupValue::kInertia: return inertia;
    case ParticleGroupValue::kCentreX: return c.x;
    case ParticleGroupValue::kCentreY: return c.y;
    case ParticleGroupValue::kVelocityX: return v.x;
    case ParticleGroupValue::kVelocityY: return v.y;
    case ParticleGroupValue::kAngularVelocity: return inertia > 0 ? spin / inertia : 0;
    default: return 0;
  }
}

// Compacts the arrays in place, keeping the order of the survivors so that each group stays
// contiguous, then remaps the group ranges and drops empty self-destroying groups.
void CPhysicsParticleSystem::RemoveZombies() {
  bool any = false;
  for (uint32_t f : flags) any = any || (f & kParticleZombie) != 0;
  if (any) {
    // survivors[k]: the particles kept among the first k.
    std::vector<int32_t> survivors(position.size() + 1, 0);
    size_t kept = 0;
    for (size_t i = 0; i < position.size(); ++i) {
      survivors[i] = int32_t(kept);
      if (flags[i] & kParticleZombie) continue;
      // `kept` never exceeds i, so no unread particle is overwritten.
      position[kept] = position[i];
      velocity[kept] = velocity[i];
      flags[kept] = flags[i];
      colour[kept] = colour[i];
      category[kept] = category[i];
      ++kept;
    }
    survivors[position.size()] = int32_t(kept);
    position.resize(kept);
    velocity.resize(kept);
    flags.resize(kept);
    colour.resize(kept);
    category.resize(kept);
    // The extra last entry of `survivors` lets an end equal to the old count be looked up. With
    // particles 1 and 3 of five removed the table is 0, 1, 1, 2, 2, 3, and a group [1, 4) becomes
    // [1, 2).
    for (PhysicsParticleGroup* g : groups) {
      g->first = survivors[size_t(g->first)];
      g->end = survivors[size_t(g->end)];
    }
  }
  // A group that destroys itself goes with its last particle, and its table
  // slot is emptied so that no later call reaches the freed group.
  std::vector<PhysicsParticleGroup*> empty;
  for (PhysicsParticleGroup* g : groups) {
    if (g->first >= g->end && g->destroyAutomatically) empty.push_back(g);
  }
  // Done after the scan because DestroyGroup erases from `groups`, which would upset a loop still
  // walking it.
  for (PhysicsParticleGroup* g : empty) DestroyGroup(g);
}

// Lists every pair of particles closer than a diameter. Grid cells are one diameter wide, so such
// a pair shares a cell or sits in touching ones. Each particle looks only forward in key order, at
// the rest of its row's two cells and the three below, which finds each pair once.
void CPhysicsParticleSystem::FindContacts() {
  m_contacts.clear();
  const float diameter = Diameter(), inverse = 1.0f / diameter;
  const size_t n = position.size();
  auto keyOf = [&](int32_t i) {
    return cellKey(cellOf(position[size_t(i)].x * inverse), cellOf(position[size_t(i)].y * inverse));
  };
  // Particles move little in a step, so last step's order is nearly sorted
  // and an insertion sort finishes in about n moves; past a budget of moves
  // the whole list is sorted afresh.
  if (m_proxies.size() == n) {
    // With an unchanged count the stored indices still cover 0 to n - 1, so only the keys need
    // renewing.
    for (auto& p : m_proxies) p.first = keyOf(p.second);
    size_t budget = 8 * n + 64;
    bool sorted = true;
    for (size_t k = 1; k < n && sorted; ++k) {
      const auto p = m_proxies[k];
      size_t j = k;
      for (; j > 0 && p < m_proxies[j - 1]; --j) {
        m_proxies[j] = m_proxies[j - 1];
        if (--budget == 0) break;
      }
      // If the budget ran out, slot j is a copy of slot j - 1, so putting p here loses no proxy
      // and the full sort below starts from a complete list.
      m_proxies[j] = p;
      sorted = budget > 0;
    }
    if (!sorted) std::sort(m_proxies.begin(), m_proxies.end());
  } else {
    m_proxies.resize(n);
    for (size_t i = 0; i < n; ++i) m_proxies[i] = {keyOf(int32_t(i)), int32_t(i)};
    std::sort(m_proxies.begin(), m_proxies.end());
  }
  auto consider = [&](int32_t a, int32_t b) {
    const b2Vec2 d = position[size_t(b)] - position[size_t(a)];
    const float d2 = b2Dot(d, d);
    if (d2 >= diameter * diameter) return;
    const float distance = std::sqrt(d2);
    // Coincident particles have no direction between them; a fixed one still lets pressure part
    // them.
    const b2Vec2 normal = distance > b2_epsilon ? (1.0f / distance) * d : b2Vec2(1, 0);
    // The weight runs from just above 0 at one diameter to 1 at full overlap; half a diameter
    // apart gives 0.5. The normal points from a to b.
    m_contacts.push_back({a, b, 1.0f - distance * inverse, normal});
  };
  // The first proxy of the next row's three cells only moves forward, as
  // the proxies are in (row, column) order.
  size_t below = 0;
  for (size_t k = 0; k < n; ++k) {
    const int32_t a = m_proxies[k].second;
    const int32_t cx = cellOf(position[size_t(a)].x * inverse), cy = cellOf(position[size_t(a)].y * inverse);
    // The rest of this cell and the next one in the row.
    const uint64_t rowEnd = cellKey(cx + 1, cy);
    for (size_t j = k + 1; j < n && m_proxies[j].first <= rowEnd; ++j) consider(a, m_proxies[j].second);
    // The three cells of the next row.
    const uint64_t first = cellKey(cx - 1, cy + 1), last = cellKey(cx + 1, cy + 1);
    while (below < n && m_proxies[below].first < first) ++below;
    for (size_t j = below; j < n && m_proxies[j].first <= last; ++j) consider(a, m_proxies[j].second);
  }
}

void CPhysicsParticleSystem::SolvePressure(float dt) {
  const size_t n = position.size();
  m_weight.assign(n, 0.0f);
  for (const Contact& c : m_contacts) {
    m_weight[size_t(c.a)] += c.weight;
    m_weight[size_t(c.b)] += c.weight;
  }
  // Turns the summed weight into excess weight: 0.6 gives 0, 3 gives 2, and 8 is capped to 5 and
  // gives 4.
  for (float& w : m_weight) w = std::max(0.0f, std::min(w, kMaxWeight) - kMinWeight);
  // Dividing by dt makes the push a distance per step whatever the step length. Step has already
  // ruled out a dt of zero.
  const float perWeight = kPressureStrength * Diameter() / dt;
  for (const Contact& c : m_contacts) {
    const b2Vec2 push = perWeight * c.weight * (m_weight[size_t(c.a)] + m_weight[size_t(c.b)]) * c.normal;
    // Equal and opposite changes on particles of equal mass, so pressure leaves their total
    // momentum alone.
    velocity[size_t(c.a)] -= push;
    velocity[size_t(c.b)] += push;
  }
}

void CPhysicsParticleSystem::SolveDamping() {
  for (const Contact& c : m_contacts) {
    b2Vec2& va = velocity[size_t(c.a)];
    b2Vec2& vb = velocity[size_t(c.b)];
    const float vn = b2Dot(vb - va, c.normal);
    // Negative means the two are approaching; separating pairs are not damped, so the push from
    // SolvePressure survives.
    if (vn < 0) {
      // Half to each side: a factor of 1 stops the approach exactly.
      const b2Vec2 f = 0.5f * std::min(damping * c.weight, 1.0f) * vn * c.normal;
      va += f;
      vb -= f;
    }
    // One viscous particle is enough. Unlike the damping above, this acts on the whole relative
    // velocity, sliding included.
    if ((flags[size_t(c.a)] | flags[size_t(c.b)]) & kParticleViscous) {
      const b2Vec2 f = 0.5f * kViscousStrength * c.weight * (vb - va);
      va += f;
      vb -= f;
    }
  }
}

// Tests one particle's path from p0 to *p1 against one fixture child. On true, *p1 is the
// corrected end point and *surface the point touched; on false both are left as they were.
bool CPhysicsParticleSystem::Collide(b2Fixture* fixture, int32_t child, b2Vec2 p0, b2Vec2* p1,
                                     b2Vec2* surface) const {
  b2Vec2 target = *p1;
  b2Vec2 normal(0, 0);
  bool crossed = false;
  // A path through the surface stops on it.
  b2RayCastOutput ray;
  b2RayCastInput in{p0, *p1, 1.0f};
  if (b2DistanceSquared(p0, *p1) > 0 && fixture->RayCast(&ray, in, child)) {
    target = p0 + ray.fraction * (*p1 - p0);
    normal = ray.normal;
    crossed = true;
  }
  // Then out to one radius from the surface.
  b2DistanceProxy point, shape;
  point.Set(&target, 1, 0.0f);
  shape.Set(fixture->GetShape(), child);
  b2DistanceInput din;
  din.proxyA = point;
  din.proxyB = shape;
  din.transformA.SetIdentity();
  din.transformB = fixture->GetBody()->GetTransform();
  din.useRadii = false;
  b2SimplexCache cache;
  // An empty cache makes b2Distance start afresh; it would otherwise read the uninitialised
  // simplex.
  cache.count = 0;
  b2DistanceOutput out;
  b2Distance(&out, &cache, &din);
  if (out.distance >= radius) {
    if (!crossed) return false;
    *p1 = target + b2_linearSlop * normal;
    *surface = target;
    return true;
  }
  // When the target lies on the surface the offset is too short to give a direction, and the ray's
  // normal is kept.
  if (out.distance > b2_epsilon) {
    normal = (1.0f / out.distance) * (target - out.pointB);
  } else if (!crossed) {
    return false;  // inside from the start: no side to push it to
  }
  *surface = out.pointB;
  *p1 = out.pointB + radius * normal;
  return true;
}

// Gathers the fixtures near the particles' paths, then bends each velocity so that its path ends
// outside them. The list stays in m_fixtures for SolveRigid, which must run afterwards in the same
// step.
void CPhysicsParticleSystem::SolveBodies(b2World& world, float dt) {
  m_fixtures.clear();
  const size_t n = position.size();
  b2AABB all;
  // Starts inverted, so the first particle's path sets both corners.
  all.lowerBound.Set(b2_maxFloat, b2_maxFloat);
  all.upperBound.Set(-b2_maxFloat, -b2_maxFloat);
  for (size_t i = 0; i < n; ++i) {
    const b2Vec2 p1 = position[i] + dt * velocity[i];
    all.lowerBound = b2Min(all.lowerBound, b2Min(position[i], p1));
    all.upperBound = b2Max(all.upperBound, b2Max(position[i], p1));
  }
  const b2Vec2 pad(Diameter(), Diameter());
  all.lowerBound -= pad;
  all.upperBound += pad;
  if (!all.IsValid()) return;
  FixtureQuery query(&m_fixtures);
  world.QueryAABB(&query, all);
  const float mass = ParticleMass();
  for (const auto& [fixture, child] : m_fixtures) {
    b2AABB box = fixture->GetAABB(child);
    box.lowerBound -= pad;
    box.upperBound += pad;
    b2Body* body = fixture->GetBody();
    const bool dynamic = body->GetType() == b2_dynamicBody;
    for (size_t i = 0; i < n; ++i) {
      if (flags[i] & kParticleWall) continue;
      const b2Vec2 p0 = position[i];
      // Recomputed from the current velocity, so each fixture works on the path as the previous
      // one left it.
      b2Vec2 p1 = p0 + dt * velocity[i];
      const b2Vec2 lo = b2Min(p0, p1), hi = b2Max(p0, p1);
      if (hi.x < box.lowerBound.x || lo.x > box.upperBound.x || hi.y < box.lowerBound.y ||
          lo.y > box.upperBound.y) {
        continue;
      }
      b2Vec2 surface;
      if (!Collide(fixture, child, p0, &p1, &surface)) continue;
      const b2Vec2 v = (1.0f / dt) * (p1 - p0);
      // The body receives the momentum the particle lost: one slowed from 3 to 0 hands over 3
      // times its mass. The last argument wakes a sleeping body.
      if (dynamic) body->ApplyLinearImpulse(mass * (velocity[i] - v), surface, true);
      velocity[i] = v;
    }
  }
}

// Replaces the separate velocities of a rigid group's particles with one shared turn and move,
// fitted to their mean velocity and spin, so the group keeps its shape.
void CPhysicsParticleSystem::SolveRigid(float dt) {
  for (PhysicsParticleGroup* g : groups) {
    if (!(g->groupFlags & kParticleGroupRigid) || g->end <= g->first) continue;
    const float n = float(g->end - g->first);
    b2Vec2 c(0, 0), v(0, 0);
    for (int32_t i = g->first; i < g->end; ++i) {
      c += position[size_t(i)];
      v += velocity[size_t(i)];
    }
    c *= 1.0f / n;
    v *= 1.0f / n;
    float inertia = 0, spin = 0;
    for (int32_t i = g->first; i < g->end; ++i) {
      const b2Vec2 r = position[size_t(i)] - c;
      // Mass is left out because it is the same for every particle and cancels in the ratio.
      inertia += b2Dot(r, r);
      spin += b2Cross(r, velocity[size_t(i)] - v);
    }
    const float omega = inertia > 0 ? spin / inertia : 0;
    // The step's rigid motion: a turn about the centre and a move.
    const b2Rot q(omega * dt);
    // Chosen so that the step maps p to q(p - c) + c + dt * v; b2Transform on its own would turn
    // about the origin.
    const b2Vec2 move = c + dt * v - b2Mul(q, c);
    const b2Transform step(move, q);
    g->transform = b2Mul(step, g->transform);
    // A contact the motion would run into moves the whole group back out.
    b2Vec2 push(0, 0);
    for (int32_t i = g->first; i < g->end; ++i) {
      const b2Vec2 p0 = position[size_t(i)];
      for (const auto& [fixture, child] : m_fixtures) {
        b2Vec2 p1 = b2Mul(step, p0) + push, surface;
        // Each test starts from the push gathered so far and adds only the further correction it
        // needs.
        if (Collide(fixture, child, p0, &p1, &surface)) push += p1 - (b2Mul(step, p0) + push);
      }
    }
    g->transform.p += push;
    for (int32_t i = g->first; i < g->end; ++i) {
      const b2Vec2 p0 = position[size_t(i)];
      // The velocity that carries the particle exactly to its rigid position when Step integrates
      // it.
      velocity[size_t(i)] = (1.0f / dt) * (b2Mul(step, p0) + push - p0);
    }
  }
}

// Runs before the dt test so that marked particles go even if no time passes. The rest only
// changes velocities, from gravity to the rigid groups, and positions move once at the end;
// SolveBodies and SolveRigid rely on this, as they predict that move from the unmoved positions.
void CPhysicsParticleSystem::Step(b2World& world, float dt) {
  RemoveZombies();
  // The negated test also turns away NaN; the solvers below divide by dt.
  if (position.empty() || !(dt > 0)) return;
  const b2Vec2 g = dt * gravityScale * world.GetGravity();
  const size_t n = position.size();
  for (size_t i = 0; i < n; ++i) {
    if (!(flags[i] & kParticleWall)) velocity[i] += g;
  }
  FindContacts();
  SolvePressure(dt);
  SolveDamping();
  SolveBodies(world, dt);
  SolveRigid(dt);
  for (size_t i = 0; i < n; ++i) {
    if (flags[i] & kParticleWall) {
      // Pressure, damping and rigid groups may have given a wall particle a velocity; it is
      // dropped here so that none carries into the next step.
      velocity[i].SetZero();
      continue;
    }
    position[i] += dt * velocity[i];
  }
}
