#include "vm/utf8_text.h"

#include <cstring>
#include <string>

#include "base/mem_alloc.h"
#include "vm/rvalue.h"

uint16_t UTF8_Decode(const char** cursor) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(*cursor);
  unsigned b = p[0];
  int width = UTF8_Width(static_cast<unsigned char>(b));
  if (width == 1) {
    *cursor += 1;
    return static_cast<uint16_t>(b);
  }
  unsigned c = p[1];
  unsigned d = (width == 3 && c != 0) ? p[2] : 0;
  if (c == 0 || (width == 3 && d == 0)) {
    // A NUL inside the sequence: the character reads as code 0 and the cursor
    // stops at the terminator, so nothing past the text is read and a
    // re-encoded copy is never longer than its source.
    *cursor += (c == 0) ? 1 : 2;
    return 0;
  }
  *cursor += width;
  if (width == 2) return static_cast<uint16_t>((b & 0x1F) * 64 + (c & 0x3F));
  return static_cast<uint16_t>((b & 0x0F) * 4096 + (c & 0x3F) * 64 + (d & 0x3F));
}

int UTF8_EncodedWidth(uint32_t code) {
  code &= 0xFFFF;
  return code < 0x80 ? 1 : (code < 0x800 ? 2 : 3);
}

char* UTF8_Encode(char** cursor, uint32_t code) {
  code &= 0xFFFF;
  unsigned char* start = reinterpret_cast<unsigned char*>(*cursor);
  unsigned char* p = start;
  if (code < 0x80) {
    *p++ = static_cast<unsigned char>(code);
  } else if (code < 0x800) {
    *p++ = static_cast<unsigned char>(0xC0 + ((code >> 6) & 0x1F));
    *p++ = static_cast<unsigned char>(0x80 + (code & 0x3F));
  } else {
    *p++ = static_cast<unsigned char>(0xE0 + ((code >> 12) & 0x0F));
    *p++ = static_cast<unsigned char>(0x80 + ((code >> 6) & 0x3F));
    *p++ = static_cast<unsigned char>(0x80 + (code & 0x3F));
  }
  *cursor = reinterpret_cast<char*>(p);
  return reinterpret_cast<char*>(start);
}

namespace {

// Steps over one character without passing the NUL.
inline const char* nextChar(const char* p) {
  if (*p == 0) return p;
  UTF8_Decode(&p);
  return p;
}

}  // namespace

int UTF8_Length(const char* text) {
  if (!text) return 0;
  int n = 0;
  for (const char* p = text; *p; p = nextChar(p)) ++n;
  return n;
}

int UTF8_CompareN(const char* a, const char* b, int n) {
  for (int i = 0; i < n; ++i) {
    // An ended text keeps reading code 0 without moving.
    int ca = *a ? UTF8_Decode(&a) : 0;
    int cb = *b ? UTF8_Decode(&b) : 0;
    if (ca != cb || ca == 0) return ca - cb;
  }
  return 0;
}

int UTF8_CompareNoCase(const char* a, const char* b) {
  for (;;) {
    int ca = *a ? UTF8_Decode(&a) : 0;
    int cb = *b ? UTF8_Decode(&b) : 0;
    int la = (ca >= 'A' && ca <= 'Z') ? ca + 32 : ca;
    int lb = (cb >= 'A' && cb <= 'Z') ? cb + 32 : cb;
    if (la != lb || ca == 0 || cb == 0) return ca - cb;
  }
}

const char* UTF8_FindLastOf(const char* text, char c1, char c2) {
  if (!text) return nullptr;
  int want1 = static_cast<signed char>(c1);
  int want2 = static_cast<signed char>(c2);
  const char* p = text + std::strlen(text);
  for (;;) {
    const char* q = p;
    int code = UTF8_Decode(&q);
    if (code == want1 || code == want2) return p;
    if (p == text) return nullptr;
    // Back one byte, then over continuation bytes to the lead byte.
    --p;
    while (p > text && (static_cast<unsigned char>(*p) & 0xC0) == 0x80) --p;
  }
}

