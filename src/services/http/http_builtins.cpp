#include "services/http/http_builtins.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/console.h"
#include "base/file_sandbox.h"
#include "base/http_start.h"
#include "data/buffer.h"
#include "data/buffer_table.h"
#include "data/ds_containers.h"
#include "data/ds_ids.h"
#include "services/http/http_requests.h"
#include "vm/arg_readers.h"
#include "vm/rvalue.h"

namespace {

constexpr int kHttpEvent = 62;

// What http_get_file keeps until its completion: the name as the game gave
// it (the save area resolves it again when writing) and the resolved path
// the event reports ("" when the save area refused the name).
struct FileTarget {
  std::string name;
  std::string path;
};

// http_request's receiving buffer, kept by id: game code may delete the
// buffer before the response arrives.
struct BufferTarget {
  int32_t bufferId;
};

void freeFileTarget(HTTP_REQ_CONTEXT* record) {
  delete static_cast<FileTarget*>(record->userData);
  record->userData = nullptr;
}

void freeBufferTarget(HTTP_REQ_CONTEXT* record) {
  delete static_cast<BufferTarget*>(record->userData);
  record->userData = nullptr;
}

const char* stringArg(int argc, RValue* args, int index) { return index < argc ? Arg_GetString(args, index) : nullptr; }

const char* textOf(const RValue* value) {
  if (RValue_Kind(value) != VALUE_STRING || value->pRefString == nullptr) return nullptr;
  return value->pRefString->m_text;
}

// Starts every built-in: errors may be printed from now on, the result is
// -1 until a request id replaces it; true for a URL this service takes
// (case-sensitive "http://" or "https://").
bool begin(RValue* result, const char* url) {
  Http_Used = 1;
  RValue_Release(result);
  RValue_SetReal(result, -1.0);
  return url != nullptr && (std::strncmp(url, "http://", 7) == 0 || std::strncmp(url, "https://", 8) == 0);
}

const char* urlOf(const HTTP_REQ_CONTEXT* record) { return record->url != nullptr ? record->url : ""; }

int32_t received(const HTTP_REQ_CONTEXT* record) { return record->downloaded.load(std::memory_order_acquire); }

int32_t sixMembers(const HTTP_REQ_CONTEXT* record, const char* resultText, bool ok) {
  return DsMap_CreateFromPairs(6, "id", double(record->id), nullptr, "url", 0.0, urlOf(record), "result", 0.0,
                               resultText, "http_status", double(record->httpStatus), nullptr, "response_headers",
                               double(record->headerMap), nullptr, "status", ok ? 0.0 : -1.0, nullptr);
}

bool hasLineBreak(const char* text) { return std::strpbrk(text, "\r\n") != nullptr; }

int32_t declaredLength(const char* text) {
  errno = 0;
  long long value = std::strtoll(text, nullptr, 10);
  if (errno != 0 || value < 0 || value > INT32_MAX) return -1;
  return int32_t(value);
}

// "Key: value\r\n" for every entry of the map whose key and value are both
// texts, in the map's order; a key or value holding a line break would add
// lines of its own to the request and is left out. `declared` gets the value
// of a "Content-Length" entry, else -1.
std::string headerText(int32_t mapId, int32_t* declared) {
  std::string text;
  *declared = -1;
  DsMutexLock lock;
  const CDS_Map* map = DsMap_Lookup(mapId);
  if (map == nullptr) return text;
  map->ForEach([&](const DsMapEntry* entry) {
    const char* key = textOf(&entry->key);
    const char* value = textOf(&entry->value);
    if (key == nullptr || value == nullptr) return;
    if (hasLineBreak(key) || hasLineBreak(value)) {
      g_OutputConsole->Output("http_request: header left out, its name or value holds a line break\n");
      return;
    }
    text.append(key).append(": ").append(value).append("\r\n");
    if (std::strcmp(key, "Content-Length") == 0) *declared = declaredLength(value);
  });
  return text;
}

// The bytes of a buffer to send: the declared length, or up to the first
// zero byte when none was declared, and never past the buffer's end.
int32_t bufferBodyLength(const IBuffer* buffer, int32_t declared) {
  int32_t size = buffer->m_Size;
  if (declared >= 0) return declared < size ? declared : size;
  const void* zero = size > 0 ? std::memchr(buffer->m_pData, 0, size_t(size)) : nullptr;
  return zero != nullptr ? int32_t(static_cast<const uint8_t*>(zero) - buffer->m_pData) : size;
}

}  // namespace

int Http_TextCompletion(HTTP_REQ_CONTEXT* record, void*, int32_t* mapId) {
  const int32_t count = received(record);
  const std::string text = count > 0 ? std::string(reinterpret_cast<const char*>(record->body), size_t(count)) : "";
  *mapId = sixMembers(record, text.c_str(), count > 0);
  return kHttpEvent;
}

