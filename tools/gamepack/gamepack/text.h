// Line tokenizer and number/text formatting shared by the assembler, the
// disassembler and the source reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gamepack {

struct Token {
  std::string text;     // for quoted tokens: the text with escapes decoded
  bool quoted = false;
};

// Splits a line at blanks and commas. "..." is one token with the escapes
// \n \t \r \0 \\ \" \xHH. A ';' outside quotes, or a '#' as the first
// non-blank character, starts a comment. Throws Error on an open quote.
std::vector<Token> Tokenize(std::string_view line);

// Integers: decimal or 0x hexadecimal, optionally signed.
std::optional<int64_t> ParseInt(std::string_view text);
std::optional<uint64_t> ParseUnsigned(std::string_view text);
std::optional<double> ParseDouble(std::string_view text);
std::optional<float> ParseFloat(std::string_view text);

// Shortest texts that read back to the same value (nan and inf included).
std::string FormatDouble(double v);
std::string FormatFloat(float v);
std::string Hex32(uint32_t v);   // "0x" and 8 digits

bool IsIdentifier(std::string_view text);

}  // namespace gamepack
