#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "data/ds_compare.h"
#include "data/ds_containers.h"
#include "data/ds_ids.h"
#include "data/ds_map_find.h"
#include "ds_test_support.h"
#include "../support/oracle.h"

namespace {

using DsMapTest = DsTest;

std::vector<std::string> keysInOrder(const CDS_Map& m) {
  std::vector<std::string> out;
  m.ForEach([&](const DsMapEntry* e) {
    if (RValue_Kind(&e->key) == VALUE_STRING) {
      out.push_back(e->key.pRefString->m_text);
    } else {
      std::ostringstream s;
      s << e->key.val;
      out.push_back(s.str());
    }
  });
  return out;
}

TEST_F(DsMapTest, IterationOrderMatchesTheCrcBucketsComputedByPython) {
  REQUIRE_PROGRAM("python3", "python3");
  // Keys: texts (hashed over their bytes) and numbers (over the double's 8
  // bytes). Python gets each key's hashed bytes in hexadecimal and prints,
  // per bucket count, the insertion indexes in the order a walk must give.
  std::vector<Val> keys;
  std::vector<std::string> hashed;
  auto hex = [](const void* p, size_t n) {
    std::string out;
    char buf[3];
    for (size_t i = 0; i < n; ++i) {
      std::snprintf(buf, sizeof buf, "%02x", static_cast<const unsigned char*>(p)[i]);
      out += buf;
    }
    return out;
  };
  for (int i = 0; i < 300; ++i) {
    std::string k = "key" + std::to_string(i * 7919 % 1000);
    keys.emplace_back(k.c_str());
    hashed.push_back(hex(k.data(), k.size()));
  }
  for (const char* k : {"id", "url", "\xC3\xA9t\xC3\xA9", ""}) {
    keys.emplace_back(k);
    hashed.push_back(hex(k, std::strlen(k)));
  }
  for (double d : {0.0, 1.0, -2.5, 0.1 + 0.2, 0.3, 1e300}) {
    keys.emplace_back(d);
    hashed.push_back(hex(&d, 8));
  }
  const int bucketCounts[] = {256, 16, 1};
  std::string command =
      "python3 -c 'import sys, zlib\n"
      "keys = [bytes.fromhex(k) for k in sys.stdin.read().split(\",\")]\n"
      "# The map CRC is not inverted at the end.\n"
      "h = [(~zlib.crc32(k)) & 0xFFFFFFFF for k in keys]\n"
      "for n in (256, 16, 1):\n"
      "    print(\" \".join(str(i) for i in sorted(range(len(keys)), key=lambda i: (h[i] & (n - 1), i))))\n"
      "' <<'EOF'\n";
  for (size_t i = 0; i < hashed.size(); ++i) command += (i ? "," : "") + hashed[i];
  command += "\nEOF\n";
  std::istringstream lines(RunCommand(command));
  for (int buckets : bucketCounts) {
    SCOPED_TRACE(buckets);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    CDS_Map m(buckets);
    Val value(1.0);
    for (const Val& k : keys) ASSERT_TRUE(m.Add(&k.v, &value.v));
    std::vector<const RValue*> walked;
    m.ForEach([&](const DsMapEntry* e) { walked.push_back(&e->key); });
    std::istringstream order(line);
    size_t n = 0;
    for (size_t index; order >> index; ++n) {
      ASSERT_LT(n, walked.size());
      EXPECT_EQ(CompareValues(walked[n], &keys[index].v, 0.0), 0) << "position " << n << ", key " << index;
    }
    EXPECT_EQ(n, keys.size());
  }
}

// A map of few entries keeps them on one chain and makes its buckets only
// as it grows: through adds, deletes, re-adds and a clear across that point,
// every walk, first and last key and lookup must be those
// of the model (bucket hash & mask, then the order keys came in), for a
// count that fills part of a bitmap word and the default.
TEST_F(DsMapTest, SmallAndGrownMapsKeepTheBucketOrder) {
  std::mt19937 random(11);
  for (int buckets : {8, 256}) {
    SCOPED_TRACE(buckets);
    CDS_Map m(buckets);
    struct Entry {
      std::string key;
      uint32_t bucket;
      int serial;
    };
    std::vector<Entry> model;
    int serial = 0;
    for (int step = 0; step < 400; ++step) {
      const std::string key = "k" + std::to_string(random() % 60);
      Val k(key.c_str()), value(static_cast<double>(step));
      auto at = std::find_if(model.begin(), model.end(), [&](const Entry& e) { return e.key == key; });
      if (step == 200) {
        m.Clear();
        model.clear();
      } else if (random() % 3 == 0) {
        EXPECT_EQ(m.Delete(&k.v), at != model.end()) << key;
        if (at != model.end()) model.erase(at);
      } else {
        EXPECT_EQ(m.Add(&k.v, &value.v), at == model.end()) << key;
        if (at == model.end()) model.push_back({key, DsMap_HashKey(&k.v) & uint32_t(buckets - 1), serial++});
      }
      std::vector<Entry> sorted = model;
      std::stable_sort(sorted.begin(), sorted.end(), [](const Entry& a, const Entry& b) {
        return a.bucket != b.bucket ? a.bucket < b.bucket : a.serial < b.serial;
      });
      std::vector<std::string> expected;
      for (const Entry& e : sorted) expected.push_back(e.key);
      ASSERT_EQ(keysInOrder(m), expected) << "step " << step;
      ASSERT_EQ(m.Size(), int32_t(expected.size()));
      if (expected.empty()) {
        ASSERT_EQ(m.FirstKey(), nullptr);
        ASSERT_EQ(m.LastKey(), nullptr);
        continue;
      }
      ASSERT_EQ(std::string(m.FirstKey()->pRefString->m_text), expected.front());
      ASSERT_EQ(std::string(m.LastKey()->pRefString->m_text), expected.back());
      for (const std::string& e : expected) {
        Val probe(e.c_str());
        ASSERT_NE(m.Find(&probe.v), nullptr) << e;
      }
    }
  }
}

TEST_F(DsMapTest, AddKeepsTheFirstValueAndSetReplacesIt) {
  CDS_Map m;
  Val a("a"), one(1.0), two(2.0), out;
  EXPECT_TRUE(m.Add(&a.v, &one.v));
  EXPECT_FALSE(m.Add(&a.v, &two.v));
  EXPECT_EQ(m.Find(&a.v)->value.val, 1);
  m.Set(&a.v, &two.v, &out.v);
  EXPECT_EQ(out.Num(), 1);
  EXPECT_EQ(m.Find(&a.v)->value.val, 2);
  Val b("b"), three(3.0);
  m.Set(&b.v, &three.v, &out.v);
  EXPECT_EQ(out.Num(), 3);  // an absent key reports the new value
  EXPECT_EQ(m.Size(), 2);
}

// Set hashes a number or text key once for its find and its new entry, any
// other kind for each: a map built by Set must hold the entries a map built
// by Add holds, in the same walk order (the order follows the hash), and a
// second Set of each key must find and replace that entry.
TEST_F(DsMapTest, SetMakesTheEntriesAddMakes) {
  std::vector<Val> keys;
  for (int i = 0; i < 40; ++i) keys.emplace_back(double(i) * 1.25 - 7);
  for (const char* k : {"a", "key17", "\xC3\xA9t\xC3\xA9", ""}) keys.emplace_back(k);
  keys.push_back(Val::Int32(1000));
  keys.push_back(Val::Int64(-123456789012));
  keys.push_back(Val::Bool(true));
  keys.push_back(Val::Undefined());
  CDS_Map added(8), set(8);
  for (size_t i = 0; i < keys.size(); ++i) {
    Val value{double(i)};
    added.Add(&keys[i].v, &value.v);
    set.Set(&keys[i].v, &value.v, nullptr);
  }
  ASSERT_EQ(set.Size(), added.Size());
  std::vector<double> addedValues, setValues;
  added.ForEach([&](const DsMapEntry* e) { addedValues.push_back(e->value.val); });
  set.ForEach([&](const DsMapEntry* e) { setValues.push_back(e->value.val); });
  EXPECT_EQ(setValues, addedValues);
  for (size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE("key " + std::to_string(i));
    Val value(100.0 + double(i)), out;
    set.Set(&keys[i].v, &value.v, &out.v);
    EXPECT_EQ(out.Num(), double(i));
    const DsMapEntry* e = set.Find(&keys[i].v);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->value.val, 100.0 + double(i));
  }
  EXPECT_EQ(set.Size(), added.Size());
}

