// The window built-ins over the window's drawing-side state: caption,
// colour, client-size limits and the mouse seen through the views.
#include "base/mem_alloc.h"
#include "graphics/graphics_builtins.h"
#include "graphics/surface_builtins.h"
#include "graphics/window_mapping.h"
#include "vm/arg_readers.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"

namespace {

// Turns script calls into calls on the GR_Window and GR_View functions, holding no state of its
// own. Each handler has the one signature this macro spells out, reads its arguments from args and
// writes any answer into result; the setters leave result as they got it. The registration routine
// at the end ties script names to handlers, so a handler can't be reached by name until that has
// run.
#define WINDOW_HANDLER(name) \
  void name([[maybe_unused]] RValue* result, [[maybe_unused]] CInstance* self, [[maybe_unused]] CInstance* other, \
            [[maybe_unused]] int argc, [[maybe_unused]] RValue* args)

// RValue_SetReal also runs on fresh, uninitialised locals below, so it can't be relied on to drop
// an old value; the release must come first.
void setReal(RValue* result, double value) {
  RValue_Release(result);
  RValue_SetReal(result, value);
}

WINDOW_HANDLER(F_WindowSetCaption) { GR_Window_SetCaption(Arg_GetString(args, 0)); }

WINDOW_HANDLER(F_WindowGetCaption) {
  const char* caption = GR_Window_GetCaption();
  // No caption has been set while the pointer is null, and the script then gets an empty string.
  RValue_SetString(result, caption != nullptr ? caption : "");
}

WINDOW_HANDLER(F_WindowSetColour) { GR_Window_SetColour(Arg_GetInt32(args, 0)); }
// The cast to unsigned keeps a colour with its top bit set positive: 0xFF000000 reads back as
// 4278190080, not -16777216.
WINDOW_HANDLER(F_WindowGetColour) { setReal(result, double(uint32_t(GR_Window_GetColour()))); }
WINDOW_HANDLER(F_WindowSetMinWidth) { GR_Window_SetMinWidth(Arg_GetInt32(args, 0)); }
WINDOW_HANDLER(F_WindowSetMaxWidth) { GR_Window_SetMaxWidth(Arg_GetInt32(args, 0)); }
WINDOW_HANDLER(F_WindowSetMinHeight) { GR_Window_SetMinHeight(Arg_GetInt32(args, 0)); }
WINDOW_HANDLER(F_WindowSetMaxHeight) { GR_Window_SetMaxHeight(Arg_GetInt32(args, 0)); }
WINDOW_HANDLER(F_WindowMouseGetX) { setReal(result, GR_Window_GetMouseX()); }
WINDOW_HANDLER(F_WindowMouseGetY) { setReal(result, GR_Window_GetMouseY()); }
WINDOW_HANDLER(F_WindowViewMouseGetX) { setReal(result, GR_View_MouseXInView(Arg_GetInt32(args, 0))); }
WINDOW_HANDLER(F_WindowViewMouseGetY) { setReal(result, GR_View_MouseYInView(Arg_GetInt32(args, 0))); }
// The views variants take no argument and read mouse device 0.
WINDOW_HANDLER(F_WindowViewsMouseGetX) { setReal(result, GR_View_MouseRoomX(0)); }
WINDOW_HANDLER(F_WindowViewsMouseGetY) { setReal(result, GR_View_MouseRoomY(0)); }
// One row of 8 reals per display: the part of the rectangle on it (zeros
// when it misses the display), then the display's bounds.
WINDOW_HANDLER(F_WindowGetVisibleRects) {
  double* records = nullptr;
  const int32_t count = g_WindowMappingHooks.visibleRects != nullptr
                            ? g_WindowMappingHooks.visibleRects(Arg_GetReal(args, 0), Arg_GetReal(args, 1),
                                                                Arg_GetReal(args, 2), Arg_GetReal(args, 3), &records)
                            : 0;
  // The old value is freed before kind and pRefArray are overwritten, or its reference would be
  // lost.
  RValue_Free(result);
  result->kind = VALUE_ARRAY;
  result->flags = 0;
  result->pRefArray = RefArray_Create(result);
  // One running index flattens the rows: with two displays, elements 0 to 7 are the first and 8 to
  // 15 the second. A count of 0 leaves the array empty.
  for (int32_t i = 0; i < count * 8; ++i) {
    RValue value;
    RValue_SetReal(&value, records[i]);
    RValue_WriteElement(result, &value, i);
  }
  // The hook hands over its block, and the reals are already copied out.
  MemFree(records);
}

// Both setters are kept as names that do nothing.
WINDOW_HANDLER(F_WindowNothing) {}

}  // namespace

// Handlers index args without checking argc, so the last number must cover the highest argument
// read, as 4 does for the rectangle's args 0 to 3.
void WindowMapping_RegisterBuiltins() {
  Graphics_SetBuiltin("window_set_caption", F_WindowSetCaption, 1);
  Graphics_SetBuiltin("window_get_visible_rects", F_WindowGetVisibleRects, 4);
  Graphics_SetBuiltin("window_get_caption", F_WindowGetCaption, 0);
  Graphics_SetBuiltin("window_set_colour", F_WindowSetColour, 1);
  Graphics_SetBuiltin("window_set_color", F_WindowSetColour, 1);
  Graphics_SetBuiltin("window_get_colour", F_WindowGetColour, 0);
  Graphics_SetBuiltin("window_get_color", F_WindowGetColour, 0);
  Graphics_SetBuiltin("window_set_min_width", F_WindowSetMinWidth, 1);
  Graphics_SetBuiltin("window_set_max_width", F_WindowSetMaxWidth, 1);
  Graphics_SetBuiltin("window_set_min_height", F_WindowSetMinHeight, 1);
  Graphics_SetBuiltin("window_set_max_height", F_WindowSetMaxHeight, 1);
  Graphics_SetBuiltin("window_mouse_get_x", F_WindowMouseGetX, 0);
  Graphics_SetBuiltin("window_mouse_get_y", F_WindowMouseGetY, 0);
  Graphics_SetBuiltin("window_view_mouse_get_x", F_WindowViewMouseGetX, 1);
  Graphics_SetBuiltin("window_view_mouse_get_y", F_WindowViewMouseGetY, 1);
  Graphics_SetBuiltin("window_views_mouse_get_x", F_WindowViewsMouseGetX, 0);
  Graphics_SetBuiltin("window_views_mouse_get_y", F_WindowViewsMouseGetY, 0);
  Graphics_SetBuiltin("window_view_mouse_set", F_WindowNothing, 3);
  Graphics_SetBuiltin("window_views_mouse_set", F_WindowNothing, 2);
}
