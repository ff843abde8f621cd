// The older sound system: its sound table and readers, wave rows with their
// sound-hardware samples (one engine buffer on four engine sources), fades
// stepped once a frame, and background music through the media command
// layer's "mpegvideo" device.
#include "audio/legacy_sound.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "audio/audio_bytes.h"
#include "audio/audio_main.h"
#include "audio/audio_sound.h"
#include "audio/engine/al.h"
#include "audio/mci.h"
#include "base/byte_stream.h"
#include "base/console.h"
#include "base/file_sandbox.h"
#include "base/file_system.h"
#include "base/mem_alloc.h"

namespace {

// Nine 4-byte fields; the last starts at 0x20, so an entry ends at 32 + 4 = 36.
constexpr uint32_t kSondEntryBytes = 36;
constexpr int kSourcesPerSample = 4;

// A sound-hardware sample: one engine buffer on four sources, played in turn.
struct HardwareSample {
  ALuint buffer = 0;
  ALuint sources[kSourcesPerSample] = {};
  int next = 0;          // 0..3: the source the next play uses
  float volume = 1.0f;   // 0..1
  float delta = 0.0f;    // per-frame step of a fade
  int32_t frames = 0;    // frames left in the fade
};

// A row's position in s_waves is the number kept in CLegacySound::sample and passed to the play,
// stop and volume calls, so rows must not be moved.
struct WaveRow {
  bool inUse = false;
  int32_t kind = 0;  // the sound's kind, 3 recorded as 1
  HardwareSample* sample = nullptr;  // owned; null for music and unreadable data
};

// The position is the sound's public index. Entries can be null, for deleted sounds and for table
// entries that are empty or unreadable, so users have to test them.
std::vector<CLegacySound*> s_sounds;
std::vector<char*> s_names;  // owned texts, parallel to s_sounds
std::vector<WaveRow> s_waves;
// Set by Sound_LoadSample just before hardwareLoad reads it.
std::string s_bufferName;  // the file name engine buffers are named after

// Music: the sound layer's current name, the hardware's copy, the volume
// with its fade, and the open media file's alias number (0: none open).
std::string s_layerMusic;
// Can differ from the layer's name: playing "song.mid" leaves "song.mid" there and "song.mp3"
// here.
std::string s_hardwareMusic;
float s_musicVolume = 1.0f;
float s_musicDelta = 0.0f;
int32_t s_musicFrames = 0;
int32_t s_mediaCounter = 0;

// Takes the pointer by reference and nulls it, so a second Clear does not free the same text
// twice.
void freeText(char*& text) {
  MemFree(text);
  text = nullptr;
}

// The length test comes first; without it a text shorter than the ending would be read from before
// its start.
bool endsWithNoCase(const char* text, const char* end) {
  size_t n = std::strlen(text), m = std::strlen(end);
  return n >= m && strcasecmp(text + n - m, end) == 0;
}

// Says only that the index lies inside the table; the entry there may still be null.
bool validIndex(int32_t index) { return index >= 0 && size_t(index) < s_sounds.size(); }

// Gives null for a bad row number as well as for a row without a sample. The hardware functions
// accept null and do nothing, so callers pass the result straight on.
HardwareSample* rowSample(int32_t row) {
  if (row < 0 || size_t(row) >= s_waves.size() || !s_waves[size_t(row)].inUse) return nullptr;
  return s_waves[size_t(row)].sample;
}

void logEngineError() {
  ALenum error = alGetError();
  if (error != AL_NO_ERROR) g_OutputConsole->Output("AL Error : %08x(%d)\n", unsigned(error), int(error));
}

// --- Sound hardware --------------------------------------------------------------

// A sample over a RIFF WAVE image; none when the image is no readable PCM
// WAVE. ownCopy: the engine buffer keeps its own copy of the samples, for
// data whose owner may be freed while the buffer plays.
HardwareSample* hardwareLoad(const uint8_t* bytes, size_t size, bool ownCopy) {
  if (Audio_IsDisabled()) return nullptr;
  int32_t buffer = Audio_LoadWave(bytes, size, ownCopy);
  if (buffer == 0) {
    g_OutputConsole->Output("error on loading sfx\n");
    return nullptr;
  }
  // Checked before any source is made, so an engine error ends the load without four sources being
  // generated.
  ALenum error = alGetError();
  if (error != AL_NO_ERROR) {
    g_OutputConsole->Output("AL error on load %08x(%d)\n", unsigned(error), int(error));
    return nullptr;
  }
  auto* s = new HardwareSample();
  s->buffer = ALuint(buffer);
  alGenSources(kSourcesPerSample, s->sources);
  logEngineError();
  // All four sources share the one buffer, so overlapping plays cost no extra sample memory.
  for (ALuint source : s->sources) alSourcei(source, AL_BUFFER, ALint(s->buffer));
  alBufferSetName(s->buffer, s_bufferName.c_str());
  return s;
}

void hardwarePlay(HardwareSample* s, bool loop) {
  if (Audio_IsDisabled() || s == nullptr) return;
  // A fifth play restarts the first source: four plays of one sample at most overlap.
  ALuint source = s->sources[s->next];
  s->next = (s->next + 1) % kSourcesPerSample;
  // The gain is fixed when a play starts: volume 0.5 under a master of 0.8 gives 0.4. Only a
  // running fade in LegacySound_Tick changes it afterwards.
  alSourcef(source, AL_GAIN, s->volume * SoundHardware_GetMasterVolume());
  logEngineError();
  // Set on each play, because the source may still carry the looping flag of an earlier one.
  alSourcei(source, AL_LOOPING, loop ? 1 : 0);
  logEngineError();
  alSourcePlay(source);
  logEngineError();
}

// Stops all four sources, so each overlapping play of the sample ends together.
void hardwareStop(HardwareSample* s) {
  if (Audio_IsDisabled() || s == nullptr) return;
  for (ALuint source : s->sources) alSourceStop(source);
}

// One playing source is enough; a paused one does not count.
bool hardwarePlaying(HardwareSample* s) {
  if (Audio_IsDisabled() || s == nullptr) return false;
  for (ALuint source : s->sources) {
    ALint state = 0;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    if (state == AL_PLAYING) return true;
  }
  return false;
}

// Logs a failed command with its error text after the prefix.
bool mciSend(const std::string& command, char* reply, uint32_t replySize, const char* format, const char* name) {
  int error = Mci_SendString(command.c_str(), reply, replySize);
  if (error == kMciErrorNone) return true;
  char text[1024];
  Mci_GetErrorString(error, text, sizeof text);
  // The format has to match: two %s when a name is given, the name and then the error text, and
  // one %s when it is not.
  if (name != nullptr) {
    g_OutputConsole->Output(format, name, text);
  } else {
    g_OutputConsole->Output(format, text);
  }
  return false;
}

// Built from the counter each time, so it names the file opened last: counter 3 gives MediaFile3.
std::string mediaAlias() { return "MediaFile" + std::to_string(s_mediaCounter); }

// Scales 0..1 to the 0..1000 of the media command, so 0.25 is sent as 250. With no file open
// nothing is sent, but s_musicVolume keeps its value and openAndPlay applies it to the next file.
void setMusicVolume() {
  if (s_mediaCounter == 0) return;
  int volume = int(s_musicVolume * 1000.0f);
  std::string command = "setaudio " + mediaAlias() + " volume to " + std::to_string(volume);
  int error = Mci_SendString(command.c_str(), nullptr, 0);
  if (error != kMciErrorNone) {
    char text[1024];
    Mci_GetErrorString(error, text, sizeof text);
    g_OutputConsole->Output("error setting mp3 volume to %g(%d) - %s\n", double(s_musicVolume), volume, text);
  }
}

// A failed query gives an empty text, which matches no mode name, so callers treat it as neither
// playing nor paused.
std::string mediaMode() {
  char reply[128] = "";
  std::string command = "status " + mediaAlias() + " mode";
  if (!mciSend(command, reply, sizeof reply, "error getting mp3 status - %s\n", nullptr)) return "";
  return reply;
}

void hardwareStopMusic() {
  if (Audio_IsDisabled()) return;
  // The name is cleared before the media file is looked at, so it is gone even when the file stays
  // open below.
  s_hardwareMusic.clear();
  if (s_mediaCounter == 0) return;
  std::string mode = mediaMode();
  if (strcasecmp(mode.c_str(), "playing") != 0 && strcasecmp(mode.c_str(), "paused") != 0) {
    // Kept on purpose: a file in any other mode stays open, and the next
    // open takes the next alias number.
    return;
  }
  std::string alias = mediaAlias();
  mciSend("seek " + alias + " to start", nullptr, 0, "error stopping mp3 file seeking - %s\n", nullptr);
  mciSend("stop " + alias, nullptr, 0, "error stopping mp3 - %s\n", nullptr);
  mciSend("close " + alias, nullptr, 0, "error closing mp3 - %s\n", nullptr);
  // Reached only after the close command was sent; 0 makes setMusicVolume and the next stop skip
  // the media device.
  s_mediaCounter = 0;
}

void openAndPlay(const std::string& name, bool loop) {
  // The media device reads only through the file sandbox, so a name from
  // the root still opens only what the game may read.
  std::string path = !name.empty() && (name[0] == '\\' || name[0] == '/') ? name : GetGameFolder() + name;
  // Counted up before the alias is built, so the open command and those after it use the new
  // number.
  ++s_mediaCounter;
  std::string alias = mediaAlias();
  const char* n = name.c_str();
  // The quotes keep a path with spaces together as one word of the command.
  if (!mciSend("open \"" + path + "\" type mpegvideo alias " + alias, nullptr, 0, "error opening mp3 file %s - %s\n",
               n)) {
    return;
  }
  // The commands run in this order and the first failure skips the rest. Time format and exact
  // seeking are thus set before playback starts.
  if (!mciSend("set " + alias + " time format milliseconds", nullptr, 0,
               "error opening set file time format for %s - %s\n", n) ||
      !mciSend("set " + alias + " seek exactly on", nullptr, 0, "error opening set file seek exactly for %s - %s\n",
               n) ||
      !mciSend(loop ? "play " + alias + " repeat" : "play " + alias, nullptr, 0, "error playing file for %s - %s\n",
               n)) {
    return;
  }
  // The volume belongs to the open media file, so the kept value has to be sent again for each new
  // one.
  setMusicVolume();
}

void hardwarePlayMP3(const char* name, bool loop) {
  if (Audio_IsDisabled()) return;
  if (!s_hardwareMusic.empty()) hardwareStopMusic();
  // Stored after the stop, because hardwareStopMusic clears this name.
  s_hardwareMusic = name;
  openAndPlay(s_hardwareMusic, loop);
}

// Plays the MP3 of the same base name in place of the MIDI file: "song.mid" becomes "song.mp3".
void hardwarePlayMIDI(const char* name, bool loop) {
  if (Audio_IsDisabled()) return;
  if (!s_hardwareMusic.empty()) hardwareStopMusic();
  std::string mp3 = name;
  size_t dot = mp3.rfind('.');
  if (dot != std::string::npos) mp3.erase(dot);
  s_hardwareMusic = mp3 + ".mp3";
  openAndPlay(s_hardwareMusic, loop);
}

// Only starts a fade; a null target means the music. LegacySound_Tick does the steps. Going from
// 1.0 to 0.5 in 10 frames stores a step of -0.05. A new call replaces a running fade and starts
// from the volume reached so far. The frame count is the divisor, so the step is finite only when
// it is not 0.
void hardwareSetVolume(HardwareSample* target, float volume, int32_t ms) {
  if (Audio_IsDisabled()) return;
  int32_t frames = Audio_FramesForMs(ms);
  if (target == nullptr) {
    s_musicFrames = frames;
    s_musicDelta = (volume - s_musicVolume) / float(frames);
  } else {
    target->frames = frames;
    target->delta = (volume - target->volume) / float(frames);
  }
}

// --- Wave rows -------------------------------------------------------------------

int32_t newWaveRow(int32_t kind) {
  // Takes the lowest free row, or appends one. Appending can move the vector's storage, so a
  // WaveRow reference taken before this call must not be used after it.
  size_t row = 0;
  while (row < s_waves.size() && s_waves[row].inUse) ++row;
  if (row == s_waves.size()) s_waves.emplace_back();
  s_waves[row].inUse = true;
  // Kind 3 becomes 1 here, which makes Sound_SetVolume treat both as music.
  s_waves[row].kind = kind == 3 ? 1 : kind;
  s_waves[row].sample = nullptr;
  return int32_t(row);
}

// Rows without a sample are fine here, since deleting null does nothing. Row numbers already held
// by sounds are not reset.
void freeWaves() {
  for (WaveRow& w : s_waves) delete w.sample;
  s_waves.clear();
}

// --- Records ---------------------------------------------------------------------

CLegacySound* readSondEntry(const uint8_t* file, size_t fileSize, uint32_t index, uint32_t offset, char** name) {
  *name = nullptr;
  // Added in 64 bits, because a 32-bit sum could wrap: offset 4294967280 plus 36 would become 20
  // and pass the test.
  if (uint64_t(offset) + kSondEntryBytes > fileSize) {
    g_OutputConsole->Output("Sound: SOND entry %u at offset %u runs past the end of the file (%zu bytes)\n", index,
                            offset, fileSize);
    return nullptr;
  }
  const uint8_t* e = file + offset;
  const uint32_t textOffsets[3] = {AudioBytes_U32(e + 0x00), AudioBytes_U32(e + 0x08), AudioBytes_U32(e + 0x0c)};
  const char* texts[3] = {};
  // All three texts are resolved before the record is allocated, so a bad offset can return at
  // once with nothing to free. Offset 0 means there is no text and is no error.
  for (int t = 0; t < 3; ++t) {
    if (textOffsets[t] == 0) continue;
    texts[t] = AudioBytes_Text(file, fileSize, textOffsets[t]);
    if (texts[t] == nullptr) {
      g_OutputConsole->Output("Sound: SOND entry %u names a text outside the file (offset %u)\n", index,
                              textOffsets[t]);
      return nullptr;
    }
  }
  auto* s = new CLegacySound();
  s->Clear();
  s->kind = int32_t(AudioBytes_U32(e + 0x04));
  s->extension = AudioBytes_CopyText(texts[1]);
  s->fileName = AudioBytes_CopyText(texts[2]);
  s->effects = int32_t(AudioBytes_U32(e + 0x10));
  s->volume = double(AudioBytes_F32(e + 0x14));
  s->pan = double(AudioBytes_F32(e + 0x18));
  // Any non-zero value in the file is stored as 1.
  s->preload = AudioBytes_U32(e + 0x1c) != 0 ? 1 : 0;
  s->audoIndex = int32_t(AudioBytes_U32(e + 0x20));
  *name = AudioBytes_CopyText(texts[0]);
  return s;
}

// Fills a cleared record from a file; false when the file cannot be read.
bool addFromFile(CLegacySound* s, const char* path, int32_t kind, bool preload) {
  s->Clear();
  auto* data = new ByteStream();
  if (path == nullptr || !data->LoadFile(path, 0)) {
    // Until it is handed to the record the stream belongs to this function, so a failed load must
    // release it here. A null path never reaches LoadFile.
    data->Delete();
    return false;
  }
  s->extension = Filename_Ext(path);
  s->fileName = Filename_Name(path);
  s->data = data;
  s->kind = kind;
  s->preload = preload ? 1 : 0;
  // Comes last because Sound_LoadSample reads the kind, extension and data set above.
  if (preload) Sound_LoadSample(s);
  return true;
}

}  // namespace

