// The tagged value every piece of game code touches, with its reference-counted
// string and array records.
//
// Copy rule and release rule: RValue_Copy and RValue_Free/RValue_Release are
// the only ways values are duplicated and dropped; they are inline and do no
// call for numbers. Reference counts are atomic so the collector's worker can
// release values while the main thread copies them (a record is freed by the
// release that takes its count from 1 to 0).
#pragma once
#include <cstddef>
#include <cstdint>

struct RefString;
struct RefArray;
struct QBObjectBase;

enum RValueKind : uint32_t {
  VALUE_REAL = 0,
  VALUE_STRING = 1,
  VALUE_ARRAY = 2,
  VALUE_PTR = 3,
  VALUE_VEC3 = 4,
  VALUE_UNDEFINED = 5,
  VALUE_OBJECT = 6,
  VALUE_INT32 = 7,
  VALUE_VEC4 = 8,
  VALUE_VEC44 = 9,
  VALUE_INT64 = 10,
  VALUE_ACCESSOR = 11,
  VALUE_NULL = 12,
  VALUE_BOOL = 13,
  VALUE_ITERATOR = 14,
  VALUE_UNSET = 0x00FFFFFF,
};

// The kind lives in the low 24 bits of the kind word; the top 8 bits travel
// with copies (data structures keep nesting marks there) and are ignored by
// every kind test.
constexpr uint32_t KIND_MASK = 0x00FFFFFF;
// Flag value of a pointer value that owns (and deletes) what it points to.
constexpr uint32_t RVALUE_FLAG_OWNED = 8;

// Packed element index: row * 32000 + column; ARRAY_INDEX_NONE addresses the
// whole value.
constexpr int32_t ARRAY_INDEX_NONE = INT32_MIN;
constexpr int32_t ARRAY_ROW_SPAN = 32000;

// Base of objects that a pointer value may own: released through the virtual
// destructor.
struct RValueOwnedObject {
  virtual ~RValueOwnedObject() = default;
};

struct RValue {
  union {
    double val;         // number, bool
    int64_t v64;        // int64
    int32_t v32;        // int32, iterator (low half)
    void* ptr;          // pointer
    RefString* pRefString;
    RefArray* pRefArray;
    QBObjectBase* pObj;  // object, accessor
  };
  uint32_t flags;  // property attributes, or RVALUE_FLAG_OWNED for an owning pointer
  uint32_t kind;   // low 24 bits: RValueKind; high 8 bits: marks carried along
};
static_assert(sizeof(RValue) == 16, "RValue is 16 bytes");

// Reference-counted UTF-8 text. m_refCount changes only atomically.
struct RefString {
  char* m_text;        // owned, NUL-terminated; may be null
  int32_t m_refCount;
  uint32_t m_size;     // strlen(m_text), 0 for a null text
};

// A row's element block may hold spare elements past its length, so that a
// row written one element at a time grows geometrically: `capacity` counts
// the elements the block holds, 0 meaning exactly `length` (rows built
// elsewhere at their length). Only the length is ever read as the row's
// size; elements past it are not values. Code that replaces `elements` with
// a smaller block sets `capacity` to 0.
struct RefArrayRow {
  int32_t length;       // elements in the row
  RValue* elements;     // length values, null for an empty row
  int32_t capacity = 0; // elements the block holds when above length
};

// Two-dimensional copy-on-write array; one-dimensional arrays use row 0.
struct RefArray {
  int32_t m_refCount;     // values pointing here; changes only atomically
  RefArrayRow* m_rows;    // m_rowCount rows
  RValue* m_owner;        // the value that created or last took over the record
  uint32_t m_printStamp;  // visit stamp of the text form
  int32_t m_rowCount;
  uint8_t m_walking;      // bit 0: text form inside, bit 1: binary form inside
  uint32_t m_markPass;    // collection pass that last walked the elements (0 at creation)
};

// Filled when an element read or write falls outside an array; read by the
// interpreter to build its message.
struct ArrayRangeError {
  uint8_t flag;
  int32_t row;
  int32_t column;
  int32_t rowCount;
  int32_t length;  // of the addressed row, -1 when the row does not exist
};
extern ArrayRangeError g_ArrayRangeError;

inline uint32_t RValue_Kind(const RValue* v) { return v->kind & KIND_MASK; }

inline void RValue_InitUnset(RValue* v) {
  v->v64 = 0;
  v->flags = 0;
  v->kind = VALUE_UNSET;
}

inline void RValue_SetUndefined(RValue* v) {
  v->v64 = 0;
  v->flags = 0;
  v->kind = VALUE_UNDEFINED;
}

inline void RValue_SetReal(RValue* v, double d) {
  v->val = d;
  v->flags = 0;
  v->kind = VALUE_REAL;
}

// Out-of-line parts of the copy and release rules.
void RValue_CopySlow(RValue* dest, const RValue* src);
void RValue_FreeSlow(RValue* v);

// Releases what the payload holds (string, array or owned pointer). The kind
// word is left as it is; use RValue_Release before overwriting a value.
inline void RValue_Free(RValue* v) {
  uint32_t k = RValue_Kind(v);
  if (k - VALUE_STRING <= VALUE_PTR - VALUE_STRING) RValue_FreeSlow(v);
}

// The common release step: free the payload and leave the value undefined.
inline void RValue_Release(RValue* v) {
  RValue_Free(v);
  RValue_SetUndefined(v);
}

