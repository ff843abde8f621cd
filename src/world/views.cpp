// Views, GUI space and the application surface.
#include "world/views.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "base/convert.h"
#include "base/matrix.h"
#include "graphics/camera.h"
#include "graphics/camera_builtins.h"
#include "graphics/gpu_state.h"
#include "graphics/graphics_start.h"
#include "render/device.h"
#include "render/draw_services.h"
#include "render/state_manager.h"
#include "render/vertex_batch.h"
#include "vm/rvalue.h"
#include "vm/value_convert.h"

// Moves the views, maps their ports to the window, and works out the GUI space and the application
// surface's size and place. Room and display are reached through two replaceable interfaces, while
// the cameras and the GUI settings are shared globals. The view update moves the views first, then
// maps the visible ports and derives the port scales from the box they span. Setting the GUI
// projection ends by setting the view matrix and refreshing the inverse matrix and the visible
// rectangle, so one call prepares GUI drawing. The field accessors at the end let scripts read and
// write the same view records.
GuiSettings g_GuiSettings;
float g_GuiInverseMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
ViewRect g_CurrentViewRect;
float PortScaleX = 1.0f;
float PortScaleY = 1.0f;

namespace {

IViewRoom s_noRoom;
IViewDisplay s_defaultDisplay;
// Neither pointer is ever null: the setters put the default object in place of null, so the code
// below uses the references unchecked.
IViewRoom* s_room = &s_noRoom;
IViewDisplay* s_display = &s_defaultDisplay;

// Minus pi over 180: degrees to radians with the sense of rotation reversed.
constexpr float kMinusDegToRad = -0.017453292f;

// Legacy following of one view (the same rules as a camera's, over the
// room's integer borders and speeds).
void followView(RoomView& view, IViewRoom& room) {
  CInstance* instance = Camera_FindFollowTarget(view.object);
  // A view whose target is not found stays where it is.
  if (instance == nullptr) return;
  float x = 0, y = 0;
  Camera_World().InstanceFollowPosition(instance, &x, &y);
  const bool hasRoom = room.HasRoom();
  // Each axis is followed on its own, with its own border and speed. The target is floored first,
  // so an instance at 10.7 is followed as if at 10.
  view.viewX = Camera_FollowAxis(view.viewX, std::floor(x), float(view.borderX), view.viewWidth, hasRoom,
                                 float(room.Width()), float(view.speedX));
  view.viewY = Camera_FollowAxis(view.viewY, std::floor(y), float(view.borderY), view.viewHeight, hasRoom,
                                 float(room.Height()), float(view.speedY));
}

}  // namespace

int IViewDisplay::WindowWidth() { return GR_D3D_GetWindowWidth(); }
int IViewDisplay::WindowHeight() { return GR_D3D_GetWindowHeight(); }
int IViewDisplay::KeptWidth() {
  int w, h;
  GR_GetDrawSize(&w, &h);
  return w;
}
int IViewDisplay::KeptHeight() {
  int w, h;
  GR_GetDrawSize(&w, &h);
  return h;
}
void IViewDisplay::SetSize(int width, int height) { GR_D3D_SetSize(width, height); }
void IViewDisplay::AppSurfaceRect(int* left, int* top, int* right, int* bottom) {
  *left = *top = 0;
  *right = WindowWidth();
  *bottom = WindowHeight();
}
// The leading :: picks the global function; without it the method would call itself without end.
void IViewDisplay::FlushBatch() { ::FlushBatch(); }
void IViewDisplay::SetRenderState(uint32_t state, uint32_t value) { GR_D3D_SetRenderState(state, value); }
void IViewDisplay::ApplyAllStates() { GPUState::ApplyAll(); }
void IViewDisplay::SetMatrix(int slot, const float* m16) { GR_D3D_SetMatrix(slot, m16); }
void IViewDisplay::SetViewport(int x, int y, int width, int height) { GR_D3D_SetViewport(x, y, width, height); }
void IViewDisplay::MarkWorldChanged() { GR_MarkWorldChanged(); }

void Views_SetRoom(IViewRoom* room) { s_room = room != nullptr ? room : &s_noRoom; }
void Views_SetDisplay(IViewDisplay* display) { s_display = display != nullptr ? display : &s_defaultDisplay; }
IViewRoom& Views_Room() { return *s_room; }
IViewDisplay& Views_Display() { return *s_display; }

void Views_ResetForGameLoad(bool layerFormat) {
  g_GuiSettings = GuiSettings();
  if (!layerFormat) return;
  // The order matters: clearing after the default camera was made would remove it and leave
  // DefaultCameraId naming nothing.
  CameraManager.Clear();
  Room_CreateDefaultCamera();
}

void Room_CreateDefaultCamera() { DefaultCameraId = CameraManager.Create()->GetID(); }

