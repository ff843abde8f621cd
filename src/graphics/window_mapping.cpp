// Window colour and caption, the letterbox rectangle and the view mappings.
#include "graphics/window_mapping.h"

#include <SDL.h>

#include <cmath>
#include <string>

#include "graphics/camera.h"
#include "graphics/graphics_start_hooks.h"
#include "graphics/surface.h"
#include "render/device.h"

// Converts positions between the window, the application surface, view ports and the room, and
// keeps the window's colour, caption and limits. Window positions lose the letterbox bars, are
// scaled to surface pixels, made relative to a port and then carried into the room through the
// view rectangle or a camera; the other direction runs backwards. The mouse functions build on
// this, and without a named view they search the visible ones. Mappings must be set before a view
// can be used, and conversions that cannot be made mostly leave their outputs alone, which callers
// rely on. Platform hooks come first, with a fallback where one is missing.
ViewMapping g_ViewMappings[VIEW_MAPPING_COUNT];
// Equals the number of active entries. The functions that set or clear a mapping keep it in step,
// so the active flag must not be changed without it.
int32_t ViewMappingCount = 0;
WindowMappingHooks g_WindowMappingHooks;
AppSurfacePlacement g_AppSurfacePlacement;

namespace {

// Only entries below this index can be found by position; the others are reached by passing their
// index.
constexpr int kRoomViews = 8;
constexpr int kMouseDevices = 10;

// The top byte is kept at 0xFF, so the stored colour is opaque; the getter strips it again.
uint32_t s_colour = 0xFF000000u;
// Tells a caption that was never set from one that was, since the getter returns null only for the
// former.
bool s_hasCaption = false;
std::string s_caption;
// Holds what GR_Window_SetClientSize was last given; nothing here asks the window for it.
int32_t s_clientWidth = 0, s_clientHeight = 0;
// -1 stands for a limit that has not been set.
int32_t s_minWidth = -1, s_maxWidth = -1, s_minHeight = -1, s_maxHeight = -1;
bool s_rectangleSet = false;
// mouse_x and mouse_y of each device keep their last value while no mapping
// can be made (a minimised window has no width to divide by).
int32_t s_mouseRoom[kMouseDevices][2] = {};

// Read afresh on each use, so a hook installed later takes effect at the next call.
const WindowMappingHooks& hooks() { return g_WindowMappingHooks; }

void windowSize(int* w, int* h) {
  if (hooks().windowSize != nullptr) return hooks().windowSize(w, h);
  *w = GR_D3D_GetWindowWidth();
  *h = GR_D3D_GetWindowHeight();
}

void backBufferSize(int* w, int* h) {
  if (hooks().backBufferSize != nullptr) return hooks().backBufferSize(w, h);
  *w = GR_D3D_GetBackBufferWidth();
  *h = GR_D3D_GetBackBufferHeight();
}

void portScale(float* x, float* y) {
  *x = *y = 1.0f;
  // The scale stays 1 without a hook. windowToSurface divides by it, so a hook must not leave a
  // zero.
  if (hooks().portScale != nullptr) hooks().portScale(x, y);
}

// Without the hook there is no room, and views are then not searched at all.
bool hasRoom() { return hooks().hasRoom != nullptr && hooks().hasRoom(); }

void mousePosition(int device, int32_t* x, int32_t* y) {
  *x = *y = 0;
  // The outputs were zeroed first, so a missing hook reads as position 0, 0.
  if (hooks().mousePosition != nullptr) hooks().mousePosition(device, x, y);
}

// Rounds to the nearest integer, halves to even (the default rounding mode).
int32_t roundEven(float v) { return int32_t(std::nearbyint(v)); }

// A window position in application-surface pixels: scale by the application
// surface over the window's part that shows it, then by the port scale.
// False when the window has no extent left to divide by (it is minimised),
// so that callers keep their previous values.
bool windowToSurface(int x, int y, bool removeOffset, float* px, float* py) {
  int32_t left, top, right, bottom;
  GR_AppSurface_GetRect(&left, &top, &right, &bottom);
  int ww, wh;
  windowSize(&ww, &wh);
  // The bars are equal on both sides, so the part showing the surface is the window less twice the
  // offset: 1000 wide with a left bar of 100 leaves 800.
  const int spanX = ww - 2 * left, spanY = wh - 2 * top;
  if (spanX == 0 || spanY == 0) return false;
  float sx, sy;
  portScale(&sx, &sy);
  // With a surface 400 wide shown over 800 window pixels after a left bar of 100, and a port scale
  // of 1, x = 500 gives 200 with the bar removed and 250 without.
  const float ox = removeOffset ? float(left) : 0.0f, oy = removeOffset ? float(top) : 0.0f;
  *px = std::trunc(float(g_AppSurface.width) / float(spanX) / sx * (float(x) - ox));
  *py = std::trunc(float(g_AppSurface.height) / float(spanY) / sy * (float(y) - oy));
  return true;
}

// One test for a bad index and an inactive entry, so callers only check for null.
const ViewMapping* usable(int index) {
  if (index < 0 || index >= VIEW_MAPPING_COUNT) return nullptr;
  const ViewMapping& m = g_ViewMappings[index];
  return m.active ? &m : nullptr;
}

bool isCandidate(int index) {
  const ViewMapping* m = usable(index);
  // A candidate draws to no surface of its own (id -1) and its room view is visible. Without the
  // visibility hook there are no candidates.
  return m != nullptr && index < kRoomViews && m->surfaceId == -1 && hooks().roomViewVisible != nullptr &&
         hooks().roomViewVisible(index);
}

bool anyCandidate() {
  for (int i = 0; i < kRoomViews; ++i)
    if (isCandidate(i)) return true;
  return false;
}

// Tries the candidates from the top; the index of the first hit or -1. The
// outputs hold the result of the last candidate tried.
int candidateLoop(int x, int y, int32_t* roomX, int32_t* roomY) {
  const bool layerFormat = g_GraphicsHooks.layerFormat;
  // Going down from the highest index makes the later of two overlapping views win.
  for (int i = VIEW_MAPPING_COUNT - 1; i >= 0; --i) {
    if (!isCandidate(i)) continue;
    const ViewMapping& m = g_ViewMappings[i];
    // Written before the hit test on purpose: GR_View_DeviceToRoom uses the outputs even when no
    // view is hit.
    GR_View_WindowToRoom(i, x, y, roomX, roomY);
    if (layerFormat) {
      float qx, qy;
      if (!windowToSurface(x, y, false, &qx, &qy)) continue;
      // The far edges are excluded: a port at 0 of width 320 takes 319 but not 320, so
      // neighbouring ports share no pixel.
      if (m.portX <= qx && qx < m.portX + m.portWidth && m.portY <= qy && qy < m.portY + m.portHeight) return i;
    } else {
      // The outputs are read back here, and the conversion may have left them untouched, so
      // callers must pass initialised values.
      const float rx = float(*roomX), ry = float(*roomY);
      if (m.viewX <= rx && rx < m.viewX + m.viewWidth && m.viewY <= ry && ry < m.viewY + m.viewHeight) return i;
    }
  }
  return -1;
}

// The rotated form of a port-relative offset around the centre (hw, hh).
void rotate(float a, float hw, float hh, float sx, float sy, float* ox, float* oy) {
  // With a quarter turn, a point 10 to the right of the centre ends 10 above it (y grows
  // downwards). Negating the angle undoes the turn, which is how the two conversion directions
  // differ.
  const float dx = sx - hw, dy = sy - hh;
  *ox = hw + std::cos(a) * dx + std::sin(a) * dy;
  *oy = hh - std::sin(a) * dx + std::cos(a) * dy;
}

}  // namespace

