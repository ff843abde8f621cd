// The collision tree under thousands of random inserts, moves and removes:
// every query against brute force and against Boost.Geometry's R-tree doing
// the same changes, the node invariants after every change, and the line
// search against a brute-force segment test.
#include "world/rtree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <vector>

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

#include "gamepack/objects.h"
#include "world/collision.h"
#include "world/instance.h"
#include "world/instance_variables.h"
#include "world/object.h"
#include "world/room.h"
#include "world/world_phases.h"
#include "world/world_state.h"
#include "world_fixture.h"

namespace {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;
using BPoint = bg::model::point<int64_t, 2, bg::cs::cartesian>;
using BBox = bg::model::box<BPoint>;
using BValue = std::pair<BBox, int>;
using BTree = bgi::rtree<BValue, bgi::quadratic<6, 2>>;

// Stand-ins for instances: the tree stores and returns the pointers only.
struct Handles {
  std::vector<char> bytes;
  explicit Handles(int n) : bytes(size_t(n)) {}
  CInstance* Of(int k) { return reinterpret_cast<CInstance*>(&bytes[size_t(k)]); }
  int IndexOf(CInstance* p) { return int(reinterpret_cast<char*>(p) - bytes.data()); }
};

BBox boxOf(const RTreeRect& r) { return BBox(BPoint(r.minX, r.minY), BPoint(r.maxX, r.maxY)); }

bool overlaps(const RTreeRect& a, const RTreeRect& b) {
  return a.maxX >= b.minX && b.maxX >= a.minX && a.maxY >= b.minY && b.maxY >= a.minY;
}

// The segment against a box taken half-open, [min, max + 1), as the line
// search defines it: the x and y ranges must reach the box, and the heights
// of the segment clipped to the box's columns must not both lie above it
// nor both at or below its bottom + 1. Rationals cross-multiplied in 128
// bits so nothing rounds.
bool segmentMeets(int64_t x1, int64_t y1, int64_t x2, int64_t y2, const RTreeRect& r) {
  if (x2 < x1) {
    std::swap(x1, x2);
    std::swap(y1, y2);
  }
  if (x1 >= int64_t(r.maxX) + 1 || x2 < r.minX) return false;
  if (std::min(y1, y2) >= int64_t(r.maxY) + 1 || std::max(y1, y2) < r.minY) return false;
  if (x1 == x2) return true;
  const int64_t ax = std::max<int64_t>(x1, r.minX), bx = std::min<int64_t>(x2, r.maxX);
  const __int128 dx = x2 - x1;
  // height(x) = y1 + (x - x1) (y2 - y1) / dx, compared as height * dx.
  const auto scaled = [&](int64_t x) { return __int128(y1) * dx + __int128(x - x1) * (y2 - y1); };
  const __int128 top = __int128(r.minY) * dx, below = (__int128(r.maxY) + 1) * dx;
  const __int128 ha = scaled(ax), hb = scaled(bx);
  return !((ha < top && hb < top) || (ha >= below && hb >= below));
}

std::set<int> treeSearch(const RTree& tree, const RTreeRect& q, Handles& h) {
  struct Ctx {
    std::set<int>* out;
    Handles* h;
  };
  std::set<int> found;
  Ctx ctx{&found, &h};
  EXPECT_TRUE(tree.Search(
      q,
      [](CInstance* i, void* user) {
        auto* c = static_cast<Ctx*>(user);
        EXPECT_TRUE(c->out->insert(c->h->IndexOf(i)).second) << "an entry reported twice";
        return true;
      },
      &ctx));
  return found;
}

RTreeRect randomRect(std::mt19937& rng, int span, int maxSize) {
  const int x = int(rng() % uint32_t(span)) - span / 2, y = int(rng() % uint32_t(span)) - span / 2;
  return {x, y, x + int(rng() % uint32_t(maxSize)), y + int(rng() % uint32_t(maxSize))};
}

TEST(RTreeTest, RandomChangesKeepEveryQueryEqualToBruteForceAndBoost) {
  constexpr int kHandles = 1500;
  Handles h(kHandles);
  RTree tree;
  BTree peer;
  std::map<int, RTreeRect> live;
  std::mt19937 rng(4141);
  for (int step = 0; step < 6000; ++step) {
    const int k = int(rng() % kHandles);
    auto it = live.find(k);
    const uint32_t action = rng() % 10;
    if (it == live.end()) {
      const RTreeRect r = randomRect(rng, 2000, 60);
      tree.Insert(r, h.Of(k));
      peer.insert({boxOf(r), k});
      live[k] = r;
    } else if (action < 6) {  // a move: out under the old box, in under the new
      ASSERT_TRUE(tree.Remove(it->second, h.Of(k)));
      peer.remove(BValue{boxOf(it->second), k});
      const RTreeRect r = randomRect(rng, 2000, 60);
      tree.Insert(r, h.Of(k));
      peer.insert({boxOf(r), k});
      it->second = r;
    } else if (action < 8) {
      ASSERT_TRUE(tree.Remove(it->second, h.Of(k)));
      peer.remove(BValue{boxOf(it->second), k});
      live.erase(it);
    } else {  // removal by a whole-tree search
      ASSERT_TRUE(tree.RemoveAnywhere(h.Of(k)));
      peer.remove(BValue{boxOf(it->second), k});
      live.erase(it);
    }
    ASSERT_STREQ(tree.CheckInvariants(), "") << "after step " << step;
    if (step % 20 != 0) continue;
    for (int q = 0; q < 5; ++q) {
      const RTreeRect query = randomRect(rng, 2200, 300);
      std::set<int> brute;
      for (const auto& [index, r] : live)
        if (overlaps(r, query)) brute.insert(index);
      std::vector<BValue> hits;
      peer.query(bgi::intersects(boxOf(query)), std::back_inserter(hits));
      std::set<int> boost;
      for (const BValue& v : hits) boost.insert(v.second);
      const std::set<int> ours = treeSearch(tree, query, h);
      ASSERT_EQ(ours, brute) << "step " << step;
      ASSERT_EQ(ours, boost) << "step " << step;
    }
  }
  EXPECT_GT(live.size(), 100u);
  EXPECT_GT(tree.RootLevel(), 1) << "the changes never grew the tree past two levels";
  // Removing what is not there fails and keeps the tree sound.
  int absent = 0;
  while (live.count(absent) != 0) ++absent;
  EXPECT_FALSE(tree.RemoveAnywhere(h.Of(absent)));
  EXPECT_FALSE(tree.Remove({-5000, -5000, 5000, 5000}, h.Of(absent)));
  EXPECT_STREQ(tree.CheckInvariants(), "");
}

TEST(RTreeTest, SearchStopsAtTheFirstFalse) {
  Handles h(20);
  RTree tree;
  for (int k = 0; k < 20; ++k) tree.Insert({k, 0, k, 0}, h.Of(k));
  int calls = 0;
  EXPECT_FALSE(tree.Search(
      {0, 0, 100, 0},
      [](CInstance*, void* user) { return ++*static_cast<int*>(user) < 3; }, &calls));
  EXPECT_EQ(calls, 3);
}

TEST(RTreeTest, RectanglesNearTheInt32LimitsKeepTheTreeSound) {
  // max - min of these overflows int32: areas come from floating point.
  Handles h(200);
  RTree tree;
  std::mt19937 rng(5);
  std::map<int, RTreeRect> live;
  for (int k = 0; k < 200; ++k) {
    const int32_t a = INT32_MIN + int32_t(rng() % 1000), b = INT32_MAX - int32_t(rng() % 1000);
    const RTreeRect r = k % 3 == 0 ? RTreeRect{a, a, b, b} : k % 3 == 1 ? RTreeRect{a, a, a + 5, a + 5}
                                                                        : RTreeRect{b - 5, b - 5, b, b};
    tree.Insert(r, h.Of(k));
    live[k] = r;
    ASSERT_STREQ(tree.CheckInvariants(), "");
  }
  for (int k = 0; k < 200; k += 2) {
    ASSERT_TRUE(tree.Remove(live[k], h.Of(k)));
    live.erase(k);
    ASSERT_STREQ(tree.CheckInvariants(), "");
  }
  const RTreeRect corner{INT32_MIN, INT32_MIN, INT32_MIN + 2000, INT32_MIN + 2000};
  std::set<int> brute;
  for (const auto& [index, r] : live)
    if (overlaps(r, corner)) brute.insert(index);
  EXPECT_EQ(treeSearch(tree, corner, h), brute);
}

TEST(RTreeTest, LineSearchFindsWhatTheSegmentRuleFinds) {
  constexpr int kHandles = 800;
  Handles h(kHandles);
  RTree tree;
  std::vector<RTreeRect> rects;
  std::mt19937 rng(99);
  for (int k = 0; k < kHandles; ++k) {
    rects.push_back(randomRect(rng, 1000, 40));
    tree.Insert(rects.back(), h.Of(k));
  }
  struct Ctx {
    std::set<int>* out;
    Handles* h;
  };
  for (int q = 0; q < 400; ++q) {
    int32_t x1 = int32_t(rng() % 1200) - 600, y1 = int32_t(rng() % 1200) - 600;
    int32_t x2 = int32_t(rng() % 1200) - 600, y2 = int32_t(rng() % 1200) - 600;
    if (q % 8 == 0) x2 = x1;  // vertical
    if (q % 8 == 1) y2 = y1;  // horizontal
    std::set<int> brute, ours;
    for (int k = 0; k < kHandles; ++k)
      if (segmentMeets(x1, y1, x2, y2, rects[size_t(k)])) brute.insert(k);
    Ctx ctx{&ours, &h};
    tree.SearchLine(
        x1, y1, x2, y2,
        [](CInstance* i, void* user) {
          auto* c = static_cast<Ctx*>(user);
          c->out->insert(c->h->IndexOf(i));
          return true;
        },
        &ctx);
    ASSERT_EQ(ours, brute) << x1 << " " << y1 << " -> " << x2 << " " << y2;
  }
  // The half-open edges: a vertical line at max x + 1 misses, at max x hits.
  const RTreeRect r{10, 10, 20, 20};
  EXPECT_TRUE(RTree_LineMeetsRect(20, 0, 20, 30, r));
  EXPECT_FALSE(RTree_LineMeetsRect(21, 0, 21, 30, r));
  EXPECT_FALSE(RTree_LineMeetsRect(0, 21, 30, 21, r));
  EXPECT_TRUE(RTree_LineMeetsRect(30, 20, 0, 20, r));
  EXPECT_FALSE(RTree_LineMeetsRect(0, 0, 9, 100, r)) << "the segment ends left of the box";
}

}  // namespace

