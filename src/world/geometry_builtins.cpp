// The point and rectangle geometry built-ins, in single precision as the
// arguments are read. Results: 0 or 1 for the point tests; 0 (apart), 1
// (wholly inside) or 2 (partly) for the rectangle tests.
#include <algorithm>
#include <initializer_list>
#include <cmath>

#include "vm/function_table.h"
#include "vm/rvalue.h"
#include "world/builtin_args.h"
#include "world/instance_commands.h"

namespace {

float f(int argc, RValue* args, int n) { return WorldArg_Float(argc, args, n); }

void F_PointInRectangle(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  const float px = f(argc, a, 0), py = f(argc, a, 1);
  // The corners are taken as given, not reordered.
  const bool in = f(argc, a, 2) <= px && px <= f(argc, a, 4) && f(argc, a, 3) <= py && py <= f(argc, a, 5);
  RValue_SetReal(r, in ? 1 : 0);
}

void F_PointInCircle(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  const float dx = f(argc, a, 0) - f(argc, a, 2), dy = f(argc, a, 1) - f(argc, a, 3);
  RValue_SetReal(r, std::sqrt(dx * dx + dy * dy) <= f(argc, a, 4) ? 1 : 0);
}

void F_PointInTriangle(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  const bool in = PointInTriangle(f(argc, a, 0), f(argc, a, 1), f(argc, a, 2), f(argc, a, 3), f(argc, a, 4),
                                  f(argc, a, 5), f(argc, a, 6), f(argc, a, 7));
  RValue_SetReal(r, in ? 1 : 0);
}

// 1 when every corner counts, 0 when none does, else 2.
int32_t cornersIn(int inside) { return inside == 4 ? 1 : inside == 0 ? 0 : 2; }

void F_RectangleInCircle(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  const float x1 = f(argc, a, 0), y1 = f(argc, a, 1), x2 = f(argc, a, 2), y2 = f(argc, a, 3);
  const float cx = f(argc, a, 4), cy = f(argc, a, 5), rad = f(argc, a, 6);
  const float r2 = rad * rad;
  auto squared = [&](float x, float y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy); };
  const float nx = std::min(x2, std::max(cx, x1)), ny = std::min(y2, std::max(cy, y1));
  if (squared(nx, ny) > r2) return RValue_SetReal(r, 0);
  const int inside = (squared(x1, y1) <= r2) + (squared(x2, y1) <= r2) + (squared(x1, y2) <= r2) +
                     (squared(x2, y2) <= r2);
  RValue_SetReal(r, inside == 4 ? 1 : 2);
}

void F_RectangleInRectangle(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  float s[4], d[4];
  for (int k = 0; k < 4; ++k) {
    s[k] = f(argc, a, k);
    d[k] = f(argc, a, k + 4);
  }
  for (float* q : {s, d}) {
    if (q[0] > q[2]) std::swap(q[0], q[2]);
    if (q[1] > q[3]) std::swap(q[1], q[3]);
  }
  auto inDest = [&](float x, float y) { return d[0] <= x && x <= d[2] && d[1] <= y && y <= d[3]; };
  if (inDest(s[0], s[1]) && inDest(s[2], s[1]) && inDest(s[0], s[3]) && inDest(s[2], s[3])) {
    return RValue_SetReal(r, 1);
  }
  const bool apart = s[2] < d[0] || s[0] > d[2] || s[3] < d[1] || s[1] > d[3];
  RValue_SetReal(r, apart ? 0 : 2);
}

// Only the rectangle's corners are tested: a triangle wholly inside the
// rectangle gives 0.
void F_RectangleInTriangle(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  const float x1 = f(argc, a, 0), y1 = f(argc, a, 1), x2 = f(argc, a, 2), y2 = f(argc, a, 3);
  float t[6];
  for (int k = 0; k < 6; ++k) t[k] = f(argc, a, k + 4);
  auto in = [&](float x, float y) { return PointInTriangle(x, y, t[0], t[1], t[2], t[3], t[4], t[5]) ? 1 : 0; };
  RValue_SetReal(r, cornersIn(in(x1, y1) + in(x2, y1) + in(x1, y2) + in(x2, y2)));
}

}  // namespace

// Barycentric coordinates along (c - a) and (b - a): inside when both are
// at least 0 and their sum below 1, so the edge from b to c is outside.
bool PointInTriangle(float px, float py, float ax, float ay, float bx, float by, float cx, float cy) {
  const float e0x = cx - ax, e0y = cy - ay;
  const float e1x = bx - ax, e1y = by - ay;
  const float e2x = px - ax, e2y = py - ay;
  const float d00 = e0x * e0x + e0y * e0y;
  const float d01 = e0x * e1x + e0y * e1y;
  const float d02 = e0x * e2x + e0y * e2y;
  const float d11 = e1x * e1x + e1y * e1y;
  const float d12 = e1x * e2x + e1y * e2y;
  const float inv = 1.0f / (d00 * d11 - d01 * d01);
  const float u = (d11 * d02 - d01 * d12) * inv;
  const float v = (d00 * d12 - d01 * d02) * inv;
  return u >= 0 && v >= 0 && u + v < 1;
}

void Geometry_RegisterBuiltins() {
  Function_Add("point_in_circle", F_PointInCircle, 5);
  Function_Add("point_in_rectangle", F_PointInRectangle, 6);
  Function_Add("point_in_triangle", F_PointInTriangle, 8);
  Function_Add("rectangle_in_circle", F_RectangleInCircle, 7);
  Function_Add("rectangle_in_rectangle", F_RectangleInRectangle, 8);
  Function_Add("rectangle_in_triangle", F_RectangleInTriangle, 10);
}
