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
#include "graphics/platform_bitmap.h"
#include "graphics/texture_page.h"
#include "render/device.h"
#include "render/draw_services.h"
#include "render/texture.h"

namespace {

constexpr float kDegToRad = 3.14159265358979323846f / 180.0f;

// Bitmap words keep blue in the lowest byte; textures take red there.
void swapRedBlue(uint32_t* pixels, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const uint32_t p = pixels[i];
    pixels[i] = (p & 0xFF00FF00u) | (p & 0xFFu) << 16 | (p >> 16 & 0xFFu);
  }
}

int textureFromBitmap(const CBitmap32* image) {
  if (image == nullptr || !image->IsValid() || image->GetWidth() <= 0 || image->GetHeight() <= 0) return -1;
  const size_t n = size_t(image->GetWidth()) * size_t(image->GetHeight());
  std::vector<uint32_t> rgba(image->Pixels(), image->Pixels() + n);
  swapRedBlue(rgba.data(), n);
  return GR_Texture_CreateFromRGBA(image->GetWidth(), image->GetHeight(), rgba.data());
}

// Decoded pixels (rows top first) wrapped in a platform bitmap and made the
// background's image. The decoders give red first for PNG and JPEG.
bool fromPixels(CBackground* b, uint8_t* pixels, int w, int h, bool redFirst, bool transparent, bool smooth,
                bool preload, bool keepAlpha) {
  if (pixels == nullptr || w <= 0 || h <= 0) return false;
  uint32_t* words = reinterpret_cast<uint32_t*>(pixels);
  if (redFirst) swapRedBlue(words, size_t(w) * size_t(h));
  BitmapLoader* loader = BitmapLoader_Create(words, w, h);
  TBitmap* bitmap = loader != nullptr ? loader->Image(0) : nullptr;
  if (bitmap != nullptr) b->CreateFromBitmap(bitmap, transparent, smooth, preload, keepAlpha);
  delete bitmap;
  delete loader;
  return bitmap != nullptr;
}

}  // namespace

CBackground::~CBackground() { Clear(); }

void CBackground::FreePageEntry() {
  if (pageEntryOwned && pageEntry != nullptr) {
    GR_PageEntry_Forget(pageEntry);
    delete pageEntry;
  }
  pageEntry = nullptr;
  pageEntryOwned = false;
}

void CBackground::Clear() {
  delete bitmap;
  bitmap = nullptr;
  FreePageEntry();
  ReleaseTexture();
  width = height = 0;
  transparent = smooth = preload = false;
  tiles = BackgroundTiles{};
}

void CBackground::ReleaseTexture() {
  if (texture >= 0) GR_Texture_Free(texture);
  texture = -1;
}

void CBackground::LoadFromData(const uint8_t* r, TPageEntry* entry, bool withTiles) {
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
  if (entry != nullptr) {
    width = entry->boundingWidth;
    height = entry->boundingHeight;
  }
  if (!withTiles) return;
  tiles.tileWidth = i32(24);
  tiles.tileHeight = i32(28);
  tiles.borderX = i32(32);
  tiles.borderY = i32(36);
  tiles.columns = i32(40);
  tiles.framesPerTile = i32(44);
  tiles.tileCount = i32(48);
  std::memcpy(&tiles.frameTimeUs, r + 56, 8);
  tiles.frames = reinterpret_cast<const int32_t*>(r + 64);
}

void CBackground::RecreateTexture() {
  ReleaseTexture();
  texture = textureFromBitmap(bitmap);
  if (preload && texture >= 0) GR_Texture_Prefetch(texture);
}

void CBackground::MakeOwnPageEntry() {
  if (pageEntry != nullptr && !pageEntryOwned) return;
  FreePageEntry();
  if (bitmap == nullptr) return;
  auto* e = new TPageEntry{};
  e->sourceWidth = e->targetWidth = e->boundingWidth = int16_t(bitmap->GetWidth());
  e->sourceHeight = e->targetHeight = e->boundingHeight = int16_t(bitmap->GetHeight());
  e->texture = int16_t(texture);
  pageEntry = e;
  pageEntryOwned = true;
}

void CBackground::SetBitmap(CBitmap32* image) {
  delete bitmap;
  bitmap = image;
  RecreateTexture();
  MakeOwnPageEntry();
}

void CBackground::Assign(const CBackground& s) {
  if (&s == this) return;
  Clear();
  width = s.width;
  height = s.height;
  transparent = s.transparent;
  smooth = s.smooth;
  preload = s.preload;
  if (!s.pageEntryOwned) pageEntry = s.pageEntry;
  if (s.bitmap != nullptr) bitmap = CBitmap32::Copy(s.bitmap);
  RecreateTexture();
  if (pageEntry == nullptr) MakeOwnPageEntry();
}

