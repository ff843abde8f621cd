// Shared by the GL benchmarks that time a back-end path against raw GL on
// the same context: the console reporter that keeps each run's real time,
// and a shader compiler for the raw side.
#pragma once
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

// A compiled shader of `kind` from `text` (glcorearb must be included first).
inline GLuint Bench_CompileShader(GLenum kind, const char* text) {
  const GLuint s = glCreateShader(kind);
  glShaderSource(s, 1, &text, nullptr);
  glCompileShader(s);
  return s;
}

// Registers `ours` and "raw_gl", runs them and returns ours / raw by real
// time (0 when either did not run).
inline double Bench_RunAgainstRaw(int* argc, char** argv, const char* ours, void (*oursFn)(benchmark::State&),
                                  void (*rawFn)(benchmark::State&)) {
  benchmark::RegisterBenchmark(ours, oursFn)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("raw_gl", rawFn)->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double a = reporter.times[ours], b = reporter.times["raw_gl"];
  return a > 0 && b > 0 ? a / b : 0;
}
