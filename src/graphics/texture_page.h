// The texture table (one slot per texture id), the texture pages of the game
// data (TXTR) with their page entries (TPAG), the embedded images (EMBI), the
// white texture, and the handles that name page entries where game code
// could also pass a texture id.
#pragma once
#include <cstddef>
#include <cstdint>

#include "graphics/page_entry.h"

struct Texture;

struct TextureEntry {
  Texture* texture = nullptr;  // owned while in use
  int16_t width = 0;           // the image size as its creator gave it
  int16_t height = 0;
  float texelWidth = 0;        // 1 / width of the back-end texture
  float texelHeight = 0;
  uint8_t inUse = 0;
  uint32_t generation = 0;     // new for every texture the slot takes (a reused id differs)
};

struct EmbeddedImage {
  const char* name;     // in the game data image, or null
  TPageEntry* entry;    // or null
};

// Slot table.
int GR_Texture_Alloc();
bool GR_Texture_Exists(int id);
Texture* GR_Texture_Get(int id);
// The slot of an in-use id, or null.
TextureEntry* GR_Texture_Entry(int id);
int GR_Texture_Count();
float GR_Texture_GetUVWidth(int id);
float GR_Texture_GetUVHeight(int id);
void GR_Texture_Free(int id);
void GR_Texture_FreeAll();
void GR_Texture_ClearTable();
void GR_Texture_Flush(bool all);
void GR_Texture_Prefetch(int id);
void GR_Texture_SetPriority(int id, int priority);
void GR_Texture_Bind(int id);
void GR_Texture_SetPixels(int id, const uint32_t* pixels);

// Creators: each returns the new id, or -1.
int GR_Texture_CreateFromData(const uint8_t* block, uint32_t length, bool flag);
int GR_Texture_CreateFromBlock(const uint8_t* block, uint32_t length);
int GR_Texture_CreateFromPixels(int width, int height, const void* data, uint32_t length);
int GR_Texture_CreateFromRGBA(int width, int height, const uint32_t* pixels);
int GR_Texture_CreateFromAlpha(int width, int height, const uint8_t* coverage);
int GR_Texture_CreateFromTexture(Texture* texture, int width, int height);
int GR_Texture_CreateRenderTarget(int width, int height, bool target, bool depth, int kind);
// While on (the default), new surfaces get depth buffers.
void GR_Texture_SetSurfaceDepth(bool on);

// The white texture: 1 x 1 opaque white; -1 when none.
int GR_WhiteTexture_Id();
void GR_WhiteTexture_Create();
void GR_WhiteTexture_Free();

// Page-entry handles. A texture value handed to game code is -1, a texture id
// (below the table's length), or a handle of a live page entry: handles start
// at GR_PAGE_HANDLE_BASE, far above any table length, and are looked up in a
// registry, never used as addresses. Anything else names nothing.
constexpr int32_t GR_PAGE_HANDLE_BASE = 0x40000000;
bool GR_TextureValue_IsPageHandle(int32_t value);
// The handle of an entry (registered on first use); -1 for null.
int32_t GR_PageEntry_Handle(TPageEntry* entry);
// The live entry of a handle, or null.
TPageEntry* GR_PageEntry_FromHandle(int32_t value);
// An entry made at run time goes away: its handle stops naming it.
void GR_PageEntry_Forget(TPageEntry* entry);

// The game data image (the whole file, "FORM" first); chunk offsets count
// from its first byte and page entries are used in place.
void GR_SetGameDataImage(uint8_t* image, size_t size);
// The TPAG chunk body, remembered for TXTR_Load; false when its table of
// entries does not lie inside the file (the load fails naming TPAG).
bool TPAG_Remember(uint8_t* body, uint32_t length);
// Reads the pages and binds the TPAG entries to texture ids; false (with a
// console line naming the chunk) when the chunk's table is not readable.
bool TXTR_Load(const uint8_t* body, uint32_t length);
// False for a version other than 1 (the table stays empty) or a bad table.
bool EMBI_Load(const uint8_t* body, uint32_t length);
const EmbeddedImage* EmbeddedImage_Find(const char* name, bool partial);
int EmbeddedImage_Count();
// The TPAG entry at an absolute offset of the game data image, or null.
TPageEntry* GR_PageEntryAt(uint32_t offset);
