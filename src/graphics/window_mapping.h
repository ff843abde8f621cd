// The drawing side of the game window: its colour and caption, the client
// size the game asks for and its limits, the window rectangle that shows the
// application surface (letterboxed when keep aspect is on), and the view
// mappings that turn window positions into room positions and back through
// the views drawn this frame.
#pragma once
#include <cstdint>

constexpr int VIEW_MAPPING_COUNT = 32;

struct ViewMapping {
  bool active = false;
  float viewX = 0, viewY = 0, viewWidth = 0, viewHeight = 0;  // room units
  float portX = 0, portY = 0, portWidth = 0, portHeight = 0;  // application-surface pixels
  float angle = 0;                                            // degrees
  int32_t surfaceId = -1;                                     // -1 the screen
  int32_t cameraId = -1;
};
extern ViewMapping g_ViewMappings[VIEW_MAPPING_COUNT];
extern int32_t ViewMappingCount;

// What the mapping needs of the runner core and the game world; each owner
// installs its member at start-up. Null members: no room, no mouse (0, 0),
// the window calls do nothing (the caption goes to the GL window's title).
struct WindowMappingHooks {
  // The window and back-buffer sizes; null: the display back end's.
  void (*windowSize)(int* width, int* height) = nullptr;
  void (*backBufferSize)(int* width, int* height) = nullptr;
  // The application surface's size over the size its visible view ports
  // span (the room code's view update); null: 1 and 1.
  void (*portScale)(float* x, float* y) = nullptr;
  bool (*hasRoom)() = nullptr;
  int32_t (*roomWidth)() = nullptr;
  int32_t (*roomHeight)() = nullptr;
  // Room view 0..7 of the current room is visible.
  bool (*roomViewVisible)(int index) = nullptr;
  // Window client position of mouse device 0..9.
  void (*mousePosition)(int device, int32_t* x, int32_t* y) = nullptr;
  void (*applyCaption)(const char* text) = nullptr;
  void (*setPosition)(int x, int y) = nullptr;
  void (*setSize)(int width, int height) = nullptr;
  void (*setMousePosition)(int x, int y) = nullptr;
  // Eight doubles per display (the part of the rectangle on it, then its
  // bounds) in a new MemAlloc block; returns the display count. Null: none.
  int32_t (*visibleRects)(double x1, double y1, double x2, double y2, double** records) = nullptr;
  // The client-size limits changed (GR_Window_GetLimits has them).
  void (*applyLimits)() = nullptr;
};
extern WindowMappingHooks g_WindowMappingHooks;

// Window state.
uint32_t GR_Window_SetColour(int32_t colour);
int32_t GR_Window_GetColour();
void GR_Window_SetCaption(const char* text);
// Null before the first caption.
const char* GR_Window_GetCaption();
int32_t GR_Window_GetWidth();
int32_t GR_Window_GetHeight();
// The windowed client size (main window creation, application surface
// creation, display resize).
void GR_Window_SetClientSize(int32_t width, int32_t height);
void GR_Window_SetMinWidth(int32_t size);
void GR_Window_SetMaxWidth(int32_t size);
void GR_Window_SetMinHeight(int32_t size);
void GR_Window_SetMaxHeight(int32_t size);
void GR_Window_GetLimits(int32_t* minWidth, int32_t* maxWidth, int32_t* minHeight, int32_t* maxHeight);
void GR_Window_SetRectangle(int x, int y, int width, int height);
bool GR_Window_GetRectangleSet();
void GR_Window_SetRectangleSet(bool on);
int32_t GR_Window_GetMouseX();
int32_t GR_Window_GetMouseY();
void GR_Window_ToGameCoords(int windowX, int windowY, int32_t* x, int32_t* y);

// Where the room drawing last placed the application surface in the window.
struct AppSurfacePlacement {
  int32_t left = 0, top = 0, right = 0, height = 0;
};
extern AppSurfacePlacement g_AppSurfacePlacement;

// Application surface and mapping.
void GR_AppSurface_Init();
// right and bottom are edges, not sizes.
void GR_AppSurface_GetRect(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom);
void GR_View_SetMapping(int index, float portX, float portY, float portWidth, float portHeight, float viewX,
                        float viewY, float viewWidth, float viewHeight, float angleDeg, int32_t surfaceId,
                        int32_t cameraId);
void GR_View_ClearMapping(int index);
void GR_View_ClearAllMappings();
// The outputs are left unwritten when the mapping cannot be used.
void GR_View_WindowToRoom(int index, int windowX, int windowY, int32_t* roomX, int32_t* roomY);
void GR_View_RoomToPort(int index, float roomX, float roomY, int32_t* pixelX, int32_t* pixelY);
void GR_View_DeviceToRoom(int windowX, int windowY, int32_t* roomX, int32_t* roomY);
int GR_View_FindViewAt(int windowX, int windowY);
void GR_View_DeviceMouseToRoom(int32_t* x, int32_t* y, int device);
int32_t GR_View_MouseRoomX(int device);
int32_t GR_View_MouseRoomY(int device);
int32_t GR_View_MouseXInView(int view);
int32_t GR_View_MouseYInView(int view);
void GR_View_SetMouseInView(int view, int roomX, int roomY);
void GR_View_SetMouseInViews(int roomX, int roomY);

// Program start: colour, caption, limits, mappings and placement as new.
void GR_WindowMapping_ResetAll();
