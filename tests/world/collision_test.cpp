// Bounding boxes and the collision tests of instances: the rounding rule's
// cases, random boxes against numpy rotating the four frame corners, and
// the precise tests against a per-pixel walk over masks drawn by PIL.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gamepack/dump.h"
#include "gamepack/source.h"
#include "graphics/sprite.h"
#include "world/collision.h"
#include "world/instance.h"
#include "world/rtree.h"
#include "world/world_state.h"
#include "python_oracle.h"
#include "world_fixture.h"

namespace {

// Box edges are inclusive pixel columns and rows of the frame, so a full 32-pixel width is left 0,
// right 31. In rows, each string is one pixel line from the top and '#' marks a solid pixel.
struct SpriteShape {
  int w, h, ox, oy;
  int left, top, right, bottom;  // the sprite's own box
  int frames = 1;
  bool precise = true;
  std::vector<std::string> rows;  // one mask (all frames share it); empty: none
};

std::string spriteSource(const std::string& name, const SpriteShape& s) {
  std::ostringstream o;
  o << "[sprite " << name << "]\nsize " << s.w << " " << s.h << "\norigin " << s.ox << " " << s.oy << "\nbbox "
    << s.left << " " << s.top << " " << s.right << " " << s.bottom << "\nprecise " << (s.precise ? "on" : "off")
    << "\n";
  // Zero frames writes no frame line at all, which is how BoxTestsAtTheirEdges gets a sprite
  // without frames.
  for (int f = 0; f < s.frames; ++f) o << "frame none\n";
  if (!s.rows.empty()) {
    o << "mask";
    for (const std::string& r : s.rows) o << " \"" << r << "\"";
    o << "\n";
  }
  return o.str();
}

// Runs a model on python3 with numpy and PIL.
std::string runPython(const char* script, const std::string& input) {
  // ADD_FAILURE does not stop the test. The empty text returned here makes the callers fail at
  // their own first check: the line read in the random box test, the mask count in PreciseTest.
  const std::string python = Python_WithModules("numpy PIL");
  if (python.empty()) {
    ADD_FAILURE() << "python3 with numpy and PIL is missing: install the Debian packages python3-numpy python3-pil";
    return {};
  }
  return Python_RunModel(python, script, input);
}

class CollisionTest : public WorldFixture {
 protected:
  void SetUp() override {
    WorldFixture::SetUp();
    // The settings are global, so they are saved before both switches go off. Tests start from
    // plain rounding and turn on the modes they want.
    m_settings = g_WorldSettings;
    g_WorldSettings.collisionTree = false;
    g_WorldSettings.integerBoxes = false;
  }
  void TearDown() override {
    // Instances refer to sprites by index, so they go before the tree and the sprite table. The
    // base fixture is taken down last, the reverse of SetUp.
    instances.clear();
    RTree_Shutdown();
    Sprite_FreeAll();
    g_WorldSettings = m_settings;
    WorldFixture::TearDown();
  }

  // Loads the sprites, in order from index 0.
  void LoadSprites(const std::vector<SpriteShape>& sprites) {
    std::string source = "[header]\nbytecode 16\nname \"Boxes\"\n\n";
    for (size_t k = 0; k < sprites.size(); ++k) source += spriteSource("spr_" + std::to_string(k), sprites[k]);
    gamepack::BuildResult built = gamepack::BuildFromSource(source, "boxes.gsrc");
    // The bytes are kept in a member because the view handed to Sprite_Load points into them and
    // has to outlive this call.
    file = built.data;
    for (const gamepack::ChunkInfo& c : gamepack::ListChunks(file)) {
      if (c.tag == "SPRT") {
        // A failing ASSERT leaves only this helper, not the test that called it, so the test body
        // carries on after the failure is recorded.
        ASSERT_TRUE(Sprite_Load(GameDataView{file.data(), file.size()}, c.Payload(), c.length, false));
      }
    }
  }
  // An instance without an object showing `sprite` (-1: none).
  CInstance* Make(int sprite, float x, float y) {
    // Holding the instances by unique_ptr keeps the returned pointers valid while the vector
    // grows. Ids count up from 100001, so no two instances of a test share one.
    instances.push_back(std::make_unique<CInstance>(x, y, m_id++, -1, false));
    CInstance* i = instances.back().get();
    i->i_spriteindex = sprite;
    // The sprite index is written straight into the field, so the box has to be marked stale by
    // hand. Tests that never call ComputeBoundingBox rely on this.
    i->i_bboxDirty = 1;
    return i;
  }
  static std::string BoxText(const CInstance* i) {
    std::ostringstream o;
    // The order and the single spaces match what kBoxModel prints, which lets a box be compared
    // with a model line as text.
    o << i->i_bbox.left << " " << i->i_bbox.top << " " << i->i_bbox.right << " " << i->i_bbox.bottom;
    return o.str();
  }

