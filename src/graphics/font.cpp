/*
 * Builds bitmap fonts from a sprite's frames, embedded images, a game data record or a saved
 * stream, and answers glyph and width queries on them. Each loader resets the font, fills the
 * glyph list and then calls FinishGlyphs, because FindGlyph is a binary search by code. The pixels
 * come from the sprite, from a page entry, from a texture the font owns, or from a glyph cache
 * that FindGlyph fills on demand. With a cache, cells runs parallel to glyphs by index, so neither
 * may be reordered or resized alone.
 */
#include "graphics/font.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/byte_stream.h"
#include "base/console.h"
#include "base/embedded_images.h"
#include "base/mem_alloc.h"
#include "graphics/font_cache.h"
#include "graphics/platform_bitmap.h"
#include "graphics/sprite.h"
#include "graphics/stream_checks.h"
#include "graphics/texture_page.h"
#include "render/texture.h"
#include "vm/utf8_text.h"

FontHooks g_FontHooks;

namespace {

constexpr int kFallbackCode = 9647;  // U+25AF, drawn for characters without a glyph
constexpr int kDebugTextureWidth = 256, kDebugTextureHeight = 128;

// Without a frame counter hook the time stays 0, so every cell gets the same stamp.
int64_t currentFrame() { return g_FontHooks.frameCounter != nullptr ? g_FontHooks.frameCounter() : 0; }

// Little-endian reads inside [start, end) of the game data; each gives false
// when the value does not lie wholly inside.
struct ChunkReader {
  // Offsets count from base, the start of the file, and not from start, which is only the lower
  // limit.
  const uint8_t* base;
  size_t start, end;
  // Comparing n with end - at avoids the overflow that at + n could have; at <= end is tested
  // first so that the subtraction cannot wrap.
  bool Has(size_t at, size_t n) const { return at >= start && at <= end && n <= end - at; }
  bool U32(size_t at, uint32_t* v) const {
    if (!Has(at, 4)) return false;
    const uint8_t* p = base + at;
    *v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    return true;
  }
  bool I32(size_t at, int32_t* v) const {
    uint32_t u = 0;
    if (!U32(at, &u)) return false;
    *v = int32_t(u);
    return true;
  }
  bool I16(size_t at, int16_t* v) const {
    if (!Has(at, 2)) return false;
    *v = int16_t(uint16_t(base[at] | base[at + 1] << 8));
    return true;
  }
  bool F32(size_t at, float* v) const {
    uint32_t u = 0;
    if (!U32(at, &u)) return false;
    std::memcpy(v, &u, 4);
    return true;
  }
  // A NUL-terminated text starting at `at`.
  bool Text(size_t at, const char** out) const {
    if (!Has(at, 1)) return false;
    // The search stops at end, so a text without its NUL is refused. The result points into the
    // data and is not a copy.
    const void* nul = std::memchr(base + at, 0, end - at);
    if (nul == nullptr) return false;
    *out = reinterpret_cast<const char*>(base + at);
    return true;
  }
};

// Returns false so that a loader can report and leave in one statement; why may be null.
bool failWith(std::string* why, std::string text) {
  if (why != nullptr) *why = std::move(text);
  return false;
}

}  // namespace

CFontBV::CFontBV() = default;

CFontBV::~CFontBV() { Reset(); }

void CFontBV::Reset() {
  name.clear();
  fileData.clear();
  fileData.shrink_to_fit();
  // The cache goes before ReleaseTexture, which then only has the texture id left to free. The
  // cells follow at once, as they hold pointers that the cache handed out.
  cache.reset();  // the FreeType face with the cells
  cells.clear();
  glyphs.clear();
  ReleaseTexture();
  coverageMap.clear();
  coverageMap.shrink_to_fit();
  // pageEntry may point at this entry or at one from the game data, so only the owned one is
  // destroyed and the pointer is just cleared.
  ownedPageEntry.reset();
  pageEntry = nullptr;
  size = 12;
  bold = italic = 0;
  charset = 0;
  antialias = 0;
  first = 32;
  last = 128;
  sprite = -1;
  mapWidth = mapHeight = 0;
  scaleX = scaleY = 1;
  inset = 0;
  lineHeight = 0;
}

