// The request service's transfers driven by the worker (a paced pump) and
// by an unpaced pump that drives them itself, against a keep-alive server of
// the test on loopback: the same records either way (status, body bytes,
// first of repeated headers, length), queued requests started oldest
// first, and a pump that stops coming back hands the transfers to the worker
// again.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "data/ds_containers.h"
#include "data/ds_ids.h"
#include "services/async_requests.h"
#include "services/http/http_requests.h"
#include "../net_test_support.h"

namespace {

uint8_t bodyByte(size_t i, size_t size) { return uint8_t(i * 7 + size); }

// Answers "GET /<size>" with size pattern bytes, a Content-Length, a header
// sent twice and keep-alive; records the paths it was asked for.
class Server {
 public:
  Server() {
    m_listen = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in a = NetTest_Loopback(0);
    bind(m_listen, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    listen(m_listen, 64);
    m_port = NetTest_PortOf(m_listen);
    m_thread = std::thread([this] { run(); });
  }
  ~Server() {
    m_stop = true;
    m_thread.join();
    for (Client& c : m_clients) close(c.fd);
    close(m_listen);
  }
  // With `tag`, the answer also carries the header "X-Tag-<tag>: <tag>",
  // and with `bigHeader` one more header of 40,000 bytes. Queries may also
  // ask for "&many" (20 more lines "X-N-i: i*i") and "&odd" (oddly cut
  // lines).
  std::string Url(size_t size, const std::string& tag = "", bool bigHeader = false) const {
    std::string url = "http://127.0.0.1:" + std::to_string(m_port) + "/" + std::to_string(size);
    if (!tag.empty()) url += "?" + tag + (bigHeader ? "&big" : "");
    return url;
  }
  std::vector<std::string> Paths() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_paths;
  }
  // Each request's head as it came, without the blank line that ends it.
  std::vector<std::string> Heads() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_heads;
  }
  int Port() const { return m_port; }

