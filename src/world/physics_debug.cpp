// Debug views of the physics state: the library's own view of a world, and
// one instance's body, both drawn with the 2D primitives in room pixels.
#include <cmath>

#include "world/physics_particle.h"
#include "world/physics_world.h"

// Draws Box2D state as lines, ellipses and triangles through the function pointers in this table,
// by two separate routes. For a whole world, the library calls back into a b2Draw subclass, which
// divides metres by the world's scale. For one object, its body's fixtures and joints are walked
// directly and multiplied by a factor from the caller. Outside the filled polygon, both routes go
// through small wrappers that skip a null entry, so an unset service draws nothing. A world's
// renderer must be made before that world's DrawDebug runs, because it is used there without a
// test.
PhysicsDrawServices g_PhysicsDraw;

namespace {

void setColour(int32_t colour) {
  if (g_PhysicsDraw.setColour != nullptr) g_PhysicsDraw.setColour(colour);
}
void line(float x1, float y1, float x2, float y2) {
  if (g_PhysicsDraw.line != nullptr) g_PhysicsDraw.line(x1, y1, x2, y2);
}
void ellipse(float x1, float y1, float x2, float y2, bool outline) {
  if (g_PhysicsDraw.ellipse != nullptr) g_PhysicsDraw.ellipse(x1, y1, x2, y2, outline);
}

// Rounds to the nearest byte and clamps, since a library colour may lie outside 0 to 1: 0.5 gives
// 127.5 and so 128, while 1.2 gives 306 and so 255.
uint32_t channel(float c) {
  const float v = std::round(c * 255.0f);
  return v <= 0 ? 0u : v >= 255 ? 255u : uint32_t(v);
}

// 0xBBGGRR from the library's colour.
int32_t colourOf(const b2Color& c) {
  // Red 1, green 0.5, blue 0 gives 0x0080FF.
  return int32_t(channel(c.b) << 16 | channel(c.g) << 8 | channel(c.r));
}

constexpr int32_t kAxisRed = 0x0000FF;
constexpr int32_t kAxisBlue = 0xFF0000;

}  // namespace

// Every coordinate arrives in metres and is drawn at metres / s.
class CPhysicsDebugRender : public b2Draw {
 public:
  explicit CPhysicsDebugRender(CPhysicsWorld* world) : m_world(world) {}

  void DrawPolygon(const b2Vec2* v, int32 count, const b2Color& colour) override {
    setColour(colourOf(colour));
    for (int32 i = 0; i < count; ++i) {
      // The modulo closes the outline: with four corners the last edge runs from v[3] back to
      // v[0].
      const b2Vec2 a = v[i], b = v[(i + 1) % count];
      line(a.x / S(), a.y / S(), b.x / S(), b.y / S());
    }
  }
  void DrawSolidPolygon(const b2Vec2* v, int32 count, const b2Color& colour) override {
    setColour(colourOf(colour));
    // Triangles have no wrapper, so the null test is made here, after the colour has been set.
    if (g_PhysicsDraw.triangle == nullptr) return;
    // A fan around v[0], which fills the outline because the library's polygons are convex. Five
    // corners give the triangles 0-1-2, 0-2-3 and 0-3-4; fewer than three give none.
    for (int32 i = 1; i + 1 < count; ++i) {
      g_PhysicsDraw.triangle(v[0].x / S(), v[0].y / S(), v[i].x / S(), v[i].y / S(), v[i + 1].x / S(),
                             v[i + 1].y / S(), false);
    }
  }
  void DrawCircle(const b2Vec2& centre, float radius, const b2Color& colour) override {
    setColour(colourOf(colour));
    ellipse((centre.x - radius) / S(), (centre.y - radius) / S(), (centre.x + radius) / S(),
            (centre.y + radius) / S(), true);
  }
  // The unnamed argument is the circle's axis; it is dropped, so the drawing does not show
  // rotation.
  void DrawSolidCircle(const b2Vec2& centre, float radius, const b2Vec2&, const b2Color& colour) override {
    setColour(colourOf(colour));
    ellipse((centre.x - radius) / S(), (centre.y - radius) / S(), (centre.x + radius) / S(),
            (centre.y + radius) / S(), false);
  }
  // Box2D 2.4's b2Draw has no particle operation: DrawDebug calls this one
  // with the shapes. Each particle's colour bytes become the draw colour
  // (the draw alpha kept) for an outline of the radius about its centre.
  void DrawParticles(const b2Vec2* centres, float radius, const PhysicsParticleColour* colours, int32 count) {
    for (int32 i = 0; i < count; ++i) {
      const PhysicsParticleColour& c = colours[i];
      // These channels are bytes already, so they are packed without the rounding and clamping
      // that colourOf needs.
      setColour(int32_t(uint32_t(c.b) << 16 | uint32_t(c.g) << 8 | c.r));
      ellipse((centres[i].x - radius) / S(), (centres[i].y - radius) / S(), (centres[i].x + radius) / S(),
              (centres[i].y + radius) / S(), true);
    }
  }
  void DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& colour) override {
    setColour(colourOf(colour));
    line(p1.x / S(), p1.y / S(), p2.x / S(), p2.y / S());
  }
  void DrawTransform(const b2Transform& xf) override {
    // The axis length is in metres, so its size in pixels follows the scale: at 0.1 metres per
    // pixel, 0.4 becomes 4 pixels.
    constexpr float kAxis = 0.4f;
    const b2Vec2 p = xf.p;
    const b2Vec2 x = p + kAxis * xf.q.GetXAxis();
    const b2Vec2 y = p + kAxis * xf.q.GetYAxis();
    setColour(kAxisRed);
    line(p.x / S(), p.y / S(), x.x / S(), x.y / S());
    setColour(kAxisBlue);
    line(p.x / S(), p.y / S(), y.x / S(), y.y / S());
  }
  // The library's joint views mark points with it; nothing is drawn.
  void DrawPoint(const b2Vec2&, float, const b2Color&) override {}

 private:
  // Metres per pixel, read from the world at each use so that a changed scale takes effect at
  // once.
  float S() const { return m_world->scale; }
  CPhysicsWorld* m_world;
};

