// Matrix and frustum built-ins, and game code's own matrix stack (see
// matrix_builtins.h). Fatal misuse goes through Error_Report (fatal) or,
// for matrix_multiply, Error_Runtime; the result then stays the real 0.
#include "graphics/matrix_builtins.h"

#include <cmath>
#include <cstring>

#include "base/matrix.h"
#include "graphics/graphics_start.h"
#include "graphics/result_arrays.h"
#include "render/draw_services.h"
#include "vm/arg_readers.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"
#include "vm/value_convert.h"

namespace {

#define MATRIX_HANDLER(name) void name(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args)

// Pi / 180, since game code gives angles in degrees.
constexpr float kDegToRad = 0.017453292f;
constexpr int kStackTop = 50;  // slots 1..50 above the base

// Six planes of four floats a, b, c, d; a point is inside a plane when ax + by + cz + d is not
// negative. Until the first Frustum_Build all are zero, so any sphere with a radius of 0 or more
// passes.
float s_frustum[6][4] = {};

// Slot 0 is the base and is not counted as pushed, hence the extra slot. Slots above `count` hold
// leftovers, which a push overwrites before they can be read.
struct MatrixStack {
  float slots[kStackTop + 1][16] = {};
  int32_t count = 0;  // index of the top slot; 0: only the base
};
MatrixStack s_stack;

// The null test matters as much as the kind: firstRow follows pRefArray without checking it, so
// call this first.
bool isArray(const RValue* value) { return RValue_Kind(value) == VALUE_ARRAY && value->pRefArray != nullptr; }

// The first row of an array argument: its elements and length (0 for none).
RValue* firstRow(RValue* value, int32_t* length) {
  const RefArray* a = value->pRefArray;
  if (a->m_rowCount <= 0) {
    *length = 0;
    return nullptr;
  }
  *length = a->m_rows[0].length;
  return a->m_rows[0].elements;
}

// Plain reals are read directly; other kinds go through the general conversion. Both are narrowed
// to float.
float elementOf(RValue* element) {
  return RValue_Kind(element) == VALUE_REAL ? float(element->val) : float(RValue_GetReal(element));
}

// Reads the first `count` elements of an array argument; elements past the
// row's end read as 0 (never past the array). False when it is no array.
bool readElements(RValue* value, float* out, int count) {
  if (!isArray(value)) return false;
  int32_t length = 0;
  RValue* row = firstRow(value, &length);
  // With a row of 12 and a count of 16, elements 12 to 15 become 0.
  for (int i = 0; i < count; ++i) out[i] = i < length ? elementOf(&row[i]) : 0.0f;
  return true;
}

// A matrix argument: an array whose first row holds exactly 16 values.
bool readMatrix(RValue* value, float* out16) {
  if (!isArray(value)) return false;
  int32_t length = 0;
  firstRow(value, &length);
  // The length is tested before anything is read, so a refused argument leaves `out16` unwritten.
  return length == 16 && readElements(value, out16, 16);
}

// The same test as readMatrix, without reading any element.
bool isMatrixArray(RValue* value) {
  if (!isArray(value)) return false;
  int32_t length = 0;
  firstRow(value, &length);
  return length == 16;
}

void setMatrixResult(RValue* result, const float* m16) {
  double values[16];
  for (int i = 0; i < 16; ++i) values[i] = m16[i];
  Result_SetRealArray(result, 16, values);
}

// Accepts every integer from MATRIX_VIEW to MATRIX_WORLD, so the type constants must stay
// consecutive between those two. Callers return on false with the result untouched.
bool matrixType(const RValue* args, int32_t* type) {
  *type = Arg_GetInt32(args, 0);
  if (*type >= MATRIX_VIEW && *type <= MATRIX_WORLD) return true;
  Error_Report("Illegal matrix type", true);
  return false;
}

MATRIX_HANDLER(F_MatrixGet) {
  (void)self, (void)other, (void)argc;
  int32_t type = 0;
  if (!matrixType(args, &type)) return;
  float m[16];
  GR_D3D_GetMatrix(type, m);
  setMatrixResult(result, m);
}

MATRIX_HANDLER(F_MatrixSet) {
  (void)result, (void)self, (void)other, (void)argc;
  int32_t type = 0;
  if (!matrixType(args, &type)) return;
  float m[16];
  // Read into a local first, so a bad array leaves the renderer's matrix as it was.
  if (!readMatrix(&args[1], m)) return Error_Report("Illegal matrix", true);
  GR_D3D_SetMatrix(type, m);
  // Only a new world matrix needs this notice; view and projection changes skip it.
  if (type == MATRIX_WORLD) GR_MarkWorldChanged();
}

MATRIX_HANDLER(F_MatrixBuildIdentity) {
  (void)self, (void)other, (void)argc, (void)args;
  float m[16];
  Matrix_SetIdentity(m);
  setMatrixResult(result, m);
}

MATRIX_HANDLER(F_MatrixBuild) {
  (void)self, (void)other;
  if (argc != 9) return Error_Report("Illegal argument count or type", true);
  float v[9];
  for (int i = 0; i < 9; ++i) v[i] = Arg_GetFloat(args, i);
  float m[16];
  // Arguments are position, three angles, then scale. Matrix_Build expects radians of the opposite
  // sign, so 90 degrees goes in as about -1.5708.
  Matrix_Build(m, v[0], v[1], v[2], -v[3] * kDegToRad, -v[4] * kDegToRad, -v[5] * kDegToRad, v[6], v[7], v[8]);
  setMatrixResult(result, m);
}

MATRIX_HANDLER(F_MatrixBuildLookAt) {
  (void)self, (void)other, (void)argc;
  float v[9];
  for (int i = 0; i < 9; ++i) v[i] = Arg_GetFloat(args, i);
  const Vector3 eye{v[0], v[1], v[2]}, target{v[3], v[4], v[5]}, up{v[6], v[7], v[8]};
  float m[16];
  Matrix_LookAt(m, &eye, &target, &up);
  setMatrixResult(result, m);
}

MATRIX_HANDLER(F_MatrixBuildOrtho) {
  (void)self, (void)other, (void)argc;
  float m[16];
  Matrix_Ortho(m, Arg_GetFloat(args, 0), Arg_GetFloat(args, 1), Arg_GetFloat(args, 2), Arg_GetFloat(args, 3));
  setMatrixResult(result, m);
}

MATRIX_HANDLER(F_MatrixBuildPerspective) {
  (void)self, (void)other, (void)argc;
  const float w = Arg_GetFloat(args, 0), h = Arg_GetFloat(args, 1);
  const float zNear = Arg_GetFloat(args, 2), zFar = Arg_GetFloat(args, 3);
  // Checked up front because a perspective matrix divides by these sizes.
  if (w == 0.0f || h == 0.0f) {
    return Error_Report("matrix_build_projection_perspective() - can't have width or height of zero", true);
  }
  float m[16];
  Matrix_Perspective(m, w, h, zNear, zFar);
  setMatrixResult(result, m);
}

MATRIX_HANDLER(F_MatrixBuildPerspectiveFov) {
  (void)self, (void)other, (void)argc;
  const float fov = Arg_GetFloat(args, 0), aspect = Arg_GetFloat(args, 1);
  const float zNear = Arg_GetFloat(args, 2), zFar = Arg_GetFloat(args, 3);
  if (fov == 0.0f || aspect == 0.0f) {
    return Error_Report("matrix_build_projection_perspective_fov() - can't have fov or aspect of zero", true);
  }
  float m[16];
  // Only the angle is converted; aspect and the two depths pass through unchanged.
  Matrix_PerspectiveFov(m, fov * kDegToRad, aspect, zNear, zFar);
  setMatrixResult(result, m);
}

MATRIX_HANDLER(F_MatrixMultiply) {
  (void)self, (void)other;
  // The count is tested before args[0] and args[1] are touched; then kind and length are checked
  // in turn, each with its own message.
  if (argc != 2) return Error_Runtime("Illegal argument count expected 2 got %d", argc);
  if (!isArray(&args[0]) || !isArray(&args[1])) return Error_Runtime("Illegal argument type expected array");
  float a[16], b[16];
  if (!readMatrix(&args[0], a) || !readMatrix(&args[1], b)) {
    return Error_Runtime("Illegal matrix expected array with 16 elements");
  }
  float m[16];
  Matrix_Multiply(m, a, b);
  setMatrixResult(result, m);
}

MATRIX_HANDLER(F_MatrixTransformVertex) {
  (void)self, (void)other, (void)argc;
  float m[16];
  // A row shorter than 16 reads its missing elements as 0.
  if (!readElements(&args[0], m, 16)) return Error_Report("Illegal argument type", true);
  // The point is a row vector with w = 1, so the translation sits in elements 12 to 14: an
  // identity matrix with m[12] = 5 takes (1, 2, 3) to (6, 2, 3). The fourth column is ignored and
  // there is no divide by w, so a projection matrix does not give screen positions here.
  const float x = Arg_GetFloat(args, 1), y = Arg_GetFloat(args, 2), z = Arg_GetFloat(args, 3);
  const double out[3] = {x * m[0] + y * m[4] + z * m[8] + m[12], x * m[1] + y * m[5] + z * m[9] + m[13],
                         x * m[2] + y * m[6] + z * m[10] + m[14]};
  Result_SetRealArray(result, 3, out);
}

// Takes a snapshot: the planes do not follow later matrix changes, so game code has to call this
// again after moving the camera. The world matrix is left out, so spheres are tested in world
// space.
MATRIX_HANDLER(F_FrustumBuild) {
  (void)result, (void)self, (void)other, (void)argc, (void)args;
  float view[16], projection[16], m[16];
  GR_D3D_GetMatrix(MATRIX_VIEW, view);
  GR_D3D_GetMatrix(MATRIX_PROJECTION, projection);
  // View comes first because points are row vectors multiplied from the left.
  Matrix_Multiply(m, view, projection);
  Frustum_Build(m);
}

// Does the sums in double, while Frustum_TestSphere uses float, so the two can differ for a sphere
// right at a plane.
MATRIX_HANDLER(F_FrustumTestSphere) {
  (void)self, (void)other, (void)argc;
  const double x = Arg_GetReal(args, 0), y = Arg_GetReal(args, 1), z = Arg_GetReal(args, 2);
  const double r = Arg_GetReal(args, 3);
  for (const float* p : s_frustum) {
    // A sphere fails only when it lies wholly behind one plane. For plane (1, 0, 0, 1) and centre
    // x = -3, radius 1 gives -1 and fails, while radius 2 gives 0 and passes. A sphere outside
    // near a corner can still pass, as no single plane rejects it.
    if (p[0] * x + p[1] * y + p[2] * z + p[3] + r < 0.0) return RValue_SetReal(result, 0.0);
  }
  RValue_SetReal(result, 1.0);
}

// ---- the matrix stack ----

void resetBase() {
  // Dropping the count is enough to discard every pushed matrix; only the base has to be
  // rewritten.
  s_stack.count = 0;
  Matrix_SetIdentity(s_stack.slots[0]);
}

MATRIX_HANDLER(F_MatrixStackPush) {
  (void)result, (void)self, (void)other;
  // Tested before slot count + 1 is used: a push at 49 fills slot 50, the last one, and the next
  // is refused.
  if (s_stack.count >= kStackTop) return Error_Report("matrix_stack_push() - stack is full", true);
  const float* previous = s_stack.slots[s_stack.count];
  // Without an argument the top is duplicated, so it can be changed and later restored by a pop.
  if (argc < 1) {
    std::memcpy(s_stack.slots[s_stack.count + 1], previous, sizeof s_stack.slots[0]);
    ++s_stack.count;
    return;
  }
  if (!isArray(&args[0])) return Error_Report("matrix_stack_push() - argument must be matrix", false);
  float m[16];
  // Both failures return before the new slot is written or counted, so the stack stays as it was.
  if (!readMatrix(&args[0], m)) return Error_Report("matrix_stack_multiply() - matrix not valid", true);
  // The argument is applied first, then what the stack already held.
  Matrix_Multiply(s_stack.slots[s_stack.count + 1], m, previous);
  // Raised last, because `previous` and the target slot are both found from the old count.
  ++s_stack.count;
}

MATRIX_HANDLER(F_MatrixStackPop) {
  (void)result, (void)self, (void)other, (void)argc, (void)args;
  // Popping the base alone resets it, as games expect of an empty stack.
  if (s_stack.count <= 0) return resetBase();
  // Going from 1 to 0 brings back the base as matrix_stack_set may have left it; one more pop
  // makes it identity.
  --s_stack.count;
}

// Replaces the top outright, without multiplying by what lies below. With nothing pushed this
// changes the base, which later pushes with an argument then build on.
MATRIX_HANDLER(F_MatrixStackSet) {
  (void)result, (void)self, (void)other;
  if (argc != 1 || !isArray(&args[0])) return Error_Report("matrix_stack_set() - expects matrix", false);
  if (!isMatrixArray(&args[0])) return Error_Report("matrix_stack_set() - Illegal matrix", true);
  readMatrix(&args[0], s_stack.slots[s_stack.count]);
}

MATRIX_HANDLER(F_MatrixStackClear) {
  (void)result, (void)self, (void)other, (void)argc, (void)args;
  resetBase();
}

MATRIX_HANDLER(F_MatrixStackTop) {
  (void)self, (void)other, (void)argc, (void)args;
  // Hands out a copy of the values, so editing the returned array does not alter the stack.
  setMatrixResult(result, s_stack.slots[s_stack.count]);
}

MATRIX_HANDLER(F_MatrixStackIsEmpty) {
  (void)self, (void)other, (void)argc, (void)args;
  // Empty means nothing has been pushed, even if the base was set to something other than
  // identity.
  RValue_SetReal(result, s_stack.count == 0 ? 1.0 : 0.0);
}

// Dividing all four parts keeps the same plane but makes its equation give a true distance, which
// the sphere tests need because they add the radius to it. (0, 0, 2, 4) becomes (0, 0, 1, 2).
void normalisePlane(float* plane) {
  const float length = std::sqrt(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2]);
  if (length == 0.0f) return;  // a degenerate matrix: the plane stays as built, never NaN
  for (int i = 0; i < 4; ++i) plane[i] /= length;
}

}  // namespace