// The containers' inline store gives what RValue_Assign gives for every
// source over every destination: the same 16 bytes, and a text on either
// side counted as the general store counts it (the inline copy must hand
// a text, or a destination holding one, to the general store). Flags on a
// number (a mark) and -0 and NaN payloads are copied as they are.
TEST_F(DsMapTest, InlineStoresLeaveWhatTheGeneralStoreLeaves) {
  Val marked(5.0);
  marked.v.flags = 0x30;
  marked.v.kind |= 0x02000000u;
  std::vector<Val> values = {Val(1.5), Val(-0.0), Val(std::nan("7")), Val::Bool(true), marked,
                             Val("text"), Val::Int32(-9), Val::Int64(1234567890123), Val::Undefined()};
  RefString* const shared = values[5].v.pRefString;
  for (size_t from = 0; from < values.size(); ++from) {
    for (size_t to = 0; to < values.size(); ++to) {
      SCOPED_TRACE("store " + std::to_string(from) + " over " + std::to_string(to));
      Val general(values[to]), inlined(values[to]);
      const int32_t before = shared->m_refCount;
      RValue_Assign(&general.v, &values[from].v);
      const int32_t afterGeneral = shared->m_refCount;
      DsValue_Assign(&inlined.v, &values[from].v);
      EXPECT_EQ(shared->m_refCount - afterGeneral, afterGeneral - before) << "the text's count moved otherwise";
      EXPECT_EQ(std::memcmp(&inlined.v, &general.v, sizeof(RValue)), 0);
    }
  }
}

