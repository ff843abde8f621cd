// Instances on layers: every live instance of a layer-format room sits on
// one layer through one instance element, found by its instance id in the
// room's instance-id map. Within a layer the elements of deactivated
// instances come after every other instance element.
#include <cmath>

#include "base/console.h"
#include "world/instance.h"
#include "world/layer.h"
#include "world/room.h"
#include "world/world_state.h"

namespace {

// The cast holds because what is inserted into instanceElementIds, here and in layer_room.cpp, is
// an instance element; a new insertion has to keep to that.
CLayerInstanceElement* elementOf(CRoom* room, int32_t instanceId) {
  return static_cast<CLayerInstanceElement*>(room->instanceElementIds.Find(instanceId));
}

// A depth as a layer depth: truncated towards zero, NaN and out-of-range
// values clamped rather than converted undefined.
int32_t layerDepthOf(float depth) {
  if (std::isnan(depth)) return 0;
  // 2147483647.0f rounds to 2147483648.0f, so this catches everything from 2^31 up, and the
  // largest float below it, 2147483520, still converts. An ordinary depth of -3.7 becomes -3.
  if (depth >= 2147483647.0f) return INT32_MAX;
  if (depth <= -2147483648.0f) return INT32_MIN;
  return int32_t(depth);
}

// Unlinks and re-links the element: at the end for a deactivated instance,
// at the front for an active one.
void relink(CLayer* layer, CLayerElementBase* e, bool deactivated) {
  Layer_Unlink(layer, e);
  if (deactivated) Layer_LinkBack(layer, e);
  else Layer_LinkFront(layer, e);
}

// Steps 2 to 4 of taking an instance element off `layer`; false when the
// element is not on that layer (reported, left in place).
bool takeOff(CRoom* room, CLayer* layer, CLayerInstanceElement* e, int32_t instanceId) {
  if (e->layer != layer) {
    g_OutputConsole->Output("Layer system integrity compromised, instance %d not on layer %d\n", instanceId,
                            layer->id);
    return false;
  }
  // The maps and the lastFoundElement cache let go of the element before it is released, or a
  // later lookup could return a dead record. The test for an empty layer needs the count after the
  // unlink, so it comes last. After a true result callers must not use `layer`, since a dynamic
  // one may be gone.
  room->elementIds.Remove(e->id);
  room->instanceElementIds.Remove(instanceId);
  if (room->lastFoundElement == e) room->lastFoundElement = nullptr;
  Layer_Unlink(layer, e);
  Layer_ReleaseElement(e);
  if (layer->dynamic && layer->elementCount == 0) Layer_Destroy(room, layer->id);
  return true;
}

}  // namespace

// An instance with a layer id goes to that layer. With none, or when the id names no layer of this
// room, its depth decides: a layer found at that depth, or a new dynamic one. An instance already
// on a layer is passed over, which lets Layer_RoomStart offer placed instances as well.
void Layer_AddInstance(CRoom* room, CInstance* instance) {
  if (room == nullptr || instance == nullptr || !g_WorldSettings.layerFormat || instance->i_onLayer) return;
  if (instance->i_layerId != -1) {
    if (CLayer* layer = Layer_FindById(room, instance->i_layerId)) {
      Layer_AddInstanceToLayer(room, layer, instance);
      return;
    }
  }
  const int32_t d = layerDepthOf(instance->i_depth);
  CLayer* layer = Layer_FindAtDepth(room, d, true);
  if (layer == nullptr) layer = Layer_CreateDynamic(room, d);
  Layer_AddInstanceToLayer(room, layer, instance);
}

void Layer_PlaceInstance(CRoom* room, CInstance* instance) {
  if (room == nullptr || instance == nullptr || !g_WorldSettings.layerFormat) return;
  CLayerInstanceElement* e = elementOf(room, instance->i_id);
  // An element with this id but no instance is a place kept from the room data or left by
  // Layer_RoomEnd. The instance takes it over, so it joins that layer whatever its own depth or
  // layer id says.
  if (e != nullptr && e->instance == nullptr && e->layer != nullptr) {
    Layer_AddInstanceToLayer(room, e->layer, instance);
    return;
  }
  Layer_AddInstance(room, instance);
}

