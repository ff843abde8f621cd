// The matrix_* and frustum_* built-ins for every game, and the matrix_stack_*
// built-ins (with the stack's base reset to the identity) for layer-format
// games. A matrix travels in game code as a one-row array of 16 reals,
// row-major with the translation in elements 12, 13, 14.
#pragma once

void Matrix_RegisterBuiltins(bool layerFormat);

// The frustum planes left, right, top, bottom, near, far, each (a, b, c, d)
// normalised so that a x + b y + c z + d is the signed distance, positive
// inside; all zero before the first build.
void Frustum_Build(const float* viewProjection16);
const float* Frustum_Planes();
// 1.0 when the sphere is not wholly outside any plane, else 0.0.
float Frustum_TestSphere(float x, float y, float z, float radius);

// The elements of Matrix_Build (angles in radians, already negated by the caller).
void Matrix_Build(float* out16, float x, float y, float z, float a, float b, float c, float sx, float sy, float sz);
