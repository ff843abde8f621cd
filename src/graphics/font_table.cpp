/*
 * Keeps the runner's fonts in one table, where a font's index is its slot and a parallel list
 * holds the names. Font_Load fills the table from the game data, the add functions append a slot,
 * and the replace functions build a new font and swap it into an existing one. Deleting empties a
 * slot without closing the gap, so the other indexes stay valid. Font_Init empties everything and
 * opens FreeType; loading and quitting both go through it.
 */
#include "graphics/font_table.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/console.h"
#include "graphics/font.h"
#include "graphics/sprite.h"
#include "vm/utf8_text.h"

namespace {

constexpr uint32_t kCharacterTableBytes = 512;  // 256 u16 at the chunk's end

// fonts and names have the same length and share their index. characters points into the game
// data, which must therefore stay in memory while sprite fonts are being added.
struct FontTable {
  std::vector<std::unique_ptr<CFontBV>> fonts;  // null: empty slot
  std::vector<std::unique_ptr<std::string>> names;
  const uint8_t* characters = nullptr;          // the FONT chunk's last 512 bytes, or none
};

FontTable& table() {
  // Built on first use, so it does not depend on the order in which other globals are set up.
  static FontTable t;
  return t;
}

// True for an empty slot as well; Font_Exists is the stricter test.
bool inTable(int index) { return index >= 0 && size_t(index) < table().fonts.size(); }

int append(std::unique_ptr<CFontBV> font) {
  FontTable& t = table();
  const int index = int(t.fonts.size());
  // Room grows by five slots at a time. The fonts are held by pointer, so growth does not move
  // them.
  if (t.fonts.size() == t.fonts.capacity()) {
    t.fonts.reserve(t.fonts.size() + 5);
    t.names.reserve(t.names.size() + 5);
  }
  char name[256];
  // The name comes from the slot index, so the font added at slot 12 is "__newfont12".
  std::snprintf(name, sizeof name, "__newfont%d", index);
  t.fonts.push_back(std::move(font));
  t.names.push_back(std::make_unique<std::string>(name));
  return index;
}

// The replacement is made first, then the old font goes; the name stays.
bool replace(int index, std::unique_ptr<CFontBV> font) {
  if (!inTable(index)) return false;
  table().fonts[size_t(index)] = std::move(font);
  return true;
}

std::unique_ptr<CFontBV> freeTypeFont(const char* file, int size, bool bold, bool italic, int first, int last) {
  auto font = std::make_unique<CFontBV>();
  // A font that failed to load is returned all the same, without glyphs.
  font->InitFreeType(file, size, bold, italic, first, last);
  return font;
}

std::unique_ptr<CFontBV> spriteFont(int sprite, const char* characters, int proportional, int separation) {
  auto font = std::make_unique<CFontBV>();
  font->InitFromSprite(sprite, characters, proportional, separation);
  return font;
}

// The UTF-8 text of the sprite's frame count characters, code(i) for frame i.
template <typename CodeOf>
std::string frameCharacters(int sprite, CodeOf codeOf) {
  const CSprite* s = Sprite_Data(sprite);
  std::string text;
  // A missing sprite gives an empty text.
  for (int i = 0; s != nullptr && i < s->frameCount; ++i) {
    char buffer[4];
    char* cursor = buffer;
    UTF8_Encode(&cursor, codeOf(i));
    // The encoder moves the cursor past the bytes it wrote, and that distance is the length; the
    // buffer has no closing zero.
    text.append(buffer, size_t(cursor - buffer));
  }
  return text;
}

uint32_t tableCode(int first, int i) {
  const FontTable& t = table();
  const int64_t at = int64_t(first) + i;
  // Without a table, or outside 0..255, the position itself is the code, so 300 stays 300. With
  // first 65 and frame 2 the position is 67, read low byte first from bytes 134 and 135. The
  // 64-bit sum cannot overflow.
  if (t.characters == nullptr || at < 0 || at >= 256) return uint32_t(at);
  const uint8_t* p = t.characters + at * 2;
  return uint32_t(p[0] | p[1] << 8);
}

}  // namespace

void Font_Init() {
  int error = 0;
  // A FreeType failure is only logged, and the table is still reset.
  if (!Font_FreeTypeOpen(&error)) g_OutputConsole->Output("Error while initialising FreeType %d\n", error);
  FontTable& t = table();
  t.fonts.clear();
  t.names.clear();
  t.characters = nullptr;
}

