/*
 * Starts child programs and looks after them until they end. Both entry points build a word list,
 * the program first, and hand it to spawn, which turns it into an argument array for posix_spawnp.
 * A caller that waits polls the child and runs the message pump between polls. Otherwise a
 * detached thread collects the child. The result tells only whether the program started; its exit
 * status is dropped.
 */
#include "base/process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/timing.h"

extern char** environ;

namespace {

// Blank-separated tokens; a double quote starts or ends a quoted run (blanks
// inside it belong to the token) and is dropped.
std::vector<std::string> splitArguments(const char* text) {
  std::vector<std::string> out;
  if (text == nullptr) return out;
  std::string current;
  bool quoted = false;
  // Tells an empty quoted token from no token: a "" b gives three words, the middle one empty,
  // while a run of blanks gives none.
  bool any = false;
  for (const char* p = text; *p != '\0'; ++p) {
    char c = *p;
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (any) out.push_back(current);
      current.clear();
      any = false;
    } else {
      current += c;
      any = true;
    }
  }
  if (any) out.push_back(current);
  return out;
}

// Reaps a child nobody waits for, so it does not stay a zombie.
void reapLater(pid_t pid) {
  // The thread holds only its own copy of pid, so it may outlive the caller.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

bool spawn(const std::vector<std::string>& words, const char* folder, bool wait) {
  if (words.empty() || words[0].empty()) return false;
  std::vector<char*> argv;
  // The pointers lead into the strings of words, which must stay unchanged until posix_spawnp
  // returns.
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The folder change happens in the child alone; this process keeps its current folder.
  if (folder != nullptr && folder[0] != '\0') posix_spawn_file_actions_addchdir_np(&actions, folder);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  if (!wait) {
    reapLater(pid);
    return true;
  }
  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    // waitpid gives 0 while the child runs. An error other than EINTR also ends the loop, since no
    // later poll would report the child.
    if (done == pid || (done < 0 && errno != EINTR)) break;
    if (TimingPump pump = Timing_GetMessagePump()) pump();
    ::usleep(50000);
  }
  return true;
}

}  // namespace

bool Process_Execute(const char* program, const char* arguments, const char* folder, bool wait) {
  if (program == nullptr) return false;
  std::vector<std::string> words;
  // The program name is not split, so a path with blanks stays one word.
  words.emplace_back(program);
  for (std::string& a : splitArguments(arguments)) words.push_back(std::move(a));
  return spawn(words, folder, wait);
}

bool Process_Shell(const char* target, const char* /*arguments*/, const char* folder) {
  // xdg-open would take a target beginning with "-" for one of its options.
  if (target == nullptr || target[0] == '-') return false;
  std::vector<std::string> words = {"xdg-open", target};
  return spawn(words, folder, false);
}
