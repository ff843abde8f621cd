#include "vm/rvalue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "vm_test_support.h"

namespace {

int32_t Index(int row, int column) { return row * ARRAY_ROW_SPAN + column; }

void SetElement(RValue* array, int row, int column, double d) {
  RValue n;
  RValue_SetReal(&n, d);
  RValue_WriteElement(array, &n, Index(row, column));
}

double Element(RValue* array, int row, int column) {
  RValue* e = RValue_GetArrayElement(array, Index(row, column));
  EXPECT_NE(e, nullptr) << "element " << row << "," << column;
  return e ? e->val : -999;
}

class RValueTest : public VmErrorFixture {};

TEST(RValueLayout, SixteenBytesAndZeroIsNumberZero) {
  static_assert(sizeof(RValue) == 16);
  RValue v;
  std::memset(&v, 0, sizeof v);
  EXPECT_EQ(RValue_Kind(&v), VALUE_REAL);
  EXPECT_EQ(v.val, 0.0);
}

TEST_F(RValueTest, WriteThroughCopyCopiesArrayFirst) {
  RValue a;
  RValue_SetUndefined(&a);
  SetElement(&a, 0, 0, 1);
  SetElement(&a, 0, 1, 2);
  RValue b;
  RValue_Copy(&b, &a);
  ASSERT_EQ(a.pRefArray, b.pRefArray);
  EXPECT_EQ(a.pRefArray->m_refCount, 2);

  SetElement(&b, 0, 0, 99);  // b is not the owner: copy on write
  EXPECT_NE(a.pRefArray, b.pRefArray);
  EXPECT_EQ(Element(&a, 0, 0), 1);
  EXPECT_EQ(Element(&b, 0, 0), 99);
  EXPECT_EQ(a.pRefArray->m_refCount, 1);
  EXPECT_EQ(b.pRefArray->m_owner, &b);
  RValue_Release(&a);
  RValue_Release(&b);
}

TEST_F(RValueTest, WriteThroughOwnerIsSeenByOtherHolder) {
  RValue a;
  RValue_SetUndefined(&a);
  SetElement(&a, 0, 0, 1);
  RValue b;
  RValue_Copy(&b, &a);
  SetElement(&a, 0, 0, 5);  // owner writes in place
  EXPECT_EQ(a.pRefArray, b.pRefArray);
  EXPECT_EQ(Element(&b, 0, 0), 5);
  RValue_Release(&a);
  // The owner is gone; the remaining holder takes the record over on write.
  EXPECT_EQ(b.pRefArray->m_owner, nullptr);
  RefArray* before = b.pRefArray;
  SetElement(&b, 0, 0, 6);
  EXPECT_EQ(b.pRefArray, before);
  EXPECT_EQ(b.pRefArray->m_owner, &b);
  RValue_Release(&b);
}

TEST_F(RValueTest, GrowingWriteMakesEmptyRowsAndZeroElements) {
  RValue v;
  RValue_SetUndefined(&v);
  RValue* e = RefArray_GetForWrite(&v, Index(2, 5));
  ASSERT_NE(e, nullptr);
  RValue_SetReal(e, 7);
  RefArray* a = v.pRefArray;
  ASSERT_EQ(a->m_rowCount, 3);
  EXPECT_EQ(a->m_rows[0].length, 0);
  EXPECT_EQ(a->m_rows[1].length, 0);
  ASSERT_EQ(a->m_rows[2].length, 6);
  for (int c = 0; c < 5; ++c) {
    EXPECT_EQ(RValue_Kind(&a->m_rows[2].elements[c]), VALUE_REAL);
    EXPECT_EQ(a->m_rows[2].elements[c].val, 0.0);
  }
  EXPECT_EQ(RefArray_GetForWrite(&v, Index(-1, 0)), nullptr);
  EXPECT_EQ(RefArray_GetForWrite(&v, -3), nullptr);
  RValue_Release(&v);
}

TEST_F(RValueTest, ReadPastRowFillsRangeErrorAndGivesZero) {
  RValue v;
  RValue_SetUndefined(&v);
  for (int c = 0; c < 3; ++c) SetElement(&v, 0, c, c + 1);
  g_ArrayRangeError = ArrayRangeError{};
  RValue out;
  RValue_SetString(&out, "old");
  RValue_Release(&out);
  EXPECT_FALSE(RValue_ReadElement(&out, &v, Index(0, 3)));
  EXPECT_EQ(RValue_Kind(&out), VALUE_REAL);
  EXPECT_EQ(out.val, 0.0);
  EXPECT_EQ(g_ArrayRangeError.flag, 1);
  EXPECT_EQ(g_ArrayRangeError.row, 0);
  EXPECT_EQ(g_ArrayRangeError.column, 3);
  EXPECT_EQ(g_ArrayRangeError.rowCount, 1);
  EXPECT_EQ(g_ArrayRangeError.length, 3);

  EXPECT_FALSE(RValue_ReadElement(&out, &v, Index(4, 0)));
  EXPECT_EQ(g_ArrayRangeError.length, -1);  // no such row
  EXPECT_TRUE(RValue_ReadElement(&out, &v, Index(0, 2)));
  EXPECT_EQ(out.val, 3);
  // Reading never grows.
  EXPECT_EQ(v.pRefArray->m_rowCount, 1);
  RValue_Release(&v);
}

TEST_F(RValueTest, IndexingANonArrayRaisesTheMessageAndCopiesTheWhole) {
  RValue n, out;
  RValue_SetReal(&n, 4);
  RValue_ReadElement(&out, &n, Index(0, 1));
  EXPECT_NE(console.text.find("trying to index a variable which is not an array"), std::string::npos);
  EXPECT_EQ(out.val, 4);
}

TEST_F(RValueTest, ReleasingNestedArraysFreesEverythingOnce) {
  // Outer array holding an inner array that holds a string, and the same
  // string twice more: ASan reports any leak or double free.
  RValue s;
  RValue_InitString(&s, "shared text");
  RValue inner;
  RValue_SetUndefined(&inner);
  RValue_WriteElement(&inner, &s, Index(0, 0));
  RValue outer;
  RValue_SetUndefined(&outer);
  RValue_WriteElement(&outer, &inner, Index(0, 0));
  RValue_WriteElement(&outer, &s, Index(1, 3));
  EXPECT_EQ(s.pRefString->m_refCount, 3);
  EXPECT_EQ(inner.pRefArray->m_refCount, 2);
  RValue_Release(&inner);
  RValue_Release(&outer);
  EXPECT_EQ(s.pRefString->m_refCount, 1);
  RValue_Release(&s);
}

TEST_F(RValueTest, StringCopiesShareOneRecord) {
  RValue a, b;
  RValue_InitString(&a, "hello");
  RValue_Copy(&b, &a);
  EXPECT_EQ(a.pRefString, b.pRefString);
  EXPECT_EQ(a.pRefString->m_refCount, 2);
  EXPECT_EQ(a.pRefString->m_size, 5u);
  RValue_Release(&a);
  EXPECT_EQ(RValue_Kind(&a), VALUE_UNDEFINED);
  EXPECT_STREQ(b.pRefString->m_text, "hello");
  // Setting a string from its own text must not read freed memory.
  RValue_SetString(&b, b.pRefString->m_text);
  EXPECT_STREQ(b.pRefString->m_text, "hello");
  RValue_Release(&b);

  RValue n;
  RValue_InitString(&n, nullptr);
  EXPECT_EQ(n.pRefString->m_text, nullptr);
  EXPECT_EQ(n.pRefString->m_size, 0u);
  RValue_Release(&n);
}

// A record made from counted bytes matches one made from the same text: the
// copy ends with a zero and the length stops at the first zero byte, on both
// sides of the byte-at-a-time limit for short texts.
TEST_F(RValueTest, RecordFromBytesKeepsTheTextsStrlen) {
  struct Case {
    size_t size;
    size_t zeroAt;  // position of an embedded zero byte, or size for none
  };
  const Case cases[] = {{0, 0},   {1, 1},   {5, 5},    {5, 2},    {5, 0},     {64, 64},  {64, 63},
                        {65, 65}, {65, 64}, {200, 200}, {200, 3}, {200, 130}, {5000, 4999}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes, zero at " << c.zeroAt);
    std::vector<char> bytes(c.size + 1, 'q');
    for (size_t i = 0; i < c.size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
    if (c.zeroAt < c.size) bytes[c.zeroAt] = '\0';
    bytes[c.size] = '!';  // not part of the text: the copy must end with its own zero
    RefString* s = RefString_CreateBytes(bytes.data(), c.size);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->m_text, nullptr);
    EXPECT_NE(s->m_text, bytes.data());
    EXPECT_EQ(s->m_refCount, 1);
    EXPECT_EQ(s->m_size, c.zeroAt);
    EXPECT_EQ(std::memcmp(s->m_text, bytes.data(), c.size), 0);
    EXPECT_EQ(s->m_text[c.size], '\0');
    bytes[c.size] = '\0';
    RefString* same = RefString_Create(bytes.data());
    EXPECT_EQ(same->m_size, s->m_size);
    EXPECT_STREQ(same->m_text, s->m_text);
    RefString_Release(same);
    RefString_Release(s);
  }
}

// Short texts share one block with their record and freed blocks are kept
// for the next texts of the thread, by size. Texts of every length around
// the two block sizes are made, released in a scattered order and made
// again while others stay alive: a block handed to a text of the wrong
// size, or one still in use, overruns or changes a live text (ASan reports
// the overrun, the comparisons the rest).
TEST_F(RValueTest, ShortTextBlocksAreReusedOnlyForTextsThatFit) {
  const size_t lengths[] = {0, 1, 14, 15, 16, 17, 30, 46, 47, 48, 49, 100};
  auto textOf = [](size_t length, int round) {
    std::string t(length, 'x');
    for (size_t i = 0; i < length; ++i) t[i] = static_cast<char>('a' + (i + size_t(round)) % 26);
    return t;
  };
  std::vector<RefString*> live;
  std::vector<std::string> expected;
  for (int round = 0; round < 6; ++round) {
    for (int repeat = 0; repeat < 12; ++repeat) {
      for (size_t length : lengths) {
        const std::string t = textOf(length, round + repeat);
        live.push_back(RefString_CreateBytes(t.data(), t.size()));
        expected.push_back(t);
      }
    }
    // Release every third record, last made first, so the kept blocks of
    // both sizes mix with what later rounds make.
    for (size_t i = live.size(); i-- > 0;) {
      if (i % 3 != size_t(round) % 3) continue;
      RefString_Release(live[i]);
      live.erase(live.begin() + std::ptrdiff_t(i));
      expected.erase(expected.begin() + std::ptrdiff_t(i));
    }
    for (size_t i = 0; i < live.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "round " << round << ", record " << i);
      ASSERT_EQ(live[i]->m_size, expected[i].size());
      EXPECT_EQ(std::string(live[i]->m_text), expected[i]);
      EXPECT_EQ(live[i]->m_refCount, 1);
    }
  }
  for (RefString* s : live) RefString_Release(s);
}

