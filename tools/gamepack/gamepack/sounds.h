// Sounds of the new audio system: the SOND, AGRP and AUDO chunks, audio group
// files, and RIFF WAVE data made to order (including odd layouts for tests).
//
//   auto& s = builder.Extension<gamepack::Sounds>();
//   uint32_t wave = s.AddWave(gamepack::MakeWave(gamepack::SinePcm16(44100, 1.0, 440, 0.5)));
//   s.AddSound({.name = "snd_tone", .fileName = "tone.wav", .audoIndex = wave});
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gamepack/bytes.h"
#include "gamepack/game_builder.h"

namespace gamepack {

// The layout of a made WAVE file.
struct WaveOptions {
  int channels = 1;
  int bits = 16;
  int rate = 44100;
  uint16_t formatTag = 1;         // 1 PCM; 3 float and others for refusals
  bool listFirst = false;         // an odd-sized "LIST" chunk (with its pad byte) before "fmt "
  bool oddChunkAfterFmt = false;  // an odd-sized "junk" chunk between "fmt " and "data"
  bool dataFirst = false;         // "data" before "fmt "
  int64_t dataSizeDelta = 0;      // added to the true data size in the "data" header
  uint32_t fmtExtra = 0;          // bytes after the 16 of "fmt " (padded when odd)
};

// A RIFF WAVE image around these sample bytes.
Bytes MakeWave(const Bytes& samples, const WaveOptions& options = {});
// 16-bit signed samples of a sine (amplitude 0..1 of full scale), the same
// value in every channel of a frame.
Bytes SinePcm16(int rate, double seconds, double hz, double amplitude, int channels = 1);
// The encoder behind the ogg key: a sine (amplitude 0..1) as an Ogg Vorbis
// stream, the same in every channel; it throws std::runtime_error when it
// refuses the format. Only the gamepack tool installs one; without it the
// ogg key fails with a line saying so.
using OggEncoder = Bytes (*)(int rate, double seconds, double hz, double amplitude, int channels);
void SetOggEncoder(OggEncoder encoder);

// One SOND entry (36 bytes). Texts that are none are written as offset 0.
struct SoundAsset {
  std::string name;
  uint32_t kind = 0;  // 0 plain, 1..100 streamed, 101 plain, 102 compressed, 103 decode on load
  std::optional<std::string> extension = std::string(".wav");
  std::optional<std::string> fileName;
  uint32_t effects = 0;
  float volume = 1.0f;
  float pan = 0.0f;
  uint32_t group = 0;  // audio group (new system) or the preload flag (legacy)
  uint32_t audoIndex = 0;
};

class Sounds : public ChunkExtension {
 public:
  // Appends a sound (index = its position) and registers it as asset "sound".
  uint32_t AddSound(SoundAsset sound);
  // A SOND slot with offset 0 (no sound at that index).
  uint32_t AddEmptySound();
  // Appends an AUDO entry of group 0 (the game file); gives its index.
  uint32_t AddWave(Bytes data);
  // Appends an audio group (AGRP entry). With no group added no AGRP is written.
  uint32_t AddGroup(std::string name);
  // Appends an AUDO entry to the file of group (above 0) and gives its index
  // there; the group's file is written beside the game.
  uint32_t AddGroupWave(uint32_t group, Bytes data);
  uint32_t GroupCount() const { return uint32_t(groups_.size()); }
  // Every group file, "audiogroup%d.dat" with its bytes, for the groups that have waves.
  std::vector<std::pair<std::string, Bytes>> GroupFiles() const;

  std::vector<std::string> Write(GameBuilder& game, FormWriter& writer, StringPool& pool) override;

 private:
  std::vector<std::optional<SoundAsset>> sounds_;
  std::vector<Bytes> waves_;
  std::vector<std::string> groups_;
  std::vector<std::vector<Bytes>> groupWaves_;  // by group index; group 0 stays empty
};

struct Section;
class SourceContext;
// Source sections: [sound NAME] with the keys kind, extension, file, effects,
// volume, pan, group, audo N (an AUDO index), tone RATE SECONDS HZ
// AMPLITUDE [CHANNELS] (a sine made into a WAVE entry of its own), ogg with
// the same values (a sine encoded as Ogg Vorbis) or data "FILE" (the bytes of
// a file, found beside the source, as the entry; a sound of a group above 0
// that [audiogroups] has named before it gets its entry in that group's file);
// [audiogroups] with lines "group NAME...".
void SoundSection(const Section& section, SourceContext& context);
void AudioGroupsSection(const Section& section, SourceContext& context);

// The file "audiogroup%d.dat" of a group: a FORM container whose first chunk
// is AUDO with these entries (offsets counted from the start of that file).
Bytes BuildAudioGroupFile(const std::vector<Bytes>& waves);

}  // namespace gamepack
