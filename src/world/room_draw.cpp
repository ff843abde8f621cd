// Room drawing. Legacy rooms draw their backgrounds, then their instances,
// legacy tiles and particle systems merged by depth, then their foregrounds;
// the draw-type events run on every drawable instance in drawing order.
// Rooms with layers draw layer by layer (layer_draw.cpp) and run the events
// over their layers' instance elements.
//
// The active list is kept by depth ascending, so drawing order (highest
// depth first, the farthest behind) walks it from its last entry back.
#include "world/room_draw.h"

#include <algorithm>
#include <cmath>

#include "base/convert.h"
#include "graphics/camera.h"
#include "graphics/draw_builtins.h"
#include "graphics/gr_3d.h"
#include "graphics/graphics_builtins.h"
#include "graphics/graphics_start.h"
#include "graphics/graphics_start_hooks.h"
#include "graphics/lights.h"
#include "graphics/sprite.h"
#include "graphics/surface.h"
#include "render/draw_services.h"
#include "render/vertex_batch.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"
#include "world/event.h"
#include "world/layer_draw.h"
#include "world/object.h"
#include "world/object_lists.h"
#include "world/room.h"
#include "world/world_state.h"

RoomDrawServices g_RoomDrawServices;
int32_t g_ViewCurrent = 0;

