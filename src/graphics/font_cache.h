// The glyph cell cache of FreeType fonts: one RGBA texture with a CPU copy,
// cut into cells of the face's max advance x line height (2-pixel gaps, a
// 2-pixel border). Cells form a list from front (most recently filled) to
// back (next to be reused); filling reuses the back cell, first in, first
// out, and using a cell does not move it.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

struct FontGlyph;
struct Texture;

struct FontGlyphCell {
  FontGlyphCell* towardFront = nullptr;
  FontGlyphCell* towardBack = nullptr;
  FontGlyph* glyph = nullptr;  // null while empty
  int x = 0, y = 0;            // top-left pixel in the texture
  int64_t frameStamp = 0;      // frame of the last use
};

struct FontGlyphCache {
  FontGlyphCache() = default;
  ~FontGlyphCache();
  FontGlyphCache(const FontGlyphCache&) = delete;
  FontGlyphCache& operator=(const FontGlyphCache&) = delete;

  // Makes the side x side texture (white at alpha 0) and the cells for at
  // most `needed` glyphs of `face` (an FT_Face the cache then owns). The
  // texture id is -1 when it could not be made; cellCount may be 0.
  void Init(int side, void* face, int needed);
  // Gives `glyph` (code in glyph->code) the back cell, renders it there with
  // gray levels when `antialias`, else one bit per pixel, and uploads the
  // cell. Null when the cache has no cell.
  FontGlyphCell* Fill(FontGlyph* glyph, int64_t frameStamp, bool antialias);

  FontGlyphCell* front = nullptr;
  FontGlyphCell* back = nullptr;
  Texture* texture = nullptr;  // owned through the texture id
  int textureId = -1;
  int cellCount = 0;
  int needed = 0;              // the glyphs the cache was sized for
  void* face = nullptr;        // FT_Face, owned
  int cellWidth = 0, cellHeight = 0;
  int textureWidth = 0, textureHeight = 0;
  int gapX = 2, gapY = 2;
  int ascender = 0;            // 26.6, from the size metrics
  std::vector<std::unique_ptr<FontGlyphCell>> ownedCells;
};
