// Joints between instances' bodies: creation in the world's units, the
// joint table, and the values game code reads and writes by kind.
#include <cmath>
#include <initializer_list>
#include <map>
#include <vector>

#include "world/physics_builtins_internal.h"
#include "world/physics_world.h"

namespace {

constexpr float kPi = 3.14159265358979323846f;

// Ids are never reused; the map keeps every live record by id.
int32_t s_lastId = 0;
// The records still in it are released at process exit (the library
// joints belong to their worlds).
struct Records {
  // Ids grow with each creation, so walking the map visits records from oldest to newest.
  std::map<int32_t, CPhysicsJoint*> byId;
  ~Records() {
    for (auto& entry : byId) delete entry.second;
  }
};
// The static is built on first use, so the table is ready however early it is first asked for.
std::map<int32_t, CPhysicsJoint*>& table() {
  static Records records;
  return records.byId;
}

void wake(b2Body* body) { body->SetAwake(true); }

// Two distinct bodies of this world; the library asserts on one body.
bool usable(const CPhysicsWorld* world, const CPhysicsObject* a, const CPhysicsObject* b) {
  // Missing bodies and bodies of another world fail without a message from here; only the
  // same-body case goes through Physics_Check.
  if (a == nullptr || b == nullptr || a->body == nullptr || b->body == nullptr) return false;
  if (!a->BelongsTo(world) || !b->BelongsTo(world)) return false;
  return Physics_Check(a->body != b->body, "def->bodyA != def->bodyB");
}

bool finite(float v) { return std::isfinite(v); }

// Positions, angles and values that are not finite would spread through
// the solver into every body they touch.
bool allFinite(std::initializer_list<float> values) {
  // Stops at the first bad value, so one call makes at most one failed check however many values
  // are bad.
  for (float v : values) {
    if (!std::isfinite(v)) return Physics_Check(false, "def->IsValid()");
  }
  return true;
}

}  // namespace

// ---- Creation ----

int32_t CPhysicsWorld::EnterJoint(const b2JointDef& def, int32_t type, float frequency, float dampingRatio) {
  // Creating a joint does not wake its bodies in the library, and two sleeping bodies would ignore
  // the new constraint until something else touched them.
  wake(def.bodyA);
  wake(def.bodyB);
  auto* record = new CPhysicsJoint();
  record->world = this;
  // The library joint belongs to the b2World; the record merely points to it and must be dropped
  // before or together with it.
  record->joint = world.CreateJoint(&def);
  // The first id is 1, so -1 stays free as the creators' failure value.
  record->id = ++s_lastId;
  // The kind has to be remembered here, because rope and distance joints are both b2DistanceJoint
  // underneath and the later casts go by this value.
  record->type = type;
  record->frequency = frequency;
  record->dampingRatio = dampingRatio;
  // ApplySpring reads the joint, its type and both spring values from the record, so it comes
  // after they are set.
  record->ApplySpring();
  table()[record->id] = record;
  return record->id;
}

// Anchors are room positions in pixels, and Initialize takes the length from their distance. At
// scale 0.1, anchors (0,0) and (30,40) lie 50 pixels apart and give a length of 5 metres.
// Frequency 0 makes the joint a rigid rod.
int32_t CPhysicsWorld::CreateDistanceJoint(CPhysicsObject* a, CPhysicsObject* b, float x1, float y1, float x2,
                                           float y2, bool collide) {
  if (!usable(this, a, b)) return -1;
  if (!allFinite({x1, y1, x2, y2})) return -1;
  b2DistanceJointDef def;
  def.Initialize(a->body, b->body, b2Vec2(x1 * scale, y1 * scale), b2Vec2(x2 * scale, y2 * scale));
  def.collideConnected = collide;
  return EnterJoint(def, kJointDistance, 0, 0);
}

