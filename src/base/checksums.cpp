/*
 * Computes CRC-32, MD5, SHA-1 and MurmurHash3 values and converts bytes to and from text forms.
 * The CRC and Murmur functions take a whole buffer in one call, and the CRC picks a folding
 * routine or a table loop by length and processor, with the same result either way. MD5 and SHA-1
 * keep their progress in a context the caller owns: Init first, then Update as often as needed
 * with pieces of any size, then Final. Each context buffers an incomplete 64-byte block between
 * updates, and Final pads that block with the message length. The hex and Base64 encoders write
 * into caller buffers that must have room for the terminator.
 */
#include "base/checksums.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// ---------------------------------------------------------------- CRC-32

namespace {

// Slicing by eight: eight bytes fold in with eight look-ups at once where
// the byte loop takes eight dependent steps.
// Computed by the compiler, so there is nothing to race on when several
// threads make their first CRC at once.
constexpr Crc32Table makeCrcTable() {
  Crc32Table table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    // Divides one byte by the bit-reflected polynomial, low bit first: a set low bit shifts out
    // and subtracts the polynomial, which is an XOR here.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table.entries[0][n] = c;
  }
  // Table k holds the effect of a byte followed by k zero bytes, made by pushing the entry of
  // table k - 1 through one more zero byte. Table 0 must therefore be complete before this loop.
  for (int k = 1; k < 8; ++k) {
    for (uint32_t n = 0; n < 256; ++n) {
      const uint32_t c = table.entries[k - 1][n];
      table.entries[k][n] = table.entries[0][c & 0xFF] ^ (c >> 8);
    }
  }
  return table;
}

static_assert(std::endian::native == std::endian::little, "the eight-byte step reads little-endian words");

}  // namespace

// Constant-initialised, so that the inline eight-byte step may run before
// main as well.
constexpr Crc32Table g_Crc32Table = makeCrcTable();
static_assert(g_Crc32Table.entries[0][1] == 0x77073096u);
// With the starting value 0xFFFFFFFF, a first word of zero makes all four index bytes 0xFF, so
// these four look-ups are its whole contribution. The check keeps the header's constant in step
// with the table.
static_assert((g_Crc32Table.entries[7][0xFF] ^ g_Crc32Table.entries[6][0xFF] ^ g_Crc32Table.entries[5][0xFF] ^
               g_Crc32Table.entries[4][0xFF]) == kCrc32ZeroLowWord);

// The table is built at compile time; start-up still calls this in its place.
void Crc32_BuildTable() {}

namespace {

uint32_t crcBySlices(uint32_t crc, const uint8_t* p, uint32_t length) {
  const auto& t = g_Crc32Table.entries;
  // The register is four bytes wide, so it is mixed into the first word only. The first byte has
  // seven more behind it in the step and uses table 7; the last has none and uses table 0.
  for (; length >= 8; length -= 8, p += 8) {
    uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + 4, 4);
    lo ^= crc;
    crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^ t[3][hi & 0xFF] ^
          t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
  }
  // The up to seven bytes left over go one at a time through table 0.
  for (uint32_t i = 0; i < length; ++i) crc = t[0][(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

#if defined(__x86_64__)
// Carry-less multiplication folding (the method of Gopal et al., "Fast CRC
// computation for generic polynomials using PCLMULQDQ"): four 16-byte lanes
// are folded forward 64 bytes a step, then into one lane, then reduced to 32
// bits by Barrett reduction. The constants are powers of x modulo the
// polynomial, bit-reflected, for folding by 512 and by 128 bits and for the
// 64-to-32-bit step, then the Barrett quotient and the polynomial itself.
// Takes whole 16-byte blocks, at least 64 bytes; on a 520-byte packet about
// six times the table's speed.
__attribute__((target("pclmul,sse4.1"))) inline __m128i load(const uint8_t* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// x's low half times k's low half, plus its high half times k's high half,
// plus the next block: x carried 2 x 64 bits forward.
__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// The caller must have checked foldingAvailable, since the instructions used here fault on a
// processor without them. The length must be a multiple of 16 and at least 64; bytes beyond the
// last whole block would be left out of the result.
__attribute__((target("pclmul,sse4.1"))) uint32_t crcByFolding(uint32_t crc, const uint8_t* p, uint32_t length) {
  const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596ll, 0x154442bd4ll);
  const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009ell, 0x1751997d0ll);
  const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124ll);
  const __m128i poly = _mm_set_epi64x(0x1f7011641ll, 0x1db710641ll);
  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
  // The incoming register is added to the first four message bytes, just as the table loop does.
  __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(int(crc)));
  __m128i x2 = load(p + 16), x3 = load(p + 32), x4 = load(p + 48);
  p += 64;
  length -= 64;
  // Each lane jumps over the other three, so it folds by 64 bytes. For a length of 512, the first
  // 64 bytes fill the lanes and seven steps take the other 448.
  for (; length >= 64; length -= 64, p += 64) {
    x1 = fold(x1, k1k2, load(p));
    x2 = fold(x2, k1k2, load(p + 16));
    x3 = fold(x3, k1k2, load(p + 32));
    x4 = fold(x4, k1k2, load(p + 48));
  }
  // The lanes are joined in message order, x1 being the earliest. Each is 16 bytes ahead of the
  // next, hence the constants for 128 bits.
  x1 = fold(x1, k3k4, x2);
  x1 = fold(x1, k3k4, x3);
  x1 = fold(x1, k3k4, x4);
  for (; length >= 16; length -= 16, p += 16) x1 = fold(x1, k3k4, load(p));
  // 128 bits to 64, then to 32 with 32 zero bits appended.
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(k3k4, x1, 0x01));
  __m128i x2b = _mm_srli_si128(x1, 4);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k5, 0x00), x2b);
  // Barrett reduction.
  x2b = x1;
  // The selector 0x10 takes the high half of poly, the quotient; the next line's 0x00 takes the
  // low half, the polynomial. The product is then cancelled against the saved value, leaving the
  // remainder in the second 32-bit word.
  x1 = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x10);
  x1 = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x00);
  return uint32_t(_mm_extract_epi32(_mm_xor_si128(x1, x2b), 1));
}

