/*
 * Keeps one global generator state: sixteen words, an index, a mixing mask and the last seed.
 * Random_Seed fills the words, Random_Next changes two of them per draw, and the integer and real
 * forms each scale one such draw. Drawing or copying the state first seeds with 0 if nobody has
 * seeded yet.
 */
#include "base/random.h"

namespace {

constexpr uint32_t kMask = 0xDA442D24u;
constexpr uint32_t kOldMask = 0xDA442D20u;

struct RandomState {
  uint32_t words[16];
  uint32_t index;
  uint32_t mask;
  int32_t seed;
};

// The mask is set here and not in Random_Seed, so a choice of version survives reseeding.
RandomState s_random = [] {
  RandomState state{};
  state.mask = kMask;
  return state;
}();

// Seeding with 0 before the program's entry: done on first use so no other
// static initialiser can see an unseeded state.
bool s_seeded = false;

void ensureSeeded() {
  if (!s_seeded) Random_Seed(0);
}

}  // namespace

int32_t Random_Seed(int32_t seed) {
  s_seeded = true;
  s_random.seed = seed;
  uint32_t x = static_cast<uint32_t>(seed);
  for (uint32_t& word : s_random.words) {
    // The recurrence wraps in 32 bits, then shifts right with the sign.
    const int32_t stepped = static_cast<int32_t>(x * 214013u + 2531011u);
    // Seed 0 gives 2531011 >> 16 = 38 as the first word, and 38 then gives 162. The mask clears
    // the sign bit that a negative value keeps through the shift.
    x = static_cast<uint32_t>(stepped >> 16) & 0x7FFFFFFFu;
    word = x;
  }
  s_random.index = 0;
  return seed;
}

int32_t Random_GetSeed() { return s_random.seed; }

void Random_UseOldVersion(bool oldVersion) { s_random.mask = oldVersion ? kOldMask : kMask; }

uint32_t Random_Next() {
  ensureSeeded();
  uint32_t* s = s_random.words;
  uint32_t i = s_random.index;
  uint32_t a = s[i];
  uint32_t c = s[(i + 13) & 15];
  const uint32_t b = a ^ c ^ (a << 16) ^ (c << 15);
  c = s[(i + 9) & 15];
  c ^= c >> 11;
  s[i] = b ^ c;
  a = s[i];
  const uint32_t d = a ^ ((a << 5) & s_random.mask);
  // Adding 15 modulo 16 steps the index back by one, from 0 to 15.
  i = (i + 15) & 15;
  a = s[i];
  s[i] = a ^ b ^ d ^ (a << 2) ^ (b << 18) ^ (c << 28);
  s_random.index = i;
  return s[i];
}

int64_t Random_Int(int32_t n) {
  const uint32_t r = Random_Next();
  // Negating as unsigned keeps the lowest int32_t in range: it becomes 2147483648.
  const uint32_t range = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
  if (range == 0) [[unlikely]]
    return 0;
  return static_cast<int64_t>(r % range);
}

double Random_Real(double x) { return static_cast<double>(Random_Next()) * (1.0 / 4294967296.0) * x; }

void Random_GetState(uint32_t words[16], uint32_t* index) {
  ensureSeeded();
  for (int i = 0; i < 16; ++i) words[i] = s_random.words[i];
  *index = s_random.index;
}
