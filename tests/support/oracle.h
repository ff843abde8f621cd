// Outside references the tests check against: programs and python3 modules
// nobody here wrote, and the system libraries a test device runs on. One that
// is missing fails the test, naming the Debian package scripts/install-deps
// installs it from; a test never skips or passes for want of it.
#pragma once
#include <cstdlib>
#include <string>

namespace oracle {

inline bool HaveProgram(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Modules are looked for in Debian's python3, where its packages install them.
inline bool HavePythonModule(const char* module) {
  return std::system((std::string("/usr/bin/python3 -c 'import ") + module + "' >/dev/null 2>&1").c_str()) == 0;
}

inline std::string Missing(const std::string& what, const char* package) {
  return what + " is missing: install the Debian package " + package + " (scripts/install-deps)";
}

}  // namespace oracle

// Fail the current test (in a void function or SetUp) when the reference is
// not there.
#define REQUIRE_PROGRAM(program, package) \
  if (!oracle::HaveProgram(program)) GTEST_FAIL() << oracle::Missing(program, package)
#define REQUIRE_PYTHON_MODULE(module, package) \
  if (!oracle::HavePythonModule(module)) GTEST_FAIL() << oracle::Missing(std::string("python3 module ") + module, package)

// The offscreen GL device the drawing tests draw on.
#define GL_DEVICE_PACKAGES "libegl-mesa0 and libgl1-mesa-dri"
#define REQUIRE_GL_DEVICE(ready, why)                                                          \
  if (!(ready)) GTEST_FAIL() << oracle::Missing(std::string("an offscreen GL device (") + (why) + ")", \
                                                GL_DEVICE_PACKAGES)
