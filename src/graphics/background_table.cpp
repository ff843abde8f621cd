// The background table (records and names by index), the BGND chunk reader
// and the table operations game code reaches: adds from files and URLs,
// replacement, assignment, duplication, deletion and lookups.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/file_sandbox.h"
#include "base/http_start.h"
#include "data/ds_ids.h"
#include "graphics/background.h"
#include "graphics/texture_page.h"

BackgroundUrlHooks g_BackgroundUrlHooks;

namespace {

// Slot has no destructor, so dropping one from the vector frees nothing; freeSlot must run first.
// In return, the vector can copy slots as it grows without freeing anything twice.
struct Slot {
  CBackground* background = nullptr;  // owned; null: an empty slot
  char* name = nullptr;               // owned UTF-8 text, may be null
};

// The static inside the function is built on first use, so the table also works for calls made
// during start-up. A Slot reference taken from it goes stale once Background_Create grows the
// vector, while the CBackground pointers stay good.
std::vector<Slot>& table() {
  static std::vector<Slot> t;
  return t;
}

// Both pointers are set back to null, so the slot counts as empty and can be freed again without
// harm.
void freeSlot(Slot& s) {
  delete s.background;
  s.background = nullptr;
  delete[] s.name;
  s.name = nullptr;
}

// The text must not be null. The copy comes from new[], to match the delete[] in freeSlot, and n +
// 1 takes the terminator along.
char* copyText(const char* text) {
  const size_t n = std::strlen(text);
  char* out = new char[n + 1];
  std::memcpy(out, text, n + 1);
  return out;
}

bool inTable(int32_t index) { return index >= 0 && size_t(index) < table().size(); }

uint32_t readU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

bool loadFail(uint32_t slot, uint32_t offset, const char* what) {
  g_OutputConsole->Output("BGND: background %u, record at offset %u: %s\n", slot, offset, what);
  return false;
}

constexpr uint32_t kRecordBytes = 64;

// A NUL-terminated text lying wholly inside the image.
bool textInside(const uint8_t* image, size_t imageSize, uint32_t offset) {
  // The order of the tests matters: imageSize - offset would wrap round if the offset were past
  // the end. Offset 0 counts as no text.
  return offset != 0 && offset < imageSize && std::memchr(image + offset, 0, imageSize - offset) != nullptr;
}

bool isUrl(const char* name) { return std::strncmp(name, "http://", 7) == 0 || std::strncmp(name, "https://", 8) == 0; }

// Background_URLLoaded unpacks the same bits when the download ends, so both must change together.
// Transparent and preload without smooth give 1 | 4 = 5.
int32_t flagBits(bool transparent, bool smooth, bool preload) {
  return (transparent ? 1 : 0) | (smooth ? 2 : 0) | (preload ? 4 : 0);
}

// Whether a readable file of that name exists in the save area or the game
// folder, resolving to a path of at most 1024 bytes.
bool fileReadable(const char* name) {
  // The save area wins: once a file is there, the game folder is not tried, even if the save path
  // is too long.
  if (LoadSave_SaveFileExists(name)) return LoadSave_ResolveSavePath(name).size() < 1024;
  if (LoadSave_BundleFileExists(name)) return LoadSave_ResolveBundlePath(name).size() < 1024;
  return false;
}

// A slot's background, made when the slot is empty.
CBackground* ensure(int32_t index) {
  // The index must be inside the table, which callers check first. The name is left alone, so a
  // slot refilled after a deletion has a null name and Background_Find does not see it.
  Slot& s = table()[size_t(index)];
  if (s.background == nullptr) s.background = new CBackground();
  return s.background;
}

void startUrl(const char* url, int32_t index, int32_t flags) {
  Http_Used = 1;  // a failed request prints its error line
  if (g_BackgroundUrlHooks.startGet != nullptr) g_BackgroundUrlHooks.startGet(url, index, flags);
}

}  // namespace

