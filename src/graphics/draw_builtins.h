// The sprite and background drawing built-ins (draw_sprite*, draw_background*),
// draw_shape_string and the switches for vector anti-aliasing and textured
// quad corner ids, with the drawing state the room drawer and these built-ins
// share with the sprite kinds.
#pragma once
#include <cstdint>

struct CInstance;

// What the handlers need of the game world above graphics; the world installs
// them. A null member answers "no such thing": self has no image_index
// (frame 0 is drawn for a negative sub-image), the room is 0 x 0.
struct DrawBuiltinHooks {
  // self's image_index; false when self is not an instance.
  bool (*selfImageIndex)(CInstance* self, float* imageIndex) = nullptr;
  // The current room's width and height.
  void (*roomSize)(int* width, int* height) = nullptr;
};
extern DrawBuiltinHooks g_DrawBuiltinHooks;

// The instance whose drawing is in progress (draw_self, the room's default
// draw and Draw events); skeleton sprites pose for it. Null otherwise.
extern CInstance* g_CurrentDrawInstance;
// Set while the room drawer runs the GUI events.
extern bool g_DrawingGUIPass;

// Vector sprite anti-aliasing: the switch (off at start) and its level, 0..1
// (1 at start).
extern bool g_SwfAntiAlias;
extern float g_SwfAntiAliasLevel;

class CSprite;
struct RValue;
// Argument 1 as the sub-image (negative: the floor of self's image_index),
// then argument 0 as the sprite; null after reporting `missing` when the
// sprite does not exist.
CSprite* Draw_ReadSpriteFrame(CInstance* self, const RValue* args, int* frame, const char* missing);

// The draw_background* rows (background_draw_builtins.cpp).
void Background_RegisterDrawBuiltins();

// Registers the built-ins of this family (the "Graphic.." family).
void InitDrawSpriteFunctions();
