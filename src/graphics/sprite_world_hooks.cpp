/*
 * Gives the sprite-bounds callback its single definition, null at first.
 */
#include "graphics/sprite_world_hooks.h"

void (*g_SpriteInvalidateInstanceBounds)(int32_t sprite) = nullptr;
