// Audio groups loaded and unloaded at run time, on one loader thread a group.
#include "audio/audio_group_load.h"

#include <cstdio>
#include <cstring>

#include "audio/audio_bytes.h"
#include "audio/audio_group.h"
#include "audio/audio_main.h"
#include "audio/audio_sound.h"
#include "audio/audio_voice.h"
#include "audio/engine/al.h"
#include "audio/ogg_stream.h"
#include "audio/sync_group.h"
#include "base/console.h"
#include "base/mem_alloc.h"
#include "base/mutex.h"
#include "base/thread.h"
#include "data/ds_ids.h"
#include "vm/arg_readers.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"

namespace {

// Brings a group's sounds into memory and drops them again while the game runs. The start call
// reads and checks the file, binds the sounds to it and launches a thread; the tick polls that
// thread, joins it and marks the group loaded. Unloading only asks the voices to stop, and a later
// tick frees the data once neither a voice nor a sync track uses it. The loader never writes the
// state field; it shares only the progress counters, under the thread object's lock.
constexpr int32_t kSaveLoadEvent = 72;
// A group file: "FORM", its length, then the AUDO chunk's tag and length.
constexpr size_t kGroupFileHead = 16;
// Indexed by AudioGroupState, so the order must follow the enum's values 0 to 3.
const char* const kStateNames[] = {"Unloaded", "Loading...", "Loaded", "Unloading..."};

CAudioGroup* groupAt(int32_t group) {
  if (group < 0 || size_t(group) >= g_AudioGroups.size()) return nullptr;
  return g_AudioGroups[size_t(group)];
}

void setState(CAudioGroup* g, int32_t state) {
  if (g->state == state) return;
  g->state = state;
  g_OutputConsole->Output("Audio group %d -> %s\n", g->index, kStateNames[state]);
}

// The whole file in a new MemAlloc'd block, null when it cannot be read.
uint8_t* readBundleFile(const char* name, size_t* size) {
  char path[1024] = {};
  if (g_AudioServices.resolveBundlePath != nullptr) {
    g_AudioServices.resolveBundlePath(path, sizeof(path), name);
  } else {
    std::snprintf(path, sizeof(path), "%s", name);
  }
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return nullptr;
  uint8_t* image = nullptr;
  long length = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) length = std::ftell(f);
  // The upper bound keeps the 32-bit size cast exact. An empty file still gets a one-byte block,
  // so it counts as read and is refused later by the format test, not as a missing file.
  if (length >= 0 && length <= 0x7fffffff && std::fseek(f, 0, SEEK_SET) == 0) {
    image = static_cast<uint8_t*>(QB_ALLOC(uint32_t(length > 0 ? length : 1)));
    if (std::fread(image, 1, size_t(length), f) != size_t(length)) {
      MemFree(image);
      image = nullptr;
    }
  }
  std::fclose(f);
  *size = image != nullptr ? size_t(length) : 0;
  return image;
}

// Runs on the group's own thread and walks the whole asset table, picking out the sounds of its
// group. With three sounds the percentage goes 33, 66, 100.
int32_t loaderRoutine(Thread* thread) {
  auto* g = static_cast<CAudioGroup*>(thread->UserData());
  for (CAudioSound* s : g_AudioAssets) {
    if (s == nullptr || s->group != g->index) continue;
    Audio_PrepareSound(s, g->index);
    // The lock covers only the counters, so AudioGroup_Progress does not wait while a sound is
    // being decoded.
    MutexLock lock(*thread->TermMutex());
    ++g->soundsLoaded;
    g->progress = g->soundCount > 0 ? (g->soundsLoaded * 100) / g->soundCount : 100;
  }
  return 0;
}

bool voicePlaysGroup(int32_t group) {
  for (const SAudioVoice* v : g_AudioVoices) {
    // A voice in a soft stop is still active while its countdown runs, so it keeps the image alive
    // until it is released.
    if (!v->active) continue;
    const CAudioSound* s = Audio_GetSound(v->soundId);
    if (s != nullptr && s->group == group) return true;
  }
  return false;
}

