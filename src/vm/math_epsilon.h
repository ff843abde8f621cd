// The tolerance of number comparisons in game code: two numbers whose
// difference lies within plus or minus Math_Epsilon are equal. 1e-05 at
// start; math_set_epsilon is its only writer. Main thread only.
#pragma once

extern double Math_Epsilon;
