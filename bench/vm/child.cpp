// One run of the interpreter benchmark's side: bench_vm_child NAME FILE
// loads the game data file FILE (program NAME, built by bench_vm) the way
// the runner loads a game, makes the instances the program works on, runs
// main once and prints its result. A program of its own, linked only with
// what that path reaches (the world, data, vm and base libraries), so that
// its peak RSS counts what the interpreter needs and not the window,
// graphics and sound libraries the runner maps for its frames.
#include <cstdio>
#include <cstring>

#include "game_load.h"
#include "programs.h"
#include "vm/code.h"
#include "vm/code_execute.h"
#include "vm/interpreter.h"
#include "vm/rvalue.h"

namespace {

using benchvm::Program;

// The whole file, as the runner reads a game data file; false when it
// cannot be read.
bool readGameFile(const char* path, gamepack::Bytes* file) {
  std::FILE* in = std::fopen(path, "rb");
  if (in == nullptr) return false;
  bool ok = std::fseek(in, 0, SEEK_END) == 0;
  const long size = ok ? std::ftell(in) : -1;
  ok = size > 0 && std::fseek(in, 0, SEEK_SET) == 0;
  if (ok) {
    file->resize(size_t(size));
    ok = std::fread(file->data(), 1, file->size(), in) == file->size();
  }
  std::fclose(in);
  return ok;
}

// The result as the Lua twin prints it: a number, or a text's length.
double resultValue(const RValue& r) {
  if (RValue_Kind(&r) == VALUE_STRING) return r.pRefString != nullptr ? double(r.pRefString->m_size) : 0;
  return RValue_Kind(&r) == VALUE_REAL ? r.val : -1;
}

int runChild(const Program& p, const char* path) {
  benchvm::InstallWorld();
  gamepack::Bytes file;
  if (!readGameFile(path, &file)) {
    std::fprintf(stderr, "%s: %s could not be read\n", p.name, path);
    return 2;
  }
  if (!benchvm::LoadGame(file)) {
    std::fprintf(stderr, "%s: the code did not load\n", p.name);
    return 2;
  }
  CInstance* self = p.instances > 0 ? benchvm::SpawnInstance(100000, 0) : nullptr;
  CInstance* other = self;
  for (int32_t n = 1; n < p.instances; ++n) other = benchvm::SpawnInstance(100000 + n, 1);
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_vm_child NAME GAME_FILE\n");
    return 2;
  }
  for (const Program& p : benchvm::kPrograms) {
    if (std::strcmp(argv[1], p.name) == 0) return runChild(p, argv[2]);
  }
  std::fprintf(stderr, "no program %s\n", argv[1]);
  return 2;
}
