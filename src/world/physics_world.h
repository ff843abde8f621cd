// A room's physics world on Box2D 2.4: the game's units (pixels, degrees,
// frames) meet the library's (metres, radians, seconds) here and nowhere
// else. The world owns the instances' bodies, the collision categories, the
// contact stack and the contact listener and filter; fixture definitions
// describe shapes that bindings copy into the library.
//
// Box2D 2.4 stands in for a library with 32-bit filter bits and a check
// hook: the 32-bit category and mask of a fixture live in its user data
// (`PhysicsFixtureData`) and a contact filter applies the partner rule; the
// library's own checks are plain assert() calls, so every call whose
// preconditions game input can break is tested first (`Physics_Check`).
#pragma once
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include <box2d/box2d.h>

struct CInstance;
class CRoom;
class CPhysicsWorld;
class CPhysicsDebugRender;
class CPhysicsJoint;
class CPhysicsParticleSystem;
class IBuffer;
struct Texture;
struct TextureEntry;

// What a library fixture carries in its user data: the filter bits of the
// partner rule and the fixture index it belongs to in its body's physics
// object (a chain's edges share one index).
struct PhysicsFixtureData {
  uint32_t category = 0;
  uint32_t mask = 0;
  int32_t index = -1;
};

// A fixture definition: one shape with its material. Points are in metres.
class CPhysicsFixture {
 public:
  CPhysicsFixture();
  ~CPhysicsFixture();

  void SetBoxShape(float halfWidthPx, float halfHeightPx, float scale);
  void SetCircleShape(float radiusPx, float scale);
  void SetCircleRadius(float radiusMetres);  // a circle of that radius at the origin
  void SetEdgeShape(float x1Px, float y1Px, float x2Px, float y2Px, float scale);
  void SetPolygonShape();
  void SetChainShape(bool loop);
  // Polygon: the ninth point and a concave or anti-clockwise outline are
  // refused; chain: always taken; any other shape (a box too): refused.
  bool AddPoint(float x, float y);
  // Builds the library shape from the points; false when it cannot be used
  // (reported). A chain is built afresh at every call.
  bool Finalise(CInstance* instance);

  float linearDamping = 0, angularDamping = 0;
  uint8_t awake = 1;
  std::vector<b2Vec2> points;
  bool hasPointArray = false;  // set by the polygon, chain and edge setters
  uint8_t kinematic = 0;
  uint8_t loop = 0;
  int32_t id = 0;
  int32_t shapeType = -1;  // b2Shape::Type, -1: no shape
  b2CircleShape circle;
  b2PolygonShape polygon;
  b2EdgeShape edge;
  std::vector<b2EdgeShape> chainEdges;  // the finalised chain, two-sided
  float friction = 0.2f, restitution = 0, density = 0;
  bool sensor = false;
  int16_t group = 0;

 private:
  void ClearShape();
};

CPhysicsFixture* CPhysicsFixture_Create();
CPhysicsFixture* CPhysicsFixture_Find(int32_t id);
bool CPhysicsFixture_Delete(int32_t id);
// Releases every definition (shutdown).
void CPhysicsFixture_DeleteAll();

// An instance's body holder.
class CPhysicsObject {
 public:
  CPhysicsObject(CPhysicsWorld* world, b2Body* body, int32_t category, float offsetX, float offsetY);
  // Destroys the body in its own world while that world lives; a holder
  // whose world is gone is only freed.
  ~CPhysicsObject();

  // The next index; `fixtures` are the library fixtures behind it.
  int32_t AddFixture(const std::vector<b2Fixture*>& fixtures);
  bool RemoveFixture(int32_t index);
  bool BelongsTo(const CPhysicsWorld* world) const;
  bool WorldAlive() const;

