// The sprite and background rows of the resource built-ins. Sprites and
// backgrounds belong to graphics; these rows read their settings, call the
// graphics operation, report and answer. Sprites made at run time come
// through g_ResourceServices.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "graphics/background.h"
#include "graphics/bitmap32.h"
#include "graphics/graphics_start.h"
#include "graphics/image_limits.h"
#include "graphics/image_write.h"
#include "graphics/page_entry.h"
#include "graphics/platform_bitmap.h"
#include "graphics/sprite.h"
#include "graphics/surface.h"
#include "graphics/texture_page.h"
#include "render/texture.h"
#include "render/vertex_batch.h"
#include "vm/error.h"
#include "vm/rvalue.h"
#include "world/builtin_args.h"
#include "world/instance.h"
#include "world/resource_builtins.h"
#include "world/resource_builtins_internal.h"
#include "world/world_state.h"

// Used after a change to a sprite's origin, box, mask or precise flag. Instances hold a box
// derived from the sprite, so without this call they would go on colliding with the old one. It
// compares indices only, so a sprite that no instance shows costs one walk of the lists and marks
// nothing.
void Sprite_InvalidateInstanceBounds(int32_t sprite) {
  // With no current room there are no instances to mark, and the change to the sprite itself still
  // stands.
  if (g_WorldRoom == nullptr) return;
  for (CInstanceList* list : {g_WorldRoom->active, g_WorldRoom->deactivated}) {
    // A null list counts as an empty one.
    for (CInstance* i = list != nullptr ? list->First() : nullptr; i != nullptr; i = i->i_next) {
      if (i->i_spriteindex == sprite) i->MarkBBoxDirty();
    }
  }
}

