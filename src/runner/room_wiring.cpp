/*
 * Links the room code to the loader, the frame loop and the room built-ins. Installation stores
 * the entries; loading then reaches readRooms, which copies the header's settings and parses the
 * chunk, and prepareRooms, which sets the room order before preparing the rooms. From then on the
 * frame loop works on g_RunRoom through small wrappers that tolerate its being null. Room changes
 * are requests: a value is stored in g_GameState, and the step stops when it finds one.
 */
#include "runner/room_wiring.h"

#include <unistd.h>

#include <cstdio>

#include "runner/command_line.h"
#include "runner/frame_loop_hooks.h"
#include "runner/game_change.h"
#include "runner/game_file.h"
#include "runner/game_header.h"
#include "runner/global_variables.h"
#include "runner/input_state.h"
#include "runner/run_exit.h"
#include "runner/runner_services.h"
#include "runner/runner_state.h"
#include "runner/virtual_keys.h"
#include "vm/arg_readers.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"
#include "world/event.h"
#include "world/instance_commands.h"
#include "world/motion_grid.h"
#include "world/object.h"
#include "world/path_following.h"
#include "world/room.h"
#include "world/views.h"
#include "world/world_state.h"

namespace {

// A missing argument reads as 0 instead of running past the array: room_goto called with argc 0
// asks for room 0.
int32_t intArg(int argc, RValue* args, int n) { return n < argc ? Arg_GetInt32(args, n) : 0; }

void F_GameEnd(RValue*, CInstance*, CInstance*, int, RValue*) { Run_RequestGameEnd(); }
void F_GameRestart(RValue*, CInstance*, CInstance*, int, RValue*) { Command_RestartGame(); }
void F_RoomGoto(RValue*, CInstance*, CInstance*, int argc, RValue* args) { Command_GotoRoom(intArg(argc, args, 0)); }
void F_RoomGotoNext(RValue*, CInstance*, CInstance*, int, RValue*) { Command_NextRoom(); }
void F_RoomGotoPrevious(RValue*, CInstance*, CInstance*, int, RValue*) { Command_PreviousRoom(); }
void F_RoomRestart(RValue*, CInstance*, CInstance*, int, RValue*) { Command_RestartRoom(); }

// instance_id_get(n): the id of the n-th active instance, as instance_id[n].
void F_InstanceIdGet(RValue* result, CInstance* self, CInstance*, int argc, RValue* args) {
  GV_InstanceId(self, intArg(argc, args, 0), result);
}

// Copies the header's values at load time, so g_GameHeader must be filled before the ROOM chunk is
// read. They are set ahead of Room_Load so that they are in place while the rooms are parsed.
bool readRooms(const GameChunk& c) {
  RoomInstanceHooks& h = g_RoomInstanceHooks;
  g_WorldSettings.bytecodeVersion = g_GameHeader.bytecodeVersion;
  g_WorldSettings.layerFormat = g_GameHeader.layerFormat;
  h.scriptObjectMode = g_GameHeader.scriptObjectMode;
  h.gameSpeed = g_GameHeader.gameSpeed;
  return Room_Load(c.payload, c.length, c.base, c.baseSize);
}

// Needs the rooms already loaded by readRooms. The hook is cleared before the switch is tested, so
// a hook from an earlier preparation cannot survive.
bool prepareRooms() {
  Room_SetOrder(g_GameHeader.roomOrder, g_GameHeader.roomOrderCount);
  // With -headless the process ends right after the first room creation
  // code that runs; a fatal error in that code keeps the fatal errors' code.
  g_RoomInstanceHooks.afterRoomCreationCode = nullptr;
  if (g_Switches.headless) {
    g_RoomInstanceHooks.afterRoomCreationCode = [] {
      // _exit skips the flushing of stdio buffers as well as exit handlers and static destructors,
      // so output still buffered would be lost without this flush of all open streams.
      std::fflush(nullptr);
      _exit(g_ErrorState.fatalShown ? kExitGameFailed : kExitGameEnded);
    };
  }
  return Room_Prepare();
}

}  // namespace

void Room_RegisterRequestBuiltins() {
  Function_Add("game_end", F_GameEnd, 0);
  Function_Add("game_restart", F_GameRestart, 0);
  // The layer format is read at this point, so the built-ins must be registered after the game's
  // header is known.
  Instance_RegisterBuiltins(g_GameHeader.layerFormat != 0);
  Function_Add("instance_id_get", F_InstanceIdGet, 1);
  Function_Add("room_goto", F_RoomGoto, 1);
  Function_Add("room_goto_next", F_RoomGotoNext, 0);
  Function_Add("room_goto_previous", F_RoomGotoPrevious, 0);
  Function_Add("room_restart", F_RoomRestart, 0);
  Motion_RegisterPathBuiltins();
  MotionGrid_RegisterBuiltins();
}

void Room_InstallRunnerWiring() {
  RunnerServices& s = g_RunnerServices;
  GameData_SetChunkReader("ROOM", readRooms);
  s.roomPrepare = prepareRooms;
  s.setTileIdBase = Room_SetTileIdBase;
  s.registerFamily.game = Room_RegisterRequestBuiltins;

  RoomInstanceHooks& h = g_RoomInstanceHooks;
  h.inputClear = IO_Clear;
  h.virtualKeysClearAll = VirtualKey_ClearAll;
  // Only records the wish. Run_Step compares the field with -1, its value for no request, and ends
  // the step early on anything else.
  h.setRoomRequest = [](int32_t request) { g_GameState.newRoomRequest = request; };

  RunHooks& r = g_RunHooks;
  r.hasCurrentRoom = [] { return g_RunRoom != nullptr; };
  r.currentRoomIndex = [] { return g_RoomIndex; };
  // Without a current room the speed is 30, so callers get a usable rate before the first room
  // starts.
  r.roomSpeed = [] { return g_RunRoom != nullptr ? g_RunRoom->speed : 30; };
  r.setRoomSpeed = [](int32_t speed) {
    // With no current room the new speed is dropped, not remembered for the next one.
    if (g_RunRoom != nullptr) g_RunRoom->speed = speed;
  };
  r.roomExists = Room_Exists;
  r.roomName = Room_GetName;
  r.runtimeRoomsReset = Room_RuntimeReset;
  r.runtimeRoomsDeleteAll = Room_RuntimeDeleteAll;
  r.roomStart = Room_Start;
  r.roomEnd = Room_End;
  r.removeDestroyed = [] {
    if (g_RunRoom != nullptr) g_RunRoom->RemoveDeletedInstances();
  };
  Views_SetRoom(Room_ViewRoom());
}
