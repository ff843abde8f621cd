// The achievement event cache: achievement events (an achievement reached,
// a score, an increment) kept in a list mirrored in the save area's file
// "playerachievementcache.dat", so events no achievement service accepted
// yet survive the run. This platform has no achievement service, so nothing
// is ever sent: the file is read at start-up and written back at shutdown.
//
// The file is records to its end, no header: s32 kind (1 achievement, 2 and
// 3 score-like events), the NUL-ended name, u32 value (bits as stored).
#pragma once
#include <cstdint>

// The list holds at most this many entries: an add is refused while it
// holds more than kAchievementCacheLimit - 1.
constexpr int32_t kAchievementCacheLimit = 2049;

// Empties the list (start-up, before the load).
void AchievementCache_Reset();
// Appends an entry and rewrites the file; false when the list is full or
// the file could not be written.
bool AchievementCache_Add(int32_t kind, const char* name, uint32_t value);
// Writes every entry in list order; an empty list leaves the file alone.
bool AchievementCache_Write();
// Reads the file into an empty list, record by record, until the end or
// the first record that does not fit the bytes left.
void AchievementCache_Load();
// Shutdown: rewrites the file.
void AchievementCache_Flush();
// Once a frame: sends nothing while achievements are unavailable, which on
// this platform is always.
void AchievementCache_Step();
int32_t AchievementCache_Count();

// Whether an achievement service takes events; false from registration on.
void Achievements_SetAvailable(bool available);
bool Achievements_Available();
