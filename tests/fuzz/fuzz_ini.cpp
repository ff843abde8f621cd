// ini text (the ini built-ins and options.ini share the reader): the text is
// opened as game code opens it, read back and closed, and the same text is
// parsed by the reader directly and written out again.
#include "base/ini_file.h"
#include "base/mem_alloc.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Fuzz_SetUpRunner();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  const std::string text = Fuzz_Text(data, size);
  RValue opened = Fuzz_Call("ini_open_from_string", {Fuzz_String(text)});
  RValue_Release(&opened);
  RValue value = Fuzz_Call("ini_read_string", {Fuzz_String("a"), Fuzz_String("b"), Fuzz_String("")});
  RValue_Release(&value);
  RValue closed = Fuzz_Call("ini_close", {});
  RValue_Release(&closed);

  IniFile ini(nullptr, false);
  ini.ParseText(text.c_str());
  ini.WriteString("added", "key", "value");
  MemFree(ini.Write());
  return 0;
}
