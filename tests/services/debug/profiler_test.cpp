#include "services/debug/profiler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "data/buffer.h"
#include "vm/code_execute.h"

namespace {

// The test clock: reads give s_now, then advance it by s_tick.
int64_t s_now = 0;
int64_t s_tick = 0;
int64_t testClock() {
  int64_t t = s_now;
  s_now += s_tick;
  return t;
}

uint32_t key(int32_t kind, int32_t id) { return uint32_t(kind) << 28 | uint32_t(id); }

class ProfilerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s_now = 1000;
    s_tick = 0;
    g_ProfilerServices = ProfilerServices{};
    p.SetClock(testClock);
  }
  void TearDown() override {
    p.Free();
    g_ProfilerServices = ProfilerServices{};
  }
  // Profiling on as the debugger switches it on (samples kept, no dump).
  void startForDebugger() {
    p.Init(nullptr, 0);
    p.SetEnabled(true);
  }
  // The frame of the scripted sequence: two code entries calling the same
  // built-in (twice under the first), then a step.
  void scriptedFrame() {
    p.BeginFrame();             // 1000
    p.Push(1, 5);               // 1000
    s_now = 1010;
    p.Push(0, 7);
    s_now = 1030;
    p.Pop();                    // 20
    p.Push(0, 7);
    s_now = 1035;
    p.Pop();                    // 5
    s_now = 1040;
    p.Pop();                    // 40
    p.Push(1, 6);
    p.Push(0, 7);
    s_now = 1050;
    p.Pop();                    // 10
    p.Pop();                    // 10
    p.BeginStep();
    s_now = 1060;
    p.EndStep();                // 10
    s_now = 1100;
    p.EndFrame();               // 100
  }

  CProfiler p;
};

struct ExpectedNode {
  uint32_t key;
  uint64_t calls, time;
  int32_t firstChild, nextSibling;
};
const ExpectedNode kScriptedTree[] = {
    {0, 0, 0, 1, -1},
    {key(1, 5), 1, 40, 2, 3},
    {key(0, 7), 2, 25, -1, -1},
    {key(1, 6), 1, 10, 4, 5},
    {key(0, 7), 1, 10, -1, -1},
    {key(6, 21), 1, 10, -1, -1},
};
// Per node: id + kind * 100000, frame time, (next << 16) | (first & 0xFFFF).
const int32_t kScriptedSample[] = {100, 10, 6,
                                   0,      0,  int32_t(0xFFFF0001u),
                                   100005, 40, (3 << 16) | 2,
                                   7,      25, -1,
                                   100006, 10, (5 << 16) | 4,
                                   7,      10, -1,
                                   600021, 10, -1};

TEST_F(ProfilerTest, BuildsTheCallTreeWithLinksCallsAndTimes) {
  startForDebugger();
  scriptedFrame();
  ASSERT_EQ(p.NodeCount(), 6);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const ProfilerNode& n = p.Node(i);
    EXPECT_EQ(n.key, kScriptedTree[i].key);
    EXPECT_EQ(n.calls, kScriptedTree[i].calls);
    EXPECT_EQ(n.time, kScriptedTree[i].time);
    EXPECT_EQ(n.firstChild, kScriptedTree[i].firstChild);
    EXPECT_EQ(n.nextSibling, kScriptedTree[i].nextSibling);
  }
  EXPECT_EQ(p.FrameCount(), 1);
  EXPECT_EQ(p.TotalFrameTime(), 100);
  EXPECT_EQ(p.TotalStepTime(), 10);
  EXPECT_TRUE(g_ProfilerActive);
}

TEST_F(ProfilerTest, SampleRecordCarriesFrameTimesAndPackedLinks) {
  startForDebugger();
  scriptedFrame();
  ASSERT_EQ(p.SampleCount(), int32_t(std::size(kScriptedSample)));
  for (size_t i = 0; i < std::size(kScriptedSample); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(p.Samples()[i], kScriptedSample[i]);
  }
  // The frame times were taken by the sample: a second frame with no calls
  // records zeros for every node.
  s_now = 1200;
  p.BeginFrame();
  s_now = 1230;
  p.EndFrame();
  ASSERT_EQ(p.SampleCount(), 2 * int32_t(std::size(kScriptedSample)));
  const int32_t* second = p.Samples() + std::size(kScriptedSample);
  EXPECT_EQ(second[0], 30);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(second[3 + 3 * i + 1], 0) << "node " << i;
  EXPECT_EQ(p.TotalBetweenFrames(), 200);
}

