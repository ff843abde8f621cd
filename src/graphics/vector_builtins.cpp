// The vector-sprite shape built-ins: draw_shape and collision_shape. A
// missing sprite is reported without ending the game; a sprite that is not a
// vector sprite has no shapes, so nothing is drawn and no point is inside.
#include "base/convert.h"
#include "graphics/graphics_builtins.h"
#include "graphics/sprite.h"
#include "graphics/vector_sprite.h"
#include "vm/arg_readers.h"
#include "vm/error.h"
#include "vm/rvalue.h"

namespace {

// Hands script calls to Vector_DrawShape and Vector_PointInShape. Each handler reads the sprite
// index first and tests it, because the result of Sprite_Data is dereferenced; the remaining
// arguments are read by position after that test. Vector_RegisterBuiltins enters both handlers
// under their script names.
const char* const kNoSprite = "Trying to draw non-existing sprite.";

void F_CollisionShape(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args) {
  (void)self, (void)other, (void)argc;
  RValue_Release(result);
  // Set before the sprite check, so a call with an unknown sprite still returns 0.
  RValue_SetReal(result, 0.0);
  const int32_t index = Arg_GetInt32(args, 0);
  if (!Sprite_Exists(index)) return Error_Report(kNoSprite, false);
  const int32_t shape = Arg_GetInt32(args, 1);
  const float x = Arg_GetFloat(args, 2), y = Arg_GetFloat(args, 3), angle = Arg_GetFloat(args, 4);
  const float xscale = Arg_GetFloat(args, 5), yscale = Arg_GetFloat(args, 6);
  const float px = Arg_GetFloat(args, 7), py = Arg_GetFloat(args, 8);
  const bool inside = Vector_PointInShape(*Sprite_Data(index), shape, x, y, angle, xscale, yscale, px, py);
  RValue_SetReal(result, inside ? 1.0 : 0.0);
}

void F_DrawShape(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args) {
  (void)result, (void)self, (void)other, (void)argc;
  const int32_t index = Arg_GetInt32(args, 0);
  // This also applies to shape values -1 and -2, which save and restore the drawing states: they
  // too need an existing sprite index.
  if (!Sprite_Exists(index)) return Error_Report(kNoSprite, false);
  const int32_t shape = Arg_GetInt32(args, 1);
  const int32_t depth = Arg_GetInt32(args, 2), clipDepth = Arg_GetInt32(args, 3);
  const float x = Arg_GetFloat(args, 4), y = Arg_GetFloat(args, 5);
  const float xscale = Arg_GetFloat(args, 6), yscale = Arg_GetFloat(args, 7), angle = Arg_GetFloat(args, 8);
  const uint32_t colour1 = uint32_t(Arg_GetInt32(args, 9)), colour2 = uint32_t(Arg_GetInt32(args, 10));
  const float alpha = Arg_GetFloat(args, 11);
  Vector_DrawShape(*Sprite_Data(index), shape, depth, clipDepth, x, y, xscale, yscale, angle, colour1, colour2,
                   alpha);
}

}  // namespace

void Vector_RegisterBuiltins() {
  // The last number is one more than the highest argument index the handler reads, 8 here and 11
  // in F_DrawShape.
  Graphics_SetBuiltin("collision_shape", F_CollisionShape, 9);
  Graphics_SetBuiltin("draw_shape", F_DrawShape, 12);
}