namespace {

int32_t intArg(int argc, RValue* args, int n) { return WorldArg_Int(argc, args, n); }
// Settings read as integers: 1 and above is on.
bool flagArg(int argc, RValue* args, int n) { return WorldArg_Int(argc, args, n) > 0; }
// Not interchangeable with flagArg, which reads an integer and takes -1 as off; here the shared
// bool reader decides. Rows differ in which one they use, so keep each row's choice when editing
// it.
bool boolArg(int argc, RValue* args, int n) { return WorldArg_Bool(argc, args, n); }
// The handlers do not free this text. The strip and background save rows read its first character
// straight away, so they count on getting a string and not null.
const char* textArg(int argc, RValue* args, int n) { return WorldArg_Text(argc, args, n); }

// Returned by reference and looked at on every call, so an entry filled in after the rows were
// registered is still found. Each entry has to be tested for null before it is called.
const ResourceServices& services() { return g_ResourceServices; }

// Null when the index has no sprite. Position n is 0 unless a row takes two sprites, as the
// assign, merge and alpha rows do.
CSprite* spriteArg(int argc, RValue* args, int n = 0) { return Sprite_Data(intArg(argc, args, n)); }
// The sprite must not be null. Skeleton sprites fail this test as vector ones do, so the rows that
// rely on it alone give them the message about vector sprites.
bool isBitmap(const CSprite* s) { return s->kind == kSpriteBitmap; }

// A TBitmap's 32-bit rows (blue, green, red, alpha in memory) as the
// red, green, blue, alpha bytes a PNG file holds.
bool rgbaRows(TBitmap* bitmap, int width, int height, std::vector<uint8_t>* out) {
  // Checked before the buffer is sized, so a refused size allocates nothing and leaves the output
  // untouched.
  if (!GR_ImageSizeOk(width, height)) return false;
  // Zero in all four bytes is transparent black. It is what remains wherever the bitmap is smaller
  // than the size asked for.
  out->assign(size_t(width) * size_t(height) * 4, 0);
  // Only the overlap is copied. With a 30-pixel-wide bitmap and a width of 32, each row gets 30
  // pixels and its last two columns stay transparent; a wider bitmap is cut at the right.
  const int w = bitmap->GetWidth() < width ? bitmap->GetWidth() : width;
  const int h = bitmap->GetHeight() < height ? bitmap->GetHeight() : height;
  const int bpp = bitmap->BytesPerPixel();
  for (int y = 0; y < h; ++y) {
    uint8_t* row = nullptr;
    int pitch = 0;
    // This row was not locked, so there is nothing to unlock before leaving. The output is then
    // only partly filled, and the callers drop it on false.
    if (!bitmap->Lock(y, &row, &pitch)) return false;
    uint8_t* to = out->data() + size_t(y) * size_t(width) * 4;
    for (int x = 0; x < w; ++x) {
      // Steps by the bitmap's own pixel size, while the output steps by 4. The colour reads below
      // need at least three bytes per pixel.
      const uint8_t* p = row + x * bpp;
      to[x * 4 + 0] = p[2];
      to[x * 4 + 1] = p[1];
      to[x * 4 + 2] = p[0];
      // A bitmap without an alpha byte counts as fully opaque. Reading p[3] there would pick up
      // the next pixel's blue.
      to[x * 4 + 3] = bpp == 4 ? p[3] : 255;
    }
    bitmap->Unlock();
  }
  return true;
}

// The screen rectangle as a 32-bit bitmap, or null when the grab is empty.
std::unique_ptr<TBitmap> grabScreen(int x, int y, int width, int height) {
  GR_ScreenGrab grab;
  // A grab that succeeds but holds no pixels is treated like a failed one, so the callers have a
  // single null case to handle.
  if (!GR_GrabScreenRect(x, y, width, height, &grab) || grab.pixels == nullptr) return nullptr;
  std::unique_ptr<TBitmap> bitmap(TBitmap_Create());
  bitmap->SetType(TBitmap::kType32);
  // The size comes from the grab and not from the request. The loops below index both buffers with
  // it, so the two must agree.
  bitmap->SetWidth(grab.width);
  bitmap->SetHeight(grab.height);
  for (int row = 0; row < grab.height; ++row) {
    uint8_t* to = nullptr;
    int pitch = 0;
    // Leaves the loop and not the function, so the grab is still freed below. Rows copied so far
    // are kept and the bitmap is returned.
    if (!bitmap->Lock(row, &to, &pitch)) break;
    // The grab has red in the lowest byte; the bitmap keeps blue there.
    const auto* from = reinterpret_cast<const uint8_t*>(grab.pixels + size_t(row) * size_t(grab.width));
    // Bytes 0 and 2 change places and green and alpha stay: a grabbed pixel 10, 20, 30, 255 is
    // stored as 30, 20, 10, 255.
    for (int i = 0; i < grab.width; ++i) {
      to[i * 4 + 0] = from[i * 4 + 2];
      to[i * 4 + 1] = from[i * 4 + 1];
      to[i * 4 + 2] = from[i * 4 + 0];
      to[i * 4 + 3] = from[i * 4 + 3];
    }
    bitmap->Unlock();
  }
  // Every pixel needed has been copied by now, so the grab can be released before the bitmap goes
  // to the caller.
  GR_ScreenGrab_Free(&grab);
  return bitmap;
}

// Takes ownership of the bitmap the surface hands out, so callers treat it just like grabScreen's
// result, null included.
std::unique_ptr<TBitmap> grabSurface(int32_t surface, int x, int y, int width, int height) {
  return std::unique_ptr<TBitmap>(GR_Surface_GetPixels(surface, x, y, width, height));
}

// ---- Sprite properties ----

RESOURCE_BUILTIN(F_SpriteExists) {
  (void)self, (void)other;
  RValue_SetReal(result, Sprite_Exists(intArg(argc, args, 0)) ? 1 : 0);
}

// The index is not checked here, so the name a missing sprite gets is decided by Sprite_GetName.
RESOURCE_BUILTIN(F_SpriteGetName) {
  (void)self, (void)other;
  RValue_SetString(result, Sprite_GetName(intArg(argc, args, 0)));
}

// One body for the integer fields, chosen by member pointer at compile time. An origin or box edge
// can really be -1, so that answer alone does not prove the sprite is missing.
template <int32_t CSprite::*Field>
RESOURCE_BUILTIN(F_SpriteGetInt) {
  (void)self, (void)other;
  const CSprite* s = spriteArg(argc, args);
  RValue_SetReal(result, s != nullptr ? s->*Field : -1);
}

// Flags answer 1 or 0, and -1 (not 0) for no sprite.
template <bool CSprite::*Field>
RESOURCE_BUILTIN(F_SpriteGetFlag) {
  (void)self, (void)other;
  const CSprite* s = spriteArg(argc, args);
  RValue_SetReal(result, s == nullptr ? -1 : (s->*Field ? 1 : 0));
}

// Rows kept for old games whose settings this runner has no use for.
RESOURCE_BUILTIN(F_SpriteCacheNoOp) { (void)self, (void)other, (void)result, (void)argc, (void)args; }

RESOURCE_BUILTIN(F_SpriteCollisionMask) {
  (void)self, (void)other, (void)result;
  CSprite* s = spriteArg(argc, args);
  // A sprite without frames has nothing to build a mask from, so the call ends quietly, just as
  // for a missing sprite.
  if (s == nullptr || s->frameCount <= 0) return;
  if (!isBitmap(s)) {
    Error_Report("sprite_collision_mask: not supported for vector sprites", false);
    return;
  }
  // Switched on before the mask is built, and it stays on afterwards: this call overrides an
  // earlier sprite_set_precise that turned it off.
  s->precise = true;
  RectI rect;
  // The rectangle is arguments 3 to 6 in the order left, top, right, bottom. Arguments 1 and 2 go
  // before it in the call below, 7 and 8 after it.
  rect.left = intArg(argc, args, 3);
  rect.top = intArg(argc, args, 4);
  rect.right = intArg(argc, args, 5);
  rect.bottom = intArg(argc, args, 6);
  s->CollisionMask(flagArg(argc, args, 1), intArg(argc, args, 2), rect, intArg(argc, args, 7),
                   uint32_t(intArg(argc, args, 8)));
  // Comes last, once the sprite's new mask is in place, so that a recomputed box uses the new
  // data.
  Sprite_InvalidateInstanceBounds(s->index);
}

RESOURCE_BUILTIN(F_SpriteSetOffset) {
  (void)self, (void)other, (void)result;
  CSprite* s = spriteArg(argc, args);
  if (s == nullptr) return;
  s->originX = intArg(argc, args, 1);
  s->originY = intArg(argc, args, 2);
  // The cull radius is refreshed only after both origin values are stored; between the two writes
  // it would be worked out from a mix of old and new.
  s->ComputeCullRadius();
  Sprite_InvalidateInstanceBounds(intArg(argc, args, 0));
}

RESOURCE_BUILTIN(F_SpriteSetBBoxMode) {
  (void)self, (void)other, (void)result;
  CSprite* s = spriteArg(argc, args);
  if (s == nullptr) return;
  // The mode is handed over as read, with no range check in this row.
  s->SetBoundingBoxMode(intArg(argc, args, 1));
  Sprite_InvalidateInstanceBounds(intArg(argc, args, 0));
}

// The box is stored in mode 2 only, but the instances are marked in every
// mode.
RESOURCE_BUILTIN(F_SpriteSetBBox) {
  (void)self, (void)other, (void)result;
  CSprite* s = spriteArg(argc, args);
  if (s == nullptr) return;
  RectI rect;
  // Order is left, top, right, bottom: sprite_set_bbox(s, 2, 4, 29, 31) gives left 2, top 4, right
  // 29 and bottom 31.
  rect.left = intArg(argc, args, 1);
  rect.top = intArg(argc, args, 2);
  rect.right = intArg(argc, args, 3);
  rect.bottom = intArg(argc, args, 4);
  s->SetBoundingBox(rect);
  Sprite_InvalidateInstanceBounds(intArg(argc, args, 0));
}

RESOURCE_BUILTIN(F_SpriteSetPrecise) {
  (void)self, (void)other, (void)result;
  CSprite* s = spriteArg(argc, args);
  if (s == nullptr) return;
  const bool precise = flagArg(argc, args, 1);
  // Only turning the setting on is refused, and only for a vector sprite without masks, since a
  // precise test would have nothing to look at. Turning it off works for every kind. A refusal
  // leaves the flag and the instances as they were.
  if (precise && s->kind == kSpriteVector && s->masks.empty()) {
    Error_Report("sprite_set_precise: can't set precise collision on vector sprite with no collision masks generated",
                 false);
    return;
  }
  s->SetPrecise(precise);
  Sprite_InvalidateInstanceBounds(intArg(argc, args, 0));
}

RESOURCE_BUILTIN(F_SpriteSetAlphaFromSprite) {
  (void)self, (void)other, (void)result;
  // The pointers serve the checks only; the service is given the indices. A missing sprite ends
  // the call without a message, while a wrong kind is reported.
  const CSprite* target = spriteArg(argc, args, 0);
  const CSprite* source = spriteArg(argc, args, 1);
  if (target == nullptr || source == nullptr) return;
  // The target is tested first, so when neither sprite is a bitmap only the message about the
  // target appears.
  if (!isBitmap(target)) {
    Error_Report("sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to change is a vector sprite",
                 false);
    return;
  }
  if (!isBitmap(source)) {
    Error_Report(
        "sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to derive transparency from is a "
        "vector sprite",
        false);
    return;
  }
  if (services().spriteSetAlphaFromSprite != nullptr) {
    services().spriteSetAlphaFromSprite(intArg(argc, args, 0), intArg(argc, args, 1));
  }
}

// The sprite the first argument names, or null after the error line.
CSprite* namedSprite(int argc, RValue* args) {
  const int32_t index = intArg(argc, args, 0);
  CSprite* s = Sprite_Data(index);
  if (s == nullptr) Resource_ErrorLine("Sprite id %d not found\n", index);
  return s;
}

// The speed rows go through namedSprite, so a missing sprite leaves a line on the error console as
// well as giving -1. The other property getters answer -1 silently.
RESOURCE_BUILTIN(F_SpriteGetSpeed) {
  (void)self, (void)other;
  const CSprite* s = namedSprite(argc, args);
  RValue_SetReal(result, s != nullptr ? s->playbackSpeed : -1);
}

RESOURCE_BUILTIN(F_SpriteGetSpeedType) {
  (void)self, (void)other;
  const CSprite* s = namedSprite(argc, args);
  RValue_SetReal(result, s != nullptr ? s->speedType : -1);
}

RESOURCE_BUILTIN(F_SpriteSetSpeed) {
  (void)self, (void)other, (void)result;
  CSprite* s = namedSprite(argc, args);
  if (s == nullptr) return;
  // The speed is read as a float, so 0.5 keeps its fraction, and the type as an integer. Both are
  // stored without a range check.
  s->playbackSpeed = WorldArg_Float(argc, args, 1);
  s->speedType = intArg(argc, args, 2);
}

// ---- Sprites made and changed at run time ----

// The settings of a new or replaced sprite.
struct SpriteSettings {
  // The handlers fill this struct with brace lists, by position. Swapping two of these bools would
  // still compile and would silently exchange their meaning at every call.
  bool precise, transparent, smooth, preload;
  int32_t xOrigin, yOrigin;
  // In the short argument forms this is the opposite of remove background: either the background
  // is cut out or the bitmap's own alpha is kept, not both.
  bool keepAlpha;
};

// sprite_add(file, frames, remove background, smooth, x, y) or
// sprite_add(file, frames, precise, transparent, smooth, preload, x, y).
RESOURCE_BUILTIN(F_SpriteAdd) {
  (void)self, (void)other;
  // Written before anything can return, so a runner without the service answers -1.
  RValue_SetReal(result, -1);
  if (services().spriteAdd == nullptr) return;
  const char* file = textArg(argc, args, 0);
  const int32_t frames = intArg(argc, args, 1);
  int32_t index;
  // The argument count picks the form. sprite_add(file, 4, 1, 0, 16, 16) passes precise false,
  // transparent true, smooth false, preload false and the origin 16, 16; precise and preload have
  // no argument in this form.
  if (argc == 6) {
    index = services().spriteAdd(file, frames, false, flagArg(argc, args, 2), flagArg(argc, args, 3), false,
                                 intArg(argc, args, 4), intArg(argc, args, 5));
  } else {
    // Every count other than 6 is read as the long form. The readers are given argc along with the
    // position, so they can tell when an argument was not passed.
    index = services().spriteAdd(file, frames, flagArg(argc, args, 2), flagArg(argc, args, 3),
                                 flagArg(argc, args, 4), flagArg(argc, args, 5), intArg(argc, args, 6),
                                 intArg(argc, args, 7));
  }
  RValue_SetReal(result, index);
}

RESOURCE_BUILTIN(F_SpriteReplace) {
  (void)self, (void)other;
  RValue_SetReal(result, -1);
  const int32_t index = intArg(argc, args, 0);
  // An unknown sprite or a count that fits neither form keeps the -1 set above. Once past this
  // line a failure, or a missing service, answers 0 instead.
  if (!Sprite_Exists(index) || (argc != 7 && argc != 9)) return;
  bool ok = false;
  if (services().spriteReplace != nullptr) {
    const char* file = textArg(argc, args, 1);
    const int32_t frames = intArg(argc, args, 2);
    if (argc == 7) {
      // The short form fixes precise and preload to true, while the short form of sprite_add
      // passes false for both. The difference shows in games, so the two calls should not be
      // merged.
      ok = services().spriteReplace(index, file, frames, true, flagArg(argc, args, 3), flagArg(argc, args, 4), true,
                                    intArg(argc, args, 5), intArg(argc, args, 6));
    } else {
      ok = services().spriteReplace(index, file, frames, flagArg(argc, args, 3), flagArg(argc, args, 4),
                                    flagArg(argc, args, 5), flagArg(argc, args, 6), intArg(argc, args, 7),
                                    intArg(argc, args, 8));
    }
  }
  RValue_SetReal(result, ok ? 1 : 0);
}

RESOURCE_BUILTIN(F_SpriteAddAlpha) {
  (void)self, (void)other;
  RValue_SetReal(result, -1);
  if (services().spriteAddAlpha == nullptr) return;
  // Preload is read with boolArg here and with flagArg in sprite_replace_alpha. The last two
  // arguments are the origin.
  RValue_SetReal(result, services().spriteAddAlpha(textArg(argc, args, 0), intArg(argc, args, 1),
                                                   flagArg(argc, args, 2), boolArg(argc, args, 3),
                                                   intArg(argc, args, 4), intArg(argc, args, 5)));
}

// The result is -1 whatever happens (kept as games see it).
RESOURCE_BUILTIN(F_SpriteReplaceAlpha) {
  (void)self, (void)other;
  RValue_SetReal(result, -1);
  const int32_t index = intArg(argc, args, 0);
  if (!Sprite_Exists(index) || services().spriteReplaceAlpha == nullptr) return;
  // The service returns nothing, so there is no success to pass on to the game.
  services().spriteReplaceAlpha(index, textArg(argc, args, 1), intArg(argc, args, 2), flagArg(argc, args, 3),
                                flagArg(argc, args, 4), intArg(argc, args, 5), intArg(argc, args, 6));
}

// Stands behind sprite and background rows alike, so those names still resolve: the call leaves a
// console line and answers -1 whatever its arguments are.
RESOURCE_BUILTIN(F_SpriteUnsupported) {
  (void)self, (void)other, (void)argc, (void)args;
  Resource_ErrorLine("unsupported function\n");
  RValue_SetReal(result, -1);
}

// A new empty sprite filled from the bitmap when there is one; the index is
// the result even when the grab gave no pixels.
void createFromBitmap(RValue* result, TBitmap* bitmap, const SpriteSettings& s) {
  RValue_SetReal(result, -1);
  if (services().spriteCreate == nullptr) return;
  // From here on the sprite exists, filled or not. The game has its index and has to delete it
  // like any other. The bitmap stays the caller's and is released there.
  const int32_t index = services().spriteCreate();
  RValue_SetReal(result, index);
  if (bitmap != nullptr && services().spriteCreateFromBitmap != nullptr) {
    services().spriteCreateFromBitmap(index, bitmap, s.precise, s.transparent, s.smooth, s.preload, s.xOrigin,
                                      s.yOrigin, s.keepAlpha);
  }
}

// sprite_create_from_screen(x, y, w, h, remove background, smooth, xo, yo)
// or (x, y, w, h, precise, transparent, smooth, preload, xo, yo).
RESOURCE_BUILTIN(F_SpriteCreateFromScreen) {
  (void)self, (void)other;
  SpriteSettings s{};
  // With (0, 0, 32, 32, 1, 0, 16, 16) the short form gives precise true, transparent true, smooth
  // false, preload true, origin 16, 16 and keepAlpha false, because the background is removed.
  if (argc == 8) {
    const bool removeBackground = flagArg(argc, args, 4);
    s = {true, removeBackground, flagArg(argc, args, 5), true, intArg(argc, args, 6), intArg(argc, args, 7),
         !removeBackground};
  } else {
    // The long form has no setting for the alpha and passes keepAlpha as false, whatever the
    // transparent argument says.
    s = {flagArg(argc, args, 4), flagArg(argc, args, 5), flagArg(argc, args, 6), flagArg(argc, args, 7),
         intArg(argc, args, 8), intArg(argc, args, 9), false};
  }
  // The rectangle is arguments 0 to 3 in both forms, so the grab needs no case of its own. The
  // pointer frees the bitmap after the sprite has taken its pixels.
  std::unique_ptr<TBitmap> bitmap =
      grabScreen(intArg(argc, args, 0), intArg(argc, args, 1), intArg(argc, args, 2), intArg(argc, args, 3));
  createFromBitmap(result, bitmap.get(), s);
}

// sprite_create_from_surface(surface, x, y, w, h, precise, transparent,
// smooth, preload, xo, yo) or (surface, x, y, w, h, remove background,
// smooth, xo, yo).
RESOURCE_BUILTIN(F_SpriteCreateFromSurface) {
  (void)self, (void)other;
  SpriteSettings s{};
  // Here the long form is the one tested for, and any other count is read as the short one. Unlike
  // the long screen form, it keeps the alpha.
  if (argc == 11) {
    s = {flagArg(argc, args, 5), flagArg(argc, args, 6), flagArg(argc, args, 7), flagArg(argc, args, 8),
         intArg(argc, args, 9), intArg(argc, args, 10), true};
  } else {
    const bool removeBackground = flagArg(argc, args, 5);
    // Preload is false in this form, where the short screen form has true. Otherwise the settings
    // follow the same rule, with keepAlpha opposite to remove background.
    s = {true, removeBackground, flagArg(argc, args, 6), false, intArg(argc, args, 7), intArg(argc, args, 8),
         !removeBackground};
  }
  std::unique_ptr<TBitmap> bitmap = grabSurface(intArg(argc, args, 0), intArg(argc, args, 1), intArg(argc, args, 2),
                                                intArg(argc, args, 3), intArg(argc, args, 4));
  // A surface that gives no pixels reaches this as null, and the game then gets the index of an
  // empty sprite.
  createFromBitmap(result, bitmap.get(), s);
}

// Appends a grabbed frame. The two settings after the rectangle are read
// only when the call passed them (older games register these rows without
// them): a missing one is off.
void addFromBitmap(int32_t index, TBitmap* bitmap, int argc, RValue* args, int settingsAt) {
  if (bitmap == nullptr || services().spriteAddFromBitmap == nullptr) return;
  // settingsAt is 5 for the screen row and 6 for the surface row, which has the surface index in
  // front. A call without settings ends up with remove background off, smooth off and keepAlpha
  // on.
  const bool removeBackground = flagArg(argc, args, settingsAt);
  services().spriteAddFromBitmap(index, bitmap, removeBackground, flagArg(argc, args, settingsAt + 1),
                                 !removeBackground);
}

RESOURCE_BUILTIN(F_SpriteAddFromScreen) {
  (void)self, (void)other, (void)result;
  const CSprite* s = spriteArg(argc, args);
  if (s == nullptr) return;
  if (!isBitmap(s)) {
    Error_Report("sprite_add_from_screen: not supported with vector sprites", false);
    return;
  }
  // The grab comes after the checks, so a missing sprite or a wrong kind costs no read of the
  // screen. The sprite index is argument 0, which puts the rectangle at 1 to 4.
  std::unique_ptr<TBitmap> bitmap =
      grabScreen(intArg(argc, args, 1), intArg(argc, args, 2), intArg(argc, args, 3), intArg(argc, args, 4));
  addFromBitmap(intArg(argc, args, 0), bitmap.get(), argc, args, 5);
}

RESOURCE_BUILTIN(F_SpriteAddFromSurface) {
  (void)self, (void)other, (void)result;
  const CSprite* s = spriteArg(argc, args);
  if (s == nullptr) return;
  if (!isBitmap(s)) {
    Error_Report("sprite_add_from_surface: not supported with vector sprites", false);
    return;
  }
  // Argument 1 is the surface and 2 to 5 the rectangle; the two settings follow at 6.
  std::unique_ptr<TBitmap> bitmap = grabSurface(intArg(argc, args, 1), intArg(argc, args, 2), intArg(argc, args, 3),
                                                intArg(argc, args, 4), intArg(argc, args, 5));
  addFromBitmap(intArg(argc, args, 0), bitmap.get(), argc, args, 6);
}

// Three answers are possible: -1 for no such sprite, 0 when the service is missing or refuses, and
// 1 when the sprite is gone.
RESOURCE_BUILTIN(F_SpriteDelete) {
  (void)self, (void)other;
  const int32_t index = intArg(argc, args, 0);
  if (!Sprite_Exists(index)) {
    RValue_SetReal(result, -1);
    return;
  }
  RValue_SetReal(result, services().spriteDelete != nullptr && services().spriteDelete(index) ? 1 : 0);
}

RESOURCE_BUILTIN(F_SpriteDuplicate) {
  (void)self, (void)other;
  const int32_t index = intArg(argc, args, 0);
  const CSprite* s = Sprite_Data(index);
  // Preset for a missing sprite and for a missing service. The vector and skeleton branches
  // overwrite it with 0 after their message, so a game sees two different failure values.
  RValue_SetReal(result, -1);
  if (s == nullptr) return;
  if (s->kind == kSpriteVector) {
    Error_Report("sprite_duplicate: not supported for vector sprites", false);
    RValue_SetReal(result, 0);
    return;
  }
  if (s->kind == kSpriteSkeleton) {
    Error_Report("sprite_duplicate: not supported for skeleton based sprites", false);
    RValue_SetReal(result, 0);
    return;
  }
  if (services().spriteDuplicate != nullptr) RValue_SetReal(result, services().spriteDuplicate(index));
}

// The common checks of sprite_assign and sprite_merge; true when both
// sprites may take part.
bool assignable(const char* verb, const char* missing, int argc, RValue* args) {
  // The `missing` text is reported as it stands, while `verb` is put in front of the messages
  // about the kind. The caller must stop on false, as the report has already been made.
  const CSprite* target = spriteArg(argc, args, 0);
  const CSprite* source = spriteArg(argc, args, 1);
  if (target == nullptr || source == nullptr) {
    Error_Report(missing, false);
    return false;
  }
  // Large enough for the longest case: "sprite_assign: " is 15 characters and the longest problem
  // text 82, so 97 and the terminator. A longer text would be cut by snprintf, not written past
  // the end.
  char text[160];
  const char* problem = nullptr;
  // Vector kinds are looked for before skeleton ones, and one message is reported at most. A
  // skeleton destination with a vector source is therefore reported for its source.
  if (target->kind == kSpriteVector) {
    problem = "not supported for vector sprites - destination sprite is a vector sprite";
  } else if (source->kind == kSpriteVector) {
    problem = "not supported for vector sprites - source sprite is a vector sprite";
  } else if (target->kind == kSpriteSkeleton) {
    problem = "not supported for skeleton based sprites - destination sprite is a skeleton sprite";
  } else if (source->kind == kSpriteSkeleton) {
    problem = "not supported for skeleton based sprites - source sprite is a skeleton sprite";
  }
  if (problem == nullptr) return true;
  std::snprintf(text, sizeof text, "%s: %s", verb, problem);
  Error_Report(text, false);
  return false;
}

RESOURCE_BUILTIN(F_SpriteAssign) {
  (void)self, (void)other, (void)result;
  if (!assignable("sprite_assign", "Cannot assign to or from non-existing sprite", argc, args)) return;
  // A missing service counts as a failed assignment and is reported. sprite_merge below stays
  // silent in that case, and its service has no result to test.
  if (services().spriteAssign == nullptr || !services().spriteAssign(intArg(argc, args, 0), intArg(argc, args, 1))) {
    Error_Report("Error assigning a sprite.", false);
  }
}

RESOURCE_BUILTIN(F_SpriteMerge) {
  (void)self, (void)other, (void)result;
  if (!assignable("sprite_merge", "Cannot merge to or from non-existing sprite", argc, args)) return;
  if (services().spriteMerge != nullptr) services().spriteMerge(intArg(argc, args, 0), intArg(argc, args, 1));
}

// ---- Saving ----

// Writes a 32-bit bitmap as the PNG file `file` in the save area.
void savePng(TBitmap* bitmap, int width, int height, const char* file) {
  // When the size is refused or a row cannot be locked, no file is written and nothing is reported
  // from here.
  std::vector<uint8_t> rgba;
  if (rgbaRows(bitmap, width, height, &rgba)) GR_SavePNG(file, rgba.data(), width, height);
}

RESOURCE_BUILTIN(F_SpriteSave) {
  (void)self, (void)other, (void)result;
  const CSprite* s = spriteArg(argc, args);
  if (s == nullptr) return;
  if (!isBitmap(s)) {
    Error_Report("sprite_save: not supported for vector sprites", false);
    return;
  }
  // The frame bitmap is owned here and freed on return. The frame number is not checked in this
  // row; null is how an unavailable frame shows.
  std::unique_ptr<TBitmap> bitmap(s->GetFrameBitmap(intArg(argc, args, 1)));
  if (bitmap == nullptr) {
    Resource_ErrorLine("sprite_save() failed - no bitmap data available\n");
    return;
  }
  // The file gets the sprite's size, not the bitmap's. Where the two differ, rgbaRows pads with
  // transparent pixels or cuts.
  savePng(bitmap.get(), s->width, s->height, textArg(argc, args, 2));
}

// The frames side by side in one opaque-black image, frame i from column
// i x width. The strip's size is checked before anything is allocated: a
// product that overflows or passes the image side limit writes no file.
RESOURCE_BUILTIN(F_SpriteSaveStrip) {
  (void)self, (void)other, (void)result;
  const CSprite* s = spriteArg(argc, args);
  const char* file = textArg(argc, args, 1);
  // An empty file name ends the call quietly, just as a missing sprite does.
  if (s == nullptr || *file == '\0') return;
  if (!isBitmap(s)) {
    Error_Report("sprite_save_strip: not supported for vector sprites", false);
    return;
  }
  if (s->frameCount <= 0) return;
  // Multiplied in 64 bits so the check sees the true product: 70000 frames of width 40000 make
  // 2800000000, which a 32-bit int cannot hold.
  const int64_t stripWidth = int64_t(s->frameCount) * int64_t(s->width);
  if (!GR_ImageSizeOk(stripWidth, s->height)) {
    Resource_ErrorLine("sprite_save_strip() failed - the strip of %d frames of %d x %d is too large\n", s->frameCount,
                       s->width, s->height);
    return;
  }
  // Narrowed only after the size check has accepted the wide value; moving this above the check
  // would bring the overflow back.
  const int width = int(stripWidth);
  std::vector<uint8_t> strip(size_t(width) * size_t(s->height) * 4);
  // Only a starting fill. Frames are copied over it with their own alpha and not blended, so a
  // transparent pixel of a frame is transparent in the file too.
  for (size_t i = 0; i < strip.size(); i += 4) {
    strip[i] = strip[i + 1] = strip[i + 2] = 0;
    strip[i + 3] = 255;
  }
  for (int f = 0; f < s->frameCount; ++f) {
    std::unique_ptr<TBitmap> frame(s->GetFrameBitmap(f));
    std::vector<uint8_t> rgba;
    // One unavailable frame gives up the whole strip. The file is written after the loop, so no
    // partial strip is left behind.
    if (frame == nullptr || !rgbaRows(frame.get(), s->width, s->height, &rgba)) {
      Resource_ErrorLine("sprite_save_strip() failed - Missing bitmap data\n");
      return;
    }
    for (int y = 0; y < s->height; ++y) {
      // Offsets are in pixels, then times 4. With 4 frames of width 32 the strip is 128 wide, so
      // row 1 of frame 2 starts at (128 + 64) * 4 = byte 768. It is copied from byte 128 of the
      // frame, 128 bytes long.
      std::memcpy(&strip[(size_t(y) * size_t(width) + size_t(f) * size_t(s->width)) * 4],
                  &rgba[size_t(y) * size_t(s->width) * 4], size_t(s->width) * 4);
    }
  }
  GR_SavePNG(file, strip.data(), width, s->height);
}

// ---- Prefetch and flush ----

// Every texture of a sprite's frames.
template <typename Fn>
void forEachFrameTexture(CSprite* s, Fn fn) {
  for (int f = 0; f < s->frameCount; ++f) {
    int id = -1;
    // A frame placed on a texture page is drawn from that page, so the page's texture is the one
    // to touch. Only a frame without an entry is asked for a texture of its own.
    if (TPageEntry* entry = s->PageEntry(f)) {
      id = entry->texture;
    } else {
      id = s->GetTexture(f).textureId;
    }
    // A negative id means the frame has no texture, and it is skipped. Frames that share a page
    // give the same id, so fn may be called repeatedly for one texture and must allow for that.
    if (id >= 0) fn(GR_Texture_Get(id));
  }
}

// The same choice for a background, which has a single image. The result may be negative, so the
// caller tests it before looking the texture up.
int32_t backgroundTexture(const CBackground* b) {
  return b->GetPageEntry() != nullptr ? b->GetPageEntry()->texture : b->GetTexture();
}

void touchTexture(Texture* t, bool flush) {
  if (flush) {
    GR_D3D_FlushTexture(t);
  } else {
    GR_D3D_PrefetchTexture(t);
  }
}

// What the four prefetch and flush rows of sprites and backgrounds differ in.
struct TextureRows {
  // The name goes into the console lines only. The two flags do the selecting: which operation is
  // done, and whether an index is looked up among sprites or backgrounds.
  const char* name;
  bool flush;
  bool sprites;
};

// One index: 0 when done, -1 for a vector sprite.
int prefetchOne(const TextureRows& r, int32_t index, const char* notFoundFormat) {
  if (r.sprites) {
    CSprite* s = Sprite_Data(index);
    if (s == nullptr) {
      // A missing index is reported but still returns 0, the same as success. This lets the multi
      // rows carry on with the rest of the array.
      Resource_ErrorLine(notFoundFormat, r.name, index);
      return 0;
    }
    if (!isBitmap(s)) {
      Resource_ErrorLine("%s: not supported for vector sprites (sprite id %d)\n", r.name, index);
      // The one negative answer of this function. A single row passes it to the game, and a multi
      // row stops on it.
      return -1;
    }
    forEachFrameTexture(s, [&](Texture* t) { touchTexture(t, r.flush); });
    return 0;
  }
  const CBackground* b = Background_Data(index);
  if (b == nullptr) {
    Resource_ErrorLine(notFoundFormat, r.name, index);
    return 0;
  }
  const int32_t id = backgroundTexture(b);
  // A background without a texture is left alone and still counts as done.
  if (id >= 0) touchTexture(GR_Texture_Get(id), r.flush);
  return 0;
}

// Both texts are used as printf formats with a string and then an int. A changed text must keep %s
// and %d in that order.
const char* notFound(const TextureRows& r) {
  return r.sprites ? "%s: Sprite id %d not found\n" : "%s: Background id %d not found\n";
}

template <bool Flush, bool Sprites>
RESOURCE_BUILTIN(F_TexturesOne) {
  (void)self, (void)other;
  // Flush and Sprites are fixed at compile time, so each of the four instantiations has a table
  // entry of its own holding its own name.
  static const TextureRows r = {
      Sprites ? (Flush ? "sprite_flush" : "sprite_prefetch") : (Flush ? "background_flush" : "background_prefetch"),
      Flush, Sprites};
  // Vertices already batched may use the texture about to be flushed, so the batch goes out first.
  // Prefetching drops nothing and needs no such step.
  if (r.flush) FlushBatch();
  RValue_SetReal(result, prefetchOne(r, intArg(argc, args, 0), notFound(r)));
}

// Array elements of any other kind, strings among them, are refused and not converted.
bool isNumber(const RValue& v) {
  const int k = RValue_Kind(&v);
  return k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64;
}

template <bool Flush, bool Sprites>
RESOURCE_BUILTIN(F_TexturesMulti) {
  (void)self, (void)other;
  static const TextureRows r = {Sprites ? (Flush ? "sprite_flush_multi" : "sprite_prefetch_multi")
                                        : (Flush ? "background_flush_multi" : "background_prefetch_multi"),
                                Flush, Sprites};
  // Every early return below leaves this -1 in place; 0 is written only after the whole array has
  // been walked.
  RValue_SetReal(result, -1);
  // The order of the tests matters: args[0] may be read only when an argument was passed, and
  // pRefArray means something only once the kind is known to be an array.
  if (argc < 1 || RValue_Kind(&args[0]) != VALUE_ARRAY || args[0].pRefArray == nullptr) {
    Resource_ErrorLine("%s: parameter should be array of sprite indices\n", r.name);
    return;
  }
  const RefArray* array = args[0].pRefArray;
  // Only an array with exactly one row is accepted, so a two-dimensional one with more rows is
  // refused as a whole.
  if (array->m_rowCount != 1 || array->m_rows == nullptr) {
    Resource_ErrorLine("%s: array parameter invalid\n", r.name);
    return;
  }
  // Once for the whole array and after the checks, so a bad parameter does not break up the
  // current batch.
  if (r.flush) FlushBatch();
  const RefArrayRow& row = array->m_rows[0];
  for (int32_t i = 0; i < row.length; ++i) {
    const RValue& element = row.elements[i];
    // A wrong entry is reported and skipped without changing the outcome: [3, "a", 5] handles 3
    // and 5, leaves one line about entry 1 and answers 0. An empty row also answers 0.
    if (!isNumber(element)) {
      Resource_ErrorLine("%s: array entry %d has wrong type\n", r.name, i);
      continue;
    }
    // The element's address with position 0 makes it look like a one-argument list to
    // Arg_GetInt32. A vector sprite ends the walk with -1; the entries before it have already been
    // handled.
    if (prefetchOne(r, Arg_GetInt32(&element, 0), notFound(r)) < 0) return;
  }
  RValue_SetReal(result, 0);
}

// ---- Backgrounds ----

CBackground* backgroundArg(int argc, RValue* args, int n = 0) { return Background_Data(intArg(argc, args, n)); }

RESOURCE_BUILTIN(F_BackgroundExists) {
  (void)self, (void)other;
  RValue_SetReal(result, Background_Exists(intArg(argc, args, 0)) ? 1 : 0);
}

RESOURCE_BUILTIN(F_BackgroundGetName) {
  (void)self, (void)other;
  RValue_SetString(result, Background_GetName(intArg(argc, args, 0)));
}

// The background version takes a pointer to a getter method, where the sprite one takes a pointer
// to a field. The instantiations for width and height both answer -1 for a missing background.
template <int32_t (CBackground::*Get)() const>
RESOURCE_BUILTIN(F_BackgroundGetSize) {
  (void)self, (void)other;
  const CBackground* b = backgroundArg(argc, args);
  RValue_SetReal(result, b != nullptr ? (b->*Get)() : -1);
}

// Answers -1, not 0, for a missing background, so a game testing the result as a plain true or
// false should check background_exists first.
template <bool (CBackground::*Get)() const>
RESOURCE_BUILTIN(F_BackgroundGetFlag) {
  (void)self, (void)other;
  const CBackground* b = backgroundArg(argc, args);
  RValue_SetReal(result, b == nullptr ? -1 : ((b->*Get)() ? 1 : 0));
}

RESOURCE_BUILTIN(F_BackgroundSetAlphaFromBackground) {
  (void)self, (void)other, (void)result;
  CBackground* target = backgroundArg(argc, args, 0);
  const CBackground* source = backgroundArg(argc, args, 1);
  // Either one missing makes the call do nothing, with no message, unlike the replace, delete and
  // duplicate rows.
  if (target != nullptr && source != nullptr) target->SetAlphaFromBackground(*source);
}

// A setting after `registered` arguments that older games do not pass:
// preload is on when it is missing.
bool preloadArg(int argc, RValue* args, int n) { return argc > n ? boolArg(argc, args, n) : true; }

RESOURCE_BUILTIN(F_BackgroundCreateColour) {
  (void)self, (void)other;
  const int32_t index = Background_Create();
  // The new background is looked up by the index just returned and filled only when found. The
  // index is answered in either case.
  if (CBackground* b = Background_Data(index)) {
    b->CreateColour(intArg(argc, args, 0), intArg(argc, args, 1), uint32_t(intArg(argc, args, 2)),
                    preloadArg(argc, args, 3));
  }
  RValue_SetReal(result, index);
}

RESOURCE_BUILTIN(F_BackgroundCreateGradient) {
  (void)self, (void)other;
  const int32_t index = Background_Create();
  if (CBackground* b = Background_Data(index)) {
    // Arguments 2 and 3 are the two colours, with their bits kept by the casts, 4 is an integer
    // passed on as read, and preload would be argument 5.
    b->CreateGradient(intArg(argc, args, 0), intArg(argc, args, 1), uint32_t(intArg(argc, args, 2)),
                      uint32_t(intArg(argc, args, 3)), intArg(argc, args, 4), preloadArg(argc, args, 5));
  }
  RValue_SetReal(result, index);
}

RESOURCE_BUILTIN(F_BackgroundAdd) {
  (void)self, (void)other;
  RValue_SetReal(result, Background_Add(textArg(argc, args, 0), boolArg(argc, args, 1), boolArg(argc, args, 2),
                                        preloadArg(argc, args, 3)));
}

RESOURCE_BUILTIN(F_BackgroundAddAlpha) {
  (void)self, (void)other;
  // This row has no preload argument, so only the file and one flag are passed.
  RValue_SetReal(result, Background_AddAlpha(textArg(argc, args, 0), boolArg(argc, args, 1)));
}

RESOURCE_BUILTIN(F_BackgroundReplace) {
  (void)self, (void)other;
  const int32_t index = intArg(argc, args, 0);
  if (!Background_Exists(index)) {
    Error_Report("Trying to replace non-existing background.", false);
    // The result is not written on this branch, so the game sees whatever it held on entry. The
    // same goes for background_replace_alpha and background_delete.
    return;
  }
  const bool ok = Background_Replace(index, textArg(argc, args, 1), boolArg(argc, args, 2), boolArg(argc, args, 3),
                                     preloadArg(argc, args, 4));
  RValue_SetReal(result, ok ? 1 : 0);
}

RESOURCE_BUILTIN(F_BackgroundReplaceAlpha) {
  (void)self, (void)other;
  const int32_t index = intArg(argc, args, 0);
  if (!Background_Exists(index)) {
    Error_Report("Trying to replace non-existing background.", false);
    return;
  }
  // As in background_replace, 1 or 0 tells whether an existing background was replaced.
  RValue_SetReal(result, Background_ReplaceAlpha(index, textArg(argc, args, 1), boolArg(argc, args, 2)) ? 1 : 0);
}

// background_create_from_screen(x, y, w, h, remove background, smooth
// [, preload]): 6 arguments keep the alpha when the background is not
// removed; 7 never keep it; other counts fill nothing.
RESOURCE_BUILTIN(F_BackgroundCreateFromScreen) {
  (void)self, (void)other;
  const int32_t index = Background_Create();
  // Stored before the grab, so the early return below still answers with the new background's
  // index, even though it holds no image.
  RValue_SetReal(result, index);
  std::unique_ptr<TBitmap> bitmap =
      grabScreen(intArg(argc, args, 0), intArg(argc, args, 1), intArg(argc, args, 2), intArg(argc, args, 3));
  CBackground* b = Background_Data(index);
  if (b == nullptr || bitmap == nullptr || (argc != 6 && argc != 7)) return;
  const bool removeBackground = flagArg(argc, args, 4);
  const bool smooth = flagArg(argc, args, 5);
  if (argc == 6) {
    // The fourth value is preload. It is off here although the other background rows turn it on
    // when it is not passed. With remove background 0 the last value is true and the grabbed alpha
    // is kept.
    b->CreateFromBitmap(bitmap.get(), removeBackground, smooth, false, !removeBackground);
  } else {
    b->CreateFromBitmap(bitmap.get(), removeBackground, smooth, flagArg(argc, args, 6), false);
  }
}

RESOURCE_BUILTIN(F_BackgroundCreateFromSurface) {
  (void)self, (void)other;
  const int32_t index = Background_Create();
  RValue_SetReal(result, index);
  std::unique_ptr<TBitmap> bitmap = grabSurface(intArg(argc, args, 0), intArg(argc, args, 1), intArg(argc, args, 2),
                                                intArg(argc, args, 3), intArg(argc, args, 4));
  CBackground* b = Background_Data(index);
  // Unlike the screen row there is no test of the argument count; preloadArg alone covers the
  // shorter form.
  if (b == nullptr || bitmap == nullptr) return;
  const bool removeBackground = boolArg(argc, args, 5);
  // Preload is on for the 7-argument form and read from argument 7 otherwise. The alpha is kept
  // whenever the background is not removed, in both forms.
  b->CreateFromBitmap(bitmap.get(), removeBackground, boolArg(argc, args, 6), preloadArg(argc, args, 7),
                      !removeBackground);
}

RESOURCE_BUILTIN(F_BackgroundDelete) {
  (void)self, (void)other;
  const int32_t index = intArg(argc, args, 0);
  if (!Background_Exists(index)) {
    Error_Report("Trying to delete non-existing background.", false);
    return;
  }
  // Reached for an existing background only, so 0 here means the deletion itself failed.
  RValue_SetReal(result, Background_Delete(index) ? 1 : 0);
}

RESOURCE_BUILTIN(F_BackgroundDuplicate) {
  (void)self, (void)other;
  const int32_t index = intArg(argc, args, 0);
  if (!Background_Exists(index)) {
    Error_Report("Trying to duplicate non-existing background.", false);
    // Written explicitly, where the replace and delete rows leave the result alone for a missing
    // background.
    RValue_SetReal(result, -1);
    return;
  }
  RValue_SetReal(result, Background_Duplicate(index));
}

RESOURCE_BUILTIN(F_BackgroundAssign) {
  (void)self, (void)other, (void)result;
  // Existence is not checked first; a false from Background_Assign is the only failure this row
  // knows, whichever side caused it.
  if (!Background_Assign(intArg(argc, args, 0), intArg(argc, args, 1))) {
    Error_Report("Error assigning a background.", false);
  }
}

RESOURCE_BUILTIN(F_BackgroundSave) {
  (void)self, (void)other, (void)result;
  const CBackground* b = backgroundArg(argc, args);
  const char* file = textArg(argc, args, 1);
  // A missing background and an empty file name share one message. sprite_save_strip passes over
  // the same two cases in silence.
  if (b == nullptr || *file == '\0') {
    Error_Report("Trying to save non-existing background bitmap.", false);
    return;
  }
  const CBitmap32* image = b->GetBitmap();
  // The image stays with the background, while the bitmap made from it belongs to this handler and
  // is freed on return. A background without an image skips the conversion and takes the error
  // line below.
  std::unique_ptr<TBitmap> bitmap(image != nullptr ? image->ToTBitmap() : nullptr);
  if (bitmap == nullptr) {
    Resource_ErrorLine("background_save() failed - no bitmap data available\n");
    return;
  }
  savePng(bitmap.get(), b->GetWidth(), b->GetHeight(), file);
}

}  // namespace

