#include "base/message_box.h"

#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/console.h"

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

void writeToStandardError(const char* text, const char* caption) {
  std::fprintf(stderr, "%s: %s\n", caption, text);
  std::fflush(stderr);
}

// SDL may show a box before SDL_Init; if it cannot (no display, or an X
// server without the fonts the box needs), the text still reaches standard
// error, and with a display the line before it says why no box appeared.
void defaultBackend(const char* text, const char* caption) {
  if (hasDisplay()) {
    if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption, text, nullptr) == 0) return;
    std::fprintf(stderr, "runner: no message box could be shown (%s); the message follows\n", SDL_GetError());
  }
  writeToStandardError(text, caption);
}

std::atomic<MessageBoxBackend> s_backend{defaultBackend};
std::atomic<void (*)()> s_beforeDialog{nullptr};

std::mutex s_captionLock;
char s_caption[512] = "runner";

}  // namespace

void MessageBox_SetBackend(MessageBoxBackend backend) {
  s_backend.store(backend != nullptr ? backend : defaultBackend);
}

void MessageBox_SetBeforeDialogHook(void (*hook)()) { s_beforeDialog.store(hook); }
MessageBoxBackend MessageBox_GetBackend() { return s_backend.load(); }
void (*MessageBox_GetBeforeDialogHook())() { return s_beforeDialog.load(); }

void MessageBox_SetCaption(const char* displayName) {
  if (displayName == nullptr) displayName = "";
  std::lock_guard<std::mutex> hold(s_captionLock);
  size_t n = std::strlen(displayName);
  if (n >= sizeof s_caption) {
    // Cut on a character boundary, never inside a UTF-8 sequence.
    n = sizeof s_caption - 1;
    while (n > 0 && (static_cast<unsigned char>(displayName[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(s_caption, displayName, n);
  s_caption[n] = '\0';
}

void MessageBox_ShowTopMost(const char* text, const char* caption) {
  if (auto hook = s_beforeDialog.load()) hook();
  s_backend.load()(text != nullptr ? text : "", caption != nullptr ? caption : "");
}

int ShowFatalMessage(const char* text) {
  char caption[sizeof s_caption];
  {
    std::lock_guard<std::mutex> hold(s_captionLock);
    std::memcpy(caption, s_caption, sizeof caption);
  }
  if (Console_IsHeadless()) {
    writeToStandardError(text != nullptr ? text : "", caption);
  } else {
    MessageBox_ShowTopMost(text, caption);
  }
  return 1;
}
