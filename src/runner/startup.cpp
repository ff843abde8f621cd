/*
 * Carries one pass of the runner from cleared state to a running game and back. InitSubsystems
 * resets the run-wide state, then RunnerStartup reads the header, makes window and device, loads
 * the data, prepares the assets and calls Run_Start. Afterwards StopIOAndSound, ShutdownRunner and
 * Runner_PerPassReset undo this in that order. Nearly all the work goes through function pointers
 * in g_RunnerServices, where a null entry is skipped and counts as success. Failed steps return
 * false up the chain, and g_StartupFailed records the failures that must end the process.
 */
#include "runner/startup.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/console.h"
#include "base/file_sandbox.h"
#include "base/mem_alloc.h"
#include "graphics/image_decode.h"
#include "runner/command_line.h"
#include "runner/frame_loop.h"
#include "runner/game_change.h"
#include "runner/run_step.h"
#include "runner/game_file.h"
#include "runner/game_header.h"
#include "runner/game_options.h"
#include "runner/gesture.h"
#include "runner/js_wiring.h"
#include "runner/languages.h"
#include "runner/runner_services.h"
#include "runner/runner_state.h"
#include "runner/runner_text.h"

namespace {

// Guards against a second server start; it stays set until ShutdownRunner.
bool s_debugServerRunning;
// Set when the server starts and cleared by Run_EndDebuggerWait or ShutdownRunner. Run_Start turns
// it into a pause.
bool s_waitingForDebugger;

// Calls an optional step; a step that is not installed yet is skipped.
template <typename Fn, typename... Args>
void call(Fn fn, Args... args) {
  if (fn != nullptr) fn(args...);
}

// An optional step that can fail: not installed counts as done.
template <typename Fn>
bool check(Fn fn) {
  return fn == nullptr || fn();
}

void freeCaptions() {
  MemFree(g_GameState.scoreCaption);
  MemFree(g_GameState.livesCaption);
  MemFree(g_GameState.healthCaption);
  // Both resetGameState and Runner_PerPassReset free the captions, so without these nulls the
  // later one would free the same blocks again.
  g_GameState.scoreCaption = g_GameState.livesCaption = g_GameState.healthCaption = nullptr;
}

void resetGameState() {
  // Run_Start calls the gameStart service only when it finds this 0, so the reset makes that
  // happen again in a new pass.
  g_RunState = 0;
  g_PausedByDebugger = false;
  g_QuitReceived = false;
  RunGameState& s = g_GameState;
  s.newRoomRequest = -1;
  s.previousRoom = -1;
  s.transitionKind = 0;
  s.score = 0;
  s.scoreShown = true;
  s.scoreCaptionSet = false;
  s.lives = -1;
  s.livesShown = false;
  s.livesCaptionSet = false;
  s.health = 100.0;
  s.healthShown = false;
  s.healthCaptionSet = false;
  freeCaptions();
  // Must follow freeCaptions, which would otherwise release the new text. The copy is owned by
  // g_GameState.
  s.healthCaption = Runner_CopyText("Health: ");
  s.cursorSprite = -1;
  s.frameCounter = 0;
  s.automaticDraw = true;
  s.gameId = 0;
}

void printBanner() {
  const char* stars = "***************************************";  // 39
  g_StartupConsole->Output("%s\n", stars);
  g_StartupConsole->Output("*     Quob Games Runner v%d.%d(%d)[r%d]    *\n", 1, 0, 999, 32908);
  g_StartupConsole->Output("%s\t \n", stars);
}

// Display mode indices of the options: any other index keeps the value.
void displayModeFromOptions(int* width, int* height, int* frequency, int* bits) {
  static const int kWidths[] = {320, 640, 800, 1024, 1280, 1600};
  static const int kHeights[] = {240, 480, 600, 768, 1024, 1200};
  static const int kFrequencies[] = {60, 70, 85, 100, 120};
  // The option indices count from 1: resolution 3 reads slot 2 and gives 800 by 600, frequency 1
  // gives 60. Index 0 or one past the table yields -1. The unsigned types make the lower bound
  // test enough to keep r - 1 from wrapping.
  uint32_t r = g_GameOptions.resolutionIndex, f = g_GameOptions.frequencyIndex;
  uint32_t d = g_GameOptions.colourDepthIndex;
  *width = r >= 1 && r <= 6 ? kWidths[r - 1] : -1;
  *height = r >= 1 && r <= 6 ? kHeights[r - 1] : -1;
  *frequency = f >= 1 && f <= 5 ? kFrequencies[f - 1] : -1;
  *bits = d == 1 ? 16 : (d == 2 ? 32 : -1);
}

// Runs twice in a pass: from InitGraphics before the game data is loaded, and from PrepareGame
// once the assets exist.
void initTextures() {
  g_StartupConsole->Output("Background_InitTextures()\n");
  call(g_RunnerServices.backgroundInitTextures);
  g_StartupConsole->Output("Sprite_InitTextures()\n");
  call(g_RunnerServices.spriteInitTextures);
  g_StartupConsole->Output("Font_InitTextures()\n");
  call(g_RunnerServices.fontInitTextures);
}

// The display mode is changed before the device is made, and textures come last because they need
// the device. On failure it returns false without a message; RunnerStartup sets the failure flag.
bool InitGraphics() {
  if (g_GameOptions.changeDisplayMode) {
    int w, h, f, b;
    displayModeFromOptions(&w, &h, &f, &b);
    call(g_RunnerServices.setDisplayMode, w, h, f, b);
  }
  // The renderer reads PNG texture pages through the image decoders.
  GR_InstallRendererImageHooks();
  g_StartupConsole->Output("GR_D3D_Init()\n");
  // A missing deviceInit is not a failure: start-up then goes on without making a device here.
  if (g_RunnerServices.deviceInit != nullptr &&
      !g_RunnerServices.deviceInit(int(g_GameHeader.windowWidth), int(g_GameHeader.windowHeight),
                                   g_GameHeader.flags)) {
    return false;
  }
  initTextures();
  return true;
}

void startDebugServer() {
  if (g_GameHeader.debuggerDisabled != 0 || s_debugServerRunning || g_RunnerServices.debugServerStart == nullptr) {
    return;
  }
  // Without the debug mode switch the new debugger is forced on and the server starts. With the
  // switch, the server starts only if the options already chose the new debugger. The forced
  // option stays set even when the start below fails.
  if (!g_Switches.debugMode) {
    g_GameOptions.newDebugger = true;
  } else if (!g_GameOptions.newDebugger) {
    return;
  }
  g_OutputConsole->Output("Start debug server\n");
  if (g_RunnerServices.debugServerStart(g_GameHeader.debuggerPort)) {
    s_debugServerRunning = true;
    // The wait begins only after a successful start, so a server that failed cannot leave the game
    // paused for a connection.
    s_waitingForDebugger = true;
  } else {
    g_OutputConsole->Output("[DbgServer]Failed\n");
  }
}

void showSplash() {
  if (g_Switches.headless || g_RunnerServices.showSplash == nullptr) return;
  bool own = (g_GameHeader.flags & kHeaderOwnSplash) != 0;
  g_RunnerServices.showSplash(own);
}

// A load failure: the message, then the process ends with exit code 1.
bool loadFailed() {
  g_OutputConsole->Output("Failed to load the game\n");
  // Sets the flag and returns false, so a start-up step can report and stop in a single return
  // statement. The process is not ended here.
  g_StartupFailed = true;
  return false;
}

// Like loadFailed, but shows the given text to the user.
bool fatal(const char* text) {
  Runner_ShowFatal(text);
  g_StartupFailed = true;
  return false;
}

bool prepareConstants() {
  if (g_RunnerServices.codeConstantPrepare == nullptr) return true;
  const GameOptions& o = g_GameOptions;
  const char** names = nullptr;
  // The array borrows the name pointers from the options, so only the array itself is freed below.
  // With no constants the preparer receives null and a count of 0.
  if (o.constantCount > 0) {
    names = static_cast<const char**>(MemAlloc(o.constantCount * uint32_t(sizeof(char*)), __FILE__, __LINE__, false));
    for (uint32_t i = 0; i < o.constantCount; ++i) names[i] = o.constants[i].name;
  }
  // The result is kept so that the array is freed on failure too. The preparer must not hold on to
  // the array after it returns.
  bool ok = g_RunnerServices.codeConstantPrepare(names, int(o.constantCount));
  MemFree(names);
  return ok;
}

void mainLoopEntry() {
  PumpMessages();
  // Comes after the message pump and the long loading work, just before the first step.
  Run_StepReset();
  const char* stars = "**********************************.";
  g_StartupConsole->Output("%s\n", stars);
  g_StartupConsole->Output("Entering main loop.\n");
  g_StartupConsole->Output("%s\n", stars);
}

}  // namespace

