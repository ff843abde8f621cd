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
};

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

// The physics family of built-ins (the world rows built so far).
void Physics_RegisterBuiltins();

// The world's hooks into rooms, the motion phase and the phy_* rows.
void Physics_InstallHooks();
