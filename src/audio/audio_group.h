// The audio group table: group 0 lives in the game data file and is always
// loaded; the others keep their AUDO chunk in "audiogroup%d.dat". This file
// holds the table and what the sound table needs of it (the AGRP reader's
// groups, placing the assets, the loaded test); loading and unloading at run
// time are built with the group loader.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct CAudioSound;
class Thread;

enum AudioGroupState : int32_t {
  kAudioGroupUnloaded = 0,
  kAudioGroupLoading = 1,
  kAudioGroupLoaded = 2,
  kAudioGroupUnloading = 3,
};

struct CAudioGroup {
  int32_t state = kAudioGroupUnloaded;
  int32_t index = 0;
  int32_t soundCount = 0;
  int32_t soundsPlaced = 0;
  int32_t soundsLoaded = 0;
  int32_t progress = 0;            // 0..100, written by the loader thread under its lock
  uint8_t* fileImage = nullptr;    // owned (MemAlloc) while loading or loaded
  size_t fileSize = 0;
  std::vector<CAudioSound*> sounds;  // the group's assets, soundCount slots
  Thread* loader = nullptr;        // owned
  char* name = nullptr;            // owned (MemAlloc)
};

extern std::vector<CAudioGroup*> g_AudioGroups;

void AudioGroup_CreateTable(int32_t count);
void AudioGroup_SetName(int32_t group, const char* name);
bool AudioGroup_HasGroups();
// Fills every group's sound array from the asset table.
void AudioGroup_Place(const std::vector<CAudioSound*>& assets);
bool AudioGroup_IsLoaded(int32_t group);
const char* AudioGroup_GetName(int32_t group);  // "<undefined>" when none
// Frees the table: each group's thread object, image, sound array and name.
void AudioGroup_Free();
