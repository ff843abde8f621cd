// Paths: control points turned into a polyline of curve points (straight, or
// smoothed by quadratic corner cutting) with the cumulative length along it,
// the table of paths by id, and the PATH chunk.
//
// Invariant: every change of points, kind, closed or precision rebuilds the
// curve points, length and time at once, so readers never see stale curve
// points. Ownership: the table owns its paths; callers hold ids. Main thread
// only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct PathPoint {
  float x, y;
  float speed;  // percent: 100 is the instance's nominal path speed
};

struct PathCurvePoint {
  float x, y, speed;
  float l;  // distance along the polyline from the first curve point
};

class CPath {
 public:
  int32_t AddPoint(float x, float y, float speed);
  void InsertPoint(int32_t n, float x, float y, float speed);
  void ChangePoint(int32_t n, float x, float y, float speed);
  void DeletePoint(int32_t n);
  // Removes every control and curve point; kind, closed and precision stay.
  void Clear();
  // Adds other's control points after this path's own (null or empty: nothing).
  void Append(const CPath* other);
  // Copies kind, closed, precision and the control points.
  void Assign(const CPath* other);
  void SetKind(int32_t kind);          // 0 or 1; anything else stores 0
  void SetClosed(bool closed);
  void SetPrecision(int32_t precision);  // clamped to 0..8
  void Shift(float dx, float dy);
  // About the centre of the control points' bounding box.
  void Rescale(float sx, float sy);
  void Rotate(float angleDeg);
  void Mirror();
  void Flip();
  void Reverse();

  int32_t GetKind() const { return m_kind; }
  bool GetClosed() const { return m_closed != 0; }
  int32_t GetPrecision() const { return m_precision; }
  int32_t GetPointCount() const { return int32_t(m_points.size()); }
  float GetLength() const { return m_length; }
  float GetTime() const { return m_time; }
  // The control point, or all zero when n is out of range.
  PathPoint GetPoint(int32_t n) const;
  // x, y and speed at fraction t (clamped to 0..1) of the length; (0, 0,
  // 100) without curve points.
  PathPoint GetPosition(float t) const;
  float GetX(float t) const { return GetPosition(t).x; }
  float GetY(float t) const { return GetPosition(t).y; }
  float GetSpeed(float t) const { return GetPosition(t).speed; }
  int32_t GetCurveCount() const { return int32_t(m_curve.size()); }
  const PathCurvePoint* GetCurvePoints() const { return m_curve.data(); }

  // A line strip through the primitives service, one segment per about 4
  // pixels of length; not absolute: moved so that its start lies at (x, y).
  void Draw(float x, float y, bool absolute) const;
  // kind, closed, precision and the control points of a PATH record whose
  // bytes were checked by the caller: `record` points at its +4 field.
  void LoadFromChunk(const uint8_t* record, uint32_t pointCount);

 private:
  void Compute();
  void BuildStraight();
  void BuildSmooth();
  void Subdivide(int32_t depth, PathPoint a, PathPoint b, PathPoint c);
  void ComputeLengths();
  void Transform(void (*f)(float& x, float& y, const float* k), const float* k);

  std::vector<PathPoint> m_points;
  std::vector<PathCurvePoint> m_curve;
  int32_t m_kind = 0;       // 0 straight, 1 smooth (as read from PATH: any value)
  uint8_t m_closed = 1;
  int32_t m_precision = 4;  // smoothing depth (as read from PATH: not clamped)
  float m_length = 0;
  float m_time = 0;         // travel time at speed 1 with the point speeds applied
};

// What CPath::Draw draws through (the 2D primitives of graphics). Null
// entries draw nothing.
struct PathPrimitiveServices {
  void (*begin)(int32_t kind, int32_t texture);  // kind 3: line strip; texture -1: none
  void (*vertex)(float x, float y);              // in the current draw colour
  void (*end)();
};
extern PathPrimitiveServices g_PathPrimitives;

// ---- The table ----

// Clears the table pointers (start-up).
void Path_Init();
// Frees every path and name; count 0.
void Path_FreeAll();
int32_t Path_Add();
// -1 when id is not valid; else a copy named "__newpath%d".
int32_t Path_Duplicate(int32_t id);
bool Path_Assign(int32_t target, int32_t source);
bool Path_Delete(int32_t id);
CPath* Path_Get(int32_t id);
bool Path_Exists(int32_t id);
int32_t Path_Find(const char* name);
const char* Path_Name(int32_t id);
int32_t Path_Count();
// The PATH chunk. False (with a console line naming the chunk) when a count
// or offset does not fit; the slots read before stay.
bool PATH_Load(const uint8_t* payload, uint32_t length, const uint8_t* image, uint32_t imageSize);
