// Keyboard and mouse events of the frame, dispatched by the per-event object
// lists to each listed object's own instances.
#include "runner/input_events.h"

#include <initializer_list>

#include "runner/input_state.h"
#include "world/event.h"
#include "world/instance.h"
#include "world/object.h"
#include "world/object_lists.h"
#include "world/world_phases.h"
#include "world/world_state.h"

InputEventServices g_InputEventServices;

namespace {

int32_t s_mouseRoomX = 0, s_mouseRoomY = 0;

bool live(const CInstance* i) { return !i->i_marked && !i->i_deactivated; }

// Calls fn(instance) for every live instance of every object on the list of
// (type, number). Instances made while the pass runs have a later creation
// stamp than the pass value and are left for the next pass.
template <typename Fn>
void forListedInstances(int type, int number, Fn fn) {
  const uint64_t pass = Instance_CreationStamp();
  Instance_AdvanceCreationStamp();
  const ObjectList& list = ObjectLists_Get(type, number);
  for (int32_t n = 0; n < list.count; ++n) {
    CObject* object = ObjectIndex_Find(list.objects[n]);
    if (object == nullptr) continue;
    for (ObjectInstanceNode* node = object->m_ownInstances.first; node != nullptr;) {
      ObjectInstanceNode* next = node->next;  // the event may destroy its instance
      CInstance* i = node->instance;
      if (i != nullptr && live(i) && i->i_creationStamp <= pass) fn(i);
      node = next;
    }
  }
}

void dispatch(int type, int number) {
  forListedInstances(type, number, [&](CInstance* i) { Instance_PerformEvent(i, i, type, number); });
}

}  // namespace

bool Event_InstanceContainsPoint(CInstance* i, float x, float y) {
  if (g_InputEventServices.instanceContainsPoint != nullptr) {
    return g_InputEventServices.instanceContainsPoint(i, x, y);
  }
  // Like every reader of the box, refresh it first when it is out of date.
  if (i->i_bboxDirty && g_WorldPhaseHooks.computeBoundingBox != nullptr) g_WorldPhaseHooks.computeBoundingBox(i);
  return x >= float(i->i_bbox.left) && x <= float(i->i_bbox.right) && y >= float(i->i_bbox.top) &&
         y <= float(i->i_bbox.bottom);
}

namespace {

bool underMouse(CInstance* i) { return Event_InstanceContainsPoint(i, float(s_mouseRoomX), float(s_mouseRoomY)); }

bool buttonHeld(int button) { return IO_MouseButtonDown(button, 0) || IO_MouseButtonPressed(button, 0); }

void heldButtonEvents() {
  bool any = false;
  for (int button = 1; button <= IO_BUTTON_COUNT; ++button) {
    if (!buttonHeld(button)) continue;
    any = true;
    Event_MouseAtPointer(button - 1);
    Event_MouseGlobal(49 + button);
  }
  if (!any) Event_MouseAtPointer(3);
}

// Press events (pointer numbers 4..6, global 12, 53..55) or release events
// (7..9, 13, 56..58) of the buttons with that flag on device 0.
void edgeEvents(bool (*flag)(int button, int device), int pointerBase, int global, int globalBase) {
  for (int button = 1; button <= IO_BUTTON_COUNT; ++button) {
    if (!flag(button, 0)) continue;
    Event_MouseAtPointer(button + pointerBase);
    Event_MouseGlobal(global);
    Event_MouseGlobal(button + globalBase);
  }
}

}  // namespace

void Event_KeyboardDispatch(int key) { dispatch(EVENT_KEYBOARD, key); }
void Event_KeyPressDispatch(int key) { dispatch(EVENT_KEYPRESS, key); }
void Event_KeyReleaseDispatch(int key) { dispatch(EVENT_KEYRELEASE, key); }

