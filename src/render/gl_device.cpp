// The device: the main window's GL context, the back buffer it presents, the
// frame begin and end, pacing, the rebuild that stands in for device loss,
// shutdown, and the failure report of GL calls.
//
// GL draws with row 0 at the bottom of the window; glClipControl(UPPER_LEFT,
// ZERO_TO_ONE) makes every framebuffer object hold row 0 at the top with depth
// 0..1, so all drawing, viewports, scissors and read-backs keep that
// convention. Only the final copy into the window flips.
#include "render/device.h"
#include "render/display_modes.h"

#include <SDL.h>
#include <malloc.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "base/console.h"
#include "base/message_box.h"
#include "base/timing.h"
#include "render/draw_services.h"
#include "render/render_hooks.h"
#include "render/render_internal.h"
#include "render/shader_program.h"
#include "render/state_manager.h"
#include "render/texture.h"
#include "render/vertex_batch.h"

GR_FramePacing g_GR_Pacing;
RenderHooks g_RenderHooks;

namespace {

using ClipControlFn = void(APIENTRYP)(GLenum origin, GLenum depth);

struct Device {
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
  bool ready = false;
  bool inFrame = false;
  bool windowShown = false;
  // The parameters of the last swap-chain creation.
  int width = 0, height = 0;
  uint32_t flags = 0;
  int backWidth = 0, backHeight = 0;
  int windowWidth = 0, windowHeight = 0;
  bool fullscreenRequested = false, fullscreenAchieved = false;
  bool vsync = false;
  int swapInterval = -1;  // what SDL was last told
  int multisample = 0;
  uint32_t sampleSupport = 0;
  bool interpolate = false, keepAspect = false;
  GLuint backFbo = 0, backColour = 0;
  GLuint targetFbo = 0, scratchRead = 0, scratchDraw = 0;
  bool anisotropy = false, s3tc = false;
  float refreshRate = 60.0f;
  int64_t previousFrameUs = -1;
  int64_t lastWaitUs = 0;
  // The texture the next present copies into the window instead of the back
  // buffer (the screen target's, or the source of the copy the screen target
  // is owed, when the copy into the back buffer was skipped as exact), or 0;
  // and whether that skip is allowed at all.
  GLuint presentTexture = 0;
  bool directPresent = true;
  int viewport[4] = {};
  ClipControlFn clipControl = nullptr;
};
Device s_dev;
IGPUStateBlock* s_gpuState = nullptr;

bool hasExtension(const char* name) {
  GLint n = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &n);
  for (GLint i = 0; i < n; ++i) {
    const char* e = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, GLuint(i)));
    if (e != nullptr && std::strcmp(e, name) == 0) return true;
  }
  return false;
}

void setContextAttributes() {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 0);
}

// The fixed GL set-up every (re)built device starts from.
void initialGLState() {
  GLS_Invalidate();
  s_dev.clipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
  glFrontFace(GL_CW);
  glDisable(GL_DITHER);
  glDepthRange(0.0, 1.0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glBlendColor(0, 0, 0, 0);
  GLS_ScissorTest(true);
}

void makeFramebuffers() {
  glGenFramebuffers(1, &s_dev.targetFbo);
  glGenFramebuffers(1, &s_dev.scratchRead);
  glGenFramebuffers(1, &s_dev.scratchDraw);
  RB_ForgetTargetAttachments();
}

void releaseFramebuffers() {
  for (GLuint* f : {&s_dev.targetFbo, &s_dev.scratchRead, &s_dev.scratchDraw}) {
    GLS_DeleteFramebuffer(*f);
    *f = 0;
  }
}

void releaseBackBuffer() {
  GLS_DeleteFramebuffer(s_dev.backFbo);
  s_dev.backFbo = 0;
  if (s_dev.backColour != 0) glDeleteRenderbuffers(1, &s_dev.backColour);
  s_dev.backColour = 0;
}

void setIdentity(int slot) {
  static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  GR_D3D_SetMatrix(slot, kIdentity);
  if (g_RenderHooks.markWorldChanged) g_RenderHooks.markWorldChanged();
}

void setMatrixMarked(int slot, const float* m) {
  GR_D3D_SetMatrix(slot, m);
  if (g_RenderHooks.markWorldChanged) g_RenderHooks.markWorldChanged();
}

// Whether drawing the screen target into the back buffer, with the states
// the copy sets, would give back its pixels unchanged: the built-in program
// (no game shader), filled triangles, no fog, point sampling (so no texel is
// mixed with its neighbour whatever the rounding of the coordinates) and a
// target of the back buffer's size. Blending, the alpha test, depth, culling
// and the colour mask are set for the copy; the back buffer has no stencil.
// Then the window can be given the screen target itself.
bool screenCopyIsExact(const Texture* screen) {
  if (!s_dev.directPresent) return false;
  if (screen->gpu == nullptr || screen->gpu->texture == 0) return false;
  if (screen->gpu->width != s_dev.backWidth || screen->gpu->height != s_dev.backHeight) return false;
  return RB_BuiltinDrawKeepsTexels(0);
}

}  // namespace