TEST_F(ProfilerTest, SubtractsItsOwnTimeFromParentsAndChildren) {
  // Every clock read costs 3 us: the parent's time must not include the
  // child's push.
  startForDebugger();
  p.BeginFrame();
  s_tick = 3;
  p.Push(1, 1);  // reads X, X+3: own 3, start X
  p.Push(0, 2);  // reads X+6, X+9: own 6, start X+3
  p.Pop();       // X+12 - 6 - (X+3) = 3
  p.Pop();       // X+15 - 6 - X = 9
  EXPECT_EQ(p.Node(1).time, 9u);
  EXPECT_EQ(p.Node(2).time, 3u);
  s_tick = 0;
  p.EndFrame();
  p.BeginFrame();
  EXPECT_EQ(p.PreviousOwnTimeUs(), 6);
}

TEST_F(ProfilerTest, PopOnAnEmptyStackDoesNothing) {
  startForDebugger();
  p.BeginFrame();
  p.Pop();
  p.Push(0, 3);
  s_now += 5;
  p.Pop();
  p.Pop();
  EXPECT_EQ(p.StackDepth(), 0);
  EXPECT_EQ(p.Node(0).calls, 0u);
  EXPECT_EQ(p.Node(1).calls, 1u);
  EXPECT_EQ(p.Node(1).time, 5u);
  // A push after the stray pops lands under the root again.
  p.Push(0, 4);
  p.Pop();
  EXPECT_EQ(p.Node(1).nextSibling, 2);
}

TEST_F(ProfilerTest, SuspendedFramesAreNotCountedOrSampled) {
  startForDebugger();
  scriptedFrame();
  int32_t samples = p.SampleCount();
  p.SetSuspended(true);
  EXPECT_FALSE(g_ProfilerActive);
  p.BeginFrame();
  p.EndFrame();
  EXPECT_EQ(p.FrameCount(), 1);
  EXPECT_EQ(p.SampleCount(), samples);
  p.SetSuspended(false);
  p.BeginFrame();
  EXPECT_TRUE(g_ProfilerActive);
  p.EndFrame();
  EXPECT_EQ(p.FrameCount(), 2);
  // Switched off, frames stop too.
  p.SetEnabled(false);
  EXPECT_FALSE(g_ProfilerActive);
  p.BeginFrame();
  p.EndFrame();
  EXPECT_EQ(p.FrameCount(), 2);
}

// The payload's reader: little-endian words read in order.
struct PayloadReader {
  const uint8_t* at;
  template <typename T>
  T next() {
    T v;
    std::memcpy(&v, at, sizeof v);
    at += sizeof v;
    return v;
  }
};

TEST_F(ProfilerTest, DebuggerPayloadHoldsTotalsNodesAndSamplesThenResets) {
  startForDebugger();
  scriptedFrame();
  Buffer_Standard buffer(4096, buffer_fixed, 1);
  p.WriteDebuggerData(&buffer);
  PayloadReader r{buffer.m_pData};
  EXPECT_EQ(r.next<int32_t>(), 1);
  EXPECT_FLOAT_EQ(r.next<float>(), 0.1f);   // frame time, ms
  EXPECT_FLOAT_EQ(r.next<float>(), 0.01f);  // step time
  EXPECT_FLOAT_EQ(r.next<float>(), 0.0f);   // between frame starts: one frame only
  ASSERT_EQ(r.next<int32_t>(), 6);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const ExpectedNode& e = kScriptedTree[i];
    EXPECT_EQ(r.next<uint32_t>(), (e.key & 0x0FFFFFFF) + (e.key >> 28) * 100000);
    EXPECT_EQ(r.next<uint32_t>(), e.calls);
    EXPECT_EQ(r.next<uint32_t>(), e.time);
    EXPECT_EQ(r.next<int32_t>(), e.firstChild);
    EXPECT_EQ(r.next<int32_t>(), e.nextSibling);
  }
  EXPECT_EQ(r.next<uint32_t>(), 1u);
  for (int32_t word : kScriptedSample) EXPECT_EQ(r.next<int32_t>(), word);
  EXPECT_EQ(buffer.m_Position, int32_t(r.at - buffer.m_pData));
  // Reset: only the root is left, samples and frames are gone.
  EXPECT_EQ(p.NodeCount(), 1);
  EXPECT_EQ(p.FrameCount(), 0);
  EXPECT_EQ(p.SampleCount(), 0);
  EXPECT_EQ(p.Node(0).firstChild, -1);
}