CLegacySound::~CLegacySound() { Clear(); }

// Frees what the record owns and restores the defaults; it serves both new records and the
// destructor. The wave row is not freed: only its number is forgotten.
void CLegacySound::Clear() {
  freeText(extension);
  freeText(fileName);
  if (data != nullptr) data->Delete();
  data = nullptr;
  kind = -1;
  preload = 1;
  effects = 0;
  volume = 1.0;
  pan = 0.0;
  sample = -1;
  // Only nulled, not freed: the record merely points at these bytes.
  waveData = nullptr;
  audoIndex = 0;
}

// The chunk holds a count and then one 4-byte offset per sound. The count is checked before the
// old table is cleared, so a bad chunk leaves the existing sounds in place.
bool Sound_Init(const uint8_t* chunk, uint32_t length, const uint8_t* file, size_t fileSize) {
  g_StartupConsole->Output("Sound_Init()\n");
  uint32_t n = 0;
  if (!Audio_TableCount(chunk, length, "SOND", &n)) return false;
  Sound_Clear();
  s_sounds.assign(n, nullptr);
  s_names.assign(n, nullptr);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t offset = AudioBytes_U32(chunk + 4 + 4 * i);
    // Offset 0 and an unreadable entry both leave a null slot, so later sounds keep their index
    // and the call still succeeds.
    if (offset != 0) s_sounds[i] = readSondEntry(file, fileSize, i, offset, &s_names[i]);
  }
  return true;
}

