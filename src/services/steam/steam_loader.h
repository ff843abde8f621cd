// Steam start-up: loads the client library at run time (dlopen, nothing is
// linked), starts it, fills the SteamContext with its interfaces, sets up
// the Steam services' handlers, pumps the library once a frame and shuts
// it all down at the end of the run. Without a library, or when it fails
// to start, the game runs without Steam. Every line goes to the debug
// console. Main thread only.
//
// The library is "steam_api.so" beside the executable, or the file named
// by the environment variable RUNNER_STEAM_LIBRARY (a test knob).
#pragma once
#include <cstdint>

class ISteamUser;
class ISteamFriends;
class ISteamUtils;
class ISteamUserStats;
class ISteamApps;
class ISteamRemoteStorage;
class ISteamScreenshots;
class ISteamUGC;

// What start-up needs of the runner core, installed by its Steam wiring.
struct SteamHostHooks {
  uint32_t (*appId)();                // the game header's Steam app id
  const char* (*executablePath)();    // the running executable
};
extern SteamHostHooks g_SteamHost;

// The interfaces, in the order they are asked for. The unused ones are
// opaque. Made at start-up, freed at shutdown.
struct SteamContext {
  ISteamUser* user;
  ISteamFriends* friends;
  ISteamUtils* utils;
  void* matchmaking;
  void* matchmakingServers;
  ISteamUserStats* userStats;
  ISteamApps* apps;
  void* networking;
  ISteamRemoteStorage* remoteStorage;
  ISteamScreenshots* screenshots;
  void* http;
  void* unifiedMessages;
  void* controller;
  ISteamUGC* ugc;
  void* appList;
  void* music;
  void* musicRemote;
  void* htmlSurface;
  void* inventory;
  void* video;
};

// Starts Steam when the game header carries an app id (see the .cpp for
// the steps and their lines); a failed start stays failed for the process.
void Steam_Init();
bool Steam_IsInitialised();
// The context while Steam runs, else null.
SteamContext* Steam_GetContext();
// Once a frame: the library's callbacks, then the stats store step.
void Steam_Tick();
// End of the run: the services' handlers, the library, the context.
void Steam_Shutdown();
