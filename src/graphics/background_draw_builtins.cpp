// The draw_background* built-ins. Argument 0 is a background index in legacy
// data and a sprite index in layer-format data, where frame 0 of the sprite
// is drawn with the sprite routine of the same shape; every other argument
// is read and passed the same way in both. A missing asset is reported
// without ending the game and draws nothing.
#include "graphics/background.h"
#include "graphics/draw_builtins.h"
#include "graphics/graphics_builtins.h"
#include "graphics/graphics_start_hooks.h"
#include "graphics/sprite.h"
#include "vm/arg_readers.h"
#include "vm/error.h"
#include "vm/rvalue.h"

namespace {

#define DRAW_HANDLER(name) void name(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args)
#define UNUSED (void)result, (void)self, (void)other, (void)argc

constexpr uint32_t kWhite = 0xFFFFFF;

float drawAlpha() { return g_GraphicsHooks.drawAlpha != nullptr ? g_GraphicsHooks.drawAlpha() : 1.0f; }

void roomSize(float* width, float* height) {
  int w = 0, h = 0;
  if (g_DrawBuiltinHooks.roomSize != nullptr) g_DrawBuiltinHooks.roomSize(&w, &h);
  *width = float(w);
  *height = float(h);
}

// What argument 0 names: exactly one of the two is set, or neither after
// the report.
struct Target {
  CBackground* background = nullptr;
  CSprite* sprite = nullptr;
  explicit operator bool() const { return background != nullptr || sprite != nullptr; }
};

Target readTarget(const RValue* args) {
  const int32_t index = Arg_GetInt32(args, 0);
  Target t;
  if (g_GraphicsHooks.layerFormat) {
    t.sprite = Sprite_Data(index);
  } else {
    t.background = Background_Data(index);
  }
  if (!t) Error_Report("Trying to draw non-existing background.", false);
  return t;
}

float f(const RValue* args, int i) { return Arg_GetFloat(args, i); }
int32_t c(const RValue* args, int i) { return Arg_GetInt32(args, i); }

DRAW_HANDLER(F_DrawBackground) {
  UNUSED;
  const Target t = readTarget(args);
  if (t.background != nullptr) t.background->Draw(f(args, 1), f(args, 2));
  if (t.sprite != nullptr) SpriteDrawSimple(t.sprite, 0, f(args, 1), f(args, 2));
}

DRAW_HANDLER(F_DrawBackgroundExt) {
  UNUSED;
  const Target t = readTarget(args);
  if (t.background != nullptr)
    t.background->DrawExt(f(args, 1), f(args, 2), f(args, 3), f(args, 4), f(args, 5), uint32_t(c(args, 6)),
                          f(args, 7));
  if (t.sprite != nullptr)
    SpriteDraw(t.sprite, 0, f(args, 1), f(args, 2), f(args, 3), f(args, 4), f(args, 5), c(args, 6), f(args, 7));
}

// The stretched forms: colour and alpha from arguments 5 and 6, or white and
// the draw alpha.
void drawStretched(const RValue* args, bool ext) {
  const Target t = readTarget(args);
  const int32_t colour = ext ? c(args, 5) : int32_t(kWhite);
  const float alpha = ext ? f(args, 6) : drawAlpha();
  if (t.background != nullptr)
    t.background->DrawStretched(f(args, 1), f(args, 2), f(args, 3), f(args, 4), uint32_t(colour), alpha);
  if (t.sprite != nullptr) t.sprite->DrawStretched(0, f(args, 1), f(args, 2), f(args, 3), f(args, 4), colour, alpha);
}

DRAW_HANDLER(F_DrawBackgroundStretched) {
  UNUSED;
  drawStretched(args, false);
}

DRAW_HANDLER(F_DrawBackgroundStretchedExt) {
  UNUSED;
  drawStretched(args, true);
}

// The part forms: scale, colour and alpha from arguments 7 to 10, or 1, 1,
// white and the draw alpha.
void drawPart(const RValue* args, bool ext) {
  const Target t = readTarget(args);
  const float xs = ext ? f(args, 7) : 1.0f, ys = ext ? f(args, 8) : 1.0f;
  const int32_t colour = ext ? c(args, 9) : int32_t(kWhite);
  const float alpha = ext ? f(args, 10) : drawAlpha();
  if (t.background != nullptr)
    t.background->DrawPart(f(args, 1), f(args, 2), f(args, 3), f(args, 4), f(args, 5), f(args, 6), xs, ys,
                           uint32_t(colour), alpha);
  if (t.sprite != nullptr)
    t.sprite->DrawPart(0, f(args, 1), f(args, 2), f(args, 3), f(args, 4), f(args, 5), f(args, 6), xs, ys, colour,
                       alpha);
}

DRAW_HANDLER(F_DrawBackgroundPart) {
  UNUSED;
  drawPart(args, false);
}

DRAW_HANDLER(F_DrawBackgroundPartExt) {
  UNUSED;
  drawPart(args, true);
}

DRAW_HANDLER(F_DrawBackgroundGeneral) {
  UNUSED;
  const Target t = readTarget(args);
  if (t.background != nullptr)
    t.background->DrawGeneral(f(args, 1), f(args, 2), f(args, 3), f(args, 4), f(args, 5), f(args, 6), f(args, 7),
                              f(args, 8), f(args, 9), uint32_t(c(args, 10)), uint32_t(c(args, 11)),
                              uint32_t(c(args, 12)), uint32_t(c(args, 13)), f(args, 14));
  if (t.sprite != nullptr)
    t.sprite->DrawGeneral(0, f(args, 1), f(args, 2), f(args, 3), f(args, 4), f(args, 5), f(args, 6), f(args, 7),
                          f(args, 8), f(args, 9), c(args, 10), c(args, 11), c(args, 12), c(args, 13), f(args, 14));
}

// The tiled forms cover the current room from (0, 0) to its size, whatever
// the view: scale, colour and alpha from arguments 3 to 6, or 1, 1, white
// and the draw alpha.
void drawTiled(const RValue* args, bool ext) {
  const Target t = readTarget(args);
  float w, h;
  roomSize(&w, &h);
  const float xs = ext ? f(args, 3) : 1.0f, ys = ext ? f(args, 4) : 1.0f;
  const int32_t colour = ext ? c(args, 5) : int32_t(kWhite);
  const float alpha = ext ? f(args, 6) : drawAlpha();
  if (t.background != nullptr)
    t.background->DrawTiled(f(args, 1), f(args, 2), xs, ys, true, true, 0, 0, w, h, uint32_t(colour), alpha);
  if (t.sprite != nullptr) t.sprite->DrawTiled(0, f(args, 1), f(args, 2), xs, ys, true, true, 0, 0, w, h, colour, alpha);
}

DRAW_HANDLER(F_DrawBackgroundTiled) {
  UNUSED;
  drawTiled(args, false);
}

DRAW_HANDLER(F_DrawBackgroundTiledExt) {
  UNUSED;
  drawTiled(args, true);
}

}  // namespace

void Background_RegisterDrawBuiltins() {
  Graphics_SetBuiltin("draw_background", F_DrawBackground, 3);
  Graphics_SetBuiltin("draw_background_ext", F_DrawBackgroundExt, 8);
  Graphics_SetBuiltin("draw_background_stretched", F_DrawBackgroundStretched, 5);
  Graphics_SetBuiltin("draw_background_stretched_ext", F_DrawBackgroundStretchedExt, 7);
  Graphics_SetBuiltin("draw_background_part", F_DrawBackgroundPart, 7);
  Graphics_SetBuiltin("draw_background_part_ext", F_DrawBackgroundPartExt, 11);
  Graphics_SetBuiltin("draw_background_general", F_DrawBackgroundGeneral, 15);
  Graphics_SetBuiltin("draw_background_tiled", F_DrawBackgroundTiled, 3);
  Graphics_SetBuiltin("draw_background_tiled_ext", F_DrawBackgroundTiledExt, 7);
}
