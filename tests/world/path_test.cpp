/*
 * Checks path geometry, the global path table, drawing and the loading of a binary PATH payload.
 * Smooth curves are compared with a numpy model run in a separate Python process: the test writes
 * one text line per case and reads the answers back in the same order. The remaining tests use
 * results small enough to work out by hand. The path table and the drawing services are global
 * state, so the tests that use them clean up after themselves.
 */
#include "world/path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "python_oracle.h"

namespace {

// The smooth build as the quadratic curves it cuts: numpy evaluates
// (1-t)^2 A + 2t(1-t) P + t^2 C at the dyadic parameters the subdivision
// visits (its stopping rule applied to the arms of each sub-curve, whose
// control point is the curve's blossom), then the float32 segment sums and
// interpolation along the curve points.
const char* kNumpyModel = R"PY(
import sys
import numpy as np
f32 = np.float32
def bez(A, P, C, t): return (1 - t) ** 2 * A + 2 * t * (1 - t) * P + t * t * C
def blossom(A, P, C, s, t): return (1 - s) * (1 - t) * A + (s * (1 - t) + t * (1 - s)) * P + s * t * C
def d2(a, b): return (b[0] - a[0]) ** 2 + (b[1] - a[1]) ** 2
def visit(depth, A, P, C, t0, t1, out):
    while depth > 0:
        tm = (t0 + t1) / 2
        a, b, c = bez(A, P, C, t0), blossom(A, P, C, t0, t1), bez(A, P, C, t1)
        if d2(a, b) > 16: visit(depth - 1, A, P, C, t0, tm, out)
        out.append(bez(A, P, C, tm))
        if d2(b, c) <= 16: return
        t0, depth = tm, depth - 1
for line in sys.stdin:
    v = line.split()
    if not v: continue
    closed, precision = int(v[0]), int(v[1])
    ts = [float(t) for t in v[2:v.index("|")]]
    pts = np.array([float(x) for x in v[v.index("|") + 1:]]).reshape(-1, 3)
    n = len(pts)
    curve = [] if closed else [pts[0]]
    for i in range(1, (n if closed else n - 2) + 1):
        p = pts[i % n]
        visit(precision, (pts[(i - 1) % n] + p) / 2, p, (p + pts[(i + 1) % n]) / 2, 0.0, 1.0, curve)
    if closed: curve += curve[:1]
    else: curve.append(pts[n - 1])
    c = np.array(curve, dtype=np.float64).astype(f32)
    length, time, ls = f32(0), f32(0), [0.0]
    for k in range(1, len(c)):
        dx, dy = f32(c[k][0] - c[k - 1][0]), f32(c[k][1] - c[k - 1][1])
        seg = f32(np.sqrt(np.float64(f32(dx * dx + dy * dy))))
        length = f32(length + seg)
        time = f32(time + seg / f32(f32(c[k - 1][2] + c[k][2]) * f32(0.5) / f32(100)))
        ls.append(float(length))
    print("C", len(c))
    for p in c: print("%.9g %.9g %.9g" % (p[0], p[1], p[2]))
    print("L %.9g %.9g" % (length, time))
    for t in ts:
        d = float(length) * t
        print("G %.9g %.9g %.9g" % tuple(np.interp(d, ls, c[:, k].astype(np.float64)) for k in range(3)))
)PY";

// One input line for the model and one path built from the same values, so both sides see the same
// case.
struct SmoothCase {
  const char* name;
  bool closed;
  int precision;
  std::vector<PathPoint> points;
};

// Builds a path through the public setters, so kind and precision are subject to their clamping.
// Kind 0 joins the points with straight lines and kind 1 rounds the corners.
CPath makePath(int kind, bool closed, int precision, const std::vector<PathPoint>& points) {
  CPath p;
  p.SetKind(kind);
  p.SetClosed(closed);
  p.SetPrecision(precision);
  for (const PathPoint& q : points) p.AddPoint(q.x, q.y, q.speed);
  return p;
}

