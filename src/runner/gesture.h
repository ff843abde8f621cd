// Gestures: the held left buttons of pointer devices 0..9 turned into tap,
// double-tap, drag, flick, pinch and rotate gestures, raised as gesture
// events (type 13) that read their details from a map through event_data.
// Runs once per frame at the start of the mouse phase, in layer-format games
// only. Main thread only.
#pragma once
#include <cstdint>

// What the recogniser asks of the clock and the views; null entries fall back
// as noted. The start-up installs the real ones, tests install fakes.
struct GestureServices {
  int64_t (*now)();  // microseconds; null: the program's clock
  // The topmost view under a window position, -1 for none; null: none.
  int (*viewAt)(int windowX, int windowY);
  // Room position of a window position through a view (-1: the topmost view
  // under it, or the room's own mapping without views); null: the window
  // position itself.
  void (*windowToRoom)(int view, int windowX, int windowY, int32_t* roomX, int32_t* roomY);
};
extern GestureServices g_GestureServices;

// The thresholds, in microseconds, inches and degrees.
struct GestureSettings {
  int64_t dragTime = 160000;
  float dragDistance = 0.1f;
  float flickSpeed = 2.0f;
  int64_t doubleTapTime = 100000;
  float doubleTapDistance = 0.1f;
  float pinchDistance = 0.1f;
  float pinchAngleTowards = 45.0f;
  float pinchAngleAway = 45.0f;
  int64_t rotateTime = 160000;
  float rotateAngle = 5.0f;
  bool tapCount = true;
};
extern GestureSettings g_GestureSettings;

// Event numbers of type 13; the global form of each is 64 more.
enum GestureEvent {
  GESTURE_TAP = 0,
  GESTURE_DOUBLE_TAP,
  GESTURE_DRAG_START,
  GESTURE_DRAGGING,
  GESTURE_DRAG_END,
  GESTURE_FLICK,
  GESTURE_PINCH_START,
  GESTURE_PINCH_IN,
  GESTURE_PINCH_OUT,
  GESTURE_PINCH_END,
  GESTURE_ROTATE_START,
  GESTURE_ROTATING,
  GESTURE_ROTATE_END,
  GESTURE_GLOBAL_BASE = 64,
};

// The per-frame step: touch records, gesture updates, the events they raise,
// new gestures. Does nothing in games of the old format.
void Gesture_Step();
// Deletes every touch record, gesture and pending event with its map, and
// restores the default settings.
void Gesture_Free();
// The 22 gesture_* setters and getters.
void Gesture_RegisterBuiltins();
// The start-up's share: the services above over the views and the clock, and
// the mouse phase's gesture step.
void Gesture_InstallRunnerWiring();