// A rope is a distance joint whose lower limit is 0 and which has no stiffness: the bodies move
// freely until they are maxLength apart. ApplySpring has no case for ropes, so the limits set here
// stay as they are.
int32_t CPhysicsWorld::CreateRopeJoint(CPhysicsObject* a, CPhysicsObject* b, float x1, float y1, float x2, float y2,
                                       float maxLength, bool collide) {
  if (!usable(this, a, b)) return -1;
  if (!allFinite({x1, y1, x2, y2})) return -1;
  if (!Physics_Check(finite(maxLength) && maxLength * scale >= 0, "b2IsValid(maxLength) && maxLength >= 0.0f")) {
    return -1;
  }
  b2DistanceJointDef def;
  def.bodyA = a->body;
  def.bodyB = b->body;
  // The definition is filled by hand because Initialize would take the length from the anchors'
  // distance. The library wants anchors in each body's own frame, hence GetLocalPoint.
  def.localAnchorA = a->body->GetLocalPoint(b2Vec2(x1 * scale, y1 * scale));
  def.localAnchorB = b->body->GetLocalPoint(b2Vec2(x2 * scale, y2 * scale));
  def.length = maxLength * scale;
  def.minLength = 0;
  def.maxLength = maxLength * scale;
  def.collideConnected = collide;
  return EnterJoint(def, kJointRope, 0, 0);
}

// The limits come in radians, already converted by the calling row, and count from the angle
// between the bodies at creation.
int32_t CPhysicsWorld::CreateRevoluteJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float lower,
                                           float upper, bool enableLimit, float maxMotorTorque, float motorSpeed,
                                           bool enableMotor, bool collide) {
  if (!usable(this, a, b)) return -1;
  if (!allFinite({x, y, lower, upper, maxMotorTorque, motorSpeed})) return -1;
  // Checked even when the limit is off, since it can be enabled later through SetValue kind 21.
  if (!Physics_Check(lower <= upper, "def->lowerAngle <= def->upperAngle")) return -1;
  b2RevoluteJointDef def;
  def.Initialize(a->body, b->body, b2Vec2(x * scale, y * scale));
  def.lowerAngle = lower;
  def.upperAngle = upper;
  def.enableLimit = enableLimit;
  def.maxMotorTorque = maxMotorTorque;
  def.motorSpeed = motorSpeed;
  def.enableMotor = enableMotor;
  def.collideConnected = collide;
  return EnterJoint(def, kJointRevolute, 0, 0);
}

// The axis is a direction and stays unscaled, while the limits are distances along it and are
// scaled: -50 pixels at scale 0.1 becomes -5 metres.
int32_t CPhysicsWorld::CreatePrismaticJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float axisX,
                                            float axisY, float lower, float upper, bool enableLimit,
                                            float maxMotorForce, float motorSpeed, bool enableMotor, bool collide) {
  if (!usable(this, a, b)) return -1;
  if (!allFinite({x, y, axisX, axisY, lower, upper, maxMotorForce, motorSpeed})) return -1;
  if (!Physics_Check(lower <= upper, "def->lowerTranslation <= def->upperTranslation")) return -1;
  b2PrismaticJointDef def;
  def.Initialize(a->body, b->body, b2Vec2(x * scale, y * scale), b2Vec2(axisX, axisY));
  def.lowerTranslation = lower * scale;
  def.upperTranslation = upper * scale;
  def.enableLimit = enableLimit;
  def.maxMotorForce = maxMotorForce;
  def.motorSpeed = motorSpeed;
  def.enableMotor = enableMotor;
  def.collideConnected = collide;
  return EnterJoint(def, kJointPrismatic, 0, 0);
}

int32_t CPhysicsWorld::CreatePulleyJoint(CPhysicsObject* a, CPhysicsObject* b, float gx1, float gy1, float gx2,
                                         float gy2, float lx1, float ly1, float lx2, float ly2, float ratio,
                                         bool collide) {
  if (!usable(this, a, b)) return -1;
  if (!allFinite({gx1, gy1, gx2, gy2, lx1, ly1, lx2, ly2})) return -1;
  // The library asserts the same condition inside Initialize, so a bad ratio has to be turned away
  // before that call.
  if (!Physics_Check(finite(ratio) && ratio > b2_epsilon, "ratio > b2_epsilon")) return -1;
  b2PulleyJointDef def;
  def.Initialize(a->body, b->body, b2Vec2(gx1 * scale, gy1 * scale), b2Vec2(gx2 * scale, gy2 * scale),
                 b2Mul(a->body->GetTransform(), b2Vec2(lx1, ly1)), b2Mul(b->body->GetTransform(), b2Vec2(lx2, ly2)),
                 ratio);
  def.collideConnected = collide;
  return EnterJoint(def, kJointPulley, 0, 0);
}

