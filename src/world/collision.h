// Bounding boxes of instances and the collision tests of an instance
// against another instance, a point, a rectangle, a segment and an ellipse
// (the CInstance members are declared in instance.h), and the hooks through
// which the frame phases, rooms and variables reach them.
#pragma once
#include <cstdint>

class CSprite;

// The sprite whose mask an instance collides with: its mask index when that
// is >= 0, else its sprite index; null when there is no such sprite.
struct CInstance;
CSprite* Collision_MaskSprite(const CInstance* instance);

// With cx = (left + right) / 2, hw = (right - left) / 2 and the same in y
// (integer divisions): ((x - cx) / hw)^2 + ((y - cy) / hh)^2 <= 1.
bool Ellipse_ContainsPoint(int32_t left, int32_t top, int32_t right, int32_t bottom, double x, double y);

// Installs the bounding-box, collision and tree entries of the world's hook
// tables (the phases, the rooms, the variables, the setters' notice).
void Collision_InstallHooks();