bool Font_Load(const FontDataView& data, size_t chunkOffset, uint32_t length) {
  FontTable& t = table();
  // The offset is tested before it is subtracted, so the subtraction cannot wrap.
  if (data.base == nullptr || chunkOffset > data.size || length > data.size - chunkOffset) {
    g_OutputConsole->Output("FONT: chunk at offset %zu, length %u, does not fit the game data (%zu bytes)\n",
                            chunkOffset, length, data.size);
    return false;
  }
  const uint8_t* p = data.base + chunkOffset;
  const uint32_t count = length >= 4 ? uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24) : 0;
  // The count, the record offsets and the closing character table.
  if (length < 4 || uint64_t(count) * 4 + 4 + kCharacterTableBytes > length) {
    g_OutputConsole->Output("FONT: %u record offsets and the %u-byte character table do not fit the chunk's %u bytes\n",
                            count, kCharacterTableBytes, length);
    return false;
  }
  // Up to here a refused chunk leaves the current fonts alone. The reset also clears characters,
  // so it has to come before the pointer is set.
  Font_Init();
  const size_t recordsEnd = chunkOffset + length - kCharacterTableBytes;
  t.characters = data.base + recordsEnd;
  t.fonts.resize(count);
  t.names.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* o = p + 4 + size_t(i) * 4;
    const uint32_t offset = uint32_t(o[0] | o[1] << 8 | o[2] << 16 | uint32_t(o[3]) << 24);
    // Offset 0 leaves an empty slot, which keeps the indexes of the fonts after it.
    if (offset == 0) continue;
    std::string why = "the record does not fit the chunk";
    const char* name = nullptr;
    // Record offsets count from the start of the data, not of the chunk. Four bytes must remain
    // for the name offset read next.
    bool ok = offset >= chunkOffset && offset < recordsEnd && recordsEnd - offset >= 4;
    if (ok) {
      const uint8_t* r = data.base + offset;
      const uint32_t nameOffset = uint32_t(r[0] | r[1] << 8 | r[2] << 16 | uint32_t(r[3]) << 24);
      // The name may lie anywhere in the data, but a zero byte must follow it before the end,
      // since it is copied as a C string below.
      ok = nameOffset < data.size && std::memchr(data.base + nameOffset, 0, data.size - nameOffset) != nullptr;
      if (ok) name = reinterpret_cast<const char*>(data.base + nameOffset);
      else why = "the font's name lies outside the file";
    }
    auto font = std::make_unique<CFontBV>();
    // The limit passed is recordsEnd, which keeps records out of the character table.
    if (ok) ok = font->LoadFromData(data, offset, chunkOffset, recordsEnd, &why);
    if (!ok) {
      g_OutputConsole->Output("FONT: font %u, record at offset %u: %s\n", i, offset, why.c_str());
      // One bad record drops the fonts already read, so loading gives either the whole chunk or an
      // empty table.
      Font_Init();
      return false;
    }
    t.fonts[i] = std::move(font);
    t.names[i] = std::make_unique<std::string>(name);
  }
  return true;
}

void Font_InitTextures() {
  for (auto& f : table().fonts)
    if (f) f->RecreateTexture();
}

void Font_Quit() {
  // Textures are released while the fonts still exist, since Font_Init destroys them.
  for (auto& f : table().fonts)
    if (f) f->ReleaseTexture();
  Font_Init();
}

int Font_Add(const char* file, int size, bool bold, bool italic, int first, int last) {
  return append(freeTypeFont(file, size, bold, italic, first, last));
}

int Font_AddSprite(int sprite, int first, int proportional, int separation) {
  // The codes go through the chunk's character table here, so frame 0 stands for the table's entry
  // at first.
  const std::string text = frameCharacters(sprite, [first](int i) { return tableCode(first, i); });
  return append(spriteFont(sprite, text.c_str(), proportional, separation));
}

int Font_AddSpriteExt(int sprite, const char* characters, int proportional, int separation) {
  return append(spriteFont(sprite, characters, proportional, separation));
}

bool Font_Replace(int index, const char* file, int size, bool bold, bool italic, int first, int last) {
  // Tested before the font is built, so a bad index costs no file reading or rendering set-up.
  if (!inTable(index)) return false;
  return replace(index, freeTypeFont(file, size, bold, italic, first, last));
}

bool Font_ReplaceSprite(int index, int sprite, int first, int proportional, int separation) {
  if (!inTable(index)) return false;
  // Codes run straight on from first, without the character table that Font_AddSprite uses.
  const std::string text = frameCharacters(sprite, [first](int i) { return uint32_t(first + i); });
  return replace(index, spriteFont(sprite, text.c_str(), proportional, separation));
}

bool Font_ReplaceSpriteExt(int index, int sprite, const char* characters, int proportional, int separation) {
  if (!inTable(index)) return false;
  return replace(index, spriteFont(sprite, characters, proportional, separation));
}

bool Font_Delete(int index) {
  if (!Font_Exists(index)) return false;
  // The slot stays in the table and append does not reuse it; only the replace functions can fill
  // it again.
  table().fonts[size_t(index)].reset();
  table().names[size_t(index)].reset();
  return true;
}

bool Font_Exists(int index) { return inTable(index) && table().fonts[size_t(index)] != nullptr; }

// The table keeps ownership, so the pointer is good only until the font is replaced, deleted or
// cleared by Font_Init.
CFontBV* Font_Data(int index) { return inTable(index) ? table().fonts[size_t(index)].get() : nullptr; }

int Font_Find(const char* name) {
  if (name == nullptr) return -1;
  const FontTable& t = table();
  // The comparison is exact, and the lowest index wins when names repeat.
  for (size_t i = 0; i < t.fonts.size(); ++i)
    if (t.fonts[i] && t.names[i] && *t.names[i] == name) return int(i);
  return -1;
}

const char* Font_GetName(int index) {
  if (!Font_Exists(index) || !table().names[size_t(index)]) return "<undefined>";
  return table().names[size_t(index)]->c_str();
}

// Counts slots, empty ones included, so it is the upper bound for indexes and not the number of
// live fonts.
int Font_Count() { return int(table().fonts.size()); }
