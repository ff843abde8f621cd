// TrueType fonts through FreeType: loading a face from the save area or the
// game folder, the glyph table of its character map, and the glyph cell
// cache the glyphs are rendered into on first use.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstring>

#include "base/console.h"
#include "base/file_sandbox.h"
#include "base/mem_alloc.h"
#include "graphics/font.h"
#include "graphics/font_cache.h"
#include "graphics/texture_page.h"
#include "render/texture.h"
#include "render/vertex_batch.h"

namespace {

// One library handle shared by every face opened here; null means not open.
FT_Library s_library = nullptr;

// 26.6 fixed point rounded up to whole pixels.
int ceil26(FT_Pos v) { return int((v + 63) >> 6); }

constexpr uint32_t kClearPixel = 0x00FFFFFFu;  // white at alpha 0

bool readFontFile(const char* file, std::vector<uint8_t>* out) {
  uint8_t* bytes = nullptr;
  uint32_t size = 0;
  // The save area is asked first, so a saved file hides one of the same name in the game folder.
  if (LoadSave_SaveFileExists(file)) {
    bytes = LoadSave_ReadSaveFile(file, &size);
  } else if (LoadSave_BundleFileExists(file)) {
    bytes = LoadSave_ReadBundleFile(file, &size);
  }
  if (bytes == nullptr) return false;
  // The bytes are copied because the reader's buffer goes back through MemFree, while the vector
  // stays with the font.
  out->assign(bytes, bytes + size);
  MemFree(bytes);
  return true;
}

// Coverage of pixel `x` of one bitmap row, 0..255.
int coverageAt(const FT_Bitmap& b, const uint8_t* row, int x) {
  // Packed modes put the leftmost pixel in the highest bits. In GRAY2 the byte 0x1B holds 0, 1, 2,
  // 3; pixel 2 shifts by 2 and gives 2, scaled to 170. The factors 85 and 17 stretch the top
  // values 3 and 15 to 255.
  switch (b.pixel_mode) {
    case FT_PIXEL_MODE_MONO: return (row[x >> 3] & (0x80 >> (x & 7))) != 0 ? 255 : 0;
    case FT_PIXEL_MODE_GRAY2: {
      const int v = row[x >> 2] >> (6 - 2 * (x & 3)) & 3;
      return v * 85;
    }
    case FT_PIXEL_MODE_GRAY4: {
      const int v = row[x >> 1] >> (4 - 4 * (x & 1)) & 15;
      return v * 17;
    }
    default: return row[x];  // gray and the LCD modes, byte by byte
  }
}

// FT_LOAD_DEFAULT may pick a bitmap embedded in the font, whose pixel mode is then the font's and
// not the one asked for. A mode outside this list leaves the cell blank.
bool copiedMode(unsigned char mode) {
  return mode == FT_PIXEL_MODE_MONO || mode == FT_PIXEL_MODE_GRAY || mode == FT_PIXEL_MODE_GRAY2 ||
         mode == FT_PIXEL_MODE_GRAY4 || mode == FT_PIXEL_MODE_LCD || mode == FT_PIXEL_MODE_LCD_V;
}

}  // namespace

bool Font_FreeTypeOpen(int* error) {
  // Repeated calls are harmless, but an open library returns before *error is written, so callers
  // set it to 0 themselves. After a failure the handle is null again and the next call retries.
  if (s_library != nullptr) return true;
  const FT_Error e = FT_Init_FreeType(&s_library);
  if (error != nullptr) *error = int(e);
  if (e != 0) s_library = nullptr;
  return e == 0;
}

void Font_FreeTypeClose() {
  // FT_Done_FreeType also destroys the faces still open in the library, so the glyph caches, which
  // release their own face, must be gone before this runs.
  if (s_library != nullptr) FT_Done_FreeType(s_library);
  s_library = nullptr;
}

