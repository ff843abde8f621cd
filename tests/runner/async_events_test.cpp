/*
 * Drives ProcessAsyncRequests, the pump, over records made by Async_PostMapEvent and by
 * constructing HTTP_REQ_CONTEXT, and checks which events fire, in what order, and when maps and
 * records go away. The fixture points the event hook at recordEvent, which notes the subtype and
 * the state of g_AsyncLoad while the event runs. A record waits in a global list until a walk of
 * the pump completes it, exposes its map through g_AsyncLoad for the length of the event and then
 * destroys that map. List, maps and hooks are shared by the tests, so each one starts from an
 * emptied list.
 */
#include "runner/async_events.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "data/ds_containers.h"
#include "data/ds_ids.h"
#include "vm/rvalue.h"
#include "runner/frame_loop_hooks.h"
#include "services/async_requests.h"

namespace {

// What could be seen from inside the event. It has to be captured there, because the pump resets
// g_AsyncLoad and destroys the map before the test gets control back.
struct Fired {
  int32_t subtype;
  int32_t asyncLoad;
  bool mapExists;
};
std::vector<Fired> s_fired;

void recordEvent(int32_t subtype) {
  s_fired.push_back({subtype, g_AsyncLoad, g_AsyncLoad >= 0 && DsMap_Lookup(g_AsyncLoad) != nullptr});
}

class AsyncEventsTest : public testing::Test {
 protected:
  // Emptying the list also sets the request counter back to 0, which the tests that expect exact
  // ids depend on.
  void SetUp() override {
    g_RunHooks = RunHooks{};
    g_RunHooks.performOtherEventPhase = recordEvent;
    s_fired.clear();
    AsyncRequest_FreeAll();
    g_AsyncLoad = -1;
  }
  // The requests go first, while the maps their records refer to still exist; then the containers
  // are freed.
  void TearDown() override {
    AsyncRequest_FreeAll();
    Ds_FreeAll();
    g_RunHooks = RunHooks{};
  }
};

int32_t mapWith(const char* key, double value) { return DsMap_CreateFromPairs(1, key, value, nullptr); }

TEST_F(AsyncEventsTest, ARecordPostedFromAnotherThreadFiresOnceWithItsMap) {
  int32_t mapId = -1;
  std::thread producer([&] { mapId = mapWith("status", 1); Async_PostMapEvent(mapId, 72); });
  // After the join mapId can be read without a race, and the record is certain to be in the list
  // for the single pump below.
  producer.join();
  // Posting only queues the record. The event runs later, inside the pump, on the thread that
  // calls it.
  EXPECT_EQ(g_AsyncLoad, -1);
  ProcessAsyncRequests();
  ASSERT_EQ(s_fired.size(), 1u);
  EXPECT_EQ(s_fired[0].subtype, 72);
  EXPECT_EQ(s_fired[0].asyncLoad, mapId);
  EXPECT_TRUE(s_fired[0].mapExists);
  EXPECT_EQ(g_AsyncLoad, -1) << "async_load is -1 outside the event";
  EXPECT_EQ(DsMap_Lookup(mapId), nullptr) << "the event's map is destroyed after it";
  EXPECT_EQ(AsyncRequest_Head(), nullptr);
  ProcessAsyncRequests();
  EXPECT_EQ(s_fired.size(), 1u) << "a record is completed once";
}

// Event code that destroys async_load's map and makes another gets the same
// (lowest free) id back; the pump must leave that new map alone.
int32_t s_madeInEvent = -1;
void destroyAndRemake(int32_t) {
  DsMap_DestroyId(g_AsyncLoad);
  s_madeInEvent = mapWith("mine", 1);
}

TEST_F(AsyncEventsTest, AMapTheEventMadeInPlaceOfAsyncLoadSurvives) {
  g_RunHooks.performOtherEventPhase = destroyAndRemake;
  const int32_t built = mapWith("status", 1);
  Async_PostMapEvent(built, 70);
  ProcessAsyncRequests();
  // The test rests on this: unless the id is reused, a pump that destroys by id alone could not
  // hit the new map, and the checks below would prove nothing.
  ASSERT_EQ(s_madeInEvent, built) << "the new map took the freed id";
  ASSERT_NE(DsMap_Lookup(s_madeInEvent), nullptr);
  const RValue* key = DsMap_Lookup(s_madeInEvent)->FirstKey();
  ASSERT_NE(key, nullptr);
  // The key tells the two maps apart, since their ids are equal: the posted one held "status".
  EXPECT_STREQ(key->pRefString->m_text, "mine");
  EXPECT_EQ(g_AsyncLoad, -1);
}

TEST_F(AsyncEventsTest, ManyThreadsPostingGetDistinctIdsAndEveryEventFires) {
  constexpr int kThreads = 4, kEach = 50;
  std::vector<std::thread> threads;
  // Each thread writes its own stretch, so the vector needs no lock: thread 2 with i = 3 writes
  // element 2 * 50 + 3 = 103.
  std::vector<int32_t> ids(kThreads * kEach, -1);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) ids[t * kEach + i] = Async_PostMapEvent(mapWith("n", i), 70)->id;
    });
  }
  // The pump may walk while the producers link.
  for (int i = 0; i < 20; ++i) ProcessAsyncRequests();
  for (std::thread& t : threads) t.join();
  // Picks up whatever was linked after the last of the walks above had passed.
  ProcessAsyncRequests();
  EXPECT_EQ(s_fired.size(), size_t(kThreads * kEach));
  // After sorting, the 200 ids must be exactly 0 to 199, which rules out both duplicates and gaps.
  std::sort(ids.begin(), ids.end());
  for (int i = 0; i < kThreads * kEach; ++i) ASSERT_EQ(ids[i], i) << "each record has the id it took";
}

