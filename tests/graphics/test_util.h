// Helpers shared by the graphics tests: a scratch folder, files, running the
// reference tools and capturing the output console.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/byte_stream.h"
#include "base/console.h"
#include "vm/rvalue.h"

namespace gtest_util {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return m_path; }
  std::string File(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

std::vector<uint8_t> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
bool FileExists(const std::string& path);
std::vector<std::string> ListFolder(const std::string& path);
// Runs a command through the shell (test code only, fixed command texts);
// returns its exit status and, when `output` is given, its standard output.
int Shell(const std::string& command, std::string* output = nullptr);
bool HaveTool(const char* name);

// Ends a written stream at what was written (the block may be larger) and
// moves to its start for reading.
inline void Rewind(ByteStream& stream) {
  stream.size = stream.position;
  stream.position = 0;
}

// Replaces g_OutputConsole while alive and keeps every line written.
class ConsoleCapture final : public tagIConsole {
 public:
  ConsoleCapture();
  ~ConsoleCapture() override;
  void Output(const char* format, ...) override;
  const std::string& Text() const { return m_text; }

 private:
  tagIConsole* m_previous;
  std::string m_text;
};

// Calls the registered built-in `name` with number arguments; the result
// (the caller frees it). A name not registered fails the test and gives 0.
RValue CallBuiltin(const char* name, const std::vector<double>& numbers);

}  // namespace gtest_util
