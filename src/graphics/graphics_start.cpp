// Graphics start-up, frames, the screen drawing size and the 2D view.
#include "graphics/graphics_start.h"

#include <SDL.h>

#include <cmath>
#include <cstring>

#include "base/console.h"
#include "base/matrix.h"
#include "base/mem_alloc.h"
#include "base/timing.h"
#include "graphics/draw_settings.h"
#include "graphics/gpu_state.h"
#include "graphics/graphics_start_hooks.h"
#include "graphics/primitives.h"
#include "graphics/texture_page.h"
#include "render/device.h"
#include "render/draw_services.h"
#include "render/render_hooks.h"
#include "render/state_manager.h"
#include "render/texture.h"
#include "render/vertex_batch.h"

// Brings the renderer up, brackets each frame, and keeps the drawing size, viewport and view area
// that the rest of the graphics code asks for. GR_D3D_Init must succeed before frames run; then
// Start_Frame and End_Frame enclose the drawing, and GR_Quit releases resources before the device.
// View changes pass through GR_D3D_SetView, which stores the area, updates the culling rectangle
// and sends both matrices. Services owned elsewhere are reached through this hooks object, whose
// function members are tested for null before each call.
GraphicsHooks g_GraphicsHooks;

bool GR_Hook_Is3DMode() { return g_GraphicsHooks.is3DMode != nullptr && g_GraphicsHooks.is3DMode(); }
float GR_Hook_CurrentDepth() { return g_GraphicsHooks.currentDepth != nullptr ? g_GraphicsHooks.currentDepth() : 0.0f; }

namespace {

int s_drawWidth = 640, s_drawHeight = 480;
int s_port[4] = {};
float s_view[5] = {-1, -1, -1, -1, -1};  // x, y, width, height, angle in degrees
bool s_perspective = false;
bool s_worldChanged = false;
bool s_defaultInterpolation = false;
int64_t s_presentUs = 0;

// Records the rectangle along with sending it, so GR_GetViewport matches the device. It does not
// flush; callers call FlushBatch first, so that vertices already queued are drawn with the old
// viewport.
void setViewportScissor(int x, int y, int width, int height) {
  s_port[0] = x;
  s_port[1] = y;
  s_port[2] = width;
  s_port[3] = height;
  GR_D3D_SetViewportScissor(x, y, width, height);
}

void clearAll() { GR_D3D_Clear(0, 1.0f, 0, 7); }

}  // namespace

bool GR_D3D_Init(SDL_Window* window, int width, int height, uint32_t flags) {
  int windowWidth = width, windowHeight = height;
  if (window != nullptr) SDL_GetWindowSize(window, &windowWidth, &windowHeight);
  // Takes the smaller value per axis: a 1024 x 768 game in an 800 x 900 window draws at 800 x 768.
  s_drawWidth = width < windowWidth ? width : windowWidth;
  s_drawHeight = height < windowHeight ? height : windowHeight;
  // Without a hook the depth counts as 32 and passes. A reported 24 would stop start-up here,
  // before any display work.
  const int depth = g_GraphicsHooks.displayColourDepth != nullptr ? g_GraphicsHooks.displayColourDepth() : 32;
  if (depth != 16 && depth != 32) {
    GR_ShowFatalMessage("This program requires 16-bit (High Color) or 32-bit (Full Color) mode. Please change this "
                        "in your display properties and run again.");
    return false;
  }
  GPUState::Install();
  s_defaultInterpolation = (flags & DISPLAY_INTERPOLATE) != 0;
  const bool ok = GR_D3D_InitDisplay(window, s_drawWidth, s_drawHeight, flags);
  float identity[16];
  Matrix_SetIdentity(identity);
  GR_D3D_SetMatrix(MATRIX_WORLD, identity);
  GR_Texture_ClearTable();
  GPUState::Reset();
  GR_ResetDrawState();
  clearAll();
  if (GR_D3D_IsDeviceReady()) {
    FlushBatch();
    setViewportScissor(0, 0, GR_D3D_GetBackBufferWidth(), GR_D3D_GetBackBufferHeight());
  }
  GR_D3D_SetView(0, 0, float(GR_D3D_GetBackBufferWidth()), float(GR_D3D_GetBackBufferHeight()), 0);
  if (g_GraphicsHooks.initDebugOverlay != nullptr) g_GraphicsHooks.initDebugOverlay();
  GR_WhiteTexture_Create();
  return ok;
}

// Textures, surfaces and vertex buffers belong to the device, so they are released before it is
// shut down.
void GR_Quit() {
  GR_WhiteTexture_Free();
  if (g_GraphicsHooks.surfaceFreeAll != nullptr) g_GraphicsHooks.surfaceFreeAll();
  if (g_GraphicsHooks.vertexBufferReleaseAll != nullptr) g_GraphicsHooks.vertexBufferReleaseAll();
  GR_D3D_Shutdown();
}

bool Start_Frame() {
  if (!GR_D3D_IsDeviceReady()) return false;
  if (g_GraphicsHooks.profilerPush != nullptr) g_GraphicsHooks.profilerPush("Start_Frame");
  GR_D3D_BeginFrame();
  if (g_GraphicsHooks.profilerPop != nullptr) g_GraphicsHooks.profilerPop();
  return true;
}

