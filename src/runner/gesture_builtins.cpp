// The gesture_* built-ins: a setter and a getter for every threshold (times
// in seconds outside, whole microseconds inside), and the start-up wiring.
#include <cmath>

#include "base/timing.h"
#include "graphics/window_mapping.h"
#include "runner/gesture.h"
#include "runner/input_events.h"
#include "vm/arg_readers.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"

namespace {

// Lets scripts read and tune the gesture recogniser's settings, and connects the recogniser to the
// runner. Two macros stamp out a setter and getter pair per threshold, and both halves work on the
// same field of g_GestureSettings, so what a script sets is what the getter converts back.
// Gesture_RegisterBuiltins publishes the pairs under their script names, while
// Gesture_InstallRunnerWiring fills the service pointers for clock, view lookup and coordinate
// mapping and hooks Gesture_Step into the input events.
#define GESTURE_HANDLER(name) \
  void name([[maybe_unused]] RValue* result, CInstance*, CInstance*, [[maybe_unused]] int argc, [[maybe_unused]] RValue* args)

// A call without arguments counts as 0, so a setter called that way stores 0 instead of reading
// past args.
double realArg(int argc, RValue* args) { return argc > 0 ? Arg_GetReal(args, 0) : 0.0; }

int64_t microseconds(double seconds) {
  // Rounded before the cast because a cast truncates: a product that lands just under 160000 for
  // 0.16 would otherwise store 159999.
  const double us = std::round(seconds * 1e6);
  // Converting NaN or an infinity to an integer is undefined in C++, so these store 0.
  return std::isfinite(us) ? int64_t(us) : 0;
}

#define GESTURE_TIME(setter, getter, field)                                                  \
  GESTURE_HANDLER(setter) { g_GestureSettings.field = microseconds(realArg(argc, args)); } \
  GESTURE_HANDLER(getter) { RValue_SetReal(result, double(g_GestureSettings.field) / 1e6); }
// Stored as float and widened again on reading, so 0.1 comes back as about 0.100000001.
#define GESTURE_FLOAT(setter, getter, field)                                         \
  GESTURE_HANDLER(setter) { g_GestureSettings.field = float(realArg(argc, args)); } \
  GESTURE_HANDLER(getter) { RValue_SetReal(result, g_GestureSettings.field); }

GESTURE_TIME(F_GestureDragTime, F_GestureGetDragTime, dragTime)
GESTURE_FLOAT(F_GestureDragDistance, F_GestureGetDragDistance, dragDistance)
GESTURE_FLOAT(F_GestureFlickSpeed, F_GestureGetFlickSpeed, flickSpeed)
GESTURE_TIME(F_GestureDoubleTapTime, F_GestureGetDoubleTapTime, doubleTapTime)
GESTURE_FLOAT(F_GestureDoubleTapDistance, F_GestureGetDoubleTapDistance, doubleTapDistance)
GESTURE_FLOAT(F_GesturePinchDistance, F_GestureGetPinchDistance, pinchDistance)
GESTURE_FLOAT(F_GesturePinchAngleTowards, F_GestureGetPinchAngleTowards, pinchAngleTowards)
GESTURE_FLOAT(F_GesturePinchAngleAway, F_GestureGetPinchAngleAway, pinchAngleAway)
GESTURE_TIME(F_GestureRotateTime, F_GestureGetRotateTime, rotateTime)
GESTURE_FLOAT(F_GestureRotateAngle, F_GestureGetRotateAngle, rotateAngle)
GESTURE_HANDLER(F_GestureTapCount) { g_GestureSettings.tapCount = argc > 0 && Arg_GetBool(args, 0); }
GESTURE_HANDLER(F_GestureGetTapCount) { RValue_SetReal(result, g_GestureSettings.tapCount ? 1.0 : 0.0); }

}  // namespace

void Gesture_RegisterBuiltins() {
  struct Pair {
    const char* setName;
    BuiltinFunction set;
    const char* getName;
    BuiltinFunction get;
  };
  static const Pair kPairs[] = {
      {"gesture_drag_time", F_GestureDragTime, "gesture_get_drag_time", F_GestureGetDragTime},
      {"gesture_drag_distance", F_GestureDragDistance, "gesture_get_drag_distance", F_GestureGetDragDistance},
      {"gesture_flick_speed", F_GestureFlickSpeed, "gesture_get_flick_speed", F_GestureGetFlickSpeed},
      {"gesture_double_tap_time", F_GestureDoubleTapTime, "gesture_get_double_tap_time", F_GestureGetDoubleTapTime},
      {"gesture_double_tap_distance", F_GestureDoubleTapDistance, "gesture_get_double_tap_distance",
       F_GestureGetDoubleTapDistance},
      {"gesture_pinch_distance", F_GesturePinchDistance, "gesture_get_pinch_distance", F_GestureGetPinchDistance},
      {"gesture_pinch_angle_towards", F_GesturePinchAngleTowards, "gesture_get_pinch_angle_towards",
       F_GestureGetPinchAngleTowards},
      {"gesture_pinch_angle_away", F_GesturePinchAngleAway, "gesture_get_pinch_angle_away",
       F_GestureGetPinchAngleAway},
      {"gesture_rotate_time", F_GestureRotateTime, "gesture_get_rotate_time", F_GestureGetRotateTime},
      {"gesture_rotate_angle", F_GestureRotateAngle, "gesture_get_rotate_angle", F_GestureGetRotateAngle},
      {"gesture_tap_count", F_GestureTapCount, "gesture_get_tap_count", F_GestureGetTapCount},
  };
  for (const Pair& p : kPairs) {
    // The last number is the argument count: one value for a setter, none for a getter.
    Function_Add(p.setName, p.set, 1);
    Function_Add(p.getName, p.get, 0);
  }
}

void Gesture_InstallRunnerWiring() {
  g_GestureServices.now = Timing_Now;
  g_GestureServices.viewAt = GR_View_FindViewAt;
  g_GestureServices.windowToRoom = [](int view, int x, int y, int32_t* roomX, int32_t* roomY) {
    *roomX = x;
    *roomY = y;
    // Each mapping may overwrite the one before: raw window position, then the device mapping,
    // then the given view's. A negative view keeps the device result.
    GR_View_DeviceToRoom(x, y, roomX, roomY);
    if (view >= 0) GR_View_WindowToRoom(view, x, y, roomX, roomY);
  };
  g_InputEventServices.gestureStep = Gesture_Step;
}
