// Exact-sample checks of the mixer on DC, ramp and impulse buffers.
#include <cmath>
#include <cstring>
#include <random>
#include <type_traits>

#include "engine_fixture.h"

namespace {

// Tests start a source with Playing, run the mixer with Mix and compare the frames it returns,
// then read the source back through Geti or Record. With gain 1 and samples that binary floats
// hold exactly, many checks can ask for equality instead of a tolerance. A test that needs another
// output format calls UseDevice again before it makes its buffers.
class MixerTest : public EngineTest {
 protected:
  // A mono float device: one speaker with gain 1, so output = source sample.
  void SetUp() override { UseDevice(AL_FORMAT_MONO_FLOAT32, 48000); }
};

// On a ramp the value tells the read position, so a frame read too early or too late shows up as a
// wrong sample. The largest i * stepValue must stay below 32768 to fit an int16_t; 2000 frames
// with step 10 end at 19990.
std::vector<int16_t> Ramp16(int frames, int stepValue) {
  std::vector<int16_t> r(static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i) r[size_t(i)] = int16_t(i * stepValue);
  return r;
}

// 16384 / 32768 is exactly 0.5. The buffer's 256 frames outlast the 100 mixed, so its end plays no
// part.
TEST_F(MixerTest, DcBufferGivesItsValueOnEveryFrame) {
  std::vector<int16_t> dc(256, 16384);
  Playing(Buffer(AL_FORMAT_MONO16, dc.data(), 512, 48000));
  std::vector<float> out = Mix(100);
  for (float v : out) ASSERT_EQ(v, 0.5f);
}

// The scale is (x - 128) / 128, so the range is not symmetric: 0 gives -1.0 but 255 gives only 127
// / 128.
TEST_F(MixerTest, EightBitSamplesAreCenteredAt128) {
  uint8_t data[4] = {128, 255, 0, 192};
  Playing(Buffer(AL_FORMAT_MONO8, data, 4, 48000));
  std::vector<float> out = Mix(4);
  EXPECT_EQ(out, (std::vector<float>{0.0f, 127.0f / 128, -1.0f, 0.5f}));
}

TEST_F(MixerTest, RampResampledFrom44100) {
  // Linear data, so linear interpolation is exact: frame i reads the ramp at
  // i x step / 16384 with step = int(44100 / 48000 x 16384) = 15052.
  std::vector<int16_t> ramp = Ramp16(2000, 10);
  // At 1024 frames the mixer has read less than half of the 2000-frame ramp, so neither block
  // reaches the end.
  ALuint s = Playing(Buffer(AL_FORMAT_MONO16, ramp.data(), 4000, 44100));
  std::vector<float> out = Mix(1024);
  for (int i = 0; i < 1024; ++i) {
    double pos = double(i) * 15052 / 16384;
    ASSERT_NEAR(out[size_t(i)], pos * 10 / 32768, 2e-6) << "frame " << i;
  }
  // 1024 steps of 15052 make 15413248, which is 940 whole frames and 12288 / 16384 of the next.
  // Both parts have to be kept between blocks: dropping the fraction would start the next block at
  // 940 instead of 940.75.
  EXPECT_EQ(Geti(s, AL_SAMPLE_OFFSET), 1024 * 15052 / 16384);
  EXPECT_EQ(Record(s)->positionFraction, uint32_t(1024 * 15052 % 16384));
  // The next block carries on where this one stopped.
  out = Mix(16);
  EXPECT_NEAR(out[0], 1024.0 * 15052 / 16384 * 10 / 32768, 2e-6);
}

// A step of 32768 is exactly two source frames, so the fraction stays 0 and no interpolation blurs
// the comparison. 100 output frames therefore use up 200 source frames.
TEST_F(MixerTest, PitchTwoReadsEveryOtherFrame) {
  std::vector<int16_t> ramp = Ramp16(1000, 7);
  ALuint s = Playing(Buffer(AL_FORMAT_MONO16, ramp.data(), 2000, 48000));
  alSourcef(s, AL_PITCH, 2.0f);
  EXPECT_EQ(ALu_Step(48000, 2.0f, 48000), 32768);
  std::vector<float> out = Mix(100);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(out[size_t(i)], float(ramp[size_t(2 * i)]) / 32768) << i;
  EXPECT_EQ(Geti(s, AL_SAMPLE_OFFSET), 200);
}

// The step is 8192, half a source frame, so outputs alternate between a stored sample and the mean
// of two neighbours. Ten outputs cover five source frames, and 5 modulo 4 leaves the source at
// frame 1.
TEST_F(MixerTest, HalfPitchInterpolatesAndLoopsBackAtTheEnd) {
  float data[4] = {0.0f, 0.25f, 0.5f, 1.0f};
  ALuint s = Playing(Buffer(AL_FORMAT_MONO_FLOAT32, data, sizeof(data), 48000));
  alSourcef(s, AL_PITCH, 0.5f);
  alSourcei(s, AL_LOOPING, 1);
  std::vector<float> out = Mix(10);
  // Frame 3 interpolates into the loop start (1.0 -> 0.0) when looping.
  EXPECT_EQ(out, (std::vector<float>{0.0f, 0.125f, 0.25f, 0.375f, 0.5f, 0.75f, 1.0f, 0.5f, 0.0f, 0.125f}));
  EXPECT_EQ(Geti(s, AL_SOURCE_STATE), AL_PLAYING);
  EXPECT_EQ(Geti(s, AL_SAMPLE_OFFSET), 1);
}

// The counterpart of the looping test: at position 3.5 there is no next frame, so the last one is
// weighted against itself and stays 1.0 instead of falling to 0.5. From position 4 on the output
// is silent, and the stopped source is back at position 0.
TEST_F(MixerTest, NonLoopingSourceHoldsItsLastFrameThenFallsSilent) {
  float data[4] = {0.0f, 0.25f, 0.5f, 1.0f};
  ALuint s = Playing(Buffer(AL_FORMAT_MONO_FLOAT32, data, sizeof(data), 48000));
  alSourcef(s, AL_PITCH, 0.5f);
  std::vector<float> out = Mix(10);
  EXPECT_EQ(out, (std::vector<float>{0.0f, 0.125f, 0.25f, 0.375f, 0.5f, 0.75f, 1.0f, 1.0f, 0.0f, 0.0f}));
  EXPECT_EQ(Geti(s, AL_SOURCE_STATE), AL_STOPPED);
  EXPECT_EQ(Record(s)->playPosition, 0u);
}

// The first block crosses from one buffer into the next without a gap: three frames of a, then the
// first of b. The second block finds two frames left, pads with silence and ends the queue.
TEST_F(MixerTest, QueuedBuffersPlayInOrderAndCountProcessed) {
  float a[3] = {0.1f, 0.2f, 0.3f}, b[3] = {0.4f, 0.5f, 0.6f};
  ALuint ids[2] = {Buffer(AL_FORMAT_MONO_FLOAT32, a, sizeof(a), 48000),
                   Buffer(AL_FORMAT_MONO_FLOAT32, b, sizeof(b), 48000)};
  ALuint s = Source();
  alSourceQueueBuffers(s, 2, ids);
  alSourcePlay(s);
  std::vector<float> out = Mix(4);
  EXPECT_EQ(out, (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
  EXPECT_EQ(Geti(s, AL_BUFFERS_PROCESSED), 1);
  // The offset counts within the buffer now playing, not from the head of the queue: four frames
  // in, it is 1.
  EXPECT_EQ(Geti(s, AL_SAMPLE_OFFSET), 1);
  out = Mix(4);
  EXPECT_EQ(out, (std::vector<float>{0.5f, 0.6f, 0.0f, 0.0f}));
  EXPECT_EQ(Geti(s, AL_BUFFERS_PROCESSED), 2);
  EXPECT_EQ(Geti(s, AL_SOURCE_STATE), AL_STOPPED);
  EXPECT_EQ(Geti(s, AL_BUFFER), 0) << "a source whose queue ran out has no current buffer";
}

// One pass reads a source with the layout of its current buffer, so the rest of the first block is
// silent once the mono buffer ends. The position still moves on through those two frames, which
// leaves only two of the stereo buffer's four for the second block, and the source stops after it.
TEST_F(MixerTest, NextQueuedBufferOfAnotherLayoutIsNotReadAsThisOne) {
  float a[2] = {0.5f, 0.5f};
  int16_t b[8] = {16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384};
  ALuint ids[2] = {Buffer(AL_FORMAT_MONO_FLOAT32, a, sizeof(a), 48000),
                   Buffer(AL_FORMAT_STEREO16, b, sizeof(b), 48000)};
  ALuint s = Source();
  alSourceQueueBuffers(s, 2, ids);
  alSourcePlay(s);
  std::vector<float> out = Mix(4);
  EXPECT_EQ(out, (std::vector<float>{0.5f, 0.5f, 0.0f, 0.0f}));
  out = Mix(2);  // the stereo buffer now mixes with its own mixer: (L + R) x g0
  EXPECT_EQ(out, (std::vector<float>{1.0f, 1.0f}));
  EXPECT_EQ(Geti(s, AL_SOURCE_STATE), AL_STOPPED);
}

// Because the impulse is a single frame, a start that is off by one frame in either direction
// moves the 1.0 away from index 240 and fails.
TEST_F(MixerTest, ImpulseStartsAtItsPlayTime) {
  std::vector<float> impulse(64, 0.0f);
  impulse[0] = 1.0f;
  ALuint b = Buffer(AL_FORMAT_MONO_FLOAT32, impulse.data(), 256, 48000);
  ALu_SetLastMixTime(1000000);
  ALu_SetPlayTimeStamp(1005000);  // 5 ms after the last mix: 240 frames at 48 kHz
  ALuint s = Playing(b);
  // The mix takes this clock value as the new last mix time, which the final check reads back.
  s_nowUs = 1010000;
  std::vector<float> out = Mix(1024);
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(out[size_t(i)], i == 240 ? 1.0f : 0.0f) << i;
  EXPECT_EQ(Geti(s, AL_SAMPLE_OFFSET), 0) << "784 frames advanced: past the end, stopped";
  EXPECT_EQ(ALu_GetLastMixTime(), 1010000);
}

// The end position is the start position plus the 1024 mixed frames, less the delay: 0 + 1024 -
// 240 = 784 for the delayed case and 100 + 1024 = 1124 where the delay is ignored. A stamp 100 ms
// ahead would mean 4800 frames, more than the block holds, so it is ignored too. A last mix time
// of 0 means that nothing has been mixed, although the 5000 us between the two times would
// otherwise give 240 frames.
TEST_F(MixerTest, StartOffsetAppliesOnlyAtPositionZeroAndInsideTheBlock) {
  std::vector<float> dc(4096, 0.25f);
  ALuint b = Buffer(AL_FORMAT_MONO_FLOAT32, dc.data(), 4096 * 4, 48000);
  struct Case {
    const char* name;
    int64_t lastMix, stamp;
    uint32_t position;
    int firstSounding, advanced;
  } kCases[] = {
      {"5 ms late", 1000000, 1005000, 0, 240, 784},
      {"position not 0", 1000000, 1005000, 100, 0, 1124},
      {"stamp before the last mix", 1000000, 990000, 0, 0, 1024},
      {"stamp beyond the block", 1000000, 1100000, 0, 0, 1024},
      {"no mix yet", 0, 5000, 0, 0, 1024},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ALu_SetLastMixTime(c.lastMix);
    ALu_SetPlayTimeStamp(c.stamp);
    ALuint s = Playing(b);
    // The position is set after the source has started and before the mix, since it is the
    // position found at mix time that decides whether the delay applies.
    alSourcef(s, AL_SAMPLE_OFFSET, float(c.position));
    std::vector<float> out = Mix(1024);
    EXPECT_EQ(out[size_t(c.firstSounding)], 0.25f);
    if (c.firstSounding > 0) {
      EXPECT_EQ(out[size_t(c.firstSounding - 1)], 0.0f);
    }
    EXPECT_EQ(Geti(s, AL_SAMPLE_OFFSET), c.advanced);
    // A source left playing would add its own 0.25 to the next case.
    alDeleteSources(1, &s);
  }
}

// The mask silences the source but does not hold it back: it reaches frame 240 after the first
// block and the end of its 480 frames after the second, as if it had been heard.
TEST_F(MixerTest, MutedByMaskStillAdvancesAndStops) {
  std::vector<float> dc(480, 0.5f);
  ALuint s = Playing(Buffer(AL_FORMAT_MONO_FLOAT32, dc.data(), 480 * 4, 48000));
  alSourceSetMask(s, 2);
  std::vector<float> out = Mix(240);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(Geti(s, AL_SAMPLE_OFFSET), 240);
  Mix(240);
  EXPECT_EQ(Geti(s, AL_SOURCE_STATE), AL_STOPPED);
}

TEST_F(MixerTest, MixAndAdvanceStepWithTheSameDopplerPitch) {
  // A source approaching the listener plays higher; mixing two blocks must
  // read the same frames as one long block, so the advance steps with the
  // pitch the mixer used.
  std::vector<int16_t> ramp = Ramp16(4000, 3);
  ALuint b = Buffer(AL_FORMAT_MONO16, ramp.data(), 8000, 48000);
  auto render = [&](std::initializer_list<int> blocks) {
    ALuint s = Playing(b);
    // The source lies 10 units in front of a listener at the origin and moves towards it at 40
    // units a second. With OpenAL's default speed of sound, 343.3, that raises the pitch by 343.3
    // / (343.3 - 40), about 1.13, hence the bound of 1.1 below.
    alSource3f(s, AL_POSITION, 0, 0, -10);
    alSource3f(s, AL_VELOCITY, 0, 0, 40);
    std::vector<float> all;
    for (int n : blocks) {
      std::vector<float> out = Mix(n);
      all.insert(all.end(), out.begin(), out.end());
    }
    alDeleteSources(1, &s);
    return all;
  };
  std::vector<float> whole = render({512});
  std::vector<float> split = render({256, 256});
  EXPECT_EQ(whole, split);
  EXPECT_GT(Record(1)->effectivePitch, 1.1f);
}

// On one speaker the channels are added, not averaged: 8192 gives 0.25 and 4096 gives 0.125, so
// the frame is 0.375.
TEST_F(MixerTest, StereoSourceOnMonoDeviceIsTheSumTimesG0) {
  int16_t lr[4] = {8192, 4096, 8192, 4096};
  Playing(Buffer(AL_FORMAT_STEREO16, lr, sizeof(lr), 48000));
  std::vector<float> out = Mix(2);
  EXPECT_EQ(out[0], 0.375f);
}

// In 8-bit output silence is 128, so 0.5 becomes 128 + 64 = 192, and 1.0 would become 256 and is
// clamped to 255. A NaN must come out as the silent value of the format, which is why the two rows
// expect different numbers for it.
TEST_F(MixerTest, IntegerOutputClampsAndSilencesNaN) {
  struct Case {
    ALenum format;
    std::vector<float> in;
    std::vector<int> out;
    int nan;  // what a NaN sample becomes
  } kCases[] = {
      {AL_FORMAT_MONO16, {1.5f, -1.5f, 0.5f, -0.25f}, {32767, -32768, 16384, -8192}, 0},
      {AL_FORMAT_MONO8, {0.5f, -1.0f, 1.0f, 0.0f}, {192, 0, 255, 128}, 128},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(ALu_FormatSampleBytes(c.format));
    UseDevice(c.format, 48000);
    auto read = [&](int frames) {
      // Eight bytes hold four 16-bit frames. The fill value 7 is not among the expected results,
      // so a byte the mixer leaves alone is noticed.
      std::vector<uint8_t> raw(8, 7);
      ALu_Mix(&m_device, raw.data(), frames);
      std::vector<int> v;
      for (int i = 0; i < frames; ++i) {
        v.push_back(c.format == AL_FORMAT_MONO8 ? raw[size_t(i)] : reinterpret_cast<int16_t*>(raw.data())[i]);
      }
      return v;
    };
    ALuint s = Playing(Buffer(AL_FORMAT_MONO_FLOAT32, c.in.data(), 16, 48000));
    EXPECT_EQ(read(4), c.out);
    // A NaN sample gets its own buffer: through the interpolation it would
    // also reach the frame before it.
    alSourceStop(s);
    // Zero times NaN is still NaN, so even a weight of 0 on the next frame would spoil the frame
    // before it.
    float nan = NAN;
    Playing(Buffer(AL_FORMAT_MONO_FLOAT32, &nan, 4, 48000));
    EXPECT_EQ(read(1)[0], c.nan);
  }
}

// With no mixer for the channel count the mix gives up before it touches the output or the last
// mix time, so the -99 markers and the 123 survive. Advancing does not depend on the mixer, so the
// four-frame source still reaches its end.
TEST_F(MixerTest, SevenChannelDeviceHasNoMixer) {
  UseDevice(AL_FORMAT_61CHN32, 48000);
  float data[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  ALuint s = Playing(Buffer(AL_FORMAT_MONO_FLOAT32, data, sizeof(data), 48000));
  ALu_SetLastMixTime(123);
  s_nowUs = 999;
  std::vector<float> out(28, -99.0f);
  testing::internal::CaptureStdout();
  ALu_Mix(&m_device, out.data(), 4);
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(log, "No mixing functions for 7 destination channels\n");
  EXPECT_EQ(out[0], -99.0f) << "nothing written";
  EXPECT_EQ(ALu_GetLastMixTime(), 123);
  ALu_AdvanceSources(&m_device, 4);
  EXPECT_EQ(Geti(s, AL_SOURCE_STATE), AL_STOPPED) << "still advances";
}

// Here the device can be mixed and only the source is passed over, so the block is still written,
// as silence, after the message.
TEST_F(MixerTest, DoubleBuffersHaveNoMixer) {
  double data[2] = {0.5, 0.5};
  Playing(Buffer(AL_FORMAT_MONO_DOUBLE_EXT, data, sizeof(data), 48000));
  testing::internal::CaptureStdout();
  std::vector<float> out = Mix(2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "no mixing function for 8 source bytes\n");
  EXPECT_EQ(out[0], 0.0f);
}

// The gain counts speakers, not slots: a 5.1 device has six slots but five speakers, so g is 1 /
// sqrt(5), about 0.447, and a left slot gets 0.5 x 0.447, about 0.224. The centre takes the mean
// of both channels, (0.5 + 0.25) / 2 = 0.375, times g.
TEST_F(MixerTest, MultichannelDevicesMapStereoByTheirLayout) {
  // Source at the origin: every speaker gets 1/sqrt(n), the low-frequency slot 0.
  struct Case {
    ALenum format;
    int channels, speakers;
    std::vector<int> leftSlots, rightSlots, midSlots;  // slots fed by L, R and (L+R)/2
  } kCases[] = {
      {AL_FORMAT_STEREO_FLOAT32, 2, 2, {0}, {1}, {}},
      {AL_FORMAT_QUAD32, 4, 4, {0, 2}, {1, 3}, {}},
      {AL_FORMAT_51CHN32, 6, 5, {0, 4}, {1, 5}, {2}},
      {AL_FORMAT_71CHN32, 8, 7, {0, 4, 6}, {1, 5, 7}, {2}},
  };
  float lr[2] = {0.5f, 0.25f};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.channels);
    UseDevice(c.format, 48000);
    // The buffer is a single frame, which Mix(1) uses up, so no source is still playing when the
    // next device is set up.
    Playing(Buffer(AL_FORMAT_STEREO_FLOAT32, lr, sizeof(lr), 48000));
    std::vector<float> out = Mix(1);
    ASSERT_EQ(out.size(), size_t(c.channels));
    float g = 1.0f / std::sqrt(float(c.speakers));
    for (int slot : c.leftSlots) EXPECT_FLOAT_EQ(out[size_t(slot)], 0.5f * g) << slot;
    for (int slot : c.rightSlots) EXPECT_FLOAT_EQ(out[size_t(slot)], 0.25f * g) << slot;
    for (int slot : c.midSlots) EXPECT_FLOAT_EQ(out[size_t(slot)], 0.375f * g) << slot;
    if (c.channels >= 6) {
      EXPECT_EQ(out[3], 0.0f) << "the low-frequency channel is never a speaker";
    }
  }
}

// Three sources of 0.125 add up to 0.375. Checking the last frame as well as the first shows that
// the whole 16384-frame block was mixed, and the buffers are longer than that, so none ends early.
TEST_F(MixerTest, SourcesSumAndLongBlocksGrowTheMixBuffer) {
  std::vector<float> dc(20000, 0.125f);
  ALuint b = Buffer(AL_FORMAT_MONO_FLOAT32, dc.data(), 20000 * 4, 48000);
  Playing(b);
  Playing(b);
  Playing(b);
  std::vector<float> out = Mix(16384);
  EXPECT_EQ(out[0], 0.375f);
  EXPECT_EQ(out[16383], 0.375f);
}

// The fixture's helpers, for the checks below.
class UnitStepMixTest : public EngineTest {
 public:
  using EngineTest::Buffer;
  using EngineTest::Mix;
  using EngineTest::Record;
  using EngineTest::Source;
};

// A per-frame model of one source at one source frame per output frame: the
// fraction weights every frame the same, the last frame of a buffer holds
// (or reads the loop start when looping), then the next queued buffer goes
// on from its first frame.
template <typename T>
float SampleAsFloat(T x) {
  // The model is compared with the mixer for equality, so these conversions must give the same
  // floats as the mixer's. Both divisors are powers of two, so no rounding comes in; a float
  // sample passes through as it is.
  if constexpr (std::is_same_v<T, uint8_t>) return (float(x) - 128.0f) / 128.0f;
  if constexpr (std::is_same_v<T, int16_t>) return float(x) / 32768.0f;
  return x;
}

// Walks the queue one output frame at a time and returns interleaved device frames. It needs at
// least one buffer, no empty buffers, one or two source channels and, for stereo, at most six
// device channels, the size of bySlot. Looping wraps within the current buffer.
template <typename T>
std::vector<float> ModelUnitStepMix(const std::vector<std::vector<T>>& queue, int srcCh, bool looping,
                                    uint32_t position, uint32_t frac, const float* g, int devCh, int frames) {
  std::vector<float> out(size_t(frames) * size_t(devCh), 0.0f);
  const float f = float(frac) / 16384.0f;
  size_t b = 0;
  uint64_t pos = position;
  for (int i = 0; i < frames; ++i) {
    uint64_t count = queue[b].size() / size_t(srcCh);
    // A start position may lie beyond several buffers, so this repeats until it falls inside one.
    // During playback pos grows by one and a single pass is enough.
    while (pos >= count) {
      if (looping) {
        pos %= count;
      } else if (++b < queue.size()) {
        // The length of the buffer just left has to be subtracted before count takes that of the
        // next one.
        pos -= count;
        count = queue[b].size() / size_t(srcCh);
      } else {
        // The output began as zeros, so the frames after the queue's end are already silent.
        return out;
      }
    }
    const T* f0 = queue[b].data() + pos * size_t(srcCh);
    // The last frame of a queued buffer is weighted against itself, not against the first frame of
    // the next buffer. Only a looping source looks beyond its end, back to frame 0.
    const T* f1 = pos + 1 < count ? f0 + srcCh : looping ? queue[b].data() : f0;
    float smp[2];
    // The form of this sum matters for an exact comparison: a + (b - a) * f is the same in algebra
    // but can round to another float.
    for (int c = 0; c < srcCh; ++c) smp[c] = SampleAsFloat(f0[c]) * (1.0f - f) + SampleAsFloat(f1[c]) * f;
    float* o = out.data() + size_t(i) * size_t(devCh);
    if (srcCh == 1) {
      for (int k = 0; k < devCh; ++k) o[k] += smp[0] * g[k];
    } else if (devCh == 1) {
      o[0] += (smp[0] + smp[1]) * g[0];
    } else {
      const float m = (smp[0] + smp[1]) / 2;
      // Slot 3 can take the mean like the centre, because the low-frequency gain is 0. A stereo
      // device uses only the first two entries.
      const float bySlot[6] = {smp[0], smp[1], m, m, smp[0], smp[1]};
      for (int k = 0; k < devCh; ++k) o[k] += bySlot[k] * g[k];
    }
    // With a step of exactly one source frame the fraction never changes, so it is worked out
    // once, before the loop.
    ++pos;
  }
  return out;
}

// Covers the full range of the integer types, so the extremes 0 and -32768 can turn up, while
// floats stay within -1 to 1.
template <typename T>
std::vector<T> NoiseSamples(size_t count, std::mt19937& random) {
  std::vector<T> v(count);
  for (T& x : v) {
    if constexpr (std::is_same_v<T, float>) {
      x = std::uniform_real_distribution<float>(-1.0f, 1.0f)(random);
    } else if constexpr (std::is_same_v<T, uint8_t>) {
      x = T(random() & 0xFF);
    } else {
      x = T(random() & 0xFFFF);
    }
  }
  return v;
}

// Plays a queue of noise buffers from a given position and fraction with the
// rate of the device and pitch 1, and compares one block with the model.
template <typename T>
void CheckUnitStepMix(UnitStepMixTest* t, ALenum format, int srcCh, int devCh, const std::vector<int>& bufferFrames,
                      bool looping, uint32_t position, uint32_t frac, int frames) {
  // The seed comes from the parameters, so a failing combination gets the same noise on the next
  // run.
  std::mt19937 random(uint32_t(format * 31 + devCh * 7 + frac));
  std::vector<std::vector<T>> queue;
  for (int n : bufferFrames) queue.push_back(NoiseSamples<T>(size_t(n) * size_t(srcCh), random));
  std::vector<ALuint> ids;
  for (const auto& q : queue) ids.push_back(t->Buffer(format, q.data(), int(q.size() * sizeof(T)), 48000));
  ALuint s = t->Source();
  alSourceQueueBuffers(s, ALsizei(ids.size()), ids.data());
  alSourcei(s, AL_LOOPING, looping ? 1 : 0);
  alSourcePlay(s);
  // Writing the record directly reaches any fraction, up to 16383 of 16384. The position counts
  // within the first buffer of the queue, as in the model.
  t->Record(s)->playPosition = position;
  t->Record(s)->positionFraction = frac;
  std::vector<float> out = t->Mix(frames, false);
  // The model borrows the source's own gains, so what is compared is the reading, weighting and
  // channel mapping, not the gain values.
  std::vector<float> model =
      ModelUnitStepMix(queue, srcCh, looping, position, frac, t->Record(s)->speakerGains, devCh, frames);
  EXPECT_EQ(out, model);
  // The source goes before its buffers, since OpenAL refuses to delete a buffer that a source
  // still uses.
  alSourceStop(s);
  alDeleteSources(1, &s);
  alDeleteBuffers(ALsizei(ids.size()), ids.data());
}

TEST_F(UnitStepMixTest, EveryLayoutMatchesThePerFrameModel) {
  // The model moves one source frame per output frame, so it only holds if this step is exactly
  // 16384.
  ASSERT_EQ(ALu_Step(48000, 1.0f, 48000), 16384);
  // Some rows run out on purpose. From frame 40, the buffers of 100, 37, 1 and 90 frames give 60 +
  // 37 + 1 + 90 = 188 frames of sound and 112 of silence. The 70-frame loop started at 20 wraps
  // after 50 frames and every 70 after that. In the one-frame loop the current and the next frame
  // are the same.
  struct Case {
    const char* name;
    std::vector<int> bufferFrames;
    bool looping;
    uint32_t position, frac;
    int frames;
  } kCases[] = {
      {"inside one buffer", {600}, false, 0, 0, 512},
      {"weighted between frames", {600}, false, 17, 5000, 512},
      {"largest fraction", {600}, false, 3, 16383, 512},
      {"across queued buffers, then silence", {100, 37, 1, 90}, false, 40, 9000, 300},
      {"from the last frame of a buffer", {50, 50}, false, 49, 12000, 80},
      {"looping into the loop start", {70}, true, 20, 7000, 300},
      {"one-frame loop", {1}, true, 0, 3000, 20},
  };
  const struct {
    ALenum format;
    int channels;
  } kDevices[] = {{AL_FORMAT_MONO_FLOAT32, 1}, {AL_FORMAT_STEREO_FLOAT32, 2}, {AL_FORMAT_51CHN32, 6}};
  for (const auto& device : kDevices) {
    UseDevice(device.format, 48000);
    for (const Case& c : kCases) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << device.channels << " device channels");
      CheckUnitStepMix<uint8_t>(this, AL_FORMAT_MONO8, 1, device.channels, c.bufferFrames, c.looping, c.position,
                                c.frac, c.frames);
      CheckUnitStepMix<uint8_t>(this, AL_FORMAT_STEREO8, 2, device.channels, c.bufferFrames, c.looping, c.position,
                                c.frac, c.frames);
      CheckUnitStepMix<int16_t>(this, AL_FORMAT_MONO16, 1, device.channels, c.bufferFrames, c.looping, c.position,
                                c.frac, c.frames);
      CheckUnitStepMix<int16_t>(this, AL_FORMAT_STEREO16, 2, device.channels, c.bufferFrames, c.looping, c.position,
                                c.frac, c.frames);
      CheckUnitStepMix<float>(this, AL_FORMAT_MONO_FLOAT32, 1, device.channels, c.bufferFrames, c.looping,
                              c.position, c.frac, c.frames);
      CheckUnitStepMix<float>(this, AL_FORMAT_STEREO_FLOAT32, 2, device.channels, c.bufferFrames, c.looping,
                              c.position, c.frac, c.frames);
    }
  }
}