  std::vector<std::unique_ptr<CInstance>> instances;

 private:
  WorldSettings m_settings;
  int m_id = 100001;
};

// With its origin in the middle, this sprite at (100, 50) covers 84..115 by 34..65, the base
// figures of the rounding cases.
const SpriteShape kSquare32{32, 32, 16, 16, 0, 0, 31, 31, 1, true, {}};
const SpriteShape kWide32x16{32, 16, 0, 0, 0, 0, 31, 15, 1, true, {}};

TEST_F(CollisionTest, BoxEdgesFollowTheRoundingRule) {
  LoadSprites({kSquare32, kWide32x16});
  struct Case {
    const char* name;
    bool tree, integerBoxes;
    int sprite;
    float x, y, xscale, angle;
    int left, top, right, bottom;
  };
  const float inf = INFINITY;
  // The left edge is rounded first and the right edge is built from the rounded value. At x 100.5
  // the left is 100.5 - 16 = 84.5, which goes to 84, and the right is 84 + 32 - 1 = 115. Mirroring
  // gives 116 and then 116 - 32 = 84, swapped before the 1 is taken off. A left that converts to 0
  // still gets a right of 31, but an infinite scale turns both edges to 0 and leaves right at -1.
  const Case cases[] = {
      {"x 100.5 without the tree: 84.5 rounds to even", false, false, 0, 100.5f, 50, 1, 0, 84, 34, 115, 65},
      {"x 100.5 with the tree", true, false, 0, 100.5f, 50, 1, 0, 84, 34, 115, 65},
      {"x 100.7 without the tree", false, false, 0, 100.7f, 50, 1, 0, 85, 34, 116, 65},
      {"x 100.7 with the tree: truncated", true, false, 0, 100.7f, 50, 1, 0, 84, 34, 115, 65},
      {"x 100.7 with the tree and integer boxes", true, true, 0, 100.7f, 50, 1, 0, 85, 34, 116, 65},
      {"mirrored box keeps left <= right", false, false, 0, 100, 50, -1, 0, 84, 34, 115, 65},
      {"90 degrees on 32 x 16: 16 wide, 32 high above the origin", false, false, 1, 0, 0, 1, 90, 0, -32, 15, -1},
      {"no sprite: one pixel at the truncated position", true, false, -1, 10.7f, -3.2f, 1, 0, 10, -3, 10, -3},
      {"a position past int32 converts to 0, not a raw cast", false, false, 0, 1e20f, 50, 1, 0, 0, 34, 31, 65},
      {"a NaN position converts to 0", false, false, 0, NAN, 50, 1, 0, 0, 34, 31, 65},
      {"an infinite scale converts to 0", false, false, 0, 100, 50, inf, 0, 0, 34, -1, 65},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_WorldSettings.collisionTree = c.tree;
    g_WorldSettings.integerBoxes = c.integerBoxes;
    CInstance* i = Make(c.sprite, c.x, c.y);
    i->i_imagescalex = c.xscale;
    i->i_imageangle = c.angle;
    i->ComputeBoundingBox(false);
    EXPECT_EQ(BoxText(i), std::to_string(c.left) + " " + std::to_string(c.top) + " " + std::to_string(c.right) +
                              " " + std::to_string(c.bottom));
    // Computing the box has to clear the stale mark as well.
    EXPECT_EQ(i->i_bboxDirty, 0);
  }
}

// Each line: box left top right bottom, origin x y, then x y xscale yscale
// angle (float32 values) and the mode (0 round, 1 truncate). The four
// corners of the frame rotated one by one, then the same rounding.
const char kBoxModel[] = R"PY(
import sys, math
import numpy as np
for line in sys.stdin:
    f = line.split()
    if not f:
        continue
    L, T, R, B, ox, oy = map(int, f[:6])
    x, y, xs, ys, ang = (np.float32(v) for v in f[6:11])
    mode = int(f[11])
    rnd = np.rint if mode == 0 else np.trunc
    if ang == 0:
        w, h = np.float32(R - L + 1), np.float32(B - T + 1)
        left = rnd(np.float32(L - ox) * xs + x)
        right = rnd(w * xs + np.float32(left))
        if right < left:
            left, right = right, left
        top = rnd(np.float32(T - oy) * ys + y)
        bottom = rnd(h * ys + np.float32(top))
        if bottom < top:
            top, bottom = bottom, top
        print(int(left), int(top), int(right) - 1, int(bottom) - 1)
        continue
    th = float(ang) * math.pi / 180.0
    C, S = np.cos(th), np.sin(th)
    pxs = (float(min(L, R) - ox) * float(xs), float(max(L, R) - ox + 1) * float(xs))
    pys = (float(min(T, B) - oy) * float(ys), float(max(T, B) - oy + 1) * float(ys))
    X = [(float(x) + C * px) + S * py for px in pxs for py in pys]
    Y = [(float(y) + C * py) - S * px for px in pxs for py in pys]
    print(int(rnd(min(X))), int(rnd(min(Y))), int(rnd(max(X))) - 1, int(rnd(max(Y))) - 1)
)PY";

