// What the particle files share among themselves: the system table's slots.
#pragma once
#include <cstdint>

struct ParticleSystem;

int32_t ParticleSystem_Count();  // slots of the system table
// A new empty system in the lowest free slot; its id.
int32_t ParticleSystem_NewSlot();
// Particles, emitters and settings back to a new system's (not the layer fields).
void ParticleSystem_ClearRecord(ParticleSystem* system);
void ParticleSystem_FreeSlot(int32_t id);
// The game data's embedded images go with the data: no shape keeps one.
void Particle_ForgetShapeImages();
