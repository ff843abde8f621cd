// A minimal window-event pump until the window's event translator exists: it
// drains SDL's event queue without blocking and reports a quit (the window
// closed, or SIGINT/SIGTERM, which SDL turns into a quit event).
#pragma once

// Starts SDL's event subsystem (once per process; later calls do nothing).
void EventPump_Init();
// Drains the queue; true when a quit arrived. Without EventPump_Init, false.
bool EventPump_Pump();
// Stops the event subsystem again (balanced with EventPump_Init).
void EventPump_Shutdown();
