// Fixture and helpers of the buffer tests: error reports captured instead of
// shown, built-ins called by name, and python3 as the reference for bytes.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/console.h"
#include "vm/rvalue.h"

class BufferCaptureConsole : public tagIConsole {
 public:
  void Output(const char* format, ...) override __attribute__((format(printf, 2, 3)));
  std::string text;
};

// Reports go to a captured console ("ERROR!!! :: text" lines); a fatal
// error's exit is counted instead of ending the test, and the test goes on
// as after a restart (later reports are shown again).
class BufferFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The texts of the reports made since the last call, one per line.
  std::vector<std::string> TakeReports();
  int FatalExits() const;
  BufferCaptureConsole console;

 private:
  tagIConsole* m_savedConsole = nullptr;
};

// Calls the registered built-in `name` (registering the buffer family on first
// use) and returns its result; the caller releases it. The arguments are
// released after the call.
RValue CallBuiltin(const char* name, std::vector<RValue> args);
RValue Real(double d);
RValue Text(const char* text);
RValue Undefined();
RValue Copy(const RValue& v);  // a new reference
double Number(const RValue& v);  // real, int32, int64 or bool as a double

// python3 -c script; its standard output. Empty when python3 fails.
std::string Python(const std::string& script);
bool HavePython();
std::string HexOf(const uint8_t* bytes, size_t size);
std::vector<uint8_t> FromHex(const std::string& hex);
// A fresh temporary folder, removed with its files when the object goes.
class BufferTempDir {
 public:
  BufferTempDir();
  ~BufferTempDir();
  std::string File(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};
std::vector<uint8_t> ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes);
// Standard output of a shell command built from our own fixed texts and paths.
std::string Shell(const std::string& command);
