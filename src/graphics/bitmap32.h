// CBitmap32: the runner's own 32-bit image in memory. Sprite frames and
// backgrounds made at run time keep their pixels here; textures are made from
// it. Pixels are words 0xAARRGGBB (in memory blue, green, red, alpha), rows
// top to bottom with no gaps.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

class TBitmap;
class ByteStream;

// Inclusive pixel edges.
struct RectI {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

class CBitmap32 {
 public:
  CBitmap32() = default;  // invalid, no pixels
  // Filled with the engine colour (0xBBGGRR) at alpha 255; sides below 1
  // become 1. Sides above GR_MaxImageSide give an invalid image.
  CBitmap32(int width, int height, uint32_t colour);
  virtual ~CBitmap32() = default;

  // kind 0 horizontal, 1 vertical, 2 rectangle, 3 ellipse, 4 double
  // horizontal, 5 double vertical; any other kind leaves the image black.
  static CBitmap32* CreateGradient(int width, int height, uint32_t colour1, uint32_t colour2, int kind);
  static CBitmap32* FromTBitmapOpaque(TBitmap* bitmap, bool removeBackground, bool smooth);
  static CBitmap32* FromTBitmapAlpha(TBitmap* bitmap, bool removeBackground, bool smooth);
  static CBitmap32* FromTBitmap(TBitmap* bitmap, bool removeBackground, bool smooth, bool keepAlpha);
  static CBitmap32* Copy(const CBitmap32* image);
  static CBitmap32* FromPart(const CBitmap32* image, int x, int y, int width, int height);
  // Reads a version 540 or 800 record. Another version gives an invalid image
  // after consuming the version word. `readOk` (optional) is false when the
  // record was cut short or its pixel block was bad.
  static CBitmap32* FromStream(ByteStream& stream, bool* readOk = nullptr);

  bool IsValid() const { return m_valid; }
  void Assign(const CBitmap32& other);
  int GetWidth() const { return m_width; }
  int GetHeight() const { return m_height; }
  std::pair<int32_t, uint32_t*> GetData() { return {m_byteSize, m_pixels.data()}; }
  const uint32_t* Pixels() const { return m_pixels.data(); }
  uint32_t* Pixels() { return m_pixels.data(); }

  // Box of the pixels whose alpha is not 0; a fully transparent image gives
  // the inverted box (width - 1, height - 1, 0, 0); all 0 when invalid.
  RectI OpaqueBounds() const;
  void RemoveBackground();
  void BleedTransparent();
  void SmoothEdges();
  void SetAlpha(int alpha);
  void SetAlphaFromBitmap(const CBitmap32* other);
  void Resize(int newWidth, int newHeight);
  void Free();
  TBitmap* ToTBitmap() const;
  TBitmap* ToTBitmap24() const;
  bool WriteToStream(ByteStream& stream) const;

  // Engine colour 0xBBGGRR to a pixel word at alpha 255.
  static uint32_t PixelFromColour(uint32_t colour) {
    return 0xFF000000u | (colour & 0xFFu) << 16 | (colour & 0xFF00u) | (colour >> 16 & 0xFFu);
  }

 private:
  bool Allocate(int width, int height);
  bool ReadPixelRecord(ByteStream& stream, int32_t version);
  TBitmap* ToPlatformBitmap(int type) const;
  static CBitmap32* FromRows(TBitmap* bitmap, bool keepAlpha, bool removeBackground, bool smooth);

  bool m_valid = false;
  int32_t m_width = 0;
  int32_t m_height = 0;
  int32_t m_byteSize = 0;
  std::vector<uint32_t> m_pixels;
};

// Per channel round(c1 x (1 - t) + c2 x t) of two 0xBBGGRR colours, to the
// nearest integer (halves to even).
uint32_t Bitmap_MergeColour(uint32_t colour1, uint32_t colour2, double t);

// Writes the image as an 8-bit RGBA PNG at the path as given. The file is
// written beside its final name and renamed over it only when complete.
bool write_png_file(const CBitmap32* image, const char* fileName);
