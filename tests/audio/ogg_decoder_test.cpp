// Ogg decoding: whole sounds against the reference decoder (oggdec), the
// memory stream's callbacks, and data that must be refused.
#include <cstdio>
#include <fstream>
#include <iterator>

#include "audio/ogg_decoder.h"
#include "base/mem_alloc.h"
#include "front_end_fixture.h"
#include "sox_helpers.h"

namespace audiotest {
namespace {

using soxtest::Shell;

// A file that cannot be opened gives an empty vector, not an error, so callers check the size.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Copying avoids reading int16_t through a byte pointer that may be misaligned. The bytes are
// taken in the machine's own order, and an odd byte at the end is dropped.
std::vector<int16_t> Samples(const std::vector<uint8_t>& bytes) {
  std::vector<int16_t> s(bytes.size() / 2);
  std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

// Signal-to-noise ratio in dB of `got` against `want`, frame by frame over
// one channel of each (their channel counts given).
double Snr(const int16_t* got, int gotChannels, int gotChannel, const int16_t* want, int wantChannels,
           int wantChannel, size_t frames) {
  // Sums are kept in double, where the difference of two 16-bit samples cannot overflow.
  double signal = 0, noise = 0;
  for (size_t i = 0; i < frames; ++i) {
    double w = want[i * size_t(wantChannels) + size_t(wantChannel)];
    double d = got[i * size_t(gotChannels) + size_t(gotChannel)] - w;
    signal += w * w;
    noise += d * d;
  }
  // Identical channels have no noise to divide by, so 200 dB stands for a perfect match. A silent
  // reference with any noise gives minus infinity and fails every threshold.
  return noise == 0 ? 200.0 : 10 * std::log10(signal / noise);
}

// The CRC of an Ogg page (polynomial 0x04c11db7, no reflection, initial 0).
uint32_t OggCrc(const uint8_t* data, size_t size) {
  uint32_t crc = 0;
  for (size_t i = 0; i < size; ++i) {
    // The CRC runs from the highest bit down, so each byte enters at the top of the register.
    crc ^= uint32_t(data[i]) << 24;
    for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
  }
  return crc;
}

// Sets the granule position of the last page and mends its CRC, so that the
// decoder reads the forged length instead of skipping a corrupt page.
void ForgeFinalGranule(std::vector<uint8_t>* ogg, uint64_t granule) {
  // Each match overwrites the one before, which leaves the last page. The bound of 27 is the fixed
  // part of a page header, so the fields read below lie inside the data.
  size_t last = 0;
  for (size_t at = 0; at + 27 <= ogg->size(); ++at) {
    if (std::memcmp(ogg->data() + at, "OggS", 4) == 0) last = at;
  }
  uint8_t* page = ogg->data() + last;
  // Byte 26 holds the number of segments and the bytes from 27 on their lengths. The page is the
  // header, that table and the sum of its entries.
  size_t segments = page[26];
  size_t size = 27 + segments;
  for (size_t i = 0; i < segments; ++i) size += page[27 + i];
  for (int i = 0; i < 8; ++i) page[6 + i] = uint8_t(granule >> (8 * i));
  // Ogg computes the checksum with its own four bytes set to zero, so they are cleared first and
  // filled in, low byte first, afterwards.
  std::memset(page + 22, 0, 4);
  uint32_t crc = OggCrc(page, size);
  for (int i = 0; i < 4; ++i) page[22 + i] = uint8_t(crc >> (8 * i));
}

// Encode writes in.ogg to a temporary folder, Reference decodes that same file with oggdec, and
// Decode runs the engine's decoder on the bytes in memory. The started game supplies the device
// and context that the decoded buffers live in.
class OggDecoderTest : public FrontEndTest {
 protected:
  void SetUp() override {
    FrontEndTest::SetUp();
    Start(BuildGame({}, {}));
    ASSERT_NE(Device(), nullptr);
    m_dir = soxtest::MakeTempDir("qb_ogg_");
    ASSERT_FALSE(m_dir.empty());
  }
  void TearDown() override {
    if (!m_dir.empty()) Shell("rm -rf '" + m_dir + "'");
    FrontEndTest::TearDown();
  }

  // 1.5 s of tones of 300, 500 and 700 Hz, one a channel, encoded by oggenc.
  std::vector<uint8_t> Encode(int channels) {
    Require("sox", "sox");
    Require("oggenc", "vorbis-tools");
    std::string synth = "synth 1.5 sine 300";
    // A different tone in each channel makes a swapped channel visible, which equal tones would
    // hide.
    if (channels > 1) synth += " sine 500";
    if (channels > 2) synth += " sine 700";
    Shell("sox -n -r 44100 -c " + std::to_string(channels) + " -b 16 -e signed-integer '" + m_dir + "/src.wav' " +
          synth + " vol 0.5 && oggenc -Q -q 5 -o '" + m_dir + "/in.ogg' '" + m_dir + "/src.wav'");
    return ReadAll(m_dir + "/in.ogg");
  }

  // oggdec's raw 16-bit output of the file Encode wrote (Vorbis channel order).
  std::vector<int16_t> Reference() {
    // Works on whatever Encode wrote last, so it has to be called before the next Encode
    // overwrites the file.
    Require("oggdec", "vorbis-tools");
    Shell("oggdec -Q -R -o '" + m_dir + "/ref.raw' '" + m_dir + "/in.ogg'");
    return Samples(ReadAll(m_dir + "/ref.raw"));
  }

  static void Require(const std::string& tool, const std::string& package) {
    if (Shell("command -v " + tool).find(tool) == std::string::npos) {
      // FAIL returns from this function only. The caller runs on without the tool, and the test
      // ends at its own check of the result.
      FAIL() << tool << " is missing: install the Debian package " << package;
    }
  }

  // Decodes bytes as a decode-on-load sound would be.
  int32_t Decode(const std::vector<uint8_t>& ogg) {
    // The sound points at the caller's bytes instead of copying them, so the vector must outlive
    // the decode.
    m_sound = std::make_unique<CAudioSound>();
    m_sound->oggData = ogg.data();
    m_sound->oggSize = int32_t(ogg.size());
    int32_t id = DecompressOgg(m_sound.get());
    // A refused stream gives 0, which names no buffer and is not passed on.
    if (id > 0) alBufferOwnData(ALuint(id));
    m_sound->engineBuffer = id;
    return id;
  }

  // Looks up the engine's own record, which shows the format, frame count and samples directly.
  const ALbuffer* Buffer(int32_t id) { return alcGetCurrentContext()->FindBuffer(ALuint(id)); }

  std::string m_dir;
  std::unique_ptr<CAudioSound> m_sound;
};

TEST_F(OggDecoderTest, WholeSoundsMatchTheReferenceDecoder) {
  for (int channels : {1, 2, 3}) {
    SCOPED_TRACE(channels);
    std::vector<uint8_t> ogg = Encode(channels);
    ASSERT_FALSE(ogg.empty());
    std::vector<int16_t> want = Reference();
    size_t frames = want.size() / size_t(channels);
    // 1.5 s at 44100 Hz is 66150 frames, so this catches a reference that was cut short before
    // anything is compared with it.
    ASSERT_GT(frames, 60000u);
    int32_t id = Decode(ogg);
    ASSERT_GT(id, 0) << m_console.lines;
    const ALbuffer* b = Buffer(id);
    ASSERT_NE(b, nullptr);
    int played = channels == 1 ? 1 : 2;
    EXPECT_EQ(b->format, played == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16);
    EXPECT_EQ(b->frequency, 44100);
    EXPECT_EQ(b->frameCount, frames) << "every frame, and total x 4 bytes for three channels";
    const auto* got = static_cast<const int16_t*>(b->data);
    // Three channels keep their front pair: Vorbis orders them left, centre, right.
    const int pair[2] = {0, channels == 3 ? 2 : 1};
    for (int c = 0; c < played; ++c) {
      // Two decoders may round differently, so closeness is asked for, not equality. At 70 dB the
      // error is about 1 / 3162 of the signal. A swapped channel would score around -3 dB, because
      // the two unrelated tones add up to twice the signal's power.
      EXPECT_GT(Snr(got, played, c, want.data(), channels, pair[c], frames), 70.0) << "channel " << c;
    }
    EXPECT_EQ(m_console.lines.find("unexpected"), std::string::npos) << m_console.lines;
  }
}

TEST_F(OggDecoderTest, BadDataGivesNoBufferAndALine) {
  std::vector<uint8_t> good = Encode(2);
  ASSERT_GT(good.size(), 4000u);
  std::vector<uint8_t> forged = good;
  // A length of 2^40 stereo 16-bit frames would need 2^42 bytes, so the decoder has to refuse the
  // claim before it allocates.
  ForgeFinalGranule(&forged, uint64_t(1) << 40);
  std::vector<uint8_t> garbage(5000);
  // The multiplication comes before the shift, so this is a fixed pattern that is the same on
  // every run. It starts with 0, not with an Ogg page marker.
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = uint8_t(i * 7919 >> 3);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* line;
  };
  const Case cases[] = {
      {"headers cut short", std::vector<uint8_t>(good.begin(), good.begin() + 200), "opening ogg stream"},
      {"cut inside its audio", std::vector<uint8_t>(good.begin(), good.begin() + long(good.size() / 2)),
       "no usable length"},
      {"garbage", garbage, "opening ogg stream"},
      {"one byte", {0x4f}, "opening ogg stream"},
      {"final granule of 2^40", forged, "no usable length"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared so that the line found below comes from this case and not an earlier one.
    m_console.lines.clear();
    EXPECT_EQ(Decode(c.bytes), 0);
    EXPECT_NE(m_console.lines.find(c.line), std::string::npos) << m_console.lines;
  }
  m_sound = std::make_unique<CAudioSound>();
  EXPECT_EQ(DecompressOgg(m_sound.get()), 0) << "no data at all";
}

TEST_F(OggDecoderTest, StreamInfoOfMemoryAndFileSounds) {
  std::vector<uint8_t> ogg = Encode(3);
  CAudioSound memory;
  memory.oggData = ogg.data();
  memory.oggSize = int32_t(ogg.size());
  // Starts at -1 so that the check below proves the length was written: 66150 / 44100 = 1.5 s.
  memory.length = -1;
  ASSERT_TRUE(Ogg_ReadStreamInfo(&memory));
  EXPECT_EQ(memory.sampleRate, 44100);
  EXPECT_EQ(memory.channels, 2) << "three channels play as their front pair";
  EXPECT_EQ(memory.totalFrames, 66150);
  EXPECT_NEAR(memory.length, 1.5, 1e-4);

  // The two hooks are lambdas without captures and cannot see m_dir, but they can use a static.
  static std::string s_dir;
  s_dir = m_dir;
  g_AudioServices.resolveBundlePath = [](char* buffer, uint32_t size, const char* name) {
    std::snprintf(buffer, size, "%s/%s", s_dir.c_str(), name);
  };
  g_AudioServices.bundleFileExists = [](const char* path) { return std::ifstream(path).good(); };
  CAudioSound file;
  file.streamed = 1;
  // Six characters and the terminating zero.
  file.fileName = static_cast<char*>(QB_ALLOC(7));
  std::memcpy(file.fileName, "in.ogg", 7);
  ASSERT_TRUE(Ogg_ReadStreamInfo(&file));
  EXPECT_EQ(file.totalFrames, 66150);
  ASSERT_NE(file.resolvedPath, nullptr);
  EXPECT_EQ(std::string(file.resolvedPath), m_dir + "/in.ogg");

  // A failed lookup must report the path it tried and leave the sound as it was, so a length of -1
  // has to survive.
  CAudioSound missing;
  missing.streamed = 1;
  missing.length = -1;
  missing.fileName = static_cast<char*>(QB_ALLOC(9));
  std::memcpy(missing.fileName, "gone.ogg", 9);
  EXPECT_FALSE(Ogg_ReadStreamInfo(&missing));
  EXPECT_NE(m_console.lines.find("can't find file for gone.ogg at " + m_dir + "/gone.ogg\n"), std::string::npos)
      << m_console.lines;
  EXPECT_EQ(missing.length, -1) << "left unchanged";
  EXPECT_EQ(missing.resolvedPath, nullptr);
}

// A target past the end moves to the end and still returns -1, while one before the start leaves
// the position alone. SEEK_END counts backwards, unlike fseek: 30 from the end of 100 bytes is 70,
// and -1 means 101, past the end. An unknown whence is refused without moving.
TEST(OggMemoryCallbacks, SeekTable) {
  const uint8_t data[100] = {};
  struct Case {
    int whence;
    int64_t offset;
    int64_t from;
    int result;
    int64_t position;
  };
  const Case cases[] = {
      {SEEK_SET, 0, 50, 0, 0},
      {SEEK_SET, 100, 50, 0, 100},
      {SEEK_SET, 101, 50, -1, 100},          // past the end: clamped, refused
      {SEEK_SET, -1, 50, -1, 50},            // before the data: refused, unchanged
      {SEEK_SET, int64_t(1) << 32, 50, -1, 100},  // all 64 bits count, not the low 32 (which are 0)
      {SEEK_CUR, 10, 50, 0, 60},
      {SEEK_CUR, -60, 50, -1, 50},
      {SEEK_CUR, 51, 50, -1, 100},
      {SEEK_END, 0, 50, 0, 100},
      {SEEK_END, 30, 50, 0, 70},
      {SEEK_END, 101, 50, -1, 50},
      {SEEK_END, -1, 50, -1, 100},
      {7, 0, 50, -1, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "whence " << c.whence << " offset " << c.offset);
    // A fresh source for each row, so a position left by one seek cannot affect the next.
    OggMemorySource m{data, 100, c.from};
    EXPECT_EQ(Ogg_MemSeek(&m, c.offset, c.whence), c.result);
    EXPECT_EQ(m.position, c.position);
    EXPECT_EQ(Ogg_MemTell(&m), c.position);
  }
}

// The return value counts items as fread does. From position 6 of 10, a request for 8 bytes gives
// the 4 that are left, and the next one gives 0, which signals the end of the data.
TEST(OggMemoryCallbacks, ReadCopiesWhatIsLeft) {
  uint8_t data[10];
  for (int i = 0; i < 10; ++i) data[i] = uint8_t(i);
  OggMemorySource m{data, 10, 6};
  uint8_t out[8] = {};
  EXPECT_EQ(Ogg_MemRead(out, 1, 8, &m), 4u);
  EXPECT_EQ(out[0], 6);
  EXPECT_EQ(out[3], 9);
  EXPECT_EQ(m.position, 10);
  EXPECT_EQ(Ogg_MemRead(out, 1, 8, &m), 0u);
  EXPECT_EQ(Ogg_MemClose(&m), 0);
}

}  // namespace
}  // namespace audiotest
