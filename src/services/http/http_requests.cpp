#include "services/http/http_requests.h"

#include "services/http/curl_api.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/futex.h>
#include <mutex>
#include <string>
#include <strings.h>
#include <sys/syscall.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "base/console.h"
#include "base/http_start.h"
#include "base/mem_alloc.h"
#include "base/timing.h"
#include "data/ds_compare.h"
#include "data/ds_containers.h"
#include "data/ds_ids.h"
#include "vm/rvalue.h"

// A canonical http or https URL parsed as curl parses a URL option (with
// the flags of curl's own parse, so its parts are the ones curl would make
// of the text). Handed to a transfer as CURLOPT_CURLU, it spares curl that
// parse for every transfer (about 5,700 instructions, a tenth of what curl
// spends on a small GET): curl copies it when the transfer connects and
// never changes it. Given the text as well (CURLOPT_URL), curl takes it as
// the transfer's URL instead of printing one from the parts (another 5,700):
// only when the text is what that printing gives. Shared by the cache and
// every transfer set up with it, and freed by the last of them once no curl
// handle can read it. Driving thread (and Http_Shutdown once the worker has
// stopped).
struct ParsedUrl {
  CURLU* handle;
  int32_t users;
  bool textAsPrinted;  // the canonical text is the URL curl prints from `handle`
};

// What the worker keeps of one request. Made (or taken from the spares) and
// given back on the main thread (at reap, or at shutdown after the worker
// has stopped); between the two only the worker changes it, and `ended`
// hands it back.
struct HttpTransfer {
  // The header block's room is made here, on the main thread: the worker's
  // allocations go through the same locked allocator as the main thread's,
  // and a block grown while the response arrives took that lock several
  // times a request.
  HttpTransfer() { rawHeaders.reserve(kHeaderRoom); }
  // As a new transfer of `r`, keeping the header block's room (up to
  // kKeptHeaderRoom: a rare huge block is not kept for every later one).
  void Begin(HTTP_REQ_CONTEXT_WIN32* r, int32_t k) {
    record = r;
    kind = k;
    easy = nullptr;
    headers = nullptr;
    parsedUrl = nullptr;
    reading = false;
    if (rawHeaders.capacity() > kKeptHeaderRoom) std::string().swap(rawHeaders);
    rawHeaders.clear();
    rawHeaders.reserve(kHeaderRoom);
    ended.store(false, std::memory_order_relaxed);
  }
  static constexpr size_t kHeaderRoom = 1024;
  static constexpr size_t kKeptHeaderRoom = 16384;
  HTTP_REQ_CONTEXT_WIN32* record = nullptr;
  int32_t kind = 0;  // the queued state of its kind: 8 POST, 9 GET, 10 general
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  ParsedUrl* parsedUrl = nullptr;  // the URL curl reads, held until `easy` is cleaned up
  bool reading = false;            // the record has reached state 3
  std::string rawHeaders;  // header block of the last response, "\r\n" lines
  std::atomic<bool> ended{false};
};

namespace {

constexpr int32_t kErrorTextBytes = 512;
constexpr int32_t kReadBytes = 32768;
constexpr int64_t kMaxAnnouncedBytes = int64_t(64) << 20;
constexpr const char* kUserAgent = "Brenvik HTTP";
constexpr const char* kUserAgentLine = "User-Agent: Brenvik HTTP";

struct HttpThreadSlot {
  HttpTransfer* transfer;  // stands for the thread: ended once its transfer is
  HTTP_REQ_CONTEXT_WIN32* record;
};

// Main thread only (the worker starts after it is set).
const CurlApi* s_curl;
HttpThreadSlot s_rows[kHttpRows];
int32_t s_rowCount;
bool s_curlReady;
std::string s_caFile;  // RUNNER_HTTP_CAFILE as read when the service opened
// Whether the environment named a proxy curl may use (set, even if empty)
// when the service opened.
bool s_proxyInEnv;

// The service: open once `multi` is made, until Http_Shutdown.
struct Worker {
  CURLM* multi = nullptr;
  std::thread thread;
  std::mutex lock;  // guards incoming and stop
  std::vector<HttpTransfer*> incoming;
  bool stop = false;
  // Set while the worker is in (or about to enter) multi_poll with nothing
  // incoming: only then does a starter need curl_multi_wakeup, whose write
  // to curl's wake-up socket the worker would otherwise read back next pass.
  std::atomic<bool> polling{false};
  // Held by the thread that calls into `multi` and the transfers: the worker,
  // or an unpaced pump that drives them itself (driveUntilEnd).
  std::mutex drive;
  std::vector<HttpTransfer*> running;  // under drive
  std::vector<HttpTransfer*> arrived;  // under drive
  // The pump has the transfers and the worker stands aside (changed under
  // drive); when the pump last drove them.
  std::atomic<bool> mainDrives{false};
  std::atomic<int64_t> mainLastUs{0};
  // Set by a pump waiting for the drive lock: the worker gives it up rather
  // than poll.
  std::atomic<bool> mainWants{false};
  // The worker sleeps on it while the pump drives; bumped to wake it.
  std::atomic<uint32_t> roleWord{0};
};
// Never destroyed: a joinable thread in a static destructor would end the
// process; the exit handler stops the worker instead.
Worker& s_worker = *new Worker;
bool s_exitHandlerSet;

void setError(HTTP_REQ_CONTEXT_WIN32* record, const char* operation, const char* message) {
  if (record->errorText == nullptr) record->errorText = static_cast<char*>(std::malloc(kErrorTextBytes));
  if (record->errorText == nullptr) return;
  std::snprintf(record->errorText, kErrorTextBytes, "%s: %s", operation, message);
}

// The step the request had reached when curl gave up, in the names the
// console lines use: connecting, sending (TLS included) or reading.
const char* failedStep(CURLcode code, bool responded) {
  if (responded) return "InternetReadFile";
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "InternetConnect";
    default:
      return "HttpSendRequest";
  }
}