// Couples two existing joints, which must be revolute or prismatic because the library accepts no
// others. The gear keeps pointers to both, so it has to be destroyed before either of them;
// CPhysicsJoint_Delete sees to that.
int32_t CPhysicsWorld::CreateGearJoint(CPhysicsObject* a, CPhysicsObject* b, CPhysicsJoint* j1, CPhysicsJoint* j2,
                                       float ratio) {
  auto geared = [](const CPhysicsJoint* j) {
    return j != nullptr && (j->type == kJointRevolute || j->type == kJointPrismatic);
  };
  // This also rules out null joints, which the world check further down dereferences.
  if (!geared(j1) || !geared(j2)) return -1;
  if (!usable(this, a, b)) return -1;
  if (!allFinite({ratio})) return -1;
  // The library walks both joints' bodies; joints of another world would
  // reach bodies that are not this world's.
  if (!Physics_Check(j1->world == this && j2->world == this, "joint1 and joint2 in this world")) return -1;
  b2GearJointDef def;
  def.bodyA = a->body;
  def.bodyB = b->body;
  def.joint1 = j1->joint;
  def.joint2 = j2->joint;
  def.ratio = ratio;
  def.collideConnected = false;
  return EnterJoint(def, kJointGear, 0, 0);
}

int32_t CPhysicsWorld::CreateWeldJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float reference,
                                       float frequency, float dampingRatio, bool collide) {
  if (!usable(this, a, b)) return -1;
  if (!allFinite({x, y, reference, frequency, dampingRatio})) return -1;
  b2WeldJointDef def;
  def.Initialize(a->body, b->body, b2Vec2(x * scale, y * scale));
  // Replaces the angle Initialize measured from the bodies. The argument is in degrees and turns
  // the opposite way to the library's, so 90 becomes about -1.571 radians.
  def.referenceAngle = reference * -kPi / 180.0f;
  def.collideConnected = collide;
  return EnterJoint(def, kJointWeld, frequency, dampingRatio);
}

// The wheel may travel along the axis, held by the spring EnterJoint applies from frequency and
// dampingRatio. No travel limit is set.
int32_t CPhysicsWorld::CreateWheelJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float axisX,
                                        float axisY, bool enableMotor, float maxMotorTorque, float motorSpeed,
                                        float frequency, float dampingRatio, bool collide) {
  if (!usable(this, a, b)) return -1;
  if (!allFinite({x, y, axisX, axisY, maxMotorTorque, motorSpeed, frequency, dampingRatio})) return -1;
  b2WheelJointDef def;
  def.Initialize(a->body, b->body, b2Vec2(x * scale, y * scale), b2Vec2(axisX, axisY));
  def.enableMotor = enableMotor;
  def.maxMotorTorque = maxMotorTorque;
  def.motorSpeed = motorSpeed;
  def.collideConnected = collide;
  return EnterJoint(def, kJointWheel, frequency, dampingRatio);
}

// Resists relative movement of the two bodies up to the given force and torque, which pass through
// without scaling. Just the anchor is converted from pixels.
int32_t CPhysicsWorld::CreateFrictionJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float maxForce,
                                           float maxTorque, bool collide) {
  if (!usable(this, a, b)) return -1;
  if (!allFinite({x, y, maxForce, maxTorque})) return -1;
  b2FrictionJointDef def;
  def.Initialize(a->body, b->body, b2Vec2(x * scale, y * scale));
  def.maxForce = maxForce;
  def.maxTorque = maxTorque;
  def.collideConnected = collide;
  return EnterJoint(def, kJointFriction, 0, 0);
}

// ---- The spring of distance, weld and wheel joints ----

