// Objects: the OBJT chunk with its event tables and, from bytecode version
// 6, the physics fields (friction, awake and kinematic from version 9).
//
//   auto& o = builder.Extension<gamepack::Objects>();
//   gamepack::ObjectAsset a{.name = "obj_player"};
//   a.events.push_back({gamepack::kEventStep, 0, "obj_player_Step_0"});
//   o.AddObject(a);
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "gamepack/game_builder.h"

namespace gamepack {

enum : uint32_t {
  kEventCreate = 0, kEventDestroy, kEventAlarm, kEventStep, kEventCollision, kEventKeyboard, kEventMouse,
  kEventOther, kEventDraw, kEventKeyPress, kEventKeyRelease, kEventTrigger, kEventCleanUp, kEventGesture,
  kEventPreCreate, kEventTypeCount
};
// Event type by its source name ("create", "step", ...) or -1.
int EventTypeByName(const std::string& name);

struct ObjectEvent {
  uint32_t type = 0;
  uint32_t number = 0;
  std::string codeName;                // code entry run by the event
  std::optional<std::string> collideWith;  // collision events: number from this object's name
};

struct ObjectAsset {
  std::string name;
  int32_t sprite = -1;
  std::optional<std::string> spriteName;  // resolved through the "sprite" assets
  bool visible = true, solid = false, persistent = false;
  int32_t depth = 0;
  int32_t parent = -1;
  std::optional<std::string> parentName;  // resolved through the "object" assets
  int32_t mask = -1;
  uint32_t spriteWord = 0;  // when non-zero, written as the sprite word as it stands
  // Physics (bytecode version 6 and up; the last three from version 9).
  bool usesPhysics = false, sensor = false;
  int32_t shape = 0, group = 0;
  float density = 0.5f, restitution = 0.1f, linearDamping = 0.1f, angularDamping = 0.1f, friction = 0.2f;
  bool awake = true, kinematic = false;
  std::vector<std::pair<float, float>> points;
  std::vector<ObjectEvent> events;
};

class Objects : public ChunkExtension {
 public:
  // Appends an object (index = its position, or the given index) and
  // registers it as asset "object".
  uint32_t AddObject(ObjectAsset object, std::optional<uint32_t> index = {});
  // An OBJT slot with offset 0 (no object at that index).
  uint32_t AddEmptyObject();
  size_t Count() const { return objects_.size(); }
  void Prepare(GameBuilder& game) override;  // registers the "object" assets
  std::vector<std::string> Write(GameBuilder& game, FormWriter& writer, StringPool& pool) override;

 private:
  std::vector<std::optional<ObjectAsset>> objects_;
};

struct Section;
class SourceContext;
// [object NAME]: index N, sprite N|NAME, visible, solid, persistent, depth,
// parent NAME|N, mask N, physics keys (physics, sensor, shape, group,
// density, restitution, linear_damping, angular_damping, friction, awake,
// kinematic, point X Y), and event TYPE NUMBER|OBJECT { code } or
// event TYPE NUMBER|OBJECT CODE_NAME.
void ObjectSection(const Section& section, SourceContext& context);

}  // namespace gamepack