// Random state changes are checked against what each source reports about itself. The levels are
// distinct powers of two, so sums are exact and no two sets of sources share one: 0.625 can only
// be slots 0 and 2.
TEST_F(MixerTest, EveryPlayingSourceIsMixedAndAdvancedWhateverTheOrderOfStateChanges) {
  // Source slot k plays a DC of 2^-(k+1): the mixed value tells exactly
  // which sources were heard. Short buffers end during an advance.
  constexpr int kSlots = 12;
  std::vector<std::vector<float>> dc;
  std::vector<ALuint> buffers;
  for (int k = 0; k < kSlots; ++k) {
    // Every third slot has 48 frames and can end during a block of 40. The others cannot run out:
    // 600 steps of at most 40 frames are 24000, well below 100000.
    dc.emplace_back(k % 3 == 0 ? 48 : 100000, std::ldexp(1.0f, -(k + 1)));
    buffers.push_back(Buffer(AL_FORMAT_MONO_FLOAT32, dc.back().data(), int(dc.back().size() * 4), 48000));
  }
  std::vector<ALuint> sources(kSlots);
  for (int k = 0; k < kSlots; ++k) {
    sources[size_t(k)] = Source();
    alSourcei(sources[size_t(k)], AL_BUFFER, ALint(buffers[size_t(k)]));
  }
  std::mt19937 random(71);
  for (int step = 0; step < 600; ++step) {
    SCOPED_TRACE(step);
    const int k = int(random() % kSlots);
    // A reference, because deleting and remaking a source must also replace its id in the array.
    ALuint& s = sources[size_t(k)];
    switch (random() % 6) {
      case 0:
      case 1: alSourcePlay(s); break;
      case 2: alSourcePause(s); break;
      case 3: alSourceStop(s); break;
      case 4:  // back at the tail of the source list
        alDeleteSources(1, &s);
        s = Source();
        alSourcei(s, AL_BUFFER, ALint(buffers[size_t(k)]));
        if (random() % 2 != 0) alSourcePlay(s);
        break;
      default: break;
    }
    // The expected level and offsets are taken after the state change but before the mix, because
    // mixing moves the offsets and can stop sources.
    float heard = 0.0f;
    int playing = 0;
    std::vector<ALint> offsets(kSlots);
    for (int j = 0; j < kSlots; ++j) {
      offsets[size_t(j)] = Geti(sources[size_t(j)], AL_SAMPLE_OFFSET);
      if (Geti(sources[size_t(j)], AL_SOURCE_STATE) != AL_PLAYING) continue;
      heard += dc[size_t(j)][0];
      ++playing;
    }
    // The context keeps its own count of playing sources, which has to agree after each kind of
    // change, deleting a playing source included.
    ASSERT_EQ(m_context->playingSources, playing);
    // Mostly single frames, so a short buffer lives through many state changes before one of the
    // longer blocks ends it.
    const int frames = random() % 4 == 0 ? 40 : 1;
    std::vector<float> out = Mix(frames);
    ASSERT_EQ(out[0], heard);
    for (int j = 0; j < kSlots; ++j) {
      // A source that ended in this block is skipped, since its offset no longer tells how far it
      // went.
      if (Geti(sources[size_t(j)], AL_SOURCE_STATE) == AL_PLAYING) {
        EXPECT_EQ(Geti(sources[size_t(j)], AL_SAMPLE_OFFSET), offsets[size_t(j)] + frames) << "slot " << j;
      }
    }
  }
}

}  // namespace