TEST_F(ProfilerTest, DebuggerPayloadEdgeCases) {
  startForDebugger();
  // No frame profiled yet: a single 0 and nothing reset.
  Buffer_Standard none(64, buffer_fixed, 1);
  p.WriteDebuggerData(&none);
  EXPECT_EQ(none.m_Position, 4);
  EXPECT_EQ(PayloadReader{none.m_pData}.next<int32_t>(), 0);

  // Inside a frame: the same single 0, and the frame goes on.
  p.BeginFrame();
  p.Push(0, 1);
  Buffer_Standard inside(64, buffer_fixed, 1);
  p.WriteDebuggerData(&inside);
  EXPECT_EQ(inside.m_Position, 4);
  EXPECT_EQ(p.NodeCount(), 2);
  p.Pop();
  p.EndFrame();

  // Only the root: the node count 1 and no node records.
  p.Reset();
  p.BeginFrame();
  p.EndFrame();
  Buffer_Standard root(256, buffer_fixed, 1);
  p.WriteDebuggerData(&root);
  PayloadReader r{root.m_pData};
  EXPECT_EQ(r.next<int32_t>(), 1);
  r.next<float>();
  r.next<float>();
  r.next<float>();
  EXPECT_EQ(r.next<int32_t>(), 1);
  EXPECT_EQ(r.next<uint32_t>(), 1u);
  // The samples: the first frame's record (two nodes), then the root-only
  // frame's: frame time, step time, node count 1 and no node words.
  for (int i = 0; i < 2; ++i) r.next<int32_t>();
  EXPECT_EQ(r.next<int32_t>(), 2);
  for (int i = 0; i < 6; ++i) r.next<int32_t>();
  r.next<int32_t>();
  r.next<int32_t>();
  EXPECT_EQ(r.next<int32_t>(), 1);
  EXPECT_EQ(root.m_Position, int32_t(r.at - root.m_pData));
}

TEST_F(ProfilerTest, SamplesAreKeptOnlyWithoutADumpFileOutsideLayerGames) {
  struct Case {
    const char* file;
    bool layerFormat;
    bool keep;
  };
  const Case cases[] = {{nullptr, false, true}, {"", false, true}, {nullptr, true, false}, {"/tmp/p.txt", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file ? c.file : "null");
    SCOPED_TRACE(c.layerFormat);
    static bool s_layer;
    s_layer = c.layerFormat;
    g_ProfilerServices.layerFormat = [] { return s_layer; };
    p.Init(c.file, 0);
    EXPECT_EQ(p.KeepSamples(), c.keep);
    // A dump file requests profiling at once; otherwise the debugger does.
    EXPECT_EQ(p.Requested(), c.file != nullptr && c.file[0] != '\0');
    p.SetEnabled(true);
    p.BeginFrame();
    p.EndFrame();
    EXPECT_EQ(p.SampleCount(), c.keep ? 3 : 0);
    p.Free();
  }
}

