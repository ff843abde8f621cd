// The walks the phases share (internal to the world phases).
#pragma once
#include <cstdint>

class CInstanceList;
struct CInstance;

// The room's active list, or null when there is no room.
CInstanceList* WorldPhase_ActiveList();

// The event phase pattern: takes the creation stamp S and advances the
// counter; then, for each object of the per-event list of (type, number),
// in list order, walks that object's own instances oldest first and calls
// visit(instance, context) for each one that is neither destroyed nor
// deactivated and was made no later than S. Descendants that inherit the
// event are in the list themselves, so only own instances are walked.
void WorldPhase_ForEach(int type, int number, void (*visit)(CInstance* instance, void* context), void* context);

// True when the instance has a sprite or a mask that exists (the border
// tests then use its bounding box, brought up to date first).
bool WorldPhase_HasShape(CInstance* instance);
void WorldPhase_RefreshBox(CInstance* instance);
