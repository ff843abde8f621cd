// Little-endian fields of the saved-game records over a value stream: s32,
// u32, f32 and NUL-terminated texts. The reader keeps one ok flag: after the
// first short read every later field reads as 0 (null for a text), so a
// record is read straight through and checked once at its end.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>

#include "base/text_helpers.h"
#include "vm/value_serialise.h"

struct SavedWriter {
  IValueStream* s;
  void i(int32_t v) { s->WriteBytes(&v, 4); }
  void u(uint32_t v) { s->WriteBytes(&v, 4); }
  void f(float v) { s->WriteBytes(&v, 4); }
  void flag(bool v) { i(v ? 1 : 0); }
  void t(const char* text) {
    const char* x = text != nullptr ? text : "";
    s->WriteBytes(x, uint32_t(std::strlen(x) + 1));
  }
};

struct SavedReader {
  IValueStream* s;
  bool ok = true;
  int32_t i() {
    int32_t v = 0;
    if (ok && !s->ReadBytes(&v, 4)) ok = false;
    return ok ? v : 0;
  }
  uint32_t u() { return uint32_t(i()); }
  float f() {
    const uint32_t bits = u();
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
  }
  bool flag() { return i() != 0; }
  // A NUL-terminated text as a new MemAlloc'd copy; null for the empty text.
  char* t() {
    std::string text;
    char c = 0;
    while (ok) {
      if (!s->ReadBytes(&c, 1)) {
        ok = false;
        break;
      }
      if (c == 0) break;
      text.push_back(c);
    }
    return ok && !text.empty() ? CopyText(text.data(), text.size()) : nullptr;
  }
  // A count of records at least `bytes` long each that the bytes left hold.
  int32_t count(uint64_t bytes) {
    const int32_t n = i();
    if (n < 0 || uint64_t(n) * bytes > s->BytesLeft()) ok = false;
    return ok ? n : 0;
  }
};
