// The text forms of the data structures: the first byte picks the kind and
// the legacy flag, the rest is the text given to its read built-in. What was
// read is written out again before the structure is destroyed.
#include "fuzz_support.h"

namespace {

struct Kind {
  const char* create;
  const char* read;
  const char* write;
  const char* destroy;
};

const Kind kKinds[] = {
    {"ds_map_create", "ds_map_read", "ds_map_write", "ds_map_destroy"},
    {"ds_list_create", "ds_list_read", "ds_list_write", "ds_list_destroy"},
    {"ds_grid_create", "ds_grid_read", "ds_grid_write", "ds_grid_destroy"},
    {"ds_priority_create", "ds_priority_read", "ds_priority_write", "ds_priority_destroy"},
    {"ds_queue_create", "ds_queue_read", "ds_queue_write", "ds_queue_destroy"},
    {"ds_stack_create", "ds_stack_read", "ds_stack_write", "ds_stack_destroy"},
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Fuzz_SetUpRunner();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 16)) return 0;
  const Kind& kind = kKinds[data[0] % 6];
  const bool legacy = (data[0] & 0x80) != 0;
  const bool grid = kind.create == kKinds[2].create;
  const double id = grid ? Fuzz_CallReal(kind.create, {Fuzz_Real(2), Fuzz_Real(2)}) : Fuzz_CallReal(kind.create, {});
  Fuzz_CallReal(kind.read, {Fuzz_Real(id), Fuzz_String(Fuzz_Text(data + 1, size - 1)), Fuzz_Real(legacy)});
  RValue text = Fuzz_Call(kind.write, {Fuzz_Real(id)});
  RValue_Release(&text);
  Fuzz_CallReal(kind.destroy, {Fuzz_Real(id)});
  return 0;
}