uint32_t GR_Window_SetColour(int32_t colour) {
  // 0x12345678 is stored as 0xFF345678 and read back as 0x345678.
  s_colour = (uint32_t(colour) & 0xFFFFFFu) | 0xFF000000u;
  return s_colour;
}

int32_t GR_Window_GetColour() { return int32_t(s_colour & 0xFFFFFFu); }

void GR_Window_SetCaption(const char* text) {
  // The text is copied, so the caller's pointer need not outlive the call.
  s_caption = text != nullptr ? text : "";
  s_hasCaption = true;
  if (hooks().applyCaption != nullptr) {
    // The hook replaces the SDL call. With neither hook nor window the caption is only remembered.
    hooks().applyCaption(s_caption.c_str());
  } else if (SDL_Window* window = GR_D3D_GetWindow()) {
    SDL_SetWindowTitle(window, s_caption.c_str());
  }
}

// Points into s_caption, so it must not be kept across the next caption change or reset.
const char* GR_Window_GetCaption() { return s_hasCaption ? s_caption.c_str() : nullptr; }
int32_t GR_Window_GetWidth() { return s_clientWidth; }
int32_t GR_Window_GetHeight() { return s_clientHeight; }
void GR_Window_SetClientSize(int32_t width, int32_t height) {
  s_clientWidth = width;
  s_clientHeight = height;
}
namespace {
// Stores one limit and hands all four to the window.
void setLimit(int32_t* limit, int32_t size) {
  *limit = size;
  // The hook takes no arguments, so the new limit has to be stored before it runs.
  if (hooks().applyLimits != nullptr) hooks().applyLimits();
}
}  // namespace
void GR_Window_SetMinWidth(int32_t size) { setLimit(&s_minWidth, size); }
void GR_Window_SetMaxWidth(int32_t size) { setLimit(&s_maxWidth, size); }
void GR_Window_SetMinHeight(int32_t size) { setLimit(&s_minHeight, size); }
void GR_Window_SetMaxHeight(int32_t size) { setLimit(&s_maxHeight, size); }
void GR_Window_GetLimits(int32_t* minWidth, int32_t* maxWidth, int32_t* minHeight, int32_t* maxHeight) {
  *minWidth = s_minWidth;
  *maxWidth = s_maxWidth;
  *minHeight = s_minHeight;
  *maxHeight = s_maxHeight;
}

