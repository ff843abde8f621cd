// The property iterator behind for-in and the debug text of an object, and
// the three for-in built-ins. A for-in value (kind iterator) carries only a
// 32-bit handle, since copies keep the low half of the payload: the handle
// names a live iterator in the table below, so a stale or forged handle
// finds nothing instead of freed memory.
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "js/js_array_internal.h"
#include "js/js_internal.h"
#include "js/js_runtime.h"
#include "js/js_string_internal.h"
#include "base/hash_map.h"
#include "vm/error.h"
#include "vm/object_base.h"
#include "vm/rvalue.h"
#include "vm/value_text.h"
#include "vm/variables.h"

namespace {

// Prototype chains deeper than this end the walk (cycles).
constexpr int kNestingLimit = 10000;

// Owns the iterators: F_JS_ForInStart adds an entry, F_JS_ForInEnd removes and deletes it, and
// JS_ForgetIterators deletes the rest.
std::unordered_map<int32_t, JS_PropertyIterator*> s_live;
int32_t s_nextHandle = 1;

// At least three characters are needed, so "[[x" is internal while a property named just "[[" is
// listed.
bool isInternalName(const char* name) { return std::strlen(name) > 2 && name[0] == '[' && name[1] == '['; }

const char* const kImbalance =
    "For-in loop stack inbalance - expecting the iterator to be on top of the stack at this point";

JS_PropertyIterator* iteratorOf(const RValue* v) {
  if (RValue_Kind(v) != VALUE_ITERATOR) return nullptr;
  auto found = s_live.find(v->v32);
  return found != s_live.end() ? found->second : nullptr;
}

// How many nested Next calls are running; each prototype level adds one, so it measures the
// recursion.
int s_depth = 0;

}  // namespace

// The caller owns the result. m_state runs from 0 (names in the property map) through 1 (array
// elements) to 2 (own part done).
JS_PropertyIterator* JS_PropertyIterator::Start(QBObjectBase* object, uint32_t filter, bool walkPrototypes,
                                                bool includeInternal) {
  auto* it = new JS_PropertyIterator();
  it->m_object = object;
  it->m_filter = filter;
  it->m_walkPrototypes = walkPrototypes;
  it->m_includeInternal = includeInternal;
  JS_StringMaterialize(object);  // a lazy String object's index names exist from here on
  // Starting at 2 skips the own part, but Next still goes on to the prototypes.
  if (object == nullptr || object->m_properties == nullptr) it->m_state = 2;
  return it;
}

// Each iterator owns the one for its prototype, so deleting the outermost frees the whole chain.
JS_PropertyIterator::~JS_PropertyIterator() { delete m_nested; }

// One name of the object's own part, or false when the state moved on.
bool JS_PropertyIterator::ownStep(const char** name, const RValue** value, int32_t* slotOut) {
  // The keys are copied on the first step, so script may add or delete properties during the loop
  // without upsetting the walk; names added later are not visited.
  if (!m_taken) {
    m_taken = true;
    if (const ObjectPropertyMap* map = m_object->m_properties) {
      for (uint32_t i = 0; i < map->Capacity(); ++i) {
        if (map->SlotAt(int(i)).hash != 0) m_slots.push_back(map->SlotAt(int(i)).key);
      }
    }
    QBObjectBase* store = JS_ArrayStore(m_object);
    m_elements = store != nullptr ? uint32_t(store->m_slotCount) : 0;
  }
  if (m_state == 0) {
    while (m_position < int64_t(m_slots.size())) {
      const int32_t slot = m_slots[size_t(m_position++)];
      // Looked up afresh, because the property may have been deleted since the keys were copied.
      RValue** node = m_object->m_properties != nullptr ? m_object->m_properties->FindValue(slot) : nullptr;
      if (node == nullptr || *node == nullptr) continue;
      const RValue* v = *node;
      *name = JS_SlotName(slot);
      *value = v;
      *slotOut = slot;
      return true;
    }
    m_state = 1;
    m_position = 0;
    return false;
  }
  QBObjectBase* store = JS_ArrayStore(m_object);
  // Two bounds: m_elements leaves out elements appended during the loop, the current count guards
  // against a shrunken store. With 5 elements at first and 3 now, the walk ends after index 2.
  if (store != nullptr && m_position < int64_t(m_elements) && m_position < int64_t(uint32_t(store->m_slotCount))) {
    // The buffer is reused, so an index name lasts only until the next step.
    std::snprintf(m_indexName, sizeof m_indexName, "%u", uint32_t(m_position));
    *name = m_indexName;
    *value = &store->m_slots[m_position];
    *slotOut = -1;
    ++m_position;
    return true;
  }
  m_state = 2;
  return false;
}

// A name of a prototype counts only when no object from the start of the
// chain up to this one has an own property of that name.
bool JS_PropertyIterator::shadowed(const char* name, int32_t known) const {
  const int32_t slot = known >= 0 ? known : JS_SlotFor(name);
  RValue own;
  RValue_InitUnset(&own);
  bool found = false;
  int steps = 0;
  // The lookup ignores m_filter, so a non-enumerable own property also hides an enumerable one of
  // the same name further up.
  for (QBObjectBase* o = m_start; o != nullptr && o != m_object && !found && steps < kNestingLimit;
       o = o->m_prototype, ++steps) {
    JS_GetOwnPropertySlot(o, &own, slot);
    found = RValue_Kind(&own) != VALUE_UNSET;
  }
  RValue_Free(&own);
  return found;
}

