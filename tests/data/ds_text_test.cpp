/*
 * Pins the hexadecimal text form of the list, stack, queue, priority, map and grid containers:
 * exact bytes, round trips, older layouts and refused input. Texts come from WriteText, from
 * literals or from a ByteStream filled by hand, and go back in through ReadText or the matching
 * ds_*_read built-in. A refused text leaves a list as it was, but a map is emptied before its text
 * is judged. The buffers that WriteText and ToHex hand out belong to the caller, and the tests
 * release them through take.
 */
#include <string>

#include "base/byte_stream.h"
#include "base/mem_alloc.h"
#include "data/ds_containers.h"
#include "data/ds_ids.h"
#include "data/ds_text.h"
#include "ds_test_support.h"

namespace {

using DsTextTest = DsTest;

// Takes over the buffer: the characters are copied first, then the buffer is released, so the
// pointer must not be used afterwards. A null text gives an empty string.
std::string take(char* text) {
  std::string s = text ? text : "";
  MemFree(text);
  return s;
}

std::string hexOf(ByteStream& b) {
  char* hex = nullptr;
  b.ToHex(&hex);
  return take(hex);
}

TEST_F(DsTextTest, WritersGiveTheKnownBytes) {
  CDS_List empty;
  // Integers are stored low byte first: 2E010000 is 0x12E, the list id 302, and the second integer
  // is the entry count 0. By the same reading the map id is 402 and the stack id 102.
  EXPECT_EQ(take(empty.WriteText()), "2E01000000000000");
  CDS_Map map;
  EXPECT_EQ(take(map.WriteText()), "9201000000000000");
  CDS_Stack stack;
  EXPECT_EQ(take(stack.WriteText()), "6600000000000000");
  CDS_List one;
  Val v1(1.0);
  one.Add(&v1.v);
  // After id and count come the kind 0 and the eight bytes of the double 1.0, lowest byte first,
  // which is why F03F stands at the end.
  EXPECT_EQ(take(one.WriteText()), "2E0100000100000000000000000000000000F03F");
  CDS_List ab;
  Val s("ab");
  ab.Add(&s.v);
  // A string is kind 1, its length 2 and then the bytes 61 62, with no terminating zero.
  EXPECT_EQ(take(ab.WriteText()), "2E0100000100000001000000020000006162");
  CDS_Grid g(2, 1);
  Val two(2.0);
  DsGrid_SetCell(&g, 0, 0, &v1.v);
  DsGrid_SetCell(&g, 1, 0, &two.v);
  // Width 2 and height 1 follow the id 602, then one kind and payload per cell, with (0, 0) before
  // (1, 0).
  EXPECT_EQ(take(g.WriteText()), "5A020000020000000100000000000000000000000000F03F000000000000000000000040");
}

TEST_F(DsTextTest, EveryKindWrittenReadsBack) {
  CDS_List l;
  Val arr;
  RValue_WriteElement(&arr.v, Val("in").p(), 0);
  // An array index packs row * 32000 + column, so this writes row 1, column 2. The row then has
  // length 3, as checked below.
  RValue_WriteElement(&arr.v, Val(3.0).p(), 1 * 32000 + 2);
  Val ptr;
  ptr.v.kind = VALUE_PTR;
  // The address is made up and must not be dereferenced; the test only compares the pointer value
  // after the round trip.
  ptr.v.ptr = reinterpret_cast<void*>(static_cast<intptr_t>(-16));
  for (const Val& v : {Val(1.5), Val("text"), Val::Bool(true), Val::Int32(-7), Val::Int64(INT64_MIN + 1), Val::Undefined(), arr, ptr})
    l.Add(&v.v);
  std::string text = take(l.WriteText());
  CDS_List back;
  ASSERT_TRUE(back.ReadText(text.c_str(), false));
  ASSERT_EQ(back.Size(), l.Size());
  for (int32_t i = 0; i < l.Size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(back.Get(i)->kind, l.Get(i)->kind);
  }
  EXPECT_EQ(back.Get(0)->val, 1.5);
  EXPECT_STREQ(back.Get(1)->pRefString->m_text, "text");
  EXPECT_EQ(back.Get(3)->v32, -7);
  // A double has 53 bits of precision and cannot hold this number exactly, so a payload that
  // passed through a double would fail here.
  EXPECT_EQ(back.Get(4)->v64, INT64_MIN + 1);
  const RefArray* a = back.Get(6)->pRefArray;
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->m_rowCount, 2);
  EXPECT_EQ(a->m_rows[1].length, 3);
  EXPECT_EQ(a->m_rows[1].elements[2].val, 3.0);
  EXPECT_EQ(back.Get(7)->ptr, ptr.v.ptr);
  // Writing the copy again must give the same text, which also covers contents not compared one by
  // one above, such as the first array row.
  EXPECT_EQ(take(back.WriteText()), text);
}

