// Layer-format room drawing: the layer walk and the element drawers.
//
// Tile sets come with numbers from the game data or from game code (columns,
// frames per tile, frame-table entries, cell words stored through
// tilemap_set's masked check): a tile set with no columns or no frames per
// tile, a page frame of zero bounding size, and a cell whose tile index lies
// at or past the tile count draw nothing rather than divide by zero or read
// past the frame table.
#include "world/layer_draw.h"

#include <algorithm>
#include <cmath>

#include "base/convert.h"
#include "graphics/background.h"
#include "graphics/draw_quad.h"
#include "graphics/gpu_state.h"
#include "graphics/gr_3d.h"
#include "graphics/particles.h"
#include "graphics/sprite.h"
#include "graphics/texture_page.h"
#include "render/draw_services.h"
#include "render/render_hooks.h"
#include "render/texture.h"
#include "render/vertex_batch.h"
#include "vm/error.h"
#include "vm/globals.h"
#include "vm/object_base.h"
#include "vm/rvalue.h"
#include "vm/scripts.h"
#include "vm/world_interface.h"
#include "world/event.h"
#include "world/instance.h"
#include "world/layer.h"
#include "world/object.h"
#include "world/room.h"
#include "world/room_draw.h"
#include "world/tilemap.h"
#include "world/views.h"

