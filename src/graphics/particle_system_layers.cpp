// Particle systems on room layers (layer-format data): each system is drawn
// through its own particle-system element, made when the system is created,
// moved when its depth or layer is set, taken off at room end and put back at
// room start. Outside layer-format data systems are drawn by depth.
#include "base/convert.h"
#include "graphics/graphics_start_hooks.h"
#include "graphics/particle_layers.h"
#include "graphics/particle_system_internal.h"
#include "graphics/particles.h"

namespace {

const ParticleLayerOps& ops() { return g_ParticleLayerOps; }

bool onLayers() {
  const ParticleLayerOps& o = ops();
  return g_GraphicsHooks.layerFormat && o.currentRoom != nullptr && o.targetRoom != nullptr &&
         o.findById != nullptr && o.layerDepth != nullptr && o.elementLayer != nullptr &&
         o.newParticleElement != nullptr && o.addElement != nullptr && o.addElementAtDepth != nullptr &&
         o.removeElementById != nullptr && o.releaseElement != nullptr;
}

int32_t truncDepth(float depth) { return Double_ToInt32Indefinite(depth); }

// The element's id once added, else -1 (the element given back).
int32_t addAtDepth(CRoom* room, int32_t depth, CLayerElementBase* e) {
  const int32_t id = ops().addElementAtDepth(room, depth, e, true, true);
  if (id == -1) ops().releaseElement(e);
  return id;
}

int32_t addToLayer(CRoom* room, CLayer* layer, CLayerElementBase* e) {
  const int32_t id = ops().addElement(room, layer, e, true);
  if (id == -1) ops().releaseElement(e);
  return id;
}

void dropElement(ParticleSystem* s) {
  if (s->elementId != -1) ops().removeElementById(ops().currentRoom(), s->elementId, true, false);
  s->elementId = -1;
}

// A system without an element gets one: on its layer when the current room
// has it, else on a dynamic layer at its depth.
void attach(int32_t id, ParticleSystem* s) {
  CRoom* room = ops().currentRoom();
  if (room == nullptr) return;
  if (s->layerId != -1) {
    if (CLayer* layer = ops().findById(room, s->layerId))
      s->elementId = addToLayer(room, layer, ops().newParticleElement(id));
  }
  if (s->elementId == -1) s->elementId = addAtDepth(room, truncDepth(s->depth), ops().newParticleElement(id));
}

}  // namespace

int32_t ParticleSystem_Create(int32_t layerId, bool persistent) {
  const int32_t id = ParticleSystem_NewSlot();
  ParticleSystem* s = ParticleSystem_Get(id);
  ParticleSystem_ClearRecord(s);
  if (!onLayers()) return id;
  CRoom* current = ops().currentRoom();
  CLayerElementBase* e = ops().newParticleElement(id);
  if (layerId == -1) {
    // No room yet: the system gets its element at the next room start.
    s->elementId = addAtDepth(current, 0, e);
  } else {
    CRoom* target = ops().targetRoom();
    CLayer* layer = target != nullptr ? ops().findById(target, layerId) : nullptr;
    if (layer == nullptr) {
      ops().releaseElement(e);
      ParticleSystem_FreeSlot(id);
      return -1;
    }
    if (target != current) {
      s->elementId = addAtDepth(current, 0, e);
    } else {
      s->elementId = addToLayer(target, layer, e);
      if (s->elementId == -1) {
        ParticleSystem_FreeSlot(id);
        return -1;
      }
    }
    s->layerId = layerId;
    CLayerElementBase* placed = s->elementId != -1 ? e : nullptr;
    s->depth = placed != nullptr ? float(ops().layerDepth(ops().elementLayer(placed))) : 0;
  }
  s->destroyAtRoomEnd = !persistent;
  return id;
}

void ParticleSystem_Clear(int32_t id) {
  ParticleSystem* s = ParticleSystem_Get(id);
  if (s == nullptr) return;
  ParticleSystem_ClearRecord(s);
  if (!onLayers()) return;
  dropElement(s);
  s->layerId = -1;
  s->destroyAtRoomEnd = false;
}

void ParticleSystem_SetDepth(int32_t id, float depth) {
  ParticleSystem* s = ParticleSystem_Get(id);
  if (s == nullptr) return;
  s->depth = depth;
  if (!onLayers()) return;
  dropElement(s);
  s->layerId = -1;
  s->elementId = addAtDepth(ops().currentRoom(), truncDepth(depth), ops().newParticleElement(id));
}

void ParticleSystem_SetLayer(int32_t id, int32_t layerId) {
  ParticleSystem* s = ParticleSystem_Get(id);
  if (s == nullptr || !onLayers()) return;
  dropElement(s);
  s->layerId = layerId;
  CRoom* target = ops().targetRoom();
  CRoom* current = ops().currentRoom();
  CLayer* layer = target != nullptr ? ops().findById(target, layerId) : nullptr;
  if (layer != nullptr && target == current) s->elementId = addToLayer(target, layer, ops().newParticleElement(id));
  if (s->elementId == -1) s->elementId = addAtDepth(current, truncDepth(s->depth), ops().newParticleElement(id));
}

void ParticleSystem_AttachToLayers() {
  if (!onLayers()) return;
  for (int32_t id = 0; id < ParticleSystem_Count(); ++id) {
    ParticleSystem* s = ParticleSystem_Get(id);
    if (s != nullptr && s->elementId == -1) attach(id, s);
  }
}

void ParticleSystem_DetachFromLayers() {
  if (!onLayers()) return;
  for (int32_t id = 0; id < ParticleSystem_Count(); ++id) {
    ParticleSystem* s = ParticleSystem_Get(id);
    if (s == nullptr) continue;
    dropElement(s);
    if (s->destroyAtRoomEnd) ParticleSystem_Destroy(id);
  }
}

void ParticleSystem_DrawLayerElement(int32_t id) {
  const ParticleSystem* s = ParticleSystem_Get(id);
  if (s != nullptr && s->autoDraw) ParticleSystem_DrawIt(id);
}
