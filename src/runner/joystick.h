// Legacy joysticks: the first two SDL joysticks of any kind, read as the old
// two-joystick interface did (axes 0..65535, 32 buttons, the first hat as the
// point of view). They feed the joystick events of the frame's joystick
// phase and the joystick_* built-ins of old-format games. Main thread only.
#pragma once
#include "vm/function_table.h"

struct JoystickBuiltin {
  const char* name;
  BuiltinFunction handler;
  int argCount;
};
// The joystick_* built-ins, in registration order.
extern const JoystickBuiltin kJoystickBuiltins[];
extern const int kJoystickBuiltinCount;
void Joystick_RegisterBuiltins();

// Re-reads which of the two joysticks answer; nothing while no object has a
// joystick event.
void Joystick_CheckPresence();
// The joystick phase of the frame step: the left, right, up, down and
// button 1-8 events of each present joystick.
void Joystick_EventPhase();
// Closes the joysticks this module opened.
void Joystick_Quit();
