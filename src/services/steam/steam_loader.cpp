/*
 * Loads the Steam library at run time, starts it and hands its interfaces to the stats, cloud,
 * screenshot, friends and workshop services. Steam_Init binds the entry points into g_SteamApi,
 * builds the SteamContext and then starts the services; Steam_Tick pumps callbacks while Steam is
 * up, and Steam_Shutdown undoes it all in an order that keeps the library loaded until last. The
 * flags in s_steam decide which of these do anything. Steam stays off unless the host gives a
 * non-zero app id, and one failed start rules out later attempts in the same process.
 */
#include "services/steam/steam_loader.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/console.h"
#include "base/file_sandbox.h"
#include "base/file_system.h"
#include "base/mem_alloc.h"
#include "services/steam/steam_api.h"
#include "services/steam/steam_cloud.h"
#include "services/steam/steam_friends.h"
#include "services/steam/steam_screenshots.h"
#include "services/steam/steam_stats.h"
#include "services/steam/steam_ugc.h"

SteamApiEntryPoints g_SteamApi;
SteamHostHooks g_SteamHost;

namespace {

struct LoaderState {
  bool initialised = false;  // g_bSteamInitialised
  bool initFailed = false;   // never cleared: a failed start stays failed
  // Set only by writeAppIdFile and not cleared at shutdown.
  bool enabled = false;
  const char* lastError = nullptr;
  void* library = nullptr;
  // Any missing entry point or a wrong layout version sets this, and it stays set until the next
  // loadSteamLib.
  bool lookupFailed = false;
  SteamContext* context = nullptr;
};
LoaderState s_steam;

// The format may hold at most one %s, filled by text.
void log(const char* format, const char* text = nullptr) { g_OutputConsole->Output(format, text); }

// The library beside the executable unless the test knob names one.
std::string libraryPath() {
  const char* named = std::getenv("RUNNER_STEAM_LIBRARY");
  if (named != nullptr && *named != '\0') return named;
  const char* exe = g_SteamHost.executablePath != nullptr ? g_SteamHost.executablePath() : "";
  char* dir = Filename_Dir(exe);
  std::string path = std::string(dir) + "/steam_api.so";
  // The directory text is a separate allocation to be freed with MemFree, after it has been copied
  // into path.
  MemFree(dir);
  return path;
}

void* findEntryPoint(const char* name) {
  dlerror();
  void* address = dlsym(s_steam.library, name);
  if (address == nullptr) {
    g_OutputConsole->Output("ERROR: Failed to find function %s error %d\n", name, errno);
    s_steam.lookupFailed = true;
  }
  return address;
}

template <typename Fn>
void bind(Fn* slot, const char* name) {
  *slot = reinterpret_cast<Fn>(findEntryPoint(name));
}

// Every name is looked up, even after a failure, so each missing one is
// logged. The layout export comes last: a library without it (or with
// another version) does not speak the interfaces of steam_client.h.
bool loadEntryPoints() {
  SteamApiEntryPoints& api = g_SteamApi;
  bind(&api.init, "SteamAPI_Init");
  bind(&api.initSafe, "SteamAPI_InitSafe");
  bind(&api.client, "SteamClient");
  bind(&api.runCallbacks, "SteamAPI_RunCallbacks");
  bind(&api.shutdown, "SteamAPI_Shutdown");
  bind(&api.getHSteamUser, "SteamAPI_GetHSteamUser");
  bind(&api.getHSteamPipe, "SteamAPI_GetHSteamPipe");
  bind(&api.registerCallback, "SteamAPI_RegisterCallback");
  bind(&api.unregisterCallback, "SteamAPI_UnregisterCallback");
  bind(&api.registerCallResult, "SteamAPI_RegisterCallResult");
  bind(&api.unregisterCallResult, "SteamAPI_UnregisterCallResult");
  RunnerSteam_Layout_t layout = nullptr;
  bind(&layout, kSteamLayoutSymbol);
  if (layout != nullptr) {
    // Asked only when the export was found; when it is missing, the lookup has already marked the
    // load as failed.
    const uint32_t version = layout(GetGameFolder().c_str());
    if (version != kSteamLayoutVersion) {
      g_OutputConsole->Output("ERROR: steam api layout %u, expected %u\n", version, kSteamLayoutVersion);
      s_steam.lookupFailed = true;
    }
  }
  return !s_steam.lookupFailed;
}

// Does nothing without a library, so Steam_Init can call it after any kind of failure. The entry
// points are cleared too, because they would point into unloaded code.
void freeLibrary() {
  if (s_steam.library == nullptr) return;
  dlclose(s_steam.library);
  s_steam.library = nullptr;
  g_SteamApi = SteamApiEntryPoints{};
}

bool loadSteamLib() {
  const std::string path = libraryPath();
  // RTLD_NOW makes unresolved symbols fail here rather than at a later call. RTLD_LOCAL keeps the
  // library's symbols out of the global scope, so they are reached through dlsym on this handle.
  s_steam.library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (s_steam.library == nullptr) {
    g_OutputConsole->Output("ERROR: Failed to load steam_api.dll error %d\n", errno);
    s_steam.lastError = "Error loading steam_api.dll";
    return false;
  }
  s_steam.lookupFailed = false;
  if (!loadEntryPoints()) {
    s_steam.lastError = "Failed to find steam api functions";
    // The library stays open on this path; Steam_Init closes it through freeLibrary.
    return false;
  }
  return true;
}

// At the first missing interface the later fields stay null.
bool contextInit(SteamContext* c) {
  ISteamClient* client = g_SteamApi.client();
  if (client == nullptr) return false;
  const HSteamUser user = g_SteamApi.getHSteamUser();
  const HSteamPipe pipe = g_SteamApi.getHSteamPipe();
  struct Field {
    void** slot;
    const char* version;
  };
  // The order matters, since the loop stops at the first null. If "SteamUtils007" is refused, user
  // and friends are set, but utils and everything listed after it, user stats and cloud storage
  // included, stay null.
  const Field fields[] = {
      {reinterpret_cast<void**>(&c->user), "SteamUser018"},
      {reinterpret_cast<void**>(&c->friends), "SteamFriends015"},
      {reinterpret_cast<void**>(&c->utils), "SteamUtils007"},
      {&c->matchmaking, "SteamMatchMaking009"},
      {&c->matchmakingServers, "SteamMatchMakingServers002"},
      {reinterpret_cast<void**>(&c->userStats), "STEAMUSERSTATS_INTERFACE_VERSION011"},
      {reinterpret_cast<void**>(&c->apps), "STEAMAPPS_INTERFACE_VERSION007"},
      {&c->networking, "SteamNetworking005"},
      {reinterpret_cast<void**>(&c->remoteStorage), "STEAMREMOTESTORAGE_INTERFACE_VERSION013"},
      {reinterpret_cast<void**>(&c->screenshots), "STEAMSCREENSHOTS_INTERFACE_VERSION002"},
      {&c->http, "STEAMHTTP_INTERFACE_VERSION002"},
      {&c->unifiedMessages, "STEAMUNIFIEDMESSAGES_INTERFACE_VERSION001"},
      {&c->controller, "SteamController003"},
      {reinterpret_cast<void**>(&c->ugc), "STEAMUGC_INTERFACE_VERSION007"},
      {&c->appList, "STEAMAPPLIST_INTERFACE_VERSION001"},
      {&c->music, "STEAMMUSIC_INTERFACE_VERSION001"},
      {&c->musicRemote, "STEAMMUSICREMOTE_INTERFACE_VERSION001"},
      {&c->htmlSurface, "STEAMHTMLSURFACE_INTERFACE_VERSION_003"},
      {&c->inventory, "STEAMINVENTORY_INTERFACE_V001"},
      {&c->video, "STEAMVIDEO_INTERFACE_V001"},
  };
  for (const Field& f : fields) {
    // The utils interface belongs to the pipe and not to a user, so it has its own getter without
    // the user handle.
    const bool utils = f.slot == reinterpret_cast<void**>(&c->utils);
    *f.slot = utils ? client->GetUtilsInterface(pipe, f.version) : client->GetInterface(user, pipe, f.version);
    if (*f.slot == nullptr) return false;
  }
  return true;
}

// The library's warnings, as they are; the severity is not shown.
void warningHook(int, const char* text) { g_OutputConsole->Output("%s", text != nullptr ? text : ""); }

// The context is built before the services that take pointers from it, and those pointers may be
// null. The initialised flag is set last, so Steam_GetContext gives null to anything that asks
// during these set-up calls.
bool steamInit() {
  log("Steam - SteamAPI_InitSafe\n");
  if (!g_SteamApi.initSafe()) {
    log("SteamAPI_InitSafe() failed\n");
    s_steam.lastError = "Steam must be running to play this game (SteamAPI_InitSafe() failed)";
    return false;
  }
  s_steam.context = new SteamContext{};
  (void)contextInit(s_steam.context);  // a missing interface only leaves its field null
  log("Steam - SteamClient()->SetWarningMessageHook()\n");
  if (ISteamClient* client = g_SteamApi.client()) client->SetWarningMessageHook(warningHook);
  log("Steam - Steam_UserStats_Init()\n");
  Steam_UserStats_Init(s_steam.context->userStats);
  log("Steam - Steam_RemoteStorage_Init()\n");
  Steam_RemoteStorage_Init();
  log("Steam - Steam_Screenshots_Init()\n");
  Steam_Screenshots_Init(s_steam.context->screenshots);
  log("Steam - Steam_Friends_Init()\n");
  Steam_Friends_Init();
  log("Steam - Steam_UGC_Init()\n");
  Steam_UGC_Init(s_steam.context);
  s_steam.initialised = true;
  log("g_bSteamInitialised being set to true");
  return true;
}

// Writes the app id beside the executable, as digits with no line end.
void writeAppIdFile(uint32_t appId) {
  const char* exe = g_SteamHost.executablePath != nullptr ? g_SteamHost.executablePath() : "";
  char* dir = Filename_Dir(exe);
  char path[1024];
  std::snprintf(path, sizeof path, "%s/steam_appid.txt", dir);
  MemFree(dir);
  log("steamfile:%s\n", path);
  // Set before the file is tried, so Steam is still started when the file cannot be written.
  s_steam.enabled = true;
  // Ids from 2147483648 up turn negative in this cast and are not written to the file.
  if (int32_t(appId) <= 0) return;
  FILE* f = LoadSave_fopen(path, "wb");
  if (f == nullptr) {
    log("Failed to open %s\n", path);
    return;
  }
  std::fprintf(f, "%u", appId);
  std::fclose(f);
}

}  // namespace

