// A stream's fill path against the integer decoder driven directly: 60 s of
// stereo 44.1 kHz Ogg (a sox tone encoded by oggenc) decoded from memory in
// 16 KB blocks. Ours goes through the stream channel's fill step with its
// buffers queued and unqueued on a source of a threadless device; the peer
// calls ov_open_callbacks and ov_read into one block. Prints seconds of
// audio decoded per second for both and their time ratio. One run here
// (Release, a load average near 30): 765 s of audio per second through the
// fill path, 758 direct, ratio 0.99x.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "audio/device/al_device.h"
#include "audio/engine/al.h"
#include "audio/ogg_decoder.h"
#include "audio/ogg_stream.h"
#include "ogg_bench.h"

namespace {

constexpr double kSeconds = 60.0;

const std::vector<uint8_t>& Stream() {
  static std::vector<uint8_t> data = [] {
    char dir[] = "/tmp/qb_bench_ogg_XXXXXX";
    std::vector<uint8_t> bytes;
    if (mkdtemp(dir) == nullptr) return bytes;
    std::string d = dir;
    std::string command = "sox -n -r 44100 -c 2 -b 16 -e signed-integer '" + d +
                          "/a.wav' synth 60 sine 300-900 sine 500 vol 0.5 && oggenc -Q -q 5 -o '" + d + "/a.ogg' '" +
                          d + "/a.wav'";
    if (std::system(command.c_str()) == 0) {
      std::ifstream in(d + "/a.ogg", std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::system(("rm -rf '" + d + "'").c_str());
    return bytes;
  }();
  return data;
}

// Each iteration decodes the whole stream: kSeconds of audio.
void Report(benchmark::State& state) {
  state.counters["audio_s_per_s"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_StreamFill(benchmark::State& state) {
  const std::vector<uint8_t>& ogg = Stream();
  if (ogg.empty()) {
    state.SkipWithError("sox and oggenc (Debian packages sox, vorbis-tools) made no Ogg file");
    return;
  }
  ALCdevice_struct device;
  ALCcontext* context = Bench_ThreadlessContext(&device);
  COggThread thread;
  SOggChannel channel;
  alGenSources(1, &channel.source);
  alGenBuffers(2, channel.buffers);
  std::vector<char> area(2 * kOggHalfBytes);
  channel.area = area.data();
  for (auto _ : state) {
    channel.memory = OggMemorySource{ogg.data(), int64_t(ogg.size()), 0};
    if (Ogg_OpenMemory(&channel.file, &channel.memory) != 0) {
      state.SkipWithError("the stream does not open");
      break;
    }
    vorbis_info* info = ov_info(&channel.file, -1);
    channel.streamChannels = info->channels;
    channel.rate = info->rate;
    channel.nextHalf = 0;
    int64_t bytes = 0;
    int first = OggChannel_Fill(&thread, &channel, channel.buffers[0], false);
    int second = OggChannel_Fill(&thread, &channel, channel.buffers[1], false);
    bytes += first + second;
    alSourceQueueBuffers(channel.source, 2, channel.buffers);
    alSourcePlay(channel.source);
    for (;;) {
      // Every queued buffer counts as played: stop marks them processed.
      alSourceStop(channel.source);
      ALint processed = 0;
      alGetSourcei(channel.source, AL_BUFFERS_PROCESSED, &processed);
      int got = 0;
      for (ALint i = 0; i < processed; ++i) {
        ALuint id = 0;
        alSourceUnqueueBuffers(channel.source, 1, &id);
        int n = OggChannel_Fill(&thread, &channel, id, false);
        if (n > 0) alSourceQueueBuffers(channel.source, 1, &id);
        got += n;
      }
      bytes += got;
      if (got == 0) break;
      alSourcePlay(channel.source);
    }
    ov_clear(&channel.file);
    benchmark::DoNotOptimize(bytes);
  }
  channel.area = nullptr;
  Bench_StopAndUnqueue(channel.source);
  alDeleteBuffers(2, channel.buffers);
  alDeleteSources(1, &channel.source);
  Bench_CloseContext(context);
  Report(state);
}

void BM_DecoderDirect(benchmark::State& state) {
  const std::vector<uint8_t>& ogg = Stream();
  if (ogg.empty()) {
    state.SkipWithError("sox and oggenc (Debian packages sox, vorbis-tools) made no Ogg file");
    return;
  }
  std::vector<char> block(kOggHalfBytes);
  for (auto _ : state) {
    OggMemorySource memory{ogg.data(), int64_t(ogg.size()), 0};
    OggVorbis_File file;
    ov_callbacks callbacks{Ogg_MemRead, Ogg_MemSeek, Ogg_MemClose, Ogg_MemTell};
    if (ov_open_callbacks(&memory, &file, nullptr, 0, callbacks) != 0) {
      state.SkipWithError("the stream does not open");
      break;
    }
    int64_t bytes = 0;
    int bitstream = 0;
    for (;;) {
      long n = ov_read(&file, block.data(), int(block.size()), &bitstream);
      if (n <= 0) break;
      bytes += n;
    }
    ov_clear(&file);
    benchmark::DoNotOptimize(bytes);
  }
  Report(state);
}

}  // namespace

BENCHMARK(BM_StreamFill)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DecoderDirect)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Runs both, then prints seconds of audio per second and the ratio.
int main(int argc, char** argv) {
  std::map<std::string, double> rates = Bench_RunAudioRates(&argc, argv);
  double ours = rates["BM_StreamFill"];
  double peer = rates["BM_DecoderDirect"];
  if (ours > 0 && peer > 0) {
    std::printf("stream fill: %.0f s of audio per second; decoder direct: %.0f; time ratio (ours / peer) %.3fx\n", ours,
                peer, peer / ours);
  }
  return 0;
}
