// Calls of the maths family's built-ins by name, as the interpreter makes
// them: the table filled by InitMathFunctions, the result preset to the
// number 0, the function name set for the readers' messages, the readers'
// scratch released afterwards.
#pragma once
#include <string>
#include <vector>

#include "vm/rvalue.h"
#include "vm_test_support.h"

RValue Num(double d);
RValue Str(const char* text);
RValue OfKind(uint32_t kind, int64_t bits = 0);
// An array value owning a new record whose row 0 holds the given numbers.
RValue NumArray(const std::vector<double>& values);
std::string TextOf(const RValue& v);  // string value text, "<null>" without one
// Runs a python3 script (written to a file named `name` in the test's
// temporary folder) and returns its standard output, "" on failure.
std::string RunPythonScript(const std::string& script, const char* name);

class MathBuiltinsFixture : public VmErrorFixture {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Calls `name` with args (the values stay the caller's and are released by
  // the fixture at TearDown); the result belongs to the caller via Keep.
  RValue Call(const char* name, std::vector<RValue> args);
  RValue CallOn(const char* name, RValue* args, int argc);
  double CallNum(const char* name, std::vector<RValue> args);
  std::string CallText(const char* name, std::vector<RValue> args);
  // Calls `name` and expects its run-time error text among the console lines.
  void ExpectMessage(const char* name, std::vector<RValue> args, const char* message);
  // Values released at TearDown.
  RValue& Keep(RValue v);

 private:
  std::vector<RValue*> m_kept;
};
