// The asynchronous request list: every operation whose result reaches game
// code as an asynchronous event is one record in one singly linked list.
// Producers on any thread construct a record (linked under DsMutex) and move
// its state; once a frame the runner core's ProcessAsyncRequests walks the
// list on the main thread, completes every finished record and deletes it.
#pragma once
#include <atomic>
#include <cstdint>

#include "data/ds_ids.h"

// Request states the pump looks at; the others belong to the producers.
constexpr int32_t kRequestNew = 1;
constexpr int32_t kRequestProgress = 3;  // a progress event every frame
constexpr int32_t kRequestDone = 7;      // completed at the next pump

struct HTTP_REQ_CONTEXT;
// Builds the event's map, stores its id through mapId and returns the
// asynchronous subtype (60-75; below 60 fires nothing).
using AsyncCompletionFn = int (*)(HTTP_REQ_CONTEXT* record, void* userData, int32_t* mapId);
using AsyncCleanupFn = void (*)(HTTP_REQ_CONTEXT* record);
using AsyncPollFn = void (*)(HTTP_REQ_CONTEXT* record);

struct HTTP_REQ_CONTEXT {
  // Under DsMutex for the whole construction: links the record (at the tail
  // when `append` is set and the list is not empty, else at the head), takes
  // the next request id and makes the record's header map. A body of
  // bodySize bytes (> 0) is filled with 0xFF.
  HTTP_REQ_CONTEXT(const char* url, int32_t bodySize, AsyncCompletionFn completion, AsyncCleanupFn cleanup,
                   void* userData, bool append);
  // Frees body and url and destroys the header map; does not unlink (the one
  // who deletes a record has unlinked it first).
  virtual ~HTTP_REQ_CONTEXT();
  HTTP_REQ_CONTEXT(const HTTP_REQ_CONTEXT&) = delete;
  HTTP_REQ_CONTEXT& operator=(const HTTP_REQ_CONTEXT&) = delete;

  // Marks the record finished from any thread: the release store publishes
  // every field written before it to the pump, which reads the state with
  // acquire.
  void Finish() { state.store(kRequestDone, std::memory_order_release); }

  HTTP_REQ_CONTEXT* next;  // linked and unlinked under DsMutex
  uint8_t active;          // 1 at creation; the pump skips inactive records
  std::atomic<int32_t> state;
  AsyncCompletionFn completion;  // may be null
  AsyncCleanupFn cleanup;        // may be null
  AsyncPollFn poll;              // null at creation; derived records set it
  void* userData;
  char* url;     // own copy, or null
  int32_t id;    // the id this record took when it was made
  int32_t httpStatus;
  int32_t headerMap;  // ds_map id; -1 only while construction has not made it
  int32_t kind;       // 0; the dialogs set 1
  uint8_t* body;      // bodySize bytes, or null
  int32_t bodySize;
  std::atomic<int32_t> downloaded;     // bytes received so far
  std::atomic<int32_t> contentLength;  // -1 until announced
  // The pump that last raised this record's progress event (main thread):
  // the walk restarts at the head after each finished record, and a record
  // in progress still gets one progress event per pump.
  uint32_t progressPump;
};

// The built-in variable async_load: the id of the ds_map of the asynchronous
// event being run, -1 at all other times. Main thread.
extern int32_t g_AsyncLoad;
// The built-in variable event_data: the id of the ds_map describing the
// gesture or skeleton event being run, -1 at all other times. Main thread.
extern int32_t g_EventData;

// The list head; read and changed under DsMutex.
HTTP_REQ_CONTEXT* AsyncRequest_Head();
// Unlinks a record whose predecessor is `previous` (null: the head). Under
// DsMutex, main thread.
void AsyncRequest_Unlink(HTTP_REQ_CONTEXT* previous, HTTP_REQ_CONTEXT* record);

// The id the next record will take. A producer that must return an id
// before its record exists reads it here; the id a record really has is
// always its `id` field (two threads may make records between the peek and
// the construction).
int32_t AsyncRequest_PeekNextId();
// Takes the next id for a request that makes no record (no event follows).
int32_t AsyncRequest_NextId();

// Unlinks and deletes a record without running its completion or clean-up;
// a record not in the list is left alone. Main thread.
void AsyncRequest_Remove(HTTP_REQ_CONTEXT* record);

// Deletes every record left in the list at shutdown, before the data
// structures are freed, running only the clean-up routines (so what the
// producers attached is released; no event is raised); restarts the ids at 0.
void AsyncRequest_FreeAll();

// Raise an asynchronous event with a map the caller has built: a finished
// record appended to the list, so posted events fire in posting order. The
// map (and the buffer, when 0 or more) is destroyed after the event.
HTTP_REQ_CONTEXT* Async_PostMapEvent(int32_t mapId, int32_t subtype);
HTTP_REQ_CONTEXT* Async_PostMapBufferEvent(int32_t mapId, int32_t bufferId, int32_t subtype);

// User data of a posted event and its two routines.
struct AsyncPostRecord {
  int32_t mapId;
  int32_t subtype;
  int32_t bufferId;  // -1 for none
  // The map as posted: the clean-up destroys that map only, never a later
  // map that event code made under the same id.
  DsEventMap map;
};
int Async_PostedEventComplete(HTTP_REQ_CONTEXT* record, void* userData, int32_t* mapId);
void Async_PostedEventFree(HTTP_REQ_CONTEXT* record);
