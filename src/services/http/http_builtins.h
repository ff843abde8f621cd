// The http_get, http_get_file, http_post_string and http_request built-ins
// and the completion routines that turn a finished request into the map of
// asynchronous event 62. The file family registers their rows; the runner
// core installs these handlers into them.
#pragma once
#include <cstdint>

#include "vm/function_table.h"

struct HTTP_REQ_CONTEXT;

void F_HttpGet(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_HttpGetFile(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_HttpPostString(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_HttpRequest(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args);

// "id", "url", "result" (the body as text), "http_status",
// "response_headers", "status".
int Http_TextCompletion(HTTP_REQ_CONTEXT* record, void* userData, int32_t* mapId);
// As the text completion with "result" the saved file's path.
int Http_FileCompletion(HTTP_REQ_CONTEXT* record, void* userData, int32_t* mapId);
// The body copied into the buffer at its position: "id", "url", "result"
// (the position after the bytes), "http_status", "response_headers",
// "contentLength", "sizeDownloaded", "status".
int Http_BufferCompletion(HTTP_REQ_CONTEXT* record, void* userData, int32_t* mapId);