TEST_F(DsTextTest, NestedMarksAreNotSaved) {
  double l = DsNum("ds_list_create", {});
  double inner = DsNum("ds_map_create", {});
  DsCall("ds_list_add", {l, inner});
  DsCall("ds_list_mark_as_map", {l, 0.0});
  Val text = DsCall("ds_list_write", {l});
  EXPECT_NE(output.text.find("Attempting to WriteValue for unsupported type -2147483648\n"), std::string::npos);
  // The marked entry has the kind 0x80000000, stored as 00000080 and printed as -2147483648 when
  // taken as signed. No payload follows it, but the entry still counts, so the list reads back
  // with size 1 and an undefined value.
  EXPECT_EQ(text.Str(), "2E0100000100000000000080");
  double r = DsNum("ds_list_create", {});
  DsCall("ds_list_read", {r, text});
  EXPECT_NE(output.text.find("Attempting to ReadValue for unsupported type -2147483648\n"), std::string::npos);
  EXPECT_EQ(DsNum("ds_list_size", {r}), 1);
  EXPECT_EQ(DsCall("ds_list_find_value", {r, 0.0}).Kind(), static_cast<uint32_t>(VALUE_UNDEFINED));
}

TEST_F(DsTextTest, QueueKeepsItsIndexesAndSlots) {
  CDS_Queue q;
  for (const char* s : {"a", "b", "c"}) {
    Val v(s);
    q.Enqueue(&v.v);
  }
  q.Dequeue();
  q.Dequeue();
  std::string text = take(q.WriteText());
  ByteStream b;
  ASSERT_TRUE(b.FromHex(text.c_str()));
  // The header is the id, the tail index, the head index and the slot count. Three enqueues put
  // the tail at 3 and two dequeues put the head at 2.
  EXPECT_EQ(b.ReadInt(), 202);
  EXPECT_EQ(b.ReadInt(), 3);
  EXPECT_EQ(b.ReadInt(), 2);
  EXPECT_EQ(b.ReadInt(), 16);
  CDS_Queue back;
  ASSERT_TRUE(back.ReadText(text.c_str(), false));
  EXPECT_EQ(back.HeadIndex(), 2);
  EXPECT_EQ(back.TailIndex(), 3);
  EXPECT_EQ(back.Capacity(), 16);
  EXPECT_STREQ(back.Head()->pRefString->m_text, "c");
  // "a" was dequeued before the write, yet it is still in slot 0 and travels with the text,
  // because the stored indexes refer to the slots as they stand.
  EXPECT_STREQ(back.Storage()[0].pRefString->m_text, "a");
}

