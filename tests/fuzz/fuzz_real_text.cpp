// Text to number and back: real() of arbitrary text, the prefix reader the
// operators use, and string() of whatever number came out.
#include "fuzz_support.h"
#include "vm/vm_ops_internal.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Fuzz_SetUpRunner();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string text = Fuzz_Text(data, size);
  const double value = Fuzz_CallReal("real", {Fuzz_String(text)});
  vmops::Text_ParseRealPrefix(text.c_str());
  RValue back = Fuzz_Call("string", {Fuzz_Real(value)});
  RValue_Release(&back);
  RValue digits = Fuzz_Call("string_digits", {Fuzz_String(text)});
  RValue_Release(&digits);
  return 0;
}