void Layer_AddInstanceToLayer(CRoom* room, CLayer* layer, CInstance* instance) {
  if (room == nullptr || layer == nullptr || instance == nullptr || instance->i_onLayer) return;
  CLayerInstanceElement* e = elementOf(room, instance->i_id);
  const bool reused = e != nullptr;
  if (reused) {
    if (e->instance != nullptr) {
      g_OutputConsole->Output("Attempting to add instance %d multiple times to a layer", instance->i_id);
      return;
    }
    // A room-data element is reused where it stands, so the instance joins
    // that element's layer: its layer id must name the layer that holds it.
    if (e->layer != nullptr) layer = e->layer;
  } else {
    e = static_cast<CLayerInstanceElement*>(Layer_NewElement(LAYER_ELEMENT_INSTANCE));
    e->id = Layer_NextElementId();
    e->instanceId = instance->i_id;
  }
  e->instance = instance;
  // The layer sets the depth: an instance of depth 120 placed on a layer of depth 100 now has 100.
  // These fields must be set before Layer_InstanceActivationChanged below, which returns at once
  // unless i_onLayer is set and i_layerId names the element's layer.
  instance->i_layerId = layer->id;
  instance->i_onLayer = 1;
  instance->i_depth = float(layer->depth);
  e->prepared = true;
  // A new element is linked by activation state and entered in both maps. A reused one has its
  // place already and moves only when its instance is deactivated.
  if (!reused) {
    if (instance->i_deactivated) Layer_LinkBack(layer, e);
    else Layer_LinkFront(layer, e);
    room->elementIds.Insert(e->id, e);
    room->instanceElementIds.Insert(e->instanceId, e);
  } else if (instance->i_deactivated) {
    Layer_InstanceActivationChanged(room, instance);
  }
}

void Layer_InstanceDepthChanged(CRoom* room, CInstance* instance) {
  if (room == nullptr || instance == nullptr || !instance->i_onLayer) return;
  CLayer* layer = Layer_FindById(room, instance->i_layerId);
  if (layer == nullptr) return;
  const int32_t d = layerDepthOf(instance->i_depth);
  // Compared as whole layer depths: a change from 100 to 100.5 truncates to 100 and moves nothing.
  if (d == layer->depth) return;
  // A dynamic layer that holds just this instance is moved along with it, which saves destroying
  // the layer and creating another.
  if (layer->dynamic && layer->elementCount == 1) {
    const CLayerElementBase* only = layer->firstElement;
    if (only->type == LAYER_ELEMENT_INSTANCE && static_cast<const CLayerInstanceElement*>(only)->instance == instance)
      Layer_SetDepth(room, layer, d, true);
    return;
  }
  // Removal may destroy a dynamic layer, so `layer` is not used again. With the id cleared,
  // Layer_AddInstance goes by the new depth instead of the old layer.
  Layer_RemoveInstance(room, instance);
  instance->i_layerId = -1;
  Layer_AddInstance(room, instance);
}

void Layer_RemoveInstance(CRoom* room, CInstance* instance) {
  if (room == nullptr || instance == nullptr || !instance->i_onLayer) return;
  if (CLayer* layer = Layer_FindById(room, instance->i_layerId)) {
    Layer_RemoveInstanceFromLayer(room, layer, instance);
    return;
  }
  // No layer has that id any more, so there is nothing to unlink and just the instance's own marks
  // are cleared.
  instance->i_onLayer = 0;
  instance->i_layerId = -1;
}

void Layer_RemoveInstanceFromLayer(CRoom* room, CLayer* layer, CInstance* instance) {
  if (room == nullptr || layer == nullptr || instance == nullptr || instance->i_onLayer != 1) return;
  CLayerInstanceElement* e = elementOf(room, instance->i_id);
  if (e == nullptr || e->layer == nullptr) return;
  if (!takeOff(room, layer, e, instance->i_id)) return;
  instance->i_onLayer = 0;
  instance->i_layerId = -1;
}