// The last number of each row is its argument count. Several handlers decide by argc which form
// they were called in, so a count changed here also changes how the arguments are read.
void Resource_RegisterSpriteRows(int dataFormat, bool layerFormat) {
  Function_Add("sprite_name", F_SpriteGetName, 1);
  Function_Add("sprite_get_name", F_SpriteGetName, 1);
  Function_Add("sprite_exists", F_SpriteExists, 1);
  Function_Add("sprite_get_number", F_SpriteGetInt<&CSprite::frameCount>, 1);
  Function_Add("sprite_get_width", F_SpriteGetInt<&CSprite::width>, 1);
  Function_Add("sprite_get_height", F_SpriteGetInt<&CSprite::height>, 1);
  Function_Add("sprite_get_transparent", F_SpriteGetFlag<&CSprite::transparent>, 1);
  Function_Add("sprite_get_smooth", F_SpriteGetFlag<&CSprite::smooth>, 1);
  Function_Add("sprite_get_preload", F_SpriteGetFlag<&CSprite::preload>, 1);
  Function_Add("sprite_get_xoffset", F_SpriteGetInt<&CSprite::originX>, 1);
  Function_Add("sprite_get_yoffset", F_SpriteGetInt<&CSprite::originY>, 1);
  Function_Add("sprite_get_bbox_mode", F_SpriteGetInt<&CSprite::bboxMode>, 1);
  Function_Add("sprite_get_bbox_left", F_SpriteGetInt<&CSprite::bboxLeft>, 1);
  Function_Add("sprite_get_bbox_right", F_SpriteGetInt<&CSprite::bboxRight>, 1);
  Function_Add("sprite_get_bbox_top", F_SpriteGetInt<&CSprite::bboxTop>, 1);
  Function_Add("sprite_get_bbox_bottom", F_SpriteGetInt<&CSprite::bboxBottom>, 1);
  Function_Add("sprite_get_precise", F_SpriteGetFlag<&CSprite::precise>, 1);
  Function_Add("sprite_collision_mask", F_SpriteCollisionMask, 9);
  Function_Add("sprite_set_cache_size", F_SpriteCacheNoOp, 2);
  Function_Add("sprite_set_cache_size_ext", F_SpriteCacheNoOp, 3);
  Function_Add("font_set_cache_size", F_SpriteCacheNoOp, 2);
  Function_Add("sprite_get_tpe", F_SpriteCacheNoOp, 2);
  Function_Add("sprite_set_offset", F_SpriteSetOffset, 3);
  Function_Add("sprite_set_bbox_mode", F_SpriteSetBBoxMode, 2);
  Function_Add("sprite_set_bbox", F_SpriteSetBBox, 5);
  Function_Add("sprite_set_precise", F_SpriteSetPrecise, 2);
  Function_Add("sprite_set_alpha_from_sprite", F_SpriteSetAlphaFromSprite, 2);
  // The same names are registered with different counts: sprite_add has 8 arguments below 800 and
  // 6 from there on, which are the two forms F_SpriteAdd tells apart. The alpha rows exist only in
  // the older branch, the strip row only in the newer.
  if (dataFormat < 800) {
    Function_Add("sprite_add", F_SpriteAdd, 8);
    Function_Add("sprite_create_from_screen", F_SpriteCreateFromScreen, 10);
    // Five arguments end with the rectangle, so addFromBitmap finds no settings; the 7-argument
    // row below supplies both.
    Function_Add("sprite_add_from_screen", F_SpriteAddFromScreen, 5);
    Function_Add("sprite_create_from_surface", F_SpriteCreateFromSurface, 11);
    Function_Add("sprite_add_from_surface", F_SpriteAddFromSurface, 6);
    Function_Add("sprite_replace", F_SpriteReplace, 9);
    Function_Add("sprite_add_alpha", F_SpriteAddAlpha, 6);
    Function_Add("sprite_replace_alpha", F_SpriteReplaceAlpha, 7);
  } else {
    Function_Add("sprite_add", F_SpriteAdd, 6);
    Function_Add("sprite_create_from_screen", F_SpriteCreateFromScreen, 8);
    Function_Add("sprite_add_from_screen", F_SpriteAddFromScreen, 7);
    Function_Add("sprite_create_from_surface", F_SpriteCreateFromSurface, 9);
    Function_Add("sprite_add_from_surface", F_SpriteAddFromSurface, 8);
    Function_Add("sprite_replace", F_SpriteReplace, 7);
    Function_Add("sprite_add_sprite", F_SpriteUnsupported, 1);
    Function_Add("sprite_replace_sprite", F_SpriteUnsupported, 2);
    Function_Add("sprite_save_strip", F_SpriteSaveStrip, 2);
  }
  Function_Add("sprite_delete", F_SpriteDelete, 1);
  Function_Add("sprite_duplicate", F_SpriteDuplicate, 1);
  Function_Add("sprite_assign", F_SpriteAssign, 2);
  Function_Add("sprite_merge", F_SpriteMerge, 2);
  Function_Add("sprite_save", F_SpriteSave, 3);
  // The template arguments are flush, then sprites. Exchanging them would compile and register a
  // background operation under a sprite name.
  Function_Add("sprite_prefetch", F_TexturesOne<false, true>, 1);
  Function_Add("sprite_prefetch_multi", F_TexturesMulti<false, true>, 1);
  Function_Add("sprite_flush", F_TexturesOne<true, true>, 1);
  Function_Add("sprite_flush_multi", F_TexturesMulti<true, true>, 1);
  if (layerFormat) {
    Function_Add("sprite_set_speed", F_SpriteSetSpeed, 3);
    Function_Add("sprite_get_speed_type", F_SpriteGetSpeedType, 1);
    Function_Add("sprite_get_speed", F_SpriteGetSpeed, 1);
  }
}

