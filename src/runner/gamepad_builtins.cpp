/*
 * Exposes the gamepad slots to game code as built-in functions and hooks the gamepad back ends
 * into the runner. A slot query takes the slot number from its first argument, fetches the device
 * from the slot table, turns a gp_ constant into the index that slot's layout uses, and answers 0
 * or an empty string when the slot holds no device. Registration also loads the controller
 * mappings, in an order that decides which one wins, and then starts the game-controller
 * subsystem. The wiring function stores the callbacks for polling, announcing, device changes,
 * window creation and shutdown, wrapping the last two around whatever was installed before.
 */
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/console.h"
#include "runner/frame_loop_hooks.h"
#include "runner/gamepad.h"
#include "runner/gamepad_device.h"
#include "runner/gamepad_mapping.h"
#include "runner/input_state.h"
#include "runner/joystick.h"
#include "runner/runner_services.h"
#include "runner/sdl_key_table.h"
#include "vm/arg_readers.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"

namespace {

constexpr int kXInputSlots = 4;
constexpr int32_t kFirstButtonConstant = 32769;  // gp_face1
constexpr int32_t kLastButtonConstant = 32784;   // gp_padr
constexpr int32_t kFirstAxisConstant = 32785;    // gp_axislh
constexpr int32_t kLastAxisConstant = 32788;     // gp_axisrv

// XInput button-word bits of gp_face1 .. gp_padr.
constexpr int32_t kXInputButtons[16] = {12, 13, 14, 15, 8, 9, 10, 11, 5, 4, 6, 7, 0, 1, 2, 3};
// gp_axislh .. gp_axisrv on XInput slots: the vertical axes inverted, so up
// reads negative as on the other slots.
constexpr int32_t kXInputAxes[4] = {0, 0x8001, 2, 0x8003};

// Values below 32768 pass as raw indices, so the half-axis flag bits 0x1000 to 0x4000 survive.
// 32769 becomes bit 12; 32781 is entry 12 of the table and becomes bit 0. Other values from 32768
// up give index 0.
int32_t XInput_MapButton(int32_t v) {
  if (v < 32768) return v;
  if (v >= kFirstButtonConstant && v <= kLastButtonConstant) return kXInputButtons[v - kFirstButtonConstant];
  return 0;
}
// 32786 is entry 1 of the table and becomes 0x8001, which AxisValue splits into axis 1 and a
// change of sign.
int32_t XInput_MapAxis(int32_t v) {
  if (v < 32768) return v;
  if (v >= kFirstAxisConstant && v <= kLastAxisConstant) return kXInputAxes[v - kFirstAxisConstant];
  return 0;
}
// On the generic slots a constant's offset is itself the index, so 32772 becomes button 3. Values
// outside the constants pass unchanged, where the XInput version gives 0.
int32_t DInput_MapButtonConstant(int32_t v) {
  return v >= kFirstButtonConstant && v <= kLastButtonConstant ? v - kFirstButtonConstant : v;
}
// 32785 becomes axis 0. A value outside the four constants keeps its bits, so 32769 (0x8001)
// reaches AxisValue as axis 1 inverted.
int32_t DInput_MapAxisConstant(int32_t v) {
  return v >= kFirstAxisConstant && v <= kLastAxisConstant ? v - kFirstAxisConstant : v;
}

// The slot number picks the layout: gp_face1 is button 12 in slot 0 but button 0 in slot 4.
int32_t buttonIndex(int32_t slot, int32_t v) { return slot < kXInputSlots ? XInput_MapButton(v) : DInput_MapButtonConstant(v); }
int32_t axisIndex(int32_t slot, int32_t v) { return slot < kXInputSlots ? XInput_MapAxis(v) : DInput_MapAxisConstant(v); }

#define PAD_HANDLER(name) \
  void name([[maybe_unused]] RValue* result, CInstance*, CInstance*, [[maybe_unused]] int argc, [[maybe_unused]] RValue* args)

// Null both for a number outside the table and for a table entry that has no device yet, so
// callers test the pointer before using it.
GamepadDevice* slotArg(const RValue* args) { return Gamepad_Slot(Arg_GetInt32(args, 0)); }

PAD_HANDLER(F_GamepadIsSupported) { RValue_SetReal(result, XInput_IsLoaded() ? 1.0 : 0.0); }
// Counts table entries, so empty and disconnected slots are included.
PAD_HANDLER(F_GamepadGetDeviceCount) { RValue_SetReal(result, double(g_Gamepads.size())); }
PAD_HANDLER(F_GamepadIsConnected) {
  GamepadDevice* pad = slotArg(args);
  RValue_SetReal(result, pad != nullptr && pad->IsConnected() ? 1.0 : 0.0);
}
PAD_HANDLER(F_GamepadGetDescription) {
  GamepadDevice* pad = slotArg(args);
  RValue_SetString(result, pad != nullptr ? pad->Description() : "");
}
PAD_HANDLER(F_GamepadGetButtonThreshold) {
  GamepadDevice* pad = slotArg(args);
  RValue_SetReal(result, pad != nullptr ? pad->threshold : 0.0);
}
PAD_HANDLER(F_GamepadGetAxisDeadzone) {
  GamepadDevice* pad = slotArg(args);
  RValue_SetReal(result, pad != nullptr ? pad->deadZone : 0.0);
}

// A value in 0..1; NaN is out of range (it would leave every button up).
bool unitRange(double v) { return v >= 0.0 && v <= 1.0; }

// Sets a slot's threshold or dead zone from argument 2, or reports `refusal`.
void setUnitField(RValue* args, float GamepadDevice::*field, const char* refusal) {
  // The member pointer lets one routine serve both setters. A missing slot returns before the
  // value is read, so it raises no range error.
  GamepadDevice* pad = slotArg(args);
  if (pad == nullptr) return;
  const double v = Arg_GetReal(args, 1);
  // A refused value leaves the field as it was.
  if (!unitRange(v)) {
    Error_Show(refusal, false);
    return;
  }
  pad->*field = float(v);
}
PAD_HANDLER(F_GamepadSetButtonThreshold) {
  setUnitField(args, &GamepadDevice::threshold, "Button threshold is outside the accepted range");
}
PAD_HANDLER(F_GamepadSetAxisDeadzone) {
  setUnitField(args, &GamepadDevice::deadZone, "Axis dead zone is outside the accepted range");
}

PAD_HANDLER(F_GamepadButtonCount) {
  GamepadDevice* pad = slotArg(args);
  RValue_SetReal(result, pad != nullptr ? pad->ButtonCount() : 0);
}
PAD_HANDLER(F_GamepadAxisCount) {
  GamepadDevice* pad = slotArg(args);
  RValue_SetReal(result, pad != nullptr ? pad->AxisCount() : 0);
}

// The button queries: (slot, button) after the missing-controller report.
template <typename Query>
void buttonQuery(RValue* result, RValue* args, Query query) {
  XInput_ReportMissing();
  // The slot number is kept beside the device because the index translation depends on it. The
  // second argument is read only when the slot has a device.
  const int32_t slot = Arg_GetInt32(args, 0);
  GamepadDevice* pad = Gamepad_Slot(slot);
  RValue_SetReal(result, pad != nullptr ? query(*pad, buttonIndex(slot, Arg_GetInt32(args, 1))) : 0.0);
}
PAD_HANDLER(F_GamepadButtonCheck) {
  buttonQuery(result, args, [](const GamepadDevice& p, int32_t i) { return p.ButtonDown(i) ? 1.0 : 0.0; });
}
PAD_HANDLER(F_GamepadButtonCheckPressed) {
  buttonQuery(result, args, [](const GamepadDevice& p, int32_t i) { return p.ButtonPressed(i) ? 1.0 : 0.0; });
}
PAD_HANDLER(F_GamepadButtonCheckReleased) {
  buttonQuery(result, args, [](const GamepadDevice& p, int32_t i) { return p.ButtonReleased(i) ? 1.0 : 0.0; });
}
PAD_HANDLER(F_GamepadButtonValue) {
  buttonQuery(result, args, [](const GamepadDevice& p, int32_t i) { return double(p.ButtonValue(i)); });
}
PAD_HANDLER(F_GamepadAxisValue) {
  XInput_ReportMissing();
  const int32_t slot = Arg_GetInt32(args, 0);
  GamepadDevice* pad = Gamepad_Slot(slot);
  RValue_SetReal(result, pad != nullptr ? pad->AxisValue(axisIndex(slot, Arg_GetInt32(args, 1))) : 0.0);
}
PAD_HANDLER(F_GamepadSetVibration) {
  XInput_ReportMissing();
  GamepadDevice* pad = slotArg(args);
  if (pad != nullptr) pad->SetVibration(Arg_GetFloat(args, 1), Arg_GetFloat(args, 2));
}
PAD_HANDLER(F_GamepadSetColour) {
  XInput_ReportMissing();
  if (slotArg(args) == nullptr) return;
  // Keeps the low 24 bits and sets bit 24, so 0xFF8000 is printed as 0x1ff8000.
  const uint32_t colour = (Arg_GetUInt32(args, 1) & 0xFFFFFFu) | 0x1000000u;
  g_OutputConsole->Output("setting pad color to 0x%x\n", colour);
}

PAD_HANDLER(F_GamepadAddMappingFromString) {
  const char* text = Arg_GetString(args, 0);
  if (Gamepad_AddMapping(text) == nullptr) {
    g_OutputConsole->Output("Unable to parse mapping string - %s\n", text != nullptr ? text : "");
  }
}
PAD_HANDLER(F_GamepadAddMappingFromFile) {
  RValue_SetReal(result, Gamepad_LoadMappingFile(Arg_GetString(args, 0)));
}
PAD_HANDLER(F_GamepadGetHardwareMappings) { RValue_SetString(result, Gamepad_ListMappings().c_str()); }

}  // namespace

