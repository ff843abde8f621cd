// Run-time sprites: frames decoded from image files and URL bodies and cut
// from strips, grabbed bitmaps, merged and copied frames, alpha taken from
// another sprite, frames read back from the game data's pages; and the
// table operations game code reaches through the resource built-ins.
#include "graphics/sprite_runtime.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/console.h"
#include "base/file_sandbox.h"
#include "base/file_system.h"
#include "base/http_start.h"
#include "base/mem_alloc.h"
#include "data/ds_ids.h"
#include "graphics/bitmap32.h"
#include "graphics/image_decode.h"
#include "graphics/page_entry.h"
#include "graphics/page_readback.h"
#include "graphics/platform_bitmap.h"
#include "graphics/sprite.h"
#include "graphics/sprite_services.h"
#include "graphics/sprite_world_hooks.h"
#include "vm/error.h"

// startUrl reads startGet on every call, so a starter installed later serves the next URL, while
// requests made before that are freed rather than queued.
SpriteUrlHooks g_SpriteUrlHooks;

namespace {

bool isUrl(const char* path) {
  return std::strncmp(path, "http://", 7) == 0 || std::strncmp(path, "https://", 8) == 0;
}

// A file in the save area, else in the game folder, whose path fits 1024 bytes.
bool fileFound(const char* path) {
  // A save file settles the answer alone. If its resolved path is too long the result is false
  // even when the game folder has the same name, because LoadFromFile would pick the save copy
  // too.
  if (LoadSave_SaveFileExists(path)) return LoadSave_ResolveSavePath(path).size() < 1024;
  if (LoadSave_BundleFileExists(path)) return LoadSave_ResolveBundlePath(path).size() < 1024;
  return false;
}

// `ext` includes the dot, and case is ignored, so "ship.QBS" matches ".qbs". Filename_Ext hands
// back an allocated string, which is freed here once it has been compared.
bool hasExtension(const char* path, const char* ext) {
  char* found = Filename_Ext(path);
  const bool same = found != nullptr && strcasecmp(found, ext) == 0;
  MemFree(found);
  return same;
}

// The hook is optional. Sprite_Replace and Sprite_URLLoaded call this after loading into a slot
// that instances may already be using, as their bounds were worked out from the previous image.
void invalidateInstances(int32_t index) {
  if (g_SpriteInvalidateInstanceBounds != nullptr) g_SpriteInvalidateInstanceBounds(index);
}

// Decodes `kind` into the sprite; false when nothing decodes.
bool loadDecoded(CSprite& s, ImageSignature kind, const uint8_t* data, size_t size, int frames, bool precise,
                 bool transparent, bool smooth, int xo, int yo, bool keepAlpha) {
  int w = 0, h = 0;
  // The decoder allocates the pixels and sets w and h. When it returns null the sprite has not
  // been touched yet, which lets LoadFromFile try another format on it.
  uint32_t* pixels = GR_DecodeImageBGRA(kind, data, size, &w, &h);
  if (pixels == nullptr) return false;
  const bool ok = s.LoadFromPixels(pixels, w, h, frames, precise, transparent, smooth, xo, yo, keepAlpha);
  // LoadFromPixels only reads the buffer, so it is freed here whether the load worked or not.
  MemFree(pixels);
  return ok;
}

// A frame image from a grabbed bitmap: its own alpha, or made opaque with
// the background removal and smoothing flags.
CBitmap32* frameFromBitmap(TBitmap* bitmap, bool transparent, bool smooth, bool keepAlpha) {
  // With keepAlpha the transparent and smooth arguments have no effect on the pixels. The caller
  // owns the returned image.
  return keepAlpha ? CBitmap32::FromTBitmapAlpha(bitmap, false, false)
                   : CBitmap32::FromTBitmapOpaque(bitmap, transparent, smooth);
}

// Frames without images of their own: a sprite of the game data.
bool lacksImages(const CSprite& s) { return s.frameCount > 0 && s.images.size() < size_t(s.frameCount); }

}  // namespace

