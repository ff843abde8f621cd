// Drawing of a layer-format room: the walk over its layers (highest depth
// first) with their scripts and shaders, the drawer of each element kind,
// and the two tile drawers the draw_tilemap and draw_tile built-ins reach.
// Main thread only.
#pragma once
#include <cstdint>

struct CInstance;
struct CLayer;
struct CLayerBackgroundElement;
struct CLayerInstanceElement;
struct CLayerOldTilemapElement;
struct CLayerTileElement;
struct CLayerTilemapElement;
struct Texture;
struct ViewRect;
class CBackground;
class CRoom;

// How a tile set's image is sampled. Texture-space values (0..1 of the
// texture) except sx and sy, the page frame's source size over its bounding
// size (1 for a whole texture).
struct TileDrawInfo {
  Texture* texture = nullptr;  // null: nothing can be drawn
  float borderU = 0, borderV = 0;  // left and top border of image tile 0
  float tileU = 0, tileV = 0;      // one tile
  float stepU = 0, stepV = 0;      // from one image tile to the next (tile plus two borders)
  float sx = 1, sy = 1;
  bool untrimmed = false;  // the batched path may draw it
};

// The draw information of a tile set; no texture when there is no tile set,
// its texture is missing, or the tile set cannot be drawn (no columns, no
// frames per tile, a page frame of zero bounding size).
TileDrawInfo Tileset_GetDrawInfo(const CBackground* tileSet);

// A tilemap element. With a layer, at the element's position plus the
// layer's offset and at the current vertex depth; without (draw_tilemap),
// at (x, y) and `depth`. Untrimmed tile sets draw the cells in view as raw
// vertices; trimmed ones draw every cell through the general path.
void Tilemap_Draw(const ViewRect& view, const CLayer* layer, const CLayerTilemapElement* tilemap, float x, float y,
                  float depth);
// One tile word of tile set `tileSetIndex` (a background) at (x, y) in
// animation frame `frame` (draw_tile); the global tile mask applies.
void Tilemap_DrawTile(const ViewRect& view, int32_t tileSetIndex, uint32_t word, int32_t frame, float x, float y,
                      float depth);

void Layer_DrawBackgroundElement(const ViewRect& view, const CLayer* layer, const CLayerBackgroundElement* element);
void Layer_DrawInstanceElement(const ViewRect& view, const CLayer* layer, const CLayerInstanceElement* element);
void Layer_DrawOldTilesElement(const ViewRect& view, const CLayer* layer, const CLayerOldTilemapElement* element);
void Layer_DrawTileElement(const ViewRect& view, const CLayer* layer, const CLayerTileElement* element);

// Every visible layer of the room in layer order: vertex depth, shader,
// begin script, the elements, end script, shader reset; then the batch is
// flushed. A layer's walk ends at its first deactivated instance element.
void Room_DrawLayers(CRoom* room, const ViewRect& view);
// One draw-type event over the instance elements of every visible layer,
// with each layer's shader and scripts around it (no depth change).
// `beforeFirst` (may be null) runs once, just before the first event that
// runs; true when any event ran.
bool Room_RunLayerDrawEvent(CRoom* room, int type, int number, void (*beforeFirst)(void*), void* context);
// A layer's begin or end script (-1: nothing) with event_object, event_type
// and event_number set to the layer id, `type` and `number` for the call.
void Layer_RunScript(int32_t layerId, int32_t script, int type, int number);