void Layer_RemoveInstanceIdFromLayer(CRoom* room, CLayer* layer, int32_t instanceId) {
  if (room == nullptr || layer == nullptr || instanceId == -1) return;
  CLayerInstanceElement* e = elementOf(room, instanceId);
  if (e == nullptr || e->layer == nullptr) return;
  // Works on the id alone: the i_onLayer and i_layerId of an instance are not changed here.
  takeOff(room, layer, e, instanceId);
}

void Layer_InstanceActivationChanged(CRoom* room, CInstance* instance) {
  if (room == nullptr || instance == nullptr || !g_WorldSettings.layerFormat || !instance->i_onLayer) return;
  CLayer* layer = Layer_FindById(room, instance->i_layerId);
  CLayerInstanceElement* e = elementOf(room, instance->i_id);
  if (layer == nullptr || e == nullptr || e->layer != layer) return;
  // Reactivation links the element at the front, not at the place it had before.
  relink(layer, e, instance->i_deactivated != 0);
}

void Layer_PrepareInstanceElement(CRoom* room, CLayer* layer, CLayerElementBase* element) {
  if (room == nullptr || layer == nullptr || element == nullptr || element->type != LAYER_ELEMENT_INSTANCE) return;
  auto* e = static_cast<CLayerInstanceElement*>(element);
  CInstance* instance = Instance_Find(e->instanceId);
  if (instance == nullptr) return;
  // The instance may already sit on a layer through another element, such as one made by
  // Layer_AddInstance. That one is removed so the instance is not held twice, and this element is
  // entered under the instance id. `x != e` keeps the element being prepared from removing itself.
  if (instance->i_layerId != -1 && instance->i_onLayer) {
    CLayer* old = nullptr;
    for (CLayer* l = room->firstLayer; l != nullptr && old == nullptr; l = l->next)
      if (l->id == instance->i_layerId) old = l;
    CLayerElementBase* found = nullptr;
    for (CLayerElementBase* x = old != nullptr ? old->firstElement : nullptr; x != nullptr; x = x->next) {
      if (x != e && x->type == LAYER_ELEMENT_INSTANCE && static_cast<CLayerInstanceElement*>(x)->instance == instance) {
        found = x;
        break;
      }
    }
    if (found != nullptr) {
      Layer_Unlink(old, found);
      room->elementIds.Remove(found->id);
      if (room->lastFoundElement == found) room->lastFoundElement = nullptr;
      Layer_ReleaseElement(found);
    }
    room->instanceElementIds.Insert(e->instanceId, e);
  }
  e->instance = instance;
  instance->i_layerId = layer->id;
  instance->i_onLayer = 1;
  e->prepared = true;
}

void Layer_MoveDeactivatedToEnd(CLayer* layer) {
  if (layer == nullptr) return;
  // Walk from the back, stopping at the elements already moved.
  CLayerElementBase* stop = nullptr;
  // `prev` is read before the move changes it. With d1 and d2 deactivated, A d1 B d2 becomes A B
  // d2 d1: the others keep their order and the deactivated ones end up reversed.
  for (CLayerElementBase* e = layer->lastElement; e != nullptr && e != stop;) {
    CLayerElementBase* prev = e->prev;
    if (e->type == LAYER_ELEMENT_INSTANCE) {
      const CInstance* in = static_cast<CLayerInstanceElement*>(e)->instance;
      if (in != nullptr && in->i_deactivated) {
        relink(layer, e, true);
        if (stop == nullptr) stop = e;
      }
    }
    e = prev;
  }
}

int32_t Layer_GetInstanceLayerId(CRoom* room, int32_t instanceId) {
  if (room == nullptr) return -1;
  const CLayerInstanceElement* e = elementOf(room, instanceId);
  // An element counts even before its instance is bound, since just the map and the element's
  // layer are read.
  return e != nullptr && e->layer != nullptr ? e->layer->id : -1;
}
