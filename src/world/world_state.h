// What the game world keeps run-wide and what it needs of the runner core
// above it: the header and option values its readers and rules depend on,
// the room-change request, the game timer and the debug overlay. The runner
// fills these at start-up (before the chunks are read); a hook still null is
// taken as "no such service": no request pending, timer rate 0, overlay off.
#pragma once
#include <cstdint>

class CInstanceList;

struct WorldSettings {
  int32_t bytecodeVersion = 0;  // the header's V: which OBJT fields exist
  bool layerFormat = false;     // header major version 2 and up
  bool debuggerDisabled = false;
  uint64_t featureMask = 0;     // bit 57: build the collision pair list
  bool collisionTree = false;   // game option
  bool integerBoxes = false;    // game option: box edges rounded even with the tree
  // -steam, the header's flag 0x1000, or a game launched by another game:
  // the external_* built-ins are then not registered.
  bool steamMode = false;
};
extern WorldSettings g_WorldSettings;

struct WorldServices {
  int32_t (*newRoomRequest)();           // -1 when none is pending
  double (*timerGetFps)();                // the game timer's effective rate (never 0)
  double (*timerRate)();                  // the rate last set, 0 or less = follow the room speed
  void (*timerSetFps)(double fps);        // restarts the timer
  void (*overlayFlag)(uint32_t flag, bool on);  // debug overlay flags (2: frame rate line)
  void (*debuggerLog)(const char* text, int kind);  // a log line for the remote debugger
  void (*collectorWorker)(bool on);      // the collector's worker thread switch
  void (*instructionTrace)(bool on);     // the interpreter's instruction trace (-vmtrace)
  // The main window and the clipboard (null: no window, an empty clipboard).
  void* (*windowHandle)();               // the window itself
  void* (*windowDevice)();               // the graphics context behind the window
  void (*setWindowTitle)(const char* text);
  bool (*clipboardHasText)();
  // The clipboard's text as a MemAlloc'd copy, null when it holds none.
  char* (*clipboardGetText)();
  void (*clipboardSetText)(const char* text);  // "" empties it
  // Saved games (null: none yet, the requests do nothing): game_save and
  // game_load by file name in the save area, and their buffer forms.
  void (*saveGameToFile)(const char* name);
  void (*loadGameFromFile)(const char* name);
  void (*saveGameToBuffer)(int32_t buffer);
  void (*loadGameFromBuffer)(int32_t buffer);
};
extern WorldServices g_WorldServices;

// The room the instances live in. Rooms come later: whatever builds the
// current room points g_WorldRoom at its lists (null: there is no room).
struct WorldRoom {
  CInstanceList* active = nullptr;
  CInstanceList* deactivated = nullptr;
  bool persistent = false;
};
extern WorldRoom* g_WorldRoom;

int32_t World_NewRoomRequest();
