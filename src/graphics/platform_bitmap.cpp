/*
 * Keeps images in memory as packed rows and turns bitmap files or raw 32-bit blocks into them.
 * Width, height and type can be set while no pixels exist; the storage comes with the first Lock.
 * The setters drop the pixels when a value really changes, so pixels that are held fit the current
 * shape, which Lock and ConvertTo32 rely on. BitmapLoader uses the same steps: size the bitmap,
 * lock row 0, copy the block, then hand out separate copies.
 */
#include "graphics/platform_bitmap.h"

#include <cstddef>
#include <cstring>

#include "graphics/image_limits.h"

TBitmap* TBitmap_Create() { return new TBitmap(); }

namespace {

uint32_t readU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t readU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Bits per pixel to the bitmap's type; anything unknown is read as 32 bits.
int typeOfBits(int bits) {
  switch (bits) {
    case 1: return 1;
    case 4: return 2;
    case 8: return 3;
    case 15: return 4;
    case 16: return 5;
    case 24: return 6;
    default: return 7;
  }
}

int64_t strideOf(int type, int64_t width) {
  switch (type) {
    case 1: return width / 8;
    case 2: return width / 2;
    case 3: return width;
    case 4:
    case 5: return width * 2;
    case 6: return width * 3;
    default: return width * 4;
  }
}

constexpr size_t kFileHeader = 14;  // "BM", file size, reserved, pixel offset
constexpr size_t kInfoHeader = 40;

}  // namespace

int TBitmap::Stride() const { return int(strideOf(m_type, m_width)); }

void TBitmap::SetType(int type) {
  // A type outside 1..7 is ignored and does not count as a change.
  if (type < 1 || type > kType32) return;
  if (type != m_type) m_pixels.clear();
  m_type = type;
  ++m_changes;
}

void TBitmap::SetWidth(int width) {
  if (width != m_width) m_pixels.clear();
  m_width = width;
  ++m_changes;
}

void TBitmap::SetHeight(int height) {
  if (height != m_height) m_pixels.clear();
  m_height = height;
  ++m_changes;
}

void TBitmap::Clear() {
  m_pixels.clear();
  m_pixels.shrink_to_fit();
  ++m_changes;
}

void TBitmap::CopyFrom(const TBitmap& other) {
  if (&other == this) return;
  m_type = other.m_type;
  m_width = other.m_width;
  m_height = other.m_height;
  m_pixels = other.m_pixels;
  ++m_changes;
}

