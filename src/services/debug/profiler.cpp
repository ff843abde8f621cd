/*
 * Builds a call tree from pushes and pops and reports it either as a binary payload for a debugger
 * or as a text table. A frame runs from BeginFrame through nested Push and Pop calls to EndFrame,
 * with BeginStep and EndStep around the step inside it; Init must come first because it allocates
 * the arrays. m_current follows the top of the stack, and m_ownTime gathers the cost of pushing so
 * that it can be taken out of the measured times. g_ProfilerActive is raised only in BeginFrame,
 * so profiling starts at a frame boundary but stops at once.
 */
#include "services/debug/profiler.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/file_sandbox.h"
#include "base/mem_alloc.h"
#include "base/timing.h"
#include "data/buffer.h"
#include "vm/code.h"
#include "vm/code_execute.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"

ProfilerServices g_ProfilerServices;
CProfiler g_Profiler;

namespace {

constexpr int32_t kMarkerKind = 6;
// Must stay equal to the position of "DoAStep" in kMarkerNames, since BeginStep pushes this number
// and the dump looks the name up by it.
constexpr int32_t kStepMarker = 21;  // "DoAStep"
constexpr int32_t kStackStart = 10, kStackGrowth = 10;
constexpr int32_t kNodeStart = 128;
// Counted in 32-bit words, not in frames: a frame takes three words plus three for each node.
constexpr int32_t kSampleStart = 32768;
// A dump line holds at most this many characters before its line feed.
constexpr size_t kDumpLineChars = 1022;

// The position in this table is the marker id, so a name inserted in the middle renumbers all
// those after it.
const char* const kMarkerNames[] = {
    "HandleCollision",  "Collision_Instance", "Compute_BoundingBox", "PreciseCollision",
    "HandleStep",       "HandleInstanceMovement", "PhysicsWorldUpdate", "UpdateActiveLists",
    "HandleAlarm",      "HandleMouse",        "HandleOther",         "ParticleSystem_UpdateAll",
    "DrawRoom",         "DrawTheRoom",        "GraphicsFlush",       "SpriteDraw",
    "SpriteDrawSimple", "SoundTick",          "ProcessMessages",     "Mainloop_Process",
    "RoomSpeedSync",    "DoAStep",            "RoundTrip",           "ProfileCode",
    "TickDebugger",     "Start_Frame",        "End_Frame"};
constexpr int32_t kMarkerCount = int32_t(sizeof(kMarkerNames) / sizeof(kMarkerNames[0]));

// Indexed directly by the osType value: 0 gives "Win32" and 6 gives "Linux". The order is
// therefore fixed.
const char* const kPlatformNames[] = {"Win32",  "MacOSX", "PSP",      "iOS",          "Android",
                                      "Symbian", "Linux", "WindowsPhone", "Tizen",    "Windows8Native",
                                      "WiiU",   "3DS",    "PSVita",   "BB10",         "PS4",
                                      "XboxOne", "PS3",   "Xbox360",  "Windows UWP"};
constexpr int32_t kPlatformCount = int32_t(sizeof(kPlatformNames) / sizeof(kPlatformNames[0]));

// Packs both numbers so that siblings compare with one integer test. Kind 6 with id 21 gives
// 0x60000015; id bits above the low 28 are dropped so they cannot spill into the kind.
uint32_t keyOf(int32_t kind, int32_t id) { return uint32_t(kind) << 28 | (uint32_t(id) & 0x0FFFFFFFu); }
int32_t kindOf(uint32_t key) { return int32_t(key >> 28); }
int32_t idOf(uint32_t key) { return int32_t(key & 0x0FFFFFFFu); }

// Grows *block (count elements of elementSize) to newCapacity elements.
template <typename T>
void growTo(T** block, int32_t newCapacity) {
  *block = static_cast<T*>(MemRealloc(*block, uint32_t(newCapacity) * uint32_t(sizeof(T)), __FILE__, __LINE__));
}

// Every value passes through a double, which holds any 32-bit integer exactly, so counts and keys
// arrive unrounded.
void writeTyped(IBuffer* buffer, int32_t type, double value) {
  RValue v;
  RValue_SetReal(&v, value);
  buffer->Write(type, &v);
}

// One dump line: formatted into at most kDumpLineChars characters (a longer
// text is cut there) and ended with a line feed.
void dumpLine(FILE* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
void dumpLine(FILE* file, const char* format, ...) {
  char line[kDumpLineChars + 1];
  va_list args;
  va_start(args, format);
  // vsnprintf counts the terminator in the size it is given, which is why the array has one
  // character more than the line limit.
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::fputs(line, file);
  std::fputc('\n', file);
}

bool hasFolder(const char* name) { return std::strchr(name, '/') != nullptr || std::strchr(name, '\\') != nullptr; }

// The caller owns the copy. It comes from MemAlloc because Free hands m_dumpFile to MemFree.
char* copyText(const char* text) {
  size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(MemAlloc(uint32_t(n), __FILE__, __LINE__, false));
  std::memcpy(copy, text, n);
  return copy;
}

}  // namespace

const char* Profiler_MarkerName(int32_t id) { return id >= 0 && id < kMarkerCount ? kMarkerNames[id] : nullptr; }

int32_t Profiler_MarkerId(const char* name) {
  for (int32_t i = 0; name != nullptr && i < kMarkerCount; ++i) {
    if (std::strcmp(kMarkerNames[i], name) == 0) return i;
  }
  return -1;
}

const char* Profiler_PlatformName(int32_t osType) {
  return osType >= 0 && osType < kPlatformCount ? kPlatformNames[osType] : "?";
}

CProfiler::CProfiler() : m_clock(Timing_Now) {}

// The runner frees the profiler at shutdown; at process exit the allocator
// may be gone already.
CProfiler::~CProfiler() = default;

// Node 0 stands for the frame itself and is known by its index, not its key: key 0 is also what
// built-in 0 gets. Older nodes are dropped just by restarting the count, so indices held from
// before are void afterwards.
void CProfiler::addRoot() {
  m_nodeCount = 0;
  m_nodes[m_nodeCount++] = ProfilerNode{0, 0, 0, 0, -1, -1, 0, 0};
  m_current = 0;
}

void CProfiler::Init(const char* dumpFile, int32_t intervalSeconds) {
  // Releases what an earlier Init allocated and leaves the array pointers null, so the growTo
  // calls below do not carry an old block over.
  Free();
  bool named = dumpFile != nullptr && dumpFile[0] != '\0';
  bool layerFormat = g_ProfilerServices.layerFormat != nullptr && g_ProfilerServices.layerFormat();
  m_dumpRequested = named;
  m_enabled = true;
  // Samples pile up until WriteDebuggerData takes them, so they are kept only when no dump is
  // named and the layer-format flag is off.
  m_keepSamples = !named && !layerFormat;
  m_suspended = m_insideFrame = false;
  m_ownTime = m_previousOwnTime = 0;
  m_frameCount = 0;
  m_frameStart = m_totalFrameTime = m_totalBetweenFrames = m_totalStepTime = 0;
  m_stepStart = m_stepDuration = 0;
  m_lastDumpSet = false;
  m_lastDumpTime = 0;
  m_interval = intervalSeconds;
  m_stackCapacity = kStackStart;
  m_stackCount = 0;
  growTo(&m_stack, m_stackCapacity);
  m_nodeCapacity = kNodeStart;
  growTo(&m_nodes, m_nodeCapacity);
  m_builtinCount = Function_Count();
  m_codeCount = Code_EntryCount();
  // Without a dump file, frames go unmeasured until SetEnabled(true); a named dump sets this
  // further down.
  m_requested = false;
  g_ProfilerActive = false;
  addRoot();
  m_sampleCount = 0;
  if (m_keepSamples) {
    m_sampleCapacity = kSampleStart;
    growTo(&m_samples, m_sampleCapacity);
  }
  if (named) {
    m_requested = true;
    std::string path = hasFolder(dumpFile) ? std::string(dumpFile) : LoadSave_ResolveSavePath(dumpFile);
    // A name the save area refuses stays as given: opening it then fails
    // with the dump's own message.
    m_dumpFile = copyText(path.empty() ? dumpFile : path.c_str());
    m_dumpInSaveArea = !hasFolder(dumpFile) && !path.empty();
  }
}

void CProfiler::BeginFrame() {
  if (!m_requested || m_suspended) {
    g_ProfilerActive = false;
    // Zero marks that there is no previous frame, so the time spent switched off is not added to
    // the between-frames total at the next start.
    m_frameStart = 0;
    return;
  }
  g_ProfilerActive = true;
  m_insideFrame = true;
  m_previousOwnTime = m_ownTime;
  m_ownTime = 0;
  // Entries left over from a frame that was cut short are thrown away, so each measured frame
  // starts at the root.
  m_stackCount = 0;
  m_current = 0;
  int64_t t = now();
  // Measured from start to start, so the total includes the frames themselves: starts at 1000 and
  // 17000 add 16000.
  if (m_frameStart != 0) m_totalBetweenFrames += t - m_frameStart;
  m_frameStart = t;
}

// The lookup runs on every push and stays inline there; adding a node is the
// rare case and stays out of line.
inline int32_t CProfiler::findOrAddChild(int32_t kind, int32_t id) {
  uint32_t key = keyOf(kind, id);
  int32_t last = -1;
  // Children stay in the order they were first seen. The last one visited is remembered so that
  // addChild can link the new node without a second walk.
  for (int32_t i = m_nodes[m_current].firstChild; i >= 0; i = m_nodes[i].nextSibling) {
    if (m_nodes[i].key == key) [[likely]]
      return i;
    last = i;
  }
  return addChild(key, last);
}

int32_t CProfiler::addChild(uint32_t key, int32_t lastSibling) {
  if (m_nodeCount == m_nodeCapacity) {
    m_nodeCapacity *= 2;
    // Growing may move the array, so nodes refer to each other by index, and no node pointer or
    // reference may be held across this call.
    growTo(&m_nodes, m_nodeCapacity);
  }
  int32_t index = m_nodeCount++;
  m_nodes[index] = ProfilerNode{key, 0, 0, 0, -1, -1, 0, 0};
  if (lastSibling < 0) {
    m_nodes[m_current].firstChild = index;
  } else {
    m_nodes[lastSibling].nextSibling = index;
  }
  return index;
}

void CProfiler::Push(int32_t kind, int32_t id) {
  // Covers a push before Init or after Free, when there is no tree. g_ProfilerActive is not tested
  // here.
  if (m_nodes == nullptr) [[unlikely]]
    return;
  int64_t t0 = now();
  m_current = findOrAddChild(kind, id);
  if (m_stackCount == m_stackCapacity) {
    m_stackCapacity += kStackGrowth;
    growTo(&m_stack, m_stackCapacity);
  }
  ProfilerStackEntry& e = m_stack[m_stackCount++];
  e.kind = kind;
  e.id = id;
  e.node = m_current;
  e.spare = 0;
  int64_t t1 = now();
  m_ownTime += t1 - t0;
  // The start is stored on a clock with own time removed. With own time 10, t0 = 100 and t1 = 103,
  // own time becomes 13 and start 90. If a nested push then costs 4 and the pop comes at 150, the
  // elapsed time is 150 - 17 - 90 = 43, which is the 47 since t1 less the nested 4.
  e.start = t1 - m_ownTime;
}

void CProfiler::Pop() {
  // Reading below an empty stack would take whatever lies before it.
  if (m_stackCount <= 0) return;
  // The clock is read before any bookkeeping, so the work below is not charged to the call being
  // closed.
  uint32_t t = uint32_t(now());
  const ProfilerStackEntry& e = m_stack[--m_stackCount];
  ProfilerNode& node = m_nodes[e.node];
  node.calls += 1;
  // 32-bit arithmetic, as the samples carry 32-bit times.
  uint32_t elapsed = t - uint32_t(m_ownTime) - uint32_t(e.start);
  // Unsigned subtraction stays right when the low 32 bits wrap: a start of 4294967290 and a time
  // of 10 give 16. The time includes that of nested calls.
  node.time += elapsed;
  node.frameTime = int32_t(uint32_t(node.frameTime) + elapsed);
  // Back to the caller's node, or to the root when the stack is empty, so that the next push
  // becomes a sibling of this call.
  m_current = m_stackCount > 0 ? m_stack[m_stackCount - 1].node : 0;
}

void CProfiler::BeginStep() {
  // Taken before the marker is pushed; the push adds its cost to m_ownTime, which EndStep
  // subtracts again. Both calls must fall in the same frame, because BeginFrame sets m_ownTime
  // back to zero.
  m_stepStart = now() - m_ownTime;
  m_stepDuration = 0;
  Push(kMarkerKind, kStepMarker);
}

void CProfiler::EndStep() {
  Pop();
  m_stepDuration = now() - m_ownTime - m_stepStart;
  m_totalStepTime += m_stepDuration;
}

void CProfiler::appendSample(int32_t frameTime) {
  int32_t n = m_nodeCount;
  // One doubling is not always enough: with many nodes the record would
  // run past the end.
  int64_t needed = 3 * int64_t(n) + m_sampleCount + 3;
  if (m_sampleCapacity < needed) {
    while (m_sampleCapacity < needed) m_sampleCapacity *= 2;
    growTo(&m_samples, m_sampleCapacity);
  }
  int32_t* w = m_samples + m_sampleCount;
  *w++ = frameTime;
  *w++ = int32_t(m_stepDuration);
  *w++ = n;
  // With only the root there are no node records; a reader tells this from the node count of 1
  // just written.
  if (n > 1) {
    for (int32_t i = 0; i < n; ++i) {
      // Kind and id are packed in decimal here, so marker 21 becomes 600021. The links share one
      // word, sibling above and child below: child 2 without a sibling gives 0xFFFF0002. Clearing
      // frameTime makes the next record cover one frame only.
      ProfilerNode& node = m_nodes[i];
      *w++ = idOf(node.key) + kindOf(node.key) * 100000;
      *w++ = node.frameTime;
      node.frameTime = 0;
      *w++ = int32_t((uint32_t(node.nextSibling) << 16) | (uint32_t(node.firstChild) & 0xFFFFu));
    }
  }
  m_sampleCount = int32_t(w - m_samples);
}

void CProfiler::EndFrame() {
  // Cleared even when the frame is not being profiled, since WriteDebuggerData refuses to send
  // anything while it is set.
  m_insideFrame = false;
  if (!g_ProfilerActive) return;
  m_frameCount += 1;
  int64_t frameTime = now() - m_frameStart - m_ownTime;
  m_totalFrameTime += frameTime;
  if (m_keepSamples && m_samples != nullptr) appendSample(int32_t(frameTime));
  if (m_dumpRequested && m_interval > 0) {
    int64_t t = now();
    // The first profiled frame only starts the interval, so with 5 seconds the first dump comes at
    // the first frame end at least 5000000 microseconds later.
    if (!m_lastDumpSet) {
      m_lastDumpSet = true;
      m_lastDumpTime = t;
    }
    if (t - m_lastDumpTime >= int64_t(m_interval) * 1000000) {
      writeDump();
      m_lastDumpTime = t;
    }
  }
}

void CProfiler::SetEnabled(bool on) {
  m_requested = on;
  // Switching off in mid-frame makes EndFrame return early, so that frame is not added to the
  // count or the totals.
  if (!on) g_ProfilerActive = false;
}

void CProfiler::SetSuspended(bool on) {
  // Kept apart from m_requested, so lifting the suspension restores whatever SetEnabled or Init
  // had asked for.
  m_suspended = on;
  if (on) g_ProfilerActive = false;
}

void CProfiler::Reset() {
  m_frameCount = 0;
  m_totalFrameTime = m_totalBetweenFrames = m_totalStepTime = 0;
  // The stack goes with the tree because its entries hold node indices; pops still due for older
  // pushes then find it empty and do nothing.
  m_stackCount = 0;
  if (m_nodes != nullptr) addRoot();
}

void CProfiler::WriteDebuggerData(IBuffer* buffer) {
  if (m_insideFrame || m_frameCount < 1) {
    writeTyped(buffer, buffer_s32, 0);
    return;
  }
  writeTyped(buffer, buffer_s32, m_frameCount);
  // Totals are kept in microseconds and sent in milliseconds.
  writeTyped(buffer, buffer_f32, double(float(m_totalFrameTime) / 1000.0f));
  writeTyped(buffer, buffer_f32, double(float(m_totalStepTime) / 1000.0f));
  writeTyped(buffer, buffer_f32, double(float(m_totalBetweenFrames) / 1000.0f));
  writeTyped(buffer, buffer_s32, m_nodeCount);
  // As in the samples, a node count of 1 means that no node records follow.
  if (m_nodeCount > 1) {
    for (int32_t i = 0; i < m_nodeCount; ++i) {
      const ProfilerNode& node = m_nodes[i];
      writeTyped(buffer, buffer_u32, uint32_t(idOf(node.key) + kindOf(node.key) * 100000));
      writeTyped(buffer, buffer_u32, uint32_t(node.calls));
      writeTyped(buffer, buffer_u32, uint32_t(node.time));
      writeTyped(buffer, buffer_s32, node.firstChild);
      writeTyped(buffer, buffer_s32, node.nextSibling);
    }
  }
  if (m_keepSamples && m_samples != nullptr) {
    writeTyped(buffer, buffer_u32, 1);
    buffer->WriteBytes(m_samples, 4, m_sampleCount);
    // Reset leaves the samples alone, so they are emptied here once written; the capacity is kept
    // for the next ones.
    m_sampleCount = 0;
  } else {
    writeTyped(buffer, buffer_u32, 0);
  }
  Reset();
}

void CProfiler::collectCodeNames() {
  int32_t count = int32_t(g_CodeGame.codeCount);
  m_codeNameCount = count;
  // At least one slot is requested, so a game with no code entries does not ask for zero bytes.
  m_codeNames = static_cast<char**>(MemAlloc(uint32_t(count > 0 ? count : 1) * sizeof(char*), __FILE__, __LINE__, true));
  for (int32_t i = 0; i < count; ++i) {
    CodeRecordInfo info;
    // Only the pointer is stored, so Free releases the array but not the names, and the code
    // entries must outlive its use.
    if (Code_ReadRecord(i, &info) && info.name != nullptr) m_codeNames[i] = const_cast<char*>(info.name);
  }
}

const char* CProfiler::nameOf(uint32_t key) const {
  int32_t id = idOf(key);
  switch (kindOf(key)) {
    case 0: {
      // Only the upper bound needs a test, as idOf yields 28 bits and is never negative.
      if (id >= Function_Count()) return nullptr;
      const char* name = nullptr;
      BuiltinFunction handler = nullptr;
      int argCount = 0;
      Function_GetInfo(id, &name, &handler, &argCount);
      return name;
    }
    case 1:
      return id < m_codeNameCount ? m_codeNames[id] : nullptr;
    default:
      return nullptr;
  }
}

void CProfiler::writeDump() {
  g_OutputConsole->Output("Dumping profile data to %s\n", m_dumpFile);
  // The save area may not have been made yet; a path given with its folder
  // is used as it stands.
  if (m_dumpInSaveArea) File_EnsureDirectoryOf(m_dumpFile);
  // Mode "w" replaces the previous dump, so the file holds the totals gathered up to the latest
  // one.
  FILE* file = LoadSave_fopen(m_dumpFile, "w");
  if (file == nullptr) {
    g_OutputConsole->Output("...FAILED to open file\n");
    return;
  }
  if (m_codeNames == nullptr) collectCodeNames();

  struct Entry {
    uint32_t key;
    uint64_t calls;
    uint64_t time;
  };
  // Every node of a key merged into one entry: sorted by key, then summed.
  std::vector<Entry> nodes;
  nodes.reserve(size_t(m_nodeCount > 1 ? m_nodeCount - 1 : 0));
  // Starts at 1 to leave out the root, which is never popped and has no calls of its own.
  for (int32_t i = 1; i < m_nodeCount; ++i) nodes.push_back(Entry{m_nodes[i].key, m_nodes[i].calls, m_nodes[i].time});
  std::stable_sort(nodes.begin(), nodes.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  std::vector<Entry> entries;
  for (const Entry& e : nodes) {
    // Equal keys are neighbours after the sort, so looking at the last entry is enough. A function
    // reached by two paths, with 2 calls in 30 microseconds and 1 call in 50, becomes one entry of
    // 3 calls and 80.
    if (!entries.empty() && entries.back().key == e.key) {
      entries.back().calls += e.calls;
      entries.back().time += e.time;
    } else {
      entries.push_back(e);
    }
  }
  // Longest total time first; the stable sort leaves entries with equal times in key order.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.time > b.time; });

  const char* game = g_ProfilerServices.gameFilePath != nullptr ? g_ProfilerServices.gameFilePath() : nullptr;
  int os = g_ProfilerServices.osType != nullptr ? g_ProfilerServices.osType() : 0;
  float frames = float(m_frameCount);
  float totalMs = float(m_totalFrameTime) / 1000.0f;
  // The format has a line feed of its own besides the one dumpLine adds, which leaves an empty
  // line under the heading.
  dumpLine(file, "%s (%s)\n", game != nullptr ? game : "", Profiler_PlatformName(os));
  dumpLine(file, "%-30s %d", "Frame Count:", m_frameCount);
  dumpLine(file, "%-30s %d", "Frame total ms:", int32_t(totalMs));
  dumpLine(file, "%-30s %.2f", "Average frame time(ms):", double(totalMs / frames));
  dumpLine(file, "%-30s %.2f", "Average step time(ms):", double(float(m_totalStepTime) / 1000.0f / frames));
  dumpLine(file, "%s", "");
  dumpLine(file, "%-50s %-12s %-12s %s", "CALL", "MS/FRAME", "MS/CALL", "CALLS/FRAME");
  for (const Entry& e : entries) {
    char marker[80];
    const char* name;
    if (kindOf(e.key) == kMarkerKind) {
      const char* m = Profiler_MarkerName(idOf(e.key));
      // The brackets set markers apart from built-ins and code entries in the same column.
      std::snprintf(marker, sizeof marker, "[%s]", m != nullptr ? m : "<?>");
      name = marker;
    } else {
      name = nameOf(e.key);
      if (name == nullptr) name = "<?>";
    }
    float time = float(e.time), calls = float(e.calls);
    // The factor 0.001 turns microseconds into milliseconds. An entry of 80 microseconds and 4
    // calls over 2 frames prints 0.040 per frame, 0.020 per call and 2.000 calls per frame.
    dumpLine(file, "%-50s %-12.3f %-12.3f %.3f", name, double(time / frames * 0.001f), double(time / calls * 0.001f),
             double(calls / frames));
  }
  std::fclose(file);
}

void CProfiler::DumpIfRequested() {
  // Independent of m_requested, so the dump is still written after SetEnabled(false). It has to
  // run before Free, which discards the path and the tree.
  if (m_enabled && m_dumpRequested && m_dumpFile != nullptr) writeDump();
}

void CProfiler::Free() {
  // Makes a second call, or one before the first Init, do nothing.
  if (!m_enabled) return;
  m_enabled = false;
  m_requested = false;
  g_ProfilerActive = false;
  MemFree(m_stack);
  MemFree(m_nodes);
  MemFree(m_samples);
  MemFree(m_codeNames);
  MemFree(m_dumpFile);
  // The null pointers and zero counts are what make a late Push or Pop harmless and let Init
  // allocate afresh.
  m_stack = nullptr;
  m_nodes = nullptr;
  m_samples = nullptr;
  m_codeNames = nullptr;
  m_dumpFile = nullptr;
  m_stackCount = m_stackCapacity = m_nodeCount = m_nodeCapacity = 0;
  m_sampleCount = m_sampleCapacity = m_codeNameCount = 0;
  m_dumpRequested = m_keepSamples = m_dumpInSaveArea = false;
}

void Profiler_InstallCodeHooks() {
  // The hooks reach g_Profiler by name and hold no state, so they can be installed before Init and
  // stay in place across Free.
  g_CodeProfiler.push = [](int kind, int id) { g_Profiler.Push(kind, id); };
  g_CodeProfiler.pop = [] { g_Profiler.Pop(); };
}
