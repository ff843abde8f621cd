// 3D mode, the 2D vertex depth, the 3D projections and the world transform
// with its stack (see gr_3d.h).
#include "graphics/gr_3d.h"

#include <cmath>
#include <cstring>

#include "base/matrix.h"
#include "graphics/draw_settings.h"
#include "graphics/graphics_start.h"
#include "graphics/graphics_start_hooks.h"
#include "render/draw_services.h"
#include "render/vertex_batch.h"

namespace {

// Turns legacy 3D calls into view, projection and world matrices and hands them to the renderer,
// which owns them. Changes to the world matrix read it back when they append, build the new one
// and store it through setWorld; views and projections have similar helpers, and all three report
// the change. Kept here are the mode flag, the clamped vertex depth, the custom projection flag
// and the stack of saved world matrices. The depth rule depends on the mode, so the mode has to be
// set before the depth.
constexpr float kDepthLimit = 16000.0f;
constexpr float kOrthoEyeDistance = 16000.0f;
// With the orthographic eye at z = -16000, a point at depth z lies z + 16000 away, so a range of 1
// to 32000 covers depths -15999 to 16000.
constexpr float kNear = 1.0f;
constexpr float kFar = 32000.0f;
constexpr int kStackSlots = 51;
constexpr uint32_t kClearDepthStencil = 2;

struct State3D {
  bool mode = false;
  float depth = 0.0f;
  bool customProjection = false;
  float stack[kStackSlots][16] = {};
  // Index of the last saved matrix, -1 to 50, not a count.
  int top = -1;  // -1: empty
};
State3D s_3d;

// World matrix writes in this file come through here, so that the change mark cannot be forgotten.
void setWorld(const float* m) {
  GR_D3D_SetMatrix(MATRIX_WORLD, m);
  GR_MarkWorldChanged();
}

// world = world x m (m applied after what the world already does).
void appendToWorld(const float* m) {
  float world[16];
  GR_D3D_GetMatrix(MATRIX_WORLD, world);
  // The order matters: with a world that moves x by 10, appending a scale of 2 takes x = 1 to (1 +
  // 10) * 2 = 22, while the reverse order would give 12. The result overwrites the left operand,
  // so Matrix_Multiply must allow that overlap.
  Matrix_Multiply(world, world, m);
  setWorld(world);
}

void setView(float xfrom, float yfrom, float zfrom, float xto, float yto, float zto, float xup, float yup,
             float zup) {
  const Vector3 eye{xfrom, yfrom, zfrom}, target{xto, yto, zto}, up{xup, yup, zup};
  float view[16];
  Matrix_LookAt(view, &eye, &target, &up);
  GR_D3D_SetMatrix(MATRIX_VIEW, view);
  GR_MarkWorldChanged();
}

void setProjection(const float* m) {
  GR_D3D_SetMatrix(MATRIX_PROJECTION, m);
  GR_MarkWorldChanged();
}

// The look-at view of an area centred on (cx, cy) from `distance` in front
// of z = 0, turned by `radians` (already negated).
void setAreaView(float cx, float cy, float distance, float radians) {
  // The up vector carries the turn: at 0 degrees it is (0, 1, 0), and at 90 degrees, which arrives
  // as -pi/2, it is about (-1, 0, 0).
  const float s = static_cast<float>(std::sin(static_cast<double>(radians)));
  const float c = static_cast<float>(std::cos(static_cast<double>(radians)));
  setView(cx, cy, -distance, cx, cy, 0.0f, s, c, 0.0f);
}

// The new world matrix, or (append) world x m.
void putWorld(const float* m, bool append) { append ? appendToWorld(m) : setWorld(m); }

// Takes the matrix builder as a parameter so that the X, Y and Z forms, set and add alike, share
// one path.
void rotation(void (*build)(float*, float), float angleDeg, bool append) {
  float m[16];
  build(m, angleDeg);
  putWorld(m, append);
}

// The axis forms hand on the negated angle: about (0, 0, 1) they equal the z form.
void axisRotation(float xa, float ya, float za, float angleDeg, bool append) {
  Vector3 axis{xa, ya, za};
  float m[16];
  Matrix_RotationAxis(m, &axis, -angleDeg);
  putWorld(m, append);
}

void translation(float x, float y, float z, bool append) {
  float m[16];
  Matrix_SetIdentity(m);
  // Points are row vectors here, so the offset sits in the last row, elements 12 to 14, where
  // GR_3D_TransformVertex reads it.
  m[12] = x;
  m[13] = y;
  m[14] = z;
  putWorld(m, append);
}

void scaling(float x, float y, float z, bool append) {
  float m[16];
  Matrix_SetIdentity(m);
  m[0] = x;
  m[5] = y;
  m[10] = z;
  putWorld(m, append);
}

}  // namespace