TEST_F(DsTextTest, OlderLayoutsRead) {
  // Id 301: the previous value layout (kind, then double / text / array).
  ByteStream prev;
  prev.WriteInt(301);
  prev.WriteInt(3);
  prev.WriteInt(0);
  prev.WriteReal(4.0);
  prev.WriteInt(1);
  prev.WriteString("old");
  prev.WriteInt(7);  // another kind: no payload, kind kept
  CDS_List l;
  // Id 301 selects this layout by itself; the legacy flag stays false.
  ASSERT_TRUE(l.ReadText(hexOf(prev).c_str(), false));
  ASSERT_EQ(l.Size(), 3);
  EXPECT_EQ(l.Get(0)->val, 4.0);
  EXPECT_STREQ(l.Get(1)->pRefString->m_text, "old");
  EXPECT_EQ(l.Get(2)->kind, static_cast<uint32_t>(VALUE_INT32));
  EXPECT_EQ(l.Get(2)->v32, 0);

  // The legacy flag: kind, number and text per value; every entry a string.
  ByteStream oldest;
  oldest.WriteInt(301);
  oldest.WriteInt(2);
  for (const char* t : {"x", "yz"}) {
    // The kind 0 and the number 9 are ignored under the flag: the second entry comes back as the
    // text "yz".
    oldest.WriteInt(0);
    oldest.WriteReal(9.0);
    oldest.WriteString(t);
  }
  double id = DsNum("ds_list_create", {});
  // The list reader turns the flag into an integer, so 0.9 becomes 0 and the text is refused. The
  // priority reader differs and takes 0.7 as true. The string behind c_str() lives until the end
  // of the statement, long enough for the call.
  DsCall("ds_list_read", {id, hexOf(oldest).c_str(), 0.9});  // 0.9 is not > 0 as an integer
  EXPECT_EQ(DsNum("ds_list_size", {id}), 0);
  DsCall("ds_list_read", {id, hexOf(oldest).c_str(), 1.0});
  ASSERT_EQ(DsNum("ds_list_size", {id}), 2);
  EXPECT_EQ(DsCall("ds_list_find_value", {id, 1.0}).Str(), "yz");

  // Lower-case digits read like upper case.
  CDS_List lower;
  ASSERT_TRUE(lower.ReadText("2e0100000100000000000000000000000000f03f", false));
  EXPECT_EQ(lower.Get(0)->val, 1.0);
}

TEST_F(DsTextTest, OldMapFormReads) {
  CDS_Map m;
  // The old form is a comma-separated list of flag:key:value. Flag 0 means both are numbers, 1 a
  // text key and 3 text on both sides. Numbers are written highest byte first, unlike in the
  // current form, so 3FF0000000000000 is 1.0 and 6B6579 is "key".
  ASSERT_TRUE(m.ReadText("0:3FF0000000000000:4000000000000000,1:6B6579:4008000000000000"));
  EXPECT_EQ(m.Size(), 2);
  Val one(1.0), key("key");
  EXPECT_EQ(m.Find(&one.v)->value.val, 2.0);
  EXPECT_EQ(m.Find(&key.v)->value.val, 3.0);
  ASSERT_TRUE(m.ReadText("3:6162:6364,0:40:3FF0"));
  Val ab("ab"), two(2.0);
  EXPECT_STREQ(m.Find(&ab.v)->value.pRefString->m_text, "cd");
  // The short 40 stands for 4000000000000000, which is 2.0, and 3FF0 for 1.0.
  EXPECT_EQ(m.Find(&two.v)->value.val, 1.0);  // fewer pairs fill the highest bytes
  // The two readings share no key, so a size of 2 and not 4 shows that the first contents were
  // dropped.
  EXPECT_EQ(m.Size(), 2);
}

TEST_F(DsTextTest, MapReadEmptiesTheMapFirst) {
  double m = DsNum("ds_map_create", {});
  DsCall("ds_map_add", {m, "a", 1.0});
  Val text = DsCall("ds_map_write", {m});
  double copy = DsNum("ds_map_create", {});
  DsCall("ds_map_add", {copy, "stale", 1.0});
  DsCall("ds_map_read", {copy, text});
  EXPECT_EQ(DsNum("ds_map_size", {copy}), 1);
  EXPECT_EQ(DsNum("ds_map_find_value", {copy, "a"}), 1);
  // The last text is a valid empty list, refused here for its id.
  for (const char* bad : {"", "9", "2E01000000000000"}) {
    SCOPED_TRACE(bad);
    DsCall("ds_map_read", {copy, bad});
    EXPECT_EQ(DsNum("ds_map_size", {copy}), 0);
    // Gives the next refused text something to empty; otherwise a size of 0 would prove nothing.
    DsCall("ds_map_add", {copy, "x", 1.0});
  }
  // A map text read as a list: refused, the list unchanged.
  double l = DsNum("ds_list_create", {});
  DsCall("ds_list_add", {l, 1.0});
  DsCall("ds_list_read", {l, text});
  EXPECT_EQ(DsNum("ds_list_size", {l}), 1);
}

