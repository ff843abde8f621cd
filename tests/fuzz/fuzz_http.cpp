// HTTP responses through the request service: http_get (or http_request
// with a "HEAD"-less custom method) asks a local server of the harness, which
// answers every connection with the input's bytes, cut in two writes where
// the first byte says. The request service reads the response with curl,
// grows its body, parses the headers into the event's map and completes
// through the asynchronous step, which the harness runs until the request
// list is empty. Every host name goes through the harness as a proxy, so a
// redirect the response asks for comes back here instead of leaving the
// machine.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "runner/async_events.h"
#include "services/async_requests.h"
#include "services/http/http_requests.h"

namespace {

int s_listen = -1;
std::string s_proxy;

// Reads what the client sent until the end of its request head (or a pause).
void readRequestHead(int fd) {
  std::string head;
  char chunk[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < (1u << 16)) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) return;
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return;
    head.append(chunk, size_t(n));
  }
}

void answer(int fd, const uint8_t* data, size_t size) {
  readRequestHead(fd);
  const size_t cut = size * data[0] / 255;
  const uint8_t* body = data + 1;
  const size_t length = size - 1;
  const size_t first = cut < length ? cut : length;
  if (send(fd, body, first, MSG_NOSIGNAL) >= 0 && length > first) send(fd, body + first, length - first, MSG_NOSIGNAL);
  shutdown(fd, SHUT_WR);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Fuzz_SetUpRunner();
  int port = 0;
  s_listen = Fuzz_LoopbackSocket(SOCK_STREAM, &port);
  s_proxy = "http://127.0.0.1:" + std::to_string(port);
  setenv("http_proxy", s_proxy.c_str(), 1);
  setenv("https_proxy", s_proxy.c_str(), 1);
  setenv("all_proxy", s_proxy.c_str(), 1);
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 16)) return 0;
  // The first byte's low bits choose the request: a GET, a general request
  // with a text body, or one whose response goes into a buffer.
  const int mode = data[0] % 3;
  double buffer = -1;
  RValue id;
  if (mode == 0) {
    id = Fuzz_Call("http_get", {Fuzz_String("http://fuzz.invalid/g")});
  } else if (mode == 1) {
    id = Fuzz_Call("http_request",
                   {Fuzz_String("http://fuzz.invalid/r"), Fuzz_String("PUT"), Fuzz_Real(-1), Fuzz_String("body")});
  } else {
    buffer = Fuzz_CallReal("buffer_create", {Fuzz_Real(64), Fuzz_Real(1), Fuzz_Real(1)});
    id = Fuzz_Call("http_request",
                   {Fuzz_String("http://fuzz.invalid/b"), Fuzz_String("GET"), Fuzz_Real(-1), Fuzz_Real(buffer)});
  }
  RValue_Release(&id);
  // Every connection gets the same answer (redirects and retries connect
  // again); at most twelve, and the request has two seconds to end.
  std::vector<int> served;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (AsyncRequest_Head() != nullptr && std::chrono::steady_clock::now() < deadline) {
    pollfd p{s_listen, POLLIN, 0};
    if (served.size() < 12 && poll(&p, 1, 1) > 0) {
      const int fd = accept(s_listen, nullptr, nullptr);
      if (fd >= 0) {
        answer(fd, data, size);
        served.push_back(fd);
      }
    }
    ProcessAsyncRequests();
  }
  // A request still running is dropped with the service (the worker stops
  // first, so nothing touches its record); the next input opens it again.
  if (AsyncRequest_Head() != nullptr) {
    Http_Shutdown();
    AsyncRequest_FreeAll();
  }
  for (int fd : served) close(fd);
  if (buffer >= 0) Fuzz_CallReal("buffer_delete", {Fuzz_Real(buffer)});
  return 0;
}
