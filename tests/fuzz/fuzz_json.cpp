// json_decode over arbitrary text; what decodes is encoded again and the map
// (with everything nested in it) destroyed.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Fuzz_SetUpRunner();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  const double map = Fuzz_CallReal("json_decode", {Fuzz_String(Fuzz_Text(data, size))});
  if (map >= 0) {
    RValue text = Fuzz_Call("json_encode", {Fuzz_Real(map)});
    RValue_Release(&text);
    Fuzz_CallReal("ds_map_destroy", {Fuzz_Real(map)});
  }
  return 0;
}
