#include "vm/rvalue.h"

#include <cstring>
#include <vector>

#include "base/mem_alloc.h"
#include "vm/error.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

ArrayRangeError g_ArrayRangeError;
void (*g_ObjectCopyBarrier)(QBObjectBase* object) = nullptr;
void (*g_ArrayCopyBarrier)(RefArray* array) = nullptr;

namespace {

inline void addRef(int32_t* count) { __atomic_fetch_add(count, 1, __ATOMIC_RELAXED); }
// True when this release dropped the last reference (1 -> 0).
inline bool dropRef(int32_t* count) { return __atomic_fetch_sub(count, 1, __ATOMIC_ACQ_REL) == 1; }

// The same for a string record, whose count is most often 1 when released
// (a built-in's result dropped after one use). A count of 1 seen by the
// holder means no other reference exists, so no other thread can change it:
// the record is the caller's alone and is freed without the atomic
// read-modify-write. The acquire load orders the frees after every other
// holder's earlier release, as the fetch_sub's acquire half would.
inline bool dropStringRef(int32_t* count) {
  if (__atomic_load_n(count, __ATOMIC_ACQUIRE) == 1) return true;
  return dropRef(count);
}

inline RValue* rowOwnerLoad(RefArray* a) { return __atomic_load_n(&a->m_owner, __ATOMIC_RELAXED); }
inline void rowOwnerStore(RefArray* a, RValue* v) { __atomic_store_n(&a->m_owner, v, __ATOMIC_RELAXED); }

// Splits a packed index; a negative index gives a negative row or column.
inline void splitIndex(int32_t index, int32_t* row, int32_t* column) {
  *row = index / ARRAY_ROW_SPAN;
  *column = index % ARRAY_ROW_SPAN;
}

// Frees a record whose last reference is gone, and every array inside it
// that this frees in turn. The inner records wait on a list rather than
// being freed by recursion, so a chain of arrays nested 200,000 deep frees
// in constant native stack.
void freeArrayRecord(RefArray* first) {
  std::vector<RefArray*> pending;
  for (RefArray* a = first; a != nullptr;) {
    for (int32_t r = 0; r < a->m_rowCount; ++r) {
      RefArrayRow& row = a->m_rows[r];
      for (int32_t c = 0; c < row.length; ++c) {
        RValue* element = &row.elements[c];
        RefArray* inner = RValue_Kind(element) == VALUE_ARRAY ? element->pRefArray : nullptr;
        if (inner == nullptr) {
          RValue_Release(element);
          continue;
        }
        if (rowOwnerLoad(inner) == element) rowOwnerStore(inner, nullptr);
        if (dropRef(&inner->m_refCount)) pending.push_back(inner);
        RValue_SetUndefined(element);
      }
      FreeValueBlock(row.elements);
    }
    FreeValueBlock(a->m_rows);
    FreeValueBlock(a);
    if (pending.empty()) break;
    a = pending.back();
    pending.pop_back();
  }
}

// Releases one reference that value v holds on array a.
void releaseArray(RValue* v, RefArray* a) {
  if (rowOwnerLoad(a) == v) rowOwnerStore(a, nullptr);
  if (dropRef(&a->m_refCount)) {
    freeArrayRecord(a);
    v->pRefArray = nullptr;
  }
}

void fillRangeError(const RefArray* a, int32_t row, int32_t column) {
  g_ArrayRangeError.flag = 1;
  g_ArrayRangeError.row = row;
  g_ArrayRangeError.column = column;
  g_ArrayRangeError.rowCount = a ? a->m_rowCount : 0;
  g_ArrayRangeError.length = (a && row >= 0 && row < a->m_rowCount) ? a->m_rows[row].length : -1;
}

// The most elements a row's block is grown to with spare room: its byte size
// stays well inside 32 bits.
constexpr int64_t kMaxRowElements = 0x0FFFFFFF / int64_t(sizeof(RValue));

// Grows a's rows so that (row, column) exists; both are non-negative.
RValue* growTo(RefArray* a, int32_t row, int32_t column) {
  if (row >= a->m_rowCount) {
    a->m_rows = static_cast<RefArrayRow*>(
        QB_REALLOC(a->m_rows, static_cast<uint32_t>(sizeof(RefArrayRow)) * static_cast<uint32_t>(row + 1)));
    for (int32_t r = a->m_rowCount; r <= row; ++r) a->m_rows[r] = RefArrayRow{0, nullptr};
    a->m_rowCount = row + 1;
  }
  RefArrayRow& r = a->m_rows[row];
  if (column >= r.length) {
    const int32_t need = column + 1;
    const int32_t held = r.capacity > r.length ? r.capacity : r.length;
    if (need > held) {
      // Half as much again as the block held, or exactly what is needed when
      // that is more (a write far past the end takes no spare room).
      int64_t grown = int64_t(held) + held / 2;
      if (grown < need) grown = need;
      if (grown > kMaxRowElements) grown = need;
      r.elements = static_cast<RValue*>(
          QB_REALLOC(r.elements, static_cast<uint32_t>(sizeof(RValue)) * static_cast<uint32_t>(grown)));
      r.capacity = int32_t(grown);
    }
    // Zero-filled values read as the number 0.
    std::memset(static_cast<void*>(r.elements + r.length), 0, sizeof(RValue) * static_cast<size_t>(need - r.length));
    r.length = need;
  }
  return &r.elements[column];
}

// Makes target an array with a record it may write to in place.
RefArray* arrayForWrite(RValue* target) {
  if (RValue_Kind(target) != VALUE_ARRAY || target->pRefArray == nullptr) {
    RValue_Free(target);
    target->kind = VALUE_ARRAY;
    target->flags = 0;
    target->pRefArray = RefArray_Create(target);
  } else if (rowOwnerLoad(target->pRefArray) != target && target->pRefArray->m_refCount != 1) {
    target->pRefArray = RefArray_Copy(target->pRefArray, target);
  }
  return target->pRefArray;
}

}  // namespace