void Gamepad_RegisterBuiltins() {
  struct Row {
    const char* name;
    BuiltinFunction handler;
    int argCount;
  };
  // The handlers read their arguments by index without looking at argc, so each count here must
  // cover the highest index its handler reads: gamepad_set_vibration reads 0 to 2 and needs 3.
  static const Row rows[] = {
      {"gamepad_is_supported", F_GamepadIsSupported, 0},
      {"gamepad_get_device_count", F_GamepadGetDeviceCount, 0},
      {"gamepad_is_connected", F_GamepadIsConnected, 1},
      {"gamepad_get_description", F_GamepadGetDescription, 1},
      {"gamepad_get_button_threshold", F_GamepadGetButtonThreshold, 1},
      {"gamepad_set_button_threshold", F_GamepadSetButtonThreshold, 2},
      {"gamepad_get_axis_deadzone", F_GamepadGetAxisDeadzone, 1},
      {"gamepad_set_axis_deadzone", F_GamepadSetAxisDeadzone, 2},
      {"gamepad_button_count", F_GamepadButtonCount, 1},
      {"gamepad_button_check", F_GamepadButtonCheck, 2},
      {"gamepad_button_check_pressed", F_GamepadButtonCheckPressed, 2},
      {"gamepad_button_check_released", F_GamepadButtonCheckReleased, 2},
      {"gamepad_button_value", F_GamepadButtonValue, 2},
      {"gamepad_axis_count", F_GamepadAxisCount, 1},
      {"gamepad_axis_value", F_GamepadAxisValue, 2},
      {"gamepad_set_vibration", F_GamepadSetVibration, 3},
      {"gamepad_set_color", F_GamepadSetColour, 2},
      {"gamepad_set_colour", F_GamepadSetColour, 2},
      {"gamepad_add_hardware_mapping_from_string", F_GamepadAddMappingFromString, 1},
      {"gamepad_add_hardware_mapping_from_file", F_GamepadAddMappingFromFile, 1},
      {"gamepad_get_hardware_mappings", F_GamepadGetHardwareMappings, 0},
  };
  for (const Row& row : rows) Function_Add(row.name, row.handler, row.argCount);
  // Later sources override earlier ones: lookups take the newest match.
  Gamepad_ParseMappings(kGamepadOwnMappings, std::strlen(kGamepadOwnMappings));
  Gamepad_LoadMappingFile("gamecontrollerdb.txt");
  if (const char* env = std::getenv("SDL_GAMECONTROLLERCONFIG"); env != nullptr) {
    if (Gamepad_AddMapping(env) == nullptr) g_OutputConsole->Output("Unable to parse mapping string - %s\n", env);
  }
  XInput_Load();
}

