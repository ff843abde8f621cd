// The d3d_* rows that reach 3D mode, the depth, the projections and the world
// transform with its stack (legacy data only).
#pragma once

void GR_3D_RegisterTransformBuiltins();
