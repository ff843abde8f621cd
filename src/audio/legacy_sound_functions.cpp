// The sound_* built-ins of the older sound system. Each does nothing when
// audio is disabled or the new audio system is on, except the three 3D
// settings that look at -noaudio only (with the new system they find no
// sound and report it). A handler given an index that holds no sound reports
// "Sound does not exist." (not fatal), except sound_isplaying, which answers 0.
#include "audio/legacy_sound_functions.h"

#include "audio/audio_main.h"
#include "audio/legacy_sound.h"
#include "vm/arg_readers.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"

namespace {

#define SOUND_BUILTIN(name) void name(RValue* result, CInstance*, CInstance*, int argc, RValue* args)

bool legacyActive() { return !Audio_IsDisabled() && !Audio_IsNewSystem(); }

// The sound named by argument 0; null after the report when there is none.
CLegacySound* soundArg(RValue* args) {
  CLegacySound* s = Sound_Get(Arg_GetInt32(args, 0));
  if (s == nullptr) Error_Report("Sound does not exist.", false);
  return s;
}

void play(RValue* args, bool loop) {
  if (!legacyActive()) return;
  CLegacySound* s = soundArg(args);
  if (s == nullptr) return;
  int32_t sample = Sound_GetSample(s);
  Sound_Play(s->fileName, sample, loop);
  Sound_SetVolume(sample, s->volume, 1);
}

SOUND_BUILTIN(F_SoundPlay) {
  (void)result;
  (void)argc;
  play(args, false);
}

SOUND_BUILTIN(F_SoundLoop) {
  (void)result;
  (void)argc;
  play(args, true);
}

SOUND_BUILTIN(F_SoundStop) {
  (void)result;
  (void)argc;
  if (!legacyActive()) return;
  if (CLegacySound* s = soundArg(args)) Sound_Stop(s->fileName, s->sample);
}

SOUND_BUILTIN(F_SoundStopAll) {
  (void)result;
  (void)argc;
  (void)args;
  if (legacyActive()) Sound_StopAll();
}

SOUND_BUILTIN(F_SoundIsPlaying) {
  (void)argc;
  if (!legacyActive()) return;
  CLegacySound* s = Sound_Get(Arg_GetInt32(args, 0));
  RValue_SetReal(result, s != nullptr && Sound_IsPlaying(s->fileName, s->sample) ? 1.0 : 0.0);
}

SOUND_BUILTIN(F_SoundVolume) {
  (void)result;
  (void)argc;
  if (!legacyActive()) return;
  CLegacySound* s = soundArg(args);
  if (s == nullptr) return;
  s->volume = Arg_GetReal(args, 1);
  Sound_SetVolume(s->sample, s->volume, 1);
}

SOUND_BUILTIN(F_SoundFade) {
  (void)result;
  (void)argc;
  if (!legacyActive()) return;
  CLegacySound* s = soundArg(args);
  if (s == nullptr) return;
  double volume = Arg_GetReal(args, 1);
  Sound_SetVolume(s->sample, volume, Arg_GetInt32(args, 2));
}

SOUND_BUILTIN(F_SoundGlobalVolume) {
  (void)result;
  (void)argc;
  if (legacyActive()) Sound_SetMasterVolume(Arg_GetReal(args, 0));
}

// Tempo and the search folder have no effect: the argument is read only.
SOUND_BUILTIN(F_SoundNoEffect) {
  (void)result;
  (void)argc;
  (void)args;
}

// Pan, effects and 3D settings only load the sample.
SOUND_BUILTIN(F_SoundLoadOnly) {
  (void)result;
  (void)argc;
  if (!legacyActive()) return;
  if (CLegacySound* s = soundArg(args)) Sound_GetSample(s);
}

SOUND_BUILTIN(F_Sound3DLoadOnly) {
  (void)result;
  (void)argc;
  if (Audio_IsDisabled()) return;
  if (CLegacySound* s = soundArg(args)) Sound_GetSample(s);
}

}  // namespace

void LegacySound_InstallBuiltins() {
  struct Entry {
    const char* name;
    BuiltinFunction handler;
  };
  static const Entry kEntries[] = {
      {"sound_play", F_SoundPlay},
      {"sound_loop", F_SoundLoop},
      {"sound_stop", F_SoundStop},
      {"sound_stop_all", F_SoundStopAll},
      {"sound_isplaying", F_SoundIsPlaying},
      {"sound_volume", F_SoundVolume},
      {"sound_fade", F_SoundFade},
      {"sound_pan", F_SoundLoadOnly},
      {"sound_background_tempo", F_SoundNoEffect},
      {"sound_global_volume", F_SoundGlobalVolume},
      {"sound_set_search_directory", F_SoundNoEffect},
      {"sound_effect_set", F_SoundLoadOnly},
      {"sound_effect_chorus", F_SoundLoadOnly},
      {"sound_effect_compressor", F_SoundLoadOnly},
      {"sound_effect_echo", F_SoundLoadOnly},
      {"sound_effect_flanger", F_SoundLoadOnly},
      {"sound_effect_gargle", F_SoundLoadOnly},
      {"sound_effect_equalizer", F_SoundLoadOnly},
      {"sound_effect_reverb", F_SoundLoadOnly},
      {"sound_3d_set_sound_position", F_SoundLoadOnly},
      {"sound_3d_set_sound_velocity", F_Sound3DLoadOnly},
      {"sound_3d_set_sound_distance", F_Sound3DLoadOnly},
      {"sound_3d_set_sound_cone", F_Sound3DLoadOnly},
  };
  for (const Entry& e : kEntries) Function_ReplaceHandler(e.name, e.handler);
}
