// The sound table, the SOND, AUDO and AGRP readers of the new audio system,
// the preparation of sounds into engine buffers and the RIFF WAVE reader.
#include "audio/audio_sound.h"

#include <cstring>

#include "audio/audio_bytes.h"
#include "audio/audio_group.h"
#include "audio/audio_main.h"
#include "audio/audio_voice.h"
#include "audio/engine/al.h"
#include "base/console.h"
#include "base/mem_alloc.h"

// Reads the sound chunks of a game file into records and turns their bytes into what playback
// needs. Audio_Load creates the records, AudioGroup_Load the groups, Audio_WAVs points each record
// at its data, and Audio_Prepare makes engine buffers or Ogg pointers from it. Groups must exist
// before the data is bound, or every sound is put in group 0. Records point into the file image
// without copying it, so the image must outlive them. One id space covers the tables: assets count
// from 0 and the others from their own bases.
std::vector<CAudioSound*> g_AudioAssets;
std::vector<char*> g_AudioAssetNames;
std::vector<CAudioSound*> g_AudioBufferSounds;
std::vector<CAudioSound*> g_AudioQueues;
std::vector<CAudioSound*> g_AudioStreams;

namespace {

// The last field read, at 0x20, is four bytes long and so ends at byte 36.
constexpr uint32_t kSondEntryBytes = 36;

// Low byte first: the bytes 0x44 0xAC give 0xAC44, which is 44100.
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

void freeText(char*& text) {
  MemFree(text);
  text = nullptr;
}

void freeTable(std::vector<CAudioSound*>& table) {
  for (CAudioSound*& s : table) {
    delete s;
    s = nullptr;
  }
  table.clear();
  table.shrink_to_fit();
}

// Reads one SOND entry into a new record; null (after a line) when the entry
// or its texts lie outside the file.
CAudioSound* readSondEntry(const uint8_t* file, size_t fileSize, uint32_t index, uint32_t offset, char** name) {
  *name = nullptr;
  // Added in 64 bits, because in 32 bits an offset of 0xFFFFFFF0 plus 36 would wrap to 20 and
  // pass.
  if (uint64_t(offset) + kSondEntryBytes > fileSize) {
    g_OutputConsole->Output("Audio: SOND entry %u at offset %u runs past the end of the file (%zu bytes)\n", index,
                            offset, fileSize);
    return nullptr;
  }
  const uint8_t* e = file + offset;
  uint32_t nameOffset = AudioBytes_U32(e + 0x00);
  uint32_t fileNameOffset = AudioBytes_U32(e + 0x0c);
  const char* nameText = nameOffset != 0 ? AudioBytes_Text(file, fileSize, nameOffset) : nullptr;
  const char* fileNameText = fileNameOffset != 0 ? AudioBytes_Text(file, fileSize, fileNameOffset) : nullptr;
  // An offset of zero means no text and is accepted; only a nonzero offset that leads nowhere
  // rejects the entry. No record exists yet, so there is nothing to free.
  if ((nameOffset != 0 && nameText == nullptr) || (fileNameOffset != 0 && fileNameText == nullptr)) {
    g_OutputConsole->Output("Audio: SOND entry %u names a text outside the file (name %u, file name %u)\n", index,
                            nameOffset, fileNameOffset);
    return nullptr;
  }
  auto* s = new CAudioSound();
  s->fileName = AudioBytes_CopyText(fileNameText);
  s->gain = AudioBytes_F32(e + 0x14);
  s->pitch = 1.0f;
  s->group = int32_t(AudioBytes_U32(e + 0x1c));
  s->audoIndex = int32_t(AudioBytes_U32(e + 0x20));
  s->waveData = nullptr;
  s->engineBuffer = 0;
  s->fadeFrames = 0;
  s->length = -1.0f;
  s->sampleRate = 0;
  s->channels = 1;
  s->startOffset = 0.0f;
  uint32_t kind = AudioBytes_U32(e + 0x04);
  // These kinds set both flags. Audio_PrepareSound tests streamed first, so for them compressed
  // does not lead to an Ogg pointer there.
  if (kind >= 1 && kind <= 100) {
    s->streamed = 1;
    s->compressed = 1;
  } else if (kind == 102) {
    s->compressed = 1;
  } else if (kind == 103) {
    s->decodeOnLoad = 1;
  }
  // 0, 101 and any other kind of 100 or more: a plain sound.
  *name = AudioBytes_CopyText(nameText);
  return s;
}

// The engine format of a PCM layout, 0 when the engine has none.
ALenum waveFormat(int channels, int bits) {
  if (channels == 1 && bits == 16) return AL_FORMAT_MONO16;
  if (channels == 1 && bits == 8) return AL_FORMAT_MONO8;
  if (channels == 2 && bits == 16) return AL_FORMAT_STEREO16;
  if (channels == 2 && bits == 8) return AL_FORMAT_STEREO8;
  return 0;
}

// Reads through an image: every read checks that enough bytes are left.
struct WaveCursor {
  const uint8_t* at;
  size_t left;
  bool take(size_t n, const uint8_t** p) {
    // A refused read moves nothing and leaves the caller's pointer unset, so the result has to be
    // tested before the pointer is used.
    if (left < n) return false;
    *p = at;
    at += n;
    left -= n;
    return true;
  }
  bool skip(size_t n) {
    const uint8_t* p;
    return take(n, &p);
  }
};

}  // namespace