TEST_F(CollisionTest, RandomBoxesMatchNumpyRotatingTheCorners) {
  const std::vector<SpriteShape> sprites = {
      kSquare32, kWide32x16, {40, 24, 7, 19, 3, 2, 35, 20, 1, true, {}}, {9, 13, -4, 30, 0, 5, 8, 12, 1, true, {}}};
  LoadSprites(sprites);
  // The fixed seed repeats the same trials on each run, so a failing trial can be found again.
  std::mt19937 rng(41);
  std::uniform_real_distribution<float> pos(-500, 500), scale(-3, 3), angle(-720, 720);
  struct Trial {
    int sprite;
    float x, y, xs, ys, angle;
    bool truncate;
  };
  std::vector<Trial> trials;
  std::ostringstream input;
  // Nine significant digits are enough to carry a float32 through text unchanged, so numpy works
  // on exactly the values the instance gets.
  input.precision(9);
  for (int k = 0; k < 400; ++k) {
    // Braced initialisers are evaluated left to right, which fixes the order of the random draws
    // within a trial.
    Trial t{int(rng() % sprites.size()), pos(rng), pos(rng), scale(rng), scale(rng), 0, rng() % 2 == 0};
    // Trials whose k is a multiple of 4 keep angle 0 and exercise the model's unrotated branch.
    // The override for k % 10 == 1 hits odd k only, so it never disturbs them.
    if (k % 4 != 0) t.angle = angle(rng);
    if (k % 10 == 1) t.angle = float(int(rng() % 8) * 45);  // exact multiples of 45 too
    if (k % 7 == 2) t.x = std::round(t.x) + 0.5f;           // halves: ties to even
    trials.push_back(t);
    const SpriteShape& s = sprites[size_t(t.sprite)];
    input << s.left << " " << s.top << " " << s.right << " " << s.bottom << " " << s.ox << " " << s.oy << " " << t.x
          << " " << t.y << " " << t.xs << " " << t.ys << " " << t.angle << " " << (t.truncate ? 1 : 0) << "\n";
  }
  // The model runs once over the whole input and answers one line per trial, so the loop below
  // must read in the order the trials were written.
  std::istringstream model(runPython(kBoxModel, input.str()));
  for (const Trial& t : trials) {
    std::string want;
    ASSERT_TRUE(std::getline(model, want)) << "the model stopped early";
    // Integer boxes stay off from SetUp, so this switch alone picks truncation or rounding,
    // matching the mode column sent to the model.
    g_WorldSettings.collisionTree = t.truncate;
    CInstance* i = Make(t.sprite, t.x, t.y);
    i->i_imagescalex = t.xs;
    i->i_imagescaley = t.ys;
    i->i_imageangle = t.angle;
    i->ComputeBoundingBox(false);
    EXPECT_EQ(BoxText(i), want) << "sprite " << t.sprite << " at " << t.x << ", " << t.y << " scale " << t.xs << " "
                                << t.ys << " angle " << t.angle << (t.truncate ? " truncated" : " rounded");
  }
}

