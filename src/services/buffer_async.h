// Asynchronous buffer saves and loads: buffer_save_async, buffer_load_async
// and the buffer groups only queue work; each group (or single call, the
// group "default") becomes one record of the asynchronous request list,
// processed on the main thread by the pump of a later frame, whose completion
// raises the save-load event (other event 72) with {"id", "status", "error"}.
// A group is a folder of that name in the save area.
#pragma once
#include <cstdint>

// Fills g_BufferAsyncBuiltins; called before the buffer family registers.
void BufferAsync_Install();
// Drops the open group and its pending entries (shutdown, so the next game
// of a game change starts with no group open).
void BufferAsync_Reset();

// Makes the request for the pending list of the given kind (the list is
// emptied, its entries now belong to the request) and returns its id, or -1
// when a load group mixes files of the game folder and the save area (a
// fatal error is raised then).
int32_t AsyncSaveLoad_Start(bool save, const char* groupName);
