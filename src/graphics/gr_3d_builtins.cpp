// d3d_* rows over gr_3d.h: each reads its arguments as floats and calls one
// routine; the stack rows answer 1 or 0.
#include "graphics/gr_3d_builtins.h"

#include "graphics/gr_3d.h"
#include "graphics/result_arrays.h"
#include "vm/arg_readers.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"

namespace {

// Exposes the 3D routines to scripts under their d3d_* names. GR_3D_RegisterTransformBuiltins
// walks kRows and adds each name with its handler and argument count; a handler converts its
// arguments to float, calls its routine and, where there is an answer, writes it to the result.
// Routines with the same parameter list share a template handler, so adding one of those takes
// just a new row. The handlers keep no state of their own.
#define D3D_HANDLER(name) void name(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args)
// Lets handlers with one shared signature ignore parameters without compiler warnings; a parameter
// named here can still be used afterwards.
#define D3D_UNUSED (void)result, (void)self, (void)other, (void)argc, (void)args

// There is no check against argc, so the count in a handler's row must cover the highest index it
// reads: F_SetProjectionExt reads 0 to 12 and its row says 13.
float f(const RValue* args, int i) { return Arg_GetFloat(args, i); }

D3D_HANDLER(F_Start) {
  D3D_UNUSED;
  // GR_3D_SetMode returns true even when the mode was already on, so the script gets 1 either way.
  RValue_SetReal(result, GR_3D_SetMode(true) ? 1.0 : 0.0);
}
D3D_HANDLER(F_End) {
  D3D_UNUSED;
  RValue_SetReal(result, GR_3D_SetMode(false) ? 1.0 : 0.0);
}
D3D_HANDLER(F_SetDepth) {
  D3D_UNUSED;
  // Writes no result, as do the projection and transform handlers, so the result stays as the
  // caller prepared it.
  GR_3D_SetDepth(f(args, 0));
}

D3D_HANDLER(F_SetProjection) {
  D3D_UNUSED;
  GR_3D_SetProjection(f(args, 0), f(args, 1), f(args, 2), f(args, 3), f(args, 4), f(args, 5), f(args, 6),
                      f(args, 7), f(args, 8));
}
D3D_HANDLER(F_SetProjectionExt) {
  D3D_UNUSED;
  GR_3D_SetProjectionExt(f(args, 0), f(args, 1), f(args, 2), f(args, 3), f(args, 4), f(args, 5), f(args, 6),
                         f(args, 7), f(args, 8), f(args, 9), f(args, 10), f(args, 11), f(args, 12));
}
D3D_HANDLER(F_SetProjectionOrtho) {
  D3D_UNUSED;
  GR_3D_SetProjectionOrtho(f(args, 0), f(args, 1), f(args, 2), f(args, 3), f(args, 4));
}
D3D_HANDLER(F_SetProjectionPerspective) {
  D3D_UNUSED;
  GR_3D_SetProjectionPerspective(f(args, 0), f(args, 1), f(args, 2), f(args, 3), f(args, 4));
}

D3D_HANDLER(F_SetIdentity) {
  D3D_UNUSED;
  GR_3D_SetIdentity();
}

// The rows of one routine taking (x, y, z), (angle) or (xa, ya, za, angle).
template <void (*Routine)(float, float, float)>
D3D_HANDLER(F_Xyz) {
  D3D_UNUSED;
  Routine(f(args, 0), f(args, 1), f(args, 2));
}
// The routine is a template argument, so each use becomes a separate plain function whose address
// fits a row, with no need to look the routine up at run time.
template <void (*Routine)(float)>
D3D_HANDLER(F_Angle) {
  D3D_UNUSED;
  Routine(f(args, 0));
}
template <void (*Routine)(float, float, float, float)>
D3D_HANDLER(F_Axis) {
  D3D_UNUSED;
  Routine(f(args, 0), f(args, 1), f(args, 2), f(args, 3));
}
// Fits the stack routines that take nothing and return bool. For push, pop, top and discard a 0
// means that nothing changed; for empty it means that matrices are still saved.
template <bool (*Routine)()>
D3D_HANDLER(F_Stack) {
  D3D_UNUSED;
  RValue_SetReal(result, Routine() ? 1.0 : 0.0);
}

// Has its own handler instead of F_Stack because it drops the routine's return value and leaves
// the result unwritten.
D3D_HANDLER(F_StackClear) {
  D3D_UNUSED;
  GR_3D_StackClear();
}

D3D_HANDLER(F_TransformVertex) {
  D3D_UNUSED;
  float x = f(args, 0), y = f(args, 1), z = f(args, 2);
  // The three locals are both input and output, so they hold the transformed point afterwards.
  GR_3D_TransformVertex(&x, &y, &z);
  // Widened to double for the array; the precision remains that of the float arithmetic.
  const double point[3] = {x, y, z};
  Result_SetRealArray(result, 3, point);
}

struct Row {
  const char* name;
  BuiltinFunction handler;
  // Must agree with the indices the handler reads.
  int args;
};

const Row kRows[] = {
    {"d3d_start", F_Start, 0},
    {"d3d_end", F_End, 0},
    {"d3d_set_depth", F_SetDepth, 1},
    {"d3d_set_projection", F_SetProjection, 9},
    {"d3d_set_projection_ext", F_SetProjectionExt, 13},
    {"d3d_set_projection_ortho", F_SetProjectionOrtho, 5},
    {"d3d_set_projection_perspective", F_SetProjectionPerspective, 5},
    {"d3d_transform_set_identity", F_SetIdentity, 0},
    {"d3d_transform_set_translation", F_Xyz<GR_3D_SetTranslation>, 3},
    {"d3d_transform_set_scaling", F_Xyz<GR_3D_SetScaling>, 3},
    {"d3d_transform_set_rotation_x", F_Angle<GR_3D_SetRotationX>, 1},
    {"d3d_transform_set_rotation_y", F_Angle<GR_3D_SetRotationY>, 1},
    {"d3d_transform_set_rotation_z", F_Angle<GR_3D_SetRotationZ>, 1},
    {"d3d_transform_set_rotation_axis", F_Axis<GR_3D_SetRotationAxis>, 4},
    {"d3d_transform_add_translation", F_Xyz<GR_3D_AddTranslation>, 3},
    {"d3d_transform_add_scaling", F_Xyz<GR_3D_AddScaling>, 3},
    {"d3d_transform_add_rotation_x", F_Angle<GR_3D_AddRotationX>, 1},
    {"d3d_transform_add_rotation_y", F_Angle<GR_3D_AddRotationY>, 1},
    {"d3d_transform_add_rotation_z", F_Angle<GR_3D_AddRotationZ>, 1},
    {"d3d_transform_add_rotation_axis", F_Axis<GR_3D_AddRotationAxis>, 4},
    {"d3d_transform_stack_clear", F_StackClear, 0},
    {"d3d_transform_stack_empty", F_Stack<GR_3D_StackEmpty>, 0},
    {"d3d_transform_stack_push", F_Stack<GR_3D_StackPush>, 0},
    {"d3d_transform_stack_pop", F_Stack<GR_3D_StackPop>, 0},
    {"d3d_transform_stack_top", F_Stack<GR_3D_StackTop>, 0},
    {"d3d_transform_stack_discard", F_Stack<GR_3D_StackDiscard>, 0},
    {"d3d_transform_vertex", F_TransformVertex, 3},
};

}  // namespace

void GR_3D_RegisterTransformBuiltins() {
  for (const Row& row : kRows) Function_Add(row.name, row.handler, row.args);
}
