// The graphics built-in set: every display, window, drawing, text, texture,
// tile, surface and skeleton row, named once in family order with its
// argument count. Rows whose feature is not built yet hold the pending
// handler (Function_NotAvailable) until their family sets its own.
#pragma once
#include "vm/function_table.h"

// What the handlers need of the runner core's window, frame loop and
// debugger link; the runner installs every member at start-up. A null member
// does nothing and answers 0 (the window is windowed, at 0, 0, of size 0 x 0).
struct GraphicsBuiltinHooks {
  bool (*getFullscreen)() = nullptr;
  void (*setFullscreen)(bool on) = nullptr;
  int (*getCursor)() = nullptr;
  void (*setCursor)(int constant) = nullptr;
  void (*center)() = nullptr;
  // The client area's screen position and size.
  int (*windowX)() = nullptr;
  int (*windowY)() = nullptr;
  int (*clientWidth)() = nullptr;
  int (*clientHeight)() = nullptr;
  // The frame loop resets the device before its next frame.
  void (*requestDisplayReset)() = nullptr;
  // The draw-events switch: while off, frames neither draw nor present.
  void (*setDrawEvents)(bool on) = nullptr;
  // Queues a line for the remote debugger (kind 4: surfaces), when the game
  // is of the layer format and allows the debugger.
  void (*debugAddTag)(int kind, const char* text) = nullptr;
  // view_current: the view being drawn, whose mapping draw_getpixel uses.
  int (*viewCurrent)() = nullptr;
};
extern GraphicsBuiltinHooks g_GraphicsBuiltinHooks;

// The "Graphic.." family: the 306 rows, then the handlers of every family
// that is built.
void Graphics_RegisterBuiltins();

// Gives the row `name` its handler: the row's handler is replaced when the
// row exists, else the row is added with `argCount` (a family registered on
// its own, as its unit tests do).
void Graphics_SetBuiltin(const char* name, BuiltinFunction handler, int argCount);

// The rows of the set in registration order, with the argument counts they
// are registered with (for a handler that reads more arguments than its
// callers pass, the count it reads, so a short call meets the reader's error
// rather than reading past the arguments).
struct GraphicsBuiltinRow {
  const char* name;
  int argCount;
};
const GraphicsBuiltinRow* Graphics_GetBuiltinRows(int* count);
