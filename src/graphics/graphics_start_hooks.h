// What graphics start-up, the frame and the quad family need of the runner
// core, the game world and graphics parts built elsewhere. Each owner
// installs its member at start-up; a null member gives the answer of a game
// that has none of it (2D, depth 0, no camera, draw alpha 1).
#pragma once
#include <cstdint>

struct GraphicsHooks {
  // Game data of the layer format (header major version 2 or more).
  bool layerFormat = false;
  bool (*is3DMode)() = nullptr;
  // A projection set by game code (sprites then skip their view culling).
  bool (*customProjection)() = nullptr;
  // The current 2D drawing depth.
  float (*currentDepth)() = nullptr;
  // A camera is active and it is not a 2D camera.
  bool (*activeCameraIs3D)() = nullptr;
  // The current draw alpha, 0..1.
  float (*drawAlpha)() = nullptr;
  void (*surfaceFreeAll)() = nullptr;
  void (*vertexBufferReleaseAll)() = nullptr;
  // Bits per pixel of the display (a desktop here always answers 32).
  int (*displayColourDepth)() = nullptr;
  // Window style, size and swap chain for the fullscreen or windowed setting.
  void (*onWindowResize)() = nullptr;
  void (*restoreWindowSize)() = nullptr;
  void (*initDebugOverlay)() = nullptr;
  // Timed profiler sections around the frame's start and end.
  void (*profilerPush)(const char* name) = nullptr;
  void (*profilerPop)() = nullptr;
  // The sprite drawing and precise collision markers (kind, id), popped
  // with profilerPop.
  void (*profilerPushMarker)(int kind, int id) = nullptr;
};

extern GraphicsHooks g_GraphicsHooks;

bool GR_Hook_Is3DMode();
float GR_Hook_CurrentDepth();
