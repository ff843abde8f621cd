// Helpers for checking against programs nobody here wrote (python3,
// md5sum, ImageMagick...): temporary folders, files and command output.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace reftools {

// True when `program` is found on PATH.
bool Have(const char* program);
// Runs `command` through the shell (all inputs are our own fixed texts and
// temporary paths) and returns its standard output; *status gets the exit code.
std::string Run(const std::string& command, int* status = nullptr);
// A fresh temporary folder, removed with its files when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& Path() const { return m_path; }
  std::string File(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};
void WriteFile(const std::string& path, const void* data, size_t size);
std::vector<uint8_t> ReadFile(const std::string& path);
std::string Hex(const uint8_t* bytes, size_t size);

}  // namespace reftools

// Fails the test, naming the Debian package, when `program` is missing.
#define REQUIRE_TOOL(program, package) \
  if (!reftools::Have(program)) GTEST_FAIL() << program << " is missing: install the Debian package " << package \
                                             << " (scripts/install-deps)"
