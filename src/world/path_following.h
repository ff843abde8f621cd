// The world's path and time-line entry points for start-up: the motion
// built-ins and the hooks the frame phases and graphics call.
#pragma once

// motion_add, path_start and path_end (the "Game.." family).
void Motion_RegisterPathBuiltins();
// The time-line and path-step hooks of the frame phases and the path
// lookups and drawing that graphics' draw_path reaches (start-up).
void PathsTimeLines_InstallHooks();
