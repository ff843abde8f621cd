/*
 * Captures what the error code prints and does during the buffer tests, and supplies value makers
 * and text and file tools for them. SetUp puts a collecting console and a counting exit into the
 * global error hooks; reports then gather in console.text until TakeReports cuts them apart and
 * empties it. CallBuiltin finds a handler by name and runs it with the given values. Python builds
 * on the temporary folder, the file writer and Shell to get reference output. The exit counter is
 * shared by the whole process, so SetUp sets it back to 0 for each test.
 */
#include "buffer_test_support.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "data/buffer_table.h"
#include "vm/error.h"
#include "vm/function_table.h"

namespace {

int s_fatalExits = 0;
// The process goes on after a fatal error, so the shown mark is cleared here; left set, it would
// block later reports.
void countExit(int) {
  ++s_fatalExits;
  Error_ClearFatalShown();
}

}  // namespace

void BufferCaptureConsole::Output(const char* format, ...) {
  char buf[8192];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  text += buf;
}

void BufferFixture::SetUp() {
  m_savedConsole = g_OutputConsole;
  g_OutputConsole = &console;
  g_ErrorServices.exitProcess = countExit;
  g_ErrorSettings.dialogsEnabled = false;
  g_ErrorSettings.noMessageBoxes = true;
  s_fatalExits = 0;
  Error_ClearFatalShown();
}

void BufferFixture::TearDown() {
  // Buffers go while the capturing console is still in place, so output from their deletion does
  // not reach the saved one.
  Buffer_DeleteAll();
  g_OutputConsole = m_savedConsole;
  Error_ClearFatalShown();
  Error_Free();
}

std::vector<std::string> BufferFixture::TakeReports() {
  std::vector<std::string> out;
  const std::string marker = "ERROR!!! :: ";
  size_t at = 0;
  // Each report: the marker, a line of hashes, the "ERROR in" header, three
  // line ends, the text itself and a line of hashes again.
  while ((at = console.text.find(marker, at)) != std::string::npos) {
    at += marker.size();
    size_t text = console.text.find("\n\n\n", at);
    if (text == std::string::npos) break;
    text += 3;
    // Without a closing line of hashes end is npos: substr takes the rest of the text, and the
    // next find from npos ends the loop.
    size_t end = console.text.find("\n#", text);
    out.push_back(console.text.substr(text, end - text));
    at = end;
  }
  console.text.clear();
  // A fatal report blocks later ones until cleared.
  Error_ClearFatalShown();
  return out;
}

int BufferFixture::FatalExits() const { return s_fatalExits; }

RValue CallBuiltin(const char* name, std::vector<RValue> args) {
  int id = -1;
  RValue result;
  RValue_SetReal(&result, 0.0);
  // A failed first lookup is what triggers registration, so later calls skip it.
  if (!Function_Find(name, &id)) Buffer_RegisterBuiltins();
  if (!Function_Find(name, &id)) {
    ADD_FAILURE() << name << " is not registered";
    return result;
  }
  const char* found = nullptr;
  BuiltinFunction handler = nullptr;
  int argCount = 0;
  Function_GetInfo(id, &found, &handler, &argCount);
  handler(&result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
  for (RValue& a : args) RValue_Release(&a);
  return result;
}

RValue Real(double d) {
  RValue v;
  RValue_SetReal(&v, d);
  return v;
}

RValue Text(const char* text) {
  RValue v;
  RValue_InitString(&v, text);
  return v;
}

RValue Copy(const RValue& v) {
  RValue out;
  RValue_Copy(&out, &v);
  return out;
}

RValue Undefined() {
  RValue v;
  RValue_SetUndefined(&v);
  return v;
}

double Number(const RValue& v) {
  switch (RValue_Kind(&v)) {
    case VALUE_REAL:
    // A bool keeps its number in val, like a real.
    case VALUE_BOOL: return v.val;
    case VALUE_INT32: return v.v32;
    case VALUE_INT64: return static_cast<double>(v.v64);
    default: ADD_FAILURE() << "not a number, kind " << RValue_Kind(&v); return -12345;
  }
}

std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // A failing command gives an empty text even if it printed something before it failed.
  if (pclose(p) != 0) return "";
  return out;
}

bool HavePython() { return std::system("command -v python3 >/dev/null 2>&1") == 0; }

std::string Python(const std::string& script) {
  BufferTempDir dir;
  const std::string path = dir.File("script.py");
  // Running the script from a file spares it shell quoting; dir must live until Shell returns,
  // since its end removes the file.
  WriteWholeFile(path, std::vector<uint8_t>(script.begin(), script.end()));
  std::string out = Shell("python3 '" + path + "'");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string HexOf(const uint8_t* bytes, size_t size) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

BufferTempDir::BufferTempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/qb_buffer_XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  // mkdtemp overwrites the X letters in place, so it needs a writable, terminated buffer. On
  // failure m_path stays empty, which the destructor checks before removing anything.
  name.push_back('\0');
  if (mkdtemp(name.data()) != nullptr) m_path = name.data();
}

BufferTempDir::~BufferTempDir() {
  std::error_code ec;
  if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

void WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}