// Has to follow Sound_Init, since it fills waveData in the records made there from each record's
// audoIndex. Those bytes must outlive the sounds, as hardwareLoad is told not to copy them.
bool Wave_Init(const uint8_t* chunk, uint32_t length, const uint8_t* file, size_t fileSize) {
  g_StartupConsole->Output("Wave_Init()\n");
  uint32_t n = 0;
  if (!Audio_TableCount(chunk, length, "AUDO", &n)) return false;
  for (size_t i = 0; i < s_sounds.size(); ++i) {
    if (CLegacySound* s = s_sounds[i]) s->waveData = Audio_WaveEntry(chunk, n, file, fileSize, s->audoIndex, i);
  }
  return true;
}

int32_t Sound_Add(const char* path, int32_t kind, bool preload) {
  // Record and name are pushed together to keep the two tables parallel. When the file cannot be
  // read the result is -1, and the cleared record keeps its place at the end.
  s_sounds.push_back(new CLegacySound());
  s_names.push_back(AudioBytes_CopyText(path));
  if (!addFromFile(s_sounds.back(), path, kind, preload)) return -1;
  return int32_t(s_sounds.size() - 1);
}

// Swaps the record but keeps the index and the name in s_names, so code that refers to the sound
// by either still finds it.
bool Sound_Replace(int32_t index, const char* path, int32_t kind, bool preload) {
  if (!validIndex(index)) return false;
  // The old record's wave row and its engine objects stay: a sample still
  // playing keeps its own copy of the samples.
  delete s_sounds[size_t(index)];
  s_sounds[size_t(index)] = new CLegacySound();
  return addFromFile(s_sounds[size_t(index)], path, kind, preload);
}

