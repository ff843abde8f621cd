#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/checksums.h"
#include "base/growable_array.h"
#include "base/hash.h"
#include "base/hash_map.h"
#include "base/lists.h"

namespace {

// Every slot's entry must be reachable by Find (the Robin Hood invariant).
template <typename Map>
void expectAllFindable(const Map& map) {
  int position = 0;
  typename Map::Key key;
  int value;
  int seen = 0;
  while (map.NextEntry(&position, &key, &value)) {
    ++seen;
    ASSERT_GE(map.Find(key), 0);
  }
  EXPECT_EQ(seen, map.Count());
}

TEST(CHashMap, IntegerMapAgreesWithUnorderedMapOverRandomRuns) {
  std::mt19937 rng(20240611);
  for (int run = 0; run < 20; ++run) {
    PropertyMap<int> map;
    PropertyMap_Init(&map, 8);
    std::unordered_map<int32_t, int> reference;
    // Keys from a small range so that inserts, replacements and deletes mix;
    // -1 and 0x7FFFFFFF hash to 0 (the empty mark) without the fix.
    const int32_t kSpecial[] = {-1, 0x7FFFFFFF, INT32_MIN, 0};
    for (int step = 0; step < 3000; ++step) {
      const int32_t key = (step % 97 == 0) ? kSpecial[step % 4] : static_cast<int32_t>(rng() % 400) - 200;
      switch (rng() % 3) {
        case 0:
        case 1: {
          const int value = static_cast<int>(rng());
          const bool added = PropertyMap_Insert(&map, key, value);
          EXPECT_EQ(added, reference.count(key) == 0);
          reference[key] = value;
          break;
        }
        default: {
          const int slot = map.Find(key);
          EXPECT_EQ(slot >= 0, reference.count(key) == 1);
          if (slot >= 0) map.Delete(slot);
          reference.erase(key);
        }
      }
      ASSERT_EQ(map.Count(), static_cast<int>(reference.size())) << "step " << step;
    }
    for (const auto& [key, value] : reference) {
      const int* found = map.FindValue(key);
      ASSERT_NE(found, nullptr) << key;
      EXPECT_EQ(*found, value);
    }
    for (int32_t absent = 300; absent < 320; ++absent) EXPECT_EQ(map.Find(absent), -1);
    expectAllFindable(map);
  }
}

TEST(CHashMap, NameMapAgreesWithUnorderedMap) {
  std::vector<std::string> names;
  for (int i = 0; i < 2000; ++i) names.push_back("name_" + std::to_string(i * 7919 % 3001));
  names.push_back("");  // hashes to 0, the empty-slot mark
  NameMap<int> map;
  NameMap_Init(&map, 16);
  std::unordered_map<std::string, int> reference;
  std::unordered_map<std::string, const char*> pointer;  // one stored pointer per distinct text
  for (size_t i = 0; i < names.size(); ++i) {
    const char* text = pointer.emplace(names[i], names[i].c_str()).first->second;
    NameMap_Insert(&map, text, static_cast<int>(i));
    reference[names[i]] = static_cast<int>(i);
  }
  EXPECT_EQ(map.Count(), static_cast<int>(reference.size()));
  for (const auto& [name, value] : reference) {
    const std::string probe = name;  // an equal text at another address
    const int slot = NameMap_Find(&map, probe.c_str());
    ASSERT_GE(slot, 0) << '"' << name << '"';
    EXPECT_EQ(map.SlotAt(slot).value, value);
  }
  EXPECT_EQ(NameMap_Find(&map, "absent"), -1);
  expectAllFindable(map);
}

TEST(CHashMap, CollidingNamesAreToldApart) {
  // Find two texts whose 31-bit hashes collide.
  std::unordered_map<uint32_t, std::string> byHash;
  std::string a, b;
  for (int i = 0; a.empty(); ++i) {
    std::string text = "v" + std::to_string(i);
    const uint32_t h = String_Hash(text.c_str()) & 0x7FFFFFFFu;
    auto [it, fresh] = byHash.emplace(h, text);
    if (!fresh) {
      a = it->second;
      b = text;
    }
  }
  ASSERT_NE(a, b);
  NameMap<int> map(8);
  map.Insert(a.c_str(), 1);
  EXPECT_EQ(map.Find(b.c_str()), -1) << a << " and " << b << " share a hash but are different names";
  map.Insert(b.c_str(), 2);
  EXPECT_EQ(*map.FindValue(a.c_str()), 1);
  EXPECT_EQ(*map.FindValue(b.c_str()), 2);
  map.Delete(map.Find(a.c_str()));
  EXPECT_EQ(map.Find(a.c_str()), -1);
  EXPECT_EQ(*map.FindValue(b.c_str()), 2);
}

// A map with its slots in the header's block lays out, finds, grows,
// deletes and clears as a map of the same capacity with its own slot block
// (the sanitizer build checks every free of the inline slots, and that
// nothing is left after the map is destroyed and its block freed), and
// InsertAtHome of a key whose home is empty takes the slot Insert would.
TEST(CHashMap, InlineSlotsBehaveAsSeparateSlots) {
  std::mt19937 rng(20261217);
  for (uint32_t capacity : {1u, 2u, 4u, 8u}) {
    for (int run = 0; run < 10; ++run) {
      SCOPED_TRACE("capacity " + std::to_string(capacity) + " run " + std::to_string(run));
      using Map = PropertyMap<int>;
      void* block = MemAlloc(Map::InlineBlockBytes(capacity), __FILE__, __LINE__, false);
      Map* inlined = Map::NewInBlock(block, capacity);
      PropertyMap<int> separate(capacity);
      ASSERT_EQ(inlined->Capacity(), separate.Capacity());
      for (int step = 0; step < 60; ++step) {
        const int32_t key = static_cast<int32_t>(rng() % 40);
        const int value = static_cast<int>(rng());
        const uint32_t home = IntMapKeys::HashOf(key) & (inlined->Capacity() - 1);
        if (rng() % 4 == 0) {
          const int slot = separate.Find(key);
          ASSERT_EQ(inlined->Find(key), slot);
          if (slot >= 0) {
            inlined->Delete(slot);
            separate.Delete(slot);
          }
        } else if (inlined->SlotAt(int(home)).hash == 0 && inlined->Find(key) < 0 &&
                   inlined->Count() <= int(float(inlined->Capacity()) * 0.6f)) {
          inlined->InsertAtHome(key, value);
          separate.Insert(key, value);
        } else {
          EXPECT_EQ(inlined->Insert(key, value), separate.Insert(key, value));
        }
        ASSERT_EQ(inlined->Capacity(), separate.Capacity()) << "step " << step;
        ASSERT_EQ(inlined->Count(), separate.Count()) << "step " << step;
        for (uint32_t i = 0; i < separate.Capacity(); ++i) {
          ASSERT_EQ(inlined->SlotAt(int(i)).hash, separate.SlotAt(int(i)).hash) << "step " << step << " slot " << i;
          if (separate.SlotAt(int(i)).hash != 0) {
            ASSERT_EQ(inlined->SlotAt(int(i)).key, separate.SlotAt(int(i)).key);
            ASSERT_EQ(inlined->SlotAt(int(i)).value, separate.SlotAt(int(i)).value);
          }
        }
        if (step == 30) {
          inlined->Clear();
          separate.Clear();
        }
      }
      expectAllFindable(*inlined);
      inlined->~Map();
      MemFree(block);
    }
  }
}

// A copy made in a block (CopyInBlock) holds the model's slots in slots of
// its own, and moving a map's entries to a larger slot array (MoveSlotsTo)
// lays them out as inserting them in slot order into an empty map of that
// capacity does, with an inline map's header left where it is; both for
// small maps filled at home and by probing, with deletes between.
TEST(CHashMap, CopiedAndMovedSlotsMatchTheirInserts) {
  std::mt19937 rng(20261218);
  using Map = PropertyMap<int>;
  const auto sameSlots = [](const Map& a, const Map& b) {
    if (a.Capacity() != b.Capacity() || a.Count() != b.Count()) return false;
    for (uint32_t i = 0; i < a.Capacity(); ++i) {
      const auto &x = a.SlotAt(int(i)), &y = b.SlotAt(int(i));
      if (x.hash != y.hash || (x.hash != 0 && (x.key != y.key || x.value != y.value))) return false;
    }
    return true;
  };
  for (uint32_t capacity : {1u, 2u, 4u, 8u}) {
    for (uint32_t target : {8u, 16u, 32u}) {
      if (target <= capacity) continue;
      for (int run = 0; run < 12; ++run) {
        SCOPED_TRACE("capacity " + std::to_string(capacity) + " to " + std::to_string(target) + " run " +
                     std::to_string(run));
        void* modelBlock = MemAlloc(Map::InlineBlockBytes(capacity), __FILE__, __LINE__, false);
        Map* model = Map::NewInBlock(modelBlock, capacity);
        const int limit = std::max(1, int(float(capacity) * 0.6f));
        for (int step = 0; step < 8 && model->Count() < limit; ++step) {
          const int32_t key = static_cast<int32_t>(rng() % 50);
          model->Insert(key, static_cast<int>(rng()));
          if (rng() % 5 == 0 && model->Count() > 0) model->Delete(model->Find(key));
        }
        void* copyBlock = MemAlloc(Map::InlineBlockBytes(capacity), __FILE__, __LINE__, false);
        Map* copy = Map::CopyInBlock(copyBlock, *model);
        ASSERT_TRUE(sameSlots(*copy, *model));
        expectAllFindable(*copy);
        // The copy's slots are its own: a change to the model leaves it as it was.
        Map before(capacity);
        for (uint32_t i = 0; i < capacity; ++i) before.SlotAt(int(i)) = copy->SlotAt(int(i));
        for (uint32_t i = 0; i < capacity; ++i) model->SlotAt(int(i)).value ^= 0x5A5A;
        for (uint32_t i = 0; i < capacity; ++i) {
          ASSERT_EQ(copy->SlotAt(int(i)).value, before.SlotAt(int(i)).value) << "slot " << i;
        }

        Map inserted(target);
        int position = 0;
        int32_t key;
        int value;
        while (copy->NextEntry(&position, &key, &value)) inserted.Insert(key, value);
        copy->MoveSlotsTo(target);
        EXPECT_TRUE(copy->MadeWithInlineSlots());
        EXPECT_EQ(static_cast<void*>(copy), copyBlock);
        ASSERT_TRUE(sameSlots(*copy, inserted));
        expectAllFindable(*copy);
        // It grows on from there as a separate map does.
        for (int32_t k = 100; k < 100 + int32_t(target); ++k) {
          EXPECT_EQ(copy->Insert(k, k), inserted.Insert(k, k));
          ASSERT_TRUE(sameSlots(*copy, inserted)) << "after " << k;
        }
        copy->~Map();
        MemFree(copyBlock);
        model->~Map();
        MemFree(modelBlock);
      }
    }
  }
}

TEST(CHashMap, GrowthThresholdAndSamePointerReplace) {
  PropertyMap<int> map(8);
  for (int k = 0; k < 5; ++k) map.Insert(k, k);
  EXPECT_EQ(map.Capacity(), 8u) << "threshold 4: five entries fit before growing";
  map.Insert(5, 5);
  EXPECT_EQ(map.Capacity(), 16u) << "the insert that finds five entries grows first";
  for (int k = 0; k < 6; ++k) EXPECT_EQ(*map.FindValue(k), k);

  NameMap<int> names(8);
  const char* text = "alpha";
  EXPECT_TRUE(names.Insert(text, 1));
  EXPECT_FALSE(names.Insert(text, 2));
  EXPECT_EQ(names.Count(), 1);
  EXPECT_EQ(*names.FindValue("alpha"), 2);
  const std::string copy = "alpha";
  EXPECT_TRUE(names.Insert(copy.c_str(), 3)) << "an equal text at another address is another entry";
  EXPECT_EQ(names.Count(), 2);

  int key = 0, value = 0;
  EXPECT_TRUE(map.GetNth(0, &key, &value));
  EXPECT_FALSE(map.GetNth(6, &key, &value));
}

struct Counted {
  explicit Counted(int* deaths) : m_deaths(deaths) {}
  virtual ~Counted() { ++*m_deaths; }
  int* m_deaths;
};

TEST(Hash, BucketsKeepOrderAndClearReleasesValues) {
  Hash<Counted> hash(128);
  int deaths = 0;
  // Keys 5, 133 and 261 share bucket 5.
  Counted* values[4];
  for (int i = 0; i < 4; ++i) values[i] = new Counted(&deaths);
  hash.Append(5, values[0]);
  auto* middle = hash.Append(133, values[1]);
  hash.Append(261, values[2]);
  hash.Append(5, values[3]);  // keys are not unique
  EXPECT_EQ(hash.Count(), 4);
  EXPECT_EQ(hash.Find(5), values[0]);
  EXPECT_EQ(hash.Find(261), values[2]);
  EXPECT_EQ(hash.Find(6), nullptr);

  std::vector<uint32_t> order;
  hash.ForEach([&](Hash<Counted>::Node* n) { order.push_back(n->key); });
  EXPECT_EQ(order, (std::vector<uint32_t>{5, 133, 261, 5}));

  hash.Delete(middle);
  delete values[1];
  EXPECT_EQ(hash.BucketHead(5)->next->key, 261u);
  EXPECT_EQ(hash.BucketHead(5)->next->previous, hash.BucketHead(5));
  EXPECT_TRUE(hash.Delete(5u));
  delete values[0];
  EXPECT_EQ(hash.Find(5), values[3]);
  hash.Delete(hash.FindNode(5));  // the tail-and-head node
  delete values[3];
  EXPECT_EQ(hash.BucketTail(5)->key, 261u);
  EXPECT_EQ(deaths, 3);
  hash.Clear(1);
  EXPECT_EQ(deaths, 4);
  EXPECT_EQ(hash.Count(), 0);
  EXPECT_EQ(hash.BucketHead(5), nullptr);
  EXPECT_EQ(hash.BucketTail(5), nullptr);

  Hash<char> blocks(256);
  blocks.Append(1, static_cast<char*>(MemAlloc(10, __FILE__, __LINE__, true)));
  blocks.Clear(2);  // freed with MemFree: LeakSanitizer checks it
  EXPECT_EQ(blocks.Count(), 0);
}

// The used-bucket bitmap must keep every walk in the order of a plain walk
// over all buckets, through random appends and deletes, for bucket counts
// that fill part of a bitmap word, one word or several (and a count that is
// not a power of two, whose mask leaves holes).
TEST(Hash, WalksSkipEmptyBucketsInBucketOrder) {
  std::mt19937 random(7);
  for (uint32_t buckets : {1u, 64u, 100u, 256u, 1024u}) {
    SCOPED_TRACE(buckets);
    Hash<int> hash(buckets);
    std::vector<std::vector<Hash<int>::Node*>> model(buckets);
    std::vector<int> values(600);
    for (int step = 0; step < 600; ++step) {
      const uint32_t key = random();
      const uint32_t b = key & (buckets - 1);
      if (random() % 3 != 0 || hash.Count() == 0) {
        model[b].push_back(hash.Append(key, &values[step]));
      } else {
        uint32_t pick = random() % buckets;
        while (model[pick].empty()) pick = (pick + 1) % buckets;
        auto& nodes = model[pick];
        const size_t at = random() % nodes.size();
        hash.Delete(nodes[at]);
        nodes.erase(nodes.begin() + long(at));
      }
      // Every step while the table passes from one chain to buckets.
      if (step % 50 != 0 && step > 40) continue;
      std::vector<Hash<int>::Node*> expected, walked;
      for (const auto& nodes : model) expected.insert(expected.end(), nodes.begin(), nodes.end());
      hash.ForEach([&](Hash<int>::Node* n) { walked.push_back(n); });
      ASSERT_EQ(walked, expected);
      ASSERT_EQ(hash.First(), expected.empty() ? nullptr : expected.front());
      ASSERT_EQ(hash.Last(), expected.empty() ? nullptr : expected.back());
      for (uint32_t b = 0; b < buckets; ++b) {
        if ((b & (buckets - 1)) != b) continue;  // no bucket of its own under the mask
        ASSERT_EQ(hash.BucketHead(b), model[b].empty() ? nullptr : model[b].front()) << b;
        ASSERT_EQ(hash.BucketTail(b), model[b].empty() ? nullptr : model[b].back()) << b;
        // A lookup finds the first node of the bucket with the key.
        for (Hash<int>::Node* n : model[b]) {
          Hash<int>::Node* first = nullptr;
          for (Hash<int>::Node* m : model[b])
            if (first == nullptr && m->key == n->key) first = m;
          ASSERT_EQ(hash.FindNode(n->key), first) << n->key;
        }
      }
      for (uint32_t from = 0; from < buckets; from += 7) {
        int64_t next = -1, previous = -1;
        for (uint32_t i = from; i < buckets && next < 0; ++i)
          if (!model[i].empty()) next = i;
        for (uint32_t i = from + 1; i-- > 0 && previous < 0;)
          if (!model[i].empty()) previous = i;
        ASSERT_EQ(hash.NextUsedBucket(from), next) << from;
        ASSERT_EQ(hash.PreviousUsedBucket(from), previous) << from;
      }
    }
    // Drain: buckets last to first, each from its tail.
    std::vector<int*> expected, drained;
    for (uint32_t b = buckets; b-- > 0;)
      for (auto n = model[b].rbegin(); n != model[b].rend(); ++n) expected.push_back((*n)->value);
    hash.Drain([&](int* v) { drained.push_back(v); });
    EXPECT_EQ(drained, expected);
    EXPECT_EQ(hash.Count(), 0);
    EXPECT_EQ(hash.NextUsedBucket(0), -1);
    // A visitor that deletes the node it is given empties the table.
    for (int i = 0; i < 20; ++i) hash.Append(random(), &values[i]);
    hash.ForEach([&](Hash<int>::Node* n) { hash.Delete(n); });
    EXPECT_EQ(hash.Count(), 0);
    EXPECT_EQ(hash.PreviousUsedBucket(buckets - 1), -1);
  }
}

TEST(Lists, GrowthAndOrder) {
  List<int> list;
  int items[40];
  for (int i = 0; i < 32; ++i) list.Add(&items[i]);
  EXPECT_EQ(list.Capacity(), 32);
  list.Add(&items[32]);
  EXPECT_EQ(list.Capacity(), 64);
  EXPECT_EQ(list.Count(), 33);
  for (int i = 0; i < 33; ++i) ASSERT_EQ(list[i], &items[i]);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Capacity(), 64);

