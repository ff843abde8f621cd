// The "Code Error" dialog as an SDL message box with Copy, Clear, Abort and
// (for non-fatal errors) Ignore. Copy and Clear show the box again. With no
// display the box is not shown and the report stays on the console; with a
// display that cannot show the box it goes to standard error as well.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vm/error.h"

namespace {

enum ButtonId { kAbort = 3, kIgnore = 4, kCopy = 1063, kClear = 1064 };

bool envSet(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

bool headlessDriver(const char* driver) {
  return driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0 ||
                    std::strcmp(driver, "evdev") == 0);
}

bool displayAvailable() {
  if (SDL_WasInit(SDL_INIT_VIDEO)) return !headlessDriver(SDL_GetCurrentVideoDriver());
  if (headlessDriver(std::getenv("SDL_VIDEODRIVER"))) return false;
  return envSet("DISPLAY") || envSet("WAYLAND_DISPLAY");
}

class SdlErrorDialog final : public IErrorDialog {
 public:
  bool Run(const char* text, bool allowIgnore) override {
    if (!displayAvailable()) return false;
    bool startedVideo = false;
    if (!SDL_WasInit(SDL_INIT_VIDEO)) {
      if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
      startedVideo = true;
    }
    // Let the game window settle before the modal box takes the input.
    for (int i = 0; i < 2; ++i) {
      SDL_Delay(100);
      SDL_PumpEvents();
    }
    std::string request = text ? text : "";
    bool haveRequest = true;
    bool copied = false;
    bool abort = false;
    for (;;) {
      SDL_MessageBoxButtonData buttons[4] = {
          {0, kCopy, "Copy"},
          {0, kClear, "Clear"},
          {allowIgnore ? 0u : static_cast<Uint32>(SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT), kAbort, "Abort"},
          {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, kIgnore, "Ignore"},
      };
      const char* shown = haveRequest ? request.c_str() : " ";
      SDL_MessageBoxData data = {SDL_MESSAGEBOX_ERROR, nullptr, "Code Error", shown, allowIgnore ? 4 : 3,
                                 buttons, nullptr};
      int pressed = -1;
      if (SDL_ShowMessageBox(&data, &pressed) != 0) {
        // A display but no box (an X server without the fonts the box
        // needs): the error is on the console; say so where a user looks.
        std::fprintf(stderr, "runner: no error dialog could be shown (%s); the error follows\n%s\n", SDL_GetError(),
                     shown);
        std::fflush(stderr);
        break;
      }
      if (pressed == kCopy) {
        if (haveRequest) {
          SDL_SetClipboardText(request.c_str());
          copied = true;
        }
        continue;
      }
      if (pressed == kClear) {
        haveRequest = false;
        continue;
      }
      abort = pressed == kAbort || (pressed < 0 && !allowIgnore);
      break;
    }
    // The clipboard text lives in the video subsystem; keep it up once used.
    if (startedVideo && !copied) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return abort;
  }
};

}  // namespace

IErrorDialog* ErrorDialog_Default() {
  static SdlErrorDialog dialog;
  return &dialog;
}