// Loading is all or nothing: the old table goes first, and one bad record empties the new one
// again. The chunk holds a count, then that many 32-bit offsets counted from the start of the
// image, not of the chunk.
bool Background_Load(const uint8_t* image, size_t imageSize, uint32_t chunkOffset, uint32_t chunkLength,
                     bool layerFormat) {
  Background_FreeAll();
  // The sum is taken in 64 bits, because two large 32-bit values could wrap and seem to fit.
  const uint64_t chunkEnd = uint64_t(chunkOffset) + chunkLength;
  if (image == nullptr || chunkEnd > imageSize || chunkLength < 4) {
    g_OutputConsole->Output("BGND: chunk at offset %u, length %u, does not fit the game data (%zu bytes)\n",
                            chunkOffset, chunkLength, imageSize);
    return false;
  }
  const uint32_t count = readU32(image + chunkOffset);
  // Dividing the space avoids an overflow in count * 4. A chunk of 12 bytes has room for (12 - 4)
  // / 4 = 2 offsets, so a count of 3 is refused.
  if ((chunkLength - 4) / 4 < count) {
    g_OutputConsole->Output("BGND: %u record offsets do not fit the chunk's %u bytes\n", count, chunkLength);
    return false;
  }
  std::vector<Slot>& t = table();
  t.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t offset = readU32(image + chunkOffset + 4 + 4 * uint64_t(i));
    // A zero offset leaves an empty slot, so the later backgrounds keep their indices.
    if (offset == 0) continue;
    bool ok = false;
    if (offset < chunkOffset || uint64_t(offset) + kRecordBytes > chunkEnd || offset % 4 != 0) {
      loadFail(i, offset, "the record does not lie inside the chunk");
    } else {
      const uint8_t* r = image + offset;
      const uint32_t nameOffset = readU32(r), entryOffset = readU32(r + 16);
      int32_t version, framesPerTile, tileCount;
      std::memcpy(&version, r + 20, 4);
      std::memcpy(&framesPerTile, r + 44, 4);
      std::memcpy(&tileCount, r + 48, 4);
      // An entry offset of 0 is allowed and means no page entry; only a non-zero offset that finds
      // none fails the load.
      TPageEntry* entry = entryOffset != 0 ? GR_PageEntryAt(entryOffset) : nullptr;
      const bool withTiles = layerFormat && version >= 2;
      // The 64-bit product cannot overflow: even the largest one, times 4 and added to the
      // record's end, stays below 2^64. With 10 tiles of 3 frames, 30 words or 120 bytes must fit
      // behind the 64-byte record. Negative counts are refused before the cast to unsigned.
      const int64_t frameWords = int64_t(tileCount) * int64_t(framesPerTile);
      if (!textInside(image, imageSize, nameOffset)) {
        loadFail(i, offset, "the name does not lie inside the game data");
      } else if (entryOffset != 0 && entry == nullptr) {
        loadFail(i, offset, "the page entry does not lie inside the game data");
      } else if (withTiles && (tileCount < 0 || framesPerTile < 0 ||
                               uint64_t(offset) + kRecordBytes + uint64_t(frameWords) * 4 > chunkEnd)) {
        loadFail(i, offset, "the tile count and frames per tile run past the end of the chunk");
      } else {
        ok = true;
        t[i].background = new CBackground();
        t[i].background->LoadFromData(r, entry, withTiles);
        t[i].name = copyText(reinterpret_cast<const char*>(image + nameOffset));
      }
    }
    if (!ok) {
      Background_FreeAll();
      return false;
    }
  }
  return true;
}

void Background_FreeAll() {
  for (Slot& s : table()) freeSlot(s);
  table().clear();
  table().shrink_to_fit();
}

void Background_Quit() { Background_FreeAll(); }

void Background_DeleteAll() { Background_FreeAll(); }

void Background_InitTextures() {
  for (Slot& s : table()) {
    if (s.background == nullptr) continue;
    s.background->RecreateTexture();
    s.background->MakeOwnPageEntry();
  }
}

void Background_ReleaseAllTextures() {
  for (Slot& s : table())
    if (s.background != nullptr) s.background->ReleaseTexture();
}

// New backgrounds go at the end and never into an emptied slot, so an index held by game code does
// not come to mean another background. The name carries the index: the first one in an empty table
// is "__newbackground0".
int32_t Background_Create() {
  const int32_t index = int32_t(table().size());
  char name[32];
  std::snprintf(name, sizeof name, "__newbackground%d", index);
  table().push_back(Slot{new CBackground(), copyText(name)});
  return index;
}

// A URL gets its index at once, with an empty background that Background_URLLoaded fills later.
// For a file, the index tells only that it was readable, since the result of the load is not
// looked at.
int32_t Background_Add(const char* name, bool transparent, bool smooth, bool preload) {
  if (name == nullptr) return -1;
  if (isUrl(name)) {
    const int32_t index = Background_Create();
    startUrl(name, index, flagBits(transparent, smooth, preload));
    return index;
  }
  // Testing before Background_Create keeps an unreadable file from adding a slot.
  if (!fileReadable(name)) return -1;
  const int32_t index = Background_Create();
  Background_Data(index)->LoadFromFile(name, transparent, smooth, preload, !transparent);
  return index;
}

