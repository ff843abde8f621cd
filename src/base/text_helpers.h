// Small text helpers of the foundation. Results are allocator blocks
// (release with MemFree).
#pragma once
#include <cstddef>

// Frees the text *holder held, then stores a copy of `text` without the
// leading and trailing bytes 0x00-0x20 (blanks and control characters); a
// text made only of those gives "", a null text gives null. Bytes 0x80-0xFF
// are kept: they belong to UTF-8 characters.
void TrimToString(char** holder, const char* text);
// A new NUL-terminated copy of the first `length` bytes of `text`.
char* CopyText(const char* text, size_t length);
// Each byte becomes one 16-bit unit holding the byte as a signed 8-bit number
// (0x80-0xFF become 0xFF80-0xFFFF). Null gives null.
char16_t* WidenBytes(const char* text);
// The low byte of each unit. Null gives null.
char* NarrowWide(const char16_t* text);
