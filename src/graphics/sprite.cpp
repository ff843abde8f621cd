/*
 * Fills CSprite records from the game data image or from a byte stream and keeps them in one
 * process-wide table, where a slot's position is the sprite's index. On the game data path,
 * Sprite_Load checks the chunk and the names, then LoadFromData reads a fixed header and hands
 * over to a payload loader chosen by kind; offsets, counts and lengths are tested before the bytes
 * behind them are used. The stream path decodes images and masks directly into the record.
 * Sprite_InitTextures comes after loading and must make textures before page entries, because the
 * entries copy the texture ids. The table owns its sprites and their name texts, and each record
 * merely borrows a pointer to its name.
 */
#include "graphics/sprite.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "base/console.h"
#include "base/mem_alloc.h"
#include "graphics/image_limits.h"
#include "graphics/platform_bitmap.h"
#include "graphics/sprite_services.h"
#include "graphics/stream_checks.h"

namespace {

// Bounded little-endian reads over the game data image: every read checks
// that its bytes lie inside the image.
class DataReader {
 public:
  // Keeps a reference to the view, so the view must outlive the reader. The position may start
  // past the end; Has then refuses every read.
  DataReader(const GameDataView& data, size_t position) : m_data(data), m_position(position) {}
  bool U32(uint32_t* value) {
    // A failed read leaves both the position and the caller's value as they were, which is why
    // callers preset their variables.
    if (!Has(4)) return false;
    const uint8_t* p = m_data.base + m_position;
    *value = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
             static_cast<uint32_t>(p[3]) << 24;
    m_position += 4;
    return true;
  }
  bool I32(int32_t* value) {
    uint32_t u = 0;
    if (!U32(&u)) return false;
    *value = static_cast<int32_t>(u);
    return true;
  }
  bool F32(float* value) {
    uint32_t u = 0;
    if (!U32(&u)) return false;
    // Copies the bits, so the word is taken as a float's representation and not converted from an
    // integer.
    std::memcpy(value, &u, 4);
    return true;
  }
  // The first test keeps the subtraction from wrapping, and comparing n with the bytes left avoids
  // a sum that could overflow. With size 100 and position 96, Has(4) holds and Has(5) does not; at
  // position 101 the first test already fails.
  bool Has(size_t n) const { return m_position <= m_data.size && n <= m_data.size - m_position; }
  bool Skip(size_t n) {
    if (!Has(n)) return false;
    m_position += n;
    return true;
  }
  size_t Position() const { return m_position; }
  const uint8_t* Here() const { return m_data.base + m_position; }

 private:
  const GameDataView& m_data;
  size_t m_position;
};

// The result is false in every case, so a loader can report and give up in one return statement.
bool fail(int index, size_t offset, const char* what) {
  g_OutputConsole->Output("SPRT: sprite %d, record at offset %zu: %s\n", index, offset, what);
  return false;
}

// A NUL-terminated text that starts and ends inside the image.
bool textAt(const GameDataView& data, uint32_t offset, const char** text) {
  // Offset 0 counts as no text. The search below is limited to the bytes left in the image, so an
  // unterminated text is refused instead of being read past the end.
  if (offset == 0 || offset >= data.size) return false;
  const void* end = std::memchr(data.base + offset, '\0', data.size - offset);
  if (end == nullptr) return false;
  *text = reinterpret_cast<const char*>(data.base + offset);
  return true;
}

// sprites and names run in parallel: the same index in both is one slot, and code that grows or
// shrinks one must do the same to the other. The raw sprite pointers are owned here. Names sit
// behind unique_ptr so that the characters CSprite::name points at stay put when the vector
// reallocates.
struct SpriteTable {
  std::vector<CSprite*> sprites;
  std::vector<std::unique_ptr<std::string>> names;
  // Exact names to index; the first sprite entered under a name keeps it.
  std::unordered_map<std::string, int> nameMap;
};

SpriteTable& spriteTable() {
  static SpriteTable table;
  return table;
}

// The map entry goes only when it is this slot's: the first sprite entered
// under a name keeps it.
void forgetName(SpriteTable& table, int index) {
  // Reads the slot's name, so it has to run before that name is reset or popped.
  const auto& name = table.names[static_cast<size_t>(index)];
  if (!name) return;
  const auto it = table.nameMap.find(*name);
  // If slots 3 and 7 share a name, the map holds 3. Forgetting 7 leaves the entry alone;
  // forgetting 3 erases it, and slot 7 does not take it over.
  if (it != table.nameMap.end() && it->second == index) table.nameMap.erase(it);
}

int s_loadingIndex = -1;  // the slot being read, for messages

// The distance is taken in 64-bit steps and held to INT32_MAX: a record's
// origin may lie anywhere, and its difference with the size does not fit an
// int for origins near the ends of the range.
int cornerDistanceCeil(int64_t dx, int64_t dy) {
  const float fx = static_cast<float>(dx);
  const float fy = static_cast<float>(dy);
  const double d = std::ceil(double(std::sqrt(fx * fx + fy * fy)));
  // The limit is tested while the value is still a double, because converting one outside the
  // range of int is undefined.
  return d < double(INT32_MAX) ? static_cast<int>(d) : INT32_MAX;
}

}  // namespace

