// Streams made at run time from a file of the save area or of the game.
#include "audio/audio_stream.h"

#include <cstring>
#include <string>

#include "audio/audio_main.h"
#include "audio/audio_sound.h"
#include "audio/audio_voice.h"
#include "base/console.h"
#include "base/file_sandbox.h"
#include "base/mem_alloc.h"
#include "vm/arg_readers.h"
#include "vm/rvalue.h"

namespace {

// The copy takes size() + 1 bytes so the closing zero goes with it. The caller owns the block.
char* copyText(const std::string& text) {
  auto* copy = static_cast<char*>(QB_ALLOC(uint32_t(text.size() + 1)));
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

}  // namespace

bool Audio_IsStreamId(int32_t id) { return id >= kAudioStreamBase && id < kAudioVoiceBase; }

int32_t Audio_CreateStream(const char* name) {
  if (name == nullptr) name = "";
  std::string path;
  if (LoadSave_SaveFileExists(name)) {
    path = LoadSave_ResolveSavePath(name);
    // A save path of 2048 characters or more is dropped and ends in the same message and -1 as a
    // missing file; the bundle is not tried in that case.
    if (path.size() >= 2048) path.clear();
  } else if (LoadSave_BundleFileExists(name)) {
    path = LoadSave_ResolveBundlePath(name);
  }
  if (path.empty()) {
    // Kept as games have always printed it.
    g_OutputConsole->Output("audio_create_stream : could not file file '%s'\n", name);
    return -1;
  }
  // The first null slot is reused, otherwise the table grows by one: with slots 0 to 2 filled the
  // new stream takes slot 3 and gets id 300003.
  size_t slot = 0;
  while (slot < g_AudioStreams.size() && g_AudioStreams[slot] != nullptr) ++slot;
  if (slot == g_AudioStreams.size()) g_AudioStreams.push_back(nullptr);
  auto* s = new CAudioSound();
  s->fileName = copyText(path);
  // A second copy, because the record owns both texts. With the path already set,
  // Audio_ResolveStreamPath leaves this record alone.
  s->resolvedPath = copyText(path);
  s->streamed = 1;
  s->compressed = 1;
  s->engineBuffer = 0;
  s->channels = 1;
  s->length = 0.0f;  // counts as known: audio_sound_length gives 0 for a new stream
  g_AudioStreams[slot] = s;
  int32_t id = kAudioStreamBase + int32_t(slot);
  g_OutputConsole->Output("create stream %d\n", id);
  return id;
}

int32_t Audio_DestroyStream(int32_t id) {
  if (!Audio_IsStreamId(id)) {
    g_OutputConsole->Output("audio_destroy_stream : Invalid stream id: %d\n", id);
    return -1;
  }
  size_t slot = size_t(id - kAudioStreamBase);
  if (slot >= g_AudioStreams.size() || g_AudioStreams[slot] == nullptr) return -1;
  // The voices are stopped before the mark is set: afterwards Audio_GetSound gives null for this
  // id, and Audio_StopVoice asks it whether the sound is Ogg.
  for (SAudioVoice* v : g_AudioVoices) {
    if (v->active && v->soundId == id) Audio_StopVoice(v, true);
  }
  g_AudioStreams[slot]->destroyed = 1;
  return 1;
}

void F_AudioCreateStream(RValue* result, CInstance*, CInstance*, int, RValue* args) {
  // With audio disabled the result value is left as the caller passed it.
  if (Audio_IsDisabled()) return;
  RValue_SetReal(result, Audio_CreateStream(Arg_GetString(args, 0)));
}

void F_AudioDestroyStream(RValue* result, CInstance*, CInstance*, int, RValue* args) {
  if (Audio_IsDisabled()) return;
  RValue_SetReal(result, Audio_DestroyStream(Arg_GetInt32(args, 0)));
}