int Font_FindFaceByStyle(const uint8_t* file, size_t sizeBytes, int style) {
  int error = 0;
  if (file == nullptr || !Font_FreeTypeOpen(&error)) return -1;
  FT_Face face = nullptr;
  // Face index -1 opens the file only to learn how many faces it holds.
  if (FT_New_Memory_Face(s_library, file, FT_Long(sizeBytes), -1, &face) != 0) return -1;
  const FT_Long count = face->num_faces;
  FT_Done_Face(face);
  for (FT_Long i = 0; i < count; ++i) {
    // A face that cannot be opened ends the search, even if later faces might match.
    if (FT_New_Memory_Face(s_library, file, FT_Long(sizeBytes), i, &face) != 0) return -1;
    const int bits = int(face->style_flags & 3);
    FT_Done_Face(face);
    if (bits == style) return int(i);
  }
  return -1;
}

void CFontBV::InitFreeType(const char* file, int pointSize, bool isBold, bool isItalic, int firstCode,
                           int lastCode) {
  // Everything set before the first return below survives a failure, so such a font still reports
  // its name, size and range.
  Reset();
  name = file != nullptr ? file : "";
  size = pointSize;
  bold = isBold;
  italic = isItalic;
  charset = 0;
  // The range is clamped to 0..255 but does not filter the glyph table below, which takes in the
  // whole character map; it only helps to size the cache.
  first = std::max(firstCode, 0);
  last = std::min(lastCode, 255);
  antialias = (g_FontHooks.addAntialias == nullptr || g_FontHooks.addAntialias()) ? 3 : 0;
  if (!readFontFile(name.c_str(), &fileData)) {
    g_OutputConsole->Output("FreeType :: unable to find font file %s\n", name.c_str());
    return;
  }
  int libraryError = 0;
  FT_Face face = nullptr;
  // The face reads from fileData without copying it, so that vector must stay unchanged until the
  // face is released. If the library did not open, its error takes the place of the face error.
  FT_Error e = Font_FreeTypeOpen(&libraryError)
                   ? FT_New_Memory_Face(s_library, fileData.data(), FT_Long(fileData.size()), 0, &face)
                   : FT_Error(libraryError);
  if (e != 0) {
    g_OutputConsole->Output("FreeType :: error = %08x(%d) :: Unable to open font file %s\n", unsigned(e), int(e),
                            name.c_str());
    return;
  }
  // The size is in points at 96 dpi, so 12 points become 16 pixels per em; width 0 means the same
  // as the height.
  e = FT_Set_Char_Size(face, 0, FT_F26Dot6(pointSize) * 64, 96, 96);
  if (e != 0) {
    g_OutputConsole->Output("FreeType :: error = %08x(%d) :: Unable to set font pixel size\n", unsigned(e), int(e));
    // Until cache->Init takes the face over, each early return has to release it here.
    FT_Done_Face(face);
    return;
  }
  e = FT_Select_Charmap(face, FT_ENCODING_UNICODE);
  if (e != 0) {
    g_OutputConsole->Output("FreeType :: error = %08x(%d) :: Unable to select unicode font character map\n",
                            unsigned(e), int(e));
    FT_Done_Face(face);
    return;
  }
  const FT_Size_Metrics& m = face->size->metrics;
  // Glyph 0: a space of the space character's advance that never takes a
  // cache cell. The map's own space, when it has one, is kept as well.
  FontGlyph space;
  space.code = 32;
  if (FT_Load_Char(face, 32, FT_LOAD_DEFAULT) == 0) space.shift = int16_t(ceil26(face->glyph->advance.x));
  glyphs.push_back(space);
  FT_UInt index = 0;
  for (FT_ULong code = FT_Get_First_Char(face, &index); index != 0; code = FT_Get_Next_Char(face, code, &index)) {
    // The glyph table holds 16-bit codes: a code above 0xFFFF would be cut
    // and collide with another character's glyph.
    if (code > 0xFFFF) continue;
    FontGlyph g;
    g.code = uint16_t(code);
    g.x = g.y = -1;
    // A glyph that fails to load stays in the table with zero size and advance.
    if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) == 0) {
      const FT_Glyph_Metrics& gm = face->glyph->metrics;
      g.width = int16_t(ceil26(gm.width));
      // Height runs from the top of the line to the glyph's bottom edge, not just over its ink.
      // With ascender 960, glyph height 704 and bearing 640 it is 1024 / 64 = 16 pixels, matching
      // the gap that Fill leaves above the bitmap.
      g.height = int16_t(ceil26(m.ascender + gm.height - gm.horiBearingY));
      g.shift = int16_t(ceil26(face->glyph->advance.x));
      g.offset = int16_t(ceil26(gm.horiBearingX));
    }
    glyphs.push_back(std::move(g));
  }
  // Lookup needs ascending codes. A stable sort keeps the space pushed first ahead of the map's
  // own entry for code 32.
  std::stable_sort(glyphs.begin(), glyphs.end(),
                   [](const FontGlyph& a, const FontGlyph& b) { return a.code < b.code; });
  lineHeight = ceil26(m.height);
  inset = 0;
  // Cache size: about four times the cells the font can need.
  const int t = lineHeight + 4, u = ceil26(m.max_advance) + 4;
  const int count = int(glyphs.size());
  // For the range 32..128 this is at most 97 cells; a range whose last is not above its first
  // counts every glyph.
  const int needed = last - first < 1 ? count : std::min(count, last - first + 1);
  int side = g_FontHooks.dynamicTextureSize != nullptr ? g_FontHooks.dynamicTextureSize() : 1024;
  if (side < 0) side = 0;
  while (side > 0 && int64_t(side) * side / (int64_t(t) * u) > 4 * int64_t(needed)) side /= 2;
  // With 20 x 20 pixel steps and 97 glyphs, a side of 1024 holds 2621 cells, 512 holds 655 and 256
  // holds 163; the limit is 388, so 256 is kept.
  cache = std::make_unique<FontGlyphCache>();
  cache->Init(side, face, needed);
  // One entry per glyph at the same index. The cells will hold pointers into glyphs, so from here
  // on that vector must not be sorted or grow.
  cells.assign(glyphs.size(), nullptr);
  texture = cache->textureId;
}