int32_t clampToInt32(curl_off_t value) {
  if (value < 0) return -1;
  return value > INT32_MAX ? INT32_MAX : int32_t(value);
}

// Body blocks of deleted records, kept for the next responses: a fresh
// block costs a page fault for every 4 KiB the body fills, and freeing it on
// the main thread after the worker made it hands the pages back at once, so
// without the cache every request pays those faults again. Any thread.
class BodyCache {
 public:
  // A block of at least `size` bytes (the smallest kept one; of equal ones
  // the last given back, whose first lines, written by the last response,
  // are the likeliest still in the cache), or null.
  uint8_t* Take(int64_t size, int32_t* capacity) {
    std::lock_guard<std::mutex> hold(m_lock);
    size_t best = m_blocks.size();
    for (size_t i = 0; i < m_blocks.size(); ++i) {
      if (m_blocks[i].capacity >= size && (best == m_blocks.size() || m_blocks[i].capacity <= m_blocks[best].capacity)) {
        best = i;
      }
    }
    if (best == m_blocks.size()) return nullptr;
    Block b = m_blocks[best];
    m_blocks.erase(m_blocks.begin() + std::ptrdiff_t(best));
    m_bytes -= b.capacity;
    *capacity = b.capacity;
    return b.data;
  }
  // Keeps the block, making room by dropping the oldest kept ones (the
  // sizes of recent responses are the likely next ones).
  void Give(uint8_t* data, int32_t capacity) {
    if (data == nullptr) return;
    std::vector<uint8_t*> dropped;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      if (kMaxBlocks == 0 || capacity > kMaxBytes) {
        dropped.push_back(data);
      } else {
        while (!m_blocks.empty() && (m_blocks.size() >= kMaxBlocks || m_bytes + capacity > kMaxBytes)) {
          dropped.push_back(m_blocks.front().data);
          m_bytes -= m_blocks.front().capacity;
          m_blocks.erase(m_blocks.begin());
        }
        m_blocks.push_back({data, capacity});
        m_bytes += capacity;
      }
    }
    for (uint8_t* block : dropped) MemFree(block);
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(m_lock);
    for (const Block& b : m_blocks) MemFree(b.data);
    m_blocks.clear();
    m_bytes = 0;
  }

 private:
#if QB_POOLS_DEFAULT
  static constexpr size_t kMaxBlocks = 2 * kHttpRows;
#else
  static constexpr size_t kMaxBlocks = 0;  // every block freed at once: ASan sees each one
#endif
  static constexpr int64_t kMaxBytes = int64_t(64) << 20;
  struct Block {
    uint8_t* data;
    int32_t capacity;
  };
  std::mutex m_lock;
  std::vector<Block> m_blocks;
  int64_t m_bytes = 0;
};
BodyCache& s_bodyCache = *new BodyCache;

// Makes the body buffer hold at least `size` bytes (the body size never
// shrinks), keeping the `kept` bytes received. The buffer of a request
// without a body to send is made here, when the first bytes come. False
// when the memory cannot be had.
bool reserveBody(HTTP_REQ_CONTEXT_WIN32* r, int64_t size, int32_t kept) {
  if (size < r->bodySize) size = r->bodySize;
  if (r->body != nullptr && size <= r->bodyCapacity) {
    r->bodySize = int32_t(size);
    return true;
  }
  int32_t capacity = int32_t(size);
  auto* grown = s_bodyCache.Take(size, &capacity);
  if (grown == nullptr) grown = static_cast<uint8_t*>(MemAlloc(uint32_t(size), __FILE__, __LINE__, false));
  if (grown == nullptr) return false;
  if (kept > 0) std::memcpy(grown, r->body, size_t(kept));
  s_bodyCache.Give(r->body, r->bodyCapacity);
  r->body = grown;
  r->bodySize = int32_t(size);
  r->bodyCapacity = capacity;
  return true;
}

// Status and content length of the response being received, the buffer
// grown for an announced length, then state 3: from now on the pump raises
// a progress event every frame.
void beginReading(HttpTransfer* t) {
  HTTP_REQ_CONTEXT_WIN32* r = t->record;
  long status = 0;
  r->httpStatus = s_curl->easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK ? int32_t(status) : 0;
  curl_off_t length = -1;
  if (s_curl->easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
    r->contentLength.store(clampToInt32(length), std::memory_order_relaxed);
    // Without the memory the buffer grows as the bytes arrive instead.
    reserveBody(r, Http_SizeForContentLength(r->bodySize, length), 0);
  }
  t->reading = true;
  r->state.store(kRequestProgress, std::memory_order_release);
}

size_t onBody(char* data, size_t, size_t count, void* user) {
  auto* t = static_cast<HttpTransfer*>(user);
  HTTP_REQ_CONTEXT_WIN32* r = t->record;
  if (!t->reading) beginReading(t);
  int32_t downloaded = r->downloaded.load(std::memory_order_relaxed);
  int64_t size = Http_GrowBodySize(r->bodySize, downloaded, int64_t(count));
  if (size < 0) {
    setError(r, "InternetReadFile", "response too large");
    return CURL_WRITEFUNC_ERROR;
  }
  if (!reserveBody(r, size, downloaded)) {
    setError(r, "InternetReadFile", "out of memory");
    return CURL_WRITEFUNC_ERROR;
  }
  std::memcpy(r->body + downloaded, data, count);
  r->downloaded.store(downloaded + int32_t(count), std::memory_order_release);
  return count;
}

// Keeps the header block of the last response only: a redirect or an
// interim "100 Continue" starts a new block with its status line.
size_t onHeader(char* data, size_t, size_t count, void* user) {
  auto* t = static_cast<HttpTransfer*>(user);
  if (count >= 5 && std::memcmp(data, "HTTP/", 5) == 0) t->rawHeaders.clear();
  t->rawHeaders.append(data, count);
  return count;
}

bool isContentLengthLine(const char* line, size_t length) {
  static const char kName[] = "Content-Length:";
  return length >= sizeof kName - 1 && strncasecmp(line, kName, sizeof kName - 1) == 0;
}