void CBackground::CreateColour(int w, int h, uint32_t colour, bool preloadFlag) {
  Clear();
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

bool CBackground::LoadPNG(const uint8_t* data, size_t length, bool t, bool s, bool p, bool keepAlpha) {
  int w = 0, h = 0;
  uint8_t* pixels = GR_DecodePNG(data, length, &w, &h, false);
  const bool ok = fromPixels(this, pixels, w, h, true, t, s, p, keepAlpha);
  if (pixels != nullptr) GR_DecodePNG_Free(pixels);
  return ok;
}

bool CBackground::LoadJPEG(const uint8_t* data, size_t length, bool t, bool s, bool p, bool keepAlpha) {
  int w = 0, h = 0;
  uint8_t* pixels = GR_DecodeJPEG(data, length, &w, &h);
  const bool ok = fromPixels(this, pixels, w, h, true, t, s, p, keepAlpha);
  MemFree(pixels);
  return ok;
}

bool CBackground::LoadGIF(const uint8_t* data, size_t length, bool t, bool s, bool p, bool keepAlpha) {
  int w = 0, h = 0;
  uint8_t* pixels = GR_DecodeGIF(data, length, &w, &h);
  const bool ok = fromPixels(this, pixels, w, h, false, t, s, p, keepAlpha);
  MemFree(pixels);
  return ok;
}

bool CBackground::DecodeImage(const char* name, const uint8_t* data, size_t length, bool t, bool s, bool p,
                              bool keepAlpha) {
  static const uint8_t kJpeg[] = {0xFF, 0xD8, 0xFF}, kGif[] = {'G', 'I', 'F', '8'}, kPng[] = {0x89, 'P', 'N', 'G'};
  auto starts = [&](const uint8_t* magic, size_t n) { return length >= n && std::memcmp(data, magic, n) == 0; };
  bool ok = starts(kJpeg, 3) && LoadJPEG(data, length, t, s, p, keepAlpha);
  if (!ok) ok = starts(kGif, 4) && LoadGIF(data, length, t, s, p, keepAlpha);
  if (!ok) ok = starts(kPng, 4) && LoadPNG(data, length, t, s, p, keepAlpha);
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
  if (bitmap == nullptr || other.bitmap == nullptr) {
    g_OutputConsole->Output("Both bitmaps need to be duplicated first\n");
    return;
  }
  bitmap->SetAlphaFromBitmap(other.bitmap);
  RecreateTexture();
  MakeOwnPageEntry();
}

bool CBackground::ReadBackPixels() {
  if (bitmap != nullptr || pageEntry == nullptr || !GR_D3D_IsDeviceReady()) return false;
  const TPageEntry e = *pageEntry;
  Texture* page = GR_Texture_Get(e.texture);
  // An entry with an empty source side reads back nothing (it would divide by zero below).
  if (page == nullptr || e.sourceWidth <= 0 || e.sourceHeight <= 0) return false;
  uint32_t* rows = GR_D3D_ReadTexturePixels(page, e.sourceX, e.sourceY, e.sourceWidth, e.sourceHeight);
  if (rows == nullptr) return false;
  // A page stored larger than drawn would give k = 0: k is at least 1.
  const int k = std::max(1, int(e.targetWidth) / int(e.sourceWidth));
  const int bw = std::max(0, int(e.boundingWidth) / k), bh = std::max(0, int(e.boundingHeight) / k);
  TBitmap platform;
  platform.SetType(TBitmap::kType32);
  platform.SetWidth(bw);
  platform.SetHeight(bh);
  bool copied = false;
  uint8_t* out = nullptr;
  int pitch = 0;
  if (bw > 0 && bh > 0 && platform.Lock(0, &out, &pitch)) {
    std::memset(out, 0, size_t(pitch) * size_t(bh));
    const int ox = e.targetX / k, oy = e.targetY / k;
    for (int y = 0; y < e.sourceHeight; ++y) {
      if (oy + y < 0 || oy + y >= bh) continue;
      for (int x = 0; x < e.sourceWidth; ++x) {
        if (ox + x < 0 || ox + x >= bw) continue;
        uint32_t p = rows[size_t(y) * size_t(e.sourceWidth) + size_t(x)];
        swapRedBlue(&p, 1);
        std::memcpy(out + size_t(oy + y) * size_t(pitch) + size_t(ox + x) * 4, &p, 4);
      }
    }
    copied = true;
  }
  MemFree(rows);
  if (!copied) return false;
  CBitmap32* image = CBitmap32::FromTBitmapAlpha(&platform, false, false);
  if (!pageEntryOwned) pageEntry = nullptr;
  delete bitmap;
  bitmap = image;
  RecreateTexture();
  MakeOwnPageEntry();
  if (pageEntry != nullptr) {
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
  const float angle = angleDeg * kDegToRad;
  if (pageEntry != nullptr) {
    GR_TPE_Draw(pageEntry, 0, 0, x, y, xscale, yscale, angle, colour, alpha);
  } else {
    GR_Texture_Draw(texture, 0, 0, x, y, xscale, yscale, angle, colour, alpha);
  }
}

void CBackground::DrawStretched(float x, float y, float w, float h, uint32_t colour, float alpha) {
  if (w <= 0 || h <= 0 || width <= 0 || height <= 0) return;
  DrawExt(x, y, w / float(width), h / float(height), 0, colour, alpha);
}

void CBackground::DrawPart(float left, float top, float w, float h, float x, float y, float xscale, float yscale,
                           uint32_t colour, float alpha) {
  if (pageEntry != nullptr) {
    GR_TPE_DrawPart(pageEntry, left, top, w, h, x, y, xscale, yscale, 0, colour, alpha);
  } else {
    GR_Texture_DrawPart(texture, left, top, w, h, x, y, xscale, yscale, 0, colour, alpha);
  }
}

void CBackground::DrawGeneral(float left, float top, float w, float h, float x, float y, float xscale, float yscale,
                              float angleDeg, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha) {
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
