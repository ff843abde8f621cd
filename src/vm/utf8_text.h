// The runner's UTF-8 character model: a character is one 16-bit code of 1, 2
// or 3 bytes, its width decided by its first byte alone (0x00-0x7F one byte;
// 0x80-0xFF with bit 5 set three bytes, clear two bytes). No validation, no
// 4-byte form, no surrogates: a 4-byte sequence reads as a 3-byte character
// followed by one more. New texts are allocator blocks the caller frees.
//
// Every routine stops at the terminating NUL even inside a character, so a
// text that ends in the middle of a sequence is never read past its end.
#pragma once
#include <cstdint>

// Bytes of the character whose first byte is lead.
inline int UTF8_Width(unsigned char lead) { return lead < 0x80 ? 1 : ((lead & 0x20) ? 3 : 2); }

// Decodes the character at *cursor and advances past it. At the NUL: 0, and
// the cursor still advances one byte.
uint16_t UTF8_Decode(const char** cursor);
// Writes the 1-3 byte encoding of the code's low 16 bits (no NUL), advances
// *cursor past it and returns where it started.
char* UTF8_Encode(char** cursor, uint32_t code);
// Bytes the encoding of code's low 16 bits takes.
int UTF8_EncodedWidth(uint32_t code);

int UTF8_Length(const char* text);  // characters before the NUL
// Compares at most n characters code by code: 0 when they match, else code of
// a minus code of b at the first difference (an ended text gives code 0).
int UTF8_CompareN(const char* a, const char* b, int n);
// Whole texts with A-Z folded to a-z; the difference of the unfolded codes.
int UTF8_CompareNoCase(const char* a, const char* b);
// Last character equal to c1 or c2 (sign-extended), searching back from the
// NUL itself; null when none.
const char* UTF8_FindLastOf(const char* text, char c1, char c2);
// First character position where sub begins, or null.
const char* UTF8_Find(const char* text, const char* sub);
// Character index of the first sub in text; -1 when either is null or empty
// or there is none.
int UTF8_IndexOf(const char* sub, const char* text);
// Frees *dest, then makes it count characters of text from character index
// first, re-encoded.
void UTF8_Substring(char** dest, const char* text, int first, int count);
// *dest becomes its old bytes followed by text (the old block freed).
void Text_Append(char** dest, const char* text);
// In place: removes count characters from the 1-based position first.
void UTF8_Delete(char* text, int first, int count);
// *dest (null on entry) becomes text with the first, or every, sub replaced.
void UTF8_Replace(char** dest, const char* text, const char* sub, const char* replacement, bool all);
