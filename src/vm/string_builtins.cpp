// The string functions of game code. Positions and lengths count characters
// from 1 (the byte functions count bytes); every result is a new string
// value, the argument never changes.
#include <langinfo.h>
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/mem_alloc.h"
#include "vm/arg_readers.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/math_builtins_families.h"
#include "vm/rvalue.h"
#include "vm/utf8_text.h"
#include "vm/value_text.h"
#include "vm/vm_ops.h"

namespace {

#define STRING_HANDLER(name) void name(RValue* result, CInstance*, CInstance*, int argc, RValue* args)

// Hands a MemAlloc'd text over to the result (null allowed) and frees it.
void setResultText(RValue* result, char* text) {
  RValue_SetString(result, text);
  if (text) MemFree(text);
}

// Character index rule: index - 1, never below 0.
inline int charIndex(const RValue* args, int i) {
  int32_t index = Arg_GetInt32(args, i);
  return index <= 0 ? 0 : index - 1;
}

// The text after its first k characters (its end when it has fewer). An
// ASCII byte is a character of one byte, as UTF8_Decode reads it.
const char* skipChars(const char* text, int k) {
  const char* p = text;
  for (int i = 0; i < k && *p; ++i) {
    if (static_cast<unsigned char>(*p) < 0x80) {
      ++p;
    } else {
      UTF8_Decode(&p);
    }
  }
  return p;
}


// Whether the n bytes at text (all readable) are ASCII: eight at a time,
// a last word overlapping the one before; below 8 bytes, two overlapping
// words of 4, or of 2, or the one byte.
inline bool allAscii(const char* text, size_t n) {
  if (n < 8) {
    if (n >= 4) {
      uint32_t first, last;
      std::memcpy(&first, text, 4);
      std::memcpy(&last, text + n - 4, 4);
      return ((first | last) & 0x80808080u) == 0;
    }
    if (n >= 2) {
      uint16_t first, last;
      std::memcpy(&first, text, 2);
      std::memcpy(&last, text + n - 2, 2);
      return ((first | last) & 0x8080u) == 0;
    }
    return n == 0 || static_cast<unsigned char>(text[0]) < 0x80;
  }
  uint64_t bits = 0;
  uint64_t word;
  for (size_t at = 0; at + 8 < n; at += 8) {
    std::memcpy(&word, text + at, 8);
    bits |= word;
  }
  std::memcpy(&word, text + n - 8, 8);
  return ((bits | word) & 0x8080808080808080ull) == 0;
}

// The result of UTF8_Substring(from, 0, count) as a new string value: each
// character decoded and encoded again (at most 3 bytes). A short result is
// built on the stack, without the substring's block of the whole rest of
// the text.
void setResultChars(RValue* result, const char* from, int32_t count) {
  constexpr int32_t kStackChars = 80;
  if (count <= kStackChars) {
    char buffer[3 * kStackChars + 1];
    char* out = buffer;
    const char* p = from;
    bool encoded = false;
    for (int32_t i = 0; i < count && *p; ++i) {
      // An ASCII byte decodes to itself and encodes as itself.
      if (static_cast<unsigned char>(*p) < 0x80) {
        *out++ = *p++;
      } else {
        UTF8_Encode(&out, UTF8_Decode(&p));
        encoded = true;
      }
    }
    *out = 0;
    // What RValue_SetString(result, buffer) makes, without measuring the
    // text again: copied ASCII bytes hold no zero, but an encoded character
    // may be one (a sequence cut by the text's end reads as code 0).
    // Copied ASCII bytes are made into the record with no scan for a zero
    // byte (the buffer is longer than the padded copy reads).
    static_assert(sizeof buffer >= kPaddedTextBytes);
    const size_t length = encoded ? std::strlen(buffer) : size_t(out - buffer);
    RefString* record = encoded ? RefString_CreateBytes(buffer, length) : RefString_CreatePadded(buffer, length);
    RValue_Release(result);
    result->kind = VALUE_STRING;
    result->pRefString = record;
    return;
  }
  char* text = nullptr;
  UTF8_Substring(&text, from, 0, count);
  setResultText(result, text);
}

// Moves n bytes (sizeof(Word) <= n <= 2 * sizeof(Word)) as one word from
// each end; the two may overlap.
template <typename Word>
inline void copyEnds(char* to, const char* from, size_t n) {
  Word first, last;
  std::memcpy(&first, from, sizeof first);
  std::memcpy(&last, from + n - sizeof last, sizeof last);
  std::memcpy(to, &first, sizeof first);
  std::memcpy(to + n - sizeof last, &last, sizeof last);
}

// memcpy(to, from, n) of a short run as two overlapping moves of 8, 4 or 2
// bytes (or the one byte), without a library call; every byte it reads or
// writes lies in the n of each side.
inline void copyBytes(char* to, const char* from, size_t n) {
  if (n > 16) {
    std::memcpy(to, from, n);
  } else if (n >= 8) {
    copyEnds<uint64_t>(to, from, n);
  } else if (n >= 4) {
    copyEnds<uint32_t>(to, from, n);
  } else if (n >= 2) {
    copyEnds<uint16_t>(to, from, n);
  } else if (n == 1) {
    *to = *from;
  }
}

// setResultChars(result, from, count) when the count bytes at from, or
// all of them up to end, where from's text ends (its record's length: no
// byte before it is 0), are ASCII: that run is the result as it is, its
// record made and filled in place. False, with nothing done, otherwise.
inline bool setResultAsciiRun(RValue* result, const char* from, int32_t count, const char* end) {
  const size_t run = std::min(size_t(count), size_t(end - from));
  if (run == 0 || !allAscii(from, run)) return false;
  RefString* record = RefString_CreateRoom(run);
  copyBytes(record->m_text, from, run);
  RValue_Release(result);
  result->kind = VALUE_STRING;
  result->pRefString = record;
  return true;
}

// The length of text when it is the string argument's own record text (the
// record keeps its strlen, so bytes up to it are readable and none is 0),
// else -1.
int64_t recordLength(const RValue* arg, const char* text) {
  if (text == nullptr || RValue_Kind(arg) != VALUE_STRING || arg->pRefString == nullptr ||
      arg->pRefString->m_text != text) {
    return -1;
  }
  return arg->pRefString->m_size;
}

// How many of the first `limit` bytes of text (length bytes, none of them
// 0) are ASCII, counted eight at a time: a multiple of 8, stopping before
// the first word holding another byte or passing either bound.
size_t asciiWords(const char* text, size_t length, size_t limit) {
  size_t at = 0;
  for (; at + 8 <= length && at + 8 <= limit; at += 8) {
    uint64_t word;
    std::memcpy(&word, text + at, 8);
    if ((word & 0x8080808080808080ull) != 0) break;
  }
  return at;
}

// UTF8_Length of a string argument's text. A record's text that is all
// ASCII is as many characters as bytes; otherwise its leading ASCII bytes
// are counted eight at a time, then one at a time: within the record's
// length every such byte is a character of its own, and the rest, from the
// first byte that is not ASCII, is counted as UTF8_Length counts it.
int textLength(const RValue* arg, const char* text) {
  const int64_t length = recordLength(arg, text);
  if (length < 0) return UTF8_Length(text);
  const size_t size = size_t(length);
  if (allAscii(text, size)) return int(size);
  size_t at = asciiWords(text, size, size);
  while (at < size && static_cast<unsigned char>(text[at]) < 0x80) ++at;
  if (at == size) return int(size);
  return int(at) + UTF8_Length(text + at);
}

// skipChars of a string argument's text, length its recordLength: a run of
// ASCII characters in its record's length is stepped over eight at a time.
// When the first k bytes (or the whole text, when it is shorter) are ASCII,
// each is one character and none is 0, so the skip ends right after them.
inline const char* skipKnownChars(const char* text, int64_t length, int k) {
  if (length < 0 || k <= 0) return skipChars(text, k);
  const size_t span = size_t(k) < size_t(length) ? size_t(k) : size_t(length);
  if (allAscii(text, span)) return text + span;
  const size_t at = asciiWords(text, size_t(length), size_t(k));
  return skipChars(text + at, k - int(at));
}
const char* skipArgChars(const RValue* arg, const char* text, int k) {
  return skipKnownChars(text, recordLength(arg, text), k);
}

// The character of the argument's text (arg's text, or null) starting at
// character index k, or null past the end.
const char* charAt(const RValue* arg, const char* text, int k) {
  if (!text) return nullptr;
  const char* p = skipArgChars(arg, text, k);
  return *p ? p : nullptr;
}

STRING_HANDLER(F_StringLength) {
  (void)argc;
  RValue_SetReal(result, textLength(&args[0], Arg_GetString(args, 0)));
}
STRING_HANDLER(F_StringByteLength) {
  (void)argc;
  const char* s = Arg_GetString(args, 0);
  RValue_SetReal(result, s ? static_cast<double>(std::strlen(s)) : 0.0);
}
// The results of one ASCII character (and the empty one, at 0): a record
// each, made at its first use and shared by every later result, so that
// the commonest string_char_at costs a count increase instead of two
// allocations and their release. Sharing cannot be seen: nothing changes
// a record's text in place.
RefString* s_asciiChars[0x80] = {};

// Sets result to the string of at's first character when it is ASCII or
// at is null (the empty string); false for any other character.
bool setResultAscii(RValue* result, const char* at) {
  const auto c = static_cast<unsigned char>(at != nullptr ? *at : 0);
  if (c >= 0x80) return false;
  RefString*& shared = s_asciiChars[c];
  if (shared == nullptr) {
    const char text[2] = {static_cast<char>(c), 0};
    shared = RefString_Create(text);
  }
  __atomic_fetch_add(&shared->m_refCount, 1, __ATOMIC_RELAXED);  // as RefString_AddRef, inline
  RValue_Release(result);
  result->kind = VALUE_STRING;
  result->pRefString = shared;
  return true;
}

STRING_HANDLER(F_StringCharAt) {
  (void)argc;
  const char* s = Arg_GetString(args, 0);
  const char* at = charAt(&args[0], s, charIndex(args, 1));
  if (!setResultAscii(result, at)) setResultChars(result, at, 1);
}
STRING_HANDLER(F_StringOrdAt) {
  (void)argc;
  const char* at = charAt(&args[0], Arg_GetString(args, 0), charIndex(args, 1));
  RValue_SetReal(result, at ? UTF8_Decode(&at) : -1.0);
}
STRING_HANDLER(F_StringByteAt) {
  (void)argc;
  const char* s = Arg_GetString(args, 0);
  int32_t index = Arg_GetInt32(args, 1);
  size_t length = s ? std::strlen(s) : 0;
  // The empty text (or none) has no byte to read: 0.
  if (length == 0) return;
  int64_t pos = int64_t{index} - 1;
  if (pos < 0) pos = 0;
  if (pos > static_cast<int64_t>(length) - 1) pos = static_cast<int64_t>(length) - 1;
  RValue_SetReal(result, static_cast<signed char>(s[pos]));
}
STRING_HANDLER(F_StringSetByteAt) {
  (void)argc;
  char* copy = String_Duplicate(Arg_GetString(args, 0));
  int64_t pos = int64_t{Arg_GetInt32(args, 1)} - 1;
  int32_t byte = Arg_GetInt32(args, 2);
  size_t length = copy ? std::strlen(copy) : 0;
  if (pos < 0 || pos >= static_cast<int64_t>(length)) {
    Error_Report("string_set_byte_at : index beyond end of string", false);
  } else {
    copy[pos] = static_cast<char>(byte & 0xFF);  // a 0 ends the text there
  }
  setResultText(result, copy ? copy : String_Duplicate(""));
}
STRING_HANDLER(F_StringCopy) {
  (void)argc;
  const char* s = Arg_GetString(args, 0);
  int first = charIndex(args, 1);
  int32_t count = Arg_GetInt32(args, 2);
  if (count < 0) count = 0;
  const int64_t length = recordLength(&args[0], s);
  const char* from = s != nullptr ? skipKnownChars(s, length, first) : "";
  if (length >= 0 && from >= s && from <= s + length && setResultAsciiRun(result, from, count, s + length)) return;
  setResultChars(result, from, count);
}
STRING_HANDLER(F_StringDelete) {
  (void)argc;
  char* copy = String_Duplicate(Arg_GetString(args, 0));
  UTF8_Delete(copy, Arg_GetInt32(args, 1), Arg_GetInt32(args, 2));
  setResultText(result, copy ? copy : String_Duplicate(""));
}
STRING_HANDLER(F_StringInsert) {
  (void)argc;
  const char* sub = Arg_GetString(args, 0);
  const char* s = Arg_GetString(args, 1);
  int32_t index = Arg_GetInt32(args, 2);
  if (!sub) sub = "";
  if (!s) s = "";
  int n = UTF8_Length(s);
  int64_t p = int64_t{index} - 1;
  if (p < 0) p = 0;
  if (p > n) p = n;
  size_t subBytes = std::strlen(sub);
  char* out = static_cast<char*>(QB_ALLOC(static_cast<uint32_t>(subBytes + std::strlen(s) + 1)));
  char* w = out;
  const char* r = s;
  for (int64_t i = 0; i < p; ++i) UTF8_Encode(&w, UTF8_Decode(&r));
  std::memcpy(w, sub, subBytes);
  w += subBytes;
  while (*r) UTF8_Encode(&w, UTF8_Decode(&r));
  *w = 0;
  setResultText(result, out);
}
STRING_HANDLER(F_StringPos) {
  (void)argc;
  RValue_SetReal(result, UTF8_IndexOf(Arg_GetString(args, 0), Arg_GetString(args, 1)) + 1);
}
// Occurrences including overlapping ones: after a match the scan resumes at
// the next character after the match's start. (Resuming one byte further, as
// the routine once did, lands inside a multi-byte character and misses
// matches: "\xC3\xA9" counted once in "\xC3\xA9\xC3\xA9". On ASCII text both agree.)
// An empty sub matches before every character.
STRING_HANDLER(F_StringCount) {
  (void)argc;
  const char* sub = Arg_GetString(args, 0);
  const char* s = Arg_GetString(args, 1);
  if (!sub || !s) return;
  int subLength = UTF8_Length(sub);
  int count = 0;
  const char* scan = s;
  while (*scan) {
    const char* found = nullptr;
    for (const char* p = scan; *p; UTF8_Decode(&p)) {
      if (UTF8_CompareN(p, sub, subLength) == 0) {
        found = p;
        break;
      }
    }
    if (!found) break;
    ++count;
    scan = found;
    UTF8_Decode(&scan);
  }
  RValue_SetReal(result, count);
}
void replace(RValue* result, RValue* args, bool all) {
  char* out = nullptr;
  UTF8_Replace(&out, Arg_GetString(args, 0), Arg_GetString(args, 1), Arg_GetString(args, 2), all);
  setResultText(result, out);
}
STRING_HANDLER(F_StringReplace) {
  (void)argc;
  replace(result, args, false);
}
STRING_HANDLER(F_StringReplaceAll) {
  (void)argc;
  replace(result, args, true);
}

STRING_HANDLER(F_StringRepeat) {
  (void)argc;
  const char* s = Arg_GetString(args, 0);
  int32_t count = Arg_GetInt32(args, 1);
  uint64_t total = 0;
  char* out = Text_Repeat(s, s != nullptr ? std::strlen(s) : 0, count, &total);
  if (out == nullptr) {
    return Error_Runtime("string_repeat :: result of %llu bytes is too large", static_cast<unsigned long long>(total));
  }
  setResultText(result, out);
}

// The user's default character-type locale, made once and never installed
// for the process: other threads may read the "C" locale meanwhile. Codes are
// Unicode, so a default locale that is not UTF-8 (plain "C") gives way to
// "C.UTF-8", which classifies every letter.
locale_t caseLocale() {
  static locale_t locale = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (l && std::strcmp(nl_langinfo_l(CODESET, l), "UTF-8") != 0) {
      freelocale(l);
      l = static_cast<locale_t>(0);
    }
    if (!l) l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (!l) l = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    return l;
  }();
  return locale;
}

