// The value instructions: operator x operand kinds x values against the
// rows python3 computes (wrapping, single precision, fmod, %g, text
// prefixes), the rows and error texts of every handler, the script
// behaviour over a stand-in runtime, dup, and code run through the loop.
#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "code_test_support.h"
#include "gamepack/game_builder.h"
#include "vm/code_execute.h"
#include "vm/interpreter.h"
#include "vm/js_convert.h"
#include "vm/math_epsilon.h"
#include "vm/vm_ops.h"
#include "vm/vm_ops_internal.h"
#include "vm_ops_test_support.h"
#include "../support/oracle.h"

namespace {

// Maps the type letter of a row or expected text to the type number that goes into an instruction
// word. An unknown letter gives 9, the same number the unary rows pass as their unused left type.
uint32_t typeCode(char c) {
  switch (c) {
    case 'd': return 0;
    case 'f': return 1;
    case 'i': return 2;
    case 'l': return 3;
    case 'b': return 4;
    case 'v': return 5;
    case 's': return 6;
    default: return 9;
  }
}

// Reads two hex digits per byte, so "6162" gives "ab" and an empty string gives an empty string.
// The bound i + 1 < size leaves out an odd last digit, and a pair that does not start with a hex
// digit makes std::stoi throw.
std::string unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// "t:hex" as an entry: numbers from their bits, strings from their bytes.
Entry parseEntry(const std::string& field) {
  const uint32_t type = typeCode(field[0]);
  const std::string hex = field.substr(2);
  // The text goes through c_str(), so the string entry ends at the first zero byte of the decoded
  // text.
  if (type == 6) return S(unhex(hex).c_str());
  const uint64_t bits = std::stoull(hex, nullptr, 16);
  Entry e{type, std::vector<uint8_t>(vmops::EntryBytes(type))};
  // Copies the low-order bytes of the 64-bit word, which relies on a little-endian host:
  // "i:ffffffff" becomes the four bytes of -1. The type must be no wider than 8 bytes, since the
  // copy length comes from the entry and not from bits.
  std::memcpy(e.bytes.data(), &bits, e.bytes.size());
  return e;
}

class OpsFixture : public VmErrorFixture {
 protected:
  void SetUp() override {
    VmErrorFixture::SetUp();
    // These two globals are changed by tests below, so they are saved after the base set-up and
    // put back before the base tear-down. Otherwise an epsilon of 0.5 or an emptied service table
    // would leak into the next test.
    m_savedEpsilon = Math_Epsilon;
    m_savedServices = g_ScriptOperatorServices;
  }
  void TearDown() override {
    Math_Epsilon = m_savedEpsilon;
    g_ScriptOperatorServices = m_savedServices;
    VmErrorFixture::TearDown();
  }
  // Many cases run inside one test and each judges the console text by itself, so the text and the
  // fatal-shown state are reset together between cases.
  void ClearErrors() {
    console.text.clear();
    Error_ClearFatalShown();
  }

  // One row of a table. The types of left and right and the low bits form the instruction word,
  // while the bytes of the entries form the stack. None(t) therefore sets a type in the word
  // without adding an operand.
  struct Case {
    const char* name;
    VMHandler handler;
    uint32_t low;  // mode, comparison kind, flags
    Entry left;    // for unary handlers and conv: the target type, no bytes
    Entry right;
    const char* want;  // result text, or "!" and the error text expected
  };

  // Runs each case on a fresh stack and compares the result entry (placed
  // at the far end of the operands) or the error text.
  void RunCases(const std::vector<Case>& cases) {
    // Each case gets its own OpsStack, so a handler that leaves a wrong stack pointer behind
    // cannot shift the operands of the next case. SCOPED_TRACE puts the case name into failures.
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      ClearErrors();
      OpsStack stack;
      // Left is pushed first and right ends on top. The stack grows downwards, so Base() - sp is
      // the number of bytes still in use after the handler.
      stack.Push({c.left, c.right});
      uint8_t* sp = stack.Run(c.handler, OpsWord(c.left.type, c.right.type, c.low));
      const std::string want = c.want;
      if (want[0] == '!') {
        // An error matches when the wanted text occurs anywhere in the console, so a row may give
        // just a part, such as "!undefined value".
        EXPECT_NE(console.text.find(want.substr(1)), std::string::npos) << "console: " << console.text;
        // Release what the entry left behind: an operand changed in place
        // keeps its type, a result its width's.
        const ptrdiff_t width = stack.Base() - sp;
        // With no left operand, a remaining width equal to the right operand's means that operand
        // still lies there with its own type. For "neg typed string" this picks type 6, so the
        // string record is released; going by the width of 8 alone would read it as a double.
        const bool inPlace = c.left.bytes.empty() && size_t(width) == c.right.bytes.size();
        OpsStack::Describe(inPlace ? c.right.type : width == 16 ? 5 : width == 4 ? 2 : width == 8 ? 0 : 9, sp);
        continue;
      }
      // A row that expects a result also expects silence: the right value together with an error
      // message fails.
      EXPECT_EQ(console.text, "");
      const uint32_t type = typeCode(want[0]);
      // Both operands must be gone and just the result left, ending at the base. Two int32
      // operands take 8 bytes and their int32 sum must leave 4; any other distance means operands
      // were popped by the wrong width.
      EXPECT_EQ(stack.Base() - sp, ptrdiff_t(vmops::EntryBytes(type))) << "result entry placement";
      EXPECT_EQ(OpsStack::Describe(type, sp), want);
    }
  }

  double m_savedEpsilon = 0;
  ScriptOperatorServices m_savedServices{};
};