// Subtracting the floor leaves a fraction that is not negative even when a is. For a = -3 and b =
// 8 the quotient is -0.375, its floor -1, the fraction 0.625 and the result 5.
float Sprite_FloatWrap(float a, float b) {
  if (b <= 0.0f) return a;
  const float q = a / b;
  return (q - std::floor(q)) * b;
}

// The in-class initialisers have run by now, so the kind is bitmap and both data pointers are
// null: Clear finds nothing to release.
CSprite::CSprite() { Clear(); }

CSprite::~CSprite() { Clear(); }

// Releases what the sprite holds, then restores defaults. The order matters: the kind decides
// whether vector data is freed, so it is reset last, and texture ids must be handed back before
// their list is emptied. Index and name are reset too, so whoever calls this on a sprite in the
// table has to set them again.
void CSprite::Clear() {
  if (kind == kSpriteVector || vectorData != nullptr) Sprite_Kinds().FreeVectorData(*this);
  if (skeleton != nullptr) Sprite_Kinds().FreeSkeleton(*this);
  ownedPageEntries.clear();
  ownsPageEntries = false;
  pageEntryOffsets.clear();
  images.clear();
  FreeTextures();
  textures.clear();
  FreeMasks();
  masks.clear();
  // Masks packed in the game data belong to the frames just dropped.
  packedMaskCount = 0;
  packedMasks = nullptr;
  packedMaskBytes = 0;
  frameCount = 0;
  bboxLeft = bboxTop = bboxRight = bboxBottom = 0;
  width = 1;
  height = 1;
  transparent = true;
  smooth = false;
  preload = true;
  precise = true;
  bboxMode = 0;
  originX = originY = 0;
  name = nullptr;
  index = 0;
  kind = kSpriteBitmap;
}

int CSprite::WrapFrame(int frame) const {
  if (frameCount <= 0) return 0;
  // The remainder takes the sign of the dividend, hence the correction below. With 4 frames, frame
  // 9 gives 1, and frame -1 gives -1 + 4 = 3.
  int f = frame % frameCount;
  if (f < 0) f += frameCount;
  return f;
}

// Owned records take precedence over game data offsets. The frame is not wrapped here, and an
// offset of 0 means the frame has no entry. A pointer to an owned record holds only until
// ownedPageEntries next changes.
TPageEntry* CSprite::PageEntry(int frame) {
  if (frame < 0) return nullptr;
  if (ownsPageEntries) {
    return static_cast<size_t>(frame) < ownedPageEntries.size() ? &ownedPageEntries[static_cast<size_t>(frame)] : nullptr;
  }
  if (static_cast<size_t>(frame) >= pageEntryOffsets.size() || pageEntryOffsets[static_cast<size_t>(frame)] == 0) {
    return nullptr;
  }
  return Sprite_Graphics().PageEntryAt(pageEntryOffsets[static_cast<size_t>(frame)]);
}

// Takes the farthest of the four corners, rounded up so that the circle covers the whole frame.
// For a 32 x 32 sprite with origin 0, 0 the distances are 0, 32, 32 and 45.25 rounded up, giving
// 46. Run it again after a change of size or origin.
void CSprite::ComputeCullRadius() {
  const int64_t w = width;
  const int64_t h = height;
  const int64_t ox = originX;
  const int64_t oy = originY;
  cullRadius = std::max({cornerDistanceCeil(ox, oy), cornerDistanceCeil(w - ox, oy), cornerDistanceCeil(ox, h - oy),
                         cornerDistanceCeil(w - ox, h - oy)});
}

