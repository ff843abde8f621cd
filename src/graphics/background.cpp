// The background record: its image, texture and page entry, the run-time
// creation paths (colours, gradients, bitmaps, decoded files) and drawing
// through the textured quads. The table and the BGND chunk are in
// background_table.cpp.
#include "graphics/background.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/console.h"
#include "base/file_sandbox.h"
#include "base/mem_alloc.h"
#include "graphics/bitmap32.h"
#include "graphics/draw_quad.h"
#include "graphics/image_decode.h"
#include "graphics/page_entry.h"
#include "graphics/page_readback.h"
#include "graphics/platform_bitmap.h"
#include "graphics/texture_page.h"
#include "render/device.h"
#include "render/draw_services.h"
#include "render/texture.h"

namespace {

// Builds backgrounds and draws them. Decoded files end up in CreateFromMemory and then
// CreateFromBitmap, which like the colour and gradient paths clears the record, sets flags and
// sizes, and hands a CBitmap32 to SetBitmap. That uploads a texture and wraps it in a page entry
// owned by the record. Game-data records instead borrow an entry and have no bitmap until
// ReadBackPixels makes one. Drawing prefers the page entry and falls back to the texture id. The
// order bitmap, texture, page entry matters throughout, because each is derived from the one
// before.
constexpr float kDegToRad = 3.14159265358979323846f / 180.0f;

// Returns -1, the value CBackground uses for no texture, when there are no pixels to upload.
int textureFromBitmap(const CBitmap32* image) {
  if (image == nullptr || !image->IsValid() || image->GetWidth() <= 0 || image->GetHeight() <= 0) return -1;
  const size_t n = size_t(image->GetWidth()) * size_t(image->GetHeight());
  // The channel swap works in place, so it runs on a copy and the background's own bitmap keeps
  // its channel order.
  std::vector<uint32_t> rgba(image->Pixels(), image->Pixels() + n);
  GR_SwapRedBlue(rgba.data(), n);
  return GR_Texture_CreateFromRGBA(image->GetWidth(), image->GetHeight(), rgba.data());
}

// Decodes the data as `kind` and makes it the background's image, wrapped
// in a platform bitmap (rows top first).
bool decodeInto(CBackground* b, ImageSignature kind, const uint8_t* data, size_t length, bool transparent,
                bool smooth, bool preload, bool keepAlpha) {
  int w = 0, h = 0;
  uint32_t* words = GR_DecodeImageBGRA(kind, data, length, &w, &h);
  // Nothing has touched the background yet, so a failed decode leaves its previous content as it
  // was.
  if (words == nullptr) return false;
  const bool ok = b->CreateFromMemory(words, w, h, transparent, smooth, preload, keepAlpha);
  // The decoded block belongs to this function and is freed whether or not the background was
  // made.
  MemFree(words);
  return ok;
}

}  // namespace

CBackground::~CBackground() { Clear(); }

// A borrowed entry only loses its pointer here, because it belongs to the game data. An owned one
// is passed to GR_PageEntry_Forget while it still exists, then deleted.
void CBackground::FreePageEntry() {
  if (pageEntryOwned && pageEntry != nullptr) {
    GR_PageEntry_Forget(pageEntry);
    delete pageEntry;
  }
  pageEntry = nullptr;
  pageEntryOwned = false;
}

// Also resets the flags and sizes, so the creation methods call it first and set their values
// afterwards.
void CBackground::Clear() {
  delete bitmap;
  bitmap = nullptr;
  FreePageEntry();
  ReleaseTexture();
  width = height = 0;
  transparent = smooth = preload = false;
  tiles = BackgroundTiles{};
}

// Resetting to -1 makes a repeated call harmless. The id stored in an owned page entry is not
// updated here.
void CBackground::ReleaseTexture() {
  if (texture >= 0) GR_Texture_Free(texture);
  texture = -1;
}