// Masks drawn by PIL in mode "1": an ellipse, a polygon and a ring. Prints
// each as rows of '#' (set) and '.'.
const char kMaskDrawer[] = R"PY(
from PIL import Image, ImageDraw
shapes = []
im = Image.new("1", (20, 14), 0)
ImageDraw.Draw(im).ellipse((1, 2, 17, 12), fill=1)
shapes.append(im)
im = Image.new("1", (18, 16), 0)
ImageDraw.Draw(im).polygon([(0, 15), (9, 0), (17, 11), (6, 9)], fill=1)
shapes.append(im)
im = Image.new("1", (16, 16), 0)
d = ImageDraw.Draw(im)
d.ellipse((0, 0, 15, 15), fill=1)
d.ellipse((4, 4, 11, 11), fill=0)
shapes.append(im)
for im in shapes:
    w, h = im.size
    print(w, h, " ".join("".join("#" if im.getpixel((x, y)) else "." for x in range(w)) for y in range(h)))
)PY";

// An independent reference for the precise tests: a sprite's mask put down in the room without
// scale or rotation. It borrows the shape, so the vector it points into must not change while it
// is in use.
struct PlacedMask {
  const SpriteShape* shape;
  int x, y;
  bool Solid(int64_t px, int64_t py) const {
    // Goes from room to mask coordinates by undoing the position and adding the origin. The 20 x
    // 14 mask has origin (6, 7), so placed at (37, -12) its pixel (0, 0) is room pixel (31, -19).
    // Pixels outside the frame are not solid.
    const int64_t u = px - x + shape->ox, v = py - y + shape->oy;
    if (u < 0 || v < 0 || u >= shape->w || v >= shape->h) return false;
    return shape->rows[size_t(v)][size_t(u)] == '#';
  }
};

class PreciseTest : public CollisionTest {
 protected:
  void SetUp() override {
    CollisionTest::SetUp();
    std::istringstream drawn(runPython(kMaskDrawer, ""));
    int w, h;
    // Each line holds width, height and then that many rows without spaces, so >> can split it.
    // The read fails at the end of the output, and at once when there was none.
    while (drawn >> w >> h) {
      // The box spans the full frame, so the masks alone decide near its corners. The origin sits
      // off centre at a third of the width, which would expose a mix-up of origin and size.
      SpriteShape s{w, h, w / 3, h / 2, 0, 0, w - 1, h - 1, 1, true, {}};
      for (int r = 0; r < h; ++r) {
        std::string row;
        drawn >> row;
        s.rows.push_back(row);
      }
      masks.push_back(s);
    }
    // A fatal failure in SetUp keeps the test body from running, so the tests can count on three
    // masks whose position in the vector is their sprite index.
    ASSERT_EQ(masks.size(), 3u) << "PIL did not draw the masks";
    LoadSprites(masks);
  }
  std::vector<SpriteShape> masks;
};