bool InitSubsystems() {
  call(g_RunnerServices.embeddedImagesSet);
  call(g_RunnerServices.timingInit);
  // Every pass starts with an unset game timer and a fresh frame clock; the
  // header of the game about to load sets its speed.
  g_GameTimer = GameTimer{};
  FrameLoop_Reset();
  call(g_RunnerServices.crc32BuildTable);
  call(g_RunnerServices.pointerInputClear);
  call(g_RunnerServices.tempInitFolder);
  call(g_RunnerServices.resetCirclePrecision);
  call(g_RunnerServices.appSurfaceInit);
  call(g_RunnerServices.particleShutdown);
  // Runs before variableBuiltInInit, so the built-in variables are set up over fresh score, lives
  // and health values.
  resetGameState();
  call(g_RunnerServices.variableBuiltInInit);
  call(g_RunnerServices.pathClear);
  call(g_RunnerServices.highScoreReset);
  call(g_RunnerServices.deferredQueuesClear);
  call(g_RunnerServices.initCameraFunctions);
  GameOptions_ResetPass();
  PumpMessages();
  return true;
}

void InitBVLFunctions() {
  using Entry = void (*BuiltinRegistrars::*)();
  using R = BuiltinRegistrars;
  // Labels are printed in table order and the entries are pointers to members, not functions, so
  // the table can be static while the registrars themselves are looked up at call time.
  static const struct {
    const char* label;
    Entry entries[4];  // in calling order; unused slots stay null
  } kFamilies[] = {
      {"HighScore..", {&R::highScore}},
      {"Game..", {&R::game}},
      {"Math..", {&R::math}},
      {"Graphic..", {&R::graphic}},
      {"Action..", {&R::action}},
      {"File..", {&R::file}},
      {"Resource..", {&R::resource}},
      {"Interaction..", {&R::interaction}},
      {"3D..", {&R::matricesAndLights, &R::d3d}},
      {"Particle..", {&R::particle}},
      {"Misc..", {&R::misc}},
      {"DS..", {&R::ds}},
      {"Sound..", {&R::sound}},
      {"Physics..", {&R::physics}},
      {"Gamepad..", {&R::gamepad}},
      {"Buffers..", {&R::buffers, &R::vertexBuffers}},
      {"Networking..", {&R::networking}},
      {"Shaders..", {&R::shaders, &R::vertexFormats, &R::steam, &R::push}},
      {"Quob..", {&R::platform, &R::win8, &R::layers}},
  };
  const BuiltinRegistrars& registrars = g_RunnerServices.registerFamily;
  for (const auto& family : kFamilies) {
    g_StartupConsole->Output("%s", family.label);
    for (Entry entry : family.entries) {
      // The first null ends a family, so a row's entries must be packed from the left with no gap.
      if (entry == nullptr) break;
      // The platform registrar ends with the script-object built-ins; until
      // it is built they are registered in its place.
      if (entry == &R::platform && registrars.platform == nullptr) entry = &R::js;
      // Reads the registrar the member pointer selects; one that is not installed is skipped,
      // though its family's label has already been printed.
      call(registrars.*entry);
    }
  }
  g_StartupConsole->Output("Fini\n");
}

