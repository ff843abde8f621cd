// The action_* built-ins: the ready-made actions of visual programming as
// thin versions of the general built-ins, with the shared relative flag,
// condition results and comparison codes, and one particle system with 16
// type and 16 emitter slots kept between calls. Their neighbours are reached
// through g_ActionServices (world/action_services.h).
#pragma once

// Registers every action name; sets the particle system id to -1 and every
// slot to 0 (each start-up pass).
void Action_RegisterBuiltins();
// Installs g_ActionServices and the registrar into the runner's tables.
void Action_InstallRunnerWiring();
