// Shared by the Ogg benchmarks: the threadless engine context they play on,
// stopping and emptying a source, and the run that keeps each benchmark's
// "audio_s_per_s" counter (seconds of audio made per second).
#pragma once
#include <benchmark/benchmark.h>

#include "audio/device/al_device.h"
#include "audio/engine/al.h"

#include <map>
#include <string>
#include <vector>

// Seconds of audio per second by benchmark function name.
inline std::map<std::string, double> Bench_RunAudioRates(int* argc, char** argv) {
  benchmark::Initialize(argc, argv);
  struct Collect : benchmark::ConsoleReporter {
    void ReportRuns(const std::vector<Run>& runs) override {
      for (const Run& r : runs) {
        auto it = r.counters.find("audio_s_per_s");
        if (it != r.counters.end()) rates[r.run_name.function_name] = it->second.value;
      }
      ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rates;
  } reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  return reporter.rates;
}

// A current engine context on a device with no mixer thread: queued buffers
// are played only when the benchmark says so.
inline ALCcontext* Bench_ThreadlessContext(ALCdevice_struct* device) {
  device->format = AL_FORMAT_STEREO_FLOAT32;
  device->frequency = 48000;
  ALCcontext* context = alcCreateContext(device, nullptr);
  alcMakeContextCurrent(context);
  return context;
}

inline void Bench_CloseContext(ALCcontext* context) {
  alcMakeContextCurrent(nullptr);
  alcDestroyContext(context);
}

// Stops the source and takes every queued buffer off it.
inline void Bench_StopAndUnqueue(ALuint source) {
  alSourceStop(source);
  ALint queued = 0;
  alGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
  for (ALint i = 0; i < queued; ++i) {
    ALuint id = 0;
    alSourceUnqueueBuffers(source, 1, &id);
  }
}
