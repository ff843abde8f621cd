/*
 * Implements the script built-ins for message boxes, questions, text input, file choice and the
 * legacy splash settings, and registers them by name. Blocking handlers turn their arguments into
 * text, hold a ModalDialogScope while the dialog is open, then store the result and call IO_Clear.
 * The async ones pass the request to the dialog queue and return the number it gives. Unsupported
 * functions log a line, and some also return a fixed value. The game header must be loaded before
 * registration, because its layerFormat decides which input family is added.
 */
#include "runner/dialog_builtins.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/console.h"
#include "base/file_sandbox.h"
#include "base/file_system.h"
#include "base/mem_alloc.h"
#include "base/message_box.h"
#include "graphics/window_mapping.h"
#include "runner/dialog_queue.h"
#include "runner/game_header.h"
#include "runner/gesture.h"
#include "runner/high_score.h"
#include "runner/input_state.h"
#include "runner/joystick.h"
#include "runner/runner_services.h"
#include "runner/runner_text.h"
#include "services/debug/debugger.h"
#include "vm/arg_readers.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"
#include "vm/value_text.h"

namespace {

// Gives each handler the signature that BuiltinFunction expects. The two instance parameters are
// unnamed because no handler here uses them, and maybe_unused covers handlers that ignore the
// rest.
#define DIALOG_HANDLER(name) \
  void name([[maybe_unused]] RValue* result, CInstance*, CInstance*, [[maybe_unused]] int argc, [[maybe_unused]] RValue* args)

// One registration entry. Handlers still compare argc with the index they read, so they do not
// rely on argCount alone.
struct Row {
  const char* name;
  BuiltinFunction handler;
  int argCount;
};


// Settings the legacy splash and image built-ins store; nothing reads them.
struct SplashSettings {
  std::string caption;
  bool fullscreen = false, border = false, adapt = false, top = false, main = false, cursor = false,
       interrupt = false, stopKey = false, stopMouse = false;
  int32_t width = 0, height = 0;
  int32_t color = 0;
  double scale = 0.0;
};
SplashSettings s_splash;

// A missing argument counts as false; the index test comes first so that args is not read past
// argc.
bool boolArg(int argc, RValue* args, int index) { return index < argc && Arg_GetBool(args, index); }
// Never returns null: a missing argument or a null string becomes "", so the result can go
// straight into a std::string or a C call.
const char* textArg(int argc, RValue* args, int index) {
  const char* text = index < argc ? Arg_GetString(args, index) : nullptr;
  return text != nullptr ? text : "";
}

// The printable form of a value, "#" read as a line break in old-format games.
std::string printable(int argc, RValue* args, int index) {
  if (index >= argc) return std::string();
  TextBuffer buffer;
  TextBuffer_Init(&buffer, 64);
  RValue_AppendText(&buffer, &args[index]);
  ConvertHashNewlines(buffer.data);
  // The copy has to be made before TextBuffer_Free, which ends the use of the buffer's storage.
  std::string text = buffer.data;
  TextBuffer_Free(&buffer);
  return text;
}

// The dialogs' title: the window's caption as the window shows it (the
// game's display name until the game sets one), else the runner's own.
const char* windowCaption() {
  const char* caption = GR_Window_GetCaption();
  // Only a null caption falls through to the header's name. An empty but non-null caption is
  // returned as it is, whereas an empty display name is skipped.
  if (caption != nullptr) return caption;
  const char* name = g_GameHeader.displayName;
  return name != nullptr && *name != '\0' ? name : "Made with Brenvik: Orvel";
}

// Gates the debug tags: the game must have a non-zero layerFormat and must not have the debugger
// disabled in its header.
bool debuggable() { return g_GameHeader.layerFormat && g_GameHeader.debuggerDisabled == 0; }

void log(const char* text) { g_OutputConsole->Output("%s", text); }

// Generates a handler that stores argument 0 in one bool of s_splash; a call without arguments
// stores false.
#define SPLASH_BOOL(name, field) \
  DIALOG_HANDLER(name) { s_splash.field = boolArg(argc, args, 0); }
SPLASH_BOOL(F_SplashSetFullscreen, fullscreen)
SPLASH_BOOL(F_SplashSetBorder, border)
SPLASH_BOOL(F_SplashSetAdapt, adapt)
SPLASH_BOOL(F_SplashSetTop, top)
SPLASH_BOOL(F_SplashSetMain, main)
SPLASH_BOOL(F_SplashSetCursor, cursor)
SPLASH_BOOL(F_SplashSetInterrupt, interrupt)
SPLASH_BOOL(F_SplashSetStopKey, stopKey)
SPLASH_BOOL(F_SplashSetStopMouse, stopMouse)
#undef SPLASH_BOOL

DIALOG_HANDLER(F_SplashSetCaption) { s_splash.caption = textArg(argc, args, 0); }
// Each missing dimension is stored as 0, so a call with one argument sets the width and clears the
// height.
DIALOG_HANDLER(F_SplashSetSize) {
  s_splash.width = argc > 0 ? Arg_GetInt32(args, 0) : 0;
  s_splash.height = argc > 1 ? Arg_GetInt32(args, 1) : 0;
}
DIALOG_HANDLER(F_SplashSetColor) { s_splash.color = argc > 0 ? Arg_GetInt32(args, 0) : 0; }
DIALOG_HANDLER(F_SplashSetScale) { s_splash.scale = argc > 0 ? Arg_GetReal(args, 0) : 0.0; }
// Serves splash_show_video, splash_show_image and splash_show_text alike; no argument is read and
// nothing is drawn.
DIALOG_HANDLER(F_SplashShow) { IO_Clear(); }
// Handles show_image and show_video. Only argument 1 is read, and main is kept as its opposite:
// true gives fullscreen on and main off.
DIALOG_HANDLER(F_ShowImage) {
  s_splash.fullscreen = boolArg(argc, args, 1);
  s_splash.main = !s_splash.fullscreen;
  IO_Clear();
}
DIALOG_HANDLER(F_ShowText) {
  s_splash.fullscreen = boolArg(argc, args, 1);
  s_splash.main = !s_splash.fullscreen;
  s_splash.color = argc > 2 ? Arg_GetInt32(args, 2) : 0;
  IO_Clear();
}

// Called before the dialog opens, because a modal call does not return until the user has answered
// and the tag would otherwise come too late to mark its start.
void tagModal() {
  if (Debug_IsConnected() && debuggable()) Debug_AddTag(2, "Show modal dialog");
}

DIALOG_HANDLER(F_ShowMessage) {
  const std::string text = printable(argc, args, 0);
  tagModal();
  {
    // The inner braces end the modal scope as soon as the dialog closes, so its destructor has run
    // before IO_Clear.
    ModalDialogScope modal;
    ShowFatalMessage(text.c_str());
  }
  IO_Clear();
}
DIALOG_HANDLER(F_ShowQuestion) {
  const std::string text = printable(argc, args, 0);
  tagModal();
  // Declared outside the braces so that the answer outlives the modal scope; the script sees 1 for
  // yes and 0 for no.
  bool yes;
  {
    ModalDialogScope modal;
    yes = ShowQuestionDialog(windowCaption(), text.c_str());
  }
  RValue_SetReal(result, yes ? 1.0 : 0.0);
  IO_Clear();
}
// No modal scope is taken, since the call only queues the request. The script gets the queue's
// return value, not the user's answer. The printable text is a temporary, so its pointer is valid
// only during the call.
DIALOG_HANDLER(F_ShowMessageAsync) {
  RValue_SetReal(result, DialogQueue_Message(windowCaption(), printable(argc, args, 0).c_str()));
  IO_Clear();
}
DIALOG_HANDLER(F_ShowQuestionAsync) {
  RValue_SetReal(result, DialogQueue_Question(windowCaption(), printable(argc, args, 0).c_str()));
  IO_Clear();
}
// A missing second argument is passed on as false. The tag is added after the report returns and
// depends on debuggable alone, without the connection test that tagModal makes.
DIALOG_HANDLER(F_ShowError) {
  Error_Report(textArg(argc, args, 0), boolArg(argc, args, 1));
  if (debuggable()) Debug_AddTag(2, "Show error");
}
DIALOG_HANDLER(F_ShowInfo) {
  log("show_info(str) not supported\n");
  IO_Clear();
}
// Returns 0 to the script and, unlike show_info, does not call IO_Clear.
DIALOG_HANDLER(F_LoadInfo) {
  log("load_info(str) not supported\n");
  RValue_SetReal(result, 0.0);
}
// Kept as it stands: games see 1, as if the first button was pressed.
DIALOG_HANDLER(F_ShowMessageExt) {
  log("show_message_ext(str,but1,but2,but3) not impleneted\n");
  RValue_SetReal(result, 1.0);
  IO_Clear();
}

// The message_* stubs log their line as written (typos kept).
#define MESSAGE_STUB(name, line) \
  DIALOG_HANDLER(name) { log(line); }
// These stubs neither set a result nor call IO_Clear, so the script gets whatever value the caller
// prepared.
MESSAGE_STUB(F_MessageBackground, "message_background(back) not impleneted\n")
MESSAGE_STUB(F_MessageButton, "message_button(spr) not impleneted\n")
MESSAGE_STUB(F_MessageAlpha, "message_alpha(alpha) not impleneted\n")
MESSAGE_STUB(F_MessageTextFont, "message_text_font(name,size,color,style) not impleneted\n")
MESSAGE_STUB(F_MessageButtonFont, "message_button_font(name,size,color,style) not impleneted\n")
MESSAGE_STUB(F_MessageInputFont, "message_input_font(name,size,color,style) not impleneted\n")
MESSAGE_STUB(F_MessageMouseColor, "message_mouse_color(col) not impleneted\n")
MESSAGE_STUB(F_MessageInputColor, "message_input_color(col) not impleneted\n")
MESSAGE_STUB(F_MessagePosition, "message_position(x,y) not impleneted\n")
MESSAGE_STUB(F_MessageSize, "message_size(w,h)not impleneted\n")
MESSAGE_STUB(F_MessageCaption, "message_caption(show,str) not impleneted\n")
#undef MESSAGE_STUB

DIALOG_HANDLER(F_ShowMenu) {
  // The result is 0 whatever default the game passed.
  log("show_menu(str,default) not implemented.\n");
  RValue_SetReal(result, 0.0);
  IO_Clear();
}
DIALOG_HANDLER(F_ShowMenuPos) {
  log("show_menu_pos(X,Y,str,default) not implemented.\n");
  RValue_SetReal(result, 0.0);
  IO_Clear();
}

// The modal input of get_integer and get_string; true with the entered text.
bool askText(int argc, RValue* args, std::string* text) {
  // The default goes through printable, so a number can be given as well as a string, while the
  // prompt is read as a string. The text is built before the modal scope opens, and that scope
  // ends on return, ahead of the caller's IO_Clear.
  const std::string start = printable(argc, args, 1);
  ModalDialogScope modal;
  return InputQuery_Run(windowCaption(), textArg(argc, args, 0), start.c_str(), text);
}

// A cancelled get_integer leaves the result as the caller made it; the
// number is the text's leading number, as atof reads it.
DIALOG_HANDLER(F_GetInteger) {
  std::string text;
  // The value is not rounded or limited to integers: "12abc" gives 12, "2.5" gives 2.5, and text
  // without a leading number gives 0.
  if (askText(argc, args, &text)) RValue_SetReal(result, std::strtod(text.c_str(), nullptr));
  IO_Clear();
}
DIALOG_HANDLER(F_GetString) {
  std::string text;
  // The return value is ignored, so after a cancel the script receives whatever the string holds,
  // which is empty unless InputQuery_Run wrote to it.
  askText(argc, args, &text);
  RValue_SetString(result, text.c_str());
  IO_Clear();
}
// Shared by get_integer_async and get_string_async, so the request does not say which of the two
// was called.
DIALOG_HANDLER(F_GetInputAsync) {
  const std::string start = printable(argc, args, 1);
  RValue_SetReal(result, DialogQueue_InputQuery(windowCaption(), textArg(argc, args, 0), start.c_str()));
}
DIALOG_HANDLER(F_GetLoginAsync) {
  RValue_SetReal(result, DialogQueue_Login(textArg(argc, args, 0), textArg(argc, args, 1)));
}
DIALOG_HANDLER(F_GetColor) {
  log("get_color(def) is not implemented\n");
  RValue_SetReal(result, 0.0);
  IO_Clear();
}

// The chosen file becomes readable (open) or writable (save) outside the
// sandbox.
void fileDialog(RValue* result, bool save, int argc, RValue* args, bool ext) {
  std::string path;
  {
    ModalDialogScope modal;
    // The plain forms take two arguments, so the last two parameters become empty strings; only
    // the _ext forms read arguments 2 and 3.
    path = Dialog_FileName(save, textArg(argc, args, 0), textArg(argc, args, 1),
                           ext ? textArg(argc, args, 2) : "", ext ? textArg(argc, args, 3) : "");
  }
  // An empty path means nothing was chosen: no list is changed and the script gets "". Otherwise
  // only the list for the chosen direction grows, so a file picked for opening is not added to the
  // save list.
  if (!path.empty()) LoadSave_AllowListAdd(save ? &SaveAllowList : &OpenAllowList, path.c_str(), false);
  RValue_SetString(result, path.c_str());
  IO_Clear();
}
DIALOG_HANDLER(F_GetOpenFilename) { fileDialog(result, false, argc, args, false); }
DIALOG_HANDLER(F_GetSaveFilename) { fileDialog(result, true, argc, args, false); }
DIALOG_HANDLER(F_GetOpenFilenameExt) { fileDialog(result, false, argc, args, true); }
DIALOG_HANDLER(F_GetSaveFilenameExt) { fileDialog(result, true, argc, args, true); }
DIALOG_HANDLER(F_GetDirectory) {
  log("get_directory(dname) not implemented.\n");
  RValue_SetString(result, "");
  IO_Clear();
}
DIALOG_HANDLER(F_GetDirectoryAlt) {
  log("get_directory_alt(capt,root) not implemented.\n");
  RValue_SetString(result, "");
  IO_Clear();
}
// Lets games that call these names run on; the result stays as the caller made it.
DIALOG_HANDLER(F_DoNothing) {}

void addRows(const Row* rows, size_t count) {
  for (size_t i = 0; i < count; ++i) Function_Add(rows[i].name, rows[i].handler, rows[i].argCount);
}

}  // namespace

