#include "graphics/texture_copy.h"

#include "base/matrix.h"
#include "graphics/draw_quad.h"
#include "render/device.h"
#include "render/draw_services.h"
#include "render/texture.h"
#include "render/vertex_batch.h"

namespace {

constexpr int kMatrixSlots = 5;

// The 2D view over (0, 0, width, height) of the destination: looking from
// z = -16000 at its centre, y growing downwards.
void setOrthoView(float width, float height) {
  const Vector3 eye{width * 0.5f, height * 0.5f, -16000}, target{width * 0.5f, height * 0.5f, 0};
  const Vector3 up{0, 1, 0};
  float view[16], projection[16];
  Matrix_LookAt(view, &eye, &target, &up);
  Matrix_Ortho(projection, width, -height, 1, 32000);
  GR_D3D_SetMatrix(MATRIX_VIEW, view);
  GR_D3D_SetMatrix(MATRIX_PROJECTION, projection);
}

}  // namespace

void GR_D3D_CopyTexturePart(Texture* destination, int x, int y, Texture* source, int sx, int sy, int width,
                            int height) {
  if (destination == nullptr || source == nullptr || source->width <= 0 || source->height <= 0) return;
  FlushBatch();
  float kept[kMatrixSlots][16];
  for (int slot = 0; slot < kMatrixSlots; ++slot) GR_D3D_GetMatrix(slot, kept[slot]);
  int vx, vy, vw, vh;
  GR_D3D_GetViewport(&vx, &vy, &vw, &vh);
  setOrthoView(float(destination->width), float(destination->height));
  const float sw = float(source->width), sh = float(source->height);
  const float left = float(x), top = float(y), right = float(x + width), bottom = float(y + height);
  GR_Texture_DrawQuad(source, left, top, right, top, right, bottom, left, bottom, float(sx) / sw, float(sy) / sh,
                      float(sx + width) / sw, float(sy + height) / sh, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                      0xFFFFFFFFu);
  FlushBatch();
  // Setting view, projection and world makes the two products again from
  // them, the same products that were saved.
  GR_D3D_SetMatrix(MATRIX_VIEW, kept[MATRIX_VIEW]);
  GR_D3D_SetMatrix(MATRIX_PROJECTION, kept[MATRIX_PROJECTION]);
  GR_D3D_SetMatrix(MATRIX_WORLD, kept[MATRIX_WORLD]);
  GR_D3D_SetViewportScissor(vx, vy, vw, vh);
}