// Gives up early when Steam is running or a start has failed. With app id 0 neither flag is set,
// so a later call may try again.
void Steam_Init() {
  if (s_steam.initialised || s_steam.initFailed) {
    log("Steam already initialised\n");
    return;
  }
  const uint32_t appId = g_SteamHost.appId != nullptr ? g_SteamHost.appId() : 0;
  if (appId != 0) writeAppIdFile(appId);
  if (!s_steam.enabled) return;
  log("Steam_Init\n");
  if (loadSteamLib()) {
    const bool started = steamInit();
    log("Steam_Init\n");
    if (started) {
      log("LoadSteamLib and _steamInit both ok\n");
      return;
    }
  } else {
    log("Failed LoadSteamLib() call: %s\n", s_steam.lastError);
  }
  // Steam_Shutdown does not reset this, unlike initialised, so a restart after a good run starts
  // Steam again but one after a failure does not.
  s_steam.initFailed = true;
  if (s_steam.lastError != nullptr) {
    log("SteamInit failed: %s\n", s_steam.lastError);
  } else {
    log("SteamInit failed with no msg\n");
  }
  freeLibrary();
}

bool Steam_IsInitialised() { return s_steam.initialised; }

// Null before the start has completed and after shutdown, which is how the services notice that
// Steam is missing.
SteamContext* Steam_GetContext() { return s_steam.initialised ? s_steam.context : nullptr; }

void Steam_Tick() {
  if (!s_steam.initialised) return;
  // Registered callbacks and call results are delivered inside this call, on the calling thread.
  g_SteamApi.runCallbacks();
  Steam_UserStats_Tick();
}

// The services go first, while initialised is still true and the library is loaded, because their
// callbacks unregister through it. freeLibrary comes last, as it clears g_SteamApi, which the
// shutdown call needs.
void Steam_Shutdown() {
  if (!s_steam.initialised) return;
  log("Steam_Shutdown\n");
  // Remote storage and screenshots after the user stats; UGC after friends.
  Steam_UserStats_Shutdown();
  Steam_RemoteStorage_Shutdown();
  Steam_Screenshots_Shutdown();
  Steam_Friends_Shutdown();
  Steam_UGC_Shutdown();
  g_SteamApi.shutdown();
  s_steam.initialised = false;
  // Each pass of the restart loop starts Steam again with a new context:
  // this one goes now rather than leaking.
  delete s_steam.context;
  s_steam.context = nullptr;
  freeLibrary();
}
