// A stand-in for the Steam client library: the exports and interfaces of
// services/steam/steam_client.h, answering offline from a JSON file
// (RUNNER_STEAM_CONFIG, else steam_standin.json in the game's folder).
// Every interface call is appended to the settings' log file, so tests see
// what the runner asked for. Callbacks and call results are queued with the
// run of SteamAPI_RunCallbacks they are due in and delivered only there.
//
// Built with -DSTANDIN_LEAVE_OUT_PIPE it lacks SteamAPI_GetHSteamPipe, and
// with -DSTANDIN_LEAVE_OUT_LAYOUT the layout export (a library of another
// layout), so tests can see the runner refuse both.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "services/steam/standin/standin_config.h"
#include "services/steam/steam_client.h"

#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

StandinConfig s_config;
bool s_configRead = false;
std::string s_configError;
SteamWarningHook s_warningHook = nullptr;
int s_runs = 0;  // SteamAPI_RunCallbacks calls so far
SteamAPICall_t s_lastCall = 0;

void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logLine(const char* format, ...) {
  if (s_config.logPath.empty()) return;
  FILE* f = std::fopen(s_config.logPath.c_str(), "a");
  if (f == nullptr) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(f, format, args);
  va_end(args);
  std::fputc('\n', f);
  std::fclose(f);
}

[[maybe_unused]] void readConfig(const char* gameFolder) {
  const char* named = std::getenv("RUNNER_STEAM_CONFIG");
  const std::string path =
      named != nullptr && *named != '\0' ? std::string(named) : std::string(gameFolder) + "steam_standin.json";
  s_config = StandinConfig{};
  s_configRead = Standin_ReadConfig(path, &s_config, &s_configError);
  if (!s_configRead) std::fprintf(stderr, "steam stand-in: %s\n", s_configError.c_str());
}

// --- Registrations and the delivery queue ---

struct Registration {
  CCallbackBase* object;
  SteamAPICall_t call;  // 0 for a callback
};
std::vector<Registration> s_registered;

struct Pending {
  int dueRun;
  int32_t callbackId;
  SteamAPICall_t call;  // 0: a callback for every object registered for the id
  std::vector<uint8_t> param;
};
std::vector<Pending> s_pending;

int delayOf(int32_t callbackId) {
  auto it = s_config.callbacks.delays.find(callbackId);
  return it != s_config.callbacks.delays.end() ? it->second : 0;
}

template <typename P>
void postCallback(int run, const P& param) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&param);
  s_pending.push_back({run + delayOf(P::kCallbackId), P::kCallbackId, 0, {bytes, bytes + sizeof(P)}});
}

// The handle of an asynchronous call whose result is delivered in a later
// run (after its delay), with the I/O failure flag the settings give its id.
// The services that make such calls use it.
template <typename P>
[[maybe_unused]] SteamAPICall_t issueCall(const P& param) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&param);
  const SteamAPICall_t call = ++s_lastCall;
  s_pending.push_back({s_runs + 1 + delayOf(P::kCallbackId), P::kCallbackId, call, {bytes, bytes + sizeof(P)}});
  return call;
}

bool registered(CCallbackBase* object, SteamAPICall_t call) {
  for (const Registration& r : s_registered) {
    if (r.object == object && r.call == call) return true;
  }
  return false;
}

void unregister(CCallbackBase* object, SteamAPICall_t call) {
  for (size_t i = 0; i < s_registered.size(); ++i) {
    if (s_registered[i].object == object && s_registered[i].call == call) {
      s_registered.erase(s_registered.begin() + long(i));
      return;
    }
  }
}

void deliver(Pending& p) {
  if (p.call != 0) {
    for (const Registration& r : s_registered) {
      if (r.call != p.call) continue;
      CCallbackBase* object = r.object;
      unregister(object, p.call);
      object->Run(p.param.data(), s_config.callbacks.ioFailures.count(p.callbackId) != 0, p.call);
      return;
    }
    return;
  }
  // A handler may register or unregister: walk a copy, and skip an object
  // that went away meanwhile.
  const std::vector<Registration> now = s_registered;
  for (const Registration& r : now) {
    if (r.call == 0 && r.object->m_iCallback == p.callbackId && registered(r.object, 0)) r.object->Run(p.param.data());
  }
}

