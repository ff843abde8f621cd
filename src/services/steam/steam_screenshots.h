// Steam screenshots: the player's screenshot requests reach game code as a
// flag it reads once, and game code hands finished files to the library.
// Main thread only.
#pragma once
#include <cstdint>

// Start-up, with the context being made (Steam does not count as running
// yet): the 2302 callback, the flag cleared, the hook on.
class ISteamScreenshots;
void Steam_Screenshots_Init(ISteamScreenshots* screenshots);
void Steam_Screenshots_Shutdown();

// 1 once after each request, else 0.
double Steam_IsScreenshotRequested();
// The file (save area first, then the game folder) added to the library:
// its screenshot handle, or -1 when the file is not found.
double Steam_SendScreenshot(const char* file, int32_t width, int32_t height);