  void SetLinearVelocity(float vx, float vy);
  void SetAngularVelocityRad(float radiansPerSecond);
  void SetPosition(float x, float y);
  void SetAngleRad(float radians);
  // Dynamic bodies only, woken first; points and vectors in metres.
  void ApplyForce(b2Vec2 point, b2Vec2 force);
  void ApplyImpulse(b2Vec2 point, b2Vec2 impulse);
  void ApplyLocalForce(b2Vec2 localPoint, b2Vec2 localForce);
  void ApplyLocalImpulse(b2Vec2 localPoint, b2Vec2 localImpulse);
  void ApplyTorque(float torque);
  void ApplyAngularImpulse(float impulse);
  void SetMassData(float mass, b2Vec2 localCentre, float inertia);
  // The material of fixture `index` (0 for an unused index); the setters
  // ignore unused indexes.
  float GetDensity(int32_t index) const;
  float GetFriction(int32_t index) const;
  float GetRestitution(int32_t index) const;
  void SetDensity(int32_t index, float value);
  void SetFriction(int32_t index, float value);
  void SetRestitution(int32_t index, float value);
  // The body's fixtures and joints in the current draw colour, every
  // coordinate as metres x factor.
  void DrawDebug(float factor) const;

  CPhysicsWorld* world;
  uint64_t worldSerial;
  b2Body* body;
  float offsetX, offsetY;      // pixels
  float previousX, previousY;  // metres
  int32_t category;
  int32_t fixtureCounter = 0;
  std::unordered_map<int32_t, std::vector<b2Fixture*>> fixtures;
};

// One pair's reports of a frame.
struct PhysicsContactRecord {
  int32_t manifoldCount = 0;
  b2Fixture* fixtureA = nullptr;
  b2Fixture* fixtureB = nullptr;
  b2Manifold manifolds[8];
  struct {
    float normalX, normalY, x1, y1, x2, y2;
  } worldManifolds[8];
};

class CPhysicsWorld {
 public:
  CPhysicsWorld(float scale, int32_t updateSpeed);
  CPhysicsWorld(const CPhysicsWorld& source);
  ~CPhysicsWorld();
  CPhysicsWorld& operator=(const CPhysicsWorld&) = delete;

  void SetGravity(float x, float y);
  void Step(int32_t fps, bool pathsMoved);

  int32_t BindFixture(CPhysicsFixture* definition, CInstance* instance, float offsetXPx, float offsetYPx);
  void DestroyBody(CPhysicsObject* object);
  int32_t AssignCategory(int32_t objectIndex);
  void RefreshFilters();

  void PushContact(b2Contact* contact);
  PhysicsContactRecord* PopContact();
  void DispatchContacts();
  void ForgetFixture(const b2Fixture* fixture);
  int32_t GetContactPointCount(CInstance* instance) const;
  bool GetContactPoint(CInstance* instance, int32_t k, float* x, float* y) const;
  bool GetContactNormal(CInstance* instance, int32_t k, float* x, float* y) const;

  static bool IsAlive(const CPhysicsWorld* world, uint64_t serial);

