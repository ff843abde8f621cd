/*
 * Turns one command-line text into the argument table and the switches, and builds such a text
 * from main's arguments. ParseCommandLine clears the earlier table and flags, then takes tokens
 * from ReadCommandLineToken, which strips quotes and records each token while the table has room.
 * A switch with a value reads it through the same function, so values appear in the table too.
 * Table entries and switch texts are allocated copies owned by the globals, and replacing or
 * clearing one frees the old block.
 */
#include "runner/command_line.h"

#include <cstdlib>
#include <cstring>

#include "base/mem_alloc.h"
#include "runner/runner_state.h"
#include "runner/runner_text.h"

CommandLineSwitches g_Switches;
char* g_Arguments[kMaxArguments];
int g_ArgumentCount;

namespace {

// The old text is freed before the new one is copied, so text must not point into *slot. The
// callers here pass the token buffer, which is a separate block.
void replaceText(char** slot, const char* text) {
  MemFree(*slot);
  *slot = Runner_CopyText(text);
}

void clearArguments() {
  for (int i = 0; i < g_ArgumentCount; ++i) {
    MemFree(g_Arguments[i]);
    g_Arguments[i] = nullptr;
  }
  g_ArgumentCount = 0;
}

// Bytes 1 to 32 separate tokens; bytes 0x80 and above are text (UTF-8).
bool isSeparator(char c) {
  // Zero is left out so that the loop skipping separators stops at the end of the text.
  unsigned char u = static_cast<unsigned char>(c);
  return u >= 1 && u <= 32;
}

// Doubles from at least 256 until need fits: a capacity of 256 and a need of 600 give 1024. The
// block may move, so pointers into the old token are stale afterwards.
void growToken(char** token, uint32_t* capacity, uint32_t need) {
  if (need <= *capacity) return;
  uint32_t size = *capacity < 256 ? 256 : *capacity;
  while (size < need) size *= 2;
  *token = static_cast<char*>(MemRealloc(*token, size, __FILE__, __LINE__));
  *capacity = size;
}

void applyLaunchArgs(const char* token) {
  // The prefix is 11 characters with the two slashes and 9 without. One trailing slash is then cut
  // from the copy, so "abc/" is stored as "abc" while the argument table keeps the token whole.
  const char* rest = std::strncmp(token, "zeridede://", 11) == 0 ? token + 11 : token + 9;
  replaceText(&g_Switches.launchArgs, rest);
  size_t n = std::strlen(g_Switches.launchArgs);
  if (n > 0 && g_Switches.launchArgs[n - 1] == '/') g_Switches.launchArgs[n - 1] = '\0';
}

// sleepMarginMs and profileFrames keep their last values, as the texts do; sleepMarginSet tells
// whether the current line gave a margin.
void resetSwitches() {
  g_Switches.debugMode = false;
  g_Switches.extensionDebug = false;
  g_Switches.recordInput = false;
  g_Switches.playbackInput = false;
  g_Switches.newExecution = true;
  g_Switches.audioEnabled = true;
  g_Switches.inAWindow = false;
  g_Switches.overlayFlags = 0;
  // Switches the parse sets only on: each pass sees its own line.
  g_Switches.traceScripts = false;
  g_Switches.traceVm = false;
  g_Switches.noErrors = false;
  g_Switches.steam = false;
  g_Switches.networkDebug = false;
  g_Switches.headless = false;
  g_Switches.sleepMarginSet = false;
  g_Switches.multiVb = false;
  g_Switches.noVb = false;
  g_Switches.manualVsync = false;
  g_Switches.noDirectInput = false;
  g_Switches.physicsErrorHandler = false;
}

}  // namespace

const char* ReadCommandLineToken(const char* pos, char** token, uint32_t* capacity, bool* read) {
  // Makes room for the terminator even when no token follows; on the first call the buffer is
  // still null.
  growToken(token, capacity, 1);
  *read = false;
  while (isSeparator(*pos)) ++pos;
  uint32_t length = 0;
  bool quoted = false;
  while (*pos != '\0' && (quoted || !isSeparator(*pos))) {
    *read = true;
    // A quote flips the state and adds no byte, so ab" c"d is the single token "ab cd". An
    // unclosed quote runs to the end of the text.
    if (*pos == '"') {
      quoted = !quoted;
    } else {
      // Two more than length: this byte and the terminator.
      growToken(token, capacity, length + 2);
      (*token)[length++] = *pos;
    }
    ++pos;
  }
  (*token)[length] = '\0';
  // Past the table's size the token is still read and acted on, just not kept.
  if (*read && g_ArgumentCount < kMaxArguments) g_Arguments[g_ArgumentCount++] = Runner_CopyText(*token);
  return pos;
}

