// Type tests, conversions and the array functions of game code.
#include <cstdint>

#include "base/mem_alloc.h"
#include "vm/arg_readers.h"
#include "vm/compare_values.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/math_builtins.h"
#include "vm/math_builtins_families.h"
#include "vm/math_epsilon.h"
#include "vm/rvalue.h"
#include "vm/value_convert.h"
#include "vm/value_text.h"

namespace {

#define ARRAY_HANDLER(name) void name(RValue* result, CInstance*, CInstance*, int argc, RValue* args)

// ---- type tests: the whole kind word, so marked kinds match none ---------

template <uint32_t Kind>
ARRAY_HANDLER(F_IsKind) {
  (void)argc;
  RValue_SetReal(result, args[0].kind == Kind ? 1.0 : 0.0);
}
ARRAY_HANDLER(F_TypeOf) {
  (void)argc;
  RValue_SetString(result, RValue_KindName(&args[0]));
}

// ---- conversions ---------------------------------------------------------

ARRAY_HANDLER(F_Real) {
  (void)argc;
  RValue* v = &args[0];
  RValue_SetReal(result, RValue_Kind(v) == VALUE_REAL ? v->val : RValue_GetReal(v));
}
ARRAY_HANDLER(F_Bool) {
  (void)argc;
  RValue_SetReal(result, RValue_GetBool(&args[0]) ? 1.0 : 0.0);
  result->kind = VALUE_BOOL;
}
ARRAY_HANDLER(F_Int64) {
  (void)argc;
  int64_t v = RValue_GetInt64(&args[0]);
  RValue_Release(result);
  result->v64 = v;
  result->kind = VALUE_INT64;
}
ARRAY_HANDLER(F_Ptr) {
  (void)argc;
  void* p = RValue_GetPtr(&args[0]);
  RValue_Release(result);
  result->ptr = p;
  result->kind = VALUE_PTR;
}
ARRAY_HANDLER(F_String) {
  (void)argc;
  char* text = Value_ToText(&args[0]);
  RValue_SetString(result, text);
  MemFree(text);
}

// ---- arrays --------------------------------------------------------------

inline bool isArrayWithRecord(const RValue* v) { return v->kind == VALUE_ARRAY && v->pRefArray; }

// The packed index row × 32000 + column, or false when it does not fit the
// signed 32 bits of an index.
bool packIndex(int32_t row, int32_t column, int32_t* index) {
  int64_t packed = int64_t{row} * ARRAY_ROW_SPAN + column;
  if (packed < INT32_MIN || packed > INT32_MAX) return false;
  *index = static_cast<int32_t>(packed);
  return true;
}

// The element at a packed index, or null when the array does not have it.
RValue* elementAt(RefArray* a, int32_t index, int32_t* row, int32_t* column) {
  *row = index / ARRAY_ROW_SPAN;
  *column = index % ARRAY_ROW_SPAN;
  if (!a || *row < 0 || *row >= a->m_rowCount || *column < 0 || *column >= a->m_rows[*row].length) return nullptr;
  return &a->m_rows[*row].elements[*column];
}

ARRAY_HANDLER(F_ArrayLength1D) {
  (void)argc;
  const RValue* a = &args[0];
  if (isArrayWithRecord(a) && a->pRefArray->m_rowCount > 0) RValue_SetReal(result, a->pRefArray->m_rows[0].length);
}
ARRAY_HANDLER(F_ArrayLength2D) {
  (void)argc;
  const RValue* a = &args[0];
  int32_t row = Arg_GetInt32(args, 1);
  if (isArrayWithRecord(a) && row >= 0 && row < a->pRefArray->m_rowCount) {
    RValue_SetReal(result, a->pRefArray->m_rows[row].length);
  }
}
ARRAY_HANDLER(F_ArrayHeight2D) {
  if (argc == 1 && isArrayWithRecord(&args[0])) RValue_SetReal(result, args[0].pRefArray->m_rowCount);
}
ARRAY_HANDLER(F_ArrayGet) {
  (void)argc;
  RValue* a = &args[0];
  int32_t index = Arg_GetInt32(args, 1);
  if (!isArrayWithRecord(a)) {
    RValue_SetUndefined(result);
    return;
  }
  int32_t row, column;
  RefArray* record = a->pRefArray;
  if (!elementAt(record, index, &row, &column)) {
    int32_t length = (row >= 0 && row < record->m_rowCount) ? record->m_rows[row].length : -1;
    Error_Runtime("array_get :: Index [%d,%d] out of range [%d,%d]", row, column, record->m_rowCount, length);
    return;
  }
  RValue_ReadElement(result, a, index);
}
ARRAY_HANDLER(F_ArrayGet2D) {
  if (argc != 3 || !isArrayWithRecord(&args[0])) return;
  int32_t index, row, column;
  if (!packIndex(Arg_GetInt32(args, 1), Arg_GetInt32(args, 2), &index)) return;
  if (const RValue* e = elementAt(args[0].pRefArray, index, &row, &column)) RValue_Assign(result, e);
}

enum class SetResult { None, NewValue, OldValue };

// The shared body of the six setters. `wantArgs` is 3 (packed index) or 4
// (row and column); `name` is the message prefix.
void arraySet(RValue* result, int argc, RValue* args, int wantArgs, const char* name, SetResult answer) {
  bool isArray = argc >= 1 && args[0].kind == VALUE_ARRAY;
  if (argc != wantArgs || !isArray || !args[0].pRefArray) {
    if (isArray) {
      Error_Runtime("%s :: takes %d arguments", name, wantArgs);
    } else {
      Error_Runtime("%s :: argument 0 is not an array", name);
    }
    return;
  }
  int32_t index;
  if (wantArgs == 3) {
    index = Arg_GetInt32(args, 1);
  } else if (!packIndex(Arg_GetInt32(args, 1), Arg_GetInt32(args, 2), &index)) {
    index = -1;  // outside every array: the store below ignores it
  }
  const RValue* value = &args[wantArgs - 1];
  if (answer == SetResult::OldValue) {
    int32_t row, column;
    if (const RValue* old = elementAt(args[0].pRefArray, index, &row, &column)) RValue_Assign(result, old);
  }
  RefArray_SetAt(&args[0], value, index);
  if (answer == SetResult::NewValue) RValue_Assign(result, value);
}
ARRAY_HANDLER(F_ArraySet) { arraySet(result, argc, args, 3, "array_set", SetResult::None); }
ARRAY_HANDLER(F_ArraySetPre) { arraySet(result, argc, args, 3, "array_set", SetResult::NewValue); }
ARRAY_HANDLER(F_ArraySetPost) { arraySet(result, argc, args, 3, "array_set", SetResult::OldValue); }
ARRAY_HANDLER(F_ArraySet2D) { arraySet(result, argc, args, 4, "array_set_2d", SetResult::None); }
ARRAY_HANDLER(F_ArraySet2DPre) { arraySet(result, argc, args, 4, "array_set_2d", SetResult::NewValue); }
ARRAY_HANDLER(F_ArraySet2DPost) { arraySet(result, argc, args, 4, "array_set_2d", SetResult::OldValue); }

// Equal content: the same rows of the same lengths, elements equal within
// Math_Epsilon. An array value without a record counts as having no rows.
bool arraysEqual(const RefArray* a, const RefArray* b) {
  int32_t rowsA = a ? a->m_rowCount : 0, rowsB = b ? b->m_rowCount : 0;
  if (rowsA != rowsB) return false;
  for (int32_t r = 0; r < rowsA; ++r) {
    const RefArrayRow& ra = a->m_rows[r];
    const RefArrayRow& rb = b->m_rows[r];
    if (ra.length != rb.length) return false;
    for (int32_t c = 0; c < ra.length; ++c) {
      if (g_CompareValues(&rb.elements[c], &ra.elements[c], Math_Epsilon) != 0) return false;
    }
  }
  return true;
}
ARRAY_HANDLER(F_ArrayEquals) {
  if (argc != 2) return Error_Runtime("array_equals :: takes 2 arguments");
  if (RValue_Kind(&args[0]) != VALUE_ARRAY || RValue_Kind(&args[1]) != VALUE_ARRAY) {
    return Error_Runtime("array_equals :: argument %d is not an array", args[0].kind == VALUE_ARRAY ? 1 : 0);
  }
  RValue_SetReal(result, arraysEqual(args[0].pRefArray, args[1].pRefArray) ? 1.0 : 0.0);
  result->kind = VALUE_BOOL;
}

// Row 0 of n elements is built in one block: n may exceed the 32000 columns
// a packed index can address.
constexpr int32_t kMaxCreateLength = static_cast<int32_t>(UINT32_MAX / sizeof(RValue));

ARRAY_HANDLER(F_ArrayCreate) {
  RValue_Release(result);
  result->kind = VALUE_ARRAY;
  result->pRefArray = RefArray_Create(result);
  int32_t n = argc >= 1 ? Arg_GetInt32(args, 0) : 0;
  if (n < 1) return;
  if (n > kMaxCreateLength) return Error_Runtime("array_create :: size %d is too large", n);
  // Zero-filled storage reads as the number 0. An allocation that fails
  // leaves the array empty, never a row whose length has no storage.
  auto* elements = static_cast<RValue*>(QB_ALLOC(static_cast<uint32_t>(sizeof(RValue)) * static_cast<uint32_t>(n)));
  if (elements == nullptr) return Error_Runtime("array_create :: size %d is too large", n);
  RefArray* a = result->pRefArray;
  a->m_rows = static_cast<RefArrayRow*>(QB_ALLOC(sizeof(RefArrayRow)));
  a->m_rowCount = 1;
  a->m_rows[0].elements = elements;
  a->m_rows[0].length = n;
  if (argc < 2) return;
  for (int32_t i = n - 1; i >= 0; --i) RValue_Copy(&a->m_rows[0].elements[i], &args[1]);
}

ARRAY_HANDLER(F_ArrayCopy) {
  if (argc != 5) return Error_Runtime("array_copy :: takes 5 arguments");
  RValue* dest = &args[0];
  RValue* src = &args[2];
  if (RValue_Kind(dest) != VALUE_ARRAY || RValue_Kind(src) != VALUE_ARRAY) {
    return Error_Runtime("array_copy :: argument %d is not an array", dest->kind == VALUE_ARRAY ? 2 : 0);
  }
  int64_t destIndex = Arg_GetInt32(args, 1);
  int64_t srcIndex = Arg_GetInt32(args, 3);
  int32_t length = Arg_GetInt32(args, 4);
  (void)result;
  // From the highest index down, so a block moved to higher indexes within
  // one array is read before it is overwritten. RefArray_SetAt copies the
  // source element before it grows the row that may hold it.
  for (int64_t k = int64_t{length} - 1; k >= 0; --k) {
    int64_t from = srcIndex + k, to = destIndex + k;
    if (from > INT32_MAX || to > INT32_MAX) continue;
    const RValue* e = RValue_GetArrayElement(src, static_cast<int32_t>(from));
    if (e) RefArray_SetAt(dest, e, static_cast<int32_t>(to));
  }
}

}  // namespace

