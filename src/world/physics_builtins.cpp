// The physics family's world, debug drawing, fixture-definition and body
// rows; every handler works on the world of the current room. The joint
// rows are in physics_joint_builtins.cpp, the particle rows in
// physics_particle_builtins.cpp.
#include <cmath>

#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"
#include "world/builtin_args.h"
#include "world/instance.h"
#include "world/object.h"
#include "world/physics_builtins_internal.h"
#include "world/physics_world.h"
#include "world/room.h"
#include "world/world_phases.h"
#include "world/world_state.h"

namespace {

constexpr float kPi = 3.14159265358979323846f;

uint32_t argUInt(int argc, RValue* args, int n) { return n < argc ? Arg_GetUInt32(args, n) : 0; }

// The default update speed: the game timer's frames per second in
// layer-format games, else the room speed.
int32_t defaultUpdateSpeed() {
  // Without a timer service the speed is 0. A fraction is cut off, so 59.94 gives 59.
  if (g_WorldSettings.layerFormat) {
    const double fps = g_WorldServices.timerGetFps != nullptr ? g_WorldServices.timerGetFps() : 0.0;
    return int32_t(std::trunc(fps));
  }
  // Reads the room unchecked, so the caller must have tested g_RunRoom first.
  return g_RunRoom->speed;
}

// The world for a world-setting row: R without a room, W without a world.
CPhysicsWorld* settingWorld() {
  // The room is tested before the world so that the script gets the more exact message;
  // Physics_CurrentWorld gives null in both cases.
  if (g_RunRoom == nullptr) {
    Error_Report(kPhysicsNoRoom, false);
    return nullptr;
  }
  CPhysicsWorld* w = Physics_CurrentWorld();
  if (w == nullptr) Error_Report(kPhysicsNoWorld, false);
  return w;
}

// The world, W when there is none.
CPhysicsWorld* needWorld() {
  CPhysicsWorld* w = Physics_CurrentWorld();
  if (w == nullptr) Error_Report(kPhysicsNoWorld, false);
  return w;
}

// ---- World and debug drawing ----

void F_PhysicsWorldCreate(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  // The result is preset before anything can fail, so each early return still hands the script a
  // number. The other handlers do the same, with -1 where 0 is a real answer.
  RValue_SetReal(result, 0);
  if (g_RunRoom == nullptr) {
    Error_Report(kPhysicsNoRoom, false);
    return;
  }
  // The negated test below refuses NaN as well as 0 and negative scales.
  const float scale = WorldArg_Float(argc, args, 0);
  // A scale of 0 or less would divide every read-back by zero.
  if (!(scale > 0)) {
    Error_Report("physics_world_create: the scale must be above 0", false);
    return;
  }
  CPhysicsWorld* w = Physics_CurrentWorld();
  if (w == nullptr) {
    // The room holds the pointer, and Physics_CurrentWorld reads it back from there for the other
    // handlers.
    g_RunRoom->physicsWorld = new CPhysicsWorld(scale, defaultUpdateSpeed());
    return;
  }
  // Calling this again keeps the existing world and changes only its scale and update speed.
  // Bodies already in it are not converted, so their pixel positions read differently afterwards.
  w->scale = scale;
  w->updateSpeed = defaultUpdateSpeed();
}

void F_PhysicsWorldGravity(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  RValue_SetReal(result, 0);
  // Gravity goes in as given, without the pixel scale.
  if (CPhysicsWorld* w = settingWorld()) w->SetGravity(WorldArg_Float(argc, args, 0), WorldArg_Float(argc, args, 1));
}

void F_PhysicsWorldUpdateSpeed(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  RValue_SetReal(result, 0);
  // Replaces the default taken from the room or the game timer. A later physics_world_create sets
  // that default again.
  if (CPhysicsWorld* w = settingWorld()) w->updateSpeed = WorldArg_Int(argc, args, 0);
}

void F_PhysicsWorldUpdateIterations(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  RValue_SetReal(result, 0);
  if (CPhysicsWorld* w = settingWorld()) w->iterations = WorldArg_Int(argc, args, 0);
}

void F_PhysicsPauseEnable(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  RValue_SetReal(result, 0);
  CPhysicsWorld* w = Physics_CurrentWorld();
  // A missing room ends here too, with the same message, because the current world is then null.
  if (w == nullptr) {
    Error_Report("physics_pause_enable() The current room does not have a physics world representation", false);
    return;
  }
  w->paused = WorldArg_Bool(argc, args, 0) ? 1 : 0;
}

void F_PhysicsWorldDrawDebug(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  RValue_SetReal(result, 0);
  if (CPhysicsWorld* w = needWorld()) w->DrawDebug(argUInt(argc, args, 0));
}

void F_PhysicsDrawDebug(RValue* result, CInstance* self, CInstance*, int, RValue*) {
  RValue_SetReal(result, 0);
  CPhysicsWorld* w = needWorld();
  if (w == nullptr) return;
  CPhysicsObject* o = Physics_ObjectOf(World_AsInstance(self));
  // The inverse scale turns metres back into pixels: 0.1 gives 10 pixels per metre. A caller
  // without a body in this world draws nothing and reports nothing.
  if (o != nullptr && o->BelongsTo(w)) o->DrawDebug(1.0f / w->scale);
}

// ---- Fixture definitions ----

void F_PhysicsFixtureCreate(RValue* result, CInstance*, CInstance*, int, RValue*) {
  // Scripts hold only the id; the other fixture rows look the definition up by it each time.
  RValue_SetReal(result, CPhysicsFixture_Create()->id);
}

void F_PhysicsFixtureDelete(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  RValue_SetReal(result, 0);
  // The script gets 0 whether or not the id named a definition.
  CPhysicsFixture_Delete(WorldArg_Int(argc, args, 0));
}

// The definition named by argument 0, F when there is none.
CPhysicsFixture* fixtureArg(int argc, RValue* args) {
  CPhysicsFixture* d = CPhysicsFixture_Find(WorldArg_Int(argc, args, 0));
  // Reported here once, so callers only need to return on null.
  if (d == nullptr) Error_Report(kPhysicsNoFixture, false);
  return d;
}

// A material row: argument 1 written into the definition by `set`.
template <typename Set>
void setMaterial(RValue* result, int argc, RValue* args, Set set) {
  RValue_SetReal(result, 0);
  // The setter receives a pointer to argument 1 itself, or to a zero value when it is missing,
  // which is why the lambdas below read index 0. Only the definition changes: fixtures already
  // bound copied their values when they were made.
  if (CPhysicsFixture* d = fixtureArg(argc, args)) set(*d, WorldArg_OrZero(argc, args, 1));
}

void F_PhysicsFixtureSetKinematic(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  // This row can only switch the flag on. BindFixture looks at it only when the density is 0.
  setMaterial(result, argc, args, [](CPhysicsFixture& d, const RValue*) { d.kinematic = 1; });
}
void F_PhysicsFixtureSetAwake(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  // Takes effect when a binding creates a body; adding a fixture to an existing body ignores it.
  setMaterial(result, argc, args, [](CPhysicsFixture& d, const RValue* v) { d.awake = Arg_GetBool(v, 0) ? 1 : 0; });
}
void F_PhysicsFixtureSetDensity(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  // Any number is stored here. BindFixture refuses a negative or non-finite density, so the
  // complaint comes at binding time.
  setMaterial(result, argc, args, [](CPhysicsFixture& d, const RValue* v) { d.density = Arg_GetFloat(v, 0); });
}
void F_PhysicsFixtureSetRestitution(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  setMaterial(result, argc, args, [](CPhysicsFixture& d, const RValue* v) { d.restitution = Arg_GetFloat(v, 0); });
}
void F_PhysicsFixtureSetFriction(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  setMaterial(result, argc, args, [](CPhysicsFixture& d, const RValue* v) { d.friction = Arg_GetFloat(v, 0); });
}
void F_PhysicsFixtureSetCollisionGroup(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  // The group is cut to 16 bits: 70000 is stored as 4464.
  setMaterial(result, argc, args, [](CPhysicsFixture& d, const RValue* v) { d.group = int16_t(Arg_GetInt32(v, 0)); });
}
void F_PhysicsFixtureSetSensor(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  setMaterial(result, argc, args, [](CPhysicsFixture& d, const RValue* v) { d.sensor = Arg_GetBool(v, 0); });
}
void F_PhysicsFixtureSetLinearDamping(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  // Like the angular damping, this is checked and used only when a binding creates the instance's
  // body.
  setMaterial(result, argc, args, [](CPhysicsFixture& d, const RValue* v) { d.linearDamping = Arg_GetFloat(v, 0); });
}
void F_PhysicsFixtureSetAngularDamping(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  setMaterial(result, argc, args,
              [](CPhysicsFixture& d, const RValue* v) { d.angularDamping = Arg_GetFloat(v, 0); });
}

// A shape row that needs the scale: the definition first, then the world.
template <typename Set>
void setScaledShape(RValue* result, int argc, RValue* args, Set set) {
  RValue_SetReal(result, 0);
  // An unknown definition is reported before a missing world, and only one of the two messages
  // appears. Shapes set this way therefore need a world to exist first.
  CPhysicsFixture* d = fixtureArg(argc, args);
  if (d == nullptr) return;
  if (CPhysicsWorld* w = needWorld()) set(*d, w->scale);
}

void F_PhysicsFixtureSetCircleShape(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  setScaledShape(result, argc, args,
                 [&](CPhysicsFixture& d, float s) { d.SetCircleShape(WorldArg_Float(argc, args, 1), s); });
}
void F_PhysicsFixtureSetBoxShape(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  setScaledShape(result, argc, args, [&](CPhysicsFixture& d, float s) {
    d.SetBoxShape(WorldArg_Float(argc, args, 1), WorldArg_Float(argc, args, 2), s);
  });
}
void F_PhysicsFixtureSetEdgeShape(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  setScaledShape(result, argc, args, [&](CPhysicsFixture& d, float s) {
    d.SetEdgeShape(WorldArg_Float(argc, args, 1), WorldArg_Float(argc, args, 2), WorldArg_Float(argc, args, 3),
                   WorldArg_Float(argc, args, 4), s);
  });
}
void F_PhysicsFixtureSetPolygonShape(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  // Needs no scale, since it takes no coordinates; the corners follow one by one through
  // physics_fixture_add_point, which converts them.
  setMaterial(result, argc, args, [](CPhysicsFixture& d, const RValue*) { d.SetPolygonShape(); });
}
void F_PhysicsFixtureSetChainShape(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  // The flag is read from argument 1. As with polygons, the points come in later calls and no
  // world is needed here.
  setMaterial(result, argc, args, [](CPhysicsFixture& d, const RValue* v) { d.SetChainShape(Arg_GetBool(v, 0)); });
}
void F_PhysicsFixtureAddPoint(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  setScaledShape(result, argc, args, [&](CPhysicsFixture& d, float s) {
    // Points are stored in metres: (32, 64) at scale 0.1 becomes about (3.2, 6.4). A later change
    // of the world scale does not convert points already added.
    if (!d.AddPoint(WorldArg_Float(argc, args, 1) * s, WorldArg_Float(argc, args, 2) * s)) {
      Error_Report("The fixture must be a polygon shape, convex, ordered clockwise and have no more than 8 points",
                   false);
    }
  });
}

// Binds the definition to every live instance of the target: the last
// binding's fixture index, -1 when nothing was bound.
void bindTarget(RValue* result, CInstance* self, int argc, RValue* args, float ox, float oy) {
  RValue_SetReal(result, -1);
  CPhysicsFixture* d = fixtureArg(argc, args);
  if (d == nullptr) return;
  CPhysicsWorld* w = Physics_CurrentWorld();
  if (w == nullptr) {
    Error_Report(kPhysicsNoBindWorld, false);
    return;
  }
  CInstance* me = World_AsInstance(self);
  CInstanceIterator it;
  // The caller is passed as both self and other, so either kind of target resolves to it.
  it.Init(WorldArg_Int(argc, args, 1), me, me, false);
  for (CInstance* i = it.Current(); i != nullptr; i = it.Next()) {
    // Instances marked or deactivated get no body or fixture.
    if (i->i_marked || i->i_deactivated) continue;
    // Each pass overwrites the result: when three instances answer 0, 0 and 2, the script gets 2.
    // Indices are counted separately for each instance.
    RValue_SetReal(result, w->BindFixture(d, i, ox, oy));
  }
}

void F_PhysicsFixtureBind(RValue* result, CInstance* self, CInstance*, int argc, RValue* args) {
  bindTarget(result, self, argc, args, 0, 0);
}
void F_PhysicsFixtureBindExt(RValue* result, CInstance* self, CInstance*, int argc, RValue* args) {
  // The offset stays in pixels, because BindFixture combines it with the instance position before
  // scaling.
  bindTarget(result, self, argc, args, WorldArg_Float(argc, args, 2), WorldArg_Float(argc, args, 3));
}

// ---- The calling instance's body ----

// The caller's physics object: I without one; `world` gets the current
// world, W (and null) when `needsWorld` and there is none.
CPhysicsObject* callerBody(CInstance* self, bool needsWorld, CPhysicsWorld** world) {
  CPhysicsObject* o = Physics_ObjectOf(World_AsInstance(self));
  // A holder can outlive its body or its world, so all three states count as having no body.
  // Callers may use o->body without further tests.
  if (o == nullptr || o->body == nullptr || !o->WorldAlive()) {
    Error_Report(kPhysicsNoInstanceBody, false);
    return nullptr;
  }
  *world = Physics_CurrentWorld();
  // With needsWorld false the world may come back null beside a valid object, so those callers
  // must not use it.
  if (needsWorld && *world == nullptr) {
    Error_Report(kPhysicsNoWorld, false);
    return nullptr;
  }
  return o;
}

// A force row: (x, y) in pixels and a vector, handed over in metres.
template <typename Apply>
void applyAt(RValue* result, CInstance* self, int argc, RValue* args, Apply apply) {
  RValue_SetReal(result, 0);
  CPhysicsWorld* w = nullptr;
  // Asking for the world guarantees that w is set whenever an object comes back, so its scale can
  // be read.
  CPhysicsObject* o = callerBody(self, true, &w);
  if (o == nullptr) return;
  const float s = w->scale;
  // Only the point is scaled: (50, 20) at scale 0.1 is applied at (5, 2), while the force or
  // impulse vector goes in unchanged.
  apply(*o, b2Vec2(WorldArg_Float(argc, args, 0) * s, WorldArg_Float(argc, args, 1) * s),
        b2Vec2(WorldArg_Float(argc, args, 2), WorldArg_Float(argc, args, 3)));
}

void F_PhysicsApplyForce(RValue* result, CInstance* self, CInstance*, int argc, RValue* args) {
  applyAt(result, self, argc, args, [](CPhysicsObject& o, b2Vec2 p, b2Vec2 v) { o.ApplyForce(p, v); });
}
void F_PhysicsApplyImpulse(RValue* result, CInstance* self, CInstance*, int argc, RValue* args) {
  applyAt(result, self, argc, args, [](CPhysicsObject& o, b2Vec2 p, b2Vec2 v) { o.ApplyImpulse(p, v); });
}
void F_PhysicsApplyLocalForce(RValue* result, CInstance* self, CInstance*, int argc, RValue* args) {
  // Here the point is measured from the body's origin and both point and vector turn with the
  // body; the object converts them to world space.
  applyAt(result, self, argc, args, [](CPhysicsObject& o, b2Vec2 p, b2Vec2 v) { o.ApplyLocalForce(p, v); });
}
void F_PhysicsApplyLocalImpulse(RValue* result, CInstance* self, CInstance*, int argc, RValue* args) {
  applyAt(result, self, argc, args, [](CPhysicsObject& o, b2Vec2 p, b2Vec2 v) { o.ApplyLocalImpulse(p, v); });
}

void F_PhysicsApplyTorque(RValue* result, CInstance* self, CInstance*, int argc, RValue* args) {
  RValue_SetReal(result, 0);
  CPhysicsWorld* w = nullptr;
  // Kept as games know it: the world is not tested.
  if (CPhysicsObject* o = callerBody(self, false, &w)) o->ApplyTorque(WorldArg_Float(argc, args, 0));
}

void F_PhysicsApplyAngularImpulse(RValue* result, CInstance* self, CInstance*, int argc, RValue* args) {
  RValue_SetReal(result, 0);
  CPhysicsWorld* w = nullptr;
  // The world is not used, but a missing one is reported and stops the impulse.
  if (CPhysicsObject* o = callerBody(self, true, &w)) o->ApplyAngularImpulse(WorldArg_Float(argc, args, 0));
}

void F_PhysicsMassProperties(RValue* result, CInstance* self, CInstance*, int argc, RValue* args) {
  RValue_SetReal(result, 0);
  CPhysicsWorld* w = nullptr;
  CPhysicsObject* o = callerBody(self, true, &w);
  if (o == nullptr) return;
  const float s = w->scale;
  // The centre is converted to metres, while mass and inertia pass unchanged. SetMassData ignores
  // bodies that are not dynamic.
  o->SetMassData(WorldArg_Float(argc, args, 0),
                 b2Vec2(WorldArg_Float(argc, args, 1) * s, WorldArg_Float(argc, args, 2) * s),
                 WorldArg_Float(argc, args, 3));
}

// A material read of fixture index argument 0: preset -1.
template <typename Get>
void getMaterial(RValue* result, CInstance* self, int argc, RValue* args, Get get) {
  // The two failures differ: -1 means the caller has no body, while an index the body does not
  // know reads as 0.
  RValue_SetReal(result, -1);
  CPhysicsWorld* w = nullptr;
  if (CPhysicsObject* o = callerBody(self, false, &w)) RValue_SetReal(result, get(*o, WorldArg_Int(argc, args, 0)));
}

void F_PhysicsGetDensity(RValue* result, CInstance* self, CInstance*, int argc, RValue* args) {
  getMaterial(result, self, argc, args, [](CPhysicsObject& o, int32_t i) { return o.GetDensity(i); });
}
void F_PhysicsGetFriction(RValue* result, CInstance* self, CInstance*, int argc, RValue* args) {
  getMaterial(result, self, argc, args, [](CPhysicsObject& o, int32_t i) { return o.GetFriction(i); });
}
void F_PhysicsGetRestitution(RValue* result, CInstance* self, CInstance*, int argc, RValue* args) {
  getMaterial(result, self, argc, args, [](CPhysicsObject& o, int32_t i) { return o.GetRestitution(i); });
}

template <typename Set>
void setBodyMaterial(RValue* result, CInstance* self, int argc, RValue* args, Set set) {
  RValue_SetReal(result, 0);
  CPhysicsWorld* w = nullptr;
  // Changes the fixtures already on the body, found by the index that binding returned; the
  // definition keeps its own value. An unknown index changes nothing.
  if (CPhysicsObject* o = callerBody(self, false, &w)) set(*o, WorldArg_Int(argc, args, 0), WorldArg_Float(argc, args, 1));
}

void F_PhysicsSetDensity(RValue* result, CInstance* self, CInstance*, int argc, RValue* args) {
  // Also recomputes the body's mass, unlike the friction and restitution rows.
  setBodyMaterial(result, self, argc, args, [](CPhysicsObject& o, int32_t i, float v) { o.SetDensity(i, v); });
}
void F_PhysicsSetFriction(RValue* result, CInstance* self, CInstance*, int argc, RValue* args) {
  setBodyMaterial(result, self, argc, args, [](CPhysicsObject& o, int32_t i, float v) { o.SetFriction(i, v); });
}
void F_PhysicsSetRestitution(RValue* result, CInstance* self, CInstance*, int argc, RValue* args) {
  setBodyMaterial(result, self, argc, args, [](CPhysicsObject& o, int32_t i, float v) { o.SetRestitution(i, v); });
}

void F_PhysicsRemoveFixture(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args) {
  // Stays -1 when no instance with a body in this world was found. Otherwise the last such
  // instance decides between 1 for removed and 0 for an unknown index.
  RValue_SetReal(result, -1);
  CPhysicsWorld* w = Physics_CurrentWorld();
  if (w == nullptr) {
    Error_Report(kPhysicsNoBindWorld, false);
    return;
  }
  const int32_t index = WorldArg_Int(argc, args, 1);
  CInstanceIterator it;
  it.Init(WorldArg_Int(argc, args, 0), World_AsInstance(self), World_AsInstance(other), false);
  for (CInstance* i = it.Current(); i != nullptr; i = it.Next()) {
    if (i->i_marked || i->i_deactivated) continue;
    CPhysicsObject* o = Physics_ObjectOf(i);
    // Needed before RemoveFixture, which uses the holder's world without testing it.
    if (o == nullptr || !o->BelongsTo(w)) continue;
    RValue_SetReal(result, o->RemoveFixture(index) ? 1 : 0);
  }
}

void F_PhysicsTestOverlap(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args) {
  RValue_SetReal(result, 0);
  CInstance* me = World_AsInstance(self);
  // Also catches a null caller, since Physics_ObjectOf gives null for it; the code below reads
  // me->i_id without another test.
  if (Physics_ObjectOf(me) == nullptr) {
    Error_Report(kPhysicsNoInstanceBody, false);
    return;
  }
  CPhysicsWorld* w = needWorld();
  if (w == nullptr) return;
  // The trial position is given in pixels and the angle in degrees; TestOverlap wants metres and
  // radians. At scale 0.1, (200, 50) becomes (20, 5), and 180 degrees becomes about 3.1416.
  const float x = WorldArg_Float(argc, args, 0) * w->scale, y = WorldArg_Float(argc, args, 1) * w->scale;
  const float angle = WorldArg_Float(argc, args, 2) * kPi / 180.0f;
  int32_t target = WorldArg_Int(argc, args, 3);
  // Target -1 stands for the caller and is replaced by its own id. The trial pose is then tested
  // against the caller's current pose.
  if (target == -1) target = me->i_id;
  CInstanceIterator it;
  it.Init(target, me, World_AsInstance(other), false);
  for (CInstance* i = it.Current(); i != nullptr; i = it.Next()) {
    if (i->i_marked || i->i_deactivated) continue;
    // The first hit settles the answer. Instances without a body in this world count as no
    // overlap.
    if (w->TestOverlap(me, i, x, y, angle)) {
      RValue_SetReal(result, 1);
      return;
    }
  }
}

}  // namespace