void CBackground::LoadFromData(const uint8_t* r, TPageEntry* entry, bool withTiles) {
  // Copies the four bytes instead of casting the pointer, so a field need not be aligned in the
  // record.
  auto i32 = [&](size_t at) {
    int32_t v;
    std::memcpy(&v, r + at, 4);
    return v;
  };
  Clear();
  transparent = i32(4) != 0;
  smooth = i32(8) != 0;
  preload = i32(12) != 0;
  pageEntry = entry;
  // Without an entry the sizes stay at the zeros left by Clear, and DrawStretched then draws
  // nothing.
  if (entry != nullptr) {
    width = entry->boundingWidth;
    height = entry->boundingHeight;
  }
  // Without tile fields, nothing past offset 15 of the record is read.
  if (!withTiles) return;
  tiles.tileWidth = i32(24);
  tiles.tileHeight = i32(28);
  tiles.borderX = i32(32);
  tiles.borderY = i32(36);
  tiles.columns = i32(40);
  tiles.framesPerTile = i32(44);
  tiles.tileCount = i32(48);
  std::memcpy(&tiles.frameTimeUs, r + 56, 8);
  // Points into the record itself, so the game data must outlive this background; Clear drops the
  // pointer without freeing it.
  tiles.frames = reinterpret_cast<const int32_t*>(r + 64);
}

// With no bitmap this leaves the texture at -1 and skips the prefetch. An owned page entry still
// names the old texture until MakeOwnPageEntry runs.
void CBackground::RecreateTexture() {
  ReleaseTexture();
  texture = textureFromBitmap(bitmap);
  if (preload && texture >= 0) GR_Texture_Prefetch(texture);
}

void CBackground::MakeOwnPageEntry() {
  // A game-data entry is never replaced here; a caller that wants its own entry must drop the
  // borrowed pointer first, as ReadBackPixels does.
  if (pageEntry != nullptr && !pageEntryOwned) return;
  FreePageEntry();
  if (bitmap == nullptr) return;
  auto* e = new TPageEntry{};
  // All three sizes are equal, so a 64 by 32 bitmap is taken whole and shown at 64 by 32.
  e->sourceWidth = e->targetWidth = e->boundingWidth = int16_t(bitmap->GetWidth());
  e->sourceHeight = e->targetHeight = e->boundingHeight = int16_t(bitmap->GetHeight());
  // Copies the id, so the texture has to be created before this entry.
  e->texture = int16_t(texture);
  pageEntry = e;
  pageEntryOwned = true;
}

void CBackground::SetBitmap(CBitmap32* image) {
  // The old bitmap goes first, so the image passed in must not be the one already held.
  delete bitmap;
  bitmap = image;
  RecreateTexture();
  MakeOwnPageEntry();
}

void CBackground::Assign(const CBackground& s) {
  // Clear would otherwise destroy the source before it is copied.
  if (&s == this) return;
  Clear();
  width = s.width;
  height = s.height;
  transparent = s.transparent;
  smooth = s.smooth;
  preload = s.preload;
  // Only a game-data entry may be shared. An owned one would be deleted twice, so line by line the
  // copy gets its own below, built on its own texture.
  if (!s.pageEntryOwned) pageEntry = s.pageEntry;
  if (s.bitmap != nullptr) bitmap = CBitmap32::Copy(s.bitmap);
  RecreateTexture();
  if (pageEntry == nullptr) MakeOwnPageEntry();
}

void CBackground::CreateColour(int w, int h, uint32_t colour, bool preloadFlag) {
  Clear();
  // Set before SetBitmap, because RecreateTexture reads the flag to decide on the prefetch.
  preload = preloadFlag;
  width = w;
  height = h;
  SetBitmap(new CBitmap32(w, h, colour));
}

void CBackground::CreateGradient(int w, int h, uint32_t c1, uint32_t c2, int kind, bool preloadFlag) {
  Clear();
  preload = preloadFlag;
  width = w;
  height = h;
  SetBitmap(CBitmap32::CreateGradient(w, h, c1, c2, kind));
}

