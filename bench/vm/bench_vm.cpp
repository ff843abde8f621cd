// The interpreter against Lua 5.4 on the same algorithms: each program is
// assembled into a game file, loaded and run by the interpreter, and the
// same algorithm in Lua (bench/vm/lua/) is run by lua5.4. Prints, per
// program, the best of three wall-clock times of each and their ratio.
// Each result is checked against the value the Lua twin prints; a program
// that needs an instruction the interpreter does not run yet is skipped with
// the reason. Then the profiler's cost: a program making 1,000,000 built-in
// calls with profiling off and on, and one Push/Pop pair against a peer loop
// making the two CLOCK_MONOTONIC reads any timing profiler needs.
#include <fcntl.h>
#include <spawn.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gamepack/game_builder.h"
#include "services/debug/profiler.h"
#include "vm/code_execute.h"
#include "vm/math_builtins.h"
#include "vm/builtin_variables.h"
#include "vm/code.h"
#include "vm/function_table.h"
#include "vm/interpreter.h"
#include "vm/rvalue.h"
#include "vm/scripts.h"
#include "vm/variable_binding.h"
#include "vm/variables.h"
#include "vm/vm_calls.h"

extern char** environ;

namespace {

struct Program {
  const char* name;
  const char* lua;
  const char* main;
  const char* script = nullptr;      // a script the main code calls: name ...
  const char* scriptCode = nullptr;  // ... and its code
  double expected = 0;               // the result the Lua twin prints
};

const Program kPrograms[] = {
    {"loop_arith", "loop_arith.lua",
     " push.i 10000000\n"
     "top:\n"
     " dup.i 0\n push.i 3\n mul.i.i\n push.i 7\n add.i.i\n popz.i\n"
     " dup.i 0\n conv.i.d\n push.d 0.5\n mul.d.d\n push.d 1.25\n sub.d.d\n popz.d\n"
     " push.i 1\n sub.i.i\n dup.i 0\n bt top\n conv.i.v\n ret.v\n",
     nullptr, nullptr, 0},
    {"locals_loop", "locals_loop.lua",
     ".locals sum i\n"
     " push.d 0\n pop.v.d local.sum\n push.d 0\n pop.v.d local.i\n b test\n"
     "body:\n"
     " push.v local.sum\n push.v local.i\n push.d 0.5\n mul.d.v\n add.v.v\n pop.v.v local.sum\n"
     " push.v local.i\n push.d 1\n add.d.v\n pop.v.v local.i\n"
     "test:\n"
     " push.v local.i\n push.d 5000000\n set.d.v lt\n bt body\n push.v local.sum\n ret.v\n",
     nullptr, nullptr, 6249998750000.0},
    {"fib27", "fib.lua", " push.d 27\n conv.d.v\n call.i fib 1\n", "fib",
     ".args 1\n"
     " push.v builtin.argument0\n push.d 2\n set.d.v lt\n bf rec\n push.v builtin.argument0\n ret.v\n"
     "rec:\n"
     " push.v builtin.argument0\n push.d 1\n sub.d.v\n call.i fib 1\n"
     " push.v builtin.argument0\n push.d 2\n sub.d.v\n call.i fib 1\n add.v.v\n ret.v\n",
     196418},
    {"string_build", "string_build.lua",
     ".locals s i\n"
     " push.s \"\"\n pop.v.s local.s\n push.d 0\n pop.v.d local.i\n b test\n"
     "body:\n"
     " push.v local.s\n push.s \"ab\"\n add.s.v\n pop.v.v local.s\n"
     " push.v local.i\n push.d 1\n add.d.v\n pop.v.v local.i\n"
     "test:\n"
     " push.v local.i\n push.d 100000\n set.d.v lt\n bt body\n push.v local.s\n ret.v\n",
     nullptr, nullptr, 200000},
    {"array_fill", "array_fill.lua",
     ".locals a sum r i\n"
     " push.d 0\n pop.v.d local.sum\n push.d 0\n pop.v.d local.r\n"
     "outer:\n"
     " push.d 0\n pop.v.d local.i\n"
     "fill:\n"
     " push.v local.i\n push.d 2\n mul.d.v\n push.v local.i\n conv.v.i\n pop.v.v local.a[]\n"
     " push.v local.i\n push.d 1\n add.d.v\n pop.v.v local.i\n"
     " push.v local.i\n push.d 30000\n set.d.v lt\n bt fill\n"
     " push.d 0\n pop.v.d local.i\n"
     "read:\n"
     " push.v local.sum\n push.v local.i\n conv.v.i\n push.v local.a[]\n add.v.v\n pop.v.v local.sum\n"
     " push.v local.i\n push.d 1\n add.d.v\n pop.v.v local.i\n"
     " push.v local.i\n push.d 30000\n set.d.v lt\n bt read\n"
     " push.v local.r\n push.d 1\n add.d.v\n pop.v.v local.r\n"
     " push.v local.r\n push.d 10\n set.d.v lt\n bt outer\n push.v local.sum\n ret.v\n",
     nullptr, nullptr, 8999700000.0},
};

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Loads a built game's code chunks; false when a reader refuses them.
bool loadCode(gamepack::Bytes& file) {
  Code_ResetGame();
  Code_SetGame(file.data(), uint32_t(file.size()), 16);
  const std::vector<gamepack::ChunkInfo> chunks = gamepack::ListChunks(file);
  const uint8_t* image = file.data();
  const auto size = uint32_t(file.size());
  for (const auto& c : chunks) {
    const uint8_t* payload = image + c.Payload();
    if (c.tag == "CODE" && !CODE_SetTable(payload, c.length, image, size)) return false;
    if (c.tag == "VARI" && !VARI_Load(payload, c.length, image, size)) return false;
  }
  for (const auto& c : chunks) {
    const uint8_t* payload = image + c.Payload();
    if (c.tag == "SCPT" && !SCPT_Load(payload, c.length, image, size)) return false;
    if (c.tag == "CODE" && !CODE_Translate(payload, c.length, image, size)) return false;
    if (c.tag == "FUNC" && !FUNC_Load(payload, c.length, image, size)) return false;
    if (c.tag == "STRG") VM_SetStringTable(image, size, payload + 4, gamepack::LoadU32(payload));
  }
  return Script_Prepare(nullptr, 0, nullptr);
}

// The one built-in variable these programs read (the rest of the table
// belongs to the world): argument0, the running script call's first
// argument.
bool getArgument0(CInstance*, int32_t, RValue* value) {
  RValue_Free(value);
  if (VM_ArgCount > 0) RValue_Copy(value, &VM_Args[0]);
  else RValue_InitUnset(value);
  return true;
}

// The result as the Lua twin prints it: a number, or a text's length.
double resultValue(const RValue& r) {
  if (RValue_Kind(&r) == VALUE_STRING) return r.pRefString != nullptr ? double(r.pRefString->m_size) : 0;
  return RValue_Kind(&r) == VALUE_REAL ? r.val : -1;
}

// Runs lua5.4 on a file (no shell); the wall-clock time or -1.
double runLua(const std::string& path) {
  std::vector<char*> argv = {const_cast<char*>("lua5.4"), const_cast<char*>(path.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "lua5.4", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  const auto end = std::chrono::steady_clock::now();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds(start, end) : -1;
}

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
  InitMathFunctions();
  Profiler_InstallCodeHooks();
  gamepack::GameBuilder g;
  g.Header().bytecodeVersion = 16;
  g.AddCode("calls", kCallsProgram);
  gamepack::Bytes file = g.Build();
  if (!loadCode(file)) {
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

// With a program name as argument, runs only that program ("profiler": only
// the profiler's part).
int main(int argc, char** argv) {
  // What the runner installs for the interpreter: the variable binding and
  // handlers, the call handlers and the script lookup.
  Variables_InstallHandlers();
  g_BuiltinVariableRegistrars.globalRows = [] { BuiltinVariable_Add("argument0", getArgument0, nullptr); };
  Variable_BuiltIn_Init();
  VM_InstallCallHandlers();
  VM_InstallHandlers();
  g_FunctionScriptFind = [](const char* name) { return int(Script_FindIndex(name)); };
  std::printf("%-14s %12s %12s %8s\n", "program", "ours (s)", "lua5.4 (s)", "ratio");
  for (const Program& p : kPrograms) {
    if (argc > 1 && std::strcmp(argv[1], p.name) != 0) continue;
    gamepack::GameBuilder g;
    g.Header().bytecodeVersion = 16;
    g.AddCode("main", p.main);
    if (p.script != nullptr) {
      const std::string code = std::string("bvl_Script_") + p.script;
      g.AddCode(code, p.scriptCode);
      g.AddScript(p.script, code);
    }
    gamepack::Bytes file;
    try {
      file = g.Build();
    } catch (const std::exception& e) {
      std::printf("%-14s skipped: %s\n", p.name, e.what());
      continue;
    }
    if (!loadCode(file)) {
      std::printf("%-14s skipped: the code did not load\n", p.name);
      continue;
    }
    std::vector<CCode*> codes;
    for (int32_t i = 0; i < (p.script != nullptr ? 2 : 1); ++i) codes.push_back(new CCode(i, false));
    const char* missing = nullptr;
    for (CCode* c : codes) {
      if (missing == nullptr && c->m_code != nullptr) missing = VM_FirstUnsupported(c->m_code);
    }
    if (missing != nullptr) {
      std::printf("%-14s skipped: %s is not built yet\n", p.name, missing);
    } else {
      double ours = 1e9, lua = 1e9, got = 0;
      for (int run = 0; run < 3; ++run) {
        RValue result;
        RValue_InitUnset(&result);
        const auto start = std::chrono::steady_clock::now();
        VM_ExecuteCode(codes[0], nullptr, nullptr, &result, nullptr, 0, nullptr, nullptr, 0);
        const auto end = std::chrono::steady_clock::now();
        if (seconds(start, end) < ours) ours = seconds(start, end);
        got = resultValue(result);
        RValue_Free(&result);
        const double l = runLua(std::string(QB_BENCH_VM_DIR) + "/lua/" + p.lua);
        if (l >= 0 && l < lua) lua = l;
      }
      if (got != p.expected) std::printf("%-14s wrong result %.17g, expected %.17g\n", p.name, got, p.expected);
      else if (lua >= 1e9) std::printf("%-14s %12.4f %12s\n", p.name, ours, "failed");
      else std::printf("%-14s %12.4f %12.4f %8.2f\n", p.name, ours, lua, ours / lua);
    }
    for (CCode* c : codes) delete c;
  }
  if (argc < 2 || std::strcmp(argv[1], "profiler") == 0) benchProfiler();
  return 0;
}
