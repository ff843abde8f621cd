// Loading and unloading audio groups while the game runs. A group above 0
// keeps its AUDO chunk in "audiogroup%d.dat" beside the game: loading reads
// the whole file, binds the group's sounds into it and prepares them on the
// group's loader thread; the audio tick sees the thread finish, marks the
// group loaded and posts event 72. Unloading stops the group's voices softly
// and a later tick frees the engine buffers and the image once nothing
// plays from them.
#pragma once
#include <cstdint>

// audio_group_load: false for group 0, an unknown or empty group, a group
// that is not unloaded, or a file that is missing or malformed (after its line).
bool AudioGroup_Start(int32_t group);
// audio_group_unload: false unless the group is loaded.
bool AudioGroup_Unload(int32_t group);
// 100 for group 0 and loaded groups; the loader's whole percent while loading; else 0.
int32_t AudioGroup_Progress(int32_t group);
void AudioGroup_SetGain(int32_t group, float gain, int32_t milliseconds);
// The group step of the audio tick (main thread).
void AudioGroup_Tick();

// The tick's group step, and the load and unload built-ins.
void AudioGroup_InstallHooks();
void AudioGroup_InstallBuiltins();
