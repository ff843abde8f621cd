// What the frame loop, the frame step and the game start and end call in the
// game world, input, graphics and services. The world's phases (rooms,
// objects, events) and most of the others arrive after the frame loop: each
// installs its entries at start-up, and every entry still null is skipped
// (a null query answers as documented beside it). Tests install fakes.
#pragma once
#include <cstdint>

struct RunHooks {
  // --- Game world: rooms. ---
  bool (*hasCurrentRoom)();        // null: no room
  int32_t (*currentRoomIndex)();   // null: -1
  int32_t (*roomSpeed)();          // the current room's speed
  void (*setRoomSpeed)(int32_t speed);
  bool (*roomExists)(int32_t index);      // null: every index of the room order
  const char* (*roomName)(int32_t index);  // null: ""
  // Runtime rooms: size the table to the number of rooms, every slot empty;
  // delete every runtime room, size the table to 0 and clear the current room.
  void (*runtimeRoomsReset)();
  void (*runtimeRoomsDeleteAll)();
  // Room_Start of room `index` (newGame: the first room of a game) and
  // Room_End of the current room (endingGame: also the Game End events).
  void (*roomStart)(int32_t index, bool newGame);
  void (*roomEnd)(bool endingGame);
  void (*buildEventLists)();  // the per-event object lists

  // --- Game world: the phases of a frame step, in their order. ---
  // Previous positions and animation of every active instance; reports
  // whether any instance has a running time line and any is on a path.
  void (*updateInstances)(bool* anyTimeLine, bool* anyPath);
  void (*scrollLayers)();              // layer-format games
  void (*stepEvents)(int32_t number);  // 1 begin step, 0 step, 2 end step
  void (*timeLines)();
  void (*alarmEvents)();
  bool (*motion)(bool anyPath);  // true when the room's physics stepped
  void (*otherEvents)();
  void (*collisionEvents)();
  void (*removeDestroyed)();
  void (*drawRoom)();
  void (*scrollBackgrounds)();  // the room's eight legacy backgrounds
  void (*flushDeferred)();      // Run_FlushDeferred
  // The event phase pattern for other event `number` (an asynchronous
  // event): the stamp, the per-event list, each object's own instances that
  // are live, active and not newer than the stamp, PerformEvent on each.
  void (*performOtherEventPhase)(int32_t number);

  // --- Input. ---
  void (*inputUpdate)();  // keyboard, mouse, gamepads, recording or playback
  void (*keyboardEvents)();
  void (*joystickEvents)();  // legacy joysticks
  void (*mouseEvents)();     // mouse and gestures
  void (*inputClear)();
  void (*gamepadsAnnounce)();  // every connected gamepad announced again
  bool (*windowActive)();      // null: active

  // --- Values and interpreter. ---
  void (*gcStep)();
  void (*gcCollectAll)();  // one full collection (script-object mode)

  // --- Graphics and renderer. ---
  void (*gpuStateApplyAll)();
  void (*gpuStateReset)();
  void (*textStateReset)();
  void (*particlesUpdate)();
  bool (*startFrame)();
  bool (*endFrame)(bool present);
  void (*applyPendingWindowSize)();
  void (*resetDevice)();
  void (*virtualKeysDrawAll)();
  void (*setDrawColour)(uint32_t colour);
  void (*setTextureInterpolation)();  // as the display's interpolation setting
  void (*setCursor)(int32_t cursor);  // 0 shown, -1 none
  float (*displayRefreshRate)();      // null: 60
  bool (*vsyncEnabled)();             // null: off
  // The present interval chosen this frame and the target rate, for the
  // renderer's present (0: no vertical-blank wait).
  void (*setPresentPacing)(int32_t interval, int32_t targetFps);
  // True when the video driver is known not to pace its swaps (offscreen,
  // dummy); the frame loop also measures it.
  bool (*swapsKnownUnpaced)();
  int32_t (*timingMethod)();  // display_set_timing_method: 0 sleep, null/1 count vblanks

  // --- Saved games. ---
  void (*savedGameWork)();    // a save or load queued by game_save/game_load
  void (*loadQueuedGame)();   // request -300

  // --- External services. ---
  void (*platformEvents)();
  void (*networkPoll)();
  void (*steamCallbacks)();
  bool (*extensionsRunInit)();   // null: true
  bool (*extensionsRunFinal)();  // null: true
  void (*debugUpdate)();
  void (*debugAddTag)(int32_t kind, const char* text);
  void (*profilerBeginFrame)();
  void (*profilerEndFrame)();
  void (*profilerBeginRender)();
  void (*profilerEndRender)();
  int64_t (*profilerOwnTimeUs)();  // time the profiler spent; null: 0
  void (*profilerPush)(int32_t kind, int32_t id);
  void (*profilerPop)();
  // The in-app purchase queue, push notifications, posted script calls and
  // the HTTP worker threads, run before the request list is walked.
  void (*iapProcessEvents)();
  void (*pushEventsProcess)();
  void (*scriptCallbacksProcess)();
  void (*httpPollThreads)();

  // --- Debug overlay timing markers. ---
  void (*timingBarPush)(const char* name, uint32_t colour);
  void (*timingBarPop)();
  void (*memoryTotalPrint)();
};

extern RunHooks g_RunHooks;
