// Buffer sounds and play queues. A buffer sound plays bytes that game code
// wrote into a byte buffer, in place: its engine buffer points into the byte
// buffer, whose in-use count keeps it from being deleted or resized while the
// sound exists. A play queue chains such segments on one voice; each segment
// that has played is freed and reported with event 74 so that the game can
// refill its byte buffer. Main thread only.
#pragma once
#include <cstdint>

struct SAudioVoice;

// audio_create_buffer_sound: the sound id (100000 + slot) or -1.
int32_t Audio_CreateBufferSound(int32_t bufferId, int32_t format, int32_t rate, int32_t offset, int32_t length,
                                int32_t channels);
// 1, or 0 when the id is not a live buffer sound or is a segment still
// queued on a play queue; its voices stop at once.
int32_t Audio_FreeBufferSound(int32_t soundId);
// audio_create_play_queue: the queue id (200000 + slot) or -1.
int32_t Audio_CreatePlayQueue(int32_t format, int32_t rate, int32_t channels);
// audio_queue_sound: the queue's voice id or -1.
int32_t Audio_QueueSound(int32_t queueId, int32_t bufferId, int32_t offset, int32_t length);
// 1, or 0 when the id is not a live queue; every queued segment is reported
// with "queue_shutdown" 1.
int32_t Audio_FreePlayQueue(int32_t queueId);
// Frees the segments the voice's source has played, each with an event 74
// when the voice plays a queue and post is set.
void Audio_FinishQueueBuffers(SAudioVoice* voice, int32_t queueId, bool shutdown, bool post = true);
// The queue step of the audio tick.
void Audio_TickQueues();

// The tick's queue step and the voice release hook; the built-ins.
void Audio_InstallBufferSoundHooks();
void Audio_InstallBufferSoundBuiltins();
