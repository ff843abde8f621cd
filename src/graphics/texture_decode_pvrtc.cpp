// PVRTC decoding, Morton order and the legacy PVR header.
//
// Each block carries two colours, A and B, thought of as sitting at the
// block's centre, and a 2-bit modulation value per pixel (in 2-bpp mode one
// bit per pixel, or 2-bit values for half the pixels in a checkerboard with
// the others interpolated from their neighbours). A pixel's A and B are the
// bilinear blend of the four block centres around it; its modulation value
// then mixes them in eighths.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "graphics/texture_decode.h"

namespace {

constexpr int kBlockHeight = 4;

// A colour with 5-bit red, green and blue and 4-bit alpha.
struct Colour {
  int r, g, b, a;
};

uint32_t load32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Widens an n-bit channel to 5 bits by repeating its top bits.
int to5(int value, int bits) { return (value << (5 - bits)) | (value >> (2 * bits - 5)); }

// Colour A is the low half of the colour word above the mode bit (blue one
// bit short), colour B the high half. Bit 15 of a half set: opaque 5:5:5
// (A: 5:5:4); clear: 3-bit alpha and 4:4:4 (A: 4:4:3).
Colour colourA(uint32_t word) {
  const int half = int(word & 0xFFFF);
  if ((half & 0x8000) != 0) return {half >> 10 & 31, half >> 5 & 31, to5(half >> 1 & 15, 4), 15};
  return {to5(half >> 8 & 15, 4), to5(half >> 4 & 15, 4), to5(half >> 1 & 7, 3), (half >> 12 & 7) << 1};
}

Colour colourB(uint32_t word) {
  const int half = int(word >> 16);
  if ((half & 0x8000) != 0) return {half >> 10 & 31, half >> 5 & 31, half & 31, 15};
  return {to5(half >> 8 & 15, 4), to5(half >> 4 & 15, 4), to5(half & 15, 4), (half >> 12 & 7) << 1};
}

// Modulation weights in eighths of B; a punch-through pixel is marked by
// adding kPunch (its weight is 4 and its alpha 0).
constexpr int kWeights[4] = {0, 3, 5, 8};
constexpr int kPunchWeights[4] = {0, 4, 4, 8};
constexpr int kPunch = 16;

// Interpolation modes of the unstored pixels of a 2-bpp checkerboard block.
enum Mode { kDirect, kBoth, kHorizontal, kVertical, kFourBpp };

class Decoder {
 public:
  Decoder(const uint8_t* data, bool twoBpp, int blocksX, int blocksY, bool wrap)
      : m_twoBpp(twoBpp),
        m_blockWidth(twoBpp ? 8 : 4),
        m_blocksX(blocksX),
        m_blocksY(blocksY),
        m_wrap(wrap),
        m_width(blocksX * m_blockWidth),
        m_height(blocksY * kBlockHeight) {
    m_a.resize(size_t(blocksX) * size_t(blocksY));
    m_b.resize(m_a.size());
    m_values.resize(size_t(m_width) * size_t(m_height));
    m_modes.resize(m_a.size());
    for (int by = 0; by < blocksY; ++by) {
      for (int bx = 0; bx < blocksX; ++bx) {
        const uint8_t* block = data + size_t(PVRTC_BlockIndex(uint32_t(blocksY), uint32_t(blocksX), uint32_t(by),
                                                                uint32_t(bx))) * 8;
        unpack(bx, by, load32(block), load32(block + 4));
      }
    }
  }

