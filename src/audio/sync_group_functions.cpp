// The sync-group built-ins and the two audio debug switches.
#include "audio/sync_group_functions.h"

#include "audio/audio_group.h"
#include "audio/audio_main.h"
#include "audio/audio_sound.h"
#include "audio/audio_voice.h"
#include "audio/engine/al.h"
#include "audio/ogg_stream.h"
#include "base/console.h"
#include "vm/arg_readers.h"
#include "vm/rvalue.h"

// Script built-ins read their arguments by index, without looking at the argument count, and
// forward them to the shared g_OggAudio, which does the work on the groups. The id returned on
// creation is what the later calls pass to add sounds and to start, pause, resume or stop the
// group. Numeric results go back as reals, and built-ins with nothing to return leave the result
// slot untouched.
int32_t Audio_CreateSyncGroup(bool looping) {
  int32_t id = g_OggAudio.CreateSyncGroup(looping);
  // Reading the error also clears it, so a later check does not pick it up. It is only logged: the
  // id is returned either way.
  ALenum error = alGetError();
  if (error != AL_NO_ERROR) g_OutputConsole->Output("OpenAL error: %d (%s)\n", int(error), "Audio_CreateSyncGroup");
  return id;
}

int32_t Audio_PlayInSyncGroup(int32_t syncId, int32_t soundId) {
  // Checked before the lookup, so a script running with audio off gets -1 without a console
  // message.
  if (Audio_IsDisabled() || !Audio_IsNewSystem()) return -1;
  CAudioSound* s = Audio_GetSound(soundId);
  if (s == nullptr) {
    g_OutputConsole->Output("Error: no sound exists for soundid %d\n", soundId);
    return -1;
  }
  // Either flag is enough; only a sound with neither is refused.
  if (!s->streamed && !s->compressed) {
    g_OutputConsole->Output("Error: cannot play uncompressed sounds in a sync group\n");
    return -1;
  }
  if (!AudioGroup_IsLoaded(s->group)) {
    g_OutputConsole->Output("%s: Audio Group %d is not loaded\n", Audio_GetName(soundId), s->group);
    return -1;
  }
  Audio_ResolveStreamPath(s);
  return g_OggAudio.PlaySound(s, 1, syncId);
}

void Audio_SetDebug(bool enable) {
  if (g_AudioServices.setDebugFlags != nullptr) g_AudioServices.setDebugFlags(enable ? 16u : 0);
}

void Audio_SetSyncGroupDebug(int32_t id) {
  // Both debug switches hand over the whole flags value, so the last call wins:
  // Audio_SetDebug(true) after this replaces 32 with 16, while debugSyncGroup keeps its id.
  if (g_AudioServices.setDebugFlags != nullptr) g_AudioServices.setDebugFlags(id == -1 ? 0 : 32u);
  g_OggAudio.debugSyncGroup = id;
}

void F_AudioCreateSyncGroup(RValue* result, CInstance*, CInstance*, int, RValue* args) {
  // Any positive number means looping, so 0.5 loops, while 0 and -1 do not.
  RValue_SetReal(result, Audio_CreateSyncGroup(Arg_GetReal(args, 0) > 0.0));
}

void F_AudioDestroySyncGroup(RValue*, CInstance*, CInstance*, int, RValue* args) {
  g_OggAudio.DestroySyncGroup(Arg_GetInt32(args, 0));
}

void F_AudioPlayInSyncGroup(RValue* result, CInstance*, CInstance*, int, RValue* args) {
  // Only the group and the sound are read; the other two arguments are unused.
  RValue_SetReal(result, Audio_PlayInSyncGroup(Arg_GetInt32(args, 0), Arg_GetInt32(args, 1)));
}

void F_AudioStartSyncGroup(RValue*, CInstance*, CInstance*, int, RValue* args) {
  g_OggAudio.StartSyncGroup(Arg_GetInt32(args, 0));
}

void F_AudioPauseSyncGroup(RValue*, CInstance*, CInstance*, int, RValue* args) {
  g_OggAudio.PauseSyncGroup(Arg_GetInt32(args, 0));
}

void F_AudioResumeSyncGroup(RValue*, CInstance*, CInstance*, int, RValue* args) {
  g_OggAudio.ResumeSyncGroup(Arg_GetInt32(args, 0));
}

void F_AudioStopSyncGroup(RValue*, CInstance*, CInstance*, int, RValue* args) {
  g_OggAudio.StopSyncGroup(Arg_GetInt32(args, 0));
}

void F_AudioSyncGroupGetTrackPos(RValue* result, CInstance*, CInstance*, int, RValue* args) {
  RValue_SetReal(result, g_OggAudio.GetSyncGroupTrackPos(Arg_GetInt32(args, 0)));
}

void F_AudioSyncGroupIsPlaying(RValue* result, CInstance*, CInstance*, int, RValue* args) {
  // Without the new audio system the answer is 0 and the group is not queried.
  bool playing = Audio_IsNewSystem() != 0 && g_OggAudio.IsSyncGroupPlaying(Arg_GetInt32(args, 0));
  RValue_SetReal(result, playing ? 1.0 : 0.0);
}

void F_AudioSyncGroupDebug(RValue*, CInstance*, CInstance*, int, RValue* args) {
  Audio_SetSyncGroupDebug(Arg_GetInt32(args, 0));
}

void F_AudioDebug(RValue*, CInstance*, CInstance*, int, RValue* args) { Audio_SetDebug(Arg_GetReal(args, 0) > 0.0); }

