// Views, GUI space and the application surface: the per-frame view update
// (following in legacy games, camera updates in layer-format games), the
// port scale, the default camera, the GUI transform with its visible
// rectangle, the application surface's size and its drawing into the window.
#pragma once
#include <cstdint>

struct CInstance;
struct RValue;

constexpr int ROOM_VIEW_COUNT = 8;

// One of the room's eight view records.
struct RoomView {
  bool visible = false;
  float viewX = 0, viewY = 0, viewWidth = 640, viewHeight = 480;
  int32_t portX = 0, portY = 0, portWidth = 640, portHeight = 480;
  float angle = 0;
  int32_t borderX = 32, borderY = 32;  // horizontal and vertical border
  int32_t speedX = -1, speedY = -1;    // -1 unlimited
  int32_t object = -1;                 // object index, instance id from 100000, -1 none
  int32_t surfaceId = -1;              // -1 the screen
  int32_t cameraId = -1;
};

// What views need of the current room. The rooms install their
// implementation; the base class answers "no room".
class IViewRoom {
 public:
  virtual ~IViewRoom() = default;
  virtual bool HasRoom() { return false; }
  virtual int32_t Width() { return 0; }
  virtual int32_t Height() { return 0; }
  virtual bool ViewsEnabled() { return false; }
  // View 0..7 of the current room; null without a room.
  virtual RoomView* View(int index) { (void)index; return nullptr; }
};

// What views need of the display, surfaces and the renderer. The base class
// calls the renderer and graphics core where they exist; the application
// surface, the surfaces and the view mappings answer "none" until their
// owners install an implementation. Tests replace the whole of it.
class IViewDisplay {
 public:
  virtual ~IViewDisplay() = default;
  // The window (back-buffer) size.
  virtual int WindowWidth();
  virtual int WindowHeight();
  // The size kept for the window and the application surface.
  virtual int KeptWidth();
  virtual int KeptHeight();
  virtual void SetSize(int width, int height);
  // The window rectangle that shows the application surface.
  virtual void AppSurfaceRect(int* left, int* top, int* right, int* bottom);
  // The application surface's size; without one, the window's.
  virtual int AppSurfaceWidth() { return WindowWidth(); }
  virtual int AppSurfaceHeight() { return WindowHeight(); }
  virtual bool AppSurfaceHasTexture() { return false; }
  // Width and height of a surface; false when it does not exist.
  virtual bool SurfaceSize(int32_t id, int* width, int* height) { (void)id; *width = *height = 0; return false; }
  virtual void SurfaceDrawStretched(int32_t id, float x, float y, float width, float height, uint32_t colour,
                                    float alpha) {
    (void)id; (void)x; (void)y; (void)width; (void)height; (void)colour; (void)alpha;
  }
  // Where the application surface was drawn, for the window's coordinate
  // mapping: the two client-rectangle records get left and top, the
  // application-surface display record the right edge and the height.
  virtual void RecordAppSurfacePlacement(int left, int top, int right, int height) {
    (void)left; (void)top; (void)right; (void)height;
  }
  virtual void ClearViewMapping(int index) { (void)index; }
  virtual void SetViewMapping(int index, const RoomView& view) { (void)index; (void)view; }
  virtual void FlushBatch();
  virtual void SetRenderState(uint32_t state, uint32_t value);
  virtual void ApplyAllStates();
  virtual void SetMatrix(int slot, const float* m16);
  virtual void SetViewport(int x, int y, int width, int height);
  virtual void MarkWorldChanged();

  // What room drawing needs of the application surface and the surface
  // stack. The defaults are a game without an application surface: the room
  // draws straight into the back buffer.
  // The application surface's upkeep at the start of a frame's drawing
  // (created, resized or freed as its enabled flag says); true when this
  // frame draws through it.
  virtual bool AppSurfaceUpkeep() { return false; }
  virtual int32_t AppSurfaceId() { return -1; }
  // application_surface_draw_enable: the room drawer draws it to the window.
  virtual bool AppSurfaceAutoDraw() { return true; }
  // The keep-aspect option of the application surface's drawing.
  virtual bool KeepAspect() { return true; }
  // Pushes a surface as the render target; false when it names no surface.
  virtual bool SurfaceSetTarget(int32_t id) { (void)id; return false; }
  virtual void SurfaceResetTarget() {}
  virtual bool SurfaceStackEmpty() { return true; }
  // The window colour (0xBBGGRR) that clears the window.
  virtual uint32_t WindowColour() { return 0; }
};

// Installs the room and display (null restores the defaults); the caller
// keeps ownership.
void Views_SetRoom(IViewRoom* room);
void Views_SetDisplay(IViewDisplay* display);
IViewRoom& Views_Room();
IViewDisplay& Views_Display();

// GUI settings: set by display_set_gui_size and display_set_gui_maximise,
// reset when the game data is loaded.
constexpr float GUI_NO_OFFSET = 2147483648.0f;
struct GuiSettings {
  int32_t width = -1, height = -1;  // -1: follow the window
  bool maximise = false;
  float maximiseXScale = 1.0f, maximiseYScale = 1.0f;
  float maximiseXOffset = GUI_NO_OFFSET, maximiseYOffset = GUI_NO_OFFSET;
};
extern GuiSettings g_GuiSettings;
// Maps window positions to GUI coordinates (row-major, row vectors).
extern float g_GuiInverseMatrix[16];

// Room coordinates, recomputed by every view-area set-up.
struct ViewRect {
  int32_t left, top, right, bottom;
};
extern ViewRect g_CurrentViewRect;

// The application surface's size over the size spanned by the visible view
// ports; 1 until set by the view update.
extern float PortScaleX;
extern float PortScaleY;

// The game data load: cameras cleared and the default camera made (layer
// format only), GUI settings reset.
void Views_ResetForGameLoad(bool layerFormat);
void Room_CreateDefaultCamera();
void Room_SetViewCamera(float x, float y, float width, float height, float angleDeg);
void Room_UpdateViews(bool layerFormat);
void Room_ComputeGUITransform(float* gui16, float* inverse16, float* xScale, float* yScale, float* xOffset,
                              float* yOffset);
void Room_UpdateVisibleRegion();
void Room_SetGUIProjection();
void Room_ResizeApplicationSurface();
void Room_DrawApplicationSurface(int32_t surface, float x, float y, float width, float height, bool keepAspect,
                                 bool resetStates);

// The view rows behind the view_get_* / view_set_* built-ins: an index
// outside 0..7 is taken as 0; setters take visible when the value is above
// 0.5 and round the other values to integers. Installed into the camera
// built-ins by Views_InstallAccessors.
void Views_GetField(CInstance* self, int field, int index, RValue* out);
void Views_SetField(CInstance* self, int field, int index, const RValue* value);
void Views_InstallAccessors();