  // The padded image, 8-bit red, green, blue, alpha.
  void Decode(uint8_t* out) const {
    const int half = m_blockWidth / 2, total = m_blockWidth * kBlockHeight;
    for (int y = 0; y < m_height; ++y) {
      // The block rows whose centres lie above and below the pixel.
      const int top = (y - kBlockHeight / 2) >= 0 ? (y - kBlockHeight / 2) / kBlockHeight : -1;
      const int fy = y - (top * kBlockHeight + kBlockHeight / 2);
      for (int x = 0; x < m_width; ++x) {
        const int left = (x - half) >= 0 ? (x - half) / m_blockWidth : -1;
        const int fx = x - (left * m_blockWidth + half);
        const int weights[4] = {(m_blockWidth - fx) * (kBlockHeight - fy), fx * (kBlockHeight - fy),
                                (m_blockWidth - fx) * fy, fx * fy};
        const int blocks[4] = {index(left, top), index(left + 1, top), index(left, top + 1),
                               index(left + 1, top + 1)};
        Colour a{}, b{};
        for (int i = 0; i < 4; ++i) {
          accumulate(&a, m_a[size_t(blocks[i])], weights[i]);
          accumulate(&b, m_b[size_t(blocks[i])], weights[i]);
        }
        const Colour ca = widen(a, total), cb = widen(b, total);
        int w = modulation(x, y);
        const bool punch = w >= kPunch;
        if (punch) w -= kPunch;
        uint8_t* p = out + (size_t(y) * size_t(m_width) + size_t(x)) * 4;
        p[0] = uint8_t((ca.r * (8 - w) + cb.r * w) / 8);
        p[1] = uint8_t((ca.g * (8 - w) + cb.g * w) / 8);
        p[2] = uint8_t((ca.b * (8 - w) + cb.b * w) / 8);
        p[3] = punch ? 0 : uint8_t((ca.a * (8 - w) + cb.a * w) / 8);
      }
    }
  }

  int Width() const { return m_width; }

 private:
  static void accumulate(Colour* sum, const Colour& c, int weight) {
    sum->r += c.r * weight;
    sum->g += c.g * weight;
    sum->b += c.b * weight;
    sum->a += c.a * weight;
  }

  // A sum of 5-bit (alpha 4-bit) channels with weights adding up to `total`
  // (16 or 32) to 8 bits, repeating the top bits into the low ones.
  static Colour widen(const Colour& sum, int total) {
    const int shift = total == 16 ? 0 : 1;
    auto c8 = [&](int v) { return (v >> (6 + shift)) + (v >> (1 + shift)); };
    return {c8(sum.r), c8(sum.g), c8(sum.b), (sum.a >> (4 + shift)) + (sum.a >> shift)};
  }

  int wrapOrClamp(int v, int count) const {
    if (m_wrap) return ((v % count) + count) % count;
    return std::clamp(v, 0, count - 1);
  }

  int index(int bx, int by) const { return wrapOrClamp(by, m_blocksY) * m_blocksX + wrapOrClamp(bx, m_blocksX); }

  void unpack(int bx, int by, uint32_t modulationWord, uint32_t colourWord) {
    const size_t block = size_t(by) * size_t(m_blocksX) + size_t(bx);
    m_a[block] = colourA(colourWord);
    m_b[block] = colourB(colourWord);
    const bool modeBit = (colourWord & 1) != 0;
    auto value = [&](int x, int y) -> int& {
      return m_values[size_t(by * kBlockHeight + y) * size_t(m_width) + size_t(bx * m_blockWidth + x)];
    };
    if (!m_twoBpp) {
      m_modes[block] = kFourBpp;
      for (int y = 0; y < kBlockHeight; ++y) {
        for (int x = 0; x < 4; ++x, modulationWord >>= 2) {
          const int bits = int(modulationWord & 3);
          value(x, y) = modeBit ? kPunchWeights[bits] + (bits == 2 ? kPunch : 0) : kWeights[bits];
        }
      }
      return;
    }
    if (!modeBit) {
      m_modes[block] = kDirect;
      for (int y = 0; y < kBlockHeight; ++y) {
        for (int x = 0; x < 8; ++x, modulationWord >>= 1) value(x, y) = (modulationWord & 1) != 0 ? 8 : 0;
      }
      return;
    }
    // Checkerboard: 16 stored 2-bit values. The first value's low bit picks
    // the mode: clear, both neighbours' directions; set, one direction,
    // told by the low bit of the value at (4, 2), whose other bit then
    // stands for both of its bits. The first value's high bit likewise.
    Mode mode = kBoth;
    if ((modulationWord & 1) != 0) {
      mode = (modulationWord & (1u << 20)) != 0 ? kVertical : kHorizontal;
      modulationWord = (modulationWord & (1u << 21)) != 0 ? modulationWord | (1u << 20) : modulationWord & ~(1u << 20);
    }
    modulationWord = (modulationWord & 2) != 0 ? modulationWord | 1 : modulationWord & ~1u;
    m_modes[block] = mode;
    for (int y = 0; y < kBlockHeight; ++y) {
      for (int x = 0; x < 8; ++x) {
        if (((x ^ y) & 1) != 0) continue;
        value(x, y) = kWeights[modulationWord & 3];
        modulationWord >>= 2;
      }
    }
  }