// Empties the slot without erasing it, because erasing would shift the index of each later sound.
bool Sound_Delete(int32_t index) {
  if (!validIndex(index) || s_sounds[size_t(index)] == nullptr) return false;
  delete s_sounds[size_t(index)];
  s_sounds[size_t(index)] = nullptr;
  freeText(s_names[size_t(index)]);
  return true;
}

bool Sound_Exists(int32_t index) { return Sound_Get(index) != nullptr; }

// Compares exactly, including case, and returns the first match from the front of the table;
// deleted sounds are passed over.
int32_t Sound_Find(const char* name) {
  if (name == nullptr) return -1;
  for (size_t i = 0; i < s_sounds.size(); ++i) {
    if (s_sounds[i] != nullptr && s_names[i] != nullptr && std::strcmp(s_names[i], name) == 0) return int32_t(i);
  }
  return -1;
}

// The text still belongs to the table, so the pointer is good only until the sound is deleted or
// the table cleared.
const char* Sound_GetName(int32_t index) {
  if (!validIndex(index) || s_sounds[size_t(index)] == nullptr || s_names[size_t(index)] == nullptr) {
    return "<undefined>";
  }
  return s_names[size_t(index)];
}

// Counts empty slots too, which makes it a loop bound over indices and not the number of existing
// sounds.
int32_t Sound_Count() { return int32_t(s_sounds.size()); }

