#include "runner/action_builtins.h"
#include "runner/high_score.h"
#include "runner/runner_services.h"

#include <SDL.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "audio/audio_emitter.h"
#include "audio/audio_functions.h"
#include "audio/audio_group_load.h"
#include "audio/audio_main.h"
#include "audio/audio_sound.h"
#include "audio/buffer_sound.h"
#include "audio/device/sdl_capture.h"
#include "audio/legacy_sound.h"
#include "audio/ogg_stream.h"
#include "audio/recording.h"
#include "base/console.h"
#include "base/embedded_images.h"
#include "base/file_sandbox.h"
#include "base/file_system.h"
#include "base/message_box.h"
#include "base/thread.h"
#include "base/timing.h"
#include "data/buffer_table.h"
#include "data/ds_builtins.h"
#include "data/ds_csv_sink.h"
#include "data/ds_ids.h"
#include "filefn/file_functions.h"
#include "graphics/background.h"
#include "graphics/camera.h"
#include "graphics/camera_builtins.h"
#include "graphics/d3d_model.h"
#include "graphics/draw_builtins.h"
#include "graphics/shader.h"
#include "graphics/vertex_buffer.h"
#include "graphics/font_builtins.h"
#include "graphics/font_table.h"
#include "graphics/font_builtins.h"
#include "graphics/font_table.h"
#include "graphics/draw_settings.h"
#include "graphics/gpu_builtins.h"
#include "graphics/gpu_state.h"
#include "graphics/graphics_builtins.h"
#include "graphics/graphics_start.h"
#include "graphics/graphics_start_hooks.h"
#include "graphics/image_write.h"
#include "graphics/sprite.h"
#include "graphics/sprite_services.h"
#include "graphics/surface.h"
#include "graphics/surface_builtins.h"
#include "graphics/text.h"
#include "graphics/texture_page.h"
#include "graphics/window_mapping.h"
#include "platform/event_pump.h"
#include "platform/pause_event.h"
#include "render/device.h"
#include "render/render_hooks.h"
#include "render/vertex_format.h"
#include "runner/audio_debug_wiring.h"
#include "runner/camera_wiring.h"
#include "runner/gesture.h"
#include "runner/display_wiring.h"
#include "runner/overlay_wiring.h"
#include "runner/timing_bars.h"
#include "runner/background_wiring.h"
#include "runner/shader_wiring.h"
#include "runner/font_wiring.h"
#include "runner/resource_wiring.h"
#include "runner/command_line.h"
#include "runner/debug_overlay.h"
#include "runner/dialog_builtins.h"
#include "runner/frame_loop.h"
#include "runner/frame_loop_hooks.h"
#include "runner/game_change.h"
#include "runner/game_header.h"
#include "runner/game_file.h"
#include "runner/game_options.h"
#include "runner/gamepad.h"
#include "runner/input_events.h"
#include "runner/global_variables.h"
#include "runner/input_state.h"
#include "runner/layer_wiring.h"
#include "runner/room_wiring.h"
#include "runner/run_step.h"
#include "runner/main_window.h"
#include "runner/ext_wiring.h"
#include "runner/path_wiring.h"
#include "runner/http_wiring.h"
#include "runner/iap_wiring.h"
#include "runner/steam_wiring.h"
#include "runner/gr3d_wiring.h"
#include "runner/particle_wiring.h"
#include "runner/skeleton_wiring.h"
#include "runner/physics_wiring.h"
#include "runner/platform_wiring.h"
#include "runner/primitive_wiring.h"
#include "runner/debug_wiring.h"
#include "runner/profiler_wiring.h"
#include "runner/gc_wiring.h"
#include "runner/js_wiring.h"
#include "runner/window_resize.h"
#include "runner/runner_state.h"
#include "runner/saved_game_wiring.h"
#include "runner/sdl_key_table.h"
#include "runner/splash.h"
#include "runner/virtual_keys.h"
#include "vm/code.h"
#include "vm/object_base.h"
#include "vm/code_execute.h"
#include "vm/gc.h"
#include "vm/interpreter.h"
#include "vm/constants.h"
#include "vm/dll_calls.h"
#include "vm/builtin_variables.h"
#include "vm/error.h"
#include "vm/globals.h"
#include "vm/variable_binding.h"
#include "vm/function_table.h"
#include "vm/interpreter.h"
#include "vm/line_table.h"
#include "vm/math_builtins.h"
#include "vm/rvalue.h"
#include "services/async_requests.h"
#include "services/http/http_requests.h"
#include "services/buffer_async.h"
#include "services/ext/extensions.h"
#include "services/net/network.h"
#include "services/platform/platform_builtins.h"
#include "world/view_display.h"
#include "world/views.h"
#include "vm/scripts.h"
#include "vm/variables.h"
#include "vm/vm_calls.h"
#include "vm/world_interface.h"
#include "world/collision.h"
#include "world/event.h"
#include "world/game_world.h"
#include "world/instance.h"
#include "world/instance_variables.h"
#include "world/misc_builtins.h"
#include "world/motion_grid.h"
#include "world/object.h"
#include "world/object_lists.h"
#include "world/room.h"
#include "world/room_draw.h"
#include "world/tile_builtins_legacy.h"
#include "world/rtree.h"
#include "world/world_phases.h"
#include "world/world_state.h"