// A text copied from a padded buffer with one fixed-size move reads as the
// same text copied byte for byte, at every length around the block sizes;
// what the move carries past the text must not show.
TEST_F(RValueTest, PaddedTextsMatchCountedCopies) {
  std::vector<char> buffer(200, '#');
  for (size_t n = 0; n <= 100; ++n) {
    SCOPED_TRACE(testing::Message() << n << " bytes");
    for (size_t i = 0; i < n; ++i) buffer[i] = static_cast<char>('A' + (i * 7 + n) % 26);
    RefString* padded = RefString_CreatePadded(buffer.data(), n);
    RefString* counted = RefString_CreateBytes(buffer.data(), n);
    EXPECT_EQ(padded->m_size, n);
    EXPECT_EQ(padded->m_refCount, 1);
    EXPECT_STREQ(padded->m_text, counted->m_text);
    RefString_Release(counted);
    RefString_Release(padded);
  }
}

// Records of adopted texts and records copied from others keep texts of
// their own blocks: releasing them frees each block once, and a record that
// takes over a short text gets a copy, not the inside of the other's block.
TEST_F(RValueTest, AdoptedAndTakenOverTextsAreFreedOnce) {
  for (const char* text : {"", "a", "fifteen chars!!", "a text long enough for the larger short block"}) {
    SCOPED_TRACE(text);
    RefString* adopted = RefString_Adopt(String_Duplicate(text));
    EXPECT_STREQ(adopted->m_text, text);
    EXPECT_EQ(adopted->m_size, std::strlen(text));
    RefString_Release(adopted);

    RefString* shortRecord = RefString_Create(text);
    RValue v;
    RValue_SetUndefined(&v);
    RValue_SetStringRecord(&v, shortRecord);
    EXPECT_STREQ(v.pRefString->m_text, text);
    EXPECT_NE(v.pRefString->m_text, shortRecord->m_text);
    RefString_Release(shortRecord);
    EXPECT_STREQ(v.pRefString->m_text, text);
    RValue_Release(&v);
  }
}

