// The embedded bitmaps of vector data: JPEG (with or without the shared
// tables, with or without a zlib alpha plane), PNG, GIF, palette and direct
// pixels, decoded into red, green, blue, alpha words for one texture each.
// Every block is checked against the pixels it must hold first.
#include <cstring>

#include "base/byte_stream.h"
#include "base/mem_alloc.h"
#include "graphics/image_decode.h"
#include "graphics/image_limits.h"
#include "graphics/vector_sprite.h"

namespace {

// Takes a decoder's MemAlloc block of *w x *h words (read after the decoder
// has set them).
std::vector<uint32_t> take(uint8_t* pixels, const int* width, const int* height) {
  std::vector<uint32_t> out;
  const int w = *width, h = *height;
  if (pixels == nullptr) return out;
  if (GR_ImageSizeOk(w, h)) {
    out.resize(size_t(w) * size_t(h));
    std::memcpy(out.data(), pixels, out.size() * 4);
  }
  MemFree(pixels);
  return out;
}

// The alpha plane of kind 2: a zlib stream of one byte a pixel; false when
// it does not inflate to at least that many bytes.
bool applyAlpha(std::vector<uint32_t>& px, const uint8_t* block, size_t length) {
  if (length == 0 || length > 0x7FFFFFFF) return false;
  ByteStream in(0);
  in.WriteInt(int32_t(length));
  in.WriteBytes(block, uint32_t(length));
  in.SetPosition(0);
  ByteStream* alpha = in.ZDecompressStream();
  if (alpha == nullptr) return false;
  const bool whole = uint64_t(alpha->GetSize()) >= px.size();
  if (whole)
    for (size_t i = 0; i < px.size(); ++i) px[i] = (px[i] & 0x00FFFFFFu) | uint32_t(alpha->GetData()[i]) << 24;
  alpha->Delete();
  return whole;
}

// Four bytes b as the word b3·2^24 + b0·2^16 + b1·2^8 + b2.
uint32_t swizzle(const uint8_t* b) { return uint32_t(b[3]) << 24 | uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | b[2]; }

}  // namespace

std::vector<uint32_t> Vector_BitmapPixels(uint32_t kind, uint32_t width, uint32_t height, const uint8_t* block1,
                                          size_t length1, const uint8_t* block2, size_t length2,
                                          const uint8_t* block3, size_t length3, const uint8_t* tables,
                                          size_t tablesLength, int* outWidth, int* outHeight) {
  std::vector<uint32_t> px;
  *outWidth = *outHeight = 0;
  if (!GR_ImageSizeOk(width, height)) return px;
  const size_t w = width, h = height;
  int dw = 0, dh = 0;
  switch (kind) {
    case 0: {
      // The shared tables go in front of the image's own bytes.
      std::vector<uint8_t> whole(tables, tables + tablesLength);
      whole.insert(whole.end(), block1, block1 + length1);
      px = take(GR_DecodeJPEG(whole.data(), whole.size(), &dw, &dh), &dw, &dh);
      break;
    }
    case 1:
    case 2:
      px = take(GR_DecodeJPEG(block1, length1, &dw, &dh), &dw, &dh);
      if (kind == 2 && !px.empty() && !applyAlpha(px, block2, length2)) px.clear();
      break;
    case 3:
      px = take(GR_DecodePNG(block1, length1, &dw, &dh, false), &dw, &dh);
      break;
    case 4:
      // GIF decoding gives blue, green, red, alpha; the texture takes red first.
      px = take(GR_DecodeGIF(block1, length1, &dw, &dh), &dw, &dh);
      GR_SwapRedBlue(px.data(), px.size());
      break;
    case 5:
    case 8: {
      const size_t row = (w + 3) & ~size_t(3);
      if (length1 / row < h) return px;  // every row, the last one too, is padded
      const size_t entries = length3 / 4;
      px.resize(w * h);
      for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
          const uint8_t index = block1[y * row + x];
          if (index >= entries) return {};
          px[y * w + x] = swizzle(block3 + size_t(index) * 4);
        }
      dw = int(w), dh = int(h);
      break;
    }
    case 6:
    case 7:
    case 9:
      if (length1 / 4 < w * h) return px;
      px.resize(w * h);
      for (size_t i = 0; i < px.size(); ++i) px[i] = swizzle(block1 + i * 4);
      dw = int(w), dh = int(h);
      break;
    default:
      return px;
  }
  if (!px.empty()) {
    *outWidth = dw;
    *outHeight = dh;
  }
  return px;
}
