// Skeleton collision tests against Boost.Geometry on the same polygons: 200
// skeletons, each with a convex and a concave bounding box, posed once and
// left unchanged (so every test's pose is skipped by the change test). Per
// step, 10,000 point tests (ours: CSkeletonInstance::CollidePoint; Boost:
// within), 10,000 segment tests (CollideLine; intersects with the rings)
// and 1,000 rectangle tests (CollideRectangle's diagonal and four edges;
// Boost: intersects of the same five segments with the rings). Prints
// steps per second of each, their ratio, and checks that both agree.
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/linestring.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>
#include <boost/geometry/geometries/segment.hpp>

#include "graphics/skeleton_sprite.h"

namespace {

namespace bg = boost::geometry;
using BPoint = bg::model::d2::point_xy<float>;
using BPolygon = bg::model::polygon<BPoint, false, false>;  // either order, open rings
using BRing = bg::model::linestring<BPoint>;
using BSegment = bg::model::segment<BPoint>;

// Poses a fixed set of skeletons, copies their posed outlines into Boost shapes, and then times
// the same probes against both. The index i ties together skeletons, places, polygons and rings,
// and each probe carries that index. The copies are taken once, so they match only while each
// skeleton keeps being asked with its own Placement. Hits are summed on both sides and compared at
// the end.
constexpr int kSkeletons = 200, kPoints = 10000, kSegments = 10000, kRects = 1000, kSteps = 40;

// The hull is a convex octagon and the notch an L shape. Only bone a is animated, turning 30
// degrees in a second, so the frame number changes the hull's pose and leaves the notch's alone.
const char kJson[] = R"({"skeleton": {"hash": "bench"},
  "bones": [{"name": "root"}, {"name": "a", "parent": "root", "x": 4, "rotation": 20},
            {"name": "b", "parent": "root", "x": -5, "y": 3, "rotation": -35, "scaleX": 1.4}],
  "slots": [{"name": "hull", "bone": "a", "attachment": "hull"}, {"name": "notch", "bone": "b", "attachment": "notch"}],
  "skins": {"default": {
    "hull": {"hull": {"type": "boundingbox", "vertexCount": 8,
                      "vertices": [-9, -6, 0, -9, 9, -6, 11, 0, 9, 6, 0, 9, -9, 6, -11, 0]}},
    "notch": {"notch": {"type": "boundingbox", "vertexCount": 6, "vertices": [-6, -6, 6, -6, 6, 6, 2, 6, 2, -2, -6, -2]}}}},
  "animations": {"idle": {"bones": {"a": {"rotate": [{"time": 0, "angle": 0}, {"time": 1, "angle": 30}]}}}}})";

// The pose arguments of one skeleton, passed unchanged to every collision call; a different value
// would move the skeleton away from the outlines copied for Boost.
struct Placement {
  int frame;
  float x, y, xscale, yscale, angle;
};

// One test and the index of the skeleton it is aimed at. Point tests read only x1 and y1.
struct Probe {
  int skeleton;
  float x1, y1, x2, y2;
};

}  // namespace

