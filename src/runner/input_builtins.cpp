// The keyboard and mouse built-ins of the interaction family: key and button
// tests, the key map and input clearing.
#include "runner/input_state.h"
#include "runner/runner_state.h"
#include "vm/arg_readers.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"

namespace {

#define INPUT_HANDLER(name) \
  void name([[maybe_unused]] RValue* result, CInstance*, CInstance*, [[maybe_unused]] int argc, [[maybe_unused]] RValue* args)

using KeyTest = bool (*)(int key);
using ButtonTest = bool (*)(int button, int device);

// Key 0 (vk_nokey): no key 0..255 in the state; 1 (vk_anykey): at least one;
// 2..255 that key; anything else 0.
bool keyTest(KeyTest test, int key) {
  if (key == 0 || key == 1) {
    bool any = false;
    for (int k = 0; k < IO_KEY_COUNT && !any; ++k) any = test(k);
    return key == 1 ? any : !any;
  }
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

int intArg(int argc, RValue* args, int index) { return index < argc ? Arg_GetInt32(args, index) : 0; }

INPUT_HANDLER(F_KeyboardSetMap) { IO_SetKeyMap(intArg(argc, args, 0), intArg(argc, args, 1)); }
INPUT_HANDLER(F_KeyboardGetMap) { RValue_SetReal(result, IO_GetKeyMap(intArg(argc, args, 0))); }
INPUT_HANDLER(F_KeyboardUnsetMap) {
  IO_ResetKeyMap();
}
INPUT_HANDLER(F_KeyboardCheck) { setBool(result, keyTest(IO_KeyDown, intArg(argc, args, 0))); }
INPUT_HANDLER(F_KeyboardCheckPressed) { setBool(result, keyTest(IO_KeyPressed, intArg(argc, args, 0))); }
INPUT_HANDLER(F_KeyboardCheckReleased) { setBool(result, keyTest(IO_KeyReleased, intArg(argc, args, 0))); }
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

}  // namespace

void IO_RegisterBuiltins() {
  Function_Add("keyboard_set_map", F_KeyboardSetMap, 2);
  Function_Add("keyboard_get_map", F_KeyboardGetMap, 1);
  Function_Add("keyboard_unset_map", F_KeyboardUnsetMap, 0);
  Function_Add("keyboard_check", F_KeyboardCheck, 1);
  Function_Add("keyboard_check_pressed", F_KeyboardCheckPressed, 1);
  Function_Add("keyboard_check_released", F_KeyboardCheckReleased, 1);
  Function_Add("mouse_check_button", F_MouseCheckButton, 1);
  Function_Add("mouse_check_button_pressed", F_MouseCheckButtonPressed, 1);
  Function_Add("mouse_check_button_released", F_MouseCheckButtonReleased, 1);
  Function_Add("mouse_wheel_up", F_MouseWheelUp, 0);
  Function_Add("mouse_wheel_down", F_MouseWheelDown, 0);
  Function_Add("keyboard_clear", F_KeyboardClear, 1);
  Function_Add("mouse_clear", F_MouseClear, 1);
  Function_Add("io_clear", F_IoClear, 0);
  Function_Add("io_handle", F_IoHandle, 0);
}