void CBackground::CreateFromBitmap(TBitmap* source, bool transparentFlag, bool smoothFlag, bool preloadFlag,
                                   bool keepAlpha) {
  Clear();
  transparent = transparentFlag;
  smooth = smoothFlag;
  preload = preloadFlag;
  width = source->GetWidth();
  height = source->GetHeight();
  const int largest = GR_D3D_GetMaxTextureSize();
  // An oversized image is replaced by a plain one clamped per side: with a limit of 4096, 5000 by
  // 300 becomes 4096 by 300. CreateFromMemory still returns true in this case.
  if (width > largest || height > largest) {
    g_OutputConsole->Output("Error creating background: image width or height exceeds maximum texture size of %d\n",
                            largest);
    width = std::min(width, largest);
    height = std::min(height, largest);
    SetBitmap(new CBitmap32(width, height, 0x0000FF));
    return;
  }
  SetBitmap(keepAlpha ? CBitmap32::FromTBitmapAlpha(source, transparent, smooth)
                      : CBitmap32::FromTBitmapOpaque(source, transparent, smooth));
}

bool CBackground::CreateFromMemory(const uint32_t* pixels, int w, int h, bool t, bool s, bool p, bool keepAlpha) {
  // Rejected before anything is cleared, so bad input leaves the current image in place.
  if (pixels == nullptr || w <= 0 || h <= 0) return false;
  BitmapLoader* loader = BitmapLoader_Create(pixels, w, h);
  TBitmap* bitmap = loader != nullptr ? loader->Image(0) : nullptr;
  if (bitmap != nullptr) CreateFromBitmap(bitmap, t, s, p, keepAlpha);
  delete bitmap;
  delete loader;
  return bitmap != nullptr;
}

TBitmap* CBackground::ToTBitmap() const { return bitmap != nullptr ? bitmap->ToTBitmap24() : nullptr; }

// Decodes as PNG without consulting GR_ImageSignature and without logging a failure, unlike
// DecodeImage.
bool CBackground::LoadPNG(const uint8_t* data, size_t length, bool t, bool s, bool p, bool keepAlpha) {
  return decodeInto(this, ImageSignature::kPng, data, length, t, s, p, keepAlpha);
}

bool CBackground::LoadJPEG(const uint8_t* data, size_t length, bool t, bool s, bool p, bool keepAlpha) {
  return decodeInto(this, ImageSignature::kJpeg, data, length, t, s, p, keepAlpha);
}

bool CBackground::LoadGIF(const uint8_t* data, size_t length, bool t, bool s, bool p, bool keepAlpha) {
  return decodeInto(this, ImageSignature::kGif, data, length, t, s, p, keepAlpha);
}

// Tried by the first bytes alone: data that matches no signature fails.
bool CBackground::DecodeImage(const char* name, const uint8_t* data, size_t length, bool t, bool s, bool p,
                              bool keepAlpha) {
  const ImageSignature kind = GR_ImageSignature(data, length);
  // The signature test comes first, so no decoder is called for unrecognised data.
  const bool ok = kind != ImageSignature::kNone && decodeInto(this, kind, data, length, t, s, p, keepAlpha);
  if (!ok) g_OutputConsole->Output("Failed to decode background data in %s\n", name);
  return ok;
}

bool CBackground::LoadFromFile(const char* fileName, bool t, bool s, bool p, bool keepAlpha) {
  ReleaseTexture();
  uint32_t size = 0;
  uint8_t* data = LoadSave_SaveFileExists(fileName) ? LoadSave_ReadSaveFile(fileName, &size)
                                                    : LoadSave_ReadBundleFile(fileName, &size);
  if (data == nullptr) return true;
  DecodeImage(fileName, data, size, t, s, p, keepAlpha);
  MemFree(data);
  return true;
}

void CBackground::SetAlphaFromBackground(const CBackground& other) {
  // Both sides need pixels of their own; a background that only borrows a page entry has none
  // until ReadBackPixels succeeds.
  if (bitmap == nullptr || other.bitmap == nullptr) {
    g_OutputConsole->Output("Both bitmaps need to be duplicated first\n");
    return;
  }
  bitmap->SetAlphaFromBitmap(other.bitmap);
  // The texture was made from the old alpha, so it is uploaded again, and an owned page entry is
  // rebuilt to name the new id.
  RecreateTexture();
  MakeOwnPageEntry();
}

