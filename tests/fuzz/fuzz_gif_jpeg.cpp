// GIF and JPEG decoding (sprite_add and the other loaders of image files):
// every input goes to both decoders, which refuse each other's files at the
// signature.
#include "base/mem_alloc.h"
#include "fuzz_support.h"
#include "graphics/image_decode.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Fuzz_QuietConsoles();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int width, height;
  MemFree(GR_DecodeGIF(data, size, &width, &height));
  MemFree(GR_DecodeJPEG(data, size, &width, &height));
  return 0;
}
