// The sync-group built-ins (audio_create_sync_group ... audio_sync_group_is_playing)
// and the two audio debug switches (audio_debug, audio_sync_group_debug).
#pragma once
#include <cstdint>

struct RValue;
struct CInstance;

// looping > 0; the group id, or -1 when its thread cannot start.
int32_t Audio_CreateSyncGroup(bool looping);
// The group's track slot for the sound, or -1 (audio off, no such sound, a
// plain sound, its audio group not loaded, no such group).
int32_t Audio_PlayInSyncGroup(int32_t syncId, int32_t soundId);
// The runner's overlay flags word becomes 16 (enable) or 0.
void Audio_SetDebug(bool enable);
// The flags word becomes 32, or 0 for id -1; the overlay shows that group.
void Audio_SetSyncGroupDebug(int32_t id);
// The sync-group page of the runner's overlay (flag 32).
void Audio_DrawSyncGroupDebug();

void F_AudioCreateSyncGroup(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_AudioDestroySyncGroup(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_AudioPlayInSyncGroup(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_AudioStartSyncGroup(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_AudioPauseSyncGroup(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_AudioResumeSyncGroup(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_AudioStopSyncGroup(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_AudioSyncGroupGetTrackPos(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_AudioSyncGroupIsPlaying(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_AudioSyncGroupDebug(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_AudioDebug(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args);
