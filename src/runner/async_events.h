// Delivery of asynchronous events: once a frame, in the asynchronous phase of
// the step, finished records of the request list become "other" events with
// their ds_map published in async_load.
#pragma once
#include <cstdint>

struct HTTP_REQ_CONTEXT;

// Services the producers' queues, then walks the request list with DsMutex
// held for the whole walk (event code included).
void ProcessAsyncRequests();
// Runs other event `subtype` on every qualifying instance; only 60-64, 67
// and 69-75 are run here (in-app purchase and networking events have their
// own queues).
void FireAsyncEvent(int32_t subtype);
// The progress map of a record in state 3 ("id", "status" = 1, "url",
// "contentLength", "sizeDownloaded"); stores its id and returns 62.
int BuildHttpProgressMap(HTTP_REQ_CONTEXT* record, void* userData, int32_t* mapId);
