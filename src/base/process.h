// Starting other programs. Programs are started with posix_spawnp and an
// argument array, never through a shell.
#pragma once

// Starts `program` with `arguments` (split at blanks; double quotes group and
// are dropped) in `folder` (null or empty: the current one). With `wait` the
// call returns when the program has ended, pumping the window's messages
// every 50 ms meanwhile. True when the program started.
bool Process_Execute(const char* program, const char* arguments, const char* folder, bool wait);
// Opens a document or address with the desktop's handler (xdg-open), in
// `folder`. xdg-open takes the target alone, so `arguments` are not passed
// on. A target beginning with "-" is refused (it would read as an option).
// True when the handler started.
bool Process_Shell(const char* target, const char* arguments, const char* folder);