// Position goes before size, and the flag is set even when neither hook is installed.
void GR_Window_SetRectangle(int x, int y, int width, int height) {
  if (hooks().setPosition != nullptr) hooks().setPosition(x, y);
  if (hooks().setSize != nullptr) hooks().setSize(width, height);
  s_rectangleSet = true;
}
bool GR_Window_GetRectangleSet() { return s_rectangleSet; }
void GR_Window_SetRectangleSet(bool on) { s_rectangleSet = on; }

int32_t GR_Window_GetMouseX() {
  int32_t x, y;
  mousePosition(0, &x, &y);
  return x;
}
int32_t GR_Window_GetMouseY() {
  int32_t x, y;
  mousePosition(0, &x, &y);
  return y;
}

void GR_Window_ToGameCoords(int windowX, int windowY, int32_t* x, int32_t* y) {
  int32_t left, top, right, bottom;
  GR_AppSurface_GetRect(&left, &top, &right, &bottom);
  int ww, wh;
  windowSize(&ww, &wh);
  // Leaves both outputs as they were when the window has no visible extent, so callers should
  // initialise them. Otherwise, a client width of 640 over a span of 1280 after a left bar of 100
  // turns 740 into 320.
  if (ww - 2 * left == 0 || wh - 2 * top == 0) return;
  *x = int32_t(std::trunc(float(s_clientWidth) / float(ww - 2 * left) * float(windowX - left)));
  *y = int32_t(std::trunc(float(s_clientHeight) / float(wh - 2 * top) * float(windowY - top)));
}

void GR_AppSurface_Init() {
  g_AppSurface.enabled = true;
  g_AppSurface.inUse = true;
  // Old mappings are dropped together with their count.
  for (ViewMapping& m : g_ViewMappings) m.active = false;
  ViewMappingCount = 0;
}

