/*
 * Gives the skeleton code its access to instances, events and the frame rate through small adapter
 * functions stored in hook tables. Installing them also registers the skeleton sprite kinds and
 * the collision hooks.
 */
#include "runner/skeleton_wiring.h"

#include <cmath>

#include "data/ds_ids.h"
#include "graphics/skeleton_builtins.h"
#include "graphics/skeleton_sprite.h"
#include "graphics/sprite_services.h"
#include "runner/frame_loop.h"
#include "services/async_requests.h"
#include "world/event.h"
#include "world/instance.h"
#include "world/room.h"
#include "world/world_state.h"

namespace {

CSkeletonInstance* skeletonOf(CInstance* instance) { return instance->GetSkeleton(); }

// The event's map is dropped afterwards unless the event code destroyed it
// (and perhaps made another under the same id).
void performOtherEvent(CInstance* instance, int number, int32_t eventMap) {
  // Taken before the event runs, while the id still belongs to this map, so the later destroy can
  // tell it from a newer map.
  const DsEventMap map = DsEventMap_Take(eventMap);
  // Saved because this event may run inside another that has its own map; a negative eventMap
  // leaves the outer value in place.
  const int32_t saved = g_EventData;
  if (eventMap >= 0) g_EventData = eventMap;
  Instance_PerformEvent(instance, instance, EVENT_OTHER, number);
  if (eventMap >= 0) {
    DsEventMap_Destroy(map);
    g_EventData = saved;
  }
}

void setImageIndex(CInstance* instance, float index) { instance->i_imageindex = index; }
int32_t spriteIndex(CInstance* instance) { return instance->i_spriteindex; }

int frameRate() {
  // Truncates, so 59.94 frames per second gives 59. Without the layer format the current room's
  // speed counts, or 30 before a room exists.
  if (g_WorldSettings.layerFormat) return int(std::trunc(g_GameTimer.GetFPS()));
  return g_RunRoom != nullptr ? g_RunRoom->speed : 30;
}

}  // namespace

void Skeleton_InstallRunnerWiring() {
  Sprite_SetKinds(Skeleton_SpriteKinds());
  g_SkeletonWorldHooks.skeletonOf = skeletonOf;
  g_SkeletonWorldHooks.performOtherEvent = performOtherEvent;
  g_SkeletonWorldHooks.frameRate = frameRate;
  g_SkeletonBuiltinHooks.setImageIndex = setImageIndex;
  g_SkeletonBuiltinHooks.spriteIndex = spriteIndex;
  Skeleton_InstallCollisionHooks();
}
