// Streams: Ogg files named at run time, playable like any sound. A stream is
// a CAudioSound in the stream table with id 300000 + its slot.
#pragma once
#include <cstdint>

struct RValue;
struct CInstance;

// The stream id of a new stream of the file (the save area's copy wins over
// the game's own), or -1 after a line when neither exists.
int32_t Audio_CreateStream(const char* name);
// Stops every voice of the stream at once and marks it destroyed: 1; -1 for
// an id that is no stream or names no record. The record keeps its slot.
int32_t Audio_DestroyStream(int32_t id);
bool Audio_IsStreamId(int32_t id);

// audio_create_stream(file) and audio_destroy_stream(id).
void F_AudioCreateStream(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_AudioDestroyStream(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args);
