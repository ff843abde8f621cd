/*
 * Builds script values for tests and runs built-ins through the function table. CallNum, CallText
 * and ExpectMessage go through Call, which moves the arguments into one block, hands it to CallOn
 * and then passes them to Keep. SetUp must have filled the table before a lookup by name can
 * succeed.
 */
#include "math_builtins_test_support.h"

#include "vm/arg_readers.h"
#include "vm/function_table.h"
#include "vm/math_builtins.h"

RValue Num(double d) {
  RValue v;
  RValue_SetReal(&v, d);
  return v;
}
RValue Str(const char* text) {
  RValue v;
  RValue_InitString(&v, text);
  return v;
}
// Stores the payload bits unconverted: bits 1 gives a v64 of 1, not the real number 1.0.
RValue OfKind(uint32_t kind, int64_t bits) {
  RValue v;
  v.v64 = bits;
  v.flags = 0;
  v.kind = kind;
  return v;
}
RValue NumArray(const std::vector<double>& values) {
  RValue v = OfKind(VALUE_ARRAY);
  v.pRefArray = RefArray_Create(nullptr);
  for (size_t i = 0; i < values.size(); ++i) {
    RValue n = Num(values[i]);
    RefArray_SetAt(&v, &n, static_cast<int32_t>(i));
  }
  return v;
}
// Returns a marker for a wrong kind or missing text, so a real 3 shows up as a readable mismatch
// in a comparison.
std::string TextOf(const RValue& v) {
  if (RValue_Kind(&v) != VALUE_STRING) return "<not a string>";
  if (!v.pRefString || !v.pRefString->m_text) return "<null>";
  return v.pRefString->m_text;
}

std::string RunPythonScript(const std::string& script, const char* name) {
  std::string path = ::testing::TempDir() + name;
  FILE* file = std::fopen(path.c_str(), "w");
  if (!file) return "";
  std::fputs(script.c_str(), file);
  // Closing flushes the buffered text, so python3 reads the whole script.
  std::fclose(file);
  return RunCommand("python3 " + path);
}

void MathBuiltinsFixture::ExpectMessage(const char* name, std::vector<RValue> args, const char* message) {
  // Text left by an earlier call could otherwise satisfy the search below.
  console.text.clear();
  Error_ClearFatalShown();
  RValue r = Call(name, std::move(args));
  RValue_Release(&r);
  EXPECT_NE(console.text.find(message), std::string::npos) << name << ": " << console.text;
}

void MathBuiltinsFixture::SetUp() {
  VmErrorFixture::SetUp();
  Function_Clear();
  InitMathFunctions();
}

void MathBuiltinsFixture::TearDown() {
  for (RValue* v : m_kept) {
    // Values kept here may hold records owned by the heap copy itself.
    RValue_Release(v);
    delete v;
  }
  m_kept.clear();
  Function_Clear();
  VmErrorFixture::TearDown();
}

// Each value gets its own heap cell, so the returned reference stays valid when m_kept grows.
RValue& MathBuiltinsFixture::Keep(RValue v) {
  RValue* held = new RValue;
  RValue_Move(held, &v);
  m_kept.push_back(held);
  return *held;
}

RValue MathBuiltinsFixture::CallOn(const char* name, RValue* args, int argc) {
  int id = -1;
  EXPECT_TRUE(Function_Find(name, &id)) << name;
  RValue result = Num(0);
  // EXPECT_TRUE does not stop the test, so an unknown name leaves here with the number 0.
  if (id < 0) return result;
  const char* rowName;
  BuiltinFunction handler;
  int count;
  Function_GetInfo(id, &rowName, &handler, &count);
  g_CurrentFunctionName = rowName;
  {
    ArgScratchScope scratch;
    handler(&result, nullptr, nullptr, argc, args);
  }
  return result;
}

RValue MathBuiltinsFixture::Call(const char* name, std::vector<RValue> args) {
  // Arguments live as long as the fixture (a result may share their records).
  std::vector<RValue*> held;
  RValue* block = new RValue[args.size() + 1];
  for (size_t i = 0; i < args.size(); ++i) RValue_Move(&block[i], &args[i]);
  RValue result = CallOn(name, block, static_cast<int>(args.size()));
  for (size_t i = 0; i < args.size(); ++i) Keep(block[i]);
  delete[] block;
  return result;
}

double MathBuiltinsFixture::CallNum(const char* name, std::vector<RValue> args) {
  RValue r = Call(name, std::move(args));
  EXPECT_EQ(r.kind, static_cast<uint32_t>(VALUE_REAL)) << name;
  double d = r.val;
  RValue_Release(&r);
  return d;
}

std::string MathBuiltinsFixture::CallText(const char* name, std::vector<RValue> args) {
  RValue r = Call(name, std::move(args));
  // The text is copied out first, because the release may drop the string's last reference.
  std::string text = TextOf(r);
  RValue_Release(&r);
  return text;
}
