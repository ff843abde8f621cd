/*
 * Checks the digest, CRC, hash and Base64 functions against answers computed elsewhere:
 * command-line tools, Python's standard modules, a bit-at-a-time CRC and tables of fixed vectors.
 * Most tests that call a tool share one list of byte strings. For Python, the list is written to
 * numbered files, one process prints a line per input, and the test reads those lines back while
 * looping over the same list, so both sides must keep the same order. The remaining tests pin edge
 * cases by hand: empty or null input, use after finishing, and output capacity.
 */
#include "base/checksums.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "reference_tools.h"

namespace {

// Inputs around the 55/56/63/64-byte padding edges, plus larger ones.
std::vector<std::vector<uint8_t>> digestInputs() {
  std::vector<std::vector<uint8_t>> inputs;
  for (size_t n : {0, 1, 3, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000, 100000}) {
    std::vector<uint8_t> bytes(n);
    // Mixing in n gives inputs of different lengths different first bytes (7 for n = 1, 21 for n =
    // 3). The i >> 3 term keeps a long input from repeating every 256 bytes, which i * 131 alone
    // would do once cut to a byte.
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>((i * 131 + n * 7) ^ (i >> 3));
    inputs.push_back(bytes);
  }
  const char* abc = "abc";
  // The end pointer leaves out the terminating zero, so this is a second three-byte input.
  inputs.emplace_back(abc, abc + 3);
  return inputs;
}

// Runs `perLine` (python, with `data` bound to each input's bytes) over all
// inputs in one python3 process; one output line per input.
std::string pythonOverInputs(const std::vector<std::vector<uint8_t>>& inputs, const std::string& perLine) {
  reftools::TempDir dir;
  for (size_t i = 0; i < inputs.size(); ++i)
    reftools::WriteFile(dir.File("in" + std::to_string(i)), inputs[i].data(), inputs[i].size());
  // perLine lands inside the loop body at four spaces, so it has to be a single statement that
  // prints exactly one line. An extra or missing line would pair each later input with the wrong
  // answer.
  const std::string script = "import base64, sys, zlib\n"
                             "for i in range(" + std::to_string(inputs.size()) + "):\n"
                             "    data = open(sys.argv[1] + '/in' + str(i), 'rb').read()\n"
                             "    " + perLine + "\n";
  reftools::WriteFile(dir.File("run.py"), script.data(), script.size());
  return reftools::Run("python3 " + dir.File("run.py") + " " + dir.Path());
}

// split must not exceed bytes.size(), or the second length wraps round to a huge number.
std::string md5Hex(const std::vector<uint8_t>& bytes, size_t split) {
  Md5Context context;
  Md5_Init(&context);
  // Two updates at an arbitrary split must give the one-shot digest.
  Md5_Update(&context, bytes.data(), static_cast<uint32_t>(split));
  Md5_Update(&context, bytes.data() + split, static_cast<uint32_t>(bytes.size() - split));
  Md5_Final(&context);
  // 16 digest bytes make 32 hex digits, plus the terminator that the conversion to std::string
  // relies on.
  char hex[33];
  Digest_ToHex(context.digest, 16, hex);
  return hex;
}

std::string sha1Hex(const std::vector<uint8_t>& bytes, size_t split) {
  Sha1Context context;
  Sha1_Init(&context);
  Sha1_Update(&context, bytes.data(), static_cast<uint32_t>(split));
  Sha1_Update(&context, bytes.data() + split, static_cast<uint32_t>(bytes.size() - split));
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
  // used in a function that returns a string.
  EXPECT_TRUE(Sha1_Final(&context));
  uint8_t digest[20];
  Sha1_Digest(&context, digest);
  char hex[41];
  Digest_ToHex(digest, 20, hex);
  return hex;
}

TEST(Checksums, DigestsMatchMd5sumAndSha1sum) {
  REQUIRE_TOOL("md5sum", "coreutils");
  REQUIRE_TOOL("sha1sum", "coreutils");
  reftools::TempDir dir;
  const std::string file = dir.File("input");
  for (const auto& bytes : digestInputs()) {
    SCOPED_TRACE(bytes.size());
    reftools::WriteFile(file, bytes.data(), bytes.size());
    // Both tools print the hex digest first and the file name after it, so the first 32 or 40
    // characters are the digest.
    const std::string md5 = reftools::Run("md5sum " + file).substr(0, 32);
    const std::string sha1 = reftools::Run("sha1sum " + file).substr(0, 40);
    // Splits inside the first block and off the block grid reach both the
    // buffered and the whole-block paths.
    for (size_t split : {size_t(0), std::min<size_t>(1, bytes.size()), std::min<size_t>(63, bytes.size()),
                         bytes.size() / 3, bytes.size()}) {
      // For 1000 bytes the splits are 0, 1, 63, 333 and 1000; for the empty input all five are 0.
      // The std::min calls keep short inputs within the limit the helpers need.
      EXPECT_EQ(md5Hex(bytes, split), md5);
      EXPECT_EQ(sha1Hex(bytes, split), sha1);
    }
  }
}

TEST(Checksums, Sha1RefusesInputAfterFinal) {
  Sha1Context context;
  Sha1_Init(&context);
  Sha1_Update(&context, "abc", 3);
  ASSERT_TRUE(Sha1_Final(&context));
  uint8_t before[20], after[20];
  Sha1_Digest(&context, before);
  Sha1_Update(&context, "d", 0);  // length 0 does nothing
  EXPECT_TRUE(Sha1_Final(&context));
  // The refusal is observed through the next Sha1_Final, which turns false. The digest read
  // afterwards must still be that of "abc".
  Sha1_Update(&context, "d", 1);
  EXPECT_FALSE(Sha1_Final(&context));
  Sha1_Digest(&context, after);
  EXPECT_EQ(0, std::memcmp(before, after, 20)) << "the digest must not change after Final";
}

TEST(Checksums, Crc32IsTheUninvertedCrcOfPythonZlib) {
  EXPECT_EQ(Crc32_Bytes("", 0), 0xFFFFFFFFu);
  // The usual CRC-32 of these nine digits is 0xCBF43926. Without the closing inversion it is
  // 0xCBF43926 ^ 0xFFFFFFFF = 0x340BC6D9, and empty input leaves the starting value 0xFFFFFFFF.
  EXPECT_EQ(Crc32_Bytes("123456789", 9), 0x340BC6D9u);
  EXPECT_EQ(Crc32_String(nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(Crc32_String("123456789"), 0x340BC6D9u);
  REQUIRE_TOOL("python3", "python3");
  const auto inputs = digestInputs();
  std::istringstream out(pythonOverInputs(inputs, "print(zlib.crc32(data) ^ 0xFFFFFFFF)"));
  for (const auto& bytes : inputs) {
    SCOPED_TRACE(bytes.size());
    uint64_t expected = 0;
    ASSERT_TRUE(out >> expected);
    EXPECT_EQ(Crc32_Bytes(bytes.data(), static_cast<uint32_t>(bytes.size())), expected);
  }
}

// Long inputs take the folding path (whole 16-byte blocks, then the table for
// the rest): every length across the 64-byte threshold and past several
// folding steps, at every alignment, against the bit-at-a-time definition;
// and the eight-byte form.
TEST(Checksums, Crc32OfEveryLengthAndAlignmentIsTheBitwiseCrc) {
  std::vector<uint8_t> bytes(700);
  uint32_t seed = 12345;
  // The bytes come from bits 16 to 23 because the low bits of such a generator repeat after short
  // periods. The fixed seed makes a failure repeatable.
  for (uint8_t& b : bytes) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
  // Takes bits lowest first with the reflected polynomial, and leaves out the final inversion to
  // agree with Crc32_Bytes.
  const auto bitwise = [](const uint8_t* p, uint32_t n) {
    uint32_t crc = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < n; ++i) {
      crc ^= p[i];
      for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return crc;
  };
  int wrong = 0;
  for (uint32_t offset = 0; offset < 16; ++offset) {
    // Offset 0 tries all lengths from 0 to 700. The other offsets step by 7, which still meets
    // every remainder modulo 16, since 7 and 16 share no factor.
    for (uint32_t length = 0; length + offset <= bytes.size(); length += offset == 0 ? 1 : 7) {
      // ++wrong runs only after a mismatch. The counter is shared by all the loops below, so at
      // most five failures are printed in the whole test while the total goes on counting.
      if (Crc32_Bytes(bytes.data() + offset, length) != bitwise(bytes.data() + offset, length) && ++wrong <= 5) {
        ADD_FAILURE() << "offset " << offset << ", length " << length;
      }
    }
  }
  // The eight-byte step the map keys take, at every alignment.
  for (uint32_t offset = 0; offset + 8 <= bytes.size(); ++offset) {
    if (Crc32_Bytes8(bytes.data() + offset) != bitwise(bytes.data() + offset, 8) && ++wrong <= 5) {
      ADD_FAILURE() << "eight bytes at offset " << offset;
    }
  }
  // Numbers as map keys hold them: whole numbers below 2^21 have a low word
  // of 0, the others around them do not; and every high word byte value
  // with a low word of 0 or 1.
  std::vector<double> numbers = {0.0, -0.0, 1.0, -1.0, 0.5, 99.0, 1e6, 2097151.0, 2097152.0, 2097153.0,
                                 -2097152.0, 4294967296.0, 1e300, -1e-300};
  for (int n = 0; n < 5000; n += 7) numbers.push_back(double(n));
  for (const double d : numbers) {
    uint8_t key[8];
    std::memcpy(key, &d, 8);
    if (Crc32_Bytes8(key) != bitwise(key, 8) && ++wrong <= 5) ADD_FAILURE() << "the number " << d;
  }
  for (uint32_t b = 0; b < 256; ++b) {
    for (const uint32_t low : {0u, 1u}) {
      for (int place = 0; place < 4; ++place) {
        // Shifts bind tighter than the |, so a second byte of 1 is set beside b: place 0 gives b |
        // 0x01000000, place 1 gives b << 8 | 0x00010000. The high word is therefore nonzero even
        // when b is 0.
        const uint32_t high = b << (8 * place) | 0x01000000u >> (8 * place);
        uint8_t key[8];
        std::memcpy(key, &low, 4);
        std::memcpy(key + 4, &high, 4);
        if (Crc32_Bytes8(key) != bitwise(key, 8) && ++wrong <= 5) {
          ADD_FAILURE() << "low word " << low << ", high word " << high;
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(Checksums, MurmurHash3MatchesPublishedVectors) {
  // The length is stored because several vectors contain zero bytes, which strlen would stop at.
  struct Case {
    const char* bytes;
    uint32_t length;
    uint32_t seed;
    uint32_t hash;
  };
  const Case kCases[] = {
      {"", 0, 0, 0},
      {"", 0, 1, 0x514E28B7u},
      {"", 0, 0xFFFFFFFFu, 0x81F16F39u},
      {"\xFF\xFF\xFF\xFF", 4, 0, 0x76293B50u},
      {"\x21\x43\x65\x87", 4, 0, 0xF55B516Bu},
      {"\x21\x43\x65\x87", 4, 0x5082EDEEu, 0x2362F9DEu},
      {"\x21\x43\x65", 3, 0, 0x7E4A8634u},
      {"\x21\x43", 2, 0, 0xA0F7B07Au},
      {"\x21", 1, 0, 0x72661CF4u},
      {"\0\0\0\0", 4, 0, 0x2362F9DEu},
      {"\0\0\0", 3, 0, 0x85F0B427u},
      {"\0\0", 2, 0, 0x30F4C306u},
      {"\0", 1, 0, 0x514E28B7u},
      {"aaaa", 4, 0x9747B28Cu, 0x5A97808Au},
      {"abc", 3, 0x9747B28Cu, 0xC84A62DDu},
      {"Hello, world!", 13, 0x9747B28Cu, 0x24884CBAu},
      {"The quick brown fox jumps over the lazy dog", 43, 0x9747B28Cu, 0x2FA826CDu},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(reftools::Hex(reinterpret_cast<const uint8_t*>(c.bytes), c.length) + " seed " + std::to_string(c.seed));
    EXPECT_EQ(MurmurHash3(c.bytes, c.length, c.seed), c.hash);
  }
  EXPECT_EQ(String_Hash(""), 0u);
  EXPECT_EQ(String_Hash("abc"), MurmurHash3("abc", 3, 0));
  EXPECT_EQ(String_Equal("abc", "abc"), 1);
  EXPECT_EQ(String_Equal("abc", "abd"), 0);
  EXPECT_EQ(String_Equal("abc", "ab"), 0);
}

TEST(Checksums, Base64MatchesPython) {
  REQUIRE_TOOL("python3", "python3");
  const auto inputs = digestInputs();
  // Empty data encodes to an empty line, which >> would skip, taking the next input's text
  // instead. The '-' holds its place and is not in the standard Base64 alphabet.
  std::istringstream out(pythonOverInputs(inputs, "print(base64.b64encode(data).decode() or '-')"));
  for (const auto& bytes : inputs) {
    SCOPED_TRACE(bytes.size());
    std::string expected;
    ASSERT_TRUE(out >> expected);
    if (expected == "-") expected.clear();
    // Each started group of three bytes needs four characters, plus a terminator. One byte gives 1
    // * 4 / 3 + 4 = 5, exactly the 4 + 1 needed.
    std::vector<char> text(bytes.size() * 4 / 3 + 4);
    Base64_Encode(text.data(), bytes.data(), static_cast<uint32_t>(bytes.size()));
    ASSERT_EQ(std::string(text.data()), expected);

    // The 0xEE fill makes the terminator check below meaningful: a zero at decoded[n] must have
    // been written by the decoder.
    std::vector<uint8_t> decoded(expected.size() * 3 / 4 + 4, 0xEE);
    const uint32_t n = Base64_Decode(expected.c_str(), static_cast<uint32_t>(decoded.size()), decoded.data(), true);
    ASSERT_EQ(n, bytes.size());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), decoded.begin()));
    EXPECT_EQ(decoded[n], 0) << "zero terminator";
  }
}

TEST(Checksums, Base64DecodeStopsAndRespectsCapacity) {
  struct Case {
    const char* name;
    const char* text;
    uint32_t capacity;
    std::string bytes;
  };
  // "YWJj" is "abc". A tail of two characters carries 12 bits, enough for one byte, and three
  // carry 18, enough for two; a lone one has just 6 bits and yields none.
  const Case kCases[] = {
      {"stops at a character outside the alphabet", "YWJj*ZGVm", 32, "abc"},
      {"stops at padding", "YQ==YWJj", 32, "a"},
      {"two-character tail gives one byte", "YWJjZA", 32, "abcd"},
      {"three-character tail gives two bytes", "YWJjZGU", 32, "abcde"},
      {"a lone character gives nothing", "YWJjZ", 32, "abc"},
      {"at most capacity - 1 bytes", "YWJjZGVm", 4, "abc"},
      {"line breaks end the text", "YWJj\nZGVm", 32, "abc"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Larger than the biggest capacity in the table, 32, so out[c.capacity] is a valid guard byte.
    uint8_t out[40];
    std::memset(out, 0xEE, sizeof(out));
    const uint32_t n = Base64_Decode(c.text, c.capacity, out, true);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), c.bytes);
    EXPECT_EQ(out[n], 0);
    EXPECT_EQ(out[c.capacity], 0xEE) << "wrote past the capacity";
  }
}

}  // namespace
