/*
 * Splits source lines into tokens and converts between text and values. Tokenize throws Error on
 * malformed quoted text, while the Parse functions take a whole token and return nullopt when any
 * part of it does not fit, leaving the message to the caller. QuoteText writes escapes that
 * Tokenize reads back to the same bytes.
 */
#include "gamepack/text.h"

#include <charconv>
#include <cstdio>

#include "gamepack/assembler.h"
#include "gamepack/bytes.h"

namespace gamepack {

std::vector<Token> Tokenize(std::string_view line) {
  std::vector<Token> out;
  size_t i = 0;
  size_t first = line.find_first_not_of(" \t\r");
  // '#' starts a comment only as the first visible character, so a bare value such as ##.. after a
  // key stays a token.
  if (first != std::string_view::npos && line[first] == '#') return out;
  while (i < line.size()) {
    char c = line[i];
    // Commas count as blanks, so "a,,b" gives two tokens and no empty one between them.
    if (c == ' ' || c == '\t' || c == '\r' || c == ',') {
      ++i;
      continue;
    }
    if (c == ';') break;
    Token t;
    if (c == '"') {
      t.quoted = true;
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char d = line[i++];
        if (d == '"') {
          closed = true;
          break;
        }
        if (d != '\\') {
          t.text += d;
          continue;
        }
        // A backslash at the very end leaves the text unclosed, which is reported below.
        if (i >= line.size()) break;
        char e = line[i++];
        switch (e) {
          case 'n': t.text += '\n'; break;
          case 't': t.text += '\t'; break;
          case 'r': t.text += '\r'; break;
          case '0': t.text += '\0'; break;
          case '\\': t.text += '\\'; break;
          case '"': t.text += '"'; break;
          case 'x': {
            // Takes exactly two hex digits: \x414 is the byte 0x41 followed by the character 4.
            if (i + 2 > line.size()) throw Error("bad \\x escape in text");
            unsigned v = 0;
            auto r = std::from_chars(line.data() + i, line.data() + i + 2, v, 16);
            if (r.ptr != line.data() + i + 2) throw Error("bad \\x escape in text");
            t.text += char(v);
            i += 2;
            break;
          }
          default: throw Error(std::string("unknown escape \\") + e + " in text");
        }
      }
      if (!closed) throw Error("text has no closing quote");
    } else {
      // A quote also ends a bare word, so ab"c" gives two tokens. The current character is no
      // separator, so j moves at least one step and the outer loop advances.
      size_t j = i;
      while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r' &&
             line[j] != ',' && line[j] != ';' && line[j] != '"')
        ++j;
      t.text = std::string(line.substr(i, j - i));
      i = j;
    }
    out.push_back(std::move(t));
  }
  return out;
}

std::optional<uint64_t> ParseUnsigned(std::string_view s) {
  int base = 10;
  // A lone "0x" is not taken as a prefix; it is then read as decimal, stops at the x and is
  // refused.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<int64_t> ParseInt(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  auto u = ParseUnsigned(s);
  if (!u) return std::nullopt;
  if (neg) {
    // The negative side reaches one further than the positive: 2^63 is allowed here, and
    // subtracting in unsigned arithmetic gives INT64_MIN without signed overflow.
    if (*u > (uint64_t(1) << 63)) return std::nullopt;
    return int64_t(0 - *u);
  }
  if (*u > uint64_t(INT64_MAX)) return std::nullopt;
  return int64_t(*u);
}

template <typename T>
static std::optional<T> ParseFloating(std::string_view s) {
  // from_chars accepts a leading minus but no plus.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  T v{};
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

std::optional<double> ParseDouble(std::string_view s) { return ParseFloating<double>(s); }
// Parsed straight to float, so the value is rounded once, not first to double and then again.
std::optional<float> ParseFloat(std::string_view s) { return ParseFloating<float>(s); }

std::string FormatDouble(double v) {
  char buf[64];
  // Without a precision, to_chars gives the shortest text that reads back to the same value: 0.1
  // stays "0.1" and 1.0 becomes "1".
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string FormatFloat(float v) {
  char buf[64];
  // Kept in float on purpose: widened to double, 0.1f would print as 0.10000000149011612.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string Hex32(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

bool IsIdentifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!(c == '_' || c == '@' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
          (c >= 'A' && c <= 'Z')))
      return false;
  return !(s[0] >= '0' && s[0] <= '9');
}

std::string QuoteText(std::string_view text) {
  std::string out = "\"";
  // Unsigned, so bytes from 0x80 up do not turn negative and pass for control characters; they are
  // copied as they are.
  for (unsigned char c : text) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02X", c);
          out += buf;
        } else {
          out += char(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace gamepack
