// Built-in results that are arrays of numbers or of numbers and texts: one
// row, built fresh in the result value.
#pragma once

struct RValue;

// Makes *result an array of one row of `count` reals taken from `values` in
// order; a count of 0 or less gives an empty row. The result's previous
// content is not released: it is the real the interpreter put there.
void Result_SetRealArray(RValue* result, int count, const double* values);

// One element of Result_SetValueArray: the text when it is not null (copied
// into a string), else the real.
struct ResultValue {
  double real;
  const char* text;
};
void Result_SetValueArray(RValue* result, int count, const ResultValue* values);
