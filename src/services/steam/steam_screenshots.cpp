/*
 * Turns the library's screenshot callback into a flag that game code reads and clears, and hands
 * finished image files over for the player's screenshot library. The flag lives inside the
 * callback object, so replacing that object in Init or deleting it in Shutdown also drops an
 * unread request.
 */
#include "services/steam/steam_screenshots.h"

#include <string>

#include "base/console.h"
#include "services/steam/steam_api.h"
#include "services/steam/steam_cloud.h"
#include "services/steam/steam_loader.h"

namespace {

ISteamScreenshots* screenshots() {
  SteamContext* c = Steam_GetContext();
  return c != nullptr ? c->screenshots : nullptr;
}

class ScreenshotCallbacks {
 public:
  ScreenshotCallbacks() { m_requested.Register(this, &ScreenshotCallbacks::OnRequested); }
  ~ScreenshotCallbacks() { m_requested.Unregister(); }
  ScreenshotCallbacks(const ScreenshotCallbacks&) = delete;
  ScreenshotCallbacks& operator=(const ScreenshotCallbacks&) = delete;

  bool requested = false;

 private:
  void OnRequested(ScreenshotRequested_t*) { requested = true; }

  CCallback<ScreenshotCallbacks, ScreenshotRequested_t> m_requested;
};
ScreenshotCallbacks* s_callbacks = nullptr;

}  // namespace

void Steam_Screenshots_Init(ISteamScreenshots* hook) {
  delete s_callbacks;
  s_callbacks = new ScreenshotCallbacks();
  // Uses the parameter, since screenshots() gives null while start-up is still under way.
  if (hook != nullptr) hook->HookScreenshots(true);
}

void Steam_Screenshots_Shutdown() {
  delete s_callbacks;
  s_callbacks = nullptr;
}

double Steam_IsScreenshotRequested() {
  if (s_callbacks == nullptr || !s_callbacks->requested) return 0;
  // Cleared on reading, so two requests between two reads count as one.
  s_callbacks->requested = false;
  return 1;
}

double Steam_SendScreenshot(const char* file, int32_t width, int32_t height) {
  const std::string path = Steam_FindLocalFile(file);
  if (path.empty()) {
    g_OutputConsole->Output("steam_send_screenshot: failed to find file %s\n", file);
    return -1;
  }
  ISteamScreenshots* s = screenshots();
  // The file was looked up first: a missing file gives -1 even without Steam, a found one without
  // Steam gives 0.
  return s != nullptr ? double(s->AddScreenshotToLibrary(path.c_str(), nullptr, width, height)) : 0;
}
