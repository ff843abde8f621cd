// The interpreter against Lua 5.4 and LuaJIT's interpreter (luajit -joff)
// on the same algorithms. Each program is a gamepack source in
// bench/vm/programs/ (its first code entry, "main", is what runs) with its
// twin in bench/vm/lua/. Every run is a process of its own, timed from its
// start to its exit: ours is bench_vm_child (child.cpp), a program of its
// own linked only with what the interpreter's path reaches. This program
// builds each program's game data file once, into a temporary file; the
// child loads that file the way the runner loads a game, makes the
// instances the program works on, runs main once and prints its result.
// Prints, per program, the median of five runs of each side (the sides take
// turns, one run each a round), the ratios ours / Lua 5.4 and ours / LuaJIT,
// and the peak RSS of each process (its VmHWM). Every printed result is
// checked against the one the program must give. Then the profiler's cost:
// a program making 1,000,000 built-in calls with profiling off and on, and
// one Push/Pop pair against a peer loop making the two CLOCK_MONOTONIC reads
// any timing profiler needs.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "game_load.h"
#include "gamepack/game_builder.h"
#include "gamepack/source.h"
#include "programs.h"
#include "services/debug/profiler.h"
#include "vm/code.h"
#include "vm/code_execute.h"
#include "vm/interpreter.h"
#include "vm/rvalue.h"

extern char** environ;

namespace {

using benchvm::kPrograms;
using benchvm::Program;

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// ---- the game data file our side loads ----

// The program's game data file, built from its source into a temporary
// file that lives as long as this object; path() is empty when the source
// did not build (the reason is on standard error).
class BuiltGame {
 public:
  explicit BuiltGame(const Program& p) {
    const std::string source = std::string(QB_BENCH_VM_DIR) + "/programs/" + p.name + ".gsrc";
    gamepack::Bytes file;
    try {
      gamepack::GameBuilder g;
      gamepack::LoadSource(g, readFile(source), source);
      g.Header().bytecodeVersion = 16;
      file = g.Build();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", p.name, e.what());
      return;
    }
    const char* folder = std::getenv("TMPDIR");
    std::string path = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/bench_vm_XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0) {
      std::perror(path.c_str());
      return;
    }
    const bool written = write(fd, file.data(), file.size()) == ssize_t(file.size());
    close(fd);
    if (!written) {
      std::perror(path.c_str());
      unlink(path.c_str());
      return;
    }
    path_ = path;
  }
  ~BuiltGame() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  BuiltGame(const BuiltGame&) = delete;
  BuiltGame& operator=(const BuiltGame&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// ---- the table: each side a process of its own ----

struct Run {
  double seconds = -1;  // -1: the process failed or printed a wrong result
  long rssKb = 0;
  std::string output;
};

// Starts argv (no shell), its output read through a pipe; the wall-clock
// time from start to exit and the peak RSS of the process.
Run runProcess(std::vector<std::string> args) {
  Run run;
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return run;
  }
  // The kernel carries a process's peak RSS across exec, so getrusage of a
  // child started from this process reports at least this process's own;
  // the child's peak is its VmHWM, read until it exits.
  const std::string statusPath = "/proc/" + std::to_string(pid) + "/status";
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    std::ifstream in(statusPath);
    std::string line;
    while (std::getline(in, line)) {
      if (line.compare(0, 6, "VmHWM:") == 0) run.rssKb = std::max(run.rssKb, std::strtol(line.c_str() + 6, nullptr, 10));
    }
    usleep(2000);
  }
  const auto end = std::chrono::steady_clock::now();
  // One line of output: it waits in the pipe until the child has exited.
  char buffer[256];
  ssize_t got;
  while ((got = read(out[0], buffer, sizeof buffer)) > 0) run.output.append(buffer, size_t(got));
  close(out[0]);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) run.seconds = seconds(start, end);
  return run;
}

// Runs every side kRounds times, one run of each side in turn, so that a
// change in the machine's load falls on all sides alike, and gives each
// side's median run. A run whose output is not the expected number fails its
// side (-1) and says so; the other sides still run.
constexpr int kRounds = 5;