// Operation names used in the generated rows, each with its handler and the low bits of its
// instruction word. "shr" and "shr.u" share DoShr and differ by the 0x8000 flag. The map is built
// on the first call and then shared.
const std::map<std::string, std::pair<VMHandler, uint32_t>>& generatedOps() {
  static const std::map<std::string, std::pair<VMHandler, uint32_t>> ops = {
      {"add", {DoAdd, 0}}, {"sub", {DoSub, 0}}, {"mul", {DoMul, 0}},  {"div", {DoDiv, 0}},
      {"rem", {DoRem, 0}}, {"mod", {DoMod, 0}}, {"and", {DoAnd, 0}},  {"or", {DoOr, 0}},
      {"xor", {DoXor, 0}}, {"shl", {DoShl, 0}}, {"shr", {DoShr, 0}},  {"shr.u", {DoShr, 0x8000}},
      {"conv", {DoConv, 0}}};
  return ops;
}

// Compares a result entry with the expected field, NaNs of any sign and
// payload being equal.
bool sameResult(uint8_t* sp, const std::string& want, std::string* got) {
  const uint32_t type = typeCode(want[0]);
  if (type == 6) {
    RefString* s;
    std::memcpy(&s, sp, sizeof s);
    // The text is copied out before the release, which may free the record. A null record or null
    // text reads as "", so it matches an expected empty string.
    const std::string text = s != nullptr && s->m_text != nullptr ? s->m_text : "";
    RefString_Release(s);
    *got = "s:" + text;
    return text == unhex(want.substr(2));
  }
  // Starting from zero keeps the upper bytes clear for types narrower than 8 bytes. An expected
  // int32 of -1 must therefore be written as ffffffff, not as sixteen f digits.
  uint64_t bits = 0;
  std::memcpy(&bits, sp, vmops::EntryBytes(type));
  const uint64_t expected = std::stoull(want.substr(2), nullptr, 16);
  std::ostringstream o;
  o << want[0] << ":" << std::hex << bits;
  *got = o.str();
  // Equality is on bits, so 0 and -0 are different results although they compare equal as doubles.
  // NaN is the one exception, handled below for both floating types.
  if (bits == expected) return true;
  if (type == 0) {
    double a, b;
    std::memcpy(&a, &bits, 8);
    std::memcpy(&b, &expected, 8);
    return std::isnan(a) && std::isnan(b);
  }
  if (type == 1) {
    float a, b;
    // A float occupies the low four bytes, so the expected word is narrowed before its bits are
    // read as a float.
    const uint32_t e32 = uint32_t(expected);
    std::memcpy(&a, &bits, 4);
    std::memcpy(&b, &e32, 4);
    return std::isnan(a) && std::isnan(b);
  }
  return false;
}

TEST_F(OpsFixture, GeneratedRowsMatchPython) {
  REQUIRE_PROGRAM("python3", "python3");
  const std::string rows = RunCommand("python3 " QB_SOURCE_DIR "/tests/vm/vm_ops_rows.py");
  ASSERT_FALSE(rows.empty());
  std::istringstream in(rows);
  std::string line;
  int count = 0, failures = 0;
  std::string report;
  OpsStack stack;
  while (std::getline(in, line)) {
    // Fields are split on tabs: the operation, the left operand, the right operand, a fourth
    // field, and the expected result in f[4]. An empty last field would not be returned by getline
    // and would fail the count of five.
    std::vector<std::string> f;
    std::istringstream fields(line);
    std::string part;
    while (std::getline(fields, part, '\t')) f.push_back(part);
    ASSERT_EQ(f.size(), 5u) << line;
    // at() throws on an operation name missing from the map, so an unknown row stops the test
    // instead of being passed over.
    const auto& op = generatedOps().at(f[0]);
    ++count;
    ClearErrors();
    // One stack serves all rows and is reset for each, unlike RunCases, which builds a new one per
    // case.
    stack.Reset();
    const bool conv = f[0] == "conv";
    const Entry right = parseEntry(f[2]);
    // For conv the second field names the target type and has no value behind it, so it goes into
    // the word without being pushed.
    const Entry left = conv ? None(typeCode(f[1][0])) : parseEntry(f[1]);
    stack.Push({left, right});
    uint8_t* sp = stack.Run(op.first, OpsWord(left.type, right.type, op.second));
    std::string got;
    bool ok;
    if (f[4].rfind("ERR:", 0) == 0) {
      got = console.text;
      ok = console.text.find(f[4].substr(4)) != std::string::npos;
      // An error may leave an entry behind. One of 16 bytes is described as a value so that a
      // record it holds is released; any other width is passed as type 9.
      OpsStack::Describe(stack.Base() - sp == 16 ? 5 : 9, sp);
    } else {
      // The order of the conditions matters: sameResult reads and releases the entry, so it runs
      // after the console and the width are known to fit. If either check fails first, got stays
      // empty in the report.
      ok = console.text.empty() && stack.Base() - sp == ptrdiff_t(vmops::EntryBytes(typeCode(f[4][0]))) &&
           sameResult(sp, f[4], &got);
    }
    // The increment sits behind !ok, so each failed row is counted, but just the first 20 are
    // written out to keep the message readable.
    if (!ok && ++failures <= 20) report += line + "  got " + got + "\n";
  }
  // Guards against a generator that stops early: a short output with no mismatches would otherwise
  // pass.
  EXPECT_GT(count, 30000);
  EXPECT_EQ(failures, 0) << report;
}