CLegacySound* Sound_Get(int32_t index) { return validIndex(index) ? s_sounds[size_t(index)] : nullptr; }

int32_t Sound_GetKind(int32_t index) {
  CLegacySound* s = Sound_Get(index);
  return s != nullptr ? s->kind : -1;
}

void Sound_Clear() {
  for (CLegacySound*& s : s_sounds) {
    delete s;
    s = nullptr;
  }
  for (char*& name : s_names) freeText(name);
  s_sounds.clear();
  s_names.clear();
}

void Sound_FreeAll() {
  Sound_Clear();
  freeWaves();
  // A media file that had stopped by itself is still open.
  Mci_CloseAll();
  // With every media file closed, alias numbers can start again from 1.
  s_mediaCounter = 0;
}

// Belongs after Wave_Init, because a table sound without its waveData has nothing to build a
// sample from.
bool Sound_LoadAll() {
  for (CLegacySound* s : s_sounds) {
    if (s != nullptr && s->preload) Sound_LoadSample(s);
  }
  return true;
}

int32_t Sound_LoadSample(CLegacySound* s) {
  if (s == nullptr) return -1;
  s_bufferName = s->fileName != nullptr ? s->fileName : "";
  const char* ext = s->extension != nullptr ? s->extension : "";
  // Tested first, so an MP3 is never handed to the WAVE loader unless its kind is 0. Only the
  // first four characters of the extension count.
  if (s->kind != 0 && strncasecmp(ext, ".mp3", 4) == 0) {
    s->sample = newWaveRow(s->kind);  // music: no sample
  } else if (s->kind >= 0 && s->kind <= 2) {
    // Bytes from the data file win over a loaded file. They start with a 4-byte length, so the
    // WAVE image begins 4 bytes in.
    if (s->waveData != nullptr) {
      s->sample = newWaveRow(s->kind);
      WaveRow& row = s_waves[size_t(s->sample)];
      // Kept on purpose: a data-file WAVE of kind 1 gets no sample and plays nothing.
      if (row.kind != 1) row.sample = hardwareLoad(s->waveData + 4, AudioBytes_U32(s->waveData), false);
    } else if (s->data != nullptr) {
      s->sample = newWaveRow(s->kind);
      // The engine gets its own copy here, because Clear frees the stream when the sound is
      // replaced or deleted, perhaps in the middle of a play.
      s_waves[size_t(s->sample)].sample = hardwareLoad(s->data->GetData(), s->data->GetSize(), true);
    }
  } else if (s->kind == 3) {
    s->sample = newWaveRow(3);
  }
  // Hands the sound's own volume to the new row. For a row of kind 1 this acts on the shared music
  // volume.
  if (s->sample >= 0) Sound_SetVolume(s->sample, s->volume, 0);
  return s->sample;
}

