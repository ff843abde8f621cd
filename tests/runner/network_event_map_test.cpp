// The map the networking events reuse for async_load goes with every other
// map when the data structures are freed (game end before a restart): the
// next event must build a map of its own, not take over one that the
// restarted game has made under the freed id.
#include <gtest/gtest.h>

#include "data/ds_containers.h"
#include "data/ds_ids.h"
#include "runner/runner_services.h"
#include "services/async_requests.h"
#include "services/net/network.h"

namespace {

TEST(NetworkEventMapTest, FreeingTheDataStructuresLeavesTheNextEventAMapOfItsOwn) {
  Runner_InstallServices();
  Ds_FreeAll();
  Network_PostConnectEvent(1, 2, 6510, 6511, "127.0.0.1", true);
  const int32_t before = Network_EventMapId();
  ASSERT_GE(before, 0);
  ASSERT_NE(DsMap_Lookup(before), nullptr);

  Ds_FreeAll();
  EXPECT_EQ(Network_EventMapId(), -1) << "the freed map's id is still kept";
  EXPECT_EQ(g_AsyncLoad, -1);

  // The game's first map after the reset takes the freed id.
  const int32_t game = DsMap_CreateFromPairs(1, "kept", 5.0, nullptr);
  ASSERT_EQ(game, before);
  Network_PostConnectEvent(1, 2, 6510, 6511, "127.0.0.1", false);
  const int32_t after = Network_EventMapId();
  EXPECT_GE(after, 0);
  EXPECT_NE(after, game);
  CDS_Map* kept = DsMap_Lookup(game);
  ASSERT_NE(kept, nullptr) << "the game's map was destroyed";
  EXPECT_EQ(kept->Size(), 1) << "the event wrote into the game's map";

  Network_Shutdown();
  EXPECT_NE(DsMap_Lookup(game), nullptr) << "shutting the network down destroyed the game's map";
  EXPECT_EQ(Network_EventMapId(), -1);
  Ds_FreeAll();
}

}  // namespace