void CFontBV::ReleaseTexture() {
  // Only an id held in texture is freed. InitDebug leaves it at -1, so the caller's debug texture
  // outlives the font.
  if (texture >= 0) GR_Texture_Free(texture);
  texture = -1;
  if (cache) {
    // The cache's texture went with the id: its cells no longer hold glyphs.
    cache->textureId = -1;
    cache->texture = nullptr;
  }
}

// bits 0-15 first; 16-23 charset when non-zero; 24-31 antialias + 1 when non-zero.
void CFontBV::ApplyRangeWord(uint32_t range) {
  // For example 0x02010020 gives first 32, charset 1 and antialias 1. A zero byte leaves its field
  // as it was.
  first = int32_t(range & 0xFFFF);
  if ((range >> 16 & 0xFF) != 0) charset = int32_t(range >> 16 & 0xFF);
  if ((range >> 24) != 0) antialias = int32_t(range >> 24) - 1;
}

// Sorts by code (stable, so equal codes keep their order) and takes the
// line height as the largest glyph height.
void CFontBV::FinishGlyphs() {
  std::stable_sort(glyphs.begin(), glyphs.end(),
                   [](const FontGlyph& a, const FontGlyph& b) { return a.code < b.code; });
  lineHeight = 0;
  for (const FontGlyph& g : glyphs) lineHeight = std::max<int32_t>(lineHeight, g.height);
}

// Finding a glyph also renders it into the cache when needed. An unknown code is looked up once
// more as the fallback character; if that is absent too, the result is null and the recursion
// ends. The pointer leads into the glyph list and dies when the list changes.
FontGlyph* CFontBV::FindGlyph(int code) {
  int low = 0, high = int(glyphs.size()) - 1, found = -1;
  while (low <= high) {
    const int middle = low + (high - low) / 2;
    const int c = glyphs[size_t(middle)].code;
    if (c == code) {
      found = middle;
      break;
    }
    if (c < code) low = middle + 1; else high = middle - 1;
  }
  if (found < 0) return code == kFallbackCode ? nullptr : FindGlyph(kFallbackCode);
  FontGlyph* g = &glyphs[size_t(found)];
  if (cache) {
    const int64_t now = currentFrame();
    // The pair -1, -1 marks a glyph that has no place in the cache texture yet.
    if (g->x == -1 && g->y == -1) cells[size_t(found)] = cache->Fill(g, now, antialias != 0);
    // A glyph left without a cell (a cache with no cells) stays uncached at
    // -1, -1: it measures but draws nothing.
    FontGlyphCell* cell = cells[size_t(found)];
    // The cell is stamped only while it still belongs to this glyph. The test compares addresses,
    // so moving the glyph list would break it.
    if (cell != nullptr && cell->glyph == g) cell->frameStamp = now;
  }
  return g;
}

// Goes through FindGlyph, so measuring also fills the cache, and a missing character counts with
// the fallback's shift.
int CFontBV::GlyphShift(int code) {
  const FontGlyph* g = FindGlyph(code);
  return g != nullptr ? g->shift : 0;
}

// A plain sum of shifts: kerning pairs are not applied and a line break is measured like any other
// character.
int CFontBV::TextWidth(const uint16_t* text) {
  if (text == nullptr) return 0;
  int width = 0;
  for (; *text != 0; ++text) width += GlyphShift(*text);
  return width;
}

// The page entry wins over the owned texture when both are set, as they are after InitBuiltin.
int32_t CFontBV::GetTexture() const { return pageEntry != nullptr ? GR_PageEntry_Handle(pageEntry) : texture; }