bool GR_3D_SetMode(bool on) {
  if (on != s_3d.mode) {
    // Must come before the flags change, so that vertices already queued are drawn under the mode
    // they were queued in.
    FlushBatch();
    s_3d.mode = on;
    GR_3D_SetPerspective(on ? 1 : 0);
    GR_3D_SetHidden(on ? 1 : 0);
  }
  return true;
}

bool GR_3D_GetMode() { return s_3d.mode; }
void GR_3D_SetModeFlag(bool on) { s_3d.mode = on; }

void GR_3D_SetDepth(float z) {
  // The stored depth changes only in this function: leaving 3D mode keeps the old value until the
  // next call, which then stores 0.
  if (!g_GraphicsHooks.layerFormat && !s_3d.mode) {
    s_3d.depth = 0.0f;
    return;
  }
  // 20000 is stored as 16000. A NaN fails both comparisons and is stored as it is.
  s_3d.depth = z < -kDepthLimit ? -kDepthLimit : z > kDepthLimit ? kDepthLimit : z;
}

float GR_3D_GetDepth() { return s_3d.depth; }

void GR_3D_ClearDepth() {
  if (s_3d.mode) GR_D3D_Clear(0, 1.0f, 0, kClearDepthStencil);
}

bool GR_3D_GetCustomProjection() { return s_3d.customProjection; }
void GR_3D_SetCustomProjection(bool on) { s_3d.customProjection = on; }

void GR_3D_SetProjection(float xfrom, float yfrom, float zfrom, float xto, float yto, float zto, float xup,
                         float yup, float zup) {
  // Changes the view alone; the projection matrix and the custom projection flag keep their
  // values.
  setView(xfrom, yfrom, zfrom, xto, yto, zto, xup, yup, zup);
}

void GR_3D_SetProjectionExt(float xfrom, float yfrom, float zfrom, float xto, float yto, float zto, float xup,
                            float yup, float zup, float angleDeg, float aspect, float znear, float zfar) {
  setView(xfrom, yfrom, zfrom, xto, yto, zto, xup, yup, zup);
  float projection[16];
  // The factor is pi / 180, so 60 degrees is passed as about 1.0472 radians.
  Matrix_PerspectiveFov(projection, angleDeg * 0.017453292f, aspect, znear, zfar);
  setProjection(projection);
  s_3d.customProjection = false;
}

void GR_3D_SetProjectionOrtho(float x, float y, float w, float h, float angleDeg) {
  // The view looks at the middle of the area: x = 0, y = 0, w = 640, h = 480 centres on (320,
  // 240). The eye distance is fixed, since distance does not change size in an orthographic view.
  setAreaView(x + w * 0.5f, y + h * 0.5f, kOrthoEyeDistance, angleDeg * -3.1415927f / 180.0f);
  float projection[16];
  // The negated height makes room y grow downwards on screen.
  Matrix_Ortho(projection, w, -h, kNear, kFar);
  setProjection(projection);
  s_3d.customProjection = true;
}

