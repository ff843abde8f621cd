/*
 * Checks that StartPath places an instance on a path and PathStep moves it along by the path
 * speed, with the position kept as a fraction of the length. The fixture refills the shared path
 * table before each test. A separate test covers how AddMotion sums speed vectors.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "world/instance.h"
#include "world/path.h"

namespace {

class PathFollowingTest : public testing::Test {
 protected:
  void SetUp() override {
    // Emptying the table first makes line id 0 and dot id 1, which the table of refused starts
    // uses as literals.
    Path_FreeAll();
    line = Path_Add();
    Path_Get(line)->SetClosed(false);
    Path_Get(line)->AddPoint(10, 10, 100);
    Path_Get(line)->AddPoint(110, 10, 100);
    dot = Path_Add();
    Path_Get(dot)->AddPoint(5, 5, 100);  // one point: length 0
  }
  void TearDown() override { Path_FreeAll(); }
  int32_t line = -1, dot = -1;
};

TEST_F(PathFollowingTest, StartRefusesWhatCannotBeFollowed) {
  const struct {
    const char* name;
    int32_t path;
    float scale;
  } cases[] = {{"missing path", 9, 1}, {"zero length", 1, 1}, {"negative scale", 0, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CInstance i(0, 0, 1, -1, false);
    i.StartPath(c.path, 2, c.scale, 0, false, 0);
    EXPECT_EQ(i.i_pathindex, -1);
    EXPECT_EQ(i.i_x, 0);  // never moved
    EXPECT_FALSE(i.PathStep());
  }
}

TEST_F(PathFollowingTest, AbsoluteStartJumpsAndNegativeSpeedStartsAtTheEnd) {
  CInstance i(0, 0, 1, -1, false);
  i.StartPath(line, -4, 1, 0, false, 1);
  EXPECT_EQ(i.i_pathposition, 1);
  EXPECT_EQ(i.i_x, 110);
  EXPECT_EQ(i.i_pathxstart, 10);
  EXPECT_FALSE(i.PathStep());
  // Four pixels back over a length of 100 takes the position from 1 to 0.96, so x is 10 + 96.
  EXPECT_FLOAT_EQ(i.i_x, 106);
  // Speed, hspeed and vspeed end at 0 with the direction along the path.
  EXPECT_EQ(i.i_speed, 0);
  EXPECT_EQ(i.i_hspeed, 0);
  EXPECT_EQ(i.i_direction, 180);
  // path_end only forgets the path.
  i.StartPath(-1, 0, 1, 0, false, 0);
  EXPECT_EQ(i.i_pathindex, -1);
  EXPECT_FLOAT_EQ(i.i_pathposition, 0.96f);
}

TEST_F(PathFollowingTest, OrientationAndScaleTurnTheRelativePath) {
  CInstance i(50, 50, 1, -1, false);
  i.StartPath(line, 10, 2, 90, true, 0);
  // Position 0.05: 5 pixels along the path, doubled and turned 90 degrees
  // counter-clockwise (up on screen).
  i.PathStep();
  EXPECT_NEAR(i.i_x, 50, 1e-4);
  EXPECT_NEAR(i.i_y, 50 - 10, 1e-4);
}

TEST_F(PathFollowingTest, ScaleZeroNeitherAdvancesNorEnds) {
  CInstance i(0, 0, 1, -1, false);
  i.StartPath(line, 5, 1, 0, false, 1);
  // Dividing the step by the scaled length would be 5 / 0 here, so the position must hold still.
  i.i_pathscale = 0;
  for (int k = 0; k < 3; ++k) EXPECT_FALSE(i.PathStep());
  EXPECT_EQ(i.i_pathposition, 0);
  EXPECT_TRUE(std::isfinite(i.i_x) && std::isfinite(i.i_y));
}

TEST(MotionAdd, AddsToTheComponentsAndRecomputesDirectionAndSpeed) {
  CInstance i(0, 0, 1, -1, false);
  i.AddMotion(0, 3);
  i.AddMotion(90, 4);
  EXPECT_NEAR(i.i_direction, 53.130102, 1e-4);
  EXPECT_EQ(i.i_speed, 5);
  // 233.13 is 53.13 + 180, the opposite direction, and the exact compare allows no rounding
  // residue in the speed.
  i.AddMotion(233.130102f, 5);  // back to rest
  EXPECT_EQ(i.i_speed, 0);
}

}  // namespace