uint32_t mapCase(uint32_t c, bool toUpper) {
  locale_t l = caseLocale();
  if (!l) return c;
  wint_t w = static_cast<wint_t>(c);
  if (toUpper) return iswlower_l(w, l) ? static_cast<uint32_t>(towupper_l(w, l)) : c;
  return iswupper_l(w, l) ? static_cast<uint32_t>(towlower_l(w, l)) : c;
}
void changeCase(RValue* result, const char* s, bool toUpper) {
  if (!s) s = "";
  size_t bytes = 0;
  for (const char* p = s; *p;) bytes += static_cast<size_t>(UTF8_EncodedWidth(mapCase(UTF8_Decode(&p), toUpper)));
  char* out = static_cast<char*>(QB_ALLOC(static_cast<uint32_t>(bytes + 1)));
  char* w = out;
  for (const char* p = s; *p;) UTF8_Encode(&w, mapCase(UTF8_Decode(&p), toUpper));
  *w = 0;
  setResultText(result, out);
}
STRING_HANDLER(F_StringLower) {
  (void)argc;
  changeCase(result, Arg_GetString(args, 0), false);
}
STRING_HANDLER(F_StringUpper) {
  (void)argc;
  changeCase(result, Arg_GetString(args, 0), true);
}

enum CharClass { kLetters = 1, kDigits = 2 };
void keepOnly(RValue* result, const char* s, int classes) {
  if (!s) s = "";
  char* out = static_cast<char*>(QB_ALLOC(static_cast<uint32_t>(std::strlen(s) + 1)));
  char* w = out;
  for (const char* p = s; *p;) {
    uint32_t c = UTF8_Decode(&p);
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    bool digit = c >= '0' && c <= '9';
    if (((classes & kLetters) && letter) || ((classes & kDigits) && digit)) *w++ = static_cast<char>(c);
  }
  *w = 0;
  setResultText(result, out);
}
STRING_HANDLER(F_StringLetters) {
  (void)argc;
  keepOnly(result, Arg_GetString(args, 0), kLetters);
}
STRING_HANDLER(F_StringDigits) {
  (void)argc;
  keepOnly(result, Arg_GetString(args, 0), kDigits);
}
STRING_HANDLER(F_StringLettersDigits) {
  (void)argc;
  keepOnly(result, Arg_GetString(args, 0), kLetters | kDigits);
}

