// What the physics family's row files share: the messages several rows
// report and the current room's world.
#pragma once

class CPhysicsWorld;

inline constexpr const char* kPhysicsNoWorld = "The current room does not have a physics world representation";
inline constexpr const char* kPhysicsNoRoom = "No room is available to create a physics world for";
inline constexpr const char* kPhysicsNoInstanceBody = "The instance does not have an associated physics representation";
inline constexpr const char* kPhysicsNoFixture = "The physics fixture does not exist";
inline constexpr const char* kPhysicsNoBindWorld = "Cannot bind a fixture if no physics world exists for the current room";
inline constexpr const char* kPhysicsNoJoint = "A joint does not exist";

// The current room's world, null without a room or a world.
CPhysicsWorld* Physics_CurrentWorld();
