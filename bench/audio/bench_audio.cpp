// The mixer against OpenAL Soft: N looping mono 44.1 kHz sources mixed into
// stereo float at 48 kHz, at pitch 1 and 1.37, in blocks of 1024 frames.
// Prints frames mixed per second for both and their ratio.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "audio/device/al_device.h"
#include "audio/engine/al.h"
#include "bench_noise.h"
#include "openal_peer.h"

namespace {

constexpr int kBlock = 1024;
constexpr int kRate = kNoiseRate;

void BM_Engine(benchmark::State& state) {
  const int sources = int(state.range(0));
  // Benchmark arguments are integers, so pitch travels as a percentage: 137 becomes 1.37 here.
  const float pitch = float(state.range(1)) / 100;
  ALCdevice_struct device;
  device.format = AL_FORMAT_STEREO_FLOAT32;
  device.frequency = 48000;
  ALu_InitPanning(&device);
  ALCcontext* context = alcCreateContext(&device, nullptr);
  alcMakeContextCurrent(context);
  alDistanceModel(AL_INVERSE_DISTANCE);
  ALuint buffer = 0;
  alGenBuffers(1, &buffer);
  alBufferData(buffer, AL_FORMAT_MONO16, Noise().data(), kRate * 2, kRate);
  std::vector<ALuint> ids(static_cast<size_t>(sources));
  alGenSources(sources, ids.data());
  for (int i = 0; i < sources; ++i) {
    // Spreads the sources evenly on a circle of radius 2: source 0 is at (0, 0, -2), and of 32
    // sources number 8 is at (2, 0, 0). Peer_Create uses the same formula. Keep the two alike, or
    // the mixers no longer do the same work.
    double angle = 2 * M_PI * i / sources;
    alSource3f(ids[size_t(i)], AL_POSITION, float(2 * std::sin(angle)), 0, float(-2 * std::cos(angle)));
    alSourcei(ids[size_t(i)], AL_BUFFER, ALint(buffer));
    alSourcei(ids[size_t(i)], AL_LOOPING, 1);
    alSourcef(ids[size_t(i)], AL_PITCH, pitch);
    alSourcePlay(ids[size_t(i)]);
  }
  std::vector<float> out(kBlock * 2);
  // Only this loop is timed; the setup above and the teardown below stay out of the result.
  for (auto _ : state) {
    // Mixing and advancing are separate calls here. Both belong in the timed loop because the
    // peer's single render call also moves its sources on.
    ALu_Mix(&device, out.data(), kBlock);
    ALu_AdvanceSources(&device, kBlock);
    benchmark::DoNotOptimize(out.data());
  }
  // Holds the total frames, which kIsRate divides by the run's time: 1000 iterations count
  // 1,024,000 frames. RatioReporter finds the counter by this exact name, so both benchmarks must
  // use it.
  state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()) * kBlock, benchmark::Counter::kIsRate);
  alcMakeContextCurrent(nullptr);
  // The context was created on the device on this stack frame, so it has to go before the function
  // returns.
  alcDestroyContext(context);
}

void BM_OpenALSoft(benchmark::State& state) {
  const int sources = int(state.range(0));
  const float pitch = float(state.range(1)) / 100;
  // The first kRate is the length in frames (one second of noise), the second the sample rate.
  PeerScene* scene = Peer_Create(sources, pitch, Noise().data(), kRate, kRate);
  if (scene == nullptr) {
    // Marks the run as failed, which makes RatioReporter leave it out.
    state.SkipWithError("OpenAL Soft has no loopback device");
    return;
  }
  std::vector<float> out(kBlock * 2);
  for (auto _ : state) {
    Peer_Render(scene, out.data(), kBlock);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()) * kBlock, benchmark::Counter::kIsRate);
  Peer_Destroy(scene);
}

void Cases(benchmark::internal::Benchmark* b) {
  for (int sources : {1, 32, 128, 1024}) {
    for (int pitch : {100, 137}) b->Args({sources, pitch});
  }
  // These names become part of the run name that ReportRuns parses, so a change here needs the
  // same change in its sscanf pattern.
  b->ArgNames({"sources", "pitch_pct"})->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_Engine)->Apply(Cases);
BENCHMARK(BM_OpenALSoft)->Apply(Cases);

// Keeps the frames-per-second of each run, to print the comparison after.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      auto it = run.counters.find("frames_per_s");
      if (it == run.counters.end() || run.error_occurred) continue;
      std::string name = run.benchmark_name();
      size_t slash = name.find('/');
      std::string engine = name.substr(0, slash);
      int sources = 0, pitchPct = 0;
      // "BM_Engine/sources:32/pitch_pct:137" gives the engine "BM_Engine" and the key (32, 137). A
      // name without a slash or without both numbers is skipped.
      if (slash == std::string::npos ||
          std::sscanf(name.c_str() + slash, "/sources:%d/pitch_pct:%d", &sources, &pitchPct) != 2) {
        continue;
      }
      // A later run of the same benchmark and case replaces the earlier rate.
      m_rates[{sources, pitchPct}][engine] = it->second.value;
    }
  }
  void PrintRatios() const {
    std::printf("\n%8s %6s %16s %16s %8s\n", "sources", "pitch", "engine frames/s", "OpenAL frames/s", "ratio");
    for (const auto& [key, rates] : m_rates) {
      auto ours = rates.find("BM_Engine"), peer = rates.find("BM_OpenALSoft");
      // A case needs both sides; one is absent when its run failed or was filtered out.
      if (ours == rates.end() || peer == rates.end()) continue;
      std::printf("%8d %6.2f %16.0f %16.0f %8.2f\n", key.first, key.second / 100.0, ours->second, peer->second,
                  ours->second / peer->second);
    }
  }

 private:
  // The ordered key prints the rows by sources first, then by pitch.
  std::map<std::pair<int, int>, std::map<std::string, double>> m_rates;  // (sources, pitch %)
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Comes after all runs, since a case's two rates arrive from separate benchmarks.
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
