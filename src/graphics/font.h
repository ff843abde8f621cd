// CFontBV: a sorted table of glyphs plus the image they are cut from. Five
// kinds share the class: fonts of the game data (glyphs on a texture page),
// sprite fonts (a glyph is a sprite frame), the runner's debug and built-in
// fonts, TrueType fonts rendered through FreeType into a glyph cache texture,
// and stream fonts (glyphs on an 8-bit coverage map).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "graphics/page_entry.h"

class ByteStream;
class TFont;
struct FontGlyphCache;
struct FontGlyphCell;
struct Texture;

struct FontKernPair {
  int16_t character;
  int16_t amount;
};

// One glyph. x, y are relative to the page entry's source corner (or the
// texture when the font has none); -1, -1 is a FreeType glyph without a
// cache cell. A sprite font's `width` holds the frame index. Kerning pairs
// are kept but no layout applies them.
struct FontGlyph {
  uint16_t code = 0;  // UTF-16 unit
  int16_t x = 0, y = 0;
  int16_t width = 0, height = 0;
  int16_t shift = 0;   // advance to the next glyph
  int16_t offset = 0;  // pen to the image's left edge
  std::vector<FontKernPair> pairs;
};

// What the font code reads of the rest of the runner; each unset entry gives
// the default named beside it.
struct FontHooks {
  bool (*addAntialias)() = nullptr;           // anti-aliasing of added fonts: on
  int32_t (*dynamicTextureSize)() = nullptr;  // glyph cache texture side: 1024
  int64_t (*frameCounter)() = nullptr;        // the runner core's frame counter: 0
};
extern FontHooks g_FontHooks;

// A view of the game data image for the FONT reader: every offset in the
// chunk counts from `base`.
struct FontDataView {
  const uint8_t* base = nullptr;
  size_t size = 0;
};

class CFontBV {
 public:
  CFontBV();
  virtual ~CFontBV();
  CFontBV(const CFontBV&) = delete;
  CFontBV& operator=(const CFontBV&) = delete;

  // Sprite font over `sprite` with the characters of the UTF-8 `text`
  // (proportional only for 1). A sprite that does not exist leaves it empty.
  void InitFromSprite(int sprite, const char* text, int proportional, int separation);
  // The debug font over `texture`, a 256 x 128 texture of the runner's debug image.
  void InitDebug(int texture);
  // The built-in font from the runner's own glyph table and PNG.
  void InitBuiltin();
  // A TrueType font through FreeType (font_freetype.cpp). Failures are logged
  // and leave the font without glyphs.
  void InitFreeType(const char* file, int size, bool bold, bool italic, int first, int last);

  // Reads the FONT record at `recordOffset`; false (with *why) when the
  // record, its names, page entry or glyphs do not lie inside the chunk
  // [chunkStart, chunkEnd) of `data`, or the glyphs are not in ascending code order.
  bool LoadFromData(const FontDataView& data, size_t recordOffset, size_t chunkStart, size_t chunkEnd,
                    std::string* why);
  // False for a version other than 540 and 800, or a stream cut short or
  // whose coverage map does not hold map width x height bytes.
  bool LoadFromStream(ByteStream& stream);

  FontGlyph* FindGlyph(int code);
  int GlyphShift(int code);
  int TextWidth(const uint16_t* text);
  int GetHeight(const char* ignored) const { (void)ignored; return lineHeight; }
  // Draws one line at (x, y) (text_draw.cpp): sprite fonts through their
  // sprite's frames, the others as textured quads in the current batch.
  // Colours 0xBBGGRR; the gradient colours are top-left, top-right,
  // bottom-right and bottom-left of the whole line; angles in degrees. The
  // transformed forms use the given scales instead of the font's own.
  void DrawText(float x, float y, const uint16_t* text, uint32_t colour, float alpha);
  void DrawTextColour(float x, float y, const uint16_t* text, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                      float alpha);
  void DrawTextTransformed(float x, float y, const uint16_t* text, float xscale, float yscale, float angleDeg,
                           uint32_t colour, float alpha);
  void DrawTextTransformedColour(float x, float y, const uint16_t* text, float xscale, float yscale, float angleDeg,
                                 uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha);
  // The page entry's handle when there is one, else the texture id.
  int32_t GetTexture() const;
  const char* GetName() const { return name.c_str(); }
  int GetSize() const { return size; }
  bool GetBold() const { return bold != 0; }
  bool GetItalic() const { return italic != 0; }
  int GetFirst() const { return first; }
  int GetLast() const { return last; }

  void RecreateTexture();
  void ReleaseTexture();
  void Copy(const CFontBV& other);
  void Reset();
  void MakePlatformFont(TFont* out);

  std::string name;  // typeface, file name, "debug"; empty for sprite fonts
  int32_t size = 12;
  uint8_t bold = 0, italic = 0;
  int32_t charset = 0;
  int32_t antialias = 0;  // FreeType: gray levels when non-zero, one bit when 0
  int32_t first = 32;
  int32_t last = 128;
  int32_t sprite = -1;
  int32_t mapWidth = 0, mapHeight = 0;
  int32_t lineHeight = 0;             // the largest glyph height
  std::vector<uint8_t> coverageMap;   // mapWidth x mapHeight, stream fonts
  int32_t texture = -1;               // owned texture id, -1 none
  TPageEntry* pageEntry = nullptr;    // not owned
  std::vector<FontGlyph> glyphs;      // ascending code
  float scaleX = 1, scaleY = 1;
  float inset = 0;                    // 0.5 for the debug font
  std::vector<uint8_t> fileData;      // the whole TrueType file
  std::unique_ptr<FontGlyphCache> cache;
  std::vector<FontGlyphCell*> cells;  // FreeType: each glyph's cell, or null
  std::unique_ptr<TPageEntry> ownedPageEntry;  // the built-in and debug fonts' entry

 private:
  void FinishGlyphs();
  void ApplyRangeWord(uint32_t range);
};

// Bytes per pixel of a back-end texture's format.
int Texture_BytesPerPixel(const Texture* texture);
// Index of the first face of the TrueType file whose two low style bits
// (bit 0 italic, bit 1 bold) equal `style`; -1 when none or unreadable.
int Font_FindFaceByStyle(const uint8_t* file, size_t sizeBytes, int style);

// The FreeType library handle (font_freetype.cpp): opened by Font_Init.
bool Font_FreeTypeOpen(int* error);
void Font_FreeTypeClose();

// The runner's built-in font (font_builtin_data.cpp, made by
// tools/make-builtin-font).
struct BuiltinFontGlyph {
  int16_t code, x, y, width, height, shift, offset, pairCount;
  const FontKernPair* pairs;
};
struct BuiltinFontDataRecord {
  const char* name;
  const char* typeface;
  int32_t size;
  int32_t bold, italic;
  uint32_t range;
  int32_t last;
  float scaleX, scaleY;
  int32_t glyphCount;
  const BuiltinFontGlyph* glyphs;
  int32_t pairTotal;
  const uint8_t* png;
  uint32_t pngSize;
};
extern const BuiltinFontDataRecord BuiltinFontData;
