// HTTP GETs from lighttpd on loopback through the request service against a
// plain C program on libcurl's multi interface with the same eight
// transfers: 5,000 GETs of 1 KiB and 200 of 1 MiB each way. Ours starts
// requests with Http_StartGet (keeping 16 outstanding, so the queue is used)
// and runs ProcessAsyncRequests in a loop without frame pacing, as a frame
// would; a completion counts the bytes. Prints requests/s, MB/s and the time
// ratio (ours / peer); the aim is at most 1.2x. Both sides send the same
// request head, byte for byte (the peer puts the runner's agent line in its
// header list and drops curl's Accept line, as a GET of ours does; checked
// against the bytes lighttpd receives from each side), so the two compare
// the same work. Before that the peer sent no agent and curl's Accept line,
// and the figures below up to that point compare against such a peer.
//
// Runs here (Release, load average 16 to 23 on 8 cores): 1 KiB 3,900 to
// 5,100 requests/s against curl's 22,000 (4.4x to 5.7x), 1 MiB 550 MB/s
// against 1,170 to 1,470 (2.1x to 2.6x). Before the body cache the ratios
// were 13x and 12x: every request page-faulted a fresh 128 KiB block. At
// load 27, medians of three: 4.05x (1 KiB) and 2.00x (1 MiB) before the pump
// gave way when it came back within a millisecond with nothing to reap,
// 2.71x and 1.12x after; the spinning pump had kept the worker and lighttpd
// waiting for a core. The pump then built and destroyed a progress map for
// every reading request on every pass (12% of the samples); it now builds
// one only when event code can read it, and an unpaced pump with nothing to
// reap sleeps until the worker ends a transfer (at most 1 ms) rather than
// yielding. At load 18, alternated with the old binary, medians of five:
// 1 KiB 2.22x -> 2.02x, 1 MiB 1.44x -> 0.91x; at load 25 the two were within
// the noise (1 KiB 1.88x and 1.81x, 1 MiB 1.17x and 1.14x, single runs from
// 1.07x to 3.23x). What is left: each request makes its header map and
// record on the main thread, and every start and reap crosses between the
// main thread and the worker (a wake each way), three threads where curl
// has two. The sides now take turns five times and medians are compared.
// A starter wakes the worker only when it is polling: wake-up writes 5,000
// -> about 2,400 for 5,000 GETs, context switches 40,900 -> 33,100; at load
// 24 to 30 the time did not move beyond the noise (ours alone 7,165 and
// 7,131 req/s, medians of seven; ratios 1 KiB 2.95x before and 2.14x after,
// 1 MiB 0.94x and 0.99x, medians of three, single ratios 1.34x to 3.69x).
// The worker then woke the waiting pump once per ended transfer, through a
// futex call each, and its string growth (URL copy, header block) took the
// allocator lock the main thread also takes: with one wake per batch, the
// last canonical URL kept and the header room made on the main thread, at
// load 8 to 9 (alternated, medians of five rounds) 1 KiB went from 1.69x,
// 1.40x, 1.75x, 1.47x to 1.23x, 1.12x, 1.19x, 1.28x; futex calls per 5,000
// GETs about 9,800 -> 2,800, context switches -30%. At load 18 to 19: 1 KiB
// 1.55x, 1.62x, 1.56x before, 1.50x, 1.36x, 1.39x after; 1 MiB 1.21x, 1.07x,
// 1.23x before, 0.91x, 1.03x, 1.05x after. Timed per request, the rows
// then sat idle about 40 us from a transfer's end to its reap and as long
// again from the next request's hand-over to its set-up (two thread
// wake-ups a request), and the rows, ending in bursts, left lighttpd idle
// meanwhile. Now the unpaced pump drives the transfers itself where it would
// have waited (the worker stands aside and takes them back once the pump stays
// away), GETs share one header list and the headers are cut in place: end to
// reap 7 us, hand-over to set-up 14 us. At load 12, alternated with the old
// binary, medians of five rounds, seven runs each: 1 KiB 1.62x to 2.34x (median
// 1.94x) before, 0.99x to 1.37x (median 1.16x) after; 1 MiB 1.14x to 1.56x
// (median 1.37x) before, 1.13x to 1.57x (median 1.25x) after, where lighttpd
// itself takes half the samples and the body copy and the kernel's most of
// ours. Those figures also reset and reused ended transfers' curl handles; that
// was dropped (curl read a freed header entry after a redirect on such a
// handle); since, at load 5: 1 KiB 1.46x and 1.55x, 1 MiB 0.91x and 0.87x.
// Under callgrind ours then ran 106,000 instructions a 1 KiB GET against
// curl's 73,000; the header map (its 4 KiB zeroed table, its entries and
// their release) took 16,000 of them and curl's printing of the agent line
// 6,400. With reaped transfers kept for the next requests, the worker no
// longer blocking on the drive lock, the header block scanned with memchr,
// a GET's agent in its header list and the protocol masks instead of names:
// 99,000 (-6%). At load 12 to 15, alternated with the old binary, medians
// of eleven runs of three rounds: 1 KiB 1.24x -> 1.17x (CPU a request 17.7
// -> 16.6 us, curl's 12.1), 1 MiB 1.20x -> 0.95x (single runs 0.76x to
// 1.90x either way). Easy handles made ahead and cleaned up by the worker
// while the pump drove cost the pump more than it saved (memory made and
// freed by the other thread): CPU 17 -> 28 us a request. Then the header
// map lost its 4 KiB bucket table (a map of up to 16 entries keeps them on
// one chain in bucket order), each entry its own block (it lives in its
// node's), and the reap its lock and id lookup per line; repeated header
// lines share the strings (and the name's hash) kept from the last
// response, and a GET's list lost its "Expect:" line. Under callgrind, one
// round of ours against the peer's run: 26,500 -> 15,000 instructions a
// request more than curl (about 99,000 -> 88,000 a GET). Alternated with
// the old binary, medians of nine runs of five rounds, 1 KiB: at load 14 to
// 17 without the last two steps 1.17x -> 1.14x (CPU 14.9 -> 14.6 us, curl
// 11.1), at load 8 to 11 with them 1.37x -> 1.29x (CPU 20.9 -> 19.5 us,
// curl 14.4); 1 MiB unchanged within the noise. Most of the
// rest is in curl itself (the options a GET sets make curl_multi_perform
// take 6,000 instructions more than the peer's) and in the kernel.
// The pump's thread is busy all the time on both sides (blocked under 5% of
// the wall time, from its schedstat), so what a request costs there is the
// time. Then curl was told there is no proxy instead of reading five
// environment variables per transfer, queued requests waited in a queue of
// their own instead of being found by a walk of the list, and the next
// handles were made right after an ended transfer's cleanup (taking the
// memory just freed): under callgrind, one round, two or three runs each,
// the pump's side 86,300 / 86,800 -> 84,000 / 84,500 / 84,800 instructions
// a 1 KiB GET (curl's 72,800), the whole process 111,500 -> 109,300 to
// 109,900; under cachegrind L1 data misses 6.11 M -> 5.84 M a run (curl's
// 4.98 M). At load 27 to 39, alternated with the old binary, medians of six
// runs of five rounds, two sittings: 1 KiB 1.08x -> 1.00x (CPU a request
// 36.6 -> 35.5 us, curl 29.0), then 0.94x -> 1.10x (CPU 39.3 -> 40.1 us):
// within the noise of such a load (single runs 0.82x to 1.33x either way);
// 1 MiB 0.74x to 0.95x either way. Tried and dropped: sending the requests
// started in reaped rows before finishing those rows (their header maps,
// curl cleanups and new handles after the send), as the pump never waits
// for the server; taking the body block given back last. Then the peer
// sent the same request head as ours (under callgrind the peer's run went
// from 485.8 M to 502.4 M instructions, about 3,300 more a GET: curl checks
// the listed lines as it does ours; ours ran 548.6 M, so 9,200 a GET more
// than the peer instead of 12,500), and the worker, standing aside while the
// pump drives, looks at the pump after 250 us, then 500, then every
// millisecond instead of every 250 us (each look a timed wake-up of about
// 16 us of CPU on a loaded machine): futex calls in 30,000 GETs 4,500 to
// 5,400 -> 1,500 to 1,800, the worker's CPU over 4 s of GETs 160 to 170 ms
// -> 60 to 68 ms. At load 28 to 34, alternated with the old binary, medians
// of three rounds, five runs each: 1 KiB 1.41x, 1.13x, 1.21x, 1.15x, 1.07x
// before, 1.00x, 0.92x, 1.07x, 1.05x, 1.05x after (CPU a request, median
// of the runs, ours 36.9 -> 34.8 us, the peer 30.3 and 31.0 us); a second
// sitting, at load 19 to 25, came out the other way within the same noise
// (0.87x to 1.21x before, median 0.96x; 0.83x to 1.12x after, median 1.09x),
// so only the futex counts, the worker's CPU and the instruction counts are
// firm. 1 MiB, three runs each way: 1.16x, 0.93x, 0.97x before, 0.97x,
// 0.94x, 0.99x after. Then curl parsed and printed each transfer's URL
// (about 11,000 instructions a GET, the same on both sides): a transfer now
// gets the URL parsed once for all its transfers (CURLOPT_CURLU) and the text
// as well where curl would print the same; an ended transfer is found by its
// handle instead of CURLOPT_PRIVATE, "no proxy" is one exemption of every
// host (CURLOPT_NOPROXY "*") instead of two empty texts, and the body cache
// hands out the block given back last. Under callgrind, one round each: ours
// 544.4 M -> 484.5 M instructions (the peer 502.1 M), the pump's side 82,400
// -> 71,000 a 1 KiB GET (the peer's 76,000); under cachegrind L1 data misses
// 5.71 M -> 5.37 M to 5.42 M (the peer 5.16 M). At load 34 to 36, alternated
// with the old binary, ten runs of five rounds each way: 1 KiB 0.77x to 1.17x
// (median 1.04x) before, 0.90x to 1.03x (median 0.975x) after; CPU a request
// against the peer's, median of the runs, 1.10 -> 1.01 (the pump's thread
// alone, user and system, 0.99 of the peer's); ours 17,750 -> 20,270
// requests/s (the peer 19,260). 1 MiB, three runs each: 0.97x to 1.01x
// before, 0.95x to 1.08x after. Tried and dropped: a template handle copied
// for each transfer (curl_easy_duphandle costs 1,750 instructions more than a
// new handle and its options); the worker looking at a driving pump up to
// every 8 ms instead of every 1 ms (the pump's context switches and the
// ratios did not move beyond the noise at load 36).
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "curl_peer.h"
#include "runner/async_events.h"
#include "runner/frame_loop_hooks.h"
#include "services/http/http_requests.h"

