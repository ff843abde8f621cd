// The networking event map refilled in place against the map that clearing
// and adding gives, over random event code between two events: changed,
// deleted, added and nested values, other kinds, and key sets whose keys
// share buckets.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "data/ds_compare.h"
#include "data/ds_containers.h"
#include "data/ds_ids.h"
#include "services/net/event_map.h"
#include "vm/rvalue.h"

namespace {

// One entry as game code sees it, in iteration order.
struct Seen {
  uint32_t keyKind, valueKind, valueFlags;
  std::string key, value;
  bool operator==(const Seen&) const = default;
};

std::string text(const RValue& v) {
  if (RValue_Kind(&v) == VALUE_STRING) return v.pRefString && v.pRefString->m_text ? v.pRefString->m_text : "";
  return std::to_string(v.v64);
}

std::vector<Seen> contents(int32_t id) {
  std::vector<Seen> seen;
  DsMap_Lookup(id)->ForEach([&](const DsMapEntry* e) {
    // A nested structure's id and serial differ between the two maps: its
    // mark is what is compared.
    const bool nested = (e->value.kind & ~KIND_MASK) != 0;
    seen.push_back({e->key.kind, e->value.kind, nested ? 0 : e->value.flags, text(e->key),
                    nested ? "nested" : text(e->value)});
  });
  return seen;
}

// What the map held before the refill: clear, then add in order.
void clearAndAdd(int32_t id, const std::vector<EventField>& fields) {
  DsMap_Clear(id);
  for (const EventField& f : fields) {
    if (f.text != nullptr) DsMap_AddStringDirect(id, f.key, f.text); else DsMap_AddRealDirect(id, f.key, f.number);
  }
}

const char* const kKeys[] = {"type", "id", "buffer", "size", "ip", "port", "socket", "other_port", "succeeded",
                             "k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8", "k9", "k10", "k11", "k12"};
const char* const kTexts[] = {"127.0.0.1", "10.0.0.2", "", "192.168.1.20"};

// A key set of six: a real event's, or six names at random (which now and
// then share a bucket).
std::vector<EventField> randomFields(std::mt19937& rng) {
  std::vector<const char*> keys;
  switch (rng() % 4) {
    case 0: keys = {"type", "id", "buffer", "size", "ip", "port"}; break;
    case 1: keys = {"type", "id", "socket", "port", "other_port", "ip"}; break;
    case 2: keys = {"type", "socket", "id", "succeeded", "ip", "port"}; break;
    default:
      while (keys.size() < 6) {
        const char* k = kKeys[rng() % std::size(kKeys)];
        if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
      }
  }
  std::vector<EventField> fields;
  for (const char* k : keys) {
    const bool isText = std::string(k) == "ip" || (std::string(k)[0] == 'k' && rng() % 3 == 0);
    fields.push_back({k, double(int(rng() % 200) - 50) / 4, isText ? kTexts[rng() % std::size(kTexts)] : nullptr});
  }
  return fields;
}

// The same change by event code to both maps; nested structures made for
// it are recorded per map, to see whether the refill destroyed them.
void changeBoth(std::mt19937& rng, int32_t a, int32_t b, std::vector<int32_t>* nestedA,
                std::vector<int32_t>* nestedB) {
  const char* key = kKeys[rng() % 9];
  const uint32_t choice = rng() % 10;
  for (int32_t id : {a, b}) {
    CDS_Map* map = DsMap_Lookup(id);
    RValue k, v;
    RValue_InitString(&k, key);
    switch (choice) {
      case 0: break;
      case 1: RValue_SetReal(&v, 7.5); map->Replace(&k, &v); break;
      case 2: RValue_InitString(&v, "text"); map->Replace(&k, &v); RValue_Free(&v); break;
      case 3: map->Delete(&k); break;
      case 4: RValue_SetReal(&v, 1); map->Add(&k, &v); break;  // a key the event may not have
      case 5:
        // Deleted and added again: the key moves to its bucket's tail.
        if (map->Delete(&k)) {
          RValue_SetReal(&v, 3);
          map->Add(&k, &v);
        }
        break;
      case 6: {
        map->Delete(&k);
        const int32_t list = DsList_Create();
        DsMap_AddList(id, key, list);
        (id == a ? nestedA : nestedB)->push_back(list);
        break;
      }
      case 7: map->Delete(&k); DsMap_AddInt64(id, key, 5); break;
      case 8: {
        RValue number;
        RValue_SetReal(&number, 3);
        RValue_SetReal(&v, 3);
        map->Add(&number, &v);  // a number key
        break;
      }
      default: {
        v.v64 = 0;
        v.val = 1;
        v.flags = 0;
        v.kind = VALUE_BOOL;
        map->Replace(&k, &v);
      }
    }
    RValue_Free(&k);
  }
}

TEST(NetEventMap, RefillInPlaceGivesTheMapThatClearingAndAddingGives) {
  std::mt19937 rng(92);
  int inPlace = 0, rebuilt = 0;
  const int32_t a = DsMap_Create(), b = DsMap_Create();
  std::vector<EventField> fields = randomFields(rng);
  EventMap_Add(a, fields.data(), int32_t(fields.size()));
  clearAndAdd(b, fields);
  for (int round = 0; round < 3000; ++round) {
    std::vector<int32_t> nestedA, nestedB;
    for (int n = rng() % 3; n-- > 0;) changeBoth(rng, a, b, &nestedA, &nestedB);
    // Mostly the same key set again, as a run of data events brings.
    if (rng() % 3 == 0) fields = randomFields(rng);
    const std::vector<Seen> before = contents(a);
    ASSERT_EQ(before, contents(b)) << round;
    (EventMap_Refill(a, fields.data(), int32_t(fields.size())) ? inPlace : rebuilt)++;
    clearAndAdd(b, fields);
    ASSERT_EQ(contents(a), contents(b)) << round;
    for (size_t k = 0; k < nestedA.size(); ++k) {
      EXPECT_EQ(DsList_Lookup(nestedA[k]) == nullptr, DsList_Lookup(nestedB[k]) == nullptr) << round;
      if (DsList_Lookup(nestedB[k]) != nullptr) {
        DsList_Destroy(nestedA[k]);
        DsList_Destroy(nestedB[k]);
      }
    }
  }
  // Both paths ran often enough to be compared.
  EXPECT_GT(inPlace, 500);
  EXPECT_GT(rebuilt, 500);
  DsMap_Destroy(a);
  DsMap_Destroy(b);
}

TEST(NetEventMap, KeysSharingABucketKeepTheFieldsOrder) {
  // Two keys of one bucket, their order turned round by event code: the
  // refill gives the order of the fields again.
  const int32_t map = DsMap_Create();
  std::vector<std::string> names;
  uint32_t first = 0;
  for (int n = 0; names.size() < 2; ++n) {
    std::string name = "key" + std::to_string(n);
    RValue probe;
    RValue_InitString(&probe, name.c_str());
    const uint32_t bucket = DsMap_HashKey(&probe) & DsMap_Lookup(map)->BucketMask();
    RValue_Free(&probe);
    if (names.empty()) first = bucket;
    if (names.empty() || bucket == first) names.push_back(name);
  }
  const EventField fields[] = {{names[0].c_str(), 1, nullptr}, {names[1].c_str(), 2, nullptr}};
  EventMap_Add(map, fields, 2);
  RValue key, value;
  RValue_InitString(&key, names[0].c_str());
  RValue_SetReal(&value, 9);
  DsMap_Lookup(map)->Delete(&key);
  DsMap_Lookup(map)->Add(&key, &value);
  RValue_Free(&key);
  ASSERT_EQ(contents(map)[0].key, names[1]);
  EventMap_Refill(map, fields, 2);
  const std::vector<Seen> seen = contents(map);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].key, names[0]);
  EXPECT_EQ(seen[1].key, names[1]);
  DsMap_Destroy(map);
}

}  // namespace
