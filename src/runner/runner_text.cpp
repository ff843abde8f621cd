/*
 * Both overloads share one allocate-and-copy path; the one-argument form measures with strlen
 * first, so null is not accepted.
 */
#include "runner/runner_text.h"

#include <cstdint>
#include <cstring>

#include "base/mem_alloc.h"

char* Runner_CopyText(const char* text, size_t n) {
  // The extra byte holds the terminator, so n = 0 still allocates one byte.
  auto* out = static_cast<char*>(MemAlloc(uint32_t(n + 1), __FILE__, __LINE__, false));
  std::memcpy(out, text, n);
  out[n] = '\0';
  return out;
}

char* Runner_CopyText(const char* text) { return Runner_CopyText(text, std::strlen(text)); }
