/*
 * Runs the game's side of the remote debugger link from shared state in s_dbg. Debug_ServerStart
 * opens the server, then Debug_Update polls it once per call, and Debug_PausedLoop or the modal
 * thread takes over polling while the game stands still. Commands arriving in a poll change s_dbg
 * through the setters here, and the polling loops act on those changes afterwards. Tags, frame
 * samples, console text and error text pile up between status replies, and the Debug_Write
 * functions empty them into the next one.
 */
#include "services/debug/debugger.h"

#include <poll.h>

#include <cerrno>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/mutex.h"
#include "base/thread.h"
#include "base/timing.h"
#include "data/buffer.h"
#include "services/debug/profiler.h"
#include "services/net/net_socket.h"
#include "services/net/network.h"
#include "vm/code_execute.h"

DebuggerServices g_DebuggerServices = {};

namespace {

constexpr int kPortAttempts = 5;
constexpr uint32_t kMaxTags = 4096;
// Includes the terminator, and Debug_CaptureOutput keeps one more byte free, so at most 32766
// characters are held.
constexpr int32_t kCaptureBytes = 32768;
constexpr int kMaxSamples = 128;
constexpr int64_t kPingIntervalUs = 500000;
constexpr char kPingText[] = "BVO:Ping";
constexpr int64_t kSendTimeoutUs = 5000000;

struct Tag {
  uint32_t kind;
  std::string text;
};

struct DebuggerState {
  DbgServer* server = nullptr;
  int32_t port = 6502;
  bool connected = false;
  // Set once the server is open and cleared by the first Debug_Update that finds the game not
  // paused.
  bool startPending = false;
  // Acted on in Debug_Update only after the client has disconnected.
  bool quitRequested = false;
  bool breakpointsReceived = false;
  DebugStepRequest step;
  std::string pingAddress;
  int32_t pingPort = 0;
  int32_t pingSocket = -1;
  int64_t lastPing = 0;
  int64_t lastService = 0;
  int32_t instanceUnderMouse = -1;
  bool mouseDown = false;
  std::vector<Tag> tags;
  bool tagsWarned = false;
  // Allocated on first use and kept. It is written together with captureLength under
  // s_captureLock, while the other fields have no lock.
  char* capture = nullptr;
  int32_t captureLength = 0;
  float* samples = nullptr;
  int32_t sampleCount = 0;
  double fpsTotal = 0;
  int32_t fpsCount = 0;
  std::string pendingText;
  bool hasPendingText = false;
  Thread* modal = nullptr;
};

DebuggerState s_dbg;
// The console hands lines over from whichever thread prints them.
std::mutex s_captureLock;

// Calls a service that may not be installed: a null entry gives the zero value of its return type,
// so false or 0. Services whose "none" is not zero need their own null check, as trackMouse does
// for instanceAtMouse.
template <typename F, typename... A>
auto ask(F f, A... args) -> decltype(f(args...)) {
  if (f == nullptr) return decltype(f(args...))();
  return f(args...);
}

void pollServer() {
  if (s_dbg.server == nullptr || s_dbg.server->m_server == nullptr) return;
  Network_EnterLoop();
  s_dbg.server->m_server->Poll();
  Network_LeaveLoop();
}

void freeTags() {
  s_dbg.tags.clear();
  s_dbg.tagsWarned = false;
}

// A new press of the left button picks the instance under the mouse.
void trackMouse() {
  const bool down = ask(g_DebuggerServices.mouseLeftDown);
  if (down == s_dbg.mouseDown) return;
  s_dbg.mouseDown = down;
  if (!down) return;
  s_dbg.instanceUnderMouse = -1;
  if (g_DebuggerServices.instanceAtMouse != nullptr) s_dbg.instanceUnderMouse = g_DebuggerServices.instanceAtMouse();
}

// Keeps single samples in the layer format and a running total otherwise, matching what
// Debug_WriteFrameSamples sends. After 128 samples without a status reply, further ones are
// dropped until a reply resets the count.
void recordFrameSample() {
  const double fpsReal = ask(g_DebuggerServices.fpsReal);
  if (ask(g_DebuggerServices.layerFormat)) {
    if (s_dbg.samples == nullptr) s_dbg.samples = static_cast<float*>(std::calloc(kMaxSamples, sizeof(float)));
    if (s_dbg.samples != nullptr && s_dbg.sampleCount < kMaxSamples) s_dbg.samples[s_dbg.sampleCount++] = float(fpsReal);
  } else {
    s_dbg.fpsTotal += fpsReal;
    ++s_dbg.fpsCount;
  }
}

void killServer() {
  Net_Log("Killing debug server\n");
  s_dbg.quitRequested = false;
  // The ping socket goes with the server, since Debug_Update returns early without a server and
  // would never ping again.
  DebuggerDestroyIPSocket();
  delete s_dbg.server;
  s_dbg.server = nullptr;
  freeTags();
}

// Polls about every 16 ms until asked to stop. The stop flag is read under the thread's TermMutex,
// and a request made during the sleep is noticed after one more poll. No lock guards the server
// pointer, so the main thread has to stay out of the server meanwhile.
int32_t modalService(Thread* thread) {
  pollServer();
  for (;;) {
    thread->TermMutex()->Lock();
    const bool stop = thread->StopRequested();
    thread->TermMutex()->Unlock();
    if (stop) return 0;
    Thread::Sleep(16);
    pollServer();
  }
}

void writeBytes(IBuffer* reply, const void* data, int32_t n) { reply->WriteBytes(data, 1, n); }

}  // namespace