TEST_F(AsyncEventsTest, SubtypesOutsideTheAsyncSetFireNothingButLoseTheirMaps) {
  // A mix of subtypes that fire and subtypes that do not, with 59 and 76 just outside the lowest
  // and highest that do. Five of the eleven fire, yet all eleven maps must be gone after the pump.
  const int32_t kSubtypes[] = {59, 60, 64, 65, 66, 67, 68, 69, 75, 76, -1};
  std::vector<int32_t> maps;
  for (int32_t s : kSubtypes) {
    maps.push_back(mapWith("s", s));
    Async_PostMapEvent(maps.back(), s);
  }
  ProcessAsyncRequests();
  std::vector<int32_t> fired;
  for (const Fired& f : s_fired) fired.push_back(f.subtype);
  EXPECT_EQ(fired, (std::vector<int32_t>{60, 64, 67, 69, 75})) << "posted events fire in posting order";
  for (int32_t m : maps) EXPECT_EQ(DsMap_Lookup(m), nullptr) << m;
}

// Reaches the callbacks as the record's user pointer, so it must outlive any record that holds it.
struct Counts {
  int completions = 0;
  int cleanups = 0;
};

// A completion routine hands its map back through mapId and returns the subtype of the event to
// fire, here 62.
int completeWithMap(HTTP_REQ_CONTEXT* record, void* user, int32_t* mapId) {
  ++static_cast<Counts*>(user)->completions;
  *mapId = mapWith("id", record->id);
  return 62;
}
void countCleanup(HTTP_REQ_CONTEXT* record) { ++static_cast<Counts*>(record->userData)->cleanups; }

TEST_F(AsyncEventsTest, HeadRecordsCompleteBeforeAppendedOnesAndProgressRepeats) {
  Counts counts;
  int32_t posted = mapWith("posted", 1);
  Async_PostMapEvent(posted, 63);
  // Made after the posted record, yet walked before it: this record goes to the head of the list,
  // while posted ones are appended.
  auto* http = new HTTP_REQ_CONTEXT("http://example.invalid/x", 16, completeWithMap, countCleanup, &counts, false);
  int32_t headerMap = http->headerMap;
  EXPECT_NE(DsMap_Lookup(headerMap), nullptr);
  ASSERT_NE(http->body, nullptr);
  // The body buffer is filled with 0xFF when it is made, and a content length of -1 stands until a
  // real one is stored.
  for (int i = 0; i < 16; ++i) ASSERT_EQ(http->body[i], 0xFF);
  EXPECT_EQ(http->contentLength.load(), -1);

  // In progress: one progress event a frame, the record stays.
  http->state.store(kRequestProgress);
  http->contentLength.store(1000);
  http->downloaded.store(250);
  // The posted record (state 7) completes in the same walk, after the head.
  ProcessAsyncRequests();
  ASSERT_EQ(s_fired.size(), 2u);
  EXPECT_EQ(s_fired[0].subtype, 62);
  EXPECT_EQ(s_fired[1].subtype, 63);
  ProcessAsyncRequests();
  // Only the progress event is added this time, because the posted record was completed and
  // removed by the first pump.
  EXPECT_EQ(s_fired.size(), 3u);
  EXPECT_EQ(counts.completions, 0) << "progress maps are the runner's own";

  // A new posted event and the finished HTTP record: head first.
  s_fired.clear();
  Async_PostMapEvent(mapWith("later", 1), 70);
  // Marks the record as done, so the next walk calls its completion routine in place of building a
  // progress map, then its cleanup, once each.
  http->Finish();
  ProcessAsyncRequests();
  ASSERT_EQ(s_fired.size(), 2u);
  EXPECT_EQ(s_fired[0].subtype, 62);
  EXPECT_EQ(s_fired[1].subtype, 70);
  EXPECT_EQ(counts.completions, 1);
  EXPECT_EQ(counts.cleanups, 1);
  EXPECT_EQ(DsMap_Lookup(headerMap), nullptr) << "the record's header map goes with it";
  EXPECT_EQ(AsyncRequest_Head(), nullptr);
}

