// The display and window built-ins. Handlers read their arguments in order
// with the typed readers; results are reals.
#include "graphics/display_builtins.h"

#include <cstdint>

#include "base/timing.h"
#include "graphics/graphics_builtins.h"
#include "graphics/graphics_start.h"
#include "graphics/window_mapping.h"
#include "render/device.h"
#include "render/display_modes.h"
#include "vm/arg_readers.h"
#include "vm/rvalue.h"

namespace {

// Script calls about the display, the window and the mouse are turned here into calls on the
// render device, the window mapping or a table of function pointers that other code fills in.
// Display_RegisterBuiltins installs the handlers from kRows, so a call arrives with its values in
// args and leaves its answer in result. Handlers that answer go through setReal; the others leave
// result as they found it. Display queries go straight to the device, while window calls mostly go
// through hooks that may be null, in which case setters do nothing and getters answer 0.
#define DISPLAY_HANDLER(name) \
  void name([[maybe_unused]] RValue* result, [[maybe_unused]] CInstance* self, [[maybe_unused]] CInstance* other, \
            [[maybe_unused]] int argc, [[maybe_unused]] RValue* args)

// Handlers look the table up again on each call, so a hook installed after registration is still
// seen.
const GraphicsBuiltinHooks& hooks() { return g_GraphicsBuiltinHooks; }

// The old content of result is released before the number is written; in the other order the
// release would act on the new value. Integer answers from the device and the hooks become doubles
// here.
void setReal(RValue* result, double value) {
  RValue_Release(result);
  RValue_SetReal(result, value);
}

// Stands in for the null test of the integer getters: with no windowX hook installed, window_get_x
// answers 0.
int callInt(int (*hook)()) { return hook != nullptr ? hook() : 0; }

// The mode setters reset the device whatever they answer: every surface is
// gone afterwards (kept as games have always seen it).
void answerAndReset(RValue* result, bool changed) {
  // The answer is stored before the reset and reports only whether the mode change succeeded, not
  // how the reset went.
  setReal(result, changed ? 1 : 0);
  GR_D3D_Reset();
}

// This getter and the three after it query the device without a hook, so they need no null test
// and no fallback value.
DISPLAY_HANDLER(F_DisplayGetWidth) { setReal(result, GR_D3D_GetDisplayWidth()); }
DISPLAY_HANDLER(F_DisplayGetHeight) { setReal(result, GR_D3D_GetDisplayHeight()); }
DISPLAY_HANDLER(F_DisplayGetColourDepth) { setReal(result, GR_D3D_GetDisplayColourDepth()); }
DISPLAY_HANDLER(F_DisplayGetFrequency) { setReal(result, GR_D3D_GetDisplayFrequency()); }

// Width and height are read into locals in separate declarations because C++ leaves the evaluation
// order of call arguments open; reading them inside the call could convert argument 1 before
// argument 0.
DISPLAY_HANDLER(F_DisplaySetSize) {
  const int width = Arg_GetInt32(args, 0), height = Arg_GetInt32(args, 1);
  answerAndReset(result, GR_D3D_SetDisplaySize(width, height));
}
DISPLAY_HANDLER(F_DisplaySetColourDepth) { answerAndReset(result, GR_D3D_SetDisplayColourDepth(Arg_GetInt32(args, 0))); }
DISPLAY_HANDLER(F_DisplaySetFrequency) { answerAndReset(result, GR_D3D_SetDisplayFrequency(Arg_GetInt32(args, 0))); }

// Shared by the set and the test form so that both take the same argument order: frequency is
// argument 2 and colour depth argument 3, the reverse of what a reader may expect.
void readMode(const RValue* args, int* width, int* height, int* frequency, int* bits) {
  *width = Arg_GetInt32(args, 0);
  *height = Arg_GetInt32(args, 1);
  *frequency = Arg_GetInt32(args, 2);
  *bits = Arg_GetInt32(args, 3);
}

// All four values go to the device as one mode instead of one setter after another, so there is
// one reset for the whole change.
DISPLAY_HANDLER(F_DisplaySetAll) {
  int w, h, f, b;
  readMode(args, &w, &h, &f, &b);
  answerAndReset(result, GR_D3D_SetDisplayMode(w, h, f, b));
}

// Asks whether the mode is possible and leaves the device alone: no reset follows, so surfaces
// survive a test, unlike display_set_all with the same arguments.
DISPLAY_HANDLER(F_DisplayTestAll) {
  int w, h, f, b;
  readMode(args, &w, &h, &f, &b);
  setReal(result, GR_D3D_TestDisplayMode(w, h, f, b) ? 1 : 0);
}

// The reset itself happens in the frame loop, before the next frame.
DISPLAY_HANDLER(F_DisplayReset) {
  // The low byte alone is kept: 4 stays 4, 256 becomes 0 and -1 becomes 255.
  const int samples = Arg_GetInt32(args, 0) & 0xFF;
  // Both arguments are read before either setting is stored, which keeps the two device calls
  // together.
  const bool vsync = Arg_GetBool(args, 1);
  GR_D3D_SetMultisample(samples);
  GR_D3D_SetVSync(vsync);
  // With no hook the two settings are still stored, but no reset is asked for from here.
  if (hooks().requestDisplayReset != nullptr) hooks().requestDisplayReset();
}

DISPLAY_HANDLER(F_DisplayMouseGetX) { setReal(result, GR_D3D_GetMouseScreenX()); }
DISPLAY_HANDLER(F_DisplayMouseGetY) { setReal(result, GR_D3D_GetMouseScreenY()); }
// Moves the pointer in screen coordinates through the device. F_WindowMouseSet is the counterpart
// that goes through the window mapping hook.
DISPLAY_HANDLER(F_DisplayMouseSet) {
  const int x = Arg_GetInt32(args, 0), y = Arg_GetInt32(args, 1);
  GR_D3D_SetMouseScreenPos(x, y);
}

// 0 sleeps out each frame, 1 lets the present count vertical blanks.
DISPLAY_HANDLER(F_DisplaySetTimingMethod) {
  // A value other than 0 or 1 is dropped without a report and the current method stays in force;
  // 2, for example, changes nothing.
  const int method = Arg_GetInt32(args, 0);
  if (method == 0 || method == 1) g_GR_Pacing.timingMethod = method;
}
// Folds any non-zero stored method to 1, so scripts see 0 or 1 even if other code put a different
// number into g_GR_Pacing.
DISPLAY_HANDLER(F_DisplayGetTimingMethod) { setReal(result, g_GR_Pacing.timingMethod == 0 ? 0 : 1); }

// Stored as given; read back unsigned, so -1 reads 4294967295 (as games see it).
DISPLAY_HANDLER(F_DisplaySetSleepMargin) { Timing_SetSleepMargin(Arg_GetInt32(args, 0)); }
DISPLAY_HANDLER(F_DisplayGetSleepMargin) { setReal(result, double(uint32_t(Timing_GetSleepMargin()))); }

// The argument is converted before the hook is tested, so reading it has the same effects whether
// or not a hook is installed. The setters below keep this order too.
DISPLAY_HANDLER(F_DrawEnableDrawEvent) {
  const bool on = Arg_GetBool(args, 0);
  if (hooks().setDrawEvents != nullptr) hooks().setDrawEvents(on);
}

// The answers of settings this platform does not have.
DISPLAY_HANDLER(F_Zero) { setReal(result, 0); }
// Serves window_get_visible, so a script that asks is always told that the window is visible.
DISPLAY_HANDLER(F_One) { setReal(result, 1); }
// Names kept that do nothing and read nothing.
DISPLAY_HANDLER(F_Nothing) {}

DISPLAY_HANDLER(F_WindowSetFullscreen) {
  const bool on = Arg_GetBool(args, 0);
  if (hooks().setFullscreen != nullptr) hooks().setFullscreen(on);
}
// The null test comes first in the && chain, so a missing hook answers 0 without being called.
DISPLAY_HANDLER(F_WindowGetFullscreen) {
  setReal(result, hooks().getFullscreen != nullptr && hooks().getFullscreen() ? 1 : 0);
}
DISPLAY_HANDLER(F_WindowSetCursor) {
  const int constant = Arg_GetInt32(args, 0);
  if (hooks().setCursor != nullptr) hooks().setCursor(constant);
}
DISPLAY_HANDLER(F_WindowGetCursor) { setReal(result, callInt(hooks().getCursor)); }

// Position, size and window mouse setters use g_WindowMappingHooks, not the table behind hooks();
// whoever attaches a window has to fill both.
DISPLAY_HANDLER(F_WindowSetPosition) {
  const int x = Arg_GetInt32(args, 0), y = Arg_GetInt32(args, 1);
  if (g_WindowMappingHooks.setPosition != nullptr) g_WindowMappingHooks.setPosition(x, y);
}
DISPLAY_HANDLER(F_WindowSetSize) {
  const int width = Arg_GetInt32(args, 0), height = Arg_GetInt32(args, 1);
  if (g_WindowMappingHooks.setSize != nullptr) g_WindowMappingHooks.setSize(width, height);
}
// Position and size travel together to the mapping code, with no hook test here, instead of as
// separate move and resize calls.
DISPLAY_HANDLER(F_WindowSetRectangle) {
  const int x = Arg_GetInt32(args, 0), y = Arg_GetInt32(args, 1);
  const int width = Arg_GetInt32(args, 2), height = Arg_GetInt32(args, 3);
  GR_Window_SetRectangle(x, y, width, height);
}
DISPLAY_HANDLER(F_WindowCenter) {
  if (hooks().center != nullptr) hooks().center();
}
DISPLAY_HANDLER(F_WindowGetX) { setReal(result, callInt(hooks().windowX)); }
DISPLAY_HANDLER(F_WindowGetY) { setReal(result, callInt(hooks().windowY)); }
// Width and height come from the client size hooks, while the position comes from windowX and
// windowY.
DISPLAY_HANDLER(F_WindowGetWidth) { setReal(result, callInt(hooks().clientWidth)); }
DISPLAY_HANDLER(F_WindowGetHeight) { setReal(result, callInt(hooks().clientHeight)); }
DISPLAY_HANDLER(F_WindowMouseSet) {
  const int x = Arg_GetInt32(args, 0), y = Arg_GetInt32(args, 1);
  if (g_WindowMappingHooks.setMousePosition != nullptr) g_WindowMappingHooks.setMousePosition(x, y);
}

// One script name, the handler behind it and the argument count to register. Several rows may
// share a handler, as those with F_Zero and F_Nothing do.
struct Row {
  const char* name;
  BuiltinFunction handler;
  int argCount;
};

// The handlers never look at argc, so argCount must cover the highest index they read:
// F_DisplaySetAll reads args 0 to 3 and is listed with 4. Rows on F_Nothing keep a count of their
// own although no argument is read.
const Row kRows[] = {
    {"display_get_width", F_DisplayGetWidth, 0},
    {"display_get_height", F_DisplayGetHeight, 0},
    {"display_get_colordepth", F_DisplayGetColourDepth, 0},
    {"display_get_frequency", F_DisplayGetFrequency, 0},
    {"display_get_orientation", F_Zero, 0},
    {"display_set_size", F_DisplaySetSize, 2},
    {"display_set_colordepth", F_DisplaySetColourDepth, 1},
    {"display_set_frequency", F_DisplaySetFrequency, 1},
    {"display_set_all", F_DisplaySetAll, 4},
    {"display_test_all", F_DisplayTestAll, 4},
    {"display_reset", F_DisplayReset, 2},
    {"display_mouse_get_x", F_DisplayMouseGetX, 0},
    {"display_mouse_get_y", F_DisplayMouseGetY, 0},
    {"display_mouse_set", F_DisplayMouseSet, 2},
    {"display_set_timing_method", F_DisplaySetTimingMethod, 1},
    {"display_get_timing_method", F_DisplayGetTimingMethod, 0},
    {"display_set_sleep_margin", F_DisplaySetSleepMargin, 1},
    {"display_get_sleep_margin", F_DisplayGetSleepMargin, 0},
    {"display_get_windows_vertex_buffer_method", F_Zero, 0},
    {"display_get_windows_alternate_sync", F_Zero, 0},
    {"display_set_windows_vertex_buffer_method", F_Nothing, 1},
    {"display_set_windows_alternate_sync", F_Nothing, 1},
    {"display_set_ui_visibility", F_Nothing, 1},
    {"draw_enable_drawevent", F_DrawEnableDrawEvent, 1},
    {"window_set_fullscreen", F_WindowSetFullscreen, 1},
    {"window_get_fullscreen", F_WindowGetFullscreen, 0},
    {"window_set_cursor", F_WindowSetCursor, 1},
    {"window_get_cursor", F_WindowGetCursor, 0},
    {"window_set_position", F_WindowSetPosition, 2},
    {"window_set_size", F_WindowSetSize, 2},
    {"window_set_rectangle", F_WindowSetRectangle, 4},
    {"window_center", F_WindowCenter, 0},
    {"window_default", F_Nothing, 0},
    {"window_get_x", F_WindowGetX, 0},
    {"window_get_y", F_WindowGetY, 0},
    {"window_get_width", F_WindowGetWidth, 0},
    {"window_get_height", F_WindowGetHeight, 0},
    {"window_mouse_set", F_WindowMouseSet, 2},
    {"window_set_visible", F_Nothing, 1},
    {"window_set_showborder", F_Nothing, 1},
    {"window_set_showicons", F_Nothing, 1},
    {"window_set_stayontop", F_Nothing, 1},
    {"window_set_sizeable", F_Nothing, 1},
    {"window_get_visible", F_One, 0},
    {"window_get_showborder", F_Zero, 0},
    {"window_get_showicons", F_Zero, 0},
    {"window_get_stayontop", F_Zero, 0},
    {"window_get_sizeable", F_Zero, 0},
};

}  // namespace

// A new built-in needs just a row in kRows, since the loop passes each one on unchanged.
void Display_RegisterBuiltins() {
  for (const Row& row : kRows) Graphics_SetBuiltin(row.name, row.handler, row.argCount);
}
