// The map, list and queue operations other subsystems (asynchronous events,
// networking, platform services) use. Each runs the built-in handler the way
// the interpreter would, so it takes the lock, tests the id and reports as the
// built-in does.
#include <cmath>
#include <cstdarg>

#include "data/ds_builtins_internal.h"
#include "data/ds_containers.h"
#include "data/ds_ids.h"
#include "vm/arg_readers.h"

namespace {

// Arguments built for one handler call; owns and releases them.
class CallArgs {
 public:
  // Number, Text and Value append in the order the handler indexes its arguments and return *this
  // for chaining. m_count is not tested against the array, so one call may take at most four
  // arguments.
  CallArgs& Number(double d) {
    RValue_SetReal(&m_args[m_count++], d);
    return *this;
  }
  CallArgs& Text(const char* text) {
    RValue_InitString(&m_args[m_count++], text);
    return *this;
  }
  CallArgs& Value(const RValue* v) {
    RValue_Copy(&m_args[m_count++], v);
    return *this;
  }
  // In the one-line calls below the temporary lives to the end of the full expression, so the
  // arguments outlast the handler and are released after it returns.
  ~CallArgs() {
    for (int i = 0; i < m_count; ++i) RValue_Free(&m_args[i]);
  }
  // Runs the handler into *result (preset to the number 0).
  void Call(void (*handler)(RValue*, CInstance*, CInstance*, int, RValue*), RValue* result) {
    ArgScratchScope scratch;
    // Overwrites *result without releasing it, so it must hold nothing on entry. A handler that
    // returns early, as on a bad id, leaves this 0 as the answer.
    RValue_SetReal(result, 0.0);
    handler(result, nullptr, nullptr, m_count, m_args);
  }
  double CallForNumber(void (*handler)(RValue*, CInstance*, CInstance*, int, RValue*)) {
    RValue result;
    Call(handler, &result);
    // Only a number counts; any other kind reads as 0 and is still released below.
    double d = RValue_Kind(&result) == VALUE_REAL ? result.val : 0.0;
    RValue_Free(&result);
    return d;
  }

 private:
  RValue m_args[4];
  int m_count = 0;
};

// Turns a handler's double back into an id or count. Under the default rounding mode halves go to
// the even side, so 2.5 gives 2; whole numbers come back unchanged.
int32_t nearest(double d) { return static_cast<int32_t>(std::lrint(d)); }

}  // namespace

int32_t DsMap_Create() {
  DsMutexLock lock;
  const int32_t id = DsMap_NewSlot();
  // Locks and fills the slot itself instead of calling the handler, with the same 256 buckets that
  // the handler uses when given no argument.
  Ds_Table(DS_KIND_MAP)->entries[id] = new CDS_Map(256);
  return id;
}

void DsMap_Clear(int32_t id) { CallArgs().Number(id).CallForNumber(F_DsMapClear); }
void DsMap_Destroy(int32_t id) { CallArgs().Number(id).CallForNumber(F_DsMapDestroy); }

void DsMap_AddReal(int32_t id, const char* key, double value) {
  CallArgs().Number(id).Text(key).Number(value).CallForNumber(F_DsMapAdd);
}

// A double holds every int32 exactly, so nothing is lost on the way.
void DsMap_AddInt(int32_t id, const char* key, int32_t value) { DsMap_AddReal(id, key, value); }

void DsMap_AddInt64(int32_t id, const char* key, int64_t value) {
  RValue v;
  v.v64 = value;
  v.flags = 0;
  // Stored under its own kind because a double is exact only up to 2^53: 9007199254740993 would
  // turn into 9007199254740992.
  v.kind = VALUE_INT64;
  CallArgs().Number(id).Text(key).Value(&v).CallForNumber(F_DsMapAdd);
}

void DsMap_AddString(int32_t id, const char* key, const char* value) {
  CallArgs().Number(id).Text(key).Text(value).CallForNumber(F_DsMapAdd);
}

void DsMap_AddList(int32_t id, const char* key, int32_t listId) {
  // Number builds the plain kind that plainNestedValue insists on. The list must already be live,
  // or an error is reported and nothing is added.
  CallArgs().Number(id).Text(key).Number(listId).CallForNumber(F_DsMapAddList);
}

int32_t DsList_Create() { return nearest(CallArgs().CallForNumber(F_DsListCreate)); }

void DsList_AddInt64(int32_t id, int64_t value) {
  CDS_List* list = DsList_Lookup(id);
  if (list == nullptr) {
    Ds_ReportBadId();
    return;
  }
  RValue v;
  v.v64 = value;
  v.flags = 0;
  v.kind = VALUE_INT64;
  list->Add(&v);
}

void DsList_AddMap(int32_t listId, int32_t mapId) {
  CDS_List* list = DsList_Lookup(listId);
  if (list == nullptr) {
    Ds_ReportBadId();
    return;
  }
  RValue v;
  RValue_SetReal(&v, mapId);
  list->Add(&v);
  // The id goes in as a plain number first, since the handler marks an existing position. With two
  // entries before the call, Size() is now 3 and index 2 is marked.
  CallArgs().Number(listId).Number(list->Size() - 1).CallForNumber(F_DsListMarkAsMap);
}

void DsList_Clear(int32_t id) {
  CDS_List* list = DsList_Lookup(id);
  if (list == nullptr) {
    Ds_ReportBadId();
    return;
  }
  list->Clear();
}

void DsList_Destroy(int32_t id) { CallArgs().Number(id).CallForNumber(F_DsListDestroy); }

int32_t DsQueue_Create() { return nearest(CallArgs().CallForNumber(F_DsQueueCreate)); }

namespace {

// Pairs of {number, pointer or null} (texts: false) or {number, text or null}.
void enqueuePairs(int32_t id, int count, va_list args, bool texts) {
  for (int i = 0; i < count; ++i) {
    double number = va_arg(args, double);
    void* p = va_arg(args, void*);
    RValue v;
    if (p == nullptr) {
      RValue_SetReal(&v, number);
    } else if (texts) {
      RValue_InitString(&v, static_cast<const char*>(p));
    } else {
      v.ptr = p;
      v.flags = 0;
      v.kind = VALUE_PTR;
    }
    CallArgs().Number(id).Value(&v).CallForNumber(F_DsQueueEnqueue);
    // CallArgs made and released its own copy, so this one is released separately.
    RValue_Free(&v);
  }
}

}  // namespace

void DsQueue_Enqueue(int32_t id, int count, ...) {
  // A negative id is ignored without a report, here and in the other queue operations below,
  // except creation.
  if (id < 0) return;
  va_list args;
  va_start(args, count);
  enqueuePairs(id, count, args, false);
  va_end(args);
}

void DsQueue_EnqueueValues(int32_t id, int count, ...) {
  if (id < 0) return;
  va_list args;
  va_start(args, count);
  enqueuePairs(id, count, args, true);
  va_end(args);
}

void DsQueue_Dequeue(int32_t id, RValue* out) {
  if (id < 0) return;
  // Call presets *out without releasing it, so the old content has to go first. With a negative id
  // the function has already returned and *out is unchanged.
  RValue_Release(out);
  CallArgs().Number(id).Call(F_DsQueueDequeue, out);
}

int32_t DsQueue_Size(int32_t id) {
  if (id < 0) return 0;
  return nearest(CallArgs().Number(id).CallForNumber(F_DsQueueSize));
}

void DsQueue_Clear(int32_t id) {
  if (id < 0) return;
  CallArgs().Number(id).CallForNumber(F_DsQueueClear);
}
