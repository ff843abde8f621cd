// What values need of script objects. The object runtime installs these at
// start-up; until then objects have no text, are not functions and give no
// primitive.
#pragma once
#include <cstdint>

struct QBObjectBase;
struct RValue;

struct ObjectValueHooks {
  // True for a function object (its kind name is "method").
  bool (*isFunction)(QBObjectBase* object);
  // The object's visit stamp used by the text form.
  uint32_t* (*printStamp)(QBObjectBase* object);
  // Looks up "toString" on the object and, when it can be called, calls it
  // with no arguments; *out (unset on entry) receives the result, which the
  // caller releases. Returns false when nothing was called.
  bool (*callToString)(QBObjectBase* object, RValue* out);
  // The primitive of an object value under a hint (0 default, 1 number,
  // 2 string); 0 on success, 1 when none can be produced, other values when a
  // script exception is pending.
  int (*toPrimitive)(RValue* out, const RValue* in, int hint);
};
extern ObjectValueHooks g_ObjectValueHooks;