void RB_ConsoleOutput(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  if (g_OutputConsole != nullptr) g_OutputConsole->Output("%s", text);
}

void GR_ReportError(const char* text) {
  if (g_RenderHooks.errorReport) g_RenderHooks.errorReport(text);
  else RB_ConsoleOutput("%s\n", text);
}

void GR_ShowFatalMessage(const char* text) { ShowFatalMessage(text); }

void GR_D3D_SetGPUStateBlock(IGPUStateBlock* block) { s_gpuState = block; }
IGPUStateBlock* GR_D3D_GetGPUStateBlock() { return s_gpuState; }

bool RB_HasDevice() { return s_dev.context != nullptr && s_dev.clipControl != nullptr; }
GLuint RB_ScratchReadFramebuffer() { return s_dev.scratchRead; }
GLuint RB_ScratchDrawFramebuffer() { return s_dev.scratchDraw; }
GLuint RB_TargetFramebuffer() { return s_dev.targetFbo; }
bool RB_HasAnisotropy() { return s_dev.anisotropy; }
bool RB_HasS3TC() { return s_dev.s3tc; }

SDL_Window* GR_Window_Create(const char* title, int width, int height, uint32_t displayFlags) {
  setContextAttributes();
  Uint32 sdlFlags = SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN;
  if (displayFlags & DISPLAY_BORDERLESS) sdlFlags |= SDL_WINDOW_BORDERLESS;
  SDL_Window* w = SDL_CreateWindow(title ? title : "", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                   width > 0 ? width : 1, height > 0 ? height : 1, sdlFlags);
  if (w == nullptr) RB_ConsoleOutput("Could not create the window: %s\n", SDL_GetError());
  return w;
}

void GR_Window_Destroy(SDL_Window* window) {
  if (window != nullptr) SDL_DestroyWindow(window);
}

