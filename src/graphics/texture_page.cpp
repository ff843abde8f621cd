// The texture table, the TXTR, TPAG and EMBI chunks, the white texture and
// the page-entry handle registry.
#include "graphics/texture_page.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <vector>

#include "base/console.h"
#include "base/mem_alloc.h"
#include "graphics/graphics_start_hooks.h"
#include "render/device.h"
#include "render/texture.h"

namespace {

// Slots keep their addresses while the table grows.
std::deque<TextureEntry> s_slots;
// Holds -1 until the white texture exists; a stored id can outlive its slot, so read it through
// GR_WhiteTexture_Id.
int s_whiteId = -1;
// Read only while a render target is being created; changing it leaves existing targets as they
// are.
bool s_surfaceDepth = true;

// Borrowed, not copied or freed here. The remembered TPAG body, the embedded names and the page
// entries all point into it, so it must outlive them.
uint8_t* s_image = nullptr;
size_t s_imageSize = 0;
uint8_t* s_tpag = nullptr;  // body of the remembered TPAG chunk
uint32_t s_tpagCount = 0;

std::vector<EmbeddedImage> s_embedded;

std::vector<TPageEntry*> s_handles;  // handle - base -> entry; null when forgotten
std::unordered_map<const TPageEntry*, int32_t> s_handleOf;

// Copies the bytes because a word in the image need not be 4-byte aligned; the value is taken in
// the machine's own byte order.
uint32_t readU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The offset of `p` inside the game data image, or SIZE_MAX when outside.
size_t offsetInImage(const uint8_t* p) {
  // The end address itself passes, so an accepted offset is at most s_imageSize and the callers'
  // `s_imageSize - at` cannot wrap below zero.
  if (s_image == nullptr || p < s_image || p > s_image + s_imageSize) return SIZE_MAX;
  return size_t(p - s_image);
}

// `bytes` at `offset` lie inside the image.
bool insideImage(uint32_t offset, size_t bytes) {
  // Compares before subtracting, so nothing wraps: in an image of 100 bytes, offset 96 leaves 4
  // and a request for 8 fails. Offset 0 means "none" in these chunks and is refused.
  return offset != 0 && offset <= s_imageSize && s_imageSize - offset >= bytes;
}

// Returns false so that a loader can report and leave in one statement; index -1 stands for the
// chunk as a whole.
bool chunkFail(const char* chunk, int index, size_t offset, const char* what) {
  g_OutputConsole->Output("%s: entry %d at offset %zu: %s\n", chunk, index, offset, what);
  return false;
}

// Counts every slot ever filled and is not reset with the table, so a reused id carries a
// different generation from its earlier owner.
uint32_t s_generations = 0;

// Fills a new slot; the texture's own size gives the texel sizes unless the
// caller names others.
int fillSlot(Texture* texture, int width, int height, float texelWidth, float texelHeight) {
  // GR_Texture_Alloc only finds the slot; it counts as taken once `inUse` is set below, so no
  // other allocation may come in between.
  const int id = GR_Texture_Alloc();
  TextureEntry* e = &s_slots[size_t(id)];
  e->texture = texture;
  e->width = int16_t(width);
  e->height = int16_t(height);
  e->texelWidth = texelWidth;
  e->texelHeight = texelHeight;
  e->inUse = 1;
  e->generation = ++s_generations;
  return id;
}

// A side of 0 or less gives 1.0 instead of a division by zero; a side of 256 gives 0.00390625.
float inverse(int side) { return side > 0 ? 1.0f / float(side) : 1.0f; }

// An image block the back end cannot read keeps a 1 x 1 page, as a page whose
// PNG header cannot be read does, so page numbers and ids stay in step.
int createFromImage(const uint8_t* block, uint32_t length) {
  TextureInfo info{};
  Texture* t = GR_D3D_CreateTextureFromImage(block, length, &info);
  if (t == nullptr) {
    g_OutputConsole->Output("an error occured");
    t = GR_D3D_CreateTexture(1, 1, 0, 0, 6);
    // GR_D3D_CreateTexture is not handed `info`, so it is filled by hand to give the slot a size
    // of 1 x 1.
    info = {1, 1, 32, 6};
  }
  return fillSlot(t, info.width, info.height, inverse(info.width), inverse(info.height));
}

}  // namespace