// --- Interfaces ---

class StandinUser final : public ISteamUser {
 public:
  bool BLoggedOn() override { return s_config.user.loggedOn; }
  CSteamID GetSteamID() override { return s_config.user.steamId; }
};

class StandinFriends final : public ISteamFriends {
 public:
  const char* GetPersonaName() override { return s_config.friends.persona.c_str(); }
  const char* GetFriendPersonaName(CSteamID id) override {
    auto it = s_config.friends.names.find(id);
    return it != s_config.friends.names.end() ? it->second.c_str() : "[unknown]";
  }
  bool RequestUserInformation(CSteamID id, bool nameOnly) override {
    logLine("RequestUserInformation %llu %d", static_cast<unsigned long long>(id), nameOnly ? 1 : 0);
    return s_config.friends.toFetch.count(id) != 0;
  }
  void ActivateGameOverlay(const char* dialog) override { logLine("ActivateGameOverlay %s", dialog); }
  void ActivateGameOverlayToUser(const char* dialog, CSteamID id) override {
    logLine("ActivateGameOverlayToUser %s %llu", dialog, static_cast<unsigned long long>(id));
  }
  void ActivateGameOverlayToWebPage(const char* url) override { logLine("ActivateGameOverlayToWebPage %s", url); }
  void ActivateGameOverlayToStore(uint32_t appId, int32_t flag) override {
    logLine("ActivateGameOverlayToStore %u %d", appId, flag);
  }
};

class StandinUtils final : public ISteamUtils {
 public:
  uint32_t GetAppID() override { return s_config.utils.appId; }
  bool IsOverlayEnabled() override { return s_config.utils.overlayEnabled; }
};

class StandinApps final : public ISteamApps {
 public:
  const char* GetCurrentGameLanguage() override { return s_config.apps.language.c_str(); }
  const char* GetAvailableGameLanguages() override { return s_config.apps.available.c_str(); }
};

class StandinUserStats final : public ISteamUserStats {};
class StandinRemoteStorage final : public ISteamRemoteStorage {};
class StandinScreenshots final : public ISteamScreenshots {};
class StandinUGC final : public ISteamUGC {};

StandinUser s_user;
StandinFriends s_friends;
StandinUtils s_utils;
StandinApps s_apps;
StandinUserStats s_userStats;
StandinRemoteStorage s_remoteStorage;
StandinScreenshots s_screenshots;
StandinUGC s_ugc;
char s_unused[12];  // one opaque object per interface the runner never calls

class StandinClient final : public ISteamClient {
 public:
  void* GetInterface(HSteamUser, HSteamPipe, const char* version) override {
    logLine("GetInterface %s", version);
    struct Known {
      const char* version;
      void* object;
    };
    const Known known[] = {
        {"SteamUser018", &s_user},
        {"SteamFriends015", &s_friends},
        {"STEAMUSERSTATS_INTERFACE_VERSION011", &s_userStats},
        {"STEAMAPPS_INTERFACE_VERSION007", &s_apps},
        {"STEAMREMOTESTORAGE_INTERFACE_VERSION013", &s_remoteStorage},
        {"STEAMSCREENSHOTS_INTERFACE_VERSION002", &s_screenshots},
        {"STEAMUGC_INTERFACE_VERSION007", &s_ugc},
        {"SteamMatchMaking009", &s_unused[0]},
        {"SteamMatchMakingServers002", &s_unused[1]},
        {"SteamNetworking005", &s_unused[2]},
        {"STEAMHTTP_INTERFACE_VERSION002", &s_unused[3]},
        {"STEAMUNIFIEDMESSAGES_INTERFACE_VERSION001", &s_unused[4]},
        {"SteamController003", &s_unused[5]},
        {"STEAMAPPLIST_INTERFACE_VERSION001", &s_unused[6]},
        {"STEAMMUSIC_INTERFACE_VERSION001", &s_unused[7]},
        {"STEAMMUSICREMOTE_INTERFACE_VERSION001", &s_unused[8]},
        {"STEAMHTMLSURFACE_INTERFACE_VERSION_003", &s_unused[9]},
        {"STEAMINVENTORY_INTERFACE_V001", &s_unused[10]},
        {"STEAMVIDEO_INTERFACE_V001", &s_unused[11]},
    };
    for (const Known& k : known) {
      if (std::strcmp(k.version, version) == 0) return k.object;
    }
    return nullptr;
  }
  void* GetUtilsInterface(HSteamPipe, const char* version) override {
    logLine("GetUtilsInterface %s", version);
    return std::strcmp(version, "SteamUtils007") == 0 ? &s_utils : nullptr;
  }
  void SetWarningMessageHook(SteamWarningHook hook) override { s_warningHook = hook; }
};
StandinClient s_client;

}  // namespace

