// The colour, blending, clearing and 2D primitive built-ins, with the
// primitive buffer's.
#pragma once

void Primitives_RegisterBuiltins();