bool PrepareGame() {
  struct Step {
    const char* line;
    bool (*fn)();
    const char* failure;
  };
  // Built anew on each call and not static, so it picks up the services installed at that moment.
  const Step steps[] = {
      {"Extension_Prepare() \n", g_RunnerServices.extensionPrepare, "Failed to prepare extension packages."},
      {"Code_Constant_Prepare() \n", prepareConstants, "Failed to define the constants."},
      {"Script_Prepare() \n", g_RunnerServices.scriptPrepare, "Failed to compile the scripts."},
      {"TimeLine_Prepare() \n", g_RunnerServices.timeLinePrepare,
       "Failed to compile the actions in the time lines."},
      {"Object_Prepare() \n", g_RunnerServices.objectPrepare, "Failed to compile the actions in the objects."},
      {"Room_Prepare() \n", g_RunnerServices.roomPrepare, nullptr},
      {"Sound_Prepare() \n", g_RunnerServices.soundPrepare, "Failed to prepare the sounds."},
  };
  for (const Step& s : steps) {
    g_StartupConsole->Output("%s", s.line);
    // A step with a null failure text cannot stop start-up: when Room_Prepare returns false the
    // result is dropped and the sounds are prepared next. The first failure of another step skips
    // all the later ones.
    if (!check(s.fn) && s.failure != nullptr) return fatal(s.failure);
  }
  // The device was made by step 8 of start-up; here the loaded assets get
  // their textures.
  g_StartupConsole->Output("InitGraphics() \n");
  initTextures();
  g_StartupConsole->Output("Finished PrepareGame() \n");
  return true;
}

