// The global rows' registration in their fixed order, and every row that is
// not about the room: constants, score, lives and health, game identity and
// folders, input, time, the event being run and the error state; the
// platform rows; the working-directory text.
#include "runner/global_variables.h"

#include <sys/utsname.h>

#include <cstdio>
#include <cstring>

#include "base/console.h"
#include "base/file_sandbox.h"
#include "base/file_system.h"
#include "base/mem_alloc.h"
#include "base/timing.h"
#include "render/device.h"
#include "world/date_builtins.h"
#include "runner/frame_loop.h"
#include "runner/game_header.h"
#include "runner/global_variables_internal.h"
#include "runner/input_state.h"
#include "runner/runner_state.h"
#include "vm/arg_readers.h"
#include "vm/argument_variables.h"
#include "vm/builtin_variables.h"
#include "vm/error.h"
#include "vm/utf8_text.h"
#include "world/event.h"

using namespace global_rows;

// Gives scripts their view of the runner's global state. A read lands in a getter that fills the
// RValue it is handed, a write in a setter that converts the value and stores it, and both return
// true here even when a value is ignored. The state itself mostly lives elsewhere (g_GameState,
// g_ErrorState, the input calls), and the hooks defined here let other parts supply answers, with
// a fallback while they are null. GlobalVariables_Register must add the rows in order, and the
// working-directory text goes through its own cycle of set, read and free.
GlobalVariableHooks g_GlobalVariableHooks = {};
int32_t g_FontTexturePageSize = 1024;

