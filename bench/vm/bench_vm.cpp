// The interpreter against Lua 5.4 and LuaJIT's interpreter (luajit -joff)
// on the same algorithms. Each program is a gamepack source in
// bench/vm/programs/ (its first code entry, "main", is what runs) with its
// twin in bench/vm/lua/. Every run is a process of its own, timed from its
// start to its exit: ours is this program started again with --child NAME,
// which builds the game, loads it the way the runner does, makes the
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
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "data/ds_builtins.h"
#include "gamepack/game_builder.h"
#include "gamepack/source.h"
#include "services/debug/profiler.h"
#include "vm/argument_variables.h"
#include "vm/builtin_variables.h"
#include "vm/code.h"
#include "vm/code_execute.h"
#include "vm/function_table.h"
#include "vm/globals.h"
#include "vm/interpreter.h"
#include "vm/math_builtins.h"
#include "vm/rvalue.h"
#include "vm/scripts.h"
#include "vm/variable_binding.h"
#include "vm/variables.h"
#include "vm/vm_calls.h"
#include "world/event.h"
#include "world/game_world.h"
#include "world/instance.h"
#include "world/instance_variables.h"
#include "world/misc_builtins.h"
#include "world/object.h"
#include "world/object_lists.h"
#include "world/world_state.h"

extern char** environ;

