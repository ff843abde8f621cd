/*
 * Turns room, restart and game-change commands into requests, and carries them out when the loop
 * or the restart code calls back. The commands only write newRoomRequest; Run_SwitchRoom,
 * Run_RestartGame, Run_GameStart and Run_GameEnd do the work through g_RunHooks. A game change is
 * kept apart in s_change until PrepareGameChange turns it into a new command line and sets the
 * restart flag.
 */
#include "runner/game_change.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "audio/audio_main.h"
#include "base/console.h"
#include "base/file_sandbox.h"
#include "base/mem_alloc.h"
#include "base/text_helpers.h"
#include "runner/command_line.h"
#include "runner/frame_loop_hooks.h"
#include "runner/game_header.h"
#include "runner/game_options.h"
#include "runner/js_wiring.h"
#include "runner/runner_state.h"
#include "runner/startup.h"
#include "vm/error.h"

namespace {

// Owned copies; a non-null gameFile is what marks a request as pending.
struct GameChangeRequest {
  char* gameFile;
  char* saveFolder;
  char* returnFile;
};
GameChangeRequest s_change;
bool s_gameStarted;

template <typename Fn, typename... Args>
void call(Fn fn, Args... args) {
  if (fn != nullptr) fn(args...);
}

// A copy in an allocator block; null stays null.
char* copyText(const char* text) { return text != nullptr ? CopyText(text, std::strlen(text)) : nullptr; }

int32_t currentRoom() { return g_RunHooks.currentRoomIndex != nullptr ? g_RunHooks.currentRoomIndex() : -1; }

// Position of a room in the room order, or -1.
int32_t orderPosition(int32_t room) {
  // The first match wins, so a room listed twice is always taken at its earlier position.
  for (uint32_t i = 0; i < g_GameHeader.roomOrderCount; ++i) {
    if (int32_t(g_GameHeader.roomOrder[i]) == room) return int32_t(i);
  }
  return -1;
}

bool roomExists(int32_t room) {
  if (g_RunHooks.roomExists != nullptr) return g_RunHooks.roomExists(room);
  // Without the hook, only rooms in the room order count as existing.
  return room >= 0 && orderPosition(room) >= 0;
}

void fatalRequest(const char* text) {
  Error_Report(text, true);
  // Overwrites any room index the caller has already stored.
  g_GameState.newRoomRequest = kRequestErrorEnd;
}

bool debuggingLayerGame() { return g_GameHeader.layerFormat && g_GameHeader.debuggerDisabled == 0; }

void debugTag(const char* text) {
  if (debuggingLayerGame()) call(g_RunHooks.debugAddTag, 2, text);
}

bool debuggerAwaited() { return Run_WaitingForDebugger(); }

void freeRequest() {
  MemFree(s_change.gameFile);
  MemFree(s_change.saveFolder);
  MemFree(s_change.returnFile);
  // Nulling the pointers also makes GameChange_Requested answer false.
  s_change = GameChangeRequest{};
}

// "-game "<file>"" and, with a file to come back to, " -exit "<file>"".
std::string gameCommandLine(const char* gameFile, const char* exitFile) {
  // Files a and b give -game "a" -exit "b"; a null exitFile leaves the second switch out.
  std::string line = "-game \"";
  line += gameFile;
  line += '"';
  if (exitFile != nullptr) {
    line += " -exit \"";
    line += exitFile;
    line += '"';
  }
  return line;
}

void replaceCommandLine(const std::string& line) {
  MemFree(g_CommandLine);
  g_CommandLine = copyText(line.c_str());
}

}  // namespace

void Command_GotoRoom(int32_t room) {
  g_GameState.newRoomRequest = room;
  g_GameState.transitionKind = 0;
  if (!roomExists(room)) {
    char text[64];
    std::snprintf(text, sizeof text, "Unexisting room number: %d", room);
    fatalRequest(text);
  }
}

void Command_RestartRoom() { Command_GotoRoom(currentRoom()); }

void Command_NextRoom() {
  int32_t at = orderPosition(currentRoom());
  // The negative test comes first, because -1 cast to unsigned would wrap. With 3 rooms, position
  // 2 gives 3 >= 3 and stops here.
  if (at < 0 || uint32_t(at) + 1 >= g_GameHeader.roomOrderCount) {
    fatalRequest("Moving to next room after the last room.");
    return;
  }
  Command_GotoRoom(int32_t(g_GameHeader.roomOrder[at + 1]));
}

void Command_PreviousRoom() {
  int32_t at = orderPosition(currentRoom());
  // Covers both the first room and a current room that is not in the order (-1).
  if (at <= 0) {
    fatalRequest("Moving to previous room before the first room.");
    return;
  }
  Command_GotoRoom(int32_t(g_GameHeader.roomOrder[at - 1]));
}

void Command_RestartGame() {
  g_GameState.newRoomRequest = kRequestRestart;
  debugTag("Game restarted");
}

void Run_RequestGameEnd() { g_GameState.newRoomRequest = kRequestGameEnd; }

void Run_SwitchRoom(int32_t room) {
  if (debuggingLayerGame() && g_RunHooks.debugAddTag != nullptr) {
    auto name = [](int32_t index) {
      const char* n = g_RunHooks.roomName != nullptr ? g_RunHooks.roomName(index) : nullptr;
      // A null name becomes an empty text, since %s must not be given null.
      return n != nullptr ? n : "";
    };
    char text[512];
    std::snprintf(text, sizeof text, "Room switch from %s to %s", name(currentRoom()), name(room));
    g_RunHooks.debugAddTag(2, text);
  }
  // The old room ends before the new one starts; false keeps the Game End events from running on a
  // mere room switch.
  call(g_RunHooks.roomEnd, false);
  call(g_RunHooks.roomStart, room, false);
}