 private:
  struct Client {
    int fd;
    std::string in, out;
  };
  void run() {
    while (!m_stop) {
      std::vector<pollfd> fds{{m_listen, POLLIN, 0}};
      for (const Client& c : m_clients) fds.push_back({c.fd, short(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
      if (poll(fds.data(), fds.size(), 20) <= 0) continue;
      if (fds[0].revents & POLLIN) m_clients.push_back({accept(m_listen, nullptr, nullptr), "", ""});
      for (size_t k = 1; k < fds.size(); ++k) {
        Client& c = m_clients[k - 1];
        if (fds[k].revents & POLLIN) {
          char chunk[4096];
          const ssize_t n = recv(c.fd, chunk, sizeof chunk, MSG_DONTWAIT);
          if (n > 0) c.in.append(chunk, size_t(n));
          // A request's body (its Content-Length's worth) is read and dropped.
          for (size_t end; (end = c.in.find("\r\n\r\n")) != std::string::npos;) {
            const size_t length = contentLength(c.in.substr(0, end));
            if (c.in.size() < end + 4 + length) break;
            answer(&c, c.in.substr(0, end));
            c.in.erase(0, end + 4 + length);
          }
        }
        if ((fds[k].revents & POLLOUT) && !c.out.empty()) {
          const ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
          if (n > 0) c.out.erase(0, size_t(n));
        }
      }
    }
  }
  static size_t contentLength(const std::string& head) {
    const size_t at = head.find("\r\nContent-Length: ");
    return at == std::string::npos ? 0 : std::stoul(head.substr(at + 18));
  }
  void answer(Client* c, const std::string& head) {
    const size_t start = head.find(' ') + 1;
    std::string path = head.substr(start, head.find(' ', start) - start);
    // Asked as a proxy: the path of the absolute URL.
    if (path.rfind("http://", 0) == 0) path.erase(0, path.find('/', 7));
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_paths.push_back(path);
      m_heads.push_back(head);
    }
    if (path.find("&ftp") != std::string::npos) {
      c->out += "HTTP/1.1 302 Found\r\nLocation: ftp://127.0.0.1:9/x\r\nContent-Length: 0\r\n\r\n";
      return;
    }
    // "&to=<location>" (the query's last part) redirects there.
    if (const size_t to = path.find("&to="); to != std::string::npos) {
      c->out += "HTTP/1.1 302 Found\r\nLocation: " + path.substr(to + 4) + "\r\nContent-Length: 0\r\n\r\n";
      return;
    }
    // The digits after the slash ("/" alone: 0).
    const size_t size = std::strtoul(path.c_str() + 1, nullptr, 10);
    std::string extra;
    const size_t query = path.find('?');
    if (query != std::string::npos) {
      const std::string tag = path.substr(query + 1, path.find('&', query) - query - 1);
      extra = "X-Tag-" + tag + ": " + tag + "\r\n";
      if (path.find("&big") != std::string::npos) extra += "X-Big: " + std::string(40000, 'b') + "\r\n";
      if (path.find("&many") != std::string::npos) {
        for (int i = 0; i < 20; ++i) extra += "X-N-" + std::to_string(i) + ": " + std::to_string(i * i) + "\r\n";
      }
      if (path.find("&odd") != std::string::npos) {
        extra += "X-Odd:no-space: yes\r\nX-Empty: \r\nX-Colon-End:\r\nX-Only-Colon:x\r\n:\r\n: lone\r\n"
                 "X-Cr: a\rX-After-Cr: b\r\nX-Lf-Only: c\nX-Tab:\tno\r\nX-Spaces:  two\r\n";
      }
    }
    c->out += "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) +
              "\r\nX-Twice: first\r\nX-Twice: second\r\n" + extra + "Connection: keep-alive\r\n\r\n";
    for (size_t i = 0; i < size; ++i) c->out += char(bodyByte(i, size));
  }

  int m_listen = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  std::vector<Client> m_clients;
  std::mutex m_lock;
  std::vector<std::string> m_paths;
  std::vector<std::string> m_heads;
};

// What a record held when it was completed.
struct Result {
  int32_t status = -1;
  int32_t downloaded = -1;
  int32_t contentLength = -2;
  bool bodyRight = false;
  std::string twice, length;
  std::vector<std::string> tags;  // the X-Tag-* header names of the map
  std::string error;              // the record's error text, "" for none
};

std::map<int32_t, Result>& results() {
  static std::map<int32_t, Result> r;
  return r;
}

std::string headerValue(int32_t mapId, const char* key) {
  CDS_Map* map = DsMap_Lookup(mapId);
  if (map == nullptr) return "(no map)";
  RValue k;
  RValue_InitString(&k, key);
  const DsMapEntry* e = map->Find(&k);
  RValue_Free(&k);
  if (e == nullptr || RValue_Kind(&e->value) != VALUE_STRING) return "(none)";
  return e->value.pRefString->m_text;
}

int complete(HTTP_REQ_CONTEXT* record, void* userData, int32_t* mapId) {
  const auto size = size_t(reinterpret_cast<uintptr_t>(userData));
  Result r;
  r.status = record->httpStatus;
  r.downloaded = record->downloaded.load();
  r.contentLength = record->contentLength.load();
  r.bodyRight = size_t(r.downloaded) == size;
  for (size_t i = 0; r.bodyRight && i < size; ++i) r.bodyRight = record->body[i] == bodyByte(i, size);
  r.twice = headerValue(record->headerMap, "X-Twice");
  r.length = headerValue(record->headerMap, "Content-Length");
  if (const char* error = static_cast<HTTP_REQ_CONTEXT_WIN32*>(record)->errorText) r.error = error;
  if (CDS_Map* map = DsMap_Lookup(record->headerMap)) {
    for (const char* name : {"X-Tag-a", "X-Tag-b", "X-Tag-c", "X-Tag-d", "X-Tag-e", "X-Big"}) {
      RValue k;
      RValue_InitString(&k, name);
      if (map->Find(&k) != nullptr) r.tags.push_back(name);
      RValue_Free(&k);
    }
  }
  results()[record->id] = r;
  *mapId = -1;
  return 0;
}

// The pump's part that concerns the service: reap, then complete and
// delete every finished record.
void pump() {
  Http_PollThreads();
  DsMutexLock lock;
  HTTP_REQ_CONTEXT* previous = nullptr;
  for (HTTP_REQ_CONTEXT* r = AsyncRequest_Head(); r != nullptr;) {
    if (r->state.load() != kRequestDone) {
      previous = r;
      r = r->next;
      continue;
    }
    AsyncRequest_Unlink(previous, r);
    int32_t map = -1;
    r->completion(r, r->userData, &map);
    delete r;
    previous = nullptr;
    r = AsyncRequest_Head();
  }
}

const size_t kSizes[] = {0, 1, 1024, 131071, 131072, 131073, 300000, 700000, 5, 2048, 65536, 99};

// Starts one GET per size (more than the eight rows, so some queue) and
// pumps until all are completed: without pause between pumps (the pump
// drives) or with one (the worker drives). The results by start position.
std::vector<Result> fetchAll(Server* server, std::chrono::microseconds pause) {
  results().clear();
  std::vector<int32_t> ids;
  for (size_t size : kSizes) {
    ids.push_back(AsyncRequest_PeekNextId());
    Http_StartGet(server->Url(size).c_str(), 0, complete, nullptr, reinterpret_cast<void*>(uintptr_t(size)));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (results().size() < ids.size() && std::chrono::steady_clock::now() < deadline) {
    pump();
    // The requests that have left the queue are always the oldest ones.
    std::map<int32_t, int32_t> states;
    for (HTTP_REQ_CONTEXT* r = AsyncRequest_Head(); r != nullptr; r = r->next) states[r->id] = r->state.load();
    bool waiting = false;
    for (int32_t id : ids) {
      const bool queued = states.count(id) != 0 && states[id] == kHttpQueuedGet;
      EXPECT_FALSE(waiting && !queued) << "request " << id << " started before an older one";
      waiting = waiting || queued;
    }
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
  }
  std::vector<Result> byStart;
  for (int32_t id : ids) byStart.push_back(results().count(id) ? results()[id] : Result{});
  return byStart;
}

TEST(HttpDrive, UnpacedAndPacedPumpsGiveTheSameRecords) {
  Server server;
  for (const auto pause : {std::chrono::microseconds(0), std::chrono::microseconds(3000)}) {
    const std::vector<Result> got = fetchAll(&server, pause);
    ASSERT_EQ(got.size(), std::size(kSizes));
    for (size_t k = 0; k < got.size(); ++k) {
      SCOPED_TRACE("size " + std::to_string(kSizes[k]) + ", pause " + std::to_string(pause.count()));
      EXPECT_EQ(got[k].status, 200);
      EXPECT_EQ(got[k].downloaded, int32_t(kSizes[k]));
      EXPECT_EQ(got[k].contentLength, int32_t(kSizes[k]));
      EXPECT_TRUE(got[k].bodyRight);
      EXPECT_EQ(got[k].twice, "first");
      EXPECT_EQ(got[k].length, std::to_string(kSizes[k]));
    }
  }
  // Every request reached the server, the queued ones too.
  EXPECT_EQ(server.Paths().size(), 2 * std::size(kSizes));
  Http_Shutdown();
}

// One request at a time, so that each one's transfer is the last one's
// again: its status, length, body and headers are its own (a response
// without body bytes after one with them, a huge header block and the one
// after it).
TEST(HttpDrive, ATransferUsedAgainKeepsNothingOfTheLastRequest) {
  Server server;
  struct Step {
    size_t size;
    const char* tag;
    bool big;
  };
  const Step steps[] = {{1024, "a", false}, {0, "b", false}, {5000, "c", true}, {7, "d", false}, {0, "e", true}};
  for (const auto pause : {std::chrono::microseconds(0), std::chrono::microseconds(3000)}) {
    for (const Step& step : steps) {
      SCOPED_TRACE(std::string("tag ") + step.tag + ", pause " + std::to_string(pause.count()));
      results().clear();
      const int32_t id = AsyncRequest_PeekNextId();
      Http_StartGet(server.Url(step.size, step.tag, step.big).c_str(), 0, complete, nullptr,
                    reinterpret_cast<void*>(uintptr_t(step.size)));
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (results().count(id) == 0 && std::chrono::steady_clock::now() < deadline) {
        pump();
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
      }
      ASSERT_EQ(results().count(id), 1u);
      const Result& got = results()[id];
      EXPECT_EQ(got.status, 200);
      EXPECT_EQ(got.downloaded, int32_t(step.size));
      EXPECT_EQ(got.contentLength, int32_t(step.size));
      EXPECT_TRUE(got.bodyRight);
      EXPECT_EQ(got.twice, "first");
      EXPECT_EQ(got.length, std::to_string(step.size));
      std::vector<std::string> want{std::string("X-Tag-") + step.tag};
      if (step.big) want.push_back("X-Big");
      EXPECT_EQ(got.tags, want);
    }
  }
  Http_Shutdown();
}

// The bytes of a GET's request head, one made by a fresh transfer and one
// by a transfer used again: the request line, Host and the agent, nothing
// else.
TEST(HttpDrive, AGetSendsExactlyItsRequestLineHostAndAgent) {
  Server server;
  results().clear();
  for (int k = 0; k < 2; ++k) {
    const int32_t id = AsyncRequest_PeekNextId();
    Http_StartGet(server.Url(5).c_str(), 0, complete, nullptr, reinterpret_cast<void*>(uintptr_t(5)));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (results().count(id) == 0 && std::chrono::steady_clock::now() < deadline) pump();
    ASSERT_EQ(results().count(id), 1u);
  }
  const std::string want =
      "GET /5 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) + "\r\nUser-Agent: Brenvik HTTP";
  EXPECT_EQ(server.Heads(), (std::vector<std::string>{want, want}));
  Http_Shutdown();
}

// Each transfer's curl handle is new, also when the pump made it ahead:
// a GET after a form POST and after a general request with its own header
// and body sends none of theirs.
TEST(HttpDrive, AGetAfterOtherRequestsSendsNothingOfTheirs) {
  Server server;
  results().clear();
  const auto run = [&](auto start) {
    const int32_t id = AsyncRequest_PeekNextId();
    start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (results().count(id) == 0 && std::chrono::steady_clock::now() < deadline) pump();
    ASSERT_EQ(results().count(id), 1u);
    EXPECT_TRUE(results()[id].bodyRight);
  };
  void* const five = reinterpret_cast<void*>(uintptr_t(5));
  const uint8_t body[] = {'p', 'u', 't'};
  for (int round = 0; round < 3; ++round) {
    run([&] { Http_StartPost(server.Url(5).c_str(), "a=1", complete, nullptr, five); });
    run([&] { Http_StartGet(server.Url(5).c_str(), 0, complete, nullptr, five); });
    run([&] {
      Http_StartRequest(server.Url(5).c_str(), "PUT", "X-Custom: 1\r\n", body, complete, nullptr, five, 3);
    });
    run([&] { Http_StartGet(server.Url(5).c_str(), 0, complete, nullptr, five); });
  }
  const std::string get =
      "GET /5 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) + "\r\nUser-Agent: Brenvik HTTP";
  const std::vector<std::string> heads = server.Heads();
  ASSERT_EQ(heads.size(), 12u);
  for (size_t k = 0; k < heads.size(); ++k) {
    SCOPED_TRACE("request " + std::to_string(k));
    const char* method = k % 4 == 0 ? "POST /5 " : k % 4 == 2 ? "PUT /5 " : "GET /5 ";
    EXPECT_EQ(heads[k].rfind(method, 0), 0u) << heads[k];
    if (k % 2 == 1) {
      EXPECT_EQ(heads[k], get);
    }
  }
  Http_Shutdown();
}

// A redirect may only lead to http or https: one to ftp ends the request
// with curl's refusal, before anything connects there.
TEST(HttpDrive, ARedirectToAnotherProtocolIsRefused) {
  Server server;
  results().clear();
  const int32_t id = AsyncRequest_PeekNextId();
  Http_StartGet((server.Url(0) + "?a&ftp").c_str(), 0, complete, nullptr, reinterpret_cast<void*>(uintptr_t(0)));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (results().count(id) == 0 && std::chrono::steady_clock::now() < deadline) pump();
  ASSERT_EQ(results().count(id), 1u);
  EXPECT_EQ(results()[id].status, 302);
  EXPECT_EQ(results()[id].error, "InternetReadFile: Unsupported protocol");
  EXPECT_EQ(server.Paths().size(), 1u);
  Http_Shutdown();
}

// URLs in the forms a game may give, each fetched once more than the rows
// hold at a time, so that each transfer's URL is set up while the others
// replace the one remembered last and is still read when its redirect comes:
// each request goes out with the path, the credentials and the redirect
// targets its own URL names (a transfer reading another's URL, or a freed
// one, fails here or under the sanitizers).
TEST(HttpDrive, EachTransferFetchesItsOwnUrlWhileOthersReplaceTheRememberedOne) {
  Server server;
  results().clear();
  const std::string host = "127.0.0.1:" + std::to_string(server.Port());
  struct Case {
    std::string url;
    size_t size;                     // of the body at the end
    std::vector<std::string> lines;  // the request line of each request it makes
  };
  const Case cases[] = {
      {"http://" + host + "/5", 5, {"GET /5 HTTP/1.1"}},
      {"http://" + host + "/x/../6", 6, {"GET /6 HTTP/1.1"}},
      {"http://" + host + "/7?q=1", 7, {"GET /7?q=1 HTTP/1.1"}},
      {"http://" + host + "/8 x", 8, {"GET /8%20x HTTP/1.1"}},
      {"http://" + host + "/9?a&to=../10", 10, {"GET /9?a&to=../10 HTTP/1.1", "GET /10 HTTP/1.1"}},
      {"http://" + host + "/11?b&to=http://" + host + "/12",
       12,
       {"GET /11?b&to=http://" + host + "/12 HTTP/1.1", "GET /12 HTTP/1.1"}},
      {"http://" + host, 0, {"GET / HTTP/1.1"}},
      {"http://user:pw@" + host + "/13", 13, {"GET /13 HTTP/1.1"}},
      {"http://" + host + "/14?c&to=/x/../15", 15, {"GET /14?c&to=/x/../15 HTTP/1.1", "GET /15 HTTP/1.1"}},
      {"http://" + host + "/5", 5, {"GET /5 HTTP/1.1"}},
  };
  std::vector<int32_t> ids;
  std::vector<std::string> want;
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      ids.push_back(AsyncRequest_PeekNextId());
      Http_StartGet(c.url.c_str(), 0, complete, nullptr, reinterpret_cast<void*>(uintptr_t(c.size)));
      want.insert(want.end(), c.lines.begin(), c.lines.end());
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (results().size() < ids.size() && std::chrono::steady_clock::now() < deadline) pump();
  for (size_t k = 0; k < ids.size(); ++k) {
    SCOPED_TRACE(cases[k % std::size(cases)].url);
    ASSERT_EQ(results().count(ids[k]), 1u);
    EXPECT_EQ(results()[ids[k]].error, "");
    EXPECT_EQ(results()[ids[k]].status, 200);
    EXPECT_TRUE(results()[ids[k]].bodyRight);
  }
  std::vector<std::string> lines;
  int withCredentials = 0;
  for (const std::string& head : server.Heads()) {
    lines.push_back(head.substr(0, head.find("\r\n")));
    EXPECT_NE(head.find("\r\nHost: " + host + "\r\n"), std::string::npos) << head;
    if (head.find("\r\nAuthorization: Basic dXNlcjpwdw==\r\n") != std::string::npos) {
      EXPECT_EQ(lines.back(), "GET /13 HTTP/1.1");
      ++withCredentials;
    }
  }
  std::sort(lines.begin(), lines.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(lines, want);
  EXPECT_EQ(withCredentials, 2);
  Http_Shutdown();
}

// The header map of lines a server may send oddly: each CR or LF ends a
// line, the first ": " of a line splits it, and a line without one makes no
// entry.
TEST(HttpDrive, HeaderLinesAreCutAtTheirFirstColonAndSpace) {
  Server server;
  results().clear();
  const int32_t id = AsyncRequest_PeekNextId();
  Http_StartGet((server.Url(3) + "?a&odd").c_str(), 0, complete, nullptr, reinterpret_cast<void*>(uintptr_t(3)));
  HTTP_REQ_CONTEXT* record = AsyncRequest_Head();
  ASSERT_EQ(record->id, id);
  const int32_t map = record->headerMap;
  // Completed records are deleted with their map: the keys are read while
  // the record is reaped but not yet completed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (record->state.load() != kRequestDone && std::chrono::steady_clock::now() < deadline) {
    Http_PollThreads();
  }
  ASSERT_EQ(record->state.load(), kRequestDone);
  std::map<std::string, std::string> entries;
  if (CDS_Map* m = DsMap_Lookup(map)) {
    for (const char* key : {"X-Odd:no-space", "X-Odd", "X-Empty", "X-Colon-End", "X-Only-Colon", "", "X-Cr",
                            "X-After-Cr", "X-Lf-Only", "X-Tab", "X-Spaces", "X-Twice", "X-Tag-a"}) {
      const std::string value = headerValue(map, key);
      if (value != "(none)") entries[key] = value;
    }
  }
  const std::map<std::string, std::string> want{
      {"X-Odd:no-space", "yes"}, {"X-Empty", ""},    {"", "lone"},         {"X-Cr", "a"},
      {"X-After-Cr", "b"},       {"X-Lf-Only", "c"}, {"X-Spaces", " two"}, {"X-Twice", "first"},
      {"X-Tag-a", "a"}};
  EXPECT_EQ(entries, want);
  pump();
  Http_Shutdown();
}

// Every entry of the header map of one GET, read when it is reaped; each
// must also be found by its key.
std::map<std::string, std::string> headerEntries(const std::string& url) {
  Http_StartGet(url.c_str(), 0, complete, nullptr, reinterpret_cast<void*>(uintptr_t(0)));
  HTTP_REQ_CONTEXT* record = AsyncRequest_Head();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (record->state.load() != kRequestDone && std::chrono::steady_clock::now() < deadline) Http_PollThreads();
  std::map<std::string, std::string> entries;
  if (CDS_Map* m = DsMap_Lookup(record->headerMap)) {
    m->ForEach([&](const DsMapEntry* e) {
      EXPECT_EQ(RValue_Kind(&e->key), VALUE_STRING);
      EXPECT_EQ(RValue_Kind(&e->value), VALUE_STRING);
      if (RValue_Kind(&e->key) == VALUE_STRING && RValue_Kind(&e->value) == VALUE_STRING)
        entries[e->key.pRefString->m_text] = e->value.pRefString->m_text;
    });
    EXPECT_EQ(size_t(m->Size()), entries.size());
    // Each entry sits where its key's hash puts it: a lookup finds it.
    for (const auto& [key, value] : entries) EXPECT_EQ(headerValue(record->headerMap, key.c_str()), value) << key;
  }
  pump();
  return entries;
}

// Header lines that repeat from one response to the next share the strings
// made before: each map must still hold exactly its own response's lines,
// where a line keeps its name and changes its value, where another name
// takes its place, past the lines whose strings are kept, and when a
// response is shorter or longer than the one before.
TEST(HttpDrive, RepeatedHeaderLinesGiveEachMapItsOwnEntries) {
  Server server;
  results().clear();
  const auto base = [](size_t size) {
    return std::map<std::string, std::string>{
        {"Content-Length", std::to_string(size)}, {"X-Twice", "first"}, {"Connection", "keep-alive"}};
  };
  struct Case {
    size_t size;
    std::string query;
  };
  const Case cases[] = {{5, "a"}, {5, "a"}, {7, "a"}, {7, "b"}, {9, "b&many"}, {9, "b&many"},
                        {3, "c"},  {9, "a&many"}, {2, "a&odd"}, {2, "a"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + "?" + c.query);
    std::map<std::string, std::string> want = base(c.size);
    const std::string tag = c.query.substr(0, 1);
    want["X-Tag-" + tag] = tag;
    if (c.query.find("&many") != std::string::npos) {
      for (int i = 0; i < 20; ++i) want["X-N-" + std::to_string(i)] = std::to_string(i * i);
    }
    if (c.query.find("&odd") != std::string::npos) {
      for (auto [k, v] : std::map<std::string, std::string>{{"X-Odd:no-space", "yes"}, {"X-Empty", ""},
                                                            {"", "lone"}, {"X-Cr", "a"}, {"X-After-Cr", "b"},
                                                            {"X-Lf-Only", "c"}, {"X-Spaces", " two"}}) {
        want[k] = v;
      }
    }
    std::map<std::string, std::string> got = headerEntries("http://127.0.0.1:" + std::to_string(server.Port()) + "/" +
                                                           std::to_string(c.size) + "?" + c.query);
    EXPECT_EQ(got, want);
  }
  Http_Shutdown();
}

// Queued requests start oldest first, also when some of them are deleted
// before their turn: those are never sent (nor touched once deleted).
TEST(HttpDrive, QueuedRequestsDeletedBeforeTheirTurnAreNeverSent) {
  Server server;
  results().clear();
  std::vector<int32_t> ids;
  for (size_t k = 0; k < 12; ++k) {
    ids.push_back(AsyncRequest_PeekNextId());
    Http_StartGet(server.Url(100 + k).c_str(), 0, complete, nullptr, reinterpret_cast<void*>(uintptr_t(100 + k)));
  }
  // Eight run; the ninth to twelfth wait. The tenth and the twelfth go.
  std::vector<HTTP_REQ_CONTEXT*> gone;
  for (HTTP_REQ_CONTEXT* r = AsyncRequest_Head(); r != nullptr; r = r->next) {
    if (r->id == ids[9] || r->id == ids[11]) {
      EXPECT_EQ(r->state.load(), kHttpQueuedGet);
      gone.push_back(r);
    }
  }
  ASSERT_EQ(gone.size(), 2u);
  for (HTTP_REQ_CONTEXT* r : gone) AsyncRequest_Remove(r);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (results().size() < 10 && std::chrono::steady_clock::now() < deadline) {
    pump();
    bool waiting = false;
    for (int32_t id : ids) {
      bool queued = false;
      for (HTTP_REQ_CONTEXT* r = AsyncRequest_Head(); r != nullptr; r = r->next) {
        queued = queued || (r->id == id && r->state.load() == kHttpQueuedGet);
      }
      EXPECT_FALSE(waiting && !queued && results().count(id) == 0 && id != ids[9] && id != ids[11])
          << "request " << id << " started before an older one";
      waiting = waiting || queued;
    }
  }
  for (size_t k = 0; k < ids.size(); ++k) {
    SCOPED_TRACE("request " + std::to_string(k));
    const bool deleted = k == 9 || k == 11;
    ASSERT_EQ(results().count(ids[k]), deleted ? 0u : 1u);
    if (!deleted) {
      EXPECT_TRUE(results()[ids[k]].bodyRight);
    }
  }
  std::vector<std::string> paths = server.Paths();
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"/100", "/101", "/102", "/103", "/104", "/105", "/106", "/107",
                                             "/108", "/110"}));
  Http_Shutdown();
}