// The tolerance is relative above 1 and absolute below it: at 1e-5, a wanted 300 allows 0.003 and
// a wanted 0.2 allows 0.00001. A NaN on either side makes the comparison false, so it counts as a
// mismatch.
bool near(double got, double want, double relative) { return std::fabs(got - want) <= relative * std::fmax(1.0, std::fabs(want)); }

TEST(PathSmooth, CurvePointsLengthsAndPositionsMatchTheQuadraticCurves) {
  const std::string python = Python_WithModules("numpy");
  ASSERT_FALSE(python.empty()) << "numpy for python3 is missing: install the Debian package python3-numpy";
  const std::vector<SmoothCase> cases = {
      {"open corner precision 4", false, 4, {{0, 0, 100}, {100, 0, 100}, {100, 100, 100}}},
      {"open zigzag precision 8", false, 8, {{13.7f, 3.1f, 100}, {211.3f, 47.9f, 40}, {97.1f, 188.6f, 150}, {305.2f, 251.4f, 70}}},
      {"open long arms precision 6", false, 6, {{-50, 20, 100}, {400, -30, 60}, {380, 310, 100}}},
      {"closed pentagon precision 3", true, 3,
       {{100, 10, 100}, {190.3f, 75.4f, 80}, {155.7f, 181.2f, 120}, {44.1f, 181.9f, 100}, {9.6f, 75.8f, 90}}},
      {"closed triangle precision 8", true, 8, {{0, 0, 100}, {300.5f, 12.25f, 50}, {140.75f, 260.5f, 100}}},
      {"closed precision 1", true, 1, {{0, 0, 100}, {64, 0, 100}, {64, 64, 100}, {0, 64, 100}}},
  };
  // Both ends are included, and 0.4999 beside 0.5 probes two nearly equal distances that may fall
  // on different sides of a curve point.
  const std::vector<float> fractions = {0.0f, 0.031f, 0.25f, 0.4999f, 0.5f, 0.618f, 0.777f, 0.9321f, 1.0f};
  std::ostringstream input;
  for (const SmoothCase& c : cases) {
    input << (c.closed ? 1 : 0) << " " << c.precision;
    for (float t : fractions) input << " " << t;
    // The bar ends the list of fractions, whose number the model does not know in advance.
    // Everything after it is read in threes as x, y and speed.
    input << " |";
    // The stream prints six significant digits by default, so 13.7f arrives as 13.7 and the model
    // starts from the decimal value. A coordinate that needs more digits would reach the two sides
    // as different numbers.
    for (const PathPoint& p : c.points) input << " " << p.x << " " << p.y << " " << p.speed;
    input << "\n";
  }
  // The whole batch goes through one Python run. Each case must then take exactly its own answers
  // from this stream, or the following cases would read the wrong values.
  std::istringstream model(Python_RunModel(python, kNumpyModel, input.str()));
  for (const SmoothCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CPath path = makePath(1, c.closed, c.precision, c.points);
    std::string tag;
    int count = 0;
    ASSERT_TRUE(model >> tag >> count) << "the model printed no result";
    // This has to stop the test, because the loop below indexes the path's own curve points up to
    // the model's count.
    ASSERT_EQ(path.GetCurveCount(), count);
    for (int k = 0; k < count; ++k) {
      double x, y, s;
      model >> x >> y >> s;
      const PathCurvePoint& p = path.GetCurvePoints()[k];
      EXPECT_TRUE(near(p.x, x, 1e-5) && near(p.y, y, 1e-5) && near(p.speed, s, 1e-5))
          << "curve point " << k << ": (" << p.x << ", " << p.y << ", " << p.speed << "), model (" << x << ", " << y
          << ", " << s << ")";
    }
    double length, time;
    model >> tag >> length >> time;
    EXPECT_TRUE(near(path.GetLength(), length, 1e-5)) << path.GetLength() << " vs " << length;
    EXPECT_TRUE(near(path.GetTime(), time, 1e-5)) << path.GetTime() << " vs " << time;
    for (float t : fractions) {
      // The tolerance is ten times wider than for the curve points, since a position also carries
      // the error of the summed segment lengths.
      double x, y, s;
      model >> tag >> x >> y >> s;
      const PathPoint got = path.GetPosition(t);
      EXPECT_TRUE(near(got.x, x, 1e-4) && near(got.y, y, 1e-4) && near(got.speed, s, 1e-4))
          << "t " << t << ": (" << got.x << ", " << got.y << ", " << got.speed << "), model (" << x << ", " << y
          << ", " << s << ")";
    }
  }
}

