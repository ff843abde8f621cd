// Legacy 3D mode, the depth of 2D vertices, the view and projection set-ups
// for 3D work, the world transform with its set and add operations, and the
// stack of saved world matrices. The matrices themselves are the renderer's
// (slots view 0, projection 1, world 2); every change of one marks the world
// as changed so that 2D culling bounds are recomputed.
#pragma once

// Flushes and switches 3D mode only when `on` differs from it; the
// perspective and hidden-surface flags follow `on`. Always true.
bool GR_3D_SetMode(bool on);
bool GR_3D_GetMode();
// The mode flag alone (no flush, flags untouched): the room drawing's save
// and restore around its passes.
void GR_3D_SetModeFlag(bool on);
// Stored clamped to -16000..16000 in layer-format games or in 3D mode,
// else 0. `layerFormat` comes from the graphics hooks.
void GR_3D_SetDepth(float z);
float GR_3D_GetDepth();
// Clears the depth buffer of the current targets to 1.0, in 3D mode only.
void GR_3D_ClearDepth();

// Set while an orthographic area projection is in force (sprites then skip
// their view culling); the surface target stack saves and restores it.
bool GR_3D_GetCustomProjection();
void GR_3D_SetCustomProjection(bool on);

void GR_3D_SetProjection(float xfrom, float yfrom, float zfrom, float xto, float yto, float zto, float xup,
                         float yup, float zup);
void GR_3D_SetProjectionExt(float xfrom, float yfrom, float zfrom, float xto, float yto, float zto, float xup,
                            float yup, float zup, float angleDeg, float aspect, float znear, float zfar);
void GR_3D_SetProjectionOrtho(float x, float y, float w, float h, float angleDeg);
void GR_3D_SetProjectionPerspective(float x, float y, float w, float h, float angleDeg);

void GR_3D_SetIdentity();
void GR_3D_SetTranslation(float x, float y, float z);
void GR_3D_SetScaling(float x, float y, float z);
void GR_3D_SetRotationX(float angleDeg);
void GR_3D_SetRotationY(float angleDeg);
void GR_3D_SetRotationZ(float angleDeg);
void GR_3D_SetRotationAxis(float xa, float ya, float za, float angleDeg);
// The "add" forms append a transformation applied after the world matrix.
void GR_3D_AddTranslation(float x, float y, float z);
void GR_3D_AddScaling(float x, float y, float z);
void GR_3D_AddRotationX(float angleDeg);
void GR_3D_AddRotationY(float angleDeg);
void GR_3D_AddRotationZ(float angleDeg);
void GR_3D_AddRotationAxis(float xa, float ya, float za, float angleDeg);
// The point through the world matrix, without division by w.
void GR_3D_TransformVertex(float* x, float* y, float* z);

// The world-transform stack: 51 matrices. Each returns false on overflow or
// underflow and then changes nothing.
bool GR_3D_StackClear();
bool GR_3D_StackEmpty();
bool GR_3D_StackPush();
bool GR_3D_StackPop();
bool GR_3D_StackTop();
bool GR_3D_StackDiscard();