void Room_SetViewCamera(float x, float y, float w, float h, float angleDeg) {
  CCamera* camera = CameraManager.Get(DefaultCameraId);
  if (camera == nullptr) return;
  if (camera->Is2D()) {
    camera->SetViewX(x);
    camera->SetViewY(y);
    camera->SetViewWidth(w);
    camera->SetViewHeight(h);
    camera->SetViewAngle(angleDeg);
    // The view fields take the top-left corner but this call takes the centre: an area of 640 by
    // 480 at 0, 0 passes 320, 240.
    camera->Build2DView(x + w / 2, y + h / 2);
    camera->Apply();
  } else {
    const float a = angleDeg * kMinusDegToRad;
    // The eye stands as far from the plane z = 0 as the area is wide, straight before its centre:
    // 640 by 480 at 0, 0 puts it at (320, 240, -640), looking at (320, 240, 0).
    const Vector3 eye{x + w / 2, y + h / 2, -w}, target{x + w / 2, y + h / 2, 0};
    // Turns the view by tilting the up vector: 0 degrees gives (0, 1, 0), 90 degrees gives (-1, 0,
    // 0).
    const Vector3 up{std::sin(a), std::cos(a), 0};
    float view[16], projection[16];
    Matrix_LookAt(view, &eye, &target, &up);
    Matrix_Perspective(projection, 1, -(h / w), 1, 32000);
    camera->SetViewMat(view);
    camera->SetProjMat(projection);
    camera->Apply();
    GR_SetViewArea(x, y, w, h, angleDeg);
  }
  CameraManager.SetActive(DefaultCameraId);
  camera->Apply();
}

// Runs two passes, so that every mapping is made after all views have moved. With views disabled
// the mappings are cleared and the port scales keep their last values.
void Room_UpdateViews(bool layerFormat) {
  IViewRoom& room = Views_Room();
  IViewDisplay& display = Views_Display();
  if (!room.ViewsEnabled()) {
    for (int i = 0; i < ROOM_VIEW_COUNT; ++i) display.ClearViewMapping(i);
    return;
  }
  for (int i = 0; i < ROOM_VIEW_COUNT; ++i) {
    RoomView* view = room.View(i);
    if (view == nullptr || !view->visible) continue;
    if (layerFormat) {
      // A view without a camera, or with an id that no longer finds one, is skipped here but still
      // mapped below.
      if (view->cameraId != -1) {
        if (CCamera* camera = CameraManager.Get(view->cameraId)) camera->Update();
      }
    } else {
      followView(*view, room);
    }
  }
  // The box starts inside out, so the first visible port replaces all four edges. Ports from 0 to
  // 640 and from 640 to 1280 give left 0 and right 1280; an application surface 640 wide then
  // makes PortScaleX 0.5.
  int32_t left = 999999, top = 999999, right = -999999, bottom = -999999;
  for (int i = 0; i < ROOM_VIEW_COUNT; ++i) {
    display.ClearViewMapping(i);
    RoomView* view = room.View(i);
    if (view == nullptr || !view->visible) continue;
    display.SetViewMapping(i, *view);
    if (view->portX < left) left = view->portX;
    if (view->portY < top) top = view->portY;
    if (view->portX + view->portWidth > right) right = view->portX + view->portWidth;
    if (view->portY + view->portHeight > bottom) bottom = view->portY + view->portHeight;
  }
  // No visible port, or ports of no extent, span nothing to divide by: the
  // scales keep their values.
  if (right > left) PortScaleX = float(display.AppSurfaceWidth()) / float(right - left);
  if (bottom > top) PortScaleY = float(display.AppSurfaceHeight()) / float(bottom - top);
}

