// The program's own CRC-32, MD5, SHA-1, MurmurHash3 and Base64. Each is the
// published algorithm; the interfaces fix the variant and the output form.
#pragma once
#include <cstdint>
#include <cstring>

// CRC-32 over the reflected polynomial 0xEDB88320, start value 0xFFFFFFFF and
// no final inversion: the complement of the usual CRC-32. Saved files, map
// keys and packet checks rely on the uninverted value.
uint32_t Crc32_Bytes(const void* data, uint32_t length);
// The slicing-by-eight tables: entries[0] is the byte table; entries[k][n]
// is the CRC of byte n followed by k zero bytes. Built at compile time.
struct Crc32Table {
  uint32_t entries[8][256];
};
extern const Crc32Table g_Crc32Table;
// The four look-ups of eight bytes' first four when those are all 0: the
// start value makes each index 0xFF (checked against the table where it
// is built).
constexpr uint32_t kCrc32ZeroLowWord = 0x9ADD2096u;

// Crc32_Bytes(data, 8) in one straight step, inline: the map keys are
// hashed by their eight payload bytes. A whole number below 2^21 as a
// double (the commonest key) has a low word of 0, and then four look-ups
// give the value.
inline uint32_t Crc32_Bytes8(const void* data) {
  const auto& t = g_Crc32Table.entries;
  uint32_t lo, hi;
  std::memcpy(&lo, data, 4);
  std::memcpy(&hi, static_cast<const uint8_t*>(data) + 4, 4);
  const uint32_t high = t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
  if (lo == 0) return kCrc32ZeroLowWord ^ high;
  lo = ~lo;
  return t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^ high;
}
// The same over a zero-terminated text; a null text gives 0xFFFFFFFF.
uint32_t Crc32_String(const char* text);
// Kept for start-up order: the table is built when the program is compiled.
void Crc32_BuildTable();

// RFC 1321.
struct Md5Context {
  uint32_t bits[2];    // message length in bits, low word first
  uint32_t state[4];
  uint8_t block[64];
  uint8_t digest[16];
};
void Md5_Init(Md5Context* context);
void Md5_Update(Md5Context* context, const void* bytes, uint32_t length);
// Pads, appends the bit count and leaves the digest in context->digest.
void Md5_Final(Md5Context* context);

// FIPS 180-1 in the form of RFC 3174.
struct Sha1Context {
  uint32_t state[5];
  uint32_t lengthLow;   // message length in bits
  uint32_t lengthHigh;
  uint8_t block[64];
  int32_t blockIndex;
  bool computed;
  bool corrupted;
};
void Sha1_Init(Sha1Context* context);
// Ignored (and marks the context corrupted) after Final or once the bit
// length would overflow 64 bits; nothing for length 0.
void Sha1_Update(Sha1Context* context, const void* bytes, uint32_t length);
// Pads once; false when the context is corrupted. The digest is state[0..4].
bool Sha1_Final(Sha1Context* context);
// The 20 digest bytes, big-endian words, of a finished context.
void Sha1_Digest(const Sha1Context* context, uint8_t out[20]);

// MurmurHash3 x86_32.
uint32_t MurmurHash3(const void* bytes, uint32_t length, uint32_t seed);
// MurmurHash3 of a zero-terminated text with seed 0 (null hashes as empty).
uint32_t String_Hash(const char* text);
// 1 when the two zero-terminated texts are equal, else 0 (null equals null).
int String_Equal(const char* a, const char* b);

// Writes the lower-case hexadecimal form of `count` bytes and a zero into
// `out` (room for 2 × count + 1 characters).
void Digest_ToHex(const uint8_t* bytes, uint32_t count, char* out);

// Standard alphabet, "=" padding, no line breaks, zero-terminated; callers
// give room for (length × 4) / 3 + 4 characters.
void Base64_Encode(char* destination, const void* source, uint32_t length);
// Decodes groups of four until the text ends, a "=", or a character outside
// the alphabet; writes at most capacity − 1 bytes, then a zero when
// `zeroTerminate` and there is room. Returns the bytes decoded (the zero not
// counted). Callers size the destination as (text length × 3) / 4 + 4.
uint32_t Base64_Decode(const char* text, uint32_t capacity, uint8_t* destination, bool zeroTerminate);