// Reuses the lowest free slot before growing the table, so ids are not handed out in creation
// order once something has been freed.
int GR_Texture_Alloc() {
  for (size_t i = 0; i < s_slots.size(); ++i) {
    if (!s_slots[i].inUse) return int(i);
  }
  s_slots.emplace_back();
  return int(s_slots.size() - 1);
}

// The common check on ids: negative, past the end or released all give null, and the functions
// below rely on it. The pointer survives growth of the table but not its clearing.
TextureEntry* GR_Texture_Entry(int id) {
  if (id < 0 || size_t(id) >= s_slots.size() || !s_slots[size_t(id)].inUse) return nullptr;
  return &s_slots[size_t(id)];
}

bool GR_Texture_Exists(int id) { return GR_Texture_Entry(id) != nullptr; }

// Null can also mean a slot in use that was filled without a texture.
Texture* GR_Texture_Get(int id) {
  const TextureEntry* e = GR_Texture_Entry(id);
  return e != nullptr ? e->texture : nullptr;
}

int GR_Texture_Count() { return int(s_slots.size()); }

// The share of the texture's width that the image covers: an image 100 wide in a texture 128 wide
// gives 100 / 128 = 0.78125. An unknown id counts as fully covered.
float GR_Texture_GetUVWidth(int id) {
  const TextureEntry* e = GR_Texture_Entry(id);
  return e != nullptr ? float(e->width) * e->texelWidth : 1.0f;
}

float GR_Texture_GetUVHeight(int id) {
  const TextureEntry* e = GR_Texture_Entry(id);
  return e != nullptr ? float(e->height) * e->texelHeight : 1.0f;
}

void GR_Texture_Free(int id) {
  TextureEntry* e = GR_Texture_Entry(id);
  if (e == nullptr) return;
  // A bound render target is kept alive by the back end (it reports the
  // error); the slot is released all the same.
  GR_D3D_FreeTexture(e->texture);
  e->texture = nullptr;
  e->inUse = 0;
}

// Page handles go as well, and numbering starts again from the base, so a handle kept from before
// must not be used afterwards.
void GR_Texture_FreeAll() {
  for (TextureEntry& e : s_slots) {
    if (e.inUse) GR_D3D_FreeTexture(e.texture);
  }
  s_slots.clear();
  s_whiteId = -1;
  s_handles.clear();
  s_handleOf.clear();
}

// Unlike GR_Texture_FreeAll, this hands no texture to GR_D3D_FreeTexture; it only forgets the
// slots.
void GR_Texture_ClearTable() {
  s_slots.clear();
}

// Render targets (no encoded source and no CPU copy) hold pixels only on the
// GPU: flushing them would wipe every surface, the application surface
// included, so only textures that can be made again are flushed.
void GR_Texture_Flush(bool all) {
  // Walks the back end's own list rather than the slots, so textures without an id are reached
  // too. `all` overrides TEX_KEEP_ON_FLUSH.
  for (Texture* t = GR_D3D_GetTextureList(); t != nullptr; t = t->next) {
    if (t->source == nullptr && t->cpu == nullptr) continue;
    if (all || !(t->flags & TEX_KEEP_ON_FLUSH)) GR_D3D_FlushTexture(t);
  }
}

void GR_Texture_Prefetch(int id) {
  if (Texture* t = GR_Texture_Get(id)) GR_D3D_PreloadTexture(t);
}

void GR_Texture_SetPriority(int id, int priority) {
  if (Texture* t = GR_Texture_Get(id)) GR_D3D_SetTexturePriority(t, priority);
}

void GR_Texture_Bind(int id) { GR_D3D_BindTexture(0, GR_Texture_Get(id)); }

// `pixels` must hold the slot's width x height values, which can be fewer than the texture's own
// size.
void GR_Texture_SetPixels(int id, const uint32_t* pixels) {
  const TextureEntry* e = GR_Texture_Entry(id);
  if (e != nullptr) GR_D3D_UpdateTexture(e->texture, 0, e->width, e->height, pixels);
}

int GR_Texture_CreateFromData(const uint8_t* block, uint32_t length, bool) { return createFromImage(block, length); }

int GR_Texture_CreateFromBlock(const uint8_t* block, uint32_t length) { return createFromImage(block, length); }

