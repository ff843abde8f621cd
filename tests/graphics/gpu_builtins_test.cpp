// The gpu_* built-ins through the function table: each setter's wanted value
// read back from the GPU state block and through its getter, the exact
// wrong-count and bad-array texts with nothing changed, the stage range, the
// whole set through a ds_map, and the states GL holds after a draw.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "data/ds_containers.h"
#include "data/ds_ids.h"
#include "graphics/gpu_builtins.h"
#include "graphics/gpu_state.h"
#include "graphics/primitives.h"
#include "graphics/result_arrays.h"
#include "graphics_core_fixture.h"
#include "graphics/texture_page.h"
#include "render/gl_api.h"
#include "render/texture.h"
#include "render/vertex_batch.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"
#include "../support/oracle.h"

namespace {

RValue num(double d) {
  RValue v;
  RValue_SetReal(&v, d);
  return v;
}

// v is made a real first, so that Result_SetRealArray is handed an initialised value to replace.
// The array has one row, the shape that reals reads back.
RValue array(std::vector<double> values) {
  RValue v;
  RValue_SetReal(&v, 0);
  Result_SetRealArray(&v, int(values.size()), values.data());
  return v;
}

std::vector<RValue> nums(const std::vector<double>& values) {
  std::vector<RValue> out;
  for (double d : values) out.push_back(num(d));
  return out;
}

// Every wanted word of the block.
std::vector<uint32_t> snapshot() {
  // The render states come first, then each stage's sampler states in stage order.
  // KeysSetOnlyTheirStates computes positions in this list, so the order matters.
  std::vector<uint32_t> words;
  for (int id = 0; id < GPU_RENDER_STATES; ++id) words.push_back(GPUState::GetRenderState(id));
  for (int stage = 0; stage < GPU_SAMPLER_STAGES; ++stage) {
    for (int s = 0; s < GPU_SAMPLER_PER_STAGE; ++s) words.push_back(GPUState::GetSamplerState(stage, s));
  }
  return words;
}

// Float states are kept in the block as the bits of the float, so expected words are written the
// same way: 2.0 is 0x40000000, not 2.
uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

class GPUBuiltinsTest : public ::testing::Test {
 protected:
  // The function table and the state block are both global. Clearing them here and in TearDown
  // keeps one test's functions and states out of the next.
  void SetUp() override {
    Function_Clear();
    GPU_RegisterBuiltins(true);
    GPUState::Reset();
  }
  void TearDown() override {
    Function_Clear();
    GPUState::Reset();
  }

  // Finds the built-in by name and calls its handler directly, with null for the two pointer
  // arguments, which these tests leave unused. The arguments are freed here after the call, so
  // callers pass fresh values. The result belongs to the caller, who must free it if it is an
  // array.
  static RValue call(const char* name, std::vector<RValue> args) {
    int id = -1;
    EXPECT_TRUE(Function_Find(name, &id)) << name << " is not registered";
    // Starts as a real 0, so a handler that leaves its result alone answers 0.
    RValue result = num(0);
    // The failed lookup has been reported already; returning here avoids a call through a null
    // handler.
    if (id < 0) return result;
    const char* registered;
    BuiltinFunction handler = nullptr;
    int count;
    Function_GetInfo(id, &registered, &handler, &count);
    handler(&result, nullptr, nullptr, int(args.size()), args.data());
    for (RValue& a : args) RValue_Free(&a);
    return result;
  }