bool CSprite::LoadFromData(const GameDataView& data, uint32_t offset, bool layerFormat) {
  Clear();
  const int slot = s_loadingIndex;
  DataReader r(data, offset);
  uint32_t nameOffset = 0, transparentWord = 0, smoothWord = 0, preloadWord = 0, preciseWord = 0;
  // Fifteen 4-byte words make up the 60 bytes. This one test covers them all, so the results of
  // the header reads below are not checked.
  if (!r.Has(60)) return fail(slot, offset, "the 60-byte record header runs past the end of the game data");
  // Read to step past the word; Sprite_Load has already followed this offset to the name.
  r.U32(&nameOffset);
  r.I32(&width);
  r.I32(&height);
  // The record stores the edges as left, right, bottom, top, which differs from the order of the
  // fields in the class. These reads must keep the stored order.
  r.I32(&bboxLeft);
  r.I32(&bboxRight);
  r.I32(&bboxBottom);
  r.I32(&bboxTop);
  r.U32(&transparentWord);
  r.U32(&smoothWord);
  r.U32(&preloadWord);
  r.I32(&bboxMode);
  r.U32(&preciseWord);
  r.I32(&originX);
  r.I32(&originY);
  r.I32(&frameCount);
  transparent = transparentWord != 0;
  smooth = smoothWord != 0;
  preload = preloadWord != 0;
  precise = preciseWord != 0;
  // Bounding the size here keeps the later mask size products small. Zero passes, since a sprite
  // without masks may have an empty size.
  if (width < 0 || height < 0 || width > GR_MaxImageSide || height > GR_MaxImageSide) {
    char what[96];
    std::snprintf(what, sizeof what, "size %d x %d is outside 0 .. %d", width, height, GR_MaxImageSide);
    width = height = 0;
    return fail(slot, offset, what);
  }

  // A count of -1 is a marker and not a count: version and kind words follow, and in the layer
  // format also the playback speed and its type. Any other value belongs to the short record,
  // which is a bitmap sprite with that many frames.
  if (frameCount == -1) {
    uint32_t version = 0;
    uint32_t kindWord = 0;
    if (!r.U32(&version) || !r.U32(&kindWord)) return fail(slot, offset, "the version and kind words are cut short");
    kind = static_cast<int32_t>(kindWord);
    if (layerFormat) {
      uint32_t type = 0;
      if (!r.F32(&playbackSpeed) || !r.U32(&type)) return fail(slot, offset, "the playback speed is cut short");
      speedType = static_cast<int32_t>(type);
    }
    // Replaces the marker. In the layer format, a zero here makes LoadBitmapPayload read the real
    // count from the payload.
    frameCount = 0;
  } else {
    kind = kSpriteBitmap;
  }
  switch (kind) {
    case kSpriteBitmap:
      return LoadBitmapPayload(data, r.Position(), layerFormat);
    case kSpriteVector:
      return LoadVectorPayload(data, r.Position());
    case kSpriteSkeleton:
      return LoadSkeletonPayload(data, r.Position());
    default:
      return true;  // unknown kinds read no payload
  }
}

// Reads, in order, a frame count where the layer format left it open, one page entry offset per
// frame, the mask count and the packed masks. No pixels are decoded: frames stay as offsets and
// masks as a pointer into the image. The bounding box from the header stands.
bool CSprite::LoadBitmapPayload(const GameDataView& data, size_t at, bool layerFormat) {
  const int slot = s_loadingIndex;
  DataReader r(data, at);
  if (frameCount < 0) return fail(slot, at, "negative frame count");
  if (layerFormat && frameCount == 0) {
    int32_t count = 0;
    if (!r.I32(&count) || count < 0) return fail(slot, at, "frame count missing or negative");
    frameCount = count;
  }
  // Tested before the resize, so a bad count is refused before it can ask for a huge allocation.
  if (!r.Has(static_cast<size_t>(frameCount) * 4)) return fail(slot, r.Position(), "frame offsets run past the end");
  pageEntryOffsets.resize(static_cast<size_t>(frameCount));
  for (uint32_t& entry : pageEntryOffsets) {
    r.U32(&entry);
    // The whole entry must fit, not just its first byte. Offset 0 is let through as a frame
    // without an entry.
    if (entry != 0 && (entry > data.size || data.size - entry < sizeof(TPageEntry))) {
      // The reader has moved past the word, so 4 is taken off to report where the bad offset
      // itself is stored.
      return fail(slot, r.Position() - 4, "frame page entry lies outside the game data");
    }
  }
  int32_t maskCount = 0;
  if (!r.I32(&maskCount) || maskCount < 0) return fail(slot, r.Position(), "mask count missing or negative");
  if (maskCount > 0) {
    if (!GR_ImageSizeOk(width, height)) return fail(slot, at, "masks of a sprite whose size is not 1 .. 16384");
    // Each mask row is padded to whole bytes. A width of 20 takes (20 + 7) / 8 = 3 bytes, so a
    // height of 10 gives 30 bytes per mask.
    const size_t maskBytes = static_cast<size_t>(height) * ((static_cast<size_t>(width) + 7) / 8);
    // Dividing the bytes left avoids multiplying by a count that has not been checked yet. The
    // size test above keeps the divisor from being zero.
    if (static_cast<size_t>(maskCount) > (data.size - r.Position()) / maskBytes) {
      return fail(slot, r.Position(), "packed masks run past the end of the game data");
    }
    packedMaskCount = maskCount;
    // Points into the game data without copying, so the image must stay in memory for as long as
    // these masks may be read.
    packedMasks = r.Here();
    packedMaskBytes = static_cast<size_t>(maskCount) * maskBytes;
    // Equal counts mean one mask per frame; any other count clears the flag.
    maskPerFrame = maskCount == frameCount;
  } else {
    packedMaskCount = 0;
    packedMasks = nullptr;
    packedMaskBytes = 0;
  }
  ComputeCullRadius();
  return true;
}