namespace {

constexpr int kEventNoMoreLives = 6;
constexpr int kEventNoMoreHealth = 9;
constexpr int32_t kMouseDevice = 0;

char* s_workingDirectory = nullptr;  // MemAlloc'd; null until set this pass

// Serves transition_steps, event_action and secure_mode, which have no state behind them and read
// 0.
bool readOnlyZero(CInstance*, int32_t, RValue* v) { return SetReal(v, 0); }

// ---- script, debug and constants ------------------------------------------

bool getArgumentRelative(CInstance*, int32_t, RValue* v) { return SetReal(v, g_ActionRelative != 0); }
// Only bit 0 counts, and it is inverted: a header value of 1 or 3 reads as 0, a value of 2 reads
// as 1.
bool getDebugMode(CInstance*, int32_t, RValue* v) { return SetReal(v, (g_GameHeader.debuggerDisabled & 1) == 0); }
bool setPointer(RValue* v, int64_t bits) {
  // Whatever v still holds has to be let go before the payload is overwritten; afterwards its
  // reference would be out of reach.
  RValue_Free(v);
  v->v64 = bits;
  v->flags = 0;
  v->kind = VALUE_PTR;
  return true;
}
bool getPointerInvalid(CInstance*, int32_t, RValue* v) { return setPointer(v, -1); }
bool getPointerNull(CInstance*, int32_t, RValue* v) { return setPointer(v, 0); }
bool getUndefined(CInstance*, int32_t, RValue* v) {
  RValue_Release(v);
  return true;
}

// Room transitions are gone: every write is logged and the kind stays 0.
bool getTransitionKind(CInstance*, int32_t, RValue* v) { return SetReal(v, g_GameState.transitionKind); }
bool setTransitionKind(CInstance*, int32_t, RValue*) {
  g_OutputConsole->Output(
      "BUG: Room transitions don't function well - setting to 0 - look at Variable_BuiltIn SV_TransitionKind() .\n");
  g_GameState.transitionKind = 0;
  return true;
}
bool acceptAndIgnore(CInstance*, int32_t, RValue*) { return true; }

// ---- score, lives and health ----------------------------------------------

bool getScore(CInstance*, int32_t, RValue* v) { return SetReal(v, g_GameState.score); }
bool setScore(CInstance*, int32_t, RValue* v) {
  // Ties go to the even number, so 2.5 stores 2 and 3.5 stores 4; NaN, infinities and values
  // beyond 32 bits store 0.
  g_GameState.score = Round(v);
  return true;
}

// Losing the last life or the last health runs the matching other event on
// every active instance before the write returns.
bool getLives(CInstance*, int32_t, RValue* v) { return SetReal(v, g_GameState.lives); }
bool setLives(CInstance*, int32_t, RValue* v) {
  // The old count is taken first because the event fires only on the crossing: 1 to 0 or 3 to -2
  // runs it once, 0 to -1 does not.
  const double old = g_GameState.lives;
  // Stored before the event runs, so its handlers already read the new count, and a handler that
  // gives a life back has the last word.
  g_GameState.lives = Round(v);
  if (old > 0 && g_GameState.lives <= 0) Event_PerformAll(EVENT_OTHER, kEventNoMoreLives);
  return true;
}
bool getHealth(CInstance*, int32_t, RValue* v) { return SetReal(v, g_GameState.health); }
bool setHealth(CInstance*, int32_t, RValue* v) {
  const double old = g_GameState.health;
  g_GameState.health = Num(v);  // not rounded
  // Without rounding, 0.4 health is still above 0 and runs nothing, whereas 0.4 lives would have
  // become 0. NaN fails the comparison and runs nothing either.
  if (old > 0 && g_GameState.health <= 0) Event_PerformAll(EVENT_OTHER, kEventNoMoreHealth);
  return true;
}

bool getShowScore(CInstance*, int32_t, RValue* v) { return SetReal(v, g_GameState.scoreShown); }
bool setShowScore(CInstance*, int32_t, RValue* v) {
  g_GameState.scoreShown = Flag(v);
  // Set by any write to show_score, false included; the lives and health setters leave this flag
  // alone.
  g_GameState.scoreCaptionSet = true;
  return true;
}
bool getShowLives(CInstance*, int32_t, RValue* v) { return SetReal(v, g_GameState.livesShown); }
bool setShowLives(CInstance*, int32_t, RValue* v) {
  g_GameState.livesShown = Flag(v);
  return true;
}
bool getShowHealth(CInstance*, int32_t, RValue* v) { return SetReal(v, g_GameState.healthShown); }
bool setShowHealth(CInstance*, int32_t, RValue* v) {
  g_GameState.healthShown = Flag(v);
  return true;
}

// Captions take string values only; a value of another kind leaves the
// caption as it is. An unset caption reads as a string without text.
bool setCaption(char** caption, RValue* v) {
  if (!IsString(v)) return true;
  // The caption owns its own copy, so the script's string can go away later. The former text is
  // freed only once the copy exists.
  char* text = String_Duplicate(TextOf(v));
  MemFree(*caption);
  *caption = text;
  return true;
}
bool getCaptionScore(CInstance*, int32_t, RValue* v) { return SetText(v, g_GameState.scoreCaption); }
bool setCaptionScore(CInstance*, int32_t, RValue* v) { return setCaption(&g_GameState.scoreCaption, v); }
bool getCaptionLives(CInstance*, int32_t, RValue* v) { return SetText(v, g_GameState.livesCaption); }
bool setCaptionLives(CInstance*, int32_t, RValue* v) { return setCaption(&g_GameState.livesCaption, v); }
bool getCaptionHealth(CInstance*, int32_t, RValue* v) { return SetText(v, g_GameState.healthCaption); }
bool setCaptionHealth(CInstance*, int32_t, RValue* v) { return setCaption(&g_GameState.healthCaption, v); }

// ---- game identity and folders --------------------------------------------

bool getGameId(CInstance*, int32_t, RValue* v) { return SetReal(v, g_GameHeader.gameId); }
bool getGameGuid(CInstance*, int32_t, RValue* v) { return SetText(v, nullptr); }
bool getGameDisplayName(CInstance*, int32_t, RValue* v) { return SetText(v, g_GameHeader.displayName); }
bool getGameProjectName(CInstance*, int32_t, RValue* v) { return SetText(v, g_GameHeader.projectName); }
// SetText copies the characters within this statement, so it does not matter if the prefix is a
// temporary that ends with it.
bool getGameSaveId(CInstance*, int32_t, RValue* v) { return SetText(v, GetSavePrefix().c_str()); }
bool getWorkingDirectory(CInstance*, int32_t, RValue* v) { return SetText(v, Variable_WorkingDirectory()); }
bool getTempDirectory(CInstance*, int32_t, RValue* v) { return SetText(v, TempDirectory_Get()); }
bool getProgramDirectory(CInstance*, int32_t, RValue* v) {
  char* folder = Filename_Dir(GetExecutablePath());
  SetText(v, folder);
  MemFree(folder);
  return true;
}

// ---- input ----------------------------------------------------------------

bool getMouseX(CInstance*, int32_t, RValue* v) {
  const auto hook = g_GlobalVariableHooks.mouseRoomX;
  return SetReal(v, hook ? hook(kMouseDevice) : g_IOState.mouseX);
}
bool getMouseY(CInstance*, int32_t, RValue* v) {
  const auto hook = g_GlobalVariableHooks.mouseRoomY;
  return SetReal(v, hook ? hook(kMouseDevice) : g_IOState.mouseY);
}
// The input setters record only buttons 1..3 and keys 0..255.
bool getMouseButton(CInstance*, int32_t, RValue* v) { return SetReal(v, IO_GetMouseButton(kMouseDevice)); }
bool setMouseButton(CInstance*, int32_t, RValue* v) {
  IO_SetMouseButtonDown(Round(v), kMouseDevice);
  return true;
}
bool getMouseLastButton(CInstance*, int32_t, RValue* v) { return SetReal(v, IO_GetMouseButtonLast(kMouseDevice)); }
bool setMouseLastButton(CInstance*, int32_t, RValue* v) {
  IO_SetMouseButtonLast(Round(v), kMouseDevice);
  return true;
}
bool getKeyboardKey(CInstance*, int32_t, RValue* v) { return SetReal(v, IO_GetKey()); }
bool setKeyboardKey(CInstance*, int32_t, RValue* v) {
  IO_SetKey(Round(v));
  return true;
}
bool getKeyboardLastKey(CInstance*, int32_t, RValue* v) { return SetReal(v, IO_GetLastKey()); }
bool setKeyboardLastKey(CInstance*, int32_t, RValue* v) {
  IO_SetLastKey(Round(v));
  return true;
}
// The stored 16-bit character as a one-character UTF-8 string.
bool getKeyboardLastChar(CInstance*, int32_t, RValue* v) {
  // A 16-bit unit needs at most 3 bytes in UTF-8, which leaves room for the terminator. For 0xE9
  // the encoder writes C3 A9 and moves cursor by 2, and the terminator goes third.
  char text[8] = {};
  char* cursor = text;
  const uint32_t unit = uint16_t(IO_GetLastChar());
  if (unit != 0) UTF8_Encode(&cursor, unit);
  *cursor = '\0';
  return SetText(v, text);
}
// Only a string counts: its first byte, widened as a signed 8-bit number
// (which the input state does); an empty text stores 0.
bool setKeyboardLastChar(CInstance*, int32_t, RValue* v) {
  // TextOf never gives null, so byte 0 can be read even for a record without text, where it is the
  // terminator.
  if (IsString(v)) IO_SetLastChar(uint8_t(TextOf(v)[0]));
  return true;
}
bool getKeyboardString(CInstance*, int32_t, RValue* v) { return SetText(v, IO_GetKeyboardString()); }
bool setKeyboardString(CInstance*, int32_t, RValue* v) {
  IO_SetKeyboardString(IsString(v) ? TextOf(v) : "");
  return true;
}
bool getCursorSprite(CInstance*, int32_t, RValue* v) { return SetReal(v, g_GameState.cursorSprite); }
bool setCursorSprite(CInstance*, int32_t, RValue* v) {
  g_GameState.cursorSprite = Round(v);
  return true;
}

// ---- time and frame -------------------------------------------------------

bool getFps(CInstance*, int32_t, RValue* v) { return SetReal(v, g_FrameLoop.fps); }
bool getFpsReal(CInstance*, int32_t, RValue* v) { return SetReal(v, g_FrameLoop.fpsReal); }
// The integer division comes before the conversion to double, so the fraction is dropped: 1234567
// reads as 1234.
bool getCurrentTime(CInstance*, int32_t, RValue* v) { return SetReal(v, double(Timing_Now() / 1000)); }

// One field of the broken-down current time, 0 when the clock cannot be
// broken down.
template <int std::tm::*Field, int Offset>
bool getDateField(CInstance*, int32_t, RValue* v) {
  std::tm now{};
  // A failure answers plain 0 without Offset, so a missing clock gives year 0 and month 0, not
  // 1900 and 1.
  if (!Date_CurrentTime(&now)) return SetReal(v, 0);
  // Offset turns the C library's counting into the calendar's: tm_year 100 plus 1900 reads 2000,
  // tm_mon 0 plus 1 reads 1 for January.
  return SetReal(v, now.*Field + Offset);
}

// ---- the event being run --------------------------------------------------

bool getEventType(CInstance*, int32_t, RValue* v) { return SetReal(v, g_EventContext.eventType); }
bool getEventNumber(CInstance*, int32_t, RValue* v) { return SetReal(v, g_EventContext.eventNumber); }
bool getEventObject(CInstance*, int32_t, RValue* v) { return SetReal(v, g_EventContext.objectIndex); }

// ---- errors, surfaces, fonts ----------------------------------------------

bool getErrorOccurred(CInstance*, int32_t, RValue* v) { return SetReal(v, g_ErrorState.errorOccurred != 0); }
bool setErrorOccurred(CInstance*, int32_t, RValue* v) {
  // Here 0.5 counts as true, while Flag would round it to the even 0 and call it false.
  g_ErrorState.errorOccurred = Num(v) >= 0.5 ? 1 : 0;  // compared, not rounded
  return true;
}
bool getErrorLast(CInstance*, int32_t, RValue* v) {
  const RefString* last = g_ErrorState.lastError;
  return SetText(v, last != nullptr ? last->m_text : nullptr);
}
// Keeps a new reference to a string value; other kinds are ignored.
bool setErrorLast(CInstance*, int32_t, RValue* v) {
  if (!IsString(v)) return true;
  // The new reference is taken before the old one is dropped: when a script assigns the same
  // record back, releasing first could destroy it while it is still needed.
  RefString_AddRef(v->pRefString);
  RefString_Release(g_ErrorState.lastError);
  g_ErrorState.lastError = v->pRefString;
  return true;
}
bool getApplicationSurface(CInstance*, int32_t, RValue* v) {
  const auto hook = g_GlobalVariableHooks.applicationSurface;
  return SetReal(v, hook ? hook() : -1);
}
bool getFontTexturePageSize(CInstance*, int32_t, RValue* v) {
  RValue_Free(v);
  v->v64 = g_FontTexturePageSize;
  v->flags = 0;
  v->kind = VALUE_INT64;
  return true;
}
bool setFontTexturePageSize(CInstance*, int32_t, RValue* v) {
  // v is treated as an argument list of one, read at index 0. The casts keep the low 32 bits:
  // 4294967297 stores 1.
  g_FontTexturePageSize = int32_t(uint32_t(uint64_t(Arg_GetInt64(v, 0))));
  return true;
}

// ---- platform -------------------------------------------------------------

bool getOsType(CInstance*, int32_t, RValue* v) { return SetReal(v, 0); }  // os_windows, as games expect here
bool minusOne(CInstance*, int32_t, RValue* v) { return SetReal(v, -1); }
bool getOsVersion(CInstance*, int32_t, RValue* v) { return SetReal(v, OS_GetVersion()); }
bool getBrowserWidth(CInstance*, int32_t, RValue* v) { return SetReal(v, GR_D3D_GetWindowWidth()); }
bool getBrowserHeight(CInstance*, int32_t, RValue* v) { return SetReal(v, GR_D3D_GetWindowHeight()); }

void printHashLine() {
  g_StartupConsole->Output("%s\n", "#########################################################################");
}

}  // namespace