void CFontBV::InitFromSprite(int spriteIndex, const char* text, int proportional, int separation) {
  Reset();
  CSprite* s = Sprite_Data(spriteIndex);
  if (s == nullptr) return;
  sprite = spriteIndex;
  std::vector<uint16_t> codes;
  for (const char* p = text != nullptr ? text : ""; *p != 0;) codes.push_back(UTF8_Decode(&p));
  const bool hasSpace = std::find(codes.begin(), codes.end(), uint16_t(32)) != codes.end();
  // Characters and frames pair up one to one, and whichever list is longer loses its tail.
  size_t n = std::min<size_t>(size_t(std::max(s->frameCount, 0)), codes.size());
  const bool addedSpace = !hasSpace;
  // The space goes right after the last character that has a frame. With 3 frames and the text
  // "abcd" the codes become a, b, c, space, d, and n grows to 4, so d gets no glyph.
  if (addedSpace) codes.insert(codes.begin() + ptrdiff_t(n), uint16_t(32));
  if (addedSpace) ++n;
  int widest = -999;
  for (size_t j = 0; j < n; ++j) {
    FontGlyph g;
    g.code = codes[j];
    g.width = int16_t(j);  // the frame index
    g.height = int16_t(s->height);
    int left = 0, right = s->width;
    // Proportional spacing trims a frame to its used columns. With targetX 3, targetWidth 10 and
    // separation 2, left is 3 and right 13, giving offset -3 and shift 12. The added space has no
    // frame and skips this.
    if (int(j) < s->frameCount && proportional == 1) {
      TPageEntry* e = s->kind != kSpriteVector ? s->PageEntry(int(j)) : nullptr;
      if (e != nullptr) {
        left = e->targetX;
        right = left + e->targetWidth;
      } else {
        const RectI box = s->GetFrameBoundingBox(int(j));
        left = box.left;
        right = box.right;
      }
    }
    g.offset = int16_t(-left);
    g.shift = int16_t(right - left + separation);
    if (g.code != 32) widest = std::max(widest, int(g.shift));
    glyphs.push_back(std::move(g));
  }
  // The added space becomes as wide as the widest other glyph. This must precede FinishGlyphs,
  // whose sort moves it away from index n - 1.
  if (addedSpace) glyphs[n - 1].shift = int16_t(widest);
  FinishGlyphs();
  first = glyphs.empty() ? first : glyphs.front().code;
  // Counts glyphs, not codes: for the codes 32, 65 and 66 first is 32 and last is 35.
  last = first + int32_t(glyphs.size());
}

void CFontBV::InitDebug(int textureId) {
  Reset();
  name = "debug";
  size = 10;
  first = kDebugFontFirst;
  last = kDebugFontLast;
  antialias = 3;
  inset = 0.5f;
  for (int code = kDebugFontFirst; code <= kDebugFontLast; ++code) {
    DebugFontGlyph d{};
    if (!EmbeddedImages_DebugGlyph(code, &d)) continue;
    FontGlyph g;
    g.code = uint16_t(code);
    g.x = d.x;
    g.y = d.y;
    g.width = d.width;
    g.height = d.height;
    g.shift = d.width;
    glyphs.push_back(std::move(g));
  }
  FinishGlyphs();
  // One entry spanning the whole image lets GetTexture answer through pageEntry, while texture
  // stays unset.
  ownedPageEntry = std::make_unique<TPageEntry>(TPageEntry{0, 0, kDebugTextureWidth, kDebugTextureHeight, 0, 0,
                                                           kDebugTextureWidth, kDebugTextureHeight, kDebugTextureWidth,
                                                           kDebugTextureHeight, int16_t(textureId)});
  pageEntry = ownedPageEntry.get();
  mapWidth = kDebugTextureWidth;
  mapHeight = kDebugTextureHeight;
}

