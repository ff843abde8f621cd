// The shader built-ins, texture_set_stage and the texel-size built-ins.
#include <algorithm>
#include <vector>

#include "graphics/shader.h"
#include "graphics/page_entry.h"
#include "graphics/texture_page.h"
#include "render/draw_services.h"
#include "render/shader_program.h"
#include "render/texture.h"
#include "render/vertex_batch.h"
#include "vm/arg_readers.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"
#include "vm/value_convert.h"

namespace {

// Lets game scripts select shaders, look up and set their uniforms, and bind textures to stages.
// Handlers read their arguments from `args`, and those that give a value write it to `result`. The
// uniform setters share one order: flush the batch, apply the pending shader, then write the
// value. That way vertices already batched are drawn with the old state, and the write reaches the
// shader the script selected last.
#define SHADER_HANDLER(name) void name(RValue* result, CInstance*, CInstance*, int argc, RValue* args)

const char* const kIllegalHandle = "Illegal shader handle";

// The shader of argument 0, or null after the report.
CShader* shaderArg(const RValue* args) {
  CShader* s = Shader_Get(Arg_GetInt32(args, 0));
  if (s == nullptr) Error_Report(kIllegalHandle, false);
  return s;
}

SHADER_HANDLER(F_ShaderSet) {
  (void)result, (void)argc;
  // Shader_Select makes its own check and report, and it takes -1 as none, so the id is passed on
  // without shaderArg.
  Shader_Select(Arg_GetInt32(args, 0));
}

SHADER_HANDLER(F_ShaderReset) {
  (void)result, (void)args;
  if (argc != 0) {
    Error_Report("shader_set: Illegal argument count", false);
    return;
  }
  Shader_Reset();
}

SHADER_HANDLER(F_ShaderCurrent) {
  (void)argc, (void)args;
  // The switch is lazy, so the pending id is the one a script expects to read back straight after
  // shader_set, before anything has applied it.
  RValue_SetReal(result, Shader_GetPendingId());
}

SHADER_HANDLER(F_ShaderGetUniform) {
  (void)argc;
  const CShader* s = shaderArg(args);
  // Argument 1 is read only when the shader exists; a bad id gives -1 after the report.
  RValue_SetReal(result, s != nullptr ? ShaderProgram_FindUniform(s->program, Arg_GetString(args, 1)) : -1);
}

SHADER_HANDLER(F_ShaderGetSamplerIndex) {
  (void)argc;
  const CShader* s = shaderArg(args);
  RValue_SetReal(result, s != nullptr ? ShaderProgram_FindSampler(s->program, Arg_GetString(args, 1)) : -1);
}

SHADER_HANDLER(F_ShaderIsCompiled) {
  (void)argc;
  const CShader* s = shaderArg(args);
  // A bad id gives 0 as well, after the report.
  RValue_SetReal(result, s != nullptr && !s->hasError ? 1 : 0);
}

SHADER_HANDLER(F_ShadersAreSupported) {
  (void)argc, (void)args;
  RValue_SetReal(result, 1);
}

// Uniform and up to four numbers (more are ignored; missing ones are 0).
void readNumbers(const RValue* args, int argc, double* values4, int* count) {
  *count = std::clamp(argc - 1, 0, 4);
  // argc counts the uniform too: three arguments give a count of 2, and six still give 4. All four
  // slots are filled, so no uninitialised number is passed on.
  for (int i = 0; i < 4; ++i) values4[i] = i < *count ? Arg_GetReal(args, i + 1) : 0.0;
}

// shader_set_uniform_f and shader_set_uniform_i: the uniform and up to four numbers.
template <bool (*setter)(int, int, const double*)>
void setUniformNumbers(RValue*, CInstance*, CInstance*, int argc, RValue* args) {
  double v[4];
  int n = 0;
  readNumbers(args, argc, v, &n);
  // The flush has to come before the switch and the write, or waiting vertices would be drawn with
  // the new shader or value.
  FlushBatch();
  Shader_ApplyIfChanged();
  setter(Arg_GetInt32(args, 0), n, v);
}

// Row 0 of the array argument 1, or null after "Illegal argument type" /
// "Illegal array count" (shorter than `minimum`).
const RefArrayRow* arrayRow(RValue* args, int minimum) {
  const RValue* a = &args[1];
  // The kind is tested first, because pRefArray means an array only for that kind.
  if (RValue_Kind(a) != VALUE_ARRAY || a->pRefArray == nullptr) {
    Error_Report("Illegal argument type", false);
    return nullptr;
  }
  const RefArray* array = a->pRefArray;
  // The row count is tested before m_rows[0] is touched, so an array with no rows is reported
  // rather than read.
  if (array->m_rowCount < 1 || array->m_rows[0].length < minimum || array->m_rows[0].length <= 0) {
    Error_Report("Illegal array count", false);
    return nullptr;
  }
  // This points into the array's own storage, so callers copy the elements out before they flush
  // or switch shaders.
  return &array->m_rows[0];
}

// The caller must keep `count` within the row's length; nothing here checks it.
std::vector<float> rowFloats(const RefArrayRow* row, int count) {
  std::vector<float> out(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) out[size_t(i)] = float(RValue_GetReal(&row->elements[i]));
  return out;
}

SHADER_HANDLER(F_ShaderSetUniformFArray) {
  (void)result, (void)argc;
  const RefArrayRow* row = arrayRow(args, 1);
  if (row == nullptr) return;
  const std::vector<float> values = rowFloats(row, row->length);
  FlushBatch();
  Shader_ApplyIfChanged();
  ShaderProgram_SetUniformFloatArray(Arg_GetInt32(args, 0), int(values.size()), values.data());
}

SHADER_HANDLER(F_ShaderSetUniformIArray) {
  (void)result, (void)argc;
  const RefArrayRow* row = arrayRow(args, 1);
  if (row == nullptr) return;
  std::vector<int32_t> values(static_cast<size_t>(row->length));
  // Read as integers instead of through rowFloats, since a float holds whole numbers exactly only
  // up to 16777216.
  for (int i = 0; i < row->length; ++i) values[size_t(i)] = RValue_GetInt32(&row->elements[i]);
  FlushBatch();
  Shader_ApplyIfChanged();
  ShaderProgram_SetUniformIntArray(Arg_GetInt32(args, 0), int(values.size()), values.data());
}

SHADER_HANDLER(F_ShaderSetUniformMatrix) {
  (void)result, (void)argc;
  FlushBatch();
  Shader_ApplyIfChanged();
  float world[16];
  // The value is not an argument: the current world matrix is sent, as a single matrix.
  GR_D3D_GetMatrix(MATRIX_WORLD, world);
  ShaderProgram_SetUniformMatrices(Arg_GetInt32(args, 0), 1, world);
}

SHADER_HANDLER(F_ShaderSetUniformMatrixArray) {
  (void)result, (void)argc;
  const RefArrayRow* row = arrayRow(args, 16);
  if (row == nullptr) return;
  // Only whole matrices are sent: 40 elements give a length of 32, so two matrices, and the last 8
  // elements are ignored.
  const int length = row->length / 16 * 16;
  const std::vector<float> values = rowFloats(row, length);
  FlushBatch();
  Shader_ApplyIfChanged();
  ShaderProgram_SetUniformMatrices(Arg_GetInt32(args, 0), length / 16, values.data());
}

// The back-end texture of a texture argument: a texture id in use, else none
// for -1 and values below the table's length, else a live page entry's texture.
Texture* textureArg(const RValue* args, int index) {
  const int64_t value = Arg_GetPtrOrInt(args, index);
  // The range test comes before the cast, or a large value could be cut down to a valid id:
  // 4294967297 would become 1.
  if (value >= INT32_MIN && value <= INT32_MAX && GR_Texture_Exists(int(value))) return GR_Texture_Get(int(value));
  // With a table of 10, an unused 7 or any negative value stops here, while 5000 goes on to the
  // page-entry lookup.
  if (value == -1 || value < int64_t(GR_Texture_Count()) || value > INT32_MAX) return nullptr;
  const TPageEntry* entry = GR_PageEntry_FromHandle(int32_t(value));
  if (entry == nullptr || !GR_Texture_Exists(entry->texture)) return nullptr;
  return GR_Texture_Get(entry->texture);
}

SHADER_HANDLER(F_TextureSetStage) {
  (void)result, (void)argc;
  const int32_t slot = Arg_GetInt32(args, 0);
  Texture* texture = textureArg(args, 1);
  // Batched vertices must be drawn while the stage still holds its old texture.
  FlushBatch();
  // A slot outside the eight stages binds nothing (the renderer refuses it).
  GR_D3D_BindTexture(slot, texture);
}

SHADER_HANDLER(F_TextureGetTexelWidth) {
  (void)argc;
  const Texture* t = textureArg(args, 0);
  // The size is that of the whole texture, also when the argument is a page entry. A width of 512
  // gives 1/512; with no texture or no width the result is 1, which avoids a division by zero.
  RValue_SetReal(result, t != nullptr && t->width > 0 ? 1.0 / t->width : 1.0);
}

SHADER_HANDLER(F_TextureGetTexelHeight) {
  (void)argc;
  const Texture* t = textureArg(args, 0);
  RValue_SetReal(result, t != nullptr && t->height > 0 ? 1.0 / t->height : 1.0);
}

}  // namespace