extern char** environ;

namespace {

constexpr int kParallel = 8;
constexpr int kWindow = 16;

struct Lighttpd {
  pid_t pid = -1;
  int port = 0;
  std::filesystem::path dir;
};

int freePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  close(s);
  return ntohs(a.sin_port);
}

bool accepts(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

void writeFile(const std::filesystem::path& path, size_t size) {
  std::ofstream out(path, std::ios::binary);
  for (size_t i = 0; i < size; ++i) out.put(char('a' + i % 26));
}

bool startLighttpd(Lighttpd* server) {
  char pattern[] = "/tmp/bench_http_XXXXXX";
  if (mkdtemp(pattern) == nullptr) return false;
  server->dir = pattern;
  std::filesystem::create_directory(server->dir / "www");
  writeFile(server->dir / "www" / "1k.bin", 1024);
  writeFile(server->dir / "www" / "1m.bin", 1 << 20);
  server->port = freePort();
  const std::string conf = (server->dir / "lighttpd.conf").string();
  std::ofstream(conf) << "server.document-root = \"" << (server->dir / "www").string() << "\"\n"
                      << "server.bind = \"127.0.0.1\"\nserver.port = " << server->port << "\n"
                      << "server.errorlog = \"" << (server->dir / "error.log").string() << "\"\n"
                      << "server.max-keep-alive-requests = 100000\n";
  const char* argv[] = {"lighttpd", "-D", "-f", conf.c_str(), nullptr};
  if (posix_spawnp(&server->pid, "lighttpd", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    return false;
  }
  for (int i = 0; i < 200 && !accepts(server->port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return accepts(server->port);
}

void stopLighttpd(Lighttpd* server) {
  if (server->pid > 0) {
    kill(server->pid, SIGTERM);
    waitpid(server->pid, nullptr, 0);
  }
  std::error_code ignored;
  std::filesystem::remove_all(server->dir, ignored);
}

struct Counts {
  int done = 0;
  long long bytes = 0;
};

int countCompletion(HTTP_REQ_CONTEXT* record, void* userData, int32_t* mapId) {
  auto* counts = static_cast<Counts*>(userData);
  ++counts->done;
  counts->bytes += record->downloaded.load(std::memory_order_relaxed);
  *mapId = -1;
  return 0;  // no event
}

long long fetchOurs(const std::string& url, int count) {
  Counts counts;
  int started = 0;
  while (counts.done < count) {
    while (started < count && started - counts.done < kWindow) {
      Http_StartGet(url.c_str(), 0, countCompletion, nullptr, &counts);
      ++started;
    }
    ProcessAsyncRequests();
  }
  return counts.bytes;
}

double toSeconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

// CPU times so far: of this process (every thread, lighttpd not included),
// and the user and system time of the calling thread. The calling thread
// is the pump on our side and the whole client on the peer's: it is busy
// all the time on both, so its CPU a request is what the wall time follows.
struct CpuTimes {
  double process = 0, threadUser = 0, threadSystem = 0;
  static CpuTimes Now() {
    rusage self{}, thread{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_THREAD, &thread);
    return {toSeconds(self.ru_utime) + toSeconds(self.ru_stime), toSeconds(thread.ru_utime),
            toSeconds(thread.ru_stime)};
  }
  CpuTimes operator-(const CpuTimes& o) const {
    return {process - o.process, threadUser - o.threadUser, threadSystem - o.threadSystem};
  }
};

// Wall time of fn; its CPU times go to `cpu`.
template <typename Fn>
double seconds(Fn fn, long long* bytes, std::vector<CpuTimes>* cpu) {
  const CpuTimes c0 = CpuTimes::Now();
  auto t0 = std::chrono::steady_clock::now();
  *bytes = fn();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  cpu->push_back(CpuTimes::Now() - c0);
  return wall;
}

// Which side runs: both (the comparison), or one alone for a profiler.
enum class Sides { kBoth, kOurs, kPeer };
Sides s_sides = Sides::kBoth;
// The sides take turns this many times and the medians are compared: on a
// shared machine one run of either side can be several times its usual time.
int s_rounds = 5;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The median of one CPU time over the rounds, in microseconds a request.
double medianUs(const std::vector<CpuTimes>& rounds, double CpuTimes::*field, int count) {
  std::vector<double> v;
  for (const CpuTimes& c : rounds) v.push_back(c.*field);
  return median(v) * 1e6 / count;
}

void compare(const char* name, const std::string& url, int count, long long size) {
  const bool runOurs = s_sides != Sides::kPeer, runPeer = s_sides != Sides::kOurs;
  if (runOurs) fetchOurs(url, 10);  // warm: the worker, the connection cache
  if (runPeer) CurlPeer_Fetch(url.c_str(), 10, kParallel);
  std::vector<double> ours, peer;
  std::vector<CpuTimes> oursCpu, peerCpu;
  for (int round = 0; round < s_rounds; ++round) {
    long long oursBytes = size * count, peerBytes = size * count;
    if (runOurs) ours.push_back(seconds([&] { return fetchOurs(url, count); }, &oursBytes, &oursCpu));
    if (runPeer) peer.push_back(seconds([&] { return CurlPeer_Fetch(url.c_str(), count, kParallel); }, &peerBytes, &peerCpu));
    if (oursBytes != size * count || peerBytes != size * count) {
      std::printf("%s: wrong byte counts (ours %lld, peer %lld, expected %lld)\n", name, oursBytes, peerBytes,
                  size * count);
    }
  }
  const double o = median(ours), p = median(peer);
  std::printf("%-14s ours %9.0f req/s %8.1f MB/s | curl %9.0f req/s %8.1f MB/s", name, o > 0 ? count / o : 0,
              o > 0 ? size * count / o / 1e6 : 0, p > 0 ? count / p : 0, p > 0 ? size * count / p / 1e6 : 0);
  if (o > 0 && p > 0) std::printf(" | ratio %.2fx", o / p);
  // CPU per request: steadier than the wall time on a loaded machine.
  std::printf(" | cpu us/req ours %.1f curl %.1f", medianUs(oursCpu, &CpuTimes::process, count),
              medianUs(peerCpu, &CpuTimes::process, count));
  // The pump's thread (ours) against the peer's: user + system.
  std::printf(" | pump thread ours %.1f+%.1f curl %.1f+%.1f", medianUs(oursCpu, &CpuTimes::threadUser, count),
              medianUs(oursCpu, &CpuTimes::threadSystem, count), medianUs(peerCpu, &CpuTimes::threadUser, count),
              medianUs(peerCpu, &CpuTimes::threadSystem, count));
  std::printf(" (medians of %d)\n", s_rounds);
}

}  // namespace

// Arguments (all optional): "ours" or "peer" runs that side alone, "1k" or
// "1m" that size alone (a profiler then sees one side's work), a number the
// rounds.
int main(int argc, char** argv) {
  bool small = true, large = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "ours") s_sides = Sides::kOurs;
    if (a == "peer") s_sides = Sides::kPeer;
    if (a == "1k") large = false;
    if (a == "1m") small = false;
    if (std::atoi(a.c_str()) > 0) s_rounds = std::atoi(a.c_str());
  }
  Lighttpd server;
  if (!startLighttpd(&server)) {
    std::printf("bench_http: lighttpd did not start (Debian package lighttpd)\n");
    stopLighttpd(&server);
    return 1;
  }
  g_RunHooks.httpPollThreads = Http_PollThreads;
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port);
  if (small) compare("5000 x 1 KiB", base + "/1k.bin", 5000, 1024);
  if (large) compare("200 x 1 MiB", base + "/1m.bin", 200, 1 << 20);
  Http_Shutdown();
  stopLighttpd(&server);
  return 0;
}