bool CSprite::LoadVectorPayload(const GameDataView& data, size_t at) {
  const int slot = s_loadingIndex;
  DataReader r(data, at);
  uint32_t version = 0;
  if (!r.U32(&version)) return fail(slot, at, "vector version missing");
  // Page entries are present from version 8 on. In older data the vector data follows the version
  // word directly.
  if (version >= 8) {
    uint32_t count = 0;
    if (!r.U32(&count) || !r.Has(static_cast<size_t>(count) * 4)) {
      return fail(slot, r.Position(), "vector page entries run past the end");
    }
    pageEntryOffsets.resize(count);
    for (uint32_t& entry : pageEntryOffsets) {
      r.U32(&entry);
      if (entry != 0 && (entry > data.size || data.size - entry < sizeof(TPageEntry))) {
        return fail(slot, r.Position() - 4, "vector page entry lies outside the game data");
      }
    }
  }
  readFromGameData = true;
  // The record gives no length here, so LoadVector is handed everything up to the end of the game
  // data. A failure is logged but not returned: the sprite keeps its slot and Sprite_Load carries
  // on with the next one.
  if (!Sprite_Kinds().LoadVector(*this, r.Here(), data.size - r.Position())) {
    g_OutputConsole->Output("SPRT: sprite %d: vector data not read\n", slot);
  }
  return true;
}

bool CSprite::LoadSkeletonPayload(const GameDataView& data, size_t at) {
  const int slot = s_loadingIndex;
  DataReader r(data, at);
  uint32_t unused = 0, jsonLength = 0, atlasLength = 0, pngLength = 0, pageWidth = 0, pageHeight = 0;
  if (!r.U32(&unused) || !r.U32(&jsonLength) || !r.U32(&atlasLength) || !r.U32(&pngLength) || !r.U32(&pageWidth) ||
      !r.U32(&pageHeight)) {
    return fail(slot, at, "skeleton header cut short");
  }
  // The JSON, atlas and PNG blocks lie back to back, so one test of their sum covers all three and
  // each start follows from the length before it.
  const size_t total = static_cast<size_t>(jsonLength) + atlasLength + pngLength;
  if (!r.Has(total)) return fail(slot, r.Position(), "skeleton texts run past the end of the game data");
  const char* json = reinterpret_cast<const char*>(r.Here());
  const char* atlas = json + jsonLength;
  const uint8_t* png = reinterpret_cast<const uint8_t*>(atlas + atlasLength);
  // With this count WrapFrame leaves frames 0 to 2147483646 unchanged. Nothing may be sized by it,
  // which is why CreateTextures leaves skeleton sprites out.
  frameCount = 2147483647;
  // As with vector data, a failure is logged and the sprite still takes its slot.
  if (!Sprite_Kinds().LoadSkeleton(*this, json, jsonLength, atlas, atlasLength, png, pngLength, pageWidth,
                                   pageHeight)) {
    g_OutputConsole->Output("SPRT: sprite %d: skeleton data not read\n", slot);
  }
  return true;
}

void CSprite::ComputeBoundingBox() {
  // Comes before the early returns because the radius depends on size and origin, not on the box
  // mode.
  ComputeCullRadius();
  // A manual box belongs to whoever set it, so it is left untouched.
  if (bboxMode == 2) return;
  if (!transparent || bboxMode == 1) {
    bboxLeft = 0;
    bboxTop = 0;
    bboxRight = width - 1;
    bboxBottom = height - 1;
    return;
  }
  if (frameCount <= 0) {
    bboxLeft = bboxTop = bboxRight = bboxBottom = 0;
    return;
  }
  if (kind == kSpriteVector) {
    RectI box;
    // When no bounds come back, the stored box stays.
    if (Sprite_Kinds().VectorBounds(*this, -1, &box)) {
      bboxLeft = box.left;
      bboxTop = box.top;
      bboxRight = box.right;
      bboxBottom = box.bottom;
    }
    return;
  }
  if (kind != kSpriteBitmap || images.empty()) return;  // no images to scan: the stored box stands
  // Starts inside out so that the first image's bounds replace it. For 32 x 32 it begins as 31,
  // 31, 0, 0; frames with bounds 4, 6, 20, 25 and 10, 2, 28, 15 then give 4, 2, 28, 25.
  RectI box{width - 1, height - 1, 0, 0};
  for (const auto& image : images) {
    if (!image) continue;
    const RectI b = image->OpaqueBounds();
    box.left = std::min(box.left, b.left);
    box.top = std::min(box.top, b.top);
    box.right = std::max(box.right, b.right);
    box.bottom = std::max(box.bottom, b.bottom);
  }
  bboxLeft = box.left;
  bboxTop = box.top;
  bboxRight = box.right;
  bboxBottom = box.bottom;
}

// Setting each id to -1 makes a second call harmless, which Clear relies on when textures were
// already freed. The list keeps its length.
void CSprite::FreeTextures() {
  for (int& id : textures) {
    if (id >= 0) Sprite_Graphics().TextureFree(id);
    id = -1;
  }
}

