/*
 * Runs the runner's start-up and shutdown against fake services that log their names in s_calls,
 * so the order of steps can be checked without a real window or device. Start writes a game image
 * to a temporary folder, points g_GameFilePath at it, then calls InitSubsystems and RunnerStartup.
 * The tests read the call log, the global run state and the captured console text. That state
 * outlives a single start, so a test that starts more than once calls ShutdownRunner and
 * Runner_PerPassReset in between.
 */
#include "runner/startup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/mem_alloc.h"
#include "runner/command_line.h"
#include "runner/game_file.h"
#include "runner/game_header.h"
#include "runner/game_options.h"
#include "runner/runner_services.h"
#include "runner/runner_state.h"
#include "test_bytes.h"
#include "test_console.h"
#include "vm/error.h"

namespace {

// The fakes are lambdas without captures, so the log and the flags that steer them have to live at
// file scope.
std::vector<std::string> s_calls;
bool s_failScripts;
bool s_serverOpens;
uint32_t s_serverPort;

#define STEP(name) [] { s_calls.push_back(name); }
// Like STEP, but for services that report success: the lambda logs its name and returns the given
// result.
#define CHECK_STEP(name, result) [] { s_calls.push_back(name); return result; }

void InstallFakes() {
  RunnerServices& s = g_RunnerServices;
  // Starts from a default table, so no service set by an earlier test remains.
  s = RunnerServices{};
  s.timingInit = STEP("timing");
  s.constantsRegister = [](bool layerFormat, bool) {
    s_calls.push_back(layerFormat ? "constants layer" : "constants");
  };
  s.variableBuiltInInit = STEP("variables");
  s.initCameraFunctions = STEP("cameras");
  s.errorFormCreate = STEP("errorForm");
  // Logs the size too, which lets a test see that the header's width and height reach the window.
  s.createWindow = [](int w, int h) {
    s_calls.push_back("window " + std::to_string(w) + "x" + std::to_string(h));
    return true;
  };
  s.deviceInit = [](int, int, uint32_t) {
    s_calls.push_back("device");
    return true;
  };
  s.spriteInitTextures = STEP("spriteTextures");
  s.ioInit = STEP("io");
  s.vmInit = STEP("vm");
  s.showSplash = [](bool) { s_calls.push_back("splash"); };
  s.debugServerStart = [](uint32_t port) {
    s_serverPort = port;
    s_calls.push_back("debugServer");
    return s_serverOpens;
  };
  s.extensionPrepare = CHECK_STEP("extensions", true);
  s.codeConstantPrepare = [](const char* const*, int count) {
    s_calls.push_back("codeConstants " + std::to_string(count));
    return true;
  };
  s.scriptPrepare = [] {
    s_calls.push_back("scripts");
    // Read when the step runs, so a test can set s_failScripts after the fakes are installed.
    return !s_failScripts;
  };
  s.timeLinePrepare = CHECK_STEP("timeLines", true);
  s.objectPrepare = CHECK_STEP("objects", true);
  s.roomPrepare = CHECK_STEP("rooms", true);
  s.soundPrepare = CHECK_STEP("sounds", true);
  s.gameStart = STEP("gameStart");
  s.showFatalMessage = [](const char* text) { s_calls.push_back(std::string("fatal: ") + text); };
  s.gcFreeAll = STEP("gcFreeAll");
  s.dsAllDestroy = STEP("dsDestroy");
  s.functionsFree = STEP("functionsFree");
  s.worldFreeAll = STEP("worldFree");
  s.graphicsQuit = STEP("graphicsQuit");
  s.windowDestroy = STEP("windowDestroy");
  s.buffersFreeAll = STEP("buffersFree");
  // Runs only when the image holds a ROOM chunk, and its log entry shows where chunk reading falls
  // among the steps.
  GameData_SetChunkReader("ROOM", [](const GameChunk&) {
    s_calls.push_back("ROOM reader");
    return true;
  });
}

// Lays out 128 fixed bytes, then the room count and one id per room. One room gives 128 + 4 + 4 =
// 136 bytes, the length expected in the GEN8 log line below.
Bytes Header(uint32_t rooms, uint8_t debuggerDisabled = 1) {
  Bytes h;
  h.u8(debuggerDisabled).u8(14).zeros(2).zeros(124);
  // put32 overwrites bytes that already exist, so the zeros must be laid first. These offsets hold
  // the window width, the window height and the debug server's port.
  h.put32(60, 320);
  h.put32(64, 200);
  h.put32(124, 6800);
  h.u32(rooms);
  for (uint32_t i = 0; i < rooms; ++i) h.u32(i);
  return h;
}

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s_calls.clear();
    s_failScripts = false;
    s_serverOpens = true;
    InstallFakes();
    char pattern[] = "/tmp/qb_startup_XXXXXX";
    folder = mkdtemp(pattern);
  }
  void TearDown() override {
    // Must come before the services are replaced, because shutdown calls them through
    // g_RunnerServices. Tests that have already shut down get a second call here.
    ShutdownRunner();
    Runner_PerPassReset();
    g_RunnerServices = RunnerServices{};
    GameData_ClearChunkReaders();
    g_Switches = CommandLineSwitches{};
    std::system(("rm -rf '" + folder + "'").c_str());
  }
  // Writes the game and runs the pass's start-up as the restart loop does.
  bool Start(const std::vector<uint8_t>& image) {
    std::string path = folder + "/game.win";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before start-up reads it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
    // The global owns its string: the old path is freed before a new one is allocated, and the
    // copy includes the terminator.
    MemFree(g_GameFilePath);
    g_GameFilePath = static_cast<char*>(MemAlloc(uint32_t(path.size() + 1), __FILE__, __LINE__, false));
    std::memcpy(g_GameFilePath, path.c_str(), path.size() + 1);
    InitSubsystems();
    return RunnerStartup();
  }
  // Returns the position of the first matching call. A missing call is recorded as a failure and
  // gives the log's size, so callers must not index with the result.
  size_t IndexOf(const std::string& call) const {
    for (size_t i = 0; i < s_calls.size(); ++i) {
      if (s_calls[i] == call) return i;
    }
    ADD_FAILURE() << "not called: " << call;
    return s_calls.size();
  }
  ConsoleCapture console;
  std::string folder;
};

