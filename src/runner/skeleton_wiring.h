// The skeleton sprites' entries in the runner: the sprite kinds, and what
// skeletons ask of the game world (instance states, other events with
// event_data, the frame rate), installed at start-up.
#pragma once

void Skeleton_InstallRunnerWiring();

// The world's skeleton collision hooks (g_SkeletonCollisionHooks).
void Skeleton_InstallCollisionHooks();