void Room_ComputeGUITransform(float* gui16, float* inverse16, float* xScale, float* yScale, float* xOffset,
                              float* yOffset) {
  IViewDisplay& display = Views_Display();
  // Only the scale and translation elements are written below, so the rest must already be those
  // of an identity.
  Matrix_SetIdentity(gui16);
  Matrix_SetIdentity(inverse16);
  const float windowWidth = float(display.WindowWidth()), windowHeight = float(display.WindowHeight());
  const GuiSettings& gui = g_GuiSettings;
  const float guiWidth = gui.width < 0 ? windowWidth : float(gui.width);
  const float guiHeight = gui.height < 0 ? windowHeight : float(gui.height);
  int left, top, right, bottom;
  display.AppSurfaceRect(&left, &top, &right, &bottom);
  const float rw = float(right - left), rh = float(bottom - top);
  float xs, ys, xo, yo;
  // Maximised, the scales come straight from the settings and the GUI size plays no part. A window
  // 1280 wide with an x offset of 10 gives xo = -630.
  if (gui.maximise) {
    xo = -std::floor(windowWidth / 2);
    if (gui.maximiseXOffset != GUI_NO_OFFSET) xo += gui.maximiseXOffset;
    yo = -std::floor(windowHeight / 2);
    if (gui.maximiseYOffset != GUI_NO_OFFSET) yo += gui.maximiseYOffset;
    xs = gui.maximiseXScale;
    ys = gui.maximiseYScale;
  } else {
    // A GUI size of 0 would scale by infinity: it counts as unset.
    xs = gui.width <= 0 || guiWidth == 0 ? 1.0f : rw / guiWidth;
    // A GUI height of 240 over a rectangle 480 high gives ys = 2 and yo = -240.
    ys = gui.height <= 0 || guiHeight == 0 ? 1.0f : rh / guiHeight;
    // View space has its origin in the middle, so GUI position 0 goes half the rectangle to the
    // left. The floor keeps the shift a whole number when the width is odd.
    xo = -std::floor(rw / 2);
    yo = -std::floor(rh / 2);
  }
  gui16[0] = xs;
  gui16[5] = ys;
  gui16[12] = xo;
  gui16[13] = yo;
  // Lifts GUI depth 0 to 1, the near distance that Room_SetGUIProjection uses.
  gui16[14] = 1;
  inverse16[0] = 1 / xs;
  inverse16[5] = 1 / ys;
  // Not the plain inverse of gui16: its input is a window position counted from the corner, so
  // half the window is taken off too. With a window 1280 wide, a centred rectangle of 960 and a
  // GUI width of 480, xs is 2, xo is -480 and this element is -80; window x 160, the rectangle's
  // left edge, maps to 160 / 2 - 80 = 0.
  inverse16[12] = -(windowWidth / 2 + xo) / xs;
  inverse16[13] = -(windowHeight / 2 + yo) / ys;
  inverse16[14] = -1;
  *xScale = xs;
  *yScale = ys;
  *xOffset = xo;
  *yOffset = yo;
}

void Room_UpdateVisibleRegion() {
  IViewDisplay& display = Views_Display();
  float gui[16], xs, ys, xo, yo;
  Room_ComputeGUITransform(gui, g_GuiInverseMatrix, &xs, &ys, &xo, &yo);
  display.SetMatrix(MATRIX_VIEW, gui);
  const float w = float(display.WindowWidth()), h = float(display.WindowHeight());
  // Takes the window's edges, -w / 2 and w / 2 in view space, back to GUI coordinates, rounding
  // outwards so that partly visible units count. With w = 1280, xo = -480 and xs = 2 the range is
  // -80 to 560, wider than a GUI of 480 because it includes the bars at the sides.
  g_CurrentViewRect.left = int32_t(std::floor((-w / 2 - xo) / xs));
  g_CurrentViewRect.right = int32_t(std::ceil((w / 2 - xo) / xs));
  g_CurrentViewRect.top = int32_t(std::floor((-h / 2 - yo) / ys));
  g_CurrentViewRect.bottom = int32_t(std::ceil((h / 2 - yo) / ys));
  display.MarkWorldChanged();
}

void Room_SetGUIProjection() {
  IViewDisplay& display = Views_Display();
  const int w = display.WindowWidth(), h = display.WindowHeight();
  display.SetViewport(0, 0, w, h);
  constexpr float kYFlip = 1.0f;  // the renderer's constant y-flip factor
  float projection[16];
  // The negative height turns y over, so GUI y grows downwards.
  Matrix_Ortho(projection, float(w), -(kYFlip * float(h)), 1, 32000);
  display.SetMatrix(MATRIX_PROJECTION, projection);
  Room_UpdateVisibleRegion();
}

void Room_ResizeApplicationSurface() {
  IViewRoom& room = Views_Room();
  IViewDisplay& display = Views_Display();
  int width, height;
  if (room.ViewsEnabled()) {
    // Ports come from room data, saved games and game code: their far edges
    // are summed wide, so huge values clamp to the window below rather than
    // wrapping.
    int64_t right = 0, bottom = 0;
    for (int i = 0; i < ROOM_VIEW_COUNT; ++i) {
      const RoomView* view = room.View(i);
      if (view == nullptr || !view->visible) continue;
      right = std::max(right, int64_t(view->portX) + view->portWidth);
      bottom = std::max(bottom, int64_t(view->portY) + view->portHeight);
    }
    width = int(std::min<int64_t>(right, INT32_MAX));
    height = int(std::min<int64_t>(bottom, INT32_MAX));
    // The edges start at 0, so without a visible port, or with ports ending at or left of 0, the
    // width comes out as 8.
    if (width < 8) width = 8;
    if (height < 8) height = 8;
  } else {
    width = room.Width();
    height = room.Height();
  }
  // The window limit comes last and so wins over the minimum above.
  if (width > display.WindowWidth()) width = display.WindowWidth();
  if (height > display.WindowHeight()) height = display.WindowHeight();
  // Resizes only on a real change, so repeated calls with the same ports cost no resize.
  if (width != display.KeptWidth() || height != display.KeptHeight()) display.SetSize(width, height);
}