void CFontBV::InitBuiltin() {
  Reset();
  const BuiltinFontDataRecord& d = BuiltinFontData;
  // The texture owns the block it is made from: hand it a copy of ours.
  auto* block = static_cast<uint8_t*>(QB_ALLOC(d.pngSize));
  std::memcpy(block, d.png, d.pngSize);
  const int id = GR_Texture_CreateFromData(block, d.pngSize, false);
  const TextureEntry* entry = GR_Texture_Entry(id);
  // With no entry for the id the size becomes 0, and the glyph metrics are still loaded.
  const int16_t w = entry != nullptr ? entry->width : 0, h = entry != nullptr ? entry->height : 0;
  texture = id;  // owned: released with the font
  ownedPageEntry = std::make_unique<TPageEntry>(TPageEntry{0, 0, w, h, 0, 0, w, h, w, h, int16_t(id)});
  pageEntry = ownedPageEntry.get();
  name = d.typeface;
  size = d.size;
  bold = d.bold != 0;
  italic = d.italic != 0;
  ApplyRangeWord(d.range);
  last = d.last;
  mapWidth = w;
  mapHeight = h;
  scaleX = d.scaleX;
  scaleY = d.scaleY;
  for (int32_t i = 0; i < d.glyphCount; ++i) {
    const BuiltinFontGlyph& b = d.glyphs[i];
    FontGlyph g;
    g.code = uint16_t(b.code);
    g.x = b.x;
    g.y = b.y;
    g.width = b.width;
    g.height = b.height;
    g.shift = b.shift;
    g.offset = b.offset;
    g.pairs.assign(b.pairs, b.pairs + b.pairCount);
    glyphs.push_back(std::move(g));
  }
  FinishGlyphs();
}

// The record and glyph offsets are absolute file offsets. The name is assigned last, so after a
// failure it is empty although other fields may already be set.
bool CFontBV::LoadFromData(const FontDataView& data, size_t recordOffset, size_t chunkStart, size_t chunkEnd,
                           std::string* why) {
  Reset();
  const ChunkReader r{data.base, chunkStart, std::min(chunkEnd, data.size)};
  const size_t at = recordOffset;
  uint32_t typefaceOffset = 0, range = 0, entryOffset = 0;
  int32_t boldWord = 0, italicWord = 0, count = 0;
  const char* typeface = nullptr;
  // 44 bytes cover the fixed words up to the glyph count, so the reads below cannot fail and their
  // results are not tested.
  if (!r.Has(at, 44)) return failWith(why, "the record does not fit the chunk");
  r.U32(at + 4, &typefaceOffset);
  r.I32(at + 8, &size);
  r.I32(at + 12, &boldWord);
  r.I32(at + 16, &italicWord);
  r.U32(at + 20, &range);
  r.I32(at + 24, &last);
  r.U32(at + 28, &entryOffset);
  r.F32(at + 32, &scaleX);
  r.F32(at + 36, &scaleY);
  r.I32(at + 40, &count);
  // Names live in the string pool, outside the chunk: they only have to lie
  // inside the file.
  const ChunkReader file{data.base, 0, data.size};
  if (!file.Text(typefaceOffset, &typeface)) return failWith(why, "the typeface name lies outside the file");
  if (entryOffset != 0) {
    pageEntry = GR_PageEntryAt(entryOffset);
    if (pageEntry == nullptr) return failWith(why, "the page entry offset " + std::to_string(entryOffset) +
                                                   " names no page entry");
  }
  // The sign is tested before the cast to size_t, and the whole offset table must fit before any
  // memory is reserved for count glyphs.
  if (count < 0 || !r.Has(at + 44, size_t(count) * 4))
    return failWith(why, "its " + std::to_string(count) + " glyph offsets do not fit the chunk");
  bold = boldWord != 0;
  italic = italicWord != 0;
  ApplyRangeWord(range);
  if (pageEntry != nullptr) {
    mapWidth = pageEntry->sourceWidth;
    mapHeight = pageEntry->sourceHeight;
  }
  glyphs.reserve(size_t(count));
  for (int32_t i = 0; i < count; ++i) {
    uint32_t g = 0;
    r.U32(at + 44 + size_t(i) * 4, &g);
    FontGlyph glyph;
    int16_t v[8];
    // A glyph is eight 16-bit values, the last being its pair count, followed by 4 bytes per pair:
    // with 3 pairs it takes 16 + 12 = 28 bytes.
    bool ok = g != 0 && r.Has(g, 16);
    for (int k = 0; ok && k < 8; ++k) ok = r.I16(g + size_t(k) * 2, &v[k]);
    if (!ok) return failWith(why, "glyph " + std::to_string(i) + " at offset " + std::to_string(g) +
                                      " does not fit the chunk");
    if (v[7] < 0 || !r.Has(g + 16, size_t(v[7]) * 4))
      return failWith(why, "glyph " + std::to_string(i) + ": its " + std::to_string(v[7]) +
                               " kerning pairs do not fit the chunk");
    // The cast back to unsigned restores codes above 32767: 65281 is read as -255 and becomes
    // 65281 again.
    glyph.code = uint16_t(v[0]);
    glyph.x = v[1];
    glyph.y = v[2];
    glyph.width = v[3];
    glyph.height = v[4];
    glyph.shift = v[5];
    glyph.offset = v[6];
    for (int16_t k = 0; k < v[7]; ++k) {
      FontKernPair p{};
      r.I16(g + 16 + size_t(k) * 4, &p.character);
      r.I16(g + 18 + size_t(k) * 4, &p.amount);
      glyph.pairs.push_back(p);
    }
    // The lookup is a binary search: the chunk must keep them sorted.
    if (!glyphs.empty() && glyph.code <= glyphs.back().code)
      return failWith(why, "glyph " + std::to_string(i) + " (code " + std::to_string(glyph.code) +
                               ") does not follow code " + std::to_string(glyphs.back().code));
    glyphs.push_back(std::move(glyph));
  }
  name = typeface;
  FinishGlyphs();
  return true;
}