int GR_D3D_CheckHResult(const char* call, const char* file, int line) {
  if (s_dev.context == nullptr) return 0;
  const GLenum error = glGetError();
  if (error == GL_NO_ERROR) return 0;
  while (glGetError() != GL_NO_ERROR) {
  }
  const char* name = file ? file : "";
  for (const char* p = name; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  char text[512];
  std::snprintf(text, sizeof(text), "OpenGL call failed: error 0x%x\n\nCall: %s at line %d in file %s", unsigned(error),
                call ? call : "", line, name);
  GR_ShowFatalMessage(text);
  return int(error);
}

// Workaround (Mesa 22.3 llvmpipe with glibc 2.36, 2026-12): the batch's
// buffers are orphaned when the ring wraps, and the driver frees the old
// storage (up to 1.7 MB) and allocates the new with malloc; with glibc's
// dynamic thresholds each such cycle either maps and unmaps it or trims the
// heap top, so every frame faults in and zeroes fresh pages on the drawing
// thread (about a quarter of its time with 10,000 sprites). Fixed thresholds
// keep freed blocks of that size in the heap for the next allocation. Nothing
// else changes: the same blocks, only kept. To tell whether it is still
// needed, profile the sprite benchmark without this: page faults and brk
// under FlushBatch.
namespace {
void keepDriverBlocksInTheHeap() {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
}
}  // namespace

bool GR_D3D_CreateDevice() {
  if (s_dev.window == nullptr) return false;
  if (s_dev.context == nullptr) {
    keepDriverBlocksInTheHeap();
    setContextAttributes();
    s_dev.context = SDL_GL_CreateContext(s_dev.window);
    if (s_dev.context == nullptr) {
      char text[512];
      std::snprintf(text, sizeof(text), "Could not create an OpenGL 3.3 core context: %s", SDL_GetError());
      GR_ShowFatalMessage(text);
      return false;
    }
  }
  SDL_GL_MakeCurrent(s_dev.window, s_dev.context);
  s_dev.clipControl = reinterpret_cast<ClipControlFn>(SDL_GL_GetProcAddress("glClipControl"));
  if (s_dev.clipControl == nullptr) {
    GR_ShowFatalMessage("The OpenGL driver lacks glClipControl (OpenGL 4.5 or ARB_clip_control), which the renderer needs");
    SDL_GL_DeleteContext(s_dev.context);
    s_dev.context = nullptr;
    return false;
  }
  initialGLState();
  s_dev.anisotropy = hasExtension("GL_EXT_texture_filter_anisotropic") || hasExtension("GL_ARB_texture_filter_anisotropic");
  s_dev.s3tc = hasExtension("GL_EXT_texture_compression_s3tc");
  makeFramebuffers();
  RB_ConsoleOutput("OpenGL: Using %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
  return GR_D3D_CheckHResult("SDL_GL_CreateContext", __FILE__, __LINE__) == 0;
}

void GR_D3D_CreateSwapChain(SDL_Window* window, int width, int height, uint32_t flags) {
  s_dev.window = window;
  s_dev.width = width;
  s_dev.height = height;
  s_dev.flags = flags;
  s_dev.backWidth = width > 0 ? width : 1;
  s_dev.backHeight = height > 0 ? height : 1;
  if (!RB_HasDevice()) return;
  if (s_dev.backFbo != 0) RB_ConsoleOutput("Resizing swap chain...");
  releaseBackBuffer();
  glGenRenderbuffers(1, &s_dev.backColour);
  glBindRenderbuffer(GL_RENDERBUFFER, s_dev.backColour);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, s_dev.backWidth, s_dev.backHeight);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  glGenFramebuffers(1, &s_dev.backFbo);
  GLS_BindDrawFramebuffer(s_dev.backFbo);
  glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, s_dev.backColour);
  GR_D3D_CheckHResult("glFramebufferRenderbuffer", __FILE__, __LINE__);
  GR_D3D_SetViewportScissor(0, 0, s_dev.backWidth, s_dev.backHeight);
  GR_D3D_BindBackBuffer();
  const bool scissor = GLS_ScissorOn();
  GLS_ScissorTest(false);
  GLS_ColourMask(0xF);
  const GLfloat black[4] = {0, 0, 0, 1};
  glClearBufferfv(GL_COLOR, 0, black);
  GLS_ScissorTest(scissor);
  StateManager_MarkDirty(SM_BLEND);  // the colour mask was opened for the clear
}

bool GR_D3D_InitDisplay(SDL_Window* window, int width, int height, uint32_t flags) {
  s_dev.window = window;
  if (flags & DISPLAY_FULLSCREEN) {
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(0, &mode) == 0) {
      width = mode.w;
      height = mode.h;
    }
    s_dev.fullscreenRequested = true;
    s_dev.fullscreenAchieved = SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0;
  } else {
    s_dev.fullscreenRequested = s_dev.fullscreenAchieved = false;
  }
  s_dev.windowWidth = width;
  s_dev.windowHeight = height;
  s_dev.multisample = 0;
  s_dev.vsync = (flags & DISPLAY_VSYNC) != 0;
  if (!GR_D3D_CreateDevice()) return false;
  GR_D3D_CreateSwapChain(window, width, height, flags);
  GR_D3D_UpdateMaxTextureSize();
  GR_D3D_CreateScreenTarget();
  GR_D3D_InitVertexBuffers();
  StateManager_MarkAllDirty();
  s_dev.ready = true;
  s_dev.interpolate = (flags & DISPLAY_INTERPOLATE) != 0;
  s_dev.keepAspect = (flags & DISPLAY_KEEP_ASPECT) != 0;
  GLint maxSamples = 0;
  glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
  s_dev.sampleSupport = 0;
  for (int n : {2, 4, 8, 16})
    if (n <= maxSamples) s_dev.sampleSupport |= uint32_t(n);
  return true;
}

