#include "runner/async_events.h"

#include "data/ds_ids.h"
#include "runner/frame_loop_hooks.h"
#include "services/async_requests.h"
#include "world/event.h"
#include "world/object_lists.h"
#include "world/world_phases.h"

namespace {

constexpr int kFirstAsyncSubtype = 60;
constexpr int32_t kHttpEvent = 62;

// Counts the pumps (never 0, the value of a record that had no progress
// event yet).
uint32_t s_pump;

template <typename Fn, typename... Args>
void call(Fn fn, Args... args) {
  if (fn != nullptr) fn(args...);
}

// Fires a completion's result, then destroys the map the completion built
// (not a map the event code made in its place) and resets async_load.
void fireResult(int subtype) {
  const DsEventMap built = DsEventMap_Take(g_AsyncLoad);
  if (subtype >= kFirstAsyncSubtype) FireAsyncEvent(subtype);
  DsEventMap_Destroy(built);
  g_AsyncLoad = -1;
}

// False when firing other event `subtype` can run no code: no event phase is
// installed, or it is the world's, which visits only instances of objects
// listed for the event, and none is. Another phase may do anything, so it
// is taken to listen.
bool eventMayRun(int32_t subtype) {
  if (g_RunHooks.performOtherEventPhase == nullptr) return false;
  if (g_RunHooks.performOtherEventPhase != Run_PerformOtherEventPhase) return true;
  return ObjectLists_Get(EVENT_OTHER, subtype).count > 0;
}

}  // namespace

void FireAsyncEvent(int32_t subtype) {
  bool runHere = (subtype >= 60 && subtype <= 64) || subtype == 67 || (subtype >= 69 && subtype <= 75);
  if (!runHere) return;
  call(g_RunHooks.performOtherEventPhase, subtype);
}

int BuildHttpProgressMap(HTTP_REQ_CONTEXT* record, void*, int32_t* mapId) {
  *mapId = DsMap_CreateFromPairs(5, "id", double(record->id), nullptr, "status", 1.0, nullptr, "url", 0.0,
                                 record->url != nullptr ? record->url : "", "contentLength",
                                 double(record->contentLength.load(std::memory_order_relaxed)), nullptr,
                                 "sizeDownloaded", double(record->downloaded.load(std::memory_order_relaxed)),
                                 nullptr);
  return kHttpEvent;
}

void ProcessAsyncRequests() {
  call(g_RunHooks.iapProcessEvents);
  call(g_RunHooks.pushEventsProcess);
  call(g_RunHooks.scriptCallbacksProcess);
  call(g_RunHooks.httpPollThreads);

  DsMutexLock lock;
  if (++s_pump == 0) s_pump = 1;
  HTTP_REQ_CONTEXT* previous = nullptr;
  HTTP_REQ_CONTEXT* record = AsyncRequest_Head();
  while (record != nullptr) {
    if (record->active == 0) {
      previous = record;
      record = record->next;
      continue;
    }
    if (record->poll != nullptr) record->poll(record);
    int32_t state = record->state.load(std::memory_order_acquire);
    if (state == kRequestProgress && record->progressPump != s_pump) {
      record->progressPump = s_pump;
      g_AsyncLoad = -1;
      if (record->completion != nullptr) {
        // A map nobody can read is not built: made and destroyed with no
        // code between, it would leave the map ids as they were. An
        // unpaced pump passes here many times a frame.
        if (eventMayRun(kHttpEvent)) {
          fireResult(BuildHttpProgressMap(record, record->userData, &g_AsyncLoad));
        } else {
          FireAsyncEvent(kHttpEvent);
        }
      }
      g_AsyncLoad = -1;
      previous = record;
      record = record->next;
    } else if (state == kRequestDone) {
      // Unlinked before its completion runs, so a record is completed once
      // even when event code posts more records meanwhile.
      AsyncRequest_Unlink(previous, record);
      g_AsyncLoad = -1;
      if (record->completion != nullptr) {
        fireResult(record->completion(record, record->userData, &g_AsyncLoad));
      }
      g_AsyncLoad = -1;
      if (record->cleanup != nullptr) record->cleanup(record);
      delete record;
      previous = nullptr;
      record = AsyncRequest_Head();
    } else {
      previous = record;
      record = record->next;
    }
  }
}
