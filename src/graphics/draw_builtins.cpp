// The sprite and background drawing built-ins. Each handler picks the frame,
// checks that the asset exists and is of a kind the operation supports, reads
// its arguments and hands them to the sprite drawing routines. Failures are
// reported without ending the game and draw nothing.
// The draw_background* forms are in background_draw_builtins.cpp.
#include "graphics/draw_builtins.h"

#include <cmath>
#include <cstdio>

#include "base/convert.h"
#include "graphics/draw_quad.h"
#include "graphics/graphics_builtins.h"
#include "graphics/graphics_start_hooks.h"
#include "graphics/sprite.h"
#include "vm/arg_readers.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"

// Sprite drawing calls from scripts are decoded here and passed to the drawing code of the sprite.
// Most handlers first resolve the sprite and frame through Draw_ReadSpriteFrame, stop if that
// returns null, refuse vector and skeleton sprites where the operation needs a bitmap, and then
// convert the remaining arguments. The smaller handlers store switches in globals that the drawing
// code shares. InitDrawSpriteFunctions ties the names to the handlers, and the hooks declared here
// supply image_index and the room size, with fallbacks while they are null.
DrawBuiltinHooks g_DrawBuiltinHooks;
CInstance* g_CurrentDrawInstance = nullptr;
bool g_DrawingGUIPass = false;
bool g_SwfAntiAlias = false;
float g_SwfAntiAliasLevel = 1.0f;

namespace {

// The parameters carry no maybe_unused mark, unlike those of the display handlers, which is why
// the bodies cast the ones they don't use to void.
#define DRAW_HANDLER(name) void name(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args)

// The tint for forms without a colour argument. It holds colour bits only; alpha always travels as
// a separate value.
constexpr int32_t kWhite = 0xFFFFFF;
const char* const kNoSprite = "Trying to draw non-existing sprite.";

// Alpha for the forms that take none from the script: the current drawing alpha, or fully opaque
// while no hook is installed.
float drawAlpha() { return g_GraphicsHooks.drawAlpha != nullptr ? g_GraphicsHooks.drawAlpha() : 1.0f; }

// Both sizes are zeroed first because callers pass uninitialised variables; without a hook the
// room is 0 by 0.
void roomSize(int* width, int* height) {
  *width = *height = 0;
  if (g_DrawBuiltinHooks.roomSize != nullptr) g_DrawBuiltinHooks.roomSize(width, height);
}

}  // namespace

// On success the frame goes out through the pointer and the sprite is returned. On failure the
// frame is left untouched, so callers must test the sprite before they use it.
CSprite* Draw_ReadSpriteFrame(CInstance* self, const RValue* args, int* frame, const char* missing) {
  int32_t subImage = Arg_GetInt32(args, 1);
  // Any negative number, not just -1, asks for the current frame of the calling instance.
  if (subImage < 0) {
    float imageIndex = 0;
    const bool known = g_DrawBuiltinHooks.selfImageIndex != nullptr && g_DrawBuiltinHooks.selfImageIndex(self, &imageIndex);
    // Floor and plain truncation differ below zero: 2.7 gives frame 2 either way, but -0.5 gives
    // -1 here, so the result can still be negative. If the hook is missing or does not know the
    // instance, frame 0 is used.
    subImage = known ? Double_ToInt32Indefinite(std::floor(double(imageIndex))) : 0;
  }
  const int32_t index = Arg_GetInt32(args, 0);
  // Existence is checked before Sprite_Data is asked, and the caller's own text is reported so
  // that other drawing families can share this function.
  if (!Sprite_Exists(index)) {
    Error_Report(missing, false);
    return nullptr;
  }
  *frame = subImage;
  // The frame number has not been compared with the number of frames in the sprite; that is left
  // to the drawing code.
  return Sprite_Data(index);
}