// Yields the object's own names first, then hands over to a nested iterator on the prototype,
// which does the same in turn.
bool JS_PropertyIterator::Next(const char** name, int32_t* slot) {
  while (m_state < 2) {
    const char* n = nullptr;
    const RValue* v = nullptr;
    int32_t s = -1;
    if (!ownStep(&n, &v, &s)) continue;
    if (n == nullptr || (!m_includeInternal && isInternalName(n))) continue;
    if (RValue_Kind(v) == VALUE_UNSET) continue;
    // A filter of 0 lets every property through; otherwise one shared flag bit is enough.
    if (m_filter != 0 && (v->flags & m_filter) == 0) continue;
    if (m_start != nullptr && shadowed(n, s)) continue;
    *name = n;
    if (slot != nullptr) *slot = s;
    return true;
  }
  if (!m_walkPrototypes) return false;
  // Created only once the own names have run out, so the prototype is the one the object has at
  // that moment.
  if (m_nested == nullptr) {
    QBObjectBase* proto = m_object != nullptr ? m_object->m_prototype : nullptr;
    if (proto == nullptr || s_depth >= kNestingLimit) {
      // Makes the end final: later calls return false without looking at the prototype again.
      m_walkPrototypes = false;
      return false;
    }
    m_nested = Start(proto, m_filter, true, m_includeInternal);
    // Every level keeps the outermost object as m_start, so shadowed checks the whole chain below
    // it.
    m_nested->m_start = m_start != nullptr ? m_start : m_object;
  }
  ++s_depth;
  const bool more = m_nested->Next(name, slot);
  --s_depth;
  if (more) return true;
  delete m_nested;
  m_nested = nullptr;
  m_walkPrototypes = false;
  return false;
}

char* JS_ObjectToDebugText(QBObjectBase* object) {
  TextBuffer text;
  TextBuffer_Init(&text, 64);
  // No filter, no prototypes, internal names included: the text shows all own properties, even
  // non-enumerable ones.
  JS_PropertyIterator* it = JS_PropertyIterator::Start(object, 0, false, true);
  RValue value;
  RValue_InitUnset(&value);
  for (const char* name; it->Next(&name);) {
    TextBuffer_AppendText(&text, name);
    TextBuffer_AppendText(&text, " = ");
    JS_GetOwnPropertySlot(object, &value, JS_SlotFor(name));
    RValue_AppendText(&text, &value);
    TextBuffer_AppendText(&text, "\n");
  }
  RValue_Free(&value);
  delete it;
  return text.data;
}

void F_JS_ForInStart(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  const uint32_t k = argc > 0 ? RValue_Kind(&args[0]) : VALUE_UNSET;
  RValue_Free(result);
  RValue_SetUndefined(result);
  // The result stays undefined, which F_JS_ForInEnd accepts but F_JS_ForInNext reports as an
  // error, so the loop must test for it first.
  if (k == VALUE_UNDEFINED || k == VALUE_NULL || k == VALUE_UNSET) return;
  RValue object;
  RValue_InitUnset(&object);
  if (F_JS_ToObject(&object, &args[0]) != JS_DONE || RValue_Kind(&object) != VALUE_OBJECT) {
    RValue_Free(&object);
    JS_ThrowTypeError("Cannot convert argument of for-in loop to an object");
    return;
  }
  const int32_t handle = s_nextHandle;
  // Wraps to 1, so a handle is never 0 or negative.
  s_nextHandle = s_nextHandle == INT32_MAX ? 1 : s_nextHandle + 1;
  s_live[handle] = JS_PropertyIterator::Start(object.pObj, JS_ATTR_ENUMERABLE, true);
  RValue_Free(&object);
  // Clears the whole payload before the handle goes into its low half; the other order would wipe
  // the handle.
  result->v64 = 0;
  result->v32 = handle;
  result->flags = 0;
  result->kind = VALUE_ITERATOR;
}

// An undefined result marks the end of the loop; names come back as strings.
void F_JS_ForInNext(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  JS_PropertyIterator* it = argc > 0 ? iteratorOf(&args[0]) : nullptr;
  if (it == nullptr) {
    Error_Runtime("%s", kImbalance);
    return;
  }
  RValue_Free(result);
  const char* name = nullptr;
  int32_t slot = -1;
  if (it->Next(&name, &slot)) {
    JS_InitNameString(result, slot, name);
  } else {
    RValue_SetUndefined(result);
  }
}

void F_JS_ForInEnd(RValue*, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc > 0 && RValue_Kind(&args[0]) == VALUE_UNDEFINED) return;
  JS_PropertyIterator* it = argc > 0 ? iteratorOf(&args[0]) : nullptr;
  if (it == nullptr) {
    Error_Runtime("%s", kImbalance);
    return;
  }
  s_live.erase(args[0].v32);
  delete it;
}

// Handles still held by script values find nothing afterwards. The counter is not reset, so new
// handles do not soon repeat old ones.
void JS_ForgetIterators() {
  for (auto& entry : s_live) delete entry.second;
  s_live.clear();
}
