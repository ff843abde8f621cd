/*
 * Checks the list, stack and queue containers, first through their C++ methods and then through
 * the built-ins called by name. The direct tests cover growth, bounds, ordering and the reference
 * counts of shared strings, since entries move and get overwritten inside the storage. Sorting and
 * searching go through the containers' comparison, which treats numbers within a small precision
 * as equal. Shuffles are checked by seeding the generator again and repeating the same draws. The
 * built-in tests count reports as they go, so each expected number includes those from earlier
 * calls.
 */
#include <vector>

#include "base/random.h"
#include "data/ds_compare.h"
#include "data/ds_containers.h"
#include "data/ds_ids.h"
#include "ds_test_support.h"

namespace {

using DsListTest = DsTest;

std::vector<double> numbers(CDS_List& l) {
  std::vector<double> out;
  // Reads val without looking at the kind, so it suits only lists of numbers.
  for (int32_t i = 0; i < l.Size(); ++i) out.push_back(l.Get(i)->val);
  return out;
}

TEST_F(DsListTest, AddGrowsBySixteenThenByAnEighth) {
  CDS_List l;
  std::vector<int32_t> capacities;
  for (int i = 0; i < 200; ++i) {
    Val v(i);
    l.Add(&v.v);
    if (capacities.empty() || capacities.back() != l.Capacity()) capacities.push_back(l.Capacity());
  }
  // Growth is the larger of 16 and an eighth of the capacity, rounded down: 144 + 18 = 162, 162 +
  // 20 = 182, 182 + 22 = 204. An eighth first exceeds 16 at 144.
  EXPECT_EQ(capacities, (std::vector<int32_t>{16, 32, 48, 64, 80, 96, 112, 128, 144, 162, 182, 204}));
  EXPECT_EQ(l.Get(199)->val, 199);
}

TEST_F(DsListTest, InsertSetDeleteKeepTheirBounds) {
  CDS_List l;
  Val a(1), b(2), c(3);
  l.Insert(0, &a.v);
  l.Insert(1, &b.v);           // at size: appends
  l.Insert(3, &c.v);           // past size: nothing
  EXPECT_EQ(numbers(l), (std::vector<double>{1, 2}));
  l.Insert(0, &c.v);           // at 0: shifts
  EXPECT_EQ(numbers(l), (std::vector<double>{3, 1, 2}));
  // Positions -1 and 3 are outside the three entries and change nothing; only the delete at 1
  // takes effect.
  l.Delete(-1);
  l.Delete(3);
  l.Delete(1);
  EXPECT_EQ(numbers(l), (std::vector<double>{3, 2}));
  EXPECT_EQ(l.Get(2), nullptr);
  EXPECT_EQ(l.Get(-1), nullptr);

  CDS_List fresh;
  Val seven(7);
  Val out("old");
  // Setting past the end extends the list to 6 entries, with zeros in between. The previous value
  // handed to out is the zero of the new slot, replacing the string out held.
  fresh.Set(5, &seven.v, &out.v);
  EXPECT_EQ(fresh.Size(), 6);
  EXPECT_EQ(out.Kind(), 0u);  // the number 0 of fresh storage
  EXPECT_EQ(out.Num(), 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(fresh.Get(i)->kind, 0u);
  Val eight(8);
  fresh.Set(5, &eight.v, &out.v);
  EXPECT_EQ(out.Num(), 7);
  // A negative position neither stores nor extends.
  fresh.Set(-1, &eight.v, &out.v);
  EXPECT_EQ(fresh.Size(), 6);
}

TEST_F(DsListTest, StringsSurviveInsertAndDelete) {
  CDS_List l;
  for (const char* s : {"a", "b", "c"}) {
    Val v(s);
    l.Add(&v.v);
  }
  Val x("x");
  // The list goes from a b c to a x b c, and then to x b c once the first entry is deleted.
  l.Insert(1, &x.v);
  l.Delete(0);
  ASSERT_EQ(l.Size(), 3);
  EXPECT_STREQ(l.Get(0)->pRefString->m_text, "x");
  EXPECT_STREQ(l.Get(2)->pRefString->m_text, "c");
  l.Replace(2, &x.v);
  EXPECT_STREQ(l.Get(2)->pRefString->m_text, "x");
  // The string is held by x itself and by entries 0 and 2.
  EXPECT_EQ(x.v.pRefString->m_refCount, 3);
}

TEST_F(DsListTest, FindIndexUsesTheComparison) {
  CDS_List l;
  Val a(1), three(3);
  Val obj;
  obj.v.kind = VALUE_OBJECT;
  obj.v.pObj = nullptr;
  l.Add(&a.v);
  l.Add(&three.v);
  l.Add(&obj.v);
  // An integer 3 matches the stored real 3 at index 1, but the text "3" does not. The object isn't
  // found even by itself, because objects never compare equal.
  EXPECT_EQ(l.FindIndex(Val::Int32(3).p()), 1);
  EXPECT_EQ(l.FindIndex(&obj.v), -1);
  EXPECT_EQ(l.FindIndex(Val("3").p()), -1);
}

TEST_F(DsListTest, SortIsStableAscendingAndReversesTiesDescending) {
  // Exact equality in the checks tells the two values apart although the sort sees a tie, so their
  // order in the result is visible.
  const double two = 2.0, twoPrime = 2.0 + 1e-9;  // equal within the precision
  CDS_List l;
  for (double d : {two, 1.0, twoPrime}) {
    Val v(d);
    l.Add(&v.v);
  }
  l.Sort(true);
  EXPECT_EQ(numbers(l), (std::vector<double>{1.0, two, twoPrime}));
  CDS_List d;
  for (double x : {two, 1.0, twoPrime}) {
    Val v(x);
    d.Add(&v.v);
  }
  // Descending gives the exact reverse of the ascending result, so the tied pair comes out as
  // twoPrime, two.
  d.Sort(false);
  EXPECT_EQ(numbers(d), (std::vector<double>{twoPrime, two, 1.0}));

  CDS_List mixed;
  for (const Val& v : {Val("b"), Val(1.0), Val("a")}) mixed.Add(&v.v);
  mixed.Sort(true);
  // Numbers sort before strings in ascending order.
  EXPECT_EQ(mixed.Get(0)->val, 1.0);
  EXPECT_STREQ(mixed.Get(1)->pRefString->m_text, "a");
  EXPECT_STREQ(mixed.Get(2)->pRefString->m_text, "b");
}

TEST_F(DsListTest, SortStaysInBoundsWhenTheComparisonIsInconsistent) {
  // Objects, nulls and undefined-against-string pairs all compare as 1 both
  // ways; the sort must neither run off the storage nor lose entries.
  CDS_List l;
  // Each run of three adds a string, an undefined and a null, so 300 entries hold 100 strings.
  for (int i = 0; i < 300; ++i) {
    Val v = (i % 3 == 0) ? Val("s") : Val::Undefined();
    if (i % 3 == 2) {
      v.v.kind = VALUE_NULL;
    }
    l.Add(&v.v);
  }
  // The second pass sorts what the first one left, so the list meets both directions and two
  // starting orders.
  for (bool ascending : {true, false}) {
    l.Sort(ascending);
    int strings = 0;
    for (int32_t i = 0; i < l.Size(); ++i) strings += l.Get(i)->kind == VALUE_STRING;
    EXPECT_EQ(strings, 100);
    EXPECT_EQ(l.Size(), 300);
  }
}

TEST_F(DsListTest, ShuffleDrawsTwoIndexesPerSwap) {
  CDS_List l;
  for (int i = 0; i < 10; ++i) {
    Val v(i);
    l.Add(&v.v);
  }
  Random_Seed(1234);
  l.Shuffle();
  // The same draws applied to a plain array give the same permutation.
  Random_Seed(1234);
  std::vector<double> expected = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Ten entries get 8 swaps each, 80 in all, and each swap draws its two indexes in turn. Any
  // extra or missing draw would shift the rest of the sequence.
  for (int s = 0; s < 80; ++s) {
    int64_t a = Random_Int(10);
    int64_t b = Random_Int(10);
    std::swap(expected[static_cast<size_t>(a)], expected[static_cast<size_t>(b)]);
  }
  EXPECT_EQ(numbers(l), expected);
  // Guards against a match that proves nothing, where neither side moved an entry.
  EXPECT_NE(expected, (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

  // One entry: 8 swaps, 16 draws, nothing changes.
  CDS_List one;
  Val v(42);
  one.Add(&v.v);
  Random_Seed(99);
  one.Shuffle();
  uint32_t after = Random_Next();
  Random_Seed(99);
  for (int i = 0; i < 16; ++i) Random_Next();
  EXPECT_EQ(after, Random_Next());
  EXPECT_EQ(one.Get(0)->val, 42);
}

TEST_F(DsListTest, AssignCopiesAndSelfAssignKeeps) {
  CDS_List a, b;
  for (const Val& v : {Val(1.0), Val("two")}) a.Add(&v.v);
  Val junk("junk");
  // These 40 entries hold 40 references to the junk string, and b is longer than a, so Assign must
  // release the ones beyond its new size too.
  for (int i = 0; i < 40; ++i) b.Add(&junk.v);
  b.Assign(&a);
  EXPECT_EQ(b.Size(), 2);
  EXPECT_STREQ(b.Get(1)->pRefString->m_text, "two");
  EXPECT_EQ(junk.v.pRefString->m_refCount, 1);  // b gave every old reference back
  // Releasing the old entries before copying would destroy the source here, so assigning a list to
  // itself must leave it alone.
  a.Assign(&a);
  EXPECT_EQ(a.Size(), 2);
}

TEST_F(DsListTest, StackPopsLastPushedAndKeepsThePoppedSlot) {
  CDS_Stack s;
  for (double d : {1.0, 2.0, 3.0}) {
    Val v(d);
    s.Push(&v.v);
  }
  EXPECT_EQ(s.Top()->val, 3);
  // Pop returns a pointer into the stack's own storage rather than a copy, so it is read here
  // before the next Push.
  RValue* popped = s.Pop();
  EXPECT_EQ(popped->val, 3);
  EXPECT_EQ(s.Size(), 2);
  Val str("kept");
  s.Push(&str.v);
  // The popped slot still refers to the same string record after the size has dropped.
  EXPECT_EQ(s.Pop()->pRefString, str.v.pRefString);
  s.Pop();
  s.Pop();
  EXPECT_EQ(s.Pop(), nullptr);
  EXPECT_EQ(s.Top(), nullptr);
  CDS_Stack copy;
  // The copy takes over the capacity too, even though the source is empty by now.
  copy.Assign(&s);
  copy.Assign(&copy);
  EXPECT_EQ(copy.Size(), 0);
  EXPECT_EQ(copy.Capacity(), s.Capacity());
}

TEST_F(DsListTest, QueueMovesItsEntriesToTheFront) {
  CDS_Queue q;
  for (int i = 0; i < 20; ++i) {
    Val v(std::to_string(i).c_str());
    q.Enqueue(&v.v);
  }
  // Dequeuing moves the head index forward and leaves the entries where they are, up to 16.
  for (int i = 0; i < 16; ++i) q.Dequeue();
  EXPECT_EQ(q.HeadIndex(), 16);
  // The 17th dequeue moves the three remaining entries to the front: the head index returns to 0
  // and the tail index, one past the last entry, becomes 3.
  RValue* seventeenth = q.Dequeue();
  EXPECT_STREQ(seventeenth->pRefString->m_text, "16");  // still valid after the move
  EXPECT_EQ(q.HeadIndex(), 0);
  EXPECT_EQ(q.TailIndex(), 3);
  EXPECT_STREQ(q.Head()->pRefString->m_text, "17");
  EXPECT_STREQ(q.Tail()->pRefString->m_text, "19");

  CDS_Queue full;
  // Sixteen entries fill the first block exactly, so the tail index is at the capacity. The copy
  // must still receive all of them, in order.
  for (int i = 0; i < 16; ++i) {
    Val v(i);
    full.Enqueue(&v.v);
  }
  CDS_Queue copy;
  copy.Assign(&full);
  ASSERT_EQ(copy.Size(), 16);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(copy.Dequeue()->val, i);
  EXPECT_EQ(copy.Dequeue(), nullptr);
  full.Clear();
  EXPECT_TRUE(full.Empty());
  // Clear gives the storage back, so the next Enqueue has to allocate again.
  EXPECT_EQ(full.Capacity(), 0);
  Val again(5);
  full.Enqueue(&again.v);
  EXPECT_EQ(full.Head()->val, 5);
}

TEST_F(DsListTest, BuiltinsFollowTheHandlerPattern) {
  double l = DsNum("ds_list_create", {});
  EXPECT_EQ(l, 0);
  DsCall("ds_list_add", {l, 5.0, "x", 7.0});
  EXPECT_EQ(DsNum("ds_list_size", {l}), 3);
  // Index 3 is one past the end. That gives undefined without a report, because the list itself
  // exists.
  EXPECT_EQ(DsCall("ds_list_find_value", {l, 3.0}).Kind(), static_cast<uint32_t>(VALUE_UNDEFINED));
  EXPECT_EQ(DsCall("ds_list_find_value", {l, 1.0}).Str(), "x");
  EXPECT_EQ(Errors("Data structure with index does not exist."), 0);

  DsCall("ds_list_add", {l});  // the id alone reports
  EXPECT_EQ(Errors("Data structure with index does not exist."), 1);
  DsCall("ds_list_size", {9.0});
  EXPECT_EQ(Errors("Data structure with index does not exist."), 2);

  // The pre form returns the new value and the post form the one it replaced, so 7 comes back both
  // times.
  EXPECT_EQ(DsNum("ds_list_set_pre", {l, 2.0, 7.0}), 7);
  EXPECT_EQ(DsNum("ds_list_set_post", {l, 2.0, 8.0}), 7);
  EXPECT_EQ(DsNum("ds_list_find_value", {l, 2.0}), 8);
  EXPECT_EQ(DsNum("ds_list_find_index", {l, 8.0}), 2);

  double other = DsNum("ds_list_create", {});
  DsCall("ds_list_destroy", {other});
  DsCall("ds_list_destroy", {other});  // already destroyed below count: quiet
  EXPECT_EQ(Errors("Data structure with index does not exist."), 2);
  // Copying from a destroyed list reports and leaves the destination's three entries in place.
  DsCall("ds_list_copy", {l, other});
  EXPECT_EQ(Errors("Data structure with index does not exist."), 3);
  EXPECT_EQ(DsNum("ds_list_size", {l}), 3);
  DsCall("ds_list_destroy", {100.0});  // outside the table reports
  EXPECT_EQ(Errors("Data structure with index does not exist."), 4);
}

TEST_F(DsListTest, StackAndQueueBuiltins) {
  double s = DsNum("ds_stack_create", {});
  DsCall("ds_stack_push", {s, 1.0, 2.0, 3.0});
  EXPECT_EQ(DsNum("ds_stack_pop", {s}), 3);
  EXPECT_EQ(DsNum("ds_stack_top", {s}), 2);
  DsCall("ds_stack_clear", {s});
  EXPECT_EQ(DsCall("ds_stack_pop", {s}).Kind(), static_cast<uint32_t>(VALUE_UNDEFINED));
  // A push with the id alone reports, unlike the enqueue further down.
  DsCall("ds_stack_push", {s});
  EXPECT_EQ(Errors("Data structure with index does not exist."), 1);
  DsCall("ds_stack_destroy", {s});
  DsCall("ds_stack_destroy", {s});  // a destroyed stack reports
  EXPECT_EQ(Errors("Data structure with index does not exist."), 2);

  double q = DsNum("ds_queue_create", {});
  DsCall("ds_queue_enqueue", {q, 1.0, 2.0, 3.0});
  EXPECT_EQ(DsNum("ds_queue_dequeue", {q}), 1);
  EXPECT_EQ(DsNum("ds_queue_head", {q}), 2);
  EXPECT_EQ(DsNum("ds_queue_tail", {q}), 3);
  EXPECT_EQ(DsNum("ds_queue_size", {q}), 2);
  DsCall("ds_queue_enqueue", {q});   // the id alone: nothing, no report
  DsCall("ds_queue_enqueue", {55.0});
  EXPECT_EQ(Errors("Data structure with index does not exist."), 2);
  EXPECT_EQ(DsNum("ds_queue_size", {q}), 2);
  // The C++ functions work on the same queue as the built-ins; 2 and 3 are left at this point.
  EXPECT_EQ(DsQueue_Size(static_cast<int32_t>(q)), 2);
  RValue out;
  RValue_SetReal(&out, 0);
  DsQueue_Dequeue(static_cast<int32_t>(q), &out);
  EXPECT_EQ(out.val, 2);
  // The count is of number and text pairs, so 2 covers four arguments. In the last pair the text
  // is null and the number 5 is stored.
  DsQueue_EnqueueValues(static_cast<int32_t>(q), 2, 4.0, "four", 5.0, static_cast<const char*>(nullptr));
  EXPECT_EQ(DsCall("ds_queue_tail", {q}).Num(), 5);
  // A bad id gives a size of 0.
  EXPECT_EQ(DsQueue_Size(-1), 0);
}

}  // namespace
