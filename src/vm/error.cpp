/*
 * Turns a run-time failure in game code into one report text, then ends the game or the process.
 * VMError and Error_Runtime pass their message through reportV to Error_Report, which adds the
 * event context and the call stack, and on to Error_Show, which offers the dialog, writes to the
 * console and stores the last error text. Services, settings, event context and error state are
 * globals shared by these steps. After a fatal error, Error_Report and Error_Show return at once
 * until Error_ClearFatalShown is called.
 */
#include "vm/error.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/console.h"
#include "base/mem_alloc.h"
#include "vm/rvalue.h"

namespace {

// Defaults for g_ErrorServices, so those entries can be called without a null test. finishFrame,
// endAllCode and walkStack start as null instead and are tested before each call here.
void noop() {}
void noopInt(int) {}
bool notConnected() { return false; }
void noopText(const char*) {}
void exitNow(int code) { std::exit(code); }
const char* undefinedName(int) { return "<undefined>"; }
const char* undefinedEvent(int, int) { return "<undefined>"; }

// A console that collects its output in memory.
class TErrStreamConsole : public tagIConsole {
 public:
  // The format attribute counts the implicit this as argument 1, so the format is 2 and the values
  // start at 3.
  void Output(const char* format, ...) override __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    appendV(format, args);
    va_end(args);
  }
  const std::string& text() const { return m_text; }

 private:
  void appendV(const char* format, va_list args) {
    char scratch[16384];
    // vsnprintf uses up the list it is given. The first attempt works on a copy so that args is
    // still unread if a second one is needed.
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(scratch, sizeof scratch, format, copy);
    va_end(copy);
    if (n < 0) return;
    // n leaves out the closing NUL, so 16383 characters still fit, while 16384 take the branch
    // below with a buffer of 16385 bytes.
    if (static_cast<size_t>(n) < sizeof scratch) {
      m_text.append(scratch, static_cast<size_t>(n));
    } else {
      // Longer than the scratch area: format again at full length.
      std::string big(static_cast<size_t>(n) + 1, '\0');
      std::vsnprintf(big.data(), big.size(), format, args);
      // Drops the extra byte that held the NUL, which would otherwise end up inside m_text.
      big.resize(static_cast<size_t>(n));
      m_text += big;
    }
  }
  std::string m_text;
};

struct StackCollect {
  TErrStreamConsole* console;
  int frames;
  // A copy of the entry but not of its strings: name and source must stay valid until Error_Report
  // has used them, after walkStack has returned.
  ErrorStackEntry first;
};

// Prints one stack entry per call. Only real frames are counted, so omitted markers and nested
// calls never become the first frame that the header and the action number rely on.
void collectStackLine(const ErrorStackEntry& e, void* user) {
  StackCollect* s = static_cast<StackCollect*>(user);
  if (e.omitted > 0) {
    s->console->Output("... %d more calls ...\n", e.omitted);
    return;
  }
  const char* source = e.source ? e.source : "";
  if (e.nestedCall) {
    if (e.hasCode) {
      s->console->Output("called from - %s (line %d) - %s\n", e.name, e.line, source);
    } else {
      s->console->Output("%s\n", e.name);
    }
    return;
  }
  if (s->frames++ == 0) {
    s->first = e;
    s->console->Output("%s\n", std::string(92, '-').c_str());
    s->console->Output("stack frame is\n%s (line %d)\n", e.name, e.line);
  } else {
    s->console->Output("called from - %s (line %d) - %s\n", e.name, e.line, source);
  }
}

// The action number: the game world's counter + 1, or for object event code
// the number its code entry name ends with.
int actionNumber(const StackCollect& stack) {
  // A name such as bvl_Object_x_12 gives 12. Without closing digits, digits stays at the
  // terminator and atoi of the empty text gives 0.
  if (stack.frames > 0 && stack.first.name && std::strncmp(stack.first.name, "bvl_Object", 10) == 0) {
    const char* name = stack.first.name;
    const char* end = name + std::strlen(name);
    const char* digits = end;
    while (digits > name && digits[-1] >= '0' && digits[-1] <= '9') --digits;
    return std::atoi(digits);
  }
  return g_EventContext.actionCounter + 1;
}

struct DialogRequest {
  std::string text;
  bool allowIgnore = false;
};
DialogRequest g_DialogRequest;