void GlobalVariables_Register() {
  // Registration runs at every start of the runner, before any game code:
  // the start values of the state these rows own.
  g_FontTexturePageSize = 1024;
  // Needed because the runner can start again in the same process: without these lines an error
  // from the previous run would still read as present.
  g_ErrorState.errorOccurred = 0;
  RefString_Release(g_ErrorState.lastError);
  g_ErrorState.lastError = nullptr;

  // The order of the calls places the rows in the table, so a row added, dropped or moved shifts
  // those after it. Rows that scripts cannot write pass null as their setter.
  BuiltinVariable_Add("argument_relative", getArgumentRelative, nullptr);
  Variable_RegisterArgumentRows();
  BuiltinVariable_Add("debug_mode", getDebugMode, nullptr);
  BuiltinVariable_Add("pointer_invalid", getPointerInvalid, nullptr);
  BuiltinVariable_Add("pointer_null", getPointerNull, nullptr);
  BuiltinVariable_Add("undefined", getUndefined, nullptr);
  // The room's rows live in their own unit but have fixed places between these, so their two
  // registrars are called in mid-sequence, here and after program_directory.
  GlobalVariables_RegisterRoomIndexRows();
  BuiltinVariable_Add("transition_kind", getTransitionKind, setTransitionKind);
  // Unlike event_action and secure_mode, which share its getter, this row has a setter, so a
  // script's write is taken and dropped.
  BuiltinVariable_Add("transition_steps", readOnlyZero, acceptAndIgnore);
  BuiltinVariable_Add("score", getScore, setScore);
  BuiltinVariable_Add("lives", getLives, setLives);
  BuiltinVariable_Add("health", getHealth, setHealth);
  BuiltinVariable_Add("game_id", getGameId, nullptr);
  BuiltinVariable_Add("game_guid", getGameGuid, nullptr);
  BuiltinVariable_Add("game_display_name", getGameDisplayName, nullptr);
  BuiltinVariable_Add("game_project_name", getGameProjectName, nullptr);
  BuiltinVariable_Add("game_save_id", getGameSaveId, nullptr);
  BuiltinVariable_Add("working_directory", getWorkingDirectory, nullptr);
  BuiltinVariable_Add("temp_directory", getTempDirectory, nullptr);
  BuiltinVariable_Add("program_directory", getProgramDirectory, nullptr);
  GlobalVariables_RegisterRoomContentRows();
  BuiltinVariable_Add("mouse_x", getMouseX, nullptr);
  BuiltinVariable_Add("mouse_y", getMouseY, nullptr);
  BuiltinVariable_Add("mouse_button", getMouseButton, setMouseButton);
  BuiltinVariable_Add("mouse_lastbutton", getMouseLastButton, setMouseLastButton);
  BuiltinVariable_Add("keyboard_key", getKeyboardKey, setKeyboardKey);
  BuiltinVariable_Add("keyboard_lastkey", getKeyboardLastKey, setKeyboardLastKey);
  BuiltinVariable_Add("keyboard_lastchar", getKeyboardLastChar, setKeyboardLastChar);
  BuiltinVariable_Add("keyboard_string", getKeyboardString, setKeyboardString);
  BuiltinVariable_Add("cursor_sprite", getCursorSprite, setCursorSprite);
  BuiltinVariable_Add("show_score", getShowScore, setShowScore);
  BuiltinVariable_Add("show_lives", getShowLives, setShowLives);
  BuiltinVariable_Add("show_health", getShowHealth, setShowHealth);
  BuiltinVariable_Add("caption_score", getCaptionScore, setCaptionScore);
  BuiltinVariable_Add("caption_lives", getCaptionLives, setCaptionLives);
  BuiltinVariable_Add("caption_health", getCaptionHealth, setCaptionHealth);
  BuiltinVariable_Add("fps", getFps, nullptr);
  BuiltinVariable_Add("fps_real", getFpsReal, nullptr);
  BuiltinVariable_Add("current_time", getCurrentTime, nullptr);
  // The second template argument is added to the field: year and month need one, while day,
  // weekday (0 is Sunday), hour, minute and second are used as they are.
  BuiltinVariable_Add("current_year", getDateField<&std::tm::tm_year, 1900>, nullptr);
  BuiltinVariable_Add("current_month", getDateField<&std::tm::tm_mon, 1>, nullptr);
  BuiltinVariable_Add("current_day", getDateField<&std::tm::tm_mday, 0>, nullptr);
  BuiltinVariable_Add("current_weekday", getDateField<&std::tm::tm_wday, 0>, nullptr);
  BuiltinVariable_Add("current_hour", getDateField<&std::tm::tm_hour, 0>, nullptr);
  BuiltinVariable_Add("current_minute", getDateField<&std::tm::tm_min, 0>, nullptr);
  BuiltinVariable_Add("current_second", getDateField<&std::tm::tm_sec, 0>, nullptr);
  BuiltinVariable_Add("event_type", getEventType, nullptr);
  BuiltinVariable_Add("event_number", getEventNumber, nullptr);
  BuiltinVariable_Add("event_object", getEventObject, nullptr);
  BuiltinVariable_Add("event_action", readOnlyZero, nullptr);
  BuiltinVariable_Add("secure_mode", readOnlyZero, nullptr);
  BuiltinVariable_Add("error_occurred", getErrorOccurred, setErrorOccurred);
  BuiltinVariable_Add("error_last", getErrorLast, setErrorLast);
  BuiltinVariable_Add("application_surface", getApplicationSurface, nullptr);
  BuiltinVariable_Add("font_texture_page_size", getFontTexturePageSize, setFontTexturePageSize);
}