namespace {

constexpr float kNoParticles = -1e9f;
// Particle systems at or below this depth are never drawn by the room.
constexpr float kParticleFloor = -100000000.0f;
constexpr float kMaxVertexDepth = 11000.0f;
constexpr uint32_t kClearColour = 1;
constexpr uint32_t kClearDepthStencil = 2;
const char* const kUnbalancedStack = "Unbalanced surface stack. You MUST use surface_reset_target() for each set.";

bool layerFormat() { return g_WorldSettings.layerFormat; }

void setVertexDepth(float depth) {
  if (g_RoomDrawServices.setVertexDepth != nullptr) g_RoomDrawServices.setVertexDepth(depth);
}

float particleMaxDepth() {
  return g_RoomDrawServices.particleMaxDepth != nullptr ? g_RoomDrawServices.particleMaxDepth() : kNoParticles;
}

// Draws the systems at `depth` and gives the next depth to draw.
float drawParticlesAt(float depth) {
  setVertexDepth(std::min(depth, kMaxVertexDepth));
  if (g_RoomDrawServices.particleDrawAtDepth != nullptr) g_RoomDrawServices.particleDrawAtDepth(depth);
  return g_RoomDrawServices.particleNextDepth != nullptr ? g_RoomDrawServices.particleNextDepth(depth) : kNoParticles;
}

bool backgroundExists(int32_t index) {
  return g_RoomDrawServices.backgroundExists != nullptr && g_RoomDrawServices.backgroundExists(index);
}

// The current view rectangle from the view area the last set-up left.
ViewRect viewAreaRect() {
  float l, t, r, b;
  GR_GetCullingRect(&l, &t, &r, &b);
  return {Double_ToInt32Indefinite(std::floor(double(l))), Double_ToInt32Indefinite(std::floor(double(t))),
          Double_ToInt32Indefinite(std::ceil(double(r))), Double_ToInt32Indefinite(std::ceil(double(b)))};
}

void setViewArea(float x, float y, float width, float height, float angle) {
  if (layerFormat()) {
    Room_SetViewCamera(x, y, width, height, angle);
  } else {
    GR_D3D_SetView(x, y, width, height, angle);
  }
}

void makeCurrent(const ViewRect& rect) {
  g_CurrentViewRect = rect;
  GR_MarkWorldChanged();
}

void clearToWindowColour() { GR_D3D_Clear(Views_Display().WindowColour() | 0xFF000000u, 1.0f, 0, kClearColour); }

bool hasEvent(const CInstance* instance, int type, int number) {
  return instance->i_object != nullptr && instance->i_object->FindEventCode(type, number);
}

// The walk of the draw-type events; `beforeFirst` runs once, just before the
// first instance that has the event runs it.
template <typename F>
bool walkEvent(const ViewRect& rect, int type, int number, F beforeFirst) {
  makeCurrent(rect);
  CRoom* room = g_RunRoom;
  if (room == nullptr) return false;
  if (room->firstLayer != nullptr) {
    return Room_RunLayerDrawEvent(room, type, number, [](void* f) { (*static_cast<F*>(f))(); }, &beforeFirst);
  }
  // No object has the event: the walk would run nothing.
  if (type == EVENT_DRAW && !ObjectLists_MayHaveDrawEvent(number)) return false;
  bool first = true;
  for (CInstance* i = room->active.Last(); i != nullptr;) {
    CInstance* next = i->i_prev;  // the event may destroy its own instance
    if (Instance_IsDrawable(i) && hasEvent(i, type, number)) {
      if (first) beforeFirst();
      first = false;
      Instance_PerformEvent(i, i, type, number);
    }
    i = next;
  }
  return !first;
}

// The room's visible backgrounds (foreground false) or foregrounds over the rectangle.
void drawBackgrounds(const CRoom& room, const ViewRect& rect, bool foreground) {
  if (g_RoomDrawServices.backgroundDrawTiled == nullptr) return;
  for (const RoomBackground& b : room.backgrounds) {
    if (!b.visible || b.foreground != foreground || !backgroundExists(b.index)) continue;
    g_RoomDrawServices.backgroundDrawTiled(b.index, b.x, b.y, b.scaleX, b.scaleY, b.tileX, b.tileY, float(rect.left),
                                           float(rect.top), float(rect.right - rect.left),
                                           float(rect.bottom - rect.top), b.blend, b.alpha);
  }
}

// A tile is drawn when its rectangle overlaps the view's (touching edges count).
void drawTile(const RoomTile& tile, const ViewRect& rect) {
  setVertexDepth(std::min(tile.depth, kMaxVertexDepth));
  if (g_RoomDrawServices.backgroundDrawPart == nullptr || !backgroundExists(tile.background)) return;
  const float x1 = tile.x, x2 = tile.x + float(tile.width) * tile.scaleX;
  const float y1 = tile.y, y2 = tile.y + float(tile.height) * tile.scaleY;
  if (std::max(x1, x2) < float(rect.left) || std::min(x1, x2) > float(rect.right) ||
      std::max(y1, y2) < float(rect.top) || std::min(y1, y2) > float(rect.bottom)) {
    return;
  }
  g_RoomDrawServices.backgroundDrawPart(tile.background, float(tile.left), float(tile.top), float(tile.width),
                                        float(tile.height), tile.x, tile.y, tile.scaleX, tile.scaleY, tile.blend,
                                        tile.alpha);
}

CInstance* drawableFrom(CInstance* i) {
  while (i != nullptr && !Instance_IsDrawable(i)) i = i->i_prev;
  return i;
}

// Instances, tiles (when `tiles`) and particle depths merged, each highest
// depth first. Ties: instance before tile, instance before particles,
// particles before tile. The vertex depth follows each item when
// `alwaysDepth` (else only in 3D mode).
void drawMerged(CRoom& room, bool tiles, bool alwaysDepth) {
  const bool depth = alwaysDepth || GR_Hook_Is3DMode();
  const int tileCount = tiles ? room.tileCount : 0;
  int t = 0;
  float particles = particleMaxDepth();
  CInstance* instance = drawableFrom(room.active.Last());
  for (;;) {
    while (t < tileCount && !room.tiles[t].visible) ++t;
    const bool particlesLeft = particles > kParticleFloor;
    const bool tileLeft = t < tileCount;
    if (instance == nullptr && !tileLeft && !particlesLeft) break;
    if (particlesLeft && (instance == nullptr || particles > instance->i_depth) &&
        (!tileLeft || particles >= room.tiles[t].depth)) {
      particles = drawParticlesAt(particles);
    } else if (instance != nullptr && (!tileLeft || !(room.tiles[t].depth > instance->i_depth))) {
      CInstance* next = instance->i_prev;
      if (depth) setVertexDepth(std::min(instance->i_depth, kMaxVertexDepth));
      Room_DrawInstance(instance);
      instance = drawableFrom(next);
    } else {
      drawTile(room.tiles[t++], g_CurrentViewRect);
    }
  }
  FlushBatch();
}

void drawInstances(CRoom& room) {
  const bool depth = GR_Hook_Is3DMode();
  for (CInstance* i = room.active.Last(); i != nullptr;) {
    CInstance* next = i->i_prev;
    if (Instance_IsDrawable(i)) {
      if (depth) setVertexDepth(std::min(i->i_depth, kMaxVertexDepth));
      Room_DrawInstance(i);
    }
    i = next;
  }
}

// Tiles are kept highest depth first; a stable sort keeps the order of equal depths.
void sortTiles(CRoom& room) {
  if (room.tiles == nullptr || room.tileCount < 2) return;
  auto deeper = [](const RoomTile& a, const RoomTile& b) { return a.depth > b.depth; };
  if (!std::is_sorted(room.tiles, room.tiles + room.tileCount, deeper)) {
    std::stable_sort(room.tiles, room.tiles + room.tileCount, deeper);
  }
}

void drawCursor(IViewDisplay& display) {
  const int32_t index = g_RoomDrawServices.cursorSprite != nullptr ? g_RoomDrawServices.cursorSprite() : -1;
  CSprite* sprite = Sprite_Exists(index) ? Sprite_Data(index) : nullptr;
  if (sprite == nullptr) return;
  float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  view[12] = -float(display.WindowWidth()) / 2;
  view[13] = -float(display.WindowHeight()) / 2;
  view[14] = 16000;
  display.SetMatrix(MATRIX_VIEW, view);
  int mx = 0, my = 0;
  if (g_RoomDrawServices.mouseWindowPosition != nullptr) g_RoomDrawServices.mouseWindowPosition(&mx, &my);
  const int64_t frame = g_RoomDrawServices.frameCounter != nullptr ? g_RoomDrawServices.frameCounter() : 0;
  // Marked as a custom projection for the call: the cursor is in window
  // pixels, so the GUI's view rectangle must not cull it.
  bool (*const kept)() = g_GraphicsHooks.customProjection;
  g_GraphicsHooks.customProjection = [] { return true; };
  SpriteDraw(sprite, int(frame % (int64_t(1) << 31)), float(mx), float(my), 1, 1, 0, 0xFFFFFF, 1);
  g_GraphicsHooks.customProjection = kept;
}

// One visible view: into its own surface or its port, then the room.
void drawView(RoomView& view, IViewDisplay& display) {
  const float scaleX = PortScaleX, scaleY = PortScaleY;
  int sw = 0, sh = 0;
  bool ownSurface = false;
  if (view.surfaceId != -1 && display.SurfaceSize(view.surfaceId, &sw, &sh)) {
    display.FlushBatch();
    ownSurface = display.SurfaceSetTarget(view.surfaceId);
  }
  if (ownSurface) {
    display.SetViewport(0, 0, sw, sh);
  } else {
    auto scaled = [](int32_t v, float scale) { return Double_ToInt32Indefinite(double(float(v) * scale)); };
    display.SetViewport(scaled(view.portX, scaleX), scaled(view.portY, scaleY), scaled(view.portWidth, scaleX),
                        scaled(view.portHeight, scaleY));
  }
  if (layerFormat()) {
    // The begin script may destroy its own camera: applied only when it survives.
    Camera_BeginView(view.cameraId);
  } else {
    GR_D3D_SetView(view.viewX, view.viewY, view.viewWidth, view.viewHeight, view.angle);
  }
  DrawTheRoom(viewAreaRect());
  if (ownSurface) display.SurfaceResetTarget();
  PortScaleX = scaleX;
  PortScaleY = scaleY;
  if (layerFormat()) Camera_EndView(view.cameraId);
}

}  // namespace

