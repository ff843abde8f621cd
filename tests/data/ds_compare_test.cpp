/*
 * Pins down the three-way comparison of two values and the hash that map keys get. Small makers
 * set kind and payload by hand, and a table feeds pairs to CompareValues, each with its own
 * precision. The result is -1, 0 or 1, but 1 also stands for pairs that have no order, so swapping
 * the sides does not always flip the sign. One test changes the global DsPrecision and sets it to
 * 1e-8 again at its end, so that later tests do not inherit 0.5.
 */
#include <cmath>
#include <cstring>

#include "base/checksums.h"
#include "data/ds_compare.h"
#include "ds_test_support.h"

namespace {

// The address is compared or hashed as a number and never followed, so it can be made up.
Val Ptr(uintptr_t p) {
  Val x;
  x.v.kind = VALUE_PTR;
  x.v.ptr = reinterpret_cast<void*>(p);
  return x;
}

Val Kind(uint32_t kind) {
  Val x;
  x.v.kind = kind;
  x.v.v64 = 0;
  return x;
}

Val NoRecordString() {
  Val x;
  x.v.kind = VALUE_STRING;
  x.v.pRefString = nullptr;
  return x;
}

struct CompareCase {
  const char* name;
  Val a, b;
  double precision;
  int expected;
};

TEST(CompareValues, FollowsTheKindPairTable) {
  Val obj = Kind(VALUE_OBJECT);
  obj.v.pObj = reinterpret_cast<QBObjectBase*>(0x1000);
  Val arr;
  arr.v.kind = VALUE_ARRAY;
  arr.v.pRefArray = RefArray_Create(&arr.v);
  // The copy shares the array record, and that is what makes the two equal; otherArr has a record
  // of its own.
  Val arrCopy = arr;
  Val otherArr;
  otherArr.v.kind = VALUE_ARRAY;
  otherArr.v.pRefArray = RefArray_Create(&otherArr.v);
  // Numbers meet an int32 in single precision: 16777217 is 2^24 + 1, which a float rounds to 2^24,
  // so it equals 16777216. Against an int64 the fraction is dropped, so 2.9 equals 2 and -2.9
  // equals -2.
  const CompareCase cases[] = {
      {"equal within precision", 1.0, 1.0 + 5e-9, 1e-8, 0},
      {"outside precision", 1.0, 1.00000002, 1e-8, -1},
      {"precision 0 is exact", 1.0, 1.0 + 5e-9, 0.0, -1},
      {"NaN difference gives 1", NAN, 1.0, 1e-8, 1},
      {"number equals true", 1.0, Val::Bool(true), 1e-8, 0},
      {"half below true", 0.5, Val::Bool(true), 1e-8, -1},
      {"number vs int32 in single precision", 16777217.0, Val::Int32(16777216), 1e-8, 0},
      {"0.1 vs int32 0", 0.1, Val::Int32(0), 1e-8, 1},
      {"int32 vs number", Val::Int32(3), 3.5, 1e-8, -1},
      {"number truncates against int64", 2.9, Val::Int64(2), 1e-8, 0},
      {"negative truncates toward zero", -2.9, Val::Int64(-2), 1e-8, 0},
      {"int64 vs bool", Val::Int64(1), Val::Bool(true), 1e-8, 0},
      {"int32 equals true", Val::Int32(1), Val::Bool(true), 1e-8, 0},
      {"bool vs int32", Val::Bool(true), Val::Int32(2), 1e-8, -1},
      {"int32 vs int64 sign-widened", Val::Int32(-1), Val::Int64(-1), 1e-8, 0},
      {"int64 vs int64", Val::Int64(INT64_MIN), Val::Int64(INT64_MAX), 1e-8, -1},
      {"abc vs abd", "abc", "abd", 1e-8, -1},
      {"abc vs ab", "abc", "ab", 1e-8, 1},
      {"bytes above 0x7F after z", "\xC3\xA9", "z", 1e-8, 1},
      {"string without record vs text", NoRecordString(), "a", 1e-8, 1},
      {"two strings without records", NoRecordString(), NoRecordString(), 1e-8, 1},
      {"number before string", 5.0, "5", 1e-8, -1},
      {"string after number", "5", 5.0, 1e-8, 1},
      {"undefined equals undefined", Val::Undefined(), Val::Undefined(), 1e-8, 0},
      {"undefined vs number", Val::Undefined(), 1.0, 1e-8, 1},
      {"number vs undefined", 1.0, Val::Undefined(), 1e-8, -1},
      {"string vs undefined", "a", Val::Undefined(), 1e-8, 1},
      {"undefined vs string", Val::Undefined(), "a", 1e-8, 1},
      {"same object is not equal", obj, obj, 1e-8, 1},
      {"two nulls are not equal", Kind(VALUE_NULL), Kind(VALUE_NULL), 1e-8, 1},
      {"same array record", arr, arrCopy, 1e-8, 0},
      {"different array records", arr, otherArr, 1e-8, 1},
      {"equal pointers", Ptr(0x100), Ptr(0x100), 1e-8, 0},
      {"lower address counts as greater", Ptr(0x100), Ptr(0x200), 1e-8, 1},
      {"higher address counts as less", Ptr(0x200), Ptr(0x100), 1e-8, -1},
      {"number vs unset", 1.0, Kind(VALUE_UNSET), 1e-8, -1},
      {"unset vs number", Kind(VALUE_UNSET), 1.0, 1e-8, 1},
  };
  for (const CompareCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CompareValues(&c.a.v, &c.b.v, c.precision), c.expected);
  }
}