namespace {

// Binds the sprite message, so the handlers below differ only in what they do with the remaining
// arguments.
CSprite* readSpriteFrame(CInstance* self, const RValue* args, int* frame) {
  return Draw_ReadSpriteFrame(self, args, frame, kNoSprite);
}

// Part, general and corner drawing are for bitmap sprites only.
bool bitmapOnly(const CSprite* sprite, const char* name) {
  // Only the two named kinds are refused. Any other kind leaves the text null and passes, so a new
  // sprite kind is accepted until it is added here.
  const char* what = sprite->kind == kSpriteVector     ? "vector sprites"
                     : sprite->kind == kSpriteSkeleton ? "skeleton based sprites"
                                                       : nullptr;
  if (what == nullptr) return true;
  // The longest text built in this file, for draw_sprite_part_ext on a skeleton sprite, has 62
  // characters; snprintf would cut a longer one instead of overrunning the buffer.
  char text[96];
  std::snprintf(text, sizeof text, "%s: not supported for %s", name, what);
  Error_Report(text, false);
  return false;
}

// ---- Sprites ----

DRAW_HANDLER(F_DrawSprite) {
  (void)result, (void)other, (void)argc;
  int frame = 0;
  // The position is read only once the sprite is known to exist, so a missing sprite leaves
  // arguments 2 and 3 unconverted.
  if (CSprite* s = readSpriteFrame(self, args, &frame)) SpriteDrawSimple(s, frame, Arg_GetFloat(args, 2), Arg_GetFloat(args, 3));
}

DRAW_HANDLER(F_DrawSpriteExt) {
  (void)result, (void)other, (void)argc;
  int frame = 0;
  CSprite* s = readSpriteFrame(self, args, &frame);
  if (s == nullptr) return;
  // Arguments 2 and 3 are the position, 4 and 5 the scale, 6 the angle, 7 the colour and 8 the
  // alpha. There is no kind check, since SpriteDraw is given sprites of any kind.
  SpriteDraw(s, frame, Arg_GetFloat(args, 2), Arg_GetFloat(args, 3), Arg_GetFloat(args, 4), Arg_GetFloat(args, 5),
             Arg_GetFloat(args, 6), Arg_GetInt32(args, 7), Arg_GetFloat(args, 8));
}

DRAW_HANDLER(F_DrawSpriteGeneral) {
  (void)result, (void)other, (void)argc;
  int frame = 0;
  CSprite* s = readSpriteFrame(self, args, &frame);
  // The null test must stay on the left: bitmapOnly reads the sprite's kind. The name passed here
  // appears only in the error text.
  if (s == nullptr || !bitmapOnly(s, "draw_sprite_general")) return;
  // Arguments 2 to 5 choose the part, 6 and 7 the position, 8 and 9 the scale and 10 the angle.
  // Then come four corner colours and, as argument 15, one alpha for all of them.
  s->DrawGeneral(frame, Arg_GetFloat(args, 2), Arg_GetFloat(args, 3), Arg_GetFloat(args, 4), Arg_GetFloat(args, 5),
                 Arg_GetFloat(args, 6), Arg_GetFloat(args, 7), Arg_GetFloat(args, 8), Arg_GetFloat(args, 9),
                 Arg_GetFloat(args, 10), Arg_GetInt32(args, 11), Arg_GetInt32(args, 12), Arg_GetInt32(args, 13),
                 Arg_GetInt32(args, 14), Arg_GetFloat(args, 15));
}

DRAW_HANDLER(F_DrawSpritePart) {
  (void)result, (void)other, (void)argc;
  int frame = 0;
  CSprite* s = readSpriteFrame(self, args, &frame);
  if (s == nullptr || !bitmapOnly(s, "draw_sprite_part")) return;
  // The plain form is the extended one with scale 1, white and the current drawing alpha filled
  // in.
  s->DrawPart(frame, Arg_GetFloat(args, 2), Arg_GetFloat(args, 3), Arg_GetFloat(args, 4), Arg_GetFloat(args, 5),
              Arg_GetFloat(args, 6), Arg_GetFloat(args, 7), 1.0f, 1.0f, kWhite, drawAlpha());
}

DRAW_HANDLER(F_DrawSpritePartExt) {
  (void)result, (void)other, (void)argc;
  int frame = 0;
  CSprite* s = readSpriteFrame(self, args, &frame);
  if (s == nullptr || !bitmapOnly(s, "draw_sprite_part_ext")) return;
  s->DrawPart(frame, Arg_GetFloat(args, 2), Arg_GetFloat(args, 3), Arg_GetFloat(args, 4), Arg_GetFloat(args, 5),
              Arg_GetFloat(args, 6), Arg_GetFloat(args, 7), Arg_GetFloat(args, 8), Arg_GetFloat(args, 9),
              Arg_GetInt32(args, 10), Arg_GetFloat(args, 11));
}

DRAW_HANDLER(F_DrawSpriteStretched) {
  (void)result, (void)other, (void)argc;
  int frame = 0;
  CSprite* s = readSpriteFrame(self, args, &frame);
  if (s == nullptr) return;
  // Arguments 4 and 5 are the width and height to fill, not scale factors.
  s->DrawStretched(frame, Arg_GetFloat(args, 2), Arg_GetFloat(args, 3), Arg_GetFloat(args, 4), Arg_GetFloat(args, 5),
                   kWhite, drawAlpha());
}

DRAW_HANDLER(F_DrawSpriteStretchedExt) {
  (void)result, (void)other, (void)argc;
  int frame = 0;
  CSprite* s = readSpriteFrame(self, args, &frame);
  if (s == nullptr) return;
  s->DrawStretched(frame, Arg_GetFloat(args, 2), Arg_GetFloat(args, 3), Arg_GetFloat(args, 4), Arg_GetFloat(args, 5),
                   Arg_GetInt32(args, 6), Arg_GetFloat(args, 7));
}

// Tiled over the whole current room, whatever the view.
DRAW_HANDLER(F_DrawSpriteTiled) {
  (void)result, (void)other, (void)argc;
  int frame = 0;
  CSprite* s = readSpriteFrame(self, args, &frame);
  if (s == nullptr) return;
  int w, h;
  roomSize(&w, &h);
  // The two true values repeat the sprite in both directions, and the region runs from 0, 0 to the
  // room size, which is empty when no room hook is installed.
  s->DrawTiled(frame, Arg_GetFloat(args, 2), Arg_GetFloat(args, 3), 1.0f, 1.0f, true, true, 0, 0, float(w), float(h),
               kWhite, drawAlpha());
}

DRAW_HANDLER(F_DrawSpriteTiledExt) {
  (void)result, (void)other, (void)argc;
  int frame = 0;
  CSprite* s = readSpriteFrame(self, args, &frame);
  if (s == nullptr) return;
  int w, h;
  roomSize(&w, &h);
  s->DrawTiled(frame, Arg_GetFloat(args, 2), Arg_GetFloat(args, 3), Arg_GetFloat(args, 4), Arg_GetFloat(args, 5), true,
               true, 0, 0, float(w), float(h), Arg_GetInt32(args, 6), Arg_GetFloat(args, 7));
}

// The sub-image is passed on as read, a negative one included.
DRAW_HANDLER(F_DrawSpritePos) {
  (void)result, (void)self, (void)other, (void)argc;
  const int32_t frame = Arg_GetInt32(args, 1);
  const int32_t index = Arg_GetInt32(args, 0);
  // Error_Report returns nothing, so the report and the exit from the handler fit in one
  // statement.
  if (!Sprite_Exists(index)) return Error_Report(kNoSprite, false);
  CSprite* s = Sprite_Data(index);
  if (!bitmapOnly(s, "draw_sprite_pos")) return;
  // Arguments 2 to 9 are four corner points as x, y pairs. The colour -1 has all bits set, so its
  // low 24 bits equal kWhite; argument 10 is the alpha.
  s->DrawPos(frame, Arg_GetFloat(args, 2), Arg_GetFloat(args, 3), Arg_GetFloat(args, 4), Arg_GetFloat(args, 5),
             Arg_GetFloat(args, 6), Arg_GetFloat(args, 7), Arg_GetFloat(args, 8), Arg_GetFloat(args, 9), int32_t(-1),
             Arg_GetFloat(args, 10));
}

// ---- Vector shapes and switches ----

// The text form of the vector shapes draws nothing; a missing sprite is reported.
DRAW_HANDLER(F_DrawShapeString) {
  (void)result, (void)self, (void)other, (void)argc;
  // Only the sprite index is read, although the registration lists 11 arguments.
  if (!Sprite_Exists(Arg_GetInt32(args, 0))) Error_Report(kNoSprite, false);
}

DRAW_HANDLER(F_DrawEnableSwfAA) {
  (void)result, (void)self, (void)other, (void)argc;
  // The level is kept while the switch is off, so switching on again restores the earlier
  // smoothing.
  g_SwfAntiAlias = Arg_GetBool(args, 0);
}

// Clamped to 0..1; NaN counts as 0.
DRAW_HANDLER(F_DrawSetSwfAALevel) {
  (void)result, (void)self, (void)other, (void)argc;
  const float level = Arg_GetFloat(args, 0);
  // NaN fails both comparisons and so falls through to 0; 1.5 becomes 1 and -0.2 becomes 0.
  g_SwfAntiAliasLevel = level > 1.0f ? 1.0f : level >= 0.0f ? level : 0.0f;
}

DRAW_HANDLER(F_DrawGetSwfAALevel) {
  (void)self, (void)other, (void)argc, (void)args;
  RValue_Release(result);
  RValue_SetReal(result, double(g_SwfAntiAliasLevel));
}

DRAW_HANDLER(F_ShaderEnableCornerId) {
  (void)result, (void)self, (void)other, (void)argc;
  // The quad code reads this flag while it builds vertices, so a change affects quads drawn
  // afterwards and not those already in the batch.
  g_GR_CornerIds = Arg_GetBool(args, 0);
}

}  // namespace

