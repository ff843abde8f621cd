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
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "services/steam/standin/standin_config.h"
#include "services/steam/standin/standin_internal.h"
#include "services/steam/steam_client.h"

#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

StandinConfig s_config;
bool s_configRead = false;
std::string s_configError;
SteamWarningHook s_warningHook = nullptr;
int s_runs = 0;  // SteamAPI_RunCallbacks calls so far
SteamAPICall_t s_lastCall = 0;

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
  Standin_PostCallback(run, param);
}

template <typename P>
SteamAPICall_t issueCall(const P& param) {
  return Standin_IssueCall(param);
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

bool ioFailure(int32_t callbackId) {
  if (s_config.callbacks.ioFailures.count(callbackId) != 0) return true;
  auto it = s_config.callbacks.ioFailuresFirst.find(callbackId);
  if (it == s_config.callbacks.ioFailuresFirst.end() || it->second <= 0) return false;
  --it->second;
  return true;
}

void deliver(Pending& p) {
  if (p.call != 0) {
    for (const Registration& r : s_registered) {
      if (r.call != p.call) continue;
      CCallbackBase* object = r.object;
      unregister(object, p.call);
      object->Run(p.param.data(), ioFailure(p.callbackId), p.call);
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
    Standin_Log("RequestUserInformation %llu %d", static_cast<unsigned long long>(id), nameOnly ? 1 : 0);
    return s_config.friends.toFetch.count(id) != 0;
  }
  void ActivateGameOverlay(const char* dialog) override { Standin_Log("ActivateGameOverlay %s", dialog); }
  void ActivateGameOverlayToUser(const char* dialog, CSteamID id) override {
    Standin_Log("ActivateGameOverlayToUser %s %llu", dialog, static_cast<unsigned long long>(id));
  }
  void ActivateGameOverlayToWebPage(const char* url) override { Standin_Log("ActivateGameOverlayToWebPage %s", url); }
  void ActivateGameOverlayToStore(uint32_t appId, int32_t flag) override {
    Standin_Log("ActivateGameOverlayToStore %u %d", appId, flag);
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

// Stats start from the settings, or from the stats file a store wrote in
// an earlier run. Leaderboard handles are positions in the board list
// from 1; ranks are positions in a board's sorted entries from 1.
class StandinUserStats final : public ISteamUserStats {
 public:
  void Start() {
    m_values = s_config.stats.values;
    if (!s_config.stats.file.empty()) {
      std::string error;
      (void)Standin_ReadStats(s_config.stats.file, &m_values, &error);  // no file yet: the settings' values
    }
    m_changedAchievements.clear();
    m_stores = 0;
    m_boards = s_config.leaderboards;
    for (StandinLeaderboard& b : m_boards) rank(b);
    m_downloads.clear();
  }

  bool RequestCurrentStats() override {
    Standin_Log("RequestCurrentStats");
    postCallback(s_runs + 1, UserStatsReceived_t{gameId(), s_config.stats.receiveResult, s_config.user.steamId});
    return true;
  }
  bool GetStat(const char* name, float* value) override {
    Standin_Log("GetStat float %s", name);
    for (auto* kind : {&m_values.floats, &m_values.avgRates}) {
      auto it = kind->find(name);
      if (it != kind->end()) return *value = it->second, true;
    }
    return false;
  }
  bool GetStat(const char* name, int32_t* value) override {
    Standin_Log("GetStat int %s", name);
    return copyOut(m_values.ints, name, value);
  }
  bool SetStat(const char* name, float value) override {
    Standin_Log("SetStat float %s %g", name, double(value));
    return setKnown(m_values.floats, name, value);
  }
  bool SetStat(const char* name, int32_t value) override {
    Standin_Log("SetStat int %s %d", name, value);
    return setKnown(m_values.ints, name, value);
  }
  // The rate over this session only.
  bool UpdateAvgRateStat(const char* name, float count, double length) override {
    Standin_Log("UpdateAvgRateStat %s %g %g", name, double(count), length);
    auto it = m_values.avgRates.find(name);
    if (it == m_values.avgRates.end() || length <= 0) return false;
    it->second = float(double(count) / length);
    return true;
  }
  bool GetAchievement(const char* name, bool* achieved) override {
    Standin_Log("GetAchievement %s", name);
    return copyOut(m_values.achievements, name, achieved);
  }
  bool SetAchievement(const char* name) override { return setAchievement("SetAchievement", name, true); }
  bool ClearAchievement(const char* name) override { return setAchievement("ClearAchievement", name, false); }
  bool StoreStats() override {
    Standin_Log("StoreStats");
    const StandinStoreOutcome outcome =
        m_stores < s_config.stats.store.size() ? s_config.stats.store[m_stores] : StandinStoreOutcome{};
    ++m_stores;
    if (!outcome.returns) return false;
    if (!s_config.stats.file.empty() && !Standin_WriteStats(s_config.stats.file, m_values)) {
      std::fprintf(stderr, "steam stand-in: cannot write %s\n", s_config.stats.file.c_str());
    }
    postCallback(s_runs + 1, UserStatsStored_t{gameId(), outcome.result});
    for (const std::string& name : m_changedAchievements) {
      UserAchievementStored_t stored{};
      stored.gameId = gameId();
      std::snprintf(stored.achievementName, sizeof stored.achievementName, "%s", name.c_str());
      postCallback(s_runs + 1, stored);
    }
    m_changedAchievements.clear();
    return true;
  }
  bool ResetAllStats(bool achievementsToo) override {
    Standin_Log("ResetAllStats %d", achievementsToo ? 1 : 0);
    for (auto& [name, v] : m_values.ints) v = 0;
    for (auto& [name, v] : m_values.floats) v = 0;
    for (auto& [name, v] : m_values.avgRates) v = 0;
    if (achievementsToo) {
      for (auto& [name, v] : m_values.achievements) v = false;
    }
    return true;
  }

  SteamAPICall_t FindOrCreateLeaderboard(const char* name, int32_t sort, int32_t display) override {
    Standin_Log("FindOrCreateLeaderboard %s %d %d", name, sort, display);
    if (board(name) == 0) m_boards.push_back(StandinLeaderboard{name, sort, display, {}});
    return issueCall(LeaderboardFindResult_t{board(name), 1});
  }
  SteamAPICall_t FindLeaderboard(const char* name) override {
    Standin_Log("FindLeaderboard %s", name);
    const SteamLeaderboard_t handle = board(name);
    return issueCall(LeaderboardFindResult_t{handle, uint8_t(handle != 0 ? 1 : 0)});
  }
  const char* GetLeaderboardName(SteamLeaderboard_t handle) override {
    return known(handle) ? m_boards[handle - 1].name.c_str() : "";
  }
  SteamAPICall_t DownloadLeaderboardEntries(SteamLeaderboard_t handle, int32_t kind, int32_t start,
                                            int32_t end) override {
    Standin_Log("DownloadLeaderboardEntries %s %d %d %d", GetLeaderboardName(handle), kind, start, end);
    std::vector<StandinLeaderboardEntry> got;
    if (known(handle)) got = pick(m_boards[handle - 1], kind, start, end);
    const SteamLeaderboardEntries_t entries = m_downloads.size() + 1;
    const int32_t count = int32_t(got.size());
    m_downloads.push_back(std::move(got));
    return issueCall(LeaderboardScoresDownloaded_t{handle, entries, count});
  }
  bool GetDownloadedLeaderboardEntry(SteamLeaderboardEntries_t entries, int32_t index, LeaderboardEntry_t* entry,
                                     int32_t* details, int32_t maxDetails) override {
    if (entries == 0 || entries > m_downloads.size()) return false;
    const std::vector<StandinLeaderboardEntry>& list = m_downloads[entries - 1];
    if (index < 0 || size_t(index) >= list.size()) return false;
    const StandinLeaderboardEntry& e = list[size_t(index)];
    *entry = LeaderboardEntry_t{e.steamId, e.rank, e.score, int32_t(e.details.size()), e.ugc};
    const size_t words = std::min(e.details.size(), size_t(std::max(maxDetails, 0)));
    if (details != nullptr) std::copy_n(e.details.begin(), words, details);
    return true;
  }
  SteamAPICall_t UploadLeaderboardScore(SteamLeaderboard_t handle, int32_t method, int32_t score,
                                        const int32_t* details, int32_t count) override {
    std::string words;
    for (int32_t i = 0; i < count; ++i) words += (i != 0 ? "," : "") + std::to_string(details[i]);
    Standin_Log("UploadLeaderboardScore %s %d %d %d [%s]", GetLeaderboardName(handle), method, score, count,
            words.c_str());
    if (!known(handle)) return issueCall(LeaderboardScoreUploaded_t{0, handle, score, 0, 0, 0});
    StandinLeaderboard& b = m_boards[handle - 1];
    auto mine = std::find_if(b.entries.begin(), b.entries.end(),
                             [](const StandinLeaderboardEntry& e) { return e.steamId == s_config.user.steamId; });
    bool changed = true;
    if (mine == b.entries.end()) {
      b.entries.push_back(StandinLeaderboardEntry{s_config.user.steamId, score, {}, 0, 0});
      mine = b.entries.end() - 1;
    } else if (method != 2) {
      changed = b.sort == 1 ? score < mine->score : score > mine->score;
    }
    if (changed) {
      mine->score = score;
      mine->details.assign(details, details + std::max(count, 0));
      rank(b);
    }
    return issueCall(LeaderboardScoreUploaded_t{1, handle, score, uint8_t(changed ? 1 : 0), 0, 0});
  }

 private:
  // Only names the settings know can be read or set.
  template <typename V>
  static bool copyOut(const std::map<std::string, V>& values, const char* name, V* out) {
    auto it = values.find(name);
    if (it == values.end()) return false;
    *out = it->second;
    return true;
  }
  template <typename V>
  static bool setKnown(std::map<std::string, V>& values, const char* name, V value) {
    auto it = values.find(name);
    if (it == values.end()) return false;
    it->second = value;
    return true;
  }

  static uint64_t gameId() {
    return s_config.stats.gameId >= 0 ? uint64_t(s_config.stats.gameId) : uint64_t(s_config.utils.appId);
  }

  bool setAchievement(const char* call, const char* name, bool achieved) {
    Standin_Log("%s %s", call, name);
    auto it = m_values.achievements.find(name);
    if (it == m_values.achievements.end()) return false;
    if (it->second != achieved) m_changedAchievements.push_back(name);
    it->second = achieved;
    return true;
  }

  SteamLeaderboard_t board(const char* name) const {
    for (size_t i = 0; i < m_boards.size(); ++i) {
      if (m_boards[i].name == name) return i + 1;
    }
    return 0;
  }
  bool known(SteamLeaderboard_t handle) const { return handle != 0 && handle <= m_boards.size(); }

  static void rank(StandinLeaderboard& b) {
    if (b.sort == 1 || b.sort == 2) {
      std::stable_sort(b.entries.begin(), b.entries.end(), [&](const auto& x, const auto& y) {
        return b.sort == 1 ? x.score < y.score : x.score > y.score;
      });
    }
    for (size_t i = 0; i < b.entries.size(); ++i) b.entries[i].rank = int32_t(i + 1);
  }

  // Global ranks start..end; the user's rank plus start..end; or the user
  // and the friends with known names.
  static std::vector<StandinLeaderboardEntry> pick(const StandinLeaderboard& b, int32_t kind, int32_t start,
                                                   int32_t end) {
    std::vector<StandinLeaderboardEntry> got;
    int32_t from = start;
    int32_t to = end;
    if (kind == 1) {
      auto mine = std::find_if(b.entries.begin(), b.entries.end(),
                               [](const StandinLeaderboardEntry& e) { return e.steamId == s_config.user.steamId; });
      if (mine == b.entries.end()) return got;
      from = mine->rank + start;
      to = mine->rank + end;
    }
    for (const StandinLeaderboardEntry& e : b.entries) {
      const bool take = kind == 2 ? e.steamId == s_config.user.steamId || s_config.friends.names.count(e.steamId) != 0
                                  : e.rank >= from && e.rank <= to;
      if (take) got.push_back(e);
    }
    return got;
  }

  StandinStatValues m_values;
  std::vector<std::string> m_changedAchievements;
  size_t m_stores = 0;
  std::vector<StandinLeaderboard> m_boards;
  std::vector<std::vector<StandinLeaderboardEntry>> m_downloads;
};
// Cloud files live in the settings' folder under their own plain names; a
// name with a "/" or one of "." and ".." is refused.
class StandinRemoteStorage final : public ISteamRemoteStorage {
 public:
  bool FileWrite(const char* name, const void* data, int32_t size) override {
    Standin_Log("FileWrite %s %d", name, size);
    const std::string path = pathOf(name);
    if (path.empty() || size < 0) return false;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(data, 1, size_t(size), f) == size_t(size);
    return std::fclose(f) == 0 && ok;
  }
  int32_t FileRead(const char* name, void* buffer, int32_t size) override {
    Standin_Log("FileRead %s %d", name, size);
    const std::string path = pathOf(name);
    FILE* f = path.empty() || size < 0 ? nullptr : std::fopen(path.c_str(), "rb");
    if (f == nullptr) return 0;
    const size_t got = std::fread(buffer, 1, size_t(size), f);
    std::fclose(f);
    return int32_t(got);
  }
  bool FileForget(const char* name) override {
    Standin_Log("FileForget %s", name);
    return FileExists(name);
  }
  bool FileDelete(const char* name) override {
    Standin_Log("FileDelete %s", name);
    const std::string path = pathOf(name);
    return !path.empty() && std::remove(path.c_str()) == 0;
  }
  SteamAPICall_t FileShare(const char* name) override {
    Standin_Log("FileShare %s", name);
    const std::vector<int32_t>& results = s_config.cloud.shareResults;
    const int32_t result = m_shares < results.size() ? results[m_shares] : s_config.cloud.shareResult;
    return issueCall(RemoteStorageFileShareResult_t{result, ++m_shares});
  }
  bool SetSyncPlatforms(const char* name, uint32_t platforms) override {
    Standin_Log("SetSyncPlatforms %s %x", name, platforms);
    return true;
  }
  bool FileExists(const char* name) override { return size(name) >= 0; }
  bool FilePersisted(const char* name) override {
    return FileExists(name) && s_config.cloud.notPersisted.count(name) == 0;
  }
  int32_t GetFileSize(const char* name) override { return std::max<int32_t>(size(name), 0); }
  bool GetQuota(uint64_t* totalBytes, uint64_t* availableBytes) override {
    *totalBytes = s_config.cloud.quotaTotal;
    *availableBytes = s_config.cloud.quotaAvailable;
    return true;
  }
  bool IsCloudEnabledForAccount() override { return s_config.cloud.accountEnabled; }
  bool IsCloudEnabledForApp() override { return s_config.cloud.appEnabled; }
  SteamAPICall_t PublishWorkshopFile(const char* file, const char* previewFile, uint32_t consumerAppId,
                                     const char* title, const char* description, int32_t visibility,
                                     const void* tags, int32_t fileType) override {
    Standin_Log("PublishWorkshopFile %s|%s|%u|%s|%s|%d|%s|%d", file, previewFile, consumerAppId, title, description,
            visibility, tags != nullptr ? "tags" : "no tags", fileType);
    return issueCall(RemoteStoragePublishFileResult_t{s_config.cloud.publishResult, 9000 + m_shares, 0});
  }
  SteamAPICall_t UGCDownloadToLocation(uint64_t ugcHandle, const char* path, uint32_t priority) override {
    return StandinUGC_DownloadToLocation(ugcHandle, path, priority);
  }

 private:
  static std::string pathOf(const char* name) {
    const std::string n = name != nullptr ? name : "";
    if (s_config.cloud.folder.empty() || n.empty() || n == "." || n == ".." || n.find('/') != std::string::npos) {
      return "";
    }
    return s_config.cloud.folder + "/" + n;
  }
  // The file's size, -1 when it does not exist.
  static int32_t size(const char* name) {
    const std::string path = pathOf(name);
    FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
    if (f == nullptr) return -1;
    long n = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) n = std::ftell(f);
    std::fclose(f);
    return int32_t(n);
  }

  uint64_t m_shares = 0;
};
class StandinScreenshots final : public ISteamScreenshots {
 public:
  ScreenshotHandle AddScreenshotToLibrary(const char* file, const char* thumbnailFile, int32_t width,
                                          int32_t height) override {
    Standin_Log("AddScreenshotToLibrary %s %s %d %d", file, thumbnailFile != nullptr ? thumbnailFile : "-", width,
            height);
    return ++m_handles;
  }
  void HookScreenshots(bool hook) override { Standin_Log("HookScreenshots %d", hook ? 1 : 0); }

 private:
  ScreenshotHandle m_handles = 0;
};
StandinUser s_user;
StandinFriends s_friends;
StandinUtils s_utils;
StandinApps s_apps;
StandinUserStats s_userStats;
StandinRemoteStorage s_remoteStorage;
StandinScreenshots s_screenshots;
char s_unused[12];  // one opaque object per interface the runner never calls

class StandinClient final : public ISteamClient {
 public:
  void* GetInterface(HSteamUser, HSteamPipe, const char* version) override {
    Standin_Log("GetInterface %s", version);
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
        {"STEAMUGC_INTERFACE_VERSION007", StandinUGC_Interface()},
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
    Standin_Log("GetUtilsInterface %s", version);
    return std::strcmp(version, "SteamUtils007") == 0 ? &s_utils : nullptr;
  }
  void SetWarningMessageHook(SteamWarningHook hook) override { s_warningHook = hook; }
};
StandinClient s_client;

}  // namespace

StandinConfig& Standin_Config() { return s_config; }
int Standin_Runs() { return s_runs; }

void Standin_Log(const char* format, ...) {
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

void Standin_Post(int run, int32_t callbackId, const void* param, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(param);
  s_pending.push_back({run + delayOf(callbackId), callbackId, 0, {bytes, bytes + size}});
}

SteamAPICall_t Standin_Issue(int32_t callbackId, const void* param, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(param);
  const SteamAPICall_t call = ++s_lastCall;
  s_pending.push_back({s_runs + 1 + delayOf(callbackId), callbackId, call, {bytes, bytes + size}});
  return call;
}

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
  Standin_Log("SteamAPI_Init");
  return s_configRead && s_config.initSafe;
}

STANDIN_EXPORT bool SteamAPI_InitSafe() {
  Standin_Log("SteamAPI_InitSafe");
  s_runs = 0;
  s_pending.clear();
  if (!s_configRead || !s_config.initSafe) return false;
  s_userStats.Start();
  StandinUGC_Start();
  for (int run : s_config.screenshots.requests) postCallback(run, ScreenshotRequested_t{0});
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
  Standin_Log("SteamAPI_Shutdown registered %zu", s_registered.size());
  s_registered.clear();
  s_pending.clear();
  s_warningHook = nullptr;
}

STANDIN_EXPORT HSteamUser SteamAPI_GetHSteamUser() { return 1; }

#ifndef STANDIN_LEAVE_OUT_PIPE
STANDIN_EXPORT HSteamPipe SteamAPI_GetHSteamPipe() { return 1; }
#endif

STANDIN_EXPORT void SteamAPI_RegisterCallback(CCallbackBase* object, int32_t callbackId) {
  Standin_Log("RegisterCallback %d", callbackId);
  object->m_nCallbackFlags |= kCallbackRegistered;
  object->m_iCallback = callbackId;
  if (!registered(object, 0)) s_registered.push_back({object, 0});
}

STANDIN_EXPORT void SteamAPI_UnregisterCallback(CCallbackBase* object) {
  Standin_Log("UnregisterCallback %d", object->m_iCallback);
  object->m_nCallbackFlags &= uint8_t(~kCallbackRegistered);
  unregister(object, 0);
}

STANDIN_EXPORT void SteamAPI_RegisterCallResult(CCallbackBase* object, SteamAPICall_t call) {
  Standin_Log("RegisterCallResult %d %llu", object->m_iCallback, static_cast<unsigned long long>(call));
  if (!registered(object, call)) s_registered.push_back({object, call});
}

STANDIN_EXPORT void SteamAPI_UnregisterCallResult(CCallbackBase* object, SteamAPICall_t call) {
  Standin_Log("UnregisterCallResult %d %llu", object->m_iCallback, static_cast<unsigned long long>(call));
  unregister(object, call);
}