void Run_Start() {
  if (g_RunState == 0) {
    // Set before gameStart is called, so that callback already sees the running state.
    g_RunState = 1;
    call(g_RunnerServices.gameStart);
  }
  // Sets the state again whatever gameStart left in it, and also covers a call made when the state
  // was not 0.
  g_RunState = 1;
  g_PausedByDebugger = false;
  mainLoopEntry();
  if (g_GameHeader.debuggerDisabled == 0) {
    call(g_RunnerServices.profilerInit, g_Switches.profileFile, g_Switches.profileFrames);
  }
  // Must come after the pause flag is cleared above, or the wait would be lost. The pause lasts
  // until Run_EndDebuggerWait.
  if (s_waitingForDebugger) {
    g_PausedByDebugger = true;
    g_OutputConsole->Output("...Waiting for debugger to connect...\n");
  }
}

bool Run_WaitingForDebugger() { return s_waitingForDebugger; }

void Run_EndDebuggerWait(bool enterFirstRoom) {
  // Without a pending wait this does nothing, so a repeated call cannot start the first room a
  // second time.
  if (!s_waitingForDebugger) return;
  s_waitingForDebugger = false;
  // Both flags are cleared before the room is entered, so code run by the room start sees a game
  // that is neither waiting nor paused.
  g_PausedByDebugger = false;
  if (enterFirstRoom && Run_GameStarted()) Run_EnterFirstRoom();
}

bool RunnerStartup() {
  g_StartupConsole->Output("Create Error Form\n");
  call(g_RunnerServices.errorFormCreate);
  printBanner();
  call(g_RunnerServices.memoryManagerMutexCreate);
  call(g_RunnerServices.threadSetMainMarker);
  // Returns without setting g_StartupFailed here, unlike the failures below.
  if (!RunnerLoadGame()) return false;
  g_GameState.startTimeSeconds = int64_t(std::time(nullptr));
  g_StartupConsole->Output("Get Resolution\n");
  // The header is read ahead of the full load because the window size, the device flags, the
  // splash choice and the debugger port all come from it.
  if (!PrescanGameData(g_GameData.image, g_GameData.imageSize)) return loadFailed();
  if (g_GameHeader.payload == nullptr) {
    g_OutputConsole->Output("Game data: no header chunk (GEN8, GEN7 or GENL)\n");
    return loadFailed();
  }
  g_StartupConsole->Output("Create Window\n");
  if (g_RunnerServices.createWindow != nullptr &&
      !g_RunnerServices.createWindow(int(g_GameHeader.windowWidth), int(g_GameHeader.windowHeight))) {
    return fatal("Failed to create the main window.");
  }
  g_StartupConsole->Output("Init Graphics\n");
  if (!InitGraphics()) {
    g_StartupFailed = true;
    return false;
  }
  // From here the device exists, which the splash and the particle shape textures below depend on.
  g_StartupConsole->Output("IO Init\n");
  call(g_RunnerServices.ioInit);
  g_StartupConsole->Output("Process Messages\n");
  PumpMessages();
  g_StartupConsole->Output("Splash!\n");
  showSplash();
  g_StartupConsole->Output("Start Frame\n");
  call(g_RunnerServices.startFrame);
  g_StartupConsole->Output("Part Create Textures\n");
  call(g_RunnerServices.particleCreateShapeTextures);
  g_StartupConsole->Output("Debug Init Remote Interface\n");
  g_StartupConsole->Output("VM Init\n");
  call(g_RunnerServices.vmInit);
  // Follows vmInit and precedes LoadGameData, so the server is already up while the game loads.
  // The wait it may set takes effect in Run_Start.
  startDebugServer();
  g_StartupConsole->Output("Create Score Form\n");
  call(g_RunnerServices.highScoreLoad);
  g_StartupConsole->Output("Create Load Form\n");
  g_StartupConsole->Output("Do The Work\n");
  Runner_SeedMathRandom();
  if (!LoadGameData()) return loadFailed();
  // Can be checked only now that LoadGameData has succeeded; an empty room order leaves no first
  // room to enter.
  if (g_GameHeader.roomOrderCount == 0) return fatal("The game has no rooms: its room order is empty.");
  call(g_RunnerServices.globalsInitDeclared);
  g_StartupConsole->Output("PrepareGame()\n");
  // The failing step has already shown its text and set g_StartupFailed through fatal, so false is
  // simply passed on.
  if (!PrepareGame()) return false;
  g_StartupConsole->Output("Run_Start\n");
  Run_Start();
  return true;
}