void GR_AppSurface_GetRect(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) {
  int bw, bh;
  backBufferSize(&bw, &bh);
  *left = *top = 0;
  *right = bw;
  *bottom = bh;
  const int aw = g_AppSurface.width, ah = g_AppSurface.height;
  // A surface without a size has no aspect to keep.
  if (!g_AppSurface.keepAspect || !g_AppSurface.inUse || aw <= 0 || ah <= 0) return;
  const float r = float(aw) / float(ah);
  // The back buffer is taller than the surface's shape, so bars go above and below: a 640 by 320
  // surface in 800 by 600 becomes 400 high, from 100 to 500.
  if (float(bh) > float(bw) / r) {
    const float height = float(ah) / float(aw) * float(bw);
    *top = int32_t(std::trunc((float(bh) - height) * 0.5f));
    *bottom = int32_t(std::trunc(float(*top) + height));
  } else {
    // Here the bars go left and right: a 640 by 480 surface in 1920 by 1080 becomes 1440 wide,
    // from 240 to 1680.
    const float width = float(bh) * r;
    *left = int32_t(std::trunc((float(bw) - width) * 0.5f));
    *right = int32_t(std::trunc(float(*left) + width));
  }
}

void GR_View_SetMapping(int index, float portX, float portY, float portWidth, float portHeight, float viewX,
                        float viewY, float viewWidth, float viewHeight, float angleDeg, int32_t surfaceId,
                        int32_t cameraId) {
  if (index < 0 || index >= VIEW_MAPPING_COUNT) return;
  ViewMapping& m = g_ViewMappings[index];
  // Only a slot that was inactive adds to the count, so remapping a view does not count it twice.
  if (!m.active) ++ViewMappingCount;
  // Positional initialisation in the struct's field order, view before port, which differs from
  // the parameter order.
  m = ViewMapping{true, viewX, viewY, viewWidth, viewHeight, portX, portY, portWidth, portHeight, angleDeg,
                  surfaceId, cameraId};
}

void GR_View_ClearMapping(int index) {
  if (index < 0 || index >= VIEW_MAPPING_COUNT) return;
  // Clearing an inactive slot must not lower the count. The old rectangle stays in the entry,
  // hidden by usable.
  if (g_ViewMappings[index].active) --ViewMappingCount;
  g_ViewMappings[index].active = false;
}

void GR_View_ClearAllMappings() {
  for (ViewMapping& m : g_ViewMappings) m.active = false;
  ViewMappingCount = 0;
}

void GR_View_WindowToRoom(int index, int windowX, int windowY, int32_t* roomX, int32_t* roomY) {
  const ViewMapping* m = usable(index);
  // A zero port size would divide by zero below, so the outputs keep what the caller put there.
  if (m == nullptr || m->portWidth == 0 || m->portHeight == 0) return;
  float px, py;
  if (!windowToSurface(windowX, windowY, true, &px, &py)) return;
  // Makes the position relative to the port. The port origin is truncated because px and py are
  // already whole pixels.
  px -= std::trunc(m->portX);
  py -= std::trunc(m->portY);
  if (g_GraphicsHooks.layerFormat) {
    *roomX = int32_t(px);
    *roomY = int32_t(py);
    CCamera* camera = CameraManager.Get(m->cameraId);
    // Without a camera the port-relative pixels just stored are the result.
    if (camera == nullptr) return;
    // Maps the port to -1 to 1: px = 80 in a port 320 wide gives -0.5.
    const float nx = px / m->portWidth * 2 - 1, ny = py / m->portHeight * 2 - 1;
    float inv[16];
    // The point is taken at depth zero, so only the x, y and translation terms of the inverse are
    // used, with no division by w.
    camera->GetInverseViewProj(inv);
    *roomX = int32_t(std::trunc(nx * inv[0] + ny * inv[4] + inv[12]));
    *roomY = int32_t(std::trunc(nx * inv[1] + ny * inv[5] + inv[13]));
    return;
  }
  // Scales from port to view: with a port 640 wide showing a view 320 wide, 100 pixels become 50
  // room units.
  const float sx = px * m->viewWidth / m->portWidth, sy = py * m->viewHeight / m->portHeight;
  if (std::fabs(m->angle) < 0.0001f) {
    *roomX = roundEven(m->viewX + sx);
    *roomY = roundEven(m->viewY + sy);
    return;
  }
  // Degrees to radians with the sign turned, to undo the rotation GR_View_RoomToPort applies.
  const float a = m->angle * -3.1415927f / 180.0f;
  float ox, oy;
  rotate(a, m->viewWidth * 0.5f, m->viewHeight * 0.5f, sx, sy, &ox, &oy);
  *roomX = roundEven(m->viewX + ox);
  *roomY = roundEven(m->viewY + oy);
}

