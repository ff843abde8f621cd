// The views' display over the graphics library's surfaces and window mapping.
#include "world/view_display.h"

#include "graphics/graphics_start.h"
#include "graphics/surface.h"
#include "graphics/texture_page.h"
#include "graphics/window_mapping.h"
#include "world/views.h"

namespace {

// Links the views to the graphics library in both directions: the class answers the views'
// questions about the window, the surfaces and the application surface, and the installer gives
// the library callbacks that read the room. The class keeps no state; it forwards to library calls
// and to the g_AppSurface and g_AppSurfacePlacement globals. What it does not override, such as
// the window size, the batch flush and the matrices, behaves as in the base class. The callbacks
// ask Views_Room() at each call, so a room installed later is picked up without a second install.
class CViewDisplay : public IViewDisplay {
 public:
  int KeptWidth() override { return GR_Window_GetWidth(); }
  int KeptHeight() override { return GR_Window_GetHeight(); }
  // The display resize: the draw size and the windowed client size.
  void SetSize(int width, int height) override {
    GR_D3D_SetSize(width, height);
    GR_Window_SetClientSize(width, height);
  }
  void AppSurfaceRect(int* left, int* top, int* right, int* bottom) override {
    int32_t l, t, r, b;
    GR_AppSurface_GetRect(&l, &t, &r, &b);
    *left = l;
    *top = t;
    *right = r;
    *bottom = b;
  }
  int AppSurfaceWidth() override { return g_AppSurface.width; }
  int AppSurfaceHeight() override { return g_AppSurface.height; }
  bool AppSurfaceHasTexture() override { return GR_Texture_Get(GR_Surface_GetTexture(g_AppSurface.id)) != nullptr; }
  bool SurfaceSize(int32_t id, int* width, int* height) override {
    *width = *height = 0;
    // Both sizes are already 0 here, so a caller that ignores the result, as
    // Room_DrawApplicationSurface does, still reads defined values.
    if (!GR_Surface_Exists(id)) return false;
    *width = GR_Surface_GetWidth(id);
    *height = GR_Surface_GetHeight(id);
    return true;
  }
  void SurfaceDrawStretched(int32_t id, float x, float y, float width, float height, uint32_t colour,
                            float alpha) override {
    GR_Surface_DrawStretched(id, x, y, width, height, colour, alpha);
  }
  void RecordAppSurfacePlacement(int left, int top, int right, int height) override {
    g_AppSurfacePlacement = AppSurfacePlacement{left, top, right, height};
  }
  void ClearViewMapping(int index) override { GR_View_ClearMapping(index); }
  void SetViewMapping(int index, const RoomView& v) override {
    GR_View_SetMapping(index, float(v.portX), float(v.portY), float(v.portWidth), float(v.portHeight), v.viewX,
                       v.viewY, v.viewWidth, v.viewHeight, v.angle, v.surfaceId, v.cameraId);
  }
};

// Static because Views_SetDisplay stores the bare address, which stays in use until another
// display is installed.
CViewDisplay s_display;

}  // namespace

void ViewDisplay_Install() {
  Views_SetDisplay(&s_display);
  g_SurfaceHooks.setViewCamera = Room_SetViewCamera;
  WindowMappingHooks& h = g_WindowMappingHooks;
  h.portScale = [](float* x, float* y) {
    *x = PortScaleX;
    *y = PortScaleY;
  };
  h.hasRoom = [] { return Views_Room().HasRoom(); };
  h.roomWidth = [] { return Views_Room().Width(); };
  h.roomHeight = [] { return Views_Room().Height(); };
  // The base room answers null for every index, so a missing view counts as hidden.
  h.roomViewVisible = [](int index) {
    const RoomView* view = Views_Room().View(index);
    return view != nullptr && view->visible;
  };
}