bool hasHeader(const char* text, const char* name) {
  size_t n = std::strlen(name);
  for (const char* line = text; *line != '\0';) {
    if (strncasecmp(line, name, n) == 0) return true;
    const char* end = std::strchr(line, '\n');
    if (end == nullptr) break;
    line = end + 1;
  }
  return false;
}

// The game's header lines, without a Content-Length: curl states the length
// of the body it really sends (a declared length past the body would leave
// the server waiting for bytes that never come).
void addGameHeaders(HttpTransfer* t, const char* text) {
  for (const char* line = text; *line != '\0';) {
    size_t length = std::strcspn(line, "\r\n");
    if (length > 0 && !isContentLengthLine(line, length)) {
      t->headers = s_curl->slist_append(t->headers, std::string(line, length).c_str());
    }
    line += length;
    while (*line == '\r' || *line == '\n') ++line;
  }
}

// The URL as curl will fetch it: spaces and bytes outside ASCII escaped, and
// an http URL on port 443 sent over TLS. False (with the console line) when
// it cannot be parsed.
bool canonicalUrl(const char* url, std::string* out) {
  CURLU* u = s_curl->url();
  if (u == nullptr) return false;
  CURLUcode rc = s_curl->url_set(u, CURLUPART_URL, url, CURLU_URLENCODE);
  if (rc == CURLUE_OK) {
    char* scheme = nullptr;
    char* port = nullptr;
    s_curl->url_get(u, CURLUPART_SCHEME, &scheme, 0);
    s_curl->url_get(u, CURLUPART_PORT, &port, 0);
    if (scheme != nullptr && port != nullptr && std::strcmp(scheme, "http") == 0 && std::strcmp(port, "443") == 0) {
      s_curl->url_set(u, CURLUPART_SCHEME, "https", 0);
    }
    s_curl->free(scheme);
    s_curl->free(port);
    char* text = nullptr;
    rc = s_curl->url_get(u, CURLUPART_URL, &text, 0);
    if (rc == CURLUE_OK) *out = text;
    s_curl->free(text);
  }
  s_curl->url_cleanup(u);
  if (rc != CURLUE_OK) g_OutputConsole->Output("InternetCanonicalizeUrl: %s\n", s_curl->url_strerror(rc));
  return rc == CURLUE_OK;
}

void setBody(CURL* easy, const HTTP_REQ_CONTEXT_WIN32* r) {
  s_curl->easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(r->bodyLength));
  // Copied: the record's buffer receives the response while curl may still
  // be sending.
  s_curl->easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, r->bodyLength > 0 ? reinterpret_cast<const char*>(r->body) : "");
}

void releaseParsedUrl(ParsedUrl* parsed) {
  if (parsed == nullptr || --parsed->users > 0) return;
  s_curl->url_cleanup(parsed->handle);
  delete parsed;
}

// Null when the text is not an http or https URL or curl's parse refuses it:
// such a transfer gets the text and curl reports what it finds, as before.
ParsedUrl* parseAsCurlDoes(const std::string& text) {
  if (text.rfind("http://", 0) != 0 && text.rfind("https://", 0) != 0) return nullptr;
  CURLU* handle = s_curl->url();
  if (handle == nullptr) return nullptr;
  if (s_curl->url_set(handle, CURLUPART_URL, text.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    s_curl->url_cleanup(handle);
    return nullptr;
  }
  char* printed = nullptr;
  const bool same = s_curl->url_get(handle, CURLUPART_URL, &printed, 0) == CURLUE_OK && text == printed;
  s_curl->free(printed);
  return new ParsedUrl{handle, 1, same};
}

// The last URL that canonicalUrl accepted, with its canonical text and the
// parse of that text (null: none).
struct CanonicalUrl {
  std::string input, text;
  ParsedUrl* parsed = nullptr;
  bool valid = false;
  void Forget() {
    valid = false;
    releaseParsedUrl(parsed);
    parsed = nullptr;
  }
};
CanonicalUrl& s_lastUrl = *new CanonicalUrl;

// Driving thread: canonicalUrl remembering its last success, since games (and
// image loads) tend to fetch the same address again and again and the parse
// and rebuild cost as much as the rest of a transfer's set-up. A failure is
// never remembered, so its console line comes every time. Null for a
// failure, else the URL (valid until the next call).
const CanonicalUrl* canonicalUrlCached(const char* url) {
  CanonicalUrl& last = s_lastUrl;
  if (last.valid && last.input == url) return &last;
  last.Forget();
  if (!canonicalUrl(url, &last.text)) return nullptr;
  last.input = url;
  last.parsed = parseAsCurlDoes(last.text);
  last.valid = true;
  return &last;
}

// Only http and https, for the request and its redirects. The masks are
// what curl makes of the names "http,https"; a curl that no longer takes
// them gets the names (each parse cost about 700 instructions a request).
void allowHttpOnly(CURL* easy) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  constexpr long kHttpAndHttps = CURLPROTO_HTTP | CURLPROTO_HTTPS;
  if (s_curl->easy_setopt(easy, CURLOPT_PROTOCOLS, kHttpAndHttps) != CURLE_OK) {
    s_curl->easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  }
  if (s_curl->easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS, kHttpAndHttps) != CURLE_OK) {
    s_curl->easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  }
#pragma GCC diagnostic pop
}

// Curl handles made right after an ended transfer's handle was cleaned up,
// for the next transfers; never used for one yet. Made then, a handle
// takes the memory just freed, still in the cache and first in the C
// library's lists, instead of memory found (and sorted) among whatever
// curl freed since, once the reap and the records have run: 1,200 fewer
// instructions a small GET. One pool per driving thread, each used only
// by its thread under the drive lock (and by Http_Shutdown once the worker
// has stopped), as memory curl made on one thread is best freed there.
struct FreshEasy {
  std::vector<CURL*> pump, worker;  // at most kHttpRows each
  std::vector<CURL*>& Of(bool mainThread) { return mainThread ? pump : worker; }
};
FreshEasy& s_freshEasy = *new FreshEasy;