void GR_View_RoomToPort(int index, float roomX, float roomY, int32_t* pixelX, int32_t* pixelY) {
  *pixelX = roundEven(roomX);
  *pixelY = roundEven(roomY);
  const ViewMapping* m = usable(index);
  // The rounded room position stored above is the answer when the view cannot be used.
  if (m == nullptr || m->viewWidth == 0 || m->viewHeight == 0) return;
  if (g_GraphicsHooks.layerFormat) {
    CCamera* camera = CameraManager.Get(m->cameraId);
    if (camera == nullptr) return;
    float v[16];
    camera->GetViewProjMat(v);
    const float cx = roomX * v[0] + roomY * v[4] + v[12];
    const float cy = roomX * v[1] + roomY * v[5] + v[13];
    // The divide by w makes perspective cameras work too; the result from -1 to 1 is then
    // stretched over the port.
    const float w = roomX * v[3] + roomY * v[7] + v[15];
    *pixelX = int32_t(std::trunc((cx / w * 0.5f + 0.5f) * m->portWidth + m->portX));
    *pixelY = int32_t(std::trunc((cy / w * 0.5f + 0.5f) * m->portHeight + m->portY));
    return;
  }
  const float sx = (roomX - m->viewX) * m->portWidth / m->viewWidth;
  const float sy = (roomY - m->viewY) * m->portHeight / m->viewHeight;
  if (std::fabs(m->angle) < 0.01f) {
    *pixelX = roundEven(m->portX + sx);
    *pixelY = roundEven(m->portY + sy);
    return;
  }
  float ox, oy;
  // Turned around the port's centre with the positive angle, the opposite of the window-to-room
  // direction.
  rotate(m->angle * 3.1415927f / 180.0f, m->portWidth * 0.5f, m->portHeight * 0.5f, sx, sy, &ox, &oy);
  *pixelX = roundEven(m->portX + ox);
  *pixelY = roundEven(m->portY + oy);
}

void GR_View_DeviceToRoom(int windowX, int windowY, int32_t* roomX, int32_t* roomY) {
  const bool room = hasRoom();
  if (room && anyCandidate()) {
    // The returned index is ignored: when no view is hit, the last one tried still supplies the
    // position.
    candidateLoop(windowX, windowY, roomX, roomY);
    return;
  }
  int32_t left, top, right, bottom;
  GR_AppSurface_GetRect(&left, &top, &right, &bottom);
  float sx = 1, sy = 1;
  // With a room but no candidate view, the whole room is stretched over the visible span: a room
  // 1600 wide over 800 pixels after a left bar of 100 turns 500 into 800. Without a room the scale
  // stays 1 and only the bars are removed.
  if (room) {
    int ww, wh;
    windowSize(&ww, &wh);
    if (ww - 2 * left == 0 || wh - 2 * top == 0) return;
    sx = float(hooks().roomWidth != nullptr ? hooks().roomWidth() : 0) / float(ww - 2 * left);
    sy = float(hooks().roomHeight != nullptr ? hooks().roomHeight() : 0) / float(wh - 2 * top);
  }
  *roomX = int32_t(std::trunc(float(windowX - left) * sx));
  *roomY = int32_t(std::trunc(float(windowY - top) * sy));
}