// ---- Record operations ----

void CSprite::Refresh() {
  // Rebuilds what is derived from the frames, so images, frameCount, width and height must be
  // final before the call. Assign does not use it, because it copies the bounding box instead of
  // computing one.
  CreateTextures();
  CreatePageEntries();
  ComputeBoundingBox();
  BuildMasks();
}

// Tries a skeleton first when the name ends in ".json", then reads the file and picks a decoder by
// the data's signature, not by the extension. A JPEG named "a.png" therefore still loads as JPEG.
bool CSprite::LoadFromFile(const char* path, int frames, bool precise, bool transparent, bool smooth, bool preload,
                           int xo, int yo, bool keepAlpha) {
  (void)preload;  // the frame loaders always preload
  const size_t length = std::strlen(path);
  // The length test keeps path + length - 5 inside the string: "a.json" has length 6, so the
  // comparison starts at offset 1.
  if (length > 4 && strcasecmp(path + length - 5, ".json") == 0 && Sprite_Kinds().LoadSkeletonFile(*this, path)) {
    kind = kSpriteSkeleton;
    // This is the largest int32 value, so a loop over frameCount must rule out skeletons first, as
    // Assign and MakeOwnedImages do by testing the kind.
    frameCount = 2147483647;
    return true;
  }
  uint32_t size = 0;
  // The save area wins over the game folder, in the same order as fileFound, so the file that was
  // checked is the file that is read.
  uint8_t* data = LoadSave_SaveFileExists(path) ? LoadSave_ReadSaveFile(path, &size)
                                                : LoadSave_ReadBundleFile(path, &size);
  if (data == nullptr || size == 0) {
    MemFree(data);
    return false;
  }
  const ImageSignature kind = GR_ImageSignature(data, size);
  bool ok = false;
  if (kind == ImageSignature::kJpeg) ok = LoadFromJPEG(data, size, frames, precise, transparent, smooth, xo, yo, keepAlpha);
  if (!ok && kind == ImageSignature::kGif) {
    ok = LoadFromGIF(data, size, frames, precise, transparent, smooth, xo, yo, keepAlpha);
  }
  // Anything else, and JPEG or GIF data that did not decode, is tried as PNG.
  if (!ok) ok = LoadFromPNG(data, size, frames, precise, transparent, smooth, xo, yo, keepAlpha);
  // The buffer is kept until here because the PNG attempt reads the same bytes again after a
  // failed JPEG or GIF decode.
  MemFree(data);
  return ok;
}

bool CSprite::LoadFromJPEG(const uint8_t* data, size_t size, int frames, bool precise, bool transparent, bool smooth,
                           int xo, int yo, bool keepAlpha) {
  return loadDecoded(*this, ImageSignature::kJpeg, data, size, frames, precise, transparent, smooth, xo, yo, keepAlpha);
}

bool CSprite::LoadFromGIF(const uint8_t* data, size_t size, int frames, bool precise, bool transparent, bool smooth,
                          int xo, int yo, bool keepAlpha) {
  return loadDecoded(*this, ImageSignature::kGif, data, size, frames, precise, transparent, smooth, xo, yo, keepAlpha);
}

bool CSprite::LoadFromPNG(const uint8_t* data, size_t size, int frames, bool precise, bool transparent, bool smooth,
                          int xo, int yo, bool keepAlpha) {
  return loadDecoded(*this, ImageSignature::kPng, data, size, frames, precise, transparent, smooth, xo, yo, keepAlpha);
}

