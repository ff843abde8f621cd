// The emitter table and the voice lists the voice code keeps right.
#include "audio/audio_emitter.h"

#include "audio/audio_voice.h"

std::vector<CAudioEmitter*> g_AudioEmitters;

void Audio_DetachVoiceFromEmitter(SAudioVoice* voice) {
  if (voice == nullptr || voice->emitter == nullptr) return;
  for (SAudioVoice*& slot : voice->emitter->voices) {
    if (slot == voice) slot = nullptr;
  }
  voice->emitter = nullptr;
}

void Audio_DetachAllEmitterVoices() {
  for (CAudioEmitter* e : g_AudioEmitters) {
    if (e == nullptr) continue;
    for (SAudioVoice* v : e->voices) {
      if (v != nullptr && v->emitter == e) v->emitter = nullptr;
    }
    e->voices.clear();
  }
}

void Audio_FreeEmitterTable() {
  Audio_DetachAllEmitterVoices();
  for (CAudioEmitter*& e : g_AudioEmitters) {
    delete e;
    e = nullptr;
  }
  g_AudioEmitters.clear();
}