TEST(CompareValues, MarksTakeNoPart) {
  Val a(5.0), b(5.0);
  // The top bit of kind is a mark and not part of the kind; it has to be masked out before the two
  // kinds are matched.
  a.v.kind |= 0x80000000u;
  EXPECT_EQ(CompareValues(&a.v, &b.v, 1e-8), 0);
}

TEST(CompareValues, SetPrecisionStoresTheMagnitude) {
  Ds_SetPrecision(-0.5);
  EXPECT_EQ(DsPrecision, 0.5);
  // The two are 0.4 apart, which is within 0.5, so they count as equal.
  Val a(1.0), b(1.4);
  EXPECT_EQ(CompareValues(&a.v, &b.v, DsPrecision), 0);
  Ds_SetPrecision(1e-8);
}

TEST(MapHashKey, HashesByKind) {
  Val n(0.3);
  double d = 0.3;
  EXPECT_EQ(DsMap_HashKey(&n.v), Crc32_Bytes(&d, 8));
  Val s("key");
  EXPECT_EQ(DsMap_HashKey(&s.v), Crc32_String("key"));
  Val u = Val::Undefined();
  EXPECT_EQ(DsMap_HashKey(&u.v), 0u);
  // 0.1 + 0.2 differs from 0.3 in its last bits; the pair would compare equal at 1e-8, but the
  // hash takes the exact eight bytes and separates them.
  Val sum(0.1 + 0.2);
  EXPECT_NE(DsMap_HashKey(&n.v), DsMap_HashKey(&sum.v));
  // int32 5, int64 5, true and the number hash through the number.
  Val five(5.0), one(1.0);
  EXPECT_EQ(DsMap_HashKey(&five.v), DsMap_HashKey(Val::Int32(5).p()));
  EXPECT_EQ(DsMap_HashKey(&five.v), DsMap_HashKey(Val::Int64(5).p()));
  EXPECT_EQ(DsMap_HashKey(&one.v), DsMap_HashKey(Val::Bool(true).p()));
  Val none = NoRecordString();
  EXPECT_EQ(DsMap_HashKey(&none.v), 0xFFFFFFFFu);
  Val p = Ptr(0x1234);
  uint64_t raw = 0x1234;
  EXPECT_EQ(DsMap_HashKey(&p.v), Crc32_Bytes(&raw, 8));
}

}  // namespace