void CPhysicsJoint::ApplySpring() {
  // Converts the stored frequency and damping ratio into the stiffness and damping the library
  // holds. These depend on both bodies' masses at the moment of the call, so a later change of
  // mass has no effect until this runs again.
  b2Body* a = joint->GetBodyA();
  b2Body* b = joint->GetBodyB();
  float stiffness = 0, damping = 0;
  switch (type) {
    case kJointDistance: {
      auto* d = static_cast<b2DistanceJoint*>(joint);
      // With w = 2 * pi * frequency and m the joint mass of the pair, stiffness is m * w * w and
      // damping 2 * m * ratio * w. Two 2 kg bodies give m = 1; at frequency 0.5 and ratio 0.5 that
      // is about 9.87 and 3.14.
      b2LinearStiffness(stiffness, damping, frequency, dampingRatio, a, b);
      // Rigid keeps both limits at the length; a spring needs room to move.
      // Each limit is clamped by the other: the lower one goes first.
      d->SetMinLength(0);
      d->SetMaxLength(frequency > 0 ? b2_maxFloat : d->GetLength());
      if (frequency <= 0) d->SetMinLength(d->GetLength());
      // Zero stiffness with equal limits is what the library solves as a rigid rod. A negative
      // frequency is treated like 0.
      d->SetStiffness(frequency > 0 ? stiffness : 0);
      d->SetDamping(frequency > 0 ? damping : 0);
      break;
    }
    case kJointWeld: {
      auto* w = static_cast<b2WeldJoint*>(joint);
      // A weld's softness is in its angle, so this uses the bodies' rotational inertia instead of
      // their mass. Zero stiffness leaves the weld rigid.
      b2AngularStiffness(stiffness, damping, frequency, dampingRatio, a, b);
      w->SetStiffness(frequency > 0 ? stiffness : 0);
      w->SetDamping(frequency > 0 ? damping : 0);
      break;
    }
    case kJointWheel: {
      auto* w = static_cast<b2WheelJoint*>(joint);
      b2LinearStiffness(stiffness, damping, frequency, dampingRatio, a, b);
      // Unlike a weld, a wheel with zero stiffness is not rigid: it has no spring at all and
      // slides freely along its axis.
      w->SetStiffness(frequency > 0 ? stiffness : 0);
      w->SetDamping(frequency > 0 ? damping : 0);
      break;
    }
    default: break;
  }
}

// ---- Values by kind ----

float CPhysicsJoint::GetValue(int32_t kind) const {
  CPhysicsWorld* current = Physics_CurrentWorld();
  // Without a current world the record's own world gives the units.
  const CPhysicsWorld* units = current != nullptr ? current : world;
  // Lengths and positions are divided by this scale to come back in pixels: 5 metres at scale 0.1
  // reads as 50.
  const float s = units->scale;
  const float inverseCurrent = 1.0f / float(units->updateSpeed);
  const float inverseOwn = 1.0f / float(world->updateSpeed);
  switch (kind) {
    case 0: return joint->GetAnchorA().x / s;
    case 1: return joint->GetAnchorA().y / s;
    case 2: return joint->GetAnchorB().x / s;
    case 3: return joint->GetAnchorB().y / s;
    case 4: return joint->GetReactionForce(inverseCurrent).x;
    case 5: return joint->GetReactionForce(inverseCurrent).y;
    case 6: return joint->GetReactionTorque(inverseCurrent);
    // Kinds 0 to 6 are answered for every joint. From 7 on the answer depends on the joint's type,
    // and a kind the type does not have reads as 0, which a caller cannot tell from a true 0.
    default: break;
  }
  switch (type) {
    case kJointRevolute: {
      auto* r = static_cast<b2RevoluteJoint*>(joint);
      switch (kind) {
        case 7: return r->GetMotorSpeed();
        case 8: return r->GetJointAngle();
        case 9: return r->GetMotorTorque(inverseOwn);
        case 10: return r->GetMaxMotorTorque();
        // The library holds limits in radians and they are read in degrees; SetValue kinds 19 and
        // 20 convert the other way. A limit of 1.5708 reads as about 90.
        case 19: return r->GetLowerLimit() * 180.0f / kPi;
        case 20: return r->GetUpperLimit() * 180.0f / kPi;
        case 21: return r->IsLimitEnabled() ? 1.0f : 0.0f;
        default: return 0;
      }
    }
    case kJointPrismatic: {
      auto* p = static_cast<b2PrismaticJoint*>(joint);
      switch (kind) {
        case 7: return p->GetMotorSpeed();
        case 11: return p->GetJointTranslation() / s;
        case 12: return p->GetJointSpeed();
        case 13: return p->GetMotorForce(inverseOwn);
        case 14: return p->GetMaxMotorForce();
        default: return 0;
      }
    }
    case kJointWheel: {
      auto* w = static_cast<b2WheelJoint*>(joint);
      switch (kind) {
        case 7: return w->GetMotorSpeed();
        case 9: return w->GetMotorTorque(inverseOwn);
        case 10: return w->GetMaxMotorTorque();
        case 11: return w->GetJointTranslation() / s;
        case 12: return w->GetJointAngularSpeed();
        // The library joint knows just stiffness and damping, so ratio and frequency are answered
        // from the record.
        case 17: return dampingRatio;
        case 18: return frequency;
        default: return 0;
      }
    }
    case kJointDistance: {
      auto* d = static_cast<b2DistanceJoint*>(joint);
      switch (kind) {
        case 15: return d->GetLength() / s;
        case 17: return dampingRatio;
        case 18: return frequency;
        default: return 0;
      }
    }
    case kJointPulley: {
      auto* p = static_cast<b2PulleyJoint*>(joint);
      // These are the reference lengths fixed when the pulley was made, not the current lengths of
      // its two sides.
      if (kind == 15) return p->GetLengthA() / s;
      if (kind == 16) return p->GetLengthB() / s;
      return 0;
    }
    case kJointWeld:
      if (kind == 8) return static_cast<b2WeldJoint*>(joint)->GetReferenceAngle();
      if (kind == 17) return dampingRatio;
      if (kind == 18) return frequency;
      return 0;
    case kJointRope:
      // The cast is right because CreateRopeJoint builds a b2DistanceJoint.
      return kind == 22 ? static_cast<b2DistanceJoint*>(joint)->GetMaxLength() / s : 0;
    case kJointFriction: {
      auto* f = static_cast<b2FrictionJoint*>(joint);
      if (kind == 23) return f->GetMaxTorque();
      if (kind == 24) return f->GetMaxForce();
      return 0;
    }
    default: return 0;
  }
}

