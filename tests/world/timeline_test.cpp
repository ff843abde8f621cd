/*
 * Checks that a timeline keeps its moments sorted by time, that the global table of timelines
 * keeps its indexes stable, and that timelines load from a binary image. The moment tests work on
 * local CTimeLine objects, while the table and chunk tests share global state and end with
 * TimeLine_FreeAll. A moment holds either a script or compiled actions, told apart by
 * CTimeLine::IsScript.
 */
#include "world/timeline.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(TimeLineMoments, LookupAroundMomentsAtZeroTenTwenty) {
  CTimeLine t;
  // With no moments, the first index from a position equals the count, 0, and the last index up to
  // it is -1.
  EXPECT_EQ(t.FirstMomentFrom(0), 0);
  EXPECT_EQ(t.LastMomentUpTo(0), -1);
  for (int32_t time : {20, 0, 10}) t.AddMomentScript(time, time);
  ASSERT_EQ(t.GetMomentCount(), 3);
  // Both lookups include a moment exactly at the position. At 9.9 the next moment is index 1 (time
  // 10) and the last one passed is index 0; at 25 the first lookup gives 3, the count, meaning
  // none is left.
  const struct {
    double position;
    int32_t first, last;
  } cases[] = {{-1, 0, -1}, {0, 0, 0}, {9.9, 1, 0}, {10, 1, 1}, {10.5, 2, 1}, {20, 2, 2}, {25, 3, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.position);
    EXPECT_EQ(t.FirstMomentFrom(c.position), c.first);
    EXPECT_EQ(t.LastMomentUpTo(c.position), c.last);
  }
}

TEST(TimeLineMoments, ScriptsInsertInOrderAndReplaceAtAnExistingTime) {
  CTimeLine t;
  t.AddMomentScript(10, 1);
  t.AddMomentScript(5, 2);
  t.AddMomentScript(10, 3);  // exists: nothing changes
  EXPECT_EQ(t.GetMomentTime(0), 5);
  EXPECT_EQ(t.GetMoment(1), CTimeLine::ScriptContent(1));
  t.SetMomentScript(10, 4);
  t.SetMomentScript(7, 5);  // no such moment: nothing
  EXPECT_EQ(t.GetMomentCount(), 2);
  EXPECT_EQ(t.GetMoment(1), CTimeLine::ScriptContent(4));
  EXPECT_EQ(t.FindMoment(7), -1);
  // An index out of range gives 0 for both content and time. As 0 is also a valid time, a caller
  // cannot detect a bad index from the time alone.
  EXPECT_EQ(t.GetMoment(2), 0u);
  EXPECT_EQ(t.GetMomentTime(-1), 0);
}

TEST(TimeLineMoments, ClearedMomentRunsNothingWhileTimesAndCountStay) {
  CTimeLine t;
  for (int32_t time : {0, 5, 10}) t.AddMomentScript(time, time + 1);
  // The argument is a time, not an index: 5 selects the moment at index 1.
  t.ClearMoment(5);
  ASSERT_EQ(t.GetMomentCount(), 3);
  EXPECT_EQ(t.GetMoment(0), CTimeLine::ScriptContent(1));
  EXPECT_EQ(t.GetMoment(1), 0u);
  EXPECT_EQ(t.GetMoment(2), CTimeLine::ScriptContent(11));
  const int32_t times[] = {0, 5, 10};
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(t.GetMomentTime(i), times[i]);
}

TEST(TimeLineTable, DeletingLeavesEveryOtherIndex) {
  TimeLine_Init();
  for (int32_t k = 0; k < 4; ++k) EXPECT_EQ(TimeLine_Add(), k);
  EXPECT_STREQ(TimeLine_GetName(3), "__newtimeline3");
  CTimeLine* second = TimeLine_Get(2);
  CTimeLine* last = TimeLine_Get(3);
  second->AddMomentScript(4, 9);
  // Deleting empties the slot without closing the gap, so a second delete of it fails and the
  // count stays 4. Indexes held elsewhere, and the pointers taken above, remain valid.
  EXPECT_TRUE(TimeLine_Delete(1));
  EXPECT_FALSE(TimeLine_Delete(1));
  EXPECT_FALSE(TimeLine_Delete(-1));
  EXPECT_FALSE(TimeLine_Delete(4));
  EXPECT_EQ(TimeLine_Count(), 4);
  EXPECT_FALSE(TimeLine_Exists(1));
  EXPECT_STREQ(TimeLine_GetName(1), "<undefined>");
  EXPECT_EQ(TimeLine_Get(2), second);
  EXPECT_EQ(TimeLine_Get(3), last);
  EXPECT_EQ(TimeLine_Get(2)->GetMomentCount(), 1);
  EXPECT_EQ(TimeLine_FindByName("__newtimeline2"), 2);
  EXPECT_EQ(TimeLine_FindByName("__newtimeline1"), -1);
  // A new timeline goes at the end and does not reuse empty slot 1, so an old index cannot come to
  // mean another timeline.
  EXPECT_EQ(TimeLine_Add(), 4);
  TimeLine_FreeAll();
  EXPECT_EQ(TimeLine_Count(), 0);
}

TEST(TimeLineChunk, EmptySlotsAndMomentsInFileOrder) {
  // Payload at 8: 2 slots (the second empty); entry "tl" with moments at
  // 3 and 9, each an action list of one 36-byte record naming code 5.
  std::vector<uint8_t> img(8, 0);
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) img.push_back(uint8_t(v >> (8 * i)));
  };
  // Offsets count from the start of the image, not the payload. The entry is at 20, after a count
  // and two slots; its name, moment count and two pairs of time and list take 24 bytes, so the
  // lists start at 44 and the name at 132.
  const uint32_t entry = 8 + 12, lists = entry + 8 + 16, name = lists + 2 * 44;
  u32(2);
  u32(entry);
  u32(0);
  u32(name);
  u32(2);
  u32(3);
  u32(lists);
  u32(9);
  u32(lists + 44);
  // Each list is a count, the offset of its record 8 bytes further on, and nine words of record: 8
  // + 36 = 44 bytes.
  for (int k = 0; k < 2; ++k) {
    const uint32_t at = lists + 44 * uint32_t(k);
    u32(1);
    u32(at + 8);
    for (int w = 0; w < 8; ++w) u32(0);
    u32(5);
  }
  for (char c : {'t', 'l', '\0'}) img.push_back(uint8_t(c));
  ASSERT_TRUE(TimeLine_Load(img.data() + 8, uint32_t(img.size()) - 8, img.data(), uint32_t(img.size())));
  EXPECT_EQ(TimeLine_Count(), 2);
  EXPECT_FALSE(TimeLine_Exists(1));
  EXPECT_STREQ(TimeLine_GetName(0), "tl");
  ASSERT_EQ(TimeLine_Get(0)->GetMomentCount(), 2);
  EXPECT_EQ(TimeLine_Get(0)->GetMomentTime(1), 9);
  EXPECT_FALSE(CTimeLine::IsScript(TimeLine_Get(0)->GetMoment(0)));
  // The same bytes with the second moment's list outside the image fail.
  std::memcpy(img.data() + entry + 20, "\xff\xff\x00\x00", 4);
  EXPECT_FALSE(TimeLine_Load(img.data() + 8, uint32_t(img.size()) - 8, img.data(), uint32_t(img.size())));
  TimeLine_FreeAll();
}

}  // namespace