int GR_Texture_CreateFromPixels(int width, int height, const void* data, uint32_t length) {
  TextureInfo info{};
  Texture* t = nullptr;
  // The length alone tells raw pixels from an encoded image: for 16 x 16, exactly 1024 bytes are
  // raw and any other length goes to the image reader. The product is taken in 64 bits so that
  // large sides cannot wrap to a false match.
  if (width > 0 && height > 0 && uint64_t(length) == uint64_t(width) * uint64_t(height) * 4) {
    t = GR_D3D_CreateTextureFromPixels(static_cast<const uint32_t*>(data), width, height, &info);
  } else {
    t = GR_D3D_CreateTextureFromImage(static_cast<const uint8_t*>(data), length, &info);
  }
  if (t == nullptr) return -1;
  // The slot keeps the caller's size while the texel sizes come from the texture actually made;
  // where they differ, the UV width and height are not 1.
  return fillSlot(t, width, height, inverse(info.width), inverse(info.height));
}

int GR_Texture_CreateFromRGBA(int width, int height, const uint32_t* pixels) {
  if (pixels == nullptr || width <= 0 || height <= 0) return -1;
  return GR_Texture_CreateFromPixels(width, height, pixels, uint32_t(width) * uint32_t(height) * 4);
}

int GR_Texture_CreateFromAlpha(int width, int height, const uint8_t* coverage) {
  if (coverage == nullptr || width <= 0 || height <= 0) return -1;
  Texture* t = GR_D3D_CreateTexture(width, height, 1, 0, 6);
  // The slot is taken before success is known, so the failure path below releases slot and texture
  // together through GR_Texture_Free.
  const int id = fillSlot(t, width, height, t != nullptr ? inverse(t->width) : 1.0f,
                          t != nullptr ? inverse(t->height) : 1.0f);
  const size_t n = size_t(width) * size_t(height);
  uint32_t* pixels = static_cast<uint32_t*>(QB_ALLOC(n * 4));
  // White with the coverage as alpha: coverage 0x80 becomes 0x80FFFFFF.
  for (size_t i = 0; i < n; ++i) pixels[i] = 0xFFFFFFu | uint32_t(coverage[i]) << 24;
  const bool ok = t != nullptr && t->cpu != nullptr && GR_D3D_UpdateTexture(t, 0, width, height, pixels);
  MemFree(pixels);
  if (!ok) {
    GR_Texture_Free(id);
    return -1;
  }
  return id;
}

// The slot takes the texture over: GR_Texture_Free will free it like the others. Texel sizes come
// from the size given, not from the texture.
int GR_Texture_CreateFromTexture(Texture* texture, int width, int height) {
  return fillSlot(texture, width, height, inverse(width), inverse(height));
}

void GR_Texture_SetSurfaceDepth(bool on) { s_surfaceDepth = on; }

int GR_Texture_CreateRenderTarget(int width, int height, bool target, bool depth, int kind) {
  uint32_t flags = 0;
  if (target) {
    // The depth flags are set only for a target; `depth` has no effect on an ordinary texture.
    flags = TEXC_RENDER_TARGET;
    if (depth) flags |= TEXC_DEPTH;
    if (s_surfaceDepth) flags |= TEXC_DEPTH_SWITCH;
  }
  const int format = kind == 1 ? 12 : kind == 2 ? 13 : 6;
  Texture* t = GR_D3D_CreateTexture(width, height, 1, flags, format);
  // With a device the target is made at once, so a size or memory the GL
  // refuses fails here rather than leaving a target without pixels.
  if (target && t != nullptr && GR_D3D_IsDeviceReady()) {
    GR_D3D_CreateTextureGPU(t, -1);
    if (t->gpu == nullptr) {
      // No slot refers to the texture yet, so it has to be freed here directly.
      GR_D3D_FreeTexture(t);
      return -1;
    }
  }
  return fillSlot(t, width, height, t != nullptr ? inverse(t->width) : 1.0f, t != nullptr ? inverse(t->height) : 1.0f);
}

// Checks the slot again because GR_Texture_Free may have released the texture by its id without
// resetting s_whiteId.
int GR_WhiteTexture_Id() { return GR_Texture_Exists(s_whiteId) ? s_whiteId : -1; }

void GR_WhiteTexture_Create() {
  if (GR_WhiteTexture_Id() >= 0) return;
  const uint32_t white = 0xFFFFFFFFu;
  // Four bytes are exactly 1 x 1 x 4, so the value is taken as a raw pixel.
  s_whiteId = GR_Texture_CreateFromPixels(1, 1, &white, 4);
}

