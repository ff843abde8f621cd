#include "base/message_box.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/console.h"

namespace {

// The runner's back end (null until installed), and the one a test or the
// platform layer put in front of it (null: the runner's). With neither, the
// text goes to standard error.
std::atomic<MessageBoxBackend> s_defaultBackend{nullptr};
std::atomic<MessageBoxBackend> s_backend{nullptr};
std::atomic<void (*)()> s_beforeDialog{nullptr};

std::mutex s_captionLock;
char s_caption[512] = "runner";

}  // namespace

void MessageBox_WriteToStandardError(const char* text, const char* caption) {
  std::fprintf(stderr, "%s: %s\n", caption, text);
  std::fflush(stderr);
}

void MessageBox_SetBackend(MessageBoxBackend backend) { s_backend.store(backend); }
void MessageBox_SetDefaultBackend(MessageBoxBackend backend) { s_defaultBackend.store(backend); }
MessageBoxBackend MessageBox_GetDefaultBackend() { return s_defaultBackend.load(); }

void MessageBox_SetBeforeDialogHook(void (*hook)()) { s_beforeDialog.store(hook); }
MessageBoxBackend MessageBox_GetBackend() {
  if (MessageBoxBackend backend = s_backend.load()) return backend;
  if (MessageBoxBackend backend = s_defaultBackend.load()) return backend;
  return MessageBox_WriteToStandardError;
}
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
  MessageBox_GetBackend()(text != nullptr ? text : "", caption != nullptr ? caption : "");
}

int ShowFatalMessage(const char* text) {
  char caption[sizeof s_caption];
  {
    std::lock_guard<std::mutex> hold(s_captionLock);
    std::memcpy(caption, s_caption, sizeof caption);
  }
  if (Console_IsHeadless()) {
    MessageBox_WriteToStandardError(text != nullptr ? text : "", caption);
  } else {
    MessageBox_ShowTopMost(text, caption);
  }
  return 1;
}