// In the DoAdd texts ":1:" marks the right operand and ":2:" the left. An int32 with an int64
// widens to int64, while two int32 stay 32 bits wide, so 2147483647 + 1 wraps to -2147483648.
TEST_F(OpsFixture, ArithmeticRowsAndTexts) {
  // Repetition takes the count on the left and truncates it: 2.9 gives two copies, and -2 gives an
  // empty string. The size check compares the full product: 1.1e9 copies of two bytes are
  // 2200000000 bytes, past 2^31 = 2147483648.
  RunCases({
      {"int32 add wraps", DoAdd, 0, I(2147483647), I(1), "i:-2147483648"},
      {"int64 operand widens", DoAdd, 0, I(2147483647), L(1), "l:2147483648"},
      {"int64 add wraps", DoAdd, 0, L(INT64_MAX), L(1), "l:-9223372036854775808"},
      {"int32 value plus double", DoAdd, 0, VInt(5), D(0.5), "v:real 5.5"},
      {"int32 values stay int32", DoAdd, 0, VInt(5), VInt(6), "v:int32 11"},
      {"bool value is a number", DoAdd, 0, VBool(1), D(1), "v:real 2"},
      {"typed strings concatenate", DoAdd, 0, S("ab"), S("cd"), "s:'abcd'"},
      {"missing record is empty", DoAdd, 0, VStr("ab"), S(nullptr), "v:string 'ab'"},
      {"string with number", DoAdd, 0, VStr("a"), VReal(1), "!DoAdd :: Execution Error"},
      {"floats pair", DoAdd, 0, F(1), F(2), "!DoAdd :: Execution Error"},
      {"left array", DoAdd, 0, VArray(), D(1), "!DoAdd :2: illegal array use"},
      {"right array", DoAdd, 0, D(1), VArray(), "!DoAdd :1: illegal array use"},
      {"right pointer", DoAdd, 0, D(1), VPtr(), "!DoAdd :1: illegal pointer use"},
      {"right undefined", DoAdd, 0, D(1), VUndef(), "!DoAdd :1: undefined value"},
      {"right vec3", DoAdd, 0, D(1), VKind(VALUE_VEC3), "!DoAdd :1: Malformed variable"},
      {"marked kind word", DoAdd, 0, D(1), VKind(0x01000000u), "!DoAdd :1: Malformed variable"},
      {"sub order", DoSub, 0, I(10), I(3), "i:7"},
      {"sub typed string", DoSub, 0, D(1), S("x"), "!DoSub :: Execution Engine - Cannot operate on string type"},
      {"sub string value", DoSub, 0, VStr("x"), D(1), "!DoSub :: Execution Engine - Cannot operate on string type"},
      {"sub pair error", DoSub, 0, B(1), B(1), "!DoSub:: Execution Error"},
      {"repeat", DoMul, 0, D(3), VStr("ab"), "v:string 'ababab'"},
      {"repeat count truncates", DoMul, 0, D(2.9), VStr("ab"), "v:string 'abab'"},
      {"repeat negative", DoMul, 0, D(-2), VStr("ab"), "v:string ''"},
      {"repeat typed", DoMul, 0, I(3), S("xy"), "s:'xyxyxy'"},
      {"string on the left", DoMul, 0, VStr("ab"), D(3), "!DoMul :: Execution Error"},
      {"int64 count", DoMul, 0, L(3), VStr("ab"), "!DoMul :: Execution Error"},
      {"repeat past 2^31", DoMul, 0, D(1.1e9), VStr("ab"), "!DoMul :: result of 2200000000 bytes is too large"},
      // 4 x 2^30 + 1 is 1 in 32 bits: the size is computed in 64 bits.
      {"repeat size wraps 32 bits", DoMul, 0, D(1073741824), VStr("abcd"),
       "!DoMul :: result of 4294967296 bytes is too large"},
      {"mul right array", DoMul, 0, D(1), VArray(), "!illegal array use"},
      {"mul left array", DoMul, 0, VArray(), D(1), "!Variable is malformed"},
      {"mul undefined", DoMul, 0, D(1), VUndef(), "!undefined value"},
      {"mul vec4", DoMul, 0, VKind(VALUE_VEC4), D(1), "!Variable is malformed"},
  });
}

TEST_F(OpsFixture, DivisionRowsAndTexts) {
  // INT_MIN / -1 has no representable result and traps on some processors, so these rows pin the
  // wrapped answer for both widths. NaN and 1e300 become INT64_MIN as integers, which is why 7 rem
  // NaN is 7 / INT64_MIN = 0.
  RunCases({
      {"double by zero", DoDiv, 0, D(1), D(0), "d:inf"},
      {"int by zero", DoDiv, 0, I(1), I(0), "!DoDiv :: Divide by zero"},
      {"int32 min by -1", DoDiv, 0, I(INT32_MIN), I(-1), "i:-2147483648"},
      {"int64 min by -1", DoDiv, 0, L(INT64_MIN), L(-1), "l:-9223372036854775808"},
      {"div string value", DoDiv, 0, D(1), VStr("x"), "!DoDiv :1: Execution Engine - Cannot operate on string type"},
      {"div typed string", DoDiv, 0, S("x"), D(1), "!DoDiv :: Execution Engine - Cannot operate on string type"},
      {"rem", DoRem, 0, D(7), D(2), "d:3"},
      {"rem negative", DoRem, 0, D(-7), D(2), "d:-3"},
      {"rem divisor truncates to 0", DoRem, 0, D(7), D(0.5), "!DoRem :: Divide by zero"},
      {"rem NaN divisor passes", DoRem, 0, D(7), D(NAN), "d:0"},
      {"rem indefinite by -1", DoRem, 0, D(NAN), I(-1), "d:-9223372036854775808"},
      {"rem indefinite by -1.0", DoRem, 0, D(1e300), D(-1), "d:-9223372036854775808"},
      {"rem int32 min by -1.0", DoRem, 0, I(INT32_MIN), D(-1), "d:-2147483648"},
      {"rem double by int64", DoRem, 0, D(7.9), L(2), "l:3"},
      {"rem int64 min by -1", DoRem, 0, L(INT64_MIN), L(-1), "l:-9223372036854775808"},
      {"mod", DoMod, 0, D(7.5), D(2), "d:1.5"},
      {"mod negative", DoMod, 0, D(-7.5), D(2), "d:-1.5"},
      {"mod tiny divisor", DoMod, 0, D(7), D(1e-11), "!DoMod :: Divide by zero"},
      {"mod small divisor", DoMod, 0, D(0), D(1e-9), "d:0"},
      {"mod int32 min by -1", DoMod, 0, I(INT32_MIN), I(-1), "i:0"},
      {"mod int64 min by -1", DoMod, 0, L(INT64_MIN), I(-1), "l:0"},
      {"mod int by zero", DoMod, 0, D(5), I(0), "!DoMod :: Divide by zero"},
      {"mod int32 value", DoMod, 0, VInt(7), VInt(4), "v:int32 3"},
  });
}