bool CFontBV::LoadFromStream(ByteStream& stream) {
  Reset();
  int32_t version = 0;
  if (!Stream_ReadInt(stream, &version) || (version != 540 && version != 800)) return false;
  int32_t length = 0;
  // The text length is checked before ReadString relies on it; peeking leaves it in the stream.
  if (!Stream_PeekLength(stream, &length)) return false;
  char* typeface = nullptr;
  stream.ReadString(&typeface);
  std::string face = typeface != nullptr ? typeface : "";
  MemFree(typeface);
  int32_t v[5] = {};
  for (int32_t& x : v)
    if (!Stream_ReadInt(stream, &x)) return false;
  // The glyph table and the two map sizes take 6144 + 8 = 6152 bytes. Checking them at once lets
  // the ReadInt calls below go untested, and no field has been set yet if it fails.
  if (Stream_Remaining(stream) < 256 * 6 * 4 + 8) return false;
  size = v[0];
  bold = v[1] != 0;
  italic = v[2] != 0;
  ApplyRangeWord(uint32_t(v[3]));
  last = v[4];
  // One glyph per code from 0 to 255, so index and code agree and the order is already sorted.
  glyphs.resize(256);
  for (int i = 0; i < 256; ++i) {
    FontGlyph& g = glyphs[size_t(i)];
    g.code = uint16_t(i);
    int32_t f[6];
    for (int32_t& x : f) x = stream.ReadInt();
    g.x = int16_t(f[0]);
    g.y = int16_t(f[1]);
    g.width = int16_t(f[2]);
    g.height = int16_t(f[3]);
    g.shift = int16_t(f[4]);
    g.offset = int16_t(f[5]);
  }
  const int32_t width = stream.ReadInt(), height = stream.ReadInt();
  // The map must hold exactly what its size says (64-bit: no wrap-around).
  const int64_t wanted = int64_t(width) * int64_t(height);
  // The signs need their own test, since two negative sizes give a positive product: -2 x -8 is
  // 16.
  bool ok = width >= 0 && height >= 0;
  // The versions differ in how the map is stored: 540 has it compressed, 800 as a length and raw
  // bytes.
  if (ok && version == 540) {
    ByteStream* map = Stream_ReadCompressed(stream);
    ok = map != nullptr && map->size == wanted;
    if (ok) coverageMap.assign(map->data, map->data + map->size);
    // The unpacked stream is ours to delete whether or not its size matched.
    if (map != nullptr) map->Delete();
  } else if (ok) {
    ok = Stream_PeekLength(stream, &length) && length == wanted;
    if (ok) {
      // Steps over the length that was only peeked.
      stream.ReadInt();
      coverageMap.resize(size_t(length));
      stream.ReadBytes(coverageMap.data(), length);
    }
  }
  if (!ok) {
    // The metrics are already filled in by now, so they are cleared again.
    Reset();
    return false;
  }
  name = face;
  mapWidth = width;
  // No texture is made here; the kept map and name are what RecreateTexture needs for it.
  mapHeight = height;
  FinishGlyphs();
  return true;
}