void RValue_CopySlow(RValue* dest, const RValue* src) {
  dest->kind = src->kind;
  dest->flags = src->flags;
  dest->v64 = 0;
  switch (RValue_Kind(src)) {
    case VALUE_REAL:
    case VALUE_BOOL:
    case VALUE_INT64:
      dest->v64 = src->v64;
      break;
    case VALUE_STRING:
      dest->pRefString = src->pRefString;
      RefString_AddRef(src->pRefString);
      break;
    case VALUE_ARRAY:
      dest->pRefArray = src->pRefArray;
      if (RefArray* a = src->pRefArray) {
        addRef(&a->m_refCount);
        if (rowOwnerLoad(a) == nullptr) rowOwnerStore(a, dest);
        if (g_ArrayCopyBarrier) g_ArrayCopyBarrier(a);
      }
      break;
    case VALUE_PTR:
      dest->ptr = src->ptr;
      break;
    case VALUE_INT32:
    case VALUE_ITERATOR:
      dest->v32 = src->v32;
      break;
    case VALUE_OBJECT:
      dest->pObj = src->pObj;
      if (src->pObj && g_ObjectCopyBarrier) g_ObjectCopyBarrier(src->pObj);
      break;
    default:
      break;  // no payload travels
  }
}

void RValue_FreeSlow(RValue* v) {
  switch (RValue_Kind(v)) {
    case VALUE_STRING:
      RefString_Release(v->pRefString);
      v->pRefString = nullptr;
      break;
    case VALUE_ARRAY:
      if (v->pRefArray) releaseArray(v, v->pRefArray);
      break;
    case VALUE_PTR:
      if ((v->flags & RVALUE_FLAG_OWNED) && v->ptr) {
        delete static_cast<RValueOwnedObject*>(v->ptr);
        v->ptr = nullptr;
      }
      break;
    default:
      break;
  }
}

char* String_Duplicate(const char* text) {
  if (!text) return nullptr;
  size_t n = std::strlen(text);
  char* copy = static_cast<char*>(MemAlloc(static_cast<uint32_t>(n + 1), __FILE__, __LINE__, false));
  std::memcpy(copy, text, n + 1);
  return copy;
}

void FreeValueText(void* block) { MemFree(block); }
void FreeValueBlock(void* block) { MemFree(block); }
void* CodeMain_Alloc(uint32_t size) { return QB_ALLOC(size); }

