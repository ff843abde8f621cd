// The sound front end's records: every playable sound of the new audio system
// is a CAudioSound, held in one of four tables that share one id space
// (assets from 0, buffer sounds from 100000, play queues from 200000, streams
// from 300000; voice ids start at 400001 and are never sound ids).
//
// The chunk readers take the chunk payload and its length, and the whole
// image of the file that holds the chunk with its size: offsets inside the
// payload count from the image start, and every offset, count and text is
// checked against the image. A bad entry means no sound at that index and a
// line on the debug console; the load itself goes on.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct SAudioVoice;

constexpr int32_t kAudioBufferSoundBase = 100000;
constexpr int32_t kAudioQueueBase = 200000;
constexpr int32_t kAudioStreamBase = 300000;
constexpr int32_t kAudioVoiceBase = 400000;

struct CAudioSound {
  CAudioSound() = default;
  ~CAudioSound();  // frees the texts and deletes the engine buffer when it still names one
  CAudioSound(const CAudioSound&) = delete;
  CAudioSound& operator=(const CAudioSound&) = delete;

  char* fileName = nullptr;        // owned (MemAlloc); streams: their resolved path
  float gain = 1.0f;               // 0..1
  float pitch = 1.0f;
  const uint8_t* waveData = nullptr;  // the AUDO entry {u32 size; bytes}, inside a loaded image; size checked at bind
  int32_t byteBuffer = 0;          // buffer sounds: the byte buffer's id
  int32_t audoIndex = 0;
  int32_t engineBuffer = -1;       // -1 or 0: none
  float gainDelta = 0.0f;          // per-frame step of a gain fade
  int32_t fadeFrames = 0;          // frames left in the fade; 0 none
  uint8_t streamed = 0;
  uint8_t compressed = 0;
  uint8_t decodeOnLoad = 0;
  uint8_t destroyed = 0;           // streams only
  const uint8_t* oggData = nullptr;
  int32_t oggSize = 0;
  char* resolvedPath = nullptr;    // owned; streamed sounds, found at first play
  float length = 0.0f;             // seconds; -1 not yet known
  int32_t sampleRate = 0;
  int32_t channels = 1;
  int64_t totalFrames = 0;
  float startOffset = 0.0f;        // seconds; where a new play begins
  int32_t group = 0;
  int32_t queueFormat = 0;         // play queues: buffer_u8 (1) or buffer_s16 (4)
  int32_t queueChannels = 0;       // play queues: 0 mono, 1 stereo, 2 3D
  SAudioVoice* queueVoice = nullptr;  // play queues: their voice; a queued segment: the voice it waits on
  uint8_t isQueue = 0;
};

// The four tables; a slot may be null. The asset table has a parallel table
// of owned names (MemAlloc'd texts; null for an empty entry).
extern std::vector<CAudioSound*> g_AudioAssets;
extern std::vector<char*> g_AudioAssetNames;
extern std::vector<CAudioSound*> g_AudioBufferSounds;
extern std::vector<CAudioSound*> g_AudioQueues;
extern std::vector<CAudioSound*> g_AudioStreams;

// The record of any sound id, or null (a destroyed stream resolves to null).
CAudioSound* Audio_GetSound(int32_t id);

// SOND reader of the new audio system; logs "Audio_Load()\n" on the quiet
// console. False only when the chunk cannot hold its count.
bool Audio_Load(const uint8_t* chunk, uint32_t length, const uint8_t* file, size_t fileSize);
// AUDO binder for one group's file; logs "Audio_WAVs()\n" on the quiet console.
bool Audio_WAVs(const uint8_t* chunk, uint32_t length, const uint8_t* file, size_t fileSize, int32_t group);
// AGRP reader: builds the audio group table; logs "AudioGroup_Load()\n" on the quiet console.
bool AudioGroup_Load(const uint8_t* chunk, uint32_t length, const uint8_t* file, size_t fileSize);

// The count of an offset table at the start of a chunk (SOND, AUDO, AGRP),
// cut to the entries that lie inside the chunk (with a line naming the
// chunk). False when the chunk cannot hold the count itself.
bool Audio_TableCount(const uint8_t* chunk, uint32_t length, const char* tag, uint32_t* count);
// The AUDO entry {u32 size; bytes} at an index of the chunk's table of count
// offsets, checked against the file: null when the offset is 0, and null
// after a line naming the sound when the index or the entry lies outside.
const uint8_t* Audio_WaveEntry(const uint8_t* chunk, uint32_t count, const uint8_t* file, size_t fileSize,
                               int32_t audoIndex, size_t sound);

// Places the assets into their groups and prepares the sounds of group 0.
void Audio_Prepare();
// Prepares one sound when it belongs to the group (start-up and group loaders).
void Audio_PrepareSound(CAudioSound* sound, int32_t group);

// A new engine buffer over the samples of a RIFF WAVE image, or 0 when the
// image does not parse. Without ownCopy the samples are not copied: the
// image must outlive the buffer; with it the buffer owns a copy.
int32_t Audio_LoadWave(const uint8_t* data, size_t size, bool ownCopy = false);

int32_t Audio_FindSound(const char* name);  // the last asset of that name, -1 none
const char* Audio_GetName(int32_t id);      // "<undefined>" when none
int32_t Audio_SoundCount();
const char* Audio_SoundNameAt(int32_t index);  // null when none
bool Audio_Exists(int32_t id);
int32_t Audio_GetType(int32_t id);  // 1 streamed, 0 not, -1 no sound

// Frees every record of the four tables and the name table (audio shutdown).
void Audio_FreeSoundTables();
