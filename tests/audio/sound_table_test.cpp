// The sound table, the SOND/AUDO/AGRP readers and the WAVE reader.
#include "front_end_fixture.h"
#include "gamepack/source.h"

namespace audiotest {
namespace {

// The samples come to 8000 * 0.1 = 800 frames, or 1600 bytes, and the byte counts expected further
// down rest on that. The 8000 shapes only the sine; Wave sets the rate in the header, which is why
// WaveLayouts reads back 44100.
std::vector<uint8_t> ShortPcm() { return SinePcm16(8000, 0.1, 440, 0.5); }

class SoundTableTest : public FrontEndTest {};

TEST_F(SoundTableTest, KindsDecodeToTheirFlags) {
  struct Case {
    uint32_t kind;
    uint8_t streamed, compressed, decodeOnLoad;
  };
  // The range from 1 to 100 is probed at both ends and at two values inside it. 102 and 103 each
  // set one flag of their own, while 0, 101, 104 and the largest word set none.
  const Case cases[] = {{0, 0, 0, 0},   {1, 1, 1, 0},   {37, 1, 1, 0},  {99, 1, 1, 0},  {100, 1, 1, 0},
                        {101, 0, 0, 0}, {102, 0, 1, 0}, {103, 0, 0, 1}, {104, 0, 0, 0}, {0xFFFFFFFF, 0, 0, 0}};
  std::vector<SoundSpec> sounds;
  // All records share AUDO entry 0. The closing false gives the entry a real offset;
  // IdRangesAndNames passes true to get an offset of 0.
  for (const Case& c : cases) sounds.push_back({"snd" + std::to_string(c.kind), c.kind, "a.wav", 0.25f, 0, 0, false});
  Start(BuildGame(sounds, {Wave(ShortPcm())}));
  ASSERT_EQ(Audio_SoundCount(), int(std::size(cases)));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].kind);
    CAudioSound* s = Audio_GetSound(int32_t(i));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->streamed, cases[i].streamed);
    EXPECT_EQ(s->compressed, cases[i].compressed);
    EXPECT_EQ(s->decodeOnLoad, cases[i].decodeOnLoad);
    EXPECT_EQ(s->gain, 0.25f);
    // Loading leaves this field at -1 even where the wave was bound. The length in seconds comes
    // from Audio_GetLength, as GamepackSourceGameLoads checks.
    EXPECT_EQ(s->length, -1.0f);
    EXPECT_STREQ(s->fileName, "a.wav");
    EXPECT_EQ(Audio_GetType(int32_t(i)), cases[i].streamed ? 1 : 0);
  }
  // Kind 104 is handled as plain: its wave became an engine buffer.
  EXPECT_GT(Audio_GetSound(8)->engineBuffer, 0);
}

TEST_F(SoundTableTest, IdRangesAndNames) {
  // The true in the second entry writes its offset as 0. The hole keeps its index, so "boom" stays
  // at 3 and 4 is the first id out of range.
  Start(BuildGame({{"hit", 0}, {"", 0, "", 1, 0, 0, true}, {"hit", 0}, {"boom", 0}}, {Wave(ShortPcm())}));
  EXPECT_EQ(Audio_FindSound("hit"), 2) << "the last of two equal names";
  EXPECT_EQ(Audio_FindSound("HIT"), -1) << "names compare case-sensitively";
  EXPECT_EQ(Audio_FindSound("boom"), 3);
  EXPECT_EQ(Audio_GetSound(1), nullptr) << "an entry offset of 0 leaves no record";
  EXPECT_EQ(Audio_SoundNameAt(1), nullptr);
  EXPECT_FALSE(Audio_Exists(1));
  EXPECT_TRUE(Audio_Exists(3));
  // 99999 and 100000 lie on either side of the point where ids stop meaning sound table entries
  // and start meaning buffer sounds.
  EXPECT_EQ(Audio_GetSound(99999), nullptr);
  EXPECT_EQ(Audio_GetSound(100000), nullptr) << "empty buffer-sound table";
  EXPECT_EQ(Audio_GetSound(-1), nullptr);
  EXPECT_STREQ(Audio_GetName(3), "boom");
  EXPECT_STREQ(Audio_GetName(4), "<undefined>");
  EXPECT_EQ(Audio_GetType(4), -1);

  // A destroyed stream no longer resolves, though its record stays.
  auto* stream = new CAudioSound();
  // kAudioStreamBase names the first entry of g_AudioStreams, so the lookup below matches only if
  // the list was empty before this push.
  g_AudioStreams.push_back(stream);
  EXPECT_EQ(Audio_GetSound(kAudioStreamBase), stream);
  stream->destroyed = 1;
  EXPECT_EQ(Audio_GetSound(kAudioStreamBase), nullptr);
}