TEST(PathSmooth, CornerTableHoldsExactly) {
  // The corner is cut between the arm midpoints (50, 0) and (100, 50). At t = 0.5, x is 0.25 * 50
  // + 0.5 * 100 + 0.25 * 100 = 87.5 and y is 0.25 * 50 = 12.5. Such values are exact in binary, so
  // the rows can be compared without a tolerance.
  const std::vector<PathPoint> corner = {{0, 0, 100}, {100, 0, 100}, {100, 100, 100}};
  struct Row {
    int precision, count;
    std::vector<std::pair<float, float>> points;  // empty: only the count is listed
  };
  // Each full level doubles the new points: precision 3 gives 1 + 2 + 4 = 7, plus the two ends. At
  // precision 8 the arms shrink to 4 pixels or less after five levels, so the count stops at 31 +
  // 2 = 33.
  const Row rows[] = {
      {0, 2, {{0, 0}, {100, 100}}},
      {1, 3, {{0, 0}, {87.5f, 12.5f}, {100, 100}}},
      {2, 5, {{0, 0}, {71.875f, 3.125f}, {87.5f, 12.5f}, {96.875f, 28.125f}, {100, 100}}},
      {3, 9, {}},
      {8, 33, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("precision " + std::to_string(r.precision));
    const CPath p = makePath(1, false, r.precision, corner);
    ASSERT_EQ(p.GetCurveCount(), r.count);
    for (size_t k = 0; k < r.points.size(); ++k) {
      EXPECT_EQ(p.GetCurvePoints()[k].x, r.points[k].first) << k;
      EXPECT_EQ(p.GetCurvePoints()[k].y, r.points[k].second) << k;
    }
    // It starts and ends exactly at the end points and misses the corner.
    EXPECT_EQ(p.GetPosition(0).x, 0);
    EXPECT_EQ(p.GetPosition(1).y, 100);
    for (int k = 0; k < p.GetCurveCount(); ++k)
      EXPECT_FALSE(p.GetCurvePoints()[k].x == 100 && p.GetCurvePoints()[k].y == 0);
  }
}

TEST(PathSmooth, ShortArmsGiveOneMidpointPerCorner) {
  for (int precision : {1, 4, 8}) {
    // The curve arms here are 2 pixels long, within the limit of 4, so each of the two corners
    // emits its midpoint and stops whatever the precision. The other two points are the ends.
    const CPath p = makePath(1, false, precision, {{0, 0, 100}, {4, 0, 100}, {4, 4, 100}, {8, 4, 100}});
    EXPECT_EQ(p.GetCurveCount(), 2 + 2) << precision;
  }
}

TEST(PathSmooth, ClosedAtPrecisionZeroHasNoCurvePoints) {
  // No corner emits a point, so there is no first point to repeat.
  const CPath p = makePath(1, true, 0, {{0, 0, 100}, {50, 0, 100}, {50, 50, 100}});
  EXPECT_EQ(p.GetCurveCount(), 0);
  EXPECT_EQ(p.GetLength(), 0);
  // With no curve to walk, the position falls back to the same defaults as a path without points:
  // the origin at speed 100.
  const PathPoint at = p.GetPosition(0.5f);
  EXPECT_EQ(at.x, 0);
  EXPECT_EQ(at.y, 0);
  EXPECT_EQ(at.speed, 100);
}

TEST(PathStraight, LengthsTimesAndPositions) {
  const CPath one = makePath(0, false, 4, {{7, 9, 60}});
  EXPECT_EQ(one.GetCurveCount(), 1);
  EXPECT_EQ(one.GetLength(), 0);
  // The length is 0, so a fraction cannot be turned into a distance between two points, and each
  // one must give the single point.
  for (float t : {0.0f, 0.5f, 1.0f}) EXPECT_EQ(one.GetPosition(t).x, 7) << t;

  const CPath square = makePath(0, true, 4, {{0, 0, 100}, {20, 0, 100}, {20, 20, 100}, {0, 20, 100}});
  // Closing repeats the first point at the end, which adds the fourth side to the length.
  EXPECT_EQ(square.GetCurveCount(), 5);
  EXPECT_EQ(square.GetLength(), 80);
  // 0.875 * 80 = 70 pixels, which is 10 into the last side, running from (0, 20) back to (0, 0).
  EXPECT_EQ(square.GetPosition(0.875f).x, 0);
  EXPECT_EQ(square.GetPosition(0.875f).y, 10);

  const CPath slowing = makePath(0, false, 4, {{0, 0, 100}, {100, 0, 50}});
  EXPECT_EQ(slowing.GetLength(), 100);
  // A segment is timed at the mean speed of its ends: (100 + 50) / 2 = 75 percent, so 100 pixels
  // take 133.33.
  EXPECT_FLOAT_EQ(slowing.GetTime(), 100 / 0.75f);
  const PathPoint quarter = slowing.GetPosition(0.25f);
  EXPECT_EQ(quarter.x, 25);
  EXPECT_EQ(quarter.speed, 87.5f);
  // Fractions outside 0..1 give the ends.
  EXPECT_EQ(slowing.GetPosition(1.5f).x, slowing.GetPosition(1).x);
  EXPECT_EQ(slowing.GetPosition(-1).x, slowing.GetPosition(0).x);
  // NaN fails every ordered comparison, so a clamp can let it through; the expected result is the
  // start of the path.
  EXPECT_EQ(slowing.GetPosition(NAN).x, 0);
  // At the distance of a zero-length segment the walk has passed it: the
  // speed is the one starting the next segment.
  const CPath repeated = makePath(0, false, 4, {{0, 0, 100}, {10, 0, 100}, {10, 0, 20}, {20, 0, 100}});
  // The distances along the path are 0, 10, 10 and 20. Half of 20 lands on both middle points, and
  // the later one wins.
  EXPECT_EQ(repeated.GetPosition(0.5f).speed, 20);
  EXPECT_EQ(repeated.GetPosition(0.25f).speed, 100);
}

TEST(PathEdits, SettersClampAndTransformsWorkAboutTheCentre) {
  CPath p;
  p.SetPrecision(9);
  EXPECT_EQ(p.GetPrecision(), 8);
  p.SetPrecision(-1);
  EXPECT_EQ(p.GetPrecision(), 0);
  p.SetKind(2);
  EXPECT_EQ(p.GetKind(), 0);
  EXPECT_EQ(p.GetPosition(0.3f).speed, 100);  // no points: the defaults

  // An odd count also checks that the middle point keeps its place when the ends are swapped.
  for (int k = 0; k < 5; ++k) p.AddPoint(float(k), 0, 100);
  p.Reverse();
  const float reversed[] = {4, 3, 2, 1, 0};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(p.GetPoint(k).x, reversed[k]);
  EXPECT_EQ(p.GetPoint(5).x, 0);  // out of range: all zero
  EXPECT_EQ(p.GetPoint(-1).speed, 0);

  // The centre is that of the bounding box, x 10 to 30 and y 10 to 20. The mean of the points
  // would be about (23.3, 13.3).
  CPath box = makePath(0, false, 4, {{10, 10, 100}, {30, 10, 100}, {30, 20, 100}});
  box.Rotate(90);  // centre (20, 15): (10, 10) turns to (15, 25) on screen
  EXPECT_NEAR(box.GetPoint(0).x, 15, 1e-4);
  EXPECT_NEAR(box.GetPoint(0).y, 25, 1e-4);
  box.Rotate(-90);
  // Point 1 lies (10, -5) from the centre, which scales to (20, -15) and gives (40, 0).
  box.Rescale(2, 3);
  EXPECT_NEAR(box.GetPoint(1).x, 40, 1e-4);
  EXPECT_NEAR(box.GetPoint(1).y, 0, 1e-4);
  // The edits build on each other: x = 40 mirrors about 20 to 0, then the flip takes point 2 from
  // y = 30 to 0.
  box.Mirror();
  EXPECT_NEAR(box.GetPoint(1).x, 0, 1e-4);
  box.Flip();
  EXPECT_NEAR(box.GetPoint(2).y, 0, 1e-4);
  // Each edit rebuilt the curve: the length follows the points.
  box.Shift(5, 5);
  box.DeletePoint(2);
  EXPECT_NEAR(box.GetLength(), 40, 1e-4);
  box.InsertPoint(3, 0, 0, 100);  // past the end: nothing
  EXPECT_EQ(box.GetPointCount(), 2);
  // The source grows while it is being appended to, so the copy must end after the two points it
  // had at the start.
  box.Append(&box);
  EXPECT_EQ(box.GetPointCount(), 4);
}

struct DrawTrace {
  int begins = 0, ends = 0, kind = 0, texture = 0;
  std::vector<std::pair<float, float>> vertices;
};
// The recording lambdas capture nothing and write here instead. The counts add up across calls, so
// the record is reset before each draw.
DrawTrace s_draw;

TEST(PathDraw, LineStripOfOneSegmentPerFourPixels) {
  g_PathPrimitives.begin = [](int32_t kind, int32_t texture) {
    ++s_draw.begins;
    s_draw.kind = kind;
    s_draw.texture = texture;
  };
  g_PathPrimitives.vertex = [](float x, float y) { s_draw.vertices.emplace_back(x, y); };
  g_PathPrimitives.end = [] { ++s_draw.ends; };
  const CPath p = makePath(0, false, 4, {{10, 10, 100}, {50, 10, 100}});
  s_draw = {};
  p.Draw(100, 200, false);  // moved so that its start lies at (100, 200)
  EXPECT_EQ(s_draw.begins, 1);
  EXPECT_EQ(s_draw.ends, 1);
  EXPECT_EQ(s_draw.kind, 3);
  EXPECT_EQ(s_draw.texture, -1);
  // 40 pixels at 4 per segment make 10 segments, and a strip needs one more vertex than it has
  // segments.
  ASSERT_EQ(s_draw.vertices.size(), 11u);
  EXPECT_EQ(s_draw.vertices.front(), std::make_pair(100.0f, 200.0f));
  EXPECT_EQ(s_draw.vertices.back(), std::make_pair(140.0f, 200.0f));
  s_draw = {};
  p.Draw(100, 200, true);
  EXPECT_EQ(s_draw.vertices.front(), std::make_pair(10.0f, 10.0f));
  // Shorter than 2 pixels: no segment, nothing drawn.
  s_draw = {};
  makePath(0, false, 4, {{0, 0, 100}, {1, 0, 100}}).Draw(0, 0, true);
  EXPECT_EQ(s_draw.begins, 0);
  // The services are global, so they are emptied to keep later tests from drawing into this
  // record.
  g_PathPrimitives = {};
}

TEST(PathTable, IdsNamesAndCopies) {
  Path_FreeAll();
  for (int k = 0; k < 3; ++k) EXPECT_EQ(Path_Add(), k);
  EXPECT_STREQ(Path_Name(2), "__newpath2");
  Path_Get(0)->AddPoint(1, 2, 100);
  EXPECT_EQ(Path_Duplicate(0), 3);
  // The copy is named after its own id, not after the path it came from.
  EXPECT_STREQ(Path_Name(3), "__newpath3");
  EXPECT_EQ(Path_Get(3)->GetPoint(0).y, 2);
  EXPECT_EQ(Path_Duplicate(7), -1);
  EXPECT_TRUE(Path_Delete(1));
  EXPECT_FALSE(Path_Delete(1));
  EXPECT_FALSE(Path_Exists(1));
  EXPECT_STREQ(Path_Name(1), "<undefined>");
  // Three added and one duplicated: the count covers slots, including the emptied slot 1, so it is
  // not the number of live paths.
  EXPECT_EQ(Path_Count(), 4);
  EXPECT_EQ(Path_Add(), 4);  // ids are never reused
  // Assigning into the emptied slot makes a path there.
  EXPECT_TRUE(Path_Assign(1, 0));
  EXPECT_EQ(Path_Get(1)->GetPointCount(), 1);
  EXPECT_FALSE(Path_Assign(2, 2));
  EXPECT_FALSE(Path_Assign(9, 0));
  EXPECT_EQ(Path_Find("__newpath2"), 2);
  EXPECT_EQ(Path_Find("nothing"), -1);
  Path_FreeAll();
  EXPECT_EQ(Path_Count(), 0);
}

// A PATH payload laid out by hand inside an image.
struct Image {
  std::vector<uint8_t> bytes;
  // Appends the value with its lowest byte first, whatever the byte order of the machine running
  // the test.
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
  }
  void F32(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    U32(u);
  }
};