namespace {

// Short texts live in one block with their record, the text right after it
// (m_text == the record's end), so making or freeing one is one block. The
// blocks come in two pool sizes; each thread keeps a few freed ones of each
// for its next texts, which then take the allocator's lock not at all (the
// lock's atomics were most of a short text's cost). A record whose text lies
// elsewhere (adopted, long, or holding a zero byte) keeps two blocks, and
// is never placed so that its text starts right after it: that is how a
// release tells the two apart.
constexpr uint32_t kShortBlockBytes[] = {32, 64};
constexpr size_t kShortClasses = sizeof kShortBlockBytes / sizeof kShortBlockBytes[0];
static_assert(sizeof(RefString) == 16);
static_assert(kShortBlockBytes[kShortClasses - 1] - sizeof(RefString) == kPaddedTextBytes);
static_assert(kShortClasses == 2 && kShortTextBytes[0] == kShortBlockBytes[0] - sizeof(RefString) - 1 &&
              kShortTextBytes[1] == kShortBlockBytes[1] - sizeof(RefString) - 1);
constexpr int kSpareShortBlocks = 32;  // per class and thread

char* inlineText(RefString* s) { return reinterpret_cast<char*>(s + 1); }

// record, a zero-filled record block for a text of its own, or a new one
// in its place when the text's block happens to follow it (pool blocks
// can lie side by side).
RefString* separateRecord(RefString* record, const char* text) {
  if (text == nullptr || inlineText(record) != text) return record;
  auto* other = static_cast<RefString*>(QB_ALLOC(sizeof(RefString)));
  MemFree(record);
  return other;
}

// The class of a short block for n text bytes (and the closing zero), or -1.
int shortClassOf(size_t n) {
  for (size_t c = 0; c < kShortClasses; ++c) {
    if (sizeof(RefString) + n + 1 <= kShortBlockBytes[c]) return int(c);
  }
  return -1;
}

// A spare block is out of bounds to the address checker until it is handed
// out again, so a use after the last release is still reported.
void hideSpare(void* block, uint32_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
  ASAN_POISON_MEMORY_REGION(block, bytes);
#else
  (void)block;
  (void)bytes;
#endif
}

void showSpare(void* block, uint32_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
  ASAN_UNPOISON_MEMORY_REGION(block, bytes);
#else
  (void)block;
  (void)bytes;
#endif
}

// Freed short blocks of this thread, by class, for its next short texts.
struct SpareShortBlocks {
  void* blocks[kShortClasses][kSpareShortBlocks];
  int count[kShortClasses] = {};
  bool closed = false;  // the thread is ending: blocks go straight back
  ~SpareShortBlocks() {
    for (size_t c = 0; c < kShortClasses; ++c) {
      for (int i = 0; i < count[c]; ++i) {
        showSpare(blocks[c][i], kShortBlockBytes[c]);
        MemFree(blocks[c][i]);
      }
      count[c] = 0;
    }
    closed = true;
  }
};
thread_local SpareShortBlocks t_spareShort;

void* takeShortBlock(int shortClass) {
  SpareShortBlocks& spare = t_spareShort;
  if (spare.count[shortClass] == 0) return MemAlloc(kShortBlockBytes[shortClass], __FILE__, __LINE__, false);
  void* block = spare.blocks[shortClass][--spare.count[shortClass]];
  showSpare(block, kShortBlockBytes[shortClass]);
  return block;
}

void giveShortBlock(RefString* s) {
  const int shortClass = shortClassOf(s->m_size);
  SpareShortBlocks& spare = t_spareShort;
  if (spare.closed || spare.count[shortClass] == kSpareShortBlocks) {
    MemFree(s);
    return;
  }
  hideSpare(s, kShortBlockBytes[shortClass]);
  spare.blocks[shortClass][spare.count[shortClass]++] = s;
}

}  // namespace

RefString* RefString_Adopt(char* text) {
  RefString* s = separateRecord(static_cast<RefString*>(QB_ALLOC(sizeof(RefString))), text);
  s->m_text = text;
  s->m_refCount = 1;
  s->m_size = text ? static_cast<uint32_t>(std::strlen(text)) : 0;
  return s;
}

// As RefString_Adopt of a MemAlloc'd copy: one block holding record and
// text for short texts, else the copy's block first, then the record's,
// taken under one hold of the allocator's lock.
RefString* RefString_CreateBytes(const char* bytes, size_t n) {
  // The length is the text's strlen, which stops at a zero byte inside.
  // Short texts (most often just built by the caller) are scanned a byte at
  // a time: wide loads of bytes still being stored stall.
  size_t length = 0;
  if (n <= 64) {
    while (length < n && bytes[length] != 0) ++length;
  } else {
    const void* zero = std::memchr(bytes, 0, n);
    length = zero ? static_cast<size_t>(static_cast<const char*>(zero) - bytes) : n;
  }
  // The short block's class follows from the length when it is released,
  // so a text with a zero byte inside takes two blocks.
  const int shortClass = length == n ? shortClassOf(n) : -1;
  if (shortClass >= 0) {
    RefString* s = static_cast<RefString*>(takeShortBlock(shortClass));
    char* text = inlineText(s);
    std::memcpy(text, bytes, n);
    text[n] = '\0';
    s->m_text = text;
    s->m_refCount = 1;
    s->m_size = static_cast<uint32_t>(n);
    return s;
  }
  void* copy = nullptr;
  void* record = nullptr;
  MemAllocTwo(static_cast<uint32_t>(n + 1), false, &copy, sizeof(RefString), true, &record);
  char* text = static_cast<char*>(copy);
  if (n > 0) std::memcpy(text, bytes, n);
  text[n] = '\0';
  RefString* s = separateRecord(static_cast<RefString*>(record), text);
  s->m_text = text;
  s->m_refCount = 1;
  s->m_size = static_cast<uint32_t>(length);
  return s;
}

