/*
 * Checks the colour conversions and matrix builders against Python's colorsys, GLM and values
 * worked out by hand. The HSV and merge tests use packed colours with red in the low byte, and
 * compare with colorsys one channel at a time. The builder and multiply tests compare all 16
 * floats in memory order with GLM's, so they pin the layout, handedness and depth range as well as
 * the numbers. Degenerate sizes are tested apart, where the builders must fall back to the
 * identity.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#define GLM_FORCE_CTOR_INIT
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "base/colour.h"
#include "base/matrix.h"
#include "reference_tools.h"

namespace {

TEST(Colour, ByteRecordsAndPacking) {
  // Both records get the same three arguments. The packed number follows the record's layout, so
  // the first argument ends up in the low byte for BGR and in the high byte for RGB.
  ColourBytes bgr, rgb;
  Colour_MakeBGR(&bgr, 0x11, 0x22, 0x33);
  Colour_MakeRGB(&rgb, 0x11, 0x22, 0x33);
  EXPECT_EQ(Colour_PackBytes(&bgr), 0x332211u) << "a BGR record packs to 0xBBGGRR";
  EXPECT_EQ(Colour_PackBytes(&rgb), 0x112233u);
}

TEST(Colour, HsvOfKnownColours) {
  struct Case {
    uint32_t colour;
    uint8_t h, s, v;
  };
  // Hue is scaled so that 360 degrees is 255. Black and grey have no hue or saturation, and both
  // are expected as 0.
  const Case kCases[] = {
      {0x0000FF, 0, 255, 255},    // red
      {0x00FF00, 85, 255, 255},   // green: 120 × 255 / 360 + 0.5 = 85.5
      {0xFF0000, 170, 255, 255},  // blue: 170.5 truncated
      {0xFF00FF, 213, 255, 255},  // magenta: 300°, 212.5 + 0.5 = 213
      {0x000000, 0, 0, 0},
      {0x808080, 0, 0, 128},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.colour);
    ColourHSV hsv;
    Colour_ToHSV(&hsv, c.colour);
    EXPECT_EQ(hsv.h, c.h);
    EXPECT_EQ(hsv.s, c.s);
    EXPECT_EQ(hsv.v, c.v);
  }
}

TEST(Colour, HsvRoundTripsAgainstPythonColorsys) {
  REQUIRE_TOOL("python3", "python3");
  // python3's colorsys converts the other way; compare our FromHSV with it
  // over a grid of byte triples.
  const std::string out = reftools::Run(
      "python3 -c \"import colorsys\n"
      "for h in range(0, 256, 17):\n"
      "  for s in range(0, 256, 51):\n"
      "    for v in range(0, 256, 85):\n"
      "      hh = (h * 360.0 / 255.0) % 360.0 / 360.0\n"
      "      r, g, b = colorsys.hsv_to_rgb(hh, s / 255.0, v / 255.0)\n"
      "      c = [min(255, int(x * 255 + 0.5)) for x in (r, g, b)]\n"
      "      print(h, s, v, c[0] | (c[1] << 8) | (c[2] << 16))\n\"");
  std::istringstream in(out);
  int h, s, v;
  uint32_t expected;
  int count = 0;
  while (in >> h >> s >> v >> expected) {
    const ColourHSV hsv{static_cast<uint8_t>(h), static_cast<uint8_t>(s), static_cast<uint8_t>(v)};
    const uint32_t actual = Colour_FromHSV(&hsv);
    for (int shift = 0; shift <= 16; shift += 8) {
      // Channels are compared separately because rounding may differ by one. On the whole number,
      // a difference of one in blue would look like 65536.
      const int diff = int((actual >> shift) & 0xFF) - int((expected >> shift) & 0xFF);
      ASSERT_LE(std::abs(diff), 1) << "h " << h << " s " << s << " v " << v << std::hex << " ours " << actual
                                   << " colorsys " << expected;
    }
    ++count;
  }
  // Without this check, a script that printed nothing would skip the loop and pass. The grid has
  // 16 hues, 6 saturations and 4 values, 384 lines in all.
  EXPECT_EQ(count, 16 * 6 * 4);
  // With saturation 0 the hue of 200 must have no effect: each channel is the value, 77 = 0x4D.
  const ColourHSV grey{200, 0, 77};
  EXPECT_EQ(Colour_FromHSV(&grey), 0x4D4D4Du);
}

TEST(Colour, MergeRoundsHalfToEvenAndStaysInRange) {
  // Halfway from 0 to 255 is 127.5, which goes to the even neighbour 128 = 0x80.
  EXPECT_EQ(Colour_Merge(0x000000, 0xFFFFFF, 0.5f), 0x808080u);
  EXPECT_EQ(Colour_Merge(0x000000, 0x030303, 0.5f), 0x020202u) << "1.5 rounds to 2";
  EXPECT_EQ(Colour_Merge(0x000000, 0x050505, 0.5f), 0x020202u) << "2.5 rounds to 2";
  EXPECT_EQ(Colour_Merge(0x0000FF, 0xFF0000, 0.0f), 0x0000FFu);
  EXPECT_EQ(Colour_Merge(0x0000FF, 0xFF0000, 1.0f), 0xFF0000u);
  // A weight of 2 would give 0 + 2 * 255 = 510 per channel, which has to be held at 255. The next
  // line goes the other way, to -255, held at 0.
  EXPECT_EQ(Colour_Merge(0x000000, 0xFFFFFF, 2.0f), 0xFFFFFFu) << "no spill into the next channel";
  EXPECT_EQ(Colour_Merge(0xFFFFFF, 0x000000, 2.0f), 0x000000u);
  // Converting NaN to an integer is undefined in C++, so this pins the result to black.
  EXPECT_EQ(Colour_Merge(0x102030, 0x405060, NAN), 0x000000u);
}

// Our matrices are the transposes of GLM's (row vectors on the left), which
// puts the same numbers at the same memory offsets.
void expectSameMatrix(const float* ours, const glm::mat4& theirs, const char* what) {
  const float* t = glm::value_ptr(theirs);
  for (int i = 0; i < 16; ++i) {
    // Elements up to 1 in size get an absolute tolerance of 4e-6, larger ones a relative one: an
    // element of 100 may differ by 4e-4.
    const float tolerance = 4e-6f * std::fmax(1.0f, std::fabs(t[i]));
    EXPECT_NEAR(ours[i], t[i], tolerance) << what << " element " << i;
  }
}

TEST(Matrix, BuildersMatchGlm) {
  struct View {
    Vector3 eye, target, up;
  };
  // In the second and third views the up vector is neither of unit length nor at right angles to
  // the line of sight, so Matrix_LookAt has to correct it.
  const View kViews[] = {
      {{0, 0, -10}, {0, 0, 0}, {0, 1, 0}},
      {{3, 4, 5}, {-1, 2, 0.5f}, {0, 0, 2}},
      {{100, -50, 20}, {0, 0, 0}, {0.3f, 1, 0.1f}},
  };
  for (const View& v : kViews) {
    float m[16];
    Matrix_LookAt(m, &v.eye, &v.target, &v.up);
    expectSameMatrix(m, glm::lookAtLH(glm::vec3(v.eye.x, v.eye.y, v.eye.z), glm::vec3(v.target.x, v.target.y, v.target.z),
                                      glm::vec3(v.up.x, v.up.y, v.up.z)),
                     "look-at");
  }
  // Each row is width, height, near and far. The builders take full sizes while GLM takes edges,
  // so 640 becomes -320 to 320.
  const float kSizes[][4] = {{640, 480, 1, 32000}, {1920, 1080, -100, 100}, {3, 7, 0.5f, 2}};
  for (const auto& s : kSizes) {
    float m[16];
    Matrix_Ortho(m, s[0], s[1], s[2], s[3]);
    expectSameMatrix(m, glm::orthoLH_ZO(-s[0] / 2, s[0] / 2, -s[1] / 2, s[1] / 2, s[2], s[3]), "ortho");
    Matrix_Perspective(m, s[0], s[1], s[2], s[3]);
    expectSameMatrix(m, glm::frustumLH_ZO(-s[0] / 2, s[0] / 2, -s[1] / 2, s[1] / 2, s[2], s[3]), "perspective");
    Matrix_PerspectiveFov(m, 1.1f, s[0] / s[1], s[2], s[3]);
    expectSameMatrix(m, glm::perspectiveLH_ZO(1.1f, s[0] / s[1], s[2], s[3]), "perspective fov");
  }
  for (float angle : {0.0f, 30.0f, 90.0f, -135.5f, 720.25f}) {
    SCOPED_TRACE(angle);
    const float radians = angle * 0.017453292f;
    float m[16];
    // The axis rotations turn the other way from GLM's (and from RotationAxis).
    Matrix_RotationX(m, angle);
    expectSameMatrix(m, glm::rotate(glm::mat4(1.0f), -radians, glm::vec3(1, 0, 0)), "rotation x");
    Matrix_RotationY(m, angle);
    expectSameMatrix(m, glm::rotate(glm::mat4(1.0f), -radians, glm::vec3(0, 1, 0)), "rotation y");
    Matrix_RotationZ(m, angle);
    expectSameMatrix(m, glm::rotate(glm::mat4(1.0f), -radians, glm::vec3(0, 0, 1)), "rotation z");
    // This vector has length 3, hence the thirds expected below. It is declared inside the loop
    // because the call overwrites it, and each angle should start from an axis that is not yet
    // normalised.
    Vector3 axis{1, 2, -2};
    Matrix_RotationAxis(m, &axis, angle);
    EXPECT_NEAR(axis.x, 1.0f / 3, 1e-6f) << "the axis is normalised in place";
    EXPECT_NEAR(axis.z, -2.0f / 3, 1e-6f);
    expectSameMatrix(m, glm::rotate(glm::mat4(1.0f), radians, glm::vec3(1, 2, -2)), "rotation axis");
  }
}

TEST(Matrix, MultiplyAppliesTheFirstMatrixFirst) {
  float a[16], b[16], out[16];
  Matrix_RotationZ(a, 37);
  Matrix_PerspectiveFov(b, 0.8f, 1.5f, 1, 50);
  b[12] = 3;  // some translation too
  Matrix_Multiply(out, a, b);
  // Made before the in-place call overwrites a, so ga still holds the original there. With row
  // vectors v * a * b applies a first; in GLM's column form the same product is gb * ga.
  const glm::mat4 ga = glm::make_mat4(a), gb = glm::make_mat4(b);
  expectSameMatrix(out, gb * ga, "multiply");
  Matrix_Multiply(a, a, b);  // output aliasing an input
  expectSameMatrix(a, gb * ga, "multiply in place");
}

TEST(Matrix, DegenerateInputGivesTheIdentity) {
  float identity[16];
  Matrix_SetIdentity(identity);
  // Zero width, zero height, and near equal to far: each would make a builder divide by zero.
  const float kBad[][4] = {{0, 480, 1, 100}, {640, 0, 1, 100}, {640, 480, 5, 5}};
  for (const auto& s : kBad) {
    float m[16];
    // The 9s make sure the identity was really written, not left over from an earlier call.
    std::fill(m, m + 16, 9.0f);
    Matrix_Ortho(m, s[0], s[1], s[2], s[3]);
    EXPECT_TRUE(std::equal(m, m + 16, identity));
    std::fill(m, m + 16, 9.0f);
    Matrix_Perspective(m, s[0], s[1], s[2], s[3]);
    EXPECT_TRUE(std::equal(m, m + 16, identity));
    std::fill(m, m + 16, 9.0f);
    // Carries the same three faults over to this builder: width 0 becomes an angle of 0, height 0
    // an aspect of 0 / 480 = 0, and the last row keeps near equal to far.
    Matrix_PerspectiveFov(m, s[0] == 0 ? 0.0f : 1.0f, s[1] / 480, s[2], s[3]);
    EXPECT_TRUE(std::equal(m, m + 16, identity));
  }
  // Z by 90 degrees takes the row vector (1, 0, 0) to (0, -1, 0).
  float z[16];
  Matrix_RotationZ(z, 90);
  // The cosine of 90 degrees in radians is not exactly 0 in floating point, hence the small
  // tolerance.
  EXPECT_NEAR(z[0], 0, 1e-7f);
  EXPECT_FLOAT_EQ(z[1], -1);
  EXPECT_FLOAT_EQ(z[2], 0);
}

}  // namespace
