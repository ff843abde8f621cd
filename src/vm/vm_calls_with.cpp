// With-blocks: pushenv enters a block once per instance an instance
// designator names (that instance as self), popenv moves to the next one or
// leaves.
//
// The records on the value stack keep the layout of their 32-bit forms with
// every word widened to 8 bytes, since they hold instance pointers (the
// bytecode never reads them):
//   single {0, saved other, saved self}                      24 bytes
//   pair   {next instance, 0, saved other, saved self}       32 bytes
//   list   {-1, cursor, list, saved other, saved self}       40 bytes
// first word on top. The list is an allocated array whose first entry is a
// null sentinel; entries are taken from the cursor downwards.
#include <cstring>

#include "base/mem_alloc.h"
#include "vm/code.h"
#include "vm/code_execute.h"
#include "vm/error.h"
#include "vm/interpreter.h"
#include "vm/rvalue.h"
#include "vm/vm_calls.h"
#include "vm/vm_calls_frame.h"
#include "vm/world_interface.h"

uint8_t* VM_PushEnv(uint32_t word, uint8_t* sp, const uint8_t* operand, VMFrame* frame);
uint8_t* VM_PopEnv(uint32_t word, uint8_t* sp, const uint8_t* operand, VMFrame* frame);

namespace {

constexpr size_t kWord = vmcalls::kWithWord;
constexpr uint64_t kListMark = vmcalls::kWithListMark;
constexpr int32_t kSelf = -1, kOther = -2, kAll = -3, kNoone = -4, kGlobal = -5, kBuiltin = -6, kLocal = -7;
constexpr int32_t kFirstInstanceId = 100000;

void putWord(uint8_t* at, uint64_t value) { std::memcpy(at, &value, kWord); }
uint64_t getWord(const uint8_t* at) {
  uint64_t v;
  std::memcpy(&v, at, kWord);
  return v;
}
void putPtr(uint8_t* at, const void* p) { putWord(at, reinterpret_cast<uintptr_t>(p)); }
template <typename T>
T* getPtr(const uint8_t* at) {
  return reinterpret_cast<T*>(uintptr_t(getWord(at)));
}

// Pushes {saved other, saved self} and then the record's leading words.
uint8_t* pushSaved(uint8_t* sp, VMFrame* frame) {
  sp -= kWord;
  putPtr(sp, frame->self);
  sp -= kWord;
  putPtr(sp, frame->other);
  return sp;
}
uint8_t* pushSingle(uint8_t* sp, VMFrame* frame) {
  sp = pushSaved(sp, frame);
  sp -= kWord;
  putWord(sp, 0);
  return sp;
}

// The instances a with-block runs over, and the record they make: none
// (skip), one (single), two (pair), more (list). `list` holds the null
// sentinel and every instance but the last; self is the last.
uint8_t* enterInstances(uint32_t word, uint8_t* sp, VMFrame* frame, CInstance** list, int32_t count) {
  if (count == 0) {
    sp = pushSingle(sp, frame);
    VM_Jump(word, frame, "With-block target");
    return sp;
  }
  CInstance* self = list[count];
  if (count == 1) {
    sp = pushSingle(sp, frame);
  } else if (count == 2) {
    self = list[1];
    sp = pushSaved(sp, frame);
    sp -= kWord;
    putWord(sp, 0);
    sp -= kWord;
    putPtr(sp, list[2]);
  } else {
    // The sentinel and the first count - 1; they run after self, last first.
    auto** array = static_cast<CInstance**>(MemAlloc(uint32_t(count) * sizeof(CInstance*), __FILE__, __LINE__, false));
    std::memcpy(array, list, size_t(count) * sizeof(CInstance*));
    sp = pushSaved(sp, frame);
    sp -= kWord;
    putPtr(sp, array);
    sp -= kWord;
    putPtr(sp, array + count);
    sp -= kWord;
    putWord(sp, kListMark);
  }
  frame->other = frame->self;
  frame->self = self;
  return sp;
}

// A growable list of instances with the null sentinel at index 0.
struct Gathered {
  CInstance** items = nullptr;
  int32_t count = 0, capacity = 0;
  ~Gathered() { MemFree(items); }
  void Add(CInstance* instance) {
    if (count + 2 > capacity) {
      capacity = capacity == 0 ? 16 : capacity * 2;
      items = static_cast<CInstance**>(QB_REALLOC(items, uint32_t(capacity) * sizeof(CInstance*)));
      items[0] = nullptr;
    }
    items[++count] = instance;
  }
  // A queued instance already gathered moves to the tail instead of running
  // twice.
  void AddOrMoveToTail(CInstance* instance) {
    for (int32_t i = 1; i <= count; ++i) {
      if (items[i] != instance) continue;
      std::memmove(items + i, items + i + 1, size_t(count - i) * sizeof(CInstance*));
      items[count] = instance;
      return;
    }
    Add(instance);
  }
};

// Neither marked destroyed nor deactivated.
bool live(CInstance* instance) {
  if (instance == nullptr) return false;
  if (g_GameWorld.instanceLive != nullptr) return g_GameWorld.instanceLive(instance);
  if (g_GameWorld.instanceDestroyed != nullptr && g_GameWorld.instanceDestroyed(instance)) return false;
  return g_GameWorld.instanceDeactivated == nullptr || !g_GameWorld.instanceDeactivated(instance);
}

bool gatherVisit(CInstance* instance, void* user) {
  if (live(instance)) static_cast<Gathered*>(user)->Add(instance);
  return true;
}

struct QueueGather {
  Gathered* gathered;
  int32_t objectIndex;
};

bool gatherQueued(CInstance* instance, void* user) {
  auto* q = static_cast<QueueGather*>(user);
  if (!live(instance) || g_GameWorld.instanceObjectIndex == nullptr) return true;
  if (g_GameWorld.instanceObjectIndex(instance) == q->objectIndex) q->gathered->AddOrMoveToTail(instance);
  return true;
}

uint8_t* withAll(uint32_t word, uint8_t* sp, VMFrame* frame) {
  Gathered g;
  if (g_GameWorld.forEachInstance != nullptr) g_GameWorld.forEachInstance(WorldInstanceSet::kRoomActive, -1, gatherVisit, &g);
  return enterInstances(word, sp, frame, g.items, g.count);
}

uint8_t* withObject(uint32_t word, uint8_t* sp, VMFrame* frame, int32_t objectIndex) {
  if (g_GameWorld.objectExists == nullptr || !g_GameWorld.objectExists(objectIndex)) {
    sp = pushSingle(sp, frame);
    VM_Jump(word, frame, "With-block target");
    return sp;
  }
  Gathered g;
  if (g_GameWorld.forEachInstance != nullptr) {
    g_GameWorld.forEachInstance(WorldInstanceSet::kObjectInstances, objectIndex, gatherVisit, &g);
    QueueGather q{&g, objectIndex};
    g_GameWorld.forEachInstance(WorldInstanceSet::kObjectChangeQueue, objectIndex, gatherQueued, &q);
    g_GameWorld.forEachInstance(WorldInstanceSet::kActivationQueue, objectIndex, gatherQueued, &q);
  }
  return enterInstances(word, sp, frame, g.items, g.count);
}

}  // namespace