// Doubles are worked on as 64-bit integers and converted back, which can round. -8 shifted right
// by 1 is -4, read unsigned as 18446744073709551612, and the nearest double is
// 18446744073709551616. With 0x8000 the shift is logical: 9223372036854775804 rounds to
// 9223372036854775808.
TEST_F(OpsFixture, BitwiseAndShiftRows) {
  // Shift counts differ by width. For int32 the count is taken modulo 32, so 33 shifts by 1; for
  // int64 the low 8 bits count, so 257 also shifts by 1, while 64 empties the value or fills it
  // with the sign.
  RunCases({
      {"bool and", DoAnd, 0, B(1), B(0), "b:0"},
      {"bool or", DoOr, 0, B(1), B(0), "b:1"},
      {"bool xor", DoXor, 0, B(1), B(1), "b:0"},
      {"bool xor non-zero", DoXor, 0, B(2), B(0), "b:1"},
      {"double and bool", DoAnd, 0, D(6), B(3), "d:2"},
      {"double or bool 2", DoOr, 0, D(6), B(2), "d:6"},
      {"double or bool 1", DoOr, 0, D(6), B(1), "d:7"},
      {"value and bool", DoAnd, 0, VReal(6), B(3), "v:real 2"},
      {"double xor bool", DoXor, 0, D(1), B(1), "!DoXor :: Execution Error"},
      {"int and bool", DoAnd, 0, I(1), B(1), "!DoAnd :: Execution Error"},
      {"NaN and -1", DoAnd, 0, D(NAN), D(-1), "d:-9223372036854775808"},
      {"and typed string", DoAnd, 0, D(1), S("x"), "!DoAnd :: Execution Engine - Cannot operate on string type"},
      {"and left string value", DoAnd, 0, VStr("x"), D(1), "!DoAnd :2: Execution Engine - Cannot operate on string type"},
      {"or left typed string", DoOr, 0, S("x"), D(1), "!DoOr :2: Execution Engine - Cannot operate on string type"},
      {"xor right typed string", DoXor, 0, D(1), S("x"), "!DoXor :1: Execution Engine - Cannot operate on string type"},
      {"shr double reads unsigned", DoShr, 0, D(-8), D(1), "d:18446744073709551616"},
      {"shr unsigned flag", DoShr, 0x8000, D(-8), D(1), "d:9223372036854775808"},
      {"shr int", DoShr, 0, I(-8), I(1), "i:-4"},
      {"shr int unsigned flag", DoShr, 0x8000, I(-8), I(1), "i:2147483644"},
      {"shr past 64 fills sign", DoShr, 0, L(-5), L(64), "l:-1"},
      {"shl past 64", DoShl, 0, D(1), D(64), "d:0"},
      {"shl count mod 32", DoShl, 0, I(1), I(33), "i:2"},
      {"shl count low 8 bits", DoShl, 0, L(1), L(257), "l:2"},
      {"shl bools", DoShl, 0, B(1), B(1), "!DoShl :: Execution Error"},
      {"shl right array", DoShl, 0, D(1), VArray(), "!DoShl :: illegal array use"},
      {"shr right array", DoShr, 0, D(1), VArray(), "!DoShr :1: illegal array use"},
  });
}

// Type 9 stands in the unused left slot. A typed bool is negated logically, so 1 gives 0, but a
// bool inside a value is complemented bitwise, so 1 gives -2. Floating operands are truncated
// before the complement: 5.7 becomes 5 and then -6.
TEST_F(OpsFixture, UnaryRows) {
  RunCases({
      {"neg zero", DoNeg, 0, None(9), D(0), "d:-0"},
      {"neg bool", DoNeg, 0, None(9), B(1), "b:-1"},
      {"neg float", DoNeg, 0, None(9), F(2.5f), "f:-2.5"},
      {"neg int32 min", DoNeg, 0, None(9), I(INT32_MIN), "i:-2147483648"},
      {"neg bool value", DoNeg, 0, None(9), VBool(1), "v:bool -1"},
      {"neg int64 value", DoNeg, 0, None(9), VLong(5), "v:int64 -5"},
      {"neg typed string", DoNeg, 0, None(9), S("x"), "!DoNeg :: Execution Engine - Cannot operate on string type"},
      {"neg string value", DoNeg, 0, None(9), VStr("x"), "!DoNeg :1: Execution Engine - Cannot operate on string type"},
      {"neg undefined", DoNeg, 0, None(9), VUndef(), "!DoNeg :1: undefined value"},
      {"neg array", DoNeg, 0, None(9), VArray(), "!DoNeg :1: illegal array use"},
      {"not bool", DoNot, 0, None(9), B(1), "b:0"},
      {"not bool value", DoNot, 0, None(9), VBool(1), "v:bool -2"},
      {"not double", DoNot, 0, None(9), D(5.7), "d:-6"},
      {"not float", DoNot, 0, None(9), F(2.5f), "f:-3"},
      {"not int64", DoNot, 0, None(9), L(0), "l:-1"},
      {"not array", DoNot, 0, None(9), VArray(), "!DoNot :: illegal array use"},
      {"not undefined", DoNot, 0, None(9), VUndef(), "!DoNot :: Malformed variable"},
      {"not string", DoNot, 0, None(9), S("x"), "!DoNot :: Execution Engine - Cannot operate on string type"},
  });
}

// Comparison kinds, already shifted into their place in the low bits of the instruction word, so a
// row passes them unchanged as Case::low.
constexpr uint32_t kLT = 0x100, kLE = 0x200, kEQ = 0x300, kNE = 0x400, kGT = 0x600;

