// A source on an emitter rendered by the front end and the same source
// rendered by OpenAL Soft's loopback device: distance attenuation relative
// to the reference distance, and doppler shifts, must agree.
#include <cmath>
#include <fstream>
#include <sstream>

#include "audio/audio_emitter.h"
#include "front_end_fixture.h"
#include "openal_peer.h"
#include "sox_helpers.h"
#include "../support/oracle.h"

namespace audiotest {
namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 800;
constexpr float kRef = 100, kMax = 1000;

const std::vector<int16_t>& Tone() {
  static std::vector<int16_t> samples = [] {
    std::vector<uint8_t> bytes = SinePcm16(kRate, 1.0, 440, 0.5);
    std::vector<int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
  }();
  return samples;
}

// Both channels' samples after the first blocks (which may ramp), in order.
double Rms(const std::vector<float>& stereo) {
  double sum = 0;
  size_t from = size_t(4 * kBlock * 2);
  for (size_t i = from; i < stereo.size(); ++i) sum += double(stereo[i]) * stereo[i];
  return std::sqrt(sum / double(stereo.size() - from));
}

class EmitterPeerTest : public FrontEndTest {
 protected:
  void SetUp() override {
    FrontEndTest::SetUp();
    ALc_SetOutputDeviceFactory(&ThreadlessFloatDevice);
    Audio_InstallEmitterHooks();
    std::vector<uint8_t> bytes(Tone().size() * 2);
    std::memcpy(bytes.data(), Tone().data(), bytes.size());
    Start(BuildGame({{"tone", 0, "tone.wav", 1.0f, 0, 0}}, {Wave(bytes, {1, 16, kRate})}));
  }

  // Straight ahead of the front end's listener (at (0, 0, 1)) at `distance`,
  // moving toward it at `speed`: the stereo render of `frames`.
  std::vector<float> Ours(int model, float distance, float speed, int frames) {
    Audio_StopAll(true);
    Audio_SetFalloffModel(model);
    int32_t e = Audio_CreateEmitter();
    Audio_SetEmitterPosition(e, 0, 0, distance);
    Audio_SetEmitterVelocity(e, 0, 0, -speed);
    Audio_SetEmitterFalloff(e, kRef, kMax, 1);
    Audio_PlaySound(e, 0, 1, 1);
    Audio_Tick();
    std::vector<float> out(size_t(frames) * 2);
    for (int at = 0; at < frames; at += kBlock) {
      ALu_Mix(Device(), out.data() + size_t(at) * 2, kBlock);
      ALu_AdvanceSources(Device(), kBlock);
    }
    Audio_FreeEmitter(e);
    return out;
  }

  // The same source ahead of OpenAL Soft's listener (at (0, 0, -1)).
  std::vector<float> Peer(int model, float distance, float speed, int frames) {
    PeerPlacement p{model, {0, 0, -distance}, {0, 0, speed}, kRef, kMax, 1};
    PeerScene* scene = Peer_CreatePlaced(p, Tone().data(), int(Tone().size()), kRate);
    std::vector<float> out;
    if (scene == nullptr) return out;
    out.resize(size_t(frames) * 2);
    for (int at = 0; at < frames; at += kBlock) Peer_Render(scene, out.data() + size_t(at) * 2, kBlock);
    Peer_Destroy(scene);  // OpenAL Soft's current context is its own: ours stays current
    return out;
  }

