// The runner's message box back end: an SDL box. A member of its own, so
// that only a program that installs it maps SDL for its boxes.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/message_box.h"

namespace {

bool hasDisplay() {
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  if (driver != nullptr && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
    return false;
  }
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

}  // namespace

// SDL may show a box before SDL_Init; if it cannot (no display, or an X
// server without the fonts the box needs), the text still reaches standard
// error, and with a display the line before it says why no box appeared.
void MessageBox_SdlBackend(const char* text, const char* caption) {
  if (hasDisplay()) {
    if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption, text, nullptr) == 0) return;
    std::fprintf(stderr, "runner: no message box could be shown (%s); the message follows\n", SDL_GetError());
  }
  MessageBox_WriteToStandardError(text, caption);
}