// Each count is one more than the highest argument index used by the drawing handlers:
// draw_sprite_general reads up to 15 and is registered with 16. Change both together.
void InitDrawSpriteFunctions() {
  Graphics_SetBuiltin("draw_sprite", F_DrawSprite, 4);
  Graphics_SetBuiltin("draw_sprite_ext", F_DrawSpriteExt, 9);
  Graphics_SetBuiltin("draw_sprite_general", F_DrawSpriteGeneral, 16);
  Graphics_SetBuiltin("draw_sprite_part", F_DrawSpritePart, 8);
  Graphics_SetBuiltin("draw_sprite_part_ext", F_DrawSpritePartExt, 12);
  Graphics_SetBuiltin("draw_sprite_stretched", F_DrawSpriteStretched, 6);
  Graphics_SetBuiltin("draw_sprite_stretched_ext", F_DrawSpriteStretchedExt, 8);
  Graphics_SetBuiltin("draw_sprite_tiled", F_DrawSpriteTiled, 4);
  Graphics_SetBuiltin("draw_sprite_tiled_ext", F_DrawSpriteTiledExt, 8);
  Graphics_SetBuiltin("draw_sprite_pos", F_DrawSpritePos, 11);
  // The background rows are installed from here, so one call sets up the whole family.
  Background_RegisterDrawBuiltins();
  Graphics_SetBuiltin("draw_shape_string", F_DrawShapeString, 11);
  Graphics_SetBuiltin("draw_enable_swf_aa", F_DrawEnableSwfAA, 1);
  Graphics_SetBuiltin("draw_set_swf_aa_level", F_DrawSetSwfAALevel, 1);
  Graphics_SetBuiltin("draw_get_swf_aa_level", F_DrawGetSwfAALevel, 0);
  Graphics_SetBuiltin("shader_enable_corner_id", F_ShaderEnableCornerId, 1);
}
