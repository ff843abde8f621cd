// The device: an SDL window with an OpenGL 3.3 core context, a back buffer
// (a framebuffer object of the window size) that each frame is copied into
// from the screen target, and the present that shows it in the window.
#pragma once
#include <cstdint>

struct SDL_Window;

// Display flag word bits (the game header's flags).
constexpr uint32_t DISPLAY_FULLSCREEN = 0x1;
constexpr uint32_t DISPLAY_VSYNC = 0x2;
constexpr uint32_t DISPLAY_INTERPOLATE = 0x8;
constexpr uint32_t DISPLAY_KEEP_ASPECT = 0x10;
constexpr uint32_t DISPLAY_BORDERLESS = 0x4000;

// Makes the main window (hidden until the first frames are shown), with the
// GL attributes the device needs. Needs SDL's video subsystem. Null on failure
// with the SDL error on the console.
SDL_Window* GR_Window_Create(const char* title, int width, int height, uint32_t displayFlags);
void GR_Window_Destroy(SDL_Window* window);

// Start-up: context, back buffer, screen target, vertex buffers, shaders.
// False (with a message) when no usable GL context can be made.
bool GR_D3D_InitDisplay(SDL_Window* window, int width, int height, uint32_t flags);
bool GR_D3D_CreateDevice();
void GR_D3D_CreateSwapChain(SDL_Window* window, int width, int height, uint32_t flags);
void GR_D3D_BeginFrame();
void GR_D3D_EndFrame();
bool GR_D3D_SwapBuffers();
void GR_D3D_ShowWindowFirstFrames();
// Copies the screen target into the back buffer, or, when that copy would
// change no pixel, leaves the back buffer and has the present copy the
// screen target straight into the window (one full-window pass fewer).
void GR_D3D_BlitScreenTarget();
void GR_D3D_Present();
// On by default; off, every frame goes through the back buffer (the two ways
// must show the same window).
void GR_D3D_SetDirectPresent(bool on);
bool GR_D3D_WaitForFrame();
// GL does not lose its device; this drops every GL object and makes them again,
// as a device loss would.
void GR_D3D_OnDeviceLost();
void GR_D3D_Shutdown();
void GR_D3D_ReleaseResources();
// Reports a pending GL error with the call text; 0 when there was none.
int GR_D3D_CheckHResult(const char* call, const char* file, int line);
void GR_D3D_AfterInit();
void GR_D3D_BeforeDialog();
bool GR_D3D_ShadersSupported();

bool GR_D3D_IsDeviceReady();
bool GR_D3D_InFrame();
SDL_Window* GR_D3D_GetWindow();
// Binds the back buffer with no depth buffer.
void GR_D3D_BindBackBuffer();
uint32_t GR_D3D_GetBackBufferFramebuffer();

// Sizes and choices read and written by the display code.
int GR_D3D_GetWindowWidth();
int GR_D3D_GetWindowHeight();
int GR_D3D_GetBackBufferWidth();
int GR_D3D_GetBackBufferHeight();
void GR_D3D_SetSizesFrom(int width, int height);
void GR_D3D_SetViewportScissor(int x, int y, int width, int height);
void GR_D3D_GetViewport(int* x, int* y, int* width, int* height);
void GR_D3D_SetVSync(bool on);
bool GR_D3D_GetVSync();
void GR_D3D_SetMultisample(int samples);
int GR_D3D_GetMultisample();
uint32_t GR_D3D_GetMultisampleSupport();
uint32_t* GR_D3D_ReadScreen(int unused0, int unused1, int x, int y, int width, int height);
float GR_D3D_GetRefreshRate();
int64_t GR_D3D_GetLastPresentWaitUs();

// Frame pacing inputs of the runner core.
struct GR_FramePacing {
  int timingMethod = 1;        // 0 the frame loop sleeps, 1 vertical-blank counting
  int vblanksPerFrame = 0;     // 0: never wait in present
  double targetFps = 60.0;
  int displayResetCountdown = 0;  // 1: nothing is presented this frame
  bool windowActive = true;
};
extern GR_FramePacing g_GR_Pacing;
