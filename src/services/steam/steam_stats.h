// The statistics service: the player's stats and achievements, read and
// written once they arrived from Steam, and stored back by one StoreStats
// call in the frame step after any change (retried next frame when the call
// fails). Main thread only.
#pragma once
#include <cstdint>

// Start-up, with the context being made (Steam does not count as running
// yet): the three stats callbacks, the leaderboard table, and the request
// for the current stats.
class ISteamUserStats;
void Steam_UserStats_Init(ISteamUserStats* stats);
// Once a frame after the library's callbacks: the store step.
void Steam_UserStats_Tick();
// Unregisters the callbacks and frees the leaderboard state.
void Steam_UserStats_Shutdown();

// Each gives 0 while the stats have not arrived; the setters 1 when the
// library took the change.
double Steam_SetAchievement(const char* name);
double Steam_ClearAchievement(const char* name);
double Steam_GetAchievement(const char* name);
double Steam_SetStatInt(const char* name, int32_t value);
double Steam_SetStatFloat(const char* name, double value);
double Steam_SetStatAvgRate(const char* name, double count, double sessionLength);
double Steam_GetStatInt(const char* name);
double Steam_GetStatFloat(const char* name);
double Steam_GetStatAvgRate(const char* name);
double Steam_ResetAllStats(bool achievementsToo);
double Steam_StatsReady();
