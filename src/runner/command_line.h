// The command line: one UTF-8 text, read token by token at the start of every
// pass of the restart loop. Tokens are separated by bytes 1-32 outside double
// quotes; each double quote toggles quoting and is dropped.
#pragma once
#include <cstdint>

// Switches set by the parse; reset at the start of every parse except the
// allocated texts, which a later value replaces.
struct CommandLineSwitches {
  bool debugMode;
  bool traceScripts;      // -trace
  bool traceVm;           // -vmtrace
  bool extensionDebug;    // -ext
  bool noErrors;          // -noerrors (undone by GameOptions_Reset)
  bool newExecution;      // on unless -oldexec
  bool audioEnabled;      // off with -noaudio
  bool inAWindow;         // -inawindow
  bool recordInput;       // -record
  bool playbackInput;     // -playback
  bool steam;             // -steam
  bool networkDebug;      // -networkdebug
  bool headless;          // -headless
  bool sleepMarginSet;    // -sleepmargin given
  int sleepMarginMs;
  bool multiVb;           // -multivb: vertex-buffer method 0
  bool noVb;              // -novb
  bool manualVsync;       // -manualvsync
  bool noDirectInput;     // -nodirectinput
  bool physicsErrorHandler;  // installed by -debug
  uint32_t overlayFlags;  // 2 frames per second line, 0x10 audio page
  char* exitFile;         // -exit
  char* dir;              // -dir (stored only)
  char* recordFile;       // -record and -playback share it
  char* outputLog;        // -output
  char* debugOutputLog;   // -debugoutput
  char* profileFile;      // -profiledump file
  int profileFrames;      // -profiledump count
  char* launchArgs;       // from a "zeridede:" token
};

extern CommandLineSwitches g_Switches;

// The argument table read by parameter_count and parameter_string: the first
// 100 tokens of the line, in order; index 0 is the program path.
constexpr int kMaxArguments = 100;
extern char* g_Arguments[kMaxArguments];
extern int g_ArgumentCount;

// Reads the token at pos into *token (a growing MemAlloc buffer the caller
// keeps between calls; *capacity its size). Returns the position after the
// token, and *read tells whether a token was there (a quoted empty token
// counts). A read token is appended to the argument table while it has room.
const char* ReadCommandLineToken(const char* pos, char** token, uint32_t* capacity, bool* read);

// Parses the whole line. The game file path (g_GameFilePath) is replaced by
// -game. A null text only resets the switches.
void ParseCommandLine(const char* text);

// Joins main's arguments into one command line that ParseCommandLine reads
// back into the same tokens: an argument holding bytes 1-32 (or empty) is
// put in double quotes. Double quotes inside an argument cannot be carried
// and are dropped, as the token reader drops them. MemAlloc'd.
char* CommandLine_Join(int argc, const char* const* argv);

// Frees the argument table and every allocated switch text.
void CommandLine_Free();