  // Joints between the bodies of two physics objects, positions in pixels:
  // the new joint's id, or -1 when a check refused it.
  int32_t CreateDistanceJoint(CPhysicsObject* a, CPhysicsObject* b, float x1, float y1, float x2, float y2,
                              bool collide);
  int32_t CreateRopeJoint(CPhysicsObject* a, CPhysicsObject* b, float x1, float y1, float x2, float y2,
                          float maxLength, bool collide);
  int32_t CreateRevoluteJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float lower, float upper,
                              bool enableLimit, float maxMotorTorque, float motorSpeed, bool enableMotor,
                              bool collide);
  int32_t CreatePrismaticJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float axisX, float axisY,
                               float lower, float upper, bool enableLimit, float maxMotorForce, float motorSpeed,
                               bool enableMotor, bool collide);
  int32_t CreatePulleyJoint(CPhysicsObject* a, CPhysicsObject* b, float groundX1, float groundY1, float groundX2,
                            float groundY2, float localX1, float localY1, float localX2, float localY2, float ratio,
                            bool collide);
  int32_t CreateGearJoint(CPhysicsObject* a, CPhysicsObject* b, CPhysicsJoint* joint1, CPhysicsJoint* joint2,
                          float ratio);
  int32_t CreateWeldJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float referenceDegrees,
                          float frequency, float dampingRatio, bool collide);
  int32_t CreateWheelJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float axisX, float axisY,
                           bool enableMotor, float maxMotorTorque, float motorSpeed, float frequency,
                           float dampingRatio, bool collide);
  int32_t CreateFrictionJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float maxForce, float maxTorque,
                              bool collide);

  // Placement test: some fixture of `instance`'s body moved to (x, y)
  // metres at `angle` radians overlaps some fixture of `other`'s body.
  bool TestOverlap(CInstance* instance, CInstance* other, float x, float y, float angle) const;

  // The library's debug view with the phy_debug_render_* flags.
  void DrawDebug(uint32_t flags);

  // Particles and particle groups (physics_particle.cpp): positions in
  // pixels, speeds in pixels per second, colours 0xBBGGRR, alpha 0..1.
  int32_t CreateParticle(uint32_t flags, float x, float y, float vx, float vy, uint32_t colour, float alpha,
                         int32_t category);
  void DestroyParticle(int32_t index);
  int32_t DestroyParticlesInBox(float x, float y, float halfWidth, float halfHeight);
  int32_t DestroyParticlesInCircle(float x, float y, float radius);
  int32_t DestroyParticlesInPolygon(const b2Vec2* pointsPx, int32_t count);
  void SetParticleFlags(int32_t index, uint32_t flags);
  void SetCategoryFlags(int32_t category, uint32_t flags);
  void BeginParticleGroup(uint32_t flags, uint32_t groupFlags, float x, float y, float angleDeg, float vx, float vy,
                          float angularSpeedDeg, uint32_t colour, float alpha, float strength, int32_t category);
  void SetGroupBox(float halfWidth, float halfHeight);
  void SetGroupCircle(float radius);
  void SetGroupPolygon();
  void AddGroupPoint(float x, float y);
  int32_t EndParticleGroup();
  void DeleteParticleGroup(int32_t index);
  void JoinParticleGroups(int32_t a, int32_t b);
  // The group queries of physics_particle_group_get_* in game units; 0 for
  // an index naming no group. `which` is a ParticleGroupValue.
  float GetGroupValue(int32_t index, int which) const;
  void SetGroupFlags(int32_t index, uint32_t flags);
  // Particles first .. end - 1 after the buffer's position (which stays).
  void WriteParticleData(IBuffer* buffer, uint32_t bits, int32_t first, int32_t end) const;
  // A group's index range; false for an index naming no group.
  bool GroupRange(int32_t index, int32_t* first, int32_t* end) const;
  // Each matching particle as one quad of the sprite's frame
  // (physics_particle_draw.cpp); the angle in radians.
  void DrawParticles(uint32_t mask, int32_t category, int32_t sprite, int32_t frame);
  void DrawParticlesExt(uint32_t mask, int32_t category, int32_t sprite, int32_t frame, float xscale, float yscale,
                        float angle, uint32_t colour, float alpha);
  CPhysicsParticleSystem* particles = nullptr;  // owned

  std::vector<PhysicsContactRecord> contacts;  // the stack, its size the capacity
  int32_t contactCount = 0;
  PhysicsContactRecord* currentContact = nullptr;
  b2World world;
  int32_t updateSpeed;
  int32_t iterations = 10;
  float scale;
  uint8_t paused = 0;
  struct Category {
    int32_t key = -1;
    uint32_t bit = 0;
    uint32_t mask = 0;
  } categories[32];
  uint64_t serial;

 private:
  class Listener;
  class Filter;
  struct PairHash {
    size_t operator()(const std::pair<const void*, const void*>& p) const {
      return std::hash<const void*>()(p.first) * 31u ^ std::hash<const void*>()(p.second);
    }
  };
  void Init();
  void PathBodies();
  // Records on the stack by their pair (lower address first), so a report
  // finds its record without walking the stack; valid while a step pushes.
  std::unordered_map<std::pair<const void*, const void*>, int32_t, PairHash> m_recordIndex;
  void FollowBodies();
  Listener* m_listener = nullptr;
  Filter* m_filter = nullptr;
  CPhysicsDebugRender* m_debugRender = nullptr;
  int32_t EnterJoint(const b2JointDef& def, int32_t type, float frequency, float dampingRatio);
};

