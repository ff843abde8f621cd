/*
 * Builds one-row script arrays from plain C arrays. makeRow sets up the array value, then each
 * public function's lambda writes one element as a real or a string.
 */
#include "graphics/result_arrays.h"

#include "base/mem_alloc.h"
#include "vm/rvalue.h"

namespace {

// The last element is written first, so the row grows once to its length.
template <typename Fill>
void makeRow(RValue* result, int count, Fill fill) {
  result->kind = VALUE_ARRAY;
  result->flags = 0;
  result->pRefArray = RefArray_Create(result);
  // With no elements the loop below never asks for a writable slot, so the row is made by hand:
  // length 0, null data, row count 1.
  if (count <= 0) {
    RefArray* a = result->pRefArray;
    a->m_rows = static_cast<RefArrayRow*>(QB_ALLOC(sizeof(RefArrayRow)));
    a->m_rows[0] = RefArrayRow{0, nullptr};
    a->m_rowCount = 1;
    return;
  }
  for (int i = count - 1; i >= 0; --i) fill(RefArray_GetForWrite(result, i), i);
}

}  // namespace

void Result_SetRealArray(RValue* result, int count, const double* values) {
  makeRow(result, count, [&](RValue* element, int i) { RValue_SetReal(element, values[i]); });
}

void Result_SetValueArray(RValue* result, int count, const ResultValue* values) {
  makeRow(result, count, [&](RValue* element, int i) {
    if (values[i].text != nullptr) {
      RValue_InitString(element, values[i].text);
    } else {
      RValue_SetReal(element, values[i].real);
    }
  });
}
