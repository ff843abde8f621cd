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
    {"locals_loop", 0, 224999992500000.0},
    {"fib35", 0, 9227465},
    {"string_build", 0, 80000},
    {"array_fill", 0, 449985000000.0},
    {"instance_vars", 2, 32000008000000.0},
    {"globals_builtins", 0, 360000000},
    {"script_calls", 0, 63999996000000.0},
    {"with_instances", 1001, 20000000},
    {"array_2d", 0, 2475000000.0},
    {"ds_calls", 0, 3999998000000.0},
    {"string_ops", 0, 386250000},
};

}  // namespace benchvm
