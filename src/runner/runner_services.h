// What the runner core calls in the other subsystems while it starts, loads
// the game data file and shuts down. The runner is the top of the link graph,
// yet most subsystems arrive after it: each one installs its entries here at
// start-up (Runner_InstallServices), and the runner skips every entry that is
// still null. A skipped step prints the same console line, so the start-up
// log keeps its order whatever is built.
#pragma once
#include <cstdint>

struct GameChunk;

// A chunk reader gets the payload and the whole data image (offsets inside
// payloads count from the image start). It returns false on a bad payload.
using ChunkReaderFn = bool (*)(const GameChunk& chunk);

// Opened options.ini: values are texts; the caller converts them.
class IOptionsIni {
 public:
  virtual ~IOptionsIni() = default;
  // The text of a key of a section, or null when absent.
  virtual const char* FindKey(const char* section, const char* key) = 0;
};

// The registrars of the built-in function families. InitBVLFunctions prints
// a label and calls that label's entries in this order; an empty entry is
// skipped. The platform registrar calls `js` last itself; while `platform`
// is empty the list calls `js` in its place.
struct BuiltinRegistrars {
  void (*highScore)();          // "HighScore.."
  void (*game)();               // "Game..": instances and motion
  void (*math)();               // "Math.."
  void (*graphic)();            // "Graphic.."
  void (*action)();             // "Action.."
  void (*file)();               // "File.."
  void (*resource)();           // "Resource.."
  void (*interaction)();        // "Interaction.."
  void (*matricesAndLights)();  // "3D..": matrices and lights, then d3d
  void (*d3d)();
  void (*particle)();           // "Particle.."
  void (*misc)();               // "Misc.."
  void (*ds)();                 // "DS.."
  void (*sound)();              // "Sound.."
  void (*physics)();            // "Physics.."
  void (*gamepad)();            // "Gamepad.."
  void (*buffers)();            // "Buffers..": buffers, then vertex buffers
  void (*vertexBuffers)();
  void (*networking)();         // "Networking.."
  void (*shaders)();            // "Shaders..": shaders, vertex formats, Steam, push
  void (*vertexFormats)();
  void (*steam)();
  void (*push)();
  void (*platform)();           // "Quob..": platform, tile-notification stubs, layers
  void (*win8)();
  void (*layers)();
  void (*js)();                 // the script-object built-ins
};

struct RunnerServices {
  // Foundation.
  void (*embeddedImagesSet)();
  void (*timingInit)();
  void (*crc32BuildTable)();
  void (*tempInitFolder)();
  void (*memoryManagerMutexCreate)();
  void (*threadSetMainMarker)();
  // Shown top-most with the game's display name as caption.
  void (*showFatalMessage)(const char* text);
  // Opens and parses an ini file; null when it cannot be read.
  IOptionsIni* (*iniOpen)(const char* path);
  void (*fileBuiltinsCloseAll)();
  void (*baseShutdown)();
  // Resolves a name in the save area into the buffer (file reads that are
  // not in the game folder).
  void (*resolveSavePath)(char* buffer, uint32_t bufferSize, const char* name);

  // Values and interpreter.
  void (*errorFormCreate)();
  // The built-in constants; their rows depend on the header's layer format,
  // so the header prescan registers them once that is known.
  void (*constantsRegister)(bool layerFormat, bool steam);
  void (*variableBuiltInInit)();
  void (*vmInit)();
  void (*globalsInitDeclared)();
  // Defines the OPTN chunk's named constants, in file order.
  bool (*codeConstantPrepare)(const char* const* names, int count);
  bool (*scriptPrepare)();
  void (*objectBaseAllocGlobal)(uint32_t slotCount);
  void (*objectBaseFreeGlobal)();
  void (*gcFreeAll)();
  void (*gcReset)();
  void (*constantsFree)();
  void (*functionsFree)();
  void (*scriptQuit)();
  void (*variablesFree)();
  // Names of the script frames of the call stack, innermost first; used by
  // the crash handler, so it may only read memory (no locks, no allocation).
  int (*callStackNames)(const char** names, int max);
  // The interpreter's current function name, or null; same rule as above.
  const char* (*currentFunctionName)();
  bool (*varLoad)(const GameChunk& chunk);

  // Data structures and buffers.
  void (*dsAllDestroy)();
  void (*buffersFreeAll)();