DbgServer::DbgServer() : m_server(new qbServer(false)) {}

DbgServer::~DbgServer() {
  if (m_server == nullptr) return;
  m_server->Close();
  // The qbServer is handed over to Network_Retire after closing, not deleted here.
  Network_Retire(m_server);
  m_server = nullptr;
}

// Moves s_dbg.port along with each failed attempt, so on success Debug_Port reports the port
// really in use. Starting from 6502 with 6502 and 6503 taken, it ends on 6504.
bool DbgServer::Open() {
  for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
    Net_Log("Creating Debugger server port:%d\n", s_dbg.port);
    if (m_server->Open(0, s_dbg.port, 1, true) == 0) {
      Net_Log("[DbgServer]%d\n", s_dbg.port);
      return true;
    }
    ++s_dbg.port;
  }
  return false;
}

// Must come before Debug_ServerStart: the ping socket is created there, and a null or empty
// address means none is made.
void Debug_SetAddresses(const char* pingAddress, int32_t pingPort) {
  s_dbg.pingAddress = pingAddress != nullptr ? pingAddress : "";
  s_dbg.pingPort = pingPort;
  Network_SetDebuggerHost(pingAddress);
}

bool Debug_ServerStart(uint32_t port) {
  // A second start is refused and leaves the running server alone.
  if (s_dbg.server != nullptr) return false;
  s_dbg.port = port != 0 ? int32_t(port) : 6502;
  s_dbg.server = new DbgServer();
  if (!s_dbg.server->Open()) {
    delete s_dbg.server;
    s_dbg.server = nullptr;
    return false;
  }
  if (!ask(g_DebuggerServices.layerFormat)) Console_SetDebuggerCapture(true);
  DebuggerCreateIPSocket();
  s_dbg.startPending = true;
  return true;
}

bool Debug_ServerRunning() { return s_dbg.server != nullptr; }
int32_t Debug_Port() { return s_dbg.port; }
bool Debug_StartPending() { return s_dbg.startPending; }
bool Debug_IsConnected() { return s_dbg.connected; }
bool Debug_IsPaused() { return ask(g_DebuggerServices.paused); }
int64_t Debug_LastServiceTime() { return s_dbg.lastService; }
DebugStepRequest& Debug_StepState() { return s_dbg.step; }
int32_t Debug_InstanceUnderMouse() { return s_dbg.instanceUnderMouse; }
void Debug_SetBreakpointsReceived() { s_dbg.breakpointsReceived = true; }