// Joint kinds as the library numbers them; a rope is a distance joint
// without a lower limit or spring, kept apart by its record.
enum PhysicsJointType : int32_t {
  kJointRevolute = 1,
  kJointPrismatic = 2,
  kJointDistance = 3,
  kJointPulley = 4,
  kJointGear = 6,
  kJointWheel = 7,
  kJointWeld = 8,
  kJointFriction = 9,
  kJointRope = 10,
};

// A joint made by game code, kept by id until deleted. Distance, weld and
// wheel joints keep their spring as frequency and damping ratio, turned
// into the library's stiffness and damping whenever either changes.
class CPhysicsJoint {
 public:
  float GetValue(int32_t kind) const;
  void SetValue(int32_t kind, float value);
  void EnableMotor(bool flag);
  void ApplySpring();
  void WakeBodies();

  CPhysicsWorld* world = nullptr;
  b2Joint* joint = nullptr;
  int32_t id = 0;
  int32_t type = 0;
  float frequency = 0;
  float dampingRatio = 0;
};

CPhysicsJoint* CPhysicsJoint_Find(int32_t id);
CPhysicsJoint* CPhysicsJoint_FindByJoint(const b2Joint* joint);
// Destroys the library joint in `world` with its record, and first every
// gear joint built on it (a gear keeps pointers to its two joints).
bool CPhysicsJoint_Delete(CPhysicsWorld* world, int32_t id);
// Drops every record of `world` without touching the library (the library
// joints die with their world).
void CPhysicsJoint_ForgetWorld(const CPhysicsWorld* world);

// What the debug views draw through (the 2D primitives), and what the
// particles drawn with a sprite frame need of graphics: the texture table's
// entry (null: none), the current draw depth and room in the vertex batch
// (null: none). Null entries draw nothing.
struct PhysicsDrawServices {
  void (*setColour)(int32_t colour);  // 0xBBGGRR, the draw alpha kept
  void (*line)(float x1, float y1, float x2, float y2);
  void (*triangle)(float x1, float y1, float x2, float y2, float x3, float y3, bool outline);
  void (*ellipse)(float x1, float y1, float x2, float y2, bool outline);
  TextureEntry* (*textureEntry)(int id);
  float (*currentDepth)();
  void* (*allocVerts)(int kind, Texture* texture, uint32_t format, int count);
};
extern PhysicsDrawServices g_PhysicsDraw;
// The library's debug renderer for one world.
CPhysicsDebugRender* PhysicsDebugRender_Make(CPhysicsWorld* world);
void PhysicsDebugRender_Free(CPhysicsDebugRender* render);

// The partner rule: a shared non-zero group decides by its sign, otherwise
// each category must meet the other's mask.
bool Physics_ShouldCollide(uint32_t categoryA, uint32_t maskA, int16_t groupA, uint32_t categoryB, uint32_t maskB,
                           int16_t groupB);
// Destroys a library fixture with its user data.
void Physics_DestroyFixture(b2Body* body, b2Fixture* fixture);
// The instance's holder, null without a body.
CPhysicsObject* Physics_ObjectOf(CInstance* instance);

// Routes failed precondition tests to Error_Report (debug mode).
void Physics_InstallErrorHandler();
// True when `ok`; otherwise reports `expression` (with the handler on) and
// tells the caller to skip the library call.
bool Physics_Check(bool ok, const char* expression);

// The library's polygon set-up needs three points that do not weld together
// and an outline with area.
bool Physics_PolygonUsable(const std::vector<b2Vec2>& points);

// The physics family of built-ins.
void Physics_RegisterBuiltins();
// Their joint rows, and their particle rows.
void Physics_RegisterJointBuiltins();
void Physics_RegisterParticleBuiltins();

// The world's hooks into rooms, the motion phase and the phy_* rows.
void Physics_InstallHooks();
