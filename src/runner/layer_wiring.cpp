/*
 * Fills the hook tables through which rooms, instance variables and the frame step reach the layer
 * code. The lambdas supply g_RunRoom as it is at the time of the call, so the hooks follow a room
 * change without being installed again.
 */
#include "runner/layer_wiring.h"

#include "runner/frame_loop_hooks.h"
#include "runner/runner_services.h"
#include "world/instance_variables.h"
#include "world/layer.h"
#include "world/layer_builtins.h"
#include "world/room.h"

void Layer_InstallRunnerWiring() {
  RoomInstanceHooks& h = g_RoomInstanceHooks;
  h.removeFromLayer = Layer_RemoveInstance;
  h.addToLayer = Layer_PlaceInstance;
  h.layersRoomStart = Layer_RoomStart;
  h.layersRoomEnd = Layer_RoomEnd;
  h.buildLayers = Layer_BuildRoomLayers;
  h.copyLayers = Layer_CopyRoomLayers;

  InstanceVariableHooks& v = g_InstanceVariableHooks;
  v.depthChanged = [](CInstance* instance) { Layer_InstanceDepthChanged(g_RunRoom, instance); };
  v.addToLayer = [](int32_t layerId, CInstance* instance) {
    CLayer* layer = Layer_FindById(g_RunRoom, layerId);
    // An unknown layer id leaves the instance where it is and tells the caller so.
    if (layer == nullptr) return false;
    Layer_AddInstanceToLayer(g_RunRoom, layer, instance);
    return true;
  };
  v.staticLayer = [](int32_t layerId) {
    const CLayer* layer = Layer_FindById(g_RunRoom, layerId);
    // A missing layer counts as not static, the same answer as for a dynamic one.
    return layer != nullptr && !layer->dynamic;
  };

  g_RunnerServices.registerFamily.layers = InitLayerFunctions;
  g_RunHooks.scrollLayers = [] {
    if (g_RunRoom != nullptr) g_RunRoom->ScrollLayers();
  };

  Layer_InstallParticleOps();
}
