// The per-instance built-in variable rows, ids 0..85 in registration order.
#include "world/instance_variables.h"

#include <cmath>

#include "base/convert.h"
#include "graphics/sprite.h"
#include "vm/builtin_variables.h"
#include "vm/error.h"
#include "vm/rvalue.h"
#include "vm/value_convert.h"
#include "world/instance.h"
#include "world/object.h"
#include "world/room.h"
#include "world/world_state.h"

// Starts with every hook null. Each row below tests its hook before calling it and otherwise falls
// back to a fixed value, skips the step or reports failure.
InstanceVariableHooks g_InstanceVariableHooks = {};

namespace {

// Kept in single precision so that the angle conversions of the physics rows are done in float and
// widened only at the end.
constexpr float kPi = 3.1415927f;
constexpr float k180 = 180.0f;

// ---- Conversions of the assigned value ----

double num(RValue* v) { return RValue_Kind(v) == VALUE_REAL ? v->val : RValue_GetReal(v); }
// Narrowing to float can change a later rounding. 2.50000001 becomes 2.5 as a float, which roundF
// takes to 2 (halves to even), while roundOf rounds the double to 3.
float f32(RValue* v) { return float(num(v)); }
int32_t roundOf(RValue* v) { return World_RoundInt(num(v)); }
int32_t roundF(RValue* v) { return World_RoundInt(double(f32(v))); }
// Because the value is rounded first, 0.5 counts as false and 0.6 as true; -1 is true as well.
bool nonzero(RValue* v) { return roundF(v) != 0; }
// Differs from nonzero() for negative numbers: -1 is false here. Exactly 0.5 is false in both.
bool half(RValue* v) { return num(v) > 0.5; }

// Releases whatever the output held before overwriting it. It returns true so that a getter can
// end in one expression: no instance gives false, otherwise the value is stored.
bool put(RValue* out, double d) {
  RValue_Free(out);
  RValue_SetReal(out, d);
  return true;
}

// ---- Field rows by member pointer ----

template <float CInstance::*F>
bool getFloat(CInstance* self, int32_t, RValue* out) {
  // A `self` that does not resolve to an instance makes the row return false and leaves `out`
  // untouched. The other instance rows treat it the same way.
  CInstance* i = World_AsInstance(self);
  return i != nullptr && put(out, double(i->*F));
}
// Writes the field and nothing else, so it suits only fields with no dependent state. Fields that
// need an update on change go through setStored or a setter of their own.
template <float CInstance::*F>
bool setFloat(CInstance* self, int32_t, RValue* v) {
  CInstance* i = World_AsInstance(self);
  if (i == nullptr) return false;
  i->*F = f32(v);
  return true;
}
template <int32_t CInstance::*F>
bool getInt(CInstance* self, int32_t, RValue* out) {
  CInstance* i = World_AsInstance(self);
  return i != nullptr && put(out, double(i->*F));
}
// Stores a whole number rounded from the float form of the value, so 2.6 is kept as 3.
template <int32_t CInstance::*F>
bool setIntRounded(CInstance* self, int32_t, RValue* v) {
  CInstance* i = World_AsInstance(self);
  if (i == nullptr) return false;
  i->*F = roundF(v);
  return true;
}
template <uint8_t CInstance::*F>
bool getFlag(CInstance* self, int32_t, RValue* out) {
  CInstance* i = World_AsInstance(self);
  // Any nonzero byte reads as exactly 1, whatever value the flag holds internally.
  return i != nullptr && put(out, i->*F != 0 ? 1.0 : 0.0);
}
template <uint8_t CInstance::*F>
bool setFlagNonzero(CInstance* self, int32_t, RValue* v) {
  CInstance* i = World_AsInstance(self);
  if (i == nullptr) return false;
  i->*F = nonzero(v) ? 1 : 0;
  return true;
}
// Unlike setFlagNonzero, a negative value clears the flag: -1 gives 0 here but 1 there. 0.6 rounds
// to 1 and sets it in both.
template <uint8_t CInstance::*F>
bool setFlagAtLeastOne(CInstance* self, int32_t, RValue* v) {
  CInstance* i = World_AsInstance(self);
  if (i == nullptr) return false;
  i->*F = roundOf(v) >= 1 ? 1 : 0;
  return true;
}

// A float setter that hands the converted value to one store routine, and
// the routines: what the interpreter's field form calls for the same write.
template <void (*Store)(CInstance*, float)>
bool setStored(CInstance* self, int32_t, RValue* v) {
  CInstance* i = World_AsInstance(self);
  if (i == nullptr) return false;
  // The same Store pointer is recorded in the row's field description by addStoredFloat, so both
  // ways of writing run the same routine.
  Store(i, f32(v));
  return true;
}
// Turns a member setter into a plain function, the form that setStored takes as a template
// argument and the field description holds as a pointer.
template <void (CInstance::*S)(float)>
void storeThrough(CInstance* i, float f) {
  (i->*S)(f);
}

// ---- Position, motion, alarms ----

void storeX(CInstance* i, float x) { i->SetPosition(x, i->i_y); }
// Both coordinates go through SetPosition with the other one unchanged, rather than writing the
// field directly.
void storeY(CInstance* i, float y) { i->SetPosition(i->i_x, y); }

// ---- Float field rows: the accessors and the field form the interpreter's
// row forms use (BuiltinVariableFloatField); each pairs the getter with the
// field it reads and the setter with the store it does, so the two agree.

template <float CInstance::*F>
float* floatField(CInstance* self) {
  // Gives the address inside the instance itself, so it is good only as long as that instance
  // lives. Null means there was no instance.
  CInstance* i = World_AsInstance(self);
  return i != nullptr ? &(i->*F) : nullptr;
}
// Describes the row just added, if it was added.
void describeLastRow(int32_t countBefore, const BuiltinVariableFloatField& field) {
  // The count before adding is also the index of the new row. Unless the count grew by exactly
  // one, nothing is described, so a row that was not added cannot attach its description to
  // another.
  if (BuiltinVariable_Count() == countBefore + 1) BuiltinVariable_SetFloatField(countBefore, field);
}
template <float CInstance::*F>
void addPlainFloat(const char* name) {
  // Must be read before BuiltinVariable_Add, as describeLastRow compares against it. The
  // description has no store routine because the setter is a bare field write.
  const int32_t before = BuiltinVariable_Count();
  BuiltinVariable_Add(name, getFloat<F>, setFloat<F>);
  describeLastRow(before, {floatField<F>, nullptr, BuiltinVariableFloatSet::kPlain});
}
template <float CInstance::*F, void (*Store)(CInstance*, float)>
void addStoredFloat(const char* name) {
  const int32_t before = BuiltinVariable_Count();
  // The getter reads the field F directly while writes go to Store, so F has to be the field that
  // Store updates.
  BuiltinVariable_Add(name, getFloat<F>, setStored<Store>);
  describeLastRow(before, {floatField<F>, Store, BuiltinVariableFloatSet::kStore});
}
// A field read as a float whose setter does more than a store.
template <float CInstance::*F>
void addFloatRead(const char* name, BuiltinVariableAccessor setter) {
  const int32_t before = BuiltinVariable_Count();
  BuiltinVariable_Add(name, getFloat<F>, setter);
  // Marked kAccessor with no store routine, so the description offers the direct address for
  // reading while the setter stays responsible for writes.
  describeLastRow(before, {floatField<F>, nullptr, BuiltinVariableFloatSet::kAccessor});
}

// Elements 0..11; any other index, the missing one included, is element 0.
int32_t alarmElement(int32_t index) { return index >= 0 && index < INSTANCE_ALARM_COUNT ? index : 0; }
bool getAlarm(CInstance* self, int32_t index, RValue* out) {
  CInstance* i = World_AsInstance(self);
  // An index of -1 or one past the last alarm reads alarm 0 instead of failing.
  return i != nullptr && put(out, double(i->GetAlarm(alarmElement(index))));
}
bool setAlarm(CInstance* self, int32_t index, RValue* v) {
  CInstance* i = World_AsInstance(self);
  if (i == nullptr) return false;
  // The index is mapped as in the getter, so an out-of-range write changes alarm 0. The value is
  // rounded through float, and 2.5 becomes 2.
  i->SetAlarm(alarmElement(index), roundF(v));
  return true;
}

bool getPathEndAction(CInstance* self, int32_t, RValue* out) {
  CInstance* i = World_AsInstance(self);
  return i != nullptr && put(out, double(i->GetPathEndAction()));
}
bool setPathEndAction(CInstance* self, int32_t, RValue* v) {
  CInstance* i = World_AsInstance(self);
  if (i == nullptr) return false;
  i->SetPathEndAction(roundF(v));
  return true;
}

bool getObjectIndex(CInstance* self, int32_t, RValue* out) {
  CInstance* i = World_AsInstance(self);
  return i != nullptr && put(out, double(i->i_objindex));
}

bool setDepth(CInstance* self, int32_t, RValue* v) {
  CInstance* i = World_AsInstance(self);
  if (i == nullptr) return false;
  const float d = f32(v);
  // Writing the depth it already has skips both the hook and the queue, so repeated assignments
  // cost nothing.
  if (d == i->i_depth) return true;
  i->i_depth = d;
  // The new depth is stored first so the hook sees it. AddUnique then queues the instance, once
  // even if its depth changes several times.
  if (g_InstanceVariableHooks.depthChanged != nullptr) g_InstanceVariableHooks.depthChanged(i);
  g_DepthChangeQueue.AddUnique(i);
  return true;
}

bool setLayer(CInstance* self, int32_t, RValue* v) {
  CInstance* i = World_AsInstance(self);
  if (i == nullptr) return false;
  const double n = num(v);
  // Runs while i_layerId still names the old layer, before the fields below are overwritten.
  if (g_RoomInstanceHooks.removeFromLayer != nullptr) g_RoomInstanceHooks.removeFromLayer(g_RunRoom, i);
  // Cleared first and set again only when the hook reports success. After a failed add the new id
  // stays in i_layerId, but getLayerRow reads -1 because the instance is on no layer.
  i->i_onLayer = 0;
  i->i_layerId = Double_ToInt32Indefinite(n);
  if (g_InstanceVariableHooks.addToLayer != nullptr && g_InstanceVariableHooks.addToLayer(i->i_layerId, i)) {
    i->i_onLayer = 1;
  }
  return true;
}

// ---- Bounding box ----

template <int32_t Edge>
bool getBBox(CInstance* self, int32_t, RValue* out) {
  CInstance* i = World_AsInstance(self);
  if (i == nullptr) return false;
  // The box is worked out only when it is read after a change. Without the hook the last stored
  // edges are returned.
  if (i->i_bboxDirty && g_InstanceVariableHooks.computeBoundingBox != nullptr) {
    g_InstanceVariableHooks.computeBoundingBox(i);
  }
  // The order left, right, top, bottom fixes the meaning of the template argument, 0 to 3, used
  // when the bbox rows are registered.
  const int32_t edges[4] = {i->i_bbox.left, i->i_bbox.right, i->i_bbox.top, i->i_bbox.bottom};
  return put(out, double(edges[Edge]));
}

// ---- Sprite and image ----

bool setSpriteIndex(CInstance* self, int32_t, RValue* v) {
  CInstance* i = World_AsInstance(self);
  if (i == nullptr) return false;
  // Converted by RValue_GetInt32 and not by the rounding helpers the mask and timeline rows use.
  // SetSpriteIndex does the store, so no field is written here.
  i->SetSpriteIndex(RValue_GetInt32(v));
  return true;
}

bool getImageSingle(CInstance* self, int32_t, RValue* out) {
  CInstance* i = World_AsInstance(self);
  // An animating instance reads -1 and a stopped one its image index, which mirrors what the
  // setter accepts.
  return i != nullptr && put(out, i->i_imagespeed != 0 ? -1.0 : double(i->i_imageindex));
}
bool setImageSingle(CInstance* self, int32_t, RValue* v) {
  CInstance* i = World_AsInstance(self);
  if (i == nullptr) return false;
  const double n = num(v);
  // A negative value restarts the animation at speed 1 and keeps the current image. Writing 3
  // stops it on image 3, and reading it back gives 3.
  if (n < 0) {
    i->i_imagespeed = 1;
  } else {
    i->i_imagespeed = 0;
    i->i_imageindex = float(n);
  }
  return true;
}

bool getImageNumber(CInstance* self, int32_t, RValue* out) {
  CInstance* i = World_AsInstance(self);
  return i != nullptr && put(out, double(i->GetImageNumber()));
}

// Sprite size and origin times the scale, in single precision; 0 without a sprite.
enum SpriteMeasure { kWidth, kHeight, kOriginX, kOriginY };
template <SpriteMeasure M>
bool getSpriteMeasure(CInstance* self, int32_t, RValue* out) {
  CInstance* i = World_AsInstance(self);
  if (i == nullptr) return false;
  // Checking that the sprite exists before fetching its data lets an unset or deleted sprite read
  // as 0 rather than fail.
  CSprite* s = Sprite_Exists(i->i_spriteindex) ? Sprite_Data(i->i_spriteindex) : nullptr;
  if (s == nullptr) return put(out, 0.0);
  float r = 0;
  switch (M) {
    // The sign of the scale is kept: a sprite 32 wide at scale -1.5 reads as -48.
    case kWidth: r = float(s->width) * i->i_imagescalex; break;
    case kHeight: r = float(s->height) * i->i_imagescaley; break;
    case kOriginX: r = float(s->originX) * i->i_imagescalex; break;
    case kOriginY: r = float(s->originY) * i->i_imagescaley; break;
  }
  return put(out, double(r));
}

bool getImageBlend(CInstance* self, int32_t, RValue* out) {
  CInstance* i = World_AsInstance(self);
  return i != nullptr && put(out, double(i->i_imageblend));
}
bool setImageBlend(CInstance* self, int32_t, RValue* v) {
  CInstance* i = World_AsInstance(self);
  if (i == nullptr) return false;
  // Rounded as a signed number and then reinterpreted, so -1 becomes 4294967295. The value passes
  // through float, which holds whole numbers up to 16777216 exactly, enough for any 24-bit colour.
  i->i_imageblend = uint32_t(roundF(v));
  return true;
}

bool setMaskIndex(CInstance* self, int32_t, RValue* v) {
  CInstance* i = World_AsInstance(self);
  if (i == nullptr) return false;
  i->SetMaskIndex(roundF(v));
  return true;
}

// ---- Rows that read globals ----

bool getAsyncLoad(CInstance*, int32_t, RValue* out) {
  // Without its hook the row still succeeds and reads -1. The event and purchase rows below do the
  // same, while the display and time rows fall back to 0.
  return put(out, g_InstanceVariableHooks.asyncLoad ? double(g_InstanceVariableHooks.asyncLoad()) : -1.0);
}
bool getEventData(CInstance*, int32_t, RValue* out) {
  return put(out, g_InstanceVariableHooks.eventData ? double(g_InstanceVariableHooks.eventData()) : -1.0);
}
bool getIapData(CInstance*, int32_t, RValue* out) {
  return put(out, g_InstanceVariableHooks.iapData ? double(g_InstanceVariableHooks.iapData()) : -1.0);
}
bool getDisplayAa(CInstance*, int32_t, RValue* out) {
  const auto support = g_InstanceVariableHooks.multisampleSupport;
  return put(out, support != nullptr ? double(support()) : 0.0);
}
bool getDeltaTime(CInstance*, int32_t, RValue* out) {
  return put(out, g_InstanceVariableHooks.deltaTime ? double(g_InstanceVariableHooks.deltaTime()) : 0.0);
}
bool getWebglEnabled(CInstance*, int32_t, RValue* out) { return put(out, 1.0); }

// ---- Physics ----

// The room's physics world scale (metres per pixel); false without one.
bool roomWorld(float* scale) {
  // Leaves `scale` unwritten on failure, so callers must test the result before using it.
  if (g_RunRoom == nullptr || g_RunRoom->physicsWorld == nullptr) return false;
  *scale = g_RunRoom->pixelsToMetres;
  return true;
}

bool readBody(CInstance* i, PhysicsBodyState* state) {
  // A null instance, a missing hook and an instance without a body all end in the same false,
  // which the setters turn into an error and the getters into a failed read.
  return i != nullptr && g_InstanceVariableHooks.readBody != nullptr && g_InstanceVariableHooks.readBody(i, state);
}

// r, the steps per second the speed rows scale by.
double stepsPerSecond() {
  // The layer format takes its rate from the timer service, other rooms from their own speed.
  // Without a source the rate is 0.
  if (g_WorldSettings.layerFormat) return g_WorldServices.timerGetFps ? g_WorldServices.timerGetFps() : 0.0;
  return g_RunRoom != nullptr ? double(g_RunRoom->speed) : 0.0;
}

// `b` matters only for writes that carry a pair, such as position and velocity; single values
// leave it at 0. Without the hook the write is dropped without a report.
void writeBody(CInstance* i, PhysicsBodyWrite what, float a, float b = 0) {
  if (g_InstanceVariableHooks.writeBody != nullptr) g_InstanceVariableHooks.writeBody(i, what, a, b);
}

// The two errors of a physics setter; the world test comes first.
bool physicsSetter(CInstance* self, bool needsWorld, float* scale, PhysicsBodyState* body, CInstance** out) {
  CInstance* i = World_AsInstance(self);
  if (needsWorld && !roomWorld(scale)) {
    Error_Runtime("Can not set any physics properties as physics has not been in this room.");
    return false;
  }
  if (!readBody(i, body)) {
    Error_Runtime("Can not set the physics property for object \"%s\", as physics have not been enabled for this object.",
                  i != nullptr ? Object_GetName(i->i_objindex) : "<undefined>");
    return false;
  }
  *out = i;
  return true;
}

// The quantities the getters report.
enum PhysicsQuantity {
  kRotation,
  kPositionX,
  kPositionY,
  kAngularVelocity,
  kLinearVelocityX,
  kLinearVelocityY,
  kSpeedX,
  kSpeedY,
  kAngularDamping,
  kLinearDamping,
  kBullet,
  kFixedRotation,
  kActive,
  kMass,
  kInertia,
  kComX,
  kComY,
  kSpeed,
  kDynamic,
  kKinematic,
  kSleeping,
  kPreviousX,
  kPreviousY,
};

// Lists the quantities that physicsValue divides by the scale. A new one that uses the scale must
// be added here, or it would be divided by 1 and come out in metres.
bool needsWorld(PhysicsQuantity q) {
  switch (q) {
    case kPositionX: case kPositionY: case kLinearVelocityX: case kLinearVelocityY: case kSpeedX: case kSpeedY:
    case kComX: case kComY: case kSpeed: case kPreviousX: case kPreviousY:
      return true;
    default:
      return false;
  }
}

bool physicsValue(CInstance* self, PhysicsQuantity q, double* result) {
  float s = 1;
  // Quantities that need no scale skip this test and depend only on the body. A failed read gives
  // no error message, unlike the setters.
  if (needsWorld(q) && !roomWorld(&s)) return false;
  PhysicsBodyState b;
  if (!readBody(World_AsInstance(self), &b)) return false;
  switch (q) {
    // Radians to degrees in single precision: 1.5707964 reads as 90.
    case kRotation: *result = double(b.angle * k180 / kPi); break;
    // Metres to pixels: at 0.1 metres per pixel, a body at 5 reads as 50.
    case kPositionX: *result = double(b.x / s); break;
    case kPositionY: *result = double(b.y / s); break;
    case kAngularVelocity: *result = double(b.angularVelocity * k180 / kPi); break;
    case kLinearVelocityX: *result = double(b.linearVelocityX / s); break;
    case kLinearVelocityY: *result = double(b.linearVelocityY / s); break;
    // Takes metres per second to pixels per step. A velocity of 3 at 0.1 metres per pixel is 30
    // pixels per second, or 0.5 per step at 60 steps.
    case kSpeedX: *result = double(b.linearVelocityX / s) / stepsPerSecond(); break;
    case kSpeedY: *result = double(b.linearVelocityY / s) / stepsPerSecond(); break;
    case kAngularDamping: *result = double(b.angularDamping); break;
    case kLinearDamping: *result = double(b.linearDamping); break;
    case kBullet: *result = b.bullet ? 1 : 0; break;
    case kFixedRotation: *result = b.fixedRotation ? 1 : 0; break;
    case kActive: *result = b.active ? 1 : 0; break;
    case kMass: *result = double(b.mass); break;
    // Adds the mass times the squared distance of the centre of mass from the body's local origin.
    // Inertia 3, mass 2 and a centre at (1, 0) give 3 + 2 * 1 = 5.
    case kInertia:
      *result = double(b.inertia + b.mass * (b.localCentreX * b.localCentreX + b.localCentreY * b.localCentreY));
      break;
    case kComX: *result = double(b.worldCentreX / s); break;
    case kComY: *result = double(b.worldCentreY / s); break;
    case kSpeed: {
      // Each component is narrowed to float before squaring, so the length is worked out in single
      // precision: 3 and 4 per step give 5.
      const float x = float(double(b.linearVelocityX / s) / stepsPerSecond());
      const float y = float(double(b.linearVelocityY / s) / stepsPerSecond());
      *result = double(std::sqrt(x * x + y * y));
      break;
    }
    // Type 2 is dynamic and 1 kinematic. A body of type 0 reads 0 in both rows.
    case kDynamic: *result = b.type == 2 ? 1 : 0; break;
    case kKinematic: *result = b.type == 1 ? 1 : 0; break;
    case kSleeping: *result = b.awake ? 0 : 1; break;
    case kPreviousX: *result = double(b.previousX / s); break;
    case kPreviousY: *result = double(b.previousY / s); break;
  }
  return true;
}

template <PhysicsQuantity Q>
bool getPhysics(CInstance* self, int32_t, RValue* out) {
  double d = 0;
  // `out` is written only when the quantity could be read, so a failed read leaves the caller's
  // value as it was.
  return physicsValue(self, Q, &d) && put(out, d);
}

bool setPhyRotation(CInstance* self, int32_t, RValue* v) {
  float s = 1;
  PhysicsBodyState b;
  CInstance* i = nullptr;
  // Rotation does not depend on the scale, so no world is asked for and `s` stays unused. The
  // value is given in degrees and written in radians, the reverse of the getter.
  if (!physicsSetter(self, false, &s, &b, &i)) return false;
  writeBody(i, PhysicsBodyWrite::kRotation, f32(v) * kPi / k180);
  return true;
}
bool setPhyAngularVelocity(CInstance* self, int32_t, RValue* v) {
  float s = 1;
  PhysicsBodyState b;
  CInstance* i = nullptr;
  if (!physicsSetter(self, false, &s, &b, &i)) return false;
  // A body of type 0 is left alone, yet the assignment still counts as handled.
  if (b.type != 0) writeBody(i, PhysicsBodyWrite::kAngularVelocity, f32(v) * kPi / k180);
  return true;
}
template <bool Y>
bool setPhyPosition(CInstance* self, int32_t, RValue* v) {
  float s = 1;
  PhysicsBodyState b;
  CInstance* i = nullptr;
  if (!physicsSetter(self, true, &s, &b, &i)) return false;
  const float p = f32(v) * s;
  // The hook takes both coordinates at once, so the one not assigned is passed back as just read
  // from the body. At 0.1 metres per pixel, assigning 50 writes 5.
  writeBody(i, PhysicsBodyWrite::kPosition, Y ? b.x : p, Y ? p : b.y);
  return true;
}
// Linear velocity in pixels per second (Steps false) or per step (true).
template <bool Y, bool Steps>
bool setPhyVelocity(CInstance* self, int32_t, RValue* v) {
  float s = 1;
  PhysicsBodyState b;
  CInstance* i = nullptr;
  if (!physicsSetter(self, true, &s, &b, &i)) return false;
  // The inverse of the speed and velocity getters: 0.5 pixels per step at 0.1 metres per pixel and
  // 60 steps per second is written as 3 metres per second. The other axis keeps the velocity just
  // read.
  float p = f32(v) * s;
  if (Steps) p = p * float(stepsPerSecond());
  writeBody(i, PhysicsBodyWrite::kLinearVelocity, Y ? b.linearVelocityX : p, Y ? p : b.linearVelocityY);
  return true;
}
template <PhysicsBodyWrite W>
bool setPhyDamping(CInstance* self, int32_t, RValue* v) {
  float s = 1;
  PhysicsBodyState b;
  CInstance* i = nullptr;
  if (!physicsSetter(self, false, &s, &b, &i)) return false;
  // Damping has no length unit, so the number is written as given, without scaling.
  writeBody(i, W, f32(v));
  return true;
}
template <PhysicsBodyWrite W>
bool setPhyFlag(CInstance* self, int32_t, RValue* v) {
  float s = 1;
  PhysicsBodyState b;
  CInstance* i = nullptr;
  if (!physicsSetter(self, false, &s, &b, &i)) return false;
  // Flags travel through the float parameter as 1 or 0. The limit is strict, so assigning 0.5
  // clears the flag.
  writeBody(i, W, half(v) ? 1.0f : 0.0f);
  return true;
}

bool getCollisionPoints(CInstance* self, int32_t, RValue* out) {
  float s;
  CInstance* i = World_AsInstance(self);
  // The scale is fetched only to make sure the room has a physics world; the count itself is not
  // scaled.
  if (i == nullptr || !roomWorld(&s)) return false;
  return put(out, g_InstanceVariableHooks.contactCount ? double(g_InstanceVariableHooks.contactCount(i)) : 0.0);
}
template <bool Normal, bool Y>
bool getContact(CInstance* self, int32_t index, RValue* out) {
  float s, x = 0, y = 0;
  CInstance* i = World_AsInstance(self);
  if (i == nullptr || !roomWorld(&s) || g_InstanceVariableHooks.contactPoint == nullptr) return false;
  // The index goes to the hook as given, without the fallback to element 0 that alarms have. When
  // the hook returns false, the row fails.
  if (!g_InstanceVariableHooks.contactPoint(i, index, Normal, &x, &y)) return false;
  return put(out, double(Y ? y : x));
}

bool getIdRow(CInstance* self, int32_t, RValue* out) {
  CInstance* i = World_AsInstance(self);
  return i != nullptr && put(out, double(i->i_id));
}

bool getLayerRow(CInstance* self, int32_t, RValue* out) {
  CInstance* i = World_AsInstance(self);
  if (i == nullptr) return false;
  // The id is reported only while the instance is on a layer and the hook accepts that id; in
  // every other case the row reads -1.
  const bool on = i->i_onLayer && g_InstanceVariableHooks.staticLayer != nullptr &&
                  g_InstanceVariableHooks.staticLayer(i->i_layerId);
  return put(out, on ? double(i->i_layerId) : -1.0);
}

}  // namespace

