// A context on a threadless device, with the engine's clock under the test's
// control, so that ALu_Mix and ALu_AdvanceSources run exactly when asked.
#pragma once
#include <gtest/gtest.h>

#include <vector>

#include "audio/device/al_device.h"
#include "audio/engine/al.h"
#include "audio/engine/al_internal.h"

class EngineTest : public testing::Test {
 protected:
  static inline int64_t s_nowUs = 0;
  static int64_t FakeNow() { return s_nowUs; }

  void SetUp() override { UseDevice(AL_FORMAT_STEREO_FLOAT32, 48000); }

  void TearDown() override {
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(m_context);
    ALu_SetClock(nullptr);
    ALu_SetLastMixTime(0);
    ALu_SetPlayTimeStamp(0);
    alGetError();
  }

  // Replaces the context with one on a device of this format and rate.
  void UseDevice(ALenum format, int frequency) {
    if (m_context != nullptr) {
      alcMakeContextCurrent(nullptr);
      alcDestroyContext(m_context);
    }
    s_nowUs = 0;
    ALu_SetClock(&FakeNow);
    ALu_SetLastMixTime(0);
    ALu_SetPlayTimeStamp(0);
    m_device.format = format;
    m_device.frequency = frequency;
    ALu_InitPanning(&m_device);
    m_context = alcCreateContext(&m_device, nullptr);
    alcMakeContextCurrent(m_context);
    alGetError();
  }

  ALuint Buffer(ALenum format, const void* data, int sizeBytes, int frequency) {
    ALuint id = 0;
    alGenBuffers(1, &id);
    alBufferData(id, format, data, sizeBytes, frequency);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    return id;
  }

  ALuint Source() {
    ALuint id = 0;
    alGenSources(1, &id);
    return id;
  }

  // A source playing this buffer, spatialised from the origin.
  ALuint Playing(ALuint buffer) {
    ALuint s = Source();
    alSourcei(s, AL_BUFFER, ALint(buffer));
    alSourcePlay(s);
    return s;
  }

  std::vector<float> Mix(int frames, bool advance = true) {
    std::vector<float> out(size_t(frames) * ALu_FormatChannels(m_device.format), -99.0f);
    ALu_Mix(&m_device, out.data(), frames);
    if (advance) ALu_AdvanceSources(&m_device, frames);
    return out;
  }

  ALint Geti(ALuint source, ALenum parameter) {
    ALint v = -12345;
    alGetSourcei(source, parameter, &v);
    return v;
  }

  ALsource* Record(ALuint source) { return m_context->sourcesById.at(source); }
  ALbuffer* BufferRecord(ALuint buffer) { return m_context->FindBuffer(buffer); }

  ALCdevice_struct m_device;
  ALCcontext* m_context = nullptr;
};
