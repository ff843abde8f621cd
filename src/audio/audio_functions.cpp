// Built-in functions of the audio subsystem. Handlers read their arguments
// with the interpreter's typed readers (numbered from 0) and write numbers
// unless their row says otherwise. Every audio_* handler but
// audio_stop_recording returns at once, leaving its result as it was, when
// audio is disabled.
//
// The rows of the front-end parts built elsewhere (legacy sounds, CD audio,
// emitters and the listener, group loading, buffer sounds and queues,
// recording, sync groups and streams) are registered here with their names
// and argument counts and Function_NotAvailable as handler (a call raises
// "<name>: not available in this runner yet"); each of those parts installs
// its handlers with Function_ReplaceHandler when it is built.
#include "audio/audio_functions.h"

#include <iterator>

#include "audio/audio_emitter_functions.h"
#include "audio/audio_group.h"
#include "audio/audio_group_load.h"
#include "audio/buffer_sound.h"
#include "audio/audio_main.h"
#include "audio/audio_sound.h"
#include "audio/audio_stream.h"
#include "audio/sync_group_functions.h"
#include "audio/audio_voice.h"
#include "audio/cd_audio.h"
#include "audio/legacy_sound.h"
#include "audio/legacy_sound_functions.h"
#include "audio/recording.h"
#include "base/console.h"
#include "vm/arg_readers.h"
#include "vm/constants.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"