  SLinkedList<int> linked;
  for (int i = 0; i < 3; ++i) linked.Add(&items[i]);
  EXPECT_EQ(linked.First()->item, &items[2]) << "newest first";
  EXPECT_EQ(linked.Last()->item, &items[0]);
  EXPECT_EQ(linked.First()->towardLast->towardLast, linked.Last());
  EXPECT_EQ(linked.Last()->towardFirst->towardFirst, linked.First());
  EXPECT_EQ(linked.Count(), 3);

  TStringList texts;
  texts.Add("one");
  texts.Add("two");
  EXPECT_STREQ(texts.First()->text, "one");
  EXPECT_STREQ(texts.First()->next->text, "two");
  EXPECT_EQ(texts.Last()->next, nullptr);
}

TEST(GrowableArrays, ClassArrayDeletesOnlyAtZero) {
  int deaths = 0;
  Counted* kept[3];
  {
    cARRAY_CLASS<Counted> array;
    array.SetLength(5);
    for (int i = 0; i < 5; ++i) array[i] = new Counted(&deaths);
    for (int i = 0; i < 3; ++i) kept[i] = array[2 + i];
    array.SetLength(2);
    EXPECT_EQ(array.length, 2);
    EXPECT_EQ(deaths, 0) << "shrinking deletes nothing";
    Counted* outside = array.Detach(1);  // released elsewhere
    delete outside;
    EXPECT_EQ(deaths, 1);
    array.SetLength(0);
    EXPECT_EQ(deaths, 2) << "only the element still held is deleted";
    EXPECT_EQ(array.items, nullptr);
  }
  for (Counted* c : kept) delete c;
  EXPECT_EQ(deaths, 5);

  cARRAY_CLASS<Counted> stepped(2);
  Counted* a = new Counted(&deaths);
  Counted* b = new Counted(&deaths);
  Counted* c = new Counted(&deaths);
  EXPECT_EQ(stepped.Add(a), 0);
  EXPECT_EQ(stepped.Add(b), 1);
  EXPECT_EQ(stepped.length, 2);
  EXPECT_EQ(stepped.Add(c), 2);
  EXPECT_EQ(stepped.length, 4) << "grows by the step";
  delete stepped.Detach(1);
  Counted* d = new Counted(&deaths);
  EXPECT_EQ(stepped.Add(d), 1) << "the first free slot is reused";
  cARRAY_CLASS<Counted> noStep;
  for (int i = 0; i < 20; ++i) ASSERT_EQ(noStep.Add(new Counted(&deaths)), i) << "a zero step still grows";
}

TEST(GrowableArrays, StructureArrayZeroFillsGrowth) {
  cARRAY_STRUCTURE<int64_t> array;
  array.SetLength(3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(array[i], 0);
  array[0] = 11;
  array[2] = 33;
  array.SetLength(2);
  array.SetLength(6);
  EXPECT_EQ(array[0], 11);
  for (int i = 2; i < 6; ++i) EXPECT_EQ(array[i], 0) << i;
  array.SetLength(0);
  EXPECT_EQ(array.data, nullptr);
  EXPECT_EQ(array.length, 0);

  cARRAY_MEMORY<char> blocks;
  static char notOurs[4];
  blocks.SetLength(2);
  char* mine = static_cast<char*>(MemAlloc(16, __FILE__, __LINE__, true));
  const bool tracked = MemIsAllocated(mine);
  blocks[0] = mine;
  blocks[1] = notOurs;  // e.g. a text inside the game data image
  blocks.Clear();
  EXPECT_EQ(blocks.length, 0);
  if (!tracked) MemFree(mine);  // the allocator does not track it: Clear left it
}

}  // namespace
