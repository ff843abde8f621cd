// The runner's side of rooms: the ROOM chunk reader, the room order, the
// frame loop's room entries, the views' current room, and the room and game
// request built-ins (with instance_create and instance_destroy).
#pragma once

// Installs every entry; called from Runner_InstallServices.
void Room_InstallRunnerWiring();
// The "Game.." family rows built here.
void Room_RegisterRequestBuiltins();
