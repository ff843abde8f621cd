// The physics family's joint rows; the particle rows follow from their own
// file.
#include <cstdio>

#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"
#include "world/builtin_args.h"
#include "world/instance.h"
#include "world/object.h"
#include "world/physics_builtins_internal.h"
#include "world/physics_world.h"
#include "world/room.h"

namespace {

constexpr float kPi = 3.14159265358979323846f;

// A joint designator: -1 self, -2 other, an id, else an object index (its
// first instance).
CInstance* designated(int32_t d, CInstance* self, CInstance* other) {
  if (d == -1) return World_AsInstance(self);
  if (d == -2) return World_AsInstance(other);
  // Numbers from 100000 up are instance ids and smaller ones object indexes: 100005 is looked up
  // as an instance, 7 as object 7. Negative numbers other than -1 and -2 name nothing.
  if (d >= 100000) return Instance_Find(d);
  const CObject* o = d >= 0 ? ObjectIndex_Find(d) : nullptr;
  return o != nullptr && o->m_allInstances.first != nullptr ? o->m_allInstances.first->instance : nullptr;
}

// The two instances' physics objects and the world, or false after the
// report: "Unable to find instance", then the row's own message (with a
// world) or W.
struct JointPair {
  // All three are borrowed pointers, and none of them is null once resolvePair has returned true.
  CPhysicsWorld* world;
  CPhysicsObject* a;
  CPhysicsObject* b;
};
bool resolvePair(const char* missingBody, CInstance* self, CInstance* other, int argc, RValue* args, JointPair* out) {
  // Both designators are checked before the world or any body is looked at, so an unknown instance
  // is reported first even in a room without physics.
  for (int k = 0; k < 2; ++k) {
    const int32_t d = WorldArg_Int(argc, args, k);
    if (designated(d, self, other) == nullptr) {
      char text[256];
      std::snprintf(text, sizeof text, "Unable to find instance: %d", d);
      Error_Report(text, false);
      return false;
    }
  }
  CPhysicsWorld* w = Physics_CurrentWorld();
  // A holder whose body is not in the current world counts as none.
  auto bodyOf = [&](int k) -> CPhysicsObject* {
    CPhysicsObject* o = Physics_ObjectOf(designated(WorldArg_Int(argc, args, k), self, other));
    return o != nullptr && o->body != nullptr && w != nullptr && o->BelongsTo(w) ? o : nullptr;
  };
  CPhysicsObject* a = bodyOf(0);
  CPhysicsObject* b = bodyOf(1);
  // With no world bodyOf gives null for both instances, so this test has to come before the body
  // test, or the wrong message would be shown.
  if (w == nullptr) {
    Error_Report(kPhysicsNoWorld, false);
    return false;
  }
  if (a == nullptr || b == nullptr) {
    Error_Report(missingBody, false);
    return false;
  }
  *out = {w, a, b};
  return true;
}

// Arguments 0 and 1 name the two instances in every creating row, so a row's own values start at
// index 2.
float f(int argc, RValue* args, int n) { return WorldArg_Float(argc, args, n); }
bool on(int argc, RValue* args, int n) { return WorldArg_Bool(argc, args, n); }

// A joint-creating row: preset -1, then the new joint's id. `name` begins
// the row's missing-body message.
template <typename Create>
void createJoint(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args, const char* name,
                 Create create) {
  // Set first, so that each failure, whether in resolvePair or in the world's own checks, leaves
  // -1 as the answer.
  RValue_SetReal(result, -1);
  char missingBody[192];
  std::snprintf(missingBody, sizeof missingBody, "%s: An instance does not have an associated physics representation",
                name);
  // The row's callback runs just for a resolved pair, so it may use its pointers without testing
  // them. Arguments from 2 on are read inside it, after the instances have been accepted.
  JointPair p;
  if (resolvePair(missingBody, self, other, argc, args, &p)) RValue_SetReal(result, create(p));
}

// Arguments 2 to 5 are the two anchors in pixels and 6 says whether the joined bodies still
// collide.
void F_PhysicsJointDistanceCreate(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args) {
  createJoint(result, self, other, argc, args, "physics_joint_distance_create", [&](const JointPair& p) {
    return p.world->CreateDistanceJoint(p.a, p.b, f(argc, args, 2), f(argc, args, 3), f(argc, args, 4),
                                        f(argc, args, 5), on(argc, args, 6));
  });
}

void F_PhysicsJointRopeCreate(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args) {
  // The message keeps the name games have always seen.
  createJoint(result, self, other, argc, args, "physics_rope_distance_create", [&](const JointPair& p) {
    return p.world->CreateRopeJoint(p.a, p.b, f(argc, args, 2), f(argc, args, 3), f(argc, args, 4), f(argc, args, 5),
                                    f(argc, args, 6), on(argc, args, 7));
  });
}

void F_PhysicsJointRevoluteCreate(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args) {
  // Games give the limits in degrees and CreateRevoluteJoint takes radians, so 45 is passed on as
  // about 0.785. Motor speed is passed on unchanged.
  const float toRadians = kPi / 180.0f;
  createJoint(result, self, other, argc, args, "physics_joint_revolute_create", [&](const JointPair& p) {
    return p.world->CreateRevoluteJoint(p.a, p.b, f(argc, args, 2), f(argc, args, 3), f(argc, args, 4) * toRadians,
                                        f(argc, args, 5) * toRadians, on(argc, args, 6), f(argc, args, 7),
                                        f(argc, args, 8), on(argc, args, 9), on(argc, args, 10));
  });
}

// The limits are passed on in pixels; CreatePrismaticJoint scales them, so they must not be
// converted here as well.
void F_PhysicsJointPrismaticCreate(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args) {
  createJoint(result, self, other, argc, args, "physics_joint_prismatic_create", [&](const JointPair& p) {
    return p.world->CreatePrismaticJoint(p.a, p.b, f(argc, args, 2), f(argc, args, 3), f(argc, args, 4),
                                         f(argc, args, 5), f(argc, args, 6), f(argc, args, 7), on(argc, args, 8),
                                         f(argc, args, 9), f(argc, args, 10), on(argc, args, 11), on(argc, args, 12));
  });
}

// Arguments 2 to 5 are the fixed ground points and 6 to 9 the attachment points in each body's own
// frame, followed by the ratio and the collide flag.
void F_PhysicsJointPulleyCreate(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args) {
  createJoint(result, self, other, argc, args, "physics_joint_pulley_create", [&](const JointPair& p) {
    return p.world->CreatePulleyJoint(p.a, p.b, f(argc, args, 2), f(argc, args, 3), f(argc, args, 4),
                                      f(argc, args, 5), f(argc, args, 6), f(argc, args, 7), f(argc, args, 8),
                                      f(argc, args, 9), f(argc, args, 10), on(argc, args, 11));
  });
}

// The motor flag comes before its torque and speed here, whereas the revolute and prismatic rows
// take it after them.
void F_PhysicsJointWheelCreate(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args) {
  createJoint(result, self, other, argc, args, "physics_joint_wheel_create", [&](const JointPair& p) {
    return p.world->CreateWheelJoint(p.a, p.b, f(argc, args, 2), f(argc, args, 3), f(argc, args, 4), f(argc, args, 5),
                                     on(argc, args, 6), f(argc, args, 7), f(argc, args, 8), f(argc, args, 9),
                                     f(argc, args, 10), on(argc, args, 11));
  });
}

// The reference angle in argument 4 goes on in degrees, because CreateWeldJoint does the
// conversion itself, unlike the revolute limits.
void F_PhysicsJointWeldCreate(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args) {
  createJoint(result, self, other, argc, args, "physics_joint_weld_create", [&](const JointPair& p) {
    return p.world->CreateWeldJoint(p.a, p.b, f(argc, args, 2), f(argc, args, 3), f(argc, args, 4), f(argc, args, 5),
                                    f(argc, args, 6), on(argc, args, 7));
  });
}

void F_PhysicsJointFrictionCreate(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args) {
  createJoint(result, self, other, argc, args, "physics_joint_friction_create", [&](const JointPair& p) {
    return p.world->CreateFrictionJoint(p.a, p.b, f(argc, args, 2), f(argc, args, 3), f(argc, args, 4),
                                        f(argc, args, 5), on(argc, args, 6));
  });
}

// Takes two joint ids after the instances and has no collide flag, as geared bodies are made not
// to collide through this joint.
void F_PhysicsJointGearCreate(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args) {
  createJoint(result, self, other, argc, args, "physics_joint_gear_create", [&](const JointPair& p) {
    CPhysicsJoint* j1 = CPhysicsJoint_Find(WorldArg_Int(argc, args, 2));
    CPhysicsJoint* j2 = CPhysicsJoint_Find(WorldArg_Int(argc, args, 3));
    // CreateGearJoint would also refuse a null joint, but without a message, so the missing id is
    // reported here.
    if (j1 == nullptr || j2 == nullptr) {
      Error_Report(kPhysicsNoJoint, false);
      return -1;
    }
    return p.world->CreateGearJoint(p.a, p.b, j1, j2, f(argc, args, 4));
  });
}

// The joint named by argument 0, J when there is none.
CPhysicsJoint* jointArg(int argc, RValue* args) {
  // The table holds the joints of every world, so reading, writing and switching motors also reach
  // a joint outside the current world. Deleting does not, as CPhysicsJoint_Delete checks the
  // world.
  CPhysicsJoint* j = CPhysicsJoint_Find(WorldArg_Int(argc, args, 0));
  if (j == nullptr) Error_Report(kPhysicsNoJoint, false);
  return j;
}

void F_PhysicsJointEnableMotor(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  RValue_SetReal(result, 0);
  if (CPhysicsJoint* j = jointArg(argc, args)) j->EnableMotor(on(argc, args, 1));
}

// The 0 set first is the answer for an unknown joint; a kind the joint does not have gives 0 as
// well, but without a report.
void F_PhysicsJointGetValue(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  RValue_SetReal(result, 0);
  if (CPhysicsJoint* j = jointArg(argc, args)) RValue_SetReal(result, j->GetValue(WorldArg_Int(argc, args, 1)));
}

// The result stays 0 whether or not the value was accepted, so a game has to read it back to find
// out.
void F_PhysicsJointSetValue(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  RValue_SetReal(result, 0);
  if (CPhysicsJoint* j = jointArg(argc, args)) j->SetValue(WorldArg_Int(argc, args, 1), f(argc, args, 2));
}

// Needs a current world, since a joint can be destroyed only in the world it belongs to. An
// unknown id is passed over without a report, unlike in the other joint rows, and the result is 0
// in every case.
void F_PhysicsJointDelete(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  RValue_SetReal(result, 0);
  CPhysicsWorld* w = Physics_CurrentWorld();
  if (w == nullptr) {
    Error_Report(kPhysicsNoWorld, false);
    return;
  }
  CPhysicsJoint_Delete(w, WorldArg_Int(argc, args, 0));
}

}  // namespace