void GR_WhiteTexture_Free() {
  GR_Texture_Free(s_whiteId);
  s_whiteId = -1;
}

// Page-entry handles.

bool GR_TextureValue_IsPageHandle(int32_t value) { return value >= GR_PAGE_HANDLE_BASE; }

// Asking again for the same entry gives the same handle. A handle is the base plus the entry's
// place in s_handles, so the third one registered gets base + 2.
int32_t GR_PageEntry_Handle(TPageEntry* entry) {
  if (entry == nullptr) return -1;
  const auto found = s_handleOf.find(entry);
  if (found != s_handleOf.end()) return found->second;
  const int32_t handle = GR_PAGE_HANDLE_BASE + int32_t(s_handles.size());
  s_handles.push_back(entry);
  s_handleOf.emplace(entry, handle);
  return handle;
}

TPageEntry* GR_PageEntry_FromHandle(int32_t value) {
  if (!GR_TextureValue_IsPageHandle(value)) return nullptr;
  const size_t index = size_t(value - GR_PAGE_HANDLE_BASE);
  return index < s_handles.size() ? s_handles[index] : nullptr;
}

// The place is set to null, not erased, as erasing would shift every later handle. Call it before
// an entry's memory is released: otherwise a new entry at the same address would inherit the old
// handle.
void GR_PageEntry_Forget(TPageEntry* entry) {
  const auto found = s_handleOf.find(entry);
  if (found == s_handleOf.end()) return;
  s_handles[size_t(found->second - GR_PAGE_HANDLE_BASE)] = nullptr;
  s_handleOf.erase(found);
}

// Chunks.

void GR_SetGameDataImage(uint8_t* image, size_t size) {
  // Must run before the chunk loaders, which check their offsets against this image. What was
  // remembered from the previous image is dropped because it pointed into that one.
  s_image = image;
  s_imageSize = size;
  s_tpag = nullptr;
  s_tpagCount = 0;
  s_embedded.clear();
}

TPageEntry* GR_PageEntryAt(uint32_t offset) {
  // Entries are used in place as 16-bit fields: an odd offset is refused.
  if (!insideImage(offset, sizeof(TPageEntry)) || (offset & 1) != 0) return nullptr;
  return reinterpret_cast<TPageEntry*>(s_image + offset);
}

// Checks every entry before remembering the chunk, so TXTR_Load can use the entries without
// testing for null. After a failure nothing is remembered.
bool TPAG_Remember(uint8_t* body, uint32_t length) {
  s_tpag = nullptr;
  s_tpagCount = 0;
  const size_t at = offsetInImage(body);
  if (at == SIZE_MAX || length < 4 || s_imageSize - at < length) return chunkFail("TPAG", -1, at, "the chunk lies outside the game data");
  const uint32_t count = readU32(body);
  // Divides the length instead of multiplying the count, which could wrap: a length of 12 leaves
  // room for (12 - 4) / 4 = 2 offsets.
  if ((length - 4) / 4 < count) return chunkFail("TPAG", -1, at, "the entry count runs past the end of the chunk");
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t offset = readU32(body + 4 + 4 * i);
    if (GR_PageEntryAt(offset) == nullptr) {
      return chunkFail("TPAG", int(i), offset, "the page entry lies outside the game data or is not 2-byte aligned");
    }
  }
  s_tpag = body;
  s_tpagCount = count;
  return true;
}