// A sync group's thread may be decoding a track out of the group's image.
bool syncGroupHoldsGroup(int32_t group) {
  for (int32_t i = 0; i < g_OggAudio.SyncGroupsUsed(); ++i) {
    COggSyncThread* sync = g_OggAudio.SyncGroupAt(i);
    if (sync == nullptr) continue;
    MutexLock lock(sync->lock);
    for (int32_t t = 0; t < sync->tracksUsed; ++t) {
      const CAudioSound* s = sync->tracks[t].sound;
      if (s != nullptr && s->group == group) return true;
    }
  }
  return false;
}

// Deletes the group's engine buffers and clears every pointer into its image.
void releaseGroupData(CAudioGroup* g) {
  // Buffers are deleted before the image is freed, because Audio_LoadWave may have given the
  // engine an address inside the image.
  for (CAudioSound* s : g->sounds) {
    if (s == nullptr) continue;
    if (s->engineBuffer > 0 && alIsBuffer(ALuint(s->engineBuffer))) {
      ALuint id = ALuint(s->engineBuffer);
      alDeleteBuffers(1, &id);
    }
    // Zero and negative values both mean no buffer. With the pointers cleared as well,
    // Audio_PrepareSound skips the sound until a new load binds it again.
    s->engineBuffer = -1;
    s->waveData = nullptr;
    s->oggData = nullptr;
    s->oggSize = 0;
    s->length = -1.0f;
  }
  MemFree(g->fileImage);
  g->fileImage = nullptr;
  g->fileSize = 0;
}

void postLoaded(int32_t group) {
  // Tested before the map is made, since it is the event that gets the map destroyed after use.
  // The -1 below means that no buffer goes with it.
  if (g_AudioServices.postMapBufferEvent == nullptr) return;
  const char* const noText = nullptr;
  int32_t map = DsMap_CreateFromPairs(2, "type", 0.0, "audiogroup_load", "group_id", double(group), noText);
  g_AudioServices.postMapBufferEvent(map, -1, kSaveLoadEvent);
}

// The shared signature of the handlers. With audio disabled they return before touching the
// result, so the value the caller put there stands.
#define AUDIO_BUILTIN(name) void name(RValue* result, CInstance*, CInstance*, int argc, RValue* args)

AUDIO_BUILTIN(audio_group_load) {
  (void)argc;
  if (Audio_IsDisabled()) return;
  RValue_SetReal(result, AudioGroup_Start(Arg_GetInt32(args, 0)) ? 1.0 : 0.0);
}

AUDIO_BUILTIN(audio_group_unload) {
  (void)argc;
  if (Audio_IsDisabled()) return;
  RValue_SetReal(result, AudioGroup_Unload(Arg_GetInt32(args, 0)) ? 1.0 : 0.0);
}

AUDIO_BUILTIN(audio_group_load_progress) {
  (void)argc;
  if (Audio_IsDisabled()) return;
  RValue_SetReal(result, AudioGroup_Progress(Arg_GetInt32(args, 0)));
}

AUDIO_BUILTIN(audio_group_set_gain) {
  (void)result;
  (void)argc;
  if (Audio_IsDisabled()) return;
  AudioGroup_SetGain(Arg_GetInt32(args, 0), Arg_GetFloat(args, 1), Arg_GetInt32(args, 2));
}

}  // namespace

