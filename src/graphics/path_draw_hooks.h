// What draw_path needs of the game world's paths. The world installs these
// at start-up; graphics sees a path only as an opaque record. Null entries:
// no path exists.
#pragma once
#include <cstdint>

struct GraphicsPathHooks {
  bool (*pathExists)(int32_t index);
  const void* (*pathData)(int32_t index);  // the path record, or null
  // Draws the record as a line strip in the draw colour; not absolute: moved
  // so that its start lies at (x, y).
  void (*pathDraw)(const void* path, float x, float y, bool absolute);
};
extern GraphicsPathHooks g_GraphicsPathHooks;