int32_t Background_AddAlpha(const char* name, bool preload) {
  if (name == nullptr || !fileReadable(name)) return -1;
  const int32_t index = Background_Create();
  Background_Data(index)->LoadFromFile(name, true, false, preload, true);
  return index;
}

// True means a file was loaded during the call. A URL therefore gives false even though its
// request was started.
bool Background_Replace(int32_t index, const char* name, bool transparent, bool smooth, bool preload) {
  if (!inTable(index) || name == nullptr) return false;
  if (isUrl(name)) {
    // The slot must hold a background by the time the data arrives, or Background_URLLoaded skips
    // the decoding.
    ensure(index);
    startUrl(name, index, flagBits(transparent, smooth, preload));
    return false;
  }
  if (!fileReadable(name)) return false;
  return ensure(index)->LoadFromFile(name, transparent, smooth, preload, !transparent);
}

bool Background_ReplaceAlpha(int32_t index, const char* name, bool preload) {
  if (!inTable(index) || name == nullptr || !fileReadable(name)) return false;
  ensure(index)->LoadFromFile(name, true, false, preload, true);
  return true;
}

// The source must exist, but the target needs only an index inside the table, so this can fill a
// deleted slot again.
bool Background_Assign(int32_t target, int32_t source) {
  if (!Background_Exists(source) || !inTable(target)) return false;
  ensure(target)->Assign(*Background_Data(source));
  return true;
}

int32_t Background_Duplicate(int32_t index) {
  if (!Background_Exists(index)) return -1;
  const int32_t copy = Background_Create();
  CBackground* b = Background_Data(copy);
  b->Assign(*Background_Data(index));
  b->ReadBackPixels();
  return copy;
}

// The slot stays in the table as an empty one, so no other index shifts.
bool Background_Delete(int32_t index) {
  if (!Background_Exists(index)) return false;
  freeSlot(table()[size_t(index)]);
  return true;
}

bool Background_Exists(int32_t index) { return inTable(index) && table()[size_t(index)].background != nullptr; }

// Null covers both an index outside the table and an empty slot. The table keeps ownership, so the
// pointer dies with the slot's content.
CBackground* Background_Data(int32_t index) { return inTable(index) ? table()[size_t(index)].background : nullptr; }

// The match is exact, including case, and the lowest index wins when names repeat.
int32_t Background_Find(const char* name) {
  if (name == nullptr) return -1;
  const std::vector<Slot>& t = table();
  for (size_t i = 0; i < t.size(); ++i)
    if (t[i].background != nullptr && t[i].name != nullptr && std::strcmp(t[i].name, name) == 0) return int32_t(i);
  return -1;
}

// The result points at the slot's own text and must not be kept past a deletion or reload.
const char* Background_GetName(int32_t index) {
  if (!Background_Exists(index)) return "<undefined>";
  const char* name = table()[size_t(index)].name;
  return name != nullptr ? name : "<undefined>";
}

// Empty slots are counted too, so this is the upper bound for indices, not the number of
// backgrounds.
int32_t Background_Count() { return int32_t(table().size()); }

int Background_URLLoaded(const char* url, int32_t index, int32_t flags, int32_t httpStatus, const uint8_t* data,
                         int32_t size, int32_t* mapId) {
  // The map's status follows the bytes, not the HTTP code: a 404 with a body reports status 0 but
  // is not decoded below.
  const bool arrived = data != nullptr && size > 0;
  *mapId = DsMap_CreateFromPairs(4, "filename", 0.0, url != nullptr ? url : "", "id", double(index), nullptr,
                                 "http_status", double(httpStatus), nullptr, "status", arrived ? 0.0 : -1.0, nullptr);
  // The slot is checked again because the background may have been deleted while the request ran.
  if (httpStatus == 200 && arrived && Background_Exists(index)) {
    const bool transparent = (flags & 1) != 0, smooth = (flags & 2) != 0, preload = (flags & 4) != 0;
    Background_Data(index)->DecodeImage(url, data, size_t(size), transparent, smooth, preload, !transparent);
  }
  return 60;
}
