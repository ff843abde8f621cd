// The emitter and listener built-ins. Like every audio_* handler they
// return at once, leaving the result as it was, when audio is disabled.
#include "audio/audio_emitter_functions.h"

#include "audio/audio_emitter.h"
#include "audio/audio_main.h"
#include "vm/arg_readers.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"

namespace {

// Turns script calls on the listener and on emitters into calls of the Audio_ functions. The
// handlers share one path: test the disabled flag, read the arguments by position, hand them on
// and, for a query, write the answer as a real. No state is kept here, and range checks and
// invalid ids are left to the called functions. Templates cover calls that differ only in the
// function they reach. The table at the end pairs names with handlers, and the install function
// puts them into rows that must already be registered.
#define AUDIO_BUILTIN(name) void name(RValue* result, CInstance*, CInstance*, int argc, RValue* args)

// Has no listener argument: index 0 is fixed, so the coordinates are arguments 0 to 2. In
// audio_listener_set_position the index comes first and they move to 1 to 3.
AUDIO_BUILTIN(audio_listener_position) {
  (void)result;
  (void)argc;
  if (Audio_IsDisabled()) return;
  Audio_SetListenerPosition(0, Arg_GetFloat(args, 0), Arg_GetFloat(args, 1), Arg_GetFloat(args, 2));
}

AUDIO_BUILTIN(audio_listener_velocity) {
  (void)result;
  (void)argc;
  if (Audio_IsDisabled()) return;
  Audio_SetListenerVelocity(0, Arg_GetFloat(args, 0), Arg_GetFloat(args, 1), Arg_GetFloat(args, 2));
}

// Arguments 0 to 2 form the at vector and 3 to 5 the up vector. Both go in one call, so the
// listener is never handed one without the other.
AUDIO_BUILTIN(audio_listener_orientation) {
  (void)result;
  (void)argc;
  if (Audio_IsDisabled()) return;
  Audio_SetListenerOrientation(0, Arg_GetFloat(args, 0), Arg_GetFloat(args, 1), Arg_GetFloat(args, 2),
                               Arg_GetFloat(args, 3), Arg_GetFloat(args, 4), Arg_GetFloat(args, 5));
}

AUDIO_BUILTIN(audio_listener_set_position) {
  (void)result;
  (void)argc;
  if (Audio_IsDisabled()) return;
  Audio_SetListenerPosition(Arg_GetInt32(args, 0), Arg_GetFloat(args, 1), Arg_GetFloat(args, 2),
                            Arg_GetFloat(args, 3));
}

AUDIO_BUILTIN(audio_listener_set_velocity) {
  (void)result;
  (void)argc;
  if (Audio_IsDisabled()) return;
  Audio_SetListenerVelocity(Arg_GetInt32(args, 0), Arg_GetFloat(args, 1), Arg_GetFloat(args, 2),
                            Arg_GetFloat(args, 3));
}

AUDIO_BUILTIN(audio_listener_set_orientation) {
  (void)result;
  (void)argc;
  if (Audio_IsDisabled()) return;
  Audio_SetListenerOrientation(Arg_GetInt32(args, 0), Arg_GetFloat(args, 1), Arg_GetFloat(args, 2),
                               Arg_GetFloat(args, 3), Arg_GetFloat(args, 4), Arg_GetFloat(args, 5),
                               Arg_GetFloat(args, 6));
}

// Setters of an emitter's three components.
template <void (*Op)(int32_t, float, float, float)>
AUDIO_BUILTIN(emitterTriple) {
  (void)result;
  (void)argc;
  if (Audio_IsDisabled()) return;
  Op(Arg_GetInt32(args, 0), Arg_GetFloat(args, 1), Arg_GetFloat(args, 2), Arg_GetFloat(args, 3));
}

// Op decides which values to accept: a negative gain or pitch is passed on unchanged from here.
template <void (*Op)(int32_t, float)>
AUDIO_BUILTIN(emitterValue) {
  (void)result;
  (void)argc;
  if (Audio_IsDisabled()) return;
  Op(Arg_GetInt32(args, 0), Arg_GetFloat(args, 1));
}

template <float (*Query)(int32_t)>
AUDIO_BUILTIN(idReal) {
  (void)argc;
  if (Audio_IsDisabled()) return;
  RValue_SetReal(result, Query(Arg_GetInt32(args, 0)));
}

// Keeps the sign, so a -1 from Audio_GetListenerData reaches the script as -1. The listener mask
// getter needs an unsigned number and therefore has its own handler.
template <int32_t (*Query)(int32_t)>
AUDIO_BUILTIN(idInt) {
  (void)argc;
  if (Audio_IsDisabled()) return;
  RValue_SetReal(result, Query(Arg_GetInt32(args, 0)));
}

// One component of an emitter's position or velocity.
template <void (*Query)(int32_t, float*), int Axis>
AUDIO_BUILTIN(emitterComponent) {
  (void)argc;
  if (Audio_IsDisabled()) return;
  // Not initialised: this relies on Query writing all three components even for an invalid id. A
  // Query that returned without writing would hand stray stack contents to the script.
  float v[3];
  Query(Arg_GetInt32(args, 0), v);
  // Axis indexes the three-element array, so an instantiation must use 0, 1 or 2.
  RValue_SetReal(result, v[Axis]);
}

AUDIO_BUILTIN(audio_emitter_create) {
  (void)argc;
  (void)args;
  if (Audio_IsDisabled()) return;
  RValue_SetReal(result, Audio_CreateEmitter());
}

AUDIO_BUILTIN(audio_emitter_free) {
  (void)result;
  (void)argc;
  if (Audio_IsDisabled()) return;
  Audio_FreeEmitter(Arg_GetInt32(args, 0));
}

AUDIO_BUILTIN(audio_emitter_exists) {
  (void)argc;
  if (Audio_IsDisabled()) return;
  RValue_SetReal(result, Audio_EmitterExists(Arg_GetInt32(args, 0)) ? 1.0 : 0.0);
}

AUDIO_BUILTIN(audio_emitter_falloff) {
  (void)result;
  (void)argc;
  if (Audio_IsDisabled()) return;
  Audio_SetEmitterFalloff(Arg_GetInt32(args, 0), Arg_GetFloat(args, 1), Arg_GetFloat(args, 2),
                          Arg_GetFloat(args, 3));
}

AUDIO_BUILTIN(audio_play_sound_on) {
  (void)argc;
  if (Audio_IsDisabled()) return;
  // The order is emitter, sound, loop, priority, while audio_play_sound takes priority before
  // loop. The failure values 0 and -1 are written the same way as a voice id.
  RValue_SetReal(result, Audio_PlaySound(Arg_GetInt32(args, 0), Arg_GetInt32(args, 1), Arg_GetInt32(args, 2),
                                         Arg_GetFloat(args, 3)));
}

AUDIO_BUILTIN(audio_falloff_set_model) {
  (void)result;
  (void)argc;
  if (Audio_IsDisabled()) return;
  Audio_SetFalloffModel(Arg_GetInt32(args, 0));
}

// Short form for listener 0; audio_set_master_gain takes the index as argument 0 and the gain as
// argument 1.
AUDIO_BUILTIN(audio_master_gain) {
  (void)result;
  (void)argc;
  if (Audio_IsDisabled()) return;
  Audio_SetMasterGain(0, Arg_GetFloat(args, 0));
}

AUDIO_BUILTIN(audio_set_master_gain) {
  (void)result;
  (void)argc;
  if (Audio_IsDisabled()) return;
  Audio_SetMasterGain(Arg_GetInt32(args, 0), Arg_GetFloat(args, 1));
}

AUDIO_BUILTIN(audio_emitter_get_listener_mask) {
  (void)argc;
  if (Audio_IsDisabled()) return;
  // The cast keeps a mask with bit 31 set from reading as negative: a stored -1 is written as
  // 4294967295.
  RValue_SetReal(result, uint32_t(Audio_GetEmitterListenerMask(Arg_GetInt32(args, 0))));
}

AUDIO_BUILTIN(audio_emitter_set_listener_mask) {
  (void)result;
  (void)argc;
  if (Audio_IsDisabled()) return;
  // Read as unsigned so that bit 31 can be given, then stored with the same bits: 2147483648
  // becomes -2147483648, and the getter turns it back into 2147483648.
  Audio_SetEmitterListenerMask(Arg_GetInt32(args, 0), int32_t(Arg_GetUInt32(args, 1)));
}

// Registered with no arguments: the listener is read only when one is given.
AUDIO_BUILTIN(audio_get_listener_info) {
  if (Audio_IsDisabled()) return;
  // Without an argument the index falls back to 0, the one listener that acts. The test on argc
  // must come before the read, as args then holds no element 0.
  RValue_SetReal(result, Audio_GetListenerInfo(argc > 0 ? Arg_GetInt32(args, 0) : 0));
}

// Carries no argument count, because the counts belong to the rows in audio_functions.cpp.
struct Handler {
  const char* name;
  BuiltinFunction handler;
};

// Each name has to match a registered row exactly, since the name is the only link between the two
// tables. A new emitter built-in needs an entry here and a row with its argument count there.
const Handler kHandlers[] = {
    {"audio_listener_position", audio_listener_position},
    {"audio_listener_velocity", audio_listener_velocity},
    {"audio_listener_orientation", audio_listener_orientation},
    {"audio_emitter_position", emitterTriple<Audio_SetEmitterPosition>},
    {"audio_emitter_velocity", emitterTriple<Audio_SetEmitterVelocity>},
    {"audio_emitter_create", audio_emitter_create},
    {"audio_emitter_free", audio_emitter_free},
    {"audio_play_sound_on", audio_play_sound_on},
    {"audio_falloff_set_model", audio_falloff_set_model},
    {"audio_master_gain", audio_master_gain},
    {"audio_emitter_exists", audio_emitter_exists},
    {"audio_emitter_gain", emitterValue<Audio_SetEmitterGain>},
    {"audio_emitter_pitch", emitterValue<Audio_SetEmitterPitch>},
    {"audio_emitter_falloff", audio_emitter_falloff},
    {"audio_emitter_get_gain", idReal<Audio_GetEmitterGain>},
    {"audio_emitter_get_pitch", idReal<Audio_GetEmitterPitch>},
    {"audio_emitter_get_x", emitterComponent<Audio_GetEmitterPosition, 0>},
    {"audio_emitter_get_y", emitterComponent<Audio_GetEmitterPosition, 1>},
    {"audio_emitter_get_z", emitterComponent<Audio_GetEmitterPosition, 2>},
    {"audio_emitter_get_vx", emitterComponent<Audio_GetEmitterVelocity, 0>},
    {"audio_emitter_get_vy", emitterComponent<Audio_GetEmitterVelocity, 1>},
    {"audio_emitter_get_vz", emitterComponent<Audio_GetEmitterVelocity, 2>},
    {"audio_listener_set_position", audio_listener_set_position},
    {"audio_listener_set_velocity", audio_listener_set_velocity},
    {"audio_listener_set_orientation", audio_listener_set_orientation},
    {"audio_listener_get_data", idInt<Audio_GetListenerData>},
    {"audio_set_master_gain", audio_set_master_gain},
    {"audio_get_master_gain", idReal<Audio_GetMasterGain>},
    {"audio_emitter_get_listener_mask", audio_emitter_get_listener_mask},
    {"audio_emitter_set_listener_mask", audio_emitter_set_listener_mask},
    {"audio_get_listener_info", audio_get_listener_info},
};

}  // namespace

void Audio_InstallEmitterBuiltins() {
  // Runs after the rows have been added, as Audio_RegisterBuiltins does; otherwise there would be
  // no handler to replace.
  for (const Handler& h : kHandlers) Function_ReplaceHandler(h.name, h.handler);
}