std::vector<Run> interleavedMedians(const std::vector<std::vector<std::string>>& sides, double expected,
                                    const char* program) {
  std::vector<std::vector<Run>> runs(sides.size());
  std::vector<Run> result(sides.size());
  std::vector<bool> failed(sides.size(), false);
  for (int round = 0; round < kRounds; ++round) {
    for (size_t side = 0; side < sides.size(); ++side) {
      if (failed[side]) continue;
      Run r = runProcess(sides[side]);
      if (r.seconds >= 0 && std::strtod(r.output.c_str(), nullptr) != expected) {
        std::printf("%-16s %s printed %s (expected %.17g)\n", program, sides[side][0].c_str(), r.output.c_str(),
                    expected);
        r.seconds = -1;
      }
      if (r.seconds < 0) {
        failed[side] = true;
        result[side] = r;
        continue;
      }
      runs[side].push_back(r);
    }
  }
  for (size_t side = 0; side < sides.size(); ++side) {
    if (failed[side]) continue;
    std::sort(runs[side].begin(), runs[side].end(), [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
    result[side] = runs[side][runs[side].size() / 2];
  }
  return result;
}

std::string cell(double v, const char* format) {
  if (v < 0) return "failed";
  char text[32];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

void printTable(const char* child, const char* only) {
  std::printf("%-16s %9s %9s %9s %8s %8s %9s %9s %9s\n", "program", "ours (s)", "lua5.4", "luajit", "/lua5.4",
              "/luajit", "ours MB", "lua MB", "jit MB");
  for (const Program& p : kPrograms) {
    if (only != nullptr && std::strcmp(only, p.name) != 0) continue;
    const std::string lua = std::string(QB_BENCH_VM_DIR) + "/lua/" + p.name + ".lua";
    const BuiltGame game(p);
    const std::vector<Run> sides = interleavedMedians(
        {{child, p.name, game.path()}, {"lua5.4", lua}, {"luajit", "-joff", lua}}, p.expected, p.name);
    const Run& ours = sides[0];
    const Run& lua54 = sides[1];
    const Run& jit = sides[2];
    const bool ratios = ours.seconds > 0;
    std::printf("%-16s %9s %9s %9s %8s %8s %9.1f %9.1f %9.1f\n", p.name, cell(ours.seconds, "%.3f").c_str(),
                cell(lua54.seconds, "%.3f").c_str(), cell(jit.seconds, "%.3f").c_str(),
                cell(ratios && lua54.seconds > 0 ? ours.seconds / lua54.seconds : -1, "%.2f").c_str(),
                cell(ratios && jit.seconds > 0 ? ours.seconds / jit.seconds : -1, "%.2f").c_str(),
                double(ours.rssKb) / 1024, double(lua54.rssKb) / 1024, double(jit.rssKb) / 1024);
    std::fflush(stdout);
  }
}

// ---- the profiler's cost ----

constexpr int32_t kProfiledCalls = 1000000;
const char* const kCallsProgram =
    ".locals i\n"
    " push.d 0\n pop.v.d local.i\n b test\n"
    "body:\n"
    " push.d -3\n conv.d.v\n call.i abs 1\n popz.v\n"
    " push.v local.i\n push.d 1\n add.d.v\n pop.v.v local.i\n"
    "test:\n"
    " push.v local.i\n push.d 1000000\n set.d.v lt\n bt body\n push.v local.i\n ret.v\n";

// Best of three runs of code, in seconds; profiled runs inside one profiled
// frame.
double timeCalls(CCode* code, bool profiled) {
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    if (profiled) {
      g_Profiler.Init(nullptr, 0);
      g_Profiler.SetEnabled(true);
      g_Profiler.BeginFrame();
    }
    RValue result;
    RValue_InitUnset(&result);
    const auto start = std::chrono::steady_clock::now();
    VM_ExecuteCode(code, nullptr, nullptr, &result, nullptr, 0, nullptr, nullptr, 0);
    const auto end = std::chrono::steady_clock::now();
    RValue_Free(&result);
    if (profiled) {
      g_Profiler.EndFrame();
      g_Profiler.Free();
    }
    if (seconds(start, end) < best) best = seconds(start, end);
  }
  return best;
}

int64_t clockReadUs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

void benchProfiler() {
  benchvm::InstallWorld();
  Profiler_InstallCodeHooks();
  gamepack::GameBuilder g;
  g.Header().bytecodeVersion = 16;
  g.AddCode("calls", kCallsProgram);
  gamepack::Bytes file = g.Build();
  if (!benchvm::LoadGame(file)) {
    std::printf("profiler: skipped, the code did not load\n");
    return;
  }
  CCode code(0, false);
  const double off = timeCalls(&code, false);
  const double on = timeCalls(&code, true);
  std::printf("\nprofiler, %d built-in calls: off %.4f s, on %.4f s, added %.1f ns per call\n", kProfiledCalls, off,
              on, (on - off) / kProfiledCalls * 1e9);

  // One Push/Pop pair against the peer's two clock reads, best of three.
  constexpr int kPairs = 10000000;
  double pair = 1e9, peer = 1e9;
  volatile int64_t sink = 0;
  for (int run = 0; run < 3; ++run) {
    g_Profiler.Init(nullptr, 0);
    g_Profiler.SetEnabled(true);
    g_Profiler.BeginFrame();
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kPairs; ++i) {
      g_Profiler.Push(0, 1);
      g_Profiler.Pop();
    }
    auto end = std::chrono::steady_clock::now();
    g_Profiler.EndFrame();
    g_Profiler.Free();
    if (seconds(start, end) < pair) pair = seconds(start, end);
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < kPairs; ++i) {
      const int64_t t0 = clockReadUs();
      sink = sink + (clockReadUs() - t0);
    }
    end = std::chrono::steady_clock::now();
    if (seconds(start, end) < peer) peer = seconds(start, end);
  }
  std::printf("push/pop pair %.1f ns, two clock reads %.1f ns, ratio %.2f (aim at most 1.50)\n", pair / kPairs * 1e9,
              peer / kPairs * 1e9, pair / peer);
}

}  // namespace

// bench_vm: the table and the profiler's cost. bench_vm NAME: only that
// program's row ("profiler": only the profiler's part). bench_vm --child
// NAME: one run of our side, printing its result (it builds the game data
// file and runs bench_vm_child on it).
int main(int argc, char** argv) {
  if (argc > 2 && std::strcmp(argv[1], "--child") == 0) {
    for (const Program& p : kPrograms) {
      if (std::strcmp(argv[2], p.name) != 0) continue;
      const BuiltGame game(p);
      const Run run = runProcess({QB_BENCH_VM_CHILD, p.name, game.path()});
      std::fputs(run.output.c_str(), stdout);
      return run.seconds >= 0 ? 0 : 2;
    }
    std::fprintf(stderr, "no program %s\n", argv[2]);
    return 2;
  }
  const char* only = argc > 1 ? argv[1] : nullptr;
  if (only == nullptr || std::strcmp(only, "profiler") != 0) printTable(QB_BENCH_VM_CHILD, only);
  if (only == nullptr || std::strcmp(only, "profiler") == 0) benchProfiler();
  return 0;
}
