// What the renderer needs of the libraries above it. Each is installed at
// start-up by its owner; the defaults keep the renderer usable alone (tests).
#pragma once
#include <cstdint>

// The renderer's view of the GPU state block of the graphics library: its
// any-dirty word, the send of the dirty states, and the wanted sampler values.
class IGPUStateBlock {
 public:
  virtual ~IGPUStateBlock() = default;
  // Non-zero exactly when a wanted render or sampler state differs from the
  // value last sent; the batch joins only while this is 0.
  virtual uint32_t AnyDirty() const = 0;
  // Hands every dirty state to GR_D3D_SetRenderState / GR_D3D_SetSamplerState.
  virtual void Apply() = 0;
  // The wanted value of sampler state `state` (0-9) of `stage` (0-7); 0 outside.
  virtual uint32_t GetSamplerState(int stage, int state) const = 0;
};

// Installs the block (none: nothing is ever dirty and nothing is sent).
void GR_D3D_SetGPUStateBlock(IGPUStateBlock* block);
IGPUStateBlock* GR_D3D_GetGPUStateBlock();

struct RenderHooks {
  // Game data of the layer format: depth-test changes then leave depth writes alone.
  bool layerFormat = false;
  void (*debugOverlayFrameStart)() = nullptr;
  void (*debugOverlayFrameEnd)() = nullptr;
  void (*pumpMessages)() = nullptr;
  // Frees every surface (device loss); the surfaces' owner makes them again.
  void (*surfaceFreeAll)() = nullptr;
  // Tells 2D culling that the world matrix changed.
  void (*markWorldChanged)() = nullptr;
  // Blocks inside the game data image or the built-in images are never freed.
  bool (*gameDataContains)(const void* address) = nullptr;
  bool (*embeddedImagesContains)(const void* address) = nullptr;
  // PNG pages: the header's size (already divided by the texture scale), and
  // the decoded RGBA pixels (MemAlloc'd; the renderer frees them with MemFree).
  bool (*readPNGSize)(const void* block, uint32_t length, int* width, int* height) = nullptr;
  uint32_t* (*decodePNG)(const void* block, uint32_t length, int* width, int* height) = nullptr;
  // Non-fatal run-time error report of the interpreter; default: the console.
  void (*errorReport)(const char* text) = nullptr;
  // The texture repeat switch of the draw settings (model drawing turns it on).
  bool (*getTextureRepeat)() = nullptr;
  void (*setTextureRepeat)(bool on) = nullptr;
  // The current user shader (-1 none) and its change, applied at once.
  int (*shaderGetCurrent)() = nullptr;
  void (*shaderSetCurrent)(int shader) = nullptr;
};

extern RenderHooks g_RenderHooks;

// The error report through its hook (default: the console), and the
// foundation's top-most message box.
void GR_ReportError(const char* text);
void GR_ShowFatalMessage(const char* text);
