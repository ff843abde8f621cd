// ETC1 decoding. A block holds two base colours, one per half (2 x 4 pixels
// side by side, or 4 x 2 stacked when the flip bit is set), either as two
// 4-bit colours (individual mode) or as a 5-bit colour and a 3-bit signed
// difference (differential mode), and a codeword table per half; each
// pixel's two index bits pick the modifier added to all three channels.
#include <algorithm>
#include <cstring>
#include <vector>

#include "graphics/texture_decode.h"

namespace {

// The codeword tables, indexed by (index MSB << 1) | index LSB.
constexpr int kModifiers[8][4] = {
    {2, 8, -2, -8},     {5, 17, -5, -17},   {9, 29, -9, -29},     {13, 42, -13, -42},
    {18, 60, -18, -60}, {24, 80, -24, -80}, {33, 106, -33, -106}, {47, 183, -47, -183},
};

struct Base {
  int r, g, b;
};

int widen5(int c) { return (c << 3) | (c >> 2); }

uint32_t ETC1_ModifyPixel(const Base& base, int modifier) {
  auto channel = [&](int c) { return uint32_t(std::clamp(c + modifier, 0, 255)); };
  return 0xFF000000u | channel(base.r) << 16 | channel(base.g) << 8 | channel(base.b);
}

// Decodes one block into `out` (rows `stride` pixels apart), blue lowest.
void decodeBlock(const uint8_t* block, uint32_t* out, size_t stride) {
  const bool differential = (block[3] & 2) != 0, flip = (block[3] & 1) != 0;
  Base base[2];
  if (differential) {
    for (int half = 0; half < 2; ++half) {
      int c[3];
      for (int i = 0; i < 3; ++i) {
        int value = block[i] >> 3;
        if (half == 1) {
          int delta = block[i] & 7;
          if (delta >= 4) delta -= 8;
          value = (value + delta) & 31;  // a valid block stays in 0..31
        }
        c[i] = widen5(value);
      }
      base[half] = {c[0], c[1], c[2]};
    }
  } else {
    base[0] = {(block[0] >> 4) * 17, (block[1] >> 4) * 17, (block[2] >> 4) * 17};
    base[1] = {(block[0] & 15) * 17, (block[1] & 15) * 17, (block[2] & 15) * 17};
  }
  const int table[2] = {block[3] >> 5, block[3] >> 2 & 7};
  const uint32_t indices =
      uint32_t(block[4]) << 24 | uint32_t(block[5]) << 16 | uint32_t(block[6]) << 8 | uint32_t(block[7]);
  for (int x = 0; x < 4; ++x) {
    for (int y = 0; y < 4; ++y) {
      const int bit = x * 4 + y;  // pixels run down the columns
      const int index = int(indices >> (16 + bit) & 1) << 1 | int(indices >> bit & 1);
      const int half = flip ? (y >= 2) : (x >= 2);
      out[size_t(y) * stride + size_t(x)] = ETC1_ModifyPixel(base[half], kModifiers[table[half]][index]);
    }
  }
}

size_t blockBytes(int width, int height) { return size_t(width / 4) * size_t(height / 4) * 8; }

}  // namespace

size_t ETC1_DecodeBlocks(const uint8_t* data, size_t length, const int& width, const int& height,
                         uint32_t* pixels, int mode) {
  (void)mode;
  if (data == nullptr || pixels == nullptr || width < 4 || height < 4) return 0;
  const size_t needed = blockBytes(width, height);
  if (length < needed) return 0;
  const int blocksX = width / 4, blocksY = height / 4;
  const uint8_t* block = data;
  for (int by = 0; by < blocksY; ++by) {
    for (int bx = 0; bx < blocksX; ++bx, block += 8) {
      decodeBlock(block, pixels + size_t(by) * 4 * size_t(width) + size_t(bx) * 4, size_t(width));
    }
  }
  return needed;
}

size_t ETC1_Decompress(const uint8_t* data, size_t length, const int& width, const int& height, uint8_t* rgba,
                       int mode) {
  if (rgba == nullptr || width <= 0 || height <= 0 || width > 65536 || height > 65536) return 0;
  const int paddedWidth = std::max(4, (width + 3) & ~3), paddedHeight = std::max(4, (height + 3) & ~3);
  // Decoded apart, as `rgba` need not be aligned for 32-bit pixels.
  std::vector<uint32_t> padded(size_t(paddedWidth) * size_t(paddedHeight));
  const size_t read = ETC1_DecodeBlocks(data, length, paddedWidth, paddedHeight, padded.data(), mode);
  if (read == 0) return 0;
  for (int y = 0; y < height; ++y) {
    std::memcpy(rgba + size_t(y) * size_t(width) * 4, padded.data() + size_t(y) * size_t(paddedWidth),
                size_t(width) * 4);
  }
  // Blue, green, red, alpha in memory to red, green, blue, alpha.
  for (size_t i = 0, n = size_t(width) * size_t(height) * 4; i < n; i += 4) std::swap(rgba[i], rgba[i + 2]);
  return read;
}