// Runs ahead of ShutdownRunner, so input and sound have stopped before the state they work with is
// freed. The profile is written here because profilerFree comes later.
void StopIOAndSound() {
  call(g_RunnerServices.stopInput);
  call(g_RunnerServices.soundQuit);
  call(g_RunnerServices.profilerDump);
}

// The order matters: owners of maps go before dsAllDestroy, high scores are saved before the world
// and graphics are freed, and graphics quits before its window is destroyed. Null services are
// skipped, so this also works after a start-up that stopped early.
void ShutdownRunner() {
  call(g_RunnerServices.gcFreeAll);
  Gesture_Free();  // its event maps go before the data structures
  call(g_RunnerServices.iapShutdown);  // its queued maps too
  call(g_RunnerServices.dsAllDestroy);
  call(g_RunnerServices.gcReset);
  call(g_RunnerServices.achievementsSaveCache);
  call(g_RunnerServices.networkCloseAll);
  call(g_RunnerServices.steamShutdown);
  call(g_RunnerServices.highScoreSave);
  call(g_RunnerServices.constantsFree);
  call(g_RunnerServices.functionsFree);
  call(g_RunnerServices.worldFreeAll);
  call(g_RunnerServices.particleFreeAll);
  call(g_RunnerServices.graphicsFreeAll);
  call(g_RunnerServices.scriptQuit);
  call(g_RunnerServices.variablesFree);
  call(g_RunnerServices.fileBuiltinsCloseAll);
  Language_Free();
  GameData_Free();
  call(g_RunnerServices.soundFreeAll);
  call(g_RunnerServices.baseShutdown);
  call(g_RunnerServices.profilerFree);
  call(g_RunnerServices.graphicsQuit);
  call(g_RunnerServices.windowDestroy);
  g_WindowDestroyed = true;
  call(g_RunnerServices.buffersFreeAll);
  // Cleared so that startDebugServer can start the server again in the next pass.
  s_debugServerRunning = false;
  s_waitingForDebugger = false;
}

void Runner_PerPassReset() {
  freeCaptions();
  MemFree(g_GameFilePath);
  g_GameFilePath = nullptr;
  // The sandbox's path and working directory are reset too, so the next pass does not resolve
  // files against the previous game.
  LoadSave_SetGameFilePath(nullptr);
  LoadSave_SetWorkingDirectory(nullptr);
  LoadSave_ResetSavePrefix();
  // A launched game computes its own save area from its header.
  if (g_GameChangePending) LoadSave_SetParentSavePrefix(nullptr);
  g_GameState.gameId = 0;
  call(g_RunnerServices.appSurfaceInit);
  g_GameState.score = 0;
  g_GameState.scoreShown = true;
  g_GameState.scoreCaptionSet = false;
  // Options and header are freed last among the game's own data, after ShutdownRunner has
  // finished.
  GameOptions_Free();
  GameHeader_Free();
  call(g_RunnerServices.objectBaseFreeGlobal);
}