CPhysicsDebugRender* PhysicsDebugRender_Make(CPhysicsWorld* world) {
  auto* render = new CPhysicsDebugRender(world);
  // The library keeps only a raw pointer and never deletes it. Whoever calls this must release the
  // renderer with PhysicsDebugRender_Free, and the world must not draw through it afterwards.
  world->world.SetDebugDraw(render);
  return render;
}

void PhysicsDebugRender_Free(CPhysicsDebugRender* render) { delete render; }

void CPhysicsWorld::DrawDebug(uint32_t flags) {
  // The caller's bits are translated one by one because the library numbers its own differently. A
  // value of 65 asks for shapes and pairs; 16 and 32 have no effect.
  uint32 bits = 0;
  if (flags & 1) bits |= b2Draw::e_shapeBit;
  if (flags & 2) bits |= b2Draw::e_jointBit;
  if (flags & 4) bits |= b2Draw::e_centerOfMassBit;
  if (flags & 8) bits |= b2Draw::e_aabbBit;
  if (flags & 64) bits |= b2Draw::e_pairBit;
  m_debugRender->SetFlags(bits);
  world.DebugDraw();
  // The library's world knows nothing of the particles, so they are drawn after its pass, on top
  // of it, and only when shapes were asked for.
  if ((bits & b2Draw::e_shapeBit) && particles->Count() > 0) {
    m_debugRender->DrawParticles(particles->position.data(), particles->radius, particles->colour.data(),
                                 particles->Count());
  }
  m_debugRender->SetFlags(0);
}

// Here k is pixels per metre and multiplies, the inverse of the scale the world view divides by.
// No colour is set, so the current draw colour applies.
void CPhysicsObject::DrawDebug(float k) const {
  if (body == nullptr) return;
  const b2Transform& xf = body->GetTransform();
  // Only circles and polygons have a branch; edge fixtures, including those that make up a chain,
  // draw nothing.
  for (const b2Fixture* f = body->GetFixtureList(); f != nullptr; f = f->GetNext()) {
    const b2Shape* shape = f->GetShape();
    if (shape->GetType() == b2Shape::e_circle) {
      // Around the body's position: the circle's own offset is not applied.
      const float r = shape->m_radius;
      ellipse((xf.p.x - r) * k, (xf.p.y - r) * k, (xf.p.x + r) * k, (xf.p.y + r) * k, true);
    } else if (shape->GetType() == b2Shape::e_polygon) {
      const auto* polygon = static_cast<const b2PolygonShape*>(shape);
      const int32 n = polygon->m_count;
      for (int32 i = 0; i < n; ++i) {
        // Vertices are stored relative to the body, so each is rotated and moved into the world
        // before scaling.
        const b2Vec2 a = b2Mul(xf, polygon->m_vertices[i]), b = b2Mul(xf, polygon->m_vertices[(i + 1) % n]);
        line(a.x * k, a.y * k, b.x * k, b.y * k);
      }
    }
  }
  for (const b2JointEdge* e = body->GetJointList(); e != nullptr; e = e->next) {
    b2Joint* j = e->joint;
    const CPhysicsJoint* record = CPhysicsJoint_FindByJoint(j);
    // The type in our own record wins over the library's, which serves only for a joint that has
    // no record.
    const int32_t type = record != nullptr ? record->type : int32_t(j->GetType());
    const b2Vec2 a = j->GetAnchorA(), b = j->GetAnchorB();
    switch (type) {
      case kJointRevolute: {
        const float ax = a.x * k, ay = a.y * k;
        // The offsets are added after scaling, so the cross is 4 pixels wide whatever k is.
        line(ax - 2, ay - 2, ax + 2, ay + 2);
        line(ax - 2, ay + 2, ax + 2, ay - 2);
        break;
      }
      // Runs from the first body's anchor to the position of the body being drawn, so the line
      // differs between the two bodies of the joint.
      case kJointPrismatic: line(a.x * k, a.y * k, xf.p.x * k, xf.p.y * k); break;
      case kJointDistance: line(a.x * k, a.y * k, b.x * k, b.y * k); break;
      case kJointPulley: {
        const auto* p = static_cast<const b2PulleyJoint*>(j);
        // Only this body's side of the rope is drawn, plus the line between the ground anchors;
        // the other side appears when the other body is drawn.
        const bool isA = j->GetBodyA() == body;
        const b2Vec2 own = isA ? a : b;
        const b2Vec2 ground = isA ? p->GetGroundAnchorA() : p->GetGroundAnchorB();
        line(own.x * k, own.y * k, ground.x * k, ground.y * k);
        const b2Vec2 ga = p->GetGroundAnchorA(), gb = p->GetGroundAnchorB();
        line(ga.x * k, ga.y * k, gb.x * k, gb.y * k);
        break;
      }
      default: break;
    }
  }
}