// Field width total + decimals (not total), as games expect. The width is
// held to what the 248-byte buffer can show and a negative decimals count
// prints no decimals, so no request can overflow or run long.
STRING_HANDLER(F_StringFormat) {
  (void)argc;
  if (args[0].kind == VALUE_STRING) return RValue_Assign(result, &args[0]);
  double v = Arg_GetReal(args, 0);
  int64_t total = Arg_GetInt32(args, 1);
  int64_t decimals = Arg_GetInt32(args, 2);
  int64_t width = total + decimals;
  if (width > 247) width = 247;
  if (width < -247) width = -247;
  if (decimals < 0) decimals = 0;
  if (decimals > 247) decimals = 247;
  char buffer[248];
  std::snprintf(buffer, sizeof buffer, "%*.*f", static_cast<int>(width), static_cast<int>(decimals), v);
  RValue_SetString(result, buffer);
}

STRING_HANDLER(F_StringHashToNewline) {
  (void)argc;
  const RValue* v = &args[0];
  char* owned = nullptr;
  const char* s;
  if (RValue_Kind(v) == VALUE_STRING) {
    s = RValue_GetText(v);
  } else {
    owned = RValue_ToText(v);
    s = owned;
  }
  TextBuffer out;
  TextBuffer_Init(&out, 16);
  bool escaped = false;
  for (const char* p = s ? s : ""; *p;) {
    uint32_t c = UTF8_Decode(&p);
    char* w = TextBuffer_Reserve(&out, 3);
    char* start = w;
    if (c == '#' && !escaped) {
      *w++ = '\r';
      *w++ = '\n';
    } else {
      UTF8_Encode(&w, c);
    }
    escaped = c == '\\';
    out.length += static_cast<uint32_t>(w - start);
    *w = 0;
  }
  RValue_SetString(result, out.data);
  TextBuffer_Free(&out);
  if (owned) MemFree(owned);
}

