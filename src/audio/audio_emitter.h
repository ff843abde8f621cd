// Emitters: positioned sources that the voices played on them follow. The
// emitter operations are built with the emitter and listener code; the voice
// code needs the record and the table to keep the voice lists right.
#pragma once
#include <cstdint>
#include <vector>

struct SAudioVoice;

struct CAudioEmitter {
  float position[3] = {0, 0, 0};
  float velocity[3] = {0, 0, 0};
  uint8_t active = 0;
  float falloffReference = 100.0f;
  float falloffMax = 100000.0f;
  float falloffFactor = 1.0f;
  float gain = 1.0f;
  float pitch = 1.0f;
  int32_t listenerMask = 1;
  std::vector<SAudioVoice*> voices;  // voices playing on it; a slot may be null
};

// The emitter id is the index; a slot may be null.
extern std::vector<CAudioEmitter*> g_AudioEmitters;

// Takes the voice out of its emitter's list and clears its emitter link.
void Audio_DetachVoiceFromEmitter(SAudioVoice* voice);
// Empties every emitter's voice list and clears the links of those voices.
void Audio_DetachAllEmitterVoices();
// Frees every emitter record (audio shutdown).
void Audio_FreeEmitterTable();