void ParseCommandLine(const char* text) {
  resetSwitches();
  clearArguments();
  if (text == nullptr) return;
  char* token = nullptr;
  uint32_t capacity = 0;
  bool read = false;
  const char* pos = text;
  // Takes the next token whatever it looks like, even another switch. At the end of the line the
  // value is an empty text, because the reader still terminates the buffer.
  auto readValue = [&]() -> const char* {
    pos = ReadCommandLineToken(pos, &token, &capacity, &read);
    return token;
  };
  while (*pos != '\0') {
    pos = ReadCommandLineToken(pos, &token, &capacity, &read);
    if (!read) break;
    // t points into the token buffer, which readValue overwrites and may move, so no branch may
    // use t after reading a value.
    const char* t = token;
    auto is = [t](const char* name) { return std::strcmp(t, name) == 0; };
    if (is("-debug")) {
      // Order matters: -debug after -game is ignored, while -debug before it takes effect if no
      // path was set earlier. This parse does not clear a path left by a previous one.
      if (g_GameFilePath == nullptr) {
        g_Switches.debugMode = true;
        g_Switches.overlayFlags = 2;
        g_Switches.physicsErrorHandler = true;
      }
    } else if (is("-trace")) {
      g_Switches.traceScripts = true;
    } else if (is("-vmtrace")) {
      g_Switches.traceVm = true;
    } else if (is("-ext")) {
      g_Switches.extensionDebug = true;
    } else if (is("-noerrors")) {
      g_Switches.noErrors = true;
    } else if (is("-oldexec")) {
      g_Switches.newExecution = false;
    } else if (is("-noaudio")) {
      g_Switches.audioEnabled = false;
    } else if (is("-inawindow")) {
      g_Switches.inAWindow = true;
    } else if (is("-game")) {
      replaceText(&g_GameFilePath, readValue());
    } else if (is("-exit")) {
      replaceText(&g_Switches.exitFile, readValue());
    } else if (is("-dir")) {
      replaceText(&g_Switches.dir, readValue());
    } else if (is("-record")) {
      g_Switches.recordInput = true;
      replaceText(&g_Switches.recordFile, readValue());
    } else if (is("-steam")) {
      g_Switches.steam = true;
    } else if (is("-software") || is("-intel") || is("-vanillaGFX") || is("-compresstextures")) {
      // Accepted for compatibility; nothing reads them.
    } else if (is("-audiodebug")) {
      g_Switches.overlayFlags |= 0x10;
    } else if (is("-networkdebug")) {
      g_Switches.networkDebug = true;
    } else if (is("-playback")) {
      g_Switches.playbackInput = true;
      replaceText(&g_Switches.recordFile, readValue());
    } else if (is("-output")) {
      replaceText(&g_Switches.outputLog, readValue());
    } else if (is("-debugoutput")) {
      replaceText(&g_Switches.debugOutputLog, readValue());
    } else if (is("-headless")) {
      g_Switches.headless = true;
    } else if (is("-profiledump")) {
      // The file name must be copied before the count is read, since both pass through the same
      // buffer.
      replaceText(&g_Switches.profileFile, readValue());
      g_Switches.profileFrames = std::atoi(readValue());
    } else if (std::strncmp(t, "zeridede:", 9) == 0) {
      applyLaunchArgs(t);
    } else if (is("-sleepmargin")) {
      g_Switches.sleepMarginSet = true;
      g_Switches.sleepMarginMs = std::atoi(readValue());
    } else if (is("-multivb")) {
      g_Switches.multiVb = true;
    } else if (is("-novb")) {
      g_Switches.noVb = true;
    } else if (is("-manualvsync")) {
      g_Switches.manualVsync = true;
    } else if (is("-nodirectinput")) {
      g_Switches.noDirectInput = true;
    }
  }
  MemFree(token);
}

char* CommandLine_Join(int argc, const char* const* argv) {
  size_t size = 1;
  // Three extra bytes cover two quotes and a space; the initial 1 is the terminator.
  for (int i = 0; i < argc; ++i) size += std::strlen(argv[i]) + 3;
  char* line = static_cast<char*>(MemAlloc(uint32_t(size), __FILE__, __LINE__, true));
  char* out = line;
  for (int i = 0; i < argc; ++i) {
    if (i > 0) *out++ = ' ';
    const char* a = argv[i];
    // An empty argument needs quotes, or it would vanish between the spaces and shift the later
    // ones.
    bool quote = *a == '\0';
    for (const char* p = a; *p != '\0'; ++p) quote = quote || isSeparator(*p);
    if (quote) *out++ = '"';
    for (const char* p = a; *p != '\0'; ++p) {
      if (*p != '"') *out++ = *p;
    }
    if (quote) *out++ = '"';
  }
  *out = '\0';
  return line;
}

void CommandLine_Free() {
  clearArguments();
  char** texts[] = {&g_Switches.exitFile,   &g_Switches.dir,         &g_Switches.recordFile,
                    &g_Switches.outputLog,  &g_Switches.debugOutputLog, &g_Switches.profileFile,
                    &g_Switches.launchArgs};
  // Each pointer is nulled so that a later replaceText does not free the same block again.
  // g_GameFilePath is not among them and stays allocated.
  for (char** t : texts) {
    MemFree(*t);
    *t = nullptr;
  }
}
