// What the action built-in files share: argument reads that never read past
// the count given, the relative flag's offsets and the service calls that
// do nothing while an entry is empty.
#pragma once
#include <cstdint>
#include <string>

#include "vm/function_table.h"
#include "world/action_services.h"
#include "world/builtin_args.h"
#include "world/event.h"
#include "world/instance.h"

#define ACTION(name) void name(RValue* r, CInstance* self, CInstance* other, int argc, RValue* a)

namespace action {

inline float f(int argc, RValue* a, int n) { return WorldArg_Float(argc, a, n); }
inline double d(int argc, RValue* a, int n) { return WorldArg_Real(argc, a, n); }
inline int32_t i(int argc, RValue* a, int n) { return WorldArg_Int(argc, a, n); }
inline bool b(int argc, RValue* a, int n) { return WorldArg_Bool(argc, a, n); }
inline const char* s(int argc, RValue* a, int n) { return WorldArg_Text(argc, a, n); }
// The printable form of any value, with "#" read as a new line.
std::string Text(int argc, RValue* a, int n);
// The printable form of any value as it stands.
std::string ValueText(int argc, RValue* a, int n);

inline bool Relative() { return g_ActionRelative != 0; }
inline CInstance* Me(CInstance* self) { return World_AsInstance(self); }
// With the relative flag on, self's position is added to (x, y).
inline void Offset(CInstance* self, float* x, float* y) {
  const CInstance* in = Me(self);
  if (!Relative() || in == nullptr) return;
  *x += in->i_x;
  *y += in->i_y;
}
inline void SetBool(RValue* r, bool value) { RValue_SetReal(r, value ? 1 : 0); }

template <typename Fn, typename... Args>
void Call(Fn fn, Args... args) {
  if (fn != nullptr) fn(args...);
}
template <typename R, typename Fn, typename... Args>
R Ask(Fn fn, R none, Args... args) {
  return fn != nullptr ? R(fn(args...)) : none;
}

// One registered name.
struct ActionRow {
  const char* name;
  BuiltinFunction fn;
  int count;
};
template <size_t N>
void AddRows(const ActionRow (&rows)[N]) {
  for (const ActionRow& row : rows) Function_Add(row.name, row.fn, row.count);
}

// The other files' rows and state.
void RegisterDrawingActions();
void RegisterParticleActions();  // and resets the system and slots

}  // namespace action