TEST_F(DsTextTest, MalformedTextsAreRefusedAndChangeNothing) {
  const char* badLists[] = {
      "2E0100000",                          // odd digit count
      "2E01000001000000zz",                 // not hexadecimal
      "2E010000FFFFFFFF",                   // negative size
      "2E010000FFFFFF7F",                   // a size the bytes cannot hold
      "2E0100000100000000000000000000",     // a number cut short
      "2E01000001000000010000000A00000061", // a text longer than the bytes
      "2E0100000100000002000000FFFFFF7F",   // an array with too many rows
      "2E010000010000000200000001000000FFFFFF7F",  // a row with too many values
      "2E01",                               // no whole id
  };
  CDS_List l;
  Val keep("keep");
  // The kept entry shows that a refused text neither clears the list nor leaves part of its own
  // entries behind.
  l.Add(&keep.v);
  for (const char* t : badLists) {
    SCOPED_TRACE(t);
    EXPECT_FALSE(l.ReadText(t, false));
    ASSERT_EQ(l.Size(), 1);
    EXPECT_STREQ(l.Get(0)->pRefString->m_text, "keep");
  }
  // Arrays nested past the depth limit.
  ByteStream deep;
  deep.WriteInt(302);
  deep.WriteInt(1);
  // Each turn writes an array kind, one row and one value, and that value is the array of the next
  // turn. The reader would have to go down 200 levels, though each count on its own is small.
  for (int i = 0; i < 200; ++i) {
    deep.WriteInt(2);
    deep.WriteInt(1);
    deep.WriteInt(1);
  }
  deep.WriteInt(5);
  EXPECT_FALSE(l.ReadText(hexOf(deep).c_str(), false));

  // After the id come tail, head and slot count: the first text has tail 3 and head 4, the second
  // tail 5 with only 2 slots.
  const char* badQueues[] = {
      "CA000000030000000400000004000000",  // head above tail
      "CA0000000500000000000000020000000000000000000000",  // tail above the slot count
      "CA000000FFFFFFFF00000000000000000",  // odd digits
  };
  CDS_Queue q;
  for (const char* t : badQueues) {
    SCOPED_TRACE(t);
    EXPECT_FALSE(q.ReadText(t, false));
  }
  // The oversized grid is 65535 by 65535. Its 4294836225 cells do not fit a signed 32-bit integer,
  // so a product taken in that type would not be a usable limit check.
  const char* badGrids[] = {
      "5A020000FFFFFFFF01000000",          // negative width
      "5A020000FFFF0000FFFF0000",          // oversized
      "5A0200000200000002000000",          // cells the bytes cannot hold
  };
  CDS_Grid g(1, 1);
  for (const char* t : badGrids) {
    SCOPED_TRACE(t);
    EXPECT_FALSE(g.ReadText(t, false));
    EXPECT_EQ(g.Width(), 1);
  }
  const char* badMaps[] = {
      "0:3FF00000000000000000:40",  // a number of more than 16 digits
      "0:3F0:40",                   // odd digits
      "1:6G:40",                    // not hexadecimal
      "4:40:40",                    // unknown flag
      "0:40",                       // no value
      "92010000FFFFFF7F",           // a count the bytes cannot hold
  };
  CDS_Map m;
  for (const char* t : badMaps) {
    SCOPED_TRACE(t);
    Val k("k");
    // Added again on each turn because the refused read empties the map, unlike the list and grid
    // above, which keep their contents.
    m.Add(&k.v, &k.v);
    EXPECT_FALSE(m.ReadText(t));
    EXPECT_EQ(m.Size(), 0);
  }
  CDS_Stack s;
  EXPECT_FALSE(s.ReadText("2E01000000000000", false));  // a list text
  CDS_Priority p;
  EXPECT_FALSE(p.ReadText("F601000001000000", false));  // no room for the pair
}