void PlatformVariables_Register() {
  BuiltinVariable_Add("os_type", getOsType, nullptr);
  BuiltinVariable_Add("os_device", minusOne, nullptr);
  BuiltinVariable_Add("os_version", getOsVersion, nullptr);
  BuiltinVariable_Add("os_browser", minusOne, nullptr);
  BuiltinVariable_Add("browser_width", getBrowserWidth, nullptr);
  BuiltinVariable_Add("browser_height", getBrowserHeight, nullptr);
}

// The kernel release ("6.1.0-13-amd64") gives major and minor.
int32_t OS_GetVersion() {
  utsname name{};
  if (uname(&name) != 0) return -1;
  int major = 0, minor = 0;
  // Both numbers are required, and scanning stops after them, so a suffix such as ".0-13-amd64" is
  // ignored. The limits keep the packing exact: a minor of at most 65535 cannot spill into the
  // major, and 32767 * 65536 + 65535 is just the largest int32_t.
  if (std::sscanf(name.release, "%d.%d", &major, &minor) != 2 || major < 0 || minor < 0 || minor > 0xFFFF ||
      major > 0x7FFF) {
    return -1;
  }
  // Version 6.1 gives 6 * 65536 + 1 = 393217.
  return major * 65536 + minor;
}

void Variable_InitWorkingDirectory(const char* gamePath) {
  // Keeps the first path of a pass; Variable_FreeWorkingDirectory has to run before another is
  // taken.
  if (s_workingDirectory != nullptr) return;
  const char* path = gamePath != nullptr ? gamePath : "";
  const char* separator = std::strrchr(path, '/');
  // A backslash counts only when the path has no '/' at all, so a mixed path such as "a\b/c" is
  // cut after "a\b/".
  if (separator == nullptr) separator = std::strrchr(path, '\\');
  // "games/demo/level.dat" has its last '/' at offset 10, so 11 characters are kept, separator
  // included. A separator at offset 0, as in "/level.dat", keeps nothing.
  const size_t length = separator == nullptr || separator == path ? 0 : size_t(separator - path) + 1;
  // Even an empty folder gets a one-byte buffer: the pointer is then non-null, which is what the
  // check at the top takes as already set.
  s_workingDirectory = static_cast<char*>(MemAlloc(uint32_t(length + 1), __FILE__, __LINE__, false));
  std::memcpy(s_workingDirectory, path, length);
  s_workingDirectory[length] = '\0';
  if (length == 0) return;
  printHashLine();
  g_StartupConsole->Output("####!!!!$$$$$$ pwd - %s\n", s_workingDirectory);
  printHashLine();
}

// The pointer is borrowed: it goes stale once Variable_FreeWorkingDirectory runs, so callers that
// keep the text need a copy.
const char* Variable_WorkingDirectory() { return s_workingDirectory != nullptr ? s_workingDirectory : ""; }

void Variable_FreeWorkingDirectory() {
  MemFree(s_workingDirectory);
  // Back to null so that the next pass can set a new folder and a read in between gives "" instead
  // of freed memory.
  s_workingDirectory = nullptr;
}