bool AudioGroup_Start(int32_t group) {
  CAudioGroup* g = groupAt(group);
  // The sound count comes from AudioGroup_Place, so a group cannot start before the assets have
  // been placed.
  if (group == 0 || g == nullptr || g->soundCount == 0) return false;
  if (g->state != kAudioGroupUnloaded) return false;
  char name[128];
  std::snprintf(name, sizeof(name), "audiogroup%d.dat", group);
  size_t size = 0;
  uint8_t* image = readBundleFile(name, &size);
  if (image == nullptr) {
    g_OutputConsole->Output("Failed to load %s\n", name);
    return false;
  }
  // The chunk must lie inside the file: a short file or a length past its
  // end would have the binder read beyond the image.
  uint32_t length = size >= kGroupFileHead ? AudioBytes_U32(image + 12) : 0;
  // The size test comes first, so neither the tag comparison nor the subtraction can go past a
  // short file. A file of 100 bytes has 84 after its head: a length of 84 passes, 85 is refused.
  if (size < kGroupFileHead || std::memcmp(image + 8, "AUDO", 4) != 0 || length == 0 ||
      uint64_t(length) > size - kGroupFileHead) {
    g_OutputConsole->Output("Format error loading %s\n", name);
    MemFree(image);
    return false;
  }
  g->fileImage = image;
  g->fileSize = size;
  setState(g, kAudioGroupLoading);
  // No loader runs at this point, so the counters are reset without the lock.
  g->soundsLoaded = 0;
  g->progress = 0;
  // Binding must come before the thread starts, because Audio_PrepareSound skips a sound whose
  // wave data is null.
  Audio_WAVs(image + kGroupFileHead, length, image, size, group);
  // A thread object starts once: a group loaded again gets a new one.
  if (g->loader != nullptr && !g->loader->IsRunning()) {
    delete g->loader;
    g->loader = nullptr;
  }
  if (g->loader == nullptr) g->loader = new Thread();
  if (!g->loader->Start(loaderRoutine, g, 1)) {
    g_OutputConsole->Output("Audio group %d: the loader thread could not start (error %d)\n", group,
                            g->loader->LastError());
    // Undoes the binding and frees the image, so the group is back where it began and can be
    // started again.
    releaseGroupData(g);
    setState(g, kAudioGroupUnloaded);
    return false;
  }
  return true;
}

bool AudioGroup_Unload(int32_t group) {
  CAudioGroup* g = groupAt(group);
  if (group == 0 || g == nullptr || g->state != kAudioGroupLoaded) return false;
  // Returning true means that the unload has begun, not that memory is free. The image has to stay
  // while the soft stops run out.
  setState(g, kAudioGroupUnloading);
  Audio_StopGroup(group);
  return true;
}

int32_t AudioGroup_Progress(int32_t group) {
  if (group == 0) return 100;
  CAudioGroup* g = groupAt(group);
  if (g == nullptr) return 0;
  if (g->state == kAudioGroupLoaded) return 100;
  if (g->state != kAudioGroupLoading || g->loader == nullptr) return 0;
  // The counter can already read 100 here while the group is still loading, until the next tick
  // marks it loaded.
  MutexLock lock(*g->loader->TermMutex());
  return g->progress;
}

void AudioGroup_SetGain(int32_t group, float gain, int32_t milliseconds) {
  // The asset index is the sound id. The gain is set whatever the group's state, so it can be
  // chosen before the group is loaded.
  for (size_t i = 0; i < g_AudioAssets.size(); ++i) {
    if (g_AudioAssets[i] != nullptr && g_AudioAssets[i]->group == group) {
      Audio_SetSoundGain(int32_t(i), gain, milliseconds);
    }
  }
}

void AudioGroup_Tick() {
  // Starts at 1 because group 0 is neither loaded nor unloaded here.
  for (size_t i = 1; i < g_AudioGroups.size(); ++i) {
    CAudioGroup* g = g_AudioGroups[i];
    if (g == nullptr) continue;
    if (g->state == kAudioGroupLoading && g->loader != nullptr && !g->loader->IsRunning()) {
      // The thread is joined before the state changes, and the event is posted last, so its
      // handler finds the group loaded.
      g->loader->Join();
      setState(g, kAudioGroupLoaded);
      postLoaded(g->index);
    } else if (g->state == kAudioGroupUnloading && !voicePlaysGroup(g->index) && !syncGroupHoldsGroup(g->index)) {
      // The data is released before the state changes, since an unloaded group may be started
      // again and would bind a new image.
      releaseGroupData(g);
      setState(g, kAudioGroupUnloaded);
    }
  }
}

// Audio_Tick reaches the group step only through this hook; without it a started group would stay
// at loading.
void AudioGroup_InstallHooks() { g_AudioHooks.groupTick = AudioGroup_Tick; }

void AudioGroup_InstallBuiltins() {
  Function_ReplaceHandler("audio_group_load", audio_group_load);
  Function_ReplaceHandler("audio_group_unload", audio_group_unload);
  Function_ReplaceHandler("audio_group_load_progress", audio_group_load_progress);
  Function_ReplaceHandler("audio_group_set_gain", audio_group_set_gain);
}