void GR_D3D_BeginFrame() {
  if (s_dev.inFrame || !RB_HasDevice()) return;
  GR_D3D_ResetTextureStages();
  GR_D3D_SetRenderTarget(0, GR_D3D_GetScreenTarget());
  s_dev.inFrame = true;
  if (g_RenderHooks.debugOverlayFrameStart) g_RenderHooks.debugOverlayFrameStart();
}

void GR_D3D_EndFrame() {
  if (!s_dev.inFrame) return;
  if (g_RenderHooks.debugOverlayFrameEnd) g_RenderHooks.debugOverlayFrameEnd();
  if (RB_HasDevice()) {
    FlushBatch();
    GR_D3D_ResetBatch();
  }
  s_dev.inFrame = false;
}

bool GR_D3D_SwapBuffers() {
  GR_D3D_ShowWindowFirstFrames();
  GR_D3D_BlitScreenTarget();
  GR_D3D_Present();
  SDL_DisplayMode mode;
  if (s_dev.window != nullptr && SDL_GetWindowDisplayMode(s_dev.window, &mode) == 0 && mode.refresh_rate > 0)
    s_dev.refreshRate = float(mode.refresh_rate);
  return true;
}

void GR_D3D_ShowWindowFirstFrames() {
  if (s_dev.windowShown || s_dev.window == nullptr) return;
  SDL_ShowWindow(s_dev.window);
  const int pumps = (s_dev.flags & DISPLAY_BORDERLESS) ? 1 : 10;
  for (int i = 0; i < pumps; ++i)
    if (g_RenderHooks.pumpMessages) g_RenderHooks.pumpMessages();
  s_dev.windowShown = true;
}

void GR_D3D_BlitScreenTarget() {
  Texture* screen = GR_D3D_GetScreenTarget();
  if (!RB_HasDevice() || screen == nullptr) return;
  GR_D3D_PushRenderTarget();
  for (int i = 0; i < 4; ++i) GR_D3D_SetRenderTarget(i, nullptr);
  float saved[3][16];
  GR_D3D_GetMatrix(MATRIX_WORLD, saved[0]);
  GR_D3D_GetMatrix(MATRIX_VIEW, saved[1]);
  GR_D3D_GetMatrix(MATRIX_PROJECTION, saved[2]);
  setIdentity(MATRIX_WORLD);
  setIdentity(MATRIX_VIEW);
  setIdentity(MATRIX_PROJECTION);
  GR_D3D_SetRenderState(12, 0);
  GR_D3D_PushRenderStates();
  GR_D3D_SetRenderState(24, 15);
  GR_D3D_SetRenderState(5, 0);
  GR_D3D_SetRenderState(8, 0);
  GR_D3D_SetRenderState(1, 0);
  GR_D3D_SetViewportScissor(0, 0, s_dev.backWidth, s_dev.backHeight);
  s_dev.presentTexture = 0;
  if (screenCopyIsExact(screen)) {
    // The bind the quad's flush would make: it resolves a multisampled twin
    // and leaves the stages as the drawn copy would. The present reads the
    // screen target's texels from wherever they are (an owed copy's source),
    // so the bind does not make the copy.
    const RB_OwedCopy owed = g_RB_OwedCopy;
    g_RB_OwedCopy = {};
    GR_D3D_BindTexture(0, screen);
    g_RB_OwedCopy = owed;
    s_dev.presentTexture = RB_PresentedTexture(screen);
  } else {
    auto* v = static_cast<Vertex_TexColourPos*>(AllocVerts(PR_TRIANGLESTRIP, screen, VF_TEX_COLOUR_POS, 4));
    v[0] = {0, 1, 0xFFFFFFFF, -1, -1, 0};
    v[1] = {0, 0, 0xFFFFFFFF, -1, 1, 0};
    v[2] = {1, 1, 0xFFFFFFFF, 1, -1, 0};
    v[3] = {1, 0, 0xFFFFFFFF, 1, 1, 0};
    FlushBatch();
  }
  setMatrixMarked(MATRIX_WORLD, saved[0]);
  setMatrixMarked(MATRIX_VIEW, saved[1]);
  setMatrixMarked(MATRIX_PROJECTION, saved[2]);
  GR_D3D_PopRenderStates();
  GR_D3D_SetRenderState(12, 1);
  GR_D3D_SetViewportScissor(0, 0, s_dev.backWidth, s_dev.backHeight);
  GR_D3D_PopRenderTarget();
}