// Writes one value by the kind numbers GetValue uses, but accepts fewer of them: anchors,
// reactions and measured speeds cannot be set. A kind the type does not accept is ignored without
// a message.
void CPhysicsJoint::SetValue(int32_t kind, float value) {
  if (!Physics_Check(finite(value), "b2IsValid(value)")) return;
  const bool spring = type == kJointDistance || type == kJointWeld || type == kJointWheel;
  // Both spring values are stored on the record and then turned into stiffness and damping
  // together, because each result depends on the frequency.
  if (spring && (kind == 17 || kind == 18)) {
    (kind == 17 ? dampingRatio : frequency) = value;
    ApplySpring();
    return;
  }
  switch (type) {
    case kJointRevolute: {
      auto* r = static_cast<b2RevoluteJoint*>(joint);
      if (kind == 7) {
        // A sleeping body would not follow the new motor speed, so both are woken first, even if
        // the speed is unchanged.
        WakeBodies();
        r->SetMotorSpeed(value);
      } else if (kind == 10) {
        r->SetMaxMotorTorque(value);
      } else if (kind == 19 || kind == 20) {
        // The library takes both limits at once, so the one not being written is read back and
        // kept. With limits of -45 and 45 degrees, a lower limit of 60 is refused; the upper has
        // to be raised first.
        const float lower = kind == 19 ? value * kPi / 180.0f : r->GetLowerLimit();
        const float upper = kind == 20 ? value * kPi / 180.0f : r->GetUpperLimit();
        if (Physics_Check(lower <= upper, "lower <= upper")) r->SetLimits(lower, upper);
      } else if (kind == 21) {
        // The threshold matches the 1 and 0 that GetValue returns for this kind.
        r->EnableLimit(value > 0.5f);
      }
      break;
    }
    case kJointPrismatic: {
      auto* p = static_cast<b2PrismaticJoint*>(joint);
      if (kind == 7) {
        WakeBodies();
        p->SetMotorSpeed(value);
      } else if (kind == 14) {
        p->SetMaxMotorForce(value);
      }
      break;
    }
    case kJointWheel: {
      auto* w = static_cast<b2WheelJoint*>(joint);
      if (kind == 7) {
        WakeBodies();
        w->SetMotorSpeed(value);
      } else if (kind == 10) {
        w->SetMaxMotorTorque(value);
      }
      break;
    }
    case kJointDistance:
      if (kind == 15) {
        static_cast<b2DistanceJoint*>(joint)->SetLength(value);
        ApplySpring();
      }
      break;
    case kJointRope:
      if (kind == 22) {
        auto* d = static_cast<b2DistanceJoint*>(joint);
        d->SetLength(value);
        d->SetMaxLength(value);
      }
      break;
    case kJointFriction: {
      auto* f = static_cast<b2FrictionJoint*>(joint);
      // The library asserts on a negative torque or force, so such values are refused here and the
      // old maximum stays.
      if (kind == 23 && Physics_Check(finite(value) && value >= 0, "b2IsValid(torque) && torque >= 0.0f")) {
        f->SetMaxTorque(value);
      } else if (kind == 24 && Physics_Check(finite(value) && value >= 0, "b2IsValid(force) && force >= 0.0f")) {
        f->SetMaxForce(value);
      }
      break;
    }
    // Pulley and gear joints have nothing to write, and a weld has just the spring pair handled
    // above.
    default: break;
  }
}

