// d3d_* rows for the 3D draw settings, primitives, shapes and models: each
// reads its arguments and calls one routine.
#include "graphics/d3d_builtins.h"

#include <cmath>
#include <string>

#include "base/console.h"
#include "base/file_sandbox.h"
#include "graphics/d3d_model.h"
#include "graphics/d3d_primitives.h"
#include "graphics/draw_settings.h"
#include "graphics/gpu_state.h"
#include "graphics/gr_3d_builtins.h"
#include "vm/arg_readers.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"

namespace {

// Gives each handler the one signature that BuiltinFunction rows hold, and it can follow a
// template header, as F_Switch does.
#define D3D_HANDLER(name) void name(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args)
// Casting to void only silences unused-parameter warnings; the parameters stay usable after it, so
// a handler starts with this line and then reads args as normal.
#define D3D_UNUSED (void)result, (void)self, (void)other, (void)argc, (void)args

// Measured on the resolved path, not on the name the script passed; exactly 1024 bytes still
// passes.
constexpr size_t kMaxPathBytes = 1024;

// These readers take a zero-based argument position and do not look at argc, so the highest index
// a handler reads has to stay below the count given in its kRows row.
float f(const RValue* args, int i) { return Arg_GetFloat(args, i); }
int32_t n(const RValue* args, int i) { return Arg_GetInt32(args, i); }
bool b(const RValue* args, int i) { return Arg_GetBool(args, i); }
// Kept at 64 bits because the argument may be a pointer, which an int32 would cut short on a
// 64-bit platform.
int64_t tex(const RValue* args, int i) { return int64_t(Arg_GetPtrOrInt(args, i)); }

// ---- Draw settings ----

template <void (*Setter)(uint8_t)>
D3D_HANDLER(F_Switch) {
  D3D_UNUSED;
  // The setter is a template argument, so each instantiation is a separate plain function that
  // fits in kRows with no extra data beside it.
  Setter(b(args, 0) ? 1 : 0);
}
D3D_HANDLER(F_SetZWriteEnable) {
  D3D_UNUSED;
  GPUState::SetRenderState(RS_ZWRITEENABLE, b(args, 0) ? 1 : 0);
}
D3D_HANDLER(F_SetFog) {
  D3D_UNUSED;
  const double colour = Arg_GetReal(args, 1);
  // The colour is read as a double so that values above INT32_MAX survive: 4294967295 becomes
  // 0xFFFFFFFF. The cast goes through int64 because converting a negative double straight to
  // unsigned is undefined; -1 also ends as 0xFFFFFFFF. NaN fails the comparison and gives 0, as
  // does a magnitude of 2^32 or more.
  const uint32_t packed = std::fabs(colour) < 4294967296.0 ? uint32_t(int64_t(std::nearbyint(colour))) : 0;
  // Start and end travel as their low 16 bits.
  GR_3D_SetFog(b(args, 0) ? 1 : 0, packed, int16_t(n(args, 2)), int16_t(n(args, 3)));
}

// ---- Primitives ----

D3D_HANDLER(F_PrimitiveBegin) {
  D3D_UNUSED;
  // Shares the textured form's routine, with -1 standing in the texture's place.
  GR_3D_PrimitiveBegin(n(args, 0), -1);
}
D3D_HANDLER(F_PrimitiveBeginTexture) {
  D3D_UNUSED;
  GR_3D_PrimitiveBegin(n(args, 0), tex(args, 1));
}
D3D_HANDLER(F_PrimitiveEnd) {
  D3D_UNUSED;
  GR_3D_PrimitiveEnd();
}
D3D_HANDLER(F_Vertex) {
  D3D_UNUSED;
  GR_3D_Vertex(f(args, 0), f(args, 1), f(args, 2));
}
D3D_HANDLER(F_VertexColour) {
  D3D_UNUSED;
  // The colour goes through the integer reader and alpha through the float one; a float has 24
  // significant bits and could not hold every colour value above 16777216.
  GR_3D_VertexColour(f(args, 0), f(args, 1), f(args, 2), n(args, 3), f(args, 4));
}
D3D_HANDLER(F_VertexTexture) {
  D3D_UNUSED;
  GR_3D_VertexTexture(f(args, 0), f(args, 1), f(args, 2), f(args, 3), f(args, 4));
}
D3D_HANDLER(F_VertexTextureColour) {
  D3D_UNUSED;
  GR_3D_VertexTextureColour(f(args, 0), f(args, 1), f(args, 2), f(args, 3), f(args, 4), n(args, 5), f(args, 6));
}
D3D_HANDLER(F_VertexNormal) {
  D3D_UNUSED;
  GR_3D_VertexNormal(f(args, 0), f(args, 1), f(args, 2), f(args, 3), f(args, 4), f(args, 5));
}
D3D_HANDLER(F_VertexNormalColour) {
  D3D_UNUSED;
  GR_3D_VertexNormalColour(f(args, 0), f(args, 1), f(args, 2), f(args, 3), f(args, 4), f(args, 5), n(args, 6),
                           f(args, 7));
}
D3D_HANDLER(F_VertexNormalTexture) {
  D3D_UNUSED;
  GR_3D_VertexNormalTexture(f(args, 0), f(args, 1), f(args, 2), f(args, 3), f(args, 4), f(args, 5), f(args, 6),
                            f(args, 7));
}
D3D_HANDLER(F_VertexNormalTextureColour) {
  D3D_UNUSED;
  // The fullest layout: position 0-2, normal 3-5, texture coordinates 6-7, colour 8, alpha 9. The
  // shorter forms drop a group and close the gap, which is why the colour sits at 3, 5 or 6 in
  // them.
  GR_3D_VertexNormalTextureColour(f(args, 0), f(args, 1), f(args, 2), f(args, 3), f(args, 4), f(args, 5),
                                  f(args, 6), f(args, 7), n(args, 8), f(args, 9));
}

// Block, wall and floor: x1, y1, z1, x2, y2, z2, texture, hrepeat, vrepeat.
template <void (*Shape)(float, float, float, float, float, float, int64_t, float, float)>
D3D_HANDLER(F_Shape) {
  D3D_UNUSED;
  // The texture at 6 pushes the repeats to 7 and 8. The model shapes have no texture but start
  // with an id, so their repeats are at 7 and 8 as well.
  Shape(f(args, 0), f(args, 1), f(args, 2), f(args, 3), f(args, 4), f(args, 5), tex(args, 6), f(args, 7),
        f(args, 8));
}
// Cylinder and cone: the nine above, closed, steps.
template <void (*Shape)(float, float, float, float, float, float, int64_t, float, float, bool, int32_t)>
D3D_HANDLER(F_RoundShape) {
  D3D_UNUSED;
  Shape(f(args, 0), f(args, 1), f(args, 2), f(args, 3), f(args, 4), f(args, 5), tex(args, 6), f(args, 7),
        f(args, 8), b(args, 9), n(args, 10));
}
D3D_HANDLER(F_Ellipsoid) {
  D3D_UNUSED;
  // Has steps at 9 and no closed flag, so it fits neither F_Shape nor F_RoundShape.
  GR_3D_DrawEllipsoid(f(args, 0), f(args, 1), f(args, 2), f(args, 3), f(args, 4), f(args, 5), tex(args, 6),
                      f(args, 7), f(args, 8), n(args, 9));
}

// ---- Models ----

D3D_HANDLER(F_ModelCreate) {
  D3D_UNUSED;
  // The id is the lowest free slot of the model table, so a destroyed model's id can come back
  // here.
  RValue_SetReal(result, GR_Model_Create());
}
template <void (*Routine)(int32_t)>
D3D_HANDLER(F_ModelId) {
  D3D_UNUSED;
  // Serves destroy, clear and primitive_end, each of which ignores an id that has no model.
  Routine(n(args, 0));
}

// The save area's copy first, then the game's own; "" when neither has it.
std::string modelPath(const char* name) {
  // The order matters: a saved file hides a bundled one of the same name, so a model the game has
  // written is the one it reads back.
  if (LoadSave_SaveFileExists(name)) return LoadSave_ResolveSavePath(name);
  if (LoadSave_BundleFileExists(name)) return LoadSave_ResolveBundlePath(name);
  return "";
}

D3D_HANDLER(F_ModelLoad) {
  D3D_UNUSED;
  const int32_t id = n(args, 0);
  const char* name = Arg_GetString(args, 1);
  // A null name must not reach the std::string constructor; it becomes an empty path and takes the
  // same exit as a file that was not found.
  const std::string path = name != nullptr ? modelPath(name) : "";
  if (path.empty() || path.size() > kMaxPathBytes) {
    // Prints the script's name rather than the resolved path, and also covers a path over the
    // length limit.
    g_OutputConsole->Output("d3d_model_load - unable to find file %s\n", name != nullptr ? name : "");
    RValue_SetReal(result, 0);
    return;
  }
  // The load's own result: a file that is not a model text answers 0.
  RValue_SetReal(result, GR_Model_Load(id, path.c_str()) ? 1 : 0);
}

D3D_HANDLER(F_ModelSave) {
  D3D_UNUSED;
  const int32_t id = n(args, 0);
  const char* name = Arg_GetString(args, 1);
  // Resolves against the save area alone, whereas loading also falls back to the game's own files.
  const std::string path = name != nullptr ? LoadSave_ResolveSavePath(name) : "";
  // Leaves before any directory is made, and without setting the result.
  if (path.empty() || path.size() > kMaxPathBytes) return;
  // Has to come before the save, so that a name with a folder in it has a place to be written.
  File_EnsureDirectoryOf(path.c_str());
  // Kept on purpose: the result is 0 whether or not the save worked.
  GR_Model_Save(id, path.c_str());
}

D3D_HANDLER(F_ModelLoadBuffer) {
  D3D_UNUSED;
  // Logged on each call, before the id or the buffer is looked at.
  g_OutputConsole->Output("Calling d3d_model_load_buffer\n");
  RValue_SetReal(result, GR_Model_LoadBuffer(n(args, 0), n(args, 1)) ? 1 : 0);
}
D3D_HANDLER(F_ModelSaveBuffer) {
  D3D_UNUSED;
  // Unlike d3d_model_save, this one reports the outcome: 1 when saved, 0 when it failed or the id
  // has no model.
  RValue_SetReal(result, GR_Model_SaveBuffer(n(args, 0), n(args, 1)) ? 1 : 0);
}
D3D_HANDLER(F_ModelDraw) {
  D3D_UNUSED;
  // The texture is given per draw because the stored items carry none; the same model can be drawn
  // with several textures.
  GR_Model_Draw(n(args, 0), f(args, 1), f(args, 2), f(args, 3), tex(args, 4));
}
D3D_HANDLER(F_ModelPrimitiveBegin) {
  D3D_UNUSED;
  // The second argument is the primitive kind, not a texture as in d3d_primitive_begin_texture.
  GR_Model_PrimitiveBegin(n(args, 0), n(args, 1));
}
D3D_HANDLER(F_ModelVertex) {
  D3D_UNUSED;
  // The id comes first, so each argument sits one place later than in the matching d3d_vertex
  // handler.
  GR_Model_Vertex(n(args, 0), f(args, 1), f(args, 2), f(args, 3));
}
D3D_HANDLER(F_ModelVertexColour) {
  D3D_UNUSED;
  GR_Model_VertexColour(n(args, 0), f(args, 1), f(args, 2), f(args, 3), n(args, 4), f(args, 5));
}
D3D_HANDLER(F_ModelVertexTexture) {
  D3D_UNUSED;
  GR_Model_VertexTexture(n(args, 0), f(args, 1), f(args, 2), f(args, 3), f(args, 4), f(args, 5));
}
D3D_HANDLER(F_ModelVertexTextureColour) {
  D3D_UNUSED;
  GR_Model_VertexTextureColour(n(args, 0), f(args, 1), f(args, 2), f(args, 3), f(args, 4), f(args, 5), n(args, 6),
                               f(args, 7));
}
D3D_HANDLER(F_ModelVertexNormal) {
  D3D_UNUSED;
  GR_Model_VertexNormal(n(args, 0), f(args, 1), f(args, 2), f(args, 3), f(args, 4), f(args, 5), f(args, 6));
}
D3D_HANDLER(F_ModelVertexNormalColour) {
  D3D_UNUSED;
  GR_Model_VertexNormalColour(n(args, 0), f(args, 1), f(args, 2), f(args, 3), f(args, 4), f(args, 5), f(args, 6),
                              n(args, 7), f(args, 8));
}
D3D_HANDLER(F_ModelVertexNormalTexture) {
  D3D_UNUSED;
  GR_Model_VertexNormalTexture(n(args, 0), f(args, 1), f(args, 2), f(args, 3), f(args, 4), f(args, 5), f(args, 6),
                               f(args, 7), f(args, 8));
}
D3D_HANDLER(F_ModelVertexNormalTextureColour) {
  D3D_UNUSED;
  // With the id in front, the colour is at 9 and alpha at 10, against 8 and 9 in the immediate
  // form.
  GR_Model_VertexNormalTextureColour(n(args, 0), f(args, 1), f(args, 2), f(args, 3), f(args, 4), f(args, 5),
                                     f(args, 6), f(args, 7), f(args, 8), n(args, 9), f(args, 10));
}

// The model shapes: id, x1, y1, z1, x2, y2, z2, hrepeat, vrepeat, then
// closed and steps (cylinder, cone) or steps (ellipsoid).
template <int32_t Kind>
D3D_HANDLER(F_ModelShape) {
  D3D_UNUSED;
  const float c[6] = {f(args, 1), f(args, 2), f(args, 3), f(args, 4), f(args, 5), f(args, 6)};
  const bool round = Kind == MODEL_CYLINDER || Kind == MODEL_CONE;
  // Block, wall and floor rows declare nine arguments, 0 to 8, so argument 9 may only be read for
  // the kinds that have it.
  const bool closed = round ? b(args, 9) : false;
  // Steps follow closed at 10 for cylinder and cone, sit at 9 for the ellipsoid, and are 0 for the
  // flat-sided kinds, which have none.
  const int32_t steps = round ? n(args, 10) : Kind == MODEL_ELLIPSOID ? n(args, 9) : 0;
  GR_Model_Shape(n(args, 0), Kind, c, f(args, 7), f(args, 8), closed, steps);
}

struct Row {
  const char* name;
  BuiltinFunction handler;
  // The argument count handed to Function_Add: one more than the highest index the handler reads,
  // for example 11 for d3d_model_cone, which reads up to 10.
  int args;
};

// The color and colour spellings share one handler, so a change to an argument count has to be
// made in both rows.
const Row kRows[] = {
    {"d3d_set_perspective", F_Switch<GR_3D_SetPerspective>, 1},
    {"d3d_set_hidden", F_Switch<GR_3D_SetHidden>, 1},
    {"d3d_set_shading", F_Switch<GR_3D_SetShading>, 1},
    {"d3d_set_culling", F_Switch<GR_3D_SetCulling>, 1},
    {"d3d_set_zwriteenable", F_SetZWriteEnable, 1},
    {"d3d_set_fog", F_SetFog, 4},
    {"d3d_primitive_begin", F_PrimitiveBegin, 1},
    {"d3d_primitive_begin_texture", F_PrimitiveBeginTexture, 2},
    {"d3d_primitive_end", F_PrimitiveEnd, 0},
    {"d3d_vertex", F_Vertex, 3},
    {"d3d_vertex_color", F_VertexColour, 5},
    {"d3d_vertex_colour", F_VertexColour, 5},
    {"d3d_vertex_texture", F_VertexTexture, 5},
    {"d3d_vertex_texture_color", F_VertexTextureColour, 7},
    {"d3d_vertex_texture_colour", F_VertexTextureColour, 7},
    {"d3d_vertex_normal", F_VertexNormal, 6},
    {"d3d_vertex_normal_color", F_VertexNormalColour, 8},
    {"d3d_vertex_normal_colour", F_VertexNormalColour, 8},
    {"d3d_vertex_normal_texture", F_VertexNormalTexture, 8},
    {"d3d_vertex_normal_texture_color", F_VertexNormalTextureColour, 10},
    {"d3d_vertex_normal_texture_colour", F_VertexNormalTextureColour, 10},
    {"d3d_draw_block", F_Shape<GR_3D_DrawBlock>, 9},
    {"d3d_draw_cylinder", F_RoundShape<GR_3D_DrawCylinder>, 11},
    {"d3d_draw_cone", F_RoundShape<GR_3D_DrawCone>, 11},
    {"d3d_draw_ellipsoid", F_Ellipsoid, 10},
    {"d3d_draw_wall", F_Shape<GR_3D_DrawWall>, 9},
    {"d3d_draw_floor", F_Shape<GR_3D_DrawFloor>, 9},
    {"d3d_model_create", F_ModelCreate, 0},
    {"d3d_model_destroy", F_ModelId<GR_Model_Destroy>, 1},
    {"d3d_model_clear", F_ModelId<GR_Model_Clear>, 1},
    {"d3d_model_load", F_ModelLoad, 2},
    {"d3d_model_save", F_ModelSave, 2},
    {"d3d_model_load_buffer", F_ModelLoadBuffer, 2},
    {"d3d_model_save_buffer", F_ModelSaveBuffer, 2},
    {"d3d_model_draw", F_ModelDraw, 5},
    {"d3d_model_primitive_begin", F_ModelPrimitiveBegin, 2},
    {"d3d_model_primitive_end", F_ModelId<GR_Model_PrimitiveEnd>, 1},
    {"d3d_model_vertex", F_ModelVertex, 4},
    {"d3d_model_vertex_color", F_ModelVertexColour, 6},
    {"d3d_model_vertex_colour", F_ModelVertexColour, 6},
    {"d3d_model_vertex_texture", F_ModelVertexTexture, 6},
    {"d3d_model_vertex_texture_color", F_ModelVertexTextureColour, 8},
    {"d3d_model_vertex_texture_colour", F_ModelVertexTextureColour, 8},
    {"d3d_model_vertex_normal", F_ModelVertexNormal, 7},
    {"d3d_model_vertex_normal_color", F_ModelVertexNormalColour, 9},
    {"d3d_model_vertex_normal_colour", F_ModelVertexNormalColour, 9},
    {"d3d_model_vertex_normal_texture", F_ModelVertexNormalTexture, 9},
    {"d3d_model_vertex_normal_texture_color", F_ModelVertexNormalTextureColour, 11},
    {"d3d_model_vertex_normal_texture_colour", F_ModelVertexNormalTextureColour, 11},
    {"d3d_model_block", F_ModelShape<MODEL_BLOCK>, 9},
    {"d3d_model_cylinder", F_ModelShape<MODEL_CYLINDER>, 11},
    {"d3d_model_cone", F_ModelShape<MODEL_CONE>, 11},
    {"d3d_model_ellipsoid", F_ModelShape<MODEL_ELLIPSOID>, 10},
    {"d3d_model_wall", F_ModelShape<MODEL_WALL>, 9},
    {"d3d_model_floor", F_ModelShape<MODEL_FLOOR>, 9},
};

}  // namespace

// The transform rows are added first, then kRows in table order; nothing in this table works in a
// game until this has run.
void D3D_RegisterBuiltins() {
  GR_3D_RegisterTransformBuiltins();
  for (const Row& row : kRows) Function_Add(row.name, row.handler, row.args);
}