// Cuts the pixels into frames, then stores the settings and rebuilds the derived data. The
// settings go in after LoadStrip because that calls Clear. They are stored and Refresh runs even
// when LoadStrip fails, so a false result still means the old contents are gone.
bool CSprite::LoadFromPixels(const uint32_t* pixels, int w, int h, int frames, bool preciseFlag, bool transparentFlag,
                             bool smoothFlag, int xo, int yo, bool keepAlpha) {
  std::unique_ptr<BitmapLoader> loader(BitmapLoader_Create(pixels, w, h));
  const bool ok = LoadStrip(loader.get(), transparentFlag, smoothFlag, frames, keepAlpha);
  precise = preciseFlag;
  originX = xo;
  originY = yo;
  bboxMode = 0;
  preload = true;
  Refresh();
  return ok;
}

// Replaces the sprite's frames with `frames` equal columns of the loader's first image. Clear runs
// before the checks, so every failure leaves the sprite without its former frames.
bool CSprite::LoadStrip(BitmapLoader* loader, bool transparentFlag, bool smoothFlag, int frames, bool keepAlpha) {
  std::unique_ptr<TBitmap> image(loader != nullptr ? loader->Image(0) : nullptr);
  Clear();
  transparent = transparentFlag;
  smooth = smoothFlag;
  if (image == nullptr) {
    g_OutputConsole->Output("CSprite::LoadStrip :: Unable to load sprite data\n");
    return false;
  }
  // A count of zero or less means one frame. The division drops leftover columns: a strip 100
  // pixels wide with 3 frames gives frames 33 wide, and the last column is not used.
  const int count = std::max(frames, 1);
  const int frameWidth = image->GetWidth() / count;
  // More frames than columns would give frames of width 0.
  if (frameWidth <= 0) {
    g_OutputConsole->Output("CSprite::LoadStrip :: %d frames do not fit a strip %d pixels wide\n", count,
                            image->GetWidth());
    return false;
  }
  // The whole strip is converted once, before cutting, so background removal and smoothing work on
  // the full image and not on each frame by itself.
  std::unique_ptr<CBitmap32> whole(keepAlpha ? CBitmap32::FromTBitmapAlpha(image.get(), false, false)
                                             : CBitmap32::FromTBitmapOpaque(image.get(), transparent, smooth));
  image.reset();
  if (whole == nullptr || !whole->IsValid()) return false;
  width = frameWidth;
  height = whole->GetHeight();
  for (int i = 0; i < count; ++i) {
    // Frame i starts at column i * frameWidth; with a width of 33, frame 2 covers columns 66 to
    // 98.
    images.emplace_back(CBitmap32::FromPart(whole.get(), i * frameWidth, 0, frameWidth, height));
  }
  // Set only once the images exist, so that frameCount and images.size() agree, which lacksImages
  // relies on.
  frameCount = count;
  return true;
}

// Turns the sprite into a single frame the size of the bitmap. The bitmap is only borrowed and
// must not be null.
void CSprite::CreateFromBitmap(TBitmap* bitmap, bool preciseFlag, bool transparentFlag, bool smoothFlag,
                               bool preloadFlag, int xo, int yo, bool keepAlpha) {
  // Name and index are carried across Clear, so the sprite keeps its place in the table while its
  // contents are replaced.
  const char* keptName = name;
  const int32_t keptIndex = index;
  Clear();
  name = keptName;
  index = keptIndex;
  frameCount = 1;
  width = bitmap->GetWidth();
  height = bitmap->GetHeight();
  precise = preciseFlag;
  transparent = transparentFlag;
  smooth = smoothFlag;
  preload = preloadFlag;
  originX = xo;
  originY = yo;
  bboxMode = 0;
  images.emplace_back(frameFromBitmap(bitmap, transparent, smooth, keepAlpha));
  Refresh();
}

