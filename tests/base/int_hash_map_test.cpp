// IntHashMap against std::unordered_map: ids from game data may be any
// 32-bit value, so keys that share a hash (k and k + 2^31) must stay apart,
// and the two keys whose hash is the empty-slot mark are refused.
#include <gtest/gtest.h>

#include <random>
#include <unordered_map>
#include <vector>

#include "base/int_hash_map.h"

namespace {

void* valueFor(int32_t key, uint32_t round) {
  return reinterpret_cast<void*>(uintptr_t(uint32_t(key)) * 16 + round * 8 + 8);
}

TEST(IntHashMap, AgreesWithAnUnorderedMapUnderLongRandomRuns) {
  std::mt19937 rng(20261215);
  // A small key pool so inserts replace and removes hit: aliasing pairs,
  // both ends of the range and the two refused keys among them.
  std::vector<int32_t> pool = {0, 1, -2, INT32_MIN, INT32_MAX - 1, -1, INT32_MAX};
  for (int i = 0; i < 150; ++i) {
    const int32_t k = int32_t(rng());
    pool.push_back(k);
    pool.push_back(int32_t(uint32_t(k) ^ 0x80000000u));  // same (key + 1) & 0x7fffffff
  }
  for (int run = 0; run < 4; ++run) {
    SCOPED_TRACE(run);
    IntHashMap map(run == 0 ? 8 : IntHashMap::kDefaultCapacity);
    std::unordered_map<int32_t, void*> model;
    for (uint32_t step = 0; step < 40000; ++step) {
      const int32_t key = pool[rng() % pool.size()];
      const bool storable = key != -1 && key != INT32_MAX;
      switch (rng() % 3) {
        case 0:
          EXPECT_EQ(map.Insert(key, valueFor(key, step % 3)), storable) << key;
          if (storable) model[key] = valueFor(key, step % 3);
          break;
        case 1:
          map.Remove(key);
          model.erase(key);
          break;
        default: break;
      }
      const int32_t probe = pool[rng() % pool.size()];
      auto it = model.find(probe);
      ASSERT_EQ(map.Find(probe), it == model.end() ? nullptr : it->second) << "key " << probe << " step " << step;
      ASSERT_EQ(map.Count(), int(model.size())) << "step " << step;
    }
    for (int32_t key : pool) {
      auto it = model.find(key);
      EXPECT_EQ(map.Find(key), it == model.end() ? nullptr : it->second) << key;
    }
  }
}

TEST(IntHashMap, RefusesTheTwoKeysWhoseHashMarksAnEmptySlot) {
  IntHashMap map;
  for (int32_t key : {-1, INT32_MAX}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(map.Insert(key, &map));
    EXPECT_EQ(map.Count(), 0);
    EXPECT_EQ(map.Find(key), nullptr);
    map.Remove(key);
    EXPECT_EQ(map.Count(), 0);
  }
  // Their neighbours are ordinary keys.
  int a = 0, b = 0;
  EXPECT_TRUE(map.Insert(INT32_MIN, &a));
  EXPECT_TRUE(map.Insert(0, &b));
  EXPECT_EQ(map.Find(INT32_MIN), &a);
  EXPECT_EQ(map.Find(0), &b);
}

TEST(IntHashMap, GrowsTo256WhenThe78thKeyIsInserted) {
  IntHashMap map;
  int value = 0;
  for (int32_t key = 0; key < 77; ++key) map.Insert(key * 7919, &value);
  EXPECT_EQ(map.Capacity(), 128u);
  map.Insert(77 * 7919, &value);
  EXPECT_EQ(map.Capacity(), 256u);
  EXPECT_EQ(map.Count(), 78);
  for (int32_t key = 0; key < 78; ++key) EXPECT_EQ(map.Find(key * 7919), &value) << key;
}

}  // namespace
