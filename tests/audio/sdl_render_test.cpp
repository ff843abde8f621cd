// End to end: the mix through SDL's disk driver, measured by sox.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <SDL2/SDL_audio.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/device/al_device.h"
#include "audio/device/sdl_device.h"
#include "audio/engine/al.h"
#include "sox_helpers.h"
#include "../support/oracle.h"

namespace {

using soxtest::Field;
using soxtest::HaveSox;
using soxtest::Shell;

class SdlRenderTest : public testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PROGRAM("sox", "sox");
    m_dir = soxtest::MakeTempDir("qb_audio_");
    ASSERT_FALSE(m_dir.empty());
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (m_dir + "/out.raw").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
    if (!m_dir.empty()) Shell("rm -rf '" + m_dir + "'");
  }

  // Renders a 1 s, 440 Hz sine (half scale, mono 16-bit at 44.1 kHz, made by
  // sox) at this pitch; returns sox's reading of the input options for the output.
  std::string Render(float pitch, bool loseDevice = false) {
    std::string sine = m_dir + "/sine.raw";
    Shell("sox -n -r 44100 -c 1 -b 16 -e signed-integer -t raw '" + sine + "' synth 1 sine 440 vol 0.5");
    std::ifstream in(sine, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.size(), 88200u);

    ALCdevice* device = alcOpenDevice(nullptr);
    uint32_t sdlId = SDLAudio_DeviceId(device);
    if (sdlId == 0) {
      alcCloseDevice(device);
      return "";
    }
    ALCcontext* context = alcCreateContext(device, nullptr);
    alcMakeContextCurrent(context);
    ALuint buffer = 0, source = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_MONO16, bytes.data(), ALsizei(bytes.size()), 44100);
    alGenSources(1, &source);
    alSourcei(source, AL_BUFFER, ALint(buffer));
    alSourcef(source, AL_PITCH, pitch);
    // The play waits for the driver's first block: a device that has not
    // called back within half a second counts as lost and is mixed on the
    // clock, which a loaded machine's late-starting driver thread must not
    // turn into missing audio.
    std::string out = m_dir + "/out.raw";
    auto started = std::chrono::steady_clock::now();
    struct stat st {};
    while ((stat(out.c_str(), &st) != 0 || st.st_size == 0) &&
           std::chrono::steady_clock::now() - started < std::chrono::seconds(20)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (ALu_GetLastMixTime() == 0) ALu_SetLastMixTime(ALu_Now());
    ALu_SetPlayTimeStamp(ALu_Now());
    alSourcePlay(source);
    if (loseDevice) SDL_PauseAudioDevice(sdlId, 1);  // the callbacks stop, as when the device is lost
    auto start = std::chrono::steady_clock::now();
    ALint state = AL_PLAYING;
    while (state == AL_PLAYING && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      alGetSourcei(source, AL_SOURCE_STATE, &state);
    }
    m_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(state, AL_STOPPED);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string options = "-t raw -r " + std::to_string(device->frequency) + " -c " +
                          std::to_string(ALu_FormatChannels(device->format)) +
                          (ALu_FormatSampleBytes(device->format) == 4 ? " -e floating-point -b 32"
                                                                      : " -e signed-integer -b 16");
    alcCloseDevice(device);
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    return options;
  }

  // sox stats and stat -freq of the sounding part (leading and trailing silence cut).
  void Measure(const std::string& options, double* peakHz, double* roughHz, double* seconds, double* rmsLeftDb,
               double* rmsRightDb) {
    std::string trimmed = m_dir + "/trimmed.raw";
    Shell("sox " + options + " '" + m_dir + "/out.raw' " + options + " '" + trimmed +
        "' silence 1 1s 0.1% reverse silence 1 1s 0.1% reverse");
    std::string stats = Shell("sox " + options + " '" + trimmed + "' -n stats");
    *seconds = Field(stats, "Length s");
    *rmsLeftDb = Field(stats, "RMS lev dB", 1);
    *rmsRightDb = Field(stats, "RMS lev dB", 2);
    std::string freq = Shell("sox " + options + " '" + trimmed + "' -n remix 1 stat -freq");
    *roughHz = Field(freq, "Rough   frequency:");
    double best = -1;
    std::istringstream lines(freq);
    std::string line;
    while (std::getline(lines, line)) {
      double hz = 0, power = 0;
      if (std::sscanf(line.c_str(), "%lf %lf", &hz, &power) == 2 && power > best) {
        best = power;
        *peakHz = hz;
      }
    }
  }

  std::string m_dir;
  double m_seconds = 0;
};

TEST_F(SdlRenderTest, SineAtPitchOne) {
  std::string options = Render(1.0f);
  ASSERT_FALSE(options.empty()) << oracle::Missing("SDL's disk audio driver", "libsdl2-2.0-0");
  double peak = 0, rough = 0, seconds = 0, left = 0, right = 0;
  Measure(options, &peak, &rough, &seconds, &left, &right);
  EXPECT_NEAR(peak, 440, 12) << "stat -freq peak bin";
  EXPECT_NEAR(rough, 440, 9);
  EXPECT_NEAR(seconds, 1.0, 0.01);
  // Half scale through two speakers at 1/sqrt(2) each: RMS 0.25, -12.04 dB.
  EXPECT_NEAR(left, -12.04, 0.2);
  EXPECT_NEAR(right, -12.04, 0.2);
}

TEST_F(SdlRenderTest, PitchTwoGivesTheOctaveForHalfTheTime) {
  std::string options = Render(2.0f);
  ASSERT_FALSE(options.empty()) << oracle::Missing("SDL's disk audio driver", "libsdl2-2.0-0");
  double peak = 0, rough = 0, seconds = 0, left = 0, right = 0;
  Measure(options, &peak, &rough, &seconds, &left, &right);
  EXPECT_NEAR(peak, 880, 12);
  EXPECT_NEAR(rough, 880, 18);
  EXPECT_NEAR(seconds, 0.5, 0.01);
  EXPECT_NEAR(left, -12.04, 0.2);
}

TEST_F(SdlRenderTest, VoicesStillEndWhenTheDeviceStopsCalling) {
  std::string options = Render(1.0f, true);
  ASSERT_FALSE(options.empty()) << oracle::Missing("SDL's disk audio driver", "libsdl2-2.0-0");
  EXPECT_GE(m_seconds, 0.9) << "timing kept on the clock, not skipped";
}

}  // namespace