// Copies src into dest, which holds no reference (released or fresh).
inline void RValue_Copy(RValue* dest, const RValue* src) {
  uint32_t k = RValue_Kind(src);
  if (k == VALUE_REAL || k == VALUE_BOOL) {
    dest->kind = src->kind;
    dest->flags = src->flags;
    dest->val = src->val;
    return;
  }
  if (k == VALUE_STRING) {
    dest->kind = src->kind;
    dest->flags = src->flags;
    dest->v64 = 0;
    dest->pRefString = src->pRefString;
    if (src->pRefString) __atomic_fetch_add(&src->pRefString->m_refCount, 1, __ATOMIC_RELAXED);
    return;
  }
  RValue_CopySlow(dest, src);
}

// Moves a value from a temporary into its final place: dest receives tmp's
// bits, and an array record that tmp owned is owned by dest afterwards.
// The bits move field by field, as a temporary is written (RValue_Copy):
// a whole-value read of fields just stored one by one would wait for the
// stores to reach the cache instead of taking them from the store buffer.
inline void RValue_Move(RValue* dest, RValue* tmp) {
  dest->v64 = tmp->v64;
  dest->flags = tmp->flags;
  dest->kind = tmp->kind;
  if (RValue_Kind(dest) == VALUE_ARRAY && dest->pRefArray && dest->pRefArray->m_owner == tmp) {
    dest->pRefArray->m_owner = dest;
  }
}

// Releases dest, then copies src into it. src may be dest.
inline void RValue_Assign(RValue* dest, const RValue* src) {
  if (dest == src) return;
  RValue tmp;
  RValue_Copy(&tmp, src);
  RValue_Free(dest);
  RValue_Move(dest, &tmp);
}

// String records.
RefString* RefString_Create(const char* text);       // count 1, copy of text (null allowed)
RefString* RefString_Adopt(char* text);              // count 1, takes a MemAlloc'd text
// Count 1, a copy of n bytes and a closing zero; the length is its strlen.
RefString* RefString_CreateBytes(const char* bytes, size_t n);
// Count 1, room for a text of n bytes with its closing zero in place: the
// caller writes the n bytes at m_text, none of them zero, before the
// record is used (a text written where it stays, with no copy).
RefString* RefString_CreateRoom(size_t n);
// As RefString_CreateBytes for n bytes none of which is zero, read from a
// buffer that holds at least kPaddedTextBytes (and at least n): short texts
// are copied with one fixed-size move, with no scan for a zero byte.
constexpr size_t kPaddedTextBytes = 48;
RefString* RefString_CreatePadded(const char* bytes, size_t n);
void RefString_AddRef(RefString* s);                  // null allowed
int RefString_Release(RefString* s);                  // null allowed; returns 0
void RValue_InitString(RValue* v, const char* text);  // v holds no reference
void RValue_SetString(RValue* v, const char* text);   // releases v first
// Releases v and makes it a string holding record, with the caller's
// reference (flags cleared).
void RValue_TakeString(RValue* v, RefString* record);
// Makes v a string of n bytes (flags cleared) whose text the caller then
// writes, as RefString_CreateRoom and RValue_TakeString would, and gives
// its record. When v is the only holder of a short text whose block has
// the same size class as n bytes need, that record is kept and rewritten
// in place (a result stored over the text it replaces makes and frees no
// block); otherwise v's old content is released after the new record is
// made. The old text is gone either way: the caller must not read it.
// The reuse is inline, the rest out of line (RValue_StringRoomSlow).
RefString* RValue_StringRoomSlow(RValue* v, size_t n);
// The longest text of each short block class (the text after its record
// in one block): a block is reused only for a text of its own class.
constexpr size_t kShortTextBytes[] = {15, kPaddedTextBytes - 1};
inline RefString* RValue_StringRoom(RValue* v, size_t n) {
  if (RValue_Kind(v) == VALUE_STRING) {
    RefString* s = v->pRefString;
    const size_t held = s != nullptr ? s->m_size : kShortTextBytes[1] + 1;
    // A count of 1 seen by the holder is the holder's alone.
    if (n <= kShortTextBytes[1] && held <= kShortTextBytes[1] &&
        (n <= kShortTextBytes[0]) == (held <= kShortTextBytes[0]) &&
        s->m_text == reinterpret_cast<char*>(s + 1) && __atomic_load_n(&s->m_refCount, __ATOMIC_ACQUIRE) == 1) {
      s->m_text[n] = '\0';
      s->m_size = static_cast<uint32_t>(n);
      v->flags = 0;
      return s;
    }
  }
  return RValue_StringRoomSlow(v, n);
}
// Releases v and makes it a string with a new record that takes over the
// text, count and length of *record as they are.
void RValue_SetStringRecord(RValue* v, const RefString* record);
char* String_Duplicate(const char* text);  // MemAlloc'd copy; null stays null
void FreeValueText(void* block);
void FreeValueBlock(void* block);
void* CodeMain_Alloc(uint32_t size);

// Array records.
RefArray* RefArray_Create(RValue* owner);
RefArray* RefArray_Copy(RefArray* source, RValue* newOwner);
// Element to write at index, growing the array and copying a shared record
// first; null for a negative row or column.
RValue* RefArray_GetForWrite(RValue* v, int32_t index);
// Element for reading, or null; raises "ARRAY argument is unset" for unset.
RValue* RValue_GetArrayElement(RValue* v, int32_t index);
bool RValue_ReadElement(RValue* dest, RValue* source, int32_t index);
void RValue_WriteElement(RValue* target, const RValue* source, int32_t index);
void RefArray_SetAt(RValue* target, const RValue* source, int32_t index);

// Hook the collector installs for object copies: called with the object a
// value of kind object now also lives in (the current container is the
// collector's business). Null until the collector exists.
extern void (*g_ObjectCopyBarrier)(QBObjectBase* object);
// The same for an array copied into the current container: the collector
// remembers the objects the array holds when the container is older.
extern void (*g_ArrayCopyBarrier)(RefArray* array);