TEST_F(StartupTest, StepsRunInTheirOrder) {
  ASSERT_TRUE(Start(Container({{"GEN8", Header(1)}, {"ROOM", Bytes().u32(0)}})));
  EXPECT_EQ(g_RunState, 1);
  EXPECT_FALSE(g_StartupFailed);
  const std::vector<std::string> order = {
      "timing", "variables", "cameras", "errorForm", "constants", "window 320x200", "device",
      "spriteTextures", "io", "vm", "ROOM reader", "extensions", "codeConstants 0", "scripts", "timeLines",
      "objects", "rooms", "sounds", "gameStart"};
  // Each step must come no earlier than the one before it. Calls that are not in the list, such as
  // the splash, may fall in between.
  size_t last = 0;
  for (const std::string& step : order) {
    SCOPED_TRACE(step);
    size_t at = IndexOf(step);
    EXPECT_GE(at, last);
    last = at;
  }
  const std::string& log = console.startup.lines;
  const char* lines[] = {"Create Error Form\n", "*     Quob Games Runner v1.0(999)[r32908]    *\n",
                         "RunnerLoadGame: ", "Get Resolution\n", "Get Header Information\n", "Fini\n",
                         "Create Window\n", "Init Graphics\n", "GR_D3D_Init()\n", "IO Init\n",
                         "Process Messages\n", "Splash!\n", "Start Frame\n", "Part Create Textures\n",
                         "Debug Init Remote Interface\n", "VM Init\n", "Create Score Form\n",
                         "Create Load Form\n", "Do The Work\n", "LoadGameData()\n", "initialise everything!\n",
                         "Process Chunk: GEN8   136\n", "Process Chunk: ROOM   4\n", "PrepareGame()\n",
                         "Extension_Prepare() \n", "Sound_Prepare() \n", "InitGraphics() \n",
                         "Finished PrepareGame() \n", "Run_Start\n", "Entering main loop.\n"};
  // Each search begins where the last match started, so the lines must appear in this order but
  // other output may stand between them.
  size_t pos = 0;
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    size_t at = log.find(line, pos);
    ASSERT_NE(at, std::string::npos) << log;
    pos = at;
  }
}

