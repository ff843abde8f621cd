// The miscellaneous built-in family: alarms, events run by hand, the game
// speed, debug output and debug commands. Every handler reads only the
// arguments it was given: a missing argument reads as the number 0 (or the
// empty text), never past the array.
#include "world/misc_builtins.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <iterator>

#include "base/console.h"
#include "base/mem_alloc.h"
#include "vm/arg_readers.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/line_table.h"
#include "vm/interpreter.h"
#include "vm/rvalue.h"
#include "vm/value_text.h"
#include "world/builtin_args.h"
#include "world/date_builtins.h"
#include "world/event.h"
#include "world/external_builtins.h"
#include "world/instance.h"
#include "world/object.h"
#include "world/variable_builtins.h"
#include "world/world_state.h"

namespace {

constexpr uint32_t kOverlayFrameRate = 2;
// Characters of a long message sent per piece; one more byte is added where the piece is built,
// for its terminator.
constexpr size_t kLinePart = 1023;
constexpr size_t kWholeLine = 1024;


// Callers also test the debuggerLog hook itself, because these two settings say nothing about
// whether a debugger hook is installed.
bool debuggerLogs() { return g_WorldSettings.layerFormat && !g_WorldSettings.debuggerDisabled; }

// Climbs from the object recorded in g_EventContext, not from the object of self, and runs the
// same event type and number on that object's parent. When the object is not found or its parent
// does not exist, the call quietly does nothing.
void F_EventInherited(RValue*, CInstance* self, CInstance* other, int, RValue*) {
  CObject* o = ObjectIndex_Find(g_EventContext.objectIndex);
  if (o == nullptr || !Object_Exists(o->m_parent)) return;
  Event_PerformChecked(self, other, o->m_parent, g_EventContext.eventType, g_EventContext.eventNumber);
}

void F_EventPerform(RValue*, CInstance* self, CInstance* other, int argc, RValue* args) {
  Instance_PerformEvent(self, other, WorldArg_Int(argc, args, 0), WorldArg_Int(argc, args, 1));
}

// User events are numbered from 10 within EVENT_OTHER, so event_user(3) performs number 13.
void F_EventUser(RValue*, CInstance* self, CInstance* other, int argc, RValue* args) {
  Instance_PerformEvent(self, other, EVENT_OTHER, 10 + WorldArg_Int(argc, args, 0));
}

// The arguments are object, event type and event number, in that order. self and other are passed
// on unchanged, so the chosen object's event runs on the calling instance.
void F_EventPerformObject(RValue*, CInstance* self, CInstance* other, int argc, RValue* args) {
  Event_PerformChecked(self, other, WorldArg_Int(argc, args, 0), WorldArg_Int(argc, args, 1), WorldArg_Int(argc, args, 2));
}

// A string argument is used in place; any other kind is first written as text into a temporary
// buffer. The buffer starts zeroed so that the end of the function can tell from its data pointer
// whether there is anything to free.
void F_ShowDebugMessage(RValue*, CInstance*, CInstance*, int argc, RValue* args) {
  const RValue* value = WorldArg_OrZero(argc, args, 0);
  TextBuffer made{};
  const char* text = RValue_Kind(value) == VALUE_STRING ? RValue_GetText(value) : nullptr;
  if (RValue_Kind(value) != VALUE_STRING) {
    TextBuffer_Init(&made, 256);
    RValue_AppendText(&made, value);
    text = made.data;
  }
  // Debug_PrintMessage measures the text with strlen, so a string value without text must become
  // the empty text here.
  if (text == nullptr) text = "";
  Debug_PrintMessage(text);
  // Only after printing, since text may point into this buffer.
  if (made.data != nullptr) TextBuffer_Free(&made);
}

void F_ShowDebugOverlay(RValue*, CInstance*, CInstance*, int argc, RValue* args) {
  // Arg_GetBool reads the array directly, so the count is tested first; a missing argument
  // switches the overlay off.
  bool on = argc > 0 && Arg_GetBool(args, 0);
  if (g_WorldServices.overlayFlag) g_WorldServices.overlayFlag(kOverlayFrameRate, on);
}

void F_DebugEvent(RValue*, CInstance*, CInstance*, int argc, RValue* args) {
  Debug_RunCommand(WorldArg_Text(argc, args, 0));
}

// The result is -1 when self is not an instance.
void F_AlarmGet(RValue* result, CInstance* self, CInstance*, int argc, RValue* args) {
  CInstance* i = World_AsInstance(self);
  RValue_SetReal(result, i != nullptr ? double(i->GetAlarm(WorldArg_Int(argc, args, 0))) : -1.0);
}

void F_AlarmSet(RValue*, CInstance* self, CInstance*, int argc, RValue* args) {
  if (CInstance* i = World_AsInstance(self)) i->SetAlarm(WorldArg_Int(argc, args, 0), WorldArg_Int(argc, args, 1));
}

// Type 0 takes frames per second and type 1 takes microseconds per frame, so game_set_speed(20000,
// 1) sets a rate of 50. Any other type leaves the speed alone, except that a value of 0 is
// accepted whatever the type.
void F_GameSetSpeed(RValue*, CInstance*, CInstance*, int argc, RValue* args) {
  const double value = WorldArg_Real(argc, args, 0);
  const int32_t type = WorldArg_Int(argc, args, 1);
  if (value < 0) {
    Error_Show("game_set_speed() - game time can't run backwards", false);
    return;
  }
  double rate;
  // Handled before the types so that the division below never meets 0.
  if (value == 0) {
    rate = 0;
  } else if (type == 0) {
    rate = value;
  } else if (type == 1) {
    rate = 1000000.0 / value;
  } else {
    return;
  }
  if (g_WorldServices.timerSetFps) g_WorldServices.timerSetFps(rate);
}

// The set rate decides, not the effective one: after game_set_speed(0, 0)
// the timer measures real frames but the game follows the room speed.
void F_GameGetSpeed(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  const double rate = g_WorldServices.timerRate ? g_WorldServices.timerRate() : 0.0;
  const double fps = g_WorldServices.timerGetFps ? g_WorldServices.timerGetFps() : 0.0;
  // Written as negated comparisons so that a NaN reading also gives 0, as does a missing hook.
  if (!(rate > 0) || !(fps > 0)) {
    RValue_SetReal(result, 0.0);
    return;
  }
  // Type 0 returns frames per second and every other type microseconds per frame: at 50 fps that
  // is 50 or 20000.
  RValue_SetReal(result, WorldArg_Int(argc, args, 0) == 0 ? fps : 1000000.0 / fps);
}

// Whatever result held is released before its fields are overwritten; the other way round, the old
// contents could no longer be reached.
void setPointer(RValue* result, void* pointer) {
  RValue_Free(result);
  result->ptr = pointer;
  result->flags = 0;
  result->kind = VALUE_PTR;
}

// Without the hook the result is still of pointer kind, holding null.
void F_WindowHandle(RValue* result, CInstance*, CInstance*, int, RValue*) {
  setPointer(result, g_WorldServices.windowHandle ? g_WorldServices.windowHandle() : nullptr);
}

void F_WindowDevice(RValue* result, CInstance*, CInstance*, int, RValue*) {
  setPointer(result, g_WorldServices.windowDevice ? g_WorldServices.windowDevice() : nullptr);
}

// The seven levels as nice values of the calling thread (-3 idle ... 3 time
// critical; any other level is normal). Raising needs privileges: a refusal
// is ignored and the priority stays as it was.
void F_SetProgramPriority(RValue*, CInstance*, CInstance*, int argc, RValue* args) {
  static const int kNice[7] = {19, 10, 5, 0, -5, -10, -20};
  // The level is shifted by 3 to index the table: level 2 reads kNice[5], which is -10.
  const int32_t level = WorldArg_Int(argc, args, 0);
  const int nice = level >= -3 && level <= 3 ? kNice[level + 3] : 0;
  // Linux keeps nice values per thread, so passing the thread id changes this thread alone and not
  // the whole process.
  const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
}

void F_SetApplicationTitle(RValue*, CInstance*, CInstance*, int argc, RValue* args) {
  if (g_WorldServices.setWindowTitle) g_WorldServices.setWindowTitle(WorldArg_Text(argc, args, 0));
}

void F_ClipboardHasText(RValue* result, CInstance*, CInstance*, int, RValue*) {
  RValue_SetReal(result, g_WorldServices.clipboardHasText && g_WorldServices.clipboardHasText() ? 1.0 : 0.0);
}

void F_ClipboardGetText(RValue* result, CInstance*, CInstance*, int, RValue*) {
  // The hook hands over ownership of the text: it is released below with MemFree, after the result
  // has been set from it.
  char* text = g_WorldServices.clipboardGetText ? g_WorldServices.clipboardGetText() : nullptr;
  RValue_SetString(result, text != nullptr ? text : "");
  MemFree(text);
}

// Not a text: nothing changes. The empty text leaves the clipboard empty.
void F_ClipboardSetText(RValue*, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc < 1 || RValue_Kind(&args[0]) != VALUE_STRING) return;
  if (g_WorldServices.clipboardSetText) g_WorldServices.clipboardSetText(WorldArg_Text(argc, args, 0));
}

}  // namespace

