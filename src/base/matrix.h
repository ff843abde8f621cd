// 4×4 single-precision matrix builders behind the view, projection and world
// matrices. Row-major m[row × 4 + column]; vectors are rows multiplied on
// the left, so the translation sits in the fourth row (m12, m13, m14).
// Every builder writes all sixteen elements.
#pragma once

struct Vector3 {
  float x, y, z;
};

// 1 on the diagonal, 0 elsewhere.
void Matrix_SetIdentity(float* m);
// out = A × B: vectors go through A first, then B. `out` may alias A or B.
void Matrix_Multiply(float* out, const float* a, const float* b);
void Matrix_LookAt(float* out, const Vector3* eye, const Vector3* target, const Vector3* up);
// The identity for zero width or height or near = far.
void Matrix_Ortho(float* out, float width, float height, float zNear, float zFar);
void Matrix_Perspective(float* out, float width, float height, float zNear, float zFar);
// The identity for a zero field of view or aspect or near = far.
void Matrix_PerspectiveFov(float* out, float fovRadians, float aspect, float zNear, float zFar);
void Matrix_RotationX(float* out, float angleDeg);
void Matrix_RotationY(float* out, float angleDeg);
void Matrix_RotationZ(float* out, float angleDeg);
// Normalises *axis in place. Turns the opposite way to Matrix_RotationX/Y/Z
// about the same axis; games rely on both senses.
void Matrix_RotationAxis(float* out, Vector3* axis, float angleDeg);
