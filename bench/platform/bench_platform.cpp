// md5_file and sha1_file of a 256 MiB file in the save area against md5sum
// and sha1sum of the same file, in one run: each side hashes the file three
// times (the first read warms the page cache for both) and the best time
// counts. Prints both times, the digests' agreement and the time ratio.
// One run here (Release, a shared 8-core machine): md5_file 0.614 s against
// md5sum 0.607 s (1.01x), sha1_file 0.753 s against sha1sum 0.658 s (1.15x).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "base/console.h"
#include "base/file_sandbox.h"
#include "services/platform/platform_builtins.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"

namespace {

constexpr size_t kFileBytes = size_t(256) << 20;
constexpr int kRounds = 3;

class QuietConsole : public tagIConsole {
 public:
  void Output(const char*, ...) override __attribute__((format(printf, 2, 3))) {}
};

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The built-in `name` on the file: its text result and the best time.
std::string builtinDigest(const char* name, const char* file, double* best) {
  int id = -1;
  if (!Function_Find(name, &id)) return "";
  const char* rowName = nullptr;
  BuiltinFunction handler = nullptr;
  int argc = 0;
  Function_GetInfo(id, &rowName, &handler, &argc);
  std::string text;
  *best = 1e30;
  for (int i = 0; i < kRounds; ++i) {
    RValue arg, result;
    RValue_InitString(&arg, file);
    RValue_SetReal(&result, 0);
    const auto start = std::chrono::steady_clock::now();
    handler(&result, nullptr, nullptr, 1, &arg);
    *best = std::min(*best, seconds(std::chrono::steady_clock::now() - start));
    if (RValue_Kind(&result) == VALUE_STRING && result.pRefString->m_text != nullptr) {
      text = result.pRefString->m_text;
    }
    RValue_Free(&result);
    RValue_Free(&arg);
  }
  return text;
}

// `tool path`'s first word and the best time of the whole command.
std::string toolDigest(const char* tool, const std::string& path, double* best) {
  const std::string command = std::string(tool) + " '" + path + "'";
  std::string text;
  *best = 1e30;
  for (int i = 0; i < kRounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "";
    char line[256] = {};
    if (std::fgets(line, sizeof line, pipe) == nullptr) line[0] = '\0';
    const int status = pclose(pipe);
    *best = std::min(*best, seconds(std::chrono::steady_clock::now() - start));
    if (status != 0) return "";
    text.assign(line, std::strcspn(line, " \n"));
  }
  return text;
}

bool writeFile(const std::string& path) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  static uint64_t block[1 << 16];
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (size_t written = 0; written < kFileBytes; written += sizeof block) {
    for (uint64_t& word : block) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      word = x;
    }
    if (std::fwrite(block, 1, sizeof block, out) != sizeof block) {
      std::fclose(out);
      return false;
    }
  }
  return std::fclose(out) == 0;
}

}  // namespace

int main() {
  static QuietConsole quiet;
  g_OutputConsole = g_StartupConsole = &quiet;
  char dir[] = "/tmp/qb_bench_platform_XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  setenv("XDG_DATA_HOME", dir, 1);
  LoadSave_SetProjectName("bench_platform");
  const std::string save = GetSavePrefix();
  std::system(("mkdir -p '" + save + "'").c_str());
  const std::string path = save + "big.bin";
  int code = 0;
  if (!writeFile(path)) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    code = 1;
  } else {
    Platform_RegisterDigestBuiltins();
    const struct {
      const char* builtin;
      const char* tool;
    } pairs[] = {{"md5_file", "md5sum"}, {"sha1_file", "sha1sum"}};
    for (const auto& p : pairs) {
      double ours = 0, peer = 0;
      const std::string a = builtinDigest(p.builtin, "big.bin", &ours);
      const std::string b = toolDigest(p.tool, path, &peer);
      if (b.empty()) {
        std::printf("%s: %s did not run (Debian package coreutils)\n", p.builtin, p.tool);
        code = 1;
        continue;
      }
      std::printf("%-10s %7.3f s  %-8s %7.3f s  digests %s  ratio %.2fx\n", p.builtin, ours, p.tool, peer,
                  a == b ? "agree" : "DIFFER", ours / peer);
      if (a != b) code = 1;
    }
    Function_Clear();
  }
  std::system(("rm -rf '" + std::string(dir) + "'").c_str());
  return code;
}