// The window caption is not set here: a set caption would hide the game's
// display name, which the window shows until the game sets a caption; the
// dialogs fall back to the runner's text instead (windowCaption).
void Function_Interaction_Register() {
  // The rows are split into three tables because other subsystems register their own built-ins
  // between them, and the calls at the end fix that order.
  static const Row leading[] = {
      {"splash_set_caption", F_SplashSetCaption, 1},
      {"splash_set_fullscreen", F_SplashSetFullscreen, 1},
      {"splash_set_border", F_SplashSetBorder, 1},
      {"splash_set_adapt", F_SplashSetAdapt, 1},
      {"splash_set_top", F_SplashSetTop, 1},
      {"splash_set_main", F_SplashSetMain, 1},
      {"splash_set_cursor", F_SplashSetCursor, 1},
      {"splash_set_interrupt", F_SplashSetInterrupt, 1},
      {"splash_set_stop_key", F_SplashSetStopKey, 1},
      {"splash_set_stop_mouse", F_SplashSetStopMouse, 1},
      {"splash_set_size", F_SplashSetSize, 2},
      {"splash_set_color", F_SplashSetColor, 1},
      {"splash_set_scale", F_SplashSetScale, 1},
      {"splash_show_video", F_SplashShow, 2},
      {"splash_show_image", F_SplashShow, 2},
      {"splash_show_text", F_SplashShow, 2},
      {"show_image", F_ShowImage, 3},
      {"show_video", F_ShowImage, 3},
      {"show_text", F_ShowText, 4},
      {"show_message", F_ShowMessage, 1},
      {"show_question", F_ShowQuestion, 1},
      {"show_message_async", F_ShowMessageAsync, 1},
      {"show_question_async", F_ShowQuestionAsync, 1},
      {"show_error", F_ShowError, 2},
      {"show_info", F_ShowInfo, 0},
      {"load_info", F_LoadInfo, 1},
  };
  static const Row dialogs[] = {
      {"show_message_ext", F_ShowMessageExt, 4},
      {"message_background", F_MessageBackground, 1},
      {"message_button", F_MessageButton, 1},
      {"message_alpha", F_MessageAlpha, 1},
      {"message_text_font", F_MessageTextFont, 4},
      {"message_button_font", F_MessageButtonFont, 4},
      {"message_input_font", F_MessageInputFont, 4},
      {"message_mouse_color", F_MessageMouseColor, 1},
      {"message_input_color", F_MessageInputColor, 1},
      {"message_position", F_MessagePosition, 2},
      {"message_size", F_MessageSize, 2},
      {"message_caption", F_MessageCaption, 2},
      {"show_menu", F_ShowMenu, 2},
      {"show_menu_pos", F_ShowMenuPos, 4},
      {"get_integer", F_GetInteger, 2},
      {"get_integer_async", F_GetInputAsync, 2},
      {"get_string", F_GetString, 2},
      {"get_string_async", F_GetInputAsync, 2},
      {"get_login_async", F_GetLoginAsync, 2},
      {"get_color", F_GetColor, 1},
      {"get_open_filename", F_GetOpenFilename, 2},
      {"get_save_filename", F_GetSaveFilename, 2},
      {"get_open_filename_ext", F_GetOpenFilenameExt, 4},
      {"get_save_filename_ext", F_GetSaveFilenameExt, 4},
      {"get_directory", F_GetDirectory, 1},
      {"get_directory_alt", F_GetDirectoryAlt, 2},
  };
  static const Row trailing[] = {
      {"browser_input_capture", F_DoNothing, 1}, {"gpio_set", F_DoNothing, 2},
      {"gpio_clear", F_DoNothing, 1},            {"gpio_get", F_DoNothing, 1},
      {"gpio_set_mode", F_DoNothing, 2},         {"F_GPIO_Set_Function", F_DoNothing, 2},
  };
  addRows(leading, std::size(leading));
  HighScore_RegisterBuiltins();
  addRows(dialogs, std::size(dialogs));
  IO_RegisterKeyMouseBuiltins();
  // Exactly one of the two optional families is registered: joysticks when layerFormat is zero,
  // gestures at the very end when it is not.
  if (!g_GameHeader.layerFormat) Joystick_RegisterBuiltins();
  IO_RegisterClearWaitBuiltins();
  addRows(trailing, std::size(trailing));
  if (g_GameHeader.layerFormat) Gesture_RegisterBuiltins();
}

// Returns null when the choice is empty, when stat fails or when the path is not a regular file,
// such as a directory. Otherwise the result is a copy from Runner_CopyText, needed because the
// local string is destroyed on return.
char* Dialog_ChooseGameFile() {
  const std::string path = Dialog_FileName(false, "All Files|*.*", "", "", nullptr);
  struct stat info;
  if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  return Runner_CopyText(path.c_str(), path.size());
}

// Only stores the two pointers; the built-ins themselves are added later, when the interaction
// family is called.
void Dialog_InstallRunnerWiring() {
  g_RunnerServices.registerFamily.interaction = Function_Interaction_Register;
  g_RunnerServices.openFileDialog = Dialog_ChooseGameFile;
}