bool Instance_IsDrawable(const CInstance* instance) {
  return !instance->i_marked && !instance->i_deactivated && instance->i_visible;
}

void Room_DrawInstance(CInstance* instance) {
  if (hasEvent(instance, EVENT_DRAW, DRAW_EVENT_DRAW)) {
    g_CurrentDrawInstance = instance;
    Instance_PerformEvent(instance, instance, EVENT_DRAW, DRAW_EVENT_DRAW);
    g_CurrentDrawInstance = nullptr;
    return;
  }
  if (!Sprite_Exists(instance->i_spriteindex)) return;
  CSprite* sprite = Sprite_Data(instance->i_spriteindex);
  g_CurrentDrawInstance = instance;
  if (instance->i_imagescalex == 1.0f && instance->i_imagescaley == 1.0f && instance->i_imageangle == 0.0f &&
      instance->i_imageblend == 0xFFFFFFu && instance->i_imagealpha == 1.0f) {
    SpriteDrawSimple(sprite, Double_ToInt32Indefinite(std::floor(double(instance->i_imageindex))), instance->i_x,
                     instance->i_y);
  } else {
    SpriteDraw(sprite, Double_ToInt32Indefinite(double(instance->i_imageindex)), instance->i_x, instance->i_y,
               instance->i_imagescalex, instance->i_imagescaley, instance->i_imageangle,
               int32_t(instance->i_imageblend), instance->i_imagealpha);
  }
  g_CurrentDrawInstance = nullptr;
}