bool Audio_TableCount(const uint8_t* chunk, uint32_t length, const char* tag, uint32_t* count) {
  if (chunk == nullptr || length < 4) {
    g_OutputConsole->Output("Audio: %s chunk of %u bytes holds no count\n", tag, length);
    return false;
  }
  uint32_t n = AudioBytes_U32(chunk);
  // The chunk is a four-byte count followed by four-byte offsets: 44 bytes hold 10, so a count of
  // 12 is cut to 10. The callers can then read each offset without a further check.
  uint32_t fits = (length - 4) / 4;
  if (n > fits) {
    g_OutputConsole->Output("Audio: %s counts %u entries but holds %u; the rest are skipped\n", tag, n, fits);
    n = fits;
  }
  *count = n;
  return true;
}

const uint8_t* Audio_WaveEntry(const uint8_t* chunk, uint32_t count, const uint8_t* file, size_t fileSize,
                               int32_t audoIndex, size_t sound) {
  // The sign is tested before the cast, which would turn -1 into a huge index.
  if (audoIndex < 0 || uint32_t(audoIndex) >= count) {
    g_OutputConsole->Output("Audio: sound %zu asks for AUDO entry %d of %u\n", sound, audoIndex, count);
    return nullptr;
  }
  // The offsets start after the count, so entry 3 is read at byte 16. A zero offset marks an
  // absent entry and is passed over without a message.
  uint32_t offset = AudioBytes_U32(chunk + 4 + 4 * uint32_t(audoIndex));
  if (offset == 0) return nullptr;
  // The first half makes sure the length word itself can be read before the second half uses it.
  if (uint64_t(offset) + 4 > fileSize || uint64_t(offset) + 4 + AudioBytes_U32(file + offset) > fileSize) {
    g_OutputConsole->Output("Audio: AUDO entry %d of sound %zu at offset %u runs past the end of the file (%zu bytes)\n",
                            audoIndex, sound, offset, fileSize);
    return nullptr;
  }
  // Points at the length word, not the data; users read the size here and add 4.
  return file + offset;
}

// The copy belongs to the caller and is released with MemFree; a null text stays null.
char* AudioBytes_CopyText(const char* text) {
  if (text == nullptr) return nullptr;
  size_t n = std::strlen(text);
  auto* copy = static_cast<char*>(QB_ALLOC(uint32_t(n + 1)));
  std::memcpy(copy, text, n + 1);
  return copy;
}

// Frees only what the record owns. The wave and Ogg pointers lead into a file image and are left
// alone.
CAudioSound::~CAudioSound() {
  freeText(fileName);
  freeText(resolvedPath);
  if (engineBuffer > 0 && alIsBuffer(ALuint(engineBuffer))) {
    ALuint id = ALuint(engineBuffer);
    alDeleteBuffers(1, &id);
  }
}

