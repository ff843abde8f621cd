// The window's event translator: SDL keyboard, text, mouse and window events
// become the pending input state, with the virtual-key codes games test.
// Letters and digits come from the layout's key codes (so a French layout's
// A key gives 65 as on the original), every other key from its scan code.
#pragma once
#include <cstdint>

union SDL_Event;

// The virtual-key code of an SDL key code and scan code; 0 for a key that has
// none.
int SdlKey_ToVirtualKey(int32_t keycode, int scancode);

// What the translator asks of the main window; null entries do nothing.
struct SdlInputHooks {
  void (*toggleFullscreen)();        // Alt+Return
  void (*captureMouse)(bool on);     // first button down on, last up off
  void (*setActive)(bool active);    // keyboard focus gained or lost
  void (*devicesChanged)();          // a game controller or joystick came or went
  void (*resized)();                 // the window's client size changed
  void (*moved)(int x, int y);       // the window's client area moved to (x, y)
};
extern SdlInputHooks g_SdlInputHooks;

// Translates one event; returns true when it asks the runner to quit (the
// application quit or the window's close button).
bool SdlInput_HandleEvent(const SDL_Event* event);

// Drains SDL's event queue through SdlInput_HandleEvent without blocking;
// true when a quit arrived (the rest of the queue waits for the next pump).
// False while SDL's event subsystem is not started.
bool SdlInput_Pump();

// Installs the cursor-position and Shift polls of the input update from SDL.
void SdlInput_InstallPlatform();
