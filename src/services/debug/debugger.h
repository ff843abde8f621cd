// The remote debugger link: one TCP server (a qbServer whose listener carries
// the debugger-link flag) that accepts one IDE, answers its command packets,
// pauses and resumes the game, reports run-time errors instead of the error
// dialog, queues log lines (tags) and console output for the status reply,
// and announces the game to the IDE with a UDP ping until the IDE connects.
//
// Main thread, except the modal service thread, which polls the server while
// a modal dialog blocks the main thread (the two never poll at once).
#pragma once
#include <cstdint>

class qbSocket;
class qbServer;
class IBuffer;

// What the debugger asks of the runner core; the runner installs every entry.
struct DebuggerServices {
  bool (*layerFormat)();
  bool (*scriptObjectMode)();
  // The runner core's paused-by-debugger flag (the frame loop skips the step
  // while it is set).
  bool (*paused)();
  void (*setPaused)(bool paused);
  // Ends the runner's wait for the debugger; enterFirstRoom starts the first
  // room too (not in script-object mode, whose scripts run first).
  void (*endWait)(bool enterFirstRoom);
  double (*fpsReal)();
  int32_t (*fps)();
  void (*setFrameLimiting)(bool on);
  void (*restartGame)();  // the room request of game_restart
  void (*bringWindowToFront)();
  void (*pumpMessages)();
  bool (*quitRequested)();  // the run state's quit flag (window closed)
  bool (*gameRunning)();
  // The left mouse button's state, and the id of the first active instance
  // whose shape holds the mouse's room position (-1 for none).
  bool (*mouseLeftDown)();
  int32_t (*instanceAtMouse)();
  // The debug-information file as read at start-up, or null.
  const uint8_t* (*debugFile)(uint32_t* size);
  // Instance names of the debug-information file's INST table: entry i, or
  // null when there is none.
  const char* (*debugInstanceName)(int32_t index);
};
extern DebuggerServices g_DebuggerServices;

// The debugger's server and its one client at most.
class DbgServer {
 public:
  DbgServer();
  ~DbgServer();
  DbgServer(const DbgServer&) = delete;
  DbgServer& operator=(const DbgServer&) = delete;
  // Up to five ports from the debugger port on: true when one opened.
  bool Open();
  qbServer* m_server;
};

// Start-up: opens the server on `port` (or the next four) and starts the
// wait; false (nothing left open) when no port could be opened.
bool Debug_ServerStart(uint32_t port);
// Where the server listens: "127.0.0.1" unless options.ini's debugIP names a
// host, and then only that host may connect. The ping goes to pingAddress
// and pingPort when pingAddress is not null.
void Debug_SetAddresses(const char* pingAddress, int32_t pingPort);
bool Debug_ServerRunning();
int32_t Debug_Port();
// True while the server waits for the debugger to let the game run.
bool Debug_StartPending();

void Debug_Update();
// 1 when a step was requested, 0 when the game resumed or the window closed.
int Debug_PausedLoop();
// A run-time error while connected: the text goes to the debugger and the
// game waits in the paused loop until it is resumed.
void Debug_ErrorPause(const char* text);
void Debug_StartModalService();
void Debug_StopModalService();
bool Debug_IsConnected();
void Debug_SetConnected(bool connected);
void Debug_SetPaused(bool paused);
bool Debug_IsPaused();
// The connected client went away: breakpoints cleared, disconnected, resumed.
void Debug_ClientLost();
int64_t Debug_LastServiceTime();

void Debug_AddTag(uint32_t kind, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Debug_CaptureOutput(const char* text);
void DebuggerCreateIPSocket();
void DebuggerDestroyIPSocket();
void Debug_PingIDE();
void Debug_TrackMouseInstance();
void Debug_InitRemoteInterface();
int32_t Debug_SendBytes(qbSocket* link, const void* data, int32_t size);

// What the commands and the status reply share with the state above.
struct DebugStepRequest {
  int32_t kind = -1;  // -1 none, 0 into, 1 over, 2 out
  int32_t line = -1;
  const char* source = nullptr;  // the source text of the code stepped from
  int32_t depth = 0;
};
DebugStepRequest& Debug_StepState();
// Source line of a frame's current instruction, -1 without a line table.
struct VMFrame;
int Debug_CurrentLine(const VMFrame* frame);
void Debug_RequestQuit();
void Debug_SetBreakpointsReceived();
int32_t Debug_InstanceUnderMouse();
// Writes and empties the queued tags (u16 count, then u16 kind and a string
// each), the frame samples and the captured output, for the status reply.
void Debug_WriteTags(IBuffer* reply);
void Debug_WriteFrameSamples(IBuffer* reply);
void Debug_WriteCapturedOutputText(IBuffer* reply);
// Bytes the debugger itself holds (the receive, reply and capture buffers),
// taken off the heap figure of the status reply.
uint64_t Debug_OwnBufferBytes(qbSocket* link);
// The pending error text (written as a string, then cleared).
void Debug_WritePendingText(IBuffer* reply);

// The dispatch of one command packet from the debugger client (the server's
// reader cut it from the stream by its size word, 16 bytes at least).
void ProcessDebugPacket(qbSocket* link, IBuffer* commandBuffer, const uint8_t* packet, int32_t size);
// Condition blobs of breakpoints: the data watch's word A is the handle,
// word B the length. Null for an unknown handle.
const uint8_t* Debug_BreakpointBlob(uint32_t handle, uint32_t* length);
void Debug_BreakpointBlobsClear();

// Serialisers (typed little-endian writes at the reply's position).
void Debug_WriteU8(IBuffer* reply, uint8_t v);
void Debug_WriteU16(IBuffer* reply, uint16_t v);
void Debug_WriteU32(IBuffer* reply, uint32_t v);
void Debug_WriteU64(IBuffer* reply, uint64_t v);
void Debug_WriteF32(IBuffer* reply, float v);
void Debug_WriteF64(IBuffer* reply, double v);
// Overwrites the u32 at offset (a patched count or size) without moving.
void Debug_PatchU32(IBuffer* reply, int32_t offset, uint32_t v);
void Debug_WriteString(IBuffer* reply, const char* text);
void Debug_WriteBytesPadded(IBuffer* reply, const uint8_t* bytes, uint32_t n);
struct RValue;
void Debug_WriteRValue(const RValue* value, IBuffer* reply);
bool Debug_MarkIdSent(int32_t index);
void Debug_SendGameStructure(qbSocket* link, IBuffer* reply);
void Debug_SendQBDebug(qbSocket* link, IBuffer* reply);
// Sends what was written into the reply since its start with its size word
// at offset 4 patched.
void Debug_SendReply(qbSocket* link, IBuffer* reply);