void CSprite::CreateTextures() {
  // Old textures go first, or their ids would be lost when the list is refilled below.
  FreeTextures();
  // A skeleton sprite's frame count (2147483647) counts poses, not images:
  // its textures are its atlas pages.
  if (HasGameDataPageEntries() || kind == kSpriteSkeleton) return;
  // One place per frame, so a frame without an image keeps -1 and later frames keep their numbers.
  textures.assign(static_cast<size_t>(std::max(frameCount, 0)), -1);
  for (size_t i = 0; i < textures.size() && i < images.size(); ++i) {
    if (!images[i]) continue;
    textures[i] = Sprite_Graphics().TextureFromBitmap(images[i].get());
    if (preload && textures[i] >= 0) Sprite_Graphics().TexturePrefetch(textures[i]);
  }
}

// Gives each image an entry that covers it whole. Run it after CreateTextures, and again whenever
// textures are remade, because the texture id is copied into the entry. Sprites that use game data
// entries are left alone.
void CSprite::CreatePageEntries() {
  if (HasGameDataPageEntries()) return;
  ownedPageEntries.clear();
  for (size_t i = 0; i < images.size(); ++i) {
    TPageEntry e{};
    const int16_t w = images[i] ? static_cast<int16_t>(images[i]->GetWidth()) : 0;
    const int16_t h = images[i] ? static_cast<int16_t>(images[i]->GetHeight()) : 0;
    e.sourceWidth = e.targetWidth = e.boundingWidth = w;
    e.sourceHeight = e.targetHeight = e.boundingHeight = h;
    e.texture = static_cast<int16_t>(i < textures.size() ? textures[i] : -1);
    ownedPageEntries.push_back(e);
  }
  ownsPageEntries = true;
}

// The frame is wrapped, so any number is accepted. Game data sprites answer with an offset and
// others with a texture id, even when they own page entries. With no frames, or for the vector
// kind, both fields keep their "none" values.
CSprite::TextureRef CSprite::GetTexture(int frame) const {
  TextureRef ref;
  if (kind == kSpriteVector || frameCount <= 0) return ref;
  const size_t f = static_cast<size_t>(WrapFrame(frame));
  if (HasGameDataPageEntries()) {
    if (f < pageEntryOffsets.size()) ref.pageEntryOffset = pageEntryOffsets[f];
  } else if (f < textures.size()) {
    ref.textureId = textures[f];
  }
  return ref;
}

// Unlike GetTexture, this does not wrap: a frame outside the range gives a default box. Page
// entries are asked before images, so once CreatePageEntries has run the box comes from the entry
// and not from a scan of the opaque pixels.
RectI CSprite::GetFrameBoundingBox(int frame) const {
  RectI box;
  if (frame < 0 || frame >= frameCount) return box;
  if (kind == kSpriteVector) {
    Sprite_Kinds().VectorBounds(*this, frame, &box);
    return box;
  }
  if (HasPageEntries()) {
    // PageEntry is not const because it hands out a writable record; here the record is only read.
    TPageEntry* e = const_cast<CSprite*>(this)->PageEntry(frame);
    if (e != nullptr) box = {e->targetX, e->targetY, e->targetX + e->sourceWidth, e->targetY + e->sourceHeight};
    return box;
  }
  if (static_cast<size_t>(frame) < images.size() && images[static_cast<size_t>(frame)]) {
    box = images[static_cast<size_t>(frame)]->OpaqueBounds();
  }
  return box;
}

// Works from decoded images, so a sprite whose frames exist just as game data page entries gives
// null. Frames are not wrapped.
TBitmap* CSprite::GetFrameBitmap(int frame) const {
  if (kind != kSpriteBitmap || frame < 0 || static_cast<size_t>(frame) >= images.size() || frame >= frameCount) {
    return nullptr;
  }
  return images[static_cast<size_t>(frame)] ? images[static_cast<size_t>(frame)]->ToTBitmap() : nullptr;
}

// Accepts the same frames as GetFrameBitmap; the difference is the conversion asked of the image.
TBitmap* CSprite::GetFrameBitmapRGB(int frame) const {
  if (kind != kSpriteBitmap || frame < 0 || static_cast<size_t>(frame) >= images.size() || frame >= frameCount) {
    return nullptr;
  }
  return images[static_cast<size_t>(frame)] ? images[static_cast<size_t>(frame)]->ToTBitmap24() : nullptr;
}

// Values outside 0 to 2 are ignored. Switching to manual keeps the current box, because
// ComputeBoundingBox returns before changing it, so it serves as the starting point for
// SetBoundingBox.
void CSprite::SetBoundingBoxMode(int mode) {
  if (mode < 0 || mode > 2 || mode == bboxMode) return;
  bboxMode = mode;
  ComputeBoundingBox();
}