RefString* RefString_CreateRoom(size_t n) {
  const int shortClass = shortClassOf(n);
  RefString* s = nullptr;
  if (shortClass >= 0) {
    s = static_cast<RefString*>(takeShortBlock(shortClass));
    s->m_text = inlineText(s);
  } else {
    void* copy = nullptr;
    void* record = nullptr;
    MemAllocTwo(static_cast<uint32_t>(n + 1), false, &copy, sizeof(RefString), true, &record);
    s = separateRecord(static_cast<RefString*>(record), static_cast<char*>(copy));
    s->m_text = static_cast<char*>(copy);
  }
  s->m_text[n] = '\0';
  s->m_refCount = 1;
  s->m_size = static_cast<uint32_t>(n);
  return s;
}

RefString* RefString_CreatePadded(const char* bytes, size_t n) {
  RefString* s = RefString_CreateRoom(n);
  // A short block's text room is its size less the record: one fixed-size
  // move fills it (what lands past n is overwritten by the closing zero or
  // lies past the text).
  const int shortClass = shortClassOf(n);
  const size_t move = shortClass >= 0 ? kShortBlockBytes[shortClass] - sizeof(RefString) : n;
  if (move == kPaddedTextBytes) {
    std::memcpy(s->m_text, bytes, kPaddedTextBytes);
  } else if (move == kShortBlockBytes[0] - sizeof(RefString)) {
    std::memcpy(s->m_text, bytes, kShortBlockBytes[0] - sizeof(RefString));
  } else {
    std::memcpy(s->m_text, bytes, n);
  }
  s->m_text[n] = '\0';
  return s;
}

RefString* RefString_Create(const char* text) {
  if (!text) return RefString_Adopt(nullptr);
  return RefString_CreateBytes(text, std::strlen(text));
}

void RefString_AddRef(RefString* s) {
  if (s) addRef(&s->m_refCount);
}

int RefString_Release(RefString* s) {
  if (s && dropStringRef(&s->m_refCount)) {
    if (s->m_text == inlineText(s)) {  // a short block (see separateRecord)
      giveShortBlock(s);
      return 0;
    }
    // The text, then the record (FreeValueText, FreeValueBlock), under one
    // hold of the allocator's lock.
    char* text = s->m_text;
    s->m_text = nullptr;
    s->m_size = 0;
    MemFreeTwo(text, s);
  }
  return 0;
}

void RValue_InitString(RValue* v, const char* text) {
  v->kind = VALUE_STRING;
  v->flags = 0;
  v->v64 = 0;
  v->pRefString = RefString_Create(text);
}

void RValue_SetString(RValue* v, const char* text) {
  // Copy first: text may belong to v's own record.
  RefString* s = RefString_Create(text);
  RValue_Release(v);
  v->kind = VALUE_STRING;
  v->pRefString = s;
}

void RValue_TakeString(RValue* v, RefString* record) {
  RValue_Free(v);
  v->pRefString = record;  // the whole payload word
  v->flags = 0;
  v->kind = VALUE_STRING;
}

RefString* RValue_StringRoomSlow(RValue* v, size_t n) {
  RefString* s = RefString_CreateRoom(n);
  RValue_TakeString(v, s);
  return s;
}

void RValue_SetStringRecord(RValue* v, const RefString* record) {
  RValue_Release(v);
  // A text inside the record's own block cannot be taken over: it is copied.
  char* text = record->m_text == reinterpret_cast<const char*>(record + 1) ? String_Duplicate(record->m_text)
                                                                           : record->m_text;
  RefString* s = separateRecord(static_cast<RefString*>(QB_ALLOC(sizeof(RefString))), text);
  *s = *record;
  s->m_text = text;
  v->kind = VALUE_STRING;
  v->pRefString = s;
}

RefArray* RefArray_Create(RValue* owner) {
  RefArray* a = static_cast<RefArray*>(QB_ALLOC(sizeof(RefArray)));
  a->m_refCount = 1;
  a->m_owner = owner;
  return a;
}