void Debug_PrintMessage(const char* text) {
  const size_t length = std::strlen(text);
  if (length <= kWholeLine) {
    g_OutputConsole->Output("%s\n", text);
  } else {
    // Counts the full pieces so that the last Output call, the one that ends the line, still has 1
    // to 1023 characters. A length of 2046 gives 2045 / 1023 = 1 full piece and a rest of 1023; a
    // length of 2047 gives 2 pieces and a rest of 1.
    const size_t parts = (length - 1) / kLinePart;
    char piece[kLinePart + 1];
    for (size_t p = 0; p < parts; ++p) {
      std::memcpy(piece, text + p * kLinePart, kLinePart);
      piece[kLinePart] = '\0';
      g_OutputConsole->Output("%s", piece);
    }
    g_OutputConsole->Output("%s\n", text + parts * kLinePart);
  }
  // The debugger gets the text whole, not in pieces.
  if (debuggerLogs() && g_WorldServices.debuggerLog) g_WorldServices.debuggerLog(text, 1);
}

// Commands match by their leading characters and the first match wins, so anything after the
// compared part is ignored. Text that matches nothing runs no command but is still recorded and
// passed to the debugger.
void Debug_RunCommand(const char* text) {
  MemRecordEvent("%s", text);
  struct Command {
    const char* word;
    size_t compared;
  };
  // The position of a row is its case number in the switch below, so rows and cases must change
  // together. Six characters are enough for the first row: "DumpMe" already matches. The two
  // MultithreadGC rows differ at their 15th character, the last one compared.
  static const Command kCommands[] = {{"DumpMemory", 6},      {"VMTraceOn", 9},        {"VMTraceOff", 10},
                                      {"VMBadRefsIgnore", 15}, {"VMBadRefsCrash", 14},  {"MultithreadGCOn", 15},
                                      {"MultithreadGCOff", 15}};
  int matched = -1;
  for (int i = 0; i < int(std::size(kCommands)); ++i) {
    if (std::strncmp(text, kCommands[i].word, kCommands[i].compared) == 0) {
      matched = i;
      break;
    }
  }
  switch (matched) {
    case 0: MemDumpTotal(); break;
    case 1:
    case 2:
      // Both trace commands share this call; row 1 passes true and row 2 false.
      if (g_WorldServices.instructionTrace) g_WorldServices.instructionTrace(matched == 1);
      break;
    case 3: VM_IgnoreBadRefs = 1; break;
    case 4: VM_IgnoreBadRefs = 0; break;
    case 5:
    case 6:
      if (g_WorldServices.collectorWorker) g_WorldServices.collectorWorker(matched == 5);
      break;
    default: break;
  }
  if (debuggerLogs() && g_WorldServices.debuggerLog) g_WorldServices.debuggerLog(text, 1);
}

