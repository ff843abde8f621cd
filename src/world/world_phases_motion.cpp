// Motion (friction, gravity, paths, speeds or the room's physics step) and
// the collision-event pass over the collision pairs.
#include <cmath>

#include "world/event.h"
#include "world/instance.h"
#include "world/object.h"
#include "world/object_lists.h"
#include "world/room.h"
#include "world/world_phases.h"
#include "world/world_phases_walk.h"
#include "world/world_state.h"

namespace {

constexpr float kPi = 3.1415927f;
constexpr int kEndOfPath = 8;

bool pathStep(CInstance* i) { return g_WorldPhaseHooks.pathStep != nullptr && g_WorldPhaseHooks.pathStep(i); }

bool collide(CInstance* a, CInstance* b) {
  if (a == b || a->i_marked || b->i_marked) return false;
  return g_WorldPhaseHooks.instanceCollision != nullptr && g_WorldPhaseHooks.instanceCollision(a, b);
}

void stepBack(CInstance* i) {
  i->SetPosition(i->i_xprevious, i->i_yprevious);
  i->SetPathPosition(i->i_pathpositionprevious);
}

void moveBySpeed(CInstance* i) { i->SetPosition(i->i_x + i->i_hspeed, i->i_y + i->i_vspeed); }

bool eligible(const CInstance* i, uint64_t stamp) {
  return !i->i_marked && !i->i_deactivated && i->i_creationStamp <= stamp;
}

// Every instance of the first object against every instance of the second,
// pair by pair in list order.
void pairListPass() {
  for (int32_t k = 0; k < CollisionPairs_Count(); ++k) {
    const CollisionPair& pair = CollisionPairs_Get()[k];
    CObject* first = ObjectIndex_Find(pair.first);
    CObject* second = ObjectIndex_Find(pair.second);
    if (first == nullptr || second == nullptr || first->m_ownInstances.first == nullptr) continue;
    const uint64_t stamp = Instance_CreationStamp();
    Instance_AdvanceCreationStamp();
    for (ObjectInstanceNode* a = first->m_ownInstances.first; a != nullptr; a = a->next) {
      if (!eligible(a->instance, stamp)) continue;
      for (ObjectInstanceNode* b = second->m_ownInstances.first; b != nullptr; b = b->next) {
        if (!eligible(b->instance, stamp) || !eligible(a->instance, stamp)) continue;
        if (collide(a->instance, b->instance)) Run_CollisionResponse(a->instance, b->instance);
      }
    }
  }
}

}  // namespace

// Both instances are known to meet: the solid response around the two
// collision events, so that solid instances stop at contact.
void Run_CollisionResponse(CInstance* m, CInstance* f) {
  if (m->i_deactivated || f->i_deactivated) return;
  const bool solid = m->i_solid || f->i_solid;
  if (solid) {
    stepBack(m);
    stepBack(f);
  }
  Instance_PerformEvent(m, f, EVENT_COLLISION, f->i_objindex);
  Instance_PerformEvent(f, m, EVENT_COLLISION, m->i_objindex);
  if (!solid) return;
  pathStep(m);
  pathStep(f);
  moveBySpeed(m);
  moveBySpeed(f);
  if (collide(m, f)) {
    stepBack(m);
    stepBack(f);
  }
}

void CInstance::ApplyFrictionAndGravity() {
  if (i_friction != 0 && i_speed != 0) {
    const float next = i_speed > 0 ? i_speed - i_friction : i_speed + i_friction;
    // Friction slows down to a stop, never into the other direction.
    if ((i_speed > 0 && next < 0) || (i_speed < 0 && next > 0)) {
      i_speed = 0;
      UpdateHVSpeed();
    } else if (next != i_speed) {
      i_speed = next;
      UpdateHVSpeed();
    }
  }
  if (i_gravity != 0) {
    const float r = i_gravitydir * kPi / 180.0f;
    i_hspeed += float(std::cos(double(r))) * i_gravity;
    i_vspeed -= float(std::sin(double(r))) * i_gravity;
    UpdateDirectionAndSpeed();
  }
}

bool Run_Motion(bool anyPath) {
  CRoom* room = g_RunRoom;
  if (room != nullptr && room->physicsWorld != nullptr && g_WorldPhaseHooks.physicsStep != nullptr) {
    int32_t rate = room->speed;
    if (g_WorldSettings.layerFormat) {
      const double fps = g_WorldServices.timerGetFps != nullptr ? g_WorldServices.timerGetFps() : 0.0;
      rate = World_RoundInt(std::trunc(fps));
    }
    g_WorldPhaseHooks.physicsStep(room, rate, anyPath);
    return true;
  }
  const uint64_t stamp = Instance_CreationStamp();
  Instance_AdvanceCreationStamp();
  CInstanceList* active = WorldPhase_ActiveList();
  if (active == nullptr) return false;
  // Destroyed instances still in the list move as well; they get no event.
  for (CInstance* i = active->First(); i != nullptr;) {
    CInstance* next = i->i_next;
    i->ApplyFrictionAndGravity();
    if (pathStep(i) && i->i_creationStamp <= stamp && !i->i_marked) {
      Instance_PerformEvent(i, i, EVENT_OTHER, kEndOfPath);
    }
    moveBySpeed(i);
    i = next;
  }
  return false;
}

void Run_CollisionEvents() {
  if (g_WorldSettings.collisionTree) {
    if (g_WorldPhaseHooks.treeCollisionPass != nullptr) g_WorldPhaseHooks.treeCollisionPass();
    return;
  }
  pairListPass();
}
