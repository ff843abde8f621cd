// Registration of the string, array and type rows, called by
// InitMathFunctions at their places in the family's order.
#pragma once

void ArrayBuiltins_RegisterTypesAndArrays();  // is_bool .. array_copy
void ArrayBuiltins_RegisterConversions();     // real, bool, string, int64, ptr
void StringBuiltins_Register();               // string_format .. string_hash_to_newline

// Sorts n doubles ascending by the three-way comparison of their difference
// (0 equal, -1 negative, 1 otherwise). A stable merge sort: it stays in bounds
// and terminates whatever the comparison answers (a NaN answers 1 both ways).
void Math_SortNumbers(double* values, int n);