RefArray* RefArray_Copy(RefArray* source, RValue* newOwner) {
  if (!source) return nullptr;
  RefArray* a = RefArray_Create(newOwner);
  a->m_rowCount = source->m_rowCount;
  if (source->m_rowCount > 0) {
    a->m_rows = static_cast<RefArrayRow*>(
        QB_ALLOC(static_cast<uint32_t>(sizeof(RefArrayRow)) * static_cast<uint32_t>(source->m_rowCount)));
    for (int32_t r = 0; r < source->m_rowCount; ++r) {
      const RefArrayRow& from = source->m_rows[r];
      RefArrayRow& to = a->m_rows[r];
      to.length = from.length;
      if (from.length == 0) continue;
      to.elements = static_cast<RValue*>(
          QB_ALLOC(static_cast<uint32_t>(sizeof(RValue)) * static_cast<uint32_t>(from.length)));
      for (int32_t c = 0; c < from.length; ++c) RValue_Copy(&to.elements[c], &from.elements[c]);
    }
  }
  // The source is shared (that is why it is copied); should its other holder
  // have let go meanwhile on another thread, this was the last reference.
  if (dropRef(&source->m_refCount)) freeArrayRecord(source);
  return a;
}

RValue* RefArray_GetForWrite(RValue* v, int32_t index) {
  RefArray* a = arrayForWrite(v);
  int32_t row, column;
  splitIndex(index, &row, &column);
  if (row < 0 || column < 0) return nullptr;
  return growTo(a, row, column);
}

RValue* RValue_GetArrayElement(RValue* v, int32_t index) {
  uint32_t k = RValue_Kind(v);
  if (k == VALUE_UNSET) {
    Error_Runtime("ARRAY argument is unset");
    return nullptr;
  }
  if (k != VALUE_ARRAY || !v->pRefArray) return nullptr;
  RefArray* a = v->pRefArray;
  int32_t row, column;
  splitIndex(index, &row, &column);
  if (row < 0 || row >= a->m_rowCount || column < 0 || column >= a->m_rows[row].length) return nullptr;
  return &a->m_rows[row].elements[column];
}

bool RValue_ReadElement(RValue* dest, RValue* source, int32_t index) {
  bool isArray = RValue_Kind(source) == VALUE_ARRAY;
  if (isArray && source->pRefArray && rowOwnerLoad(source->pRefArray) == nullptr) {
    rowOwnerStore(source->pRefArray, source);
  }
  if (index == ARRAY_INDEX_NONE) {
    RValue_Copy(dest, source);
    return true;
  }
  if (!isArray) {
    Error_Runtime("trying to index a variable which is not an array");
    RValue_Copy(dest, source);
    return true;
  }
  RefArray* a = source->pRefArray;
  int32_t row, column;
  splitIndex(index, &row, &column);
  if (a && row >= 0 && row < a->m_rowCount && column >= 0 && column < a->m_rows[row].length) {
    RValue_Copy(dest, &a->m_rows[row].elements[column]);
    return true;
  }
  fillRangeError(a, row, column);
  RValue_SetReal(dest, 0.0);
  return false;
}

void RValue_WriteElement(RValue* target, const RValue* source, int32_t index) {
  if (index == ARRAY_INDEX_NONE) {
    if (RValue_Kind(target) == VALUE_ARRAY && RValue_Kind(source) == VALUE_ARRAY && source->pRefArray &&
        rowOwnerLoad(source->pRefArray) == nullptr) {
      rowOwnerStore(source->pRefArray, const_cast<RValue*>(source));
    }
    RValue_Assign(target, source);
    return;
  }
  RefArray* a = arrayForWrite(target);
  // A record left without an owner (its owner released it) is taken over by
  // the target, so later writes through the target stay in place.
  if (rowOwnerLoad(a) == nullptr) rowOwnerStore(a, target);
  RefArray_SetAt(target, source, index);
}

void RefArray_SetAt(RValue* target, const RValue* source, int32_t index) {
  RefArray* a = target->pRefArray;
  if (RValue_Kind(target) != VALUE_ARRAY || !a) return;
  int32_t row, column;
  splitIndex(index, &row, &column);
  if (row < 0 || column < 0) {
    fillRangeError(a, row, column);
    return;
  }
  // Copy the source before growing: it may be an element of this array.
  RValue tmp;
  RValue_Copy(&tmp, source);
  RValue* element = growTo(a, row, column);
  RValue_Release(element);
  RValue_Move(element, &tmp);
}
