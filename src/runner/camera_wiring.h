// The runner's side of cameras: the cameras' picture of the game world
// (instances to follow, the current room's size, scripts, the event object,
// the dummy instance) and the rooms' camera entries over CameraManager
// (a camera made from each view of a layer-format room, existence checks,
// destruction with the room, the dummy instance at room start and end).
#pragma once

class ICameraWorld;

// Installs the world into the cameras and the camera entries into the
// rooms; called from Runner_InstallServices.
void Camera_InstallRunnerWiring();
// The game world as the cameras see it (what Camera_InstallRunnerWiring
// installs).
ICameraWorld* Camera_GameWorld();
