// Native stack text for object records while VM tracing is on.
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/mem_alloc.h"

// Turns the calling thread's stack into one text, a line per frame from the innermost outwards, in
// a malloc block the caller owns. dladdr supplies the symbol name and start address; a frame it
// cannot name prints "?" and its raw address.
char* MemCaptureStack() {
  void* frames[100];
  int count = backtrace(frames, 100);
  size_t capacity = 1, length = 0;
  char* text = static_cast<char*>(std::malloc(capacity));
  if (text == nullptr) OutOfMemoryHandler(capacity);
  text[0] = '\0';
  // The first frame is this function itself.
  for (int i = 1; i < count; ++i) {
    Dl_info info = {};
    const char* name = "?";
    uintptr_t address = reinterpret_cast<uintptr_t>(frames[i]);
    if (dladdr(frames[i], &info) != 0 && info.dli_sname != nullptr) {
      name = info.dli_sname;
      address = reinterpret_cast<uintptr_t>(info.dli_saddr);
    }
    char line[300];
    // Numbers count down to 0 at the last captured frame: with count 5, frames 1 to 4 print 3, 2,
    // 1, 0.
    int n = std::snprintf(line, sizeof line, "%i: %.255s - 0x%0lX\r\n", count - i - 1, name,
                          static_cast<unsigned long>(address));
    if (n < 0) continue;
    size_t add = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
    // capacity stays length + 1, so the terminator always has room.
    char* grown = static_cast<char*>(std::realloc(text, capacity + add));
    if (grown == nullptr) OutOfMemoryHandler(capacity + add);
    text = grown;
    std::memcpy(text + length, line, add);
    length += add;
    capacity += add;
    text[length] = '\0';
  }
  return text;
}
