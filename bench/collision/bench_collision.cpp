// The collision tree against Boost.Geometry's R-tree (quadratic<6, 2>) on
// the work of the tree-mode collision pass: N instances, a few percent of
// them moving each step; every mover leaves the tree under its old box,
// enters under its new one and queries its box for candidates. Both trees
// see the same boxes in the same order; prints steps per second of each and
// their ratio, and checks that both found the same number of candidates.
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

#include "world/rtree.h"

namespace {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;
using BPoint = bg::model::point<int, 2, bg::cs::cartesian>;
using BBox = bg::model::box<BPoint>;
using BValue = std::pair<BBox, int>;
using BTree = bgi::rtree<BValue, bgi::quadratic<6, 2>>;

constexpr int kSteps = 300;
constexpr int kWorld = 8000;  // pixels on a side
constexpr int kSize = 24;     // box size

struct Work {
  std::vector<RTreeRect> start;
  std::vector<std::vector<std::pair<int, RTreeRect>>> moves;  // per step: (instance, new box)
};

Work makeWork(int n) {
  std::mt19937 rng{uint32_t(n)};
  const auto box = [&](int x, int y) { return RTreeRect{x, y, x + kSize - 1, y + kSize - 1}; };
  Work w;
  for (int k = 0; k < n; ++k) w.start.push_back(box(int(rng() % kWorld), int(rng() % kWorld)));
  std::vector<RTreeRect> now = w.start;
  for (int s = 0; s < kSteps; ++s) {
    std::vector<std::pair<int, RTreeRect>> step;
    for (int m = 0; m < n * 3 / 100; ++m) {
      const int k = int(rng() % uint32_t(n));
      const int dx = int(rng() % 9) - 4, dy = int(rng() % 9) - 4;
      now[size_t(k)] = box(now[size_t(k)].minX + dx, now[size_t(k)].minY + dy);
      step.emplace_back(k, now[size_t(k)]);
    }
    w.moves.push_back(std::move(step));
  }
  return w;
}

BBox bbox(const RTreeRect& r) { return BBox(BPoint(r.minX, r.minY), BPoint(r.maxX, r.maxY)); }

double seconds(std::chrono::steady_clock::time_point a) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

void run(int n) {
  const Work w = makeWork(n);
  std::vector<char> handles(static_cast<size_t>(n), 0);
  auto handle = [&](int k) { return reinterpret_cast<CInstance*>(&handles[size_t(k)]); };

  long oursFound = 0;
  RTree ours;
  for (int k = 0; k < n; ++k) ours.Insert(w.start[size_t(k)], handle(k));
  std::vector<RTreeRect> now = w.start;
  auto t = std::chrono::steady_clock::now();
  for (const auto& step : w.moves) {
    for (const auto& [k, r] : step) {
      ours.Remove(now[size_t(k)], handle(k));
      ours.Insert(r, handle(k));
      now[size_t(k)] = r;
      ours.Search(r, [](CInstance*, void* user) { return ++*static_cast<long*>(user) > 0; }, &oursFound);
    }
  }
  const double oursTime = seconds(t);

  long peerFound = 0;
  BTree peer;
  for (int k = 0; k < n; ++k) peer.insert({bbox(w.start[size_t(k)]), k});
  now = w.start;
  std::vector<BValue> hits;
  t = std::chrono::steady_clock::now();
  for (const auto& step : w.moves) {
    for (const auto& [k, r] : step) {
      peer.remove(BValue{bbox(now[size_t(k)]), k});
      peer.insert({bbox(r), k});
      now[size_t(k)] = r;
      hits.clear();
      peer.query(bgi::intersects(bbox(r)), std::back_inserter(hits));
      peerFound += long(hits.size());
    }
  }
  const double peerTime = seconds(t);

  std::printf("%6d instances, %d%% moving: ours %9.0f steps/s, boost %9.0f steps/s, ratio %.2f%s\n", n, 3,
              kSteps / oursTime, kSteps / peerTime, peerTime / oursTime,
              oursFound == peerFound ? "" : "  (candidate counts differ!)");
}

}  // namespace

int main() {
  std::printf("collision tree vs Boost.Geometry rtree quadratic<6, 2> (ratio > 1: ours is faster)\n");
  for (int n : {1000, 10000}) run(n);
  return 0;
}