TEST_F(PreciseTest, PointAndRectangleMatchAPixelWalk) {
  std::mt19937 rng(7);
  for (int m = 0; m < int(masks.size()); ++m) {
    SCOPED_TRACE("mask " + std::to_string(m));
    const PlacedMask placed{&masks[size_t(m)], 37, -12};
    CInstance* i = Make(m, float(placed.x), float(placed.y));
    // The masks reach at most 6 pixels left, 13 right, 8 up and 7 down of their position, so this
    // window takes in each mask with a margin of empty pixels around it.
    for (int py = placed.y - 12; py < placed.y + 20; ++py) {
      for (int px = placed.x - 12; px < placed.x + 24; ++px) {
        ASSERT_EQ(i->CollisionPoint(float(px), float(py), true), placed.Solid(px, py)) << px << ", " << py;
      }
    }
    for (int k = 0; k < 400; ++k) {
      const int x1 = placed.x - 10 + int(rng() % 34), y1 = placed.y - 10 + int(rng() % 30);
      // The second corner lies up to 4 pixels to either side of the first, so corners arrive in
      // any order and the rectangle may be a single pixel.
      const int x2 = x1 + int(rng() % 9) - 4, y2 = y1 + int(rng() % 9) - 4;
      bool want = false;
      // Both ends are included, since the rectangle test counts the pixels on its edges. A
      // rectangle is at most 5 x 5 pixels here.
      for (int py = std::min(y1, y2); py <= std::max(y1, y2); ++py)
        for (int px = std::min(x1, x2); px <= std::max(x1, x2); ++px) want = want || placed.Solid(px, py);
      ASSERT_EQ(i->CollisionRectangle(float(x1), float(y1), float(x2), float(y2), true), want)
          << x1 << " " << y1 << " " << x2 << " " << y2;
    }
  }
}

TEST_F(PreciseTest, LinesMatchAPixelWalk) {
  std::mt19937 rng(11);
  for (int m = 0; m < int(masks.size()); ++m) {
    SCOPED_TRACE("mask " + std::to_string(m));
    const PlacedMask placed{&masks[size_t(m)], 5, 9};
    CInstance* i = Make(m, float(placed.x), float(placed.y));
    // Horizontal, vertical and 45-degree segments, whose pixels are exact,
    // from well outside the box to well inside it, in both directions.
    for (int k = 0; k < 600; ++k) {
      const int x1 = placed.x - 20 + int(rng() % 50), y1 = placed.y - 20 + int(rng() % 45);
      const int len = int(rng() % 30);
      // Each step moves exactly one pixel along a direction, so the walk below names each pixel of
      // the segment with no rounding. A length of 0 is a single point.
      const int dirs[4][2] = {{1, 0}, {0, 1}, {1, 1}, {1, -1}};
      const int d = int(rng() % 4);
      const int x2 = x1 + dirs[d][0] * len, y2 = y1 + dirs[d][1] * len;
      bool want = false;
      for (int t = 0; t <= len; ++t) want = want || placed.Solid(x1 + dirs[d][0] * t, y1 + dirs[d][1] * t);
      // Swapping the end points must not change the answer; the expected value is computed once
      // for both directions.
      const bool reversed = rng() % 2 == 0;
      const bool got = reversed ? i->CollisionLine(float(x2), float(y2), float(x1), float(y1), true)
                                : i->CollisionLine(float(x1), float(y1), float(x2), float(y2), true);
      ASSERT_EQ(got, want) << x1 << " " << y1 << " -> " << x2 << " " << y2;
    }
  }
}

