// The gpu_* built-ins over the GPU state block (each render and sampler
// state read and written on its own, the whole set pushed, popped and copied
// to and from a ds_map), and the batch built-ins draw_flush,
// draw_texture_flush and the legacy draw_enable_alphablend.
#pragma once

// Registers the family. Layer-format games get the gpu_* rows (and the draw
// colour becomes opaque white first); other games get draw_enable_alphablend
// under both its names. draw_flush and draw_texture_flush are for every game.
void GPU_RegisterBuiltins(bool layerFormat);
