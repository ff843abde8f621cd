// Audio group files as audio_group_load reads them: the input is
// "audiogroup1.dat", whose head and AUDO table are checked and bound to the
// group's sounds (a plain wave, a compressed one kept as Ogg data and one
// decoded at load), prepared on the loader thread into engine buffers on the
// silent output device, then unloaded.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "audio/audio_group.h"
#include "audio/audio_group_load.h"
#include "audio/audio_main.h"
#include "audio/audio_sound.h"
#include "audio/engine/al.h"
#include "audio/ogg_stream.h"
#include "fuzz_support.h"

namespace {

std::string s_folder;

void resolveInFolder(char* buffer, uint32_t size, const char* name) {
  std::snprintf(buffer, size, "%s/%s", s_folder.c_str(), name);
}

void addSound(int32_t group, int32_t audoIndex, uint8_t compressed, uint8_t decodeOnLoad) {
  auto* s = new CAudioSound();
  s->group = group;
  s->audoIndex = audoIndex;
  s->compressed = compressed;
  s->decodeOnLoad = decodeOnLoad;
  g_AudioAssets.push_back(s);
  g_AudioAssetNames.push_back(nullptr);
}

// The tables and the folder go at exit, so the leak check sees only what a
// load or an unload left behind.
void freeAll() {
  AudioGroup_Free();
  for (CAudioSound* s : g_AudioAssets) delete s;
  g_AudioAssets.clear();
  g_AudioAssetNames.clear();
  std::remove((s_folder + "/audiogroup1.dat").c_str());
  rmdir(s_folder.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Fuzz_QuietConsoles();
  // No sound card: the engine falls back to its silent device.
  setenv("SDL_AUDIODRIVER", "none", 1);
  ALCdevice* device = alcOpenDevice(nullptr);
  alcMakeContextCurrent(alcCreateContext(device, nullptr));
  Ogg_InstallHooks();
  char folder[] = "/tmp/fuzz_audio_group.XXXXXX";
  if (mkdtemp(folder) == nullptr) std::abort();
  s_folder = folder;
  g_AudioServices.resolveBundlePath = resolveInFolder;
  // Group 0 holds one sound the group file must never bind; group 1 three,
  // the last naming an entry past a three-entry table.
  addSound(0, 0, 0, 0);
  addSound(1, 0, 0, 0);
  addSound(1, 1, 1, 0);
  addSound(1, 2, 1, 1);
  addSound(1, 7, 0, 0);
  AudioGroup_CreateTable(2);
  AudioGroup_Place(g_AudioAssets);
  std::atexit(freeAll);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = s_folder + "/audiogroup1.dat";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  if (AudioGroup_Start(1)) {
    CAudioGroup* g = g_AudioGroups[1];
    while (g->state == kAudioGroupLoading) {
      AudioGroup_Tick();
      if (g->state == kAudioGroupLoading) usleep(100);
    }
    AudioGroup_Unload(1);
    AudioGroup_Tick();
    if (g->state != kAudioGroupUnloaded) std::abort();
  }
  return 0;
}