// Appends one frame. The flags shape only the new frame's pixels; the sprite's own transparent and
// smooth settings stay as they are.
void CSprite::AddFromBitmap(TBitmap* bitmap, bool transparentFlag, bool smoothFlag, bool keepAlpha) {
  // A game-data sprite keeps no images to add to: refused as a merge is.
  if (lacksImages(*this)) {
    Error_Report("sprite_add_from_screen() and sprite_add_from_surface() require the sprite to have been duplicated",
                 false);
    return;
  }
  // The first frame fixes the sprite's size. Later bitmaps are resized to it: a 64x64 bitmap added
  // to a 32x32 sprite becomes a 32x32 frame.
  if (frameCount <= 0) {
    width = bitmap->GetWidth();
    height = bitmap->GetHeight();
  }
  CBitmap32* frame = frameFromBitmap(bitmap, transparentFlag, smoothFlag, keepAlpha);
  frame->Resize(width, height);
  images.emplace_back(frame);
  frameCount = int32_t(images.size());
  ownedPageEntries.clear();
  Refresh();
}

// Appends copies of the other sprite's frames, resized to this sprite's width and height. An empty
// destination first takes the source's size. The source keeps its own frames.
void CSprite::Merge(const CSprite& other) {
  if (frameCount <= 0) {
    width = other.width;
    height = other.height;
  }
  if (lacksImages(*this)) {
    Error_Report("sprite_merge() requires the destination sprite to have been duplicated", false);
    return;
  }
  // The loop below indexes other.images up to other.frameCount, so a source with fewer images than
  // frames has to be turned away here.
  if (lacksImages(other)) {
    Error_Report("sprite_merge() requires the source sprite to have been duplicated", false);
    return;
  }
  // Copied first: merging a sprite into itself doubles its frames.
  std::vector<std::unique_ptr<CBitmap32>> added;
  for (int i = 0; i < other.frameCount; ++i) {
    CBitmap32* frame = CBitmap32::Copy(other.images[size_t(i)].get());
    frame->Resize(width, height);
    added.emplace_back(frame);
  }
  for (auto& frame : added) images.push_back(std::move(frame));
  frameCount = int32_t(images.size());
  Refresh();
}

// Copies the frames and settings but not the name or index, which the callers deal with through
// Sprite_NameSlot. Assigning a sprite to itself, or from a vector or skeleton sprite, changes
// nothing; the self test must come before Clear, which would wipe the source.
void CSprite::Assign(const CSprite& other) {
  if (&other == this || other.kind == kSpriteVector || other.kind == kSpriteSkeleton) return;
  Clear();
  width = other.width;
  height = other.height;
  bboxLeft = other.bboxLeft;
  bboxTop = other.bboxTop;
  bboxRight = other.bboxRight;
  bboxBottom = other.bboxBottom;
  transparent = other.transparent;
  smooth = other.smooth;
  preload = other.preload;
  bboxMode = other.bboxMode;
  precise = other.precise;
  originX = other.originX;
  originY = other.originY;
  frameCount = other.frameCount;
  cullRadius = other.cullRadius;
  // A game-data sprite is copied by its page entry offsets, so both sprites draw from the same
  // pages and no new entries are created.
  const bool shared = other.HasGameDataPageEntries();
  if (shared) pageEntryOffsets = other.pageEntryOffsets;
  // Null images are copied as null, so frame numbers still match the positions in the vector.
  for (const auto& image : other.images) images.emplace_back(image ? CBitmap32::Copy(image.get()) : nullptr);
  CreateTextures();
  if (!shared) CreatePageEntries();
  BuildMasks();
}

// Reads each frame's pixels back from its page. The results collect in a local vector and replace
// images only after the last frame succeeds, so a failure partway leaves the sprite unchanged.
bool CSprite::MakeOwnedImages() {
  if (kind != kSpriteBitmap) return false;
  std::vector<std::unique_ptr<CBitmap32>> read;
  for (int f = 0; f < frameCount; ++f) {
    const TPageEntry* e = PageEntry(f);
    TBitmap platform;
    if (e == nullptr || !GR_ReadPageEntry(*e, GR_PageEntryScale(*e), &platform)) return false;
    read.emplace_back(CBitmap32::FromTBitmapAlpha(&platform, false, false));
  }
  images = std::move(read);
  return true;
}