// Driving thread: the transfer's options, method, headers and body; false when
// the URL is unusable (the error is recorded). mainThread: the pump drives.
bool setUp(HttpTransfer* t, bool mainThread) {
  HTTP_REQ_CONTEXT_WIN32* r = t->record;
  const CanonicalUrl* url = r->url != nullptr ? canonicalUrlCached(r->url) : nullptr;
  if (url == nullptr) {
    setError(r, "InternetConnect", s_curl->easy_strerror(CURLE_URL_MALFORMAT));
    return false;
  }
  std::vector<CURL*>& fresh = s_freshEasy.Of(mainThread);
  CURL* easy;
  if (!fresh.empty()) {
    easy = fresh.back();
    fresh.pop_back();
  } else {
    easy = s_curl->easy_init();
  }
  if (easy == nullptr) {
    setError(r, "InternetConnect", s_curl->easy_strerror(CURLE_OUT_OF_MEMORY));
    return false;
  }
  t->easy = easy;
  if (url->parsed == nullptr || url->parsed->textAsPrinted) s_curl->easy_setopt(easy, CURLOPT_URL, url->text.c_str());
  if (url->parsed != nullptr) {
    s_curl->easy_setopt(easy, CURLOPT_CURLU, url->parsed->handle);
    t->parsedUrl = url->parsed;
    ++url->parsed->users;
  }
  // A GET not sent through a proxy carries the agent as the last line of its
  // header list: curl writes the option's line right after Host (through its
  // printf twice, 5% of a 1 KiB GET's instructions), and with no other line
  // between the two and a GET sending no line of its own, the request's
  // bytes are the same. Through a proxy the option's line comes before
  // Proxy-Connection and goes into CONNECT too, so there it stays.
  const bool agentInList = t->kind == kHttpQueuedGet && !s_proxyInEnv;
  if (!agentInList) s_curl->easy_setopt(easy, CURLOPT_USERAGENT, kUserAgent);
  if (!s_proxyInEnv) {
    // No proxy: what curl finds in the environment without the variables,
    // told rather than looked up (five getenv walks over the whole
    // environment for every request, 2% of a small GET's instructions).
    // "*" exempts every host from proxies, so curl neither reads the
    // no-proxy variables nor looks for a proxy: one option instead of an
    // empty proxy and an empty exemption list (each a copy made and freed).
    s_curl->easy_setopt(easy, CURLOPT_NOPROXY, "*");
  }
  s_curl->easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  allowHttpOnly(easy);
  s_curl->easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  s_curl->easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  s_curl->easy_setopt(easy, CURLOPT_BUFFERSIZE, long(kReadBytes));
  s_curl->easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
  s_curl->easy_setopt(easy, CURLOPT_WRITEDATA, t);
  s_curl->easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
  s_curl->easy_setopt(easy, CURLOPT_HEADERDATA, t);
  if (!s_caFile.empty()) {
    // The named file adds to the system's store rather than replacing it.
    s_curl->easy_setopt(easy, CURLOPT_CAINFO, s_caFile.c_str());
    const char* systemStore = s_curl->version_info(CURLVERSION_NOW)->capath;
    s_curl->easy_setopt(easy, CURLOPT_CAPATH, systemStore != nullptr ? systemStore : "/etc/ssl/certs");
  }
  int32_t state = kHttpOpened;
  // A GET's header lines never change: one list serves them all (curl only
  // reads it), so a GET makes and frees none of its own. It has no "Expect:"
  // line: curl asks for 100-continue only for uploads, never for a GET (nor
  // for the GET a redirect leads to), and every line of the list costs curl
  // a pass over its names for each header it looks up.
  static curl_slist* const getHeaders = s_curl->slist_append(nullptr, "Accept:");
  static curl_slist* const getHeadersWithAgent =
      s_curl->slist_append(s_curl->slist_append(nullptr, "Accept:"), kUserAgentLine);
  if (t->kind == kHttpQueuedPost) {
    t->headers = s_curl->slist_append(nullptr, "Expect:");
    t->headers = s_curl->slist_append(t->headers, "Accept: */*");
    t->headers = s_curl->slist_append(t->headers, "Content-Type: application/x-www-form-urlencoded");
    setBody(easy, r);
  } else if (t->kind != kHttpQueuedGet) {
    t->headers = s_curl->slist_append(nullptr, "Expect:");
    auto* full = static_cast<HTTP_REQ_CONTEXT_FULL*>(r);
    const char* method = full->method != nullptr ? full->method : "GET";
    const char* headers = full->headers != nullptr ? full->headers : "";
    // Exactly "POST" and "GET" (case-sensitive) move the state; any other
    // method leaves it where it was.
    state = std::strcmp(method, "POST") == 0  ? kHttpOpenedPost
            : std::strcmp(method, "GET") == 0 ? kHttpOpened
                                               : r->state.load(std::memory_order_relaxed);
    addGameHeaders(t, headers);
    t->headers = s_curl->slist_append(t->headers, state == kHttpOpened ? "Accept:" : "Accept: */*");
    if (!hasHeader(headers, "Content-Type:")) t->headers = s_curl->slist_append(t->headers, "Content-Type:");
    if (r->bodyLength > 0 || std::strcmp(method, "POST") == 0) setBody(easy, r);
    if (std::strcmp(method, "HEAD") == 0) s_curl->easy_setopt(easy, CURLOPT_NOBODY, 1L);
    s_curl->easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method);
  }
  s_curl->easy_setopt(easy, CURLOPT_HTTPHEADER,
                      t->headers != nullptr ? t->headers : agentInList ? getHeadersWithAgent : getHeaders);
  r->state.store(state, std::memory_order_relaxed);
  return true;
}

// Transfers ended so far: the unpaced pump drives the transfers until the
// count moves.
std::atomic<uint32_t> s_endedCount{0};