int GR_View_FindViewAt(int windowX, int windowY) {
  if (!hasRoom() || !anyCandidate()) return -1;
  // Initialised because candidateLoop may read them before a conversion has written them.
  int32_t x = 0, y = 0;
  return candidateLoop(windowX, windowY, &x, &y);
}

void GR_View_DeviceMouseToRoom(int32_t* x, int32_t* y, int device) {
  if (device < 0 || device >= kMouseDevices) {
    *x = *y = 0;
    return;
  }
  int32_t mx, my;
  mousePosition(device, &mx, &my);
  // Without a room the raw mouse position is returned and the remembered one is not updated.
  if (!hasRoom()) {
    *x = mx;
    *y = my;
    return;
  }
  int32_t* last = s_mouseRoom[device];
  // Writes straight into the remembered pair, so a conversion that gives up leaves the previous
  // position to be returned.
  GR_View_DeviceToRoom(mx, my, &last[0], &last[1]);
  *x = last[0];
  *y = last[1];
}

int32_t GR_View_MouseRoomX(int device) {
  int32_t x, y;
  GR_View_DeviceMouseToRoom(&x, &y, device);
  return x;
}

int32_t GR_View_MouseRoomY(int device) {
  int32_t x, y;
  GR_View_DeviceMouseToRoom(&x, &y, device);
  return y;
}

// Without a usable mapping the window position is returned unchanged.
int32_t GR_View_MouseXInView(int view) {
  int32_t mx, my;
  mousePosition(0, &mx, &my);
  // The position is passed by value and as the output, so a conversion that gives up leaves it
  // standing.
  GR_View_WindowToRoom(view, mx, my, &mx, &my);
  return mx;
}

int32_t GR_View_MouseYInView(int view) {
  int32_t mx, my;
  mousePosition(0, &mx, &my);
  GR_View_WindowToRoom(view, mx, my, &mx, &my);
  return my;
}

void GR_View_SetMouseInView(int view, int roomX, int roomY) {
  const ViewMapping* m = usable(view);
  if (m == nullptr || m->viewWidth == 0 || m->viewHeight == 0) return;
  int32_t px, py;
  // The camera path shares GR_View_RoomToPort; the other repeats its arithmetic but truncates
  // where that function rounds, so 10.7 becomes 10 and not 11.
  if (g_GraphicsHooks.layerFormat) {
    GR_View_RoomToPort(view, float(roomX), float(roomY), &px, &py);
  } else {
    const float sx = (float(roomX) - m->viewX) * m->portWidth / m->viewWidth;
    const float sy = (float(roomY) - m->viewY) * m->portHeight / m->viewHeight;
    float ox = sx, oy = sy;
    if (std::fabs(m->angle) >= 0.01f)
      rotate(m->angle * 3.1415927f / 180.0f, m->portWidth * 0.5f, m->portHeight * 0.5f, sx, sy, &ox, &oy);
    px = int32_t(std::trunc(m->portX + ox));
    py = int32_t(std::trunc(m->portY + oy));
  }
  if (hooks().setMousePosition != nullptr) hooks().setMousePosition(px, py);
}

void GR_View_SetMouseInViews(int roomX, int roomY) {
  if (ViewMappingCount == 0) return;
  for (int i = 0; i < VIEW_MAPPING_COUNT; ++i) {
    // Only the first active mapping moves the mouse, since there is one position to set.
    if (!g_ViewMappings[i].active) continue;
    GR_View_SetMouseInView(i, roomX, roomY);
    return;
  }
}

// Resets the stored state without calling a hook, so the real window is not touched, and the
// installed hooks stay in place.
void GR_WindowMapping_ResetAll() {
  s_colour = 0xFF000000u;
  s_hasCaption = false;
  s_caption.clear();
  s_clientWidth = s_clientHeight = 0;
  s_minWidth = s_maxWidth = s_minHeight = s_maxHeight = -1;
  s_rectangleSet = false;
  for (auto& m : s_mouseRoom) m[0] = m[1] = 0;
  GR_View_ClearAllMappings();
  g_AppSurfacePlacement = AppSurfacePlacement();
}