RunnerServices g_RunnerServices;

namespace {

struct ReaderEntry {
  uint32_t tag;
  ChunkReaderFn reader;
};

// A few dozen tags at most: a flat table searched in order.
constexpr int kMaxReaders = 48;
ReaderEntry s_readers[kMaxReaders];
int s_readerCount;

// The audio flags follow the command line (-noaudio) and the game options
// (the new-audio-system bit), read afresh at every use so a restart sees
// the settings of the game it starts.
void syncAudioFlags() {
  Audio_SetDisabled(!g_Switches.audioEnabled);
  Audio_SetNewSystem(g_GameOptions.newAudio);
}

// SOND and AUDO go to the audio system the game options choose.
bool readSounds(const GameChunk& c) {
  syncAudioFlags();
  if (!g_GameOptions.newAudio) return Sound_Init(c.payload, c.length, c.base, c.baseSize);
  return Audio_Load(c.payload, c.length, c.base, c.baseSize);
}
bool readWaves(const GameChunk& c) {
  syncAudioFlags();
  if (!g_GameOptions.newAudio) return Wave_Init(c.payload, c.length, c.base, c.baseSize);
  return Audio_WAVs(c.payload, c.length, c.base, c.baseSize, 0);
}
bool readAudioGroups(const GameChunk& c) {
  syncAudioFlags();
  return AudioGroup_Load(c.payload, c.length, c.base, c.baseSize);
}

bool prepareSounds() {
  syncAudioFlags();
  Sound_Start();
  if (!Sound_LoadAll()) return false;
  Audio_Prepare();
  return true;
}

// The world's readers and rules follow the header and options of the game
// being loaded; the prescan has read both when OBJT arrives.
void syncWorldSettings() {
  g_WorldSettings.bytecodeVersion = g_GameHeader.bytecodeVersion;
  g_WorldSettings.layerFormat = g_GameHeader.layerFormat;
  g_WorldSettings.debuggerDisabled = g_GameHeader.debuggerDisabled != 0;
  g_WorldSettings.featureMask = g_GameHeader.featureMask;
  g_WorldSettings.collisionTree = g_GameOptions.collisionTree;
  g_WorldSettings.integerBoxes = g_GameOptions.integerBoxes;
}

bool readObjects(const GameChunk& c) {
  syncWorldSettings();
  return Object_Load(c.payload, c.length, c.base, c.baseSize);
}

void freeWorld() {
  Room_FreeAll();
  Instance_DeleteAll();
  RTree_Shutdown();
  ObjectLists_Free();
  Object_FreeAll();
  MotionGrid_FreeAll();
  Paths_FreeAll();
  Extension_FreeAll();
}

uint32_t tagOf(const char* text) {
  uint32_t tag = 0;
  for (int i = 0; i < 4 && text[i] != '\0'; ++i) tag |= uint32_t(uint8_t(text[i])) << (8 * i);
  return tag;
}

// The code chunk readers take the payload and the whole image.
bool readCode(const GameChunk& c) { return CODE_Translate(c.payload, c.length, c.base, c.baseSize); }
bool readFunctions(const GameChunk& c) { return FUNC_Load(c.payload, c.length, c.base, c.baseSize); }
// The variable names bind through the variables' tables; until those are
// built, the chunk is kept by the prescan only (every name would be unknown).
bool readVariables(const GameChunk& c) {
  if (g_VariableBinding.bind == nullptr) return true;
  return VARI_Load(c.payload, c.length, c.base, c.baseSize);
}

bool readScripts(const GameChunk& c) { return SCPT_Load(c.payload, c.length, c.base, c.baseSize); }
// The scripts' compile step, then the GLOB chunk's global initialisation
// code. The global object arrives with the global variables; until then the
// code runs without self and other.
// The global initialisation code runs with the global object (made when the
// game's code was loaded) as self and other.
bool prepareScripts() {
  return Script_Prepare(g_GameData.globalInitCodes, g_GameData.globalInitCount, Object_Instance(g_pGlobal));
}

// The graphics chunk readers use the image in place: records such as page
// entries are read (and a few rewritten) where they lie, so they take the
// image the load pass walks, which is the runner's own writable copy.
uint8_t* writableImage(const GameChunk& c) { return c.base == g_GameData.image ? g_GameData.image : nullptr; }
uint8_t* writablePayload(const GameChunk& c) {
  uint8_t* image = writableImage(c);
  return image != nullptr ? image + (c.payload - c.base) : nullptr;
}

void beginGraphicsLoad(uint8_t* image, uint32_t size, bool layerFormat) {
  Sprite_FreeAll();
  Background_FreeAll();
  Shader_FreeAll();  // a game without SHDR keeps none of the last game's shaders
  Font_Init();
  Font_ResetSwitches();
  g_GraphicsHooks.layerFormat = layerFormat;
  GR_SetGameDataImage(image, size);
  g_AppSurface.keepAspect = (g_GameHeader.flags & DISPLAY_KEEP_ASPECT) != 0;
  if (GR_Window_GetWidth() == 0) {
    GR_Window_SetClientSize(int32_t(g_GameHeader.windowWidth), int32_t(g_GameHeader.windowHeight));
  }
}

// TPAG comes before TXTR: its entry table is remembered for the pages.
bool readPageEntries(const GameChunk& c) {
  uint8_t* body = writablePayload(c);
  return body != nullptr && TPAG_Remember(body, c.length);
}
bool readTexturePages(const GameChunk& c) { return writableImage(c) != nullptr && TXTR_Load(c.payload, c.length); }
// An EMBI chunk of another version than 1 is left unread (the table stays
// empty): only a broken version-1 table fails the load.
bool readEmbeddedImages(const GameChunk& c) {
  if (writableImage(c) == nullptr) return false;
  if (EMBI_Load(c.payload, c.length)) {
    if (g_RunnerServices.particleInitShapes != nullptr) g_RunnerServices.particleInitShapes();
    return true;
  }
  uint32_t version = 0;
  return c.length >= 8 && Chunk_ReadU32(c, 0, &version) && version != 1;
}
bool readSprites(const GameChunk& c) {
  return Sprite_Load(GameDataView{c.base, c.baseSize}, uint32_t(c.payload - c.base), c.length,
                     g_GameHeader.layerFormat);
}

// Texture pages made from the game data or the built-in images keep their
// encoded block where it lies: the renderer frees only blocks of its own.
bool inGameData(const void* address) {
  const auto a = reinterpret_cast<uintptr_t>(address), base = reinterpret_cast<uintptr_t>(g_GameData.image);
  return g_GameData.image != nullptr && a >= base && a - base < g_GameData.imageSize;
}

void freeGraphics() {
  GR_Model_DestroyAll();  // their static buffers go while the device is there
  Sprite_ShutdownHook();
  Sprite_Shutdown();
  VertexFormat_FreeAll();
  GR_Text_Reset();
  Font_Quit();
  Background_Quit();
  GR_Texture_FreeAll();
  // The image goes with the game data right after this.
  GR_SetGameDataImage(nullptr, 0);
}

// The save area's path of a name; the sandbox resolves a refused name to "".
bool resolveSave(char* buffer, size_t size, const char* name) {
  std::string path = LoadSave_ResolveSavePath(name);
  if (path.empty() || path.size() + 1 > size) return false;
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return true;
}

// The command-line tokens parameter_count and parameter_string read.
const CommandLineTokens kCommandLineTokens = {
    [] { return g_ArgumentCount; },
    [](int index) -> const char* {
      return index >= 0 && index < g_ArgumentCount && g_Arguments[index] != nullptr ? g_Arguments[index] : "";
    },
};

// The video drivers whose swaps return at once: there is no display whose
// vertical blank could pace them.
bool swapsKnownUnpaced() {
  if (!GR_D3D_IsDeviceReady()) return true;
  const char* driver = SDL_GetCurrentVideoDriver();
  return driver == nullptr || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0;
}

// The frame loop, the frame step and the game start and end.
void installFrameLoop() {
  RunnerServices& s = g_RunnerServices;
  s.runFrame = [] { Run_Frame(); };
  s.gameStart = Run_GameStart;
  s.gameEnd = [] {
    if (Run_GameStarted()) Run_GameEnd();
  };
  s.prepareGameChange = PrepareGameChange;
  s.gameTimerSetFps = [](double fps) { g_GameTimer.SetFPS(fps); };
  // The minimal event pump until the window's event translator arrives.
  s.ioInit = EventPump_Init;
  s.stopInput = EventPump_Shutdown;
  s.pumpEvents = EventPump_Pump;
  g_VMPumpMessages = Runner_PumpFromCode;
  // Records left in the request list own header maps: they go before the
  // data structures do, and async_load reads -1 once the maps are gone.
  s.dsAllDestroy = [] {
    Http_Shutdown();  // no transfer may still write into a record
    AsyncRequest_FreeAll();
    Ds_FreeAll();
  };
  g_DsFreeAllHook = [] {
    g_AsyncLoad = -1;
    Network_ForgetEventMap();  // its map is gone with the others
  };

  RunHooks& h = g_RunHooks;
  h.gpuStateApplyAll = GPUState::ApplyAll;
  h.gpuStateReset = GPUState::Reset;
  h.startFrame = Start_Frame;
  h.endFrame = End_Frame;
  h.displayRefreshRate = GR_D3D_GetRefreshRate;
  h.vsyncEnabled = GR_D3D_GetVSync;
  h.timingMethod = [] { return int32_t(g_GR_Pacing.timingMethod); };
  h.setPresentPacing = [](int32_t interval, int32_t target) {
    g_GR_Pacing.vblanksPerFrame = interval;
    g_GR_Pacing.targetFps = target;
  };
  h.swapsKnownUnpaced = swapsKnownUnpaced;

  g_AudioServices.layerFormat = [] { return g_GameHeader.layerFormat; };
  g_AudioServices.gameTimerFps = [] { return g_GameTimer.GetFPS(); };
  g_AudioServices.resolveBundlePath = [](char* buffer, uint32_t bufferSize, const char* name) {
    std::snprintf(buffer, bufferSize, "%s", LoadSave_ResolveBundlePath(name).c_str());
  };
  g_AudioServices.bundleFileExists = LoadSave_BundleFileExists;
  g_AudioServices.postMapBufferEvent = [](int32_t mapId, int32_t bufferId, int32_t subtype) {
    Async_PostMapBufferEvent(mapId, bufferId, subtype);
  };
  g_AudioServices.roomSpeed = [] { return g_RunRoom != nullptr ? double(g_RunRoom->speed) : 0.0; };
  LegacySound_InstallHooks();
  Ogg_InstallHooks();
  AudioDebug_InstallWiring();
  Audio_InstallEmitterHooks();
  Audio_InstallRecordingHooks();
  AudioGroup_InstallHooks();
  Audio_InstallBufferSoundHooks();
  ALc_SetCaptureBackend(SDLCapture_Backend());
}

// The instance variable rows, the interpreter's view of the instances, the
// per-event lists at game start, and what the world's built-ins ask of the
// window, the clipboard and the runner core's globals.
void installWorld() {
  g_BuiltinVariableRegistrars.instanceRows = Variable_BuiltIn_InitInstance;
  GameWorld_Install();
  g_RunHooks.buildEventLists = ObjectLists_Build;
  g_WorldServices.timerGetFps = [] { return g_GameTimer.GetFPS(); };
  g_WorldServices.timerRate = [] { return g_GameTimer.Rate(); };
  g_InstanceVariableHooks.asyncLoad = [] { return g_AsyncLoad; };
  g_InstanceVariableHooks.eventData = [] { return g_EventData; };
  g_InstanceVariableHooks.deltaTime = Run_DeltaTime;
  g_InstanceVariableHooks.multisampleSupport = GR_D3D_GetMultisampleSupport;
  g_WorldServices.windowHandle = [] { return static_cast<void*>(GR_D3D_GetWindow()); };
  g_WorldServices.windowDevice = [] { return static_cast<void*>(SDL_GL_GetCurrentContext()); };
  g_WorldServices.setWindowTitle = [](const char* text) {
    if (SDL_Window* w = GR_D3D_GetWindow()) SDL_SetWindowTitle(w, text);
  };
  g_WorldServices.clipboardHasText = [] { return SDL_WasInit(SDL_INIT_VIDEO) != 0 && SDL_HasClipboardText(); };
  g_WorldServices.clipboardGetText = []() -> char* {
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0 || !SDL_HasClipboardText()) return nullptr;
    char* text = SDL_GetClipboardText();
    char* copy = text != nullptr ? String_Duplicate(text) : nullptr;
    SDL_free(text);
    return copy;
  };
  g_WorldServices.clipboardSetText = [](const char* text) {
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0) SDL_SetClipboardText(text);
  };
}

