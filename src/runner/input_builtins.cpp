// The keyboard and mouse built-ins of the interaction family: key and button
// tests, the key map and input clearing.
#include <SDL.h>

#include "base/timing.h"
#include "runner/game_header.h"
#include "runner/gesture.h"
#include "runner/input_events.h"
#include "runner/input_state.h"
#include "runner/sdl_key_table.h"
#include "runner/runner_state.h"
#include "vm/arg_readers.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"

namespace {

// Gives a handler the VM's call signature; the unused marks let one ignore its result or
// arguments. The two instance parameters are unnamed, as no handler here needs them.
#define INPUT_HANDLER(name) \
  void name([[maybe_unused]] RValue* result, CInstance*, CInstance*, [[maybe_unused]] int argc, [[maybe_unused]] RValue* args)

using KeyTest = bool (*)(int key);
using ButtonTest = bool (*)(int button, int device);

// Key 0 (vk_nokey): no key 0..255 in the state; 1 (vk_anykey): at least one;
// 2..255 that key; anything else 0.
bool keyTest(KeyTest test, int key) {
  if (key == 0 || key == 1) {
    bool any = false;
    // Stops at the first key that passes. With only key 65 down, any turns true there, so key 1
    // gives true and key 0 false.
    for (int k = 0; k < IO_KEY_COUNT && !any; ++k) any = test(k);
    return key == 1 ? any : !any;
  }
  // The range is checked first, so test is not called with a negative key or one past the table;
  // those give false.
  return key >= 2 && key < IO_KEY_COUNT && test(key);
}

// Button 0 (mb_none): none of 1..3; -1 (mb_any): one of them; 1..3 that one.
bool buttonTest(ButtonTest test, int button, int device) {
  if (button == 0 || button == -1) {
    const bool any = test(1, device) || test(2, device) || test(3, device);
    return button == -1 ? any : !any;
  }
  return test(button, device);
}

void setBool(RValue* result, bool value) { RValue_SetReal(result, value ? 1.0 : 0.0); }

// A missing argument reads as 0, so keyboard_check called without one asks whether no key is down.
int intArg(int argc, RValue* args, int index) { return index < argc ? Arg_GetInt32(args, index) : 0; }

INPUT_HANDLER(F_KeyboardSetMap) { IO_SetKeyMap(intArg(argc, args, 0), intArg(argc, args, 1)); }
INPUT_HANDLER(F_KeyboardGetMap) { RValue_SetReal(result, IO_GetKeyMap(intArg(argc, args, 0))); }
INPUT_HANDLER(F_KeyboardUnsetMap) {
  IO_ResetKeyMap();
}
// The three keyboard tests differ only in the state query they hand to keyTest, which handles the
// special keys for all of them.
INPUT_HANDLER(F_KeyboardCheck) { setBool(result, keyTest(IO_KeyDown, intArg(argc, args, 0))); }
INPUT_HANDLER(F_KeyboardCheckPressed) { setBool(result, keyTest(IO_KeyPressed, intArg(argc, args, 0))); }
INPUT_HANDLER(F_KeyboardCheckReleased) { setBool(result, keyTest(IO_KeyReleased, intArg(argc, args, 0))); }
// The plain mouse built-ins are fixed to device 0; the device_mouse_check_* ones take the device
// from the script.
INPUT_HANDLER(F_MouseCheckButton) { setBool(result, buttonTest(IO_MouseButtonDown, intArg(argc, args, 0), 0)); }
INPUT_HANDLER(F_MouseCheckButtonPressed) {
  setBool(result, buttonTest(IO_MouseButtonPressed, intArg(argc, args, 0), 0));
}
INPUT_HANDLER(F_MouseCheckButtonReleased) {
  setBool(result, buttonTest(IO_MouseButtonReleased, intArg(argc, args, 0), 0));
}
INPUT_HANDLER(F_MouseWheelUp) {
  setBool(result, IO_MouseWheelUp(0));
}
INPUT_HANDLER(F_MouseWheelDown) {
  setBool(result, IO_MouseWheelDown(0));
}
INPUT_HANDLER(F_KeyboardClear) {
  // Waiting system messages are taken in first, so input already queued is cleared too instead of
  // turning up after the clear.
  PumpMessages();
  IO_ClearKey(intArg(argc, args, 0));
}
INPUT_HANDLER(F_MouseClear) {
  PumpMessages();
  const int button = intArg(argc, args, 0);
  if (button == -1) {
    for (int b = 1; b <= IO_BUTTON_COUNT; ++b) IO_ClearMouseButton(b, 0);
  } else {
    IO_ClearMouseButton(button, 0);
  }
}
INPUT_HANDLER(F_IoClear) {
  PumpMessages();
  IO_Clear();
}
INPUT_HANDLER(F_IoHandle) {
  PumpMessages();
}

// Whether the system holds the key right now, whatever the frame's state:
// every scan code whose virtual-key code is the key.
bool keyHeldNow(int key) {
  // Without SDL's video subsystem there is no keyboard state to ask, so the answer is false, as
  // for a key out of range.
  if (key < 0 || key >= IO_KEY_COUNT || SDL_WasInit(SDL_INIT_VIDEO) == 0) return false;
  int count = 0;
  // SDL owns this array, which is indexed by scan code, so it must not be freed.
  const Uint8* keys = SDL_GetKeyboardState(&count);
  for (int sc = 0; sc < count; ++sc) {
    // A held scan code is translated through the current keyboard layout to a key code and then to
    // a virtual-key code. The held test comes first, so idle keys are not translated.
    if (keys[sc] != 0 && SdlKey_ToVirtualKey(SDL_GetKeyFromScancode(SDL_Scancode(sc)), sc) == key) return true;
  }
  return false;
}

// keyboard_wait and mouse_wait block the frame loop while the window stays
// alive; a quit (the window closed) also ends the wait, so a closed window
// never leaves the process waiting.
template <typename Done>
void waitFor(Done done) {
  for (;;) {
    // Messages are pumped before the test because they bring in the input that done looks for. The
    // test precedes the sleep, so a met condition returns without delay.
    PumpMessages();
    if (done() || g_QuitReceived) return;
    Timing_Sleep(50000);
  }
}

bool s_doubleClickEnabled = false;  // stored only

INPUT_HANDLER(F_KeyboardCheckDirect) { setBool(result, keyHeldNow(intArg(argc, args, 0))); }
// The system's key feed stands in for a synthetic key event: the key reaches
// the pending state as a real one would.
INPUT_HANDLER(F_KeyboardKeyPress) { IO_Win32_KeyDown(intArg(argc, args, 0), false); }
INPUT_HANDLER(F_KeyboardKeyRelease) { IO_Win32_KeyUp(intArg(argc, args, 0)); }
INPUT_HANDLER(F_KeyboardGetNumlock) {
  setBool(result, SDL_WasInit(SDL_INIT_VIDEO) != 0 && (SDL_GetModState() & KMOD_NUM) != 0);
}
INPUT_HANDLER(F_KeyboardSetNumlock) {
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return;
  const bool want = intArg(argc, args, 0) != 0;
  const SDL_Keymod mod = SDL_GetModState();
  // Reached only when the flag differs from the wanted one, so the XOR flips it to the right value
  // and keeps the other modifiers. With Num Lock on and 0 passed, the bit is set, want is false,
  // and the flip clears it.
  if (((mod & KMOD_NUM) != 0) != want) SDL_SetModState(SDL_Keymod(mod ^ KMOD_NUM));
}
INPUT_HANDLER(F_KeyboardWait) {
  // Reset before the wait, since the loop ends as soon as the pending last key is nonzero.
  IO_SetLastKey(0);
  waitFor([] { return g_IOPending.keyboardLastKey != 0; });
}
INPUT_HANDLER(F_MouseWait) {
  // Both copies of the last button are zeroed; a press left in the pending one would end the wait
  // at once.
  g_IOPending.mouseLastButton = 0;
  g_IOState.mouseLastButton[0] = 0;
  waitFor([] { return g_IOPending.mouseLastButton != 0; });
}
INPUT_HANDLER(F_DeviceMouseDbclickEnable) { s_doubleClickEnabled = argc > 0 && Arg_GetInt32(args, 0) != 0; }
INPUT_HANDLER(F_DeviceMouseCheckButton) {
  // The script passes the device first and the button second, the reverse of buttonTest's order.
  setBool(result, buttonTest(IO_MouseButtonDown, intArg(argc, args, 1), intArg(argc, args, 0)));
}
INPUT_HANDLER(F_DeviceMouseCheckButtonPressed) {
  setBool(result, buttonTest(IO_MouseButtonPressed, intArg(argc, args, 1), intArg(argc, args, 0)));
}
INPUT_HANDLER(F_DeviceMouseCheckButtonReleased) {
  setBool(result, buttonTest(IO_MouseButtonReleased, intArg(argc, args, 1), intArg(argc, args, 0)));
}
void deviceRoomPosition(int device, int32_t* x, int32_t* y) {
  *x = *y = 0;
  // A device out of range keeps the 0, 0 set above.
  if (device < 0 || device >= IO_DEVICE_COUNT) return;
  // With no room-position service installed, the device's stored coordinates are handed back
  // unconverted.
  if (g_InputEventServices.mouseRoomPosition != nullptr) {
    g_InputEventServices.mouseRoomPosition(device, x, y);
  } else {
    *x = g_IOState.deviceX[device];
    *y = g_IOState.deviceY[device];
  }
}
INPUT_HANDLER(F_DeviceMouseX) {
  // These need no start value, because deviceRoomPosition writes both before anything else.
  int32_t x, y;
  deviceRoomPosition(intArg(argc, args, 0), &x, &y);
  RValue_SetReal(result, x);
}
INPUT_HANDLER(F_DeviceMouseY) {
  int32_t x, y;
  deviceRoomPosition(intArg(argc, args, 0), &x, &y);
  RValue_SetReal(result, y);
}

}  // namespace