int Http_FileCompletion(HTTP_REQ_CONTEXT* record, void* userData, int32_t* mapId) {
  const auto* target = static_cast<const FileTarget*>(userData);
  const int32_t count = received(record);
  bool written = false;
  if (target != nullptr && !target->path.empty()) {
    written = LoadSave_WriteSaveFile(target->name.c_str(), record->body, uint32_t(count > 0 ? count : 0));
  }
  *mapId = sixMembers(record, target != nullptr ? target->path.c_str() : "", written && count > 0);
  return kHttpEvent;
}

int Http_BufferCompletion(HTTP_REQ_CONTEXT* record, void* userData, int32_t* mapId) {
  const auto* target = static_cast<const BufferTarget*>(userData);
  const int32_t count = received(record);
  IBuffer* buffer = target != nullptr ? Buffer_Get(target->bufferId) : nullptr;
  int32_t position = 0;
  bool ok = false;
  if (buffer != nullptr) {
    if (count > 0) {
      position = Buffer_CopyFromMemory(buffer, record->body, count, 0, count, buffer->m_Position, true, false, false);
      ok = position >= 0;
      if (!ok) position = 0;
    }
    buffer->m_Position = position;
  }
  *mapId = DsMap_CreateFromPairs(8, "id", double(record->id), nullptr, "url", 0.0, urlOf(record), "result",
                                 double(position), nullptr, "http_status", double(record->httpStatus), nullptr,
                                 "response_headers", double(record->headerMap), nullptr, "contentLength",
                                 double(count), nullptr, "sizeDownloaded", double(count), nullptr, "status",
                                 ok ? 0.0 : -1.0, nullptr);
  return kHttpEvent;
}

void F_HttpGet(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  const char* url = stringArg(argc, args, 0);
  if (!begin(result, url)) return;
  const int32_t id = AsyncRequest_PeekNextId();
  Http_StartGet(url, 0, Http_TextCompletion, nullptr, nullptr);
  RValue_SetReal(result, id);
}

void F_HttpGetFile(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  const char* url = stringArg(argc, args, 0);
  const char* name = stringArg(argc, args, 1);
  if (!begin(result, url)) return;
  const int32_t id = AsyncRequest_PeekNextId();
  RValue_SetReal(result, id);
  if (!Http_Open()) return;
  auto* target = new FileTarget{name != nullptr ? name : "", ""};
  if (name != nullptr) target->path = LoadSave_ResolveSavePath(name);
  if (!target->path.empty()) File_EnsureDirectoryOf(target->path.c_str());
  // The clean-up frees the target after the completion, and also when the
  // record is dropped at shutdown without an event.
  Http_StartGet(url, 0, Http_FileCompletion, freeFileTarget, target);
}

void F_HttpPostString(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  const char* url = stringArg(argc, args, 0);
  const char* body = stringArg(argc, args, 1);
  if (!begin(result, url)) return;
  const int32_t id = AsyncRequest_PeekNextId();
  Http_StartPost(url, body != nullptr ? body : "", Http_TextCompletion, nullptr, nullptr);
  RValue_SetReal(result, id);
}

void F_HttpRequest(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  const char* url = stringArg(argc, args, 0);
  const char* method = stringArg(argc, args, 1);
  const int32_t headerMap = argc > 2 ? Arg_GetInt32(args, 2) : -1;
  const RValue* bodyArg = argc > 3 ? &args[3] : nullptr;
  const char* bodyText = bodyArg != nullptr ? textOf(bodyArg) : nullptr;
  const int32_t bufferId = bodyArg != nullptr && bodyText == nullptr ? Arg_GetInt32(args, 3) : -1;
  int32_t declared = -1;
  const std::string headers = headerText(headerMap, &declared);
  if (!begin(result, url)) return;
  if (method == nullptr) method = "GET";
  const int32_t id = AsyncRequest_PeekNextId();
  IBuffer* buffer = bodyText == nullptr ? Buffer_Get(bufferId) : nullptr;
  if (bodyText != nullptr) {
    Http_StartRequest(url, method, headers.c_str(), reinterpret_cast<const uint8_t*>(bodyText), Http_TextCompletion,
                      nullptr, nullptr, -1);
  } else if (buffer != nullptr && buffer->m_Position != 0) {
    Http_StartRequest(url, method, headers.c_str(), buffer->m_pData, Http_TextCompletion, nullptr, nullptr,
                      bufferBodyLength(buffer, declared));
  } else if (buffer != nullptr && Http_Open()) {
    Http_StartRequest(url, method, headers.c_str(), nullptr, Http_BufferCompletion, freeBufferTarget,
                      new BufferTarget{bufferId}, 0);
  } else if (buffer == nullptr) {
    // A number naming no buffer: the request goes without a body and its
    // response arrives as text.
    Http_StartRequest(url, method, headers.c_str(), nullptr, Http_TextCompletion, nullptr, nullptr, 0);
  }
  RValue_SetReal(result, id);
}