void CSprite::SetBoundingBox(const RectI& rect) {
  // In the other modes the box is derived, and the next ComputeBoundingBox would overwrite a value
  // set here.
  if (bboxMode != 2) return;
  bboxLeft = rect.left;
  bboxTop = rect.top;
  bboxRight = rect.right;
  bboxBottom = rect.bottom;
}

void CSprite::SetPrecise(bool value) {
  if (value == precise) return;
  precise = value;
  if (kind == kSpriteBitmap) BuildMasks();
}

// Adds frames to images without clearing first, so it expects a new sprite, as
// Sprite_LoadFromStream gives it. Version 542 stores size, box and flags but no masks; version 800
// stores the origin, the frames and the masks, and the rest is derived. On failure the sprite is
// left partly filled.
bool CSprite::LoadFromStream(ByteStream& stream) {
  int32_t version = 0;
  if (!Stream_ReadInt(stream, &version)) return false;
  if (version == 542) {
    int32_t v[14];
    for (int32_t& value : v) {
      if (!Stream_ReadInt(stream, &value)) return false;
    }
    width = v[0];
    height = v[1];
    bboxLeft = v[2];
    bboxRight = v[3];
    bboxBottom = v[4];
    bboxTop = v[5];
    transparent = v[6] != 0;
    smooth = v[7] != 0;
    preload = v[8] != 0;
    bboxMode = v[9];
    precise = v[10] != 0;
    originX = v[11];
    originY = v[12];
    frameCount = v[13];
  } else if (version == 800) {
    if (!Stream_ReadInt(stream, &originX) || !Stream_ReadInt(stream, &originY) || !Stream_ReadInt(stream, &frameCount)) return false;
  } else {
    return false;
  }
  // Every frame record takes at least one word: a count beyond what remains is bad.
  if (frameCount < 0 || static_cast<size_t>(frameCount) > Stream_Remaining(stream) / 4) return false;
  for (int i = 0; i < frameCount; ++i) {
    bool ok = false;
    std::unique_ptr<CBitmap32> frame(CBitmap32::FromStream(stream, &ok));
    // Success is judged by the flag and not by the pointer. A null frame with the flag set is
    // still added, so that image positions match frame numbers.
    if (!ok) return false;
    images.push_back(std::move(frame));
  }
  // No masks are stored in this version, so they are built from the frames. The box came from the
  // header and stays; only the radius is missing.
  if (version == 542) {
    BuildMasks();
    ComputeCullRadius();
    return true;
  }
  // Version 800 has no size of its own, so the first valid image supplies it. This has to happen
  // before the masks are read, since they are allocated by width and height.
  for (const auto& image : images) {
    if (image && image->IsValid()) {
      width = image->GetWidth();
      height = image->GetHeight();
      break;
    }
  }
  int32_t perFrame = 0;
  if (!Stream_ReadInt(stream, &perFrame)) return false;
  maskPerFrame = perFrame != 0;
  // Without the flag, a single mask serves all frames.
  const int maskCount = maskPerFrame ? frameCount : 1;
  masks.assign(static_cast<size_t>(maskCount), {});
  for (int i = 0; i < maskCount; ++i) {
    if (!LoadMaskFromStream(i, stream)) return false;
  }
  masksBuilt = maskCount > 0;
  ComputeBoundingBox();
  return true;
}

// The caller must have sized masks already; this fills one place in it.
bool CSprite::LoadMaskFromStream(int maskIndex, ByteStream& stream) {
  if (maskIndex < 0 || static_cast<size_t>(maskIndex) >= masks.size()) return false;
  int32_t version = 0;
  if (!Stream_ReadInt(stream, &version)) return false;
  if (version != 800) return true;  // the mask stays empty
  int32_t w = 0, h = 0;
  if (!Stream_ReadInt(stream, &w) || !Stream_ReadInt(stream, &h) || w < 0 || h < 0) return false;
  for (int i = 0; i < 4; ++i) {
    int32_t skipped = 0;
    if (!Stream_ReadInt(stream, &skipped)) return false;
  }
  // Each mask value takes a 4-byte word, so 100 x 100 needs 40000 bytes left. The product is
  // formed in 64 bits, where two int sizes cannot overflow it.
  if (static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > Stream_Remaining(stream) / 4) return false;
  // The mask takes the sprite's frame size; values outside it are read and dropped.
  std::vector<uint8_t>& mask = masks[static_cast<size_t>(maskIndex)];
  const bool sized = GR_ImageSizeOk(width, height);
  mask.assign(sized ? static_cast<size_t>(width) * height : 0, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int32_t value = 0;
      if (!Stream_ReadInt(stream, &value)) return false;
      // For a 16 x 16 sprite and a stored mask of 20 x 10, columns 16 to 19 are dropped and rows
      // 10 to 15 stay 0. Pixel 3, 2 lands at 2 * 16 + 3 = 35.
      if (sized && x < width && y < height) mask[static_cast<size_t>(y) * width + x] = value != 0 ? 1 : 0;
    }
  }
  return true;
}

// ---- the table ----