void Debug_RequestQuit() {
  Net_Log("Got Debugger quit command\n");
  s_dbg.quitRequested = true;
}

void Debug_Update() {
  if (s_dbg.server == nullptr) return;
  s_dbg.lastService = Timing_Now();
  // Polling sits between restoring and arming the data watches, so commands that read or change
  // memory or breakpoints run while the watches are not armed. Keep the three calls in this order.
  DataWatch_RestoreAll();
  pollServer();
  DataWatch_ArmAll();
  if (s_dbg.startPending && !Debug_IsPaused()) {
    s_dbg.startPending = false;
    // The first room is entered here unless the game is in script-object mode.
    if (g_DebuggerServices.endWait != nullptr) g_DebuggerServices.endWait(!ask(g_DebuggerServices.scriptObjectMode));
    if (g_DebuggerServices.setPaused != nullptr) g_DebuggerServices.setPaused(false);
  }
  if (s_dbg.pingSocket >= 0) Debug_PingIDE();
  if (Debug_IsPaused()) trackMouse();
  if (!Debug_IsPaused()) recordFrameSample();
  // Deleting the server waits until the poll above has returned, because the quit command can
  // arrive inside that poll. It also waits for the client to be gone.
  if (!s_dbg.connected && s_dbg.quitRequested) killServer();
}

// Keeps the link, the window messages and the mouse alive while no game step runs. Resuming
// happens from inside pollServer, when a command or a lost client clears the paused flag.
int Debug_PausedLoop() {
  if (g_DebuggerServices.setPaused != nullptr) g_DebuggerServices.setPaused(true);
  for (;;) {
    trackMouse();
    s_dbg.lastService = Timing_Now();
    if (g_DebuggerServices.pumpMessages != nullptr) g_DebuggerServices.pumpMessages();
    pollServer();
    // Tested before the resume check, so a step request wins if both came in one poll. The request
    // stays set for the caller to use.
    if (s_dbg.step.kind >= 0) return 1;
    if (!Debug_IsPaused() || ask(g_DebuggerServices.quitRequested) || s_dbg.server == nullptr) return 0;
  }
}

// Stores the text for Debug_WritePendingText to hand out while the paused loop polls. A newer
// error replaces text not yet sent. The profiler stays suspended until Debug_SetPaused(false) or
// Debug_StopModalService.
void Debug_ErrorPause(const char* text) {
  s_dbg.pendingText = text != nullptr ? text : "";
  s_dbg.hasPendingText = true;
  g_Profiler.SetSuspended(true);
  Debug_PausedLoop();
}

void Debug_SetPaused(bool paused) {
  g_Profiler.SetSuspended(paused);
  if (g_DebuggerServices.setPaused != nullptr) g_DebuggerServices.setPaused(paused);
  // Forgets where the last step began but leaves kind and depth alone, since Debug_PausedLoop
  // still has to see a requested kind.
  s_dbg.step.line = -1;
  s_dbg.step.source = nullptr;
  if (!paused && g_DebuggerServices.bringWindowToFront != nullptr) g_DebuggerServices.bringWindowToFront();
}

void Debug_SetConnected(bool connected) {
  s_dbg.connected = connected;
  Net_Log(connected ? "Debugger connected\n" : "Debugger disconnected\n");
  if (connected) return;
  // The client may have turned the frame limit off or the profiler on, so both go back to normal
  // once nobody is there to do it.
  if (g_DebuggerServices.setFrameLimiting != nullptr) g_DebuggerServices.setFrameLimiting(true);
  g_Profiler.SetEnabled(false);
}

// Order matters: watches are restored before they are forgotten, and cleared before the condition
// blobs their words refer to. The step is reset before resuming, so a waiting Debug_PausedLoop
// returns 0 rather than 1.
void Debug_ClientLost() {
  DataWatch_RestoreAll();
  DataWatch_Clear();
  Debug_BreakpointBlobsClear();
  Debug_SetConnected(false);
  s_dbg.step = DebugStepRequest{};
  Debug_SetPaused(false);
}

