// The file family of built-in functions: text and binary file slots, the
// legacy single file, file management, file names, processes, CSV and zip,
// registered by InitFileFunctions. The ini, JSON and HTTP built-ins are
// registered here too (their rows sit in this family's order) but their
// handlers belong to their own modules, which install them first.
#pragma once
#include <cstdint>

#include "vm/function_table.h"

// Installs the handler for one of the names this family registers on behalf
// of another module (ini_*, json_*, http_*). Call before InitFileFunctions;
// false for a name that is not one of those. A name without a handler is
// registered with one that reports "<name>: not available".
bool FileFunctions_SetHandler(const char* name, BuiltinFunction handler);

// Clears the slot tables and registers the 73 built-ins in their order.
void InitFileFunctions();
// Shutdown: writes back and closes every binary and text file still open,
// and closes the legacy file, so nothing written is lost.
void FileFunctions_Shutdown();

// The command-line tokens behind parameter_count and parameter_string,
// installed by the runner core (none until then).
struct CommandLineTokens {
  int (*count)();
  const char* (*token)(int index);  // 0 <= index < count()
};
void FileFunctions_SetCommandLine(const CommandLineTokens* tokens);
const CommandLineTokens& FileFunctions_CommandLine();

// Extracts every entry of the archive at `archivePath` to destination + "/" +
// entry name through the save area, each streamed to a file beside its
// target and renamed over it; an entry whose path leaves the destination is
// refused. Returns the number of entries (failed ones included), 0 when the
// archive cannot be opened.
int Command_Unzip(const char* archivePath, const char* destination);
