/*
 * Turns lists of control points, each with a speed, into curves that can be sampled by distance
 * travelled. The edit methods change the control points or settings and end in Compute, which
 * rebuilds the curve points and then their running lengths, so the derived data follows the source
 * points. GetPosition reads only that derived data, and Draw samples through GetPosition. A table
 * owns the paths by id, with names kept in step; deleting a path empties its slot without moving
 * the others. PATH_Load replaces the whole table from chunk data.
 */
#include "world/path.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "vm/error.h"
#include "world/asset_chunk.h"

// Drawing callbacks used by CPath::Draw, which draws nothing unless begin, vertex and end are all
// set.
PathPrimitiveServices g_PathPrimitives;

namespace {

constexpr float kPi = 3.1415927f;
constexpr int32_t kMaxPrecision = 8;
constexpr int32_t kLineStrip = 3;

PathPoint midpoint(PathPoint a, PathPoint b) {
  return {(a.x + b.x) / 2, (a.y + b.y) / 2, (a.speed + b.speed) / 2};
}

// Left squared so that Subdivide can compare with 16, the square of 4 pixels, without a square
// root.
float squaredDistance(PathPoint a, PathPoint b) {
  const float dx = b.x - a.x, dy = b.y - a.y;
  return dx * dx + dy * dy;
}

float readF32(const uint8_t* p) {
  const uint32_t bits = AssetChunk_Le32(p);
  float f;
  // Copying the bits avoids reading a float through a byte pointer, which would break alignment
  // and aliasing rules.
  std::memcpy(&f, &bits, 4);
  return f;
}

}  // namespace

// ---- Edits ----

int32_t CPath::AddPoint(float x, float y, float speed) {
  m_points.push_back({x, y, speed});
  Compute();
  return int32_t(m_points.size()) - 1;
}

// Position n may equal the point count, which appends; any other n outside the list is ignored.
void CPath::InsertPoint(int32_t n, float x, float y, float speed) {
  if (n < 0 || n > GetPointCount()) return;
  m_points.insert(m_points.begin() + n, PathPoint{x, y, speed});
  Compute();
}

void CPath::ChangePoint(int32_t n, float x, float y, float speed) {
  if (n < 0 || n >= GetPointCount()) return;
  m_points[size_t(n)] = {x, y, speed};
  Compute();
}

void CPath::DeletePoint(int32_t n) {
  if (n < 0 || n >= GetPointCount()) return;
  m_points.erase(m_points.begin() + n);
  Compute();
}

// Drops the points only; kind, closed flag and precision stay as they were.
void CPath::Clear() {
  m_points.clear();
  Compute();
}

void CPath::Append(const CPath* other) {
  if (other == nullptr || other->m_points.empty()) return;
  // A copy first: appending a path to itself must not read what it adds.
  const std::vector<PathPoint> added = other->m_points;
  m_points.insert(m_points.end(), added.begin(), added.end());
  Compute();
}

// Copies the source points and settings, then derives the curve afresh. Names belong to the table
// and are not touched here.
void CPath::Assign(const CPath* other) {
  if (other == nullptr || other == this) return;
  m_kind = other->m_kind;
  m_closed = other->m_closed;
  m_precision = other->m_precision;
  m_points = other->m_points;
  Compute();
}

// Only kind 1 gives the smooth curve; a value other than 0 or 1 falls back to 0, straight
// segments.
void CPath::SetKind(int32_t kind) {
  m_kind = kind == 0 || kind == 1 ? kind : 0;
  Compute();
}

void CPath::SetClosed(bool closed) {
  m_closed = closed ? 1 : 0;
  Compute();
}

void CPath::SetPrecision(int32_t precision) {
  m_precision = precision < 0 ? 0 : (precision > kMaxPrecision ? kMaxPrecision : precision);
  Compute();
}

void CPath::Shift(float dx, float dy) {
  for (PathPoint& p : m_points) {
    p.x += dx;
    p.y += dy;
  }
  Compute();
}

// Shifts the points by minus the centre of their bounding box, applies f
// with its constants k, and shifts back.
void CPath::Transform(void (*f)(float& x, float& y, const float* k), const float* k) {
  // The start values are inverted so that the first point replaces both ends. With no points the
  // centre comes out as 0 and the loops do nothing.
  float minX = 100000000.0f, maxX = -100000000.0f, minY = 100000000.0f, maxY = -100000000.0f;
  for (const PathPoint& p : m_points) {
    minX = std::fmin(minX, p.x);
    maxX = std::fmax(maxX, p.x);
    minY = std::fmin(minY, p.y);
    maxY = std::fmax(maxY, p.y);
  }
  const float cx = (minX + maxX) / 2, cy = (minY + maxY) / 2;
  for (PathPoint& p : m_points) {
    // Working relative to the centre keeps the path in place. Mirroring points at x 10 and 30
    // gives centre 20, offsets -10 and 10, and so swaps them to 30 and 10.
    float x = p.x - cx, y = p.y - cy;
    f(x, y, k);
    p.x = x + cx;
    p.y = y + cy;
  }
  Compute();
}