CAudioSound* Audio_GetSound(int32_t id) {
  // Each range is tried in turn, and an id outside all of them gives null.
  if (id >= 0 && size_t(id) < g_AudioAssets.size()) return g_AudioAssets[size_t(id)];
  // Subtracted in 64 bits, so a very negative id cannot overflow.
  int64_t i = int64_t(id) - kAudioBufferSoundBase;
  if (i >= 0 && size_t(i) < g_AudioBufferSounds.size()) return g_AudioBufferSounds[size_t(i)];
  i = int64_t(id) - kAudioQueueBase;
  if (i >= 0 && size_t(i) < g_AudioQueues.size()) return g_AudioQueues[size_t(i)];
  i = int64_t(id) - kAudioStreamBase;
  if (i >= 0 && size_t(i) < g_AudioStreams.size()) {
    CAudioSound* s = g_AudioStreams[size_t(i)];
    // A destroyed stream can still hold its slot, but lookups treat it as gone.
    return s != nullptr && !s->destroyed ? s : nullptr;
  }
  return nullptr;
}

bool Audio_Load(const uint8_t* chunk, uint32_t length, const uint8_t* file, size_t fileSize) {
  g_StartupConsole->Output("Audio_Load()\n");
  if (Audio_IsDisabled()) return true;  // -noaudio: the tables stay empty
  uint32_t n = 0;
  if (!Audio_TableCount(chunk, length, "SOND", &n)) return false;
  for (CAudioSound* s : g_AudioAssets) delete s;
  for (char* name : g_AudioAssetNames) MemFree(name);
  // The index is the sound id, so an absent or malformed entry leaves a null slot and does not
  // shift the ones behind it.
  g_AudioAssets.assign(n, nullptr);
  g_AudioAssetNames.assign(n, nullptr);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t offset = AudioBytes_U32(chunk + 4 + 4 * i);
    if (offset == 0) continue;
    g_AudioAssets[i] = readSondEntry(file, fileSize, i, offset, &g_AudioAssetNames[i]);
  }
  return true;
}

bool Audio_WAVs(const uint8_t* chunk, uint32_t length, const uint8_t* file, size_t fileSize, int32_t group) {
  g_StartupConsole->Output("Audio_WAVs()\n");
  if (Audio_IsDisabled()) return true;  // -noaudio: the tables stay empty
  uint32_t n = 0;
  if (!Audio_TableCount(chunk, length, "AUDO", &n)) return false;
  bool noGroups = !AudioGroup_HasGroups();
  for (size_t i = 0; i < g_AudioAssets.size(); ++i) {
    CAudioSound* s = g_AudioAssets[i];
    if (s == nullptr) continue;
    // Without a group table every sound belongs to group 0, so binding that group reaches them
    // all.
    if (noGroups) s->group = 0;
    // Sounds of other groups are skipped, because their data lies in a different image.
    if (s->group != group) continue;
    // A bad index or entry leaves the sound without data, so preparation skips it.
    s->waveData = Audio_WaveEntry(chunk, n, file, fileSize, s->audoIndex, i);
  }
  return true;
}

bool AudioGroup_Load(const uint8_t* chunk, uint32_t length, const uint8_t* file, size_t fileSize) {
  g_StartupConsole->Output("AudioGroup_Load()\n");
  if (Audio_IsDisabled()) return true;  // -noaudio: the tables stay empty
  uint32_t n = 0;
  if (!Audio_TableCount(chunk, length, "AGRP", &n)) return false;
  AudioGroup_CreateTable(int32_t(n));
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t offset = AudioBytes_U32(chunk + 4 + 4 * i);
    const char* name = nullptr;
    // The entry is an offset to a word that is itself the offset of the name, so the word is
    // checked before it is followed.
    if (offset != 0 && uint64_t(offset) + 4 <= fileSize) name = AudioBytes_Text(file, fileSize, AudioBytes_U32(file + offset));
    if (name == nullptr) {
      g_OutputConsole->Output("Audio: AGRP entry %u at offset %u has no name inside the file\n", i, offset);
      // The group keeps its place without a name, so later names still land on their own index.
      continue;
    }
    AudioGroup_SetName(int32_t(i), name);
  }
  return true;
}

void Audio_Prepare() {
  if (!Audio_Active()) return;
  // Placing comes first because it sets the sound counts that AudioGroup_Start depends on. Only
  // group 0 is prepared here; the others wait for their loader thread.
  AudioGroup_Place(g_AudioAssets);
  for (CAudioSound* s : g_AudioAssets) {
    if (s != nullptr) Audio_PrepareSound(s, 0);
  }
}