namespace {

// Defines the audio family of script functions and enters it in the interpreter's function table.
// Handlers for playback, voices, masks and groups read their arguments by position, call the audio
// layer and write a number or a string. kRows gives each built-in its name, first handler and
// argument count. Registration adds these rows first and then lets the other parts replace the
// placeholder handlers, so that order must stay. The shared state touched here is the default
// listener mask and the two asset finder slots. The two CInstance parameters are unnamed because
// no handler uses the calling instances.
#define AUDIO_BUILTIN(name) void name(RValue* result, CInstance*, CInstance*, int argc, RValue* args)

// The double holds every float, int32_t and uint32_t exactly, so no value changes on the way out.
// A float getter still shows its own rounding: 0.1f arrives as about 0.100000001.
void setNumber(RValue* result, double value) { RValue_SetReal(result, value); }
// Scripts get a truth value as the real 1.0 or 0.0, not as a separate kind of value.
void setBool(RValue* result, bool value) { RValue_SetReal(result, value ? 1.0 : 0.0); }

AUDIO_BUILTIN(audio_system) {
  (void)argc;
  (void)args;
  if (Audio_IsDisabled()) return;
  setNumber(result, Audio_IsNewSystem());
}

AUDIO_BUILTIN(audio_play_sound) {
  (void)argc;
  if (Audio_IsDisabled()) return;
  // Separate locals fix the order of the reads as 0, 1, 2; inside one call's argument list C++
  // leaves that order open. Priority comes before loop here, the reverse of audio_play_sound_on.
  int32_t sound = Arg_GetInt32(args, 0);
  float priority = Arg_GetFloat(args, 1);
  int32_t loop = Arg_GetInt32(args, 2);
  setNumber(result, Audio_PlaySoundSimple(sound, priority, loop));
}

AUDIO_BUILTIN(audio_play_sound_at) {
  (void)argc;
  if (Audio_IsDisabled()) return;
  // Nine arguments in the order of the callee's parameters: 0 and 7 are read as integers and the
  // others as floats. Moving one means changing its reader too, as the compiler would convert
  // between the two kinds without an error.
  setNumber(result, Audio_PlaySoundAt(Arg_GetInt32(args, 0), Arg_GetFloat(args, 1), Arg_GetFloat(args, 2),
                                      Arg_GetFloat(args, 3), Arg_GetFloat(args, 4), Arg_GetFloat(args, 5),
                                      Arg_GetFloat(args, 6), Arg_GetInt32(args, 7), Arg_GetFloat(args, 8)));
}

// Handlers that take one id and act on it.
template <void (*Op)(int32_t)>
AUDIO_BUILTIN(idAction) {
  (void)result;
  (void)argc;
  // The meaning of the id depends on Op: audio_group_stop_all passes a group id through the same
  // template that the stop, pause and resume calls use. Op returns nothing, so the result is not
  // written.
  if (Audio_IsDisabled()) return;
  Op(Arg_GetInt32(args, 0));
}

// Op must take no parameters. A function that needs a fixed argument gets a small wrapper first,
// as stopSoft does for Audio_StopAll.
template <void (*Op)()>
AUDIO_BUILTIN(plainAction) {
  (void)result;
  (void)argc;
  (void)args;
  if (Audio_IsDisabled()) return;
  Op();
}

// Op's counterpart for yes or no questions: Query must return bool, since a function pointer
// template argument has to match in type. Functions that return a number or a string need another
// handler.
template <bool (*Query)(int32_t)>
AUDIO_BUILTIN(idQuery) {
  (void)argc;
  if (Audio_IsDisabled()) return;
  setBool(result, Query(Arg_GetInt32(args, 0)));
}

// Serves length, gain, pitch and track position. What an unknown id gives is up to Query, whose
// answer is written without a test.
template <float (*Query)(int32_t)>
AUDIO_BUILTIN(idReal) {
  (void)argc;
  if (Audio_IsDisabled()) return;
  setNumber(result, Query(Arg_GetInt32(args, 0)));
}

// Binds the flag to false so that the call fits plainAction, which accepts only functions without
// parameters.
void stopSoft() { Audio_StopAll(false); }

AUDIO_BUILTIN(audio_get_type) {
  (void)argc;
  if (Audio_IsDisabled()) return;
  // The type is written as the plain number returned, so a script can compare it with more than
  // two values; setBool would reduce it to 0 or 1.
  setNumber(result, Audio_GetType(Arg_GetInt32(args, 0)));
}

AUDIO_BUILTIN(audio_channel_num) {
  (void)result;
  (void)argc;
  if (Audio_IsDisabled()) return;
  // The count is passed on as read; no lower or upper limit is applied in this handler.
  Audio_SetChannelCount(Arg_GetInt32(args, 0));
}

// The music calls of an older sound system: kept as names that say so.
template <const char* Line, bool ResultZero>
AUDIO_BUILTIN(deprecatedMusic) {
  (void)argc;
  (void)args;
  // Comes before the message, so with audio disabled the call prints nothing either.
  if (Audio_IsDisabled()) return;
  // The text goes in as data for "%s" and not as the format, so a percent sign in a message could
  // not be taken for a conversion.
  g_OutputConsole->Output("%s", Line);
  // Set only for audio_music_is_playing, the one call of the six that asks a question: its 0 reads
  // as not playing. The other five leave the result alone.
  if (ResultZero) setNumber(result, 0);
}
// These are named arrays because a string literal cannot be a template argument; an object with
// static storage can. Each ends its own line, as the handler adds no newline.
constexpr char kPlayMusic[] = "audio_play_music :: deprecated function\n";
constexpr char kStopMusic[] = "audio_stop_music :: deprecated function\n";
constexpr char kPauseMusic[] = "audio_pause_music :: deprecated function\n";
constexpr char kResumeMusic[] = "audio_resume_music :: deprecated function\n";
constexpr char kMusicIsPlaying[] = "audio_music_is_playing :: deprecated function\n";
constexpr char kMusicGain[] = "audio_music_gain :: deprecated function\n";

AUDIO_BUILTIN(audio_sound_gain) {
  (void)result;
  (void)argc;
  if (Audio_IsDisabled()) return;
  // The third argument is read as an integer, unlike the gain before it, and both are passed on
  // without a range check.
  Audio_SetSoundGain(Arg_GetInt32(args, 0), Arg_GetFloat(args, 1), Arg_GetInt32(args, 2));
}

AUDIO_BUILTIN(audio_sound_pitch) {
  (void)result;
  (void)argc;
  if (Audio_IsDisabled()) return;
  Audio_SetPitch(Arg_GetInt32(args, 0), Arg_GetFloat(args, 1));
}

AUDIO_BUILTIN(audio_get_name) {
  (void)argc;
  if (Audio_IsDisabled()) return;
  // Writes a string, so it cannot share the templates above, which write reals. AudioGroup_GetName
  // has its own handler for the same reason.
  RValue_SetString(result, Audio_GetName(Arg_GetInt32(args, 0)));
}

AUDIO_BUILTIN(audio_sound_set_track_position) {
  (void)result;
  (void)argc;
  if (Audio_IsDisabled()) return;
  // The position travels as a float, so large values lose fine steps: from 4096 up to 8192
  // neighbouring values are 1/2048 apart, about 0.0005.
  Audio_SetTrackPos(Arg_GetInt32(args, 0), Arg_GetFloat(args, 1));
}

AUDIO_BUILTIN(audio_sound_get_listener_mask) {
  (void)argc;
  if (Audio_IsDisabled()) return;
  // The mask is held as int32_t but shown unsigned. Without the cast a mask of 0x80000000 would
  // read as -2147483648 instead of 2147483648.
  setNumber(result, uint32_t(Audio_GetSoundListenerMask(Arg_GetInt32(args, 0))));
}

AUDIO_BUILTIN(audio_sound_set_listener_mask) {
  (void)result;
  (void)argc;
  if (Audio_IsDisabled()) return;
  // The unsigned reader lets a script pass bit 31, and the cast keeps the bits. A mask taken from
  // the getter can therefore be handed back unchanged: 4294967295 is stored as -1 and reads as
  // 4294967295 again.
  Audio_SetSoundListenerMask(Arg_GetInt32(args, 0), int32_t(Arg_GetUInt32(args, 1)));
}

AUDIO_BUILTIN(audio_get_listener_mask) {
  (void)argc;
  (void)args;
  if (Audio_IsDisabled()) return;
  // Same unsigned view as the per-sound getter, so the two masks can be compared directly in a
  // script.
  setNumber(result, uint32_t(g_AudioDefaultListenerMask));
}

AUDIO_BUILTIN(audio_set_listener_mask) {
  (void)result;
  (void)argc;
  if (Audio_IsDisabled()) return;
  // Only the shared default is stored. The handler itself visits no voice or emitter, so a change
  // to what is already playing has to go through the per-sound or per-emitter setters.
  g_AudioDefaultListenerMask = int32_t(Arg_GetUInt32(args, 0));
}

AUDIO_BUILTIN(audio_get_listener_count) {
  (void)argc;
  (void)args;
  if (Audio_IsDisabled()) return;
  // A constant, because there is a single listener, at index 0.
  setNumber(result, 1);
}

AUDIO_BUILTIN(audio_group_is_loaded) {
  (void)argc;
  if (Audio_IsDisabled()) return;
  // This query is answered here, while the rows for loading, unloading and load progress start as
  // placeholders.
  setBool(result, AudioGroup_IsLoaded(Arg_GetInt32(args, 0)));
}

AUDIO_BUILTIN(audio_group_name) {
  (void)argc;
  if (Audio_IsDisabled()) return;
  RValue_SetString(result, AudioGroup_GetName(Arg_GetInt32(args, 0)));
}

// One line of the registration table; its three fields are the three arguments of Function_Add, in
// the same order.
struct Row {
  const char* name;
  // Either the working handler or Function_NotAvailable. A placeholder may be replaced later by
  // name, without a change to the row.
  BuiltinFunction handler;
  // The count given to the interpreter at registration. Handlers mostly ignore argc and read fixed
  // positions, so a count lower than the highest position read plus one would let a handler read
  // past its arguments: audio_play_sound_at reads position 8 and needs 9.
  int argCount;
};

// In registration order, with the registered argument counts.
const Row kRows[] = {
    // Legacy sound system.
    {"sound_play", Function_NotAvailable, 1},
    {"sound_loop", Function_NotAvailable, 1},
    {"sound_stop", Function_NotAvailable, 1},
    {"sound_stop_all", Function_NotAvailable, 0},
    {"sound_isplaying", Function_NotAvailable, 1},
    {"sound_volume", Function_NotAvailable, 2},
    {"sound_fade", Function_NotAvailable, 3},
    {"sound_pan", Function_NotAvailable, 2},
    {"sound_background_tempo", Function_NotAvailable, 1},
    {"sound_global_volume", Function_NotAvailable, 1},
    {"sound_set_search_directory", Function_NotAvailable, 1},
    {"sound_effect_set", Function_NotAvailable, 2},
    {"sound_effect_chorus", Function_NotAvailable, 8},
    {"sound_effect_compressor", Function_NotAvailable, 7},
    {"sound_effect_echo", Function_NotAvailable, 6},
    {"sound_effect_flanger", Function_NotAvailable, 8},
    {"sound_effect_gargle", Function_NotAvailable, 3},
    {"sound_effect_equalizer", Function_NotAvailable, 4},
    {"sound_effect_reverb", Function_NotAvailable, 5},
    {"sound_3d_set_sound_position", Function_NotAvailable, 4},
    {"sound_3d_set_sound_velocity", Function_NotAvailable, 4},
    {"sound_3d_set_sound_distance", Function_NotAvailable, 3},
    {"sound_3d_set_sound_cone", Function_NotAvailable, 7},
    // CD audio.
    {"cd_init", Function_NotAvailable, 0},
    {"cd_present", Function_NotAvailable, 0},
    {"cd_number", Function_NotAvailable, 0},
    {"cd_playing", Function_NotAvailable, 0},
    {"cd_paused", Function_NotAvailable, 0},
    {"cd_track", Function_NotAvailable, 0},
    {"cd_length", Function_NotAvailable, 0},
    {"cd_track_length", Function_NotAvailable, 1},
    {"cd_position", Function_NotAvailable, 0},
    {"cd_track_position", Function_NotAvailable, 0},
    {"cd_play", Function_NotAvailable, 2},
    {"cd_stop", Function_NotAvailable, 0},
    {"cd_pause", Function_NotAvailable, 0},
    {"cd_resume", Function_NotAvailable, 0},
    {"cd_set_position", Function_NotAvailable, 1},
    {"cd_set_track_position", Function_NotAvailable, 1},
    {"cd_open_door", Function_NotAvailable, 0},
    {"cd_close_door", Function_NotAvailable, 0},
    {"MCI_command", Function_NotAvailable, 1},
    // Listener, emitters and playback.
    {"audio_listener_position", Function_NotAvailable, 3},
    {"audio_listener_velocity", Function_NotAvailable, 3},
    {"audio_listener_orientation", Function_NotAvailable, 6},
    {"audio_emitter_position", Function_NotAvailable, 4},
    {"audio_emitter_velocity", Function_NotAvailable, 4},
    {"audio_system", audio_system, 0},
    {"audio_emitter_create", Function_NotAvailable, 0},
    {"audio_emitter_free", Function_NotAvailable, 1},
    {"audio_play_sound", audio_play_sound, 3},
    {"audio_play_sound_on", Function_NotAvailable, 4},
    {"audio_play_sound_at", audio_play_sound_at, 9},
    {"audio_falloff_set_model", Function_NotAvailable, 1},
    {"audio_stop_sound", idAction<Audio_StopSound>, 1},
    {"audio_pause_sound", idAction<Audio_PauseSound>, 1},
    {"audio_resume_sound", idAction<Audio_ResumeSound>, 1},
    {"audio_pause_all", plainAction<Audio_PauseAll>, 0},
    {"audio_resume_all", plainAction<Audio_ResumeAll>, 0},
    {"audio_is_playing", idQuery<Audio_IsPlaying>, 1},
    {"audio_is_paused", idQuery<Audio_IsPaused>, 1},
    {"audio_exists", idQuery<Audio_Exists>, 1},
    {"audio_master_gain", Function_NotAvailable, 1},
    {"audio_emitter_exists", Function_NotAvailable, 1},
    {"audio_get_type", audio_get_type, 1},
    {"audio_emitter_gain", Function_NotAvailable, 2},
    {"audio_emitter_pitch", Function_NotAvailable, 2},
    {"audio_emitter_falloff", Function_NotAvailable, 4},
    {"audio_channel_num", audio_channel_num, 1},
    {"audio_play_music", deprecatedMusic<kPlayMusic, false>, 2},
    {"audio_stop_music", deprecatedMusic<kStopMusic, false>, 0},
    {"audio_pause_music", deprecatedMusic<kPauseMusic, false>, 0},
    {"audio_resume_music", deprecatedMusic<kResumeMusic, false>, 0},
    {"audio_music_is_playing", deprecatedMusic<kMusicIsPlaying, true>, 0},
    {"audio_music_gain", deprecatedMusic<kMusicGain, false>, 2},
    {"audio_sound_gain", audio_sound_gain, 3},
    {"audio_sound_pitch", audio_sound_pitch, 2},
    {"audio_stop_all", plainAction<stopSoft>, 0},
    {"audio_sound_length", idReal<Audio_GetLength>, 1},
    {"audio_emitter_get_gain", Function_NotAvailable, 1},
    {"audio_emitter_get_pitch", Function_NotAvailable, 1},
    {"audio_emitter_get_x", Function_NotAvailable, 1},
    {"audio_emitter_get_y", Function_NotAvailable, 1},
    {"audio_emitter_get_z", Function_NotAvailable, 1},
    {"audio_emitter_get_vx", Function_NotAvailable, 1},
    {"audio_emitter_get_vy", Function_NotAvailable, 1},
    {"audio_emitter_get_vz", Function_NotAvailable, 1},
    {"audio_listener_set_position", Function_NotAvailable, 4},
    {"audio_listener_set_velocity", Function_NotAvailable, 4},
    {"audio_listener_set_orientation", Function_NotAvailable, 7},
    {"audio_listener_get_data", Function_NotAvailable, 1},
    {"audio_set_master_gain", Function_NotAvailable, 2},
    {"audio_get_master_gain", Function_NotAvailable, 1},
    {"audio_sound_get_gain", idReal<Audio_GetGain>, 1},
    {"audio_sound_get_pitch", idReal<Audio_GetPitch>, 1},
    {"audio_get_name", audio_get_name, 1},
    {"audio_sound_set_track_position", audio_sound_set_track_position, 2},
    {"audio_sound_get_track_position", idReal<Audio_GetTrackPos>, 1},
    {"audio_sound_get_listener_mask", audio_sound_get_listener_mask, 1},
    {"audio_sound_set_listener_mask", audio_sound_set_listener_mask, 2},
    {"audio_emitter_get_listener_mask", Function_NotAvailable, 1},
    {"audio_emitter_set_listener_mask", Function_NotAvailable, 2},
    {"audio_get_listener_mask", audio_get_listener_mask, 0},
    {"audio_set_listener_mask", audio_set_listener_mask, 1},
    {"audio_get_listener_info", Function_NotAvailable, 0},
    {"audio_get_listener_count", audio_get_listener_count, 0},
    // Groups, buffers, queues and recording.
    {"audio_group_load", Function_NotAvailable, 1},
    {"audio_group_unload", Function_NotAvailable, 1},
    {"audio_group_is_loaded", audio_group_is_loaded, 1},
    {"audio_group_load_progress", Function_NotAvailable, 1},
    {"audio_group_name", audio_group_name, 1},
    {"audio_group_stop_all", idAction<Audio_StopGroup>, 1},
    {"audio_group_set_gain", Function_NotAvailable, 3},
    {"audio_create_buffer_sound", Function_NotAvailable, 6},
    {"audio_free_buffer_sound", Function_NotAvailable, 1},
    {"audio_create_play_queue", Function_NotAvailable, 3},
    {"audio_free_play_queue", Function_NotAvailable, 0},
    {"audio_queue_sound", Function_NotAvailable, 4},
    {"audio_start_recording", Function_NotAvailable, 1},
    {"audio_stop_recording", Function_NotAvailable, 1},
    {"audio_get_recorder_count", Function_NotAvailable, 0},
    {"audio_get_recorder_info", Function_NotAvailable, 1},
    // Sync groups, streams and debugging.
    {"audio_create_sync_group", F_AudioCreateSyncGroup, 1},
    {"audio_destroy_sync_group", F_AudioDestroySyncGroup, 1},
    {"audio_play_in_sync_group", F_AudioPlayInSyncGroup, 4},
    {"audio_start_sync_group", F_AudioStartSyncGroup, 1},
    {"audio_pause_sync_group", F_AudioPauseSyncGroup, 1},
    {"audio_resume_sync_group", F_AudioResumeSyncGroup, 1},
    {"audio_stop_sync_group", F_AudioStopSyncGroup, 1},
    {"audio_sync_group_get_track_pos", F_AudioSyncGroupGetTrackPos, 1},
    {"audio_sync_group_debug", F_AudioSyncGroupDebug, 1},
    {"audio_sync_group_is_playing", F_AudioSyncGroupIsPlaying, 1},
    {"audio_create_stream", F_AudioCreateStream, 1},
    {"audio_destroy_stream", F_AudioDestroyStream, 1},
    {"audio_debug", F_AudioDebug, 1},
};
// Adding or dropping a row stops the build until the number is changed too, which catches a line
// lost by accident. It compares the count alone: a misspelled name, a duplicate or a wrong
// argument count passes.
static_assert(std::size(kRows) == 135, "the audio family has 135 built-ins");

}  // namespace

// Fills the function table in two passes, rows first and replacements second, and then sets the
// name lookups. The sync group and stream rows already carry their F_ handlers, so no install call
// for them appears here.
void Audio_RegisterBuiltins() {
  // Has to finish before the install calls below, because they replace handlers by name and need
  // the rows to be there. An install call moved above this loop would find none of these rows.
  for (const Row& r : kRows) Function_Add(r.name, r.handler, r.argCount);
  // From here on the placeholders give way to real handlers. A row that no install call covers
  // keeps Function_NotAvailable and raises its error when a script calls it.
  Audio_InstallEmitterBuiltins();
  Audio_InstallRecordingBuiltins();
  AudioGroup_InstallBuiltins();
  Audio_InstallBufferSoundBuiltins();
  LegacySound_InstallBuiltins();
  CD_InstallBuiltins();
  // Sound names resolve to their asset index in run-time name lookups.
  g_ConstantAssetFinders[CONSTANT_ASSET_SOUND] = &Audio_FindSound;
  // Legacy sounds have their own finder and slot, so registering one kind does not displace the
  // other. Both assignments store only a function pointer; no name is looked up at this point.
  g_ConstantAssetFinders[CONSTANT_ASSET_LEGACY_SOUND] = &Sound_Find;
}