TEST_F(PreciseTest, EllipsesMatchAPixelWalkAndTheInequality) {
  std::mt19937 rng(13);
  int decided = 0;
  for (int m = 0; m < int(masks.size()); ++m) {
    SCOPED_TRACE("mask " + std::to_string(m));
    const PlacedMask placed{&masks[size_t(m)], -30, 44};
    CInstance* i = Make(m, float(placed.x), float(placed.y));
    for (int k = 0; k < 500; ++k) {
      const int l = placed.x - 25 + int(rng() % 45), t = placed.y - 25 + int(rng() % 40);
      // A side is at least 2 long, so neither radius can be 0 and the degenerate case stays out of
      // this test.
      const int r = l + 2 + int(rng() % 20), b = t + 2 + int(rng() % 20);
      // Integer division truncates toward zero, so an odd span loses its half: l = -55 and r = -50
      // give cx = -52 and rx = 2, which leaves column -55 outside the curve.
      const int64_t cx = (l + r) / 2, cy = (t + b) / 2, rx = (r - l) / 2, ry = (b - t) / 2;
      // Exact in integers: (dx ry)^2 + (dy rx)^2 against (rx ry)^2. A pixel
      // on the curve off both axes may round either way in float or
      // double: a case where one is solid is left out.
      bool want = false, onCurve = false;
      for (int64_t py = t; py <= b; ++py) {
        for (int64_t px = l; px <= r; ++px) {
          // Multiplying out the radii avoids any division. With both radii 5, the pixel 3 across
          // and 4 down gives 225 + 400 = 625 on the left and 625 on the right: exactly on the
          // curve and off both axes.
          const int64_t lhs = (px - cx) * ry * (px - cx) * ry + (py - cy) * rx * (py - cy) * rx;
          const int64_t rhs = rx * ry * rx * ry;
          if (lhs <= rhs && placed.Solid(px, py)) want = true;
          // Pixels on the curve that lie on an axis are still checked; only those off both axes
          // skip the comparison. If such a pixel is solid, the whole case is given up below,
          // because it could tip the answer either way.
          if (lhs == rhs && px != cx && py != cy) {
            onCurve = onCurve || placed.Solid(px, py);
            continue;
          }
          EXPECT_EQ(Ellipse_ContainsPoint(l, t, r, b, double(px), double(py)), lhs <= rhs)
              << px << ", " << py << " in " << l << " " << t << " " << r << " " << b;
        }
      }
      if (onCurve) continue;
      ++decided;
      ASSERT_EQ(i->CollisionEllipse(float(l), float(t), float(r), float(b), true), want)
          << l << " " << t << " " << r << " " << b;
    }
  }
  // Guards against a test that passes by skipping: of the 1500 cases, more than 600 must have been
  // compared.
  EXPECT_GT(decided, 600) << "too many cases had a pixel on the curve";
}

TEST_F(PreciseTest, InstancesMeetWhereBothMasksAreSolid) {
  std::mt19937 rng(17);
  for (int a = 0; a < int(masks.size()); ++a) {
    for (int b = 0; b < int(masks.size()); ++b) {
      SCOPED_TRACE("masks " + std::to_string(a) + " and " + std::to_string(b));
      const PlacedMask first{&masks[size_t(a)], 100, 100};
      CInstance* i = Make(a, 100, 100);
      for (int k = 0; k < 60; ++k) {
        // Offsets of -22..21 across and -18..17 down run from clear misses to deep overlaps.
        const PlacedMask second{&masks[size_t(b)], 100 - 22 + int(rng() % 44), 100 - 18 + int(rng() % 36)};
        CInstance* j = Make(b, float(second.x), float(second.y));
        bool want = false;
        // The first mask, fixed at (100, 100), lies well inside this window, so no shared pixel is
        // missed. The walk stops at the first one.
        for (int py = 60; py < 140 && !want; ++py)
          for (int px = 60; px < 140 && !want; ++px) want = first.Solid(px, py) && second.Solid(px, py);
        ASSERT_EQ(i->Collision(j, true), want) << "second at " << second.x << ", " << second.y;
        // The test has to be symmetric: either instance may be the one that asks.
        ASSERT_EQ(j->Collision(i, true), want);
      }
    }
  }
}

