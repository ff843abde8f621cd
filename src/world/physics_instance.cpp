// Instances' bodies from their objects' physics properties, and the hooks
// through which rooms, the motion phase and the phy_* rows reach the world.
#include <cmath>
#include <cstdio>

#include "base/console.h"
#include "graphics/sprite.h"
#include "vm/error.h"
#include "world/instance.h"
#include "world/instance_variables.h"
#include "world/object.h"
#include "world/physics_world.h"
#include "world/room.h"
#include "world/world_phases.h"

namespace {

// Gives a null world both for a null room and for a room without one, so callers test a single
// pointer. The cast relies on room->physicsWorld having been stored as a CPhysicsWorld*, which is
// what makeWorld and the copy hook return.
CPhysicsWorld* worldOf(CRoom* room) {
  return room != nullptr ? static_cast<CPhysicsWorld*>(room->physicsWorld) : nullptr;
}

// The body of an instance in a world that still lives.
b2Body* liveBody(CInstance* instance) {
  // The library frees its bodies together with their world, so a body pointer can outlive what it
  // points to. WorldAlive is therefore asked before the pointer is handed out.
  CPhysicsObject* o = Physics_ObjectOf(instance);
  return o != nullptr && o->body != nullptr && o->WorldAlive() ? o->body : nullptr;
}

// Copies the body's state in the library's own units, metres and radians, without scaling. With no
// live body it returns false and leaves *s untouched.
bool readBody(CInstance* instance, PhysicsBodyState* s) {
  b2Body* b = liveBody(instance);
  if (b == nullptr) return false;
  CPhysicsObject* o = Physics_ObjectOf(instance);
  s->angle = b->GetAngle();
  s->x = b->GetPosition().x;
  s->y = b->GetPosition().y;
  s->linearVelocityX = b->GetLinearVelocity().x;
  s->linearVelocityY = b->GetLinearVelocity().y;
  s->angularVelocity = b->GetAngularVelocity();
  s->angularDamping = b->GetAngularDamping();
  s->linearDamping = b->GetLinearDamping();
  s->mass = b->GetMass();
  const b2Vec2 c = b->GetLocalCenter();
  s->inertia = b->GetInertia();
  s->localCentreX = c.x;
  s->localCentreY = c.y;
  s->worldCentreX = b->GetWorldCenter().x;
  s->worldCentreY = b->GetWorldCenter().y;
  // The previous position is kept by the physics object, not by the library body.
  s->previousX = o->previousX;
  s->previousY = o->previousY;
  s->type = b->GetType() == b2_staticBody ? 0 : b->GetType() == b2_kinematicBody ? 1 : 2;
  s->awake = b->IsAwake();
  s->bullet = b->IsBullet();
  s->fixedRotation = b->IsFixedRotation();
  // Active is the library's enabled flag: a disabled body takes no part in simulation or
  // collision, whereas a sleeping one can still be woken by contact.
  s->active = b->IsEnabled();
  return true;
}

// The second value counts just for position and linear velocity; flags arrive as floats, with
// anything but 0 meaning true. A write to an instance without a live body is dropped.
void writeBody(CInstance* instance, PhysicsBodyWrite what, float a, float b) {
  CPhysicsObject* o = Physics_ObjectOf(instance);
  b2Body* body = liveBody(instance);
  if (body == nullptr) return;
  switch (what) {
    case PhysicsBodyWrite::kRotation: o->SetAngleRad(a); break;
    case PhysicsBodyWrite::kPosition: o->SetPosition(a, b); break;
    case PhysicsBodyWrite::kAngularVelocity: o->SetAngularVelocityRad(a); break;
    case PhysicsBodyWrite::kLinearVelocity: o->SetLinearVelocity(a, b); break;
    case PhysicsBodyWrite::kAngularDamping:
      // The solver divides velocity by 1 + step * damping. A negative damping would add speed, and
      // -60 at a step of 1/60 would divide by zero.
      if (Physics_Check(std::isfinite(a) && a >= 0, "b2IsValid(angularDamping)")) body->SetAngularDamping(a);
      break;
    case PhysicsBodyWrite::kLinearDamping:
      if (Physics_Check(std::isfinite(a) && a >= 0, "b2IsValid(linearDamping)")) body->SetLinearDamping(a);
      break;
    case PhysicsBodyWrite::kBullet: body->SetBullet(a != 0); break;
    case PhysicsBodyWrite::kFixedRotation: body->SetFixedRotation(a != 0); break;
    case PhysicsBodyWrite::kActive: body->SetEnabled(a != 0); break;
  }
}

// Contacts are looked up in the running room's world, whatever room the instance came from;
// without a world the count is 0.
int32_t contactCount(CInstance* instance) {
  CPhysicsWorld* w = worldOf(g_RunRoom);
  return w != nullptr ? w->GetContactPointCount(instance) : 0;
}

bool contactPoint(CInstance* instance, int32_t index, bool normal, float* x, float* y) {
  CPhysicsWorld* w = worldOf(g_RunRoom);
  if (w == nullptr) return false;
  return normal ? w->GetContactNormal(instance, index, x, y) : w->GetContactPoint(instance, index, x, y);
}

void* makeWorld(CRoom* room, int32_t rate) {
  // A scale of 0 or less would divide every read-back by zero.
  if (!(room->pixelsToMetres > 0)) {
    g_OutputConsole->Output("Physics world not created for room %s: pixels to metres %g is not above 0\n",
                            room->name != nullptr ? room->name : "<undefined>", double(room->pixelsToMetres));
    return nullptr;
  }
  // The caller receives ownership as a plain pointer; physicsWorldFree is the matching release.
  auto* w = new CPhysicsWorld(room->pixelsToMetres, rate);
  w->SetGravity(float(room->gravityX), float(room->gravityY));
  return w;
}

}  // namespace