  bool PeerAvailable() {
    std::vector<float> probe = Peer(AL_INVERSE_DISTANCE, 1, 0, kBlock);
    return !probe.empty();
  }
};

TEST_F(EmitterPeerTest, AttenuationRelativeToTheReferenceMatchesOpenALSoft) {
  ASSERT_TRUE(PeerAvailable()) << oracle::Missing("OpenAL Soft's loopback device", "libopenal1");
  const float kDistances[] = {5,   20,  50,  80,  100, 120, 150, 200,  250,  300,
                              400, 500, 600, 700, 800, 900, 1000, 1200, 1500, 2500};
  const ALenum kModels[] = {AL_INVERSE_DISTANCE, AL_INVERSE_DISTANCE_CLAMPED, AL_LINEAR_DISTANCE,
                            AL_LINEAR_DISTANCE_CLAMPED, AL_EXPONENT_DISTANCE, AL_EXPONENT_DISTANCE_CLAMPED};
  constexpr int kFrames = kBlock * 12;
  for (int m = 0; m < 6; ++m) {  // audio_falloff_inverse_distance (1) .. exponent_distance_clamped (6)
    double oursRef = Rms(Ours(m + 1, kRef, 0, kFrames));
    double peerRef = Rms(Peer(kModels[m], kRef, 0, kFrames));
    ASSERT_GT(oursRef, 0.01);
    ASSERT_GT(peerRef, 0.01);
    for (float d : kDistances) {
      SCOPED_TRACE(testing::Message() << "model " << m + 1 << " distance " << d);
      double mine = Rms(Ours(m + 1, d, 0, kFrames)) / oursRef;
      double theirs = Rms(Peer(kModels[m], d, 0, kFrames)) / peerRef;
      EXPECT_NEAR(mine, theirs, 1e-3);
    }
  }
}

TEST_F(EmitterPeerTest, DopplerShiftsMatchOpenALSoft) {
  REQUIRE_PROGRAM("python3", "python3");
  REQUIRE_PYTHON_MODULE("numpy", "python3-numpy");
  ASSERT_TRUE(PeerAvailable()) << oracle::Missing("OpenAL Soft's loopback device", "libopenal1");
  std::string dir = soxtest::MakeTempDir("emitter_doppler");
  ASSERT_FALSE(dir.empty());
  const float kSpeeds[] = {100, -100, 250, -250};  // toward, away; below the limit of 343.3
  constexpr int kFrames = kRate;
  for (size_t i = 0; i < std::size(kSpeeds); ++i) {
    std::vector<float> a = Ours(1, 300, kSpeeds[i], kFrames);  // audio_falloff_inverse_distance
    std::vector<float> b = Peer(AL_INVERSE_DISTANCE, 300, kSpeeds[i], kFrames);
    std::ofstream(dir + "/ours" + std::to_string(i) + ".f32", std::ios::binary)
        .write(reinterpret_cast<const char*>(a.data()), std::streamsize(a.size() * sizeof(float)));
    std::ofstream(dir + "/peer" + std::to_string(i) + ".f32", std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size() * sizeof(float)));
  }
  // The peak of a Hann-windowed, zero-padded spectrum of the left channel,
  // refined by a parabola through the log magnitudes around it.
  std::ofstream(dir + "/pitch.py") << R"PY(
import sys, numpy as np
for name in sys.argv[1:]:
    x = np.fromfile(name, dtype=np.float32)[0::2][4800:]
    n = 1 << 21
    s = np.abs(np.fft.rfft(x * np.hanning(len(x)), n))
    k = int(np.argmax(s))
    a, b, c = np.log(s[k - 1:k + 2])
    print("%.6f" % ((k + 0.5 * (a - c) / (a - 2 * b + c)) * 48000 / n))
)PY";
  std::string files;
  for (size_t i = 0; i < std::size(kSpeeds); ++i) {
    files += " " + dir + "/ours" + std::to_string(i) + ".f32 " + dir + "/peer" + std::to_string(i) + ".f32";
  }
  std::istringstream hz(soxtest::Shell("/usr/bin/python3 " + dir + "/pitch.py" + files + "; rm -rf " + dir));
  for (float speed : kSpeeds) {
    SCOPED_TRACE(testing::Message() << "speed " << speed);
    double mine = NAN, theirs = NAN;
    hz >> mine >> theirs;
    ASSERT_FALSE(std::isnan(mine) || std::isnan(theirs)) << "numpy gave no frequency";
    EXPECT_NEAR(mine, theirs, theirs * 1e-3);
    double expected = 440 * 343.3 / (343.3 - speed);
    EXPECT_NEAR(mine, expected, expected * 1e-3) << "the shifted tone";
  }
}

}  // namespace
}  // namespace audiotest