FontGlyphCache::~FontGlyphCache() {
  if (face != nullptr) FT_Done_Face(static_cast<FT_Face>(face));
  // The texture belongs to the font's texture id, freed by the font.
}

void FontGlyphCache::Init(int side, void* ftFace, int neededGlyphs) {
  // Taken over before anything can fail, so the destructor releases the face even when no texture
  // or cell is made.
  face = ftFace;
  needed = neededGlyphs;
  FT_Face f = static_cast<FT_Face>(face);
  cellWidth = ceil26(f->size->metrics.max_advance);
  cellHeight = ceil26(f->size->metrics.height);
  ascender = int(f->size->metrics.ascender);
  textureWidth = textureHeight = side;
  if (side > 0) {
    texture = GR_D3D_CreateTexture(side, side, 1, 0, 6);
    // Glyphs are drawn into the CPU copy and uploaded from there, so a texture without one is of
    // no use and is freed again below.
    if (texture != nullptr && texture->cpu != nullptr) {
      std::fill(texture->cpu, texture->cpu + size_t(texture->width) * size_t(texture->height), kClearPixel);
      textureId = GR_Texture_CreateFromTexture(texture, side, side);
      GR_D3D_UpdateTexture(texture, 0, texture->width, texture->height, texture->cpu);
    } else if (texture != nullptr) {
      GR_D3D_FreeTexture(texture);
      texture = nullptr;
    }
  }
  // Leaving here keeps back null, which makes every Fill return null.
  if (texture == nullptr || textureId < 0 || cellWidth <= 0 || cellHeight <= 0) return;
  const int64_t rows = (textureHeight - 4) / (cellHeight + gapY), columns = (textureWidth - 4) / (cellWidth + gapX);
  // With a 64-pixel side and 10 x 10 cells, 60 / 12 gives 5 rows and 5 columns, so at most 25
  // cells. Textures too small for one cell give 0.
  cellCount = int(std::max<int64_t>(0, std::min<int64_t>(needed, std::max<int64_t>(rows, 0) * std::max<int64_t>(columns, 0))));
  int x = 2, y = 2;
  FontGlyphCell* previous = nullptr;
  for (int i = 0; i < cellCount; ++i) {
    auto cell = std::make_unique<FontGlyphCell>();
    cell->x = x;
    cell->y = y;
    // Each new cell is linked behind the previous one, so the first ends up at the front and the
    // last at the back, where Fill starts.
    cell->towardFront = previous;
    if (previous != nullptr) previous->towardBack = cell.get();
    previous = cell.get();
    if (front == nullptr) front = cell.get();
    back = cell.get();
    ownedCells.push_back(std::move(cell));
    x += cellWidth + gapX;
    // A row may take one cell more than the column estimate allows, but the count is bounded by
    // the lower figure, so the cells never run past the bottom.
    if (x > textureWidth - cellWidth) {
      x = 2;
      y += cellHeight + gapY;
    }
  }
}