void Resource_RegisterBackgroundRows(int dataFormat) {
  // Where a count depends on this, the older form has one extra argument at the end: preload.
  // preloadArg sees it through argc, so counts and positions have to change together.
  const bool older = dataFormat < 800;
  Function_Add("background_name", F_BackgroundGetName, 1);
  Function_Add("background_get_name", F_BackgroundGetName, 1);
  Function_Add("background_exists", F_BackgroundExists, 1);
  Function_Add("background_get_width", F_BackgroundGetSize<&CBackground::GetWidth>, 1);
  Function_Add("background_get_height", F_BackgroundGetSize<&CBackground::GetHeight>, 1);
  Function_Add("background_get_transparent", F_BackgroundGetFlag<&CBackground::GetTransparent>, 1);
  Function_Add("background_get_smooth", F_BackgroundGetFlag<&CBackground::GetSmooth>, 1);
  Function_Add("background_get_preload", F_BackgroundGetFlag<&CBackground::GetPreload>, 1);
  Function_Add("background_set_alpha_from_background", F_BackgroundSetAlphaFromBackground, 2);
  Function_Add("background_create_color", F_BackgroundCreateColour, older ? 4 : 3);
  Function_Add("background_create_colour", F_BackgroundCreateColour, older ? 4 : 3);
  Function_Add("background_replace", F_BackgroundReplace, older ? 5 : 4);
  Function_Add("background_create_from_screen", F_BackgroundCreateFromScreen, older ? 7 : 6);
  Function_Add("background_create_from_surface", F_BackgroundCreateFromSurface, older ? 8 : 7);
  Function_Add("background_create_gradient", F_BackgroundCreateGradient, older ? 6 : 5);
  Function_Add("background_add", F_BackgroundAdd, older ? 4 : 3);
  if (older) {
    Function_Add("background_add_alpha", F_BackgroundAddAlpha, 2);
    Function_Add("background_replace_alpha", F_BackgroundReplaceAlpha, 3);
  } else {
    // These names are registered so that calls to them resolve, but they only leave a console line
    // and answer -1.
    Function_Add("background_add_background", F_SpriteUnsupported, 1);
    Function_Add("background_replace_background", F_SpriteUnsupported, 2);
  }
  Function_Add("background_delete", F_BackgroundDelete, 1);
  Function_Add("background_duplicate", F_BackgroundDuplicate, 1);
  Function_Add("background_assign", F_BackgroundAssign, 2);
  Function_Add("background_save", F_BackgroundSave, 2);
  Function_Add("background_prefetch", F_TexturesOne<false, false>, 1);
  Function_Add("background_prefetch_multi", F_TexturesMulti<false, false>, 1);
  Function_Add("background_flush", F_TexturesOne<true, false>, 1);
  Function_Add("background_flush_multi", F_TexturesMulti<true, false>, 1);
}