void Event_KeyboardPhase() {
  bool anyDown = false, anyPressed = false, anyReleased = false;
  for (int key = 8; key < IO_KEY_COUNT; ++key) {
    const bool pressed = IO_KeyPressed(key);
    if (IO_KeyDown(key) || pressed) {
      anyDown = true;
      Event_KeyboardDispatch(key);
    }
    if (pressed) {
      anyPressed = true;
      Event_KeyPressDispatch(key);
    }
    if (IO_KeyReleased(key)) {
      anyReleased = true;
      Event_KeyReleaseDispatch(key);
    }
  }
  Event_KeyboardDispatch(anyDown ? 1 : 0);
  Event_KeyPressDispatch(anyPressed ? 1 : 0);
  Event_KeyReleaseDispatch(anyReleased ? 1 : 0);
}

void Event_MouseGlobal(int number) { dispatch(EVENT_MOUSE, number); }
void Event_ListedDispatch(int type, int number) { dispatch(type, number); }

void Event_MouseAtPointer(int number) {
  forListedInstances(EVENT_MOUSE, number, [&](CInstance* i) {
    if (underMouse(i)) Instance_PerformEvent(i, i, EVENT_MOUSE, number);
  });
}

void Event_MouseEnterLeave() {
  // Each instance is tested once, however many listed objects reach it: its
  // creation stamp takes the pass value when it is tested.
  const uint64_t pass = Instance_AdvanceCreationStamp();
  auto test = [&](CInstance* i) {
    if (i->i_creationStamp >= pass) return;
    i->i_creationStamp = pass;
    const int32_t over = underMouse(i) ? MOUSE_OVER : MOUSE_NOT_OVER;
    i->i_mouseOver = ((over ^ (i->i_mouseOver & 3)) << 2) | over;
  };
  for (int number : {10, 11}) {
    const ObjectList& list = ObjectLists_Get(EVENT_MOUSE, number);
    for (int32_t n = 0; n < list.count; ++n) {
      CObject* object = ObjectIndex_Find(list.objects[n]);
      if (object == nullptr) continue;
      for (ObjectInstanceNode* node = object->m_ownInstances.first; node != nullptr; node = node->next) {
        if (node->instance != nullptr && live(node->instance)) test(node->instance);
      }
    }
  }
  forListedInstances(EVENT_MOUSE, 10, [](CInstance* i) {
    if ((i->i_mouseOver & (MOUSE_BECAME_OVER | MOUSE_OVER)) == (MOUSE_BECAME_OVER | MOUSE_OVER)) {
      Instance_PerformEvent(i, i, EVENT_MOUSE, 10);
    }
  });
  forListedInstances(EVENT_MOUSE, 11, [](CInstance* i) {
    if ((i->i_mouseOver & (MOUSE_BECAME_NOT_OVER | MOUSE_NOT_OVER)) == (MOUSE_BECAME_NOT_OVER | MOUSE_NOT_OVER)) {
      Instance_PerformEvent(i, i, EVENT_MOUSE, 11);
    }
  });
}

void Event_MousePhase() {
  if (g_InputEventServices.gestureStep != nullptr) g_InputEventServices.gestureStep();
  if (g_InputEventServices.mouseRoomPosition != nullptr) {
    g_InputEventServices.mouseRoomPosition(0, &s_mouseRoomX, &s_mouseRoomY);
  } else {
    s_mouseRoomX = g_IOState.deviceX[0];
    s_mouseRoomY = g_IOState.deviceY[0];
  }
  const bool layerFormat = g_WorldSettings.layerFormat;
  if (!layerFormat) heldButtonEvents();
  edgeEvents(IO_MouseButtonPressed, 3, 12, 52);
  if (layerFormat) heldButtonEvents();
  edgeEvents(IO_MouseButtonReleased, 6, 13, 55);
  Event_MouseEnterLeave();
  if (IO_MouseWheelUp(0)) Event_MouseGlobal(60);
  if (IO_MouseWheelDown(0)) Event_MouseGlobal(61);
}

void Event_MouseRoomPosition(int32_t* x, int32_t* y) {
  *x = s_mouseRoomX;
  *y = s_mouseRoomY;
}