void CFontBV::RecreateTexture() {
  ReleaseTexture();
  // A sprite font draws from its sprite, and a font without a name has nothing loaded.
  if (sprite >= 0 || name.empty()) return;
  if (cache) {
    // A FreeType font's texture is its glyph cache. Left without one, the
    // cache would write into the freed texture: it gets a new, empty one,
    // and every cached glyph is rendered again when next drawn.
    void* face = std::exchange(cache->face, nullptr);
    const int side = cache->textureWidth, needed = cache->needed;
    // The old cache is destroyed here. Its face was taken out above and so lives on in the new
    // one.
    cache = std::make_unique<FontGlyphCache>();
    cache->Init(side, face, needed);
    for (FontGlyph& g : glyphs)
      if (g.x != 0 || g.y != 0) g.x = g.y = -1;  // the synthetic space (0, 0) never has a cell
    // The old cells died with their cache. They are nulled rather than removed, to keep one slot
    // per glyph.
    std::fill(cells.begin(), cells.end(), nullptr);
    texture = cache->textureId;
    return;
  }
  // A font without a full coverage map, such as one from the game data, is left with no texture of
  // its own.
  if (mapWidth <= 0 || mapHeight <= 0 || coverageMap.size() < size_t(mapWidth) * size_t(mapHeight)) return;
  texture = GR_Texture_CreateFromAlpha(mapWidth, mapHeight, coverageMap.data());
}

void CFontBV::Copy(const CFontBV& other) {
  // This font is emptied before other is read, so other must be a different font.
  Reset();
  name = other.name;
  size = other.size;
  bold = other.bold;
  italic = other.italic;
  first = other.first;
  last = other.last;
  sprite = other.sprite;
  charset = other.charset;
  antialias = other.antialias;
  lineHeight = other.lineHeight;
  glyphs = other.glyphs;
  if (sprite < 0) {
    mapWidth = other.mapWidth;
    mapHeight = other.mapHeight;
    coverageMap = other.coverageMap;
  }
  // Builds a separate texture, so that freeing either font leaves the other's intact.
  RecreateTexture();
}

void CFontBV::MakePlatformFont(TFont* out) {
  out->SetName(name.c_str());
  out->SetSize(size);
  out->SetStyle((bold != 0 ? TFont::kBold : 0) | (italic != 0 ? TFont::kItalic : 0));
  // The call also changes this font: its line height is 0 afterwards until it is set again.
  lineHeight = 0;
}

// Null and unlisted formats count as 1, so the result is never 0. A row of 64 pixels in format 9
// takes 128 bytes.
int Texture_BytesPerPixel(const Texture* texture) {
  if (texture == nullptr) return 1;
  switch (texture->format) {
    case 6: case 7: case 8: case 10: return 4;
    case 9: case 11: return 2;
    default: return 1;
  }
}