FontGlyphCell* FontGlyphCache::Fill(FontGlyph* glyph, int64_t frameStamp, bool antialias) {
  if (back == nullptr || texture == nullptr || texture->cpu == nullptr) return nullptr;
  FontGlyphCell* cell = back;
  // Move the back cell to the front.
  if (cell != front) {
    back = cell->towardFront;
    back->towardBack = nullptr;
    cell->towardFront = nullptr;
    cell->towardBack = front;
    front->towardFront = cell;
    front = cell;
  }
  if (cell->glyph != nullptr) {
    // Vertices queued this frame may still sample the old glyph.
    if (cell->frameStamp == frameStamp) FlushBatch();
    // The evicted glyph is marked as having no cell through its position alone; the font's own
    // cells entry is not touched here. Fill compares the frame stamp but does not write it.
    cell->glyph->x = cell->glyph->y = -1;
  }
  // The cell keeps this pointer, so the glyph must not move in memory while it holds the cell.
  cell->glyph = glyph;
  glyph->x = int16_t(cell->x);
  glyph->y = int16_t(cell->y);
  const int stride = texture->width;
  const int right = std::min(cell->x + cellWidth, texture->width), bottom = std::min(cell->y + cellHeight, texture->height);
  // The whole cell is wiped, since a smaller glyph would otherwise leave parts of the old one
  // around it. If rendering fails, the glyph keeps this blank cell.
  for (int y = cell->y; y < bottom; ++y)
    std::fill(texture->cpu + size_t(y) * stride + cell->x, texture->cpu + size_t(y) * stride + right, kClearPixel);
  FT_Face f = static_cast<FT_Face>(face);
  const bool rendered = FT_Load_Char(f, glyph->code, FT_LOAD_DEFAULT) == 0 &&
                        FT_Render_Glyph(f->glyph, antialias ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) == 0;
  if (rendered && copiedMode(f->glyph->bitmap.pixel_mode)) {
    const FT_Bitmap& b = f->glyph->bitmap;
    // Rows between the top of the line and the bitmap: ascender 960 and bearing 640 give 5. The
    // horizontal bearing is not applied, because the glyph's offset carries it and the bitmap
    // starts at the cell's left edge.
    const int top = ceil26(ascender - f->glyph->metrics.horiBearingY);
    // A bitmap larger than its cell (bearing above the ascender, wider than
    // the max advance) is clipped to the cell.
    for (int r = 0; r < int(b.rows); ++r) {
      const int ty = cell->y + top + r;
      if (top + r < 0 || ty >= bottom) continue;
      const uint8_t* row = b.buffer + ptrdiff_t(r) * b.pitch;  // the pitch steps one row down
      uint32_t* out = texture->cpu + size_t(ty) * stride;
      for (int c = 0; c < int(b.width) && cell->x + c < right; ++c)
        out[cell->x + c] = kClearPixel | uint32_t(coverageAt(b, row, c)) << 24;
    }
  }
  // The full cell is sent and not just the bitmap, so the wiped pixels reach the texture too.
  GR_D3D_UploadTextureRect(texture, cell->x, cell->y, cellWidth, cellHeight);
  return cell;
}
