// The tile_* and tile_layer_* built-ins over the current room's legacy tiles.
#pragma once

// Gives the legacy tile rows of the graphics set their handlers.
void InitLegacyTileFunctions();
