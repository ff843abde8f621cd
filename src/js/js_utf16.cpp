/*
 * Converts between the runner's UTF-8 texts and the UTF-16 code units that script string indexes
 * count. A C_UTF16String decodes a whole text once into an array, so searches and range cuts work
 * on unit positions, while UTF8_UnitAt decodes as it walks and stores nothing. Both split
 * supplementary code points through UTF16_FromCodePoint; ToUTF8 joins them again and encodes
 * through UTF8_PutCodePoint.
 */
#include "js/js_utf16.h"

#include <cstring>

#include "base/mem_alloc.h"
#include "vm/error.h"
#include "vm/js_convert.h"
#include "vm/rvalue.h"

namespace {

// The runner's texts and blocks stay below 2^31 bytes.
constexpr size_t kTextLimitBytes = 0x7FFFFFFF;

bool isHigh(uint16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(uint16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

// Adds no terminator and checks no room: the caller provides up to four bytes. 0xE9 becomes C3 A9.
char* UTF8_PutCodePoint(char* out, uint32_t c) {
  if (c <= 0x7F) {
    *out++ = char(c);
  } else if (c <= 0x7FF) {
    *out++ = char(0xC0 | (c >> 6));
    *out++ = char(0x80 | (c & 0x3F));
  } else if (c <= 0xFFFF) {
    *out++ = char(0xE0 | (c >> 12));
    *out++ = char(0x80 | ((c >> 6) & 0x3F));
    *out++ = char(0x80 | (c & 0x3F));
  } else {
    *out++ = char(0xF0 | (c >> 18));
    *out++ = char(0x80 | ((c >> 12) & 0x3F));
    *out++ = char(0x80 | ((c >> 6) & 0x3F));
    *out++ = char(0x80 | (c & 0x3F));
  }
  return out;
}

// c must not exceed 0x10FFFF. U+1F600 leaves 0xF600 after the subtraction, giving D83D and DE00.
// For one unit, *second is left untouched.
int UTF16_FromCodePoint(uint32_t c, uint16_t* first, uint16_t* second) {
  if (c < 0x10000) {
    *first = uint16_t(c);
    return 1;
  }
  *first = uint16_t(0xD800 + ((c - 0x10000) >> 10));
  *second = uint16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
  return 2;
}

C_UTF16String::C_UTF16String(const char* text) {
  UTF8Cursor cursor;
  cursor.Init(text);
  if (cursor.length > kTextLimitBytes) {
    Error_Runtime("text of %zu bytes is too long for a script string", cursor.length);
    return;
  }
  // The first pass only counts units, so that the array can be allocated at its exact size; the
  // second fills it. Both must count alike, or the writes overrun. The early returns leave units
  // null and length 0.
  size_t count = 0;
  for (uint32_t c; (c = cursor.Next()) != 0;) count += c > 0xFFFF ? 2 : 1;
  if (count == 0) return;
  // At most one unit a byte, so the size stays below the text limit times 2.
  units = static_cast<uint16_t*>(MemAlloc(uint32_t(count * 2), __FILE__, __LINE__, true));
  cursor.Reset();
  size_t i = 0;
  for (uint32_t c; (c = cursor.Next()) != 0;) {
    uint16_t first = 0, second = 0;
    const int n = UTF16_FromCodePoint(c, &first, &second);
    units[i++] = first;
    if (n == 2) units[i++] = second;
  }
  length = count;
}

C_UTF16String::~C_UTF16String() { MemFree(units); }

int64_t C_UTF16String::IndexOf(const C_UTF16String& pattern, size_t start) const {
  if (pattern.length == 0) return int64_t(start < length ? start : length);
  if (start >= length || pattern.length > length) return -1;
  const size_t patternBytes = pattern.length * sizeof(uint16_t);
  // Equal bytes mean equal units, so memcmp serves on either byte order. The bound keeps the last
  // compare inside the array.
  for (size_t i = start; i + pattern.length <= length; ++i) {
    if (std::memcmp(units + i, pattern.units, patternBytes) == 0) return int64_t(i);
  }
  return -1;
}

void C_UTF16String::ToUTF8(RValue* result, size_t start, size_t count) const {
  if (start > length) start = length;
  if (count > length - start) count = length - start;
  // Six bytes a unit is the room the work buffer has always had; three is
  // the real bound, used when six would pass the text limit.
  size_t bytes = 6 * count + 1;
  // Three bytes suffice because a lone unit needs at most three and a pair four for two units. Six
  // fits up to 357913941 units.
  if (bytes > kTextLimitBytes) bytes = 3 * count + 1;
  if (bytes > kTextLimitBytes) {
    Error_Runtime("substring of %zu units is too long for a script string", count);
    RValue_InitString(result, "");
    return;
  }
  char* buffer = static_cast<char*>(MemAlloc(uint32_t(bytes), __FILE__, __LINE__, true));
  char* out = buffer;
  const size_t end = start + count;
  for (size_t i = start; i < end; ++i) {
    const uint16_t u = units[i];
    // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. Testing against end, not length, keeps a
    // pair cut by the range from reading past it.
    if (isHigh(u) && i + 1 < end) {
      const uint16_t next = units[i + 1];
      if (!isLow(next)) continue;  // the high surrogate is dropped, next read afresh
      out = UTF8_PutCodePoint(out, 0x10000 + ((uint32_t(u) - 0xD800) << 10) + (uint32_t(next) - 0xDC00));
      ++i;
      continue;
    }
    out = UTF8_PutCodePoint(out, u);
  }
  *out = '\0';
  RValue_InitString(result, buffer);
  MemFree(buffer);
}

// Each call decodes from the start of the text, so its cost grows with index.
uint16_t UTF8_UnitAt(const RValue* string, size_t index) {
  if (RValue_Kind(string) != VALUE_STRING || string->pRefString == nullptr) return 0;
  UTF8Cursor cursor;
  cursor.Init(string->pRefString->m_text);
  size_t at = 0;
  for (uint32_t c; (c = cursor.Next()) != 0;) {
    uint16_t first = 0, second = 0;
    const int n = UTF16_FromCodePoint(c, &first, &second);
    if (index == at) return first;
    if (n == 2 && index == at + 1) return second;
    at += size_t(n);
  }
  return 0;
}

bool CharBuffer_AppendChar(char* buffer, size_t capacity, char c) {
  const size_t used = std::strlen(buffer);
  // Two bytes are for the character and the terminator: "ab" in 4 bytes takes one more, then no
  // other.
  if (used + 2 > capacity) return false;
  buffer[used] = c;
  buffer[used + 1] = '\0';
  return true;
}

bool CharBuffer_AppendString(char* buffer, size_t capacity, const char* text) {
  const size_t used = std::strlen(buffer), add = std::strlen(text);
  if (used + add + 1 > capacity) return false;
  // The extra byte copies the terminator. text must not overlap buffer, as memcpy requires.
  std::memcpy(buffer + used, text, add + 1);
  return true;
}

// Takes a code point, not a UTF-8 byte: 160 is also a continuation byte's value.
bool JS_IsLineWhiteSpace(uint32_t c) {
  return c == 9 || c == 10 || c == 12 || c == 13 || c == 32 || c == 160 || c == 0x2028 || c == 0x2029;
}
