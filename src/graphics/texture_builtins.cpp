// The texture and UV built-ins. A texture value is told apart by the texture
// table's one predicate: a live page-entry handle names that entry, anything
// else is taken as a texture id, so a number that names nothing answers as an
// id not in use (UVs 0, 0, 1, 1, 0, 0, 1, 1, sizes 1) and is never used as an
// address.
#include "graphics/texture_builtins.h"

#include <cstdint>

#include "graphics/draw_builtins.h"
#include "graphics/draw_settings.h"
#include "graphics/graphics_builtins.h"
#include "graphics/image_decode.h"
#include "graphics/result_arrays.h"
#include "graphics/sprite.h"
#include "graphics/texture_page.h"
#include "vm/arg_readers.h"
#include "vm/error.h"
#include "vm/rvalue.h"

// Script calls about textures end here. The asset handlers turn a sprite frame, background or font
// into one 32-bit texture value, either a page-entry handle or a plain texture id, and hand it
// back as a pointer-kind value or expand it into UVs through Texture_ValueUVs. The texture_*
// queries take such a value back from the script and sort it again, since the number alone carries
// its meaning. The remaining handlers pass settings on to the graphics layer. Scripts reach the
// handlers through the table in Texture_RegisterBuiltins, and the background and font lookups need
// g_TextureAssetHooks filled in first.
TextureAssetHooks g_TextureAssetHooks;