TEST_F(DsTextTest, EveryContainerRoundTrips) {
  double s = DsNum("ds_stack_create", {});
  DsCall("ds_stack_push", {s, 1.0, "two"});
  Val st = DsCall("ds_stack_write", {s});
  double s2 = DsNum("ds_stack_create", {});
  DsCall("ds_stack_read", {s2, st});
  // "two" was pushed last and must come off first, so the text has to keep the order of the stack.
  EXPECT_EQ(DsCall("ds_stack_pop", {s2}).Str(), "two");
  double p = DsNum("ds_priority_create", {});
  DsCall("ds_priority_add", {p, "v", 4.0});
  Val pt = DsCall("ds_priority_write", {p});
  double p2 = DsNum("ds_priority_create", {});
  DsCall("ds_priority_read", {p2, pt});
  EXPECT_EQ(DsNum("ds_priority_find_priority", {p2, "v"}), 4);
  double g = DsNum("ds_grid_create", {3.0, 2.0});
  DsCall("ds_grid_set", {g, 2.0, 1.0, "corner"});
  Val gt = DsCall("ds_grid_write", {g});
  double g2 = DsNum("ds_grid_create", {1.0, 1.0});
  DsCall("ds_grid_read", {g2, gt});
  // The target was created as 1 by 1; reading takes the size from the text and replaces the old
  // one.
  EXPECT_EQ(DsNum("ds_grid_width", {g2}), 3);
  EXPECT_EQ(DsCall("ds_grid_get", {g2, 2.0, 1.0}).Str(), "corner");
  double q = DsNum("ds_queue_create", {});
  DsCall("ds_queue_enqueue", {q, 5.0});
  Val qt = DsCall("ds_queue_write", {q});
  double q2 = DsNum("ds_queue_create", {});
  DsCall("ds_queue_read", {q2, qt});
  EXPECT_EQ(DsNum("ds_queue_dequeue", {q2}), 5);
}

}  // namespace

namespace {

TEST_F(DsTextTest, EveryProperPrefixOfATextIsRefused) {
  // Rich contents of each kind; a text cut anywhere short of its end names
  // more than it holds and must be refused without touching the container.
  Val arr;
  RValue_WriteElement(&arr.v, Val("in").p(), 0);
  RValue_WriteElement(&arr.v, Val(3.0).p(), 32000 + 1);
  const Val values[] = {Val(1.5), Val("text"), Val::Int64(9), Val::Int32(-3), arr, Val::Undefined()};
  CDS_List list;
  CDS_Stack stack;
  CDS_Queue queue;
  CDS_Priority priority;
  CDS_Map map;
  // The 2 by 3 grid has exactly one cell for each of the six values, placed at (i % 2, i / 2). A
  // seventh value would land in row 3, outside the grid, so the size must grow with the list of
  // values.
  CDS_Grid grid(2, 3);
  int i = 0;
  for (const Val& v : values) {
    list.Add(&v.v);
    stack.Push(&v.v);
    queue.Enqueue(&v.v);
    priority.Add(&v.v, &v.v);
    Val key(i);
    map.Add(&key.v, &v.v);
    DsGrid_SetCell(&grid, i % 2, i / 2, &v.v);
    ++i;
  }
  struct Form {
    const char* name;
    std::string text;
    // The lambdas capture nothing and so convert to plain function pointers. Each call builds a
    // new container, so one attempt cannot influence the next.
    bool (*read)(const char* text);
  };
  const Form forms[] = {
      {"list", take(list.WriteText()), [](const char* t) { CDS_List l; return l.ReadText(t, false); }},
      {"stack", take(stack.WriteText()), [](const char* t) { CDS_Stack s; return s.ReadText(t, false); }},
      {"queue", take(queue.WriteText()), [](const char* t) { CDS_Queue q; return q.ReadText(t, false); }},
      {"priority", take(priority.WriteText()), [](const char* t) { CDS_Priority p; return p.ReadText(t, false); }},
      {"map", take(map.WriteText()), [](const char* t) { CDS_Map m; return m.ReadText(t); }},
      {"grid", take(grid.WriteText()), [](const char* t) { CDS_Grid g(1, 1); return g.ReadText(t, false); }},
  };
  for (const Form& f : forms) {
    SCOPED_TRACE(f.name);
    // The whole text must be accepted first; without this a reader that refuses everything would
    // pass the loop below.
    EXPECT_TRUE(f.read(f.text.c_str()));
    // The cuts run from the empty text to one digit short of the end. Odd lengths split a byte,
    // while even ones end between bytes and leave the reader to notice what is lacking.
    for (size_t n = 0; n < f.text.size(); ++n) {
      std::string cut = f.text.substr(0, n);
      // A refusal is the expected result. The first accepted cut is reported and ends the loop for
      // this container, which keeps one fault from filling the log.
      if (!f.read(cut.c_str())) continue;
      ADD_FAILURE() << "accepted the first " << n << " digits";
      break;
    }
  }
}

}  // namespace