// For row vectors: turns by b about y, then a about x, then c about z, scales along the fixed axes
// and finally adds the unscaled position. Scaling after turning is why sx, sy and sz multiply
// columns. With c a quarter turn, the others 0 and scale (2, 3, 1), the point (1, 0, 0) ends at
// (0, 3, 0).
void Matrix_Build(float* m, float x, float y, float z, float a, float b, float c, float sx, float sy, float sz) {
  const float sa = std::sin(a), ca = std::cos(a), sb = std::sin(b), cb = std::cos(b);
  const float sc = std::sin(c), cc = std::cos(c);
  const float rows[16] = {(cc * cb - sc * sa * sb) * sx, (sc * cb + cc * sa * sb) * sy, -(sb * ca) * sz, 0,
                          -(sc * ca) * sx,               (cc * ca) * sy,                sa * sz,         0,
                          (sc * sa * cb + cc * sb) * sx, (sc * sb - cc * sa * cb) * sy, (cb * ca) * sz,  0,
                          x,                             y,                             z,               1};
  std::memcpy(m, rows, sizeof rows);
}

// Each plane combines columns of the view-projection matrix, where column 0 gives clip x and
// column 3 gives clip w; left is x + w >= 0. Near uses column 2 alone, as clip depth starts at 0
// and not at -w. With an identity matrix the left plane is (1, 0, 0, 1), which is 0 at x = -1.
void Frustum_Build(const float* m) {
  const float planes[6][4] = {
      {m[0] + m[3], m[4] + m[7], m[8] + m[11], m[12] + m[15]},   // left
      {m[3] - m[0], m[7] - m[4], m[11] - m[8], m[15] - m[12]},   // right
      {m[3] - m[1], m[7] - m[5], m[11] - m[9], m[15] - m[13]},   // top
      {m[1] + m[3], m[5] + m[7], m[9] + m[11], m[13] + m[15]},   // bottom
      {m[2], m[6], m[10], m[14]},                                // near
      {m[3] - m[2], m[7] - m[6], m[11] - m[10], m[15] - m[14]},  // far
  };
  std::memcpy(s_frustum, planes, sizeof planes);
  for (float* plane : s_frustum) normalisePlane(plane);
}

