/*
 * Gives the graphics tests scratch folders, whole-file access, shell commands, captured console
 * text and built-in calls by name. Shell carries the folder clean-up and the tool check. A
 * ConsoleCapture puts itself in g_OutputConsole and restores the previous console when it ends, so
 * nested captures must end in reverse order.
 */
#include "test_util.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <gtest/gtest.h>

#include "vm/function_table.h"

namespace gtest_util {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/qbgfx-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable buffer with its own
  // terminator.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_path = buffer.data();
}

TempDir::~TempDir() { Shell("rm -rf '" + m_path + "'"); }

// A file that cannot be opened gives an empty vector, just like an empty file.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Names come in the order readdir gives them, unsorted; a folder that cannot be opened gives an
// empty list.
std::vector<std::string> ListFolder(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  return names;
}

int Shell(const std::string& command, std::string* output) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  size_t n;
  // The pipe is drained even when no output is wanted, so the command cannot block on a full pipe.
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    if (output != nullptr) output->append(buffer, n);
  }
  const int status = pclose(pipe);
  // A command ended by a signal has no exit status and gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HaveTool(const char* name) { return Shell(std::string("command -v ") + name + " >/dev/null 2>&1") == 0; }

ConsoleCapture::ConsoleCapture() : m_previous(g_OutputConsole) { g_OutputConsole = this; }
ConsoleCapture::~ConsoleCapture() { g_OutputConsole = m_previous; }

void ConsoleCapture::Output(const char* format, ...) {
  char buffer[4096];
  va_list args;
  va_start(args, format);
  // Text beyond 4095 characters in one call is cut off.
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  m_text += buffer;
}

RValue CallBuiltin(const char* name, const std::vector<double>& numbers) {
  RValue result;
  RValue_SetReal(&result, 0);
  int id = -1;
  if (!Function_Find(name, &id)) {
    ADD_FAILURE() << name << " is not registered";
    return result;
  }
  const char* registered;
  BuiltinFunction handler = nullptr;
  int count;
  Function_GetInfo(id, &registered, &handler, &count);
  std::vector<RValue> args(numbers.size());
  for (size_t i = 0; i < numbers.size(); ++i) RValue_SetReal(&args[i], numbers[i]);
  handler(&result, nullptr, nullptr, int(args.size()), args.data());
  return result;
}

}  // namespace gtest_util
