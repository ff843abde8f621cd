#include "runner/debug_overlay.h"

#include "base/matrix.h"
#include "graphics/gpu_state.h"
#include "render/device.h"
#include "render/draw_services.h"

namespace {

// What Begin replaces and End restores.
struct Saved {
  uint32_t zTest, cullMode, lighting, fog;
  float view[16], projection[16], world[16];
};
Saved s_saved;

}  // namespace

void DebugOverlay_Begin() {
  GPUState::Push();
  Saved& s = s_saved;
  s.zTest = GPUState::GetRenderState(RS_ZTESTENABLE);
  s.cullMode = GPUState::GetRenderState(RS_CULLMODE);
  s.lighting = GPUState::GetRenderState(RS_LIGHTING);
  s.fog = GPUState::GetRenderState(RS_FOGENABLE);
  GR_D3D_GetMatrix(MATRIX_VIEW, s.view);
  GR_D3D_GetMatrix(MATRIX_PROJECTION, s.projection);
  GR_D3D_GetMatrix(MATRIX_WORLD, s.world);
  // One unit per window pixel, y down, the origin at the top-left corner
  // (the fractions put pixel centres on the grid).
  const float w = float(GR_D3D_GetWindowWidth()), h = float(GR_D3D_GetWindowHeight());
  float view[16], projection[16], world[16];
  Matrix_SetIdentity(view);
  if (w > 0 && h > 0) {
    view[12] = -w / 2 - 1 / w;
    view[13] = 1 / h - h / 2;
  }
  view[14] = 16000.0f;
  Matrix_Ortho(projection, w, -h, 1.0f, 32000.0f);
  GR_D3D_SetMatrix(MATRIX_VIEW, view);
  GR_D3D_SetMatrix(MATRIX_PROJECTION, projection);
  GPUState::SetRenderState(RS_CULLMODE, 0);
  GPUState::SetRenderState(RS_ZTESTENABLE, 0);
  GPUState::SetRenderState(RS_LIGHTING, 0);
  GPUState::SetRenderState(RS_FOGENABLE, 0);
  GPUState::SetRenderState(RS_ALPHABLENDENABLE, 1);
  Matrix_SetIdentity(world);
  GR_D3D_SetMatrix(MATRIX_WORLD, world);
  // The overlay's own text font is bound here once the debug font exists;
  // the virtual keys draw untextured.
}

void DebugOverlay_End() {
  const Saved& s = s_saved;
  GPUState::SetRenderState(RS_ZTESTENABLE, s.zTest);
  GPUState::SetRenderState(RS_CULLMODE, s.cullMode);
  GPUState::SetRenderState(RS_LIGHTING, s.lighting);
  GPUState::SetRenderState(RS_FOGENABLE, s.fog);
  GPUState::SetRenderState(RS_ALPHABLENDENABLE, 1);
  // Setting a matrix flushes the overlay's vertices under the overlay's
  // states before the restored ones are sent.
  GR_D3D_SetMatrix(MATRIX_VIEW, s.view);
  GR_D3D_SetMatrix(MATRIX_PROJECTION, s.projection);
  // The world matrix goes back too: a game's matrix_set(matrix_world) would
  // otherwise be lost whenever a virtual key is shown.
  GR_D3D_SetMatrix(MATRIX_WORLD, s.world);
  GPUState::Pop();
}