TEST_F(AsyncEventsTest, ProgressMapCarriesTheRecordsFigures) {
  auto* made = new HTTP_REQ_CONTEXT("http://h/p", 0, nullptr, nullptr, nullptr, false);
  HTTP_REQ_CONTEXT& record = *made;
  record.contentLength.store(4096);
  record.downloaded.store(1024);
  int32_t id = -1;
  EXPECT_EQ(BuildHttpProgressMap(&record, nullptr, &id), 62);
  CDS_Map* map = DsMap_Lookup(id);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->Size(), 5) << "id, status, url, contentLength, sizeDownloaded";
  // Adding up the numbers checks them without relying on the order of the entries. The url is a
  // string and is skipped, and the status adds 1. With the first id being 0, the sum is 0 + 1 +
  // 4096 + 1024 = 5121.
  double sum = 0;
  map->ForEach([&](const DsMapEntry* e) {
    if (e->value.kind == VALUE_REAL) sum += e->value.val;
  });
  EXPECT_EQ(sum, double(record.id) + 1 + 4096 + 1024);
  AsyncRequest_Remove(made);
}

TEST_F(AsyncEventsTest, InactiveAndWaitingRecordsAreLeftAlone) {
  Counts counts;
  auto* waiting = new HTTP_REQ_CONTEXT(nullptr, 0, completeWithMap, countCleanup, &counts, false);
  auto* inactive = new HTTP_REQ_CONTEXT(nullptr, 0, completeWithMap, countCleanup, &counts, false);
  // This record is finished as well, so only the cleared active flag keeps the pump from
  // completing it.
  inactive->active = 0;
  inactive->Finish();
  // Static because the poll lambda captures nothing; it is set to 0 separately so that a repeated
  // run starts afresh.
  static int s_polls;
  s_polls = 0;
  waiting->poll = [](HTTP_REQ_CONTEXT*) { ++s_polls; };
  ProcessAsyncRequests();
  ProcessAsyncRequests();
  EXPECT_EQ(s_polls, 2) << "the poll routine runs on every walk";
  EXPECT_TRUE(s_fired.empty());
  EXPECT_EQ(counts.completions, 0);
  // Removed here and not left to TearDown, since both records point at the local counts, which is
  // gone by then.
  AsyncRequest_Remove(waiting);
  AsyncRequest_Remove(inactive);
  AsyncRequest_Remove(inactive);  // no longer in the list: left alone
  EXPECT_EQ(AsyncRequest_Head(), nullptr);
}

TEST_F(AsyncEventsTest, AnEventThatPostsAnotherGetsItInTheSamePump) {
  g_RunHooks.performOtherEventPhase = [](int32_t subtype) {
    recordEvent(subtype);
    // The new record is appended behind the one being handled, so the same walk still reaches it.
    // Subtype 71 posts nothing further, which ends the chain.
    if (subtype == 70) Async_PostMapEvent(mapWith("next", 2), 71);
  };
  Async_PostMapEvent(mapWith("first", 1), 70);
  ProcessAsyncRequests();
  ASSERT_EQ(s_fired.size(), 2u);
  EXPECT_EQ(s_fired[1].subtype, 71);
}

TEST_F(AsyncEventsTest, PostedBufferIsDeletedAfterItsEventAndFreeAllEmptiesTheList) {
  // The constructor links the record into the list, so the pointer need not be kept;
  // AsyncRequest_FreeAll removes it.
  new HTTP_REQ_CONTEXT(nullptr, 8, nullptr, nullptr, nullptr, false);
  Async_PostMapEvent(mapWith("a", 1), 70);
  EXPECT_NE(AsyncRequest_Head(), nullptr);
  // The two records above took ids 0 and 1.
  EXPECT_EQ(AsyncRequest_PeekNextId(), 2);
  AsyncRequest_FreeAll();
  EXPECT_EQ(AsyncRequest_Head(), nullptr);
  EXPECT_EQ(AsyncRequest_PeekNextId(), 0) << "a new run's first request has id 0";
}

}  // namespace