// Numbers within Math_Epsilon count as equal: the rows need it to cover a gap of 0.000001 but not
// 0.00002. Two int32 are compared by their wrapped difference: INT32_MIN - 1 becomes 2147483647,
// which is positive, so "less" is false.
TEST_F(OpsFixture, ComparisonRows) {
  // A missing string record equals an empty text, yet against "x" the comparison gives "greater"
  // from either side. Text bytes compare as unsigned, so "\xff" is above "a". A number compared
  // with a string value is unequal, without an error.
  RunCases({
      {"0.1 + 0.2 == 0.3", DoSet, kEQ, D(0.1 + 0.2), D(0.3), "b:1"},
      {"1 != 1.00002", DoSet, kEQ, D(1), D(1.00002), "b:0"},
      {"within epsilon <=", DoSet, kLE, D(1.000001), D(1), "b:1"},
      {"NaN != 1 is false", DoSet, kNE, D(NAN), D(1), "b:0"},
      {"string == number", DoSet, kEQ, VStr("1"), D(1), "b:0"},
      {"string != number", DoSet, kNE, VStr("1"), D(1), "b:1"},
      {"arrays by identity", DoSet, kEQ, VArray(), VArray(), "b:0"},
      {"true == 1.5", DoSet, kEQ, B(1), D(1.5), "b:1"},
      {"int64 with int32", DoSet, kLT, L(-5), I(3), "b:1"},
      {"int64 with bool", DoSet, kNE, L(1), B(1), "b:1"},
      {"int32 difference wraps", DoSet, kLT, I(INT32_MIN), I(1), "b:0"},
      {"texts", DoSet, kLT, S("abc"), S("abd"), "b:1"},
      {"texts unsigned", DoSet, kGT, S("\xff"), S("a"), "b:1"},
      {"missing equals empty", DoSet, kEQ, S(nullptr), S(""), "b:1"},
      {"missing left above", DoSet, kGT, S(nullptr), S("x"), "b:1"},
      {"missing right above", DoSet, kGT, S("x"), S(nullptr), "b:1"},
      {"bool with record", DoSet, kEQ, B(1), S("anything"), "b:1"},
      {"bool with no record", DoSet, kEQ, B(0), S(nullptr), "b:1"},
      {"undefined pair", DoSet, kEQ, VUndef(), VUndef(), "b:1"},
      {"undefined with zero", DoSet, kEQ, VUndef(), D(0), "b:0"},
      {"floats only unequal", DoSet, kNE, F(1), F(1), "b:1"},
      {"kind 0", DoSet, 0, D(1), D(1), "b:0"},
      {"left malformed", DoSet, kEQ, VKind(VALUE_VEC3), D(1), "!DoSet :2: Malformed variable"},
      {"right malformed", DoSet, kEQ, D(1), VKind(VALUE_ITERATOR), "!DoSet :1: Malformed variable"},
  });
}

TEST_F(OpsFixture, EpsilonIsReadAtEachComparison) {
  // 1 and 1.4 differ by 0.4, which is inside 0.5, so they must be equal and not less. A handler
  // that kept an earlier copy of the epsilon would fail here. TearDown restores the global.
  Math_Epsilon = 0.5;
  RunCases({{"1 == 1.4", DoSet, kEQ, D(1), D(1.4), "b:1"}, {"1 < 1.4", DoSet, kLT, D(1), D(1.4), "b:0"}});
}

// The left entry gives the target type and the right one the source. Text is read up to the first
// character that does not fit: "12abc" gives 12 and "abc" gives 0. Text past the int32 range
// clamps to 2147483647, whereas a NaN double gives -2147483648.
TEST_F(OpsFixture, ConversionRows) {
  // An int32 turned into a value becomes a real, but an int64 keeps its kind. A double becomes
  // true above 0.5, so 0.5 itself is false. Numbers print with six significant digits: 1234567
  // gives 1.23457e+06.
  RunCases({
      {"digits then letters", DoConv, 0, None(2), S("12abc"), "i:12"},
      {"letters only", DoConv, 0, None(2), S("abc"), "i:0"},
      {"past int32", DoConv, 0, None(2), S("3000000000"), "i:2147483647"},
      {"hex text is 0", DoConv, 0, None(0), S("0x10"), "d:0"},
      {"true", DoConv, 0, None(4), S("true"), "b:1"},
      {"True", DoConv, 0, None(4), S("True"), "b:0"},
      {"0.5 to bool", DoConv, 0, None(4), D(0.5), "b:0"},
      {"0.50001 to bool", DoConv, 0, None(4), D(0.50001), "b:1"},
      {"2.5 to int", DoConv, 0, None(2), D(2.5), "i:2"},
      {"-2.5 to int", DoConv, 0, None(2), D(-2.5), "i:-2"},
      {"NaN to int", DoConv, 0, None(2), D(NAN), "i:-2147483648"},
      {"int to value is a number", DoConv, 0, None(5), I(7), "v:real 7"},
      {"int64 to value", DoConv, 0, None(5), L(5), "v:int64 5"},
      {"bool to value", DoConv, 0, None(5), B(1), "v:bool 1"},
      {"bool to text", DoConv, 0, None(6), B(1), "s:'true'"},
      {"%g six digits", DoConv, 0, None(6), D(1234567.0), "s:'1.23457e+06'"},
      {"%g pi", DoConv, 0, None(6), D(3.14159265), "s:'3.14159'"},
      {"%g 1e20", DoConv, 0, None(6), D(1e20), "s:'1e+20'"},
      {"float to text", DoConv, 0, None(6), F(0.1f), "s:'0.1'"},
      {"bool value to value", DoConv, 0, None(5), VBool(1), "v:real 1"},
      {"undefined to int", DoConv, 0, None(2), VUndef(), "i:0"},
      {"string value to number", DoConv, 0, None(0), VStr("42"), "d:42"},
      {"string value to text keeps record", DoConv, 0, None(6), VStr("hi"), "s:'hi'"},
      {"text to value", DoConv, 0, None(5), S("hi"), "v:string 'hi'"},
      {"no record to number", DoConv, 0, None(0), S(nullptr), "d:0"},
      {"mode 4 is classic", DoConv, 0x400, None(2), D(9.9), "i:9"},
      {"unset value", DoConv, 0, None(0), VUnset(), "!DoConv :1: Could not find variable"},
      {"array", DoConv, 0, None(0), VArray(), "!DoConv :1: illegal array use"},
      {"pointer", DoConv, 0, None(2), VPtr(), "!DoConv :1: illegal pointer use"},
      {"vec44", DoConv, 0, None(2), VKind(VALUE_VEC44), "!DoConv :1: Malformed variable"},
      {"no row", DoConv, 0, None(9), I(1), "!DoConv :: Execution Error"},
  });
}

