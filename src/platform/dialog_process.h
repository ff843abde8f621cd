// The dialogs back end: text entry, question, message, login and file-name
// dialogs shown by a zenity child (started with posix_spawnp and an argument
// array, never a shell), and the yes/no question as an SDL message box.
// Whoever asks decides modal or not: a child can be polled without blocking
// or waited for.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

// A dialog child and what it printed so far.
struct DialogChild {
  pid_t pid = -1;
  int outFd = -1;          // read end of its standard output, non-blocking
  std::string output;      // bytes read so far
  int exitCode = -1;       // valid once ended: 0 confirmed, 1 cancelled, other failures
  bool ended = false;
};

// Why no zenity dialog can be shown ("headless", "no display", "zenity not
// found"), or null when one can.
const char* DialogBackend_ZenityMissing();
// Why no SDL message box can be shown, or null when one can.
const char* DialogBackend_BoxMissing();

// Starts zenity with `args` (without the program name); false when it could
// not be started (the child is left unstarted).
bool DialogChild_Start(DialogChild* child, const std::vector<std::string>& args);
// Reads what is there and reaps the child without blocking; true once it has
// ended (output complete, exitCode set).
bool DialogChild_Poll(DialogChild* child);
// Polls every 50 ms until the child ends, calling `tick` between polls.
void DialogChild_Wait(DialogChild* child, void (*tick)());
// Ends a child still running (SIGTERM, then reaped) and closes its pipe.
void DialogChild_End(DialogChild* child);

// The text with Pango markup characters and backslashes escaped, so zenity
// shows it as written.
std::string DialogBackend_EscapeMarkup(const char* text);

// zenity's arguments for each dialog; `title` is the window title.
std::vector<std::string> DialogArgs_Entry(const char* title, const char* prompt, const char* defaultText);
std::vector<std::string> DialogArgs_Question(const char* title, const char* text);
std::vector<std::string> DialogArgs_Message(const char* title, const char* text);
std::vector<std::string> DialogArgs_Login(const char* title);
// `filter` is "description|pattern|description|pattern..." (";" between
// patterns of one entry); `start` the initial file or folder, may be empty.
std::vector<std::string> DialogArgs_File(bool save, const char* title, const char* filter, const char* start);

// The separator the login dialog puts between its fields: a control
// character no key types.
constexpr char kDialogLoginSeparator = '\x1f';

// Drains the window's pending events except quits (they stay queued for the
// frame loop), so the window stays responsive while a modal dialog blocks.
void DialogBackend_DrainWindowEvents();

// A modal yes/no SDL message box: Yes on Return, No on Escape. 1 Yes, 0 No,
// -1 when no box could be shown.
int DialogBackend_AskYesNo(const char* title, const char* text);
