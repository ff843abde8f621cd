/*
 * Turns the LANG chunk into a table of pointers to keys and translated texts. Loading first drops
 * the previous table, then checks the counts against the chunk's length before it allocates
 * anything, and only then resolves each offset to a text. A bad offset frees the partly built
 * table and fails the load, so g_Languages ends up either complete or empty.
 */
#include "runner/languages.h"

#include "base/console.h"
#include "base/mem_alloc.h"
#include "runner/game_file.h"

LanguageTable g_Languages = {nullptr, nullptr, 0, 0, -1};

namespace {

uint32_t word(const GameChunk& c, uint64_t index) {
  uint32_t v = 0;
  Chunk_ReadU32(c, uint32_t(index * 4), &v);
  return v;
}

// A text offset of the table; 0 stays none. False for one outside the image.
bool text(const GameChunk& c, uint64_t index, const char** out) {
  uint32_t offset = word(c, index);
  *out = Chunk_ImageText(c, offset);
  if (*out != nullptr || offset == 0) return true;
  g_OutputConsole->Output("Game data: chunk LANG word %llu names a text at offset %u outside the file\n",
                          static_cast<unsigned long long>(index), offset);
  return false;
}

}  // namespace

bool Language_Load(const GameChunk& c) {
  Language_Free();
  uint32_t languages = word(c, 1);
  uint32_t entries = word(c, 2);
  // The casts turn counts of 0x80000000 and above negative, so they end here too. An empty table
  // is a success, with current left at -1.
  if (c.length < 12 || int32_t(languages) < 1 || int32_t(entries) < 1) return true;  // empty table
  // Three header words, one word per key, then name, region and texts for each language: 2
  // languages of 3 entries need 3 + 3 + 2 * 5 = 16 words, 64 bytes. Both counts are below 2^31
  // here, so the 64-bit sum cannot wrap.
  uint64_t words = 3 + uint64_t(entries) + uint64_t(languages) * (uint64_t(entries) + 2);
  if (words * 4 > c.length) {
    g_OutputConsole->Output("Game data: chunk LANG is %u bytes, %u languages of %u entries need %llu\n",
                            c.length, languages, entries, static_cast<unsigned long long>(words * 4));
    return false;
  }
  // Pointer tables are twice the size of their words: keep them in range.
  if (uint64_t(entries) * sizeof(char*) > 0x7FFFFFFFu || uint64_t(languages) * sizeof(LanguageRecord) > 0x7FFFFFFFu) {
    g_OutputConsole->Output("Game data: chunk LANG counts %u languages of %u entries, too many\n", languages,
                            entries);
    return false;
  }
  LanguageTable& t = g_Languages;
  t.keys = static_cast<const char**>(MemAlloc(entries * uint32_t(sizeof(char*)), __FILE__, __LINE__, true));
  t.languages = static_cast<LanguageRecord*>(
      MemAlloc(languages * uint32_t(sizeof(LanguageRecord)), __FILE__, __LINE__, true));
  t.entryCount = entries;
  t.languageCount = languages;
  bool ok = true;
  // text() stands before ok, so a bad key does not stop the loop and each further one is reported
  // too. The language loops below stop at their first failure.
  for (uint32_t e = 0; e < entries; ++e) ok = text(c, 3 + uint64_t(e), &t.keys[e]) && ok;
  uint64_t at = 3 + uint64_t(entries);
  for (uint32_t l = 0; l < languages && ok; ++l) {
    LanguageRecord& r = t.languages[l];
    r.texts = static_cast<const char**>(MemAlloc(entries * uint32_t(sizeof(char*)), __FILE__, __LINE__, true));
    ok = text(c, at, &r.name) && text(c, at + 1, &r.region);
    for (uint32_t e = 0; e < entries && ok; ++e) ok = text(c, at + 2 + e, &r.texts[e]);
    at += uint64_t(entries) + 2;
  }
  if (!ok) {
    Language_Free();
    return false;
  }
  t.current = 0;
  return true;
}

void Language_Free() {
  LanguageTable& t = g_Languages;
  if (t.languages != nullptr) {
    // Only the pointer arrays are freed, and each language's array must go before the records that
    // hold it.
    for (uint32_t l = 0; l < t.languageCount; ++l) MemFree(t.languages[l].texts);
  }
  MemFree(t.languages);
  MemFree(t.keys);
  t = LanguageTable{nullptr, nullptr, 0, 0, -1};
}