char* Value_ToText(const RValue* value) {
  TextBuffer buffer;
  TextBuffer_Init(&buffer, 256);
  RValue_AppendText(&buffer, value);
  // The text is moved into a block of its own size; the buffer is released.
  char* text = String_Duplicate(buffer.data ? buffer.data : "");
  TextBuffer_Free(&buffer);
  return text;
}

void ArrayBuiltins_RegisterTypesAndArrays() {
  Function_Add("is_bool", F_IsKind<VALUE_BOOL>, 1);
  Function_Add("is_real", F_IsKind<VALUE_REAL>, 1);
  Function_Add("is_string", F_IsKind<VALUE_STRING>, 1);
  Function_Add("is_array", F_IsKind<VALUE_ARRAY>, 1);
  Function_Add("is_undefined", F_IsKind<VALUE_UNDEFINED>, 1);
  Function_Add("is_int32", F_IsKind<VALUE_INT32>, 1);
  Function_Add("is_int64", F_IsKind<VALUE_INT64>, 1);
  Function_Add("is_ptr", F_IsKind<VALUE_PTR>, 1);
  Function_Add("is_vec3", F_IsKind<VALUE_VEC3>, 1);
  Function_Add("is_vec4", F_IsKind<VALUE_VEC4>, 1);
  Function_Add("is_matrix", F_IsKind<VALUE_VEC44>, 1);
  Function_Add("typeof", F_TypeOf, 1);
  Function_Add("array_length_1d", F_ArrayLength1D, 1);
  Function_Add("array_length_2d", F_ArrayLength2D, 2);
  Function_Add("array_height_2d", F_ArrayHeight2D, 1);
  Function_Add("array_get", F_ArrayGet, 2);
  Function_Add("array_set", F_ArraySet, 3);
  Function_Add("array_set_pre", F_ArraySetPre, 3);
  Function_Add("array_set_post", F_ArraySetPost, 3);
  Function_Add("array_get_2D", F_ArrayGet2D, 2);
  Function_Add("array_set_2D", F_ArraySet2D, 3);
  Function_Add("array_set_2D_pre", F_ArraySet2DPre, 3);
  Function_Add("array_set_2D_post", F_ArraySet2DPost, 3);
  Function_Add("array_equals", F_ArrayEquals, 2);
  Function_Add("array_create", F_ArrayCreate, -1);
  Function_Add("array_copy", F_ArrayCopy, 5);
}

void ArrayBuiltins_RegisterConversions() {
  Function_Add("real", F_Real, 1);
  Function_Add("bool", F_Bool, 1);
  Function_Add("string", F_String, 1);
  Function_Add("int64", F_Int64, 1);
  Function_Add("ptr", F_Ptr, 1);
}
