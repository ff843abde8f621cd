// The platform bitmap that image loading and screen grabbing hand to the
// graphics code. Here it is a plain in-memory bitmap: type 6 rows hold blue,
// green, red bytes; type 7 rows blue, green, red, alpha. Rows are packed
// (pitch = width x bytes per pixel) and allocated at the first lock.
#pragma once
#include <cstdint>
#include <vector>

class TBitmap {
 public:
  static constexpr int kType24 = 6;
  static constexpr int kType32 = 7;

  TBitmap() = default;  // type 7, no pixels
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  void SetType(int type);
  void SetWidth(int width);
  void SetHeight(int height);
  int GetType() const { return m_type; }
  int GetWidth() const { return m_width; }
  int GetHeight() const { return m_height; }
  int BytesPerPixel() const { return m_type == kType24 ? 3 : 4; }

  // Address of row `row` and the row pitch in bytes; false for a row outside
  // the bitmap or a size that cannot be held.
  bool Lock(int row, uint8_t** out, int* pitch);
  void Unlock() {}

  // Only 24-bit and 32-bit bitmaps exist here, so nothing ever needs it;
  // kept so callers read as they would over any platform bitmap.
  bool NeedsConversion() const { return m_type != kType24 && m_type != kType32; }
  // Makes a 24-bit bitmap 32-bit in place (alpha 255).
  void ConvertTo32();

 private:
  bool Allocate();

  int m_type = kType32;
  int m_width = 0;
  int m_height = 0;
  std::vector<uint8_t> m_pixels;
};

TBitmap* TBitmap_Create();