void Gamepad_InstallRunnerWiring() {
  RunnerServices& s = g_RunnerServices;
  s.registerFamily.gamepad = Gamepad_RegisterBuiltins;
  g_InputPlatform.pollGamepads = Gamepad_Poll;
  g_RunHooks.gamepadsAnnounce = Gamepad_PostDiscovered;
  g_RunHooks.joystickEvents = Joystick_EventPhase;
  // SDL's device events stand for the platform's device-change message.
  g_SdlInputHooks.devicesChanged = [] {
    Joystick_CheckPresence();
    Gamepad_DetectXInput();
    DInput_Rescan();
  };
  // The pads' slot objects come before the window, their devices after it.
  static bool (*createWindow)(int, int) = s.createWindow;
  // The lambda becomes a plain function pointer and cannot capture, so the earlier callback sits
  // in a static. That static is set on the first call only, so installing twice would not make the
  // wrapper call itself.
  s.createWindow = [](int width, int height) {
    DInput_CreatePads();
    // A failed window ends the step here, before any joystick device is set up.
    if (createWindow != nullptr && !createWindow(width, height)) return false;
    // The result is dropped: a joystick subsystem that cannot start does not stop the game from
    // running.
    DInput_Init();
    return true;
  };
  static void (*stopInput)() = s.stopInput;
  // The pads and joysticks are shut down first, then the input stop that was installed before.
  s.stopInput = [] {
    Gamepad_Quit();
    Joystick_Quit();
    if (stopInput != nullptr) stopInput();
  };
}