void GR_3D_SetProjectionPerspective(float x, float y, float w, float h, float angleDeg) {
  setAreaView(x + w * 0.5f, y + h * 0.5f, w, angleDeg * -0.017453292f);
  float projection[16];
  // A view volume 1 wide at the near plane: the w x h area at z = 0, seen
  // from distance w, fills the target. A zero width would divide 0 by 0;
  // it gives the identity, as the builders do for degenerate sizes.
  if (w == 0.0f) {
    Matrix_SetIdentity(projection);
  } else {
    // For 640 x 480 the volume is 1 x 0.75 at distance 1, and at distance 640, where z = 0 lies,
    // it has grown to 640 x 480.
    Matrix_Perspective(projection, w / w, h / w, kNear, kFar);
  }
  setProjection(projection);
  s_3d.customProjection = false;
}

void GR_3D_SetIdentity() {
  float m[16];
  Matrix_SetIdentity(m);
  setWorld(m);
}

void GR_3D_SetTranslation(float x, float y, float z) { translation(x, y, z, false); }
void GR_3D_SetScaling(float x, float y, float z) { scaling(x, y, z, false); }
void GR_3D_SetRotationX(float angleDeg) { rotation(Matrix_RotationX, angleDeg, false); }
void GR_3D_SetRotationY(float angleDeg) { rotation(Matrix_RotationY, angleDeg, false); }
void GR_3D_SetRotationZ(float angleDeg) { rotation(Matrix_RotationZ, angleDeg, false); }
void GR_3D_SetRotationAxis(float xa, float ya, float za, float angleDeg) {
  axisRotation(xa, ya, za, angleDeg, false);
}

void GR_3D_AddTranslation(float x, float y, float z) { translation(x, y, z, true); }
void GR_3D_AddScaling(float x, float y, float z) { scaling(x, y, z, true); }
void GR_3D_AddRotationX(float angleDeg) { rotation(Matrix_RotationX, angleDeg, true); }
void GR_3D_AddRotationY(float angleDeg) { rotation(Matrix_RotationY, angleDeg, true); }
void GR_3D_AddRotationZ(float angleDeg) { rotation(Matrix_RotationZ, angleDeg, true); }
void GR_3D_AddRotationAxis(float xa, float ya, float za, float angleDeg) {
  axisRotation(xa, ya, za, angleDeg, true);
}

void GR_3D_TransformVertex(float* x, float* y, float* z) {
  float w[16];
  GR_D3D_GetMatrix(MATRIX_WORLD, w);
  // All three inputs are copied first, because *x is overwritten before the sums for *y and *z
  // need it.
  const float px = *x, py = *y, pz = *z;
  *x = px * w[0] + py * w[4] + pz * w[8] + w[12];
  *y = px * w[1] + py * w[5] + pz * w[9] + w[13];
  *z = px * w[2] + py * w[6] + pz * w[10] + w[14];
}

bool GR_3D_StackClear() {
  // The slots keep their old matrices; a later push overwrites them. The current world matrix is
  // untouched.
  s_3d.top = -1;
  return true;
}

bool GR_3D_StackEmpty() { return s_3d.top < 0; }

bool GR_3D_StackPush() {
  // Refuses once top is 50, the last of the 51 slots.
  if (s_3d.top >= kStackSlots - 1) return false;
  ++s_3d.top;
  GR_D3D_GetMatrix(MATRIX_WORLD, s_3d.stack[s_3d.top]);
  return true;
}

bool GR_3D_StackPop() {
  if (s_3d.top < 0) return false;
  // Restores and removes. GR_3D_StackTop restores without removing, and GR_3D_StackDiscard removes
  // without restoring.
  setWorld(s_3d.stack[s_3d.top]);
  --s_3d.top;
  return true;
}

bool GR_3D_StackTop() {
  if (s_3d.top < 0) return false;
  setWorld(s_3d.stack[s_3d.top]);
  return true;
}

bool GR_3D_StackDiscard() {
  if (s_3d.top < 0) return false;
  --s_3d.top;
  return true;
}