// Run it after TPAG_Remember, and once per image: it replaces the page numbers in the entries by
// texture ids, and a second run would take those ids for page numbers. All records are checked
// first, so a malformed chunk creates no texture.
bool TXTR_Load(const uint8_t* body, uint32_t length) {
  const bool layerFormat = g_GraphicsHooks.layerFormat;
  const size_t at = offsetInImage(body);
  if (at == SIZE_MAX || length < 4 || s_imageSize - at < length) return chunkFail("TXTR", -1, at, "the chunk lies outside the game data");
  const uint32_t count = readU32(body);
  if ((length - 4) / 4 < count) return chunkFail("TXTR", -1, at, "the page count runs past the end of the chunk");
  // A record is flags then data offset; the layer format puts a mip limit between them, moving the
  // data offset from byte 4 to byte 8.
  const size_t recordSize = layerFormat ? 12 : 8;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t offset = readU32(body + 4 + 4 * i);
    if (!insideImage(offset, recordSize)) return chunkFail("TXTR", int(i), offset, "the page record lies outside the game data");
  }
  // Maps page number to texture id. They differ when slots are already taken: with only slot 0 in
  // use, page 0 gets id 1.
  std::vector<int> lookup(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* record = s_image + readU32(body + 4 + 4 * i);
    const uint32_t flags = readU32(record);
    const uint32_t mipLimit = layerFormat ? readU32(record + 4) : 0;
    const uint32_t data = readU32(record + (layerFormat ? 8 : 4));
    // Each block is bounded by the bytes from its offset to the end of the file.
    const bool inside = data != 0 && data < s_imageSize;
    const uint32_t bound = inside ? uint32_t(std::min<size_t>(s_imageSize - data, UINT32_MAX)) : 0;
    lookup[i] = GR_Texture_CreateFromData(inside ? s_image + data : nullptr, bound, (flags & 1) != 0);
    Texture* t = GR_Texture_Get(lookup[i]);
    if (layerFormat && mipLimit != 0 && t != nullptr) {
      t->flags |= TEX_MIP_MARKED;
      // Clamped because a larger unsigned value would turn negative as an int.
      t->mipLimit = int(mipLimit > 0x7FFFFFFF ? 0x7FFFFFFF : mipLimit);
    }
  }
  for (uint32_t i = 0; s_tpag != nullptr && i < s_tpagCount; ++i) {
    TPageEntry* e = GR_PageEntryAt(readU32(s_tpag + 4 + 4 * i));
    if (e->texture >= 0 && uint32_t(e->texture) < count) {
      // Written into the game data image itself: with lookup[2] = 5, an entry naming page 2 now
      // names texture 5.
      e->texture = int16_t(lookup[size_t(e->texture)]);
    } else {
      g_OutputConsole->Output("what!!!!\n");
    }
  }
  return true;
}

bool EMBI_Load(const uint8_t* body, uint32_t length) {
  // Cleared first and filled only at the very end, so any failure leaves an empty table and not a
  // partial one.
  s_embedded.clear();
  const size_t at = offsetInImage(body);
  if (at == SIZE_MAX || length < 8 || s_imageSize - at < length) return chunkFail("EMBI", -1, at, "the chunk lies outside the game data");
  if (readU32(body) != 1) return false;
  const uint32_t count = readU32(body + 4);
  // Eight bytes of version and count come first, then 8 per image (name offset, entry offset): a
  // length of 40 holds at most 4.
  if ((length - 8) / 8 < count) return chunkFail("EMBI", -1, at, "the image count runs past the end of the chunk");
  std::vector<EmbeddedImage> table(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t nameAt = readU32(body + 8 + 8 * i), entryAt = readU32(body + 12 + 8 * i);
    const char* name = nullptr;
    if (nameAt != 0) {
      // The terminator must lie inside the image, since EmbeddedImage_Find runs string functions
      // over the name in place.
      if (nameAt >= s_imageSize || std::memchr(s_image + nameAt, 0, s_imageSize - nameAt) == nullptr) {
        return chunkFail("EMBI", int(i), nameAt, "the name does not end inside the game data");
      }
      name = reinterpret_cast<const char*>(s_image + nameAt);
    }
    TPageEntry* entry = nullptr;
    if (entryAt != 0 && (entry = GR_PageEntryAt(entryAt)) == nullptr) {
      return chunkFail("EMBI", int(i), entryAt, "the page entry lies outside the game data or is not 2-byte aligned");
    }
    table[i] = {name, entry};
  }
  s_embedded = std::move(table);
  return true;
}

// The first match in chunk order wins; images without a name are passed over. With `partial`,
// `name` may occur anywhere in the stored name. The result points into the table and lasts until
// the next EMBI_Load or GR_SetGameDataImage.
const EmbeddedImage* EmbeddedImage_Find(const char* name, bool partial) {
  if (name == nullptr) return nullptr;
  for (const EmbeddedImage& e : s_embedded) {
    if (e.name == nullptr) continue;
    if (partial ? std::strstr(e.name, name) != nullptr : std::strcmp(e.name, name) == 0) return &e;
  }
  return nullptr;
}

// Includes images without a name, which EmbeddedImage_Find cannot return.
int EmbeddedImage_Count() { return int(s_embedded.size()); }
