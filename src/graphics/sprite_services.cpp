/*
 * Holds the two service objects through which sprite code reaches drawing and the vector and
 * skeleton kinds. Callers go through Sprite_Graphics() or Sprite_Kinds(), and the virtual call
 * lands in whatever object is installed at that moment. Until something is installed, and again
 * after null is passed, that is a static default object. The default methods below draw nothing
 * and load nothing.
 */
#include "graphics/sprite_services.h"

namespace {

ISpriteGraphics s_noGraphics;
ISpriteKinds s_noKinds;
// Starting at the defaults, and never being set to null, lets the getters dereference these
// pointers without a check.
ISpriteGraphics* s_graphics = &s_noGraphics;
ISpriteKinds* s_kinds = &s_noKinds;

}  // namespace

// The object is not copied or owned, so pass null here before destroying an installed one.
void Sprite_SetGraphics(ISpriteGraphics* graphics) { s_graphics = graphics != nullptr ? graphics : &s_noGraphics; }
void Sprite_SetKinds(ISpriteKinds* kinds) { s_kinds = kinds != nullptr ? kinds : &s_noKinds; }
ISpriteGraphics& Sprite_Graphics() { return *s_graphics; }
ISpriteKinds& Sprite_Kinds() { return *s_kinds; }

// False tells the caller that nothing was drawn; the other drawing defaults that return bool do
// the same.
bool ISpriteGraphics::TPE_Draw(TPageEntry*, float, float, float, float, float, float, float, int32_t, float) {
  return false;
}
bool ISpriteGraphics::Texture_Draw(int, float, float, float, float, float, float, float, int32_t, float) {
  return false;
}
bool ISpriteGraphics::TPE_DrawSimple(TPageEntry*, float, float) { return false; }
bool ISpriteGraphics::Texture_DrawSimple(int, float, float) { return false; }
bool ISpriteGraphics::TPE_DrawPart(TPageEntry*, float, float, float, float, float, float, float, float, float,
                                   int32_t, float) {
  return false;
}
bool ISpriteGraphics::Texture_DrawPart(int, float, float, float, float, float, float, float, float, float, int32_t,
                                       float) {
  return false;
}
bool ISpriteGraphics::TPE_DrawGeneral(TPageEntry*, float, float, float, float, float, float, float, float, float,
                                      int32_t, int32_t, int32_t, int32_t, float) {
  return false;
}
bool ISpriteGraphics::Texture_DrawGeneral(int, float, float, float, float, float, float, float, float, float,
                                          int32_t, int32_t, int32_t, int32_t, float) {
  return false;
}
bool ISpriteGraphics::TPE_DrawPos(TPageEntry*, float, float, float, float, float, float, float, float, int32_t,
                                  float) {
  return false;
}
bool ISpriteGraphics::TPE_DrawTiled(TPageEntry*, float, float, float, float, float, float, bool, bool, float, float,
                                    float, float, int32_t, float) {
  return false;
}
bool ISpriteGraphics::Texture_DrawTiled(int, float, float, float, float, float, float, bool, bool, float, float,
                                        float, float, int32_t, float) {
  return false;
}

bool ISpriteKinds::LoadVector(CSprite&, const uint8_t*, size_t) { return false; }
// The box is left unwritten on false, so the result must be checked before reading it.
bool ISpriteKinds::VectorBounds(const CSprite&, int, RectI*) { return false; }
void ISpriteKinds::DrawVector(CSprite&, int, float, float, float, float, float, float, float, uint32_t, float) {}
bool ISpriteKinds::LoadSkeleton(CSprite&, const char*, uint32_t, const char*, uint32_t, const uint8_t*, uint32_t,
                                uint32_t, uint32_t) {
  return false;
}
void ISpriteKinds::DrawSkeleton(CSprite&, int, float, float, float, float, float, uint32_t, float) {}
