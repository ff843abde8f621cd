// The LANG chunk: entry keys and, per language, its name, region and one
// text per entry. Texts point into the data image; nothing is copied.
#pragma once
#include <cstdint>

struct GameChunk;

struct LanguageRecord {
  const char* name;
  const char* region;
  const char** texts;  // entryCount pointers (null for none)
};

struct LanguageTable {
  const char** keys;   // entryCount pointers
  LanguageRecord* languages;
  uint32_t languageCount;
  uint32_t entryCount;
  int32_t current;     // 0, or -1 when the table is empty
};

extern LanguageTable g_Languages;

// False when the counts claim more words than the chunk holds.
bool Language_Load(const GameChunk& chunk);
void Language_Free();