TEST(PathChunk, FindsTheLowestOfSharedNamesAndKeepsUnnamedRecords) {
  // Image: 8 bytes of header, then the payload: 3 slots, two records named
  // "twin" and one without a name (offset 0); the text sits at the end.
  Image img;
  img.bytes.assign(8, 0);
  const uint32_t payload = 8;
  // The slot count and three offsets take 16 bytes, so the records start at 24. Each has five
  // 32-bit words and one point of three floats, 32 bytes in all, which puts the text at 24 + 3 *
  // 32 = 120.
  const uint32_t record = payload + 16, recordSize = 20 + 12;
  const uint32_t text = record + 3 * recordSize;
  img.U32(3);
  // Slot offsets count from the start of the image, not of the payload, as do the name offsets in
  // the records.
  for (uint32_t k = 0; k < 3; ++k) img.U32(record + k * recordSize);
  for (uint32_t k = 0; k < 3; ++k) {
    img.U32(k == 2 ? 0 : text);
    img.U32(k == 1 ? 9 : 1);  // kind 9: stored as read, built straight
    img.U32(7);               // closed: non-zero
    img.U32(12);              // precision: not clamped
    img.U32(1);
    img.F32(float(k));
    img.F32(5);
    img.F32(100);
  }
  for (char ch : std::string("twin")) img.bytes.push_back(uint8_t(ch));
  img.bytes.push_back(0);
  ASSERT_TRUE(PATH_Load(img.bytes.data() + payload, uint32_t(img.bytes.size()) - payload, img.bytes.data(),
                        uint32_t(img.bytes.size())));
  EXPECT_EQ(Path_Find("twin"), 0);
  EXPECT_STREQ(Path_Name(2), "");
  EXPECT_EQ(Path_Find(""), 2);
  // Loading keeps the raw kind, while SetKind turns an unknown one into 0. Precision differs
  // likewise: 12 stays here, but the setter stops at 8.
  EXPECT_EQ(Path_Get(1)->GetKind(), 9);
  EXPECT_EQ(Path_Get(1)->GetCurveCount(), 2);  // one point, closed: straight
  EXPECT_TRUE(Path_Get(0)->GetClosed());
  EXPECT_EQ(Path_Get(0)->GetPrecision(), 12);
  EXPECT_EQ(Path_Get(2)->GetPoint(0).x, 2);
  Path_FreeAll();
}

}  // namespace