// Short texts made on one thread and released on another go to the
// releasing thread's kept blocks; the maker goes on making texts meanwhile.
TEST(RValueThreads, ShortTextsReleasedOnAnotherThreadStayIntact) {
  constexpr int kTexts = 4000;
  std::vector<RefString*> made(kTexts);
  for (int i = 0; i < kTexts; ++i) made[size_t(i)] = RefString_Create(std::to_string(i * 7919).c_str());
  std::thread worker([&] {
    for (RefString* s : made) RefString_Release(s);
  });
  for (int i = 0; i < kTexts; ++i) {
    const std::string t = "main " + std::to_string(i);
    RefString* s = RefString_Create(t.c_str());
    EXPECT_STREQ(s->m_text, t.c_str());
    RefString_Release(s);
  }
  worker.join();
}

TEST_F(RValueTest, CopyCarriesKindWordAndOnlyTheKindsPayload) {
  struct Case {
    const char* name;
    uint32_t kind;
    bool payloadKept;
  } cases[] = {
      {"number with a list mark", VALUE_REAL | 0x40000000u, true},
      {"int32", VALUE_INT32, true},
      {"int64", VALUE_INT64, true},
      {"pointer", VALUE_PTR, true},
      {"accessor", VALUE_ACCESSOR, false},
      {"vec3", VALUE_VEC3, false},
      {"undefined", VALUE_UNDEFINED, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RValue src;
    src.v64 = c.kind == VALUE_INT32 ? 0x12345678 : 0x1122334455667788;
    src.flags = 5;
    src.kind = c.kind;
    RValue dst;
    RValue_Copy(&dst, &src);
    EXPECT_EQ(dst.kind, c.kind);
    EXPECT_EQ(dst.flags, 5u);
    if (c.payloadKept) {
      if (c.kind == VALUE_INT32) {
        EXPECT_EQ(dst.v32, 0x12345678);
      } else {
        EXPECT_EQ(dst.v64, src.v64);
      }
    } else {
      EXPECT_EQ(dst.v64, 0);
    }
  }
}

struct Counted : RValueOwnedObject {
  explicit Counted(int* deletes) : m_deletes(deletes) {}
  ~Counted() override { ++*m_deletes; }
  int* m_deletes;
};

TEST_F(RValueTest, OwnedPointerIsDeletedOnRelease) {
  int deletes = 0;
  RValue owned;
  owned.ptr = new Counted(&deletes);
  owned.flags = RVALUE_FLAG_OWNED;
  owned.kind = VALUE_PTR;
  RValue borrowed;
  Counted keep(&deletes);
  borrowed.ptr = &keep;
  borrowed.flags = 0;
  borrowed.kind = VALUE_PTR;
  RValue_Release(&borrowed);
  EXPECT_EQ(deletes, 0);
  RValue_Release(&owned);
  EXPECT_EQ(deletes, 1);
}

TEST_F(RValueTest, WriteElementWithoutIndexAssignsAndSelfElementIsSafe) {
  RValue a;
  RValue_SetUndefined(&a);
  SetElement(&a, 0, 0, 1);
  RValue b;
  RValue_SetReal(&b, 3);
  RValue_WriteElement(&b, &a, ARRAY_INDEX_NONE);
  EXPECT_EQ(b.pRefArray, a.pRefArray);
  // Storing an element of the array into a far slot of the same array grows
  // the row while the source lives inside it.
  RValue_WriteElement(&a, &a.pRefArray->m_rows[0].elements[0], Index(0, 500));
  EXPECT_EQ(Element(&a, 0, 500), 1);
  // a owns the shared record, so it wrote in place and b sees the change.
  EXPECT_EQ(a.pRefArray, b.pRefArray);
  EXPECT_EQ(Element(&b, 0, 500), 1);
  RValue_Release(&a);
  RValue_Release(&b);
}

TEST_F(RValueTest, NegativeSetAtStoresNothingAndReportsRange) {
  RValue a;
  RValue_SetUndefined(&a);
  SetElement(&a, 0, 0, 1);
  g_ArrayRangeError = ArrayRangeError{};
  RValue n;
  RValue_SetReal(&n, 2);
  RefArray_SetAt(&a, &n, -5);
  EXPECT_EQ(g_ArrayRangeError.flag, 1);
  EXPECT_EQ(a.pRefArray->m_rowCount, 1);
  EXPECT_EQ(a.pRefArray->m_rows[0].length, 1);
  RValue_Release(&a);
}

TEST_F(RValueTest, UnsetArrayReadRaisesItsMessage) {
  RValue u;
  RValue_InitUnset(&u);
  EXPECT_EQ(RValue_GetArrayElement(&u, 0), nullptr);
  EXPECT_NE(console.text.find("ARRAY argument is unset"), std::string::npos);
  ASSERT_EQ(g_ErrorRecord.exitCodes.size(), 1u);
  EXPECT_EQ(g_ErrorRecord.exitCodes[0], 1);
}

}  // namespace

