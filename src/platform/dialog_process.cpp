/*
 * Shows dialogs through a spawned zenity process whose answer comes back over a pipe and an exit
 * code, and asks one yes/no question through SDL instead. The argument builders make the list for
 * DialogChild_Start; DialogChild_Poll or DialogChild_Wait then gathers output until the child is
 * reaped, and DialogChild_End stops one early. A dialog's state sits in its DialogChild: a pid
 * above zero is a process still to be reaped, an outFd of zero or more a pipe still to be closed.
 */
#include "platform/dialog_process.h"

#include <SDL.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/console.h"

extern char** environ;

namespace {

// More than any dialog answers; a child printing past it is cut, never
// allowed to grow the runner without bound.
constexpr size_t kMaxOutputBytes = 1 << 20;

bool envSet(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

bool zenityOnPath() {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string dirs = path;
  size_t start = 0;
  // The <= lets an empty last entry be tried, and an empty entry means the current directory:
  // "/usr/bin:" has size 9, so the second round starts at 9 and tries "./zenity".
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    std::string file = (dir.empty() ? std::string(".") : dir) + "/zenity";
    if (::access(file.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Reads what the pipe holds now; closes it at end of file.
void readAvailable(DialogChild* child) {
  char chunk[4096];
  while (child->outFd >= 0) {
    ssize_t n = ::read(child->outFd, chunk, sizeof chunk);
    if (n > 0) {
      // Bytes past the cap are still read, then dropped, so the child does not stall on a full
      // pipe. With 6 bytes of room left, a chunk of 4096 adds 6 and later ones add 0.
      size_t room = kMaxOutputBytes - std::min(kMaxOutputBytes, child->output.size());
      child->output.append(chunk, std::min(size_t(n), room));
    } else if (n == 0) {
      ::close(child->outFd);
      child->outFd = -1;
    } else if (errno != EINTR) {
      return;  // EAGAIN: nothing more for now
    }
  }
}

void appendEscapedBackslashes(std::string* out, char c) {
  // zenity expands C escapes in its texts ("\n" is a line break), so a
  // backslash of the game's text is doubled to stay a backslash.
  if (c == '\\') {
    *out += "\\\\";
  } else {
    *out += c;
  }
}

// The entry dialog's prompt is a label with mnemonics, not markup: an
// underscore is doubled to stay one.
std::string escapeMnemonic(const char* text) {
  std::string out;
  for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
    if (*p == '_') {
      out += "__";
    } else {
      appendEscapedBackslashes(&out, *p);
    }
  }
  return out;
}

// Name and value form one argument, so a value that starts with a dash or holds spaces cannot be
// taken for another option.
std::string option(const char* name, const char* value) { return std::string(name) + (value != nullptr ? value : ""); }

}  // namespace

const char* DialogBackend_ZenityMissing() {
  if (Console_IsHeadless()) return "headless";
  if (!envSet("DISPLAY") && !envSet("WAYLAND_DISPLAY")) return "no display";
  if (!zenityOnPath()) return "zenity not found";
  return nullptr;
}

const char* DialogBackend_BoxMissing() {
  if (Console_IsHeadless()) return "headless";
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  if (driver != nullptr && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
    return "no display";
  }
  if (!envSet("DISPLAY") && !envSet("WAYLAND_DISPLAY")) return "no display";
  return nullptr;
}

// The reset forgets whatever the struct held, so a child still running must go through
// DialogChild_End first. On success the caller holds the process and the read end, and has to
// poll, wait for or end it.
bool DialogChild_Start(DialogChild* child, const std::vector<std::string>& args) {
  *child = DialogChild{};
  int fds[2];
  // Close-on-exec keeps both ends out of programs the runner starts; the copy that dup2 makes on
  // the child's standard output does not inherit the flag and stays open.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  std::vector<char*> argv;
  static char program[] = "zenity";
  argv.push_back(program);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, program, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  // The parent's write end is closed by now on either path: while it stayed open, the read end
  // would never reach end of file.
  if (rc != 0) {
    ::close(fds[0]);
    return false;
  }
  ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  child->pid = pid;
  child->outFd = fds[0];
  return true;
}

// An unstarted child gives false for good, so a loop on this needs the pid check that
// DialogChild_Wait has.
bool DialogChild_Poll(DialogChild* child) {
  if (child->ended) return true;
  if (child->pid < 0) return false;
  // Reading before the exit check empties the pipe, so a child that prints more than the pipe
  // holds can go on and finish.
  readAvailable(child);
  int status = 0;
  pid_t done = ::waitpid(child->pid, &status, WNOHANG);
  if (done == 0 || (done < 0 && errno == EINTR)) return false;
  // Ended: what it printed before exiting is in the pipe already.
  readAvailable(child);
  if (child->outFd >= 0) {
    ::close(child->outFd);
    child->outFd = -1;
  }
  // Death by a signal or a failed waitpid gives -1, which no normal exit can produce, as
  // WEXITSTATUS is 0 to 255.
  child->exitCode = done == child->pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  child->pid = -1;
  child->ended = true;
  return true;
}

void DialogChild_Wait(DialogChild* child, void (*tick)()) {
  while (!DialogChild_Poll(child)) {
    if (child->pid < 0) return;
    if (tick != nullptr) tick();
    // Wakes early when output arrives; the 50 ms bound keeps the tick going.
    pollfd p{child->outFd, POLLIN, 0};
    // The pipe can reach its end while the child still runs; then there is nothing to watch and a
    // plain sleep paces the loop.
    if (child->outFd >= 0) {
      ::poll(&p, 1, 50);
    } else {
      ::usleep(50000);
    }
  }
}

void DialogChild_End(DialogChild* child) {
  if (child->pid > 0) {
    ::kill(child->pid, SIGTERM);
    int status = 0;
    // A second to go, then it is killed: shutdown never hangs on a child.
    for (int i = 0; i < 100; ++i) {
      pid_t done = ::waitpid(child->pid, &status, WNOHANG);
      if (done == child->pid || (done < 0 && errno != EINTR)) {
        child->pid = -1;
        break;
      }
      ::usleep(10000);
    }
    // SIGKILL cannot be caught or ignored, which is why this waitpid may block; it also reaps the
    // child, so no zombie stays.
    if (child->pid > 0) {
      ::kill(child->pid, SIGKILL);
      ::waitpid(child->pid, &status, 0);
      child->pid = -1;
    }
  }
  if (child->outFd >= 0) {
    ::close(child->outFd);
    child->outFd = -1;
  }
}

std::string DialogBackend_EscapeMarkup(const char* text) {
  std::string out;
  for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
    switch (*p) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: appendEscapedBackslashes(&out, *p);
    }
  }
  return out;
}

std::vector<std::string> DialogArgs_Entry(const char* title, const char* prompt, const char* defaultText) {
  return {"--entry", option("--title=", title), "--text=" + escapeMnemonic(prompt),
          option("--entry-text=", defaultText)};
}

std::vector<std::string> DialogArgs_Question(const char* title, const char* text) {
  return {"--question", option("--title=", title), "--text=" + DialogBackend_EscapeMarkup(text),
          "--ok-label=Yes", "--cancel-label=No"};
}

std::vector<std::string> DialogArgs_Message(const char* title, const char* text) {
  return {"--info", option("--title=", title), "--text=" + DialogBackend_EscapeMarkup(text)};
}

std::vector<std::string> DialogArgs_Login(const char* title) {
  return {"--forms",          option("--title=", title), "--text=", "--add-entry=Username",
          "--add-password=Password", std::string("--separator=") + kDialogLoginSeparator};
}

std::vector<std::string> DialogArgs_File(bool save, const char* title, const char* filter, const char* start) {
  std::vector<std::string> args{"--file-selection"};
  if (save) {
    args.emplace_back("--save");
    args.emplace_back("--confirm-overwrite");
  }
  if (title != nullptr && *title != '\0') args.push_back(option("--title=", title));
  if (start != nullptr && *start != '\0') args.push_back(option("--filename=", start));
  // "description|pattern" pairs; zenity takes "description | pattern pattern".
  std::string text = filter != nullptr ? filter : "";
  size_t at = 0;
  // For "Text|*.txt;*.md|All|*.*" the first round has bar 4 and end 15 and adds "Text | *.txt
  // *.md"; the next starts at 16 and adds "All | *.*".
  while (at < text.size()) {
    size_t bar = text.find('|', at);
    if (bar == std::string::npos) break;  // a description without its pattern
    size_t end = text.find('|', bar + 1);
    if (end == std::string::npos) end = text.size();
    std::string patterns = text.substr(bar + 1, end - bar - 1);
    for (char& c : patterns) {
      if (c == ';') c = ' ';
    }
    args.push_back("--file-filter=" + text.substr(at, bar - at) + " | " + patterns);
    at = end + 1;
  }
  return args;
}

void DialogBackend_DrainWindowEvents() {
  if (SDL_WasInit(SDL_INIT_EVENTS) == 0) return;
  SDL_PumpEvents();
  // The range starts one past SDL_QUIT, so a quit stays queued while key and mouse input made
  // during the dialog is thrown away.
  SDL_FlushEvents(SDL_QUIT + 1, SDL_LASTEVENT);
}

int DialogBackend_AskYesNo(const char* title, const char* text) {
  const SDL_MessageBoxButtonData buttons[] = {
      {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "No"},
      {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "Yes"},
  };
  SDL_MessageBoxData box{};
  box.flags = SDL_MESSAGEBOX_INFORMATION;
  box.title = title != nullptr ? title : "";
  box.message = text != nullptr ? text : "";
  box.numbuttons = 2;
  box.buttons = buttons;
  int pressed = -1;
  // Only a failed call gives -1; any result but the Yes button's id of 1, the initial -1 included,
  // counts as No.
  if (SDL_ShowMessageBox(&box, &pressed) != 0) return -1;
  return pressed == 1 ? 1 : 0;
}