// DoConvIntToValue must be interchangeable with DoConv for the same instruction word, so both the
// stack distance and the resulting value are compared, including zero, a negative number and the
// smallest int32.
TEST_F(OpsFixture, PreparedIntToValueMatchesConv) {
  for (int32_t v : {0, -1, INT32_MIN, 7}) {
    OpsStack a, b;
    a.Push({I(v)});
    b.Push({I(v)});
    uint8_t* x = a.Run(DoConv, OpsWord(5, 2));
    uint8_t* y = b.Run(DoConvIntToValue, OpsWord(5, 2));
    EXPECT_EQ(a.Base() - x, b.Base() - y);
    EXPECT_EQ(OpsStack::Describe(5, x), OpsStack::Describe(5, y));
  }
}

// ---- script behaviour over a stand-in runtime ----

class ScriptOpsFixture : public OpsFixture {
 protected:
  void SetUp() override {
    OpsFixture::SetUp();
    InstallStandInScriptServices(&console);
  }
};

// Here bits above the low byte select script behaviour, and arithmetic results are values even for
// typed operands. Bitwise work is 32 bits wide: -8 shifted right unsigned by 1 gives 2147483644,
// where the classic row gives 9223372036854775808. A shift count of 33 acts as 1.
TEST_F(ScriptOpsFixture, ScriptRows) {
  // For DoAdd, mode 0x100 joins "a" and 1 into "a1", while 0x200 insists on numbers and gives NaN.
  // Mod keeps the sign of a zero dividend and returns the dividend for an infinite divisor. Script
  // conversion reads "0x10" as 16, where the classic conversion gives 0.
  RunCases({
      {"string plus number concatenates", DoAdd, 0x100, VStr("a"), VReal(1), "v:string 'a1'"},
      {"numeric add never concatenates", DoAdd, 0x200, VStr("a"), VReal(1), "v:real nan"},
      {"typed operands are numbers", DoAdd, 0x100, I(1), I(2), "v:real 3"},
      {"sub", DoSub, 0x100, VStr("10"), D(4), "v:real 6"},
      {"div by zero", DoDiv, 0x100, D(1), D(0), "v:real inf"},
      {"mod", DoMod, 0x100, D(7.5), D(2), "v:real 1.5"},
      {"mod infinite dividend", DoMod, 0x100, D(INFINITY), D(2), "v:real nan"},
      {"mod zero divisor", DoMod, 0x100, D(5), D(0), "v:real nan"},
      {"mod infinite divisor", DoMod, 0x100, D(5), D(INFINITY), "v:real 5"},
      {"mod zero dividend", DoMod, 0x100, D(-0.0), D(3), "v:real -0"},
      {"rem has no script mode", DoRem, 0x100, D(7), D(2), "d:3"},
      {"and", DoAnd, 0x300, D(6.9), D(3), "v:real 2"},
      {"shl", DoShl, 0x100, D(1), D(33), "v:real 2"},
      {"shr signed", DoShr, 0x100, D(-8), D(1), "v:real -4"},
      {"shr unsigned", DoShr, 0x8100, D(-8), D(1), "v:real 2147483644"},
      {"neg NaN is positive", DoNeg, 0x100, None(9), D(NAN), "v:real nan"},
      {"neg", DoNeg, 0x100, None(9), VStr("3"), "v:real -3"},
      {"to number", DoNeg, 0x200, None(9), VStr("3"), "v:real 3"},
      {"logical not of empty text", DoNot, 0x100, None(9), VStr(""), "b:1"},
      {"bitwise not", DoNot, 0x200, None(9), I(5), "v:real -6"},
      {"abstract equality", DoSet, 0xC00, D(1), VStr("1"), "b:1"},
      {"not equal", DoSet, 0xD00, D(1), VStr("1"), "b:0"},
      {"strict equality", DoSet, 0xE00, D(1), VStr("1"), "b:0"},
      {"less than NaN", DoSet, 0x700, D(1), D(NAN), "b:0"},
      {"greater or equal NaN", DoSet, 0xA00, D(NAN), D(1), "b:0"},
      {"greater", DoSet, 0x800, D(2), D(1), "b:1"},
      {"less or equal", DoSet, 0x900, D(2), D(1), "b:0"},
      {"in needs an object", DoSet, 0xB00, D(1), D(2), "!TypeError: right-hand side of in operator must be an object"},
      {"conv to bool", DoConv, 0x100, None(4), VStr(""), "b:0"},
      {"conv hex text", DoConv, 0x200, None(0), VStr("0x10"), "v:real 16"},
      {"conv huge text", DoConv, 0x200, None(0), VStr("1e400"), "v:real inf"},
      {"conv tiny text", DoConv, 0x200, None(0), VStr("-1e-400"), "v:real -0"},
      {"conv padded decimal", DoConv, 0x200, None(0), VStr(" 2.5 "), "v:real 2.5"},
      {"missing left", DoAdd, 0x100, VUnset(), D(1), "!ReferenceError: could not find variable before '+' operator"},
      {"missing right", DoXor, 0x100, D(1), VUnset(), "!ReferenceError: could not find variable after '^'"},
      {"missing or", DoOr, 0x100, VUnset(), D(1), "!ReferenceError: could not find variable before '|'"},
      {"missing conv", DoConv, 0x200, None(0), VUnset(), "!ReferenceError: could not find lhs variable on conv"},
      {"missing compare", DoSet, 0x700, VUnset(), D(1), "!ReferenceError: could not find lhs variable on assignment"},
      {"object has no primitive", DoAdd, 0x100, VKind(VALUE_OBJECT), D(1),
       "!TypeError: Could not convert left-hand-side of add operator to a primitive"},
  });
}