// ---- The tree of the room's instances and its work lists ----

namespace {

class TreeInstancesTest : public WorldFixture {
 protected:
  void SetUp() override {
    WorldFixture::SetUp();
    m_phases = g_WorldPhaseHooks;
    m_variables = g_InstanceVariableHooks;
    m_rooms = g_RoomInstanceHooks;
    m_markDirty = g_RTreeMarkDirty;
    Collision_InstallHooks();
    g_WorldSettings.collisionTree = true;
    gamepack::GameBuilder g;
    g.Extension<gamepack::Objects>().AddObject(NamedObject("on"));
    g.Extension<gamepack::Objects>().AddObject(NamedObject("off"));
    ASSERT_TRUE(Load(g));
    ObjectIndex_Find(1)->m_flags &= ~OBJECT_COLLISIONS_ON;
  }
  void TearDown() override {
    for (CInstance* i = room.active.First(); i != nullptr;) {
      CInstance* next = i->i_next;
      room.active.Remove(i);
      delete i;
      i = next;
    }
    RTree_Shutdown();
    g_WorldPhaseHooks = m_phases;
    g_InstanceVariableHooks = m_variables;
    g_RoomInstanceHooks = m_rooms;
    g_RTreeMarkDirty = m_markDirty;
    WorldFixture::TearDown();
  }
  // An instance as a room makes one: in its active list, then in the tree.
  CInstance* Add(int object, float x, float y) {
    auto* i = new CInstance(x, y, m_id++, object, true);
    room.active.AddByDepth(i);
    RTree_AddInstance(i);
    return i;
  }
  std::set<int> Found(const RTreeRect& r) {
    std::set<int> ids;
    if (RTree_Get() == nullptr) return ids;
    RTree_Get()->Search(
        r,
        [](CInstance* i, void* user) {
          static_cast<std::set<int>*>(user)->insert(i->i_id);
          return true;
        },
        &ids);
    return ids;
  }
  static constexpr RTreeRect kAll{-100000, -100000, 100000, 100000};

