// The sound chunks and WAVE data gamepack writes, read back by hand at the
// offsets of the chunk tables and by python3's wave module.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "gamepack/form_writer.h"
#include "gamepack/sounds.h"
#include "gamepack/source.h"
#include "../support/oracle.h"

namespace gamepack {
namespace {

uint32_t U32At(const Bytes& b, uint32_t off) { return LoadU32(b.data() + off); }
std::string TextAt(const Bytes& b, uint32_t off) { return std::string(reinterpret_cast<const char*>(b.data() + off)); }

// Returns a value, so it cannot use ASSERT, which needs a void function. A missing chunk is
// recorded as a failure and the test runs on with an empty ChunkInfo.
ChunkInfo Find(const Bytes& file, const char* tag) {
  for (const ChunkInfo& c : ListChunks(file))
    if (c.tag == tag) return c;
  ADD_FAILURE() << "no chunk " << tag;
  return {};
}

TEST(Sounds, ChunksFollowTheirTables) {
  // Waves are added before sounds and groups on purpose useful to the order check at the end: the
  // chunks must come out as SOND, AGRP, AUDO whatever the order of these calls.
  GameBuilder g;
  auto& s = g.Extension<Sounds>();
  // A hundredth of a second at 8000 samples per second is 80 samples, or 160 bytes at 16 bits.
  Bytes wave = MakeWave(SinePcm16(8000, 0.01, 440, 0.5));
  s.AddWave(wave);
  s.AddWave(MakeWave(SinePcm16(8000, 0.02, 440, 0.5)));
  s.AddSound({.name = "a", .kind = 102, .fileName = "a.ogg", .volume = 0.5f, .pan = -1, .group = 1, .audoIndex = 1});
  s.AddEmptySound();
  // The optional texts are cleared explicitly, because a sound that leaves the extension alone
  // gets .wav, as sound a shows below.
  s.AddSound({.name = "b", .extension = std::nullopt, .fileName = std::nullopt});
  s.AddGroup("audiogroup_default");
  s.AddGroup("music");
  Bytes f = g.Build();

  ChunkInfo sond = Find(f, "SOND");
  uint32_t p = sond.Payload();
  ASSERT_EQ(U32At(f, p), 3u);
  EXPECT_EQ(U32At(f, p + 8), 0u) << "the empty slot";
  uint32_t e = U32At(f, p + 4);
  EXPECT_EQ(TextAt(f, U32At(f, e + 0x00)), "a");
  // The entry points at the text's first character; the length word lies in the four bytes before
  // it.
  EXPECT_EQ(U32At(f, U32At(f, e) - 4), 1u) << "pooled texts keep their length word";
  EXPECT_EQ(U32At(f, e + 0x04), 102u);
  EXPECT_EQ(TextAt(f, U32At(f, e + 0x08)), ".wav");
  EXPECT_EQ(TextAt(f, U32At(f, e + 0x0c)), "a.ogg");
  float volume, pan;
  std::memcpy(&volume, &f[e + 0x14], 4);
  std::memcpy(&pan, &f[e + 0x18], 4);
  EXPECT_EQ(volume, 0.5f);
  EXPECT_EQ(pan, -1.0f);
  EXPECT_EQ(U32At(f, e + 0x1c), 1u);
  EXPECT_EQ(U32At(f, e + 0x20), 1u);
  uint32_t e2 = U32At(f, p + 12);
  // The last field read is at 0x20, so an entry ends at 0x24, which is 36. The empty slot between
  // the two sounds takes an offset word but no entry, so b follows a directly.
  EXPECT_EQ(e2, e + 36) << "entries are 36 bytes";
  EXPECT_EQ(U32At(f, e2 + 0x08), 0u) << "no extension";
  EXPECT_EQ(U32At(f, e2 + 0x0c), 0u) << "no file name";
  // The empty slot keeps its number, so b is asset 2, not 1.
  EXPECT_EQ(g.FindAsset("sound", "b"), 2u);

  ChunkInfo agrp = Find(f, "AGRP");
  ASSERT_EQ(U32At(f, agrp.Payload()), 2u);
  // Two steps: the second offset word leads to the group's entry, whose first word leads to the
  // name.
  EXPECT_EQ(TextAt(f, U32At(f, U32At(f, agrp.Payload() + 8))), "music");

  ChunkInfo audo = Find(f, "AUDO");
  ASSERT_EQ(U32At(f, audo.Payload()), 2u);
  // An AUDO entry is a length word followed by the wave's bytes, hence the + 4 in the comparison
  // below.
  uint32_t w0 = U32At(f, audo.Payload() + 4);
  ASSERT_EQ(U32At(f, w0), wave.size());
  EXPECT_TRUE(std::equal(wave.begin(), wave.end(), f.begin() + w0 + 4));
  // Entries start on a multiple of four, whatever the length of the wave before them.
  EXPECT_EQ(U32At(f, audo.Payload() + 8) % 4, 0u);
  EXPECT_LT(sond.offset, agrp.offset);
  EXPECT_LT(agrp.offset, audo.offset);
}

TEST(Sounds, GroupFileHoldsAudoFirst) {
  Bytes wave = MakeWave(SinePcm16(8000, 0.01, 440, 0.5));
  Bytes f = BuildAudioGroupFile({wave});
  EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "FORM");
  // The FORM length leaves out its own eight bytes of tag and length.
  EXPECT_EQ(U32At(f, 4), f.size() - 8);
  EXPECT_EQ(std::string(f.begin() + 8, f.begin() + 12), "AUDO");
  EXPECT_NE(U32At(f, 12), 0u);
  // The tag is at 8, the chunk length at 12, the entry count at 16 and the first entry's offset at
  // 20.
  uint32_t w0 = U32At(f, 20);
  EXPECT_EQ(U32At(f, w0), wave.size()) << "offsets count from the group file's start";
}

// python3's wave module reads every layout that is well formed.
TEST(Sounds, WavesReadByPython) {
  // The test needs python3 with its wave module to read the files back.
  REQUIRE_PYTHON_MODULE("wave", "python3");
  struct Case {
    const char* name;
    WaveOptions options;
    const char* expected;  // channels, sample width, rate, frames
  };
  WaveOptions odd;
  odd.listFirst = true;
  odd.oddChunkAfterFmt = true;
  WaveOptions stereo8;
  stereo8.channels = 2;
  stereo8.bits = 8;
  stereo8.rate = 22050;
  WaveOptions extended;
  extended.fmtExtra = 3;
  // Each case gets the same 882 bytes of samples. A frame is two bytes both for mono 16-bit and
  // for stereo 8-bit, so each expects 882 / 2 = 441 frames.
  const Case cases[] = {{"plain", {}, "1 2 44100 441"},
                        {"LIST first and an odd chunk", odd, "1 2 44100 441"},
                        {"stereo 8-bit", stereo8, "2 1 22050 441"},
                        {"fmt extension", extended, "1 2 44100 441"}};
  const char* tmp = std::getenv("TMPDIR");
  // The process id keeps test runs going on at the same time from overwriting each other's files.
  std::string base = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/gamepack_wave_" + std::to_string(getpid());
  std::string script = "import wave\n";
  std::vector<std::string> paths;
  for (const Case& c : cases) {
    Bytes samples(882, 0x40);
    Bytes w = MakeWave(samples, c.options);
    paths.push_back(base + "_" + std::to_string(paths.size()) + ".wav");
    // The stream is a temporary, so it is closed at the end of this statement and the file is
    // complete before python3 opens it. The script below is written the same way.
    std::ofstream(paths.back(), std::ios::binary).write(reinterpret_cast<const char*>(w.data()), std::streamsize(w.size()));
    script += "w = wave.open('" + paths.back() +
              "'); print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes())\n";
  }
  std::ofstream(base + ".py") << script;
  FILE* pipe = popen(("python3 '" + base + ".py'").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  // The script prints one line per case in the order they were added, so the output is read in
  // step with the cases. If python3 stops at a bad file, the later cases fail too.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char line[128] = {};
    // With no output left, the line is made empty, so the comparison fails with a clear message.
    if (fgets(line, sizeof(line), pipe) == nullptr) line[0] = 0;
    EXPECT_EQ(std::string(line), std::string(c.expected) + "\n");
  }
  pclose(pipe);
  for (const std::string& path : paths) std::remove(path.c_str());
  std::remove((base + ".py").c_str());
}

}  // namespace
}  // namespace gamepack

