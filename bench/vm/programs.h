// The interpreter benchmark's programs, shared by the harness (bench_vm)
// and the process that runs one of them (bench_vm_child).
#pragma once

#include <cstdint>

namespace benchvm {

struct Program {
  const char* name;          // programs/NAME.gsrc and lua/NAME.lua
  int32_t instances;         // instances made before main runs: self of object 0, then of object 1
  double expected;           // the result both sides must print
};

// Instances: 0 runs main with no self; 1 makes self (object 0); 2 makes
// other too (object 1); more make that many of object 1 after self.
inline constexpr Program kPrograms[] = {
    {"loop_arith", 0, 0},
    {"locals_loop", 0, 899999985000000.0},
    {"fib35", 0, 9227465},
    {"string_build", 0, 144000},
    {"array_fill", 0, 629979000000.0},
    {"instance_vars", 2, 50000010000000.0},
    {"globals_builtins", 0, 600000000},
    {"script_calls", 0, 63999996000000.0},
    {"with_instances", 1001, 20000000},
    {"array_2d", 0, 3465000000.0},
    {"ds_calls", 0, 15999996000000.0},
    {"string_ops", 0, 386250000},
};

}  // namespace benchvm
