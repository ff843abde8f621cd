// The audio group table and the parts of it that sound loading needs.
#include "audio/audio_group.h"

#include <cstring>

#include "audio/audio_sound.h"
#include "base/mem_alloc.h"
#include "base/thread.h"

// Keeps the table of audio groups, indexed by group number, and sorts the sound assets into it.
// The table is created first and names are set on its entries; placing then needs both this table
// and a filled asset table. Lookups check the number and the slot, so an unknown group gets a
// default answer.
std::vector<CAudioGroup*> g_AudioGroups;

void AudioGroup_CreateTable(int32_t count) {
  AudioGroup_Free();
  for (int32_t i = 0; i < count; ++i) {
    auto* g = new CAudioGroup();
    g->index = i;
    g_AudioGroups.push_back(g);
  }
}

void AudioGroup_SetName(int32_t group, const char* name) {
  if (group < 0 || size_t(group) >= g_AudioGroups.size() || g_AudioGroups[size_t(group)] == nullptr) return;
  CAudioGroup* g = g_AudioGroups[size_t(group)];
  // The old name goes first, so a second call replaces it; a null name leaves the group unnamed.
  MemFree(g->name);
  g->name = nullptr;
  if (name == nullptr) return;
  size_t n = std::strlen(name);
  g->name = static_cast<char*>(QB_ALLOC(uint32_t(n + 1)));
  std::memcpy(g->name, name, n + 1);
}

bool AudioGroup_HasGroups() { return !g_AudioGroups.empty(); }

void AudioGroup_Place(const std::vector<CAudioSound*>& assets) {
  if (g_AudioGroups.empty()) return;
  for (CAudioGroup* g : g_AudioGroups) {
    if (g == nullptr) continue;
    g->soundCount = 0;
    g->soundsPlaced = 0;
    g->sounds.clear();
  }
  auto groupOf = [](const CAudioSound* s) -> CAudioGroup* {
    if (s == nullptr || s->group < 0 || size_t(s->group) >= g_AudioGroups.size()) return nullptr;
    return g_AudioGroups[size_t(s->group)];
  };
  // One pass counts and the next fills, so each array is sized once and keeps asset order. With
  // assets in groups 0, 1, 0, group 0 gets two slots holding assets 0 and 2.
  for (const CAudioSound* s : assets) {
    if (CAudioGroup* g = groupOf(s)) ++g->soundCount;
  }
  for (CAudioSound* s : assets) {
    CAudioGroup* g = groupOf(s);
    if (g == nullptr) continue;
    if (g->sounds.empty()) g->sounds.assign(size_t(g->soundCount), nullptr);
    if (g->soundsPlaced < g->soundCount) g->sounds[size_t(g->soundsPlaced++)] = s;
  }
}

bool AudioGroup_IsLoaded(int32_t group) {
  if (group == 0) return true;
  if (group < 0 || size_t(group) >= g_AudioGroups.size() || g_AudioGroups[size_t(group)] == nullptr) return false;
  return g_AudioGroups[size_t(group)]->state == kAudioGroupLoaded;
}

const char* AudioGroup_GetName(int32_t group) {
  if (group < 0 || size_t(group) >= g_AudioGroups.size() || g_AudioGroups[size_t(group)] == nullptr ||
      g_AudioGroups[size_t(group)]->name == nullptr) {
    return "<undefined>";
  }
  return g_AudioGroups[size_t(group)]->name;
}

void AudioGroup_Free() {
  for (CAudioGroup* g : g_AudioGroups) {
    if (g == nullptr) continue;
    // The thread goes before the image, because it prepares sounds out of that memory.
    delete g->loader;  // stops and joins a loader that still runs
    MemFree(g->fileImage);
    MemFree(g->name);
    delete g;
  }
  g_AudioGroups.clear();
  g_AudioGroups.shrink_to_fit();
}