void reportV(bool fatal, const char* format, va_list args, int exitCode) {
  char text[1024];
  // A message longer than 1023 characters is cut here, before the report is built around it.
  std::vsnprintf(text, sizeof text, format, args);
  if (g_ErrorSettings.watchEvaluating) return;
  Error_Report(text, fatal);
  // Reached even when Error_Report dropped the text after an earlier fatal error, so the game or
  // the process still ends.
  if (g_ErrorSettings.gameChangePending) {
    g_ErrorServices.endGame();
    // The game ends, not the process: the code that raised the error must
    // not go on with what the failed operation left behind.
    if (g_ErrorServices.endAllCode != nullptr) g_ErrorServices.endAllCode();
    return;
  }
  g_ErrorServices.exitProcess(exitCode);
}

}  // namespace

// finishFrame and endAllCode are the interpreter's (VM_InstallHandlers).
ErrorServices g_ErrorServices = {noop,         noop,      noopInt,        noop,           noop,
                                 notConnected, noopText,  nullptr,        nullptr,        exitNow,
                                 undefinedEvent, undefinedName, undefinedName, nullptr};
ErrorSettings g_ErrorSettings = {true, false, false, false, false};
EventContext g_EventContext = {0, 0, -1, 0, nullptr, 0};
ErrorState g_ErrorState = {nullptr, 0, false, false};
IErrorDialog* g_ErrorDialog = nullptr;
IErrorDialog* (*g_ErrorDialogFallback)() = nullptr;

char* Error_FormatDialogText(const char* text) {
  std::string out = "\r\n" + std::string(43, '_') + "\r\n";
  std::string line;
  // Null counts as empty text. Two neighbouring CR or LF characters make one line end, so three LF
  // in a row give two.
  for (const char* p = text ? text : ""; *p; ++p) {
    char c = *p;
    if (c == '\r' || c == '\n') {
      out += line;
      out += "\r\n";
      line.clear();
      if (p[1] == '\r' || p[1] == '\n') ++p;
    } else if (c == '\t') {
      line.append(7, ' ');
    } else {
      line += c;
    }
  }
  out += line;
  return String_Duplicate(out.c_str());
}

bool Error_ShowDialog(const char* text, bool allowIgnore) {
  g_ErrorServices.beforeDialog();
  char* formatted = Error_FormatDialogText(text);
  // The request keeps its own copy of the text, so the formatted buffer can be freed before the
  // dialog runs.
  g_DialogRequest.text = formatted;
  g_DialogRequest.allowIgnore = allowIgnore;
  MemFree(formatted);
  bool abort = false;
  // A connected debugger takes the place of the dialog, and the result is then false, as it is
  // when there is no dialog to run.
  if (g_ErrorServices.debuggerConnected()) {
    g_ErrorServices.debuggerPause(g_DialogRequest.text.c_str());
  } else {
    IErrorDialog* dialog = g_ErrorDialog ? g_ErrorDialog : g_ErrorDialogFallback ? g_ErrorDialogFallback() : nullptr;
    if (dialog != nullptr) abort = dialog->Run(g_DialogRequest.text.c_str(), allowIgnore);
  }
  g_DialogRequest = DialogRequest{};
  return abort;
}

void Error_Show(const char* text, bool fatal) {
  if (g_ErrorState.fatalShown) return;
  fatal = fatal || g_ErrorSettings.allErrorsFatal;
  if (!g_ErrorSettings.noMessageBoxes) {
    g_ErrorServices.beforeDialog();
    if (g_ErrorSettings.dialogsEnabled) {
      // Ignore is offered only for an error that is not fatal so far; choosing Abort makes it
      // fatal for the steps below.
      bool abort = Error_ShowDialog(text, !fatal);
      if (abort) fatal = true;
    }
  }
  g_ErrorServices.clearInput();
  // Created before the old string is released, because text may point into the old one.
  RefString* last = RefString_Create(text);
  RefString_Release(g_ErrorState.lastError);
  g_ErrorState.lastError = last;
  if (!g_ErrorSettings.watchEvaluating) g_OutputConsole->Output("ERROR!!! :: %s\n", text);
  g_ErrorState.errorOccurred = 1;
  if (fatal) {
    // Set only after the dialog and the console output, since from here on both Error_Show and
    // Error_Report return early.
    g_ErrorState.fatalShown = true;
    g_ErrorServices.setRoomRequest(-400);
    g_ErrorServices.postQuit();
  }
}