// Makes the file-local reader callable from outside while the registered row uses the same code,
// so the two cannot drift apart. The layer reader below is exposed in the same way.
bool InstanceVariable_GetId(CInstance* instance, int32_t arrayIndex, RValue* value) {
  return getIdRow(instance, arrayIndex, value);
}
bool InstanceVariable_GetLayer(CInstance* instance, int32_t arrayIndex, RValue* value) {
  return getLayerRow(instance, arrayIndex, value);
}

// The order of the calls decides the row ids, so a row inserted in the middle shifts all the ids
// after it. A null setter means the row is registered without a way to assign it.
void Variable_BuiltIn_InitInstance() {
  using I = CInstance;
  addStoredFloat<&I::i_x, storeX>("x");
  addStoredFloat<&I::i_y, storeY>("y");
  // Plain fields: assigning the previous or start position does not move the instance, unlike x
  // and y above.
  addPlainFloat<&I::i_xprevious>("xprevious");
  addPlainFloat<&I::i_yprevious>("yprevious");
  addPlainFloat<&I::i_xstart>("xstart");
  addPlainFloat<&I::i_ystart>("ystart");
  addStoredFloat<&I::i_hspeed, storeThrough<&I::SetHSpeed>>("hspeed");
  addStoredFloat<&I::i_vspeed, storeThrough<&I::SetVSpeed>>("vspeed");
  addStoredFloat<&I::i_direction, storeThrough<&I::SetDirection>>("direction");
  addStoredFloat<&I::i_speed, storeThrough<&I::SetSpeed>>("speed");
  addPlainFloat<&I::i_friction>("friction");
  addPlainFloat<&I::i_gravity>("gravity");
  addPlainFloat<&I::i_gravitydir>("gravity_direction");
  BuiltinVariable_Add("object_index", getObjectIndex, nullptr);
  BuiltinVariable_Add("id", getIdRow, nullptr);
  BuiltinVariable_Add("alarm", getAlarm, setAlarm);
  BuiltinVariable_Add("solid", getFlag<&I::i_solid>, setFlagNonzero<&I::i_solid>);
  BuiltinVariable_Add("visible", getFlag<&I::i_visible>, setFlagNonzero<&I::i_visible>);
  BuiltinVariable_Add("persistent", getFlag<&I::i_persistent>, setFlagNonzero<&I::i_persistent>);
  // Reads use the field directly, but a write has to reach setDepth so that the hook and the
  // change queue are not bypassed.
  addFloatRead<&I::i_depth>("depth", setDepth);
  BuiltinVariable_Add("bbox_left", getBBox<0>, nullptr);
  BuiltinVariable_Add("bbox_right", getBBox<1>, nullptr);
  BuiltinVariable_Add("bbox_top", getBBox<2>, nullptr);
  BuiltinVariable_Add("bbox_bottom", getBBox<3>, nullptr);
  BuiltinVariable_Add("sprite_index", getInt<&I::i_spriteindex>, setSpriteIndex);
  addPlainFloat<&I::i_imageindex>("image_index");
  BuiltinVariable_Add("image_single", getImageSingle, setImageSingle);
  BuiltinVariable_Add("image_number", getImageNumber, nullptr);
  BuiltinVariable_Add("sprite_width", getSpriteMeasure<kWidth>, nullptr);
  BuiltinVariable_Add("sprite_height", getSpriteMeasure<kHeight>, nullptr);
  BuiltinVariable_Add("sprite_xoffset", getSpriteMeasure<kOriginX>, nullptr);
  BuiltinVariable_Add("sprite_yoffset", getSpriteMeasure<kOriginY>, nullptr);
  addStoredFloat<&I::i_imagescalex, storeThrough<&I::SetImageXScale>>("image_xscale");
  addStoredFloat<&I::i_imagescaley, storeThrough<&I::SetImageYScale>>("image_yscale");
  addStoredFloat<&I::i_imageangle, storeThrough<&I::SetImageAngle>>("image_angle");
  addPlainFloat<&I::i_imagealpha>("image_alpha");
  BuiltinVariable_Add("image_blend", getImageBlend, setImageBlend);
  addPlainFloat<&I::i_imagespeed>("image_speed");
  BuiltinVariable_Add("mask_index", getInt<&I::i_maskindex>, setMaskIndex);
  BuiltinVariable_Add("path_index", getInt<&I::i_pathindex>, nullptr);
  addStoredFloat<&I::i_pathposition, storeThrough<&I::SetPathPosition>>("path_position");
  addStoredFloat<&I::i_pathpositionprevious, storeThrough<&I::SetPathPositionPrevious>>("path_positionprevious");
  addPlainFloat<&I::i_pathspeed>("path_speed");
  addPlainFloat<&I::i_pathscale>("path_scale");
  addPlainFloat<&I::i_pathorientation>("path_orientation");
  BuiltinVariable_Add("path_endaction", getPathEndAction, setPathEndAction);
  // The index is rounded to a whole number, while the position and speed rows below keep their
  // fractions.
  BuiltinVariable_Add("timeline_index", getInt<&I::i_timelineindex>, setIntRounded<&I::i_timelineindex>);
  addPlainFloat<&I::i_timelineposition>("timeline_position");
  addPlainFloat<&I::i_timelinespeed>("timeline_speed");
  BuiltinVariable_Add("timeline_running", getFlag<&I::i_timelinerunning>, setFlagAtLeastOne<&I::i_timelinerunning>);
  BuiltinVariable_Add("timeline_loop", getFlag<&I::i_timelineloop>, setFlagAtLeastOne<&I::i_timelineloop>);
  BuiltinVariable_Add("async_load", getAsyncLoad, nullptr);
  BuiltinVariable_Add("event_data", getEventData, nullptr);
  BuiltinVariable_Add("iap_data", getIapData, nullptr);
  BuiltinVariable_Add("phy_rotation", getPhysics<kRotation>, setPhyRotation);
  BuiltinVariable_Add("phy_position_x", getPhysics<kPositionX>, setPhyPosition<false>);
  BuiltinVariable_Add("phy_position_y", getPhysics<kPositionY>, setPhyPosition<true>);
  BuiltinVariable_Add("phy_angular_velocity", getPhysics<kAngularVelocity>, setPhyAngularVelocity);
  // The first template argument picks the axis and the second the unit: false for pixels per
  // second, true for pixels per step as in the speed rows below.
  BuiltinVariable_Add("phy_linear_velocity_x", getPhysics<kLinearVelocityX>, setPhyVelocity<false, false>);
  BuiltinVariable_Add("phy_linear_velocity_y", getPhysics<kLinearVelocityY>, setPhyVelocity<true, false>);
  BuiltinVariable_Add("phy_speed_x", getPhysics<kSpeedX>, setPhyVelocity<false, true>);
  BuiltinVariable_Add("phy_speed_y", getPhysics<kSpeedY>, setPhyVelocity<true, true>);
  BuiltinVariable_Add("phy_angular_damping", getPhysics<kAngularDamping>,
                      setPhyDamping<PhysicsBodyWrite::kAngularDamping>);
  BuiltinVariable_Add("phy_linear_damping", getPhysics<kLinearDamping>, setPhyDamping<PhysicsBodyWrite::kLinearDamping>);
  BuiltinVariable_Add("phy_bullet", getPhysics<kBullet>, setPhyFlag<PhysicsBodyWrite::kBullet>);
  BuiltinVariable_Add("phy_fixed_rotation", getPhysics<kFixedRotation>, setPhyFlag<PhysicsBodyWrite::kFixedRotation>);
  BuiltinVariable_Add("phy_active", getPhysics<kActive>, setPhyFlag<PhysicsBodyWrite::kActive>);
  BuiltinVariable_Add("phy_mass", getPhysics<kMass>, nullptr);
  BuiltinVariable_Add("phy_inertia", getPhysics<kInertia>, nullptr);
  BuiltinVariable_Add("phy_com_x", getPhysics<kComX>, nullptr);
  BuiltinVariable_Add("phy_com_y", getPhysics<kComY>, nullptr);
  BuiltinVariable_Add("phy_speed", getPhysics<kSpeed>, nullptr);
  BuiltinVariable_Add("phy_dynamic", getPhysics<kDynamic>, nullptr);
  BuiltinVariable_Add("phy_kinematic", getPhysics<kKinematic>, nullptr);
  BuiltinVariable_Add("phy_sleeping", getPhysics<kSleeping>, nullptr);
  BuiltinVariable_Add("phy_position_xprevious", getPhysics<kPreviousX>, nullptr);
  BuiltinVariable_Add("phy_position_yprevious", getPhysics<kPreviousY>, nullptr);
  BuiltinVariable_Add("phy_collision_points", getCollisionPoints, nullptr);
  // The first argument chooses the contact normal instead of its position, the second the y
  // component instead of x.
  BuiltinVariable_Add("phy_collision_x", getContact<false, false>, nullptr);
  BuiltinVariable_Add("phy_collision_y", getContact<false, true>, nullptr);
  BuiltinVariable_Add("phy_col_normal_x", getContact<true, false>, nullptr);
  BuiltinVariable_Add("phy_col_normal_y", getContact<true, true>, nullptr);
  BuiltinVariable_Add("display_aa", getDisplayAa, nullptr);
  BuiltinVariable_Add("delta_time", getDeltaTime, nullptr);
  BuiltinVariable_Add("webgl_enabled", getWebglEnabled, nullptr);
  BuiltinVariable_Add("layer", getLayerRow, setLayer);
}