// Overwrites the alpha of each of this sprite's images with that of the matching frame in the
// other sprite. Both must own their page entries, so pages of the game data are not altered.
void CSprite::SetAlphaFromSprite(const CSprite& other) {
  if (other.frameCount <= 0) return;
  if (!ownsPageEntries) {
    Error_Report("sprite_set_alpha_from_sprite() requires the destination sprite to have been duplicated", false);
    return;
  }
  if (!other.ownsPageEntries) {
    Error_Report("sprite_set_alpha_from_sprite() requires the source sprite to have been duplicated", false);
    return;
  }
  for (size_t i = 0; i < images.size(); ++i) {
    // Source frames repeat when there are fewer of them: 5 frames here and 2 in the source use
    // source frames 0, 1, 0, 1, 0.
    const size_t from = i % size_t(other.frameCount);
    if (images[i] && from < other.images.size()) images[i]->SetAlphaFromBitmap(other.images[from].get());
  }
  // The textures were made from the old pixels, so they are made again, followed by the page
  // entries.
  CreateTextures();
  CreatePageEntries();
}

// ---- Table operations ----

namespace {

void startUrl(const char* url, int32_t index, int32_t frames, bool precise, bool transparent, bool smooth,
              bool preload, int32_t xo, int32_t yo) {
  // Carries the load settings until the data arrives. Ownership passes to startGet; without a
  // starter the request is freed below, so it does not leak.
  auto* request = new SpriteURLRequest;
  request->index = index;
  request->frames = frames;
  request->xOrigin = xo;
  request->yOrigin = yo;
  // The choices are packed as bits, which Sprite_URLLoaded tests one by one: precise and smooth
  // alone give 1 | 4 = 5.
  request->flags = (precise ? SpriteURLRequest::kPrecise : 0) | (transparent ? SpriteURLRequest::kTransparent : 0) |
                   (smooth ? SpriteURLRequest::kSmooth : 0) | (preload ? SpriteURLRequest::kPreload : 0);
  Http_Used = 1;  // a failed request prints its error line
  if (g_SpriteUrlHooks.startGet != nullptr) {
    g_SpriteUrlHooks.startGet(url, request);
  } else {
    Sprite_URLFree(request);
  }
}

}  // namespace

// Returns the new sprite's index or -1. For a URL the index comes back at once with an empty
// sprite behind it, and Sprite_URLLoaded fills it later.
int32_t Sprite_Add(const char* path, int32_t frames, bool precise, bool transparent, bool smooth, bool preload,
                   int32_t xo, int32_t yo) {
  if (path == nullptr) return -1;
  if (isUrl(path)) {
    const int32_t index = Sprite_AppendSlot(new CSprite(), true);
    startUrl(path, index, frames, precise, transparent, smooth, preload, xo, yo);
    return index;
  }
  const int32_t index = Sprite_AppendSlot(new CSprite(), false);
  if (!fileFound(path)) {
    // The slot was appended before the file was checked, so it has to be dropped again. This works
    // only while it is still the last slot.
    Sprite_DropLastSlot();
    return -1;
  }
  CSprite* s = Sprite_Data(index);
  const bool ok = hasExtension(path, ".qbs")
                      ? Sprite_Kinds().LoadVectorFile(*s, path, xo, yo)
                      : s->LoadFromFile(path, frames, precise, transparent, smooth, preload, xo, yo, !transparent);
  if (!ok) {
    Sprite_DropLastSlot();
    return -1;
  }
  Sprite_NameSlot(index, true);
  return index;
}