void CPath::Rescale(float sx, float sy) {
  const float k[2] = {sx, sy};
  Transform(
      [](float& x, float& y, const float* s) {
        x *= s[0];
        y *= s[1];
      },
      k);
}

void CPath::Rotate(float angleDeg) {
  const float r = angleDeg * kPi / 180.0f;
  const float k[2] = {float(std::cos(double(r))), float(std::sin(double(r)))};
  Transform(
      [](float& x, float& y, const float* cs) {
        // Both results need the old x and y, hence the temporaries. At 90 degrees the offset (10,
        // 0) becomes (0, -10), which is anticlockwise where y grows downwards.
        const float nx = cs[0] * x + cs[1] * y;
        const float ny = cs[0] * y - cs[1] * x;
        x = nx;
        y = ny;
      },
      k);
}

void CPath::Mirror() {
  Transform([](float& x, float&, const float*) { x = -x; }, nullptr);
}

void CPath::Flip() {
  Transform([](float&, float& y, const float*) { y = -y; }, nullptr);
}

void CPath::Reverse() {
  // Besides saving work, this keeps size() - 1 from wrapping around on an empty list.
  if (m_points.size() < 2) return;
  for (size_t a = 0, b = m_points.size() - 1; a < b; ++a, --b) std::swap(m_points[a], m_points[b]);
  Compute();
}

// The record starts at the kind word, past the name offset. The word at +12 is the point count,
// which the caller has already read and checked against the chunk; 12-byte points (x, y, speed)
// follow from +16.
void CPath::LoadFromChunk(const uint8_t* record, uint32_t pointCount) {
  m_kind = int32_t(AssetChunk_Le32(record));
  m_closed = AssetChunk_Le32(record + 4) != 0 ? 1 : 0;
  m_precision = int32_t(AssetChunk_Le32(record + 8));  // kept as read, not clamped
  m_points.resize(pointCount);
  const uint8_t* p = record + 16;
  for (uint32_t i = 0; i < pointCount; ++i, p += 12) m_points[i] = {readF32(p), readF32(p + 4), readF32(p + 8)};
  Compute();
}

// ---- Curve points ----

void CPath::Compute() {
  // The order matters: the builders push curve points with length 0, and ComputeLengths then fills
  // in the real running lengths.
  m_curve.clear();
  if (m_kind == 1) {
    BuildSmooth();
  } else {
    BuildStraight();
  }
  ComputeLengths();
}

void CPath::BuildStraight() {
  for (const PathPoint& p : m_points) m_curve.push_back({p.x, p.y, p.speed, 0});
  // Repeating the first point adds the closing segment, so a closed square of 4 points has 5 curve
  // points.
  if (m_closed && !m_points.empty()) m_curve.push_back(m_curve.front());
}

// Each corner becomes a quadratic curve between the midpoints of its two adjoining segments, with
// the corner itself as control. The path therefore passes near inner points, not through them,
// while an open path still starts and ends exactly on its end points.
void CPath::BuildSmooth() {
  const int32_t n = GetPointCount();
  if (n == 0) return;
  // The modulo wraps neighbours round a closed path: with 4 points, i = 4 is point 0 and its
  // successor is point 1.
  const auto at = [&](int32_t i) { return m_points[size_t(i % n)]; };
  if (!m_closed) m_curve.push_back({m_points[0].x, m_points[0].y, m_points[0].speed, 0});
  // An open path rounds only its inner points, 1 to n - 2; with one or two points the loop does
  // not run.
  const int32_t last = m_closed ? n : n - 2;
  for (int32_t i = 1; i <= last; ++i) {
    const PathPoint p = at(i);
    Subdivide(m_precision, midpoint(at(i - 1), p), p, midpoint(p, at(i + 1)));
  }
  if (m_closed) {
    // At precision 0 a closed path emits no curve point at all: there is no
    // first one to repeat, and the path stays without curve points.
    if (!m_curve.empty()) m_curve.push_back(m_curve.front());
  } else {
    const PathPoint& p = m_points[size_t(n - 1)];
    m_curve.push_back({p.x, p.y, p.speed, 0});
  }
}