void Run_RestartGame() {
  Run_GameEnd();
  call(g_RunHooks.gamepadsAnnounce);
  // Seeded before the game starts again, not after: the first room's
  // creation code and the create events run inside Run_GameStart and must
  // draw the same values as at start-up.
  Runner_SeedMathRandom();
  Run_GameStart();
}

bool Run_GameStarted() { return s_gameStarted; }

void Run_GameStart() {
  s_gameStarted = true;
  if (g_GameHeader.layerFormat) call(g_RunHooks.setDrawColour, g_GameOptions.drawColour);
  call(g_RunHooks.buildEventLists);
  RunGameState& s = g_GameState;
  s.score = 0;
  s.lives = -1;
  s.cursorSprite = -1;
  s.frameCounter = 0;
  s.transitionKind = 0;
  // A refusal leaves the start here: no cursor is set and no room is entered, though s_gameStarted
  // is already true.
  if (g_RunHooks.extensionsRunInit != nullptr && !g_RunHooks.extensionsRunInit()) return;
  call(g_RunHooks.setCursor, g_GameOptions.showCursor ? 0 : -1);
  call(g_RunHooks.setTextureInterpolation);
  call(g_RunHooks.runtimeRoomsReset);
  // While the debugger is awaited the first room is left for a later Run_EnterFirstRoom call.
  if (!debuggerAwaited()) Run_EnterFirstRoom();
  call(g_RunHooks.memoryTotalPrint);
}

void Run_EnterFirstRoom() {
  if (g_GameHeader.roomOrderCount == 0) return;
  RunGameState& s = g_GameState;
  int32_t first = int32_t(g_GameHeader.roomOrder[0]);
  // The request holds the first room while it starts, so roomStart has to clear it; otherwise the
  // test below would switch into the same room again.
  s.newRoomRequest = first;
  call(g_RunHooks.roomStart, first, true);
  // A room change asked for while the first room started (its creation
  // code) happens at once, before the first frame.
  if (s.newRoomRequest >= 0) Run_SwitchRoom(s.newRoomRequest);
}

void Run_GameEnd() {
  s_gameStarted = false;
  // The room and Game End events run while the runtime rooms still exist.
  call(g_RunHooks.roomEnd, true);
  call(g_RunHooks.runtimeRoomsDeleteAll);
  // A refusal skips the cursor, audio, text, graphics and collection steps below.
  if (g_RunHooks.extensionsRunFinal != nullptr && !g_RunHooks.extensionsRunFinal()) return;
  call(g_RunHooks.setCursor, 0);
  Audio_GameEnd();
  call(g_RunHooks.textStateReset);
  call(g_RunHooks.gpuStateReset);
  // Collected last, after the room has ended and the runtime rooms are deleted.
  if (g_GameHeader.scriptObjectMode) call(g_RunHooks.gcCollectAll);
}

bool GameChange_Request(const char* gameFile, const char* saveFolder, const char* returnFile) {
  // The file names travel on the restarted command line inside double
  // quotes: a quote inside one would end it early and let the rest of the
  // name be read as switches.
  for (const char* text : {gameFile, returnFile}) {
    if (text != nullptr && std::strchr(text, '"') != nullptr) {
      g_OutputConsole->Output("Game change refused: the path holds a double quote: %s\n", text);
      return false;
    }
  }
  // Both refusals come before freeRequest, so an earlier request stays pending. saveFolder needs
  // no quote test, as it never goes on the command line.
  if (gameFile == nullptr || gameFile[0] == '\0') return false;
  freeRequest();
  s_change.gameFile = copyText(gameFile);
  s_change.saveFolder = copyText(saveFolder);
  s_change.returnFile = copyText(returnFile);
  return true;
}

bool GameChange_Requested() { return s_change.gameFile != nullptr; }

void GameChange_Clear() { freeRequest(); }

void PrepareGameChange() {
  if (GameChange_Requested()) {
    std::string line = gameCommandLine(s_change.gameFile, s_change.returnFile);
    if (s_change.returnFile != nullptr) std::printf("%s\n", line.c_str());
    replaceCommandLine(line);
    // Tells the next pass that it is a launched game: it keeps the options.ini already loaded, and
    // a missing file ends only that game.
    g_GameChangePending = true;
    g_RestartRequested = true;
    // The launched game saves where the request says, whatever its own
    // project name; without a folder its area is worked out as usual.
    LoadSave_SetSavePrefix(s_change.saveFolder);
    // Freed only after the command line is built and the save folder handed over.
    freeRequest();
    return;
  }
  if (g_Switches.exitFile != nullptr && g_Switches.exitFile[0] != '\0') {
    if (std::strchr(g_Switches.exitFile, '"') != nullptr) {
      g_OutputConsole->Output("Game change refused: the path holds a double quote: %s\n", g_Switches.exitFile);
      return;
    }
    // No -exit is passed on, so the game returned to does not come back here through this command
    // line.
    replaceCommandLine(gameCommandLine(g_Switches.exitFile, nullptr));
    g_GameChangePending = false;
    // A fatal error shown by the launched game must not count against the one returned to.
    g_ErrorState.fatalShown = false;
    LoadSave_SetParentSavePrefix(nullptr);
    g_RestartRequested = true;
    MemFree(g_Switches.exitFile);
    g_Switches.exitFile = nullptr;
    LoadSave_SetProjectName("");
    LoadSave_SetSavePrefix(nullptr);
  }
}
