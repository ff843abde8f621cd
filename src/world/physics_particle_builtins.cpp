// The physics family's particle rows: every handler needs the current
// room's world and reports its own prefix without one.
#include <cstdio>
#include <vector>

#include "data/buffer.h"
#include "data/buffer_table.h"
#include "data/ds_containers.h"
#include "data/ds_ids.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"
#include "world/builtin_args.h"
#include "world/physics_builtins_internal.h"
#include "world/physics_particle.h"
#include "world/physics_world.h"

namespace {

// Makes the particle operations callable by name, through handlers that unpack arguments and pass
// them to the current world. A handler first stores a default result, then fetches the world; when
// that fails, the error is reported and the default stands. Most unit conversion happens inside
// CPhysicsWorld, but the radius and the drawing angle are converted here. No state is kept in this
// code: a group under construction lives in the world's pending definition between the begin,
// shape, point and end calls. The table at the bottom ties names to handlers, and the registration
// function hands it over row by row.
constexpr float kPi = 3.14159265358979323846f;

// An argument that was not passed reads as 0, so the args array is never indexed past argc here.
uint32_t argUInt(int argc, RValue* args, int n) { return n < argc ? Arg_GetUInt32(args, n) : 0; }

// The world, or null after "<prefix> The current room does not have...".
CPhysicsWorld* particleWorld(const char* prefix) {
  CPhysicsWorld* w = Physics_CurrentWorld();
  if (w == nullptr) {
    char text[256];
    // Output is bounded by the array size, so a long prefix is cut short instead of overrunning
    // the text. The prefix is the only part that tells the caller which function failed.
    std::snprintf(text, sizeof text, "%s %s", prefix, kPhysicsNoWorld);
    Error_Report(text, false);
  }
  return w;
}

// The buffer of argument n, or null after "Illegal Buffer Index".
IBuffer* bufferArg(int argc, RValue* args, int n) {
  IBuffer* b = Buffer_Get(WorldArg_Int(argc, args, n));
  if (b == nullptr) Error_Report("Illegal Buffer Index", false);
  return b;
}

// Gives the handlers one signature, so that they fit the handler field of the table. Bodies rely
// on the names result, argc and args; the two instance pointers are unnamed because no row uses
// them. The unused marks cover rows that take no arguments, such as the count.
#define PARTICLE_ROW(fn) \
  void fn(RValue* result, CInstance*, CInstance*, [[maybe_unused]] int argc, [[maybe_unused]] RValue* args)

PARTICLE_ROW(F_ParticleCreate) {
  // The preset matches what CreateParticle returns on failure, so -1 means no particle whether the
  // world is missing, a coordinate is not finite or the maximum count is reached.
  RValue_SetReal(result, -1);
  CPhysicsWorld* w = particleWorld("physics_particle_create()");
  if (w == nullptr) return;
  // Arguments run flags, x, y, x speed, y speed, colour, alpha, category. The returned index is a
  // position in the store, so it may name another particle once a step has compacted it.
  const int32_t index = w->CreateParticle(argUInt(argc, args, 0), WorldArg_Float(argc, args, 1),
                                          WorldArg_Float(argc, args, 2), WorldArg_Float(argc, args, 3),
                                          WorldArg_Float(argc, args, 4), argUInt(argc, args, 5) & 0xFFFFFF,
                                          WorldArg_Float(argc, args, 6), WorldArg_Int(argc, args, 7));
  RValue_SetReal(result, index);
}

PARTICLE_ROW(F_ParticleDelete) {
  RValue_SetReal(result, 0);
  if (CPhysicsWorld* w = particleWorld("physics_particle_delete()")) w->DestroyParticle(WorldArg_Int(argc, args, 0));
}

PARTICLE_ROW(F_ParticleDeleteCircle) {
  RValue_SetReal(result, 0);
  if (CPhysicsWorld* w = particleWorld("physics_particle_delete_region_circle()")) {
    // The number of particles marked is dropped here, as in the box and polygon forms; the caller
    // gets 0 either way.
    w->DestroyParticlesInCircle(WorldArg_Float(argc, args, 0), WorldArg_Float(argc, args, 1),
                                WorldArg_Float(argc, args, 2));
  }
}

PARTICLE_ROW(F_ParticleDeleteBox) {
  RValue_SetReal(result, 0);
  if (CPhysicsWorld* w = particleWorld("physics_particle_delete_region_box()")) {
    // The first two arguments are the centre and the last two are half sizes: 100, 50, 20, 10
    // covers x from 80 to 120 and y from 40 to 60.
    w->DestroyParticlesInBox(WorldArg_Float(argc, args, 0), WorldArg_Float(argc, args, 1),
                             WorldArg_Float(argc, args, 2), WorldArg_Float(argc, args, 3));
  }
}

PARTICLE_ROW(F_ParticleDeletePoly) {
  RValue_SetReal(result, 0);
  CPhysicsWorld* w = particleWorld("physics_particle_delete_region_poly()");
  if (w == nullptr) return;
  CDS_List* list = DsList_Lookup(WorldArg_Int(argc, args, 0));
  if (list == nullptr) {
    Error_Report("Data structure with index does not exist.", false);
    return;
  }
  // The list is flat, x then y for each point, and a leftover value at the end is ignored: seven
  // entries give three points.
  const int32_t pairs = list->Size() / 2;
  // An empty list or a single value returns quietly. One or two points do go on, and the polygon
  // check reports them.
  if (pairs == 0) return;
  std::vector<b2Vec2> points;
  // The limit of 8 is the same as kMaxPolygonPoints in the world code; points after the eighth are
  // not read.
  for (int32_t k = 0; k < pairs && k < 8; ++k) {
    // For k = 2 this reads entries 4 and 5, still in pixels; the world applies the scale.
    points.emplace_back(float(Arg_GetReal(list->Get(2 * k), 0)), float(Arg_GetReal(list->Get(2 * k + 1), 0)));
  }
  w->DestroyParticlesInPolygon(points.data(), int32_t(points.size()));
}

PARTICLE_ROW(F_ParticleSetFlags) {
  RValue_SetReal(result, 0);
  if (CPhysicsWorld* w = particleWorld("physics_particle_set_flags()")) {
    // The second argument replaces the particle's flags as a whole, so a caller who wants to add
    // one bit must pass the existing bits along with it.
    w->SetParticleFlags(WorldArg_Int(argc, args, 0), argUInt(argc, args, 1));
  }
}

PARTICLE_ROW(F_ParticleSetCategoryFlags) {
  RValue_SetReal(result, 0);
  if (CPhysicsWorld* w = particleWorld("physics_particle_set_category_flags()")) {
    w->SetCategoryFlags(WorldArg_Int(argc, args, 0), argUInt(argc, args, 1));
  }
}

PARTICLE_ROW(F_ParticleDraw) {
  RValue_SetReal(result, 0);
  if (CPhysicsWorld* w = particleWorld("physics_particles_draw()")) {
    w->DrawParticles(argUInt(argc, args, 0), WorldArg_Int(argc, args, 1), WorldArg_Int(argc, args, 2),
                     WorldArg_Int(argc, args, 3));
  }
}

PARTICLE_ROW(F_ParticleDrawExt) {
  RValue_SetReal(result, 0);
  if (CPhysicsWorld* w = particleWorld("physics_particles_draw()")) {
    // The seventh argument arrives in degrees and is converted here, not in the world: 90 becomes
    // about 1.571. The sign is kept.
    w->DrawParticlesExt(argUInt(argc, args, 0), WorldArg_Int(argc, args, 1), WorldArg_Int(argc, args, 2),
                        WorldArg_Int(argc, args, 3), WorldArg_Float(argc, args, 4), WorldArg_Float(argc, args, 5),
                        WorldArg_Float(argc, args, 6) * kPi / 180.0f, argUInt(argc, args, 7),
                        WorldArg_Float(argc, args, 8));
  }
}

PARTICLE_ROW(F_ParticleCount) {
  RValue_SetReal(result, -1);
  // Particles marked for deletion still count until a step removes them, so a count taken right
  // after a delete is unchanged.
  if (CPhysicsWorld* w = particleWorld("physics_particle_count()")) RValue_SetReal(result, w->particles->Count());
}

PARTICLE_ROW(F_ParticleGetData) {
  // The result stays -1 even when data was written; the data is found only in the buffer. The two
  // other data rows work the same way.
  RValue_SetReal(result, -1);
  CPhysicsWorld* w = particleWorld("physics_particle_data()");
  // The buffer is looked up only when there is a world, which leaves a single null test for both
  // failures.
  IBuffer* b = w != nullptr ? bufferArg(argc, args, 0) : nullptr;
  if (b != nullptr) w->WriteParticleData(b, argUInt(argc, args, 1), 0, w->particles->Count());
}

// Registered with two arguments and reading three: only the arguments
// passed are read, so a call without flags writes nothing.
PARTICLE_ROW(F_ParticleGetDataParticle) {
  RValue_SetReal(result, -1);
  CPhysicsWorld* w = particleWorld("physics_particle_get_data_particle()");
  IBuffer* b = w != nullptr ? bufferArg(argc, args, 1) : nullptr;
  if (b == nullptr || argc < 3) return;
  const int32_t index = WorldArg_Int(argc, args, 0);
  // The largest int32 is refused because index + 1 below would overflow. Any other index past the
  // store is turned away by the range test in WriteParticleData.
  if (index < 0 || index == INT32_MAX) return;
  w->WriteParticleData(b, argUInt(argc, args, 2), index, index + 1);
}

PARTICLE_ROW(F_ParticleGroupBegin) {
  RValue_SetReal(result, 0);
  if (CPhysicsWorld* w = particleWorld("physics_particle_group_begin()")) {
    // Starts the shared pending definition. Nothing is created until the end row runs, so the
    // shape and point rows belong between the two.
    w->BeginParticleGroup(argUInt(argc, args, 0), argUInt(argc, args, 1), WorldArg_Float(argc, args, 2),
                          WorldArg_Float(argc, args, 3), WorldArg_Float(argc, args, 4), WorldArg_Float(argc, args, 5),
                          WorldArg_Float(argc, args, 6), WorldArg_Float(argc, args, 7), argUInt(argc, args, 8),
                          WorldArg_Float(argc, args, 9), WorldArg_Float(argc, args, 10), WorldArg_Int(argc, args, 11));
  }
}

PARTICLE_ROW(F_ParticleGroupCircle) {
  RValue_SetReal(result, 0);
  // Registered with two arguments, but only the first, the radius in pixels, is read.
  if (CPhysicsWorld* w = particleWorld("physics_particle_group_circle()")) w->SetGroupCircle(WorldArg_Float(argc, args, 0));
}

PARTICLE_ROW(F_ParticleGroupBox) {
  RValue_SetReal(result, 0);
  if (CPhysicsWorld* w = particleWorld("physics_particle_group_box()")) {
    // Reads two half sizes although three arguments are registered. The corners become the first
    // four points, so later points extend the box.
    w->SetGroupBox(WorldArg_Float(argc, args, 0), WorldArg_Float(argc, args, 1));
  }
}

PARTICLE_ROW(F_ParticleGroupPolygon) {
  RValue_SetReal(result, 0);
  if (CPhysicsWorld* w = particleWorld("physics_particle_group_polygon()")) w->SetGroupPolygon();
}

PARTICLE_ROW(F_ParticleGroupAddPoint) {
  RValue_SetReal(result, 0);
  if (CPhysicsWorld* w = particleWorld("physics_particle_group_add_point()")) {
    w->AddGroupPoint(WorldArg_Float(argc, args, 0), WorldArg_Float(argc, args, 1));
  }
}

PARTICLE_ROW(F_ParticleGroupEnd) {
  RValue_SetReal(result, -1);
  // The result is the group-table index that the join, delete, query and group data rows expect.
  // It is not a particle index.
  if (CPhysicsWorld* w = particleWorld("physics_particle_group_end()")) RValue_SetReal(result, w->EndParticleGroup());
}

PARTICLE_ROW(F_ParticleGroupJoin) {
  RValue_SetReal(result, 0);
  if (CPhysicsWorld* w = particleWorld("physics_particle_group_join()")) {
    // The first group survives and keeps its index, while the second index stops naming a group.
    // Passing the same index twice changes nothing.
    w->JoinParticleGroups(WorldArg_Int(argc, args, 0), WorldArg_Int(argc, args, 1));
  }
}

PARTICLE_ROW(F_ParticleGroupDelete) {
  RValue_SetReal(result, 0);
  if (CPhysicsWorld* w = particleWorld("physics_particle_group_delete()")) w->DeleteParticleGroup(WorldArg_Int(argc, args, 0));
}

PARTICLE_ROW(F_ParticleGroupGetData) {
  RValue_SetReal(result, -1);
  CPhysicsWorld* w = particleWorld("physics_particle_group_get_data()");
  IBuffer* b = w != nullptr ? bufferArg(argc, args, 1) : nullptr;
  int32_t first = 0, end = 0;
  // The range is fetched fresh on each call because joins and compaction move it. An index that
  // names no group leaves the buffer untouched.
  if (b != nullptr && w->GroupRange(WorldArg_Int(argc, args, 0), &first, &end)) {
    w->WriteParticleData(b, argUInt(argc, args, 2), first, end);
  }
}

PARTICLE_ROW(F_ParticleSetGroupFlags) {
  RValue_SetReal(result, 0);
  if (CPhysicsWorld* w = particleWorld("physics_particle_set_group_flags()")) {
    // These are the group's own flag bits, such as rigid, and are separate from the flags of its
    // particles. The old value is overwritten.
    w->SetGroupFlags(WorldArg_Int(argc, args, 0), argUInt(argc, args, 1));
  }
}

// The group queries: preset -1, then the value (0 for no group).
template <ParticleGroupValue kWhich>
void groupQuery(RValue* result, int argc, RValue* args, const char* prefix) {
  // So -1 points to a missing world, while 0 can mean either no such group or a real value of 0.
  RValue_SetReal(result, -1);
  if (CPhysicsWorld* w = particleWorld(prefix)) {
    RValue_SetReal(result, w->GetGroupValue(WorldArg_Int(argc, args, 0), int(kWhich)));
  }
}
// The statistic is a bare enumerator name, fixed at compile time as the template argument, so a
// misspelt one does not compile. The prefix must be given separately, as it is not derived from
// the name.
#define GROUP_QUERY(fn, which, prefix) \
  PARTICLE_ROW(fn) { groupQuery<ParticleGroupValue::which>(result, argc, args, prefix); }
GROUP_QUERY(F_ParticleGroupCount, kCount, "physics_particle_group_count()")
GROUP_QUERY(F_ParticleGroupMass, kMass, "physics_particle_group_get_mass()")
GROUP_QUERY(F_ParticleGroupInertia, kInertia, "physics_particle_group_get_inertia()")
GROUP_QUERY(F_ParticleGroupCentreX, kCentreX, "physics_particle_group_get_centre_x()")
GROUP_QUERY(F_ParticleGroupCentreY, kCentreY, "physics_particle_group_get_centre_y()")
GROUP_QUERY(F_ParticleGroupVelX, kVelocityX, "physics_particle_group_get_vel_x()")
GROUP_QUERY(F_ParticleGroupVelY, kVelocityY, "physics_particle_group_get_vel_y()")
GROUP_QUERY(F_ParticleGroupAngVel, kAngularVelocity, "physics_particle_group_get_ang_vel()")
GROUP_QUERY(F_ParticleGroupX, kPositionX, "physics_particle_group_get_x()")
GROUP_QUERY(F_ParticleGroupY, kPositionY, "physics_particle_group_get_y()")
GROUP_QUERY(F_ParticleGroupAngle, kAngle, "physics_particle_group_get_angle()")
GROUP_QUERY(F_ParticleGetGroupFlags, kFlags, "physics_particle_get_group_flags()")

// The system values: getters preset -1.
#define SYSTEM_GET(fn, prefix, expr)                            \
  PARTICLE_ROW(fn) {                                            \
    RValue_SetReal(result, -1);                                 \
    if (CPhysicsWorld* w = particleWorld(prefix)) RValue_SetReal(result, (expr)); \
  }
SYSTEM_GET(F_ParticleGetMaxCount, "physics_particle_max_count()", w->particles->maxCount)
SYSTEM_GET(F_ParticleGetRadius, "physics_particle_radius()", w->particles->radius / w->scale)
SYSTEM_GET(F_ParticleGetDensity, "physics_particle_density()", w->particles->density)
SYSTEM_GET(F_ParticleGetDamping, "physics_particle_damping()", w->particles->damping)
SYSTEM_GET(F_ParticleGetGravityScale, "physics_particle_gravity_scale()", w->particles->gravityScale)

PARTICLE_ROW(F_ParticleSetMaxCount) {
  RValue_SetReal(result, 0);
  if (CPhysicsWorld* w = particleWorld("physics_particle_set_max_count()")) {
    // Only the limit is stored; particles beyond a lowered limit are not removed here. It takes
    // effect when new ones are added, and 0 lifts it.
    w->particles->maxCount = WorldArg_Int(argc, args, 0);
  }
}

// A radius that is not a positive number would leave the neighbour grid
// without cells; it is reported and the radius kept.
PARTICLE_ROW(F_ParticleSetRadius) {
  RValue_SetReal(result, 0);
  CPhysicsWorld* w = particleWorld("physics_particle_set_radius()");
  if (w == nullptr) return;
  // The check works on metres, after scaling: 5 pixels at a scale of 0.1 give 0.5.
  const float r = WorldArg_Float(argc, args, 0) * w->scale;
  // A value that is not a number fails both comparisons, and the upper bound also shuts out
  // infinity.
  if (Physics_Check(r > 0 && r < 1.0e6f, "radius > 0")) w->particles->radius = r;
}

// The system values set as given.
#define SYSTEM_SET(fn, prefix, field)                                                          \
  PARTICLE_ROW(fn) {                                                                           \
    RValue_SetReal(result, 0);                                                                 \
    if (CPhysicsWorld* w = particleWorld(prefix)) w->particles->field = WorldArg_Float(argc, args, 0); \
  }
// These three fields have no pixel form, so neither the setters nor their getters apply the scale.
SYSTEM_SET(F_ParticleSetDensity, "physics_particle_set_density()", density)
SYSTEM_SET(F_ParticleSetDamping, "physics_particle_set_damping()", damping)
SYSTEM_SET(F_ParticleSetGravityScale, "physics_particle_set_gravity_scale()", gravityScale)

struct ParticleRow {
  const char* name;
  BuiltinFunction handler;
  // It is handed to Function_Add unchanged, so making it match what a handler reads would change
  // how the function is registered.
  int argCount;  // as registered; five rows read another number
};
// The names here are separate from the prefixes in the handlers, and some differ:
// physics_particle_get_data reports itself as physics_particle_data(). Renaming a row therefore
// leaves its error text as it was.
constexpr ParticleRow kParticleRows[] = {
    {"physics_particle_create", F_ParticleCreate, 8},
    {"physics_particle_delete", F_ParticleDelete, 1},
    {"physics_particle_delete_region_circle", F_ParticleDeleteCircle, 3},
    {"physics_particle_delete_region_box", F_ParticleDeleteBox, 4},
    {"physics_particle_delete_region_poly", F_ParticleDeletePoly, 1},
    {"physics_particle_set_flags", F_ParticleSetFlags, 2},
    {"physics_particle_set_category_flags", F_ParticleSetCategoryFlags, 2},
    {"physics_particle_draw", F_ParticleDraw, 4},
    {"physics_particle_draw_ext", F_ParticleDrawExt, 9},
    {"physics_particle_count", F_ParticleCount, 0},
    {"physics_particle_get_data", F_ParticleGetData, 2},
    {"physics_particle_get_data_particle", F_ParticleGetDataParticle, 2},
    {"physics_particle_group_begin", F_ParticleGroupBegin, 12},
    {"physics_particle_group_circle", F_ParticleGroupCircle, 2},
    {"physics_particle_group_box", F_ParticleGroupBox, 3},
    {"physics_particle_group_polygon", F_ParticleGroupPolygon, 1},
    {"physics_particle_group_add_point", F_ParticleGroupAddPoint, 3},
    {"physics_particle_group_end", F_ParticleGroupEnd, 0},
    {"physics_particle_group_join", F_ParticleGroupJoin, 2},
    {"physics_particle_group_delete", F_ParticleGroupDelete, 1},
    {"physics_particle_group_count", F_ParticleGroupCount, 1},
    {"physics_particle_group_get_data", F_ParticleGroupGetData, 3},
    {"physics_particle_group_get_mass", F_ParticleGroupMass, 1},
    {"physics_particle_group_get_inertia", F_ParticleGroupInertia, 1},
    {"physics_particle_group_get_centre_x", F_ParticleGroupCentreX, 1},
    {"physics_particle_group_get_centre_y", F_ParticleGroupCentreY, 1},
    {"physics_particle_group_get_vel_x", F_ParticleGroupVelX, 1},
    {"physics_particle_group_get_vel_y", F_ParticleGroupVelY, 1},
    {"physics_particle_group_get_ang_vel", F_ParticleGroupAngVel, 1},
    {"physics_particle_group_get_x", F_ParticleGroupX, 1},
    {"physics_particle_group_get_y", F_ParticleGroupY, 1},
    {"physics_particle_group_get_angle", F_ParticleGroupAngle, 1},
    {"physics_particle_set_group_flags", F_ParticleSetGroupFlags, 2},
    {"physics_particle_get_group_flags", F_ParticleGetGroupFlags, 1},
    {"physics_particle_get_max_count", F_ParticleGetMaxCount, 0},
    {"physics_particle_get_radius", F_ParticleGetRadius, 0},
    {"physics_particle_get_density", F_ParticleGetDensity, 0},
    {"physics_particle_get_damping", F_ParticleGetDamping, 0},
    {"physics_particle_get_gravity_scale", F_ParticleGetGravityScale, 0},
    {"physics_particle_set_max_count", F_ParticleSetMaxCount, 1},
    {"physics_particle_set_radius", F_ParticleSetRadius, 1},
    {"physics_particle_set_density", F_ParticleSetDensity, 1},
    {"physics_particle_set_damping", F_ParticleSetDamping, 1},
    {"physics_particle_set_gravity_scale", F_ParticleSetGravityScale, 1},
};

}  // namespace

void Physics_RegisterParticleBuiltins() {
  // No world is needed at this point, because handlers look up the current one when they are
  // called.
  for (const ParticleRow& row : kParticleRows) Function_Add(row.name, row.handler, row.argCount);
}