  int storedValue(int x, int y) const {
    const int bx = wrapOrClamp(x >= 0 ? x / m_blockWidth : -1, m_blocksX);
    const int by = wrapOrClamp(y >= 0 ? y / kBlockHeight : -1, m_blocksY);
    const int px = bx * m_blockWidth + ((x % m_blockWidth) + m_blockWidth) % m_blockWidth;
    const int py = by * kBlockHeight + ((y % kBlockHeight) + kBlockHeight) % kBlockHeight;
    return m_values[size_t(py) * size_t(m_width) + size_t(px)];
  }

  int modulation(int x, int y) const {
    const Mode mode = m_modes[size_t(y / kBlockHeight) * size_t(m_blocksX) + size_t(x / m_blockWidth)];
    if (mode == kDirect || mode == kFourBpp || ((x ^ y) & 1) == 0) return storedValue(x, y);
    if (mode == kHorizontal) return (storedValue(x - 1, y) + storedValue(x + 1, y) + 1) / 2;
    if (mode == kVertical) return (storedValue(x, y - 1) + storedValue(x, y + 1) + 1) / 2;
    return (storedValue(x - 1, y) + storedValue(x + 1, y) + storedValue(x, y - 1) + storedValue(x, y + 1) + 2) / 4;
  }

  bool m_twoBpp;
  int m_blockWidth;
  int m_blocksX, m_blocksY;
  bool m_wrap;
  int m_width, m_height;
  std::vector<Colour> m_a, m_b;  // per block, row by row
  std::vector<int> m_values;     // per pixel of the padded image: weight in eighths (+ kPunch)
  std::vector<Mode> m_modes;     // per block
};

}  // namespace

bool PVRTC_Decompress(const uint8_t* data, size_t length, bool twoBpp, int width, int height, bool wrap,
                      uint8_t* rgba) {
  if (data == nullptr || rgba == nullptr || width <= 0 || height <= 0) return false;
  const int blockWidth = twoBpp ? 8 : 4;
  const int blocksX = std::max(2, (width + blockWidth - 1) / blockWidth);
  const int blocksY = std::max(2, (height + kBlockHeight - 1) / kBlockHeight);
  if (length / 8 < size_t(blocksX) * size_t(blocksY)) return false;
  const Decoder decoder(data, twoBpp, blocksX, blocksY, wrap);
  std::vector<uint8_t> padded(size_t(decoder.Width()) * size_t(blocksY * kBlockHeight) * 4);
  decoder.Decode(padded.data());
  for (int y = 0; y < height; ++y) {
    std::memcpy(rgba + size_t(y) * size_t(width) * 4, padded.data() + size_t(y) * size_t(decoder.Width()) * 4,
                size_t(width) * 4);
  }
  return true;
}

bool PVRTC_DecompressWrapped(const uint8_t* data, size_t length, bool twoBpp, int width, int height,
                             uint8_t* rgba) {
  return PVRTC_Decompress(data, length, twoBpp, width, height, true, rgba);
}

uint32_t PVRTC_BlockIndex(uint32_t rows, uint32_t columns, uint32_t row, uint32_t column) {
  const uint32_t smaller = std::min(rows, columns);
  uint32_t index = 0, position = 0, bit = 1;
  for (; bit < smaller; bit <<= 1, position += 2) {
    if ((row & bit) != 0) index |= 1u << position;
    if ((column & bit) != 0) index |= 1u << (position + 1);
  }
  const uint32_t larger = rows > columns ? row : column;
  // `bit` is now the smaller side (a power of two): the larger coordinate's
  // bits from there on go above the interleaved ones.
  return index | (larger / std::max(bit, 1u)) << position;
}