uint8_t* VM_PushEnv(uint32_t word, uint8_t* sp, const uint8_t*, VMFrame* frame) {
  if (word & 0x00800000u) {
    // Object form: the object value on top becomes self for one run.
    RValue value;
    std::memcpy(static_cast<void*>(&value), sp, sizeof value);
    if (RValue_Kind(&value) != VALUE_OBJECT) {
      VMError(frame, "FOo");
      VM_EndCode(frame);
      return sp;
    }
    sp += sizeof value;
    sp = pushSingle(sp, frame);
    frame->other = frame->self;
    frame->self = reinterpret_cast<CInstance*>(value.pObj);
    return sp;
  }
  int32_t designator;
  std::memcpy(&designator, sp, 4);
  sp += 4;
  if (designator == kGlobal || designator == kLocal) {
    VMError(frame, designator == kGlobal ? "Cannot use global in with statement" : "Cannot use local in with statement");
    VM_EndCode(frame);
    return sp;
  }
  if (designator == kSelf || designator == kBuiltin) {
    sp = pushSingle(sp, frame);
    frame->other = frame->self;
    return sp;
  }
  if (designator == kOther) {
    sp = pushSingle(sp, frame);
    CInstance* self = frame->self;
    frame->self = frame->other;
    frame->other = self;
    return sp;
  }
  if (designator == kAll) return withAll(word, sp, frame);
  if (designator >= 0 && designator < kFirstInstanceId) return withObject(word, sp, frame, designator);
  if (designator >= kFirstInstanceId) {
    CInstance* instance = g_GameWorld.instanceFind != nullptr ? g_GameWorld.instanceFind(designator) : nullptr;
    sp = pushSingle(sp, frame);
    if (!live(instance)) {
      VM_Jump(word, frame, "With-block target");
      return sp;
    }
    frame->other = frame->self;
    frame->self = instance;
    return sp;
  }
  // noone and every other negative designator: the body is skipped.
  sp = pushSingle(sp, frame);
  VM_Jump(word, frame, "With-block target");
  return sp;
}

uint8_t* VM_PopEnv(uint32_t word, uint8_t* sp, const uint8_t*, VMFrame* frame) {
  const bool leave = ((word >> 16) & 0xFF) == 0xF0;
  // The next instance of a list or pair record runs the block again (the
  // prepared loop does this step inline).
  if (!leave) {
    if (uint8_t* record = vmcalls::nextWithInstance(sp, frame)) {
      VM_Jump(word, frame, "With-block target");
      return record;
    }
  }
  // The block ends: a list at its sentinel or left, a pair left early, or
  // a single record.
  const uint64_t first = getWord(sp);
  if (first == kListMark) {
    MemFree(getPtr<CInstance*>(sp + 2 * kWord));
    frame->other = getPtr<CInstance>(sp + 3 * kWord);
    frame->self = getPtr<CInstance>(sp + 4 * kWord);
    return sp + 5 * kWord;
  }
  if (first != 0) sp += kWord;
  frame->other = getPtr<CInstance>(sp + kWord);
  frame->self = getPtr<CInstance>(sp + 2 * kWord);
  return sp + 3 * kWord;
}

const VMHandler VM_PopEnvHandler = VM_PopEnv;
