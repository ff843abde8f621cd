// What graphics calls in the game world after changing a sprite's images:
// the world installs it at start-up; null does nothing.
#pragma once
#include <cstdint>

// Marks the box of every instance that shows the sprite for recomputation
// (after a replace or a completed URL load).
extern void (*g_SpriteInvalidateInstanceBounds)(int32_t sprite);
