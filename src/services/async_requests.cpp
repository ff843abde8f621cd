#include "services/async_requests.h"

#include <cstring>

#include "base/mem_alloc.h"
#include "base/text_helpers.h"
#include "data/buffer_table.h"
#include "data/ds_ids.h"

int32_t g_AsyncLoad = -1;
int32_t g_EventData = -1;

namespace {

HTTP_REQ_CONTEXT* s_head;
int32_t s_nextId;  // under DsMutex

// A copy in an allocator block; null stays null.
char* copyText(const char* text) { return text != nullptr ? CopyText(text, std::strlen(text)) : nullptr; }

}  // namespace

HTTP_REQ_CONTEXT::HTTP_REQ_CONTEXT(const char* urlText, int32_t size, AsyncCompletionFn completionFn,
                                   AsyncCleanupFn cleanupFn, void* data, bool append)
    : next(nullptr),
      active(1),
      state(kRequestNew),
      completion(completionFn),
      cleanup(cleanupFn),
      poll(nullptr),
      userData(data),
      url(copyText(urlText)),
      id(-1),
      httpStatus(200),
      headerMap(-1),
      kind(0),
      body(nullptr),
      bodySize(size),
      downloaded(0),
      contentLength(-1),
      progressPump(0) {
  DsMutexLock lock;
  if (size > 0) {
    body = static_cast<uint8_t*>(MemAlloc(uint32_t(size), __FILE__, __LINE__, true));
    std::memset(body, 0xFF, size_t(size));
  }
  if (append && s_head != nullptr) {
    HTTP_REQ_CONTEXT* last = s_head;
    while (last->next != nullptr) last = last->next;
    last->next = this;
  } else {
    next = s_head;
    s_head = this;
  }
  // The id is taken here, under the lock, so it is the id of this record
  // whatever other threads make meanwhile.
  id = s_nextId++;
  headerMap = DsMap_Create();
}

HTTP_REQ_CONTEXT::~HTTP_REQ_CONTEXT() {
  MemFree(body);
  MemFree(url);
  if (headerMap != -1) {
    DsMutexLock lock;
    if (DsMap_Lookup(headerMap) != nullptr) DsMap_DestroyId(headerMap);
  }
}

HTTP_REQ_CONTEXT* AsyncRequest_Head() { return s_head; }

void AsyncRequest_Unlink(HTTP_REQ_CONTEXT* previous, HTTP_REQ_CONTEXT* record) {
  if (previous == nullptr) {
    s_head = record->next;
  } else {
    previous->next = record->next;
  }
  record->next = nullptr;
}

int32_t AsyncRequest_PeekNextId() {
  DsMutexLock lock;
  return s_nextId;
}

int32_t AsyncRequest_NextId() {
  DsMutexLock lock;
  return s_nextId++;
}

void AsyncRequest_Remove(HTTP_REQ_CONTEXT* record) {
  HTTP_REQ_CONTEXT* previous = nullptr;
  {
    // The lock keeps a producer on another thread from linking at the same
    // moment (the walk itself only runs on the main thread).
    DsMutexLock lock;
    HTTP_REQ_CONTEXT* r = s_head;
    while (r != nullptr && r != record) {
      previous = r;
      r = r->next;
    }
    if (r == nullptr) return;
    AsyncRequest_Unlink(previous, record);
  }
  delete record;
}

void AsyncRequest_FreeAll() {
  DsMutexLock lock;
  while (s_head != nullptr) {
    HTTP_REQ_CONTEXT* r = s_head;
    s_head = r->next;
    // The clean-up releases what the producer attached (a posted event's
    // map and buffer); the completion never runs, no event is raised.
    if (r->cleanup != nullptr) r->cleanup(r);
    delete r;
  }
  s_nextId = 0;
}

int Async_PostedEventComplete(HTTP_REQ_CONTEXT*, void* userData, int32_t* mapId) {
  auto* post = static_cast<AsyncPostRecord*>(userData);
  *mapId = post->mapId;
  return post->subtype;
}

void Async_PostedEventFree(HTTP_REQ_CONTEXT* record) {
  auto* post = static_cast<AsyncPostRecord*>(record->userData);
  if (post == nullptr) return;
  // Normally the pump has destroyed the map already.
  DsEventMap_Destroy(post->map);
  if (post->bufferId >= 0) Buffer_Delete(post->bufferId);
  delete post;
  record->userData = nullptr;
}

HTTP_REQ_CONTEXT* Async_PostMapBufferEvent(int32_t mapId, int32_t bufferId, int32_t subtype) {
  auto* post = new AsyncPostRecord{mapId, subtype, bufferId, DsEventMap_Take(mapId)};
  auto* record = new HTTP_REQ_CONTEXT(nullptr, 0, Async_PostedEventComplete, Async_PostedEventFree, post, true);
  record->Finish();
  return record;
}

HTTP_REQ_CONTEXT* Async_PostMapEvent(int32_t mapId, int32_t subtype) {
  return Async_PostMapBufferEvent(mapId, -1, subtype);
}
