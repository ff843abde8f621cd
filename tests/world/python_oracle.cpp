/*
 * Both functions work through the shell. One tries each interpreter with a generated import
 * statement; the other puts script and input into temporary files, so neither text needs shell
 * quoting, and collects the output through a pipe.
 */
#include "python_oracle.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <sstream>

std::string Python_WithModules(const char* modules) {
  std::string imports;
  std::istringstream names(modules);
  // "numpy PIL" becomes "import numpy, PIL". An empty list gives an empty program, which a working
  // python3 accepts.
  for (std::string name; names >> name;) imports += (imports.empty() ? "import " : ", ") + name;
  for (const char* p : {"python3", "/usr/bin/python3"}) {
    std::string command = std::string(p) + " -c '" + imports + "' 2>/dev/null";
    if (std::system(command.c_str()) == 0) return p;
  }
  return {};
}

std::string Python_RunModel(const std::string& python, const char* script, const std::string& input) {
  char scriptPath[] = "/tmp/qb_model_XXXXXX";
  const int fd = mkstemp(scriptPath);
  EXPECT_GE(fd, 0);
  FILE* file = fdopen(fd, "w");
  std::fputs(script, file);
  std::fclose(file);
  char inputPath[] = "/tmp/qb_model_input_XXXXXX";
  FILE* in = fdopen(mkstemp(inputPath), "w");
  std::fputs(input.c_str(), in);
  std::fclose(in);
  std::string command = python + " " + scriptPath + " < " + inputPath;
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    // Waits for the interpreter, so the files are removed after it has finished.
    EXPECT_EQ(pclose(p), 0) << command;
  }
  std::remove(scriptPath);
  std::remove(inputPath);
  return out;
}
