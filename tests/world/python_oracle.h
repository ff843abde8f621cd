// Runs a python3 reference model for a test: finds a python3 that imports
// the modules the model needs and feeds it its input on standard input.
#pragma once
#include <string>

// The first of python3 and /usr/bin/python3 that imports every module of
// `modules` (space separated, e.g. "numpy PIL"); empty when none does.
// Debian's packages install for /usr/bin/python3, which need not be the
// first python3 on PATH.
std::string Python_WithModules(const char* modules);

// The model's standard output; a test failure when it exits non-zero.
std::string Python_RunModel(const std::string& python, const char* script, const std::string& input);