// Emits the points of the quadratic curve from a through control b to c
// strictly between a and c, in order: at most `depth` halvings, and arms of
// 4 pixels or less are not split further.
void CPath::Subdivide(int32_t depth, PathPoint a, PathPoint b, PathPoint c) {
  while (depth > 0) {
    // The curve's point at parameter 1/2. It splits the curve into two quadratics: a, midpoint(a,
    // b), m and m, midpoint(b, c), c.
    const PathPoint m{(a.x + 2 * b.x + c.x) / 4, (a.y + 2 * b.y + c.y) / 4, (a.speed + 2 * b.speed + c.speed) / 4};
    // The first half recurses before m is pushed and the loop carries on with the second half,
    // which keeps the points in travel order. Full splitting gives 2^depth - 1 points, so 15 at
    // depth 4.
    if (squaredDistance(a, b) > 16) Subdivide(depth - 1, a, midpoint(a, b), m);
    m_curve.push_back({m.x, m.y, m.speed, 0});
    if (squaredDistance(b, c) <= 16) return;
    a = m;
    b = midpoint(b, c);
    --depth;
  }
}

void CPath::ComputeLengths() {
  m_length = 0;
  m_time = 0;
  if (m_curve.empty()) return;
  m_curve[0].l = 0;
  float length = 0, time = 0;
  for (size_t i = 1; i < m_curve.size(); ++i) {
    const PathCurvePoint& a = m_curve[i - 1];
    PathCurvePoint& b = m_curve[i];
    const float dx = b.x - a.x, dy = b.y - a.y;
    const auto segment = float(std::sqrt(double(dx * dx + dy * dy)));
    length += segment;
    b.l = length;
    // Speed is a percentage, averaged over the segment's ends: 50 pixels between speeds 100 and
    // 300 run at 200 and add 25 to the time.
    time += segment / ((a.speed + b.speed) * 0.5f / 100.0f);
  }
  m_length = length;
  m_time = time;
}

PathPoint CPath::GetPoint(int32_t n) const {
  if (n < 0 || n >= GetPointCount()) return {0, 0, 0};
  return m_points[size_t(n)];
}

PathPoint CPath::GetPosition(float t) const {
  if (m_curve.empty()) return {0, 0, 100};
  const PathCurvePoint& first = m_curve.front();
  if (m_curve.size() == 1 || m_length == 0) return {first.x, first.y, first.speed};
  // NaN compares false both ways and would stay NaN: it counts as the start.
  if (!(t > 0)) return {first.x, first.y, first.speed};
  if (t >= 1) {
    const PathCurvePoint& last = m_curve.back();
    return {last.x, last.y, last.speed};
  }
  const float d = m_length * t;
  // Finds the segment that holds distance d; stopping at the second-last point keeps i + 1 in
  // range. With running lengths 0, 10, 30 and t = 0.5, d is 15, i is 1 and f is 5 / 20 = 0.25.
  size_t i = 0;
  while (i + 2 < m_curve.size() && d >= m_curve[i + 1].l) ++i;
  const PathCurvePoint& a = m_curve[i];
  const PathCurvePoint& b = m_curve[i + 1];
  const float span = b.l - a.l;
  // Coinciding curve points make a segment of no length, which would divide by zero below.
  if (span == 0) return {a.x, a.y, a.speed};
  const float f = (d - a.l) / span;
  return {a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, a.speed + (b.speed - a.speed) * f};
}

// Unless absolute, the whole path is moved so that its start lies at (x, y).
void CPath::Draw(float x, float y, bool absolute) const {
  float ox = 0, oy = 0;
  if (!absolute) {
    const PathPoint start = GetPosition(0);
    ox = x - start.x;
    oy = y - start.y;
  }
  // About one step per 4 pixels: length 100 gives 25 steps and 26 vertices. A length that rounds
  // to 0 steps draws nothing, which also protects the division by steps.
  const auto steps = int32_t(std::nearbyint(double(m_length) * 0.25));
  if (steps <= 0) return;
  const PathPrimitiveServices& p = g_PathPrimitives;
  if (p.begin == nullptr || p.vertex == nullptr || p.end == nullptr) return;
  p.begin(kLineStrip, -1);
  for (int32_t k = 0; k <= steps; ++k) {
    const PathPoint at = GetPosition(float(k) / float(steps));
    p.vertex(at.x + ox, at.y + oy);
  }
  p.end();
}

// ---- The table ----

