// CRoom::ScrollLayers: the layer phase of the frame step.
#include <cmath>

#include "graphics/sprite.h"
#include "world/instance.h"
#include "world/layer.h"
#include "world/room.h"
#include "world/tilemap.h"
#include "world/world_state.h"

namespace {

double timerRate() { return g_WorldServices.timerGetFps != nullptr ? g_WorldServices.timerGetFps() : 0.0; }

// Advances an image index by the sprite's playback speed the way instances
// animate, with the element's own speed type (1 frames per game frame, else
// per second), then wraps it once by the sprite's frame count (1 for
// skeleton sprites, 0 when the sprite is missing).
void animate(float* imageIndex, float imageSpeed, int32_t speedType, int32_t spriteIndex, double rate) {
  CSprite* sprite = Sprite_Exists(spriteIndex) ? Sprite_Data(spriteIndex) : nullptr;
  float frames = 0;
  if (sprite != nullptr) {
    if (speedType == 1) *imageIndex += imageSpeed * sprite->playbackSpeed;
    else if (rate != 0) *imageIndex += float(double(sprite->playbackSpeed) / rate) * imageSpeed;
    frames = sprite->kind == kSpriteSkeleton ? 1.0f : float(sprite->frameCount);
  }
  if (*imageIndex >= frames) *imageIndex -= frames;
  else if (*imageIndex < 0) *imageIndex += frames;
}

}  // namespace

void CRoom::ScrollLayers() {
  const double rate = timerRate();
  for (CLayer* layer = firstLayer; layer != nullptr; layer = layer->next) {
    layer->offsetX += layer->speedX;
    layer->offsetY += layer->speedY;
    for (CLayerElementBase* e = layer->firstElement; e != nullptr; e = e->next) {
      switch (e->type) {
        case LAYER_ELEMENT_BACKGROUND: {
          LayerBackgroundSettings* b = static_cast<CLayerBackgroundElement*>(e)->settings;
          if (b != nullptr && b->sprite >= 0) animate(&b->imageIndex, b->imageSpeed, b->speedType, b->sprite, rate);
          break;
        }
        case LAYER_ELEMENT_SPRITE: {
          auto* s = static_cast<CLayerSpriteElement*>(e);
          animate(&s->imageIndex, s->imageSpeed, s->speedType, s->sprite, rate);
          break;
        }
        case LAYER_ELEMENT_TILEMAP: {
          auto* m = static_cast<CLayerTilemapElement*>(e);
          TileSetInfo tileSet;
          if (Tilemap_FindTileSet(m->tileSet, &tileSet))
            m->animationFrame = Tilemap_NextFrame(m->animationFrame, tileSet, rate);
          break;
        }
        case LAYER_ELEMENT_INSTANCE: {
          // Kept as games know it: the walk of this layer ends at the first
          // element whose instance is deactivated (those sit at the end).
          const CInstance* instance = static_cast<CLayerInstanceElement*>(e)->instance;
          if (instance != nullptr && instance->i_deactivated) goto nextLayer;
          break;
        }
        default: break;
      }
    }
  nextLayer:;
  }
}
