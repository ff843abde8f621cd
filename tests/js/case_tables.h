// Reads a table of tests/js/cases/gen_cases.py: one row a line, fields split
// at tabs. A generator that cannot run (node, python3 or unicode-data
// missing) fails the test with its own message naming the package.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace cases {

using Row = std::vector<std::string>;

inline std::vector<Row> Table(const char* name, const char* generator = "gen_cases.py") {
  std::string command =
      std::string("python3 " QB_SOURCE_DIR "/tests/js/cases/") + generator + " " + name + " 2>&1";
  std::string out;
  int status = -1;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    status = pclose(p);
  }
  std::vector<Row> rows;
  if (status != 0) {
    ADD_FAILURE() << "the case generator failed (python3 is in the Debian package python3): " << out;
    return rows;
  }
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    Row row;
    size_t from = 0;
    for (size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1) {
      row.push_back(line.substr(from, tab - from));
    }
    row.push_back(line.substr(from));  // empty fields count, the last one too
    rows.push_back(row);
  }
  return rows;
}

inline std::string FromHex(const std::string& hex) {
  std::string s;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) s.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return s;
}

inline double Double(const std::string& hexBits) {
  const uint64_t u = std::stoull(hexBits, nullptr, 16);
  double d;
  std::memcpy(&d, &u, 8);
  return d;
}

inline uint64_t Bits(double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  return u;
}

// Space-separated hex units.
inline std::vector<uint16_t> Units(const std::string& text) {
  std::vector<uint16_t> units;
  std::istringstream in(text);
  for (std::string u; in >> u;) units.push_back(uint16_t(std::stoul(u, nullptr, 16)));
  return units;
}

}  // namespace cases