// Builds the sample on first use. If loading made no row, the number stays -1 and the next call
// tries again.
int32_t Sound_GetSample(CLegacySound* s) {
  if (s == nullptr) return -1;
  if (s->sample < 0) Sound_LoadSample(s);
  return s->sample;
}

// Forgets the row number only; the row and its sources stay, and the next Sound_GetSample builds a
// new row.
void Sound_ReleaseSample(CLegacySound* s) {
  if (s != nullptr) s->sample = -1;
}

// The file name's ending decides: .mp3, .mid and .midi go to the music player and the sample
// number is ignored. Anything else plays the sample, or nothing when the row has none.
void Sound_Play(const char* fileName, int32_t sample, bool loop) {
  if (Audio_IsDisabled()) return;
  const char* name = fileName != nullptr ? fileName : "";
  if (endsWithNoCase(name, ".mp3")) {
    s_layerMusic = name;
    hardwarePlayMP3(name, loop);
  } else if (endsWithNoCase(name, ".mid") || endsWithNoCase(name, ".midi")) {
    s_layerMusic = name;
    hardwarePlayMIDI(name, loop);
  } else if (HardwareSample* s = rowSample(sample)) {
    hardwarePlay(s, loop);
  }
}

// The music is stopped only when the name equals the one given to Sound_Play, case included; any
// other name stops the sample in that row.
void Sound_Stop(const char* fileName, int32_t sample) {
  if (Audio_IsDisabled()) return;
  if (fileName != nullptr && !s_layerMusic.empty() && s_layerMusic == fileName) {
    hardwareStopMusic();
    s_layerMusic.clear();
  } else {
    hardwareStop(rowSample(sample));
  }
}