bool GR_D3D_WaitForFrame() {
  const int64_t now = Timing_Now();
  if (s_dev.previousFrameUs < 0) s_dev.previousFrameUs = now;
  const double period = 1000000.0 / double(s_dev.refreshRate > 0 ? s_dev.refreshRate : 60.0f);
  bool noWait = true;
  if (g_GR_Pacing.vblanksPerFrame != 0 && g_GR_Pacing.targetFps > 0) {
    const int64_t frame = int64_t(1000000.0 / g_GR_Pacing.targetFps);
    const int64_t elapsed = now - s_dev.previousFrameUs;
    if (elapsed < frame) {
      double wait = std::trunc(double(frame) - 0.9 * period - double(elapsed));
      if (wait < 0) wait = 0;
      if (wait > 1000000) wait = 1000000;
      Timing_Wait(int64_t(wait));
      noWait = false;  // the present then waits for the vertical blank
    }
  }
  s_dev.previousFrameUs = Timing_Now();
  return noWait;
}

void GR_D3D_Present() {
  s_dev.lastWaitUs = 0;
  const GLuint fromTexture = s_dev.presentTexture;
  s_dev.presentTexture = 0;
  if (g_GR_Pacing.displayResetCountdown == 1 || !RB_HasDevice() || s_dev.backFbo == 0) return;
  int interval;
  if (g_GR_Pacing.timingMethod == 0) {
    interval = s_dev.vsync ? 1 : 0;
  } else {
    const int64_t start = Timing_Now();
    const bool noWait = GR_D3D_WaitForFrame();
    s_dev.lastWaitUs = Timing_Now() - start;
    interval = noWait ? 0 : 1;
  }
  if (interval != s_dev.swapInterval) {
    SDL_GL_SetSwapInterval(interval);
    s_dev.swapInterval = interval;
  }
  // Into the window, flipped: its row 0 is at the bottom.
  const bool scissor = GLS_ScissorOn();
  GLS_ScissorTest(false);
  GLS_BindReadFramebuffer(fromTexture != 0 ? RB_ScratchReadFramebuffer() : s_dev.backFbo);
  if (fromTexture != 0)
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, fromTexture, 0);
  const GLuint previousDraw = GLS_GetDrawFramebuffer();
  GLS_BindDrawFramebuffer(0);
  int ww = 0, wh = 0;
  SDL_GL_GetDrawableSize(s_dev.window, &ww, &wh);
  // A copy at the same size samples nothing between pixels: nearest is
  // exact there and much cheaper for a software rasteriser.
  const GLenum filter = (ww == s_dev.backWidth && wh == s_dev.backHeight) ? GL_NEAREST : GL_LINEAR;
  glBlitFramebuffer(0, 0, s_dev.backWidth, s_dev.backHeight, 0, wh, ww, 0, GL_COLOR_BUFFER_BIT, filter);
  if (fromTexture != 0) glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  SDL_GL_SwapWindow(s_dev.window);
  GLS_BindDrawFramebuffer(previousDraw);
  GLS_ScissorTest(scissor);
  GR_D3D_CheckHResult("SDL_GL_SwapWindow", __FILE__, __LINE__);
}

void GR_D3D_OnDeviceLost() {
  if (!RB_HasDevice()) return;
  releaseBackBuffer();
  if (g_RenderHooks.surfaceFreeAll) g_RenderHooks.surfaceFreeAll();
  GR_D3D_FreeScreenTargets();
  GR_D3D_ReleaseVertexBuffers();
  ShaderProgram_ReleaseAll();
  GR_D3D_FlushAllTextures(true);
  StateManager_ReleaseAll();
  releaseFramebuffers();
  s_dev.ready = false;
  // The context stays: GL keeps it across what would be a device loss.
  if (!GR_D3D_CreateDevice()) return;
  GR_D3D_CreateSwapChain(s_dev.window, s_dev.width, s_dev.height, s_dev.flags);
  GR_D3D_CreateScreenTarget();
  GR_D3D_InitVertexBuffers();
  ShaderProgram_RecreateAll();
  StateManager_MarkAllDirty();
  s_dev.ready = true;
}

