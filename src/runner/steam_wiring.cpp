/*
 * Fills the Steam hook tables with functions that are called later; the app id is read from the
 * game header at each call, not captured here.
 */
#include "runner/steam_wiring.h"

#include "runner/frame_loop_hooks.h"
#include "runner/game_header.h"
#include "runner/runner_services.h"
#include "runner/runner_state.h"
#include "services/steam/steam_builtins.h"
#include "services/steam/steam_loader.h"

void Steam_InstallRunnerWiring() {
  g_SteamHost.appId = [] { return g_GameHeader.steamAppId; };
  g_SteamHost.executablePath = GetExecutablePath;
  g_RunnerServices.registerFamily.steam = Steam_RegisterFunctions;
  g_RunHooks.steamCallbacks = Steam_Tick;
  g_RunnerServices.steamShutdown = Steam_Shutdown;
}
