// The CSV reader behind load_csv, over arbitrary bytes.
#include "base/csv_load.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Fuzz_QuietConsoles();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  CSV_Parse(reinterpret_cast<const char*>(data), uint32_t(size));
  return 0;
}
