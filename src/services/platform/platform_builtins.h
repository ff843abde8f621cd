// The platform family of built-in functions: virtual keys, URL opening, OS,
// device and display queries, the pointer-to-GUI mapping, digests and
// Base64, the application surface switches, the release-mode switch,
// launching another game, and the stubs of services this desktop platform
// does not have. The runner core installs what the family needs of it
// (g_PlatformRunnerHooks) before the built-ins are registered.
#pragma once
#include <cstdint>

// What the family asks of the runner core; a null entry reads as absent:
// its rows answer as on a platform without the feature.
struct PlatformRunnerHooks {
  // Adds the virtual-key rows and the per-device mouse rows of the input
  // code, each in the family's order.
  void (*addVirtualKeyRows)();
  void (*addDeviceMouseRows)();
  // The stored window position of pointer device 0..9.
  int32_t (*pointerWindowX)(int device);
  int32_t (*pointerWindowY)(int device);
  const char* (*configName)();    // the game header's configuration name
  const char* (*gameFilePath)();  // the running game file, absolute
  const char* (*launchArgs)();    // the command line's launch-argument text, or null
  bool (*restarted)();            // the runner has restarted at least once
  // Asks for a game change at the end of the frame; false when refused.
  bool (*requestGameChange)(const char* gameFile, const char* saveFolder, const char* returnFile);
  // Installs the unchecked (release true) or checked handlers of the grid
  // and vertex-writing built-ins.
  void (*setReleaseMode)(bool release);
  // Registered first (the store's built-ins) and last (the script-object
  // runtime's) by the registrar.
  void (*registerStoreBuiltins)();
  void (*registerScriptBuiltins)();
};
extern PlatformRunnerHooks g_PlatformRunnerHooks;

// Adds every row of the family in its order, between the store's built-ins
// and the script-object runtime's.
void QuobFunctions_Register();

// Maps a window position to GUI coordinates with the display's window-to-GUI
// matrix (row-major, translation in the fourth row).
void ConvertWindowToGUI(float x, float y, float* gx, float* gy);
// The stored window x or y of pointer device 0..9; 0 for any other device.
int32_t DeviceMouseWindowX(int device);
int32_t DeviceMouseWindowY(int device);

// Once a frame from the runner core's step: the pause flags (os_is_paused is
// 1 for exactly the frame after a pause was registered).
void Platform_FrameStep();
// The platform identity of the debugger and the profile dump: 0 here.
int Platform_GetOSType();

// The digest and Base64 rows (md5_*, sha1_*, base64_*), in their order.
void Platform_RegisterDigestBuiltins();

// Defines the OS, device, browser, achievement, asset, data structure and
// social login constants the built-in constant table does not hold already.
void OS_RegisterConstants();