bool foldingAvailable() {
  // The processor is asked once; C++ makes the first initialisation of a local static safe between
  // threads.
  static const bool available = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return available;
}
#endif

}  // namespace

uint32_t Crc32_Bytes(const void* data, uint32_t length) {
  // The register starts at all ones and is returned without the usual final inversion: "123456789"
  // gives 0x340BC6D9, the complement of the common 0xCBF43926. Null data returns the starting
  // value, as a length of 0 does.
  uint32_t crc = 0xFFFFFFFFu;
  const auto* p = static_cast<const uint8_t*>(data);
  if (p == nullptr) return crc;
#if defined(__x86_64__)
  // Folding needs four full lanes to begin. For 100 bytes it takes 96 and the table loop the last
  // 4, going on from the same register; 63 bytes go through the table alone.
  if (length >= 64 && foldingAvailable()) {
    const uint32_t whole = length & ~uint32_t(15);
    crc = crcByFolding(crc, p, whole);
    p += whole;
    length -= whole;
  }
#endif
  return crcBySlices(crc, p, length);
}

uint32_t Crc32_String(const char* text) {
  if (text == nullptr) return 0xFFFFFFFFu;
  // The terminating zero is not part of the checksum.
  return Crc32_Bytes(text, static_cast<uint32_t>(std::strlen(text)));
}

// ---------------------------------------------------------------- MD5