void InitMiscFunctions() {
  Function_Add("event_inherited", F_EventInherited, 0);
  Function_Add("event_perform", F_EventPerform, 2);
  Function_Add("event_user", F_EventUser, 1);
  Function_Add("event_perform_object", F_EventPerformObject, 3);
  // The external functions are the one group that depends on a setting: in steamMode they are not
  // registered here.
  if (!g_WorldSettings.steamMode) InitExternalFunctions();
  Function_Add("window_handle", F_WindowHandle, 0);
  Function_Add("window_device", F_WindowDevice, 0);
  Function_Add("show_debug_message", F_ShowDebugMessage, 1);
  Function_Add("show_debug_overlay", F_ShowDebugOverlay, 1);
  Function_Add("debug_event", F_DebugEvent, 1);
  Function_Add("debug_get_callstack", F_DebugGetCallstack, 0);
  Function_Add("set_program_priority", F_SetProgramPriority, 1);
  Function_Add("set_application_title", F_SetApplicationTitle, 1);
  Function_Add("alarm_set", F_AlarmSet, 2);
  Function_Add("alarm_get", F_AlarmGet, 1);
  InitVariableFunctions();
  Function_Add("clipboard_has_text", F_ClipboardHasText, 0);
  Function_Add("clipboard_set_text", F_ClipboardSetText, 1);
  Function_Add("clipboard_get_text", F_ClipboardGetText, 0);
  InitDateFunctions();
  Function_Add("game_set_speed", F_GameSetSpeed, 2);
  Function_Add("game_get_speed", F_GameGetSpeed, 2);
}
