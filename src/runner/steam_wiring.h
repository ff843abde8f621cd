// The runner's side of Steam: the app id and executable path start-up
// needs, the steam_* registrar, the per-frame callbacks and the shutdown.
#pragma once

void Steam_InstallRunnerWiring();