long futex(std::atomic<uint32_t>* word, int op, uint32_t value, const timespec* timeout) {
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op | FUTEX_PRIVATE_FLAG, value, timeout, nullptr, 0);
}

// Driving thread: hands a transfer back.
void markEnded(HttpTransfer* t) {
  t->ended.store(true, std::memory_order_release);
  s_endedCount.fetch_add(1, std::memory_order_seq_cst);
}

// Driving thread: what the record holds once curl is done with the transfer.
void finish(HttpTransfer* t, CURLcode code) {
  HTTP_REQ_CONTEXT_WIN32* r = t->record;
  if (t->easy != nullptr) {
    long status = 0;
    bool responded = s_curl->easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status > 0;
    if (!t->reading && responded) {
      // A response without body bytes: status and length as they came.
      r->httpStatus = int32_t(status);
      curl_off_t length = -1;
      s_curl->easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      r->contentLength.store(clampToInt32(length), std::memory_order_relaxed);
    }
    if (code != CURLE_OK && r->errorText == nullptr) {
      setError(r, failedStep(code, responded || t->reading), s_curl->easy_strerror(code));
    }
    if (s_worker.multi != nullptr) s_curl->multi_remove_handle(s_worker.multi, t->easy);
    // Never reused: curl 7.88 keeps a pointer to the last header it stored
    // (for unfolding a continued line) and neither a reset nor the next
    // transfer's start clears it, though that start frees the store. A
    // response on a used handle whose first header line begins with a space
    // or a tab then had curl read and grow the freed entry; on a fresh
    // handle the pointer is null and curl refuses the line.
    s_curl->easy_cleanup(t->easy);
    t->easy = nullptr;
  }
  releaseParsedUrl(t->parsedUrl);
  t->parsedUrl = nullptr;
  s_curl->slist_free_all(t->headers);
  t->headers = nullptr;
  markEnded(t);
}

bool stopAsked() {
  std::lock_guard<std::mutex> hold(s_worker.lock);
  return s_worker.stop;
}

// Under the drive lock: hands the transfers started since the last pass to
// curl, lets curl move every transfer on and finishes those that ended; then,
// with nothing else waiting, polls for at most pollMs (the main thread does
// not poll once a transfer has ended: it has a row to reap). False once the
// service is stopping (the arrived transfers are finished unstarted).
bool driveOnce(int pollMs, bool mainThread) {
  std::vector<HttpTransfer*>& arrived = s_worker.arrived;
  bool stop;
  {
    std::lock_guard<std::mutex> hold(s_worker.lock);
    arrived.swap(s_worker.incoming);
    stop = s_worker.stop;
  }
  for (HttpTransfer* t : arrived) {
    if (!stop && setUp(t, mainThread) && s_curl->multi_add_handle(s_worker.multi, t->easy) == CURLM_OK) {
      s_worker.running.push_back(t);
    } else {
      finish(t, CURLE_OK);
    }
  }
  arrived.clear();
  if (stop) return false;
  const uint32_t endedBefore = s_endedCount.load(std::memory_order_relaxed);
  int active = 0;
  s_curl->multi_perform(s_worker.multi, &active);
  int left = 0;
  while (CURLMsg* msg = s_curl->multi_info_read(s_worker.multi, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    // The transfer of the handle, among the (at most eight) running: found
    // rather than stored in the handle, which cost an option set and a look-up.
    std::vector<HttpTransfer*>& running = s_worker.running;
    const auto at = std::find_if(running.begin(), running.end(),
                                 [easy = msg->easy_handle](const HttpTransfer* r) { return r->easy == easy; });
    if (at == running.end()) continue;
    HttpTransfer* t = *at;
    const CURLcode code = msg->data.result;
    running.erase(at);
    finish(t, code);
    // Right after the cleanup, so that the new handle takes its memory.
    std::vector<CURL*>& fresh = s_freshEasy.Of(mainThread);
    if (fresh.size() < size_t(kHttpRows)) {
      if (CURL* easy = s_curl->easy_init()) fresh.push_back(easy);
    }
  }
  if (mainThread && s_endedCount.load(std::memory_order_relaxed) != endedBefore) return true;
  // Announced before the last look at incoming: a starter (or a pump that
  // wants to drive) acting after that look sees the flag and wakes the
  // poll; one that acted before it is seen here and the poll is skipped.
  s_worker.polling.store(true, std::memory_order_seq_cst);
  bool more;
  {
    std::lock_guard<std::mutex> hold(s_worker.lock);
    more = !s_worker.incoming.empty() || s_worker.stop;
  }
  if (!mainThread && s_worker.mainWants.load(std::memory_order_seq_cst)) more = true;
  if (!more) s_curl->multi_poll(s_worker.multi, nullptr, 0, pollMs, nullptr);
  s_worker.polling.store(false, std::memory_order_relaxed);
  return true;
}

// A pump that comes back sooner than this after the last one runs without
// frame pacing.
constexpr int64_t kUnpacedPumpUs = 1000;
// How long the transfers may go undriven while the pump that drives them is
// away (running the game's frame): then the worker takes them back, so that
// a frame's work does not hold them up; the pump takes them again when it
// next waits.
constexpr int64_t kPumpAwayUs = 250;
// The worker's looks at a driving pump start kPumpAwayUs apart and double
// up to this while the pump keeps coming back: a timed wake-up costs the
// worker about 16 us of CPU on a busy machine, and looking every 250 us
// took about 7% of the process's CPU while an unpaced pump drove 1 KiB GETs.
// A pump that stops coming back is then noticed within this interval.
constexpr int64_t kLongestLookUs = kUnpacedPumpUs;

// Under the drive lock, once the service is stopping: every transfer ends
// unfinished.
void stopTransfers() {
  driveOnce(0, false);
  for (HttpTransfer* t : s_worker.running) finish(t, CURLE_ABORTED_BY_CALLBACK);
  s_worker.running.clear();
}

void workerLoop() {
  int64_t lookUs = kPumpAwayUs;  // until the next look at a driving pump
  for (;;) {
    if (s_worker.mainWants.load(std::memory_order_seq_cst) || s_worker.mainDrives.load(std::memory_order_seq_cst)) {
      // The unpaced pump drives the transfers (or is about to): the worker
      // steps aside and looks again after lookUs, taking the transfers back
      // once the pump has stayed away kPumpAwayUs (the game's frame, or
      // paced frames again).
      const uint32_t seen = s_worker.roleWord.load(std::memory_order_seq_cst);
      const timespec timeout{0, long(lookUs) * 1000};
      futex(&s_worker.roleWord, FUTEX_WAIT, seen, &timeout);
      const auto away = [] { return Timing_Now() - s_worker.mainLastUs.load(std::memory_order_seq_cst) > kPumpAwayUs; };
      const bool stopping = stopAsked();
      if (!stopping && !away()) {
        lookUs = std::min(2 * lookUs, kLongestLookUs);
        continue;
      }
      // A pump that holds the drive lock is driving right now, however long
      // ago it last came back: the worker looks again later rather than
      // wait for the lock, which made every unlock of the pump's a wake-up
      // call (and the worker run once more) while the pump polled.
      std::unique_lock<std::mutex> drive(s_worker.drive, std::defer_lock);
      if (stopping) {
        drive.lock();
      } else if (!drive.try_lock()) {
        lookUs = std::min(2 * lookUs, kLongestLookUs);
        continue;
      }
      if (stopAsked()) {
        stopTransfers();
        return;
      }
      if (!s_worker.mainWants.load(std::memory_order_seq_cst) && away()) {
        s_worker.mainDrives.store(false, std::memory_order_seq_cst);
      }
      continue;
    }
    std::lock_guard<std::mutex> drive(s_worker.drive);
    // The pump may have taken the transfers between the look and the lock.
    if (s_worker.mainDrives.load(std::memory_order_seq_cst)) continue;
    lookUs = kPumpAwayUs;
    if (!driveOnce(1000, false)) {
      stopTransfers();
      return;
    }
  }
}

// Main thread, an unpaced pump with transfers running and none ended: it
// drives the transfers itself until one ends or timeoutUs passes. A worker
// that reported each end to a sleeping pump, which then handed the next
// request back to the worker, left the row idle for two thread wake-ups per
// request; the pump drives as a single-threaded client would, and the worker
// takes over again once the pump stays away.
void driveUntilEnd(uint32_t seen, int64_t timeoutUs) {
  const int64_t start = Timing_Now();
  // Also when the pump drove last: the worker may be taking the transfers
  // back at this moment, and must not go on to poll with the lock held.
  s_worker.mainWants.store(true, std::memory_order_seq_cst);
  if (s_worker.polling.load(std::memory_order_seq_cst)) s_curl->multi_wakeup(s_worker.multi);
  std::lock_guard<std::mutex> drive(s_worker.drive);
  s_worker.mainDrives.store(true, std::memory_order_seq_cst);
  s_worker.mainWants.store(false, std::memory_order_seq_cst);
  for (;;) {
    const int64_t left = timeoutUs - (Timing_Now() - start);
    if (s_endedCount.load(std::memory_order_relaxed) != seen || left <= 0) break;
    if (!driveOnce(int((left + 999) / 1000), true)) break;
  }
  s_worker.mainLastUs.store(Timing_Now(), std::memory_order_seq_cst);
}

}  // namespace