bool Sound_IsPlaying(const char* fileName, int32_t sample) {
  if (Audio_IsDisabled()) return false;
  if (fileName != nullptr && !s_layerMusic.empty() && s_layerMusic == fileName) {
    return strcasecmp(mediaMode().c_str(), "playing") == 0;
  }
  return hardwarePlaying(rowSample(sample));
}

void Sound_SetVolume(int32_t sample, double volume, int32_t milliseconds) {
  if (sample < 0 || size_t(sample) >= s_waves.size() || !s_waves[size_t(sample)].inUse) return;
  const WaveRow& row = s_waves[size_t(sample)];
  // Music has one volume shared by all its rows, so the fade goes to the music and not to this
  // row.
  if (row.kind == 1) {
    hardwareSetVolume(nullptr, float(volume), milliseconds);
  } else if (row.sample != nullptr) {
    hardwareSetVolume(row.sample, float(volume), milliseconds);
  }
}

void Sound_StopAll() {
  if (Audio_IsDisabled()) return;
  for (const WaveRow& w : s_waves) hardwareStop(w.sample);
  hardwareStopMusic();
}

void Sound_SetMasterVolume(double volume) {
  if (Audio_IsDisabled()) return;
  SoundHardware_SetMasterVolume(float(volume));
}

void LegacySound_ClearWaves() {
  freeWaves();
  s_layerMusic.clear();
  s_hardwareMusic.clear();
  s_musicVolume = 1.0f;
  s_musicDelta = 0.0f;
  // Ends a running music fade; otherwise the next tick would go on stepping the volume just reset.
  s_musicFrames = 0;
}

// Moves each running fade one step, so it must be called once a frame for fades to last as long as
// asked. A sample at 1.0 with a step of -0.05 and 10 frames left ends at 0.5 after ten calls.
void LegacySound_Tick() {
  if (Audio_IsDisabled()) return;
  Audio_CheckError("SoundHardware::Tick");
  float master = SoundHardware_GetMasterVolume();
  for (WaveRow& w : s_waves) {
    HardwareSample* s = w.sample;
    if (!w.inUse || s == nullptr || s->frames <= 0) continue;
    float v = s->volume + s->delta;
    // Keeps the volume within 0..1, also when a target lies outside that range.
    s->volume = v < 0 ? 0 : (v > 1 ? 1 : v);
    --s->frames;
    for (ALuint source : s->sources) {
      ALint state = 0;
      alGetSourcei(source, AL_SOURCE_STATE, &state);
      // Sources that are not playing are passed over; hardwarePlay gives them the current volume
      // when they next start.
      if (state == AL_PLAYING) alSourcef(source, AL_GAIN, master * s->volume);
    }
  }
  if (s_musicFrames > 0) {
    --s_musicFrames;
    s_musicVolume += s_musicDelta;
    setMusicVolume();
  }
}

// Clears the layer's name after the hardware's, so Sound_Stop and Sound_IsPlaying no longer take
// that file name for music.
void LegacySound_StopMusic() {
  hardwareStopMusic();
  s_layerMusic.clear();
}

// Registers the media devices and hands three functions to the shared hook table, through which
// they can be called without naming this module.
void LegacySound_InstallHooks() {
  Mci_InstallDefaultDevices();
  g_AudioHooks.legacyClearWaves = LegacySound_ClearWaves;
  g_AudioHooks.legacyTick = LegacySound_Tick;
  g_AudioHooks.legacyStopMusic = LegacySound_StopMusic;
}

// Empty when no music is set. The pointer reaches into s_hardwareMusic, so a later play or stop
// can make it invalid.
const char* LegacySound_MusicName() { return s_hardwareMusic.c_str(); }
