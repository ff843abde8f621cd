// The gamepad back ends over SDL: Xbox-type game controllers in slots 0..3
// (read into the XInput layout: button-word bits, triggers at 10 and 11,
// thumbs up positive), every other joystick in slots 4..11 as raw axes,
// buttons and hats, through a hardware mapping when one names its GUID.
// Main thread only.
#pragma once

// Creates the eight slot objects of the generic joysticks (once).
void DInput_CreatePads();
// Starts SDL's joystick subsystem and sets up every attached generic
// joystick; the number set up, or -1 when the subsystem cannot start. Ends
// with Gamepad_Init(8), or Gamepad_Init(0) under -nodirectinput (which
// leaves joysticks alone and returns 0).
int DInput_Init();
void Gamepad_Init(int genericSlots);
// The gamepad step of the input update.
void Gamepad_Poll();
// Device change: Xbox-type controllers looked for again, generic joysticks
// matched by instance id.
void Gamepad_DetectXInput();
void DInput_Rescan();
// "gamepad discovered" for every connected slot (after a game restart).
void Gamepad_PostDiscovered();
void Gamepad_Quit();
// "XInput loaded": SDL's game-controller subsystem started.
void XInput_Load();
bool XInput_IsLoaded();
// Logs once per run that controllers are unavailable when they are.
void XInput_ReportMissing();
// The game header's gamepad polling feature bit.
bool Gamepad_PollingEnabled();

// The gamepad built-ins with the mapping sources (and, in old-format games,
// the joystick built-ins).
void Gamepad_RegisterBuiltins();
void Gamepad_InstallRunnerWiring();