// The game world's phases of the frame step.
void installWorldPhases() {
  RunHooks& h = g_RunHooks;
  h.updateInstances = Run_UpdateInstances;
  h.stepEvents = Run_StepEvents;
  h.timeLines = Run_TimeLines;
  h.alarmEvents = Run_AlarmEvents;
  h.motion = Run_Motion;
  h.otherEvents = Run_OtherEvents;
  h.collisionEvents = Run_CollisionEvents;
  h.scrollBackgrounds = Run_ScrollBackgrounds;
  h.flushDeferred = Run_FlushDeferred;
  h.performOtherEventPhase = Run_PerformOtherEventPhase;
}

}  // namespace

void Runner_InstallServices() {
  RunnerServices& s = g_RunnerServices;
  // Foundation.
  s.timingInit = Timing_Init;
  s.threadSetMainMarker = Thread_MarkMainThread;
  s.showFatalMessage = [](const char* text) { ShowFatalMessage(text); };
  // The SDL boxes live in members of their own, so that a program without
  // a window never maps SDL for them: the runner installs them first.
  MessageBox_SetDefaultBackend(MessageBox_SdlBackend);
  g_ErrorDialogFallback = ErrorDialog_Default;
  s.baseShutdown = Base_Shutdown;
  s.tempInitFolder = TempDirectory_Init;
  s.resolveSavePath = [](char* buffer, uint32_t size, const char* name) {
    if (size == 0) return;
    // A name the sandbox refuses is kept as given: reading it then fails
    // with a message that names the file.
    if (!resolveSave(buffer, size, name)) std::snprintf(buffer, size, "%s", name);
  };
  s.fileBuiltinsCloseAll = FileFunctions_Shutdown;
  LoadSave_InstallFileReader();
  FileFunctions_SetCommandLine(&kCommandLineTokens);
  GR_SetSavePathResolver(resolveSave);
  // Values and interpreter.
  VM_InstallHandlers();
  s.constantsRegister = Constant_InitBuiltins;
  s.codeConstantPrepare = Code_Constant_Prepare;
  s.constantsFree = Constant_Clear;
  s.functionsFree = Function_Clear;
  s.varLoad = readVariables;
  // Variables: the built-in rows, the global object and the name tables.
  // The global and platform rows; the instance rows come from the game world.
  g_BuiltinVariableRegistrars.globalRows = GlobalVariables_Register;
  g_BuiltinVariableRegistrars.platformRows = PlatformVariables_Register;
  g_GlobalVariableHooks.mouseRoomX = [](int32_t device) { return GR_View_MouseRoomX(device); };
  g_GlobalVariableHooks.mouseRoomY = [](int32_t device) { return GR_View_MouseRoomY(device); };
  g_GlobalVariableHooks.applicationSurface = [] { return g_AppSurface.id; };
  g_GlobalVariableHooks.viewCurrent = [] { return g_ViewCurrent; };
  s.variableBuiltInInit = [] {
    Variables_InstallHandlers();  // the VARI binding, before the chunks are read
    Variable_BuiltIn_Init();
  };
  s.globalsInitDeclared = Globals_InitDeclared;
  // In script-object mode the collector takes the global object into its
  // oldest generation and starts its worker.
  s.objectBaseAllocGlobal = [](uint32_t slotCount) {
    Globals_CreateObject(slotCount);
    GC_RegisterGlobalObject(g_pGlobal);
  };
  s.objectBaseFreeGlobal = Globals_FreeObject;
  s.variablesFree = [] {
    BuiltinVariable_Free();
    Variable_FreeNames();
  };
  s.vmInit = [] {
    VM_InstallCallHandlers();
    VM_InstallHandlers();
  };
  s.scriptPrepare = prepareScripts;
  s.scriptQuit = Scripts_Free;
  s.callStackNames = VM_CallStackNames;
  g_FunctionScriptFind = [](const char* name) { return int(Script_FindIndex(name)); };
  VM_InstallCallStackServices();
  GameData_SetChunkReader("SCPT", readScripts);
  GameData_SetChunkReader("CODE", readCode);
  GameData_SetChunkReader("FUNC", readFunctions);
  // Data structures and buffers.
  s.dsAllDestroy = Ds_FreeAll;
  // The pending entries of an unfinished buffer group go first, so the next
  // game of a game change starts with no group open.
  s.buffersFreeAll = [] {
    BufferAsync_Reset();
    Buffer_DeleteAll();
    VertexBuffer_DeleteAll();
  };
  BufferAsync_Install();  // before the buffer family registers
  Ds_InstallCsvGridSink();
  // Built-in families, by their registrar's name.
  s.registerFamily.math = InitMathFunctions;
  s.registerFamily.file = InitFileFunctions;
  s.registerFamily.ds = Ds_RegisterBuiltins;
  s.registerFamily.buffers = Buffer_RegisterBuiltins;
  s.registerFamily.vertexBuffers = VertexBuffer_RegisterBuiltins;
  VertexBuffer_InstallBufferServices();
  g_GraphicsHooks.vertexBufferReleaseAll = VertexBuffer_ReleaseAllDeviceBuffers;
  s.registerFamily.networking = [] {
    Network_DebugDump = g_Switches.networkDebug;
    InitNetworkFunctions();
  };
  s.networkCloseAll = Network_Shutdown;
  g_RunHooks.networkPoll = Network_Update;
  s.registerFamily.vertexFormats = VertexFormat_RegisterBuiltins;
  // What the error report asks of the runner core.
  g_ErrorServices.setRoomRequest = [](int request) { g_GameState.newRoomRequest = request; };
  // No window to post a quit to yet: the quit is taken as pumped at once.
  g_ErrorServices.postQuit = [] {
    g_RunState = 0;
    g_QuitReceived = true;
  };
  // Graphics: the renderer works on the GPU state block, sprites draw
  // through the graphics core's quads and pages.
  GPUState::Install();
  g_RenderHooks.gameDataContains = inGameData;
  g_RenderHooks.embeddedImagesContains = EmbeddedImages_Contains;
  // The window's first frames pump the message queue while it is shown.
  g_RenderHooks.pumpMessages = PumpMessages;
  Sprite_InstallGraphicsCore();
  s.graphicsLoadBegin = beginGraphicsLoad;
  s.setWindowColour = [](uint32_t colour) { GR_Window_SetColour(int32_t(colour)); };
  s.spriteInitTextures = Sprite_InitTextures;
  // Start-up opens the first frame (particle shapes and the splash draw into
  // it); the frame loop's own Start_Frame finds it open and goes on.
  s.startFrame = Start_Frame;
  s.graphicsFreeAll = freeGraphics;
  GameData_SetChunkReader("TPAG", readPageEntries);
  GameData_SetChunkReader("TXTR", readTexturePages);
  GameData_SetChunkReader("EMBI", readEmbeddedImages);
  GameData_SetChunkReader("SPRT", readSprites);
  // Audio.
  s.registerFamily.sound = Audio_RegisterBuiltins;
  s.soundPrepare = prepareSounds;
  s.soundQuit = Sound_Quit;
  s.soundFreeAll = Sound_FreeAll;
  GameData_SetChunkReader("SOND", readSounds);
  GameData_SetChunkReader("AUDO", readWaves);
  GameData_SetChunkReader("AGRP", readAudioGroups);
  installFrameLoop();
  // Cameras and views: the camera built-ins exist in every game; the load
  // pass clears the cameras and makes the default one (layer format).
  s.initCameraFunctions = [] {
    InitCameraFunctions();
    Views_InstallAccessors();
    GR_AppSurface_Init();
  };
  // Surfaces and the application surface, the window's drawing side and
  // the views' display over them; device loss and shutdown free surfaces.
  ViewDisplay_Install();
  g_GraphicsHooks.surfaceFreeAll = GR_Surface_FreeAll;
  g_RenderHooks.surfaceFreeAll = GR_Surface_FreeAll;
  g_WindowMappingHooks.mousePosition = [](int device, int32_t* x, int32_t* y) {
    *x = g_IOState.deviceX[device];
    *y = g_IOState.deviceY[device];
  };
  s.resetAssetTables = [](bool layerFormat) {
    Views_ResetForGameLoad(layerFormat);
    Paths_ResetTables();
    Extension_FreeAll();
  };
  // Sprite and tile culling ask whether the camera being drawn is 2D.
  g_GraphicsHooks.activeCameraIs3D = [] {
    const CCamera* camera = CameraManager.GetActive();
    return camera != nullptr && !camera->Is2D();
  };
  // Game world: objects, events, instances and the miscellaneous family.
  GameData_SetChunkReader("OBJT", readObjects);
  s.objectPrepare = Object_Prepare;
  s.setInstanceIdBase = Instance_SetIdBase;
  s.worldFreeAll = freeWorld;
  Paths_InstallRunnerWiring();
  Action_InstallRunnerWiring();
  Extensions_InstallRunnerWiring();
  Collision_InstallHooks();
  g_InputEventServices.instanceContainsPoint = [](CInstance* i, float x, float y) {
    return i->CollisionPoint(x, y, true);
  };
  s.registerFamily.misc = [] {
    // What the family's registration depends on, as this pass knows it.
    g_WorldSettings.steamMode = g_GameHeader.steamMode || g_GameChangePending;
    g_ExternalCallsDisabled = g_Switches.extensionDebug;
    InitMiscFunctions();
  };
  // What a shared library's "RegisterCallbacks" export is handed.
  g_DllCallbackHooks = DllCallbackHooks{reinterpret_cast<void*>(&Async_PostMapEvent),
                                        reinterpret_cast<void*>(&DsMap_CreateFromPairs),
                                        reinterpret_cast<void*>(&DsMap_AddRealDirect),
                                        reinterpret_cast<void*>(&DsMap_AddStringDirect)};
  Event_InstallErrorNames();
  installWorldPhases();
  g_WorldServices.newRoomRequest = [] { return g_GameState.newRoomRequest; };
  g_WorldServices.timerSetFps = [](double fps) {
    if (g_RunnerServices.gameTimerSetFps) g_RunnerServices.gameTimerSetFps(fps);
  };
  installWorld();
  // Keyboard, mouse and virtual keys; the event pump now translates the
  // window's events into the input state.
  s.ioInit = [] {
    EventPump_Init();
    const char* file = g_Switches.recordFile;
    IO_Init(g_Switches.recordInput ? file : nullptr, g_Switches.playbackInput ? file : nullptr);
    Platform_ResetPauseEvent();
  };
  s.stopInput = [] {
    IO_Quit();
    EventPump_Shutdown();
  };
  s.pumpEvents = SdlInput_Pump;
  g_RunHooks.inputUpdate = IO_Update;
  g_RunHooks.inputClear = IO_Clear;
  g_RunHooks.keyboardEvents = Event_KeyboardPhase;
  g_RunHooks.mouseEvents = Event_MousePhase;
  Gesture_InstallRunnerWiring();
  s.pointerInputCopyToPrevious = IO_PointerCopyToSnapshot;
  s.virtualKeyLoadIni = VirtualKey_LoadIni;
  s.iniOpen = OptionsIni_Open;
  Dialog_InstallRunnerWiring();
  SdlInput_InstallPlatform();
  // The graphics built-in set, with the world's draw_self.
  s.registerFamily.graphic = [] {
    Graphics_RegisterBuiltins();
    GPU_RegisterBuiltins(g_GameHeader.layerFormat);
    InitDrawSelfFunctions();
    InitLegacyTileFunctions();
  };
  // Model drawing turns texture repeat on around its lists.
  g_RenderHooks.getTextureRepeat = [] { return g_DrawSettings.repeat[0] != 0; };
  g_RenderHooks.setTextureRepeat = [](bool on) { GR_Texture_SetRepeat(on ? 1 : 0); };
  RoomDraw_InstallBuiltinHooks();
  g_RoomDrawServices.frameCounter = [] { return g_GameState.frameCounter; };
  g_RoomDrawServices.cursorSprite = [] { return g_GameState.cursorSprite; };
  g_RoomDrawServices.mouseWindowPosition = [](int* x, int* y) {
    *x = GR_Window_GetMouseX();
    *y = GR_Window_GetMouseY();
  };
  g_RunHooks.drawRoom = DrawRoom;
  Room_InstallRunnerWiring();
  Physics_InstallRunnerWiring();
  Layer_InstallRunnerWiring();
  Camera_InstallRunnerWiring();
  Font_InstallRunnerWiring();
  Background_InstallRunnerWiring();
  Shader_InstallRunnerWiring();
  Resource_InstallRunnerWiring();
  // The main window over the renderer's SDL window, and the window
  // procedure's share of the event translator.
  s.createWindow = [](int width, int height) {
    return CreateMainWindow(width, height, g_GameHeader.flags, g_GameOptions.showCursor);
  };
  s.deviceInit = [](int width, int height, uint32_t flags) {
    return GR_D3D_Init(g_MainWindow.window, width, height, flags);
  };
  s.graphicsQuit = [] {
    Splash_Free();
    DebugOverlay_Free();
    PrintFPSStats();
    GR_Quit();
  };
  s.windowDestroy = DestroyMainWindow;
  g_SdlInputHooks.toggleFullscreen = MainWindow_ToggleFullscreen;
  g_SdlInputHooks.setActive = MainWindow_SetActive;
  g_SdlInputHooks.resized = MainWindow_SizeChanged;
  // Losing the focus to another program is the platform's pause event, which
  // the frame's platform-events step takes.
  g_MainWindowHooks.pauseEvent = Platform_RegisterPauseEvent;
  g_RunHooks.platformEvents = Platform_FrameStep;
  g_RunHooks.windowActive = [] { return g_MainWindow.active; };
  g_RunHooks.applyPendingWindowSize = GR_Window_ApplySize;
  g_RunHooks.resetDevice = [] { GR_D3D_Reset(); };
  // The display reset's window side: fullscreen or a new size, with the swap
  // chain and the screen target remade; the user's moves are remembered so a
  // reset does not centre a window the user placed.
  g_GraphicsHooks.onWindowResize = GR_D3D_ResizeWindow;
  g_GraphicsHooks.restoreWindowSize = [] { GR_D3D_RestoreWindowSize(); };
  g_SdlInputHooks.moved = MainWindow_Moved;
  // window_set_min_width and the others hold the user's resizing.
  g_WindowMappingHooks.applyLimits = [] {
    int32_t minWidth, maxWidth, minHeight, maxHeight;
    GR_Window_GetLimits(&minWidth, &maxWidth, &minHeight, &maxHeight);
    Window_SetMinWidth(minWidth);
    Window_SetMaxWidth(maxWidth);
    Window_SetMinHeight(minHeight);
    Window_SetMaxHeight(maxHeight);
  };
  g_RunHooks.setCursor = Window_SetCursor;
  // The window built-ins' position, size, mouse and caption reach the main
  // window; the frame's mouse events see the room through the views.
  g_MainWindowHooks.caption = GR_Window_GetCaption;
  g_WindowMappingHooks.setPosition = Window_SetPosition;
  g_WindowMappingHooks.setSize = Window_SetSize;
  g_WindowMappingHooks.setMousePosition = [](int x, int y) { Window_SetMousePosition(x, y); };
  g_InputEventServices.mouseRoomPosition = [](int device, int32_t* x, int32_t* y) {
    *x = GR_View_MouseRoomX(device);
    *y = GR_View_MouseRoomY(device);
  };
  // Virtual keys: hit-tested in GUI space, drawn over the frame in the
  // window, all freed at the end of each room (the rooms call
  // VirtualKey_ClearAll).
  g_VirtualKeyWindowToGui = [] { return static_cast<const float*>(g_GuiInverseMatrix); };
  g_RunHooks.virtualKeysDrawAll = VirtualKey_DrawAll;
  g_VirtualKeyDrawHooks.beginOverlay = DebugOverlay_Begin;
  g_VirtualKeyDrawHooks.endOverlay = DebugOverlay_End;
  g_VirtualKeyDrawHooks.appSurfaceOffset = [](int* left, int* top) {
    int32_t l = 0, t = 0, r = 0, b = 0;
    GR_AppSurface_GetRect(&l, &t, &r, &b);
    *left = l;
    *top = t;
  };
  g_VirtualKeyDrawHooks.windowSize = [](int* w, int* h) {
    *w = Window_GetClientWidth();
    *h = Window_GetClientHeight();
  };
  g_VirtualKeyDrawHooks.guiSize = [](int* w, int* h) {
    *w = g_GuiSettings.width;
    *h = g_GuiSettings.height;
  };
  Runner_InstallStartupWiring();
  Profiler_InstallRunnerWiring();
  Debugger_InstallRunnerWiring();
  Display_InstallRunnerWiring();
  Js_InstallRunnerWiring();
  Gc_InstallRunnerWiring();
  Overlay_InstallRunnerWiring();
  Primitives_InstallRunnerWiring();
  Platform_InstallRunnerWiring();
  Iap_InstallRunnerWiring();  // after the platform operations: it may replace the store's
  Particles_InstallRunnerWiring();
  Skeleton_InstallRunnerWiring();
  Http_InstallRunnerWiring();
  Steam_InstallRunnerWiring();
  HighScore_InstallRunnerWiring();
  GR3D_InstallRunnerWiring();
  SavedGame_InstallRunnerWiring();
  Gamepad_InstallRunnerWiring();  // wraps createWindow and stopInput, so after them
  // The other subsystems add their entries here as they land.
}