void GR_D3D_ReleaseResources() {
  GR_D3D_FreeScreenTargets();
  GR_D3D_ReleaseVertexBuffers();
  ShaderProgram_ReleaseAll();
  GR_D3D_FlushAllTextures(true);
  StateManager_ReleaseAll();
  releaseFramebuffers();
  releaseBackBuffer();
  s_dev.ready = false;
}

void GR_D3D_Shutdown() {
  if (s_dev.context == nullptr) return;
  if (g_RenderHooks.surfaceFreeAll) g_RenderHooks.surfaceFreeAll();
  GR_D3D_ReleaseResources();
  GLS_Invalidate();
  SDL_GL_MakeCurrent(s_dev.window, nullptr);
  SDL_GL_DeleteContext(s_dev.context);
  s_dev.context = nullptr;
  s_dev.clipControl = nullptr;
  s_dev.inFrame = false;
  s_dev.windowShown = false;
  s_dev.swapInterval = -1;
}

void GR_D3D_AfterInit() {}
void GR_D3D_BeforeDialog() {}
bool GR_D3D_ShadersSupported() { return true; }

bool GR_D3D_IsDeviceReady() { return s_dev.ready; }
bool GR_D3D_InFrame() { return s_dev.inFrame; }
SDL_Window* GR_D3D_GetWindow() { return s_dev.window; }

void GR_D3D_BindBackBuffer() {
  if (RB_HasDevice()) GLS_BindDrawFramebuffer(s_dev.backFbo);
}
uint32_t GR_D3D_GetBackBufferFramebuffer() { return s_dev.backFbo; }

int GR_D3D_GetWindowWidth() { return s_dev.windowWidth; }
int GR_D3D_GetWindowHeight() { return s_dev.windowHeight; }
int GR_D3D_GetBackBufferWidth() { return s_dev.backWidth; }
int GR_D3D_GetBackBufferHeight() { return s_dev.backHeight; }

void GR_D3D_SetSizesFrom(int width, int height) {
  s_dev.windowWidth = s_dev.backWidth = width;
  s_dev.windowHeight = s_dev.backHeight = height;
}

void GR_D3D_SetViewportScissor(int x, int y, int width, int height) {
  s_dev.viewport[0] = x;
  s_dev.viewport[1] = y;
  s_dev.viewport[2] = width;
  s_dev.viewport[3] = height;
  if (!RB_HasDevice()) return;
  GLS_Viewport(x, y, width, height);
  GLS_Scissor(x, y, width, height);
}

void GR_D3D_GetViewport(int* x, int* y, int* width, int* height) {
  *x = s_dev.viewport[0];
  *y = s_dev.viewport[1];
  *width = s_dev.viewport[2];
  *height = s_dev.viewport[3];
}

void GR_D3D_SetDirectPresent(bool on) { s_dev.directPresent = on; }

void GR_D3D_SetVSync(bool on) { s_dev.vsync = on; }
bool GR_D3D_GetVSync() { return s_dev.vsync; }

void GR_D3D_SetMultisample(int samples) {
  s_dev.multisample = GR_MultisampleFor(samples, s_dev.sampleSupport);
}
int GR_D3D_GetMultisample() { return s_dev.multisample; }
uint32_t GR_D3D_GetMultisampleSupport() { return s_dev.sampleSupport; }

uint32_t* GR_D3D_ReadScreen(int, int, int x, int y, int width, int height) {
  FlushBatch();
  return GR_D3D_ReadTexturePixels(GR_D3D_GetScreenTarget(), x, y, width, height);
}

float GR_D3D_GetRefreshRate() { return s_dev.refreshRate; }
int64_t GR_D3D_GetLastPresentWaitUs() { return s_dev.lastWaitUs; }
