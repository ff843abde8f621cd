// The older sound system, used by games whose options leave the
// new-audio-system bit clear: its sound table (filled from SOND and AUDO and
// by the resource built-ins at run time), wave rows whose samples play on four
// engine sources each, volume fades, and background music (".mp3" files, and
// MIDI names, which play the ".mp3" of the same name) through the MCI
// "mpegvideo" device. Main thread only.
//
// The table operations work whether or not audio is disabled; playback and
// the sound hardware do nothing (or answer false, or no sample) with -noaudio.
#pragma once
#include <cstddef>
#include <cstdint>

class ByteStream;

struct CLegacySound {
  int32_t kind = 0;            // 0 normal, 1 background music, 2 3D, 3 multimedia; -1 after clearing
  char* extension = nullptr;   // owned, with its dot (".wav", ".mp3")
  char* fileName = nullptr;    // owned; for sounds added at run time the name part of the path
  ByteStream* data = nullptr;  // the file's bytes for sounds added at run time; owned
  uint8_t preload = 1;
  int32_t effects = 0;         // stored only
  double volume = 1.0;         // 0..1
  double pan = 0.0;            // stored only
  int32_t sample = -1;         // wave row, -1 when not loaded
  const uint8_t* waveData = nullptr;  // the AUDO entry {u32 size; bytes} for sounds from the data file
  int32_t audoIndex = 0;

  CLegacySound() = default;
  ~CLegacySound();
  CLegacySound(const CLegacySound&) = delete;
  CLegacySound& operator=(const CLegacySound&) = delete;
  // Frees the texts and the data stream, forgets the sample, resets the values.
  void Clear();
};

// --- Data file readers --------------------------------------------------------
// Offsets count from the start of the file image; every entry and text is
// checked against it: a bad entry leaves no sound at its index and a line.
// SOND reader; logs "Sound_Init()\n". False only when the chunk holds no count.
bool Sound_Init(const uint8_t* chunk, uint32_t length, const uint8_t* file, size_t fileSize);
// AUDO binder; logs "Wave_Init()\n".
bool Wave_Init(const uint8_t* chunk, uint32_t length, const uint8_t* file, size_t fileSize);

// --- The table (the resource built-ins reach it through these) ---------------
int32_t Sound_Add(const char* path, int32_t kind, bool preload);  // new index, -1 on failure
bool Sound_Replace(int32_t index, const char* path, int32_t kind, bool preload);
bool Sound_Delete(int32_t index);
bool Sound_Exists(int32_t index);
int32_t Sound_Find(const char* name);      // first index of that name, -1 none
const char* Sound_GetName(int32_t index);  // "<undefined>" when none
int32_t Sound_Count();
CLegacySound* Sound_Get(int32_t index);    // null when none
int32_t Sound_GetKind(int32_t index);      // -1 when none
void Sound_Clear();
void Sound_FreeAll();  // every record, name and wave row (end of the run)

// --- Samples -----------------------------------------------------------------
bool Sound_LoadAll();  // loads the preloaded sounds; true
int32_t Sound_LoadSample(CLegacySound* sound);
int32_t Sound_GetSample(CLegacySound* sound);  // loads on first use
void Sound_ReleaseSample(CLegacySound* sound);

// --- Playback, by file name and wave row --------------------------------------
void Sound_Play(const char* fileName, int32_t sample, bool loop);
void Sound_Stop(const char* fileName, int32_t sample);
bool Sound_IsPlaying(const char* fileName, int32_t sample);
void Sound_SetVolume(int32_t sample, double volume, int32_t milliseconds);
void Sound_StopAll();
void Sound_SetMasterVolume(double volume);

// Start-up, per-frame and quit steps of the sound hardware; installed into
// g_AudioHooks by LegacySound_InstallHooks.
void LegacySound_ClearWaves();
void LegacySound_Tick();
void LegacySound_StopMusic();
void LegacySound_InstallHooks();

// The current music name, "" when none.
const char* LegacySound_MusicName();