// Loads a file with its alpha kept. Since keepAlpha is true, the transparent argument is stored on
// the sprite but removes no background. URLs get no special handling here.
int32_t Sprite_AddAlpha(const char* path, int32_t frames, bool precise, bool preload, int32_t xo, int32_t yo) {
  if (path == nullptr || !fileFound(path)) return -1;
  const int32_t index = Sprite_AppendSlot(new CSprite(), true);
  if (!Sprite_Data(index)->LoadFromFile(path, frames, precise, true, false, preload, xo, yo, true)) {
    Sprite_DropLastSlot();
    return -1;
  }
  Sprite_NameSlot(index, false);
  return index;
}

int32_t Sprite_AddFromPixels(const uint8_t* pixels, int32_t w, int32_t h, int32_t frames, bool precise, bool smooth,
                             int32_t xo, int32_t yo) {
  if (pixels == nullptr || w <= 0 || h <= 0) return -1;
  // The sides are widened before multiplying, since 50000 x 50000 is 2,500,000,000 and would
  // overflow int32. The caller must supply width * height * 4 bytes.
  std::vector<uint32_t> words(size_t(w) * size_t(h));
  std::memcpy(words.data(), pixels, words.size() * 4);
  // LoadFromPixels takes blue first, as the decoders used here deliver it, while the input has red
  // first. The swap works in place, hence the copy of the const input.
  GR_SwapRedBlue(words.data(), words.size());
  const int32_t index = Sprite_AppendSlot(new CSprite(), true);
  if (!Sprite_Data(index)->LoadFromPixels(words.data(), w, h, frames, precise, true, smooth, xo, yo, true)) {
    Sprite_DropLastSlot();
    return -1;
  }
  Sprite_NameSlot(index, false);
  return index;
}

int32_t Sprite_Create() {
  const int32_t index = Sprite_AppendSlot(new CSprite(), true);
  Sprite_NameSlot(index, false);
  return index;
}

// Loads over a slot inside the table, filling it first if it is empty. A URL returns false
// straight away, and the sprite already there stays until the data arrives.
bool Sprite_Replace(int32_t index, const char* path, int32_t frames, bool precise, bool transparent, bool smooth,
                    bool preload, int32_t xo, int32_t yo) {
  if (index < 0 || index >= Sprite_Count() || path == nullptr) return false;
  if (isUrl(path)) {
    if (!Sprite_Exists(index)) Sprite_FillSlot(index, new CSprite());
    startUrl(path, index, frames, precise, transparent, smooth, preload, xo, yo);
    return false;
  }
  if (!fileFound(path)) return false;
  if (!Sprite_Exists(index)) Sprite_FillSlot(index, new CSprite());
  const bool ok =
      Sprite_Data(index)->LoadFromFile(path, frames, precise, transparent, smooth, preload, xo, yo, !transparent);
  Sprite_NameSlot(index, true);
  invalidateInstances(index);
  return ok;
}

// The file is looked up before the slot is filled, so a missing file does not leave a new empty
// sprite behind.
bool Sprite_ReplaceAlpha(int32_t index, const char* path, int32_t frames, bool precise, bool preload, int32_t xo,
                         int32_t yo) {
  if (index < 0 || index >= Sprite_Count() || path == nullptr || !fileFound(path)) return false;
  if (!Sprite_Exists(index)) Sprite_FillSlot(index, new CSprite());
  const bool ok = Sprite_Data(index)->LoadFromFile(path, frames, precise, true, false, preload, xo, yo, true);
  Sprite_NameSlot(index, false);
  return ok;
}

