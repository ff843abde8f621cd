// The hardware mapping parser against SDL's on the same 5,000-line text:
// Gamepad_ParseMappings versus SDL_GameControllerAddMappingsFromRW. Our list
// keeps every mapping it parses (nothing removes them), so both sides run a
// fixed number of passes.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "runner/gamepad_mapping.h"

namespace {

// Filled once in main before the benchmarks run; both sides then read these same bytes in place,
// so it must stay unchanged until they finish.
std::string s_text;

void BM_Ours(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Gamepad_ParseMappings(s_text.data(), s_text.size()));
}

void BM_Sdl(benchmark::State& state) {
  for (auto _ : state) {
    // The stream only points into s_text, and the 1 passed below has SDL close it after reading,
    // so each pass needs a new one.
    SDL_RWops* rw = SDL_RWFromConstMem(s_text.data(), int(s_text.size()));
    benchmark::DoNotOptimize(SDL_GameControllerAddMappingsFromRW(rw, 1));
  }
}

class Times : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Both rows use milliseconds, so the unit cancels in the final ratio.
    for (const Run& r : runs) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  std::ifstream in(QB_MAPPINGS_TEXT);
  std::stringstream text;
  text << in.rdbuf();
  s_text = text.str();
  // A file that cannot be opened also leaves the text empty, and SDL is then not started.
  if (s_text.empty() || SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
    std::printf("bench_mappings: no mapping text or no SDL controllers (%s); nothing measured\n", SDL_GetError());
    return 0;
  }
  benchmark::RegisterBenchmark("mappings/ours", BM_Ours)->Iterations(10)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("mappings/sdl", BM_Sdl)->Iterations(10)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  Times reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Iterations(10) adds the "/iterations:10" suffix, so a changed count must be changed here too.
  // A missing name, as when a filter leaves out one side, reads as 0 and drops the ratio line.
  const double ours = reporter.times["mappings/ours/iterations:10"];
  const double sdl = reporter.times["mappings/sdl/iterations:10"];
  // For example, 30 ms against 20 ms prints 1.50; below 1 ours is faster.
  if (ours > 0 && sdl > 0) std::printf("Gamepad_ParseMappings / SDL for 5,000 lines: %.2f\n", ours / sdl);
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  return 0;
}
