// The names of the runner's built-in variables. A variable of game code
// with one of these names reaches the built-in only when the source says so
// (builtin.NAME, or [variables] builtin NAME); written as an instance or
// global variable of its own it would silently be a different variable.
#pragma once

#include <string_view>
#include <vector>

namespace gamepack {

// The runner's built-in variables in their row order.
const std::vector<std::string_view>& BuiltinVariableNames();
bool IsBuiltinVariableName(std::string_view name);

}  // namespace gamepack