TEST_F(ProfilerTest, ManyDistinctNodesGrowTheSamplesToFit) {
  // 30,000 nodes need 90,006 words: more than one doubling of 32,768 gives.
  startForDebugger();
  p.BeginFrame();
  for (int32_t i = 0; i < 30000; ++i) {
    p.Push(0, i);
    p.Pop();
  }
  p.EndFrame();
  ASSERT_EQ(p.NodeCount(), 30001);
  ASSERT_EQ(p.SampleCount(), 3 + 3 * 30001);
  EXPECT_GE(p.SampleCapacity(), p.SampleCount());
  const int32_t* last = p.Samples() + 3 + 3 * 30000;
  EXPECT_EQ(last[0], 29999);
  EXPECT_EQ(last[2], -1);
}

std::vector<std::string> readLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(ProfilerTest, DumpMergesKeysAndCutsLongLines) {
  static std::string s_game;
  s_game = "/games/" + std::string(3000, 'g') + "/data.win";
  g_ProfilerServices.gameFilePath = [] { return s_game.c_str(); };
  std::string dir = ::testing::TempDir();
  std::string file = dir + "/profile_dump_test.txt";
  p.Init(file.c_str(), 0);
  EXPECT_STREQ(p.DumpFile(), file.c_str());
  scriptedFrame();
  p.DumpIfRequested();
  std::vector<std::string> lines = readLines(file);
  ASSERT_GE(lines.size(), 8u);
  // The header names the game and the platform; cut at 1022 characters, so
  // the blank line its own line feed makes is cut away too.
  EXPECT_EQ(lines[0].size(), 1022u);
  EXPECT_EQ(lines[0].rfind("/games/ggg", 0), 0u);
  EXPECT_EQ(lines[1], "Frame Count:                   1");
  EXPECT_EQ(lines[2], "Frame total ms:                0");
  EXPECT_EQ(lines[3], "Average frame time(ms):        0.10");
  EXPECT_EQ(lines[4], "Average step time(ms):         0.01");
  EXPECT_EQ(lines[5], "");
  EXPECT_EQ(lines[6], "CALL                                               MS/FRAME     MS/CALL      CALLS/FRAME");
  // Largest time first; the built-in under two code entries is one line
  // (no built-in table here: "<?>"); the step marker in brackets.
  std::vector<std::string> rows(lines.begin() + 7, lines.end());
  ASSERT_EQ(rows.size(), 4u);
  char expected[256];
  std::snprintf(expected, sizeof expected, "%-50s %-12.3f %-12.3f %.3f", "<?>", 0.035, 35.0 / 3 * 0.001, 3.0);
  EXPECT_EQ(rows[0].substr(0, 3), "<?>");  // code entry 5: 40 us, no name known
  EXPECT_NE(rows[0].find(" 1.000"), std::string::npos);
  EXPECT_EQ(rows[1], expected);
  EXPECT_EQ(rows[3].substr(0, 9), "[DoAStep]");
  std::remove(file.c_str());

  // A short path keeps the blank line after the header.
  s_game = "/games/short.win";
  p.Init(file.c_str(), 0);
  p.DumpIfRequested();
  lines = readLines(file);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "/games/short.win (Win32)");
  EXPECT_EQ(lines[1], "");
  std::remove(file.c_str());
}

TEST_F(ProfilerTest, MarkerAndPlatformNames) {
  EXPECT_STREQ(Profiler_MarkerName(0), "HandleCollision");
  EXPECT_STREQ(Profiler_MarkerName(20), "RoomSpeedSync");
  EXPECT_STREQ(Profiler_MarkerName(26), "End_Frame");
  EXPECT_EQ(Profiler_MarkerName(27), nullptr);
  EXPECT_EQ(Profiler_MarkerName(-1), nullptr);
  EXPECT_EQ(Profiler_MarkerId("Start_Frame"), 25);
  EXPECT_EQ(Profiler_MarkerId("NoSuchMarker"), -1);
  EXPECT_STREQ(Profiler_PlatformName(0), "Win32");
  EXPECT_STREQ(Profiler_PlatformName(18), "Windows UWP");
  EXPECT_STREQ(Profiler_PlatformName(19), "?");
  EXPECT_STREQ(Profiler_PlatformName(-1), "?");
}

}  // namespace