// Every entry in iteration order: the key's and value's kind words, flags
// and payloads (a text by its characters).
std::string entryBytes(const CDS_Map& m) {
  std::string out;
  const auto put = [&](const RValue* v) {
    char head[64];
    std::snprintf(head, sizeof head, "%08x/%x:", v->kind, v->flags);
    out += head;
    if (RValue_Kind(v) == VALUE_STRING) {
      out += v->pRefString != nullptr ? v->pRefString->m_text : "(no record)";
    } else {
      std::snprintf(head, sizeof head, "%016llx", static_cast<unsigned long long>(v->v64));
      out += head;
    }
    out += ' ';
  };
  m.ForEach([&](const DsMapEntry* e) {
    put(&e->key);
    put(&e->value);
    out += '\n';
  });
  return out;
}

// ds_map_set's and ds_map_find_value's inline forms against Set and Find:
// the same stores over every key and value, in the same order, leave the
// same entries (keys replaced by a near-equal number key, new keys
// appended where the general store appends them) and the same text counts,
// and every key finds the same entry. The keys include numbers sharing a
// CRC-32 chain, numbers equal within the precision but hashed apart, NaN,
// -0, a marked number, and the kinds the inline forms hand to the general
// ones (bool, int32, int64, text, undefined); a few precisions.
TEST_F(DsMapTest, InlineSetAndFindAgreeWithTheGeneralOnes) {
  Val marked(2.0);
  marked.v.kind |= 0x01000000u;
  const std::vector<Val> keys = {Val(1.0),         Val(1.0000017711576137), Val(1.0 + 1e-12), Val(std::nan("")),
                                 Val(-0.0),        Val(0.0),                marked,            Val(HUGE_VAL),
                                 Val::Bool(true),  Val::Int32(1),           Val::Int64(5),     Val("1"),
                                 Val::Undefined(), Val(5.0),                Val(2.0)};
  const std::vector<Val> values = {Val(7.5), Val("shared text"), Val::Bool(false), Val::Int64(-3), Val(-0.0)};
  RefString* const shared = values[1].v.pRefString;
  const double savedPrecision = DsPrecision;
  for (double precision : {0.0, 1e-8, 1e-3}) {
    SCOPED_TRACE(precision);
    DsPrecision = precision;
    CDS_Map general, inlined;
    const int32_t countBefore = shared->m_refCount;
    for (size_t round = 0; round < 3; ++round) {
      for (size_t k = 0; k < keys.size(); ++k) {
        const Val& value = values[(k * 3 + round) % values.size()];
        general.Set(&keys[k].v, &value.v, nullptr);
        inlined.SetInline(&keys[k].v, &value.v);
      }
      ASSERT_EQ(entryBytes(inlined), entryBytes(general)) << "round " << round;
      int32_t holders = 0;
      general.ForEach([&](const DsMapEntry* e) { holders += RValue_Kind(&e->value) == VALUE_STRING; });
      EXPECT_EQ(shared->m_refCount - countBefore, 2 * holders) << "round " << round;
    }
    for (const Val& key : keys) {
      const DsMapEntry* a = general.Find(&key.v);
      const DsMapEntry* b = inlined.FindInline(&key.v);
      ASSERT_EQ(a == nullptr, b == nullptr);
      if (a == nullptr) continue;
      // The two maps' texts are the same records: equal entries are equal bytes.
      EXPECT_EQ(std::memcmp(&a->key, &b->key, sizeof(RValue)), 0);
      EXPECT_EQ(std::memcmp(&a->value, &b->value, sizeof(RValue)), 0);
      EXPECT_EQ(inlined.Find(&key.v), b) << "FindInline finds what Find finds";
    }
  }
  DsPrecision = savedPrecision;
}

