/*
 * Keeps the score entries in one static table, inserts new scores in descending order, and moves
 * the table to and from a small binary file. Script handlers convert their arguments, then call
 * the public functions or record display settings in the same table. A reset restores the default
 * settings and refills the places, a load overlays what the file holds, and an inserted score sets
 * the flag that lets the next save write.
 */
#include "runner/high_score.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/file_sandbox.h"
#include "base/mem_alloc.h"
#include "graphics/text.h"
#include "runner/input_state.h"
#include "runner/runner_services.h"
#include "runner/runner_state.h"
#include "vm/arg_readers.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"

namespace {

constexpr const char* kFileName = "hiscore.dat";
// Fills a stored name up to a multiple of four bytes; the loader steps over it by length without
// looking at the value.
constexpr uint8_t kNamePad = 0xF0;

struct Entry {
  std::string name;
  bool named = false;  // false: no name (stored with length 0)
  int32_t score = 0;
};

// Settings the built-ins record; only the nobody text is read here.
struct Display {
  int32_t background = -1;
  bool border = true;
  int32_t backgroundColour = 0xF0FBFF;
  int32_t newColour = 0x0000FF;
  int32_t otherColour = 0;
  std::string fontName = "Times New Roman";
  int32_t fontSize = 12;
  std::string caption = "Top Ten Players";
  std::string nobody = "<nobody>";
  std::string escape = "press <Escape> to close";
};

struct Table {
  Entry entries[kHighScorePlaces];
  bool changed = false;
  int32_t lastPlace = 0;
  Display display;
};
Table s_table;

// The name cut to at most kHighScoreNameBytes bytes, never inside a UTF-8
// sequence.
std::string cutName(const char* name) {
  std::string text = name != nullptr ? name : "";
  if (text.size() <= kHighScoreNameBytes) return text;
  // If the byte just past the cut continues a character, the cut moves back to that character's
  // first byte. With a two-byte character at offsets 255 and 256, end drops from 256 to 255 and
  // the whole character goes.
  size_t end = kHighScoreNameBytes;
  while (end > 0 && (uint8_t(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Copying the bytes means the position needs no alignment. The value is in the machine's own byte
// order, as appendU32 writes it.
uint32_t readU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void appendU32(std::vector<uint8_t>* out, uint32_t v) {
  const auto* p = reinterpret_cast<const uint8_t*>(&v);
  out->insert(out->end(), p, p + 4);
}

}  // namespace

void HighScore_Clear() {
  for (Entry& e : s_table.entries) {
    e.name = s_table.display.nobody;
    // The placeholder counts as a real name, so it is saved with its text and HighScore_Name
    // returns it.
    e.named = true;
    e.score = 0;
  }
}

void HighScore_Load() {
  uint32_t size = 0;
  uint8_t* data = LoadSave_ReadSaveFile(kFileName, &size);
  s_table.changed = false;
  if (data == nullptr) return;
  // The size test comes first so the header bytes exist before they are read. A stored total
  // larger than the file marks one cut short, and it is ignored.
  if (size >= 8 && std::memcmp(data, "HISC", 4) == 0 && size >= readU32(data + 4)) {
    uint32_t at = 8;
    for (Entry& e : s_table.entries) {
      // The offset only advances over bytes already checked, so this unsigned subtraction cannot
      // wrap. A break keeps the entries read so far and leaves the later places as they were.
      if (size - at < 4) break;
      const uint32_t n = readU32(data + at);
      // Tested before rounding up, so a huge length cannot wrap n + 3 to a small number.
      if (n > kHighScoreNameBytes) break;
      // A 7-byte name takes 8 bytes here, so its whole entry is 4 + 8 + 4 = 16 bytes.
      const uint32_t padded = (n + 3) & ~3u;
      if (size - at - 4 < padded + 4) break;
      e.named = n > 0;
      e.name.assign(reinterpret_cast<const char*>(data + at + 4), n);
      e.score = int32_t(readU32(data + at + 4 + padded));
      at += 4 + padded + 4;
    }
  }
  MemFree(data);
}

void HighScore_SaveIfChanged() {
  if (!s_table.changed) return;
  // The four zero bytes hold the place of the total size, filled in once the entries are appended.
  std::vector<uint8_t> out = {'H', 'I', 'S', 'C', 0, 0, 0, 0};
  for (const Entry& e : s_table.entries) {
    const uint32_t n = e.named ? uint32_t(e.name.size()) : 0;
    appendU32(&out, n);
    out.insert(out.end(), e.name.begin(), e.name.begin() + n);
    while ((out.size() - 8) % 4 != 0) out.push_back(kNamePad);
    appendU32(&out, uint32_t(e.score));
  }
  const uint32_t total = uint32_t(out.size());
  std::memcpy(out.data() + 4, &total, 4);
  // The writer replaces the file only once every byte went: a failed save
  // keeps the older table.
  if (LoadSave_WriteSaveFile(kFileName, out.data(), total)) s_table.changed = false;
}

void HighScore_Add(const char* name, int32_t score) {
  // Finds the first lower score, so a tie ranks below the older entry. With 50, 40, 40, 30 at the
  // top, adding 40 stops at index 3 and pushes 30 down. This relies on descending order, which a
  // load takes from the file without sorting.
  int place = 0;
  while (place < kHighScorePlaces && s_table.entries[place].score >= score) ++place;
  if (place == kHighScorePlaces) return;
  s_table.lastPlace = place;
  // Runs from the bottom up so each entry is copied before it is overwritten; the last one drops
  // off.
  for (int i = kHighScorePlaces - 1; i > place; --i) s_table.entries[i] = s_table.entries[i - 1];
  Entry& e = s_table.entries[place];
  e.name = cutName(name);
  e.named = true;
  e.score = score;
  s_table.changed = true;
}

int32_t HighScore_Value(int32_t place) {
  return place >= 1 && place <= kHighScorePlaces ? s_table.entries[place - 1].score : 0;
}

// The pointer refers to the table's own string, so it holds only until that entry changes.
const char* HighScore_Name(int32_t place) {
  if (place < 1 || place > kHighScorePlaces) return "";
  const Entry& e = s_table.entries[place - 1];
  return e.named ? e.name.c_str() : "";
}

void HighScore_Draw(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  // Integer division drops the remainder: from y1 = 10 to y2 = 215 the step is 20, so the last row
  // is at 190.
  const int32_t step = (y2 - y1) / 10;
  for (int place = 1; place <= kHighScorePlaces; ++place) {
    const float y = float(y1 + (place - 1) * step);
    GR_Text_Draw(float(x1), y, HighScore_Name(place), -1, -1);
    char score[16];
    std::snprintf(score, sizeof score, "%d", HighScore_Value(place));
    GR_Text_Draw(float(x2 - GR_Text_Width(score, -1, -1)), y, score, -1, -1);
  }
}

namespace {

#define SCORE_HANDLER(name) \
  void name([[maybe_unused]] RValue* result, CInstance*, CInstance*, [[maybe_unused]] int argc, [[maybe_unused]] RValue* args)

const char* textArg(const RValue* args, int index) {
  const char* text = Arg_GetString(args, index);
  return text != nullptr ? text : "";
}

SCORE_HANDLER(F_HighscoreShow) {
  (void)Arg_GetInt32(args, 0);
  IO_Clear();
}
SCORE_HANDLER(F_HighscoreSetBackground) { s_table.display.background = Arg_GetInt32(args, 0); }
SCORE_HANDLER(F_HighscoreSetBorder) { s_table.display.border = Arg_GetBool(args, 0); }
SCORE_HANDLER(F_HighscoreSetFont) {
  s_table.display.fontName = textArg(args, 0);
  s_table.display.fontSize = Arg_GetInt32(args, 1);
}
// The new nobody text is used by the next clear; entries already filled keep the old one.
SCORE_HANDLER(F_HighscoreSetStrings) {
  s_table.display.caption = textArg(args, 0);
  s_table.display.nobody = textArg(args, 1);
  s_table.display.escape = textArg(args, 2);
}
SCORE_HANDLER(F_HighscoreSetColors) {
  s_table.display.backgroundColour = Arg_GetInt32(args, 0);
  s_table.display.newColour = Arg_GetInt32(args, 1);
  s_table.display.otherColour = Arg_GetInt32(args, 2);
}
SCORE_HANDLER(F_HighscoreShowExt) {
  (void)Arg_GetInt32(args, 0);
  s_table.display.background = Arg_GetInt32(args, 1);
  s_table.display.border = Arg_GetBool(args, 2);
  s_table.display.newColour = Arg_GetInt32(args, 3);
  s_table.display.otherColour = Arg_GetInt32(args, 4);
  s_table.display.fontName = textArg(args, 5);
  s_table.display.fontSize = Arg_GetInt32(args, 6);
  IO_Clear();
}
SCORE_HANDLER(F_HighscoreClear) { HighScore_Clear(); }
SCORE_HANDLER(F_HighscoreAdd) { HighScore_Add(textArg(args, 0), Arg_GetInt32(args, 1)); }
SCORE_HANDLER(F_HighscoreAddCurrent) {
  HighScore_Add("DEFAULT", int32_t(g_GameState.score));
  IO_Clear();
}
SCORE_HANDLER(F_HighscoreValue) { RValue_SetReal(result, HighScore_Value(Arg_GetInt32(args, 0))); }
SCORE_HANDLER(F_HighscoreName) { RValue_SetString(result, HighScore_Name(Arg_GetInt32(args, 0))); }
SCORE_HANDLER(F_DrawHighscore) {
  HighScore_Draw(Arg_GetInt32(args, 0), Arg_GetInt32(args, 1), Arg_GetInt32(args, 2), Arg_GetInt32(args, 3));
}

void resetTable() {
  // The settings go first, because the clear copies the nobody text from them.
  s_table.display = Display{};
  HighScore_Clear();
}

}  // namespace

void HighScore_RegisterBuiltins() {
  struct Row {
    const char* name;
    BuiltinFunction handler;
    int argCount;
  };
  static const Row rows[] = {
      {"highscore_show", F_HighscoreShow, 1},          {"highscore_set_background", F_HighscoreSetBackground, 1},
      {"highscore_set_border", F_HighscoreSetBorder, 1}, {"highscore_set_font", F_HighscoreSetFont, 3},
      {"highscore_set_strings", F_HighscoreSetStrings, 3}, {"highscore_set_colors", F_HighscoreSetColors, 3},
      {"highscore_show_ext", F_HighscoreShowExt, 7},   {"highscore_clear", F_HighscoreClear, 0},
      {"highscore_add", F_HighscoreAdd, 2},            {"highscore_add_current", F_HighscoreAddCurrent, 0},
      {"highscore_value", F_HighscoreValue, 1},        {"highscore_name", F_HighscoreName, 1},
      {"draw_highscore", F_DrawHighscore, 4},
  };
  for (const Row& row : rows) Function_Add(row.name, row.handler, row.argCount);
}

// A reset overwrites every place, so a load has to come after it to have an effect.
void HighScore_InstallRunnerWiring() {
  g_RunnerServices.highScoreReset = resetTable;
  g_RunnerServices.highScoreLoad = HighScore_Load;
  g_RunnerServices.highScoreSave = HighScore_SaveIfChanged;
}