  // The reals of a one-row array result (empty for anything else).
  static std::vector<double> reals(RValue v) {
    // Takes over v: the numbers are copied out first and the value is freed after that. Something
    // other than an array gives an empty list, which then fails the caller's comparison.
    std::vector<double> out;
    if (RValue_Kind(&v) == VALUE_ARRAY && v.pRefArray->m_rowCount > 0) {
      for (int i = 0; i < v.pRefArray->m_rows[0].length; ++i) out.push_back(v.pRefArray->m_rows[0].elements[i].val);
    }
    RValue_Free(&v);
    return out;
  }
};

// One word expected in the state block. stage decides which half is read, the render states or one
// stage's sampler states.
struct Want {
  int stage;  // -1: a render state
  int id;
  uint32_t word;
};

// A setter call, the words it must leave behind and what the getter then answers. A null getter
// means that the states alone are checked.
struct SetterCase {
  const char* setter;
  std::vector<double> args;
  std::vector<Want> wants;
  const char* getter;
  std::vector<double> getterArgs;
  double answer;
};

// Stored words and answers can differ: ztestenable keeps 7 but answers 1, and alphatestenable
// stores 2 as 1. Repeat on is address mode 0 and repeat off is 1. Colour write flags become bits,
// so {0, 1, 0, 7} is 2 + 8 = 10. Fog colours gain an alpha of FF. The unknown blend mode 9 acts as
// mode 0, and factors that match no mode answer -1. The _ext rows also check that a neighbouring
// stage keeps its default.
const SetterCase kSetters[] = {
    {"gpu_set_blendenable", {0}, {{-1, RS_ALPHABLENDENABLE, 0}}, "gpu_get_blendenable", {}, 0},
    {"gpu_set_ztestenable", {7}, {{-1, RS_ZTESTENABLE, 7}}, "gpu_get_ztestenable", {}, 1},
    {"gpu_set_zfunc", {6}, {{-1, RS_ZFUNC, 6}}, "gpu_get_zfunc", {}, 6},
    {"gpu_set_zwriteenable", {0}, {{-1, RS_ZWRITEENABLE, 0}}, "gpu_get_zwriteenable", {}, 0},
    {"gpu_set_cullmode", {3}, {{-1, RS_CULLMODE, 3}}, "gpu_get_cullmode", {}, 3},
    {"gpu_set_alphatestenable", {2}, {{-1, RS_ALPHATESTENABLE, 1}}, "gpu_get_alphatestenable", {}, 1},
    {"gpu_set_alphatestref", {200}, {{-1, RS_ALPHAREF, 200}}, "gpu_get_alphatestref", {}, 200},
    {"gpu_set_alphatestfunc", {4}, {{-1, RS_ALPHAFUNC, 4}}, "gpu_get_alphatestfunc", {}, 4},
    {"gpu_set_blendmode", {1}, {{-1, RS_SRCBLEND, 5}, {-1, RS_DESTBLEND, 2}, {-1, RS_SRCBLENDALPHA, 5},
      {-1, RS_DESTBLENDALPHA, 2}, {-1, RS_SEPARATEALPHABLENDENABLE, 0}}, "gpu_get_blendmode", {}, 1},
    {"gpu_set_blendmode", {2}, {{-1, RS_DESTBLEND, 4}}, "gpu_get_blendmode", {}, 2},
    {"gpu_set_blendmode", {3}, {{-1, RS_SRCBLEND, 1}, {-1, RS_DESTBLEND, 4}}, "gpu_get_blendmode", {}, 3},
    {"gpu_set_blendmode", {0}, {{-1, RS_SRCBLEND, 5}, {-1, RS_DESTBLEND, 6}}, "gpu_get_blendmode", {}, 0},
    {"gpu_set_blendmode", {9}, {{-1, RS_SRCBLEND, 5}, {-1, RS_DESTBLEND, 6}}, "gpu_get_blendmode", {}, 0},
    {"gpu_set_blendmode_ext", {2, 9}, {{-1, RS_SRCBLEND, 2}, {-1, RS_DESTBLENDALPHA, 9}},
     "gpu_get_blendmode_dest", {}, 9},
    {"gpu_set_blendmode_ext_sepalpha", {5, 6, 2, 2},
     {{-1, RS_SRCBLENDALPHA, 2}, {-1, RS_DESTBLENDALPHA, 2}, {-1, RS_SEPARATEALPHABLENDENABLE, 1}},
     "gpu_get_blendmode", {}, -1},
    {"gpu_set_blendmode_ext_sepalpha", {5, 6, 3, 4}, {{-1, RS_DESTBLEND, 6}}, "gpu_get_blendmode_srcalpha", {}, 3},
    {"gpu_set_colorwriteenable", {1, 0, 1, 0}, {{-1, RS_COLORWRITEENABLE, 5}}, nullptr, {}, 0},
    {"gpu_set_colourwriteenable", {0, 1, 0, 7}, {{-1, RS_COLORWRITEENABLE, 10}}, nullptr, {}, 0},
    {"gpu_set_fog", {1, 0x123456, 10, 100},
     {{-1, RS_FOGENABLE, 1}, {-1, RS_FOGCOLOR, 0xFF123456}, {-1, RS_FOGSTART, bits(10)}, {-1, RS_FOGEND, bits(100)}},
     nullptr, {}, 0},
    {"gpu_set_texfilter", {0}, {{0, SS_MAGFILTER, 0}, {7, SS_MINFILTER, 0}}, "gpu_get_texfilter", {}, 0},
    {"gpu_set_tex_filter_ext", {5, 0}, {{5, SS_MAGFILTER, 0}, {5, SS_MINFILTER, 0}, {4, SS_MAGFILTER, 1}},
     "gpu_get_texfilter_ext", {5}, 0},
    {"gpu_set_texrepeat", {1}, {{0, SS_ADDRESSU, 0}, {7, SS_ADDRESSV, 0}}, "gpu_get_tex_repeat", {}, 1},
    {"gpu_set_texrepeat_ext", {2, 0}, {{2, SS_ADDRESSU, 1}, {2, SS_ADDRESSV, 1}}, "gpu_get_texrepeat_ext", {2}, 0},
    {"gpu_set_tex_mip_filter", {2}, {{0, SS_MIPFILTER, 2}, {7, SS_MIPFILTER, 2}}, "gpu_get_tex_mip_filter", {}, 2},
    {"gpu_set_tex_mip_filter_ext", {3, 0}, {{3, SS_MIPFILTER, 0}, {2, SS_MIPFILTER, 1}},
     "gpu_get_tex_mip_filter_ext", {3}, 0},
    {"gpu_set_tex_mip_bias", {-0.5}, {{7, SS_MIPBIAS, bits(-0.5f)}}, "gpu_get_tex_mip_bias", {}, -0.5},
    {"gpu_set_tex_mip_bias_ext", {1, 0.25}, {{1, SS_MIPBIAS, bits(0.25f)}}, "gpu_get_tex_mip_bias_ext", {1}, 0.25},
    {"gpu_set_tex_min_mip", {2}, {{4, SS_MINMIP, bits(2)}}, "gpu_get_tex_min_mip", {}, 2},
    {"gpu_set_tex_min_mip_ext", {6, 1.5}, {{6, SS_MINMIP, bits(1.5f)}}, "gpu_get_tex_min_mip_ext", {6}, 1.5},
    {"gpu_set_tex_max_mip", {3}, {{0, SS_MAXMIP, bits(3)}}, "gpu_get_tex_max_mip", {}, 3},
    {"gpu_set_tex_max_mip_ext", {7, 4}, {{7, SS_MAXMIP, bits(4)}}, "gpu_get_tex_max_mip_ext", {7}, 4},
    {"gpu_set_tex_max_aniso", {16}, {{3, SS_MAXANISO, 16}}, "gpu_get_tex_max_aniso", {}, 16},
    {"gpu_set_tex_max_aniso", {1}, {{0, SS_MAXANISO, 1}}, "gpu_get_tex_max_aniso_ext", {6}, 1},
    {"gpu_set_tex_max_aniso_ext", {2, 4}, {{2, SS_MAXANISO, 4}, {1, SS_MAXANISO, 16}},
     "gpu_get_tex_max_aniso_ext", {2}, 4},
    {"gpu_set_tex_mip_enable", {0}, {{5, SS_MIPENABLE, 0}}, "gpu_get_tex_mip_enable", {}, 0},
    {"gpu_set_tex_mip_enable_ext", {4, 1}, {{4, SS_MIPENABLE, 1}}, "gpu_get_tex_mip_enable_ext", {4}, 1},
};

TEST_F(GPUBuiltinsTest, SettersWriteTheirStatesAndGettersReadThem) {
  for (const SetterCase& c : kSetters) {
    SCOPED_TRACE(c.setter);
    // Starts each row from the defaults, so a word left by an earlier setter cannot satisfy this
    // one.
    GPUState::Reset();
    RValue r = call(c.setter, nums(c.args));
    EXPECT_EQ(r.val, -1) << "a setter answers -1";
    for (const Want& w : c.wants) {
      const uint32_t got = w.stage < 0 ? GPUState::GetRenderState(w.id) : GPUState::GetSamplerState(w.stage, w.id);
      EXPECT_EQ(got, w.word) << "stage " << w.stage << " state " << w.id;
    }
    // The getter runs right after its setter on the same state, so a pair that used different
    // states would show up here.
    if (c.getter != nullptr) {
      EXPECT_EQ(call(c.getter, nums(c.getterArgs)).val, c.answer) << c.getter;
    }
  }
}

TEST_F(GPUBuiltinsTest, ArrayFormsMatchTheArgumentForms) {
  struct Case {
    const char* name;
    std::vector<double> values;
  };
  // These four take either separate arguments or one array holding the same values. Comparing the
  // whole block also catches a form that writes a state too many.
  const Case cases[] = {
      {"gpu_set_fog", {1, 0xFF, 2, 30}},
      {"gpu_set_blendmode_ext", {3, 4}},
      {"gpu_set_blendmode_ext_sepalpha", {1, 2, 3, 4}},
      {"gpu_set_colourwriteenable", {1, 1, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GPUState::Reset();
    call(c.name, nums(c.values));
    const std::vector<uint32_t> byArguments = snapshot();
    GPUState::Reset();
    // The array is the single argument here, so the handler must tell the two forms apart by count
    // and kind.
    call(c.name, {array(c.values)});
    EXPECT_EQ(snapshot(), byArguments);
  }
  // gpu_set_blendmode_ext takes the first two of a longer row.
  GPUState::Reset();
  // The 9 is ignored. The two-factor form also writes the alpha factors, so the destination 8 is
  // expected in the alpha state as well.
  call("gpu_set_blendmode_ext", {array({7, 8, 9})});
  EXPECT_EQ(GPUState::GetRenderState(RS_SRCBLEND), 7u);
  EXPECT_EQ(GPUState::GetRenderState(RS_DESTBLENDALPHA), 8u);
}

TEST_F(GPUBuiltinsTest, ArrayGetters) {
  // Four different factors, so an answer in the wrong order cannot pass. The two-factor getter
  // must give the colour pair, 2 and 3, and leave out the alpha pair.
  call("gpu_set_blendmode_ext_sepalpha", nums({2, 3, 4, 9}));
  EXPECT_EQ(reals(call("gpu_get_blendmode_ext", {})), (std::vector<double>{2, 3}));
  EXPECT_EQ(reals(call("gpu_get_blendmode_ext_sepalpha", {})), (std::vector<double>{2, 3, 4, 9}));
  // The flags come back one by one in the order red, green, blue, alpha, whichever spelling was
  // used to set them.
  call("gpu_set_colorwriteenable", nums({0, 1, 1, 0}));
  EXPECT_EQ(reals(call("gpu_get_colourwriteenable", {})), (std::vector<double>{0, 1, 1, 0}));
  call("gpu_set_fog", nums({1, 0x0000FF, 10, 100}));
  // Fog turned off keeps its colour and range; the getter takes any count.
  call("gpu_set_fog", nums({0, 0x00FF00, 1, 2}));
  // Only the enable flag follows the second call, so the answer keeps 10 and 100 and the first
  // colour. That colour is answered as an unsigned number with full alpha, 4278190335.
  EXPECT_EQ(reals(call("gpu_get_fog", nums({1, 2}))), (std::vector<double>{0, double(0xFF0000FFu), 10, 100}));
}

// args is a function rather than a list because call frees what it is given, so each case builds
// its own values when it runs. Result is the answer expected besides the text.
struct MisuseCase {
  const char* name;
  std::vector<RValue> (*args)();
  const char* message;  // null: none, only no change
  double result;
};

std::vector<RValue> none() { return {}; }
std::vector<RValue> one() { return nums({1}); }
std::vector<RValue> two() { return nums({1, 1}); }
std::vector<RValue> three() { return nums({1, 1, 1}); }
std::vector<RValue> array3() { return {array({1, 1, 1})}; }
std::vector<RValue> array1() { return {array({1})}; }
// Stages run from 0 to 7, so 8 and -1 are the nearest values outside on either side.
std::vector<RValue> stage8() { return nums({8, 0}); }
std::vector<RValue> stageMinus1() { return nums({-1, 0}); }
std::vector<RValue> aniso0() { return nums({0}); }
std::vector<RValue> aniso17() { return nums({17}); }
// Both numbers are out of range, the stage and the value. Expecting the value's text shows that it
// is checked before the stage.
std::vector<RValue> anisoExt17() { return nums({9, 17}); }

// In a C++ string "\f" is one character, the form feed. The texts below spell "true\false", so
// they hold "true", a form feed and "alse".
const std::string kFlag = "\f";

// The texts must match as they stand, even where they name another spelling than the one called:
// gpu_set_tex_filter reports gpu_set_texfilter(), and gpu_get_colorwriteenable reports a name
// ending in _r. Whether a refused getter answers 0 or -1 also differs from one to the next, so
// neither can be inferred from its neighbours. For gpu_set_state, aniso17 just supplies 17 as the
// number of a map that does not exist.
const MisuseCase kMisuse[] = {
    {"gpu_set_blendenable", two, "gpu_set_blendenable() - wrong number of parameters (takes a single true\false parameter)", -1},
    {"gpu_set_ztestenable", none, "gpu_set_ztestenable() - wrong number of parameters (takes a single true\false parameter)", -1},
    {"gpu_set_zwriteenable", two, "gpu_set_zwriteenable() - wrong number of parameters (takes a single true\false parameter)", -1},
    {"gpu_set_alphatestenable", two, "gpu_set_alphatestenable() - wrong number of parameters (takes a single true\false parameter)", -1},
    {"gpu_set_zfunc", two, "gpu_set_zfunc() - should be passed a single parameter", -1},
    {"gpu_set_cullmode", none, "gpu_set_cullmode() - should be passed a single parameter", -1},
    {"gpu_set_blendmode", two, "gpu_set_blendmode() - should be passed a single parameter", -1},
    {"gpu_set_alphatestfunc", two, "gpu_set_alphatestfunc() - should be passed a single parameter", -1},
    {"gpu_set_alphatestref", two, "gpu_set_alphatestref() - should be passed a single parameter", -1},
    {"gpu_set_tex_filter", two, "gpu_set_texfilter() - should be passed a single parameter", -1},
    {"gpu_set_texrepeat", two, "gpu_set_texrepeat() - should be passed a single parameter", -1},
    {"gpu_set_tex_mip_filter", two, "gpu_set_texmipfilter() - should be passed a single parameter", -1},
    {"gpu_set_tex_mip_bias", two, "gpu_set_texmipbias() - should be passed a single parameter", -1},
    {"gpu_set_tex_min_mip", two, "gpu_set_texminmip() - should be passed a single parameter", -1},
    {"gpu_set_tex_max_mip", two, "gpu_set_texmaxmip() - should be passed a single parameter", -1},
    {"gpu_set_tex_max_aniso", two, "gpu_set_texmaxaniso() - should be passed a single parameter", -1},
    {"gpu_set_tex_mip_enable", two, "gpu_set_texmipenable() - should be passed a single parameter", -1},
    {"gpu_set_texfilter_ext", one, "gpu_set_texfilter_ext() - incorrect number of parameters, should be (stage,linear)", -1},
    {"gpu_set_tex_repeat_ext", three, "gpu_set_texrepeat_ext() - incorrect number of parameters, should be (stage,repeat)", -1},
    {"gpu_set_tex_mip_filter_ext", one, "gpu_set_texmipfilter_ext() - incorrect number of parameters, should be (stage,filter)", -1},
    {"gpu_set_tex_mip_bias_ext", one, "gpu_set_texmipbias_ext() - incorrect number of parameters, should be (stage,bias)", -1},
    {"gpu_set_tex_min_mip_ext", one, "gpu_set_texminmip_ext() - incorrect number of parameters, should be (stage,minmip)", -1},
    {"gpu_set_tex_max_mip_ext", one, "gpu_set_texmaxmip_ext() - incorrect number of parameters, should be (stage,maxmip)", -1},
    {"gpu_set_tex_max_aniso_ext", one, "gpu_set_texmaxaniso_ext() - incorrect number of parameters, should be (stage,maxaniso)", -1},
    {"gpu_set_tex_mip_enable_ext", one, "gpu_set_texmipenable_ext() - incorrect number of parameters, should be (stage,mipenable)", -1},
    {"gpu_set_fog", three, "gpu_set_fog() - wrong number of parameters (parameters are (enable, color, start, end))", -1},
    {"gpu_set_fog", array3, "gpu_set_fog() - invalid array (must be 4 values)", -1},
    {"gpu_set_blendmode_ext", three, "gpu_set_blendmode_ext() - should be passed two parameters", -1},
    {"gpu_set_blendmode_ext", array1, "gpu_set_blendmode_ext() - invalid array (must be 2 values)", -1},
    {"gpu_set_blendmode_ext_sepalpha", two, "gpu_set_blendmode_ext_sepalpha() - should be passed four parameters", -1},
    {"gpu_set_blendmode_ext_sepalpha", array3, "gpu_set_blendmode_ext_sepalpha() - invalid array (must be 4 values)", -1},
    {"gpu_set_colorwriteenable", three, "gpu_set_colourwriteenable() - should be passed four parameters", -1},
    {"gpu_set_colourwriteenable", array3, "gpu_set_colourwriteenable() - invalid array (must be 4 values)", -1},
    {"gpu_get_blendenable", one, "gpu_get_blendenable() - shouldn't take any arguments", 0},
    {"gpu_get_ztestenable", one, "gpu_get_ztestenable() - shouldn't take any arguments", 0},
    {"gpu_get_zfunc", one, "gpu_get_zfunc() - shouldn't take any arguments", 0},
    {"gpu_get_zwriteenable", one, "gpu_get_zwriteenable() - shouldn't take any arguments", 0},
    {"gpu_get_cullmode", one, "gpu_get_cullmode() - shouldn't take any arguments", 0},
    {"gpu_get_blendmode", one, "gpu_get_blendmode() - shouldn't take any arguments", -1},
    {"gpu_get_blendmode_ext", one, "gpu_get_blendmode_ext() - shouldn't take any arguments", -1},
    {"gpu_get_blendmode_ext_sepalpha", one, "gpu_get_blendmode_ext_sepalpha() - shouldn't take any arguments", -1},
    {"gpu_get_blendmode_src", one, "gpu_get_blendmode_src() - shouldn't take any arguments", 0},
    {"gpu_get_blendmode_dest", one, "gpu_get_blendmode_dest() - shouldn't take any arguments", 0},
    {"gpu_get_blendmode_srcalpha", one, "gpu_get_blendmode_srcalpha() - shouldn't take any arguments", 0},
    {"gpu_get_blendmode_destalpha", one, "gpu_get_blendmode_destalpha() - shouldn't take any arguments", 0},
    {"gpu_get_alphatestenable", one, "gpu_get_alphatestenable() - shouldn't take any arguments", 0},
    {"gpu_get_alphatestref", one, "gpu_get_alphatestref() - shouldn't take any arguments", 0},
    {"gpu_get_alphatestfunc", one, "gpu_get_alphatestfunc() - shouldn't take any arguments", 0},
    {"gpu_get_texfilter", one, "gpu_get_texfilter() - shouldn't take any arguments", 0},
    {"gpu_get_texrepeat", one, "gpu_get_texrepeat() - shouldn't take any arguments", 0},
    {"gpu_get_tex_mip_filter", one, "gpu_get_texmipfilter() - shouldn't take any arguments", -1},
    {"gpu_get_colorwriteenable", one, "gpu_get_colorwriteenable_r() - shouldn't take any arguments", 0},
    {"gpu_get_tex_max_aniso", one, "gpu_get_texmaxaniso() - shouldn't take any parameters", -1},
    {"gpu_get_tex_max_mip", one, "gpu_get_texmaxmip() - shouldn't take any parameters", -1},
    {"gpu_get_tex_min_mip", one, "gpu_get_texminmip() - shouldn't take any parameters", -1},
    {"gpu_get_tex_mip_bias", one, "gpu_get_texmipbias() - shouldn't take any parameters", -1},
    {"gpu_get_tex_mip_enable", one, "gpu_get_texmipenable() - shouldn't take any parameters", -1},
    {"gpu_get_texfilter_ext", none, "gpu_get_texfilter_ext() - wrong number of arguments - should take stage index", 0},
    {"gpu_get_texrepeat_ext", two, "gpu_get_texrepeat_ext() - wrong number of arguments - should take stage index", 0},
    {"gpu_get_tex_max_aniso_ext", none, "gpu_get_texmaxaniso_ext() - should take stage index", -1},
    {"gpu_get_tex_max_mip_ext", none, "gpu_get_texmaxmip_ext() - should take stage index", -1},
    {"gpu_get_tex_mip_enable_ext", none, "gpu_get_texmipenable_ext() - should take stage index", -1},
    {"gpu_get_tex_min_mip_ext", none, "gpu_get_texminmip_ext() - incorrect number of parameters, should take stage index", -1},
    {"gpu_get_tex_mip_bias_ext", none, "gpu_get_texmipbias_ext() - incorrect number of parameters, should take stage index", -1},
    {"gpu_get_tex_mip_filter_ext", none, "gpu_get_texmipfilter_ext() - incorrect number of parameters, should take stage index", -1},
    {"gpu_set_state", none, "gpu_set_state() - wrong number of arguments - should take ds_map", -1},
    {"gpu_set_state", aniso17, "gpu_set_state() - ds_map index is invalid", -1},
    // Stages outside 0..7 change nothing silently; the aniso range comes first.
    {"gpu_set_texfilter_ext", stage8, nullptr, -1},
    {"gpu_set_tex_mip_enable_ext", stageMinus1, nullptr, -1},
    {"gpu_get_tex_mip_filter_ext", []() { return nums({8}); }, nullptr, -1},
    {"gpu_get_texfilter_ext", []() { return nums({-1}); }, nullptr, 0},
    {"gpu_set_tex_max_aniso", aniso0, "gpu_set_tex_max_aniso() - value must be between 1 and 16", -1},
    {"gpu_set_tex_max_aniso", aniso17, "gpu_set_tex_max_aniso() - value must be between 1 and 16", -1},
    {"gpu_set_tex_max_aniso_ext", anisoExt17, "gpu_set_tex_max_aniso() - value must be between 1 and 16", -1},
};

TEST_F(GPUBuiltinsTest, MisuseReportsItsTextAndChangesNothing) {
  for (const MisuseCase& c : kMisuse) {
    SCOPED_TRACE(c.name + std::string(" ") + (c.message ? c.message : "(silent)"));
    GPUState::Reset();
    // Taken after the reset and before the call, so the comparison below covers every state and
    // not just the one the function is named after.
    const std::vector<uint32_t> before = snapshot();
    // Made anew for each case, so the text searched belongs to this one call.
    ConsoleCapture console;
    RValue r = call(c.name, c.args());
    // The value is read before the result is freed. -99 is no case's expected answer, so a result
    // that is not a real fails the comparison.
    const double value = RValue_Kind(&r) == VALUE_REAL ? r.val : -99;
    RValue_Free(&r);
    EXPECT_EQ(value, c.result);
    EXPECT_EQ(snapshot(), before);
    if (c.message != nullptr) {
      // The message is searched for within the output, so anything the console prints around it
      // does not matter. The silent cases are stricter and allow no output at all.
      EXPECT_NE(console.Text().find(c.message), std::string::npos) << console.Text();
    } else {
      EXPECT_EQ(console.Text(), "");
    }
  }
  // The true/false texts hold a form feed, not a backslash.
  EXPECT_NE(std::string(kMisuse[0].message).find("true" + kFlag + "alse"), std::string::npos);
}

class GPUStateMapTest : public GPUBuiltinsTest {
 protected:
  // Built-ins hand out map numbers as reals, while the map table takes an int32_t.
  static CDS_Map* map(double id) { return DsMap_Get(int32_t(id)); }
  // Looks a key up and gives its number. The key is a string value of its own and is freed after
  // the search; the entry belongs to the map. A missing key is reported and answers -12345, so the
  // caller's comparison fails as well.
  static double entry(CDS_Map* m, const char* key) {
    RValue k;
    RValue_InitString(&k, key);
    const DsMapEntry* e = m->Find(&k);
    RValue_Free(&k);
    EXPECT_NE(e, nullptr) << key;
    return e != nullptr ? e->value.val : -12345;
  }
  static void put(double id, const char* key, double value) { DsMap_AddReal(int32_t(id), key, value); }
};

TEST_F(GPUStateMapTest, TheWholeSetRoundTrips) {
  // A colour with the top bit set once alpha is added, a start that is not a whole number and a
  // negative bias on one stage: values that would suffer if words were read as signed or floats as
  // integers.
  call("gpu_set_fog", nums({1, 0x00FF00, 2.5, 80}));
  call("gpu_set_tex_mip_bias_ext", nums({6, -1.25}));
  const double id = call("gpu_get_state", {}).val;
  ASSERT_GE(id, 0);
  CDS_Map* m = map(id);
  ASSERT_NE(m, nullptr);
  // The map holds the render states and the states of all eight stages, the latter under keys that
  // end in the stage number.
  EXPECT_EQ(m->Size(), 98);
  EXPECT_EQ(entry(m, "fogstart"), 2.5) << "float rows give their float value";
  // 0xFF00FF00 must read as 4278255360; taken as a signed word it would be negative.
  EXPECT_EQ(entry(m, "fogcolor"), double(0xFF00FF00u)) << "words read unsigned";
  EXPECT_EQ(entry(m, "mipbias6"), -1.25);
  EXPECT_EQ(entry(m, "maxmip0"), 16);
  for (int stage = 0; stage < 8; ++stage) EXPECT_EQ(entry(m, ("magfilter" + std::to_string(stage)).c_str()), 1);
  const std::vector<uint32_t> before = snapshot();
  // The first pass writes the map over equal states, which shows that no value is altered on the
  // way. The second pass, after the reset, shows that the map alone is enough to rebuild the set.
  call("gpu_set_state", {num(id)});
  EXPECT_EQ(snapshot(), before) << "feeding the map back changes nothing";
  // A changed set comes back whole.
  GPUState::Reset();
  call("gpu_set_state", {num(id)});
  EXPECT_EQ(snapshot(), before);
  // gpu_get_state creates a new map on each call and the caller owns it, so it is destroyed here.
  DsMap_Destroy(int32_t(id));
}

// Each map holds a single key. The block must then equal the defaults with one word changed, or
// with none when the key is not accepted.
TEST_F(GPUStateMapTest, KeysSetOnlyTheirStates) {
  struct Case {
    const char* key;
    double value;
    int stage;  // -1 render
    int id;
    uint32_t word;
  };
  const Case cases[] = {
      {"magfilter3", 0, 3, SS_MAGFILTER, 0},
      {"magfilterX", 0, 0, SS_MAGFILTER, 0},  // no digits: stage 0
      {"maxmip+7", 2, 7, SS_MAXMIP, bits(2)},
      {"zfunc", 8, -1, RS_ZFUNC, 8},
      {"fogend", 0.5, -1, RS_FOGEND, bits(0.5f)},
      {"mipmip9", 3, -1, -1, 0},  // stage out of range: nothing
      {"ZFUNC", 3, -1, -1, 0},    // case matters: nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    GPUState::Reset();
    std::vector<uint32_t> want = snapshot();
    // Position in the snapshot: render states by id, sampler states after them with ten words to a
    // stage. "magfilter3" therefore lands 30 + SS_MAGFILTER past the render states. An id of -1
    // leaves the expected list at its defaults.
    if (c.id >= 0) want[size_t(c.stage < 0 ? c.id : GPU_RENDER_STATES + c.stage * 10 + c.id)] = c.word;
    const double id = DsMap_Create();
    put(id, c.key, c.value);
    call("gpu_set_state", {num(id)});
    // Comparing everything also shows that keys absent from the map leave their states alone.
    EXPECT_EQ(snapshot(), want);
    DsMap_Destroy(int32_t(id));
  }
}

TEST_F(GPUBuiltinsTest, PushAndPopRestoreTheSet) {
  const std::vector<uint32_t> before = snapshot();
  call("gpu_push_state", {});
  call("gpu_set_blendmode", nums({1}));
  call("gpu_set_tex_max_aniso_ext", nums({4, 2}));
  // Makes sure the setters did change something; otherwise the comparison after the pop would pass
  // without a restore.
  EXPECT_NE(snapshot(), before);
  call("gpu_pop_state", {});
  EXPECT_EQ(snapshot(), before);
}

// Stands outside the fixture because it registers with both settings, so it clears the function
// table itself before each case and at the end.
TEST(GPUBuiltinsRegistration, LayerFormatDecidesTheFamily) {
  struct Case {
    bool layerFormat;
    const char* name;
    bool registered;
  };
  // The gpu_ names exist for the layer format, draw_enable_alphablend and its like for the older
  // one, and the two flush functions for both.
  const Case cases[] = {
      {true, "gpu_set_blendmode", true},     {true, "gpu_get_state", true},
      {true, "draw_flush", true},            {true, "draw_texture_flush", true},
      {true, "draw_enable_alphablend", false}, {false, "gpu_set_blendmode", false},
      {false, "draw_flush", true},           {false, "draw_enable_alphablend", true},
      {false, "Quob_EnableAlphaBlend", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.layerFormat ? " (layer format)" : " (legacy)"));
    Function_Clear();
    // Sets a half transparent black first, so the opaque white expected below can only have come
    // from the registration.
    GR_SetColourRGBA(0, 0, 0, 0.5f);
    GPU_RegisterBuiltins(c.layerFormat);
    int id = -1;
    EXPECT_EQ(Function_Find(c.name, &id), c.registered);
    EXPECT_EQ(GR_GetColour(), c.layerFormat ? 0xFFFFFFFFu : GR_GetColour()) << "layer format starts opaque white";
  }
  Function_Clear();
}

// The states GL holds after a draw that follows the built-ins.
TEST_F(GPUBuiltinsTest, GLHoldsTheStatesAfterADraw) {
  std::string why;
  // GL must exist before its states can be set or queried, so the device check comes first.
  REQUIRE_GL_DEVICE(GraphicsCore_EnsureDevice(&why), why);
  GPUState::Install();
  call("gpu_set_blendenable", nums({1}));
  // The values chosen here and below differ from one another, so a mix-up of the colour and alpha
  // factors would show in the queries.
  call("gpu_set_blendmode_ext_sepalpha", nums({2, 9, 5, 6}));  // one, dest colour; src alpha, inv src alpha
  call("gpu_set_ztestenable", nums({1}));
  call("gpu_set_zfunc", nums({4}));        // less or equal
  call("gpu_set_zwriteenable", nums({0}));
  call("gpu_set_cullmode", nums({2}));     // clockwise: back faces
  call("gpu_set_tex_filter_ext", nums({0, 0}));
  call("gpu_set_texrepeat_ext", nums({0, 1}));
  const std::string path = ScratchDir() + "/gl_state.png";
  // The setters change the wanted words in the block; the draw is what carries them to GL. The
  // picture itself is not examined.
  ASSERT_TRUE(DrawFrameToPNG(path, 8, [] { GR_Draw_Rectangle(0, 0, 4, 4, false); }));
  // Reads one integer state from GL. It starts from 0, so an enum GL does not accept gives 0 and
  // not a leftover value.
  auto get = [](GLenum e) {
    GLint v = 0;
    glGetIntegerv(e, &v);
    return v;
  };
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  EXPECT_EQ(get(GL_BLEND_SRC_RGB), GL_ONE);
  EXPECT_EQ(get(GL_BLEND_DST_RGB), GL_DST_COLOR);
  EXPECT_EQ(get(GL_BLEND_SRC_ALPHA), GL_SRC_ALPHA);
  EXPECT_EQ(get(GL_BLEND_DST_ALPHA), GL_ONE_MINUS_SRC_ALPHA);
  EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
  EXPECT_EQ(get(GL_DEPTH_FUNC), GL_LEQUAL);
  EXPECT_EQ(get(GL_DEPTH_WRITEMASK), GL_FALSE);
  EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
  EXPECT_EQ(get(GL_CULL_FACE_MODE), GL_BACK);
  // GL_SAMPLER_BINDING is answered for the active texture unit, so unit 0 has to be selected
  // before asking.
  glActiveTexture(GL_TEXTURE0);
  GLint sampler = 0;
  glGetIntegerv(GL_SAMPLER_BINDING, &sampler);
  ASSERT_NE(sampler, 0) << "stage 0 draws through a sampler object";
  GLint mag = 0, wrap = 0;
  // Filter and wrap are read from the sampler object, because GL uses its settings in place of the
  // texture's own while it is bound.
  glGetSamplerParameteriv(GLuint(sampler), GL_TEXTURE_MAG_FILTER, &mag);
  glGetSamplerParameteriv(GLuint(sampler), GL_TEXTURE_WRAP_S, &wrap);
  EXPECT_EQ(mag, GL_NEAREST);
  EXPECT_EQ(wrap, GL_REPEAT);
  // TearDown resets the wanted words but does not touch GL. Applying the defaults here keeps
  // blending, culling and depth settings from reaching later tests.
  GPUState::Reset();
  GPUState::Apply();
}

// draw_texture_flush drops what can be made again (pages, CPU copies) and
// keeps render targets, whose pixels live only on the GPU: flushing them
// wiped the application surface.
TEST_F(GPUBuiltinsTest, TextureFlushKeepsRenderTargets) {
  std::string why;
  REQUIRE_GL_DEVICE(GraphicsCore_EnsureDevice(&why), why);
  const uint32_t pixels[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  // This texture has its pixels in memory, so its GPU copy can be made again. The render target
  // has no such copy and must survive the flush.
  const int image = GR_Texture_CreateFromRGBA(2, 2, pixels);
  const int target = GR_Texture_CreateRenderTarget(8, 8, true, false, 0);
  ASSERT_GE(image, 0);
  ASSERT_GE(target, 0);
  // Uploads the image now, so that it is known to be on the GPU before the flush; otherwise its
  // absence afterwards would prove nothing.
  GR_D3D_PrefetchTexture(GR_Texture_Get(image));
  ASSERT_TRUE(GR_D3D_GetTextureGPUInfo(GR_Texture_Get(image)).exists);
  EXPECT_EQ(call("draw_texture_flush", {}).val, 0);
  // The texture's number is still valid after the flush; what is gone is the GPU side.
  EXPECT_FALSE(GR_D3D_GetTextureGPUInfo(GR_Texture_Get(image)).exists);
  EXPECT_TRUE(GR_D3D_GetTextureGPUInfo(GR_Texture_Get(target)).exists);
  // Textures are global and the fixture does not free them, so the test releases both itself.
  GR_Texture_Free(image);
  GR_Texture_Free(target);
}

}  // namespace