// Points at the live table, 24 floats plane after plane: the next Frustum_Build changes what the
// caller sees, and the caller must not free it.
const float* Frustum_Planes() { return &s_frustum[0][0]; }

// The same test for engine code, on the same planes, so its answer also dates from the last
// Frustum_Build.
float Frustum_TestSphere(float x, float y, float z, float radius) {
  for (const float* p : s_frustum) {
    if (p[0] * x + p[1] * y + p[2] * z + p[3] + radius < 0.0f) return 0.0f;
  }
  return 1.0f;
}

void Matrix_RegisterBuiltins(bool layerFormat) {
  Function_Add("matrix_get", F_MatrixGet, 1);
  Function_Add("matrix_set", F_MatrixSet, 2);
  Function_Add("matrix_build_identity", F_MatrixBuildIdentity, 0);
  Function_Add("matrix_build", F_MatrixBuild, 9);
  Function_Add("matrix_build_lookat", F_MatrixBuildLookAt, 9);
  Function_Add("matrix_build_projection_ortho", F_MatrixBuildOrtho, 4);
  Function_Add("matrix_build_projection_perspective", F_MatrixBuildPerspective, 4);
  Function_Add("matrix_build_projection_perspective_fov", F_MatrixBuildPerspectiveFov, 4);
  Function_Add("matrix_multiply", F_MatrixMultiply, 2);
  Function_Add("matrix_transform_vertex", F_MatrixTransformVertex, 4);
  Function_Add("frustum_build", F_FrustumBuild, 0);
  Function_Add("frustum_test_sphere", F_FrustumTestSphere, 4);
  if (!layerFormat) return;
  // Registered with 0 although the handler takes an optional matrix; it decides by argc.
  Function_Add("matrix_stack_push", F_MatrixStackPush, 0);
  Function_Add("matrix_stack_pop", F_MatrixStackPop, 0);
  Function_Add("matrix_stack_set", F_MatrixStackSet, 1);
  Function_Add("matrix_stack_clear", F_MatrixStackClear, 0);
  Function_Add("matrix_stack_top", F_MatrixStackTop, 0);
  Function_Add("matrix_stack_is_empty", F_MatrixStackIsEmpty, 0);
  // The slots start as all zeros, so without this the first push of a matrix would multiply it by
  // a zero base and lose it.
  resetBase();
}