void Morton_Join(uint32_t* index, uint16_t x, uint16_t y) {
  uint32_t out = 0;
  for (int i = 0; i < 16; ++i) out |= (uint32_t(y) >> i & 1) << (2 * i) | (uint32_t(x) >> i & 1) << (2 * i + 1);
  *index = out;
}

void Morton_Split(uint16_t* x, uint16_t* y, uint32_t index) {
  uint32_t ox = 0, oy = 0;
  for (int i = 0; i < 16; ++i) {
    oy |= (index >> (2 * i) & 1) << i;
    ox |= (index >> (2 * i + 1) & 1) << i;
  }
  *x = uint16_t(ox);
  *y = uint16_t(oy);
}

bool IsPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

bool Texture_CopyTwiddled(void* dest, int width, int height, const void* source, size_t sourceBytes,
                          int sourceWidth, int sourceHeight, int elementSize, bool twiddled) {
  if (width <= 0 || height <= 0 || sourceWidth <= 0 || sourceHeight <= 0 || elementSize <= 0) return false;
  uint8_t* out = static_cast<uint8_t*>(dest);
  const uint8_t* in = static_cast<const uint8_t*>(source);
  const size_t count = size_t(width) * size_t(height), element = size_t(elementSize);
  for (size_t n = 0; n < count; ++n) {
    uint32_t x, y;
    if (twiddled) {
      uint16_t sx, sy;
      Morton_Split(&sx, &sy, uint32_t(n));
      x = sx, y = sy;
    } else {
      x = uint32_t(n % size_t(width)), y = uint32_t(n / size_t(width));
    }
    x %= uint32_t(sourceWidth);
    y %= uint32_t(sourceHeight);
    size_t from = 0;
    if (twiddled) {
      uint32_t joined;
      Morton_Join(&joined, uint16_t(x), uint16_t(y));
      from = joined;
    } else {
      from = size_t(x) + size_t(sourceWidth) * y;
    }
    if (from >= sourceBytes / element) {
      std::memset(out + n * element, 0, (count - n) * element);
      return false;
    }
    std::memcpy(out + n * element, in + from * element, element);
  }
  return true;
}

bool PVR_DataSize(uint32_t width, uint32_t height, uint32_t minWidth, uint32_t minHeight, uint32_t bitsPerPixel,
                  bool mipmaps, uint32_t* bytes) {
  uint64_t texels = 0;
  for (uint64_t w = width, h = height;; w >>= 1, h >>= 1) {
    // Sides below 2^32: a level's product fits 64 bits, the sum may not.
    const uint64_t level = std::max<uint64_t>(w, minWidth) * std::max<uint64_t>(h, minHeight);
    if (level > UINT64_MAX - texels) return false;
    texels += level;
    if (!mipmaps || (w <= 1 && h <= 1)) break;
  }
  if (bitsPerPixel != 0 && texels > (uint64_t(UINT32_MAX) * 8) / bitsPerPixel) return false;
  *bytes = uint32_t(texels * bitsPerPixel / 8);
  return true;
}

PVRLegacyHeader* PVR_CreateHeader(uint32_t width, uint32_t height, uint32_t minWidth, uint32_t minHeight,
                                  uint32_t bitsPerPixel, bool mipmaps) {
  uint32_t dataBytes = 0;
  if (!PVR_DataSize(width, height, minWidth, minHeight, bitsPerPixel, mipmaps, &dataBytes)) return nullptr;
  // The C library's allocator, so that running out of memory gives null
  // rather than ending the program; MemFree hands such blocks back to it.
  auto* header = static_cast<PVRLegacyHeader*>(std::calloc(1, sizeof(PVRLegacyHeader) + size_t(dataBytes)));
  if (header == nullptr) return nullptr;
  header->headerSize = sizeof(PVRLegacyHeader);
  header->height = height;
  header->width = width;
  header->dataSize = dataBytes;
  header->bitsPerPixel = bitsPerPixel;
  header->surfaceCount = 1;
  return header;
}
