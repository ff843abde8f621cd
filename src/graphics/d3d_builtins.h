// The d3d_* family of legacy games: the mode and transform rows first, then
// the 3D draw settings, primitives, shapes and models.
#pragma once

void D3D_RegisterBuiltins();
