// Running sox on captured audio: our own temporary paths only, never text
// from outside.
#pragma once
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace soxtest {

// Runs a command; gives its output and error text.
inline std::string Shell(const std::string& command) {
  std::string text;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return text;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0) text.append(chunk, n);
  pclose(pipe);
  return text;
}

// A new folder under $TMPDIR (or /tmp) named prefix plus six random
// characters; empty when it cannot be made.
inline std::string MakeTempDir(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/" + prefix + "XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  return mkdtemp(name.data()) != nullptr ? std::string(name.data()) : std::string();
}

inline bool HaveSox() { return Shell("command -v sox").find("sox") != std::string::npos; }

// The number after a label on the line that starts with it, column `column`.
inline double Field(const std::string& text, const std::string& label, int column = 0) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(label, 0) != 0) continue;
    std::istringstream values(line.substr(label.size()));
    std::string v;
    for (int i = 0; i <= column; ++i) values >> v;
    return std::atof(v.c_str());
  }
  return NAN;
}

}  // namespace soxtest
