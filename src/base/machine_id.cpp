// GetMachineId over the systemd machine identifier file.
#include "base/machine_id.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/mem_alloc.h"

namespace {

// A local static is built on first use, so the path is ready even for a call made during static
// initialisation.
std::string& sourcePath() {
  static std::string path = "/etc/machine-id";
  return path;
}

// Copies a range that need not end in a zero and adds the terminator.
char* copyText(const char* text, size_t length) {
  char* out = static_cast<char*>(QB_ALLOC(static_cast<uint32_t>(length + 1)));
  std::memcpy(out, text, length);
  out[length] = '\0';
  return out;
}

}  // namespace

void MachineId_SetSourcePath(const char* path) { sourcePath() = path != nullptr ? path : "/etc/machine-id"; }

char* GetMachineId() {
  static const char kNone[] = "NOT SUPPORTED";
  char line[256] = {};
  FILE* f = std::fopen(sourcePath().c_str(), "rb");
  if (f == nullptr) return copyText(kNone, sizeof kNone - 1);
  // Reads at most 255 bytes, so a longer first line is cut.
  size_t got = std::fread(line, 1, sizeof line - 1, f);
  std::fclose(f);
  size_t end = 0;
  while (end < got && line[end] != '\n' && line[end] != '\0') ++end;
  size_t start = 0;
  while (start < end && std::isspace(static_cast<unsigned char>(line[start]))) ++start;
  while (end > start && std::isspace(static_cast<unsigned char>(line[end - 1]))) --end;
  // A blank first line ends here even if later lines hold text. "  ab12 \nxy" gives "ab12".
  if (end == start) return copyText(kNone, sizeof kNone - 1);
  return copyText(line + start, end - start);
}