TEST_F(CollisionTest, BoxTestsAtTheirEdges) {
  // Both sprites are imprecise and have no mask; the second differs only in having no frames.
  LoadSprites({{16, 16, 0, 0, 0, 0, 15, 15, 1, false, {}}, {16, 16, 0, 0, 0, 0, 15, 15, 0, false, {}}});
  CInstance* a = Make(0, 0, 0);     // box 0..15
  CInstance* touching = Make(0, 16, 0);  // box 16..31: right + 1 == left
  // Its box starts at (15, 15), so it shares just that one pixel with the first box.
  CInstance* over = Make(0, 15, 15);
  EXPECT_FALSE(a->Collision(touching, false)) << "boxes touching edge to edge overlap";
  EXPECT_FALSE(touching->Collision(a, false));
  EXPECT_TRUE(a->Collision(over, false));
  EXPECT_FALSE(a->Collision(a, false)) << "an instance meets itself";
  // The mark has to be honoured both when the instance is the other party and when it is asked
  // itself. It is taken off again afterwards.
  over->i_marked = 1;
  EXPECT_FALSE(a->Collision(over, false)) << "a destroyed instance is met";
  EXPECT_FALSE(over->CollisionPoint(15, 15, false));
  over->i_marked = 0;
  // Lines: one down the box's left column passes through it, one just left
  // of it does not; a long slanted one is clipped to the box's columns.
  EXPECT_TRUE(a->CollisionLine(0, 0, 0, 100, false));
  EXPECT_FALSE(a->CollisionLine(-1, 0, -1, 100, false));
  EXPECT_FALSE(a->CollisionLine(-0.5f, -50, -0.5f, 100, false));
  // The slanted lines show the clipping. From (-100, 0) to (100, -200) the line is already at y
  // -100 when it reaches column 0. From (-100, 40) to (100, -40) it is at y 0 there and at -6.4 by
  // x 16, so one clipped end still touches the box.
  EXPECT_TRUE(a->CollisionLine(-100, -100, 100, 100, false));
  EXPECT_FALSE(a->CollisionLine(-100, 0, 100, -200, false)) << "both clipped ends lie above the box";
  EXPECT_FALSE(a->CollisionLine(-100, 15, 100, 215, false)) << "both clipped ends lie at or below bottom + 1";
  EXPECT_TRUE(a->CollisionLine(-100, 40, 100, -40, false));
  // Points: the box is inclusive, right + 1 is out.
  EXPECT_TRUE(a->CollisionPoint(15.9f, 0, false));
  EXPECT_FALSE(a->CollisionPoint(16, 0, false));
  EXPECT_FALSE(a->CollisionPoint(-0.1f, 0, false));
  // The ellipse inscribed in (0, 0)..(40, 40) misses a box in its corner
  // region outside the curve, and meets one whose corner is inside it.
  CInstance* corner = Make(0, -10, -10);  // box -10..5
  // The curve has centre (20, 20) and radius 20. The nearest box corner (5, 5) is about 21.2 away
  // and misses, while (9, 9) in the next case is about 15.6 away. That case also passes the
  // ellipse's corners in reverse order.
  EXPECT_TRUE(corner->CollisionRectangle(0, 0, 40, 40, false));
  EXPECT_FALSE(corner->CollisionEllipse(0, 0, 40, 40, false));
  CInstance* nearer = Make(0, -6, -6);  // box -6..9: corner (9, 9) is inside
  EXPECT_TRUE(nearer->CollisionEllipse(40, 40, 0, 0, false));
  // A degenerate ellipse is the rectangle test.
  EXPECT_TRUE(a->CollisionEllipse(5, -10, 5.2f, 30, false));
  // A sprite without frames: the point and instance tests answer false at
  // the sprite check; the others pass on their box without precise.
  CInstance* empty = Make(1, 0, 0);
  EXPECT_FALSE(empty->CollisionPoint(0, 0, false));
  EXPECT_FALSE(a->Collision(empty, false));
  // An instance without a sprite likewise, on its one-pixel box.
  CInstance* none = Make(-1, 3.7f, 4.2f);
  EXPECT_FALSE(none->CollisionPoint(3, 4, false));
  EXPECT_FALSE(a->Collision(none, false));
  EXPECT_TRUE(none->CollisionRectangle(0, 0, 10, 10, false));
  EXPECT_TRUE(none->CollisionLine(3, 0, 3, 10, false));
  EXPECT_TRUE(none->CollisionEllipse(0, 0, 6, 8, false));
  EXPECT_FALSE(none->CollisionRectangle(4, 5, 10, 10, false));
}

