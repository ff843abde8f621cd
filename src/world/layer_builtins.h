// The layer, element, tile and tilemap built-ins (the "Quob.." family's
// layers entry).
#pragma once

// Registers all of them in their fixed order.
void InitLayerFunctions();