void Instance_DrawSelf(CInstance* self) {
  CSprite* sprite = Sprite_Exists(self->i_spriteindex) ? Sprite_Data(self->i_spriteindex) : nullptr;
  if (sprite == nullptr) return Error_Report("Trying to draw non-existing sprite.", false);
  g_CurrentDrawInstance = self;
  SpriteDraw(sprite, Double_ToInt32Indefinite(std::floor(double(self->i_imageindex))), self->i_x, self->i_y,
             self->i_imagescalex, self->i_imagescaley, self->i_imageangle, int32_t(self->i_imageblend),
             self->i_imagealpha);
  g_CurrentDrawInstance = nullptr;
}

void Room_RunDrawEvent(const ViewRect& rect, int type, int number) {
  walkEvent(rect, type, number, [] {});
}

bool Room_RunPreDrawEvent(const ViewRect& rect, int type, int number, bool clearWanted) {
  bool cleared = false;
  walkEvent(rect, type, number, [&] {
    if (!clearWanted) return;
    clearToWindowColour();
    cleared = true;
  });
  return cleared;
}

void DrawTheRoom(const ViewRect& rect) {
  CRoom* room = g_RunRoom;
  if (room == nullptr) return;
  makeCurrent(rect);
  uint32_t flags = GR_Hook_Is3DMode() || layerFormat() ? kClearDepthStencil : 0;
  uint32_t colour = 0;
  if (room->showColour) {
    flags |= kClearColour;
    colour = (room->colour & 0xFFFFFFu) | 0xFF000000u;
  }
  if (flags != 0) GR_D3D_Clear(colour, 1.0f, 0, flags | kClearDepthStencil);
  Room_RunDrawEvent(rect, EVENT_DRAW, DRAW_EVENT_BEGIN);
  if (room->firstLayer != nullptr) {
    Room_DrawLayers(room, rect);
    Room_RunDrawEvent(rect, EVENT_DRAW, DRAW_EVENT_END);
    return;
  }
  setVertexDepth(12000);
  drawBackgrounds(*room, rect, false);
  const bool particles = particleMaxDepth() > kNoParticles;
  if (room->tileCount > 0 || room->active.First() == nullptr) {
    drawMerged(*room, true, true);
  } else if (particles) {
    drawMerged(*room, false, false);
  } else {
    drawInstances(*room);
  }
  setVertexDepth(-12000);
  drawBackgrounds(*room, rect, true);
  setVertexDepth(-13000);
  Room_RunDrawEvent(rect, EVENT_DRAW, DRAW_EVENT_END);
}