void Room_DrawApplicationSurface(int32_t surface, float x, float y, float width, float height, bool keepAspect,
                                 bool resetStates) {
  IViewDisplay& display = Views_Display();
  // Draws what is pending under the states it was batched with, before they change below. This
  // happens even when there is no texture and the method returns.
  display.FlushBatch();
  if (!display.AppSurfaceHasTexture()) return;
  int sw = 0, sh = 0;
  display.SurfaceSize(surface, &sw, &sh);
  if (resetStates) {
    for (uint32_t state : {RS_CULLMODE, RS_ZTESTENABLE, RS_LIGHTING, RS_FOGENABLE, RS_ALPHABLENDENABLE,
                           RS_ALPHATESTENABLE, RS_STENCILENABLE}) {
      // These go straight to the renderer, so ApplyAllStates at the end can put the tracked states
      // back.
      display.SetRenderState(state, 0);
    }
  }
  float ox = 0, oy = 0, right = width, bottom = height;
  // A surface without a size has no aspect to keep.
  if (keepAspect && sw > 0 && sh > 0) {
    const float aspect = float(sw) / float(sh);
    // Too tall a target gets bars above and below: a 640 by 480 surface in 800 by 800 is fitted to
    // a height of 600, with oy = 100 and bottom = 700.
    if (height > width / aspect) {
      const float fitted = width * float(sh) / float(sw);
      oy = (height - fitted) / 2;
      bottom = oy + fitted;
    } else if (width / aspect > height) {
      // Too wide a target gets bars at the sides: the same surface in 1000 by 600 is fitted to a
      // width of 800, with ox = 100 and right = 900.
      const float fitted = height * aspect;
      ox = (width - fitted) / 2;
      right = ox + fitted;
    }
  }
  display.SurfaceDrawStretched(surface, x + ox, y + oy, right - ox, bottom - oy, 0xFFFFFF, 1.0f);
  // The surface has to be drawn before the states are restored, or it would be drawn with the
  // wrong ones.
  display.FlushBatch();
  if (resetStates) {
    display.RecordAppSurfacePlacement(int(ox), 0, int(right), display.WindowHeight());
    display.ApplyAllStates();
  }
}

void Views_GetField(CInstance* self, int field, int index, RValue* out) {
  (void)self;
  RoomView* view = Views_Room().View(index >= 0 && index < ROOM_VIEW_COUNT ? index : 0);
  if (view == nullptr) return;
  double value = 0;
  switch (field) {
    case VIEW_FIELD_CAMERA: value = view->cameraId; break;
    case VIEW_FIELD_VISIBLE: value = view->visible ? 1 : 0; break;
    case VIEW_FIELD_XPORT: value = view->portX; break;
    case VIEW_FIELD_YPORT: value = view->portY; break;
    case VIEW_FIELD_WPORT: value = view->portWidth; break;
    case VIEW_FIELD_HPORT: value = view->portHeight; break;
    case VIEW_FIELD_SURFACE_ID: value = view->surfaceId; break;
    default: return;
  }
  // Released only once the field is known, so an unknown field or a missing view leaves the
  // caller's value untouched.
  RValue_Release(out);
  RValue_SetReal(out, value);
}

void Views_SetField(CInstance* self, int field, int index, const RValue* value) {
  (void)self;
  RoomView* view = Views_Room().View(index >= 0 && index < ROOM_VIEW_COUNT ? index : 0);
  if (view == nullptr) return;
  RValue copy = *value;  // RValue_GetReal reads without taking ownership
  const double number = RValue_GetReal(&copy);
  // Tested before rounding, on the raw number: 0.5 hides the view and 0.6 shows it.
  if (field == VIEW_FIELD_VISIBLE) {
    view->visible = number > 0.5;
    return;
  }
  const int32_t rounded = Double_RoundInt32OrZero(number);
  switch (field) {
    case VIEW_FIELD_CAMERA: view->cameraId = rounded; break;
    case VIEW_FIELD_XPORT: view->portX = rounded; break;
    case VIEW_FIELD_YPORT: view->portY = rounded; break;
    case VIEW_FIELD_WPORT: view->portWidth = rounded; break;
    case VIEW_FIELD_HPORT: view->portHeight = rounded; break;
    case VIEW_FIELD_SURFACE_ID: view->surfaceId = rounded; break;
    default: break;
  }
}

void Views_InstallAccessors() {
  g_ViewAccessors.get = Views_GetField;
  g_ViewAccessors.set = Views_SetField;
}