#ifndef STANDIN_LEAVE_OUT_LAYOUT
STANDIN_EXPORT uint32_t RunnerSteam_Layout(const char* gameFolder) {
  readConfig(gameFolder != nullptr ? gameFolder : "");
  if (!s_config.markerPath.empty()) {
    if (FILE* f = std::fopen(s_config.markerPath.c_str(), "w")) std::fclose(f);
  }
  return kSteamLayoutVersion;
}
#endif

STANDIN_EXPORT bool SteamAPI_Init() {
  logLine("SteamAPI_Init");
  return s_configRead && s_config.initSafe;
}

STANDIN_EXPORT bool SteamAPI_InitSafe() {
  logLine("SteamAPI_InitSafe");
  s_runs = 0;
  s_pending.clear();
  if (!s_configRead || !s_config.initSafe) return false;
  for (const StandinOverlayEvent& e : s_config.friends.overlay) {
    postCallback(e.run, GameOverlayActivated_t{uint8_t(e.active ? 1 : 0)});
  }
  return true;
}

STANDIN_EXPORT ISteamClient* SteamClient() { return &s_client; }

STANDIN_EXPORT void SteamAPI_RunCallbacks() {
  ++s_runs;
  if (s_runs == 1 && s_warningHook != nullptr && !s_config.warning.empty()) s_warningHook(1, s_config.warning.c_str());
  // Take the due entries out first: a handler may post or issue more.
  std::vector<Pending> due;
  for (size_t i = 0; i < s_pending.size();) {
    if (s_pending[i].dueRun <= s_runs) {
      due.push_back(std::move(s_pending[i]));
      s_pending.erase(s_pending.begin() + long(i));
    } else {
      ++i;
    }
  }
  for (Pending& p : due) deliver(p);
}

STANDIN_EXPORT void SteamAPI_Shutdown() {
  logLine("SteamAPI_Shutdown registered %zu", s_registered.size());
  s_registered.clear();
  s_pending.clear();
  s_warningHook = nullptr;
}

STANDIN_EXPORT HSteamUser SteamAPI_GetHSteamUser() { return 1; }

#ifndef STANDIN_LEAVE_OUT_PIPE
STANDIN_EXPORT HSteamPipe SteamAPI_GetHSteamPipe() { return 1; }
#endif

STANDIN_EXPORT void SteamAPI_RegisterCallback(CCallbackBase* object, int32_t callbackId) {
  logLine("RegisterCallback %d", callbackId);
  object->m_nCallbackFlags |= kCallbackRegistered;
  object->m_iCallback = callbackId;
  if (!registered(object, 0)) s_registered.push_back({object, 0});
}

STANDIN_EXPORT void SteamAPI_UnregisterCallback(CCallbackBase* object) {
  logLine("UnregisterCallback %d", object->m_iCallback);
  object->m_nCallbackFlags &= uint8_t(~kCallbackRegistered);
  unregister(object, 0);
}

STANDIN_EXPORT void SteamAPI_RegisterCallResult(CCallbackBase* object, SteamAPICall_t call) {
  logLine("RegisterCallResult %d %llu", object->m_iCallback, static_cast<unsigned long long>(call));
  if (!registered(object, call)) s_registered.push_back({object, call});
}

STANDIN_EXPORT void SteamAPI_UnregisterCallResult(CCallbackBase* object, SteamAPICall_t call) {
  logLine("UnregisterCallResult %d %llu", object->m_iCallback, static_cast<unsigned long long>(call));
  unregister(object, call);
}