bool Http_Open() {
  if (s_worker.multi != nullptr) return true;
  if (!s_curlReady) {
    const char* why = "";
    s_curl = Curl_Load(&why);
    if (s_curl == nullptr) {
      g_OutputConsole->Output("InternetOpen: %s\n", why);
      return false;
    }
    CURLcode rc = s_curl->global_init(CURL_GLOBAL_DEFAULT);
    if (rc != CURLE_OK) {
      g_OutputConsole->Output("InternetOpen: %s\n", s_curl->easy_strerror(rc));
      return false;
    }
    s_curlReady = true;
  }
  if (!s_exitHandlerSet) {
    // Any exit, fatal ones included, stops the transfers before the records
    // and the allocator go away.
    std::atexit(Http_Shutdown);
    s_exitHandlerSet = true;
  }
  const char* ca = std::getenv("RUNNER_HTTP_CAFILE");
  s_caFile = ca != nullptr ? ca : "";
  // The variables curl 7.88 and later look at for http and https URLs.
  s_proxyInEnv = false;
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    s_proxyInEnv = s_proxyInEnv || std::getenv(name) != nullptr;
  }
  s_worker.multi = s_curl->multi_init();
  if (s_worker.multi == nullptr) {
    g_OutputConsole->Output("InternetOpen: %s\n", s_curl->easy_strerror(CURLE_OUT_OF_MEMORY));
    return false;
  }
  s_curl->multi_setopt(s_worker.multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, long(kHttpRows));
  s_worker.stop = false;
  try {
    s_worker.thread = std::thread(workerLoop);
  } catch (const std::system_error& e) {
    g_OutputConsole->Output("InternetOpen: %s\n", e.what());
    s_curl->multi_cleanup(s_worker.multi);
    s_worker.multi = nullptr;
    return false;
  }
  return true;
}

