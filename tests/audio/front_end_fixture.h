// Hand-made game data for the sound front end: a small byte writer for FORM
// images with SOND, AUDO and AGRP chunks and RIFF WAVE data, a reader loop
// that hands the chunks to the front end in file order, and a fixture that
// runs start-up on a threadless output device under a test clock.
#pragma once
#include <dirent.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "audio/audio_group.h"
#include "audio/audio_main.h"
#include "audio/audio_sound.h"
#include "audio/audio_voice.h"
#include "audio/device/al_device.h"
#include "audio/engine/al.h"
#include "audio/engine/al_internal.h"
#include "base/console.h"
#include "gamepack/sounds.h"
#include "../support/capture_console.h"

namespace audiotest {

class Bytes {
 public:
  size_t Size() const { return m_bytes.size(); }
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) m_bytes.push_back(uint8_t(v >> (8 * i)));
  }
  void U16(uint16_t v) {
    m_bytes.push_back(uint8_t(v));
    m_bytes.push_back(uint8_t(v >> 8));
  }
  void F32(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    U32(bits);
  }
  void Tag(const char* t) { Raw(t, 4); }
  void Raw(const void* data, size_t n) {
    auto* p = static_cast<const uint8_t*>(data);
    m_bytes.insert(m_bytes.end(), p, p + n);
  }
  void Patch32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) m_bytes[at + size_t(i)] = uint8_t(v >> (8 * i));
  }
  void Align4() {
    while (m_bytes.size() % 4 != 0) m_bytes.push_back(0);
  }
  std::vector<uint8_t>& Data() { return m_bytes; }

 private:
  std::vector<uint8_t> m_bytes;
};

// WAVE data comes from gamepack's maker; the chunk tables below are written
// by hand so that they check the readers against the layout itself.
using gamepack::MakeWave;
using gamepack::SinePcm16;
using WaveSpec = gamepack::WaveOptions;

inline std::vector<uint8_t> Wave(const std::vector<uint8_t>& pcm, const WaveSpec& w = {}) { return MakeWave(pcm, w); }

struct SoundSpec {
  SoundSpec(std::string n, uint32_t k = 0, std::string f = "", float v = 1.0f, uint32_t g = 0, uint32_t a = 0,
            bool e = false)
      : name(std::move(n)), kind(k), file(std::move(f)), volume(v), group(g), audoIndex(a), empty(e) {}
  std::string name;
  uint32_t kind = 0;
  std::string file;
  float volume = 1.0f;
  uint32_t group = 0;
  uint32_t audoIndex = 0;
  bool empty = false;  // offset 0 in the table
};

// A FORM image with SOND (entries and their texts), optional AGRP and AUDO
// (the waves, in order). Chunk payloads start at known offsets kept here.
struct GameImage {
  std::vector<uint8_t> bytes;
  size_t sondEntry0 = 0;  // image offset of the first SOND entry
  size_t audoTable = 0;   // image offset of the AUDO count
};

inline GameImage BuildGame(const std::vector<SoundSpec>& sounds, const std::vector<std::vector<uint8_t>>& waves,
                           const std::vector<std::string>& groups = {}) {
  GameImage g;
  Bytes b;
  b.Tag("FORM");
  b.U32(0);
  auto beginChunk = [&](const char* tag) {
    b.Tag(tag);
    size_t at = b.Size();
    b.U32(0);
    return at;
  };
  auto endChunk = [&](size_t at) {
    b.Align4();
    b.Patch32(at, uint32_t(b.Size() - at - 4));
  };
  auto text = [&](const std::string& s) {
    size_t at = b.Size();
    b.U32(uint32_t(s.size()));  // a length word ahead of the text, as game data has
    b.Raw(s.c_str(), s.size() + 1);
    b.Align4();
    return uint32_t(at + 4);
  };

  size_t sond = beginChunk("SOND");
  b.U32(uint32_t(sounds.size()));
  size_t table = b.Size();
  for (size_t i = 0; i < sounds.size(); ++i) b.U32(0);
  g.sondEntry0 = b.Size();
  std::vector<size_t> entries;
  for (size_t i = 0; i < sounds.size(); ++i) {
    entries.push_back(b.Size());
    for (int w = 0; w < 9; ++w) b.U32(0);
  }
  for (size_t i = 0; i < sounds.size(); ++i) {
    const SoundSpec& s = sounds[i];
    if (s.empty) continue;
    b.Patch32(table + 4 * i, uint32_t(entries[i]));
    uint32_t name = text(s.name);
    uint32_t file = s.file.empty() ? 0 : text(s.file);
    size_t e = entries[i];
    b.Patch32(e + 0x00, name);
    b.Patch32(e + 0x04, s.kind);
    b.Patch32(e + 0x0c, file);
    uint32_t vol;
    std::memcpy(&vol, &s.volume, 4);
    b.Patch32(e + 0x14, vol);
    b.Patch32(e + 0x1c, s.group);
    b.Patch32(e + 0x20, s.audoIndex);
  }
  endChunk(sond);

  if (!groups.empty()) {
    size_t agrp = beginChunk("AGRP");
    b.U32(uint32_t(groups.size()));
    size_t gtable = b.Size();
    for (size_t i = 0; i < groups.size(); ++i) b.U32(0);
    for (size_t i = 0; i < groups.size(); ++i) {
      size_t entry = b.Size();
      b.U32(0);
      b.Patch32(gtable + 4 * i, uint32_t(entry));
      b.Patch32(entry, text(groups[i]));
    }
    endChunk(agrp);
  }

  size_t audo = beginChunk("AUDO");
  g.audoTable = b.Size();
  b.U32(uint32_t(waves.size()));
  size_t atable = b.Size();
  for (size_t i = 0; i < waves.size(); ++i) b.U32(0);
  for (size_t i = 0; i < waves.size(); ++i) {
    b.Patch32(atable + 4 * i, uint32_t(b.Size()));
    b.U32(uint32_t(waves[i].size()));
    b.Raw(waves[i].data(), waves[i].size());
    b.Align4();
  }
  endChunk(audo);
  b.Patch32(4, uint32_t(b.Size() - 8));
  g.bytes = b.Data();
  return g;
}

