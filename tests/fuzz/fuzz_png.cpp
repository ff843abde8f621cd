// PNG decoding as texture pages and sprites use it, with and without the
// texture scale, and the header-only reads.
#include "fuzz_support.h"
#include "graphics/image_decode.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Fuzz_QuietConsoles();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int width, height;
  GR_DecodeTexturePage(data, size, &width, &height, false);
  PNGTextureInfo info;
  info.data = data;
  info.length = size;
  getTextureInfo(&info);
  g_TextureGlobalScale = 2;
  GR_DecodePNG_Free(GR_DecodePNG(data, size, &width, &height, (size & 1) != 0));
  g_TextureGlobalScale = 1;
  return 0;
}