namespace {

// One signature for every handler, so that each fits the handler column of kRows; arguments a
// handler has no use for are cast to void.
#define TEXTURE_HANDLER(name) void name(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args)

const char* const kNoSprite = "Trying to get texture from non-existing sprite.";
const char* const kNoBackground = "Trying to get texture from non-existing background.";
const char* const kNoFont = "trying to get texture from non-existing font";

// The range test must come before the narrowing cast: 4294967301 would otherwise shrink to 5 and
// could pass for a live handle. Null means the value is not a page entry.
const TPageEntry* pageEntryOf(int64_t value) {
  if (value < INT32_MIN || value > INT32_MAX || !GR_TextureValue_IsPageHandle(int32_t(value))) return nullptr;
  return GR_PageEntry_FromHandle(int32_t(value));
}

// The id a texture-id built-in works on: -1 (in use by nothing) for a page
// handle or a number past 32 bits.
int textureIdOf(int64_t value) {
  // The mirror image of pageEntryOf: a value accepted there gives -1 here, so no number is treated
  // as both a handle and an id.
  if (value < INT32_MIN || value > INT32_MAX || GR_TextureValue_IsPageHandle(int32_t(value))) return -1;
  return int(value);
}

// Releases what the result held before overwriting it. The pointer is only a carrier for the
// number and must not be dereferenced; intptr_t keeps the sign, so -1 is still -1 when read back
// at full width.
void setPointer(RValue* result, int32_t value) {
  RValue_Release(result);
  result->ptr = reinterpret_cast<void*>(intptr_t(value));
  result->kind = VALUE_PTR;
}

// A non-zero offset means the frame lives on a texture page and yields that entry's handle; zero
// means it has a texture id of its own.
int32_t frameTextureValue(const CSprite* sprite, int frame) {
  const CSprite::TextureRef ref = sprite->GetTexture(frame);
  if (ref.pageEntryOffset != 0) return GR_PageEntry_Handle(GR_PageEntryAt(ref.pageEntryOffset));
  return ref.textureId;
}

// The sprite and frame of (sprite, sub-image), or null after the report.
const CSprite* spriteFrame(CInstance* self, const RValue* args, int* frame) {
  return Draw_ReadSpriteFrame(self, args, frame, kNoSprite);
}

// Shared by backgrounds and fonts. An uninstalled hook is tested first and reports the same
// message as a failed lookup. On false the callers leave the result untouched.
bool assetTexture(bool (*lookup)(int32_t, int32_t*), const RValue* args, const char* missing, int32_t* value) {
  if (lookup != nullptr && lookup(Arg_GetInt32(args, 0), value)) return true;
  Error_Report(missing, false);
  return false;
}

// The eight UVs are always computed; count says how many leading ones the script gets. Fonts ask
// for 4, the page rectangle without trim and size ratios.
void setUVs(RValue* result, int64_t value, int count) {
  double uvs[8];
  Texture_ValueUVs(value, uvs);
  Result_SetRealArray(result, count, uvs);
}

TEXTURE_HANDLER(F_SpriteGetTexture) {
  (void)other, (void)argc;
  int frame = 0;
  const CSprite* sprite = spriteFrame(self, args, &frame);
  // The error has been reported by now, and the result keeps whatever the caller put there.
  if (sprite == nullptr) return;
  const char* unsupported = sprite->kind == kSpriteVector     ? "sprite_get_texture: not supported for vector sprites"
                            : sprite->kind == kSpriteSkeleton ? "sprite_get_texture: not supported for skeleton based sprites"
                                                              : nullptr;
  if (unsupported != nullptr) {
    Error_Report(unsupported, false);
    // The refusal is a plain real -1, not a pointer-kind value as on success.
    RValue_SetReal(result, -1);
    return;
  }
  setPointer(result, frameTextureValue(sprite, frame));
}

TEXTURE_HANDLER(F_SpriteGetUVs) {
  (void)other, (void)argc;
  int frame = 0;
  const CSprite* sprite = spriteFrame(self, args, &frame);
  if (sprite == nullptr) return;
  // Kept on purpose: skeleton sprites get the vector wording too.
  if (sprite->kind != kSpriteBitmap) {
    Error_Report("sprite_get_uvs: not supported for vector sprites", false);
    // Unlike sprite_get_texture, this refusal writes no result.
    return;
  }
  setUVs(result, frameTextureValue(sprite, frame), 8);
}

TEXTURE_HANDLER(F_BackgroundGetTexture) {
  (void)self, (void)other, (void)argc;
  int32_t value = -1;
  if (assetTexture(g_TextureAssetHooks.backgroundTexture, args, kNoBackground, &value)) setPointer(result, value);
}

TEXTURE_HANDLER(F_BackgroundGetUVs) {
  (void)self, (void)other, (void)argc;
  int32_t value = -1;
  if (assetTexture(g_TextureAssetHooks.backgroundTexture, args, kNoBackground, &value)) setUVs(result, value, 8);
}

TEXTURE_HANDLER(F_FontGetTexture) {
  (void)self, (void)other, (void)argc;
  int32_t value = -1;
  if (assetTexture(g_TextureAssetHooks.fontTexture, args, kNoFont, &value)) setPointer(result, value);
}

TEXTURE_HANDLER(F_FontGetUVs) {
  (void)self, (void)other, (void)argc;
  int32_t value = -1;
  if (assetTexture(g_TextureAssetHooks.fontTexture, args, kNoFont, &value)) setUVs(result, value, 4);
}

TEXTURE_HANDLER(F_TextureGetUVs) {
  (void)self, (void)other, (void)argc;
  setUVs(result, Arg_GetPtrOrInt(args, 0), 8);
}

TEXTURE_HANDLER(F_TextureExists) {
  (void)self, (void)other, (void)argc;
  // A page handle turns into -1 first, so a paged frame's texture value answers 0 here.
  RValue_SetReal(result, GR_Texture_Exists(textureIdOf(Arg_GetPtrOrInt(args, 0))) ? 1 : 0);
}

TEXTURE_HANDLER(F_TextureGetWidth) {
  (void)self, (void)other, (void)argc;
  RValue_SetReal(result, GR_Texture_GetUVWidth(textureIdOf(Arg_GetPtrOrInt(args, 0))));
}

TEXTURE_HANDLER(F_TextureGetHeight) {
  (void)self, (void)other, (void)argc;
  RValue_SetReal(result, GR_Texture_GetUVHeight(textureIdOf(Arg_GetPtrOrInt(args, 0))));
}

TEXTURE_HANDLER(F_TexturePreload) {
  (void)self, (void)other, (void)argc, (void)result;
  GR_Texture_Prefetch(textureIdOf(Arg_GetPtrOrInt(args, 0)));
}

TEXTURE_HANDLER(F_TextureSetPriority) {
  (void)self, (void)other, (void)argc, (void)result;
  const int id = textureIdOf(Arg_GetPtrOrInt(args, 0));
  GR_Texture_SetPriority(id, Arg_GetInt32(args, 1));
}

TEXTURE_HANDLER(F_TextureSetInterpolation) {
  (void)self, (void)other, (void)argc, (void)result;
  GR_Texture_SetInterpolation(Arg_GetBool(args, 0) ? 1 : 0);
}

// The setter ignores stages outside 0..7 (a negative one wraps past 7).
TEXTURE_HANDLER(F_TextureSetInterpolationExt) {
  (void)self, (void)other, (void)argc, (void)result;
  const int32_t stage = Arg_GetInt32(args, 0);
  GR_Texture_SetInterpolationExt(uint32_t(stage), Arg_GetBool(args, 1) ? 1 : 0);
}

TEXTURE_HANDLER(F_TextureSetRepeat) {
  (void)self, (void)other, (void)argc, (void)result;
  GR_Texture_SetRepeat(Arg_GetBool(args, 0) ? 1 : 0);
}

TEXTURE_HANDLER(F_TextureSetRepeatExt) {
  (void)self, (void)other, (void)argc, (void)result;
  const int32_t stage = Arg_GetInt32(args, 0);
  // The stage goes through the same unsigned cast as for interpolation, so -1 arrives as
  // 4294967295.
  GR_Texture_SetRepeatExt(uint32_t(stage), Arg_GetBool(args, 1) ? 1 : 0);
}

TEXTURE_HANDLER(F_TextureSetBlending) {
  (void)self, (void)other, (void)argc, (void)result;
  GR_Texture_SetBlending(Arg_GetBool(args, 0) ? 1 : 0);
}

TEXTURE_HANDLER(F_TextureGlobalScale) {
  (void)self, (void)other, (void)argc, (void)result;
  const int32_t scale = Arg_GetInt32(args, 0);
  // A power of two has a single bit set: 8 & 7 is 0, while 6 & 5 is 4 and is refused. The sign
  // test has to come first, because 0 & -1 is also 0 and subtracting 1 from the lowest int32 would
  // overflow.
  if (scale <= 0 || (scale & (scale - 1)) != 0) {
    Error_Runtime("texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)");
    return;
  }
  g_TextureGlobalScale = scale;
}

}  // namespace

