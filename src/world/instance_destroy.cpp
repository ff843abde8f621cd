/*
 * Runs an instance's clean-up event, preceded by destroy when asked, then marks it and counts it
 * as pending.
 */
#include "world/event.h"
#include "world/instance.h"

void Instance_Destroy(CInstance* in, bool performEvents) {
  if (in == nullptr) return;
  if (performEvents) {
    if (in->i_destroyDone) return;
    // Set first, so a nested destroy with events returns early.
    in->i_destroyDone = 1;
    Instance_PerformEvent(in, in, EVENT_DESTROY, 0);
  }
  Instance_PerformEvent(in, in, EVENT_CLEANUP, 0);
  in->i_marked = 1;
  ++g_PendingDestroyCount;
}
