/*
 * Checks the device layer under the audio engine: which device alcOpenDevice hands out when real
 * output fails, what device queries and capture calls return, and how SDL sample formats map to
 * engine formats. The tests steer this layer through process-wide settings: an output device
 * factory, a capture back end and an SDL environment variable. Each such setting is cleared within
 * the test that made it, because a later test would otherwise open its device through it. Playback
 * is timed against the real clock, so the silent device test takes about a second.
 */
#include <gtest/gtest.h>

#include <SDL2/SDL_audio.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "audio/device/al_device.h"
#include "audio/device/sdl_device.h"
#include "audio/engine/al.h"

namespace {

// An output device whose Open reports failure, which sends alcOpenDevice to its fallback.
struct FailingDevice : ALCdevice_struct {
  bool Open(const char*) override { return false; }
};

ALCdevice* MakeFailingDevice() { return new FailingDevice(); }

// Uses the steady clock, so a change of the system time during a test cannot distort the result.
double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Plays 48000 frames at 48 kHz on the device and waits for the source to
// stop; returns the seconds it took (-1 when it never stopped).
double PlayOneSecond(ALCdevice* device) {
  ALCcontext* context = alcCreateContext(device, nullptr);
  alcMakeContextCurrent(context);
  static std::vector<int16_t> data(48000, 1000);
  ALuint buffer = 0, source = 0;
  alGenBuffers(1, &buffer);
  // 48000 mono samples of two bytes are 96000 bytes, which last one second at 48 kHz.
  alBufferData(buffer, AL_FORMAT_MONO16, data.data(), 96000, 48000);
  alGenSources(1, &source);
  alSourcei(source, AL_BUFFER, ALint(buffer));
  auto start = std::chrono::steady_clock::now();
  ALu_SetPlayTimeStamp(ALu_Now());
  alSourcePlay(source);
  ALint state = AL_PLAYING;
  // The 20 second limit keeps a source that never stops from hanging the run; state is then still
  // AL_PLAYING and the function returns -1.
  while (state == AL_PLAYING && SecondsSince(start) < 20) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    alGetSourcei(source, AL_SOURCE_STATE, &state);
  }
  double took = state == AL_STOPPED ? SecondsSince(start) : -1;
  alcMakeContextCurrent(nullptr);
  alcDestroyContext(context);
  return took;
}

TEST(SilentDevice, FallbackWhenTheOutputDeviceDoesNotOpen) {
  ALc_SetOutputDeviceFactory(&MakeFailingDevice);
  ALCdevice* device = alcOpenDevice(nullptr);
  // Cleared before the first assertion, since a failing ASSERT leaves the test and would keep the
  // factory installed.
  ALc_SetOutputDeviceFactory(nullptr);
  ASSERT_NE(dynamic_cast<ALCdevice_null*>(device), nullptr);
  EXPECT_EQ(alGetError(), AL_NO_ERROR) << "the failed open's error was consumed by the fallback";
  EXPECT_EQ(device->format, AL_FORMAT_STEREO16);
  EXPECT_EQ(device->frequency, 48000);
  EXPECT_EQ(device->speakerCount, 2);
  double took = PlayOneSecond(device);
  // There is no upper limit, as a busy machine may take longer. A result of -1, for a source that
  // never stopped, fails here too.
  EXPECT_GE(took, 0.9) << "the silent device mixes in real time, not faster";
  EXPECT_EQ(alcDeviceInUse(device), 0);
  EXPECT_TRUE(alcCloseDevice(device));
}

TEST(SilentDevice, FallbackWhenSdlHasNoDriver) {
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  ALCdevice* device = alcOpenDevice(nullptr);
  unsetenv("SDL_AUDIODRIVER");
  EXPECT_NE(dynamic_cast<ALCdevice_null*>(device), nullptr);
  // SDL uses 0 for a failed open, so it is not the id of a real device.
  EXPECT_EQ(SDLAudio_DeviceId(device), 0u);
  alcCloseDevice(device);
}