namespace {

constexpr int kTilesPerReservation = GR_D3D_MaxBatchVertices / 6;
constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr int kRenderStateCullMode = 8;

// The tile set's fields with what drawing them needs; false when a tile of
// it cannot be drawn at all.
bool drawableTileSet(const CBackground* b, TileDrawInfo* info) {
  if (b == nullptr) return false;
  const BackgroundTiles& t = b->GetTiles();
  if (t.frames == nullptr || t.columns <= 0 || t.framesPerTile <= 0 || t.tileCount <= 0) return false;
  *info = Tileset_GetDrawInfo(b);
  return info->texture != nullptr;
}

// The image tile a tile index shows in animation frame `frame` (already
// within 0 .. frames per tile - 1); 0 when the index is empty or past the
// tile count.
int32_t imageTile(const BackgroundTiles& t, uint32_t index, int32_t frame) {
  if (index == 0 || index >= uint32_t(t.tileCount)) return 0;
  return t.frames[size_t(index) * size_t(t.framesPerTile) + size_t(frame)];
}

// A frame number reduced into 0 .. count - 1; a negative remainder counts
// back from the last frame.
int32_t wrapFrame(double frame, int32_t count) {
  const int32_t f = Double_ToInt32Indefinite(frame);
  int32_t r = int32_t(int64_t(f) % count);
  if (r < 0) r += count;
  return r;
}

// Six vertices of one tile at [left, right) x [top, bottom) showing image
// tile `image` with the word's mirror, flip and rotate bits.
void writeTile(Vertex_TexColourPos* v, const TileDrawInfo& d, int32_t columns, int32_t image, uint32_t word,
               float left, float top, float right, float bottom, float z) {
  float ua = d.borderU + float(image % columns) * d.stepU;
  float va = d.borderV + float(image / columns) * d.stepV;
  float ub = ua + d.tileU, vb = va + d.tileV;
  if (TileData_Bit(word, TILE_BIT_MIRROR)) std::swap(ua, ub);
  if (TileData_Bit(word, TILE_BIT_FLIP)) std::swap(va, vb);
  // Texture corners of the screen's top-left, top-right, bottom-left, bottom-right.
  float u[4] = {ua, ub, ua, ub}, w[4] = {va, va, vb, vb};
  if (TileData_Bit(word, TILE_BIT_ROTATE)) {
    // A quarter turn clockwise: the texture's top-left lands top-right,
    // top-right bottom-right, bottom-right bottom-left, bottom-left top-left.
    const float u0[4] = {u[2], u[0], u[3], u[1]}, w0[4] = {w[2], w[0], w[3], w[1]};
    std::copy(u0, u0 + 4, u);
    std::copy(w0, w0 + 4, w);
  }
  auto put = [&](Vertex_TexColourPos& out, int corner, float x, float y) {
    out = {u[corner], w[corner], kWhite, x, y, z};
  };
  put(v[0], 0, left, top);
  put(v[1], 1, right, top);
  put(v[2], 2, left, bottom);
  put(v[3], 2, left, bottom);
  put(v[4], 1, right, top);
  put(v[5], 3, right, bottom);
}

// One tile through the background's general draw (trimmed tile sets),
// the cell's top-left at (x, y).
void drawTileGeneral(CBackground* b, const TileDrawInfo& d, int32_t image, uint32_t word, float x, float y) {
  const BackgroundTiles& t = b->GetTiles();
  const bool mirror = TileData_Bit(word, TILE_BIT_MIRROR);
  const bool flip = TileData_Bit(word, TILE_BIT_FLIP);
  const bool rotate = TileData_Bit(word, TILE_BIT_ROTATE);
  const float tw = float(t.tileWidth), th = float(t.tileHeight);
  const float left = (tw + 2 * float(t.borderX)) * d.sx * float(image % t.columns) + float(t.borderX) * d.sx;
  const float top = (th + 2 * float(t.borderY)) * d.sy * float(image / t.columns) + float(t.borderY) * d.sy;
  float ox, oy;
  if (rotate) {
    ox = flip ? 0 : th;
    oy = mirror ? tw : 0;
  } else {
    ox = mirror ? tw : 0;
    oy = flip ? th : 0;
  }
  b->DrawGeneral(left, top, tw * d.sx, th * d.sy, x + ox, y + oy, float(1 - 2 * int(mirror)) / d.sx,
                 float(1 - 2 * int(flip)) / d.sy, rotate ? -90.0f : 0.0f, kWhite, kWhite, kWhite, kWhite, 1.0f);
}

// The cell range of a map at (x0, y0) that the view can see, clamped to
// the map: [*first, *last) along one axis.
void visibleRange(int64_t viewLow, int64_t viewHigh, int64_t origin, int64_t tile, int64_t cells, int64_t* first,
                  int64_t* last) {
  *first = std::max<int64_t>((viewLow - origin) / tile, 0);
  *last = std::min<int64_t>((viewHigh - origin + tile) / tile, cells);
}

void drawMapBatched(const ViewRect& view, const CLayerTilemapElement* m, const BackgroundTiles& t,
                    const TileDrawInfo& d, uint32_t mask, float x0, float y0, float z) {
  const int64_t x0i = Double_ToInt32Indefinite(x0), y0i = Double_ToInt32Indefinite(y0);
  int64_t c0, c1, r0, r1;
  visibleRange(view.left, view.right, x0i, t.tileWidth, m->width, &c0, &c1);
  visibleRange(view.top, view.bottom, y0i, t.tileHeight, m->height, &r0, &r1);
  if (r0 >= r1 || c0 >= c1) return;
  const int32_t frame = wrapFrame(m->animationFrame, t.framesPerTile);
  const float tw = float(t.tileWidth), th = float(t.tileHeight);
  int64_t cellsLeft = (r1 - r0) * (c1 - c0);
  Vertex_TexColourPos* v = nullptr;
  int slots = 0;  // tiles left in the current reservation
  for (int64_t row = r0; row < r1; ++row) {
    const uint32_t* cells = m->cells + size_t(row) * size_t(m->width);
    for (int64_t col = c0; col < c1; ++col, --cellsLeft) {
      const uint32_t word = cells[col] & mask;
      const int32_t image = imageTile(t, TileData_Index(word), frame);
      if (image == 0) continue;
      if (slots == 0) {
        slots = int(std::min<int64_t>(cellsLeft, kTilesPerReservation));
        v = static_cast<Vertex_TexColourPos*>(AllocVerts(PR_TRIANGLELIST, d.texture, VF_TEX_COLOUR_POS, slots * 6));
        if (v == nullptr) return;
      }
      const float left = x0 + float(col) * tw, top = y0 + float(row) * th;
      writeTile(v, d, t.columns, image, word, left, top, left + tw, top + th, z);
      v += 6;
      --slots;
    }
  }
  if (slots > 0) GR_D3D_GiveBackVertices(slots * 6);
}

// Every cell (no culling): the general path reads trimmed frames.
void drawMapGeneral(CBackground* b, const CLayerTilemapElement* m, const TileDrawInfo& d, uint32_t mask, float x0,
                    float y0) {
  const BackgroundTiles& t = b->GetTiles();
  const int32_t frame = wrapFrame(m->animationFrame, t.framesPerTile);
  for (int32_t row = 0; row < m->height; ++row) {
    for (int32_t col = 0; col < m->width; ++col) {
      const uint32_t word = m->cells[size_t(row) * size_t(m->width) + size_t(col)] & mask;
      const int32_t image = imageTile(t, TileData_Index(word), frame);
      if (image == 0) continue;
      drawTileGeneral(b, d, image, word, x0 + float(col) * float(t.tileWidth), y0 + float(row) * float(t.tileHeight));
    }
  }
}

// The rectangle (x1, y1)-(x2, y2), in either order, overlaps the view's;
// touching edges count.
bool overlapsView(const ViewRect& view, float x1, float y1, float x2, float y2) {
  return !(std::max(x1, x2) < float(view.left) || std::min(x1, x2) > float(view.right) ||
           std::max(y1, y2) < float(view.top) || std::min(y1, y2) > float(view.bottom));
}

void drawTilePart(const ViewRect& view, const CLayer* layer, bool visible, int32_t spriteIndex, float x, float y,
                  int32_t left, int32_t top, int32_t width, int32_t height, float scaleX, float scaleY,
                  uint32_t blend, float alpha) {
  if (!visible || !Sprite_Exists(spriteIndex)) return;
  const float x1 = layer->offsetX + x, y1 = layer->offsetY + y;
  const float x2 = x1 + float(width) * scaleX, y2 = y1 + float(height) * scaleY;
  if (!overlapsView(view, x1, y1, x2, y2)) return;
  Sprite_Data(spriteIndex)->DrawPart(0, float(left), float(top), float(width), float(height), x1, y1, scaleX, scaleY,
                                     int32_t(blend), alpha);
}

// The whole target in one colour: identity matrices, so the quad covers
// clip space whatever the view.
void fillTarget(uint32_t blend, float alpha) {
  float saved[3][16];
  const int slots[3] = {MATRIX_WORLD, MATRIX_VIEW, MATRIX_PROJECTION};
  static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  for (int i = 0; i < 3; ++i) GR_D3D_GetMatrix(slots[i], saved[i]);
  for (int slot : slots) GR_D3D_SetMatrix(slot, kIdentity);
  GPUState::Push();
  GPUState::SetRenderState(kRenderStateCullMode, 0);
  const uint32_t colour = GR_MakeColourAlpha(blend, alpha);
  static const float kCorners[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
  const bool shader = g_RenderHooks.shaderGetCurrent != nullptr && g_RenderHooks.shaderGetCurrent() != -1;
  Texture* white = GR_Texture_Get(GR_WhiteTexture_Id());
  if (shader && white != nullptr) {
    // A shader samples its texture: the white one keeps the colour as given.
    static const float kUV[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    auto* v = static_cast<Vertex_TexColourPos*>(AllocVerts(PR_TRIANGLESTRIP, white, VF_TEX_COLOUR_POS, 4));
    if (v != nullptr)
      for (int i = 0; i < 4; ++i) v[i] = {kUV[i][0], kUV[i][1], colour, kCorners[i][0], kCorners[i][1], 1};
  } else {
    auto* v = static_cast<Vertex_PosColour*>(AllocVerts(PR_TRIANGLESTRIP, nullptr, VF_POS_COLOUR, 4));
    if (v != nullptr)
      for (int i = 0; i < 4; ++i) v[i] = {kCorners[i][0], kCorners[i][1], 1, colour};
  }
  FlushBatch();
  for (int i = 0; i < 3; ++i) GR_D3D_SetMatrix(slots[i], saved[i]);
  GPUState::Pop();
}

void drawSpriteElement(const CLayer* layer, const CLayerSpriteElement* e) {
  if (!Sprite_Exists(e->sprite)) return;
  SpriteDraw(Sprite_Data(e->sprite), Double_ToInt32Indefinite(double(e->imageIndex)), e->x + layer->offsetX,
             e->y + layer->offsetY, e->scaleX, e->scaleY, e->angle, int32_t(e->blend), e->alpha);
}

void setShader(const CLayer* layer) {
  if (layer->shader != -1 && g_RoomDrawServices.shaderSet != nullptr) g_RoomDrawServices.shaderSet(layer->shader);
}

void resetShader(const CLayer* layer) {
  if (layer->shader != -1 && g_RoomDrawServices.shaderReset != nullptr) g_RoomDrawServices.shaderReset();
}

// The instance element ends its layer's walk: deactivated instances' elements
// are kept after all others.
bool endsWalk(const CLayerElementBase* e) {
  if (e->type != LAYER_ELEMENT_INSTANCE) return false;
  const CInstance* i = static_cast<const CLayerInstanceElement*>(e)->instance;
  return i != nullptr && i->i_deactivated;
}

// The element after `e` as it stood before `e` was drawn; null when game
// code run meanwhile took that element off the layer (the walk of the layer
// ends there rather than follow a pooled record).
CLayerElementBase* stillNext(const CLayer* layer, CLayerElementBase* next) {
  return next != nullptr && next->layer == layer && next->id != -1 ? next : nullptr;
}

void drawElement(const ViewRect& view, CLayer* layer, CLayerElementBase* e) {
  switch (e->type) {
    case LAYER_ELEMENT_BACKGROUND:
      Layer_DrawBackgroundElement(view, layer, static_cast<CLayerBackgroundElement*>(e));
      break;
    case LAYER_ELEMENT_INSTANCE:
      Layer_DrawInstanceElement(view, layer, static_cast<CLayerInstanceElement*>(e));
      break;
    case LAYER_ELEMENT_OLD_TILES:
      Layer_DrawOldTilesElement(view, layer, static_cast<CLayerOldTilemapElement*>(e));
      break;
    case LAYER_ELEMENT_SPRITE:
      drawSpriteElement(layer, static_cast<CLayerSpriteElement*>(e));
      break;
    case LAYER_ELEMENT_TILEMAP:
      Tilemap_Draw(view, layer, static_cast<CLayerTilemapElement*>(e), 0, 0, 0);
      break;
    case LAYER_ELEMENT_PARTICLES:
      ParticleSystem_DrawLayerElement(static_cast<CLayerParticleElement*>(e)->systemIndex);
      break;
    case LAYER_ELEMENT_TILE:
      Layer_DrawTileElement(view, layer, static_cast<CLayerTileElement*>(e));
      break;
    default:
      break;
  }
}

}  // namespace

TileDrawInfo Tileset_GetDrawInfo(const CBackground* b) {
  TileDrawInfo d;
  if (b == nullptr) return d;
  const BackgroundTiles& t = b->GetTiles();
  const TPageEntry* page = b->GetPageEntry();
  if (page == nullptr) {
    const TextureEntry* e = GR_Texture_Entry(b->GetTexture());
    if (e == nullptr || e->texture == nullptr) return d;
    d.texture = e->texture;
    d.tileU = float(t.tileWidth) * e->texelWidth;
    d.tileV = float(t.tileHeight) * e->texelHeight;
    d.borderU = float(t.borderX) * e->texelWidth;
    d.borderV = float(t.borderY) * e->texelHeight;
    d.stepU = 2 * d.borderU + d.tileU;
    d.stepV = 2 * d.borderV + d.tileV;
    d.untrimmed = true;
    return d;
  }
  const TextureEntry* e = GR_Texture_Entry(page->texture);
  // A frame of no bounding size would give infinite source scales.
  if (e == nullptr || e->texture == nullptr || page->boundingWidth <= 0 || page->boundingHeight <= 0) return d;
  d.texture = e->texture;
  d.sx = float(page->sourceWidth) / float(page->boundingWidth);
  d.sy = float(page->sourceHeight) / float(page->boundingHeight);
  if (page->targetX != 0 || page->targetY != 0 || page->targetWidth != page->boundingWidth ||
      page->targetHeight != page->boundingHeight) {
    return d;  // trimmed: the general path
  }
  d.tileU = float(t.tileWidth) * e->texelWidth * d.sx;
  d.tileV = float(t.tileHeight) * e->texelHeight * d.sy;
  d.borderU = float(page->sourceX) * e->texelWidth + float(t.borderX) * e->texelWidth * d.sx;
  d.borderV = float(page->sourceY) * e->texelHeight + float(t.borderY) * e->texelHeight * d.sy;
  d.stepU = 2 * float(t.borderX) * e->texelWidth * d.sx + d.tileU;
  d.stepV = 2 * float(t.borderY) * e->texelHeight * d.sy + d.tileV;
  d.untrimmed = true;
  return d;
}

void Tilemap_Draw(const ViewRect& view, const CLayer* layer, const CLayerTilemapElement* m, float x, float y,
                  float depth) {
  if (m == nullptr || m->cells == nullptr || m->width <= 0 || m->height <= 0) return;
  CBackground* b = Background_Data(m->tileSet);
  TileDrawInfo d;
  if (!drawableTileSet(b, &d)) return;
  const BackgroundTiles& t = b->GetTiles();
  if (t.tileWidth <= 0 || t.tileHeight <= 0) return;
  float x0 = x, y0 = y, z = depth;
  if (layer != nullptr) {
    x0 = m->x + layer->offsetX;
    y0 = m->y + layer->offsetY;
    z = GR_3D_GetDepth();
  }
  const uint32_t mask = m->mask & g_LayerTileMask;
  if (d.untrimmed) {
    drawMapBatched(view, m, t, d, mask, x0, y0, z);
  } else {
    drawMapGeneral(b, m, d, mask, x0, y0);
  }
}

void Tilemap_DrawTile(const ViewRect& view, int32_t tileSetIndex, uint32_t word, int32_t frame, float x, float y,
                      float depth) {
  (void)view;  // a single tile is not culled
  CBackground* b = Background_Data(tileSetIndex);
  TileDrawInfo d;
  if (!drawableTileSet(b, &d)) return;
  const BackgroundTiles& t = b->GetTiles();
  word &= g_LayerTileMask;
  const int32_t image = imageTile(t, TileData_Index(word), wrapFrame(frame, t.framesPerTile));
  if (image == 0) return;
  if (!d.untrimmed) return drawTileGeneral(b, d, image, word, x, y);
  auto* v = static_cast<Vertex_TexColourPos*>(AllocVerts(PR_TRIANGLELIST, d.texture, VF_TEX_COLOUR_POS, 6));
  if (v == nullptr) return;
  writeTile(v, d, t.columns, image, word, x, y, x + float(t.tileWidth), y + float(t.tileHeight), depth);
}

void Layer_DrawBackgroundElement(const ViewRect& view, const CLayer* layer, const CLayerBackgroundElement* element) {
  const LayerBackgroundSettings* s = element->settings;
  if (s == nullptr || !s->visible) return;
  if (!Sprite_Exists(s->sprite)) return fillTarget(s->blend, s->alpha);
  CSprite* sprite = Sprite_Data(s->sprite);
  float scaleX = s->scaleX, scaleY = s->scaleY;
  if (s->stretch && g_RunRoom != nullptr) {
    scaleX = float(g_RunRoom->width) / float(sprite->width);
    scaleY = float(g_RunRoom->height) / float(sprite->height);
  }
  // Backgrounds tile from the layer's offset: the sprite's origin is out of
  // the sum for the call.
  const int32_t ox = sprite->originX, oy = sprite->originY;
  sprite->originX = sprite->originY = 0;
  sprite->DrawTiled(Double_ToInt32Indefinite(double(s->imageIndex)), layer->offsetX, layer->offsetY, scaleX, scaleY,
                    s->tileX, s->tileY, float(view.left), float(view.top), float(view.right - view.left),
                    float(view.bottom - view.top), int32_t(s->blend), s->alpha);
  sprite->originX = ox;
  sprite->originY = oy;
}

void Layer_DrawInstanceElement(const ViewRect& view, const CLayer* layer, const CLayerInstanceElement* element) {
  (void)view, (void)layer;
  CInstance* i = element->instance;
  if (i == nullptr || !Instance_IsDrawable(i) || i->i_object == nullptr) return;
  Room_DrawInstance(i);
}

void Layer_DrawOldTilesElement(const ViewRect& view, const CLayer* layer, const CLayerOldTilemapElement* element) {
  for (const TileBatch* batch = element->firstBatch; batch != nullptr; batch = batch->next) {
    const int n = std::clamp(batch->count, 0, TILE_BATCH_SIZE);
    for (int k = 0; k < n; ++k) {
      const RoomTile& t = batch->tiles[k];
      drawTilePart(view, layer, t.visible, t.background, t.x, t.y, t.left, t.top, t.width, t.height, t.scaleX,
                   t.scaleY, t.blend, t.alpha);
    }
  }
}

void Layer_DrawTileElement(const ViewRect& view, const CLayer* layer, const CLayerTileElement* e) {
  drawTilePart(view, layer, e->visible, e->sprite, e->x, e->y, e->left, e->top, e->width, e->height, e->scaleX,
               e->scaleY, e->blend, e->alpha);
}

void Layer_RunScript(int32_t layerId, int32_t script, int type, int number) {
  if (script == -1) return;
  CInstance* self = g_ScriptObjectMode ? Object_Instance(g_pGlobal) : g_LayerDummyInstance;
  if (self == nullptr) return;
  const EventContext saved = g_EventContext;
  g_EventContext.objectIndex = layerId;
  g_EventContext.eventType = type;
  g_EventContext.eventNumber = number;
  RValue result;
  RValue_SetReal(&result, 0.0);
  Script_Run(script, self, self, 0, &result, nullptr);
  RValue_Free(&result);
  g_EventContext.objectIndex = saved.objectIndex;
  g_EventContext.eventType = saved.eventType;
  g_EventContext.eventNumber = saved.eventNumber;
}

void Room_DrawLayers(CRoom* room, const ViewRect& view) {
  if (room == nullptr) return;
  // The list is kept by depth ascending: drawing order walks it back.
  for (CLayer* layer = room->lastLayer; layer != nullptr;) {
    CLayer* nextLayer = layer->prev;
    if (layer->visible) {
      GR_3D_SetDepth(g_LayerForceDrawDepth ? float(g_LayerForcedDepth) : float(layer->depth));
      setShader(layer);
      Layer_RunScript(layer->id, layer->beginScript, EVENT_DRAW, DRAW_EVENT_DRAW);
      for (CLayerElementBase* e = layer->firstElement; e != nullptr && !endsWalk(e);) {
        CLayerElementBase* next = e->next;
        drawElement(view, layer, e);
        e = stillNext(layer, next);
      }
      Layer_RunScript(layer->id, layer->endScript, EVENT_DRAW, DRAW_EVENT_DRAW);
      resetShader(layer);
    }
    layer = nextLayer;
  }
  FlushBatch();
}

bool Room_RunLayerDrawEvent(CRoom* room, int type, int number, void (*beforeFirst)(void*), void* context) {
  if (room == nullptr) return false;
  bool ran = false;
  // The list is kept by depth ascending: drawing order walks it back.
  for (CLayer* layer = room->lastLayer; layer != nullptr;) {
    CLayer* nextLayer = layer->prev;
    if (layer->visible) {
      setShader(layer);
      Layer_RunScript(layer->id, layer->beginScript, type, number);
      for (CLayerElementBase* e = layer->firstElement; e != nullptr && !endsWalk(e);) {
        CLayerElementBase* next = e->next;
        if (e->type == LAYER_ELEMENT_INSTANCE) {
          CInstance* i = static_cast<CLayerInstanceElement*>(e)->instance;
          if (i != nullptr && Instance_IsDrawable(i) && i->i_object != nullptr &&
              i->i_object->FindEventCode(type, number)) {
            if (!ran && beforeFirst != nullptr) beforeFirst(context);
            ran = true;
            Instance_PerformEvent(i, i, type, number);
          }
        }
        e = stillNext(layer, next);
      }
      Layer_RunScript(layer->id, layer->endScript, type, number);
      resetShader(layer);
    }
    layer = nextLayer;
  }
  return ran;
}