void Shader_RegisterBuiltins() {
  Function_Add("shader_set", F_ShaderSet, 1);
  Function_Add("shader_reset", F_ShaderReset, 1);
  Function_Add("shader_current", F_ShaderCurrent, 0);
  Function_Add("shader_get_uniform", F_ShaderGetUniform, 2);
  Function_Add("shader_get_sampler_index", F_ShaderGetSamplerIndex, 2);
  Function_Add("shader_is_compiled", F_ShaderIsCompiled, 1);
  Function_Add("shaders_are_supported", F_ShadersAreSupported, 0);
  // Both setters are registered with -1 instead of a fixed count, because readNumbers works from
  // argc.
  Function_Add("shader_set_uniform_f", setUniformNumbers<ShaderProgram_SetUniformFloats>, -1);
  Function_Add("shader_set_uniform_i", setUniformNumbers<ShaderProgram_SetUniformInts>, -1);
  Function_Add("shader_set_uniform_f_array", F_ShaderSetUniformFArray, 2);
  Function_Add("shader_set_uniform_i_array", F_ShaderSetUniformIArray, 2);
  Function_Add("shader_set_uniform_matrix", F_ShaderSetUniformMatrix, 1);
  Function_Add("shader_set_uniform_matrix_array", F_ShaderSetUniformMatrixArray, 2);
  Function_Add("texture_set_stage", F_TextureSetStage, 2);
  Function_Add("texture_get_texel_width", F_TextureGetTexelWidth, 1);
  Function_Add("texture_get_texel_height", F_TextureGetTexelHeight, 1);
}