// The number in each entry is the row's argument count and must stay one above the highest index
// its function reads: the distance row reads 0 to 6 and is entered with 7.
void Physics_RegisterJointBuiltins() {
  Function_Add("physics_joint_distance_create", F_PhysicsJointDistanceCreate, 7);
  Function_Add("physics_joint_rope_create", F_PhysicsJointRopeCreate, 8);
  Function_Add("physics_joint_revolute_create", F_PhysicsJointRevoluteCreate, 11);
  Function_Add("physics_joint_prismatic_create", F_PhysicsJointPrismaticCreate, 13);
  Function_Add("physics_joint_pulley_create", F_PhysicsJointPulleyCreate, 12);
  Function_Add("physics_joint_wheel_create", F_PhysicsJointWheelCreate, 12);
  Function_Add("physics_joint_weld_create", F_PhysicsJointWeldCreate, 8);
  Function_Add("physics_joint_friction_create", F_PhysicsJointFrictionCreate, 7);
  Function_Add("physics_joint_gear_create", F_PhysicsJointGearCreate, 5);
  Function_Add("physics_joint_enable_motor", F_PhysicsJointEnableMotor, 2);
  Function_Add("physics_joint_get_value", F_PhysicsJointGetValue, 2);
  Function_Add("physics_joint_set_value", F_PhysicsJointSetValue, 3);
  Function_Add("physics_joint_delete", F_PhysicsJointDelete, 1);
  // The particle rows are registered from here, so a caller of this function must not add them a
  // second time.
  Physics_RegisterParticleBuiltins();
}