// Unlike UTF8_Encode the three-byte form is kept for codes of 65536 and up,
// from their low 16 bits (chr(65536 + 65) is a three-byte 0x41).
STRING_HANDLER(F_Chr) {
  (void)argc;
  int32_t c = Arg_GetInt32(args, 0);
  unsigned char bytes[4] = {0, 0, 0, 0};
  if (c <= 127) {
    bytes[0] = static_cast<unsigned char>(c & 0x7F);
  } else if (c <= 2047) {
    bytes[0] = static_cast<unsigned char>(0xC0 + ((c >> 6) & 0x1F));
    bytes[1] = static_cast<unsigned char>(0x80 + (c & 0x3F));
  } else {
    bytes[0] = static_cast<unsigned char>(0xE0 + ((c >> 12) & 0x0F));
    bytes[1] = static_cast<unsigned char>(0x80 + ((c >> 6) & 0x3F));
    bytes[2] = static_cast<unsigned char>(0x80 + (c & 0x3F));
  }
  RValue_SetString(result, reinterpret_cast<const char*>(bytes));
}
STRING_HANDLER(F_AnsiChar) {
  (void)argc;
  char bytes[2] = {static_cast<char>(Arg_GetInt32(args, 0) & 0xFF), 0};
  RValue_SetString(result, bytes);
}
STRING_HANDLER(F_Ord) {
  (void)argc;
  const char* s = Arg_GetString(args, 0);
  if (s == nullptr || *s == 0) {
    RValue_SetReal(result, 0.0);
    return;
  }
  // An ASCII byte decodes to itself.
  const auto lead = static_cast<unsigned char>(*s);
  RValue_SetReal(result, lead < 0x80 ? double(lead) : double(UTF8_Decode(&s)));
}

}  // namespace