TEST_F(OpsFixture, ScriptModeWithoutTheRuntimeIsARuntimeError) {
  // An empty table makes the test independent of what is installed at that moment. A script-mode
  // instruction must then report the missing runtime rather than fall back to classic behaviour.
  g_ScriptOperatorServices = {};
  RunCases({{"add", DoAdd, 0x100, D(1), D(1), "!needs the script object runtime, which is not available"},
            {"set", DoSet, 0x700, D(1), D(1), "!needs the script object runtime"},
            {"conv", DoConv, 0x100, None(4), VStr("x"), "!needs the script object runtime"}});
}

// ---- dup ----

TEST_F(OpsFixture, DupCopiesPicksAndSwaps) {
  {
    OpsStack s;
    s.Push({VStr("a"), VReal(2)});
    // The low bits hold the number of entries minus one, so 1 copies two values: 32 bytes become
    // 64, with the copies on top in their original order.
    uint8_t* sp = s.Run(DoDup, OpsWord(0, 5, 1));
    ASSERT_EQ(s.Base() - sp, 64);
    RValue copy;
    // The record is inspected through a raw byte copy, which does not add a reference. This has to
    // come before the Describe calls, since they release the entries and would lower the count.
    std::memcpy(static_cast<void*>(&copy), sp + 16, sizeof copy);
    EXPECT_EQ(copy.pRefString->m_refCount, 2);  // counted, not copied
    std::vector<std::string> got;
    for (int i = 0; i < 4; ++i) got.push_back(OpsStack::Describe(5, sp + 16 * i));
    EXPECT_EQ(got, (std::vector<std::string>{"v:real 2", "v:string 'a'", "v:real 2", "v:string 'a'"}));
  }
  {
    OpsStack s;
    s.Push({VReal(1), VReal(2), VReal(3)});
    // With 0x8000 a single entry is copied from the given depth instead of a whole run. Depth 2
    // below the top is the first value pushed, so real 1 arrives on top and three entries become
    // four.
    uint8_t* sp = s.Run(DoDup, OpsWord(0, 5, 0x8000 | 2));
    ASSERT_EQ(s.Base() - sp, 64);
    EXPECT_EQ(OpsStack::Describe(5, sp), "v:real 1");
  }
  {
    OpsStack s;
    s.Push({S("x")});
    uint8_t* sp = s.Run(DoDup, OpsWord(0, 6, 0));
    RefString *a, *b;
    std::memcpy(&a, sp, sizeof a);
    std::memcpy(&b, sp + sizeof a, sizeof b);
    EXPECT_NE(a, b);  // a new record with a copy of the text
    EXPECT_STREQ(a->m_text, "x");
    // Both records are owned by the stack entries and neither was described, so they are released
    // here by type.
    s.Drop(sp, {6, 6});
  }
  {
    OpsStack s;
    s.Push({D(1.5), I(4)});
    // The count is in entries of the instruction's type. Duplicating the int32 adds 4 bytes to the
    // 8 of the double and the 4 of the original, which makes 16.
    uint8_t* sp = s.Run(DoDup, OpsWord(0, 2, 0));
    EXPECT_EQ(s.Base() - sp, 16);
    EXPECT_EQ(OpsStack::Describe(2, sp), "i:4");
  }
  {
    // Swap: the top b = 1 value and the a = 2 under it change places.
    OpsStack s;
    s.Push({VReal(1), VReal(2), VArray()});
    // 0x0100 selects the swap, bits 4 to 7 hold b and the low four bits hold a. From the top the
    // stack was array, 2, 1 and becomes 2, 1, array: the pair keeps its own order and the size
    // stays at 48 bytes.
    uint8_t* sp = s.Run(DoDup, OpsWord(0, 5, 0x0100 | (1 << 4) | 2));
    EXPECT_EQ(s.Base() - sp, 48);
    EXPECT_EQ(OpsStack::Describe(5, sp), "v:real 2");
    EXPECT_EQ(OpsStack::Describe(5, sp + 16), "v:real 1");
    EXPECT_EQ(OpsStack::Describe(5, sp + 32), "v:array");
  }
  EXPECT_EQ(console.text, "");
}

TEST_F(OpsFixture, DupFailures) {
  {
    OpsStack s;
    s.Push({I(1)});
    // The swap is refused for int32 entries. Both counts are 1 here, but the stack holds one
    // entry; the text that must appear is the one about the type.
    s.Run(DoDup, OpsWord(0, 2, 0x0100 | 0x11));
    EXPECT_NE(console.text.find("Argument type 2 currently unhandled by DoDup swap mode"), std::string::npos)
        << console.text;
  }
  {
    // A count reaching past this call's stack copies nothing.
    ClearErrors();
    OpsStack s;
    s.Push({VReal(1)});
    // A low value of 5 asks for six entries while one is present, so the 16 bytes on the stack
    // must stay as they were.
    uint8_t* sp = s.Run(DoDup, OpsWord(0, 5, 5));
    EXPECT_EQ(s.Base() - sp, 16);
    EXPECT_NE(console.text.find("DoDup :: 6 entries are not on the stack"), std::string::npos) << console.text;
  }
  {
    ClearErrors();
    OpsStack s;
    s.Push({VReal(1)});
    // In swap mode the counts add up: the low byte 0x0F gives a = 15 and b = 0, so 15 entries are
    // required and one is there.
    uint8_t* sp = s.Run(DoDup, OpsWord(0, 5, 0x7F00 | 0xF));
    EXPECT_EQ(s.Base() - sp, 16);
    EXPECT_NE(console.text.find("DoDup :: 15 entries are not on the stack"), std::string::npos) << console.text;
  }
}

// ---- through the instruction loop ----