namespace {

struct Program {
  const char* name;          // programs/NAME.gsrc and lua/NAME.lua
  int32_t instances;         // instances made before main runs: self of object 0, then of object 1
  double expected;           // the result both sides must print
};

// Instances: 0 runs main with no self; 1 makes self (object 0); 2 makes
// other too (object 1); more make that many of object 1 after self.
const Program kPrograms[] = {
    {"loop_arith", 0, 0},
    {"locals_loop", 0, 224999992500000.0},
    {"fib35", 0, 9227465},
    {"string_build", 0, 80000},
    {"array_fill", 0, 449985000000.0},
    {"instance_vars", 2, 32000008000000.0},
    {"globals_builtins", 0, 360000000},
    {"script_calls", 0, 63999996000000.0},
    {"with_instances", 1001, 20000000},
    {"array_2d", 0, 2475000000.0},
    {"ds_calls", 0, 3999998000000.0},
    {"string_ops", 0, 386250000},
};

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// ---- the child: one program, loaded the way the runner loads a game ----

CInstanceList s_active, s_deactivated;
WorldRoom s_room{&s_active, &s_deactivated, false};

// room_speed as the globals benchmark reads it (the real row belongs to the
// runner's room state).
bool getRoomSpeed(CInstance*, int32_t, RValue* value) {
  RValue_Free(value);
  RValue_SetReal(value, 60);
  return true;
}

// What the runner installs for the interpreter, the instance rows, the world
// interface and the built-in families the programs call.
void installWorld() {
  Event_InstallErrorNames();
  g_WorldSettings = WorldSettings{};
  g_WorldRoom = &s_room;
  Object_InitTable();
  Code_ResetGame();
  Variables_InstallHandlers();
  VM_InstallCallHandlers();
  VM_InstallHandlers();
  g_BuiltinVariableRegistrars.instanceRows = Variable_BuiltIn_InitInstance;
  g_BuiltinVariableRegistrars.globalRows = [] {
    Variable_RegisterArgumentRows();
    BuiltinVariable_Add("room_speed", getRoomSpeed, nullptr);
  };
  Variable_BuiltIn_Init();
  GameWorld_Install();
  Function_Clear();
  InitMiscFunctions();
  InitMathFunctions();
  Ds_RegisterBuiltins();
  g_FunctionScriptFind = [](const char* name) { return int(Script_FindIndex(name)); };
}

// Reads a built game's chunks in the runner's order; false when a reader
// refuses one.
bool loadGame(gamepack::Bytes& file) {
  g_WorldSettings.bytecodeVersion = 16;
  Code_SetGame(file.data(), uint32_t(file.size()), 16);
  const std::vector<gamepack::ChunkInfo> chunks = gamepack::ListChunks(file);
  uint8_t* image = file.data();
  const auto size = uint32_t(file.size());
  uint32_t globals = 0;
  for (const auto& c : chunks) {
    const uint8_t* payload = image + c.Payload();
    if (c.tag == "CODE" && !CODE_SetTable(payload, c.length, image, size)) return false;
    if (c.tag == "VARI") {
      if (!VARI_Load(payload, c.length, image, size)) return false;
      globals = gamepack::LoadU32(payload);
    }
  }
  for (const auto& c : chunks) {
    const uint8_t* payload = image + c.Payload();
    if (c.tag == "SCPT" && !SCPT_Load(payload, c.length, image, size)) return false;
    if (c.tag == "CODE" && !CODE_Translate(payload, c.length, image, size)) return false;
    if (c.tag == "FUNC" && !FUNC_Load(payload, c.length, image, size)) return false;
    if (c.tag == "OBJT" && !Object_Load(payload, c.length, image, size)) return false;
    if (c.tag == "STRG") VM_SetStringTable(image, size, payload + 4, gamepack::LoadU32(payload));
  }
  Globals_CreateObject(globals);
  Globals_InitDeclared();
  ObjectLists_Build();
  return Script_Prepare(nullptr, 0, nullptr);
}

CInstance* spawn(int32_t id, int32_t objectIndex) {
  auto* i = new CInstance(0, 0, id, objectIndex, true);
  Instance_AddToIdHash(id, i);
  s_active.AddByDepth(i);
  return i;
}

// The result as the Lua twin prints it: a number, or a text's length.
double resultValue(const RValue& r) {
  if (RValue_Kind(&r) == VALUE_STRING) return r.pRefString != nullptr ? double(r.pRefString->m_size) : 0;
  return RValue_Kind(&r) == VALUE_REAL ? r.val : -1;
}

int runChild(const Program& p) {
  installWorld();
  gamepack::GameBuilder g;
  const std::string source = std::string(QB_BENCH_VM_DIR) + "/programs/" + p.name + ".gsrc";
  gamepack::Bytes file;
  try {
    gamepack::LoadSource(g, readFile(source), source);
    g.Header().bytecodeVersion = 16;
    file = g.Build();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", p.name, e.what());
    return 2;
  }
  if (!loadGame(file)) {
    std::fprintf(stderr, "%s: the code did not load\n", p.name);
    return 2;
  }
  CInstance* self = p.instances > 0 ? spawn(100000, 0) : nullptr;
  CInstance* other = self;
  for (int32_t n = 1; n < p.instances; ++n) other = spawn(100000 + n, 1);
  CCode main(0, false);
  if (main.m_code == nullptr) {
    std::fprintf(stderr, "%s: no main code\n", p.name);
    return 2;
  }
  if (const char* missing = VM_FirstUnsupported(main.m_code)) {
    std::fprintf(stderr, "%s: %s is not built yet\n", p.name, missing);
    return 2;
  }
  RValue result;
  RValue_InitUnset(&result);
  VM_ExecuteCode(&main, self, other, &result, nullptr, 0, nullptr, nullptr, 0);
  std::printf("%.17g\n", resultValue(result));
  RValue_Free(&result);
  return 0;
}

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

void printTable(const char* self, const char* only) {
  std::printf("%-16s %9s %9s %9s %8s %8s %9s %9s %9s\n", "program", "ours (s)", "lua5.4", "luajit", "/lua5.4",
              "/luajit", "ours MB", "lua MB", "jit MB");
  for (const Program& p : kPrograms) {
    if (only != nullptr && std::strcmp(only, p.name) != 0) continue;
    const std::string lua = std::string(QB_BENCH_VM_DIR) + "/lua/" + p.name + ".lua";
    const std::vector<Run> sides =
        interleavedMedians({{self, "--child", p.name}, {"lua5.4", lua}, {"luajit", "-joff", lua}}, p.expected, p.name);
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
  installWorld();
  Profiler_InstallCodeHooks();
  gamepack::GameBuilder g;
  g.Header().bytecodeVersion = 16;
  g.AddCode("calls", kCallsProgram);
  gamepack::Bytes file = g.Build();
  if (!loadGame(file)) {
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
// NAME: one run of our side, printing its result.
int main(int argc, char** argv) {
  if (argc > 2 && std::strcmp(argv[1], "--child") == 0) {
    for (const Program& p : kPrograms) {
      if (std::strcmp(argv[2], p.name) == 0) return runChild(p);
    }
    std::fprintf(stderr, "no program %s\n", argv[2]);
    return 2;
  }
  const char* only = argc > 1 ? argv[1] : nullptr;
  if (only == nullptr || std::strcmp(only, "profiler") != 0) printTable("/proc/self/exe", only);
  if (only == nullptr || std::strcmp(only, "profiler") == 0) benchProfiler();
  return 0;
}