// A proxy variable set when the service opens carries the requests; none
// set, they go straight to the host.
// The proxy variables unset for a test and as they were after it, the
// service closed (it reads them when it opens).
struct ProxyVariablesUnset {
  ProxyVariablesUnset() {
    for (const char* name : kNames) {
      if (const char* value = std::getenv(name)) saved[name] = value;
      unsetenv(name);
    }
  }
  ~ProxyVariablesUnset() {
    Http_Shutdown();
    for (const char* name : kNames) unsetenv(name);
    for (const auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
  }
  static constexpr const char* kNames[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                           "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  std::map<std::string, std::string> saved;
};

TEST(HttpDrive, AProxyNamedInTheEnvironmentCarriesTheRequests) {
  Server server;
  const ProxyVariablesUnset unset;
  for (const bool viaProxy : {true, false}) {
    SCOPED_TRACE(viaProxy ? "through the proxy" : "straight");
    const std::string proxy = "http://127.0.0.1:" + std::to_string(server.Port());
    if (viaProxy) setenv("http_proxy", proxy.c_str(), 1);
    results().clear();
    const int32_t id = AsyncRequest_PeekNextId();
    // A host that no resolver knows: only the proxy can answer.
    const std::string url = viaProxy ? "http://proxied.invalid/5" : server.Url(5);
    Http_StartGet(url.c_str(), 0, complete, nullptr, reinterpret_cast<void*>(uintptr_t(5)));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (results().count(id) == 0 && std::chrono::steady_clock::now() < deadline) pump();
    ASSERT_EQ(results().count(id), 1u);
    EXPECT_EQ(results()[id].error, "");
    EXPECT_TRUE(results()[id].bodyRight);
    const std::vector<std::string> heads = server.Heads();
    ASSERT_FALSE(heads.empty());
    const std::string line = heads.back().substr(0, heads.back().find("\r\n"));
    EXPECT_EQ(line, viaProxy ? "GET http://proxied.invalid/5 HTTP/1.1" : "GET /5 HTTP/1.1");
    Http_Shutdown();
    unsetenv("http_proxy");
  }
}

TEST(HttpDrive, TransfersGoOnWhileAnUnpacedPumpStaysAway) {
  Server server;
  results().clear();
  // Unpaced pumps take the transfers over...
  Http_StartGet(server.Url(300000).c_str(), 0, complete, nullptr, reinterpret_cast<void*>(uintptr_t(300000)));
  while (results().empty()) pump();
  // ...then the game stops pumping: a request started now (queued behind
  // none) still arrives whole while no pump runs.
  const int32_t id = AsyncRequest_PeekNextId();
  Http_StartGet(server.Url(2000000).c_str(), 0, complete, nullptr, reinterpret_cast<void*>(uintptr_t(2000000)));
  HTTP_REQ_CONTEXT* record = AsyncRequest_Head();
  ASSERT_EQ(record->id, id);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (record->downloaded.load() < 2000000 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(record->downloaded.load(), 2000000) << "the transfer stalled while the pump stayed away";
  while (results().count(id) == 0 && std::chrono::steady_clock::now() < deadline) pump();
  ASSERT_EQ(results().count(id), 1u);
  EXPECT_TRUE(results()[id].bodyRight);
  Http_Shutdown();
}

}  // namespace