bool Sprite_Load(const GameDataView& data, uint32_t chunkOffset, uint32_t chunkLength, bool layerFormat) {
  SpriteTable& table = spriteTable();
  if (data.base == nullptr || chunkOffset > data.size || chunkLength > data.size - chunkOffset || chunkLength < 4) {
    g_OutputConsole->Output("SPRT: chunk at offset %u, length %u, does not fit the game data (%zu bytes)\n",
                            chunkOffset, chunkLength, data.size);
    return false;
  }
  // The view keeps the image's base, so offsets stay absolute, but ends with the chunk. A chunk at
  // 1000 of length 200 gives a size of 1200. Records and names are read through the full view
  // instead.
  const GameDataView chunk{data.base, static_cast<size_t>(chunkOffset) + chunkLength};
  DataReader r(chunk, chunkOffset);
  uint32_t count = 0;
  r.U32(&count);
  // Tested before the old table is freed, so a chunk refused up to this point leaves the loaded
  // sprites in place.
  if (!r.Has(static_cast<size_t>(count) * 4)) {
    g_OutputConsole->Output("SPRT: %u slot offsets do not fit the chunk's %u bytes\n", count, chunkLength);
    return false;
  }
  // Slot i is sprite index i: the table is the chunk's alone.
  Sprite_FreeAll();
  table.sprites.resize(count, nullptr);
  table.names.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t offset = 0;
    r.U32(&offset);
    // An empty slot stays null but keeps its number, so later indexes do not shift.
    if (offset == 0) continue;
    const int slot = static_cast<int>(i);
    const char* text = nullptr;
    uint32_t nameOffset = 0;
    DataReader nameReader(data, offset);
    // The name is resolved before the sprite is created, so a failure here has no sprite to
    // delete.
    if (!nameReader.U32(&nameOffset) || !textAt(data, nameOffset, &text)) {
      fail(slot, offset, "the name offset does not lead to a terminated text in the game data");
      return false;
    }
    auto* sprite = new CSprite();
    s_loadingIndex = slot;
    const bool ok = sprite->LoadFromData(data, offset, layerFormat);
    s_loadingIndex = -1;
    // Slots read before the bad one remain in the table; the caller learns of the failure from the
    // result.
    if (!ok) {
      delete sprite;
      return false;
    }
    table.sprites[static_cast<size_t>(slot)] = sprite;
    table.names[static_cast<size_t>(slot)] = std::make_unique<std::string>(text);
    // emplace does not overwrite, so with duplicate names the lowest slot stays the one
    // Sprite_Find returns.
    table.nameMap.emplace(*table.names[static_cast<size_t>(slot)], slot);
    // Index and name are set after loading because LoadFromData begins with Clear, which would
    // wipe them.
    sprite->index = slot;
    sprite->name = table.names[static_cast<size_t>(slot)]->c_str();
  }
  return true;
}

// An index out of range and an empty slot both give null, so callers need a single test.
CSprite* Sprite_Data(int index) {
  SpriteTable& table = spriteTable();
  if (index < 0 || static_cast<size_t>(index) >= table.sprites.size()) return nullptr;
  return table.sprites[static_cast<size_t>(index)];
}

bool Sprite_Exists(int index) { return Sprite_Data(index) != nullptr; }

int Sprite_Find(const char* name) {
  if (name == nullptr) return -1;
  const auto& map = spriteTable().nameMap;
  const auto it = map.find(name);
  return it == map.end() ? -1 : it->second;
}

// The text belongs to the table and is valid until the slot's name is replaced or removed.
const char* Sprite_GetName(int index) {
  if (!Sprite_Exists(index)) return "<undefined>";
  const auto& name = spriteTable().names[static_cast<size_t>(index)];
  return name ? name->c_str() : "<undefined>";
}

// Counts slots, including empty ones, so it is a loop limit and not the number of sprites.
int Sprite_Count() { return static_cast<int>(spriteTable().sprites.size()); }

int Sprite_AppendSlot(CSprite* sprite, bool enterName) {
  SpriteTable& table = spriteTable();
  const int index = static_cast<int>(table.sprites.size());
  char name[256];
  // The number is the new slot's index: with five slots present, the next is "__newsprite5".
  std::snprintf(name, sizeof name, "__newsprite%d", index);
  table.sprites.push_back(sprite);
  table.names.push_back(std::make_unique<std::string>(name));
  if (enterName) table.nameMap.emplace(*table.names.back(), index);
  return index;
}

// Completes what Sprite_AppendSlot and Sprite_FillSlot leave open: they store the pointer but do
// not write the index or name into the record.
void Sprite_NameSlot(int index, bool enterName) {
  SpriteTable& table = spriteTable();
  CSprite* sprite = Sprite_Data(index);
  const auto& name = table.names[static_cast<size_t>(index)];
  if (sprite == nullptr || !name) return;
  if (enterName) table.nameMap.emplace(*name, index);
  sprite->index = index;
  sprite->name = name->c_str();
}

