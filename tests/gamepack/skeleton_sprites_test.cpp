// Skeleton [sprite] sections: the kind-2 payload's header words and layout,
// and the refusals of a section missing its parts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bad_source.h"
#include "gamepack/sprites.h"

namespace gamepack {
namespace {

const std::string kJson = std::string(QB_SOURCE_DIR) + "/tests/games/skeleton/two_bones.json";
const std::string kAtlas = std::string(QB_SOURCE_DIR) + "/tests/games/skeleton/two_bones.atlas";

TEST(SkeletonSpriteSections, PayloadHoldsTheLengthsPageSizeAndScrambledTexts) {
  const Bytes png = {0x89, 'P', 'N', 'G'};
  const Bytes p = SkeletonPayload("{}", "a\n", png, 64, 32);
  ASSERT_EQ(p.size(), 24u + 2 + 2 + 4);
  uint32_t w[6];
  std::memcpy(w, p.data(), sizeof w);
  EXPECT_EQ(w[0], 0u);
  EXPECT_EQ(w[1], 2u);
  EXPECT_EQ(w[2], 2u);
  EXPECT_EQ(w[3], 4u);
  EXPECT_EQ(w[4], 64u);
  EXPECT_EQ(w[5], 32u);
  // Each text starts from the seed 0x71: '{' + 0x71, then + 0x71 × 0x72.
  EXPECT_EQ(p[24], uint8_t('{' + 0x71));
  EXPECT_EQ(p[25], uint8_t('}' + uint8_t(0x71 * 0x72)));
  EXPECT_EQ(p[26], uint8_t('a' + 0x71));
  // The PNG goes in as it is.
  EXPECT_EQ(Bytes(p.end() - 4, p.end()), png);
}

TEST(SkeletonSpriteSections, SectionsMissingAPartAreRefused) {
  const std::string json = "json \"" + kJson + "\"\n", atlas = "atlas \"" + kAtlas + "\"\n";
  const struct {
    std::string source;
    const char* message;
  } kBad[] = {
      {"[sprite s]\n" + json + atlas, "a skeleton [sprite] needs 'json', 'atlas' and 'page'"},
      {"[sprite s]\n" + json + "page 8 8\n", "a skeleton [sprite] needs 'json', 'atlas' and 'page'"},
      {"[sprite s]\n" + json + atlas + "page_rect 0 0 1 1 0xFFFFFFFF\n", "'page_rect' needs 'page W H' first"},
      {"[sprite s]\njson \"no/such/file.json\"\n", "cannot read data file"},
  };
  for (const auto& c : kBad) ExpectRefused(c.source.c_str(), c.message);
}

}  // namespace
}  // namespace gamepack
