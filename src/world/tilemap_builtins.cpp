// The tile-element, tilemap and tile-word built-ins (layer_tile_*,
// layer_tilemap_*, tilemap_*, tile_*) and direct tile drawing (draw_tile,
// draw_tilemap). Tile sets are read through Tilemap_FindTileSet.
//
// Kept as games know them: tilemap_set_width and tilemap_set_height are
// registered with one argument but need two; stored words are never masked.
// Mended: a tilemap size from game code that is negative or too large is
// refused with a console line instead of allocating garbage.
#include <cmath>
#include <cstdio>

#include "base/convert.h"
#include "base/mem_alloc.h"
#include "vm/arg_readers.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"
#include "world/instance.h"
#include "world/layer_builtins_internal.h"
#include "world/tilemap.h"
#include "world/views.h"

using namespace layer_builtins;

namespace {

// The room is asked for on every call and not kept, so a change of target room takes effect at the
// next built-in.
CRoom* target() { return Layer_GetTargetRoom(); }

// The format must take one %s and then at most two %lld. The numbers are cast to long long to
// match %lld, since int64_t is a plain long on some platforms. A format without numbers leaves
// them unread, which printf allows. Text beyond 159 characters is cut.
void sayf(const char* format, const char* fn, int64_t a = 0, int64_t b = 0) {
  char text[160];
  std::snprintf(text, sizeof text, format, fn, static_cast<long long>(a), static_cast<long long>(b));
  Say(text);
}

// Drawing takes the depth of the calling instance, or 0 when there is none.
float depthOf(const CInstance* self) { return self != nullptr ? self->i_depth : 0.0f; }

// ---- Tile elements ----

CLayerTileElement* tileArg(const RValue* a) { return ElementOf<CLayerTileElement>(target(), a, 0, LAYER_ELEMENT_TILE); }

// The value passes through a float, is cut to a whole number and is then wrapped to 32 bits, so -1
// becomes 0xFFFFFFFF. A float is exact for whole numbers up to 16777216, which covers every 24-bit
// colour; above that, 16777217 becomes 16777216.
uint32_t readTileBlend(const RValue* a, int n) {
  return uint32_t(Double_ToInt32Wrapped(std::trunc(double(Arg_GetFloat(a, n)))));
}
// Any value but 0 counts as true, so 0.25 and -1 both make a tile visible. The mirror, flip and
// rotate setters further down use a different rule, above 0.5.
bool readNonZero(const RValue* a, int n) { return Arg_GetFloat(a, n) != 0; }

// Here read is the name of a function called as read(a, 1), so a reader for a new field must take
// the arguments and a position. Begin is given the default result, the expected count and the name
// for its message; when it returns false the handler must stop. A missing tile leaves everything
// unchanged.
#define TILE_SETTER(fn, name, field, read)                          \
  void fn(RValue* r, CInstance*, CInstance*, int argc, RValue* a) { \
    if (!Begin(r, -1, argc, 2, name)) return;                       \
    if (auto* t = tileArg(a)) t->field = read(a, 1);                \
  }
// The default is set after the count was accepted, so a missing tile gives def and not the -1
// handed to Begin. That is why a missing tile has a scale of 1, a position of 0 and a sprite of
// -1. The out expression is written in terms of t and runs only for a tile that was found.
#define TILE_GETTER(fn, name, def, out)                             \
  void fn(RValue* r, CInstance*, CInstance*, int argc, RValue* a) { \
    if (!Begin(r, -1, argc, 1, name)) return;                       \
    RValue_SetReal(r, def);                                         \
    if (auto* t = tileArg(a)) RValue_SetReal(r, out);               \
  }

TILE_SETTER(F_TileChange, "layer_tile_change", sprite, Arg_GetInt32)
TILE_SETTER(F_TileX, "layer_tile_x", x, Arg_GetFloat)
TILE_SETTER(F_TileY, "layer_tile_y", y, Arg_GetFloat)
TILE_SETTER(F_TileXScale, "layer_tile_xscale", scaleX, Arg_GetFloat)
TILE_SETTER(F_TileYScale, "layer_tile_yscale", scaleY, Arg_GetFloat)
TILE_SETTER(F_TileAlpha, "layer_tile_alpha", alpha, Arg_GetFloat)
TILE_SETTER(F_TileBlend, "layer_tile_blend", blend, readTileBlend)
TILE_SETTER(F_TileVisible, "layer_tile_visible", visible, readNonZero)
TILE_GETTER(F_TileGetSprite, "layer_tile_get_sprite", -1, t->sprite)
TILE_GETTER(F_TileGetX, "layer_tile_get_x", 0, t->x)
TILE_GETTER(F_TileGetY, "layer_tile_get_y", 0, t->y)
TILE_GETTER(F_TileGetXScale, "layer_tile_get_xscale", 1, t->scaleX)
TILE_GETTER(F_TileGetYScale, "layer_tile_get_yscale", 1, t->scaleY)
TILE_GETTER(F_TileGetBlend, "layer_tile_get_blend", 0, int32_t(t->blend))
TILE_GETTER(F_TileGetAlpha, "layer_tile_get_alpha", 0, t->alpha)
TILE_GETTER(F_TileGetVisible, "layer_tile_get_visible", 0, t->visible ? 1 : 0)

void F_TileExists(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  // Two counts are valid here, so the test is made by hand and passed on with its own message.
  if (!BeginText(r, 0, argc == 1 || argc == 2, "layer_tile_exists() - takes one or two parameters")) return;
  CRoom* room = target();
  bool found;
  // One argument looks for the element id in the whole room; two arguments ask for a tile element
  // on the given layer.
  if (argc == 1) found = Layer_FindElement(room, Arg_GetInt32(a, 0), nullptr) != nullptr;
  else found = ElementOnLayerIs(LayerArg(room, a, 0), Arg_GetInt32(a, 1), LAYER_ELEMENT_TILE);
  if (found) RValue_SetReal(r, 1);
}

void F_TileCreate(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  if (!Begin(r, -1, argc, 8, "layer_tile_create")) return;
  CRoom* room = target();
  CLayer* l = LayerArg(room, a, 0);
  // The layer is checked before the element is made, so this return has nothing to free.
  if (l == nullptr) {
    Say("layer_tile_create() - could not find specified layer in current room\n");
    return;
  }
  // The cast holds only because the type constant asked for is the one that belongs to
  // CLayerTileElement; change both together.
  auto* t = static_cast<CLayerTileElement*>(Layer_NewElement(LAYER_ELEMENT_TILE));
  t->x = Arg_GetFloat(a, 1);
  t->y = Arg_GetFloat(a, 2);
  t->sprite = Arg_GetInt32(a, 3);
  t->left = Arg_GetInt32(a, 4);
  t->top = Arg_GetInt32(a, 5);
  t->width = Arg_GetInt32(a, 6);
  t->height = Arg_GetInt32(a, 7);
  // The fields are filled before AddCreated receives the element, and its return value becomes the
  // result of the call.
  RValue_SetReal(r, AddCreated(room, l, t));
}

void F_TileDestroy(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  if (Begin(r, -1, argc, 1, "layer_tile_destroy")) DestroyElement(target(), Arg_GetInt32(a, 0));
}

void F_TileRegion(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  if (!Begin(r, -1, argc, 5, "layer_tile_region")) return;
  if (auto* t = tileArg(a)) {
    t->left = Arg_GetInt32(a, 1);
    t->top = Arg_GetInt32(a, 2);
    t->width = Arg_GetInt32(a, 3);
    t->height = Arg_GetInt32(a, 4);
  }
}

void F_TileGetRegion(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  if (!Begin(r, -1, argc, 1, "layer_tile_get_region")) return;
  const CLayerTileElement* t = tileArg(a);
  if (t == nullptr) return;
  // The result is turned into an array only after the tile was found, so a missing tile does not
  // give an array of stale numbers.
  SetArray(r);
  // The order is that of the arguments of layer_tile_region, so the four values can be handed back
  // to it as they are.
  const int32_t values[] = {t->left, t->top, t->width, t->height};
  for (int32_t i = 0; i < 4; ++i) Append(r, i, values[i]);
}

// ---- Tilemap elements ----

CLayerTilemapElement* tilemapArg(const RValue* a, CLayer** layer = nullptr) {
  // The layer is handed out only to callers that ask for it, such as the pixel functions, which
  // need its offsets.
  return ElementOf<CLayerTilemapElement>(target(), a, 0, LAYER_ELEMENT_TILEMAP, layer);
}

void F_TilemapGetId(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  if (!Begin(r, -1, argc, 1, "layer_tilemap_get_id")) return;
  CLayer* l = LayerArg(target(), a, 0);
  if (l == nullptr) {
    Say("layer_tilemap_get_id() - specified tilemap not found\n");
    return;
  }
  // The tilemap is looked up by the layer's own name, so only an element that carries the same
  // name as its layer is found. An element of that name but of another type leaves the result as
  // it was.
  CLayerElementBase* e = Layer_FindElementByName(l, l->name);
  if (e != nullptr && e->type == LAYER_ELEMENT_TILEMAP) RValue_SetReal(r, e->id);
}

void F_TilemapExists(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  if (!Begin(r, 0, argc, 2, "layer_tilemap_exists")) return;
  CLayer* l = LayerArg(target(), a, 0);
  // A missing layer gets a console line, while a missing element on an existing layer is simply
  // answered with the default 0.
  if (l == nullptr) Say("layer_tilemap_exists() - specified tilemap not found\n");
  else if (ElementOnLayerIs(l, Arg_GetInt32(a, 1), LAYER_ELEMENT_TILEMAP)) RValue_SetReal(r, 1);
}

void F_TilemapCreate(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  if (!Begin(r, -1, argc, 6, "layer_tilemap_create")) return;
  CRoom* room = target();
  CLayer* l = LayerArg(room, a, 0);
  if (l == nullptr) {
    Say("layer_tilemap_create() - could not find specified layer in current room\n");
    return;
  }
  const int32_t width = Arg_GetInt32(a, 4);
  const int32_t height = Arg_GetInt32(a, 5);
  // The size is tested before the element exists, so a refusal leaves nothing behind. A grid of
  // 4096 x 4096 cells takes exactly 64 MiB and is allowed; one more row is refused.
  if (!Tilemap_SizeAllowed(width, height)) {
    sayf("%s() - refused tilemap size %lld x %lld\n", "layer_tilemap_create", width, height);
    return;
  }
  auto* m = static_cast<CLayerTilemapElement*>(Layer_NewElement(LAYER_ELEMENT_TILEMAP));
  m->x = Arg_GetFloat(a, 1);
  m->y = Arg_GetFloat(a, 2);
  m->tileSet = Arg_GetInt32(a, 3);
  m->width = width;
  m->height = height;
  // The size test above keeps this product within 64 MiB, so the 32-bit multiplication cannot
  // wrap.
  m->cells = static_cast<uint32_t*>(QB_ALLOC(uint32_t(width) * uint32_t(height) * 4u));
  RValue_SetReal(r, AddCreated(room, l, m));
}

void F_TilemapDestroy(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  if (Begin(r, -1, argc, 1, "layer_tilemap_destroy")) DestroyElement(target(), Arg_GetInt32(a, 0));
}

// Works like the tile setter above, but on a tilemap. The new value is stored without a further
// check.
#define TILEMAP_SETTER(fn, name, field, read)                       \
  void fn(RValue* r, CInstance*, CInstance*, int argc, RValue* a) { \
    if (!Begin(r, -1, argc, 2, name)) return;                       \
    if (auto* m = tilemapArg(a)) m->field = read(a, 1);             \
  }
// Unlike the tile getter this one has no default of its own: a missing tilemap leaves the result
// that Begin was given, -1.
#define TILEMAP_GETTER(fn, name, out)                               \
  void fn(RValue* r, CInstance*, CInstance*, int argc, RValue* a) { \
    if (!Begin(r, -1, argc, 1, name)) return;                       \
    if (auto* m = tilemapArg(a)) RValue_SetReal(r, out);            \
  }

// The tile set index is stored without being looked up, and words already in the grid are not
// tested against the new set. A tile set that does not exist shows up later, in the functions that
// look it up. The mask getter converts to double, so a mask of 0xFFFFFFFF reads as 4294967295 and
// not as -1.
TILEMAP_SETTER(F_TilemapTileset, "tilemap_tileset", tileSet, Arg_GetInt32)
TILEMAP_SETTER(F_TilemapX, "tilemap_x", x, Arg_GetFloat)
TILEMAP_SETTER(F_TilemapY, "tilemap_y", y, Arg_GetFloat)
TILEMAP_GETTER(F_TilemapGetTileset, "tilemap_get_tileset", m->tileSet)
TILEMAP_GETTER(F_TilemapGetWidth, "tilemap_get_width", m->width)
TILEMAP_GETTER(F_TilemapGetHeight, "tilemap_get_height", m->height)
TILEMAP_GETTER(F_TilemapGetX, "tilemap_get_x", m->x)
TILEMAP_GETTER(F_TilemapGetY, "tilemap_get_y", m->y)
TILEMAP_GETTER(F_TilemapGetMask, "tilemap_get_mask", double(m->mask))

void tileSize(RValue* r, int argc, RValue* a, const char* fn, bool height) {
  if (!Begin(r, -1, argc, 1, fn)) return;
  const CLayerTilemapElement* m = tilemapArg(a);
  if (m == nullptr) return;
  TileSetInfo t;
  // The tile size belongs to the tile set and not to the tilemap, so a tilemap whose set is
  // missing has no size to give and raises an error.
  if (!Tilemap_FindTileSet(m->tileSet, &t)) {
    char text[128];
    std::snprintf(text, sizeof text, "%s() - could not find tileset for this map", fn);
    Error_Show(text, false);
    return;
  }
  RValue_SetReal(r, height ? t.tileHeight : t.tileWidth);
}
void F_TilemapGetTileWidth(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  tileSize(r, argc, a, "tilemap_get_tile_width", false);
}
void F_TilemapGetTileHeight(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  tileSize(r, argc, a, "tilemap_get_tile_height", true);
}

void F_TilemapGetFrame(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  if (!Begin(r, -1, argc, 1, "tilemap_get_frame")) return;
  if (const CLayerTilemapElement* m = tilemapArg(a)) RValue_SetReal(r, m->animationFrame);
  else Say("tilemap_get_frame() - couldn't find specified tilemap\n");
}

void resize(RValue* r, int argc, RValue* a, const char* fn, bool height) {
  if (!Begin(r, -1, argc, 2, fn)) return;
  CLayerTilemapElement* m = tilemapArg(a);
  if (m == nullptr) return;
  const int32_t cells = Arg_GetInt32(a, 1);
  // Only one side changes and the other is taken from the grid as it is: on a 10 x 8 map
  // tilemap_set_width with 20 asks for 20 x 8.
  const int32_t w = height ? m->width : cells;
  const int32_t h = height ? cells : m->height;
  // A refusal leaves the grid and its cells as they were, and the console line names the size that
  // was asked for.
  if (!Tilemap_Resize(m, w, h)) sayf("%s() - refused tilemap size %lld x %lld\n", fn, w, h);
}
void F_TilemapSetWidth(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  resize(r, argc, a, "tilemap_set_width", false);
}
void F_TilemapSetHeight(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  resize(r, argc, a, "tilemap_set_height", true);
}

void F_TilemapSetMask(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  if (!Begin(r, -1, argc, 2, "tilemap_set_mask")) return;
  // The stored words stay as they are; the new mask counts from the next index test on.
  if (CLayerTilemapElement* m = tilemapArg(a)) m->mask = Arg_GetUInt32(a, 1);
  else Say("tilemap_set_mask() - couldn't find specified tilemap\n");
}

void F_TilemapSetGlobalMask(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  // This mask applies on top of each tilemap's own: Tilemap_IndexFits combines both, so a bit
  // cleared here is ignored for every tilemap.
  if (Begin(r, -1, argc, 1, "tilemap_set_global_mask")) g_LayerTileMask = Arg_GetUInt32(a, 0);
}
void F_TilemapGetGlobalMask(RValue* r, CInstance*, CInstance*, int, RValue*) { SetSigned(r, g_LayerTileMask); }

// The tilemap of a cell or pixel function with its layer, or null after the
// console line naming `fn`; also null (after the error) when its cells are
// missing. withLayer: an element without a layer counts as missing.
CLayerTilemapElement* findCells(const RValue* a, const char* fn, bool withLayer, CLayer** layer) {
  CLayerTilemapElement* m = tilemapArg(a, layer);
  // The caller's layer pointer is read here, so a caller that passes withLayer must supply one and
  // should set it to null first.
  if (m == nullptr || (withLayer && *layer == nullptr)) {
    sayf("%s() - couldn't find specified tilemap\n", fn);
    return nullptr;
  }
  if (m->cells == nullptr) {
    char text[128];
    std::snprintf(text, sizeof text, "%s() - tilemap element corrupted", fn);
    Error_Show(text, false);
    return nullptr;
  }
  return m;
}

// Cells lie row after row: at width 10, cell (3, 2) is index 2 * 10 + 3 = 23. The reference serves
// reading and writing alike. Nothing is checked here, so the position must first pass inGrid or be
// clamped.
uint32_t& cellAt(CLayerTilemapElement* m, int32_t x, int32_t y) { return m->cells[size_t(y) * m->width + x]; }
bool inGrid(const CLayerTilemapElement* m, int32_t x, int32_t y) {
  return x >= 0 && y >= 0 && x < m->width && y < m->height;
}

void F_TilemapGet(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  if (!Begin(r, -1, argc, 3, "tilemap_get")) return;
  CLayer* layer = nullptr;
  CLayerTilemapElement* m = findCells(a, "tilemap_get", false, &layer);
  if (m == nullptr) return;
  const int32_t x = Arg_GetInt32(a, 1), y = Arg_GetInt32(a, 2);
  // The word is given whole, with its mirror, flip and rotate bits. A cell outside the grid leaves
  // the default result and prints nothing.
  if (inGrid(m, x, y)) SetUnsigned(r, cellAt(m, x, y));
}

void F_TilemapSet(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  // False is set first, so that every early return below reports failure; only a stored word turns
  // it into true.
  SetBool(r, false);
  if (argc != 4) {
    Error_Show("tilemap_set() - wrong number of arguments\n", false);
    return;
  }
  CLayerTilemapElement* m = tilemapArg(a);
  if (m == nullptr) {
    Say("tilemap_set() - couldn't find specified tilemap\n");
    return;
  }
  // Missing cells are treated as an empty map with a console line here, while findCells raises an
  // error for them.
  if (m->cells == nullptr) {
    Say("tilemap_set() - tilemap is 0 by 0, not setting anything\n");
    return;
  }
  // The word comes before the position in the arguments, so x and y are at 2 and 3 and not at 1
  // and 2 as in tilemap_get.
  const auto word = uint32_t(Arg_GetInt32(a, 1));
  const int32_t x = Arg_GetInt32(a, 2), y = Arg_GetInt32(a, 3);
  if (!inGrid(m, x, y)) return;
  TileSetInfo t;
  // Without a tile set there is no tile count to compare with, and the word is stored as given.
  // With 20 tiles, index 19 passes and 20 is refused; the mirror, flip and rotate bits play no
  // part in the test.
  if (Tilemap_FindTileSet(m->tileSet, &t) && !Tilemap_IndexFits(word, m->mask, t.tileCount)) {
    Say("tilemap_set() - tile index outside tile set size\n");
    return;
  }
  cellAt(m, x, y) = word;
  SetBool(r, true);
}

// The cell under pixel (x, y) of a pixel function: false when the tilemap,
// its cells or its tile set are missing (reported) or the pixel is outside.
struct PixelCell {
  // Null when the tilemap, its cells or its tile set are missing. For a pixel outside the map it
  // stays set, so callers must go by the result of pixelCell and not by this pointer.
  CLayerTilemapElement* map = nullptr;
  TileSetInfo tileSet;
  int32_t x = 0, y = 0;  // not clamped
};
// xArg is the position of the pixel's x, and y follows it: 1 for the readers, 2 for
// tilemap_set_at_pixel, whose argument 1 is the word. The error text is passed in whole because
// its ending differs between callers.
bool pixelCell(const RValue* a, int xArg, const char* fn, const char* tileSetText, PixelCell* out) {
  CLayer* layer = nullptr;
  out->map = findCells(a, fn, true, &layer);
  if (out->map == nullptr) return false;
  if (!Tilemap_FindTileSet(out->map->tileSet, &out->tileSet)) {
    Error_Show(tileSetText, false);
    out->map = nullptr;
    return false;
  }
  // The pixel is compared with the tilemap's position plus its layer's offset, which is why
  // findCells was told to insist on a layer.
  return Tilemap_PixelToCell(out->map, layer, out->tileSet.tileWidth, out->tileSet.tileHeight,
                             Arg_GetFloat(a, xArg), Arg_GetFloat(a, xArg + 1), &out->x, &out->y);
}
// Rounding in Tilemap_PixelToCell can name the cell just past the edge: column 10 of a map 10 wide
// becomes 9 here. This keeps the access inside the grid, so the two functions that touch the cell
// under a pixel must go through it.
uint32_t& clampedCell(PixelCell& p) {
  const int32_t x = p.x < 0 ? 0 : (p.x >= p.map->width ? p.map->width - 1 : p.x);
  const int32_t y = p.y < 0 ? 0 : (p.y >= p.map->height ? p.map->height - 1 : p.y);
  return cellAt(p.map, x, y);
}

void F_TilemapGetAtPixel(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  if (!Begin(r, -1, argc, 3, "tilemap_get_at_pixel")) return;
  PixelCell p;
  // The word is read only when pixelCell succeeds; a pixel outside the map leaves the default
  // result.
  if (pixelCell(a, 1, "tilemap_get_at_pixel", "tilemap_get_at_pixel() - could not find tileset for this map", &p))
    SetUnsigned(r, clampedCell(p));
}

void F_TilemapSetAtPixel(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  SetBool(r, false);
  if (argc != 4) {
    Error_Show("tilemap_set_at_pixel() - wrong number of arguments", false);
    return;
  }
  PixelCell p;
  if (!pixelCell(a, 2, "tilemap_set_at_pixel", "tilemap_set_at_pixel() - could not find tileset for this map\n", &p))
    return;
  const auto word = uint32_t(Arg_GetInt32(a, 1));
  // The test is unconditional here, unlike in tilemap_set, because pixelCell succeeds only when
  // the tile set was found.
  if (!Tilemap_IndexFits(word, p.map->mask, p.tileSet.tileCount)) {
    Say("tilemap_set_at_pixel() - tile index outside tile set count\n");
    return;
  }
  clampedCell(p) = word;
  SetBool(r, true);
}

// Shared by the column and the row query; row picks which of the two is returned.
void cellAtPixel(RValue* r, int argc, RValue* a, const char* fn, bool row) {
  if (!Begin(r, -1, argc, 3, fn)) return;
  char tileSetText[128];
  std::snprintf(tileSetText, sizeof tileSetText, "%s() - could not find tileset for this map", fn);
  PixelCell p;
  // The cell is given unclamped, so at the far edge it can differ by one from the cell that
  // tilemap_get_at_pixel reads.
  if (pixelCell(a, 1, fn, tileSetText, &p)) RValue_SetReal(r, row ? p.y : p.x);
}
void F_TilemapCellXAtPixel(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  cellAtPixel(r, argc, a, "tilemap_get_cell_x_at_pixel", false);
}
void F_TilemapCellYAtPixel(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  cellAtPixel(r, argc, a, "tilemap_get_cell_y_at_pixel", true);
}

void F_TilemapClear(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  if (!Begin(r, -1, argc, 2, "tilemap_clear")) return;
  CLayer* layer = nullptr;
  CLayerTilemapElement* m = tilemapArg(a, &layer);
  // This uses tilemapArg and not findCells, so a missing tilemap or layer ends the call without a
  // console line.
  if (m == nullptr || layer == nullptr) return;
  if (m->cells == nullptr) {
    Error_Show("tilemap_clear() - tilemap element corrupted", false);
    return;
  }
  const auto word = uint32_t(Arg_GetInt32(a, 1));
  // The sides are widened before they are multiplied, so the count is not limited to 32-bit int
  // arithmetic.
  const size_t n = size_t(m->width) * size_t(m->height);
  // Every cell receives the whole word, flag bits included, and the tile set is not consulted.
  for (size_t i = 0; i < n; ++i) m->cells[i] = word;
}

void F_DrawTilemap(RValue* r, CInstance* self, CInstance*, int argc, RValue* a) {
  if (!Begin(r, -1, argc, 3, "draw_tilemap")) return;
  CLayer* layer = nullptr;
  // The layer is fetched only because findCells writes to it; with withLayer false a tilemap that
  // has no layer can still be drawn.
  CLayerTilemapElement* m = findCells(a, "draw_tilemap", false, &layer);
  if (m == nullptr) return;
  // The position comes from the arguments, not from the tilemap's own x and y, and the depth from
  // the calling instance.
  if (g_TilemapServices.drawTilemap != nullptr)
    g_TilemapServices.drawTilemap(g_CurrentViewRect, m, Arg_GetFloat(a, 1), Arg_GetFloat(a, 2), depthOf(self));
}

// ---- Tile words ----

uint32_t word0(const RValue* a) { return uint32_t(Arg_GetInt32(a, 0)); }

// These work on a number passed by value and touch no tilemap. The out expression is written in
// terms of w. tile_set_empty is built with it too, since it also turns one word into another; game
// code must store the result with tilemap_set to change a cell.
#define WORD_QUERY(fn, name, out)                                   \
  void fn(RValue* r, CInstance*, CInstance*, int argc, RValue* a) { \
    if (!Begin(r, -1, argc, 1, name)) return;                       \
    const uint32_t w = word0(a);                                    \
    SetSigned(r, out);                                              \
  }
// The flag is on above 0.5, so 1 sets the bit and 0.5 clears it. Setting mirror, bit 28, on word 5
// gives 5 + 268435456 = 268435461. The changed word is returned and nothing is stored.
#define WORD_FLAG(fn, name, bit)                                                   \
  void fn(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {                \
    if (!Begin(r, -1, argc, 2, name)) return;                                      \
    SetSigned(r, TileData_SetBit(word0(a), bit, Arg_GetFloat(a, 1) > 0.5f));       \
  }

// The getters' wrong-count texts name them tilemap_tile_get_*.
WORD_QUERY(F_TileGetIndex, "tilemap_tile_get_index", TileData_Index(w))
WORD_QUERY(F_TileGetEmpty, "tilemap_tile_get_empty", TileData_Empty(w) ? 1u : 0u)
WORD_QUERY(F_TileGetMirror, "tilemap_tile_get_mirror", TileData_Bit(w, TILE_BIT_MIRROR) ? 1u : 0u)
WORD_QUERY(F_TileGetFlip, "tilemap_tile_get_flip", TileData_Bit(w, TILE_BIT_FLIP) ? 1u : 0u)
WORD_QUERY(F_TileGetRotate, "tilemap_tile_get_rotate", TileData_Bit(w, TILE_BIT_ROTATE) ? 1u : 0u)
WORD_QUERY(F_TileSetEmpty, "tile_set_empty", TileData_SetEmpty(w))
WORD_FLAG(F_TileSetMirror, "tile_set_mirror", TILE_BIT_MIRROR)
WORD_FLAG(F_TileSetFlip, "tile_set_flip", TILE_BIT_FLIP)
WORD_FLAG(F_TileSetRotate, "tile_set_rotate", TILE_BIT_ROTATE)

void F_TileSetIndex(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  if (!Begin(r, -1, argc, 2, "tile_set_index")) return;
  // The flags of the old word are kept and its index is replaced: 0x10000005 with index 3 gives
  // 0x10000003.
  SetSigned(r, TileData_SetIndex(word0(a), uint32_t(Arg_GetInt32(a, 1))));
}

void F_DrawTile(RValue* r, CInstance* self, CInstance*, int argc, RValue* a) {
  if (!Begin(r, -1, argc, 5, "draw_tile")) return;
  const int32_t tileSet = Arg_GetInt32(a, 0);
  TileSetInfo t;
  // Argument 0 is a tile set index and not a tilemap, so no element is looked up in a room.
  if (!Tilemap_FindTileSet(tileSet, &t)) {
    Say("draw_tile() - couldn't find specified tilemap\n");
    return;
  }
  const uint32_t word = uint32_t(Arg_GetInt32(a, 1));
  // A negative tile count is taken as 0, because converted to unsigned it would become a huge
  // limit that lets indices through. No mask applies here, and unlike in Tilemap_IndexFits index 0
  // needs a set with at least one tile.
  if (TileData_Index(word) >= uint32_t(t.tileCount < 0 ? 0 : t.tileCount)) {
    Say("draw_tile() - tile index outside tile set count\n");
    return;
  }
  // Without a drawing service the call ends quietly, after the checks above have had their say.
  if (g_TilemapServices.drawTile != nullptr)
    g_TilemapServices.drawTile(g_CurrentViewRect, tileSet, word, Arg_GetInt32(a, 2), Arg_GetFloat(a, 3),
                               Arg_GetFloat(a, 4), depthOf(self));
}

}  // namespace

namespace layer_builtins {

// The strings are the names game code calls, and the number is the argument count registered for
// each. Most handlers compare argc with their own expected count as well, so a changed signature
// must be updated in both places. layer_tile_exists is registered with 2, though its handler also
// accepts one argument.
void RegisterTileRows() {
  Function_Add("layer_tile_exists", F_TileExists, 2);
  Function_Add("layer_tile_create", F_TileCreate, 8);
  Function_Add("layer_tile_destroy", F_TileDestroy, 1);
  Function_Add("layer_tile_change", F_TileChange, 2);
  Function_Add("layer_tile_x", F_TileX, 2);
  Function_Add("layer_tile_y", F_TileY, 2);
  Function_Add("layer_tile_xscale", F_TileXScale, 2);
  Function_Add("layer_tile_yscale", F_TileYScale, 2);
  Function_Add("layer_tile_alpha", F_TileAlpha, 2);
  Function_Add("layer_tile_blend", F_TileBlend, 2);
  Function_Add("layer_tile_visible", F_TileVisible, 2);
  Function_Add("layer_tile_region", F_TileRegion, 5);
  Function_Add("layer_tile_get_sprite", F_TileGetSprite, 1);
  Function_Add("layer_tile_get_x", F_TileGetX, 1);
  Function_Add("layer_tile_get_y", F_TileGetY, 1);
  Function_Add("layer_tile_get_xscale", F_TileGetXScale, 1);
  Function_Add("layer_tile_get_yscale", F_TileGetYScale, 1);
  Function_Add("layer_tile_get_blend", F_TileGetBlend, 1);
  Function_Add("layer_tile_get_alpha", F_TileGetAlpha, 1);
  Function_Add("layer_tile_get_visible", F_TileGetVisible, 1);
  Function_Add("layer_tile_get_region", F_TileGetRegion, 1);

  Function_Add("layer_tilemap_get_id", F_TilemapGetId, 1);
  Function_Add("layer_tilemap_exists", F_TilemapExists, 2);
  Function_Add("layer_tilemap_create", F_TilemapCreate, 6);
  Function_Add("layer_tilemap_destroy", F_TilemapDestroy, 1);
  Function_Add("tilemap_tileset", F_TilemapTileset, 2);
  Function_Add("tilemap_x", F_TilemapX, 2);
  Function_Add("tilemap_y", F_TilemapY, 2);
  Function_Add("tilemap_get_tileset", F_TilemapGetTileset, 1);
  Function_Add("tilemap_get_width", F_TilemapGetWidth, 1);
  Function_Add("tilemap_get_height", F_TilemapGetHeight, 1);
  Function_Add("tilemap_get_x", F_TilemapGetX, 1);
  Function_Add("tilemap_get_y", F_TilemapGetY, 1);
  Function_Add("tilemap_get_tile_width", F_TilemapGetTileWidth, 1);
  Function_Add("tilemap_get_tile_height", F_TilemapGetTileHeight, 1);
  Function_Add("tilemap_get_frame", F_TilemapGetFrame, 1);
  // Registered with one argument; the handlers require two.
  Function_Add("tilemap_set_width", F_TilemapSetWidth, 1);
  Function_Add("tilemap_set_height", F_TilemapSetHeight, 1);
  Function_Add("tilemap_set_mask", F_TilemapSetMask, 2);
  Function_Add("tilemap_get_mask", F_TilemapGetMask, 1);
  Function_Add("tilemap_set_global_mask", F_TilemapSetGlobalMask, 1);
  // The only row with no arguments; its handler looks neither at argc nor at the argument array.
  Function_Add("tilemap_get_global_mask", F_TilemapGetGlobalMask, 0);
  Function_Add("tilemap_get", F_TilemapGet, 3);
  Function_Add("tilemap_set", F_TilemapSet, 4);
  Function_Add("tilemap_get_at_pixel", F_TilemapGetAtPixel, 3);
  Function_Add("tilemap_set_at_pixel", F_TilemapSetAtPixel, 4);
  Function_Add("tilemap_get_cell_x_at_pixel", F_TilemapCellXAtPixel, 3);
  Function_Add("tilemap_get_cell_y_at_pixel", F_TilemapCellYAtPixel, 3);
  Function_Add("tilemap_clear", F_TilemapClear, 2);
  Function_Add("draw_tilemap", F_DrawTilemap, 3);

  // From here the handlers take a tile word as a number, whereas the layer_tile_* rows above take
  // an element id. Both groups share the F_Tile prefix, so check which kind a handler expects
  // before adding a row.
  Function_Add("tile_get_index", F_TileGetIndex, 1);
  Function_Add("tile_get_empty", F_TileGetEmpty, 1);
  Function_Add("tile_get_mirror", F_TileGetMirror, 1);
  Function_Add("tile_get_flip", F_TileGetFlip, 1);
  Function_Add("tile_get_rotate", F_TileGetRotate, 1);
  Function_Add("tile_set_index", F_TileSetIndex, 2);
  Function_Add("tile_set_empty", F_TileSetEmpty, 1);
  Function_Add("tile_set_mirror", F_TileSetMirror, 2);
  Function_Add("tile_set_flip", F_TileSetFlip, 2);
  Function_Add("tile_set_rotate", F_TileSetRotate, 2);
  Function_Add("draw_tile", F_DrawTile, 5);
}

}  // namespace layer_builtins