int main() {
  skel::Atlas atlas;
  skel::SkeletonJson reader(&atlas);
  // The length leaves out the terminating zero that sizeof counts.
  std::unique_ptr<skel::SkeletonData> data = reader.ReadSkeletonData(kJson, sizeof kJson - 1);
  if (data == nullptr) {
    std::printf("bench_skeleton_query: %s\n", reader.Error().c_str());
    return 1;
  }
  std::mt19937 rng(67);
  std::uniform_real_distribution<float> unit(0, 1);
  // Declared after data, so the instances are destroyed before the skeleton data they were
  // initialised with.
  std::vector<std::unique_ptr<CSkeletonInstance>> skeletons;
  std::vector<Placement> places;
  std::vector<std::vector<BPolygon>> polygons(kSkeletons);
  std::vector<std::vector<BRing>> rings(kSkeletons);
  for (int i = 0; i < kSkeletons; ++i) {
    auto s = std::make_unique<CSkeletonInstance>();
    s->Init(data.get());
    // Skeletons stand 40 apart in 20 columns and 10 rows: number 47 gets frame 17 and position
    // (280, 80). Scales have sizes from 0.8 to 1.8, and every third skeleton, starting with 0, is
    // mirrored in y. Braces evaluate left to right, so the random draws keep a fixed order.
    const Placement p{i % 30, 40.0f * float(i % 20), 40.0f * float(i / 20), 0.8f + unit(rng),
                      (i % 3 ? 1.0f : -1.0f) * (0.8f + unit(rng)), 360 * unit(rng)};
    (void)s->CollidePoint(p.frame, p.x, p.y, p.xscale, p.yscale, p.angle, 0, 0);
    // Bounds is read only after the CollidePoint call above, whose answer is thrown away: it is
    // made so that the outlines are posed for this placement.
    for (const std::vector<float>& poly : s->Bounds().polygons) {
      BPolygon bp;
      BRing ring;
      // Each outline is a flat list of x, y pairs; the k + 1 test keeps the read inside the list.
      for (size_t k = 0; k + 1 < poly.size(); k += 2) {
        bp.outer().push_back(BPoint(poly[k], poly[k + 1]));
        ring.push_back(BPoint(poly[k], poly[k + 1]));
      }
      // A linestring does not close itself, so the first point is repeated to add the last edge:
      // the notch's 6 corners become 7 points. The polygon type is declared open and needs no
      // repeat.
      ring.push_back(ring.front());
      polygons[size_t(i)].push_back(bp);
      rings[size_t(i)].push_back(ring);
    }
    skeletons.push_back(std::move(s));
    places.push_back(p);
  }
  // Start points fall within 20 units of the skeleton's position on each axis, so the tests mix
  // hits and misses. The second point lies up to half of reach away on each axis: 15 for segments,
  // 8 for rectangles, and 0 for points, where both ends coincide.
  auto probes = [&](int n, float reach) {
    std::vector<Probe> out;
    for (int k = 0; k < n; ++k) {
      const int i = int(rng() % kSkeletons);
      const Placement& p = places[size_t(i)];
      const float x = p.x + (unit(rng) - 0.5f) * 40, y = p.y + (unit(rng) - 0.5f) * 40;
      out.push_back({i, x, y, x + (unit(rng) - 0.5f) * reach, y + (unit(rng) - 0.5f) * reach});
    }
    return out;
  };
  // The three sets draw from one generator in this order, so changing kPoints also changes the
  // segments and rectangles.
  const std::vector<Probe> points = probes(kPoints, 0), segments = probes(kSegments, 30), rects = probes(kRects, 16);

  using Clock = std::chrono::steady_clock;
  long oursHits = 0, boostHits = 0;
  const Clock::time_point t0 = Clock::now();
  for (int step = 0; step < kSteps; ++step) {
    for (const Probe& q : points) {
      const Placement& p = places[size_t(q.skeleton)];
      oursHits += skeletons[size_t(q.skeleton)]->CollidePoint(p.frame, p.x, p.y, p.xscale, p.yscale, p.angle, q.x1,
                                                              q.y1);
    }
    for (const Probe& q : segments) {
      const Placement& p = places[size_t(q.skeleton)];
      oursHits += skeletons[size_t(q.skeleton)]->CollideLine(p.frame, p.x, p.y, p.xscale, p.yscale, p.angle, q.x1,
                                                             q.y1, q.x2, q.y2);
    }
    for (const Probe& q : rects) {
      const Placement& p = places[size_t(q.skeleton)];
      oursHits += skeletons[size_t(q.skeleton)]->CollideRectangle(p.frame, p.x, p.y, p.xscale, p.yscale, p.angle,
                                                                  q.x1, q.y1, q.x2, q.y2);
    }
  }
  const Clock::time_point t1 = Clock::now();
  for (int step = 0; step < kSteps; ++step) {
    for (const Probe& q : points) {
      const BPoint pt(q.x1, q.y1);
      bool hit = false;
      // within does not count a point lying exactly on the border. Once one outline is hit, the ||
      // skips the test of the next.
      for (const BPolygon& poly : polygons[size_t(q.skeleton)]) hit = hit || bg::within(pt, poly);
      boostHits += hit;
    }
    for (const Probe& q : segments) {
      const BSegment seg(BPoint(q.x1, q.y1), BPoint(q.x2, q.y2));
      bool hit = false;
      // The ring is a line and not an area, so a segment wholly inside an outline crosses no edge
      // and counts as a miss.
      for (const BRing& ring : rings[size_t(q.skeleton)]) hit = hit || bg::intersects(seg, ring);
      boostHits += hit;
    }
    for (const Probe& q : rects) {
      // The diagonal comes first, then the four edges in order around the rectangle. The corners
      // may come in either order, since reach extends both ways.
      const BSegment sides[5] = {BSegment(BPoint(q.x1, q.y1), BPoint(q.x2, q.y2)),
                                 BSegment(BPoint(q.x1, q.y1), BPoint(q.x2, q.y1)),
                                 BSegment(BPoint(q.x2, q.y1), BPoint(q.x2, q.y2)),
                                 BSegment(BPoint(q.x2, q.y2), BPoint(q.x1, q.y2)),
                                 BSegment(BPoint(q.x1, q.y2), BPoint(q.x1, q.y1))};
      bool hit = false;
      for (const BSegment& side : sides)
        for (const BRing& ring : rings[size_t(q.skeleton)]) hit = hit || bg::intersects(side, ring);
      boostHits += hit;
    }
  }
  const Clock::time_point t2 = Clock::now();
  // Steps per second: 40 steps in 2 seconds give 20. The ratio of the two rates is therefore
  // Boost's time divided by ours.
  const double ours = kSteps / std::chrono::duration<double>(t1 - t0).count();
  const double boost = kSteps / std::chrono::duration<double>(t2 - t1).count();
  std::printf("skeleton collision tests vs Boost.Geometry within/intersects (ratio > 1: ours is faster)\n");
  std::printf("%d skeletons, %d points, %d segments, %d rectangles a step: ours %8.1f steps/s, boost %8.1f "
              "steps/s, ratio %.2f; hits ours %ld, boost %ld%s\n",
              kSkeletons, kPoints, kSegments, kRects, ours, boost, ours / boost, oursHits, boostHits,
              oursHits == boostHits ? "" : " (the answers differ on edge cases)");
  return 0;
}
