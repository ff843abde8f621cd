// The profiler: a call tree of built-in calls (kind 0, the built-in row),
// code entries (kind 1, the code index) and internal markers (kind 6, ids
// 0-26) with calls and microseconds per distinct call path; per-frame totals
// and samples for the remote debugger; and a flattened text dump written at
// game end and every n seconds of frames. One object for the process
// (g_Profiler); every call comes from the main thread, except SetSuspended,
// which the debugger's service thread may call.
#pragma once
#include <cstdint>

class IBuffer;

// What the profiler asks of the runner core; null entries answer false, ""
// and 0.
struct ProfilerServices {
  bool (*layerFormat)();          // the game data's layer-format flag
  const char* (*gameFilePath)();  // the game data file's path, for the dump
  int (*osType)();                // Platform_GetOSType (0 on this platform)
};
extern ProfilerServices g_ProfilerServices;

// The name of a marker id (0-26), null for any other id.
const char* Profiler_MarkerName(int32_t id);
// The marker id of a name, -1 when it names no marker.
int32_t Profiler_MarkerId(const char* name);
// The name of a Platform_GetOSType value, "?" outside 0-18.
const char* Profiler_PlatformName(int32_t osType);

struct ProfilerNode {
  uint32_t key;          // kind << 28 | id (28 bits)
  uint32_t spare;
  uint64_t calls;        // completed calls
  uint64_t time;         // microseconds, the profiler's own time excluded
  int32_t firstChild;    // node index, -1 none
  int32_t nextSibling;   // node index, -1 none
  int32_t frameTime;     // microseconds in the current frame, reset at each sample
  int32_t spare2;
};

struct ProfilerStackEntry {
  int32_t kind;
  int32_t id;
  int32_t node;
  int32_t spare;
  int64_t start;  // the clock minus the accumulated own time at push
};

class CProfiler {
 public:
  using ClockFn = int64_t (*)();
  CProfiler();
  ~CProfiler();  // frees nothing: Free does
  CProfiler(const CProfiler&) = delete;
  CProfiler& operator=(const CProfiler&) = delete;

  // dumpFile null or "": no dump (samples are kept unless the game is of
  // the layer format; profiling waits for the debugger). A name without a
  // folder is resolved in the save area. intervalSeconds above 0 rewrites
  // the dump every that many seconds of frames.
  void Init(const char* dumpFile, int32_t intervalSeconds);
  void BeginFrame();
  void Push(int32_t kind, int32_t id);
  // An empty stack (profiling switched on between a push and its pop, a
  // path that left early) does nothing.
  void Pop();
  void BeginStep();
  void EndStep();
  void EndFrame();
  void SetEnabled(bool on);
  void SetSuspended(bool on);
  void Reset();
  // The debugger's payload (s32 frame count, f32 totals in ms, the node
  // records, the samples) written with the buffer's typed writes; then Reset.
  // Inside a frame or before any profiled frame: a single s32 0.
  void WriteDebuggerData(IBuffer* buffer);
  void DumpIfRequested();
  void Free();

  // The clock (microseconds); Timing_Now unless a test replaces it.
  void SetClock(ClockFn clock) { m_clock = clock; }
  // The own time of the previous profiled frame (the frame loop subtracts it).
  int64_t PreviousOwnTimeUs() const { return m_previousOwnTime; }

  bool Enabled() const { return m_enabled; }
  bool Requested() const { return m_requested; }
  bool KeepSamples() const { return m_keepSamples; }
  const char* DumpFile() const { return m_dumpFile; }
  int32_t FrameCount() const { return m_frameCount; }
  int64_t TotalFrameTime() const { return m_totalFrameTime; }
  int64_t TotalStepTime() const { return m_totalStepTime; }
  int64_t TotalBetweenFrames() const { return m_totalBetweenFrames; }
  int32_t NodeCount() const { return m_nodeCount; }
  const ProfilerNode& Node(int32_t index) const { return m_nodes[index]; }
  int32_t StackDepth() const { return m_stackCount; }
  const int32_t* Samples() const { return m_samples; }
  int32_t SampleCount() const { return m_sampleCount; }
  int32_t SampleCapacity() const { return m_sampleCapacity; }

 private:
  int64_t now() const { return m_clock(); }
  int32_t findOrAddChild(int32_t kind, int32_t id);
  [[gnu::noinline]] int32_t addChild(uint32_t key, int32_t lastSibling);
  void addRoot();
  void appendSample(int32_t frameTime);
  void writeDump();
  void collectCodeNames();
  const char* nameOf(uint32_t key) const;

  ClockFn m_clock;
  int64_t m_ownTime = 0;
  int64_t m_previousOwnTime = 0;
  ProfilerStackEntry* m_stack = nullptr;
  int32_t m_stackCount = 0, m_stackCapacity = 0;
  ProfilerNode* m_nodes = nullptr;
  int32_t m_nodeCount = 0, m_nodeCapacity = 0;
  int32_t m_current = 0;
  bool m_enabled = false;
  bool m_requested = false;
  bool m_suspended = false;
  bool m_insideFrame = false;
  bool m_keepSamples = false;
  bool m_dumpRequested = false;
  char* m_dumpFile = nullptr;
  bool m_dumpInSaveArea = false;  // resolved in the save area, whose folder may be missing
  bool m_lastDumpSet = false;
  int64_t m_lastDumpTime = 0;
  int32_t m_interval = 0;
  char** m_codeNames = nullptr;  // by code index; the texts belong to the code entries
  int32_t m_codeNameCount = 0;
  int32_t m_frameCount = 0;
  int64_t m_frameStart = 0;
  int64_t m_totalFrameTime = 0;
  int64_t m_totalBetweenFrames = 0;
  int64_t m_totalStepTime = 0;
  int64_t m_stepStart = 0;
  int64_t m_stepDuration = 0;
  int32_t m_builtinCount = 0;
  int32_t m_codeCount = 0;
  int32_t* m_samples = nullptr;
  int32_t m_sampleCapacity = 0, m_sampleCount = 0;
};

extern CProfiler g_Profiler;

// Installs the profiler into the interpreter's code and built-in hooks;
// the runner core installs the rest.
void Profiler_InstallCodeHooks();
