// Graphics start-up and shutdown, the frame's start and end, the screen
// drawing size, the viewport and the 2D view area with its matrices, the
// draw-state reset after a display reset, and a few draw-state queries.
#pragma once
#include <cstdint>

struct SDL_Window;

// width, height: the game's window size; flags: the game header's flag word.
bool GR_D3D_Init(SDL_Window* window, int width, int height, uint32_t flags);
void GR_Quit();
bool Start_Frame();
bool End_Frame(bool present);
bool GR_D3D_Refresh();
bool GR_D3D_Reset();
void GR_ResetDrawState();
void GR_D3D_SetSize(int width, int height);
void GR_D3D_SetView(float x, float y, float width, float height, float angleDeg);
void GR_D3D_SetViewport(int x, int y, int width, int height);
// Stores the view area and its culling rectangle without touching the
// matrices (cameras send their own).
void GR_SetViewArea(float x, float y, float width, float height, float angleDeg);
void GR_Window_ApplySize();
void GR_MarkWorldChanged();
// Reads and clears the world-changed flag.
bool GR_TakeWorldChanged();
void GR_GetDrawSize(int* width, int* height);
void GR_GetViewport(int* x, int* y, int* width, int* height);
void GR_GetViewArea(float* x, float* y, float* width, float* height, float* angleDeg);
// The area that GR_D3D_SetView last set: the view area's bounding box
// (room coordinates), also for a turned view.
void GR_GetCullingRect(float* left, float* top, float* right, float* bottom);
bool GR_ViewIsPerspective();
int64_t GR_GetLastPresentTimeUs();
uint32_t GR_ReadScreenPixel(int x, int y);

// Pixels grabbed from the screen target (rows top to bottom, 32-bit, red in
// the lowest byte); pixels MemAlloc'd, freed with GR_ScreenGrab_Free.
struct GR_ScreenGrab {
  int width = 0;
  int height = 0;
  uint32_t* pixels = nullptr;
};
// False when the clipped rectangle is empty.
bool GR_GrabScreenRect(int x, int y, int width, int height, GR_ScreenGrab* out);
void GR_ScreenGrab_Free(GR_ScreenGrab* grab);

bool GR_GetAlphaTestEnable();
uint32_t GR_GetAlphaTestRef();
uint32_t GR_GetAlphaTestFunc();
uint8_t GR_Texture_GetInterpolation();
uint8_t GR_Texture_GetInterpolationStage(int stage);
uint8_t GR_Texture_GetRepeat();
uint8_t GR_Texture_GetRepeatStage(int stage);
void GR_SetZWriteEnable(uint8_t on);
