/*
 * Builds and multiplies 4x4 matrices stored as 16 floats, row after row. Points are row vectors
 * multiplied from the left, so translation sits in elements 12 to 14 and a product applies its
 * left matrix first. The view looks along positive z, and both kinds of projection map near to
 * depth 0 and far to 1. Rotations take degrees, but the field of view takes radians.
 */
#include "base/matrix.h"

#include <cmath>
#include <cstring>

namespace {

constexpr float kDegToRad = 0.017453292f;

void clear(float* m) { std::memset(m, 0, 16 * sizeof(float)); }

// The vector must not have zero length, since the division has no guard.
Vector3 normalised(Vector3 v) {
  const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return {v.x / length, v.y / length, v.z / length};
}

Vector3 cross(const Vector3& a, const Vector3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Cosine and sine of the angle in degrees, converted in single precision.
void cosSin(float angleDeg, float* c, float* s) {
  // Rounding in single precision means that 90 degrees gives a cosine near 0, not exactly 0.
  const float radians = angleDeg * kDegToRad;
  *c = static_cast<float>(std::cos(static_cast<double>(radians)));
  *s = static_cast<float>(std::sin(static_cast<double>(radians)));
}

// The perspective projection with the given x and y scales: depth mapped to
// 0..1 over near..far, w taken from z.
void perspectiveTerms(float* out, float xScale, float yScale, float zNear, float zFar) {
  clear(out);
  out[0] = xScale;
  out[5] = yScale;
  // With near 1 and far 5 these terms are 1.25 and -1.25. Depth 1 gives 0 / 1 = 0 and depth 5
  // gives 5 / 5 = 1 after the division by w.
  out[10] = zFar / (zFar - zNear);
  out[11] = 1.0f;
  out[14] = -(zNear * zFar) / (zFar - zNear);
}

}  // namespace

void Matrix_SetIdentity(float* m) {
  clear(m);
  m[0] = m[5] = m[10] = m[15] = 1.0f;
}

void Matrix_Multiply(float* out, const float* a, const float* b) {
  // The local result lets out be the same matrix as a or b.
  float result[16];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += a[r * 4 + k] * b[k * 4 + c];
      result[r * 4 + c] = sum;
    }
  std::memcpy(out, result, sizeof(result));
}

// The eye and target must differ and up must not be parallel to the line between them, or an axis
// would have zero length. The second cross product makes y perpendicular to both other axes even
// when up is tilted.
void Matrix_LookAt(float* out, const Vector3* eye, const Vector3* target, const Vector3* up) {
  const Vector3 z = normalised({target->x - eye->x, target->y - eye->y, target->z - eye->z});
  const Vector3 x = normalised(cross(normalised(*up), z));
  const Vector3 y = normalised(cross(z, x));
  clear(out);
  out[0] = x.x;
  out[1] = y.x;
  out[2] = z.x;
  out[4] = x.y;
  out[5] = y.y;
  out[6] = z.y;
  out[8] = x.z;
  out[9] = y.z;
  out[10] = z.z;
  // The dot products move the eye to the origin, measured along the new axes.
  out[12] = -dot(x, *eye);
  out[13] = -dot(y, *eye);
  out[14] = -dot(z, *eye);
  out[15] = 1.0f;
}

void Matrix_Ortho(float* out, float width, float height, float zNear, float zFar) {
  // These sizes would divide by zero below, so the result is the identity instead.
  if (width == 0.0f || height == 0.0f || zNear == zFar) {
    Matrix_SetIdentity(out);
    return;
  }
  clear(out);
  out[0] = 2.0f / width;
  out[5] = 2.0f / height;
  out[10] = 1.0f / (zFar - zNear);
  out[14] = zNear / (zNear - zFar);
  out[15] = 1.0f;
}

// Width and height are measured at the near plane, hence the factor zNear in the scales.
void Matrix_Perspective(float* out, float width, float height, float zNear, float zFar) {
  if (width == 0.0f || height == 0.0f || zNear == zFar) {
    Matrix_SetIdentity(out);
    return;
  }
  perspectiveTerms(out, 2.0f * zNear / width, 2.0f * zNear / height, zNear, zFar);
}

void Matrix_PerspectiveFov(float* out, float fovRadians, float aspect, float zNear, float zFar) {
  if (fovRadians == 0.0f || aspect == 0.0f || zNear == zFar) {
    Matrix_SetIdentity(out);
    return;
  }
  // The angle is the vertical one. A right angle gives a y scale of about 1, and aspect 2 then
  // gives an x scale of 0.5.
  const float y = 1.0f / static_cast<float>(std::tan(static_cast<double>(fovRadians / 2.0f)));
  perspectiveTerms(out, y / aspect, y, zNear, zFar);
}

// A positive angle turns the y axis towards negative z.
void Matrix_RotationX(float* out, float angleDeg) {
  float c, s;
  cosSin(angleDeg, &c, &s);
  Matrix_SetIdentity(out);
  out[5] = c;
  out[6] = -s;
  out[9] = s;
  out[10] = c;
}

void Matrix_RotationY(float* out, float angleDeg) {
  float c, s;
  cosSin(angleDeg, &c, &s);
  Matrix_SetIdentity(out);
  out[0] = c;
  out[2] = s;
  out[8] = -s;
  out[10] = c;
}

void Matrix_RotationZ(float* out, float angleDeg) {
  float c, s;
  cosSin(angleDeg, &c, &s);
  Matrix_SetIdentity(out);
  out[0] = c;
  out[1] = -s;
  out[4] = s;
  out[5] = c;
}

// Leaves the caller's axis normalised. The sine signs are the reverse of those in the three
// functions above: 90 degrees about z puts 1 in out[1] here and -1 there, so swapping one for the
// other needs a negated angle.
void Matrix_RotationAxis(float* out, Vector3* axis, float angleDeg) {
  *axis = normalised(*axis);
  const float x = axis->x, y = axis->y, z = axis->z;
  float c, s;
  cosSin(angleDeg, &c, &s);
  const float t = 1.0f - c;
  clear(out);
  out[0] = x * x * t + c;
  out[1] = x * y * t + z * s;
  out[2] = x * z * t - y * s;
  out[4] = x * y * t - z * s;
  out[5] = y * y * t + c;
  out[6] = y * z * t + x * s;
  out[8] = x * z * t + y * s;
  out[9] = y * z * t - x * s;
  out[10] = z * z * t + c;
  out[15] = 1.0f;
}