// Hands each chunk to its reader in file order, as the runner's dispatcher
// does; false when a reader refuses its chunk.
inline bool LoadChunks(const std::vector<uint8_t>& image) {
  const uint8_t* base = image.data();
  bool ok = true;
  for (size_t pos = 8; pos + 8 <= image.size();) {
    uint32_t len;
    std::memcpy(&len, base + pos + 4, 4);
    if (len > image.size() - pos - 8) break;  // the container walk refuses such a file
    const uint8_t* payload = base + pos + 8;
    if (std::memcmp(base + pos, "SOND", 4) == 0) ok &= Audio_Load(payload, len, base, image.size());
    if (std::memcmp(base + pos, "AGRP", 4) == 0) ok &= AudioGroup_Load(payload, len, base, image.size());
    if (std::memcmp(base + pos, "AUDO", 4) == 0) ok &= Audio_WAVs(payload, len, base, image.size(), 0);
    pos += 8 + len;
  }
  return ok;
}

// The threads of this process, counted in /proc.
inline int ThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// Collects the lines of the debug console.
inline ALCdevice* ThreadlessDevice() { return new ALCdevice_struct(); }
// The same in stereo float: a mixed block is read back as it is.
inline ALCdevice* ThreadlessFloatDevice() {
  auto* d = new ALCdevice_struct();
  d->format = AL_FORMAT_STEREO_FLOAT32;
  return d;
}

// Start-up on a threadless device: the engine mixes only when a test calls
// Mix, with the engine clock at the test's time.
class FrontEndTest : public testing::Test {
 protected:
  static inline int64_t s_nowUs = 1;
  static int64_t FakeNow() { return s_nowUs; }
  static inline double s_roomSpeed = 60;
  static double RoomSpeed() { return s_roomSpeed; }

  void SetUp() override {
    m_savedConsole = g_OutputConsole;
    g_OutputConsole = &m_console;
    s_nowUs = 1;
    s_roomSpeed = 60;
    ALu_SetClock(&FakeNow);
    ALc_SetOutputDeviceFactory(&ThreadlessDevice);
    g_AudioServices = AudioServices{};
    g_AudioServices.roomSpeed = &RoomSpeed;
    Audio_SetDisabled(false);
    Audio_SetNewSystem(true);
    g_AudioNextVoiceId = kAudioVoiceBase + 1;  // the ids a fresh process gives, whatever ran before
  }

  void TearDown() override {
    Sound_Quit();
    g_AudioOggHooks = AudioOggHooks{};
    g_AudioHooks = AudioHooks{};
    alGetError();
    ALc_SetOutputDeviceFactory(nullptr);
    ALu_SetClock(nullptr);
    ALu_SetLastMixTime(0);
    ALu_SetPlayTimeStamp(0);
    g_AudioServices = AudioServices{};
    Audio_SetDisabled(false);
    Audio_SetNewSystem(false);
    g_OutputConsole = m_savedConsole;
  }

  // Loads the image's chunks and runs the sound start-up of PrepareGame.
  void Start(const GameImage& image) {
    m_image = image;
    LoadChunks(m_image.bytes);
    Sound_Start();
    Audio_Prepare();
  }

  ALCdevice* Device() { return alcGetContextsDevice(alcGetCurrentContext()); }

  // Mixes (and advances) this many output frames, moving the clock along.
  void Mix(int frames) {
    ALCdevice* d = Device();
    std::vector<float> out(size_t(frames) * size_t(ALu_FormatChannels(d->format)) * 2);
    ALu_Mix(d, out.data(), frames);
    ALu_AdvanceSources(d, frames);
    s_nowUs += int64_t(frames) * 1000000 / d->frequency;
  }

  ALint State(int32_t voiceId) {
    for (SAudioVoice* v : g_AudioVoices) {
      if (v->voiceId == voiceId) {
        ALint s = 0;
        alGetSourcei(Audio_VoiceSource(v), AL_SOURCE_STATE, &s);
        return s;
      }
    }
    return 0;
  }

  SAudioVoice* VoiceOf(int32_t voiceId) {
    for (SAudioVoice* v : g_AudioVoices) {
      if (v->voiceId == voiceId) return v;
    }
    return nullptr;
  }

  float SourceGain(int32_t voiceId) {
    float g = -1;
    alGetSourcef(Audio_VoiceSource(VoiceOf(voiceId)), AL_GAIN, &g);
    return g;
  }

  GameImage m_image;
  CaptureConsole m_console;
  tagIConsole* m_savedConsole = nullptr;
};

}  // namespace audiotest