void IO_RegisterBuiltins() {
  Function_Add("keyboard_get_numlock", F_KeyboardGetNumlock, 0);
  Function_Add("keyboard_set_numlock", F_KeyboardSetNumlock, 1);
  Function_Add("keyboard_key_press", F_KeyboardKeyPress, 1);
  Function_Add("keyboard_key_release", F_KeyboardKeyRelease, 1);
  Function_Add("keyboard_set_map", F_KeyboardSetMap, 2);
  Function_Add("keyboard_get_map", F_KeyboardGetMap, 1);
  Function_Add("keyboard_unset_map", F_KeyboardUnsetMap, 0);
  Function_Add("keyboard_check", F_KeyboardCheck, 1);
  Function_Add("keyboard_check_pressed", F_KeyboardCheckPressed, 1);
  Function_Add("keyboard_check_released", F_KeyboardCheckReleased, 1);
  Function_Add("keyboard_check_direct", F_KeyboardCheckDirect, 1);
  Function_Add("mouse_check_button", F_MouseCheckButton, 1);
  Function_Add("mouse_check_button_pressed", F_MouseCheckButtonPressed, 1);
  Function_Add("mouse_check_button_released", F_MouseCheckButtonReleased, 1);
  Function_Add("mouse_wheel_up", F_MouseWheelUp, 0);
  Function_Add("mouse_wheel_down", F_MouseWheelDown, 0);
  Function_Add("keyboard_clear", F_KeyboardClear, 1);
  Function_Add("mouse_clear", F_MouseClear, 1);
  Function_Add("io_clear", F_IoClear, 0);
  Function_Add("io_handle", F_IoHandle, 0);
  Function_Add("device_mouse_dbclick_enable", F_DeviceMouseDbclickEnable, 0);
  Function_Add("keyboard_wait", F_KeyboardWait, 0);
  Function_Add("mouse_wait", F_MouseWait, 0);
  // The header's format flag has to be set before this runs, since it decides whether the gesture
  // built-ins are registered.
  if (g_GameHeader.layerFormat) Gesture_RegisterBuiltins();
}

// Registers the same five handlers under two sets of names, so a change to one handler shows in
// both.
void IO_RegisterDeviceMouseBuiltins() {
  Function_Add("Quob_MouseCheckButton", F_DeviceMouseCheckButton, 2);
  Function_Add("Quob_MouseCheckButtonPressed", F_DeviceMouseCheckButtonPressed, 2);
  Function_Add("Quob_MouseCheckButtonReleased", F_DeviceMouseCheckButtonReleased, 2);
  Function_Add("Quob_MouseX", F_DeviceMouseX, 1);
  Function_Add("Quob_MouseY", F_DeviceMouseY, 1);
  Function_Add("device_mouse_check_button", F_DeviceMouseCheckButton, 2);
  Function_Add("device_mouse_check_button_pressed", F_DeviceMouseCheckButtonPressed, 2);
  Function_Add("device_mouse_check_button_released", F_DeviceMouseCheckButtonReleased, 2);
  Function_Add("device_mouse_x", F_DeviceMouseX, 1);
  Function_Add("device_mouse_y", F_DeviceMouseY, 1);
}