bool End_Frame(bool present) {
  if (!GR_D3D_IsDeviceReady()) return false;
  if (g_GraphicsHooks.profilerPush != nullptr) g_GraphicsHooks.profilerPush("End_Frame");
  const int64_t start = Timing_Now();
  GR_D3D_EndFrame();
  if (present) GR_D3D_SwapBuffers();
  // Leaves out the time spent waiting for the display: 5000 us elapsed with 3000 us of waiting
  // stores 2000. Without a present nothing is subtracted, as the last wait belongs to an earlier
  // frame.
  s_presentUs = (Timing_Now() - start) - (present ? GR_D3D_GetLastPresentWaitUs() : 0);
  if (g_GraphicsHooks.profilerPop != nullptr) g_GraphicsHooks.profilerPop();
  return true;
}

int64_t GR_GetLastPresentTimeUs() { return s_presentUs; }

bool GR_D3D_Refresh() {
  GR_D3D_BeginFrame();
  GR_D3D_EndFrame();
  GR_D3D_SwapBuffers();
  return true;
}

bool GR_D3D_Reset() {
  if (g_GraphicsHooks.surfaceFreeAll != nullptr) g_GraphicsHooks.surfaceFreeAll();
  if (g_GraphicsHooks.onWindowResize != nullptr) g_GraphicsHooks.onWindowResize();
  clearAll();
  // Layer-format games get their current states sent again; other games go back to the defaults of
  // GR_ResetDrawState.
  if (g_GraphicsHooks.layerFormat) {
    GPUState::ApplyAll();
  } else {
    GR_ResetDrawState();
  }
  return true;
}

void GR_ResetDrawState() {
  if (!GR_D3D_IsDeviceReady()) return;
  GR_D3D_BindTexture(0, nullptr);
  GR_D3D_ResetRenderStates();
  GPUState::SetRenderState(RS_ALPHABLENDENABLE, 1);
  // Depth testing needs both 3D mode and hidden surface removal; in 2D it is off whatever the
  // setting says.
  GPUState::SetRenderState(RS_ZTESTENABLE, GR_Hook_Is3DMode() && g_DrawSettings.hiddenSurface != 0 ? 1 : 0);
  const GR_DrawSettings& s = g_DrawSettings;
  GR_3D_SetFog(s.fogEnabled, s.fogColour, int16_t(int(s.fogStart)), int16_t(int(s.fogEnd)));
  GR_D3D_BindTexture(0, nullptr);
  // Interpolation returns to the choice made by the start-up flag, whereas fog and repeat are
  // taken from the current draw settings.
  GR_Texture_SetInterpolation(s_defaultInterpolation ? 1 : 0);
  FlushBatch();
  GR_Texture_SetRepeat(g_DrawSettings.repeat[0]);
  GPUState::ApplyAll();
}

void GR_D3D_SetSize(int width, int height) {
  const int ww = GR_D3D_GetWindowWidth(), wh = GR_D3D_GetWindowHeight();
  if (width > ww) width = ww;
  if (height > wh) height = wh;
  // Compared after clamping, so asking for 2000 x 2000 in a 640 x 480 window already drawn at full
  // size changes nothing, the view included.
  if (width == s_drawWidth && height == s_drawHeight) return;
  s_drawWidth = width;
  s_drawHeight = height;
  if (GR_D3D_IsDeviceReady()) {
    FlushBatch();
    setViewportScissor(0, 0, width, height);
  }
  GR_D3D_SetView(0, 0, float(width), float(height), 0);
}

void GR_SetViewArea(float x, float y, float w, float h, float angleDeg) {
  s_view[0] = x;
  s_view[1] = y;
  s_view[2] = w;
  s_view[3] = h;
  s_view[4] = angleDeg;
  GR_SetCullingRect(x, y, w, h, angleDeg);
}

void GR_D3D_SetView(float x, float y, float w, float h, float angleDeg) {
  GR_SetViewArea(x, y, w, h, angleDeg);
  const float cx = x + w / 2, cy = y + h / 2;
  // Degrees to radians, negated: at 0 the up vector is (0, 1, 0), at 90 it is (-1, 0, 0).
  const float a = -angleDeg * 0.017453292f;
  const Vector3 up{std::sin(a), std::cos(a), 0};
  float view[16], projection[16];
  const bool mode3D = GR_Hook_Is3DMode();
  if (mode3D && g_DrawSettings.perspective != 0) {
    const Vector3 eye{cx, cy, -w}, target{cx, cy, 0};
    Matrix_LookAt(view, &eye, &target, &up);
    // The near plane is 1 wide and h / w high at distance 1, so at distance w it spans exactly w x
    // h. For 640 x 480 the eye sits at z -640 and the plane z = 0 shows 640 x 480 units.
    Matrix_Perspective(projection, 1, h / w, 1, 32000);
    s_perspective = true;
  } else {
    // With the eye at -16000 and planes at 1 and 32000, depths from -15999 to 16000 are visible.
    // The negative height below flips the vertical axis for 2D only.
    const Vector3 eye{cx, cy, -16000}, target{cx, cy, 0};
    Matrix_LookAt(view, &eye, &target, &up);
    Matrix_Ortho(projection, w, mode3D ? h : -h, 1, 32000);
    s_perspective = false;
  }
  GR_D3D_SetMatrix(MATRIX_VIEW, view);
  GR_D3D_SetMatrix(MATRIX_PROJECTION, projection);
}