TEST_F(DsMapTest, KeysMatchByHashAndComparison) {
  CDS_Map m;
  Val five(5.0), v(1.0);
  m.Add(&five.v, &v.v);
  EXPECT_TRUE(m.Exists(Val::Int32(5).p()));
  EXPECT_TRUE(m.Exists(Val::Int64(5).p()));
  Val sum(0.1 + 0.2), third(0.3);
  m.Add(&sum.v, &v.v);
  EXPECT_FALSE(m.Exists(&third.v));
  // Equal within the precision but hashed apart: two entries.
  Val one(1.0), near(1.0 + 1e-12);
  EXPECT_TRUE(m.Add(&one.v, &v.v));
  EXPECT_TRUE(m.Add(&near.v, &v.v));
  EXPECT_EQ(m.Size(), 4);
  EXPECT_TRUE(m.Delete(&near.v));
  EXPECT_TRUE(m.Exists(&one.v));
  EXPECT_FALSE(m.Delete(&near.v));
}

// Keys that share a bucket are told apart by the containers' comparison,
// number keys inline: whatever the precision, a lookup must find exactly
// the stored keys CompareValues calls equal to the probe. 1.0 and
// 1.0000017711576137 (1.0 with bits 0, 6, 9, 10, 14, ... 32 flipped) have
// the same CRC-32, so they meet in one chain; a bool or int32 key with a
// number's hash goes through the general comparison.
TEST_F(DsMapTest, KeysInOneChainMatchAsTheComparisonSays) {
  struct Key {
    const char* name;
    Val v;
  };
  const Key keys[] = {{"1", Val(1.0)},      {"1.0000017711576137", Val(1.0000017711576137)},
                      {"NaN", Val(std::nan(""))}, {"bool true", Val::Bool(true)},
                      {"int32 1", Val::Int32(1)}, {"0", Val(0.0)},
                      {"-0", Val(-0.0)},          {"infinity", Val(HUGE_VAL)}};
  ASSERT_EQ(DsMap_HashKey(keys[0].v.p()), DsMap_HashKey(keys[1].v.p()));
  for (double precision : {0.0, 1e-8, 1e-6, 2e-6, 1e-3}) {
    Ds_SetPrecision(precision);
    for (const Key& stored : keys) {
      CDS_Map m;
      Val value(7.0);
      m.Add(stored.v.p(), value.p());
      for (const Key& probe : keys) {
        SCOPED_TRACE(std::string("precision ") + std::to_string(precision) + ", stored " + stored.name + ", probe " +
                     probe.name);
        const bool sameChain = DsMap_HashKey(stored.v.p()) == DsMap_HashKey(probe.v.p());
        EXPECT_EQ(m.Exists(probe.v.p()), sameChain && CompareValues(stored.v.p(), probe.v.p(), precision) == 0);
      }
    }
  }
  Ds_SetPrecision(1e-8);
}