void Texture_ValueUVs(int64_t value, double uvs[8]) {
  static constexpr double kWhole[8] = {0, 0, 1, 1, 0, 0, 1, 1};
  // The defaults go in first, so the early return below still leaves all eight values set.
  for (int i = 0; i < 8; ++i) uvs[i] = kWhole[i];
  const TPageEntry* e = pageEntryOf(value);
  const TextureEntry* page = e != nullptr ? GR_Texture_Entry(e->texture) : nullptr;
  if (page == nullptr) return;
  // Single precision, as the batch's texture coordinates are.
  const float rw = page->texelWidth, rh = page->texelHeight;
  // The texel size turns page pixels into texture coordinates. With sourceX 64, targetWidth 32 and
  // a texel width of 1/256, left is 0.25 and right is 96/256 = 0.375.
  uvs[0] = float(e->sourceX) * rw;
  uvs[1] = float(e->sourceY) * rh;
  uvs[2] = float(e->sourceX + e->targetWidth) * rw;
  uvs[3] = float(e->sourceY + e->targetHeight) * rh;
  // The trim stays in pixels and is not scaled by the texel size.
  uvs[4] = e->targetX;
  uvs[5] = e->targetY;
  // Cast before dividing, to keep the fraction: a source width of 48 in a bounding width of 64
  // gives 0.75.
  uvs[6] = double(e->sourceWidth) / double(e->boundingWidth);
  uvs[7] = double(e->sourceHeight) / double(e->boundingHeight);
}

void Texture_RegisterBuiltins() {
  // The handlers ignore argc, so a row's count must cover the highest argument its handler reads.
  static const struct {
    const char* name;
    BuiltinFunction handler;
    int argCount;
  } kRows[] = {
      {"sprite_get_texture", F_SpriteGetTexture, 2},
      {"background_get_texture", F_BackgroundGetTexture, 1},
      {"font_get_texture", F_FontGetTexture, 1},
      {"sprite_get_uvs", F_SpriteGetUVs, 2},
      {"background_get_uvs", F_BackgroundGetUVs, 2},
      {"font_get_uvs", F_FontGetUVs, 2},
      {"texture_get_uvs", F_TextureGetUVs, 1},
      {"texture_exists", F_TextureExists, 1},
      {"texture_get_width", F_TextureGetWidth, 1},
      {"texture_get_height", F_TextureGetHeight, 1},
      {"texture_preload", F_TexturePreload, 1},
      {"texture_set_priority", F_TextureSetPriority, 2},
      {"texture_set_interpolation", F_TextureSetInterpolation, 1},
      {"texture_set_interpolation_ext", F_TextureSetInterpolationExt, 2},
      {"texture_set_repeat", F_TextureSetRepeat, 1},
      {"texture_set_repeat_ext", F_TextureSetRepeatExt, 2},
      {"texture_set_blending", F_TextureSetBlending, 1},
      {"texture_global_scale", F_TextureGlobalScale, 1},
  };
  for (const auto& row : kRows) Graphics_SetBuiltin(row.name, row.handler, row.argCount);
}
