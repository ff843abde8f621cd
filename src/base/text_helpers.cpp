/*
 * Makes new texts in allocator blocks: trimmed, copied, widened or narrowed. Each function
 * measures its input, allocates room for a terminator as well, and leaves the block to the caller.
 */
#include "base/text_helpers.h"

#include <cstring>

#include "base/mem_alloc.h"

namespace {

// Without the unsigned cast, bytes from 0x80 would count as negative where char is signed and be
// trimmed.
bool isTrimmed(char c) { return static_cast<unsigned char>(c) <= 32; }

}  // namespace

void TrimToString(char** holder, const char* text) {
  // The old block goes before text is read, so text must not point into it.
  MemFree(*holder);
  *holder = nullptr;
  if (text == nullptr) return;
  const char* begin = text;
  const char* end = text + std::strlen(text);
  while (begin < end && isTrimmed(*begin)) ++begin;
  while (end > begin && isTrimmed(end[-1])) --end;
  size_t length = static_cast<size_t>(end - begin);
  auto* copy = static_cast<char*>(MemAlloc(static_cast<uint32_t>(length + 1), __FILE__, __LINE__, true));
  std::memcpy(copy, begin, length);
  copy[length] = '\0';
  *holder = copy;
}

char* CopyText(const char* text, size_t length) {
  auto* copy = static_cast<char*>(MemAlloc(static_cast<uint32_t>(length + 1), __FILE__, __LINE__, false));
  // Zero bytes inside the range are copied too; text may be null when length is 0.
  if (length > 0) std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

char16_t* WidenBytes(const char* text) {
  if (text == nullptr) return nullptr;
  size_t length = std::strlen(text);
  auto* wide = static_cast<char16_t*>(
      MemAlloc(static_cast<uint32_t>((length + 1) * sizeof(char16_t)), __FILE__, __LINE__, true));
  for (size_t i = 0; i < length; ++i) {
    wide[i] = static_cast<char16_t>(static_cast<int16_t>(static_cast<signed char>(text[i])));
  }
  wide[length] = 0;
  return wide;
}

char* NarrowWide(const char16_t* text) {
  if (text == nullptr) return nullptr;
  size_t length = 0;
  while (text[length] != 0) ++length;
  auto* narrow = static_cast<char*>(MemAlloc(static_cast<uint32_t>(length + 1), __FILE__, __LINE__, true));
  // Undoes WidenBytes: 0xFFE9 gives 0xE9 again. Other high bytes are lost, so 0x0141 becomes 0x41.
  for (size_t i = 0; i < length; ++i) narrow[i] = static_cast<char>(text[i] & 0xFF);
  narrow[length] = '\0';
  return narrow;
}
