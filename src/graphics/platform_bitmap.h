// The platform bitmap that image loading and screen grabbing hand to the
// graphics code. Here it is a plain in-memory bitmap, rows top first: type 6
// rows hold blue, green, red bytes; type 7 rows blue, green, red, alpha;
// types 1..5 (1, 4, 8, 15 and 16 bits) are held as their rows stand. Rows
// are packed (stride = width x bits / 8) and allocated at the first lock.
// The bitmap loader, the one image of a 32-bit pixel block, and the font
// description the graphics code keeps for its fonts are here too.
#pragma once
#include <cstdint>
#include <cstddef>
#include <string>
#include <vector>

class TBitmap {
 public:
  static constexpr int kType24 = 6;
  static constexpr int kType32 = 7;

  TBitmap() = default;  // type 7, no pixels
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  // Reads a bitmap file ("BM", the file header, a 40-byte or larger
  // information header, an optional colour table, the rows bottom first).
  // Every size is checked against the data: a file whose rows, colour table
  // or palette indexes do not fit, a zero or negative width, a zero height
  // or a compressed file leaves the bitmap empty (false). A negative height
  // holds its rows top first, as bitmap files do. 8-bit files are expanded
  // to 32 bits (alpha 255).
  bool LoadFromStream(const uint8_t* data, size_t size);
  // A private copy of another bitmap's pixels and shape.
  void CopyFrom(const TBitmap& other);
  // Frees the pixels; the size and type stay.
  void Clear();
  bool Empty() const { return m_pixels.empty(); }
  int Stride() const;
  // Changes made through the setters and clears.
  int32_t ChangeCount() const { return m_changes; }
  int32_t SpareWord() const { return 0; }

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

  int32_t m_changes = -1;
  int m_type = kType32;
  int m_width = 0;
  int m_height = 0;
  std::vector<uint8_t> m_pixels;
};

TBitmap* TBitmap_Create();

// Holds one image: a copy of width x height 32-bit pixels (rows top first).
class BitmapLoader {
 public:
  BitmapLoader(const uint32_t* pixels, int width, int height);
  int ImageCount() const { return m_count; }
  // A new bitmap owning a copy of image `index`; null past the count.
  TBitmap* Image(int index) const;

 private:
  TBitmap m_image;
  int m_count = 0;
};
BitmapLoader* BitmapLoader_Create(const uint32_t* pixels, int width, int height);

// A font described by typeface name, size and style bits (1 bold, 2 italic,
// 4 underline, 8 strike-out), with a value the graphics code gives meaning.
class TFont {
 public:
  enum : int { kBold = 1, kItalic = 2, kUnderline = 4, kStrikeOut = 8 };
  int32_t GetValue() const { return m_value; }
  void SetValue(int32_t value) { m_value = value; }
  const char* GetName() const { return m_name.c_str(); }
  void SetName(const char* name) { m_name = name != nullptr ? name : ""; }
  int GetSize() const { return m_size; }
  void SetSize(int size) { m_size = size; }
  int GetStyle() const { return m_style; }
  void SetStyle(int style) { m_style = style & 15; }
  int Weight() const { return (m_style & kBold) != 0 ? 700 : 400; }
  void CopyFrom(const TFont& other) { *this = other; }

 private:
  int32_t m_value = 0;
  std::string m_name;
  int m_size = 0;
  int m_style = 0;
};
