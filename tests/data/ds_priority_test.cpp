/*
 * Checks which pair a CDS_Priority picks, removes or changes, first on the container itself and
 * then through the ds_priority_* built-ins called by name. Pairs sit unsorted in two parallel
 * arrays, Values() and Priorities(), and a tie goes to the lower slot, so the way a removal
 * refills its slot decides later ties. The DsTest fixture sets the comparison precision these
 * results depend on.
 */
#include <string>

#include "base/byte_stream.h"
#include "base/mem_alloc.h"
#include "data/ds_containers.h"
#include "ds_test_support.h"

namespace {

using DsPriorityTest = DsTest;

// The Val temporaries built for the arguments die when the calling statement ends, so the tests
// need the container to keep its own hold on strings.
void add(CDS_Priority& p, const Val& value, const Val& priority) { p.Add(&value.v, &priority.v); }

TEST_F(DsPriorityTest, FirstOfEqualPrioritiesWinsAndTheLastPairFillsTheGap) {
  CDS_Priority p;
  add(p, "a", 5.0);
  add(p, "b", 5.0);
  add(p, "c", 1.0);
  EXPECT_STREQ(p.FindMax()->pRefString->m_text, "a");
  // DeleteMax overwrites its out value: callers hand it a value that holds
  // no reference.
  Val out;
  p.DeleteMax(&out.v);
  EXPECT_EQ(out.Str(), "a");
  RValue_Free(&out.v);
  EXPECT_STREQ(p.Values()[0].pRefString->m_text, "c");  // (c, 1) moved into slot 0
  p.DeleteMax(&out.v);
  EXPECT_EQ(out.Str(), "b");
  RValue_Free(&out.v);
  EXPECT_EQ(p.Size(), 1);

  CDS_Priority q;
  add(q, "a", 1.0);
  add(q, "b", 3.0);
  add(q, "c", 2.0);
  add(q, "d", 3.0);
  // Removing (a, 1) moves the last pair (d, 3) into slot 0, ahead of (b, 3), so d now wins the tie
  // at 3 although b was added first.
  q.DeleteMin(&out.v);
  EXPECT_EQ(out.Str(), "a");
  EXPECT_STREQ(q.Values()[0].pRefString->m_text, "d");
  EXPECT_STREQ(q.FindMax()->pRefString->m_text, "d");
}

TEST_F(DsPriorityTest, PrioritiesOrderByTheValueComparison) {
  CDS_Priority p;
  add(p, "first", 1.0);
  // The gap of 5e-9 is below the 1e-8 that SetUp sets, so the second priority does not count as
  // greater.
  add(p, "second", 1.0 + 5e-9);  // equal at the default precision
  EXPECT_STREQ(p.FindMax()->pRefString->m_text, "first");
  add(p, "text", "z");
  EXPECT_STREQ(p.FindMax()->pRefString->m_text, "text");  // strings above numbers
  CDS_Priority u;
  add(u, "num", 100.0);
  add(u, "undef", Val::Undefined());
  EXPECT_STREQ(u.FindMax()->pRefString->m_text, "undef");
  EXPECT_STREQ(u.FindMin()->pRefString->m_text, "num");
}

TEST_F(DsPriorityTest, FindChangeAndDeleteByValue) {
  CDS_Priority p;
  add(p, 2.0, 10.0);
  add(p, 2.0, 20.0);
  add(p, 3.0, 30.0);
  // An int32 2 finds the real 2.0, as the lookup compares by value and not by kind.
  EXPECT_EQ(p.FindPriority(Val::Int32(2).p())->val, 10);
  Val v2(2.0), p99(99.0), absent(7.0);
  p.ChangePriority(&v2.v, &p99.v);
  EXPECT_EQ(p.Priorities()[0].val, 99);
  EXPECT_EQ(p.Priorities()[1].val, 20);  // only the first pair
  p.DeleteValue(&absent.v);
  EXPECT_EQ(p.Size(), 3);
  // One of the two 2.0 pairs goes, and (3, 30) moves from the end into slot 0.
  p.DeleteValue(&v2.v);
  EXPECT_EQ(p.Size(), 2);
  EXPECT_EQ(p.Values()[0].val, 3);
  EXPECT_EQ(p.FindPriority(&absent.v), nullptr);

  CDS_Priority empty;
  Val out("previous");
  RValue_Free(&out.v);
  // On an empty container DeleteMax writes the number 0, while FindMin returns null.
  empty.DeleteMax(&out.v);
  EXPECT_EQ(out.Kind(), 0u);
  EXPECT_EQ(out.Num(), 0);
  EXPECT_EQ(empty.FindMin(), nullptr);
}

TEST_F(DsPriorityTest, Builtins) {
  double p = DsNum("ds_priority_create", {});
  EXPECT_EQ(DsCall("ds_priority_find_max", {p}).Kind(), static_cast<uint32_t>(VALUE_UNDEFINED));
  EXPECT_EQ(DsCall("ds_priority_delete_max", {p}).Kind(), 0u);
  DsCall("ds_priority_add", {p, 10.0, 3.0});
  DsCall("ds_priority_add", {p, 20.0, 3.0});
  DsCall("ds_priority_add", {p, "s", 1.0});
  EXPECT_EQ(DsNum("ds_priority_find_max", {p}), 10);
  EXPECT_EQ(DsCall("ds_priority_find_min", {p}).Str(), "s");
  EXPECT_EQ(DsNum("ds_priority_find_priority", {p, 20.0}), 3);
  EXPECT_EQ(DsCall("ds_priority_find_priority", {p, 99.0}).Kind(), static_cast<uint32_t>(VALUE_UNDEFINED));
  double q = DsNum("ds_priority_create", {});
  // The destination comes first. The later delete from q must leave p at 3 pairs.
  DsCall("ds_priority_copy", {q, p});
  EXPECT_EQ(DsNum("ds_priority_size", {q}), 3);
  EXPECT_EQ(DsCall("ds_priority_delete_min", {q}).Str(), "s");
  EXPECT_EQ(DsNum("ds_priority_size", {q}), 2);
  EXPECT_EQ(DsNum("ds_priority_size", {p}), 3);
  // The legacy flag of this reader is a bool: 0.7 counts as true. A text in
  // the oldest layout (kind, number, text per value) reads only with it.
  ByteStream b;
  b.WriteInt(502);
  b.WriteInt(1);
  // The priority precedes its value. Its kind field is 0 and its number 5, yet it reads back as
  // the text "p".
  b.WriteInt(0);
  b.WriteReal(5.0);
  b.WriteString("p");
  b.WriteInt(1);
  b.WriteReal(0.0);
  b.WriteString("v");
  char* hex = nullptr;
  b.ToHex(&hex);
  Val text(hex);
  MemFree(hex);
  double r = DsNum("ds_priority_create", {});
  DsCall("ds_priority_read", {r, text, 0.3});
  EXPECT_EQ(DsNum("ds_priority_size", {r}), 0);
  DsCall("ds_priority_read", {r, text, 0.7});
  ASSERT_EQ(DsNum("ds_priority_size", {r}), 1);
  EXPECT_EQ(DsCall("ds_priority_find_max", {r}).Str(), "v");
  EXPECT_EQ(DsCall("ds_priority_find_priority", {r, "v"}).Str(), "p");
  DsCall("ds_priority_destroy", {r});
  // The id is already gone here, so this second call gives the one expected error.
  DsCall("ds_priority_destroy", {r});
  EXPECT_EQ(Errors("Data structure with index does not exist."), 1);
}

}  // namespace
