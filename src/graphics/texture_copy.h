// Copying part of one texture onto the render target in place, as
// surface_copy and surface_copy_part do.
#pragma once

struct Texture;

// Draws the source rectangle (sx, sy, width, height; source pixels) of
// `source` onto the render target the caller has bound, which is
// `destination`, at (x, y), in white, under the current GPU states. The five
// transform matrices and the viewport are as they were afterwards.
void GR_D3D_CopyTexturePart(Texture* destination, int x, int y, Texture* source, int sx, int sy, int width,
                            int height);
