// The game world's side of the interpreter's world interface: instances by
// id, the room's active list, object lists and the phase queues.
#pragma once

// Fills g_GameWorld with the game world's entries (start-up; idempotent).
void GameWorld_Install();