CPhysicsWorld* Physics_CurrentWorld() {
  // The room stores an untyped pointer, so the cast here must match the type that
  // physics_world_create stores.
  return g_RunRoom != nullptr ? static_cast<CPhysicsWorld*>(g_RunRoom->physicsWorld) : nullptr;
}

// Ties script names to handlers, each with its argument count. The handlers that read arguments go
// through helpers taking argc, so the count is not their only guard.
void Physics_RegisterBuiltins() {
  Function_Add("physics_world_create", F_PhysicsWorldCreate, 1);
  Function_Add("physics_world_gravity", F_PhysicsWorldGravity, 2);
  Function_Add("physics_world_update_speed", F_PhysicsWorldUpdateSpeed, 1);
  Function_Add("physics_world_update_iterations", F_PhysicsWorldUpdateIterations, 1);
  Function_Add("physics_pause_enable", F_PhysicsPauseEnable, 1);
  Function_Add("physics_world_draw_debug", F_PhysicsWorldDrawDebug, 1);
  Function_Add("physics_draw_debug", F_PhysicsDrawDebug, 0);

  Function_Add("physics_fixture_create", F_PhysicsFixtureCreate, 0);
  Function_Add("physics_fixture_delete", F_PhysicsFixtureDelete, 1);
  Function_Add("physics_fixture_set_kinematic", F_PhysicsFixtureSetKinematic, 1);
  Function_Add("physics_fixture_set_awake", F_PhysicsFixtureSetAwake, 2);
  Function_Add("physics_fixture_set_density", F_PhysicsFixtureSetDensity, 2);
  Function_Add("physics_fixture_set_restitution", F_PhysicsFixtureSetRestitution, 2);
  Function_Add("physics_fixture_set_friction", F_PhysicsFixtureSetFriction, 2);
  Function_Add("physics_fixture_set_collision_group", F_PhysicsFixtureSetCollisionGroup, 2);
  Function_Add("physics_fixture_set_sensor", F_PhysicsFixtureSetSensor, 2);
  Function_Add("physics_fixture_set_linear_damping", F_PhysicsFixtureSetLinearDamping, 2);
  Function_Add("physics_fixture_set_angular_damping", F_PhysicsFixtureSetAngularDamping, 2);
  Function_Add("physics_fixture_set_circle_shape", F_PhysicsFixtureSetCircleShape, 2);
  Function_Add("physics_fixture_set_box_shape", F_PhysicsFixtureSetBoxShape, 3);
  Function_Add("physics_fixture_set_edge_shape", F_PhysicsFixtureSetEdgeShape, 5);
  Function_Add("physics_fixture_set_polygon_shape", F_PhysicsFixtureSetPolygonShape, 1);
  Function_Add("physics_fixture_set_chain_shape", F_PhysicsFixtureSetChainShape, 2);
  Function_Add("physics_fixture_add_point", F_PhysicsFixtureAddPoint, 3);
  Function_Add("physics_fixture_bind", F_PhysicsFixtureBind, 2);
  Function_Add("physics_fixture_bind_ext", F_PhysicsFixtureBindExt, 4);

  Function_Add("physics_apply_force", F_PhysicsApplyForce, 4);
  Function_Add("physics_apply_impulse", F_PhysicsApplyImpulse, 4);
  Function_Add("physics_apply_local_force", F_PhysicsApplyLocalForce, 4);
  Function_Add("physics_apply_local_impulse", F_PhysicsApplyLocalImpulse, 4);
  Function_Add("physics_apply_torque", F_PhysicsApplyTorque, 1);
  Function_Add("physics_apply_angular_impulse", F_PhysicsApplyAngularImpulse, 1);
  Function_Add("physics_mass_properties", F_PhysicsMassProperties, 4);
  Function_Add("physics_get_density", F_PhysicsGetDensity, 1);
  Function_Add("physics_get_friction", F_PhysicsGetFriction, 1);
  Function_Add("physics_get_restitution", F_PhysicsGetRestitution, 1);
  Function_Add("physics_set_density", F_PhysicsSetDensity, 2);
  Function_Add("physics_set_friction", F_PhysicsSetFriction, 2);
  Function_Add("physics_set_restitution", F_PhysicsSetRestitution, 2);
  Function_Add("physics_remove_fixture", F_PhysicsRemoveFixture, 2);
  Function_Add("physics_test_overlap", F_PhysicsTestOverlap, 4);

  // The joint rows are registered from here, so start-up needs only this one call for both groups.
  Physics_RegisterJointBuiltins();
}
