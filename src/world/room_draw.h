// Room drawing: once per frame the current room is drawn into the
// application surface (or straight into the back buffer) once per visible
// view or once for the whole room, then the window pass, the GUI pass and
// the cursor sprite. Also the instance's own drawing (draw_self and the
// default draw of an object without a Draw event).
#pragma once
#include <cstdint>

#include "world/views.h"

struct CInstance;
class CRoom;

// Draw event numbers (event type 8).
enum DrawEventNumber : int {
  DRAW_EVENT_DRAW = 0,
  DRAW_EVENT_GUI = 64,
  DRAW_EVENT_BEGIN = 72,
  DRAW_EVENT_END = 73,
  DRAW_EVENT_GUI_BEGIN = 74,
  DRAW_EVENT_GUI_END = 75,
  DRAW_EVENT_PRE = 76,
  DRAW_EVENT_POST = 77,
};

// What room drawing needs of parts built elsewhere; a null member is a game
// without it (no vertex depth, no particle systems, no legacy backgrounds,
// no cursor sprite).
struct RoomDrawServices {
  void (*setVertexDepth)(float depth);
  // The highest depth of an automatically drawn particle system (-1e9:
  // none), the next depth below one, and the drawing of every system at one.
  float (*particleMaxDepth)();
  float (*particleNextDepth)(float depth);
  void (*particleDrawAtDepth)(float depth);
  // Legacy background assets (colours 0xBBGGRR).
  bool (*backgroundExists)(int32_t index);
  void (*backgroundDrawTiled)(int32_t index, float x, float y, float xscale, float yscale, bool htiled, bool vtiled,
                              float left, float top, float width, float height, uint32_t colour, float alpha);
  void (*backgroundDrawPart)(int32_t index, float left, float top, float width, float height, float x, float y,
                             float xscale, float yscale, uint32_t colour, float alpha);
  // cursor_sprite (-1 none), the frame counter, the mouse in window pixels.
  int32_t (*cursorSprite)();
  int64_t (*frameCounter)();
  void (*mouseWindowPosition)(int* x, int* y);
  // A layer's shader around its drawing (shader_set, shader_reset).
  void (*shaderSet)(int32_t shader);
  void (*shaderReset)();
};
extern RoomDrawServices g_RoomDrawServices;

// view_current: the view being drawn (0..7).
extern int32_t g_ViewCurrent;

// Draws the current room (g_RunRoom); nothing without one.
void DrawRoom();
// Draws the room for one view area whose matrices are already set.
void DrawTheRoom(const ViewRect& rect);
// Runs one draw-type event on every drawable instance in drawing order.
void Room_RunDrawEvent(const ViewRect& rect, int type, int number);
// The same walk; when clearWanted, clears the target to the window colour
// just before the first instance that has the event runs it. True when
// that clear happened.
bool Room_RunPreDrawEvent(const ViewRect& rect, int type, int number, bool clearWanted);
// An instance is drawn when it is not destroyed, not deactivated and visible.
bool Instance_IsDrawable(const CInstance* instance);
// One instance: its Draw event, or its sprite when the object has none.
void Room_DrawInstance(CInstance* instance);
// draw_self: the instance's sprite with its image fields.
void Instance_DrawSelf(CInstance* self);

// Registers draw_self and gives the drawing built-ins the instance and room
// fields they read.
void InitDrawSelfFunctions();
void RoomDraw_InstallBuiltinHooks();