bool CBackground::ReadBackPixels() {
  if (bitmap != nullptr || pageEntry == nullptr) return false;
  const TPageEntry e = *pageEntry;
  const int k = GR_PageEntryScale(e);
  TBitmap platform;
  // Up to here nothing has changed, so a failed read leaves the background drawing from its page.
  if (!GR_ReadPageEntry(e, k, &platform)) return false;
  CBitmap32* image = CBitmap32::FromTBitmapAlpha(&platform, false, false);
  // The borrowed pointer is dropped without a delete, otherwise MakeOwnPageEntry would return
  // early and keep the game-data entry.
  if (!pageEntryOwned) pageEntry = nullptr;
  delete bitmap;
  bitmap = image;
  RecreateTexture();
  MakeOwnPageEntry();
  if (pageEntry != nullptr) {
    // The source size stays that of the bitmap while the drawn size is scaled up by k: 64 pixels
    // with k of 2 give a source of 64 and a target of 128.
    pageEntry->targetWidth = pageEntry->boundingWidth = int16_t(pageEntry->targetWidth * k);
    pageEntry->targetHeight = pageEntry->boundingHeight = int16_t(pageEntry->targetHeight * k);
  }
  return true;
}

int32_t CBackground::GetTextureValue() const {
  return pageEntry != nullptr ? GR_PageEntry_Handle(pageEntry) : texture;
}

// ---- Drawing ----

void CBackground::Draw(float x, float y) {
  if (pageEntry != nullptr) {
    GR_TPE_DrawSimple(pageEntry, x, y);
  } else {
    GR_Texture_DrawSimple(texture, x, y);
  }
}

void CBackground::DrawExt(float x, float y, float xscale, float yscale, float angleDeg, uint32_t colour, float alpha) {
  // The drawing calls below take radians, so 90 degrees is passed as about 1.5708.
  const float angle = angleDeg * kDegToRad;
  if (pageEntry != nullptr) {
    GR_TPE_Draw(pageEntry, 0, 0, x, y, xscale, yscale, angle, colour, alpha);
  } else {
    GR_Texture_Draw(texture, 0, 0, x, y, xscale, yscale, angle, colour, alpha);
  }
}

void CBackground::DrawStretched(float x, float y, float w, float h, uint32_t colour, float alpha) {
  // Guards the divisions below against a zero size; a zero or negative target size draws nothing,
  // so this cannot mirror the image.
  if (w <= 0 || h <= 0 || width <= 0 || height <= 0) return;
  // The scale is relative to the recorded size: a width of 64 stretched to 96 gives 1.5.
  DrawExt(x, y, w / float(width), h / float(height), 0, colour, alpha);
}

void CBackground::DrawPart(float left, float top, float w, float h, float x, float y, float xscale, float yscale,
                           uint32_t colour, float alpha) {
  // This method takes no angle, so both branches pass 0 for it.
  if (pageEntry != nullptr) {
    GR_TPE_DrawPart(pageEntry, left, top, w, h, x, y, xscale, yscale, 0, colour, alpha);
  } else {
    GR_Texture_DrawPart(texture, left, top, w, h, x, y, xscale, yscale, 0, colour, alpha);
  }
}

void CBackground::DrawGeneral(float left, float top, float w, float h, float x, float y, float xscale, float yscale,
                              float angleDeg, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha) {
  // Converted once for both branches; the four colours go on in the order given.
  const float angle = angleDeg * kDegToRad;
  if (pageEntry != nullptr) {
    GR_TPE_DrawGeneral(pageEntry, left, top, w, h, x, y, xscale, yscale, angle, c1, c2, c3, c4, alpha);
  } else {
    GR_Texture_DrawGeneral(texture, left, top, w, h, x, y, xscale, yscale, angle, c1, c2, c3, c4, alpha);
  }
}

void CBackground::DrawTiled(float x, float y, float xscale, float yscale, bool htiled, bool vtiled, float left,
                            float top, float w, float h, uint32_t colour, float alpha) {
  if (pageEntry != nullptr) {
    GR_TPE_DrawTiled(pageEntry, 0, 0, x, y, xscale, yscale, htiled, vtiled, left, top, w, h, colour, alpha);
  } else {
    GR_Texture_DrawTiled(texture, 0, 0, x, y, xscale, yscale, htiled, vtiled, left, top, w, h, colour, alpha);
  }
}
