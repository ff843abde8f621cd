// The gpu_* built-ins. Setters write wanted values into the GPU state block
// only; the renderer receives them at the next batch flush. Most built-ins
// are one row of a table (name, state, how the argument is read, the
// wrong-count message) served by one handler per row kind; the rows with
// their own shape (fog, the blend modes, the colour mask, the whole-set
// built-ins) have handlers of their own.
//
// Kept on purpose, since games see these texts: the wrong-count messages of
// the true/false setters hold a form feed where "\f" stands in "true\false",
// and the texture messages spell the names without the built-ins' inner
// underscores.
#include "graphics/gpu_builtins.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>

#include "base/console.h"
#include "data/ds_containers.h"
#include "data/ds_ids.h"
#include "graphics/gpu_state.h"
#include "graphics/graphics_builtins.h"
#include "graphics/primitives.h"
#include "graphics/result_arrays.h"
#include "graphics/texture_page.h"
#include "render/vertex_batch.h"
#include "vm/arg_readers.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"

namespace {

// Spells out the one signature that BuiltinFunction entries share, so each handler can stand in a
// table or be passed to Function_Add. Handlers that ignore some of the parameters cast them to
// void to keep the compiler quiet.
#define GPU_HANDLER(name) void name(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args)

// How a script argument becomes the 32-bit word that a state holds.
enum class Read { Int, Bool, Float };

uint32_t readWord(Read how, const RValue* args, int index) {
  switch (how) {
    case Read::Bool: return Arg_GetBool(args, index) ? 1u : 0u;
    case Read::Float: return std::bit_cast<uint32_t>(Arg_GetFloat(args, index));
    // Int leaves the switch for the return below it, so the function also returns a value on the
    // path the compiler cannot rule out.
    case Read::Int: break;
  }
  return uint32_t(Arg_GetInt32(args, index));
}

// The inverse of Read::Float: takes the word's bits as a float, then widens it to the double that
// script results use.
double floatOf(uint32_t word) { return double(std::bit_cast<float>(word)); }

// Serves the setters without a stage argument, which give every sampler stage the same value.
void setAllStages(int state, uint32_t value) {
  for (int stage = 0; stage < GPU_SAMPLER_STAGES; ++stage) GPUState::SetSamplerState(stage, state, value);
}

// Takes the signed value as the script gave it, so a negative stage is refused before it can
// become an index.
bool validStage(int32_t stage) { return stage >= 0 && stage < GPU_SAMPLER_STAGES; }

// Returns void so that a handler can report and leave in one statement, "return reportCount(...)".
// The result must be set before that, since nothing after it runs.
void reportCount(const char* message) { Error_Report(message, false); }

// ---- Rows of one render state ----

struct RenderSetter {
  const char* name;
  int id;
  // Bool stores exactly 0 or 1; Int stores the number as given.
  Read read;
  const char* countMessage;
};

// The rows are template arguments of rowHandler, so the array has to stay a constant at namespace
// scope. Blend enable and z-test enable are read as Int, so an argument of 2 is passed on as 2,
// while the Bool rows reduce it to 1. The getters for these states hide the difference by
// returning a flag.
constexpr RenderSetter kRenderSetters[] = {
    {"gpu_set_blendenable", RS_ALPHABLENDENABLE, Read::Int,
     "gpu_set_blendenable() - wrong number of parameters (takes a single true\false parameter)"},
    {"gpu_set_ztestenable", RS_ZTESTENABLE, Read::Int,
     "gpu_set_ztestenable() - wrong number of parameters (takes a single true\false parameter)"},
    {"gpu_set_zfunc", RS_ZFUNC, Read::Int, "gpu_set_zfunc() - should be passed a single parameter"},
    {"gpu_set_zwriteenable", RS_ZWRITEENABLE, Read::Bool,
     "gpu_set_zwriteenable() - wrong number of parameters (takes a single true\false parameter)"},
    {"gpu_set_cullmode", RS_CULLMODE, Read::Int, "gpu_set_cullmode() - should be passed a single parameter"},
    {"gpu_set_alphatestenable", RS_ALPHATESTENABLE, Read::Bool,
     "gpu_set_alphatestenable() - wrong number of parameters (takes a single true\false parameter)"},
    {"gpu_set_alphatestref", RS_ALPHAREF, Read::Int, "gpu_set_alphatestref() - should be passed a single parameter"},
    {"gpu_set_alphatestfunc", RS_ALPHAFUNC, Read::Int,
     "gpu_set_alphatestfunc() - should be passed a single parameter"},
};

// One of four overloads of run, told apart by the row type. The result is -1 for an accepted call
// as well as a rejected one, so a script learns of a wrong count from the report alone.
void run(const RenderSetter& row, RValue* result, int argc, const RValue* args) {
  RValue_SetReal(result, -1);
  if (argc != 1) return reportCount(row.countMessage);
  GPUState::SetRenderState(row.id, readWord(row.read, args, 0));
}

// The reading side of a render state. Its rows need no Read kind, as none of the states listed
// here holds a float.
struct RenderGetter {
  const char* name;
  int id;
  bool asFlag;  // any non-zero word reads as 1
  const char* countMessage;
};

// The four blend factor rows have no partner in kRenderSetters: their states are written together
// by setBlend, and these rows expose them one at a time as raw factor numbers.
constexpr RenderGetter kRenderGetters[] = {
    {"gpu_get_blendenable", RS_ALPHABLENDENABLE, true, "gpu_get_blendenable() - shouldn't take any arguments"},
    {"gpu_get_ztestenable", RS_ZTESTENABLE, true, "gpu_get_ztestenable() - shouldn't take any arguments"},
    {"gpu_get_zwriteenable", RS_ZWRITEENABLE, true, "gpu_get_zwriteenable() - shouldn't take any arguments"},
    {"gpu_get_alphatestenable", RS_ALPHATESTENABLE, true,
     "gpu_get_alphatestenable() - shouldn't take any arguments"},
    {"gpu_get_zfunc", RS_ZFUNC, false, "gpu_get_zfunc() - shouldn't take any arguments"},
    {"gpu_get_cullmode", RS_CULLMODE, false, "gpu_get_cullmode() - shouldn't take any arguments"},
    {"gpu_get_alphatestref", RS_ALPHAREF, false, "gpu_get_alphatestref() - shouldn't take any arguments"},
    {"gpu_get_alphatestfunc", RS_ALPHAFUNC, false, "gpu_get_alphatestfunc() - shouldn't take any arguments"},
    {"gpu_get_blendmode_src", RS_SRCBLEND, false, "gpu_get_blendmode_src() - shouldn't take any arguments"},
    {"gpu_get_blendmode_dest", RS_DESTBLEND, false, "gpu_get_blendmode_dest() - shouldn't take any arguments"},
    {"gpu_get_blendmode_srcalpha", RS_SRCBLENDALPHA, false,
     "gpu_get_blendmode_srcalpha() - shouldn't take any arguments"},
    {"gpu_get_blendmode_destalpha", RS_DESTBLENDALPHA, false,
     "gpu_get_blendmode_destalpha() - shouldn't take any arguments"},
};

// A wrong count yields 0, not the -1 of the setters. Words that are not flags are widened as
// unsigned, so 0xFFFFFFFF reads as 4294967295 and not as -1.
void run(const RenderGetter& row, RValue* result, int argc, const RValue*) {
  RValue_SetReal(result, 0);
  if (argc != 0) return reportCount(row.countMessage);
  const uint32_t word = GPUState::GetRenderState(row.id);
  RValue_SetReal(result, row.asFlag ? (word != 0 ? 1 : 0) : double(word));
}

// ---- Rows of one sampler state, for all stages or one ----

enum class SamplerWrite {
  Int,
  Float,
  Filter,  // bool: magfilter and minfilter 1 when linear, else 0
  Repeat,  // bool: addressu and addressv 0 when repeating, else 1
  Aniso,   // int 1..16, else a console line and no change
};

// One row describes a built-in with up to two names. The perStage flag decides the argument
// layout, the accepted count and the count given at registration, so these cannot drift apart.
struct SamplerSetter {
  const char* name;
  // A second script name for the same handler, or null when there is none.
  const char* alias;
  bool perStage;  // (stage, value), else (value) for all stages
  // Not consulted for Filter and Repeat rows, where writeSampler names both states of the pair
  // itself.
  int state;
  SamplerWrite write;
  const char* countMessage;
};

// Rows come in twos, the plain form for all stages and the "_ext" form for one. Both must carry
// the same write kind for the two to agree on what a value means.
constexpr SamplerSetter kSamplerSetters[] = {
    {"gpu_set_texfilter", "gpu_set_tex_filter", false, SS_MAGFILTER, SamplerWrite::Filter,
     "gpu_set_texfilter() - should be passed a single parameter"},
    {"gpu_set_texfilter_ext", "gpu_set_tex_filter_ext", true, SS_MAGFILTER, SamplerWrite::Filter,
     "gpu_set_texfilter_ext() - incorrect number of parameters, should be (stage,linear)"},
    {"gpu_set_texrepeat", "gpu_set_tex_repeat", false, SS_ADDRESSU, SamplerWrite::Repeat,
     "gpu_set_texrepeat() - should be passed a single parameter"},
    {"gpu_set_texrepeat_ext", "gpu_set_tex_repeat_ext", true, SS_ADDRESSU, SamplerWrite::Repeat,
     "gpu_set_texrepeat_ext() - incorrect number of parameters, should be (stage,repeat)"},
    {"gpu_set_tex_mip_filter", nullptr, false, SS_MIPFILTER, SamplerWrite::Int,
     "gpu_set_texmipfilter() - should be passed a single parameter"},
    {"gpu_set_tex_mip_filter_ext", nullptr, true, SS_MIPFILTER, SamplerWrite::Int,
     "gpu_set_texmipfilter_ext() - incorrect number of parameters, should be (stage,filter)"},
    {"gpu_set_tex_mip_bias", nullptr, false, SS_MIPBIAS, SamplerWrite::Float,
     "gpu_set_texmipbias() - should be passed a single parameter"},
    {"gpu_set_tex_mip_bias_ext", nullptr, true, SS_MIPBIAS, SamplerWrite::Float,
     "gpu_set_texmipbias_ext() - incorrect number of parameters, should be (stage,bias)"},
    {"gpu_set_tex_min_mip", nullptr, false, SS_MINMIP, SamplerWrite::Float,
     "gpu_set_texminmip() - should be passed a single parameter"},
    {"gpu_set_tex_min_mip_ext", nullptr, true, SS_MINMIP, SamplerWrite::Float,
     "gpu_set_texminmip_ext() - incorrect number of parameters, should be (stage,minmip)"},
    {"gpu_set_tex_max_mip", nullptr, false, SS_MAXMIP, SamplerWrite::Float,
     "gpu_set_texmaxmip() - should be passed a single parameter"},
    {"gpu_set_tex_max_mip_ext", nullptr, true, SS_MAXMIP, SamplerWrite::Float,
     "gpu_set_texmaxmip_ext() - incorrect number of parameters, should be (stage,maxmip)"},
    {"gpu_set_tex_max_aniso", nullptr, false, SS_MAXANISO, SamplerWrite::Aniso,
     "gpu_set_texmaxaniso() - should be passed a single parameter"},
    {"gpu_set_tex_max_aniso_ext", nullptr, true, SS_MAXANISO, SamplerWrite::Aniso,
     "gpu_set_texmaxaniso_ext() - incorrect number of parameters, should be (stage,maxaniso)"},
    {"gpu_set_tex_mip_enable", nullptr, false, SS_MIPENABLE, SamplerWrite::Int,
     "gpu_set_texmipenable() - should be passed a single parameter"},
    {"gpu_set_tex_mip_enable_ext", nullptr, true, SS_MIPENABLE, SamplerWrite::Int,
     "gpu_set_texmipenable_ext() - incorrect number of parameters, should be (stage,mipenable)"},
};

// Stores a value already turned into a word by run. The stage counts only for per-stage rows; for
// the others it is ignored and all stages are written.
void writeSampler(const SamplerSetter& row, int stage, uint32_t value) {
  auto write = [&](int state) {
    if (row.perStage) {
      GPUState::SetSamplerState(stage, state, value);
    } else {
      setAllStages(state, value);
    }
  };
  switch (row.write) {
    // Magnification and minification always change together here, which is why the getter can look
    // at magfilter alone.
    case SamplerWrite::Filter:
      write(SS_MAGFILTER);
      write(SS_MINFILTER);
      return;
    // Both address directions get the same word, so the getter needs to read addressu only.
    case SamplerWrite::Repeat:
      write(SS_ADDRESSU);
      write(SS_ADDRESSV);
      return;
    default: write(row.state);
  }
}

// Reads the value first, then the stage, then writes. For example gpu_set_texrepeat_ext(2, true)
// has its value at index 1, turns true into the word 0, and writes 0 to addressu and addressv of
// stage 2.
void run(const SamplerSetter& row, RValue* result, int argc, const RValue* args) {
  RValue_SetReal(result, -1);
  // A per-stage call puts the stage first and so moves the value to index 1. The accepted count
  // follows from it: 2 with a stage, 1 without.
  const int valueIndex = row.perStage ? 1 : 0;
  if (argc != valueIndex + 1) return reportCount(row.countMessage);
  uint32_t value = 0;
  switch (row.write) {
    case SamplerWrite::Int: value = uint32_t(Arg_GetInt32(args, valueIndex)); break;
    case SamplerWrite::Float: value = readWord(Read::Float, args, valueIndex); break;
    case SamplerWrite::Filter: value = Arg_GetBool(args, valueIndex) ? 1u : 0u; break;
    case SamplerWrite::Repeat: value = Arg_GetBool(args, valueIndex) ? 0u : 1u; break;
    case SamplerWrite::Aniso: {
      const int32_t n = Arg_GetInt32(args, valueIndex);
      // This test runs before the stage is looked at, so a bad value prints its line even when the
      // stage is out of range too. The "_ext" form prints the same text.
      if (n < 1 || n > 16) {
        g_OutputConsole->Output("gpu_set_tex_max_aniso() - value must be between 1 and 16\n");
        return;
      }
      value = uint32_t(n);
      break;
    }
  }
  int stage = 0;
  if (row.perStage) {
    stage = Arg_GetInt32(args, 0);
    // An out-of-range stage changes nothing and is not reported.
    if (!validStage(stage)) return;
  }
  writeSampler(row, stage, value);
}

// How a sampler word is turned into the script's result, undoing the matching SamplerWrite kind.
enum class SamplerRead {
  Word,
  Float,
  IsOne,   // 1 when the word is 1 (magfilter: linear)
  IsZero,  // 1 when the word is 0 (addressu: repeating)
};

struct SamplerGetter {
  const char* name;
  const char* alias;
  bool perStage;
  int state;
  SamplerRead read;
  double fallback;  // the result of a rejected call
  const char* countMessage;
};

// Filter and repeat rows fall back to 0, which a script reads as false; the other rows fall back
// to -1. Each read kind has to match the write kind of the same state: a state written as Float
// but read as Word would return its bit pattern as a number.
constexpr SamplerGetter kSamplerGetters[] = {
    {"gpu_get_texfilter", "gpu_get_tex_filter", false, SS_MAGFILTER, SamplerRead::IsOne, 0,
     "gpu_get_texfilter() - shouldn't take any arguments"},
    {"gpu_get_texfilter_ext", "gpu_get_tex_filter_ext", true, SS_MAGFILTER, SamplerRead::IsOne, 0,
     "gpu_get_texfilter_ext() - wrong number of arguments - should take stage index"},
    {"gpu_get_texrepeat", "gpu_get_tex_repeat", false, SS_ADDRESSU, SamplerRead::IsZero, 0,
     "gpu_get_texrepeat() - shouldn't take any arguments"},
    {"gpu_get_texrepeat_ext", "gpu_get_tex_repeat_ext", true, SS_ADDRESSU, SamplerRead::IsZero, 0,
     "gpu_get_texrepeat_ext() - wrong number of arguments - should take stage index"},
    {"gpu_get_tex_mip_filter", nullptr, false, SS_MIPFILTER, SamplerRead::Word, -1,
     "gpu_get_texmipfilter() - shouldn't take any arguments"},
    {"gpu_get_tex_mip_filter_ext", nullptr, true, SS_MIPFILTER, SamplerRead::Word, -1,
     "gpu_get_texmipfilter_ext() - incorrect number of parameters, should take stage index"},
    {"gpu_get_tex_mip_bias", nullptr, false, SS_MIPBIAS, SamplerRead::Float, -1,
     "gpu_get_texmipbias() - shouldn't take any parameters"},
    {"gpu_get_tex_mip_bias_ext", nullptr, true, SS_MIPBIAS, SamplerRead::Float, -1,
     "gpu_get_texmipbias_ext() - incorrect number of parameters, should take stage index"},
    {"gpu_get_tex_min_mip", nullptr, false, SS_MINMIP, SamplerRead::Float, -1,
     "gpu_get_texminmip() - shouldn't take any parameters"},
    {"gpu_get_tex_min_mip_ext", nullptr, true, SS_MINMIP, SamplerRead::Float, -1,
     "gpu_get_texminmip_ext() - incorrect number of parameters, should take stage index"},
    {"gpu_get_tex_max_mip", nullptr, false, SS_MAXMIP, SamplerRead::Float, -1,
     "gpu_get_texmaxmip() - shouldn't take any parameters"},
    {"gpu_get_tex_max_mip_ext", nullptr, true, SS_MAXMIP, SamplerRead::Float, -1,
     "gpu_get_texmaxmip_ext() - should take stage index"},
    {"gpu_get_tex_max_aniso", nullptr, false, SS_MAXANISO, SamplerRead::Word, -1,
     "gpu_get_texmaxaniso() - shouldn't take any parameters"},
    {"gpu_get_tex_max_aniso_ext", nullptr, true, SS_MAXANISO, SamplerRead::Word, -1,
     "gpu_get_texmaxaniso_ext() - should take stage index"},
    {"gpu_get_tex_mip_enable", nullptr, false, SS_MIPENABLE, SamplerRead::Word, -1,
     "gpu_get_texmipenable() - shouldn't take any parameters"},
    {"gpu_get_tex_mip_enable_ext", nullptr, true, SS_MIPENABLE, SamplerRead::Word, -1,
     "gpu_get_texmipenable_ext() - should take stage index"},
};

// The fallback is stored first, so a wrong count and a bad stage both leave it in place; only the
// wrong count is reported.
void run(const SamplerGetter& row, RValue* result, int argc, const RValue* args) {
  RValue_SetReal(result, row.fallback);
  if (argc != (row.perStage ? 1 : 0)) return reportCount(row.countMessage);
  // Without a stage argument, stage 0 answers for all of them. After an "_ext" setter has changed
  // another stage, the plain getter does not show it.
  const int32_t stage = row.perStage ? Arg_GetInt32(args, 0) : 0;
  if (!validStage(stage)) return;
  const uint32_t word = GPUState::GetSamplerState(stage, row.state);
  double value = double(word);
  switch (row.read) {
    case SamplerRead::Float: value = floatOf(word); break;
    case SamplerRead::IsOne: value = word == 1 ? 1 : 0; break;
    case SamplerRead::IsZero: value = word == 0 ? 1 : 0; break;
    case SamplerRead::Word: break;
  }
  RValue_SetReal(result, value);
}

// One handler per row: the row is found by the template arguments.
template <const auto& Table, size_t I>
GPU_HANDLER(rowHandler) {
  (void)self, (void)other;
  // The row is fixed at compile time, so every row gets a plain function of its own with the
  // built-in signature, and no lookup by name happens at call time. The type of the row selects
  // the overload of run.
  run(Table[I], result, argc, args);
}

// Lets addRows treat all row types alike. The render rows have no alias member, and the
// compile-time test keeps row.alias from being compiled for them.
template <typename Row>
const char* aliasOf(const Row& row) {
  if constexpr (requires { row.alias; }) {
    return row.alias;
  } else {
    return nullptr;
  }
}

template <const auto& Table, size_t... I>
void addRows(int argCountSetter, std::index_sequence<I...>) {
  auto add = [&](const auto& row, BuiltinFunction handler) {
    // The caller passes the count without a stage, and per-stage rows add one: sampler setters
    // register with 1 or 2, sampler getters with 0 or 1. These must equal the counts that run
    // accepts.
    int count = argCountSetter;
    if constexpr (requires { row.perStage; }) count += row.perStage ? 1 : 0;
    Function_Add(row.name, handler, count);
    // The alias shares the handler, so its error texts are those of the row's first name.
    if (const char* alias = aliasOf(row)) Function_Add(alias, handler, count);
  };
  (add(Table[I], &rowHandler<Table, I>), ...);
}

template <const auto& Table>
void addTable(int argCount) {
  // The index list is made from the table's size, so a row added to a table is registered without
  // any other change.
  addRows<Table>(argCount, std::make_index_sequence<std::size(Table)>());
}

// ---- Values or one array ----

// The `count` values a built-in takes either as its arguments or as the
// first row of one array argument (with `atLeast`, a row of count or more).
// Null after the report of a wrong count or a bad array.
const RValue* valuesOf(int argc, const RValue* args, int count, bool atLeast, const char* countMessage,
                       const char* arrayMessage) {
  // Plain arguments win over the array form. The callers ask for 2 or 4 values, so a single
  // argument can only mean an array.
  if (argc == count) return args;
  if (argc != 1) {
    reportCount(countMessage);
    return nullptr;
  }
  const RefArray* array = RValue_Kind(&args[0]) == VALUE_ARRAY ? args[0].pRefArray : nullptr;
  // The length -1 stands for "not an array" as well as "an array without rows". It can neither
  // equal nor exceed the wanted count, so the next line never follows a null array.
  const int32_t length = array != nullptr && array->m_rowCount > 0 ? array->m_rows[0].length : -1;
  // Hands out the array's own elements, not a copy, so callers read them at once and keep no
  // pointer. Both forms then look the same to the caller: value i is at index i.
  if (length == count || (atLeast && length > count)) return array->m_rows[0].elements;
  reportCount(arrayMessage);
  return nullptr;
}

GPU_HANDLER(F_GPUSetFog) {
  (void)self, (void)other;
  RValue_SetReal(result, -1);
  const RValue* v = valuesOf(argc, args, 4, false,
                             "gpu_set_fog() - wrong number of parameters (parameters are (enable, color, start, end))",
                             "gpu_set_fog() - invalid array (must be 4 values)");
  if (v == nullptr) return;
  const int32_t enable = Arg_GetInt32(v, 0);
  // The enable value is stored as given, so 2 stays 2 in the state; gpu_get_fog reduces it to 0 or
  // 1.
  GPUState::SetRenderState(RS_FOGENABLE, uint32_t(enable));
  // Kept on purpose: turning fog off leaves its colour and range as they were.
  if (enable == 0) return;
  // Drops whatever the script put in the top byte and sets it to 0xFF: 0x12345678 is stored as
  // 0xFF345678.
  GPUState::SetRenderState(RS_FOGCOLOR, (uint32_t(Arg_GetInt32(v, 1)) & 0x00FFFFFFu) | 0xFF000000u);
  GPUState::SetRenderStateFloat(RS_FOGSTART, Arg_GetFloat(v, 2));
  GPUState::SetRenderStateFloat(RS_FOGEND, Arg_GetFloat(v, 3));
}

// Writes all five blend states whatever the mode. If a plain mode skipped the alpha factors, those
// of an earlier separate-alpha call would remain, and gpu_get_blendmode, which compares them with
// the colour factors, would no longer recognise the mode.
void setBlend(uint32_t source, uint32_t destination, uint32_t sourceAlpha, uint32_t destinationAlpha,
              bool separate) {
  GPUState::SetRenderState(RS_SRCBLEND, source);
  GPUState::SetRenderState(RS_DESTBLEND, destination);
  GPUState::SetRenderState(RS_SRCBLENDALPHA, sourceAlpha);
  GPUState::SetRenderState(RS_DESTBLENDALPHA, destinationAlpha);
  GPUState::SetRenderState(RS_SEPARATEALPHABLENDENABLE, separate ? 1u : 0u);
}

// The factor pairs of the blend modes bm_normal, bm_add, bm_max, bm_subtract.
struct BlendPair {
  uint32_t source, destination;
};
// The index is the script's mode number in both directions: the setter looks a pair up by it and
// the getter returns the index of the matching pair. The pairs must stay distinct, or the getter
// would return the first of two equal ones.
constexpr BlendPair kBlendModes[] = {{5, 6}, {5, 2}, {5, 4}, {1, 4}};

GPU_HANDLER(F_GPUSetBlendMode) {
  (void)self, (void)other;
  RValue_SetReal(result, -1);
  if (argc != 1) return reportCount("gpu_set_blendmode() - should be passed a single parameter");
  const int32_t mode = Arg_GetInt32(args, 0);
  // A mode outside 1 to 3 takes entry 0, so 7 and -1 act like mode 0 and give the pair 5, 6.
  const BlendPair pair = mode >= 1 && mode <= 3 ? kBlendModes[mode] : kBlendModes[0];
  setBlend(pair.source, pair.destination, pair.source, pair.destination, false);
}

GPU_HANDLER(F_GPUSetBlendModeExt) {
  (void)self, (void)other;
  RValue_SetReal(result, -1);
  // The one caller that accepts a longer array: with five elements, the first two are used and the
  // rest ignored. Plain arguments must still be exactly two.
  const RValue* v = valuesOf(argc, args, 2, true, "gpu_set_blendmode_ext() - should be passed two parameters",
                             "gpu_set_blendmode_ext() - invalid array (must be 2 values)");
  if (v == nullptr) return;
  const uint32_t source = uint32_t(Arg_GetInt32(v, 0)), destination = uint32_t(Arg_GetInt32(v, 1));
  setBlend(source, destination, source, destination, false);
}

GPU_HANDLER(F_GPUSetBlendModeExtSepAlpha) {
  (void)self, (void)other;
  RValue_SetReal(result, -1);
  const RValue* v =
      valuesOf(argc, args, 4, false, "gpu_set_blendmode_ext_sepalpha() - should be passed four parameters",
               "gpu_set_blendmode_ext_sepalpha() - invalid array (must be 4 values)");
  if (v == nullptr) return;
  // The order is colour source, colour destination, alpha source, alpha destination, the same as
  // gpu_get_blendmode_ext_sepalpha returns.
  setBlend(uint32_t(Arg_GetInt32(v, 0)), uint32_t(Arg_GetInt32(v, 1)), uint32_t(Arg_GetInt32(v, 2)),
           uint32_t(Arg_GetInt32(v, 3)), true);
}

GPU_HANDLER(F_GPUSetColourWriteEnable) {
  (void)self, (void)other;
  RValue_SetReal(result, -1);
  const RValue* v = valuesOf(argc, args, 4, false, "gpu_set_colourwriteenable() - should be passed four parameters",
                             "gpu_set_colourwriteenable() - invalid array (must be 4 values)");
  if (v == nullptr) return;
  uint32_t mask = 0;
  // Value i sets bit i when it is not zero: (1, 0, 1, 1) gives 1 + 4 + 8 = 13.
  for (int i = 0; i < 4; ++i) mask |= Arg_GetInt32(v, i) != 0 ? 1u << i : 0u;
  GPUState::SetRenderState(RS_COLORWRITEENABLE, mask);
}

// ---- Getters with their own shapes ----

bool noArguments(RValue* result, double fallback, int argc, const char* message) {
  // Stores the fallback before the count test, so a caller that gets false can simply return, and
  // one that finds no better answer later can do the same.
  RValue_SetReal(result, fallback);
  if (argc == 0) return true;
  reportCount(message);
  return false;
}

// For states that hold integers; the fog range is stored as float bits and goes through floatOf
// instead.
double renderWord(int id) { return double(GPUState::GetRenderState(id)); }

GPU_HANDLER(F_GPUGetBlendMode) {
  (void)self, (void)other, (void)args;
  if (!noArguments(result, -1, argc, "gpu_get_blendmode() - shouldn't take any arguments")) return;
  const uint32_t source = GPUState::GetRenderState(RS_SRCBLEND), destination = GPUState::GetRenderState(RS_DESTBLEND);
  // Different factors for colour and alpha match no named mode, so the result stays -1.
  if (source != GPUState::GetRenderState(RS_SRCBLENDALPHA) ||
      destination != GPUState::GetRenderState(RS_DESTBLENDALPHA)) {
    return;
  }
  // Looks for the current factors in the table: 5 and 2 are found at index 1, so the result is 1.
  // A pair set through gpu_set_blendmode_ext that is not in the table, such as 1 and 1, leaves -1.
  for (int mode = 0; mode < 4; ++mode) {
    if (kBlendModes[mode].source == source && kBlendModes[mode].destination == destination) {
      RValue_SetReal(result, mode);
      return;
    }
  }
}

GPU_HANDLER(F_GPUGetBlendModeExt) {
  (void)self, (void)other, (void)args;
  if (!noArguments(result, -1, argc, "gpu_get_blendmode_ext() - shouldn't take any arguments")) return;
  // Same order as the arguments of gpu_set_blendmode_ext.
  const double values[] = {renderWord(RS_SRCBLEND), renderWord(RS_DESTBLEND)};
  Result_SetRealArray(result, 2, values);
}

GPU_HANDLER(F_GPUGetBlendModeExtSepAlpha) {
  (void)self, (void)other, (void)args;
  if (!noArguments(result, -1, argc, "gpu_get_blendmode_ext_sepalpha() - shouldn't take any arguments")) return;
  const double values[] = {renderWord(RS_SRCBLEND), renderWord(RS_DESTBLEND), renderWord(RS_SRCBLENDALPHA),
                           renderWord(RS_DESTBLENDALPHA)};
  Result_SetRealArray(result, 4, values);
}

GPU_HANDLER(F_GPUGetColourWriteEnable) {
  (void)self, (void)other, (void)args;
  if (!noArguments(result, 0, argc, "gpu_get_colorwriteenable_r() - shouldn't take any arguments")) return;
  const uint32_t mask = GPUState::GetRenderState(RS_COLORWRITEENABLE);
  double values[4];
  // The shift binds tighter than the "and", so this picks bit i. A mask of 13 gives 1, 0, 1, 1,
  // undoing the loop in the setter.
  for (int i = 0; i < 4; ++i) values[i] = (mask >> i & 1) != 0 ? 1 : 0;
  Result_SetRealArray(result, 4, values);
}

// Takes any argument count.
GPU_HANDLER(F_GPUGetFog) {
  (void)self, (void)other, (void)args, (void)argc;
  // The order is that of gpu_set_fog. The colour is the whole stored word, so one set as 255 comes
  // back as 0xFF0000FF, which is 4278190335, with the top byte that the setter adds.
  const double values[] = {GPUState::GetRenderState(RS_FOGENABLE) != 0 ? 1.0 : 0.0, renderWord(RS_FOGCOLOR),
                           floatOf(GPUState::GetRenderState(RS_FOGSTART)),
                           floatOf(GPUState::GetRenderState(RS_FOGEND))};
  Result_SetRealArray(result, 4, values);
}

// ---- The whole set ----

GPU_HANDLER(F_GPUPushState) {
  (void)self, (void)other, (void)args, (void)argc;
  // Neither push nor pop looks at its arguments or reports an outcome; the result is -1 in both.
  RValue_SetReal(result, -1);
  GPUState::Push();
}

GPU_HANDLER(F_GPUPopState) {
  (void)self, (void)other, (void)args, (void)argc;
  RValue_SetReal(result, -1);
  GPUState::Pop();
}

// Key table entries say whether their word holds float bits. This and entryWord have to be exact
// inverses for a map from gpu_get_state to restore the same state.
double stateValue(const GPUStateKey& key, uint32_t word) { return key.isFloat ? floatOf(word) : double(word); }

// Builds a new map with one entry per render state and one per sampler state and stage. The id
// goes to the script, and nothing here destroys the map afterwards.
GPU_HANDLER(F_GPUGetState) {
  (void)self, (void)other, (void)args, (void)argc;
  RValue_SetReal(result, -1);
  // Held until the handler returns, so the map is created, looked up and filled under a single
  // lock.
  DsMutexLock lock;
  const int32_t id = DsMap_CreateFromPairs(0);
  CDS_Map* map = DsMap_Get(id);
  if (map == nullptr) return;
  // The key table has two parts: the first GPU_STATE_RENDER_KEYS entries are render states and the
  // rest, up to GPU_STATE_KEYS, are sampler states. Every loop over it depends on that split.
  for (int i = 0; i < GPU_STATE_RENDER_KEYS; ++i) {
    const GPUStateKey& key = GPUStateKeyTable[i];
    map->AddNamed(key.key, stateValue(key, GPUState::GetRenderState(key.id)), nullptr);
  }
  char name[32];
  for (int i = GPU_STATE_RENDER_KEYS; i < GPU_STATE_KEYS; ++i) {
    const GPUStateKey& key = GPUStateKeyTable[i];
    for (int stage = 0; stage < GPU_SAMPLER_STAGES; ++stage) {
      // The stage number is appended to the key, so a key "k" at stage 2 is stored as "k2";
      // setStateFromEntry takes the name apart again. A key plus its stage must fit in 31
      // characters, or snprintf cuts the name off.
      std::snprintf(name, sizeof name, "%s%d", key.key, stage);
      map->AddNamed(name, stateValue(key, GPUState::GetSamplerState(stage, key.id)), nullptr);
    }
  }
  // Set last, so the -1 remains when no map could be made.
  RValue_SetReal(result, id);
}

// The argument readers take an array and an index; a single map value is read as an array of one.
uint32_t entryWord(const GPUStateKey& key, const RValue* value) {
  return key.isFloat ? std::bit_cast<uint32_t>(Arg_GetFloat(value, 0)) : uint32_t(Arg_GetInt32(value, 0));
}

// One map entry: a render key exactly, else the first sampler key that
// prefixes it, with the rest read as the stage (no digits: stage 0).
void setStateFromEntry(const char* text, const RValue* value) {
  for (int i = 0; i < GPU_STATE_RENDER_KEYS; ++i) {
    const GPUStateKey& key = GPUStateKeyTable[i];
    // Render keys are tried first and must match in full, so a sampler name that merely begins
    // like a render key still reaches the second loop.
    if (std::strcmp(text, key.key) != 0) continue;
    GPUState::SetRenderState(key.id, entryWord(key, value));
    return;
  }
  for (int i = GPU_STATE_RENDER_KEYS; i < GPU_STATE_KEYS; ++i) {
    const GPUStateKey& key = GPUStateKeyTable[i];
    const size_t length = std::strlen(key.key);
    // The first prefix match ends the search, so the order of the table matters: if one sampler
    // key were the beginning of another, the longer one would have to come first.
    if (std::strncmp(text, key.key, length) != 0) continue;
    const long stage = std::strtol(text + length, nullptr, 10);
    // An out-of-range stage drops the entry silently. Text that matches neither part of the table
    // is ignored as well.
    if (stage >= 0 && stage < GPU_SAMPLER_STAGES) GPUState::SetSamplerState(int(stage), key.id, entryWord(key, value));
    return;
  }
}

// Applies only the keys found in the map; states without an entry keep their present values, so a
// partly filled map is a valid argument.
GPU_HANDLER(F_GPUSetState) {
  (void)self, (void)other;
  RValue_SetReal(result, -1);
  if (argc != 1) return reportCount("gpu_set_state() - wrong number of arguments - should take ds_map");
  const int32_t id = Arg_GetInt32(args, 0);
  // Covers the lookup and the whole walk, since the map and its key pointers are used until the
  // loop ends. The early return for an invalid id releases it too.
  DsMutexLock lock;
  const CDS_Map* map = DsMap_Get(id);
  if (map == nullptr) return reportCount("gpu_set_state() - ds_map index is invalid");
  for (const RValue* key = map->FirstKey(); key != nullptr; key = map->NextKey(key)) {
    // Scripts may put any key into a map. Only string keys with text can name a state, so the
    // others are passed over without a report.
    if (RValue_Kind(key) != VALUE_STRING || key->pRefString == nullptr || key->pRefString->m_text == nullptr) continue;
    if (const DsMapEntry* entry = map->Find(key)) setStateFromEntry(key->pRefString->m_text, &entry->value);
  }
}

// ---- The batch ----

GPU_HANDLER(F_DrawFlush) {
  (void)self, (void)other, (void)args, (void)argc;
  RValue_SetReal(result, 0);
  FlushBatch();
}

GPU_HANDLER(F_DrawTextureFlush) {
  (void)self, (void)other, (void)args, (void)argc;
  RValue_SetReal(result, 0);
  // The queued batch goes out before the textures are flushed, as its vertices may still refer to
  // them.
  FlushBatch();
  GR_Texture_Flush(false);
  // The hook queues the line only for layer-format games that allow the debugger.
  if (g_GraphicsBuiltinHooks.debugAddTag != nullptr) g_GraphicsBuiltinHooks.debugAddTag(4, "Flushed all textures");
}

GPU_HANDLER(F_DrawEnableAlphaBlend) {
  (void)self, (void)other;
  RValue_SetReal(result, 0);
  // Writes the same state as gpu_set_blendenable, but without a count message: a call without
  // arguments does nothing, and arguments after the first are ignored.
  if (argc >= 1) GPUState::SetRenderState(RS_ALPHABLENDENABLE, uint32_t(Arg_GetInt32(args, 0)));
}

struct NamedHandler {
  const char* name;
  BuiltinFunction handler;
  // The value -1 marks the built-ins that take either single values or one array. No fixed count
  // fits them, and valuesOf checks the count at call time.
  int argCount;
};

// Both spellings of the colour mask built-ins point to one handler, so they share its messages.
constexpr NamedHandler kShapedRows[] = {
    {"gpu_set_fog", F_GPUSetFog, -1},
    {"gpu_set_blendmode", F_GPUSetBlendMode, 1},
    {"gpu_set_blendmode_ext", F_GPUSetBlendModeExt, -1},
    {"gpu_set_blendmode_ext_sepalpha", F_GPUSetBlendModeExtSepAlpha, -1},
    {"gpu_set_colorwriteenable", F_GPUSetColourWriteEnable, -1},
    {"gpu_set_colourwriteenable", F_GPUSetColourWriteEnable, -1},
    {"gpu_get_blendmode", F_GPUGetBlendMode, 0},
    {"gpu_get_blendmode_ext", F_GPUGetBlendModeExt, 0},
    {"gpu_get_blendmode_ext_sepalpha", F_GPUGetBlendModeExtSepAlpha, 0},
    {"gpu_get_colorwriteenable", F_GPUGetColourWriteEnable, 0},
    {"gpu_get_colourwriteenable", F_GPUGetColourWriteEnable, 0},
    {"gpu_get_fog", F_GPUGetFog, 0},
    {"gpu_push_state", F_GPUPushState, 0},
    {"gpu_pop_state", F_GPUPopState, 0},
    {"gpu_get_state", F_GPUGetState, 0},
    {"gpu_set_state", F_GPUSetState, 1},
};

}  // namespace

// Chooses the set of script names by the game's format. Layer-format games get the whole gpu_*
// family; the others get only the two flush built-ins and the two older names for switching alpha
// blending.
void GPU_RegisterBuiltins(bool layerFormat) {
  if (layerFormat) {
    GR_SetColourRGBA(255, 255, 255, 1.0f);
    // The number is the count of values without a stage; addRows raises it for the per-stage rows.
    addTable<kRenderSetters>(1);
    addTable<kRenderGetters>(0);
    addTable<kSamplerSetters>(1);
    addTable<kSamplerGetters>(0);
    for (const NamedHandler& row : kShapedRows) Function_Add(row.name, row.handler, row.argCount);
  }
  Function_Add("draw_flush", F_DrawFlush, 0);
  Function_Add("draw_texture_flush", F_DrawTextureFlush, 0);
  if (!layerFormat) {
    Function_Add("draw_enable_alphablend", F_DrawEnableAlphaBlend, 1);
    Function_Add("Quob_EnableAlphaBlend", F_DrawEnableAlphaBlend, 1);
  }
}