namespace {

// n must be 1 to 31: a shift by 32 - 0 would be undefined in C++.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t loadLE32(const uint8_t* p) {
  // Each byte is widened to unsigned before the shift, so a high byte of 0x80 or more does not
  // shift into the sign of an int.
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline uint32_t loadBE32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// One constant per step, in step order; changing any of them changes every digest.
constexpr uint32_t kMd5Sines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

constexpr int kMd5Shifts[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// Four steps a loop with the registers renamed in place of moved: the
// shifts are constants and no value moves between steps.
#define MD5_STEP(f, a, b, c, d, word, shift, sine) \
  a += f(b, c, d) + (word) + (sine);               \
  a = rotl(a, shift) + b;
// Picks bits from c where b has a one and from d where it has a zero.
#define MD5_F(b, c, d) ((b & c) | (~b & d))
#define MD5_G(b, c, d) ((b & d) | (c & ~d))
#define MD5_H(b, c, d) (b ^ c ^ d)
#define MD5_I(b, c, d) (c ^ (b | ~d))

void md5Transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t x[16];
  // MD5 reads its words low byte first, unlike SHA-1 below.
  for (int i = 0; i < 16; ++i) x[i] = loadLE32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  const uint32_t* k = kMd5Sines;
  // After four steps each register is back in its own role, so the loop can start again with the
  // same names.
  for (int i = 0; i < 16; i += 4) {
    MD5_STEP(MD5_F, a, b, c, d, x[i], 7, k[i])
    MD5_STEP(MD5_F, d, a, b, c, x[i + 1], 12, k[i + 1])
    MD5_STEP(MD5_F, c, d, a, b, x[i + 2], 17, k[i + 2])
    MD5_STEP(MD5_F, b, c, d, a, x[i + 3], 22, k[i + 3])
  }
  for (int i = 16; i < 32; i += 4) {
    // This round visits the words five apart: for i = 16 the indices are 1, 6, 11 and 0.
    MD5_STEP(MD5_G, a, b, c, d, x[(5 * i + 1) & 15], 5, k[i])
    MD5_STEP(MD5_G, d, a, b, c, x[(5 * i + 6) & 15], 9, k[i + 1])
    MD5_STEP(MD5_G, c, d, a, b, x[(5 * i + 11) & 15], 14, k[i + 2])
    MD5_STEP(MD5_G, b, c, d, a, x[(5 * i + 16) & 15], 20, k[i + 3])
  }
  for (int i = 32; i < 48; i += 4) {
    // Words three apart: for i = 32 the indices are 5, 8, 11 and 14.
    MD5_STEP(MD5_H, a, b, c, d, x[(3 * i + 5) & 15], 4, k[i])
    MD5_STEP(MD5_H, d, a, b, c, x[(3 * i + 8) & 15], 11, k[i + 1])
    MD5_STEP(MD5_H, c, d, a, b, x[(3 * i + 11) & 15], 16, k[i + 2])
    MD5_STEP(MD5_H, b, c, d, a, x[(3 * i + 14) & 15], 23, k[i + 3])
  }
  for (int i = 48; i < 64; i += 4) {
    // Words seven apart: for i = 48 the indices are 0, 7, 14 and 5.
    MD5_STEP(MD5_I, a, b, c, d, x[(7 * i) & 15], 6, k[i])
    MD5_STEP(MD5_I, d, a, b, c, x[(7 * i + 7) & 15], 10, k[i + 1])
    MD5_STEP(MD5_I, c, d, a, b, x[(7 * i + 14) & 15], 15, k[i + 2])
    MD5_STEP(MD5_I, b, c, d, a, x[(7 * i + 21) & 15], 21, k[i + 3])
  }
  // The block's result is added to the old state, not stored over it, which chains each block to
  // the ones before.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void Md5_Init(Md5Context* context) {
  // Clears the bit count and the buffered block, so a used context can start a new message.
  std::memset(context, 0, sizeof(*context));
  context->state[0] = 0x67452301u;
  context->state[1] = 0xEFCDAB89u;
  context->state[2] = 0x98BADCFEu;
  context->state[3] = 0x10325476u;
}

void Md5_Update(Md5Context* context, const void* bytes, uint32_t length) {
  const auto* input = static_cast<const uint8_t*>(bytes);
  if (input == nullptr || length == 0) return;
  // The bit count also tells how many bytes wait in block: its byte value modulo 64.
  uint32_t index = (context->bits[0] >> 3) & 0x3F;
  // The shift loses the top three bits of length, and length >> 29 puts them into the high word
  // below. A length of 0x20000000 adds 0 here and 1 there.
  const uint32_t addBits = length << 3;
  context->bits[0] += addBits;
  // An unsigned sum smaller than what was added has wrapped, so a carry is due.
  if (context->bits[0] < addBits) ++context->bits[1];
  context->bits[1] += length >> 29;
  const uint32_t partLength = 64 - index;
  uint32_t i = 0;
  // With 60 bytes waiting and 70 arriving, 4 complete the block, the next 64 are hashed straight
  // from the input and 2 are kept at the start of block.
  if (length >= partLength) {
    std::memcpy(context->block + index, input, partLength);
    md5Transform(context->state, context->block);
    for (i = partLength; i + 63 < length; i += 64) md5Transform(context->state, input + i);
    index = 0;
  }
  // Fewer than 64 bytes are left here, and they fit behind index; when the input ended on a block
  // boundary the count is 0.
  std::memcpy(context->block + index, input + i, length - i);
}

void Md5_Final(Md5Context* context) {
  uint8_t count[8];
  // The count has to be saved before padding, because Md5_Update adds the padding to it as well.
  for (int i = 0; i < 8; ++i) count[i] = static_cast<uint8_t>(context->bits[i / 4] >> (8 * (i % 4)));
  static const uint8_t kPadding[64] = {0x80};
  const uint32_t index = (context->bits[0] >> 3) & 0x3F;
  // Pads to 56 bytes modulo 64, leaving room for the 8-byte count. With 55 bytes waiting 1 is
  // added, with 56 a full 64, so there is always room for the 0x80 byte.
  const uint32_t padLength = index < 56 ? 56 - index : 120 - index;
  Md5_Update(context, kPadding, padLength);
  // These eight bytes complete the block, so the last transform runs inside this call. The context
  // has then taken in its padding, so Md5_Init must come before another message.
  Md5_Update(context, count, 8);
  for (int i = 0; i < 16; ++i) context->digest[i] = static_cast<uint8_t>(context->state[i / 4] >> (8 * (i % 4)));
}

// ---------------------------------------------------------------- SHA-1

namespace {

// Five steps a loop with the registers renamed in place of moved; the
// message schedule is kept as a ring of its last 16 words.
#define SHA1_WORD(t) (w[(t) & 15] = rotl(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t) & 15], 1))
// word must be used exactly once, since SHA1_WORD stores into the ring as it computes. e receives
// the new value and becomes the next step's a, and b is rotated in place.
#define SHA1_STEP(f, k, a, b, c, d, e, word) \
  e += rotl(a, 5) + f(b, c, d) + (k) + (word); \
  b = rotl(b, 30);
#define SHA1_CH(b, c, d) ((b & c) | (~b & d))
#define SHA1_PARITY(b, c, d) (b ^ c ^ d)
#define SHA1_MAJ(b, c, d) ((b & c) | (b & d) | (c & d))
// Twenty steps in groups of five bring every register back to its own name, so the rounds can
// follow one another directly.
#define SHA1_ROUND(f, k, first, W)                  \
  for (int t = first; t < first + 20; t += 5) {     \
    SHA1_STEP(f, k, a, b, c, d, e, W(t))             \
    SHA1_STEP(f, k, e, a, b, c, d, W(t + 1))         \
    SHA1_STEP(f, k, d, e, a, b, c, W(t + 2))         \
    SHA1_STEP(f, k, c, d, e, a, b, W(t + 3))         \
    SHA1_STEP(f, k, b, c, d, e, a, W(t + 4))         \
  }

void sha1Transform(uint32_t state[5], const uint8_t block[64]) {
  // Step t needs the words 3, 8, 14 and 16 steps back, so sixteen slots are enough. Word 16 is
  // made from slots 13, 8, 2 and 0 and replaces slot 0, which later steps no longer need; the
  // steps must therefore run in order.
  uint32_t w[16];
  for (int t = 0; t < 16; ++t) w[t] = loadBE32(block + 4 * t);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
// The first sixteen steps use the block's own words; from step 16 on the ring has to be extended.
#define SHA1_FIRST_WORD(t) ((t) < 16 ? w[t] : SHA1_WORD(t))
  SHA1_ROUND(SHA1_CH, 0x5A827999u, 0, SHA1_FIRST_WORD)
  SHA1_ROUND(SHA1_PARITY, 0x6ED9EBA1u, 20, SHA1_WORD)
  SHA1_ROUND(SHA1_MAJ, 0x8F1BBCDCu, 40, SHA1_WORD)
  SHA1_ROUND(SHA1_PARITY, 0xCA62C1D6u, 60, SHA1_WORD)
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

void sha1ProcessBlock(Sha1Context* context) {
  sha1Transform(context->state, context->block);
  // The bytes stay in block, but an index of 0 lets the next ones overwrite them.
  context->blockIndex = 0;
}

void sha1PadMessage(Sha1Context* context) {
  // There is always a free byte, because Sha1_Update hashes a block as soon as it is full.
  context->block[context->blockIndex++] = 0x80;
  // The last 8 bytes belong to the length. With 55 message bytes the marker brings the index to 56
  // and one block is enough; with 56 it becomes 57, so this block is filled with zeros and the
  // length goes into another.
  if (context->blockIndex > 56) {
    while (context->blockIndex < 64) context->block[context->blockIndex++] = 0;
    sha1ProcessBlock(context);
  }
  while (context->blockIndex < 56) context->block[context->blockIndex++] = 0;
  // The bit length is stored high word first and high byte first, the opposite of MD5.
  const uint32_t high = context->lengthHigh, low = context->lengthLow;
  for (int i = 0; i < 4; ++i) {
    context->block[56 + i] = static_cast<uint8_t>(high >> (24 - 8 * i));
    context->block[60 + i] = static_cast<uint8_t>(low >> (24 - 8 * i));
  }
  sha1ProcessBlock(context);
}

}  // namespace

void Sha1_Init(Sha1Context* context) {
  // Also clears the computed and corrupted flags, so a context that failed can be used again after
  // this call.
  std::memset(context, 0, sizeof(*context));
  context->state[0] = 0x67452301u;
  context->state[1] = 0xEFCDAB89u;
  context->state[2] = 0x98BADCFEu;
  context->state[3] = 0x10325476u;
  context->state[4] = 0xC3D2E1F0u;
}

void Sha1_Update(Sha1Context* context, const void* bytes, uint32_t length) {
  if (length == 0) return;
  const auto* input = static_cast<const uint8_t*>(bytes);
  if (input == nullptr) return;
  // The padding is already in the state after Sha1_Final, so more data cannot be added; the flag
  // makes later updates do nothing and the next Sha1_Final return false.
  if (context->computed) context->corrupted = true;
  if (context->corrupted) return;
  // A message of 2^64 bits or more has no digest.
  const uint64_t bits = (uint64_t(context->lengthHigh) << 32) | context->lengthLow;
  const uint64_t total = bits + uint64_t(length) * 8;
  // The sum wraps only when the bit count passes 64 bits, and a wrapped sum is smaller than the
  // old count.
  if (total < bits) {
    context->corrupted = true;
    return;
  }
  context->lengthLow = uint32_t(total);
  context->lengthHigh = uint32_t(total >> 32);
  // Whole blocks are hashed where they stand; the rest fills the block.
  while (length > 0) {
    // Only possible while nothing is buffered, or the bytes would be hashed out of order.
    if (context->blockIndex == 0 && length >= 64) {
      sha1Transform(context->state, input);
      input += 64;
      length -= 64;
      continue;
    }
    // Takes what completes the block or what is left, whichever is less. With 60 buffered and 70
    // arriving, 4 go in here, 64 are hashed in place and 2 are buffered.
    const uint32_t n = std::min<uint32_t>(64 - uint32_t(context->blockIndex), length);
    std::memcpy(context->block + context->blockIndex, input, n);
    context->blockIndex += int32_t(n);
    input += n;
    length -= n;
    if (context->blockIndex == 64) sha1ProcessBlock(context);
  }
}

bool Sha1_Final(Sha1Context* context) {
  if (context->corrupted) return false;
  // Padding runs once, so a second call returns true and leaves the digest unchanged.
  if (!context->computed) {
    sha1PadMessage(context);
    // Wipes the last message bytes and the length; the state must stay, since Sha1_Digest reads
    // it.
    std::memset(context->block, 0, sizeof(context->block));
    context->lengthLow = 0;
    context->lengthHigh = 0;
    context->computed = true;
  }
  return true;
}

void Sha1_Digest(const Sha1Context* context, uint8_t out[20]) {
  // Writes each state word high byte first. The state is the digest only after Sha1_Final has
  // returned true.
  for (int i = 0; i < 20; ++i) out[i] = static_cast<uint8_t>(context->state[i / 4] >> (24 - 8 * (i % 4)));
}

// ---------------------------------------------------------------- MurmurHash3

uint32_t MurmurHash3(const void* bytes, uint32_t length, uint32_t seed) {
  const auto* data = static_cast<const uint8_t*>(bytes);
  constexpr uint32_t c1 = 0xCC9E2D51u, c2 = 0x1B873593u;
  uint32_t h = seed;
  const uint32_t blocks = length / 4;
  // Words are assembled from bytes low byte first, so the hash does not depend on the machine's
  // byte order or on the alignment of the data.
  for (uint32_t i = 0; i < blocks; ++i) {
    uint32_t k = loadLE32(data + 4 * i);
    k *= c1;
    k = rotl(k, 15);
    k *= c2;
    h ^= k;
    h = rotl(h, 13);
    h = h * 5 + 0xE6546B64u;
  }
  const uint8_t* tail = data + 4 * blocks;
  uint32_t k = 0;
  // The one to three bytes left over build a word from the top down by falling through: a length
  // of 7 enters at case 3 with bytes 4 to 6. They are mixed into h without the rotate and add of a
  // whole word.
  switch (length & 3) {
    case 3: k ^= uint32_t(tail[2]) << 16; [[fallthrough]];
    case 2: k ^= uint32_t(tail[1]) << 8; [[fallthrough]];
    case 1:
      k ^= tail[0];
      k *= c1;
      k = rotl(k, 15);
      k *= c2;
      h ^= k;
  }
  // Mixing in the length separates inputs that differ only in zero bytes at the end, since a tail
  // of zeros leaves h as it is.
  h ^= length;
  // The shifts and multiplications spread each input bit over the whole result, so the low bits
  // alone can serve as a table index.
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return h;
}

uint32_t String_Hash(const char* text) {
  if (text == nullptr) text = "";
  return MurmurHash3(text, static_cast<uint32_t>(std::strlen(text)), 0);
}

int String_Equal(const char* a, const char* b) {
  // The same pointer, two nulls included, is equal without reading the text. A null and a text are
  // never equal.
  if (a == b) return 1;
  if (a == nullptr || b == nullptr) return 0;
  return std::strcmp(a, b) == 0 ? 1 : 0;
}

void Digest_ToHex(const uint8_t* bytes, uint32_t count, char* out) {
  static const char kDigits[] = "0123456789abcdef";
  for (uint32_t i = 0; i < count; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  // out needs 2 * count + 1 bytes: 33 for an MD5 digest, 41 for SHA-1.
  out[2 * count] = '\0';
}

// ---------------------------------------------------------------- Base64

namespace {

// The order matters: a character's place is its value, and base64Value is the matching inverse.
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of one alphabet character, or -1 for anything else (also "=").
int base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

void Base64_Encode(char* destination, const void* source, uint32_t length) {
  const auto* in = static_cast<const uint8_t*>(source);
  char* out = destination;
  uint32_t i = 0;
  // Three bytes make four characters: "Man" becomes "TWFu". The destination needs four characters
  // for every three bytes or part of them, plus the terminator.
  for (; i + 2 < length; i += 3) {
    const uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
    *out++ = kBase64Alphabet[(v >> 18) & 63];
    *out++ = kBase64Alphabet[(v >> 12) & 63];
    *out++ = kBase64Alphabet[(v >> 6) & 63];
    *out++ = kBase64Alphabet[v & 63];
  }
  // One byte left gives two characters and two signs, two bytes give three and one: "M" becomes
  // "TQ==" and "Ma" becomes "TWE=".
  if (i < length) {
    const bool two = i + 1 < length;
    const uint32_t v = (uint32_t(in[i]) << 16) | (two ? uint32_t(in[i + 1]) << 8 : 0);
    *out++ = kBase64Alphabet[(v >> 18) & 63];
    *out++ = kBase64Alphabet[(v >> 12) & 63];
    *out++ = two ? kBase64Alphabet[(v >> 6) & 63] : '=';
    *out++ = '=';
  }
  *out = '\0';
}

uint32_t Base64_Decode(const char* text, uint32_t capacity, uint8_t* destination, bool zeroTerminate) {
  if (text == nullptr || destination == nullptr || capacity == 0) return 0;
  // One byte is held back for the terminator even when none is asked for, so a capacity of 4
  // yields at most 3 bytes.
  const uint32_t limit = capacity - 1;
  uint32_t written = 0;
  auto put = [&](uint8_t byte) {
    // Bytes beyond the limit are dropped, which matters when the limit falls inside a group of
    // three.
    if (written < limit) destination[written++] = byte;
  };
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  bool done = false;
  while (!done && written < limit) {
    int values[4];
    int got = 0;
    while (got < 4) {
      const int v = base64Value(*p);
      // Decoding ends at the first such character, spaces and line breaks included. p does not
      // move past it, so the text's terminating zero is never overrun.
      if (v < 0) {
        done = true;  // end of text, "=" or a character outside the alphabet
        break;
      }
      values[got++] = v;
      ++p;
    }
    // Each byte needs bits from two characters, so a single left-over character yields nothing.
    // "TWE=" gives the values 19, 22 and 4, which make the bytes 77 and 97, "Ma".
    if (got >= 2) put(static_cast<uint8_t>((values[0] << 2) | (values[1] >> 4)));
    if (got >= 3) put(static_cast<uint8_t>((values[1] << 4) | (values[2] >> 2)));
    if (got == 4) put(static_cast<uint8_t>((values[2] << 6) | values[3]));
  }
  // The terminator is not counted in the returned length.
  if (zeroTerminate && written < capacity) destination[written] = 0;
  return written;
}
