// The real start-up installs the layer hooks of rooms and instances and the
// particle systems' layer operations.
#include <gtest/gtest.h>

#include "graphics/particle_layers.h"
#include "runner/runner_services.h"
#include "test_console.h"
#include "world/instance_variables.h"
#include "world/layer.h"
#include "world/room.h"

namespace {

// Empties the four global hook tables, runs the start-up's install step once and checks the
// entries it filled in. Emptying comes first because the tables outlive a test: entries left by an
// earlier start-up would pass the checks even if this one installed nothing. Where the layer
// function is known by name its address is compared, otherwise the entry must just not be null.
TEST(LayerWiringTest, StartUpInstallsEveryLayerEntry) {
  ConsoleCapture console;
  g_RunnerServices = RunnerServices{};
  g_RoomInstanceHooks = RoomInstanceHooks{};
  g_InstanceVariableHooks = InstanceVariableHooks{};
  g_ParticleLayerOps = ParticleLayerOps{};
  Runner_InstallServices();
  const RoomInstanceHooks& h = g_RoomInstanceHooks;
  EXPECT_EQ(h.removeFromLayer, &Layer_RemoveInstance);
  EXPECT_EQ(h.addToLayer, &Layer_PlaceInstance);
  EXPECT_EQ(h.layersRoomStart, &Layer_RoomStart);
  EXPECT_EQ(h.layersRoomEnd, &Layer_RoomEnd);
  EXPECT_EQ(h.buildLayers, &Layer_BuildRoomLayers);
  EXPECT_EQ(h.copyLayers, &Layer_CopyRoomLayers);
  EXPECT_NE(g_InstanceVariableHooks.depthChanged, nullptr);
  EXPECT_NE(g_InstanceVariableHooks.addToLayer, nullptr);
  EXPECT_NE(g_InstanceVariableHooks.staticLayer, nullptr);
  const ParticleLayerOps& p = g_ParticleLayerOps;
  EXPECT_EQ(p.addElement, &Layer_AddElement);
  EXPECT_EQ(p.addElementAtDepth, &Layer_AddElementAtDepth);
  EXPECT_EQ(p.removeElementById, &Layer_RemoveElementById);
  EXPECT_EQ(p.findById, &Layer_FindById);
  EXPECT_EQ(p.findByName, &Layer_FindByName);
  EXPECT_EQ(p.targetRoom, &Layer_GetTargetRoom);
  // The entries have different signatures, so they are cast to one pointer type to share a loop.
  for (const void* entry : {(const void*)p.currentRoom, (const void*)p.layerDepth, (const void*)p.elementLayer,
                            (const void*)p.newParticleElement})
    EXPECT_NE(entry, nullptr);
  // Only the service table is emptied again; the other three keep their entries.
  g_RunnerServices = RunnerServices{};
}

}  // namespace