// The skeleton branches, through stand-ins for the skeletal runtime's tests
// that record what they are asked.
struct SkeletonCalls {
  std::vector<std::string> calls;
  static SkeletonCalls* s;
};
SkeletonCalls* SkeletonCalls::s = nullptr;

TEST_F(CollisionTest, SkeletonInstancesUseThePosedBoxAndTheSkeletonTests) {
  LoadSprites({{16, 16, 0, 0, 0, 0, 15, 15, 1, true, {}}});
  SkeletonCalls record;
  SkeletonCalls::s = &record;
  // The hooks are global, so the set in place before the test is kept for the end.
  const SkeletonCollisionHooks saved = g_SkeletonCollisionHooks;
  g_SkeletonCollisionHooks.boundingBox = [](CInstance*, int32_t* l, int32_t* t, int32_t* r, int32_t* b) {
    *l = 100, *t = 100, *r = 139, *b = 119;  // the posed skeleton, not the sprite box
    return true;
  };
  g_SkeletonCollisionHooks.collidePoint = [](CInstance*, float x, float y) {
    SkeletonCalls::s->calls.push_back("point " + std::to_string(x) + " " + std::to_string(y));
    return true;
  };
  // The sprite hook answers false and the skeleton hook true, so the result of a collision also
  // tells which of the two was asked.
  g_SkeletonCollisionHooks.collideSprite = [](CInstance*, CInstance*) {
    SkeletonCalls::s->calls.push_back("sprite");
    return false;
  };
  g_SkeletonCollisionHooks.collideSkeleton = [](CInstance*, CInstance*) {
    SkeletonCalls::s->calls.push_back("skeleton");
    return true;
  };
  int state = 0;
  CInstance* posed = Make(0, 0, 0);
  // Any non-null pointer marks the instance as skeletal here; the hooks above never look at what
  // it points to.
  posed->i_skeleton = &state;
  CInstance* plain = Make(0, 110, 105);
  // (5, 5) is inside the sprite's box 0..15 but outside the posed box 100..139 by 100..119, so the
  // test must stop before the point hook.
  EXPECT_FALSE(posed->CollisionPoint(5, 5, true)) << "the sprite box was used, not the posed one";
  EXPECT_TRUE(posed->CollisionPoint(120.5f, 110.25f, true));
  EXPECT_EQ(BoxText(posed), "100 100 139 119");
  EXPECT_TRUE(posed->CollisionRectangle(130, 110, 200, 200, false));
  // Either order reaches the skeleton's test against the other's mask.
  EXPECT_FALSE(plain->Collision(posed, true));
  EXPECT_FALSE(posed->Collision(plain, true));
  EXPECT_TRUE(posed->Collision(plain, false)) << "without precise the boxes decide";
  CInstance* other = Make(0, 0, 0);
  other->i_skeleton = &state;
  EXPECT_TRUE(posed->Collision(other, true));
  // The list also proves what was not asked: the point outside the posed box, the rectangle and
  // the collision without precise leave no entry.
  EXPECT_EQ(record.calls, (std::vector<std::string>{"point 120.500000 110.250000", "sprite", "sprite", "skeleton"}));
  // The instances live until TearDown, after state and record have gone out of scope, so the
  // pointers are cleared here. With EXPECT used throughout this body, a failed check does not skip
  // these lines.
  posed->i_skeleton = other->i_skeleton = nullptr;
  g_SkeletonCollisionHooks = saved;
  SkeletonCalls::s = nullptr;
}

}  // namespace
