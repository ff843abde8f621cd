// The older sound system's table and samples on a threadless device: sounds
// from the data file and from files at run time, and samples that go on
// playing while the record that made them is replaced or deleted.
#include <cstdio>
#include <string>

#include "audio/legacy_sound.h"
#include "front_end_fixture.h"

namespace audiotest {
namespace {

class LegacySoundTest : public FrontEndTest {
 protected:
  void SetUp() override {
    FrontEndTest::SetUp();
    ALc_SetOutputDeviceFactory(&ThreadlessFloatDevice);
    Audio_SetNewSystem(false);
    char folder[] = "/tmp/legacy_sound_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    m_folder = folder;
    m_wave = Wave(SinePcm16(22050, 0.5, 440, 0.5, 1));
  }
  void TearDown() override {
    Sound_FreeAll();
    FrontEndTest::TearDown();
    for (const std::string& f : m_files) std::remove(f.c_str());
    std::remove(m_folder.c_str());
  }

  void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = m_folder + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    m_files.push_back(path);
  }

  // Hands SOND and AUDO to the older system's readers and starts the sound
  // hardware, as the runner does for such a game.
  void StartLegacy(const GameImage& image) {
    m_image = image;
    const uint8_t* base = m_image.bytes.data();
    for (size_t pos = 8; pos + 8 <= m_image.bytes.size();) {
      uint32_t len;
      std::memcpy(&len, base + pos + 4, 4);
      if (std::memcmp(base + pos, "SOND", 4) == 0) Sound_Init(base + pos + 8, len, base, m_image.bytes.size());
      if (std::memcmp(base + pos, "AUDO", 4) == 0) Wave_Init(base + pos + 8, len, base, m_image.bytes.size());
      pos += 8 + len;
    }
    Sound_Start();
    ASSERT_TRUE(Sound_LoadAll());
  }

  // The loudest sample of the next mixed block.
  float MixPeak(int frames = 2048) {
    ALCdevice* d = Device();
    std::vector<float> out(size_t(frames) * 2);
    ALu_Mix(d, out.data(), frames);
    ALu_AdvanceSources(d, frames);
    s_nowUs += int64_t(frames) * 1000000 / d->frequency;
    float peak = 0;
    for (float v : out) peak = std::max(peak, std::fabs(v));
    return peak;
  }

  std::string m_folder;
  std::vector<std::string> m_files;
  std::vector<uint8_t> m_wave;
};

TEST_F(LegacySoundTest, AKindOneWaveFromTheDataFilePlaysNothingButAddedAtRunTimeItPlays) {
  StartLegacy(BuildGame({SoundSpec("snd_music", 1, "a.wav"), SoundSpec("snd_plain", 0, "b.wav", 1.0f, 0, 1)},
                        {m_wave, m_wave}));
  CLegacySound* music = Sound_Get(0);
  ASSERT_NE(music, nullptr);
  int32_t row = Sound_GetSample(music);
  ASSERT_GE(row, 0);
  Sound_Play(music->fileName, row, false);
  EXPECT_FALSE(Sound_IsPlaying(music->fileName, row));
  EXPECT_EQ(MixPeak(), 0.0f);

  WriteFile("a.wav", m_wave);
  int32_t added = Sound_Add((m_folder + "/a.wav").c_str(), 1, true);
  ASSERT_EQ(added, 2);
  CLegacySound* s = Sound_Get(added);
  EXPECT_STREQ(s->extension, ".wav");
  EXPECT_STREQ(s->fileName, "a.wav");
  Sound_Play(s->fileName, s->sample, false);
  EXPECT_TRUE(Sound_IsPlaying(s->fileName, s->sample));
  EXPECT_GT(MixPeak(), 0.1f);
}

TEST_F(LegacySoundTest, ASampleKeepsPlayingWhileItsSoundIsReplacedOrDeleted) {
  StartLegacy(BuildGame({}, {}));
  WriteFile("b.wav", m_wave);
  int32_t index = Sound_Add((m_folder + "/b.wav").c_str(), 0, false);
  ASSERT_GE(index, 0);
  int32_t row = Sound_GetSample(Sound_Get(index));
  Sound_Play("b.wav", row, true);
  EXPECT_GT(MixPeak(), 0.1f);
  // Without a file sandbox installed, names are read as given.
  // The record and its file bytes go; the engine buffer still plays its
  // own copy of the samples (the sanitizers catch a read of freed bytes).
  ASSERT_TRUE(Sound_Replace(index, (m_folder + "/b.wav").c_str(), 0, false));
  EXPECT_GT(MixPeak(), 0.1f);
  ASSERT_TRUE(Sound_Delete(index));
  EXPECT_GT(MixPeak(), 0.1f);
  EXPECT_TRUE(Sound_IsPlaying("b.wav", row));
  EXPECT_FALSE(Sound_Delete(index));
  EXPECT_EQ(Sound_Get(index), nullptr);
  EXPECT_STREQ(Sound_GetName(index), "<undefined>");
  Sound_Stop("b.wav", row);
  EXPECT_FALSE(Sound_IsPlaying("b.wav", row));
}

TEST_F(LegacySoundTest, TheTableAnswersByIndexAndName) {
  StartLegacy(BuildGame({SoundSpec("snd_a", 0, "a.wav"), SoundSpec("gap", 0, "", 1.0f, 0, 0, true),
                         SoundSpec("snd_a", 2, "c.wav")},
                        {m_wave}));
  EXPECT_EQ(Sound_Count(), 3);
  EXPECT_EQ(Sound_Find("snd_a"), 0);  // the first of that name
  EXPECT_EQ(Sound_Find("gap"), -1);
  EXPECT_STREQ(Sound_GetName(2), "snd_a");
  EXPECT_STREQ(Sound_GetName(1), "<undefined>");
  EXPECT_EQ(Sound_GetKind(2), 2);
  EXPECT_EQ(Sound_GetKind(1), -1);
  EXPECT_FALSE(Sound_Exists(1));
  // A file that cannot be read leaves an empty record at a new index.
  EXPECT_EQ(Sound_Add("missing.wav", 0, false), -1);
  EXPECT_EQ(Sound_Count(), 4);
  EXPECT_EQ(Sound_GetKind(3), -1);
  for (int32_t bad : {-1, 4, 1000}) EXPECT_FALSE(Sound_Replace(bad, "a.wav", 0, false)) << bad;
  EXPECT_FALSE(Sound_Delete(1));
  EXPECT_TRUE(Sound_Delete(0));
  EXPECT_EQ(Sound_Find("snd_a"), 2);
}

}  // namespace
}  // namespace audiotest