namespace gamepack {
namespace {

// The text form must give the same layout as the builder calls above. snd_a belongs to group 1 and
// carries a generated tone; snd_b names entry 0 without data of its own.
TEST(Sounds, SourceSectionsWriteTheSameChunks) {
  BuildResult r = BuildFromSource(R"(
[audiogroups]
group audiogroup_default music
[sound snd_a]
file "a.wav"
volume 0.5
group 1
tone 8000 0.01 440 0.5
[sound snd_b]
kind 102
extension none
audo 0
)");
  const Bytes& f = r.data;
  ChunkInfo sond = Find(f, "SOND");
  ASSERT_EQ(U32At(f, sond.Payload()), 2u);
  uint32_t a = U32At(f, sond.Payload() + 4), b = U32At(f, sond.Payload() + 8);
  EXPECT_EQ(TextAt(f, U32At(f, a)), "snd_a");
  EXPECT_EQ(TextAt(f, U32At(f, a + 0x0c)), "a.wav");
  EXPECT_EQ(U32At(f, a + 0x1c), 1u);
  // Entry numbers count within the group's own file, so the first tone of group 1 is entry 0.
  EXPECT_EQ(U32At(f, a + 0x20), 0u) << "the tone's own entry, the first of its group's file";
  EXPECT_EQ(U32At(f, b + 0x04), 102u);
  EXPECT_EQ(U32At(f, b + 0x08), 0u);
  // The group's tone lives in its own file beside the game, not in the game's AUDO.
  EXPECT_EQ(U32At(f, Find(f, "AUDO").Payload()), 0u);
  ASSERT_EQ(r.sideFiles.size(), 1u);
  // The file is named after the group's number: music is the second name listed, so it is group 1.
  EXPECT_EQ(r.sideFiles[0].first, "audiogroup1.dat");
  const Bytes& g = r.sideFiles[0].second;
  EXPECT_EQ(std::string(g.begin() + 8, g.begin() + 12), "AUDO");
  ASSERT_EQ(U32At(g, 16), 1u);
  // Only the length is compared: the same tone is made again as mono, 16-bit, 8000 per second, and
  // its wave size must match the entry's length word.
  EXPECT_EQ(U32At(g, U32At(g, 20)), MakeWave(SinePcm16(8000, 0.01, 440, 0.5), {1, 16, 8000}).size());
  EXPECT_EQ(U32At(f, Find(f, "AGRP").Payload()), 2u);
}

TEST(Sounds, SourceMistakesNameTheirLine) {
  struct Case {
    const char* source;
    const char* message;
  };
  const Case cases[] = {
      {"[sound]\nkind 0\n", "<source>:1: [sound] needs a name"},
      {"[sound s]\nloudness 3\n", "<source>:2: unknown key 'loudness'"},
      {"[sound s]\naudo 1\ntone 8000 1 440 0.5\n", "has both audo and tone"},
      {"[sound s]\ntone 8000 0 440 0.5\n", "<source>:2: tone lasts"},
      {"[sound s]\naudo 0\ndata \"x.ogg\"\n", "cannot read data file x.ogg"},
      {"[sound s]\nogg 44100 1 440 0.5\n", "<source>:2: the ogg key needs the gamepack tool's Ogg encoder"},
      {"[sound s]\ntone 8000 1 440 0.5\ntone 8000 1 440 0.5\n", "<source>:3: sound s has more than one of"},
      {"[audiogroups]\nname x\n", "<source>:2: [audiogroups] holds lines"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    try {
      BuildFromSource(c.source);
      ADD_FAILURE() << "built";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(Sounds, DataKeyWritesTheFileBesideTheSource) {
  // A writable array, because mkdtemp replaces the X characters in place with the name it chose.
  char dir[] = "/tmp/qb_gamepack_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string bytes = "OggS and seven more";
  std::ofstream(std::string(dir) + "/clip.ogg", std::ios::binary) << bytes;
  // The source is passed as text and game.gsrc is never created; its path serves to locate
  // clip.ogg in the same directory.
  BuildResult r = BuildFromSource("[sound s]\nkind 102\ndata \"clip.ogg\"\n", std::string(dir) + "/game.gsrc");
  // Cleaned up before the checks, since a failing ASSERT would leave the test early. The file goes
  // first because rmdir removes only an empty directory, and the result already holds the bytes.
  std::remove((std::string(dir) + "/clip.ogg").c_str());
  rmdir(dir);
  const Bytes& f = r.data;
  ChunkInfo audo = Find(f, "AUDO");
  ASSERT_EQ(U32At(f, audo.Payload()), 1u);
  uint32_t entry = U32At(f, audo.Payload() + 4);
  ASSERT_EQ(U32At(f, entry), bytes.size());
  // The data is copied unchanged: these bytes are not a real Ogg stream, and the build takes them
  // as they are.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.data() + entry + 4), bytes.size()), bytes);
}

}  // namespace
}  // namespace gamepack
