// The HTTP request service as the libraries below it see it: the image
// loaders start GETs of URLs through this table, which the runner core fills
// with the service's starter at start-up.
#pragma once
#include <cstdint>

struct HTTP_REQ_CONTEXT;

struct HttpStartServices {
  // Http_StartGet(url, kind (not read), completion, clean-up, user data):
  // starts or queues a GET whose completion runs on the main thread in the
  // asynchronous phase and returns the event subtype; false when it was
  // queued or could not be made. Null until the runner installs it.
  bool (*startGet)(const char* url, int32_t kind, int (*completion)(HTTP_REQ_CONTEXT*, void*, int32_t*),
                   void (*cleanup)(HTTP_REQ_CONTEXT*), void* userData);
};
extern HttpStartServices g_HttpStart;

// Set by every starter of HTTP requests (the http_* built-ins, URL loads of
// sprites and backgrounds): only then does a failed request print its
// "HttpError:" line. Main thread.
extern uint8_t Http_Used;