void Error_Report(const char* text, bool fatal) {
  if (g_ErrorState.fatalShown) return;
  const char* prefix = fatal ? "FATAL " : "";

  TErrStreamConsole stack;
  StackCollect collect{&stack, 0, ErrorStackEntry{}};
  // The walk comes before the header, because the action number may come from the first frame's
  // name. Without a walker no frame is counted and the report has no stack lines.
  if (g_ErrorServices.walkStack) g_ErrorServices.walkStack(collectStackLine, &collect);
  int action = actionNumber(collect);

  TErrStreamConsole header;
  const EventContext& ctx = g_EventContext;
  // Shader errors have a heading of their own that already says FATAL, so neither the prefix nor
  // the action number is used.
  if (ctx.eventType == -1) {
    const char* stage = ctx.shaderStage == 0 ? "FATAL ERROR in Vertex Shader compilation\n\nShaderName: "
                                             : "FATAL ERROR in Fragment Shader compilation\n\nShaderName: ";
    header.Output("%s%s\n\n\n%s\n", stage, ctx.shaderName ? ctx.shaderName : "", text);
  } else if (ctx.eventType == 100000) {
    header.Output("%sERROR in\naction number %d\nat time step%d\nof time line %s:\n\n\n%s", prefix, action,
                  ctx.eventNumber, g_ErrorServices.timeLineName(ctx.objectIndex), text);
  } else {
    header.Output("%sERROR in\naction number %d\nof %s\nfor object %s:\n\n\n%s", prefix, action,
                  g_ErrorServices.eventDescription(ctx.eventType, ctx.eventNumber),
                  g_ErrorServices.objectName(ctx.objectIndex), text);
  }

  TErrStreamConsole report;
  std::string hashes(92, '#');
  report.Output("%s\n", hashes.c_str());
  report.Output("%s\n", header.text().c_str());
  if (collect.frames > 0) {
    const ErrorStackEntry& f = collect.first;
    if (f.hasCode) {
      report.Output(" at %s (line %d) - %s\n", f.name, f.line, f.source ? f.source : "");
    } else {
      report.Output("at %s\n", f.name);
    }
  }
  report.Output("%s\n", hashes.c_str());
  // Collected text goes through a %s format, since names and source lines may contain percent
  // signs.
  report.Output("%s", stack.text().c_str());
  Error_Show(report.text().c_str(), fatal);
}

// Control can return to the caller, during a watch or while a game change is pending, so the code
// after a call must cope with that.
void Error_Runtime(const char* format, ...) {
  if (g_ErrorSettings.watchEvaluating) {
    g_ErrorState.runtimeError = true;
    return;
  }
  va_list args;
  va_start(args, format);
  reportV(true, format, args, 1);
  va_end(args);
}

void VMError(void* frame, const char* format, ...) {
  // Set for every call, whereas Error_Runtime sets it only during a watch.
  g_ErrorState.runtimeError = true;
  if (g_ErrorSettings.watchEvaluating) {
    if (g_ErrorServices.finishFrame != nullptr) g_ErrorServices.finishFrame(frame);
    return;
  }
  va_list args;
  va_start(args, format);
  reportV(true, format, args, 1);
  va_end(args);
}

namespace {
void collectCallStack(const ErrorStackEntry& e, void* user) {
  std::string* out = static_cast<std::string*>(user);
  if (e.omitted > 0) {
    *out += "... " + std::to_string(e.omitted) + " more calls ...\n";
    return;
  }
  *out += e.name ? e.name : "";
  *out += ':';
  *out += std::to_string(e.hasCode ? e.line : -1);
  *out += '\n';
}
}  // namespace

char* VM_CallStackText() {
  std::string text;
  if (g_ErrorServices.walkStack) g_ErrorServices.walkStack(collectCallStack, &text);
  // The walk may yield nothing or be missing; callers then still get one name:line entry, here
  // without a line end.
  if (text.empty()) text = "allocated_outside_vm:-1";
  return String_Duplicate(text.c_str());
}

void Error_ClearFatalShown() { g_ErrorState.fatalShown = false; }

void Error_Free() {
  RefString_Release(g_ErrorState.lastError);
  // Cleared so that a later Error_Show does not release the same string again.
  g_ErrorState.lastError = nullptr;
}
