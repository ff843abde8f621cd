// Instances in script-object mode: one accessor property per built-in
// variable that is not a global one, so inst.x reads and writes what x does.
#include <vector>

#include "js/js_internal.h"
#include "js/js_runtime.h"
#include "vm/builtin_variables.h"
#include "vm/object_base.h"
#include "vm/rvalue.h"
#include "vm/variables.h"

namespace {

struct RowAccessor {
  int32_t slot;          // the variable name's slot id
  QBObjectBase* pair;    // getter and setter around the row's routines
};

// Built once per game: the pairs call their routine with the instance they
// are read on, so every instance shares them (a pair per instance and row
// would make about a hundred objects per instance for the same behaviour).
std::vector<RowAccessor> s_rows;
bool s_built = false;

void build() {
  s_built = true;
  for (int32_t id = 0; id < BuiltinVariable_Count(); ++id) {
    const BuiltinVariableEntry* row = BuiltinVariable_Row(id);
    if (row == nullptr || row->name == nullptr || row->getter == nullptr || JS_IsGlobalBuiltinName(row->name)) continue;
    s_rows.push_back({JS_SlotFor(row->name), JS_CreateNativeAccessor(row->getter, row->setter)});
  }
}

}  // namespace

void JS_AddInstanceAccessors(CInstance* instance) {
  auto* object = reinterpret_cast<QBObjectBase*>(instance);
  if (!s_built) build();
  JS_SetDefaultHooks(object);
  for (const RowAccessor& r : s_rows) {
    const RValue pair = JS_ObjectValue(r.pair);
    JS_SetOwn(object, r.slot, &pair, JS_ATTR_ENUMERABLE);
  }
}

void JS_CollectInstanceAccessorRoots(GCObjectList* roots) {
  for (const RowAccessor& row : s_rows) JS_PushRoot(roots, row.pair);
}

void JS_ForgetInstanceAccessors() {
  s_rows.clear();
  s_built = false;
}
