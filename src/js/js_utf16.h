// Texts as ECMAScript sees them: arrays of UTF-16 code units made from the
// runner's UTF-8 texts, searched, and turned back into UTF-8 by range.
// Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

struct RValue;

#include "vm/rvalue.h"

// A heap object whose owner deletes it through this base: an owning
// pointer value (flag 8) deletes what it holds as this type.
using COwnedObject = RValueOwnedObject;

class C_UTF16String : public COwnedObject {
 public:
  // The units of text (null: the empty text), supplementary code points as
  // surrogate pairs. A text past the runner's 2^31 - 1 bytes is refused
  // with a run-time error and gives no units.
  explicit C_UTF16String(const char* text);
  ~C_UTF16String() override;
  C_UTF16String(const C_UTF16String&) = delete;
  C_UTF16String& operator=(const C_UTF16String&) = delete;

  // The first index at or after start where pattern's units stand, -1 when
  // none; an empty pattern gives min(start, length).
  int64_t IndexOf(const C_UTF16String& pattern, size_t start) const;
  // result (holding no reference) becomes the UTF-8 text of the units
  // start .. start + count - 1 (the range is cut at the end): pairs
  // combine, a lone low surrogate and a high one ending the range are
  // written as they are, a high one before any other unit is dropped.
  void ToUTF8(RValue* result, size_t start, size_t count) const;

  uint16_t* units = nullptr;  // MemAlloc'd, not terminated
  size_t length = 0;          // units
};

// Writes c in standard UTF-8 (one to four bytes) at out; returns the end.
char* UTF8_PutCodePoint(char* out, uint32_t c);
// Writes c's units to *first (and *second); returns 1 or 2.
int UTF16_FromCodePoint(uint32_t c, uint16_t* first, uint16_t* second);
// The UTF-16 unit at index of a string value's text, 0 at or past its end
// (and for values that are no string).
uint16_t UTF8_UnitAt(const RValue* string, size_t index);

// Append to a NUL-terminated text in a buffer of capacity bytes; false, and
// the buffer unchanged, when the result would not fit.
bool CharBuffer_AppendChar(char* buffer, size_t capacity, char c);
bool CharBuffer_AppendString(char* buffer, size_t capacity, const char* text);

// 9, 10, 12, 13, 32, 160, U+2028 and U+2029.
bool JS_IsLineWhiteSpace(uint32_t c);