void StringBuiltins_Register() {
  Function_Add("string_format", F_StringFormat, 3);
  Function_Add("chr", F_Chr, 1);
  Function_Add("ansi_char", F_AnsiChar, 1);
  Function_Add("ord", F_Ord, 1);
  Function_Add("string_length", F_StringLength, 1);
  Function_Add("string_pos", F_StringPos, 2);
  Function_Add("string_copy", F_StringCopy, 3);
  Function_Add("string_char_at", F_StringCharAt, 2);
  Function_Add("string_ord_at", F_StringOrdAt, 2);
  Function_Add("string_byte_length", F_StringByteLength, 1);
  Function_Add("string_byte_at", F_StringByteAt, 2);
  Function_Add("string_set_byte_at", F_StringSetByteAt, 3);
  Function_Add("string_delete", F_StringDelete, 3);
  Function_Add("string_insert", F_StringInsert, 3);
  Function_Add("string_lower", F_StringLower, 1);
  Function_Add("string_upper", F_StringUpper, 1);
  Function_Add("string_repeat", F_StringRepeat, 2);
  Function_Add("string_letters", F_StringLetters, 1);
  Function_Add("string_digits", F_StringDigits, 1);
  Function_Add("string_lettersdigits", F_StringLettersDigits, 1);
  Function_Add("string_replace", F_StringReplace, 3);
  Function_Add("string_replace_all", F_StringReplaceAll, 3);
  Function_Add("string_count", F_StringCount, 2);
  Function_Add("string_hash_to_newline", F_StringHashToNewline, 1);
}
