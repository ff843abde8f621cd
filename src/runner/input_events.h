// The keyboard and mouse events of a frame: the current input state turned
// into keyboard (5), key press (9), key release (10) and mouse (6) events of
// the instances, which instances a mouse event reaches, and every instance's
// mouse-over state for the enter and leave events. Main thread only.
#pragma once
#include <cstdint>

struct CInstance;

// What the mouse phase asks of the views, the gestures and the collision
// code; null entries fall back as noted. Tests install fakes.
struct InputEventServices {
  // Room position of a pointer device through the views; null: its window
  // position.
  void (*mouseRoomPosition)(int device, int32_t* x, int32_t* y);
  // Whether an instance contains a room point (precise checking); null: the
  // instance's bounding box, edges included.
  bool (*instanceContainsPoint)(CInstance* instance, float x, float y);
  void (*gestureStep)();  // null: no gestures
};
extern InputEventServices g_InputEventServices;

void Event_KeyboardPhase();
void Event_MousePhase();
// Mouse event (6, number) on every instance of every object that has it.
void Event_MouseGlobal(int number);
// Event (type, number) on every instance of every object listed for it.
void Event_ListedDispatch(int type, int number);
// Whether an instance contains a room point, by instanceContainsPoint.
bool Event_InstanceContainsPoint(CInstance* instance, float x, float y);
// Mouse event (6, number) on the instances that contain the mouse room
// position of this phase.
void Event_MouseAtPointer(int number);
void Event_KeyboardDispatch(int key);
void Event_KeyPressDispatch(int key);
void Event_KeyReleaseDispatch(int key);
void Event_MouseEnterLeave();
// The mouse room position the current mouse phase took.
void Event_MouseRoomPosition(int32_t* x, int32_t* y);
