/*
 * Storage for the world's run-wide state; without a request hook, none is pending.
 */
#include "world/world_state.h"

WorldSettings g_WorldSettings;
WorldServices g_WorldServices;
WorldRoom* g_WorldRoom = nullptr;

int32_t World_NewRoomRequest() {
  return g_WorldServices.newRoomRequest != nullptr ? g_WorldServices.newRoomRequest() : -1;
}
