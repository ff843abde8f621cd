// Fixture definitions: shapes with their material, kept by id until deleted.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "vm/error.h"
#include "world/instance.h"
#include "world/object.h"
#include "world/physics_world.h"

namespace {

// Ids are never reused; the map keeps every live definition by id.
int32_t s_lastId = 0;
// The definitions still in it are released at process exit.
struct Definitions {
  std::map<int32_t, CPhysicsFixture*> byId;
  ~Definitions() {
    for (auto& entry : byId) delete entry.second;
  }
};
std::map<int32_t, CPhysicsFixture*>& table() {
  // Built on the first call, so the map exists however early in start-up a definition is made.
  static Definitions definitions;
  return definitions.byId;
}

const char* objectName(CInstance* instance) {
  return instance != nullptr ? Object_GetName(instance->i_objindex) : "<undefined>";
}

bool finite(const b2Vec2& v) { return std::isfinite(v.x) && std::isfinite(v.y); }

}  // namespace

// As the library builds a polygon: points closer than half a linear slop
// weld together, the outline is their convex hull, which needs three
// corners and an area (collinear points have none), whatever their order.
bool Physics_PolygonUsable(const std::vector<b2Vec2>& p) {
  std::vector<b2Vec2> welded;
  for (const b2Vec2& v : p) {
    bool unique = true;
    // Each point is compared only with those already kept, so order matters. With a slop of 0.005,
    // points at 0, 0.002 and 0.004 on a line keep the first and the third. Squared distances avoid
    // a root, hence the 0.25 for half.
    for (const b2Vec2& w : welded) unique = unique && b2DistanceSquared(v, w) > 0.25f * b2_linearSlop * b2_linearSlop;
    if (unique) welded.push_back(v);
  }
  if (welded.size() < 3) return false;
  // Monotone chain: the hull's corners in order, then its area.
  std::sort(welded.begin(), welded.end(), [](b2Vec2 a, b2Vec2 b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
  // Each pass pushes at most one entry per point, so twice the count is enough room.
  std::vector<b2Vec2> hull(2 * welded.size());
  size_t k = 0;
  for (int pass = 0; pass < 2; ++pass) {
    // The second pass may not pop below its own start, which protects the half already built.
    // Turns of zero are popped too, so (0,0), (1,0), (2,0) ends with two corners and is refused.
    const size_t start = k;
    for (size_t i = 0; i < welded.size(); ++i) {
      const b2Vec2 v = pass == 0 ? welded[i] : welded[welded.size() - 1 - i];
      while (k >= start + 2 && b2Cross(hull[k - 1] - hull[k - 2], v - hull[k - 2]) <= 0) --k;
      hull[k++] = v;
    }
    --k;  // the last point starts the other half
  }
  float area = 0;
  // The cross products add up to twice the signed area, hence the half below.
  for (size_t i = 0; i < k; ++i) area += b2Cross(hull[i], hull[(i + 1) % k]);
  return k >= 3 && std::fabs(0.5f * area) > b2_epsilon;
}

// Takes the next id, starting at 1, but does not enter the map; CPhysicsFixture_Create does that.
CPhysicsFixture::CPhysicsFixture() : id(++s_lastId) {}

CPhysicsFixture::~CPhysicsFixture() = default;

// Every shape setter starts here. A type of -1 means no shape; the circle, polygon and edge
// members keep their old contents, so shapeType must be consulted before using them.
void CPhysicsFixture::ClearShape() {
  shapeType = -1;
  points.clear();
  points.shrink_to_fit();
  hasPointArray = false;
  chainEdges.clear();
}

void CPhysicsFixture::SetBoxShape(float halfWidthPx, float halfHeightPx, float scale) {
  ClearShape();
  const float hw = halfWidthPx * scale, hh = halfHeightPx * scale;
  // The old shape is already gone by now, so a refused size leaves the fixture without one. At a
  // scale of 0.1, a half width of 16 pixels is 1.6 metres and passes.
  if (!Physics_Check(std::isfinite(hw) && std::isfinite(hh) && hw > b2_linearSlop && hh > b2_linearSlop,
                     "hx > b2_linearSlop && hy > b2_linearSlop")) {
    return;
  }
  polygon.SetAsBox(hw, hh);
  shapeType = b2Shape::e_polygon;
}

void CPhysicsFixture::SetCircleShape(float radiusPx, float scale) { SetCircleRadius(radiusPx * scale); }

void CPhysicsFixture::SetCircleRadius(float radiusMetres) {
  ClearShape();
  // A fresh shape also puts the centre back at the body's origin.
  circle = b2CircleShape();
  circle.m_radius = radiusMetres;
  shapeType = b2Shape::e_circle;
}

void CPhysicsFixture::SetEdgeShape(float x1Px, float y1Px, float x2Px, float y2Px, float scale) {
  ClearShape();
  const b2Vec2 a(x1Px * scale, y1Px * scale), b(x2Px * scale, y2Px * scale);
  // 2.4's edges are one-sided unless made two-sided.
  edge.SetTwoSided(a, b);
  // The edge itself is complete; its ends are kept so that Finalise can test them for finite
  // values. AddPoint refuses this type.
  points = {a, b};
  hasPointArray = true;
  shapeType = b2Shape::e_edge;
}

void CPhysicsFixture::SetPolygonShape() {
  ClearShape();
  // The polygon stays empty while points are gathered, and Finalise fills it.
  polygon.m_count = 0;
  points.reserve(8);
  hasPointArray = true;
  shapeType = b2Shape::e_polygon;
}

void CPhysicsFixture::SetChainShape(bool isLoop) {
  ClearShape();
  points.reserve(8);
  hasPointArray = true;
  loop = isLoop ? 1 : 0;
  shapeType = b2Shape::e_chain;
}

// Points are stored unscaled and reach the library as they are, so the caller passes metres.
bool CPhysicsFixture::AddPoint(float x, float y) {
  // A box is a polygon without a point array: it takes no points.
  if (!hasPointArray) return false;
  if (shapeType == b2Shape::e_chain) {
    // A chain has no upper limit; its storage is asked to grow by half, from 8 to 12 to 18.
    if (points.size() == points.capacity()) points.reserve(points.size() * 3 / 2);
    points.push_back(b2Vec2(x, y));
    return true;
  }
  // Eight is the most corners the library's polygon holds; a ninth is refused without a message.
  if (shapeType != b2Shape::e_polygon || points.size() >= 8) return false;
  points.push_back(b2Vec2(x, y));
  const size_t n = points.size();
  if (n < 3) return true;
  // Every other point must lie on the same side of each edge of the closed outline, so the new
  // point has to be in the array first. After (0,0) and (1,0), the point (1,1) gives 1 and passes,
  // while (1,-1) gives -1 and fails. The small tolerance lets nearly straight corners through.
  for (size_t i = 0; i < n; ++i) {
    const b2Vec2 pi = points[i], e = points[(i + 1) % n] - pi;
    for (size_t j = 0; j < n; ++j) {
      if (j == i || j == (i + 1) % n) continue;
      const float c = (points[j].y - pi.y) * e.x - (points[j].x - pi.x) * e.y;
      if (c <= -0.00001f) {
        Error_Runtime("ERROR: The polygon shape for fixture %d is concave or ordered anti-clockwise", id);
        return false;
      }
    }
  }
  return true;
}

bool CPhysicsFixture::Finalise(CInstance* instance) {
  // Boxes and circles were completed by their setters, so only shapes with points have work left.
  if (!hasPointArray) return true;
  for (const b2Vec2& p : points) {
    if (!Physics_Check(finite(p), "b2IsValid(point)")) return false;
  }
  if (shapeType == b2Shape::e_polygon) {
    if (points.size() <= 2) {
      char text[1024];
      std::snprintf(text, sizeof text, "Too few vertices in polygon shape fixture for %s", objectName(instance));
      Error_Report(text, true);
      return false;
    }
    // Tested beforehand because the library asserts on a degenerate polygon instead of returning
    // an error.
    if (!Physics_Check(Physics_PolygonUsable(points), "3 <= count && area > b2_epsilon")) return false;
    polygon.Set(points.data(), int32(points.size()));
    return true;
  }
  if (shapeType == b2Shape::e_chain) {
    // Built afresh at every binding: two-sided edges standing in for the
    // library's one-sided chain.
    chainEdges.clear();
    const size_t n = points.size();
    if (!Physics_Check(loop ? n >= 3 : n >= 2, loop ? "count >= 3" : "count >= 2")) return false;
    for (size_t i = 0; i < n; ++i) {
      // Neighbours must not nearly coincide. The pair from last to first counts only for a loop;
      // an open chain may end where it began.
      if (!Physics_Check(b2DistanceSquared(points[i], points[(i + 1) % n]) > b2_linearSlop * b2_linearSlop ||
                             (!loop && i + 1 == n),
                         "b2DistanceSquared(v1, v2) > b2_linearSlop * b2_linearSlop")) {
        return false;
      }
    }
    // Four points make four edges as a loop and three as an open chain.
    const size_t segments = loop ? n : n - 1;
    for (size_t i = 0; i < segments; ++i) {
      b2EdgeShape e;
      e.SetTwoSided(points[i], points[(i + 1) % n]);
      chainEdges.push_back(e);
    }
  }
  return true;
}

CPhysicsFixture* CPhysicsFixture_Create() {
  auto* d = new CPhysicsFixture();
  // The map owns the definition; the returned pointer is valid until the id is deleted or the
  // whole table is cleared.
  table()[d->id] = d;
  return d;
}

CPhysicsFixture* CPhysicsFixture_Find(int32_t id) {
  auto it = table().find(id);
  return it != table().end() ? it->second : nullptr;
}

bool CPhysicsFixture_Delete(int32_t id) {
  auto it = table().find(id);
  if (it == table().end()) return false;
  delete it->second;
  table().erase(it);
  return true;
}

void CPhysicsFixture_DeleteAll() {
  // The entries are raw pointers, so they are deleted before the map is cleared. The id counter
  // carries on, so an old id cannot find a later definition.
  for (auto& entry : table()) delete entry.second;
  table().clear();
}