// Builds a temporary fixture from the object's settings, binds it to this instance and discards
// it. It does not look for an existing body, so an instance that may have one goes through
// RecreatePhysicsBody.
void CInstance::CreatePhysicsBody(CRoom* room) {
  CPhysicsWorld* world = worldOf(room);
  if (i_object == nullptr || !i_object->m_usesPhysics || !Sprite_Exists(i_spriteindex) || world == nullptr) return;
  const CObject& o = *i_object;
  const float m = room->pixelsToMetres;
  CPhysicsFixture* d = CPhysicsFixture_Create();
  float ox = 0, oy = 0;
  bool shaped = true;
  if (o.m_shape == 0) {
    // A circle is stored as two points, the centre and then the radius in the x of the second, so
    // fewer than two cannot be read.
    if (o.m_pointCount < 2) {
      char text[1024];
      std::snprintf(text, sizeof text, "Corrupt shape data for %s\n", Object_GetName(i_objindex));
      Error_Show(text, false);
      shaped = false;
    } else {
      float scale = i_imagescalex;
      if (std::fabs(i_imagescalex - i_imagescaley) >= 0.0001f) {
        char text[1024];
        std::snprintf(text, sizeof text,
                      "Image scale for physics object using circle collision should not vary across axes: %s\n",
                      Object_GetName(i_objindex));
        Error_Show(text, false);
        // A circle cannot be stretched, so unequal scales fall back to 1 and the body is still
        // made.
        scale = 1;
      }
      // A mirrored instance has a negative scale; the radius is its size.
      d->SetCircleRadius(o.m_points[1].x * m * std::fabs(scale));
      // The offset keeps the sign of the scale and stays in pixels, unlike the radius. A centre x
      // of 5 at scale 2 gives -10, at scale -2 it gives 10.
      ox = -o.m_points[0].x * scale;
      oy = -o.m_points[0].y * scale;
    }
  } else {
    d->SetPolygonShape();
    // Mirroring one axis reverses the winding of the polygon, so the points are taken backwards:
    // four points go in as 3, 2, 1, 0. Mirroring both is a half turn and keeps the order.
    const bool reverse = i_imagescalex * i_imagescaley < 0;
    for (int32_t k = 0; k < o.m_pointCount; ++k) {
      const ObjectPoint& p = o.m_points[reverse ? o.m_pointCount - 1 - k : k];
      if (!d->AddPoint(p.x * m * i_imagescalex, p.y * m * i_imagescaley)) break;
    }
  }
  d->density = o.m_density;
  d->restitution = o.m_restitution;
  d->group = int16_t(o.m_group);
  d->linearDamping = o.m_linearDamping;
  d->angularDamping = o.m_angularDamping;
  d->friction = o.m_friction;
  d->sensor = o.m_sensor != 0;
  d->awake = o.m_awake;
  d->kinematic = o.m_kinematic;
  if (shaped) world->BindFixture(d, this, ox, oy);
  // Reached on the corrupt-shape path too, so the temporary fixture goes away whether or not it
  // was bound.
  CPhysicsFixture_Delete(d->id);
}

void CInstance::RecreatePhysicsBody(CRoom* room) {
  Instance_ReleasePhysicsBody(this);
  CreatePhysicsBody(room);
}

// Deleting null does nothing, so an instance without a body may be passed. The pointer is cleared
// so that a later release or read does not meet the deleted object.
void Instance_ReleasePhysicsBody(CInstance* instance) {
  delete Physics_ObjectOf(instance);
  instance->SetPhysicsBody(nullptr);
}

// Connects the variable, room and phase code to this world code through function tables. Until it
// has run, the hooks set here do not lead to these functions.
void Physics_InstallHooks() {
  InstanceVariableHooks& v = g_InstanceVariableHooks;
  v.readBody = readBody;
  v.writeBody = writeBody;
  v.contactCount = contactCount;
  v.contactPoint = contactPoint;
  RoomInstanceHooks& r = g_RoomInstanceHooks;
  r.physicsBody = [](CRoom* room, CInstance* instance) { instance->CreatePhysicsBody(room); };
  r.physicsBodyRecreate = [](CRoom* room, CInstance* instance) { instance->RecreatePhysicsBody(room); };
  r.physicsBodyRelease = Instance_ReleasePhysicsBody;
  r.physicsWorldMake = makeWorld;
  // The hooks carry worlds as void*. The type is restored here and in physicsWorldFree so that the
  // copy constructor and the destructor run.
  r.physicsWorldCopy = [](const void* w) -> void* {
    return new CPhysicsWorld(*static_cast<const CPhysicsWorld*>(w));
  };
  r.physicsWorldFree = [](void* w) { delete static_cast<CPhysicsWorld*>(w); };
  g_WorldPhaseHooks.physicsStep = [](CRoom* room, int32_t rate, bool anyPath) {
    // A room without a world is skipped.
    if (CPhysicsWorld* w = worldOf(room)) w->Step(rate, anyPath);
  };
}