bool TBitmap::LoadFromStream(const uint8_t* data, size_t size) {
  Clear();
  // The 54 bytes demanded here cover the fixed header fields read below, which all end by byte 50.
  if (data == nullptr || size < kFileHeader + kInfoHeader || data[0] != 'B' || data[1] != 'M') return false;
  const uint32_t pixelOffset = readU32(data + 10);
  const uint32_t infoSize = readU32(data + 14);
  const int64_t width = int32_t(readU32(data + 18));
  // Held in 64 bits, so negating the lowest 32-bit height cannot overflow.
  const int64_t rawHeight = int32_t(readU32(data + 22));
  const int bits = readU16(data + 28);
  const uint32_t compression = readU32(data + 30);
  const uint32_t coloursUsed = readU32(data + 46);
  const bool topFirst = rawHeight < 0;
  const int64_t height = topFirst ? -rawHeight : rawHeight;
  if (infoSize < kInfoHeader || compression != 0 || !GR_ImageSizeOk(width, height)) return false;
  const int type = typeOfBits(bits);
  const int64_t stride = strideOf(type, width);
  const uint64_t tableStart = kFileHeader + uint64_t(infoSize);
  // The offset is compared with the size first; otherwise size - pixelOffset would wrap round to a
  // huge number and let the rows through.
  if (stride <= 0 || pixelOffset < tableStart || pixelOffset > size ||
      uint64_t(stride) * uint64_t(height) > size - pixelOffset) {
    return false;
  }
  // The colour table of an 8-bit file lies between the headers and the rows;
  // every index must name an entry of it.
  uint64_t paletteEntries = 0;
  if (type == 3) {
    paletteEntries = coloursUsed != 0 ? coloursUsed : 256;
    // With a 40-byte information header and 256 entries the table ends at 14 + 40 + 1024 = 1078,
    // so the rows may start no earlier.
    if (paletteEntries > 256 || tableStart + paletteEntries * 4 > pixelOffset) return false;
    const uint8_t* rows = data + pixelOffset;
    for (uint64_t i = 0; i < uint64_t(stride * height); ++i) {
      if (rows[i] >= paletteEntries) return false;
    }
  }
  m_width = int(width);
  m_height = int(height);
  m_type = type == 3 ? kType32 : type;
  const int64_t outStride = strideOf(m_type, width);
  m_pixels.assign(size_t(outStride * height), 0);
  for (int64_t y = 0; y < height; ++y) {
    // For a bottom-first file of 3 rows, output row 0 reads file row 2.
    const uint8_t* in = data + pixelOffset + size_t((topFirst ? y : height - 1 - y) * stride);
    uint8_t* out = m_pixels.data() + size_t(y * outStride);
    if (type != 3) {
      std::memcpy(out, in, size_t(stride));
      continue;
    }
    const uint8_t* palette = data + tableStart;
    for (int64_t x = 0; x < width; ++x) {
      const uint8_t* entry = palette + size_t(in[x]) * 4;
      out[x * 4 + 0] = entry[0];
      out[x * 4 + 1] = entry[1];
      out[x * 4 + 2] = entry[2];
      // The entry's fourth byte is ignored and the pixel made opaque.
      out[x * 4 + 3] = 255;
    }
  }
  ++m_changes;
  return true;
}

bool TBitmap::Allocate() {
  if (!m_pixels.empty()) return true;
  if (!GR_ImageSizeOk(m_width, m_height)) return false;
  m_pixels.assign(static_cast<size_t>(Stride()) * m_height, 0);
  return true;
}

bool TBitmap::Lock(int row, uint8_t** out, int* pitch) {
  // A bad row fails before anything is allocated; on false, out and pitch are left unset. The
  // address holds only until the pixels are next dropped or replaced.
  if (row < 0 || row >= m_height || !Allocate()) return false;
  *pitch = Stride();
  *out = m_pixels.data() + static_cast<size_t>(row) * *pitch;
  return true;
}

void TBitmap::ConvertTo32() {
  if (m_type != kType24) return;
  // With no pixels only the type changes; the first Lock then allocates four bytes a pixel.
  if (m_pixels.empty()) {
    m_type = kType32;
    return;
  }
  const size_t count = static_cast<size_t>(m_width) * m_height;
  std::vector<uint8_t> out(count * 4);
  for (size_t i = 0; i < count; ++i) {
    out[i * 4 + 0] = m_pixels[i * 3 + 0];
    out[i * 4 + 1] = m_pixels[i * 3 + 1];
    out[i * 4 + 2] = m_pixels[i * 3 + 2];
    out[i * 4 + 3] = 255;
  }
  m_pixels.swap(out);
  m_type = kType32;
}

BitmapLoader::BitmapLoader(const uint32_t* pixels, int width, int height) {
  m_image.SetWidth(width);
  m_image.SetHeight(height);
  uint8_t* row = nullptr;
  int pitch = 0;
  // On failure the count stays 0, so Image returns null.
  if (pixels == nullptr || !m_image.Lock(0, &row, &pitch)) return;
  // One copy covers the block: a new bitmap is type 7, so the pitch is width x 4 with no gap
  // between rows.
  std::memcpy(row, pixels, size_t(pitch) * size_t(height));
  m_count = 1;
}

TBitmap* BitmapLoader::Image(int index) const {
  if (index < 0 || index >= m_count) return nullptr;
  auto* bitmap = new TBitmap();
  bitmap->CopyFrom(m_image);
  return bitmap;
}

BitmapLoader* BitmapLoader_Create(const uint32_t* pixels, int width, int height) {
  return new BitmapLoader(pixels, width, height);
}