const char* UTF8_Find(const char* text, const char* sub) {
  if (!text || !sub) return nullptr;
  int subLength = UTF8_Length(sub);
  int positions = UTF8_Length(text);
  const char* p = text;
  for (int i = 0; i < positions; ++i, p = nextChar(p)) {
    if (UTF8_CompareN(p, sub, subLength) == 0) return p;
  }
  return nullptr;
}

int UTF8_IndexOf(const char* sub, const char* text) {
  if (!sub || !text || !*sub || !*text) return -1;
  int subLength = UTF8_Length(sub);
  int index = 0;
  for (const char* p = text; *p; p = nextChar(p), ++index) {
    if (UTF8_CompareN(p, sub, subLength) == 0) return index;
  }
  return -1;
}

void UTF8_Substring(char** dest, const char* text, int first, int count) {
  if (*dest) MemFree(*dest);
  *dest = nullptr;
  if (!text) return;
  // Re-encoding never makes a character longer than the bytes it came from.
  uint32_t bytes = static_cast<uint32_t>(std::strlen(text));
  char* out = static_cast<char*>(QB_ALLOC(bytes + 1));
  *dest = out;
  const char* p = text;
  for (int i = 0; i < first && *p; ++i) p = nextChar(p);
  for (int i = 0; i < count && *p; ++i) UTF8_Encode(&out, UTF8_Decode(&p));
  *out = 0;
}

void Text_Append(char** dest, const char* text) {
  size_t oldLength = *dest ? std::strlen(*dest) : 0;
  size_t addLength = text ? std::strlen(text) : 0;
  char* out = static_cast<char*>(QB_ALLOC(static_cast<uint32_t>(oldLength + addLength + 1)));
  if (oldLength) std::memcpy(out, *dest, oldLength);
  if (addLength) std::memcpy(out + oldLength, text, addLength);
  out[oldLength + addLength] = 0;
  if (*dest) MemFree(*dest);
  *dest = out;
}

void UTF8_Delete(char* text, int first, int count) {
  if (!text || count <= 0) return;
  int start = first - 1;
  int length = UTF8_Length(text);
  if (start < 0 || start >= length) return;
  int end = (count > length - start) ? length : start + count;
  const char* p = text;
  for (int i = 0; i < start; ++i) p = nextChar(p);
  char* write = text + (p - text);
  for (int i = start; i < end; ++i) p = nextChar(p);
  // Re-encoded characters never grow, so the write stays behind the read.
  while (*p) UTF8_Encode(&write, UTF8_Decode(&p));
  *write = 0;
}

namespace {

// Appends the characters of text from `from` on, re-encoded.
// Appends the characters of [from, to) as the substring routine re-encodes
// them (to null: up to the end).
void appendChars(std::string* out, const char* from, const char* to) {
  char bytes[8];
  while (*from && (to == nullptr || from < to)) {
    char* w = bytes;
    UTF8_Encode(&w, UTF8_Decode(&from));
    out->append(bytes, size_t(w - bytes));
  }
}

}  // namespace

void UTF8_Replace(char** dest, const char* text, const char* sub, const char* replacement, bool all) {
  *dest = nullptr;
  if (!text) return;
  // One growing buffer and one pass: copying the result so far (and the
  // rest of the text) per match made many matches quadratic (320,000
  // characters took 16 s).
  std::string out;
  const bool searching = sub != nullptr && *sub != '\0';
  const int subLength = searching ? UTF8_Length(sub) : 0;
  const char* rest = text;
  bool matched = false;
  for (const char* p = rest; searching && *p;) {
    if (UTF8_CompareN(p, sub, subLength) != 0) {
      p = nextChar(p);
      continue;
    }
    matched = true;
    appendChars(&out, rest, p);
    if (replacement != nullptr) out.append(replacement);
    // Resume right after the match, so matches never overlap.
    for (int i = 0; i < subLength && *p; ++i) p = nextChar(p);
    rest = p;
    if (!all) break;
  }
  appendChars(&out, rest, nullptr);
  *dest = String_Duplicate(matched || !out.empty() ? out.c_str() : text);
}