// Called for group 0 at start-up and from a group's loader thread later. What it leaves behind
// depends on the kind: nothing for a streamed sound, a decoded buffer, an Ogg pointer, or a buffer
// of plain samples.
void Audio_PrepareSound(CAudioSound* sound, int32_t group) {
  if (Audio_IsDisabled() || sound == nullptr || sound->waveData == nullptr) return;
  if (!AudioGroup_HasGroups()) {
    sound->group = 0;
  } else if (sound->group != group) {
    return;
  }
  uint32_t size = AudioBytes_U32(sound->waveData);
  if (sound->streamed) {
    freeText(sound->resolvedPath);  // resolved at first play
    return;
  }
  if (sound->decodeOnLoad) {
    // Set before the decoder is called, since the decoder receives only the record and has to find
    // the data there.
    sound->oggData = sound->waveData + 4;
    sound->oggSize = int32_t(size);
    if (g_AudioOggHooks.decodeIntoBuffer == nullptr) {
      g_OutputConsole->Output("Audio: sound %s is Ogg Vorbis, which this build cannot decode\n",
                              sound->fileName != nullptr ? sound->fileName : "");
      return;
    }
    int32_t buffer = g_AudioOggHooks.decodeIntoBuffer(sound);
    sound->engineBuffer = buffer;
    if (buffer > 0) alBufferOwnData(ALuint(buffer));
    return;
  }
  if (sound->compressed) {
    sound->oggData = sound->waveData + 4;
    sound->oggSize = int32_t(size);
    return;
  }
  int32_t buffer = Audio_LoadWave(sound->waveData + 4, size);
  // A refused wave gives 0 and leaves the record's buffer field as it was.
  if (buffer != 0 && alGetError() == AL_NO_ERROR) sound->engineBuffer = buffer;
}

// Walks the chunks after the 12-byte RIFF head and returns a buffer for the first data chunk, or 0
// on failure. Without ownCopy the engine is given the caller's pointer, so that memory has to stay
// in place as long as the buffer.
int32_t Audio_LoadWave(const uint8_t* data, size_t size, bool ownCopy) {
  WaveCursor c{data, data != nullptr ? size : 0};
  const uint8_t* p;
  if (!c.take(4, &p) || std::memcmp(p, "RIFF", 4) != 0) return 0;
  // The length in the RIFF head is passed over; the limits come from the size argument.
  if (!c.skip(4) || !c.take(4, &p) || std::memcmp(p, "WAVE", 4) != 0) return 0;
  bool haveFormat = false;
  int channels = 0, bits = 0;
  uint32_t rate = 0;
  while (c.left >= 4) {
    const uint8_t* tag;
    if (!c.take(4, &tag) || !c.take(4, &p)) return 0;
    uint32_t chunkSize = AudioBytes_U32(p);
    if (std::memcmp(tag, "fmt ", 4) == 0) {
      // Longer format chunks are accepted: of 18 bytes, 16 are read and 2 skipped. The size test
      // comes first so that the subtraction cannot wrap.
      if (chunkSize < 16 || !c.take(16, &p) || !c.skip(chunkSize - 16)) return 0;
      uint16_t formatTag = le16(p);
      channels = le16(p + 2);
      rate = AudioBytes_U32(p + 4);
      bits = le16(p + 14);
      // Tag 1 is uncompressed PCM; other encodings are refused.
      if (formatTag != 1) return 0;
      haveFormat = true;
    } else if (std::memcmp(tag, "data", 4) == 0) {
      // The samples cannot be interpreted without a format, so the format chunk has to come first.
      if (!haveFormat) return 0;
      ALenum format = waveFormat(channels, bits);
      // A known format means 1 or 2 channels of 8 or 16 bits, so the frame size below is never
      // zero. The rate limit keeps the signed cast exact.
      if (format == 0 || rate == 0 || rate > 0x7fffffff) return 0;
      // Data that claims more than the image holds is cut to what is there,
      // and any size to whole frames, which is all the engine takes.
      size_t bytes = chunkSize <= c.left ? chunkSize : c.left;
      // Stereo at 16 bits has frames of 4 bytes, so 1003 bytes are cut to 1000.
      size_t frameBytes = size_t(channels) * size_t(bits / 8);
      bytes -= bytes % frameBytes;
      if (bytes != chunkSize) {
        g_OutputConsole->Output("Audio: WAVE data of %u bytes cut to %zu (whole frames inside the file)\n", chunkSize,
                                bytes);
      }
      if (bytes == 0 || bytes > 0x7fffffff) return 0;
      ALuint buffer = 0;
      alGenBuffers(1, &buffer);
      if (alGetError() != AL_NO_ERROR || buffer == 0) return 0;
      const uint8_t* samples = c.at;
      if (ownCopy) {
        auto* copy = static_cast<uint8_t*>(QB_ALLOC(uint32_t(bytes)));
        std::memcpy(copy, c.at, bytes);
        samples = copy;
      }
      alBufferData(buffer, format, samples, ALsizei(bytes), ALsizei(rate));
      if (alGetError() != AL_NO_ERROR) {
        // Until the buffer has accepted the samples the copy still belongs to this function, so
        // the failure path frees it.
        if (ownCopy) MemFree(const_cast<uint8_t*>(samples));
        alDeleteBuffers(1, &buffer);
        return 0;
      }
      if (ownCopy) alBufferOwnData(buffer);
      return int32_t(buffer);
    } else if (!c.skip(chunkSize)) {
      return 0;
    }
    // RIFF pads odd chunks to an even length: a chunk of 5 bytes is followed by one filler byte.
    // If that byte is missing, the image has ended and no data was found.
    if ((chunkSize & 1) != 0 && !c.skip(1)) break;
  }
  return 0;
}