TEST(DeviceQueries, StringsAndIntegers) {
  ALCdevice_struct device;
  EXPECT_STREQ(alcGetString(&device, ALC_DEVICE_SPECIFIER), "QBOpenAL Device");
  // A null device gives no name, while the capture query below accepts null and returns the list
  // of capture devices.
  EXPECT_EQ(alcGetString(nullptr, ALC_DEVICE_SPECIFIER), nullptr);
  EXPECT_EQ(alcGetString(&device, 0x1234), nullptr);
  const char* names = alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER);
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(names[0], '\0') << "no capture back end: an empty list";
  testing::internal::CaptureStdout();
  EXPECT_EQ(alcGetString(&device, ALC_CAPTURE_DEVICE_SPECIFIER), nullptr);
  ALCint value = 77;
  // 0x1000 is the 4096 in the logged text. The unsupported query must leave value at 77, which the
  // check after the size 0 call relies on as well.
  alcGetIntegerv(&device, 0x1000, 1, &value);
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(log,
            "QBOpenAl alcGetString currently does not support getting the name of a device\n"
            "QBOpenAl alcGetIntegerv currently does not support parameter 4096\n");
  alcGetIntegerv(&device, ALC_CAPTURE_SAMPLES, 0, &value);
  EXPECT_EQ(value, 77) << "size 0 writes nothing";
  alcGetIntegerv(&device, ALC_CAPTURE_SAMPLES, 1, &value);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(alcCaptureOpenDevice("mic", 16000, AL_FORMAT_MONO16, 1024), nullptr);
}

// Overrides the sample count with a recognisable 321, so the query below can be seen to reach this
// object through the virtual call.
struct FakeCapture : ALCdevice_struct {
  int CaptureAvailable() override { return 321; }
};

TEST(DeviceQueries, CaptureCallsReachTheInstalledBackEnd) {
  // Static, because the engine is given a pointer to it and uses it in later calls.
  static const ALCcaptureBackend backend = {
      [](const char* name) -> ALCdevice* { return std::strcmp(name, "Mic A") == 0 ? new FakeCapture() : nullptr; },
      [] { return "Mic A\0Mic B\0"; },
  };
  ALc_SetCaptureBackend(&backend);
  // The list holds names that each end in a null byte, so skipping the five letters of "Mic A" and
  // its null, six bytes, lands on the second name.
  EXPECT_STREQ(alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER) + 6, "Mic B");
  EXPECT_EQ(alcCaptureOpenDevice("Mic C", 0, 0, 0), nullptr);
  ALCdevice* mic = alcCaptureOpenDevice("Mic A", 16000, AL_FORMAT_MONO16, 0);
  ASSERT_NE(mic, nullptr);
  ALCint samples = 0;
  alcGetIntegerv(mic, ALC_CAPTURE_SAMPLES, 1, &samples);
  EXPECT_EQ(samples, 321);
  EXPECT_TRUE(alcCaptureCloseDevice(mic));
  ALc_SetCaptureBackend(nullptr);
}

// Two fallbacks are covered. An unsupported channel count takes the mono format of its sample
// type: three float channels give 0x10010, as one does. An unsupported sample type gives stereo
// float, 0x10011, whatever its channel count.
TEST(SdlFormats, MapToEngineFormats) {
  struct Case {
    uint16_t sdl;
    int channels;
    ALenum format;
  } kCases[] = {
      {AUDIO_F32SYS, 1, 0x10010}, {AUDIO_F32SYS, 2, 0x10011}, {AUDIO_F32SYS, 4, 0x1206},
      {AUDIO_F32SYS, 6, 0x120C},  {AUDIO_F32SYS, 7, 0x120F},  {AUDIO_F32SYS, 8, 0x1212},
      {AUDIO_F32SYS, 3, 0x10010}, {AUDIO_S16SYS, 1, 0x1101},  {AUDIO_S16SYS, 2, 0x1103},
      {AUDIO_S16SYS, 4, 0x1205},  {AUDIO_S16SYS, 6, 0x120B},  {AUDIO_S16SYS, 7, 0x120E},
      {AUDIO_S16SYS, 8, 0x1211},  {AUDIO_S16SYS, 5, 0x1101},  {AUDIO_U8, 1, 0x1100},
      {AUDIO_U8, 2, 0x1102},      {AUDIO_U8, 4, 0x1204},      {AUDIO_U8, 6, 0x120A},
      {AUDIO_U8, 7, 0x120D},      {AUDIO_U8, 8, 0x1210},      {AUDIO_S32SYS, 6, 0x10011},
      {AUDIO_S8, 1, 0x10011},     {AUDIO_U16SYS, 2, 0x10011},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(SDLAudio_FormatToAL(c.sdl, c.channels), c.format) << std::hex << c.sdl << " x" << c.channels;
  }
  ALCdevice_struct surround;
  surround.format = SDLAudio_FormatToAL(AUDIO_F32SYS, 6);
  ALu_InitPanning(&surround);
  // Six channels give five speakers to pan between, so speakerCount is not simply the channel
  // count.
  EXPECT_EQ(surround.speakerCount, 5);
}

}  // namespace