namespace {

// Transfers of reaped requests, kept for the next ones (main thread): each
// request made and freed one, with its header block's room. Kept in every
// build, so that the tests run the same path as a release.
std::vector<HttpTransfer*>& s_spareTransfers = *new std::vector<HttpTransfer*>;

void giveBackTransfer(HttpTransfer* t) {
  if (s_spareTransfers.size() < size_t(kHttpRows)) {
    s_spareTransfers.push_back(t);
  } else {
    delete t;
  }
}

// Hands a record to the worker when a row is free.
bool startThread(HTTP_REQ_CONTEXT_WIN32* record, int32_t kind) {
  if (s_rowCount >= kHttpRows) return false;
  HttpTransfer* t;
  if (s_spareTransfers.empty()) {
    t = new HttpTransfer;
  } else {
    t = s_spareTransfers.back();
    s_spareTransfers.pop_back();
  }
  t->Begin(record, kind);
  s_rows[s_rowCount++] = {t, record};
  {
    std::lock_guard<std::mutex> hold(s_worker.lock);
    s_worker.incoming.push_back(t);
  }
  // A busy worker looks at incoming before it polls again.
  if (s_worker.polling.load(std::memory_order_seq_cst)) s_curl->multi_wakeup(s_worker.multi);
  return true;
}

// The records given a queued state, oldest first (main thread). Records
// are linked at the head of the request list, so the oldest waiting one is
// the last the list holds: the one a walk of the whole list (under DsMutex,
// with a type test per record) would find. A record leaves when it starts
// or is deleted.
std::vector<HTTP_REQ_CONTEXT_WIN32*>& s_queued = *new std::vector<HTTP_REQ_CONTEXT_WIN32*>;

bool startOrQueue(HTTP_REQ_CONTEXT_WIN32* record, int32_t queuedState) {
  if (startThread(record, queuedState)) return true;
  record->state.store(queuedState, std::memory_order_relaxed);
  s_queued.push_back(record);
  record->queued = true;
  return false;
}

// The oldest waiting request starts in the free row: the first queued
// record still active and in a queued state (as a list walk would skip the
// others, they stay where they are).
void startQueued() {
  for (auto it = s_queued.begin(); it != s_queued.end(); ++it) {
    HTTP_REQ_CONTEXT_WIN32* r = *it;
    const int32_t state = r->state.load(std::memory_order_relaxed);
    if (r->active == 0 || state < kHttpQueuedPost || state > kHttpQueuedRequest) continue;
    s_queued.erase(it);
    r->queued = false;
    r->state.store(kRequestNew, std::memory_order_relaxed);
    startThread(r, state);
    return;
  }
}

// The strings of the last responses' header lines, by line position. A
// server sends the same names, mostly in the same order, and many of the
// same values each time; a line that repeats shares the strings made before
// (strings are immutable and shared by reference count) rather than making
// and later freeing two new ones. Main thread, under DsMutex; released by
// Http_Shutdown.
struct HeaderTexts {
  static constexpr int kLines = 16;
  RValue names[kLines] = {};
  uint32_t nameHashes[kLines] = {};  // DsMap_HashKey of each name
  RValue values[kLines] = {};
  void Clear() {
    for (int i = 0; i < kLines; ++i) {
      RValue_Release(&names[i]);
      RValue_Release(&values[i]);
    }
  }
};
HeaderTexts s_headerTexts;

// Makes `slot` hold the string of `text`: the one it holds when it has that
// text (false), else a new one (true).
bool keepText(RValue* slot, const char* text) {
  if (RValue_Kind(slot) == VALUE_STRING && slot->pRefString != nullptr && slot->pRefString->m_text != nullptr &&
      std::strcmp(slot->pRefString->m_text, text) == 0) {
    return false;
  }
  RValue_Release(slot);
  RValue_InitString(slot, text);
  return true;
}

// Main thread, under DsMutex: one map entry per "Name: value" line; of
// repeated names the first stays. The status line has no ": ". The text is
// cut into its keys and values in place (its transfer starts a new block
// when it is next used).
void parseHeaders(int32_t mapId, std::string* text) {
  // The map is looked up once: every line adds to it as DsMap_AddStringDirect
  // would, without taking the lock again.
  CDS_Map* map = DsMap_Lookup(mapId);
  if (map == nullptr) return;
  int line = 0;  // header lines so far
  char* at = text->data();
  char* const end = at + text->size();
  // The bytes are found with memchr rather than looked at one by one: the
  // block's scan was most of the reap's own time.
  const auto find = [](char* from, const char* to, char c) {
    return from < to ? static_cast<char*>(std::memchr(from, c, size_t(to - from))) : nullptr;
  };
  while (at < end) {
    char* lineEnd = find(at, end, '\n');
    if (lineEnd == nullptr) lineEnd = end;
    if (char* cr = find(at, lineEnd, '\r')) lineEnd = cr;
    char* const lastColon = lineEnd > at ? lineEnd - 1 : at;  // a ':' here has no room for the space
    for (char* c = find(at, lastColon, ':'); c != nullptr; c = find(c + 1, lastColon, ':')) {
      if (c[1] == ' ') {
        *c = '\0';
        *lineEnd = '\0';  // the line's CR or LF, or the string's own NUL
        if (line < HeaderTexts::kLines) {
          RValue* name = &s_headerTexts.names[line];
          if (keepText(name, at)) s_headerTexts.nameHashes[line] = DsMap_HashKey(name);
          keepText(&s_headerTexts.values[line], c + 2);
          map->AddHashed(name, s_headerTexts.nameHashes[line], &s_headerTexts.values[line]);
        } else {
          map->AddNamed(at, 0.0, c + 2);
        }
        ++line;
        break;
      }
    }
    at = lineEnd + 1;
  }
}

uint8_t* copyBody(const uint8_t* bytes, int32_t length, int32_t* size) {
  // The body buffer never shrinks below the starting size; a longer body to
  // send gets a buffer of exactly its length.
  if (length > *size) *size = length;
  auto* body = static_cast<uint8_t*>(QB_ALLOC(uint32_t(*size)));
  if (length > 0) std::memcpy(body, bytes, size_t(length));
  return body;
}

}  // namespace

HTTP_REQ_CONTEXT_WIN32::HTTP_REQ_CONTEXT_WIN32(const char* urlText, int32_t size, AsyncCompletionFn completionFn,
                                               AsyncCleanupFn cleanupFn, void* data, const uint8_t* sendBody,
                                               int32_t sendLength)
    : HTTP_REQ_CONTEXT(urlText, 0, completionFn, cleanupFn, data, false),
      bodyLength(sendBody != nullptr && sendLength > 0 ? sendLength : 0),
      bodyCapacity(0),
      errorText(nullptr),
      queued(false) {
  // Without bytes to send the buffer is made by the worker when the
  // response's first bytes arrive (null until then).
  bodySize = size;
  if (bodyLength > 0) {
    body = copyBody(sendBody, bodyLength, &bodySize);
    bodyCapacity = bodySize;
  }
}