void Sprite_FillSlot(int index, CSprite* sprite) {
  SpriteTable& table = spriteTable();
  if (index < 0 || static_cast<size_t>(index) >= table.sprites.size()) {
    // Ownership passes on the call even when the index is bad, so the caller must not use the
    // sprite afterwards.
    delete sprite;
    return;
  }
  delete table.sprites[static_cast<size_t>(index)];
  table.sprites[static_cast<size_t>(index)] = sprite;
  // A name already there is kept, so a lookup that led to this slot still does. A default name is
  // made for an emptied slot and is not entered in the map.
  if (!table.names[static_cast<size_t>(index)]) {
    char name[256];
    std::snprintf(name, sizeof name, "__newsprite%d", index);
    table.names[static_cast<size_t>(index)] = std::make_unique<std::string>(name);
  }
}

void Sprite_DropLastSlot() {
  SpriteTable& table = spriteTable();
  if (table.sprites.empty()) return;
  // Must come before the pops, since it looks the name up by index.
  forgetName(table, static_cast<int>(table.sprites.size()) - 1);
  delete table.sprites.back();
  table.sprites.pop_back();
  table.names.pop_back();
}

bool Sprite_EmptySlot(int index) {
  SpriteTable& table = spriteTable();
  CSprite* sprite = Sprite_Data(index);
  if (sprite == nullptr) return false;
  sprite->Clear();
  delete sprite;
  table.sprites[static_cast<size_t>(index)] = nullptr;
  // Needs the name, so it precedes the reset below.
  forgetName(table, index);
  table.names[static_cast<size_t>(index)].reset();
  return true;
}

void Sprite_FreeAll() {
  SpriteTable& table = spriteTable();
  for (CSprite* sprite : table.sprites) delete sprite;
  table.sprites.clear();
  table.names.clear();
  table.nameMap.clear();
}

void Sprite_InitTextures() {
  for (CSprite* sprite : spriteTable().sprites) {
    if (sprite == nullptr) continue;
    sprite->CreateTextures();
    sprite->CreatePageEntries();
  }
}

// Records and images stay, so Sprite_InitTextures can make the textures again and renew the ids
// held in owned page entries.
void Sprite_FreeAllTextures() {
  for (CSprite* sprite : spriteTable().sprites) {
    if (sprite != nullptr) sprite->FreeTextures();
  }
}

void Sprite_ShutdownHook() {}

void Sprite_Shutdown() {
  SpriteTable& table = spriteTable();
  table.names.clear();
  for (CSprite* sprite : table.sprites) {
    if (sprite == nullptr) continue;
    // Leaves the ids at -1, so the destructor's own call frees nothing twice.
    sprite->FreeTextures();
    delete sprite;
  }
  table.sprites.clear();
  // The name map is left as it is; its keys are its own copies.
}

// The old table is freed before anything is read, so even a bad header leaves it empty.
// Sprite_Load, by contrast, checks its chunk first.
bool Sprite_LoadFromStream(ByteStream& stream) {
  Sprite_FreeAll();
  SpriteTable& table = spriteTable();
  int32_t version = 0;
  int32_t count = 0;
  if (!Stream_ReadInt(stream, &version) || (version != 400 && version != 800)) return false;
  if (!Stream_ReadInt(stream, &count) || count < 0 || static_cast<size_t>(count) > Stream_Remaining(stream) / 4) return false;
  for (int i = 0; i < count; ++i) {
    // Version 800 keeps each slot in its own zlib block.
    std::unique_ptr<ByteStream> block;
    // Lets the code below read either version: the shared stream for 400, the unpacked block for
    // 800. The block is released at the end of each pass.
    ByteStream* slot = &stream;
    if (version == 800) {
      block.reset(Stream_ReadCompressed(stream));
      if (!block) return false;
      slot = block.get();
    }
    int32_t exists = 0;
    if (!Stream_ReadInt(*slot, &exists)) return false;
    // Both lists grow before the slot is known to be filled, which keeps them parallel and lets
    // empty slots hold their number.
    table.sprites.push_back(nullptr);
    table.names.emplace_back();
    if (exists == 0) continue;
    int32_t nameLength = 0;
    if (!Stream_PeekLength(*slot, &nameLength)) return false;
    char* name = slot->ReadText();
    const std::string text = name != nullptr ? name : "";
    MemFree(name);
    auto* sprite = new CSprite();
    // Stored before its frames are read, so after a failed read the table still owns the sprite
    // and Sprite_FreeAll will delete it. Index and name can also be set early, because
    // CSprite::LoadFromStream does not call Clear.
    table.sprites.back() = sprite;
    table.names.back() = std::make_unique<std::string>(text);
    table.nameMap.emplace(*table.names.back(), i);
    sprite->index = i;
    sprite->name = table.names.back()->c_str();
    if (!sprite->LoadFromStream(*slot)) return false;
  }
  return true;
}