int32_t Audio_FindSound(const char* name) {
  if (name == nullptr) return -1;
  int32_t found = -1;
  // The search does not stop at a match, so with duplicate names the highest index wins.
  for (size_t i = 0; i < g_AudioAssetNames.size(); ++i) {
    if (g_AudioAssetNames[i] != nullptr && std::strcmp(g_AudioAssetNames[i], name) == 0) found = int32_t(i);
  }
  return found;
}

const char* Audio_GetName(int32_t id) {
  if (!Audio_IsNewSystem()) return "<undefined>";
  // A voice id is first turned into the id of the sound it plays. Only assets have names, so a
  // voice playing another kind of sound gives the undefined text.
  if (id >= kAudioVoiceBase) {
    SAudioVoice* v = Audio_FindVoiceById(id);
    id = v != nullptr ? v->soundId : -1;
  }
  if (id >= 0 && size_t(id) < g_AudioAssetNames.size() && g_AudioAssetNames[size_t(id)] != nullptr) {
    return g_AudioAssetNames[size_t(id)];
  }
  return "<undefined>";
}

// Counts slots, including the null ones left by skipped entries.
int32_t Audio_SoundCount() { return int32_t(g_AudioAssets.size()); }

// Null means either an index out of range or a slot without a name, so callers must test for it.
const char* Audio_SoundNameAt(int32_t index) {
  if (index < 0 || size_t(index) >= g_AudioAssetNames.size()) return nullptr;
  return g_AudioAssetNames[size_t(index)];
}

bool Audio_Exists(int32_t id) {
  if (Audio_IsDisabled()) return false;
  // For a voice, existing means that it is still playing. Other ids are looked up only among the
  // assets, not among buffer sounds, queues or streams.
  if (id >= kAudioVoiceBase) {
    SAudioVoice* v = Audio_FindVoiceById(id);
    return v != nullptr && Audio_VoiceIsPlaying(v);
  }
  return id >= 0 && size_t(id) < g_AudioAssets.size() && g_AudioAssets[size_t(id)] != nullptr;
}

int32_t Audio_GetType(int32_t id) {
  if (Audio_IsDisabled()) return -1;
  CAudioSound* s = Audio_GetSound(id);
  if (s == nullptr) return -1;
  return s->streamed ? 1 : 0;
}

void Audio_FreeSoundTables() {
  // Deleting the records also deletes their engine buffers, so this has to run while the engine is
  // still open, as Sound_Quit arranges.
  freeTable(g_AudioAssets);
  freeTable(g_AudioBufferSounds);
  freeTable(g_AudioQueues);
  freeTable(g_AudioStreams);
  for (char*& name : g_AudioAssetNames) freeText(name);
  g_AudioAssetNames.clear();
  g_AudioAssetNames.shrink_to_fit();
}
