// The layer operations particle systems call, installed into graphics.
#include "graphics/particle_layers.h"
#include "world/layer.h"
#include "world/room.h"

void Layer_InstallParticleOps() {
  ParticleLayerOps& p = g_ParticleLayerOps;
  p.targetRoom = Layer_GetTargetRoom;
  // Reads g_RunRoom at each call; storing its value here would keep the room of install time.
  p.currentRoom = [] { return g_RunRoom; };
  p.findById = Layer_FindById;
  p.findByName = Layer_FindByName;
  // This and the next two accept null and answer 0, -1 and null.
  p.layerDepth = [](const CLayer* layer) { return layer != nullptr ? layer->depth : 0; };
  p.layerId = [](const CLayer* layer) { return layer != nullptr ? layer->id : -1; };
  p.elementLayer = [](const CLayerElementBase* e) { return e != nullptr ? e->layer : nullptr; };
  p.newParticleElement = [](int32_t systemId) -> CLayerElementBase* {
    CLayerParticleElement* e = Layer_NewParticleElement();
    // The id ties the element to its particle system. The element still has to be put on a layer,
    // through addElement or addElementAtDepth.
    e->systemIndex = systemId;
    return e;
  };
  p.addElement = Layer_AddElement;
  p.addElementAtDepth = Layer_AddElementAtDepth;
  p.removeElementById = Layer_RemoveElementById;
  p.releaseElement = Layer_ReleaseElement;
}