void CPhysicsJoint::WakeBodies() {
  wake(joint->GetBodyA());
  wake(joint->GetBodyB());
}

// Revolute, prismatic and wheel joints have a motor; for the other types the call does nothing.
void CPhysicsJoint::EnableMotor(bool flag) {
  switch (type) {
    case kJointRevolute: static_cast<b2RevoluteJoint*>(joint)->EnableMotor(flag); break;
    case kJointPrismatic: static_cast<b2PrismaticJoint*>(joint)->EnableMotor(flag); break;
    case kJointWheel: static_cast<b2WheelJoint*>(joint)->EnableMotor(flag); break;
    default: break;
  }
}

// ---- The table ----

CPhysicsJoint* CPhysicsJoint_Find(int32_t id) {
  auto it = table().find(id);
  return it != table().end() ? it->second : nullptr;
}

// The map is keyed by id, so the way back from a library joint is a walk over the records of every
// world, with a cost that grows with their number.
CPhysicsJoint* CPhysicsJoint_FindByJoint(const b2Joint* joint) {
  for (auto& [id, record] : table()) {
    if (record->joint == joint) return record;
  }
  return nullptr;
}

// Destroys the library joint and its record, and first any gear built on it. Returns false, with
// nothing changed, for an unknown id or a joint of another world.
bool CPhysicsJoint_Delete(CPhysicsWorld* world, int32_t id) {
  CPhysicsJoint* record = CPhysicsJoint_Find(id);
  if (record == nullptr) return false;
  // A joint of another world cannot be destroyed in this one.
  if (!Physics_Check(record->world == world, "joint in this world")) return false;
  if (record->type == kJointRevolute || record->type == kJointPrismatic) {
    // The ids are collected before anything is deleted, because each deletion erases from the
    // table being walked. The recursion goes one level deep: a gear is neither revolute nor
    // prismatic, so it has no dependants of its own to look for.
    std::vector<int32_t> gears;
    for (auto& [gid, g] : table()) {
      if (g->type != kJointGear) continue;
      auto* gear = static_cast<b2GearJoint*>(g->joint);
      if (gear->GetJoint1() == record->joint || gear->GetJoint2() == record->joint) gears.push_back(gid);
    }
    for (int32_t gid : gears) CPhysicsJoint_Delete(world, gid);
  }
  // The record leaves the table before its joint is destroyed, so no lookup can return it with a
  // dangling joint. It is freed last, since its joint pointer is still needed.
  table().erase(id);
  world->world.DestroyJoint(record->joint);
  delete record;
  return true;
}

// Frees the records of one world without destroying their joints, which the library frees along
// with the world. Afterwards the old ids find nothing instead of leading to a world that is gone.
void CPhysicsJoint_ForgetWorld(const CPhysicsWorld* world) {
  for (auto it = table().begin(); it != table().end();) {
    if (it->second->world == world) {
      delete it->second;
      // erase returns the next entry, so the walk goes on without touching the removed one.
      it = table().erase(it);
    } else {
      ++it;
    }
  }
}
