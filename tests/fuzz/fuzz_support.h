// Shared set-up of the fuzz harnesses: quiet consoles (the readers print
// their refusals, which would drown the fuzzer's own output), the built-in
// tables registered as the runner registers them, and calls of built-ins by
// name, so each harness drives a reader through the surface game code uses.
#pragma once
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "base/console.h"
#include "runner/runner_services.h"
#include "runner/startup.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"

class FuzzNullConsole final : public tagIConsole {
 public:
  void Output(const char*, ...) override {}
};

inline void Fuzz_QuietConsoles() {
  static FuzzNullConsole s_null;
  g_OutputConsole = &s_null;
  g_SecondOutputConsole = &s_null;
  g_StartupConsole = &s_null;
}

// Consoles, services and every built-in family; errors raised by built-ins
// end the call instead of the process.
inline void Fuzz_SetUpRunner() {
  Fuzz_QuietConsoles();
  Runner_InstallServices();
  InitBVLFunctions();
  g_ErrorSettings.watchEvaluating = true;
}

// The input as a zero-terminated text (bytes after an inner zero are cut off
// by every text reader anyway).
inline std::string Fuzz_Text(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

inline RValue Fuzz_Real(double value) {
  RValue v{};
  RValue_SetReal(&v, value);
  return v;
}

inline RValue Fuzz_String(const std::string& text) {
  RValue v{};
  RValue_SetString(&v, text.c_str());
  return v;
}

// Calls the built-in `name` with the arguments (released afterwards) and
// gives its result, which the caller releases. A name that is not registered
// ends the run: the harness would otherwise test nothing.
inline RValue Fuzz_Call(const char* name, std::initializer_list<RValue> args) {
  int id = -1;
  if (!Function_Find(name, &id)) {
    std::fprintf(stderr, "fuzz: built-in %s is not registered\n", name);
    std::abort();
  }
  const char* found;
  BuiltinFunction handler;
  int argCount;
  Function_GetInfo(id, &found, &handler, &argCount);
  RValue values[8];
  int n = 0;
  for (const RValue& a : args) values[n++] = a;
  RValue result{};
  RValue_SetUndefined(&result);
  handler(&result, nullptr, nullptr, n, values);
  for (int i = 0; i < n; ++i) RValue_Release(&values[i]);
  g_ErrorState.runtimeError = false;
  return result;
}

inline double Fuzz_CallReal(const char* name, std::initializer_list<RValue> args) {
  RValue r = Fuzz_Call(name, args);
  double value = r.val;
  RValue_Release(&r);
  return value;
}

// A socket of `type` bound to an ephemeral port on 127.0.0.1 (listening
// when it is a stream); its port in *port. Ends the run when there is none.
inline int Fuzz_LoopbackSocket(int type, int* port) {
  const int fd = socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || (type == SOCK_STREAM && listen(fd, 16) != 0) ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    std::fprintf(stderr, "fuzz: no loopback socket\n");
    std::abort();
  }
  *port = ntohs(a.sin_port);
  return fd;
}