namespace {

// The two vectors run in parallel, indexed by path id, and must be resized together.
struct PathTable {
  std::vector<std::unique_ptr<CPath>> paths;  // null: empty slot
  std::vector<std::string> names;
};
PathTable s_paths;

bool valid(int32_t id) { return id >= 0 && id < int32_t(s_paths.paths.size()) && s_paths.paths[size_t(id)]; }

// Ids come from the table size, and deleted slots still count, so a new path does not take over a
// deleted one's id.
int32_t appendSlot(std::unique_ptr<CPath> path) {
  const auto id = int32_t(s_paths.paths.size());
  char name[32];
  std::snprintf(name, sizeof name, "__newpath%d", id);
  s_paths.paths.push_back(std::move(path));
  s_paths.names.emplace_back(name);
  return id;
}

}  // namespace

void Path_Init() { Path_FreeAll(); }

// Destroys the paths, so pointers obtained from Path_Get are dead afterwards.
void Path_FreeAll() {
  s_paths.paths.clear();
  s_paths.names.clear();
  s_paths.paths.shrink_to_fit();
  s_paths.names.shrink_to_fit();
}

int32_t Path_Add() { return appendSlot(std::make_unique<CPath>()); }

// The copy gets a generated name of its own, not the source's.
int32_t Path_Duplicate(int32_t id) {
  if (!valid(id)) return -1;
  auto copy = std::make_unique<CPath>();
  copy->Assign(s_paths.paths[size_t(id)].get());
  return appendSlot(std::move(copy));
}

// The target may be an empty slot, which then gets a new path, but must lie inside the table. The
// slot's name is left alone.
bool Path_Assign(int32_t target, int32_t source) {
  if (!valid(source) || target < 0 || target >= Path_Count()) return false;
  if (target == source) {
    Error_Report("ERROR: Can not assign a path to itself!", false);
    return false;
  }
  std::unique_ptr<CPath>& slot = s_paths.paths[size_t(target)];
  if (!slot) slot = std::make_unique<CPath>();
  slot->Assign(s_paths.paths[size_t(source)].get());
  return true;
}

bool Path_Delete(int32_t id) {
  if (!valid(id)) return false;
  s_paths.paths[size_t(id)].reset();
  s_paths.names[size_t(id)].clear();
  return true;
}

// The table keeps ownership. Table growth does not move the CPath itself, so the pointer lasts
// until that path is deleted or the table is freed or reloaded.
CPath* Path_Get(int32_t id) { return id >= 0 && id < Path_Count() ? s_paths.paths[size_t(id)].get() : nullptr; }

bool Path_Exists(int32_t id) { return valid(id); }

int32_t Path_Find(const char* name) {
  if (name == nullptr) return -1;
  for (int32_t id = 0; id < Path_Count(); ++id)
    if (valid(id) && s_paths.names[size_t(id)] == name) return id;
  return -1;
}

// The text belongs to the table; copy it if it must outlive a change to the table, as growth can
// move the strings.
const char* Path_Name(int32_t id) { return valid(id) ? s_paths.names[size_t(id)].c_str() : "<undefined>"; }

int32_t Path_Count() { return int32_t(s_paths.paths.size()); }

bool PATH_Load(const uint8_t* payload, uint32_t length, const uint8_t* image, uint32_t imageSize) {
  uint32_t n = 0;
  if (!AssetChunk_ReadCount("PATH", payload, length, image, imageSize, &n)) return false;
  const auto chunkStart = uint32_t(payload - image);
  const uint32_t chunkEnd = chunkStart + length;
  // The old table goes only once the count has been read; a later bad record returns false with
  // the earlier records already in place.
  Path_FreeAll();
  s_paths.paths.resize(n);
  s_paths.names.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t at = AssetChunk_Le32(payload + 4 + 4 * i);
    // Offset 0 marks an empty slot, kept so that later paths hold their ids.
    if (at == 0) continue;
    // Offsets count from the image start. The fixed part takes 20 bytes, and the 64-bit sum cannot
    // wrap past the check.
    if (at < chunkStart || uint64_t(at) + 20 > chunkEnd) return AssetChunk_Fail("PATH", i, "record offset", at, chunkEnd);
    const uint32_t m = AssetChunk_Le32(image + at + 16);
    // For example, a record at 1000 with 3 points ends at 1000 + 20 + 36 = 1056, which must not
    // exceed chunkEnd.
    if (uint64_t(at) + 20 + uint64_t(m) * 12 > chunkEnd) return AssetChunk_Fail("PATH", i, "point count", m, chunkEnd);
    // A record without a name text gets the empty name.
    const char* name = nullptr;
    if (!AssetChunk_ReadName("PATH", i, AssetChunk_Le32(image + at), image, imageSize, &name)) return false;
    auto path = std::make_unique<CPath>();
    path->LoadFromChunk(image + at + 4, m);
    s_paths.paths[i] = std::move(path);
    s_paths.names[i] = name;
  }
  return true;
}
