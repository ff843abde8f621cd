// The platform pause event: registered when the main window loses the focus
// to another program, taken by the next frame's platform-events step, which
// announces it on the console and keeps it for exactly that one frame (what
// os_is_paused answers). Main thread only.
#pragma once

// Registers the pause event for the next frame.
void Platform_RegisterPauseEvent();
// The platform-events step of the frame: a registered event becomes this
// frame's ("Pause event has been registered for this frame"); the frame after
// it ends again ("Pause event has been unregistered").
void Platform_PollEvents();
// True in the one frame after a pause event was registered.
bool Platform_PausedThisFrame();
// Forgets both flags (a new pass of the restart loop starts unpaused).
void Platform_ResetPauseEvent();