void DrawRoom() {
  CRoom* room = g_RunRoom;
  if (room == nullptr) return;
  IViewDisplay& display = Views_Display();
  const bool viaSurface = display.AppSurfaceUpkeep();
  const int ww = display.WindowWidth(), wh = display.WindowHeight();

  // Layer-format games run Pre-Draw outside 3D mode (the flag alone).
  bool saved3D = GR_3D_GetMode();
  if (layerFormat()) GR_3D_SetModeFlag(false);
  display.SetViewport(0, 0, ww, wh);
  setViewArea(0, 0, float(ww), float(wh), 0);
  PortScaleX = PortScaleY = 1.0f;
  const bool clearWanted = room->clearDisplay && viaSurface;
  g_ViewCurrent = 0;
  bool clearOwed = !Room_RunPreDrawEvent(viewAreaRect(), EVENT_DRAW, DRAW_EVENT_PRE, clearWanted) && clearWanted;
  if (layerFormat()) GR_3D_SetModeFlag(saved3D);

  if (viaSurface) display.SurfaceSetTarget(display.AppSurfaceId());
  Room_UpdateViews(layerFormat());
  sortTiles(*room);

  if (room->viewsEnabled) {
    if (room->secondFlag) clearToWindowColour();
    for (int i = 0; i < ROOM_VIEW_COUNT; ++i) {
      g_ViewCurrent = i;
      if (room->views[i].visible) drawView(room->views[i], display);
    }
    display.FlushBatch();
  } else {
    g_ViewCurrent = 0;
    display.FlushBatch();
    display.SetViewport(0, 0, display.AppSurfaceWidth(), display.AppSurfaceHeight());
    setViewArea(0, 0, float(room->width), float(room->height), 0);
    DrawTheRoom(viewAreaRect());
  }
  if (viaSurface) display.SurfaceResetTarget();

  // The window pass: Post-Draw in window pixels, outside 3D mode.
  saved3D = GR_3D_GetMode();
  GR_3D_SetModeFlag(false);
  display.SetViewport(0, 0, ww, wh);
  GR_D3D_SetView(0, 0, float(ww), float(wh), 0);
  const float scaleX = PortScaleX, scaleY = PortScaleY;
  PortScaleX = PortScaleY = 1.0f;
  if (clearOwed) clearToWindowColour();
  Room_RunDrawEvent(viewAreaRect(), EVENT_DRAW, DRAW_EVENT_POST);
  if (!display.SurfaceStackEmpty()) {
    Error_Show(kUnbalancedStack, false);
    // The GUI pass is skipped; 3D mode is not lost with it.
    GR_3D_SetModeFlag(saved3D);
    return;
  }
  PortScaleX = scaleX;
  PortScaleY = scaleY;
  if (layerFormat()) setVertexDepth(0);
  if (viaSurface && display.AppSurfaceAutoDraw()) {
    Room_DrawApplicationSurface(display.AppSurfaceId(), 0, 0, float(ww), float(wh), display.KeepAspect(), true);
  }
  // The GUI pass is drawn in 2D; its lighting changes are undone after it.
  const bool lighting = Lights_GetLighting();
  GR_3D_SetModeFlag(saved3D);
  GR_3D_SetMode(false);
  if (!layerFormat()) setVertexDepth(0);

  // The GUI pass in the GUI space, then the cursor.
  g_DrawingGUIPass = true;
  Room_SetGUIProjection();
  const ViewRect gui = g_CurrentViewRect;
  Room_RunDrawEvent(gui, EVENT_DRAW, DRAW_EVENT_GUI_BEGIN);
  Room_RunDrawEvent(gui, EVENT_DRAW, DRAW_EVENT_GUI);
  Room_RunDrawEvent(gui, EVENT_DRAW, DRAW_EVENT_GUI_END);
  g_DrawingGUIPass = false;
  drawCursor(display);
  GR_3D_SetMode(saved3D);
  g_ViewCurrent = 0;
  Lights_SetLighting(lighting);
}

// ---- draw_self and the built-ins' instance fields ----

namespace {

void F_DrawSelf(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args) {
  (void)result, (void)other, (void)argc, (void)args;
  CInstance* instance = World_AsInstance(self);
  if (instance == nullptr) return Error_Report("Trying to draw non-existing sprite.", false);
  Instance_DrawSelf(instance);
}

}  // namespace

void InitDrawSelfFunctions() { Graphics_SetBuiltin("draw_self", F_DrawSelf, 0); }

void RoomDraw_InstallBuiltinHooks() {
  // Resetting a target during the GUI pass goes back to the GUI's view.
  g_SurfaceHooks.drawingGui = [] { return g_DrawingGUIPass; };
  g_SurfaceHooks.guiViewSetup = Room_SetGUIProjection;
  g_DrawBuiltinHooks.selfImageIndex = [](CInstance* self, float* imageIndex) {
    CInstance* instance = World_AsInstance(self);
    if (instance == nullptr) return false;
    *imageIndex = instance->i_imageindex;
    return true;
  };
  g_DrawBuiltinHooks.roomSize = [](int* width, int* height) {
    *width = g_RunRoom != nullptr ? g_RunRoom->width : 0;
    *height = g_RunRoom != nullptr ? g_RunRoom->height : 0;
  };
}
