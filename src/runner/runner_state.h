// Process-wide values of the entry and restart loop, and the run-wide game
// state reset on every pass. All owned by the main thread.
#pragma once
#include <cstdint>

// Process-wide paths and flags.
extern char* g_CommandLine;        // UTF-8, MemAlloc'd; replaced by a game change
extern char* g_GameFilePath;       // UTF-8, absolute once chosen; null until then
extern uint8_t g_RunState;         // 0 stopped, 1 running
extern bool g_RestartRequested;    // a pass ends the process unless set
extern bool g_FirstPass;           // qbg_player_restarted reads 0 while set
extern bool g_QuitReceived;        // a quit was pumped
extern bool g_WindowDestroyed;     // set by shutdown, read by the renderer
extern bool g_GameChangePending;
extern char* g_ReturnGameFile;     // the first game run, to come back to   // this game was launched by a game change
extern bool g_PausedByDebugger;
// Set when start-up stopped early in a way that must end the process with
// exit code 1 (load failure, missing game file, failed preparation).
extern bool g_StartupFailed;

// Run-wide game state (reset by InitSubsystems).
struct RunGameState {
  int32_t newRoomRequest;  // -1 none
  int32_t previousRoom;
  int32_t transitionKind;
  double score;
  bool scoreShown;
  bool scoreCaptionSet;
  double lives;
  bool livesShown;
  bool livesCaptionSet;
  double health;
  bool healthShown;
  bool healthCaptionSet;
  char* scoreCaption;   // null: unset
  char* livesCaption;
  char* healthCaption;  // "Health: " after InitSubsystems
  int32_t cursorSprite;
  int64_t frameCounter;
  bool automaticDraw;
  int32_t gameId;
  int64_t startTimeSeconds;
};

extern RunGameState g_GameState;

// True on the thread that entered Runner_Main.
bool IsMainThread();
void Runner_SetMainThread();

// Drains the window's events without blocking, on the main thread only; a
// quit or a stop signal sets the run state to 0 and the quit-received flag.
void PumpMessages();
// The interpreter's pump during long-running code: PumpMessages, and a
// stop signal ends the process through the ordered shutdown.
void Runner_PumpFromCode();

// The executable's path (from /proc/self/exe), cached.
const char* GetExecutablePath();
// Moves every plain file of the folder whose name holds "@" to the path made
// by reading each "@" as a folder separator, creating the folders. Names with
// an empty, "." or ".." part are left alone; an existing target is never
// replaced. Returns the number of files moved.
int UnflattenAtFiles(const char* folder);

// With -headless: a crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) prints
// the interpreter's call stack and the fault on standard output with
// async-signal-safe writes and ends the process with kExitHeadlessCrash
// (runner/run_exit.h), a code of its own so a crash never passes for a
// game's fatal error.
void Runner_InstallCrashHandlers();

// Process entry: the restart loop. Returns the process exit code.
int Runner_Main(int argc, char** argv);