TEST_F(DsMapTest, WalksFollowTheIterationOrder) {
  CDS_Map m;
  EXPECT_EQ(m.FirstKey(), nullptr);
  EXPECT_EQ(m.LastKey(), nullptr);
  for (const char* k : {"alpha", "beta", "gamma", "delta"}) {
    Val key(k), value(0.0);
    m.Add(&key.v, &value.v);
  }
  std::vector<std::string> order = keysInOrder(m);
  std::vector<std::string> walked;
  for (RValue* k = m.FirstKey(); k != nullptr; k = m.NextKey(k)) walked.push_back(k->pRefString->m_text);
  EXPECT_EQ(walked, order);
  std::vector<std::string> back;
  for (RValue* k = m.LastKey(); k != nullptr; k = m.PreviousKey(k)) back.insert(back.begin(), k->pRefString->m_text);
  EXPECT_EQ(back, order);
  Val missing("missing");
  EXPECT_EQ(m.NextKey(&missing.v), nullptr);
  EXPECT_EQ(m.PreviousKey(&missing.v), nullptr);
  // Replacing a value does not move its key.
  Val key(order[0].c_str()), value(9.0);
  m.Replace(&key.v, &value.v);
  EXPECT_EQ(keysInOrder(m), order);
}

TEST_F(DsMapTest, CreateFromPairsKeepsTheFirstOfARepeatedKey) {
  int32_t id = DsMap_CreateFromPairs(4, "id", 7.0, static_cast<const char*>(nullptr), "url", 0.0, "x", "id", 9.0,
                                     static_cast<const char*>(nullptr), "url", 0.0, "y");
  CDS_Map* m = DsMap_Get(id);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Size(), 2);
  EXPECT_EQ(DsNum("ds_map_find_value", {static_cast<double>(id), "id"}), 7);
  EXPECT_EQ(DsCall("ds_map_find_value", {static_cast<double>(id), "url"}).Str(), "x");
  EXPECT_TRUE(DsMap_AddPairs(id, "n", 3.0));
  EXPECT_FALSE(DsMap_AddPairs(-1, "n", 3.0));
  EXPECT_FALSE(DsMap_AddPairs(id, nullptr, 3.0));
  EXPECT_EQ(DsMap_Get(-1), nullptr);
  DsMap_Destroy(id);
  EXPECT_EQ(DsMap_Get(id), nullptr);
  int32_t empty = DsMap_CreateFromPairs(0);
  EXPECT_EQ(empty, id);  // the lowest free id again
}

TEST_F(DsMapTest, CreateFromKeysMakesTheMapCreateFromPairsMakes) {
  // An event's keys, made once by their poster, shared by every map made from them.
  RValue keys[4];
  const char* names[4] = {"queue_id", "buffer_id", "queue_shutdown", "queue_id"};
  for (int i = 0; i < 4; ++i) RValue_InitString(&keys[i], names[i]);
  const double values[4] = {131072, -1, 1, 5};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const int32_t pairs = DsMap_CreateFromPairs(4, names[0], values[0], static_cast<const char*>(nullptr), names[1],
                                                values[1], static_cast<const char*>(nullptr), names[2], values[2],
                                                static_cast<const char*>(nullptr), names[3], values[3],
                                                static_cast<const char*>(nullptr));
    const int32_t shared = DsMap_CreateFromKeys(4, keys, values);
    EXPECT_EQ(shared, pairs + 1);
    CDS_Map* a = DsMap_Get(pairs);
    CDS_Map* b = DsMap_Get(shared);
    ASSERT_NE(b, nullptr);
    EXPECT_GT(b->Serial(), a->Serial());
    EXPECT_EQ(keysInOrder(*b), keysInOrder(*a));
    EXPECT_EQ(b->Size(), 3) << "a repeated key keeps its first value";
    for (const char* k : {"queue_id", "buffer_id", "queue_shutdown"}) {
      EXPECT_EQ(DsNum("ds_map_find_value", {double(shared), k}), DsNum("ds_map_find_value", {double(pairs), k})) << k;
    }
    DsMap_Destroy(shared);
    DsMap_Destroy(pairs);
  }
  // The maps have given their references back: the keys are the caller's alone.
  for (RValue& k : keys) {
    EXPECT_EQ(k.pRefString->m_refCount, 1);
    RValue_Free(&k);
  }
}

