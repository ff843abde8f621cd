/*
 * Connects the background store to the rest of the runner by filling tables of function pointers
 * for chunk loading, texture set-up, asset names, size lookups, room and tilemap drawing, and URL
 * loads. The wrappers resolve a background index with Background_Data at each call and keep no
 * CBackground pointer, so an index that resolves to null gives false, zero or no drawing. A URL
 * load leaves through startUrlLoad with its index and flags packed into the user-data word, and
 * comes back through urlLoaded, which unpacks them.
 */
#include "runner/background_wiring.h"

#include <cstdint>

#include "base/http_start.h"
#include "graphics/background.h"
#include "graphics/texture_builtins.h"
#include "runner/game_file.h"
#include "runner/game_header.h"
#include "runner/global_variables.h"
#include "runner/runner_services.h"
#include "services/async_requests.h"
#include "vm/constants.h"
#include "world/room.h"
#include "world/layer_draw.h"
#include "world/room_draw.h"
#include "world/tilemap.h"

namespace {

// The payload is passed as an offset from c.base along with the size of the whole base, not as a
// pointer of its own.
bool readBackgrounds(const GameChunk& c) {
  return Background_Load(c.base, c.baseSize, uint32_t(c.payload - c.base), c.length, g_GameHeader.layerFormat);
}

// A URL load's index and flag bits travel in the request's user-data word
// itself: nothing is allocated, so a request that is never made leaks nothing.
void* packRequest(int32_t index, int32_t flags) {
  // Index 5 with flags 3 packs to 43; urlLoaded gets back 43 >> 3 = 5 and 43 & 7 = 3. In a 64-bit
  // word all 32 index bits survive the shift, so -1 comes back as -1. Flag bits above the lowest
  // three are dropped.
  return reinterpret_cast<void*>((uintptr_t(uint32_t(index)) << 3) | uintptr_t(flags & 7));
}

int urlLoaded(HTTP_REQ_CONTEXT* record, void* userData, int32_t* mapId) {
  const auto word = reinterpret_cast<uintptr_t>(userData);
  return Background_URLLoaded(record->url, int32_t(uint32_t(word >> 3)), int32_t(word & 7), record->httpStatus,
                              record->body, UrlLoad_BodySize(record), mapId);
}

// False when no HTTP service is installed; no request is made then, so urlLoaded does not run for
// it.
bool startUrlLoad(const char* url, int32_t index, int32_t flags) {
  if (g_HttpStart.startGet == nullptr) return false;
  return g_HttpStart.startGet(url, 0, urlLoaded, nullptr, packRequest(index, flags));
}

void drawTiled(int32_t index, float x, float y, float xscale, float yscale, bool htiled, bool vtiled, float left,
               float top, float width, float height, uint32_t colour, float alpha) {
  if (CBackground* b = Background_Data(index))
    b->DrawTiled(x, y, xscale, yscale, htiled, vtiled, left, top, width, height, colour, alpha);
}

void drawPart(int32_t index, float left, float top, float width, float height, float x, float y, float xscale,
              float yscale, uint32_t colour, float alpha) {
  if (CBackground* b = Background_Data(index)) b->DrawPart(left, top, width, height, x, y, xscale, yscale, colour, alpha);
}

// Fills *out only on success: a missing background, or one without a frames table, returns false
// and leaves *out as it was. The frames themselves are not copied; out->frames points at the
// background's own table.
bool tileSet(int32_t index, TileSetInfo* out) {
  const CBackground* b = Background_Data(index);
  if (b == nullptr || b->GetTiles().frames == nullptr) return false;
  const BackgroundTiles& t = b->GetTiles();
  out->tileWidth = t.tileWidth;
  out->tileHeight = t.tileHeight;
  out->borderX = t.borderX;
  out->borderY = t.borderY;
  out->columns = t.columns;
  out->framesPerTile = t.framesPerTile;
  out->tileCount = t.tileCount;
  out->frameTimeUs = t.frameTimeUs;
  out->frames = t.frames;
  return true;
}

}  // namespace

// A count above bodySize is treated as no data, not clamped: 120 bytes received against a bodySize
// of 100 gives 0.
int32_t UrlLoad_BodySize(const HTTP_REQ_CONTEXT* record) {
  const int32_t received = record->downloaded.load(std::memory_order_acquire);
  return record->body != nullptr && received > 0 && received <= record->bodySize ? received : 0;
}

void Background_InstallRunnerWiring() {
  GameData_SetChunkReader("BGND", readBackgrounds);
  g_RunnerServices.backgroundInitTextures = Background_InitTextures;
  g_ConstantAssetFinders[CONSTANT_ASSET_BACKGROUND] = [](const char* name) { return int(Background_Find(name)); };
  // Width and height are written only when the background exists, so the caller must test the
  // result first.
  g_GlobalVariableHooks.backgroundSize = [](int32_t index, int32_t* width, int32_t* height) {
    const CBackground* b = Background_Data(index);
    if (b == nullptr) return false;
    *width = b->GetWidth();
    *height = b->GetHeight();
    return true;
  };
  g_RoomDrawServices.backgroundExists = Background_Exists;
  g_RoomDrawServices.backgroundDrawTiled = drawTiled;
  g_RoomDrawServices.backgroundDrawPart = drawPart;
  g_RoomInstanceHooks.backgroundExists = Background_Exists;
  g_RoomInstanceHooks.backgroundWidth = [](int32_t index) {
    const CBackground* b = Background_Data(index);
    return b != nullptr ? b->GetWidth() : 0;
  };
  g_RoomInstanceHooks.backgroundHeight = [](int32_t index) {
    const CBackground* b = Background_Data(index);
    return b != nullptr ? b->GetHeight() : 0;
  };
  g_TilemapServices.tileSet = tileSet;
  g_TilemapServices.drawTile = Tilemap_DrawTile;
  g_TilemapServices.drawTilemap = [](const ViewRect& view, CLayerTilemapElement* tilemap, float x, float y,
                                     float depth) { Tilemap_Draw(view, nullptr, tilemap, x, y, depth); };
  g_TextureAssetHooks.backgroundTexture = [](int32_t index, int32_t* value) {
    const CBackground* b = Background_Data(index);
    if (b == nullptr) return false;
    *value = b->GetTextureValue();
    return true;
  };
  g_BackgroundUrlHooks.startGet = startUrlLoad;
}
