// Run-time errors of game code: one report text, shown once on the console,
// kept as the last error text and offered in the "Code Error" dialog.
//
// The runner core, game world, renderer, interpreter and debugger link are
// above this library; what the report needs of them is a table of services
// (g_ErrorServices) and a few settings they fill at start-up. Until then the
// defaults do nothing, name nothing and end the process with exit().
#pragma once
#include <cstdint>

struct RefString;

// One line of the interpreter's call stack, innermost first.
struct ErrorStackEntry {
  const char* name;    // code entry name (or the frame's own name)
  int line;            // line of the current position, -1 when unknown
  const char* source;  // that line's source text, "" when unknown
  bool hasCode;        // false for a frame or call without a code entry
  bool nestedCall;     // a script call nested inside the frame before it
  int omitted;         // > 0: stands for that many positions left out
};
using ErrorStackVisitor = void (*)(const ErrorStackEntry& entry, void* user);

struct ErrorServices {
  void (*beforeDialog)();                  // renderer hook before any dialog
  void (*clearInput)();                    // forget key, mouse and pointer state
  void (*setRoomRequest)(int request);     // -400: end the game after an error
  void (*postQuit)();                      // make the frame loop stop
  void (*endGame)();                       // used while a game change is pending
  bool (*debuggerConnected)();
  void (*debuggerPause)(const char* text);  // paused-state message until resumed
  void (*finishFrame)(void* frame);        // end a frame's code (watch evaluation)
  void (*endAllCode)();                    // the report returned: all running code ends
  void (*exitProcess)(int code);           // default: exit(code)
  const char* (*eventDescription)(int eventType, int eventNumber);
  const char* (*objectName)(int objectIndex);
  const char* (*timeLineName)(int timeLineIndex);
  // Calls visit for each frame and nested script call, innermost first;
  // a very deep stack gets one entry with `omitted` set in its middle.
  void (*walkStack)(ErrorStackVisitor visit, void* user);
};
extern ErrorServices g_ErrorServices;

// Settings the command line, the game options and the debugger link set.
struct ErrorSettings {
  bool dialogsEnabled;     // cleared by -noerrors and while the debugger serves
  bool noMessageBoxes;     // -headless
  bool allErrorsFatal;     // game option
  bool gameChangePending;  // errors end the game instead of the process
  bool watchEvaluating;    // the debugger evaluates a watch: errors not shown
};
extern ErrorSettings g_ErrorSettings;

// What the game world keeps about the code being run.
struct EventContext {
  int eventType;       // -1: shader compilation, 100000: time line
  int eventNumber;     // event number, or the time-line step
  int objectIndex;     // object, or time-line index
  int actionCounter;
  const char* shaderName;
  uint8_t shaderStage;  // 0 vertex, other values fragment
};
extern EventContext g_EventContext;

struct ErrorState {
  RefString* lastError;  // error_last; owned
  int errorOccurred;     // error_occurred
  bool fatalShown;       // later errors are dropped until restart
  bool runtimeError;     // set by VMError (and Error_Runtime during a watch)
};
extern ErrorState g_ErrorState;

// The "Code Error" dialog; the default is an SDL message box.
class IErrorDialog {
 public:
  virtual ~IErrorDialog() = default;
  // Shows the dialog text; returns true when the user chose Abort.
  virtual bool Run(const char* text, bool allowIgnore) = 0;
};
extern IErrorDialog* g_ErrorDialog;
// The dialog shown while g_ErrorDialog is null: ErrorDialog_Default, which
// the runner's start-up installs. Null: no dialog, the report stays on the
// console (as with no display).
extern IErrorDialog* (*g_ErrorDialogFallback)();
// The SDL message box (error_dialog_sdl.cpp).
IErrorDialog* ErrorDialog_Default();

void Error_Show(const char* text, bool fatal);
bool Error_ShowDialog(const char* text, bool allowIgnore);
void Error_Report(const char* text, bool fatal);
void Error_Runtime(const char* format, ...) __attribute__((format(printf, 1, 2)));
void VMError(void* frame, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A MemAlloc'd text: "name:line\n" per frame, innermost first.
char* VM_CallStackText();
// The dialog's text: a line of underscores, then the text with CR, LF and
// their pairs as CR LF line ends and tabs as seven blanks. Free with MemFree.
char* Error_FormatDialogText(const char* text);
// Called by the restart loop before another game starts.
void Error_ClearFatalShown();
// Frees the last error text (shutdown).
void Error_Free();
