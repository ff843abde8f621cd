/*
 * Holds the single definition of the tolerance with its starting value.
 */
#include "vm/math_epsilon.h"

double Math_Epsilon = 1e-05;