// Copies the sprite into a new slot. When the source lives on game-data pages, its frames are read
// back into images the copy owns, which merging, adding frames and setting alpha require.
int32_t Sprite_Duplicate(int32_t index) {
  const CSprite* source = Sprite_Data(index);
  if (source == nullptr) return -1;
  const int32_t copy = Sprite_AppendSlot(new CSprite(), true);
  CSprite* s = Sprite_Data(copy);
  s->Assign(*source);
  if (s->images.empty() && s->HasGameDataPageEntries()) {
    // A frame with an empty source side has nothing to read back.
    for (int f = 0; f < s->frameCount; ++f) {
      const TPageEntry* e = s->PageEntry(f);
      if (e != nullptr && (e->sourceWidth <= 0 || e->sourceHeight <= 0)) {
        Sprite_DropLastSlot();
        return -1;
      }
    }
    // The entries are copied by value because their scales are needed after the offsets are
    // cleared.
    std::vector<TPageEntry> kept;
    for (int f = 0; f < s->frameCount; ++f) {
      if (const TPageEntry* e = s->PageEntry(f)) kept.push_back(*e);
    }
    // A frame without a page entry has nothing to read: the copy keeps sharing.
    if (kept.size() == size_t(s->frameCount) && s->MakeOwnedImages()) {
      // With the offsets gone the copy no longer points into the game data, and it gets textures
      // and page entries of its own.
      s->pageEntryOffsets.clear();
      s->CreateTextures();
      s->CreatePageEntries();
      for (size_t f = 0; f < kept.size() && f < s->ownedPageEntries.size(); ++f) {
        const int r = GR_PageEntryScale(kept[f]);
        TPageEntry& e = s->ownedPageEntries[f];
        // Sizes from the new entry are multiplied by the old entry's scale, so a reduced page does
        // not shrink the sprite: a 40x30 target with scale 2 becomes 80x60.
        e.targetWidth = e.boundingWidth = int16_t(e.targetWidth * r);
        e.targetHeight = e.boundingHeight = int16_t(e.targetHeight * r);
      }
    }
  }
  Sprite_NameSlot(copy, false);
  return copy;
}

// The target may be an empty slot inside the table, but the source must hold a sprite.
bool Sprite_Assign(int32_t target, int32_t source) {
  if (target < 0 || target >= Sprite_Count() || !Sprite_Exists(source)) return false;
  if (!Sprite_Exists(target)) Sprite_FillSlot(target, new CSprite());
  Sprite_Data(target)->Assign(*Sprite_Data(source));
  Sprite_NameSlot(target, false);
  return true;
}

bool Sprite_Delete(int32_t index) { return Sprite_EmptySlot(index); }

int Sprite_URLLoaded(const char* url, const SpriteURLRequest& request, int32_t httpStatus, const uint8_t* data,
                     int32_t size, int32_t* mapId) {
  // Arrival depends only on the body, not on the HTTP status: a 404 with an error page reports
  // status 0 in the map, yet nothing is decoded from it.
  const bool arrived = data != nullptr && size > 0;
  *mapId = DsMap_CreateFromPairs(4, "filename", 0.0, url != nullptr ? url : "", "id", double(request.index), nullptr,
                                 "http_status", double(httpStatus), nullptr, "status", arrived ? 0.0 : -1.0, nullptr);
  CSprite* s = Sprite_Data(request.index);
  // The map is already built, so the event still reaches the game when the load failed or the
  // sprite was deleted while waiting.
  if (httpStatus != 200 || !arrived || s == nullptr) return 60;
  const bool transparent = (request.flags & SpriteURLRequest::kTransparent) != 0;
  // URL data is decoded only when it carries one of the three signatures.
  const ImageSignature kind = GR_ImageSignature(data, size_t(size));
  const bool ok = kind != ImageSignature::kNone &&
                  loadDecoded(*s, kind, data, size_t(size), request.frames,
                              (request.flags & SpriteURLRequest::kPrecise) != 0, transparent,
                              (request.flags & SpriteURLRequest::kSmooth) != 0, request.xOrigin, request.yOrigin,
                              !transparent);
  if (!ok) g_OutputConsole->Output("Failed to decode data in Sprite_Add %s\n", url != nullptr ? url : "");
  Sprite_NameSlot(request.index, false);
  invalidateInstances(request.index);
  return 60;
}

// Pairs with the `new` in startUrl; whoever holds the request last calls it once.
void Sprite_URLFree(SpriteURLRequest* request) { delete request; }
