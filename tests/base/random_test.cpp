/*
 * Checks the seeded generator behind the Random_ functions against a Python transcription of the
 * same algorithm. The comparing tests have pythonSequences write the script to a temporary folder
 * and run it once, then match its numbers with Random_Next draw by draw. Generator state and the
 * choice of mask are global, so each test seeds before it draws, and the test that turns the old
 * mask on turns it off again.
 */
#include "base/random.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "reference_tools.h"

namespace {

// WELL512a as published (Lomont's public-domain form) with the seed fill of
// our generator, run by python3 as a second, independent transcription.
const char* kPythonWell = R"PY(
import sys
M32 = 0xFFFFFFFF
def seeded(seed):
    x = seed & M32
    s = []
    for _ in range(16):
        v = (x * 214013 + 2531011) & M32
        if v & 0x80000000: v -= 1 << 32
        x = (v >> 16) & 0x7FFFFFFF
        s.append(x)
    return s
def run(seed, mask, count, switch_at):
    s = seeded(seed); i = 0; out = []
    for n in range(count):
        m = 0xDA442D20 if n >= switch_at else mask
        a = s[i]; c = s[(i + 13) & 15]
        b = (a ^ c ^ (a << 16) ^ (c << 15)) & M32
        c = s[(i + 9) & 15]; c ^= c >> 11
        a = s[i] = (b ^ c) & M32
        d = (a ^ ((a << 5) & m)) & M32
        i = (i + 15) & 15
        a = s[i]
        s[i] = (a ^ b ^ d ^ (a << 2) ^ (b << 18) ^ (c << 28)) & M32
        out.append(s[i])
    return out
count, switch_at = int(sys.argv[1]), int(sys.argv[2])
for seed in sys.argv[3:]:
    print(" ".join(str(v) for v in run(int(seed), 0xDA442D24, count, switch_at)))
)PY";

// One line of `count` outputs per seed, from one python3 run.
std::vector<std::vector<uint32_t>> pythonSequences(const std::vector<int32_t>& seeds, int count, int switchAt) {
  reftools::TempDir dir;
  const std::string script = dir.File("well.py");
  reftools::WriteFile(script, kPythonWell, std::char_traits<char>::length(kPythonWell));
  // The script reads the count and the switch position as its first two arguments and treats
  // whatever follows as seeds, so the order matters.
  std::string command = "python3 " + script + " " + std::to_string(count) + " " + std::to_string(switchAt);
  for (int32_t seed : seeds) command += " " + std::to_string(seed);
  std::istringstream lines(reftools::Run(command));
  std::vector<std::vector<uint32_t>> sequences;
  std::string line;
  // When python3 fails and prints nothing, the result is empty, so callers check the number of
  // sequences before they index into it.
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::vector<uint32_t> values;
    uint64_t v;
    while (in >> v) values.push_back(static_cast<uint32_t>(v));
    sequences.push_back(values);
  }
  return sequences;
}

TEST(Random, SeedFillMatchesTheWorkedExample) {
  Random_Seed(0);
  // The index starts at 99 so that reading back 0 proves Random_GetState wrote it.
  uint32_t words[16], index = 99;
  Random_GetState(words, &index);
  // Each word is bits 16 to 30 of x * 214013 + 2531011. Seed 0 gives 2531011 >> 16 = 38, and x =
  // 38 then gives 10663505 >> 16 = 162.
  EXPECT_EQ(words[0], 38u);
  EXPECT_EQ(words[1], 162u);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(Random_GetSeed(), 0);
}

TEST(Random, SequencesMatchThePublishedAlgorithm) {
  REQUIRE_TOOL("python3", "python3");
  Random_UseOldVersion(false);
  const std::vector<int32_t> seeds = {0, 1, -1, 2101988, 123456789, INT32_MIN};
  // A switch position of 1 << 30 lies far beyond 600 draws, so the script keeps its first mask
  // throughout.
  const auto sequences = pythonSequences(seeds, 600, 1 << 30);
  ASSERT_EQ(sequences.size(), seeds.size());
  for (size_t k = 0; k < seeds.size(); ++k) {
    const int32_t seed = seeds[k];
    SCOPED_TRACE(seed);
    const std::vector<uint32_t>& expected = sequences[k];
    ASSERT_EQ(expected.size(), 600u);
    EXPECT_EQ(Random_Seed(seed), seed);
    std::vector<uint32_t> actual;
    for (int i = 0; i < 600; ++i) actual.push_back(Random_Next());
    EXPECT_EQ(actual, expected);
  }
}

// The two masks differ only in bit 2, which (a << 5) never sets: switching
// masks mid-sequence follows the published algorithm under either mask and
// yields the very same numbers. Pinned so that nobody "fixes" the old mode
// into a different generator.
TEST(Random, OldMaskFollowsThePublishedAlgorithmToo) {
  REQUIRE_TOOL("python3", "python3");
  const auto sequences = pythonSequences({77}, 100, 40);
  ASSERT_EQ(sequences.size(), 1u);
  const std::vector<uint32_t>& expected = sequences[0];
  Random_UseOldVersion(false);
  Random_Seed(77);
  std::vector<uint32_t> actual;
  for (int i = 0; i < 100; ++i) {
    // The switch comes before draw 40 is made, matching the script's n >= switch_at.
    if (i == 40) Random_UseOldVersion(true);
    actual.push_back(Random_Next());
  }
  Random_UseOldVersion(false);
  EXPECT_EQ(actual, expected);
}

TEST(Random, SameSeedReplaysAndDerivedDrawsStayInRange) {
  Random_Seed(4242);
  std::vector<uint32_t> first;
  for (int i = 0; i < 50; ++i) first.push_back(Random_Next());
  Random_Seed(4242);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(Random_Next(), first[i]) << i;

  Random_Seed(9);
  for (int i = 0; i < 2000; ++i) {
    // The magnitude of INT32_MIN is 2^31, which does not fit in int32_t, so the results and the
    // bound below are 64-bit.
    const int64_t a = Random_Int(7), b = Random_Int(-7), c = Random_Int(INT32_MIN);
    ASSERT_GE(a, 0);
    ASSERT_LT(a, 7);
    ASSERT_GE(b, 0);
    ASSERT_LT(b, 7);
    ASSERT_GE(c, 0);
    ASSERT_LT(c, int64_t(1) << 31);
    const double r = Random_Real(1.0);
    ASSERT_GE(r, 0.0);
    ASSERT_LT(r, 1.0);
  }
  // Random_Int is the raw draw modulo |n|; Random_Real scales it by 2^-32.
  Random_Seed(5);
  const uint32_t raw = Random_Next();
  Random_Seed(5);
  EXPECT_EQ(Random_Int(-1000), int64_t(raw % 1000u));
  Random_Seed(5);
  // Exact comparison works here: dividing a 32-bit draw by 2^32 changes just the exponent, and the
  // product with 10 needs fewer than the 53 bits a double holds.
  EXPECT_EQ(Random_Real(10.0), raw / 4294967296.0 * 10.0);
}

}  // namespace