  CRoom room;

 private:
  WorldPhaseHooks m_phases;
  InstanceVariableHooks m_variables;
  RoomInstanceHooks m_rooms;
  void (*m_markDirty)(CInstance*) = nullptr;
  int m_id = 100001;
};

TEST_F(TreeInstancesTest, OnlyCollidableInstancesAreFound) {
  CInstance* a = Add(0, 10, 10);
  CInstance* off = Add(1, 10, 10);
  CInstance* b = Add(0, 50, 50);
  EXPECT_EQ(Found(kAll), (std::set<int>{a->i_id, b->i_id})) << "an object with collisions disabled is found";
  // Moving it does not bring it in either.
  off->SetPosition(12, 12);
  RTree_FlushDirtyBounds();
  EXPECT_EQ(Found({12, 12, 12, 12}), std::set<int>{});
  EXPECT_STREQ(RTree_Get()->CheckInvariants(), "");
}

TEST_F(TreeInstancesTest, SettersMarkTheBoxAndTheFlushMovesTheEntry) {
  CInstance* a = Add(0, 10, 10);
  RTree_FlushDirtyBounds();
  a->SetPosition(300.7f, -20.2f);
  EXPECT_TRUE(RTree_OnList(a, 0) && RTree_OnList(a, 1));
  EXPECT_EQ(Found({10, 10, 10, 10}), std::set<int>{a->i_id}) << "the box moved before the flush";
  RTree_FlushDirtyBounds();
  EXPECT_FALSE(RTree_OnList(a, 1));
  EXPECT_TRUE(RTree_OnList(a, 0)) << "the flush took it off the moved list";
  EXPECT_EQ(Found({10, 10, 10, 10}), std::set<int>{});
  EXPECT_EQ(Found({300, -20, 300, -20}), std::set<int>{a->i_id});
}

TEST_F(TreeInstancesTest, ADeletedInstanceLeavesTheTreeAndBothLists) {
  std::vector<CInstance*> all;
  for (int k = 0; k < 40; ++k) all.push_back(Add(0, float(k * 3), float(k % 7)));
  for (CInstance* i : all) i->SetPosition(i->i_x + 1, i->i_y);  // every one on both lists
  for (int k = 0; k < 40; k += 3) {
    room.active.Remove(all[size_t(k)]);
    delete all[size_t(k)];
    all[size_t(k)] = nullptr;
  }
  std::set<int> want;
  for (CInstance* i : all)
    if (i != nullptr) want.insert(i->i_id);
  // The flush and the pass walk the lists: a deleted entry left linked
  // would be a use after free here.
  RTree_FlushDirtyBounds();
  RTree_CollisionPass();
  EXPECT_EQ(Found(kAll), want);
  EXPECT_STREQ(RTree_Get()->CheckInvariants(), "");
}

TEST_F(TreeInstancesTest, RebuildHoldsEveryCollidableInstanceOfTheRoom) {
  std::set<int> want;
  for (int k = 0; k < 300; ++k) {
    CInstance* i = Add(k % 5 == 0 ? 1 : 0, float(k * 7 % 500), float(k * 13 % 400));
    if (k % 5 != 0) want.insert(i->i_id);
  }
  CInstance* moved = room.active.First();
  while (moved->i_objindex != 0) moved = moved->i_next;
  moved->SetPosition(-900, -900);  // dirty when the tree is rebuilt
  RTree_Drop();
  EXPECT_EQ(Found(kAll), std::set<int>{});
  RTree_Rebuild(&room);
  EXPECT_EQ(Found(kAll), want);
  EXPECT_STREQ(RTree_Get()->CheckInvariants(), "");
  EXPECT_EQ(Found({-900, -900, -900, -900}), std::set<int>{moved->i_id}) << "the dirty box was not recomputed";
}

TEST_F(TreeInstancesTest, SearchStrategyFollowsTargetAndTree) {
  EXPECT_EQ(RTree_SearchStrategy(0), 2) << "no tree yet: walk a list";
  Add(0, 0, 0);
  EXPECT_EQ(RTree_SearchStrategy(100001), 2);
  EXPECT_EQ(RTree_SearchStrategy(-3), 1);
  EXPECT_EQ(RTree_SearchStrategy(7), -1) << "no such object";
  // One instance against a root of level 0: the tree.
  EXPECT_EQ(RTree_SearchStrategy(0), 1);
  g_WorldSettings.collisionTree = false;
  EXPECT_EQ(RTree_SearchStrategy(-3), 2);
}

TEST_F(TreeInstancesTest, NothingHappensWithTheTreeOff) {
  g_WorldSettings.collisionTree = false;
  CInstance* a = Add(0, 10, 10);
  a->SetPosition(20, 20);
  EXPECT_EQ(RTree_Get(), nullptr);
  EXPECT_FALSE(RTree_OnList(a, 0) || RTree_OnList(a, 1));
}

}  // namespace
