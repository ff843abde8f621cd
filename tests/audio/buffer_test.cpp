/*
 * Checks the life of an OpenAL buffer: ids are handed out, filled, queried, held by sources and
 * deleted, and refused calls must leave the right error and no other trace. Calls go through the
 * public al functions, and some tests then look into the buffer's record for what those don't
 * report. Reading the error also clears it, so a check sees only failures since the previous read.
 * The format table needs no fixture, and the last test removes the current context itself.
 */
#include <cstring>

#include "base/mem_alloc.h"
#include "engine_fixture.h"

namespace {

using BufferTest = EngineTest;

// A format the table does not know reports 0 for both, as the last three rows pin down; the mono
// and stereo test below uses that zero to skip gaps in the number range.
TEST(FormatTable, SampleBytesAndChannelsOfEveryFormat) {
  struct Case {
    ALenum format;
    int bytes, channels;
  } kCases[] = {
      {0x1100, 1, 1}, {0x1101, 2, 1}, {0x1102, 1, 2}, {0x1103, 2, 2}, {0x1204, 1, 4}, {0x1205, 2, 4},
      {0x1206, 4, 4}, {0x120A, 1, 6}, {0x120B, 2, 6}, {0x120C, 4, 6}, {0x120D, 1, 7}, {0x120E, 2, 7},
      {0x120F, 4, 7}, {0x1210, 1, 8}, {0x1211, 2, 8}, {0x1212, 4, 8}, {0x10004, 1, 4}, {0x10005, 2, 4},
      {0x10010, 4, 1}, {0x10011, 4, 2}, {0x10012, 8, 1}, {0x10013, 8, 2}, {0x1104, 0, 0}, {0, 0, 0},
      {0x1203, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.format);
    EXPECT_EQ(ALu_FormatSampleBytes(c.format), c.bytes);
    EXPECT_EQ(ALu_FormatChannels(c.format), c.channels);
  }
}

TEST_F(BufferTest, IdsCountUpAndAreNeverReused) {
  ALuint ids[3];
  alGenBuffers(3, ids);
  EXPECT_EQ(ids[0], 1u);
  EXPECT_EQ(ids[2], 3u);
  alDeleteBuffers(3, ids);
  EXPECT_FALSE(alIsBuffer(2));
  ALuint next = 0;
  alGenBuffers(1, &next);
  EXPECT_EQ(next, 4u);
  // A count of zero or less hands out nothing and leaves the output untouched, so next keeps its
  // 4.
  alGenBuffers(0, &next);
  alGenBuffers(-1, &next);
  EXPECT_EQ(next, 4u);
  EXPECT_FALSE(alIsBuffer(0));
  EXPECT_TRUE(alIsBuffer(4));
}

// Where a case breaks two rules, its expected error shows which check runs first: size -4 with an
// unknown format gives the size error. The partial frame is 4410 bytes of 4-byte stereo frames, 2
// bytes too many.
TEST_F(BufferTest, BufferDataChecksInOrder) {
  static uint8_t data[8192];
  ALuint id = 0;
  alGenBuffers(1, &id);
  struct Case {
    const char* name;
    ALuint id;
    ALenum format;
    int size, frequency;
    ALenum error;
  } kCases[] = {
      {"id 0", 0, AL_FORMAT_MONO16, 16, 44100, AL_INVALID_NAME},
      {"unknown id", 99, AL_FORMAT_MONO16, 16, 44100, AL_INVALID_NAME},
      {"size 0", id, AL_FORMAT_MONO16, 0, 44100, AL_INVALID_VALUE},
      {"size before format", id, 0x7777, -4, 44100, AL_INVALID_VALUE},
      {"device-only format", id, AL_FORMAT_QUAD16, 16, 44100, AL_INVALID_ENUM},
      {"unknown format", id, 0x7777, 16, 44100, AL_INVALID_ENUM},
      {"partial frame", id, AL_FORMAT_STEREO16, 4410, 44100, AL_INVALID_VALUE},
      {"rate 0", id, AL_FORMAT_MONO16, 16, 0, AL_INVALID_VALUE},
      {"negative rate", id, AL_FORMAT_MONO16, 16, -8000, AL_INVALID_VALUE},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    alBufferData(c.id, c.format, data, c.size, c.frequency);
    EXPECT_EQ(alGetError(), c.error);
    EXPECT_EQ(BufferRecord(id)->size, 0) << "a refused call changed the buffer";
    EXPECT_EQ(BufferRecord(id)->frequency, 0);
  }
  // 4408 bytes divide evenly by the 4-byte frame, giving 1102 frames.
  alBufferData(id, AL_FORMAT_STEREO16, data, 4408, 22050);
  EXPECT_EQ(alGetError(), AL_NO_ERROR);
  EXPECT_EQ(BufferRecord(id)->frameCount, 1102u);
  EXPECT_EQ(BufferRecord(id)->data, data) << "the data is not copied";
}

TEST_F(BufferTest, AcceptsMonoAndStereoFormatsOnly) {
  static uint8_t data[64];
  for (ALenum format = 0x1100; format <= 0x10013; ++format) {
    // 64 bytes are whole frames for the mono and stereo formats. They are not for, say, 6 channels
    // of 1 byte, yet the format error is expected there, so the format check must come before the
    // frame check.
    if (ALu_FormatChannels(format) == 0) continue;
    ALuint id = 0;
    alGenBuffers(1, &id);
    alBufferData(id, format, data, 64, 8000);
    bool accepted = ALu_FormatChannels(format) <= 2;
    EXPECT_EQ(alGetError(), accepted ? AL_NO_ERROR : AL_INVALID_ENUM) << std::hex << format;
  }
}

TEST_F(BufferTest, GetBufferiReportsAndChecksArguments) {
  static float data[16];
  ALuint id = Buffer(AL_FORMAT_MONO_FLOAT32, data, sizeof(data), 32000);
  struct Case {
    ALenum parameter;
    ALint value;
  } kCases[] = {{AL_FREQUENCY, 32000}, {AL_BITS, 32}, {AL_CHANNELS, 1}, {AL_SIZE, 64}};
  for (const Case& c : kCases) {
    ALint v = 0;
    alGetBufferi(id, c.parameter, &v);
    EXPECT_EQ(v, c.value) << std::hex << c.parameter;
  }
  // The 7 must survive the failing queries below: an error leaves the output as it was.
  ALint v = 7;
  alGetBufferi(99, AL_SIZE, nullptr);
  EXPECT_EQ(alGetError(), AL_INVALID_VALUE) << "a missing out pointer is checked first";
  alGetBufferi(99, AL_SIZE, &v);
  EXPECT_EQ(alGetError(), AL_INVALID_NAME);
  alGetBufferi(id, AL_PITCH, &v);
  EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
  EXPECT_EQ(v, 7);
}

// Two failures in a row without a read between them: the later one replaces the earlier, whereas
// standard OpenAL keeps the first until it is read.
TEST_F(BufferTest, GetErrorReportsTheLastFailureOnce) {
  alBufferData(55, AL_FORMAT_MONO16, nullptr, 2, 1);
  alDistanceModel(0xD007);
  EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
  EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

TEST_F(BufferTest, DeletingFreesOnlyOwnedData) {
  // Under the sanitizers a leak of the owned block or a free of the stack
  // array fails this test.
  auto* owned = static_cast<int16_t*>(MemAlloc(256, __FILE__, __LINE__, true));
  int16_t borrowed[128] = {};
  ALuint a = Buffer(AL_FORMAT_MONO16, owned, 256, 8000);
  ALuint b = Buffer(AL_FORMAT_MONO16, borrowed, 256, 8000);
  alBufferOwnData(a);
  alBufferSetName(b, "footsteps");
  EXPECT_EQ(BufferRecord(b)->name, "footsteps");
  // Naming an unknown buffer must not raise an error either; it would still be pending at the
  // alGetError below.
  alBufferSetName(77, "nobody");
  ALuint both[] = {a, b, 1234};
  alDeleteBuffers(3, both);
  EXPECT_EQ(alGetError(), AL_NO_ERROR) << "ids naming no buffer are passed over";
  EXPECT_FALSE(alIsBuffer(a));
  EXPECT_FALSE(alIsBuffer(b));
  borrowed[0] = 1;  // still ours
}

TEST_F(BufferTest, BufferHeldBySourceCannotBeDeletedOrRefilled) {
  static int16_t data[64];
  ALuint attached = Buffer(AL_FORMAT_MONO16, data, sizeof(data), 8000);
  ALuint queued = Buffer(AL_FORMAT_MONO16, data, sizeof(data), 8000);
  ALuint s1 = Source(), s2 = Source();
  alSourcei(s1, AL_BUFFER, ALint(attached));
  alSourceQueueBuffers(s2, 1, &queued);
  for (ALuint id : {attached, queued}) {
    alDeleteBuffers(1, &id);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    EXPECT_TRUE(alIsBuffer(id));
    alBufferData(id, AL_FORMAT_MONO16, data, 32, 8000);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
  }
  // Detach and unqueue release them.
  alSourcei(s1, AL_BUFFER, 0);
  // OpenAL lets only processed buffers be unqueued, so the stop has to come first.
  alSourceStop(s2);
  ALuint out = 0;
  alSourceUnqueueBuffers(s2, 1, &out);
  EXPECT_EQ(out, queued);
  ALuint ids[] = {attached, queued};
  alDeleteBuffers(2, ids);
  EXPECT_EQ(alGetError(), AL_NO_ERROR);
  EXPECT_FALSE(alIsBuffer(attached));
  EXPECT_FALSE(alIsBuffer(queued));
}

// With no current context the calls neither write their outputs nor record errors: id keeps its
// 42, and the negative gain goes unreported. The device made here has no context attached, so
// mixing leaves the output bytes alone.
TEST(NoContext, CallsDoNothingWithoutACurrentContext) {
  alcMakeContextCurrent(nullptr);
  ALuint id = 42;
  alGenBuffers(1, &id);
  alGenSources(1, &id);
  EXPECT_EQ(id, 42u);
  alSourcePlay(1);
  alListenerf(AL_GAIN, -1.0f);
  EXPECT_FALSE(alIsBuffer(1));
  EXPECT_EQ(alGetError(), AL_NO_ERROR);
  char out[4] = {1, 2, 3, 4};
  ALCdevice_struct device;
  ALu_Mix(&device, out, 1);
  EXPECT_EQ(out[0], 1) << "no context: nothing is written";
}

}  // namespace