TEST_F(StartupTest, ShutdownFreesInItsOrder) {
  ASSERT_TRUE(Start(Container({{"GEN8", Header(1)}})));
  // Drops the start-up calls, so the exact comparison below covers shutdown alone.
  s_calls.clear();
  ShutdownRunner();
  EXPECT_EQ(s_calls, (std::vector<std::string>{"gcFreeAll", "dsDestroy", "functionsFree", "worldFree",
                                               "graphicsQuit", "windowDestroy", "buffersFree"}));
  EXPECT_EQ(g_GameData.image, nullptr);
  EXPECT_TRUE(g_WindowDestroyed);
}

TEST_F(StartupTest, FailedPreparationStopsWithItsMessage) {
  s_failScripts = true;
  EXPECT_FALSE(Start(Container({{"GEN8", Header(1)}})));
  EXPECT_EQ(g_RunState, 0);
  EXPECT_TRUE(g_StartupFailed);
  // The fatal message is the last call, so no later preparation step and no game start followed
  // the failure.
  EXPECT_EQ(s_calls.back(), "fatal: Failed to compile the scripts.");
  EXPECT_EQ(console.startup.lines.find("TimeLine_Prepare"), std::string::npos);
}

TEST_F(StartupTest, LoadFailuresEndTheProcessInsteadOfReportingSuccess) {
  struct Case {
    const char* name;
    std::vector<uint8_t> image;
    const char* message;
  };
  auto mismatch = Container({{"GEN8", Header(1)}});
  // Byte 4 is the low byte of the container length. The file is 152 bytes, so the length is 144;
  // adding 4 makes it claim 148.
  mismatch[4] += 4;
  auto cut = Container({{"GEN8", Header(1)}, {"ROOM", Bytes().u32(1).u32(2)}});
  // The ROOM chunk declares 8 payload bytes, but cutting 3 leaves only 5. The container length is
  // then corrected to 165 - 8 = 157, so the check that fails is the chunk's and not the
  // container's. The value fits in one byte, and the upper length bytes are already zero.
  cut.resize(cut.size() - 3);
  cut[4] = uint8_t(cut.size() - 8);
  const Case cases[] = {
      {"container length", mismatch, "does not match the file size"},
      {"chunk past the end", cut, "chunk ROOM at offset"},
      {"no header", Container({{"ROOM", Bytes().u32(0)}}), "no header chunk"},
      {"unknown tag", Container({{"GEN8", Header(1)}, {"QQQQ", Bytes().u32(0)}}), "unknown Chunk QQQQ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console.output.lines.clear();
    EXPECT_FALSE(Start(c.image));
    EXPECT_TRUE(g_StartupFailed);
    EXPECT_EQ(g_RunState, 0);
    EXPECT_NE(console.output.lines.find(c.message), std::string::npos) << console.output.lines;
    EXPECT_NE(console.output.lines.find("Failed to load the game\n"), std::string::npos);
    // A failed start is shut down and reset as well, so the next image begins from a clean pass.
    ShutdownRunner();
    Runner_PerPassReset();
  }
}

TEST_F(StartupTest, EmptyRoomOrderIsFatal) {
  // A room count of 0 makes the header valid but its room order empty.
  EXPECT_FALSE(Start(Container({{"GEN8", Header(0)}})));
  EXPECT_TRUE(g_StartupFailed);
  EXPECT_EQ(s_calls.back(), "fatal: The game has no rooms: its room order is empty.");
}

TEST_F(StartupTest, DebuggerServerFollowsTheHeaderAndDebugMode) {
  // Debugging allowed by the header, debug mode off: the server starts on
  // the header's port and the game waits for the debugger.
  ASSERT_TRUE(Start(Container({{"GEN8", Header(1, 0)}})));
  EXPECT_EQ(s_serverPort, 6800u);
  EXPECT_TRUE(g_PausedByDebugger);
  EXPECT_NE(console.output.lines.find("Start debug server\n"), std::string::npos);
  EXPECT_NE(console.output.lines.find("...Waiting for debugger to connect...\n"), std::string::npos);
  ShutdownRunner();
  Runner_PerPassReset();

  // A server that cannot listen is reported and the game runs on.
  s_calls.clear();
  console.output.lines.clear();
  // Makes the fake server report that it could not open; start-up must still succeed, and without
  // waiting for a debugger.
  s_serverOpens = false;
  ASSERT_TRUE(Start(Container({{"GEN8", Header(1, 0)}})));
  EXPECT_NE(console.output.lines.find("[DbgServer]Failed\n"), std::string::npos);
  EXPECT_FALSE(g_PausedByDebugger);
  ShutdownRunner();
  Runner_PerPassReset();

  // The header's debugger-disabled byte keeps it off.
  s_calls.clear();
  ASSERT_TRUE(Start(Container({{"GEN8", Header(1, 1)}})));
  for (const std::string& c : s_calls) EXPECT_NE(c, "debugServer");
}

TEST_F(StartupTest, HeadlessShowsNoSplash) {
  ASSERT_TRUE(Start(Container({{"GEN8", Header(1)}})));
  // First shows that a normal start does log the splash; otherwise its absence in the headless run
  // would prove nothing.
  EXPECT_LT(IndexOf("splash"), s_calls.size());
  ShutdownRunner();
  Runner_PerPassReset();
  s_calls.clear();
  g_Switches.headless = true;
  ASSERT_TRUE(Start(Container({{"GEN8", Header(1)}})));
  for (const std::string& c : s_calls) EXPECT_NE(c, "splash");
}

TEST_F(StartupTest, ErrorReportSettingsFollowTheSwitchesAndTheOptions) {
  ParseCommandLine("prog -noerrors -headless");
  // The option asks for the dialog, yet dialogsEnabled ends up false here, so the -noerrors switch
  // wins at this point.
  g_GameOptions.showErrorDialog = true;
  Runner_ApplyErrorSettings();
  EXPECT_FALSE(g_ErrorSettings.dialogsEnabled);
  EXPECT_TRUE(g_ErrorSettings.noMessageBoxes);
  // The load pass turns the dialog back on; the OPTN chunk makes every error fatal.
  Bytes optn;
  optn.u32(0xFFFFFFFF).u32(2).u32(1u << 21).zeros(48).u32(0);
  ASSERT_TRUE(Start(Container({{"GEN8", Header(1)}, {"OPTN", optn}})));
  EXPECT_TRUE(g_ErrorSettings.dialogsEnabled);
  EXPECT_TRUE(g_ErrorSettings.allErrorsFatal);
  CommandLine_Free();
}

TEST_F(StartupTest, InitSubsystemsResetsTheRunWideState) {
  // These values all differ from the defaults, so the checks below can tell a reset from a field
  // left alone.
  g_GameState.score = 50;
  g_GameState.lives = 3;
  g_GameState.newRoomRequest = 4;
  InitSubsystems();
  EXPECT_EQ(g_GameState.score, 0);
  EXPECT_TRUE(g_GameState.scoreShown);
  EXPECT_EQ(g_GameState.lives, -1);
  EXPECT_EQ(g_GameState.health, 100.0);
  EXPECT_EQ(g_GameState.newRoomRequest, -1);
  EXPECT_EQ(g_GameState.cursorSprite, -1);
  EXPECT_STREQ(g_GameState.healthCaption, "Health: ");
  EXPECT_EQ(g_GameState.scoreCaption, nullptr);
}

}  // namespace