TEST_F(SoundTableTest, WaveLayouts) {
  std::vector<uint8_t> pcm = ShortPcm();  // 800 mono 16-bit frames
  struct Case {
    const char* name;
    WaveSpec wave;
    bool loads;
    int channels, bits;
    uint32_t bytes;
  };
  WaveSpec listFirst;
  listFirst.listFirst = true;
  // RIFF pads chunks to an even length. A reader that skipped only the stated odd size would look
  // for the next chunk one byte early.
  listFirst.oddChunkAfterFmt = true;
  WaveSpec extended;
  // With a longer fmt chunk the reader has to move on by the chunk's stated size, not by the usual
  // sixteen bytes.
  extended.fmtExtra = 3;
  WaveSpec stereo8;
  // The PCM bytes are relabelled, not converted: two channels of one byte make a 2-byte frame, so
  // all 1600 bytes are still whole frames.
  stereo8.channels = 2;
  stereo8.bits = 8;
  WaveSpec floatTag;
  floatTag.formatTag = 3;
  floatTag.bits = 32;
  WaveSpec bits24;
  bits24.bits = 24;
  WaveSpec dataFirst;
  dataFirst.dataFirst = true;
  WaveSpec overLong;
  // The header now claims 1600 + 1001 = 2601 data bytes where the image holds 1600.
  overLong.dataSizeDelta = 1001;
  WaveSpec oddFrame;
  // 1599 claimed bytes hold 799 whole frames of 2 bytes, so 1598 are kept.
  oddFrame.dataSizeDelta = -1;
  WaveSpec threeChannels;
  threeChannels.channels = 3;
  const Case cases[] = {
      {"plain", {}, true, 1, 16, 1600},
      {"LIST before fmt, odd-sized chunks", listFirst, true, 1, 16, 1600},
      {"fmt with extension bytes", extended, true, 1, 16, 1600},
      {"stereo 8-bit", stereo8, true, 2, 8, 1600},
      {"float format tag", floatTag, false, 0, 0, 0},
      {"24-bit samples", bits24, false, 0, 0, 0},
      {"three channels", threeChannels, false, 0, 0, 0},
      {"data before fmt", dataFirst, false, 0, 0, 0},
      {"data size past the end: cut to the file", overLong, true, 1, 16, 1600},
      {"data size not whole frames: cut to frames", oddFrame, true, 1, 16, 1598},
  };
  // No sounds are needed here; starting a game brings up the engine in which Audio_LoadWave makes
  // its buffers.
  Start(BuildGame({}, {}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> wave = Wave(pcm, c.wave);
    int32_t buffer = Audio_LoadWave(wave.data(), wave.size());
    EXPECT_EQ(buffer != 0, c.loads);
    // 0 means refused and names no buffer, so there is nothing to query or delete.
    if (buffer == 0) continue;
    ALint channels = 0, bits = 0, size = 0, rate = 0;
    alGetBufferi(ALuint(buffer), AL_CHANNELS, &channels);
    alGetBufferi(ALuint(buffer), AL_BITS, &bits);
    alGetBufferi(ALuint(buffer), AL_SIZE, &size);
    alGetBufferi(ALuint(buffer), AL_FREQUENCY, &rate);
    EXPECT_EQ(channels, c.channels);
    EXPECT_EQ(bits, c.bits);
    EXPECT_EQ(uint32_t(size), c.bytes);
    EXPECT_EQ(rate, 44100);
    ALuint id = ALuint(buffer);
    alDeleteBuffers(1, &id);
  }
  // An OpenAL error stays recorded until it is read, so this one check covers the refused layouts,
  // the queries and the deletes of the whole loop.
  EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

TEST_F(SoundTableTest, TruncatedWaveImagesGiveNoBuffer) {
  Start(BuildGame({}, {}));
  std::vector<uint8_t> wave = Wave(ShortPcm());
  // Every cut inside the headers (44 bytes) fails; none reads past the cut.
  for (size_t cut = 0; cut < 44; ++cut) {
    // The 44 bytes are the 12-byte RIFF header, the fmt chunk of 8 + 16 bytes and the 8-byte data
    // chunk header.
    SCOPED_TRACE(cut);
    // The copy is exactly as long as the cut. Passing the full vector with a smaller size would
    // let a read past the cut land in valid memory and go unnoticed.
    std::vector<uint8_t> part(wave.begin(), wave.begin() + long(cut));
    EXPECT_EQ(Audio_LoadWave(part.data(), part.size()), 0);
  }
  // A non-zero size with a null pointer shows that the pointer is checked by itself.
  EXPECT_EQ(Audio_LoadWave(nullptr, 100), 0);
  std::vector<uint8_t> notRiff = wave;
  notRiff[0] = 'X';
  EXPECT_EQ(Audio_LoadWave(notRiff.data(), notRiff.size()), 0);
}

// Bad offsets, indexes, sizes and texts in the chunks: no sound at that
// index and a console line, and the other sounds are unharmed.
TEST_F(SoundTableTest, BadEntriesMeanNoSoundAndALine) {
  struct Case {
    const char* name;
    // The lambdas below capture nothing, so they convert to this plain pointer. Each patches the
    // built image in place before it is loaded.
    void (*corrupt)(GameImage& g);
    int32_t badSound;
    bool recordKept;  // SOND entry read, only its wave data refused
    const char* line;
  };
  const Case cases[] = {
      {"SOND entry offset past the file",
       [](GameImage& g) {
         // The entry starts inside the file but cannot fit in the last 8 bytes, since its AUDO
         // index alone sits at 0x20. Checking only the start would let it through.
         uint32_t past = uint32_t(g.bytes.size() - 8);
         // With two sounds, two offset words stand before the first entry, so 8 bytes back is the
         // offset of sound 0.
         std::memcpy(&g.bytes[g.sondEntry0 - 8], &past, 4);
       },
       0, false, "runs past the end of the file"},
      {"name text offset past the file",
       [](GameImage& g) {
         uint32_t past = uint32_t(g.bytes.size() + 100);
         std::memcpy(&g.bytes[g.sondEntry0], &past, 4);
       },
       0, false, "names a text outside the file"},
      {"file name text without its NUL",
       [](GameImage& g) {
         // The offset itself is valid. Overwriting the file's last byte leaves no NUL between it
         // and the end, so a plain strlen would run on.
         uint32_t last = uint32_t(g.bytes.size() - 1);
         g.bytes.back() = 'x';
         std::memcpy(&g.bytes[g.sondEntry0 + 0x0c], &last, 4);
       },
       0, false, "names a text outside the file"},
      {"AUDO index beyond the entries",
       [](GameImage& g) {
         uint32_t index = 7;
         std::memcpy(&g.bytes[g.sondEntry0 + 0x20], &index, 4);
       },
       0, true, "asks for AUDO entry 7 of 2"},
      {"AUDO entry size past the file",
       [](GameImage& g) {
         uint32_t entry;
         std::memcpy(&entry, &g.bytes[g.audoTable + 4], 4);
         // Adding the entry's offset to this size passes 2^31, so a bounds check done in signed
         // 32-bit arithmetic would overflow and not refuse it.
         uint32_t huge = 0x7FFFFFF0;
         std::memcpy(&g.bytes[entry], &huge, 4);
       },
       0, true, "runs past the end of the file"},
      {"AUDO entry offset past the file",
       [](GameImage& g) {
         // Only 2 bytes remain, too few even for the entry's 4-byte size word.
         uint32_t past = uint32_t(g.bytes.size() - 2);
         std::memcpy(&g.bytes[g.audoTable + 4], &past, 4);
       },
       0, true, "runs past the end of the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The sounds use separate AUDO entries, so damage to the wave of "a" cannot reach "b".
    // Building anew keeps one case's damage out of the next.
    GameImage g = BuildGame({{"a", 0, "a.wav", 1, 0, 0}, {"b", 0, "b.wav", 1, 0, 1}},
                            {Wave(ShortPcm()), Wave(ShortPcm())});
    c.corrupt(g);
    // Cleared before Start, so that a line found below was printed by this case's load.
    m_console.lines.clear();
    Start(g);
    EXPECT_NE(m_console.lines.find(c.line), std::string::npos) << m_console.lines;
    CAudioSound* bad = Audio_GetSound(c.badSound);
    if (c.recordKept) {
      ASSERT_NE(bad, nullptr);
      EXPECT_EQ(bad->waveData, nullptr);
      EXPECT_LE(bad->engineBuffer, 0);
    } else {
      EXPECT_EQ(bad, nullptr);
    }
    ASSERT_NE(Audio_GetSound(1), nullptr);
    EXPECT_GT(Audio_GetSound(1)->engineBuffer, 0);
    Sound_Quit();
  }
}

TEST_F(SoundTableTest, CountsPastTheChunkAreCut) {
  GameImage g = BuildGame({{"a", 0, "a.wav"}}, {Wave(ShortPcm())});
  uint32_t many = 1000000;
  // With one sound a single offset word stands between the count and the entry, so here 8 bytes
  // back is the count, not an offset as in the two-sound images above.
  std::memcpy(&g.bytes[g.sondEntry0 - 8], &many, 4);  // the SOND count
  Start(g);
  EXPECT_NE(m_console.lines.find("SOND counts 1000000 entries"), std::string::npos) << m_console.lines;
  // The count was cut to the words the chunk holds; the one real entry reads.
  ASSERT_NE(Audio_GetSound(0), nullptr);
  EXPECT_GT(Audio_GetSound(0)->engineBuffer, 0);
  // Two bytes cannot hold the 4-byte count, so the load reports failure instead of an empty table.
  EXPECT_FALSE(Audio_Load(g.bytes.data() + 16, 2, g.bytes.data(), g.bytes.size())) << "no room for the count";
}

TEST_F(SoundTableTest, GroupsFromAgrpPlaceTheirSounds) {
  // "d" asks for group 5 where only 0 and 1 exist. The sizes checked below, 2 and 1, show that it
  // is placed in neither.
  Start(BuildGame({{"a", 0, "", 1, 0, 0}, {"b", 0, "", 1, 1, 0}, {"c", 0, "", 1, 0, 0}, {"d", 0, "", 1, 5, 0}},
                  {Wave(ShortPcm())}, {"audiogroup_default", "music"}));
  ASSERT_EQ(g_AudioGroups.size(), 2u);
  EXPECT_STREQ(AudioGroup_GetName(1), "music");
  EXPECT_STREQ(AudioGroup_GetName(2), "<undefined>");
  ASSERT_EQ(g_AudioGroups[0]->sounds.size(), 2u);
  EXPECT_EQ(g_AudioGroups[0]->sounds[1], Audio_GetSound(2));
  EXPECT_EQ(g_AudioGroups[1]->sounds.size(), 1u);
  EXPECT_TRUE(AudioGroup_IsLoaded(0));
  EXPECT_FALSE(AudioGroup_IsLoaded(1));
  // Group 0 binds from the game file; the others wait for their own file.
  EXPECT_GT(Audio_GetSound(0)->engineBuffer, 0);
  // AUDO entry 0 does exist in the game file, but the index of "b" counts in its own group's file,
  // so binding it here would attach the wrong wave.
  EXPECT_EQ(Audio_GetSound(1)->waveData, nullptr);
  // The two play calls refuse an unloaded group with different values: -1 here and 0 from
  // Audio_PlaySoundAt below.
  EXPECT_EQ(Audio_PlaySoundSimple(1, 1, 0), -1);
  EXPECT_NE(m_console.lines.find("b: Audio Group 1 is not loaded"), std::string::npos);
  EXPECT_EQ(Audio_PlaySoundAt(1, 0, 0, 0, 1, 100, 1, 0, 1), 0);
}

TEST_F(SoundTableTest, WithoutGroupsEverySoundIsGroupZero) {
  // With no group names given, the entry's group 3 is replaced by 0, and the wave binds at once
  // instead of waiting for another file.
  Start(BuildGame({{"a", 0, "", 1, 3, 0}}, {Wave(ShortPcm())}));
  EXPECT_EQ(Audio_GetSound(0)->group, 0);
  EXPECT_GT(Audio_GetSound(0)->engineBuffer, 0);
}

TEST_F(SoundTableTest, OggSoundsAreRefusedCleanly) {
  // Both sounds point at a plain PCM wave, so it is the kind, not the data, that marks them as
  // Ogg. Kind 103 decodes on load and is refused there; 102 is refused when played.
  Start(BuildGame({{"ogg", 102, "x.ogg"}, {"dol", 103, "y.ogg"}}, {Wave(ShortPcm())}));
  EXPECT_NE(m_console.lines.find("y.ogg is Ogg Vorbis"), std::string::npos);
  int32_t v = Audio_PlaySoundSimple(0, 1, 0);
  EXPECT_GT(v, kAudioVoiceBase) << "the id comes back though nothing starts";
  EXPECT_FALSE(Audio_IsPlaying(v));
  EXPECT_NE(m_console.lines.find("x.ogg is Ogg Vorbis, which this build cannot play"), std::string::npos);
  EXPECT_EQ(Audio_GetLength(0), -1.0f);
}

// Damaged words anywhere in the sound chunks and the WAVE data: whatever the
// readers make of them, nothing reads outside the image (the sanitizer
// build checks) and every operation still answers.
TEST_F(SoundTableTest, DamagedImagesNeverReadOutside) {
  GameImage clean = BuildGame({{"a", 0, "a.wav", 1, 0, 0}, {"b", 103, "b.ogg", 1, 0, 1}, {"c", 0, "c.wav", 1, 0, 2}},
                              {Wave(ShortPcm()), Wave(ShortPcm(), {2, 8, 22050}), Wave(ShortPcm(), {1, 16, 8000, 1, true, true})});
  // The fixed seed makes each round repeatable, so a failing round number from the trace leads
  // back to the same damage.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed;
  };
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    GameImage g = clean;
    int words = 1 + int(next() % 6);
    for (int i = 0; i < words; ++i) {
      // The largest position is 16 + (size - 21) = size - 5, so the 4-byte write stays inside the
      // image. The first 16 bytes are left as built.
      size_t at = 16 + size_t(next() % uint32_t(g.bytes.size() - 20));
      // About a third of the values span the full 32 bits. The rest stay below 4096, where they
      // can pass for real offsets, sizes or counts and get further into the readers.
      uint32_t value = next() % 3 == 0 ? next() : next() % 4096;
      std::memcpy(&g.bytes[at], &value, 4);
    }
    Start(g);
    for (int32_t id = 0; id < Audio_SoundCount(); ++id) {
      // The id may be a voice or a refusal, and the calls below must cope with either. No result
      // is asserted, because damage may leave a sound playable.
      int32_t v = Audio_PlaySoundSimple(id, 1, 0);
      Audio_GetLength(id);
      Audio_GetTrackPos(v);
      Audio_GetName(id);
    }
    Audio_Tick();
    // Mixing makes any voice that did start read its bound data, which loading alone would not
    // exercise.
    Mix(256);
    Sound_Quit();
  }
}

TEST_F(SoundTableTest, GamepackSourceGameLoads) {
  GameImage g;
  g.bytes = gamepack::BuildFromSource(R"(
[options]
new_audio on
[sound snd_low]
file "low.wav"
volume 0.5
tone 22050 0.5 220 0.5 2
[sound snd_high]
tone 8000 0.25 880 0.5
)").data;
  Start(g);
  ASSERT_EQ(Audio_SoundCount(), 2);
  EXPECT_EQ(Audio_FindSound("snd_high"), 1);
  // The stereo tone has 22050 * 0.5 = 11025 frames. A length counted in samples instead of frames
  // would come out as 1.0.
  EXPECT_FLOAT_EQ(Audio_GetLength(0), 0.5f);
  EXPECT_FLOAT_EQ(Audio_GetLength(1), 0.25f);
  EXPECT_EQ(Audio_GetGain(0), 0.5f);
  ALint channels = 0;
  alGetBufferi(ALuint(Audio_GetSound(0)->engineBuffer), AL_CHANNELS, &channels);
  EXPECT_EQ(channels, 2);
}

}  // namespace
}  // namespace audiotest
