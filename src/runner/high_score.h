// The high-score table: ten places of a name and a score, best first, kept
// in "hiscore.dat" in the save area between runs, and the highscore_* and
// draw_highscore built-ins that read, add to, clear and draw it.
#pragma once
#include <cstdint>

constexpr int kHighScorePlaces = 10;
// Names longer than this are cut when added: a load stops at a longer one.
constexpr uint32_t kHighScoreNameBytes = 256;

// Every name becomes the nobody text and every score 0 (the changed flag is
// left as it is).
void HighScore_Clear();
// Reads hiscore.dat over the table; a missing, short or foreign file leaves
// it as it is. The changed flag is cleared either way.
void HighScore_Load();
// Writes hiscore.dat when an entry was added since the last load or save
// (beside the old file, renamed over it only once written whole).
void HighScore_SaveIfChanged();
void HighScore_Add(const char* name, int32_t score);
// Place 1..10; outside that 0 and "".
int32_t HighScore_Value(int32_t place);
const char* HighScore_Name(int32_t place);
// Draws the names left-aligned at x1 and the scores right-aligned at x2, one
// row every (y2 - y1) / 10 from y1.
void HighScore_Draw(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// The thirteen highscore_* and draw_highscore rows, registered at their
// place in the interaction family.
void HighScore_RegisterBuiltins();
// The start-up and shutdown steps, into the runner's tables.
void HighScore_InstallRunnerWiring();
