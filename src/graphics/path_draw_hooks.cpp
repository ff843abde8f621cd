/*
 * Defines the one table of path hooks, its entries null at start.
 */
#include "graphics/path_draw_hooks.h"

GraphicsPathHooks g_GraphicsPathHooks;