void Runner_ApplyErrorSettings() {
  g_ErrorSettings.dialogsEnabled = g_GameOptions.showErrorDialog && !g_Switches.noErrors;
  g_ErrorSettings.noMessageBoxes = g_Switches.headless;
  g_ErrorSettings.allErrorsFatal = g_GameOptions.everyErrorFatal;
  g_ErrorSettings.gameChangePending = g_GameChangePending;
}

void Runner_ApplyVmSwitches() {
  VM_TraceScripts = g_Switches.traceScripts;  // -trace, or options.ini Trace
  g_ObjectTraceAllocations = g_Switches.traceVm;
  g_CodeExecuteEnabled = g_Switches.newExecution;
}

void GameData_SetChunkReader(const char* tag, ChunkReaderFn reader) {
  uint32_t t = tagOf(tag);
  for (int i = 0; i < s_readerCount; ++i) {
    if (s_readers[i].tag == t) {
      s_readers[i].reader = reader;
      return;
    }
  }
  if (s_readerCount < kMaxReaders) s_readers[s_readerCount++] = ReaderEntry{t, reader};
}

ChunkReaderFn GameData_GetChunkReader(uint32_t tag) {
  for (int i = 0; i < s_readerCount; ++i) {
    if (s_readers[i].tag == tag) return s_readers[i].reader;
  }
  return nullptr;
}

void GameData_ClearChunkReaders() { s_readerCount = 0; }

void Runner_ShowFatal(const char* text) {
  if (g_RunnerServices.showFatalMessage != nullptr) {
    g_RunnerServices.showFatalMessage(text);
    return;
  }
  size_t n = std::strlen(text);
  ssize_t ignored = write(STDERR_FILENO, text, n);
  ignored = write(STDERR_FILENO, "\n", 1);
  (void)ignored;
}