  // Graphics and renderer.
  void (*resetCirclePrecision)();
  void (*appSurfaceInit)();
  void (*particleShutdown)();
  void (*initCameraFunctions)();
  void (*setDisplayMode)(int width, int height, int frequency, int bits);
  // Makes the device for the main window; false stops start-up.
  bool (*deviceInit)(int width, int height, uint32_t flags);
  void (*backgroundInitTextures)();
  void (*spriteInitTextures)();
  void (*fontInitTextures)();
  bool (*startFrame)();
  void (*particleCreateShapeTextures)();
  // Binds the particle shapes to the EMBI chunk's images once it is read.
  void (*particleInitShapes)();
  void (*particleFreeAll)();  // shutdown: every particle system, type and shape texture
  void (*showSplash)(bool ownImage);
  void (*setDrawColour)(uint32_t colour);
  void (*setWindowColour)(uint32_t colour);
  void (*graphicsFreeAll)();  // sprites, vertex formats, backgrounds, textures, fonts, text
  // Before the load pass reads any chunk: empties the sprite, background and
  // font tables and hands the game data image (which asset records use in
  // place) to the texture pages.
  void (*graphicsLoadBegin)(uint8_t* image, uint32_t size, bool layerFormat);
  void (*graphicsQuit)();

  // Audio.
  bool (*soundPrepare)();  // start, load every sound, prepare the audio assets
  void (*soundQuit)();
  void (*soundFreeAll)();

  // Script object runtime.
  void (*jsInitGlobalObjects)();
  void (*jsCreateResourceObjects)();

  // External services.
  bool (*extensionPrepare)();
  void (*achievementsSaveCache)();
  void (*networkCloseAll)();
  void (*steamShutdown)();
  void (*iapShutdown)();  // queued store requests and answers, the product and purchase tables
  void (*profilerInit)(const char* file, int frameCount);
  void (*profilerDump)();
  void (*profilerFree)();
  // Starts the debugger server on the port; false when it cannot listen.
  bool (*debugServerStart)(uint32_t port);

  // Game world and the runner's own later parts (window, input, frame loop,
  // game start and end).
  void (*pointerInputClear)();
  void (*pointerInputCopyToPrevious)();  // once per main-loop turn
  void (*virtualKeyLoadIni)(IOptionsIni& ini);
  // Empties every asset table before the load pass (sounds, sprites,
  // backgrounds, paths, scripts, fonts, time lines, objects, rooms; with the
  // layer format also the cameras and the room-drawing state).
  void (*resetAssetTables)(bool layerFormat);
  void (*pathClear)();
  void (*highScoreReset)();
  // The high-score table read at the score-form step, saved at shutdown.
  void (*highScoreLoad)();
  void (*highScoreSave)();
  void (*deferredQueuesClear)();
  bool (*createWindow)(int width, int height);
  // The open-file dialog of the dialogs back end ("All Files", "*.*", the
  // file must exist): the chosen path (MemAlloc'd) or null.
  char* (*openFileDialog)();
  void (*ioInit)();
  // Drains the window's event queue; returns true when a quit arrived.
  bool (*pumpEvents)();
  bool (*timeLinePrepare)();
  bool (*objectPrepare)();
  bool (*roomPrepare)();
  void (*gameStart)();
  void (*runFrame)();
  void (*gameEnd)();
  void (*stopInput)();
  void (*prepareGameChange)();
  void (*setInstanceIdBase)(uint32_t lastInstanceId);
  void (*setTileIdBase)(uint32_t lastTileId);
  void (*gameTimerSetFps)(double fps);
  void (*worldFreeAll)();  // rooms, instances, objects, grids, time lines, paths
  void (*windowDestroy)();

  // The built-in registrars, by name (see BuiltinRegistrars).
  BuiltinRegistrars registerFamily;
};

extern RunnerServices g_RunnerServices;

// Installs the entries of every subsystem that is built. Each subsystem's
// start-up glue adds its lines here as it lands.
void Runner_InstallServices();
// The foundation's start-up steps, the texture and memory hooks of the run,
// buffer access to surfaces and the window's raise and capture (called by
// Runner_InstallServices).
void Runner_InstallStartupWiring();

// Hands the interpreter's error report what the command line and the game
// options decide: dialogs (-noerrors until the load pass), no message boxes
// (-headless), every error fatal (OPTN), a pending game change.
void Runner_ApplyErrorSettings();

// Hands the interpreter the switches of the command line and options.ini:
// the script-call trace (-trace, Trace), allocation traces (-vmtrace) and
// whether code runs at all (off with -oldexec).
void Runner_ApplyVmSwitches();

// ShowFatalMessage when installed, else the text on standard error.
void Runner_ShowFatal(const char* text);

// Chunk readers of the load pass, by 4-character tag ("SPRT"). A tag the
// runner knows but whose reader is not installed yet is accepted and skipped.
void GameData_SetChunkReader(const char* tag, ChunkReaderFn reader);
ChunkReaderFn GameData_GetChunkReader(uint32_t tag);
void GameData_ClearChunkReaders();