void Debug_StartModalService() {
  g_Profiler.SetSuspended(true);
  if (s_dbg.modal != nullptr || s_dbg.server == nullptr) return;
  s_dbg.modal = new Thread();
  // When the thread does not start, the pointer goes back to null, so a later call can try again
  // and Debug_StopModalService has nothing to stop.
  if (!s_dbg.modal->Start(modalService, nullptr, 1)) {
    delete s_dbg.modal;
    s_dbg.modal = nullptr;
  }
}

void Debug_StopModalService() {
  g_Profiler.SetSuspended(false);
  if (s_dbg.modal == nullptr) return;
  // Stop has to precede the delete, because modalService keeps using the Thread object in its
  // loop.
  s_dbg.modal->Stop();
  delete s_dbg.modal;
  s_dbg.modal = nullptr;
}

void Debug_AddTag(uint32_t kind, const char* format, ...) {
  // Nobody would ever read them without a server.
  if (s_dbg.server == nullptr) return;
  // The cap also keeps the count within the u16 that Debug_WriteTags sends. The warning is logged
  // once, until freeTags resets it with the queue.
  if (s_dbg.tags.size() >= kMaxTags) {
    if (!s_dbg.tagsWarned) {
      Net_Log("Tag name array exceeds max length of %i per frame (reduce calls to debug_event)\n", int(kMaxTags));
      s_dbg.tagsWarned = true;
    }
    return;
  }
  if (s_dbg.tags.capacity() < 64) s_dbg.tags.reserve(64);
  char text[512];
  va_list args;
  va_start(args, format);
  // Longer text is cut to 511 characters plus the terminator.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  s_dbg.tags.push_back(Tag{kind, text});
}

void Debug_CaptureOutput(const char* text) {
  if (text == nullptr) return;
  std::lock_guard<std::mutex> hold(s_captureLock);
  if (s_dbg.capture == nullptr) {
    s_dbg.capture = static_cast<char*>(std::calloc(kCaptureBytes, 1));
    if (s_dbg.capture == nullptr) return;
  }
  const size_t n = std::strlen(text);
  // Text that would not fit is dropped whole, never cut.
  if (size_t(s_dbg.captureLength) + n >= size_t(kCaptureBytes - 1)) return;
  std::memcpy(s_dbg.capture + s_dbg.captureLength, text, n + 1);
  s_dbg.captureLength += int32_t(n);
}

void DebuggerCreateIPSocket() {
  if (s_dbg.pingAddress.empty() || s_dbg.pingSocket >= 0) return;
  Net_Log("DebuggerCreateIPSocket\n");
  s_dbg.pingSocket = Network_CreateSocket(1);
}

void DebuggerDestroyIPSocket() {
  if (s_dbg.pingSocket < 0) return;
  Net_Log("DebuggerDestroyIPSocket %d\n", s_dbg.pingSocket);
  Network_Destroy(s_dbg.pingSocket);
  s_dbg.pingSocket = -1;
}

void Debug_PingIDE() {
  const int64_t now = Timing_Now();
  if (now - s_dbg.lastPing <= kPingIntervalUs) return;
  // Stamped before the slot is looked up, so a missing socket is also retried, and logged, only
  // after the half-second interval.
  s_dbg.lastPing = now;
  Net_Log("PingIP %s Port:%d\n", s_dbg.pingAddress.c_str(), s_dbg.pingPort);
  SocketSlot* slot = Network_Slot(s_dbg.pingSocket);
  if (slot == nullptr || slot->used == 0 || slot->socket == nullptr) return;
  // The ping goes out without its terminator, as 8 bytes.
  const int32_t sent = slot->socket->SendUdp(s_dbg.pingAddress.c_str(), s_dbg.pingPort, kPingText,
                                             int32_t(sizeof kPingText - 1), true);
  Net_Log("---sent= %d\n", sent);
}

void Debug_TrackMouseInstance() { trackMouse(); }
void Debug_InitRemoteInterface() {}

