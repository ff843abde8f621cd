// The other events that watch borders: outside room, intersect boundary,
// and for each visible view its outside-view and boundary-of-view events.
#include <algorithm>
#include <cmath>

#include "graphics/camera.h"
#include "world/event.h"
#include "world/instance.h"
#include "world/room.h"
#include "world/world_phases.h"
#include "world/world_phases_walk.h"
#include "world/world_state.h"

namespace {

constexpr int kOutsideRoom = 0;
constexpr int kIntersectBoundary = 1;
constexpr int kOutsideView = 40;
constexpr int kBoundaryView = 50;
constexpr float kPi = 3.1415927f;

struct Point {
  float x, y;
};

// What one view shows: integer bounds and, for a rotated view, its four
// corners, ordered so that a point inside gives no negative cross product.
struct ViewRegion {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool quad = false;
  Point corners[4]{};

  // The cross product of edge k with the vector from its start to p.
  float Side(int k, Point p) const {
    const Point a = corners[k], b = corners[(k + 1) & 3];
    return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
  }
  bool Contains(Point p) const {
    for (int k = 0; k < 4; ++k)
      if (Side(k, p) < 0) return false;
    return true;
  }
  // True when the box lies wholly on the outer side of one edge; the bounds
  // test has already ruled out separation along x and y.
  bool BoxOutside(const Point box[4]) const {
    for (int k = 0; k < 4; ++k) {
      bool allOut = true;
      for (int c = 0; c < 4 && allOut; ++c) allOut = Side(k, box[c]) < 0;
      if (allOut) return true;
    }
    return false;
  }
  bool BoxInside(const Point box[4]) const {
    for (int c = 0; c < 4; ++c)
      if (!Contains(box[c])) return false;
    return true;
  }
  // Integer bounds from the corners; the winding made positive inside.
  void FinishQuad() {
    quad = true;
    float minX = corners[0].x, maxX = minX, minY = corners[0].y, maxY = minY;
    for (const Point& c : corners) {
      minX = std::min(minX, c.x);
      maxX = std::max(maxX, c.x);
      minY = std::min(minY, c.y);
      maxY = std::max(maxY, c.y);
    }
    left = World_RoundInt(std::trunc(minX));
    right = World_RoundInt(std::trunc(maxX));
    top = World_RoundInt(std::trunc(minY));
    bottom = World_RoundInt(std::trunc(maxY));
    float area = 0;
    for (int k = 0; k < 4; ++k) {
      const Point a = corners[k], b = corners[(k + 1) & 3];
      area += a.x * b.y - b.x * a.y;
    }
    if (area < 0) std::swap(corners[1], corners[3]);
  }
};

struct BorderContext {
  int32_t width, height;  // the room's
  const ViewRegion* view;
  int32_t viewIndex;
};

void boxCorners(const CInstance* i, Point out[4]) {
  const float l = float(i->i_bbox.left), t = float(i->i_bbox.top);
  const float r = float(i->i_bbox.right), b = float(i->i_bbox.bottom);
  out[0] = {l, t};
  out[1] = {r, t};
  out[2] = {r, b};
  out[3] = {l, b};
}

void outsideRoom(CInstance* i, void* context) {
  const auto* room = static_cast<const BorderContext*>(context);
  const float w = float(room->width), h = float(room->height);
  bool inside;
  if (WorldPhase_HasShape(i)) {
    WorldPhase_RefreshBox(i);
    inside = i->i_bbox.right >= 0 && i->i_bbox.left <= room->width && i->i_bbox.bottom >= 0 &&
             i->i_bbox.top <= room->height;
  } else {
    inside = i->i_x >= 0 && i->i_x <= w && i->i_y >= 0 && i->i_y <= h;
  }
  if (inside) {
    i->i_outsideRoom = 0;
    return;
  }
  // Once per exit: the flag stays set until the instance is back inside.
  if (!i->i_outsideRoom) Instance_PerformEvent(i, i, EVENT_OTHER, kOutsideRoom);
  i->i_outsideRoom = 1;
}

void intersectBoundary(CInstance* i, void* context) {
  const auto* room = static_cast<const BorderContext*>(context);
  bool crossing;
  if (WorldPhase_HasShape(i)) {
    WorldPhase_RefreshBox(i);
    crossing = i->i_bbox.left < 0 || i->i_bbox.right > room->width || i->i_bbox.top < 0 ||
               i->i_bbox.bottom > room->height;
  } else {
    crossing = i->i_x < 0 || i->i_x > float(room->width) || i->i_y < 0 || i->i_y > float(room->height);
  }
  if (crossing) Instance_PerformEvent(i, i, EVENT_OTHER, kIntersectBoundary);
}

void outsideView(CInstance* i, void* context) {
  const auto* c = static_cast<const BorderContext*>(context);
  const ViewRegion& v = *c->view;
  bool outside;
  if (WorldPhase_HasShape(i)) {
    WorldPhase_RefreshBox(i);
    outside = i->i_bbox.right < v.left || i->i_bbox.left > v.right || i->i_bbox.bottom < v.top ||
              i->i_bbox.top > v.bottom;
    if (!outside && v.quad) {
      Point box[4];
      boxCorners(i, box);
      outside = v.BoxOutside(box);
    }
  } else {
    outside = i->i_x < float(v.left) || i->i_x > float(v.right) || i->i_y < float(v.top) || i->i_y > float(v.bottom);
    if (!outside && v.quad) outside = !v.Contains({i->i_x, i->i_y});
  }
  if (outside) Instance_PerformEvent(i, i, EVENT_OTHER, kOutsideView + c->viewIndex);
}

void viewBoundary(CInstance* i, void* context) {
  const auto* c = static_cast<const BorderContext*>(context);
  const ViewRegion& v = *c->view;
  if (!WorldPhase_HasShape(i)) return;
  WorldPhase_RefreshBox(i);
  const auto& b = i->i_bbox;
  if (b.right < v.left || b.left > v.right || b.bottom < v.top || b.top > v.bottom) return;
  bool crossing;
  if (v.quad) {
    // The box crosses the outline: neither wholly outside nor wholly inside.
    Point box[4];
    boxCorners(i, box);
    crossing = !v.BoxOutside(box) && !v.BoxInside(box);
  } else {
    crossing = b.right >= v.right || b.left <= v.left || b.bottom >= v.bottom || b.top <= v.top;
  }
  if (crossing) Instance_PerformEvent(i, i, EVENT_OTHER, kBoundaryView + c->viewIndex);
}

// The region of a layer-format view: what its camera shows, the unit
// square of clip space taken back through the inverse view-projection.
ViewRegion cameraRegion(const RoomView& view) {
  ViewRegion r;
  CCamera* camera = CameraManager.Get(view.cameraId);
  if (camera == nullptr) return r;
  if (camera->IsViewCamera()) camera->Update();
  float m[16];
  camera->GetInverseViewProj(m);
  static const Point kUnit[4] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  for (int k = 0; k < 4; ++k) {
    const float x = kUnit[k].x, y = kUnit[k].y;
    // Row vector (x, y, 0, 1) times the matrix.
    float px = x * m[0] + y * m[4] + m[12];
    float py = x * m[1] + y * m[5] + m[13];
    const float w = x * m[3] + y * m[7] + m[15];
    if (w != 0) {
      px /= w;
      py /= w;
    }
    r.corners[k] = {px, py};
  }
  r.FinishQuad();
  return r;
}

// A legacy view: its rectangle, or the rectangle turned by the view angle
// about its centre (counter-clockwise on screen, as image angles turn).
ViewRegion legacyRegion(const RoomView& view) {
  ViewRegion r;
  // A negative angle turns the view as much as a positive one does.
  if (std::fabs(view.angle) <= 0.0001f) {
    r.left = World_RoundInt(view.viewX);
    r.top = World_RoundInt(view.viewY);
    r.right = World_RoundInt(double(view.viewX) + double(view.viewWidth));
    r.bottom = World_RoundInt(double(view.viewY) + double(view.viewHeight));
    return r;
  }
  const float cx = view.viewX + view.viewWidth / 2, cy = view.viewY + view.viewHeight / 2;
  const float hw = view.viewWidth / 2, hh = view.viewHeight / 2;
  const double a = double(view.angle) * double(kPi) / 180.0;
  const float cs = float(std::cos(a)), sn = float(std::sin(a));
  static const Point kSigns[4] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  for (int k = 0; k < 4; ++k) {
    const float dx = kSigns[k].x * hw, dy = kSigns[k].y * hh;
    r.corners[k] = {cx + cs * dx + sn * dy, cy + cs * dy - sn * dx};
  }
  r.FinishQuad();
  return r;
}

}  // namespace

void Run_OtherEvents() {
  CRoom* room = g_RunRoom;
  if (room == nullptr) return;
  BorderContext c{room->width, room->height, nullptr, 0};
  WorldPhase_ForEach(EVENT_OTHER, kOutsideRoom, outsideRoom, &c);
  WorldPhase_ForEach(EVENT_OTHER, kIntersectBoundary, intersectBoundary, &c);
  if (!room->viewsEnabled) return;
  for (int k = 0; k < ROOM_VIEW_COUNT; ++k) {
    const RoomView& view = room->views[k];
    if (!view.visible) continue;
    const ViewRegion region = g_WorldSettings.layerFormat ? cameraRegion(view) : legacyRegion(view);
    c.view = &region;
    c.viewIndex = k;
    WorldPhase_ForEach(EVENT_OTHER, kOutsideView + k, outsideView, &c);
    WorldPhase_ForEach(EVENT_OTHER, kBoundaryView + k, viewBoundary, &c);
  }
}
