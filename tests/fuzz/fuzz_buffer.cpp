// Buffer contents from outside: buffer_decompress of arbitrary bytes, and
// Base64 text through buffer_base64_decode and the decoder itself.
#include <vector>

#include "base/checksums.h"
#include "base/mem_alloc.h"
#include "data/buffer.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Fuzz_SetUpRunner();
  return 0;
}

// The low bit of the first byte picks Base64 decoding when set and decompression when clear; the
// rest is the payload.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 16)) return 0;
  const uint8_t* body = data + 1;
  const int32_t length = int32_t(size - 1);
  if (data[0] & 1) {
    const std::string text = Fuzz_Text(body, size_t(length));
    const double id = Fuzz_CallReal("buffer_base64_decode", {Fuzz_String(text)});
    if (id >= 0) Fuzz_CallReal("buffer_delete", {Fuzz_Real(id)});
    // Four characters carry at most three bytes: 10 characters give 7 + 4 = 11 bytes of room.
    std::vector<uint8_t> out(text.size() * 3 / 4 + 4);
    Base64_Decode(text.c_str(), uint32_t(out.size()), out.data(), false);
    return 0;
  }
  Buffer_Standard buffer(length, buffer_fixed, 1);
  if (length > 0) std::memcpy(buffer.m_pData, body, size_t(length));
  // The copy went straight into the storage, so the used length is raised separately.
  buffer.RaiseUsed(length);
  int32_t inflated = 0;
  MemFree(buffer.Decompress(&inflated));
  return 0;
}