// Returns the bytes sent, which can be fewer than size when time runs out, or -1 if an error
// struck before anything went out. Callers have to compare the result with size.
int32_t Debug_SendBytes(qbSocket* link, const void* data, int32_t size) {
  if (link == nullptr) return -1;
  // The link's socket does not block: a reply larger than the socket's
  // buffer (the game structure) goes out as room appears, for a bounded time.
  const auto* bytes = static_cast<const uint8_t*>(data);
  int32_t sent = 0;
  // One deadline of 5 seconds covers the whole call, but it is checked only when a write makes no
  // progress.
  const int64_t giveUp = Timing_Now() + kSendTimeoutUs;
  while (sent < size) {
    const int32_t n = link->Write(bytes + sent, size - sent);
    if (n > 0) {
      sent += n;
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return sent > 0 ? sent : -1;
    if (Timing_Now() > giveUp || link->m_handle < 0) break;
    // Waits up to 10 ms for room instead of spinning on the full socket.
    pollfd p{link->m_handle, POLLOUT, 0};
    poll(&p, 1, 10);
  }
  return sent;
}

void Debug_WriteTags(IBuffer* reply) {
  Debug_WriteU16(reply, uint16_t(s_dbg.tags.size()));
  for (const Tag& t : s_dbg.tags) {
    Debug_WriteU16(reply, uint16_t(t.kind));
    // The length counts the terminator, so "ab" is sent as 3 followed by three bytes.
    const uint32_t n = uint32_t(t.text.size()) + 1;
    Debug_WriteU32(reply, n);
    writeBytes(reply, t.text.c_str(), int32_t(n));
  }
  freeTags();
}

void Debug_WriteFrameSamples(IBuffer* reply) {
  if (ask(g_DebuggerServices.layerFormat)) {
    Debug_WriteU32(reply, uint32_t(s_dbg.sampleCount));
    for (int32_t i = 0; i < s_dbg.sampleCount; ++i) Debug_WriteF32(reply, s_dbg.samples[i]);
    Debug_WriteU32(reply, uint32_t(ask(g_DebuggerServices.fps)));
    s_dbg.sampleCount = 0;
  } else {
    // Sends the average with its fraction cut off: 179.8 over 3 frames gives 59. With no frames
    // since the last reply it sends 0 and avoids dividing by zero.
    Debug_WriteU32(reply, s_dbg.fpsCount > 0 ? uint32_t(int32_t(s_dbg.fpsTotal / s_dbg.fpsCount)) : 0u);
    s_dbg.fpsTotal = 0;
    s_dbg.fpsCount = 0;
  }
}

void Debug_WriteCapturedOutputText(IBuffer* reply) {
  std::lock_guard<std::mutex> hold(s_captureLock);
  if (s_dbg.capture == nullptr) {
    Debug_WriteString(reply, "");
    return;
  }
  Debug_WriteU32(reply, uint32_t(s_dbg.captureLength) + 1);
  writeBytes(reply, s_dbg.capture, s_dbg.captureLength + 1);
  // The buffer is emptied under the same lock as the write, so no line printed in between is lost.
  s_dbg.captureLength = 0;
  s_dbg.capture[0] = '\0';
}

void Debug_WritePendingText(IBuffer* reply) {
  Debug_WriteString(reply, s_dbg.hasPendingText ? s_dbg.pendingText.c_str() : "");
  s_dbg.pendingText.clear();
  s_dbg.hasPendingText = false;
}

uint64_t Debug_OwnBufferBytes(qbSocket* link) {
  // Counts the full capture size once allocated, however little text it holds.
  uint64_t own = s_dbg.capture != nullptr ? kCaptureBytes : 0;
  if (s_dbg.server != nullptr && s_dbg.server->m_server != nullptr) own += uint64_t(s_dbg.server->m_server->m_receiveSize);
  if (link != nullptr && link->m_commandBuffer != nullptr) own += uint64_t(link->m_commandBuffer->m_Size);
  return own;
}
