// HTTP and HTTPS requests on libcurl's multi interface. One worker thread
// drives every transfer, except while the pump runs without frame pacing:
// then the pump drives them itself whenever it would wait for an end, and
// the worker takes them back once the pump stays away. At most eight run at
// once (the eight rows of the thread table), later requests wait in the
// request list in a queued state and start in creation order as rows free
// up. Starters, the table and the reaping run on the main thread; whoever
// drives touches only the records it was handed and never takes DsMutex
// (response headers enter the record's map on the main thread when the
// request is reaped).
#pragma once
#include <cstdint>

#include "services/async_requests.h"

// Queued states: waiting for a free row.
constexpr int32_t kHttpQueuedPost = 8;
constexpr int32_t kHttpQueuedGet = 9;
constexpr int32_t kHttpQueuedRequest = 10;
constexpr int32_t kHttpOpened = 5;      // transfer set up (GET and most requests)
constexpr int32_t kHttpOpenedPost = 6;  // a general request whose method is exactly "POST"
constexpr int32_t kHttpRows = 8;
constexpr int32_t kHttpInitialBodySize = 131072;

struct HttpTransfer;

// An HTTP request record. The body buffer first holds the bytes to send
// (when there are any) and then receives the response from offset 0; a
// request with nothing to send gets it when the response's first bytes
// arrive (`body` null, `bodySize` the size it will start at, until then).
struct HTTP_REQ_CONTEXT_WIN32 : HTTP_REQ_CONTEXT {
  HTTP_REQ_CONTEXT_WIN32(const char* url, int32_t bodySize, AsyncCompletionFn completion, AsyncCleanupFn cleanup,
                         void* userData, const uint8_t* sendBody, int32_t sendLength);
  ~HTTP_REQ_CONTEXT_WIN32() override;

  int32_t bodyLength;    // bytes of `body` to send; 0 for none
  int32_t bodyCapacity;  // bytes `body` really holds (>= bodySize once made)
  char* errorText;     // 512-byte malloc block once an error was recorded, else null
  bool queued;         // in the service's queue of waiting records (main thread)
};

// A general request: its own method and header text.
struct HTTP_REQ_CONTEXT_FULL : HTTP_REQ_CONTEXT_WIN32 {
  HTTP_REQ_CONTEXT_FULL(const char* url, const char* method, const char* headers, const uint8_t* sendBody,
                        int32_t sendLength, AsyncCompletionFn completion, AsyncCleanupFn cleanup, void* userData);
  ~HTTP_REQ_CONTEXT_FULL() override;

  char* method;   // own copy
  char* headers;  // own copy: "Key: value\r\n" lines
};

// Opens the service (curl and the worker) when it is not open yet; false,
// with an "InternetOpen:" console line, when it cannot be. The starters call
// it first.
bool Http_Open();

// Starters (main thread). Each returns false when the request was queued
// (eight already run) or not made at all (the service could not be opened:
// then no record exists and no event follows).
bool Http_StartGet(const char* url, int32_t kind, AsyncCompletionFn completion, AsyncCleanupFn cleanup,
                   void* userData);
bool Http_StartPost(const char* url, const char* body, AsyncCompletionFn completion, AsyncCleanupFn cleanup,
                    void* userData);
// bodyLength < 0: the body is a text, sent up to its terminating zero.
bool Http_StartRequest(const char* url, const char* method, const char* headers, const uint8_t* body,
                       AsyncCompletionFn completion, AsyncCleanupFn cleanup, void* userData, int32_t bodyLength);

// Once a frame, before the request list is walked: every request whose
// transfer has ended gets its headers parsed and state 7, and a queued
// request starts in each freed row.
void Http_PollThreads();
// Stops the worker, dropping every running transfer (their records stay in
// the list for whoever frees it); the next starter opens the service again.
void Http_Shutdown();

// The body size after `downloaded` bytes plus `incoming` more have to fit a
// buffer of `size` bytes: `size` when they fit, else (3 x size) / 2 (which
// always makes room for one read), computed in 64 bits; -1 when the total
// passes the int32 range.
int64_t Http_GrowBodySize(int64_t size, int64_t downloaded, int64_t incoming);
// The body size to take at once for an announced Content-Length: length + 1
// when the length is above `size` and length + 1 is at most 64 MiB, else `size` (a larger body
// grows as its bytes arrive).
int64_t Http_SizeForContentLength(int64_t size, int64_t contentLength);
