/*
 * Two flags hand a pause request from registration to the next poll, so readers see it only after
 * that poll.
 */
#include "platform/pause_event.h"

#include "base/console.h"

namespace {

bool s_registered;
bool s_pausedThisFrame;

}  // namespace

void Platform_RegisterPauseEvent() { s_registered = true; }

void Platform_PollEvents() {
  // Tested first, so registering again during a paused frame extends the pause by a frame without
  // the unregistered message.
  if (s_registered) {
    g_OutputConsole->Output("Pause event has been registered for this frame\n");
    s_pausedThisFrame = true;
    // Cleared so that the next poll can reach the branch that ends the pause.
    s_registered = false;
  } else if (s_pausedThisFrame) {
    g_OutputConsole->Output("Pause event has been unregistered\n");
    s_pausedThisFrame = false;
  }
}

bool Platform_PausedThisFrame() { return s_pausedThisFrame; }

void Platform_ResetPauseEvent() { s_registered = s_pausedThisFrame = false; }