class OpsLoopFixture : public CodeFixture {
 protected:
  void SetUp() override {
    CodeFixture::SetUp();
    // Copies as many bytes as the saved array has, so that array must match VM_Handlers in length.
    std::memcpy(m_savedHandlers, VM_Handlers, sizeof m_savedHandlers);
    m_savedFast = VM_FastHandlers;
    // Both tables are emptied before the install, so a handler left over from elsewhere cannot
    // stand in for one that VM_InstallHandlers does not set.
    for (auto& h : VM_Handlers) h = nullptr;
    VM_FastHandlers = {};
    VM_InstallHandlers();
  }
  void TearDown() override {
    for (CCode* c : m_codes) delete c;
    std::memcpy(VM_Handlers, m_savedHandlers, sizeof m_savedHandlers);
    VM_FastHandlers = m_savedFast;
    g_VMExecuteCode = nullptr;
    // The string table points into m_file, which is destroyed with the fixture, so the pointers
    // are dropped first.
    VM_SetStringTable(nullptr, 0, nullptr, 0);
    CodeFixture::TearDown();
  }
  // Runs the code and renders the value it leaves on top.
  std::string Run(const std::string& text) {
    gamepack::GameBuilder g;
    g.Header().bytecodeVersion = 16;
    g.AddCode("code", text);
    // The built bytes are kept in a member because the string table set below refers to them while
    // the code runs. Another Run replaces them, and the table is then set again.
    m_file = g.Build();
    // EXPECT is used because the ASSERT macros return without a value and cannot be used in a
    // function that returns a string.
    EXPECT_TRUE(LoadCodeChunks(m_file, 16)) << console.text;
    uint32_t length = 0;
    const uint32_t strg = ChunkPayload(m_file, "STRG", &length);
    // The STRG payload starts with the number of strings, and the table of offsets follows it.
    // Hence the word at strg is passed as the count and strg + 4 as the table.
    VM_SetStringTable(m_file.data(), uint32_t(m_file.size()), m_file.data() + strg + 4, WordAt(m_file, strg));
    m_codes.push_back(new CCode(0, false));
    RValue result;
    // Set before the run so that code which is stopped before it leaves a value shows up as
    // "v:undefined".
    RValue_SetUndefined(&result);
    VM_ExecuteCode(m_codes.back(), nullptr, nullptr, &result, nullptr, 0, nullptr, nullptr, 0);
    // The result has the same layout as a value entry on the stack, so the same renderer serves
    // both.
    return OpsStack::Describe(5, reinterpret_cast<uint8_t*>(&result));
  }
  gamepack::Bytes m_file;
  std::vector<CCode*> m_codes;

 private:
  VMHandler m_savedHandlers[32];
  VMFastHandlerTable m_savedFast;
};

// Each program is assembled, loaded and run, so the operand order and the low bits come from the
// assembler here. In the last one 5 rem 2 is 2, negated to -2 and still int64. In the sixth
// "12abc" becomes 12, and 12 - 3 = 9 arrives as a real.
TEST_F(OpsLoopFixture, AssembledCodeRunsTheInstalledHandlers) {
  struct Case {
    const char* code;
    const char* want;
  } const cases[] = {
      {" push.i 2147483647\n push_i 1\n add.i.i\n conv.i.v\n", "v:real -2147483648"},
      {" push.d 3\n push.s \"ab\"\n conv.s.v\n mul.v.d\n", "v:string 'ababab'"},
      {" push.d 0.1\n push.d 0.2\n add.d.d\n push.d 0.3\n set.d.d eq\n conv.b.v\n", "v:bool 1"},
      {" push.d 1\n conv.d.v\n dup.v 0\n add.v.v\n", "v:real 2"},
      {" push.d -8\n push.d 1\n shr.d.d unsigned\n conv.d.v\n", "v:real 9223372036854775808"},
      {" push.s \"12abc\"\n conv.s.i\n push_i 3\n sub.i.i\n conv.i.v\n", "v:real 9"},
      {" push.l 5\n push.i 2\n rem.i.l\n neg.l\n conv.l.v\n", "v:int64 -2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(Run(c.code), c.want);
    EXPECT_EQ(console.text, "");
  }
  // Every run must have handed its stack back to the pool.
  EXPECT_EQ(VM_StackPoolStats().used, 0);
}

// A string constant's record is shared by every push of it: two pushes must
// still be two values, and a new string table must not answer with the
// records of the old one (the two games below hold their text at the same
// index).
TEST_F(OpsLoopFixture, PushedStringConstantsFollowTheCurrentTable) {
  // Going back to "ab" after "cd" makes the table change twice, so a record kept from either
  // earlier game would give the wrong text.
  for (const char* text : {"ab", "cd", "ab"}) {
    SCOPED_TRACE(text);
    // The same constant is pushed three times around two additions. If joining the first two
    // changed the shared record in place, the third push would bring a longer text and the result
    // would not be exactly three copies.
    const std::string code = std::string(" push.s \"") + text + "\"\n conv.s.v\n push.s \"" + text +
                             "\"\n conv.s.v\n add.v.v\n push.s \"" + text + "\"\n conv.s.v\n add.v.v\n";
    EXPECT_EQ(Run(code), std::string("v:string '") + text + text + text + "'");
    EXPECT_EQ(console.text, "");
  }
}

TEST_F(OpsLoopFixture, ScriptModeStopsTheCodeWithoutTheRuntime) {
  // The fixture behind this test does not save the services, so the test does it itself. The
  // checks below are EXPECTs, which do not leave the function early, so the restore at the end is
  // reached after a failed check too.
  ScriptOperatorServices saved = g_ScriptOperatorServices;
  g_ScriptOperatorServices = {};
  // The two double pushes take 12 bytes each, a 4-byte word and 8 bytes of data, which puts the
  // add at offset 24. The code must stop there: had it gone on, the last two instructions would
  // have left real 5.
  EXPECT_EQ(Run(" push.d 1\n push.d 1\n add.d.d mode=1\n push.d 5\n conv.d.v\n"), "v:undefined");
  EXPECT_NE(console.text.find("Script-mode instruction 0x0C000100 at offset 24 in code needs the script object runtime"),
            std::string::npos)
      << console.text;
  g_ScriptOperatorServices = saved;
}

}  // namespace
