// A looping sync group's mixing against sox: eight 60 s stereo 44.1 kHz Ogg
// tracks (sox tones encoded by oggenc), each with its own gain. Ours opens the
// tracks and mixes block after block through the group's own steps, handing
// each block to the group source of a threadless device and taking it back
// at once (no sleeping, no mixer thread), until 60 s of group audio is made.
// The peer is `sox -m` of the same files with the same -v gains writing raw
// 16-bit samples. Prints seconds of audio mixed per second for both and the
// time ratio (ours / peer). Runs here (Release, load average 3 to 5): 74 to
// 92 s of audio per second mixed by the group, 61 to 76 by sox, ratio 0.74x
// to 0.82x.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_sound.h"
#include "audio/device/al_device.h"
#include "audio/engine/al.h"
#include "audio/ogg_stream.h"
#include "audio/sync_group.h"
#include "ogg_bench.h"

namespace {

constexpr double kSeconds = 60.0;
constexpr int kTracks = 8;
constexpr float kGains[kTracks] = {0.3f, 0.2f, 0.15f, 0.12f, 0.1f, 0.06f, 0.04f, 0.03f};

struct Tracks {
  std::string dir;
  std::vector<std::vector<uint8_t>> files;
};

// Made once: the temporary folder stays until the process ends, for sox.
const Tracks& MakeTracks() {
  static Tracks tracks = [] {
    Tracks t;
    char dir[] = "/tmp/qb_bench_sync_XXXXXX";
    if (mkdtemp(dir) == nullptr) return t;
    t.dir = dir;
    for (int i = 0; i < kTracks; ++i) {
      std::string base = t.dir + "/t" + std::to_string(i);
      std::string command = "sox -n -r 44100 -c 2 -b 16 -e signed-integer '" + base + ".wav' synth 60 sine " +
                            std::to_string(200 + 90 * i) + " sine " + std::to_string(330 + 70 * i) +
                            " vol 0.5 && oggenc -Q -q 5 -o '" + base + ".ogg' '" + base + ".wav' && rm '" + base +
                            ".wav'";
      if (std::system(command.c_str()) != 0) return Tracks{};
      std::ifstream in(base + ".ogg", std::ios::binary);
      t.files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      if (t.files.back().size() < 1000) return Tracks{};
    }
    return t;
  }();
  return tracks;
}

void Report(benchmark::State& state) {
  state.counters["audio_s_per_s"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

// A looping group of the eight tracks, laid out as the streamer makes one.
struct Group {
  explicit Group(const Tracks& t) {
    g.looping = true;
    g.capacity = kTracks;
    g.tracksUsed = kTracks;
    g.counted = kTracks;
    g.area = static_cast<char*>(std::aligned_alloc(128, kSyncAreaBytes));
    g.tracks = new SOggChannel[kTracks];
    g.snapshot = new uint8_t[kTracks * 8]();
    g.trackTell = std::make_unique<std::atomic<int64_t>[]>(kTracks);
    alGenSources(1, &g.source);
    alGenBuffers(2, g.buffers);
    for (int i = 0; i < kTracks; ++i) {
      sounds[i].compressed = 1;
      sounds[i].oggData = t.files[size_t(i)].data();
      sounds[i].oggSize = int32_t(t.files[size_t(i)].size());
      sounds[i].gain = kGains[i];
      g.tracks[i].area = static_cast<char*>(std::calloc(2, kOggHalfBytes));
      g.tracks[i].sound = &sounds[i];
      g.tracks[i].active = 1;
    }
  }
  ~Group() {
    Bench_StopAndUnqueue(g.source);
    SyncGroup_CloseTracks(&g);
  }
  CAudioSound sounds[kTracks];
  COggSyncThread g;
};

void BM_SyncGroupMix(benchmark::State& state) {
  const Tracks& t = MakeTracks();
  if (t.files.empty()) {
    state.SkipWithError("sox and oggenc (Debian packages sox, vorbis-tools) made no Ogg files");
    return;
  }
  ALCdevice_struct device;
  ALCcontext* context = Bench_ThreadlessContext(&device);
  {
    Group group(t);
    COggSyncThread* g = &group.g;
    const int64_t total = int64_t(kSeconds * 44100.0);
    for (auto _ : state) {
      for (int i = 0; i < kTracks; ++i) g->tracks[i].active = 1;
      std::memset(g->area, 0, kSyncAreaBytes);
      g->nextHalf = 0;
      g->framesDecoded = 0;
      if (!SyncGroup_OpenTracks(g) || g->channels != 2) {
        state.SkipWithError("the tracks do not open as stereo");
        break;
      }
      const int64_t frames = SyncGroup_BlockFrames(g);
      alBufferData(g->buffers[0], g->format, g->area, kOggHalfBytes, ALsizei(g->rate));
      g->framesDecoded = frames;
      char* second = g->area + kOggHalfBytes;
      SyncGroup_MixBlock(g, second);
      alBufferData(g->buffers[1], g->format, second, kOggHalfBytes, ALsizei(g->rate));
      g->framesDecoded += frames;
      alSourceQueueBuffers(g->source, 2, g->buffers);
      alSourcePlay(g->source);
      g->nextHalf = 0;
      while (g->framesDecoded < total) {
        // Every queued buffer counts as played: stop marks them processed.
        alSourceStop(g->source);
        ALint processed = 0;
        alGetSourcei(g->source, AL_BUFFERS_PROCESSED, &processed);
        for (ALint i = 0; i < processed && g->framesDecoded < total; ++i) {
          ALuint id = 0;
          alSourceUnqueueBuffers(g->source, 1, &id);
          char* half = g->area + g->nextHalf * kOggHalfBytes;
          std::memset(half, 0, kOggHalfBytes);
          SyncGroup_MixBlock(g, half);
          alBufferData(id, g->format, half, kOggHalfBytes, ALsizei(g->rate));
          g->nextHalf ^= 1;
          g->framesDecoded += frames;
          alSourceQueueBuffers(g->source, 1, &id);
        }
        alSourcePlay(g->source);
      }
      Bench_StopAndUnqueue(g->source);
      SyncGroup_CloseTracks(g);
      benchmark::DoNotOptimize(g->area[0]);
    }
  }
  Bench_CloseContext(context);
  Report(state);
}

void BM_SoxMix(benchmark::State& state) {
  const Tracks& t = MakeTracks();
  if (t.files.empty()) {
    state.SkipWithError("sox and oggenc (Debian packages sox, vorbis-tools) made no Ogg files");
    return;
  }
  // -D: no dither, as the group adds 16-bit samples without one.
  std::string command = "sox -q -D -m";
  for (int i = 0; i < kTracks; ++i) {
    char gain[32];
    std::snprintf(gain, sizeof(gain), " -v %.2f", double(kGains[i]));
    command += gain;
    command += " '" + t.dir + "/t" + std::to_string(i) + ".ogg'";
  }
  command += " -t raw -b 16 -e signed-integer /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("sox -m failed (Debian package sox, with its Ogg format: libsox-fmt-all)");
      break;
    }
  }
  Report(state);
}

}  // namespace

BENCHMARK(BM_SyncGroupMix)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_SoxMix)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

// Runs both, then prints seconds of audio mixed per second and the ratio.
int main(int argc, char** argv) {
  std::map<std::string, double> rates = Bench_RunAudioRates(&argc, argv);
  double ours = rates["BM_SyncGroupMix"];
  double peer = rates["BM_SoxMix"];
  if (ours > 0 && peer > 0) {
    std::printf("sync group: %.0f s of audio per second; sox -m: %.0f; time ratio (ours / peer) %.3fx\n", ours, peer,
                peer / ours);
  }
  const Tracks& t = MakeTracks();
  if (!t.dir.empty()) std::system(("rm -rf '" + t.dir + "'").c_str());
  return 0;
}