HTTP_REQ_CONTEXT_WIN32::~HTTP_REQ_CONTEXT_WIN32() {
  if (queued) std::erase(s_queued, this);
  std::free(errorText);
  s_bodyCache.Give(body, bodyCapacity);
  body = nullptr;
}

HTTP_REQ_CONTEXT_FULL::HTTP_REQ_CONTEXT_FULL(const char* urlText, const char* methodText, const char* headerText,
                                             const uint8_t* sendBody, int32_t sendLength,
                                             AsyncCompletionFn completionFn, AsyncCleanupFn cleanupFn, void* data)
    : HTTP_REQ_CONTEXT_WIN32(urlText, kHttpInitialBodySize, completionFn, cleanupFn, data, sendBody, sendLength),
      method(String_Duplicate(methodText)),
      headers(String_Duplicate(headerText)) {}

HTTP_REQ_CONTEXT_FULL::~HTTP_REQ_CONTEXT_FULL() {
  MemFree(method);
  MemFree(headers);
}

bool Http_StartGet(const char* url, int32_t, AsyncCompletionFn completion, AsyncCleanupFn cleanup, void* userData) {
  if (!Http_Open()) return false;
  auto* record = new HTTP_REQ_CONTEXT_WIN32(url, kHttpInitialBodySize, completion, cleanup, userData, nullptr, 0);
  return startOrQueue(record, kHttpQueuedGet);
}

bool Http_StartPost(const char* url, const char* body, AsyncCompletionFn completion, AsyncCleanupFn cleanup,
                    void* userData) {
  if (!Http_Open()) return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(body);
  int32_t length = body != nullptr ? int32_t(std::strlen(body)) : 0;
  auto* record = new HTTP_REQ_CONTEXT_WIN32(url, kHttpInitialBodySize, completion, cleanup, userData, bytes, length);
  return startOrQueue(record, kHttpQueuedPost);
}

bool Http_StartRequest(const char* url, const char* method, const char* headers, const uint8_t* body,
                       AsyncCompletionFn completion, AsyncCleanupFn cleanup, void* userData, int32_t bodyLength) {
  if (!Http_Open()) return false;
  if (body != nullptr && bodyLength < 0) bodyLength = int32_t(std::strlen(reinterpret_cast<const char*>(body)));
  auto* record = new HTTP_REQ_CONTEXT_FULL(url, method, headers, body, bodyLength, completion, cleanup, userData);
  return startOrQueue(record, kHttpQueuedRequest);
}

namespace {

int64_t s_lastPollUs;

}  // namespace

void Http_PollThreads() {
  // Read before the rows: an end after it cuts the wait below short.
  const uint32_t endedBefore = s_endedCount.load(std::memory_order_seq_cst);
  bool reaped = false;
  for (int32_t i = 0; i < s_rowCount;) {
    HttpThreadSlot row = s_rows[i];
    if (!row.transfer->ended.load(std::memory_order_acquire)) {
      ++i;
      continue;
    }
    HTTP_REQ_CONTEXT_WIN32* r = row.record;
    {
      DsMutexLock lock;
      parseHeaders(r->headerMap, &row.transfer->rawHeaders);
    }
    if (r->errorText != nullptr && Http_Used != 0) g_OutputConsole->Output("HttpError:%s\n", r->errorText);
    r->Finish();
    giveBackTransfer(row.transfer);
    // The last row moves here and is looked at next.
    s_rows[i] = s_rows[--s_rowCount];
    if (s_rowCount == kHttpRows - 1) startQueued();
    reaped = true;
  }
  // Transfers run, none has ended and the pump runs without pacing: it drives
  // them until the next end (at most the unpaced interval) rather than spin
  // against the worker (or the server it talks to) for a CPU. A paced game
  // pumps once a frame and never drives.
  if (!reaped && s_rowCount > 0 && Timing_Now() - s_lastPollUs < kUnpacedPumpUs) {
    driveUntilEnd(endedBefore, kUnpacedPumpUs);
  }
  s_lastPollUs = Timing_Now();
}

void Http_Shutdown() {
  if (s_worker.multi == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(s_worker.lock);
    s_worker.stop = true;
  }
  s_curl->multi_wakeup(s_worker.multi);
  s_worker.roleWord.fetch_add(1, std::memory_order_seq_cst);
  futex(&s_worker.roleWord, FUTEX_WAKE, 1, nullptr);
  if (s_worker.thread.joinable()) s_worker.thread.join();
  s_worker.mainDrives.store(false);
  s_worker.mainWants.store(false);
  s_curl->multi_cleanup(s_worker.multi);
  s_worker.multi = nullptr;
  for (int32_t i = 0; i < s_rowCount; ++i) delete s_rows[i].transfer;
  s_rowCount = 0;
  for (HttpTransfer* t : s_spareTransfers) delete t;
  s_spareTransfers.clear();
  for (std::vector<CURL*>* fresh : {&s_freshEasy.pump, &s_freshEasy.worker}) {
    for (CURL* easy : *fresh) s_curl->easy_cleanup(easy);
    fresh->clear();
  }
  s_bodyCache.Clear();
  s_headerTexts.Clear();
  s_lastUrl.Forget();
}

int64_t Http_GrowBodySize(int64_t size, int64_t downloaded, int64_t incoming) {
  int64_t needed = downloaded + incoming;
  if (needed > INT32_MAX) return -1;
  if (size - downloaded >= incoming) return size;
  int64_t grown = (3 * size) / 2;
  if (grown < needed) grown = needed;
  return grown > INT32_MAX ? INT32_MAX : grown;
}

int64_t Http_SizeForContentLength(int64_t size, int64_t contentLength) {
  if (contentLength <= size || contentLength + 1 > kMaxAnnouncedBytes) return size;
  return contentLength + 1;
}