void GR_D3D_SetViewport(int x, int y, int width, int height) {
  if (!GR_D3D_IsDeviceReady()) return;
  FlushBatch();
  setViewportScissor(x, y, width, height);
}

void GR_Window_ApplySize() {
  if (g_GraphicsHooks.restoreWindowSize != nullptr) g_GraphicsHooks.restoreWindowSize();
}

void GR_MarkWorldChanged() { s_worldChanged = true; }

// Reading consumes the flag: a second call without a new mark in between answers false.
bool GR_TakeWorldChanged() {
  const bool changed = s_worldChanged;
  s_worldChanged = false;
  return changed;
}

void GR_GetDrawSize(int* width, int* height) {
  *width = s_drawWidth;
  *height = s_drawHeight;
}

void GR_GetViewport(int* x, int* y, int* width, int* height) {
  *x = s_port[0];
  *y = s_port[1];
  *width = s_port[2];
  *height = s_port[3];
}

void GR_GetViewArea(float* x, float* y, float* width, float* height, float* angleDeg) {
  *x = s_view[0];
  *y = s_view[1];
  *width = s_view[2];
  *height = s_view[3];
  *angleDeg = s_view[4];
}

void GR_GetCullingRect(float* left, float* top, float* right, float* bottom) {
  const GR_CullRect r = GR_GetViewCullingRect();
  *left = float(r.left);
  *top = float(r.top);
  *right = float(r.right);
  *bottom = float(r.bottom);
}

bool GR_ViewIsPerspective() { return s_perspective; }

// Answers 0 when the read fails, which a caller cannot tell from a pixel whose value is 0. The
// block read back is freed here.
uint32_t GR_ReadScreenPixel(int x, int y) {
  uint32_t* pixels = GR_D3D_ReadScreen(0, 0, x, y, 1, 1);
  if (pixels == nullptr) return 0;
  const uint32_t value = pixels[0];
  MemFree(pixels);
  return value;
}

bool GR_GrabScreenRect(int x, int y, int width, int height, GR_ScreenGrab* out) {
  *out = GR_ScreenGrab();
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  const GR_CullRect view = GR_GetViewCullingRect();
  // Worked out in 64 bits so that extreme edges cannot overflow. With a view 640 wide, x 600 and
  // width 100 are cut to a width of 40.
  const int64_t viewWidth = int64_t(view.right) - view.left, viewHeight = int64_t(view.bottom) - view.top;
  if (int64_t(x) + width > viewWidth) width = viewWidth - x;
  if (int64_t(y) + height > viewHeight) height = viewHeight - y;
  if (width < 1 || height < 1) return false;
  out->width = width;
  out->height = height;
  out->pixels = static_cast<uint32_t*>(QB_ALLOC(size_t(width) * size_t(height) * 4));
  // Zeroed first because the read may give nothing; the call then still answers true, with pixels
  // of 0.
  std::memset(out->pixels, 0, size_t(width) * size_t(height) * 4);
  if (uint32_t* pixels = GR_D3D_ReadScreen(0, 0, x, y, width, height)) {
    std::memcpy(out->pixels, pixels, size_t(width) * size_t(height) * 4);
    MemFree(pixels);
  }
  return true;
}

void GR_ScreenGrab_Free(GR_ScreenGrab* grab) {
  MemFree(grab->pixels);
  *grab = GR_ScreenGrab();
}

bool GR_GetAlphaTestEnable() { return GPUState::GetRenderState(RS_ALPHATESTENABLE) != 0; }
uint32_t GR_GetAlphaTestRef() { return GPUState::GetRenderState(RS_ALPHAREF); }
uint32_t GR_GetAlphaTestFunc() { return GPUState::GetRenderState(RS_ALPHAFUNC); }
uint8_t GR_Texture_GetInterpolation() { return g_DrawSettings.interpolation[0]; }
// A stage outside the sampler range answers 1 here, but 0 in the repeat query below.
uint8_t GR_Texture_GetInterpolationStage(int stage) {
  return stage >= 0 && stage < GPU_SAMPLER_STAGES ? g_DrawSettings.interpolation[stage] : 1;
}
uint8_t GR_Texture_GetRepeat() { return g_DrawSettings.repeat[0]; }
uint8_t GR_Texture_GetRepeatStage(int stage) {
  return stage >= 0 && stage < GPU_SAMPLER_STAGES ? g_DrawSettings.repeat[stage] : 0;
}
void GR_SetZWriteEnable(uint8_t on) { GPUState::SetRenderState(RS_ZWRITEENABLE, on); }