TEST_F(DsMapTest, BuiltinsAddReplaceAndSet) {
  double m = DsNum("ds_map_create", {});
  EXPECT_EQ(DsNum("ds_map_add", {m, 10.0, 1.0}), 1);
  EXPECT_EQ(DsNum("ds_map_add", {m, 10.0, 2.0}), 0);
  EXPECT_EQ(DsNum("ds_map_find_value", {m, 10.0}), 1);
  EXPECT_EQ(DsNum("ds_map_replace", {m, 11.0, 1.0}), 0);
  EXPECT_EQ(DsNum("ds_map_replace", {m, 11.0, 2.0}), 1);
  EXPECT_EQ(DsNum("ds_map_set_post", {m, 12.0, 5.0}), 5);
  EXPECT_EQ(DsNum("ds_map_set_post", {m, 12.0, 6.0}), 5);
  EXPECT_EQ(DsNum("ds_map_find_value", {m, 12.0}), 6);
  EXPECT_EQ(DsNum("ds_map_set_pre", {77.0, 1.0, 4.0}), 4);  // the value even for a bad id
  EXPECT_EQ(Errors("Data structure with index does not exist."), 1);
  EXPECT_EQ(DsCall("ds_map_find_value", {m, "absent"}).Kind(), static_cast<uint32_t>(VALUE_UNDEFINED));
  double e = DsNum("ds_map_create", {});
  EXPECT_EQ(DsCall("ds_map_find_first", {e}).Kind(), static_cast<uint32_t>(VALUE_UNDEFINED));
  EXPECT_EQ(Errors("Data structure with index does not exist."), 1);
  DsCall("ds_map_copy", {e, m});
  EXPECT_EQ(DsNum("ds_map_size", {e}), 3);
  DsCall("ds_map_copy", {e, e});
  EXPECT_EQ(DsNum("ds_map_size", {e}), 3);
  DsCall("ds_map_delete", {e, 10.0});
  EXPECT_EQ(DsNum("ds_map_exists", {e, 10.0}), 0);
  EXPECT_EQ(DsNum("ds_map_exists", {m, 10.0}), 1);
  double small = DsNum("ds_map_create", {16.0});
  EXPECT_EQ(DsMap_Get(static_cast<int32_t>(small))->BucketMask(), 15u);
  EXPECT_EQ(DsMap_Get(static_cast<int32_t>(m))->BucketMask(), 255u);
  double bad = DsNum("ds_map_create", {0.0});  // no usable table: the default
  EXPECT_EQ(DsMap_Get(static_cast<int32_t>(bad))->BucketMask(), 255u);
}

TEST_F(DsMapTest, NestedStructureBuiltins) {
  double m = DsNum("ds_map_create", {});
  double l = DsNum("ds_list_create", {});
  double inner = DsNum("ds_map_create", {});
  EXPECT_EQ(DsNum("ds_map_add_list", {m, "list", l}), 1);
  EXPECT_EQ(DsNum("ds_map_find_value", {m, "list"}), l);  // handed out plain
  EXPECT_EQ(DsCall("ds_map_find_value", {m, "list"}).Kind(), 0u);
  EXPECT_EQ(DsNum("ds_map_add_list", {m, "bad", 40.0}), 0);
  EXPECT_EQ(Errors("Invalid list index for value"), 1);
  // A string naming list 3 is not a plain number.
  for (int i = 0; i < 3; ++i) DsCall("ds_list_create", {});
  DsCall("ds_map_add_list", {m, 13.0, "3"});
  EXPECT_EQ(Errors("Invalid list index for value"), 2);
  EXPECT_EQ(DsNum("ds_map_replace_list", {m, 13.0, "3"}), 0);
  EXPECT_EQ(Errors("Invalid list index for value"), 2);
  DsCall("ds_map_replace_map", {m, 14.0, m});
  EXPECT_EQ(Errors("Unable to use same map for replace"), 1);
  DsCall("ds_map_add_map", {m, 15.0, m});
  EXPECT_EQ(Errors("Invalid map index for value"), 1);
  EXPECT_EQ(DsNum("ds_map_add_map", {m, "inner", inner}), 1);
  DsCall("ds_map_destroy", {m});
  EXPECT_EQ(DsNum("ds_exists", {l, 2.0}), 0);
  EXPECT_EQ(DsNum("ds_exists", {inner, 1.0}), 0);
  EXPECT_EQ(DsNum("ds_exists", {3.0, 2.0}), 1);  // the string mark named nothing
}

TEST_F(DsMapTest, DeletingAMarkedValueKeepsTheNestedMap) {
  double m = DsNum("ds_map_create", {});
  double inner = DsNum("ds_map_create", {});
  DsCall("ds_map_add_map", {m, "k", inner});
  DsCall("ds_map_delete", {m, "k"});
  DsCall("ds_map_clear", {m});
  EXPECT_EQ(DsNum("ds_exists", {inner, 1.0}), 1);
}

}  // namespace