namespace {

// The collector's worker releases values while the main thread copies the
// same records: with plain counts some updates are lost and the record leaks
// or is freed twice (ASan reports either).
TEST(RValueThreads, CountsSurviveReleasesOnAnotherThread) {
  RValue s;
  RValue_InitString(&s, "shared between threads");
  RValue a;
  RValue_SetUndefined(&a);
  RValue_WriteElement(&a, &s, 0);
  constexpr int kCopies = 20000;
  std::vector<RValue> handed(kCopies);
  for (RValue& v : handed) RValue_Copy(&v, (&v - handed.data()) % 2 ? &s : &a);
  std::thread worker([&] {
    for (RValue& v : handed) RValue_Release(&v);
  });
  for (int i = 0; i < kCopies; ++i) {
    RValue mine;
    RValue_Copy(&mine, i % 2 ? &s : &a);
    RValue_Release(&mine);
  }
  worker.join();
  EXPECT_EQ(s.pRefString->m_refCount, 2);  // s itself and the array's element
  EXPECT_EQ(a.pRefArray->m_refCount, 1);
  RValue_Release(&a);
  RValue_Release(&s);
}

// The last two holders of each record release it on two threads at once: a
// release that sees the count at 1 frees without the atomic step, so exactly
// one of the two must free it (two frees, or a free while the other still
// reads the record, are what ASan reports; a record neither frees leaks).
TEST(RValueThreads, LastTwoHoldersReleasingTogetherFreeOnce) {
  constexpr int kRecords = 20000;
  std::vector<RefString*> shared(kRecords);
  for (int i = 0; i < kRecords; ++i) {
    // Short texts live in one block with their record, long ones in two.
    shared[size_t(i)] = RefString_Create(i % 2 ? "short" : "a text too long for the record's own block, in two");
    RefString_AddRef(shared[size_t(i)]);
  }
  std::atomic<bool> go{false};
  auto releaseAll = [&] {
    while (!go.load()) {
    }
    for (RefString* s : shared) RefString_Release(s);
  };
  std::thread a(releaseAll), b(releaseAll);
  go.store(true);
  a.join();
  b.join();
}

}  // namespace
