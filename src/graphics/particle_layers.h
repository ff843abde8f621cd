// What particle systems need of the room layers in layer-format games: the
// game world, above graphics, installs these operations at start-up
// (Layer_InstallParticleOps); until then every entry is null and systems stay
// off the layers. Rooms, layers and elements are opaque here.
#pragma once
#include <cstdint>

class CRoom;
struct CLayer;
struct CLayerElementBase;

struct ParticleLayerOps {
  CRoom* (*targetRoom)();   // the layer built-ins' target room, else the current room
  CRoom* (*currentRoom)();  // null when no room runs
  CLayer* (*findById)(CRoom* room, int32_t id);
  CLayer* (*findByName)(CRoom* room, const char* name);  // case ignored
  int32_t (*layerDepth)(const CLayer* layer);
  int32_t (*layerId)(const CLayer* layer);
  CLayer* (*elementLayer)(const CLayerElementBase* element);  // null when not on a layer
  // A particle-system element from its pool carrying the system id.
  CLayerElementBase* (*newParticleElement)(int32_t systemId);
  // The element's new id, -1 when the room, layer or element is missing.
  int32_t (*addElement)(CRoom* room, CLayer* layer, CLayerElementBase* element, bool prepareNow);
  // On the layer of that depth, a dynamic layer made for it when dynamicOnly
  // and none exists; -1 otherwise.
  int32_t (*addElementAtDepth)(CRoom* room, int32_t depth, CLayerElementBase* element, bool prepareNow,
                               bool dynamicOnly);
  void (*removeElementById)(CRoom* room, int32_t elementId, bool destroyEmptiedDynamic, bool destroyInstance);
  // Gives back an element that no layer took.
  void (*releaseElement)(CLayerElementBase* element);
};
extern ParticleLayerOps g_ParticleLayerOps;
