// The particles of a physics world: our own solver beside Box2D 2.4, which
// has none. Particles live in one contiguous store (an index is a buffer
// position, 0 .. count - 1); a group is an index range of it. Deleted
// particles are marked zombie and leave at the next step, when the store is
// compacted and the group ranges follow.
//
// Every value here is in library units (metres, radians, seconds); the
// world's particle operations (CPhysicsWorld::CreateParticle and the rest,
// physics_particle.cpp) convert from pixels and degrees.
#pragma once
#include <cstdint>
#include <vector>

#include <box2d/box2d.h>

// Particle flag bits, numbered as the particle library numbers them; the
// solver acts on these, every other bit is stored and moves as water.
constexpr uint32_t kParticleZombie = 1u << 1;   // leaves at the next step
constexpr uint32_t kParticleWall = 1u << 2;     // never moves
constexpr uint32_t kParticleViscous = 1u << 5;  // shares velocity with its neighbours
// Group flag bits.
constexpr uint32_t kParticleGroupRigid = 1u << 1;  // moves as one body

struct PhysicsParticleColour {
  uint8_t r, g, b, a;
};

// One group: the particles first .. end - 1.
struct PhysicsParticleGroup {
  int32_t first = 0;
  int32_t end = 0;
  uint32_t groupFlags = 0;
  float strength = 1;
  bool destroyAutomatically = true;
  int32_t userData = 0;
  // The creation pose; a rigid group carries it along with its motion.
  b2Transform transform;
  int32_t slot = -1;  // the group-table slot naming this group, -1 none
};

// The definition the next group is made from.
struct PhysicsParticleGroupDef {
  uint32_t flags = 0;
  uint32_t groupFlags = 0;
  b2Vec2 position{0, 0};
  float angle = 0;
  b2Vec2 linearVelocity{0, 0};
  float angularVelocity = 0;
  PhysicsParticleColour colour{0, 0, 0, 0};
  float strength = 1;
  bool destroyAutomatically = true;
  int32_t userData = 0;
  int32_t shapeType = -1;  // b2Shape::Type of the pending shape, -1 none
  b2CircleShape circle;
  b2PolygonShape polygon;
  std::vector<b2Vec2> points;  // a pending polygon's vertices, at most 8
};

// Group statistics, computed from the group's particles.
enum class ParticleGroupValue {
  kCount,
  kMass,
  kInertia,
  kCentreX,
  kCentreY,
  kVelocityX,
  kVelocityY,
  kAngularVelocity,
  kPositionX,
  kPositionY,
  kAngle,
  kFlags,
};

class CPhysicsParticleSystem {
 public:
  CPhysicsParticleSystem() = default;
  ~CPhysicsParticleSystem();
  CPhysicsParticleSystem(const CPhysicsParticleSystem&) = delete;
  CPhysicsParticleSystem& operator=(const CPhysicsParticleSystem&) = delete;

  int32_t Count() const { return int32_t(position.size()); }
  // The new particle's index, -1 when the maximum count is reached.
  int32_t Add(uint32_t flags, b2Vec2 p, b2Vec2 v, PhysicsParticleColour c, int32_t category);
  // Marks particle `index` zombie; an index outside 0 .. count - 1 is ignored.
  void Destroy(int32_t index);
  // Marks every particle inside `shape` at `xf` zombie; the number marked.
  int32_t DestroyInShape(const b2Shape& shape, const b2Transform& xf);
  // A group filled from the pending definition; never null.
  PhysicsParticleGroup* CreateGroup(const b2Shape& shape);
  // Moves b's particles behind a's, joins them into a and frees b.
  void JoinGroups(PhysicsParticleGroup* a, PhysicsParticleGroup* b);
  float GroupValue(const PhysicsParticleGroup* group, ParticleGroupValue which) const;

  // Group table: slots hold groups or null; a full table grows to
  // (capacity x 3 + 3) / 2 slots.
  int32_t TableInsert(PhysicsParticleGroup* group);
  PhysicsParticleGroup* TableAt(int32_t index) const;
  void TableClear(int32_t index);

  // One solver step of dt seconds under `world`'s gravity, with collisions
  // against its fixtures.
  void Step(b2World& world, float dt);
  // Removes zombie particles and the empty groups that destroy themselves.
  void RemoveZombies();

  float Diameter() const { return 2 * radius; }
  float ParticleMass() const;

  // Particle store, one entry per particle in every array.
  std::vector<b2Vec2> position;  // metres
  std::vector<b2Vec2> velocity;  // metres per second
  std::vector<uint32_t> flags;
  std::vector<PhysicsParticleColour> colour;
  std::vector<int32_t> category;

  std::vector<PhysicsParticleGroup*> groups;  // every live group, owned
  std::vector<PhysicsParticleGroup*> table;   // its size is the capacity
  PhysicsParticleGroupDef pending;

  // System values. Defaults of our own: no maximum, particles of half a
  // metre, unit density, full damping and gravity.
  int32_t maxCount = 0;  // 0: no maximum
  float radius = 0.5f;   // metres
  float density = 1.0f;
  float damping = 1.0f;
  float gravityScale = 1.0f;

 private:
  struct Contact {
    int32_t a, b;
    float weight;  // 1 at the same spot, 0 one diameter apart
    b2Vec2 normal;  // from a to b
  };
  void FindContacts();
  void SolvePressure(float dt);
  void SolveDamping();
  void SolveBodies(b2World& world, float dt);
  void SolveRigid(float dt);
  void DestroyGroup(PhysicsParticleGroup* group);
  // Moves the particles [mid, end) in front of [start, mid), group ranges too.
  void Rotate(int32_t start, int32_t mid, int32_t end);
  // Pushes the point p1 out of a fixture child; true (and the corrected
  // point and the surface point) when it was inside its radius.
  bool Collide(b2Fixture* fixture, int32_t child, b2Vec2 p0, b2Vec2* p1, b2Vec2* surface) const;

  std::vector<Contact> m_contacts;
  std::vector<float> m_weight;
  std::vector<std::pair<uint64_t, int32_t>> m_proxies;
  std::vector<std::pair<b2Fixture*, int32_t>> m_fixtures;
};
