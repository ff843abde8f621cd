/*
 * Reads and writes the player's stats and achievements through the library's local copy and sends
 * changes back to Steam. Init asks for the current stats, and until the received callback reports
 * result 1, ready() gives null and the getters and setters answer 0. A change the library accepts
 * sets s_statsDirty, which the next Tick turns into one StoreStats call. Both flags are reset in
 * Init and Shutdown.
 */
#include "services/steam/steam_stats.h"

#include "base/console.h"
#include "services/steam/steam_api.h"
#include "services/steam/steam_leaderboards.h"
#include "services/steam/steam_loader.h"

namespace {

bool s_statsReceived = false;
bool s_statsDirty = false;

ISteamUserStats* userStats() {
  SteamContext* c = Steam_GetContext();
  return c != nullptr ? c->userStats : nullptr;
}

// Callbacks of other games that share the library are not ours.
bool forThisGame(uint64_t gameId) {
  SteamContext* c = Steam_GetContext();
  // The whole 64-bit id must equal the app id: for app 1000, game id 1000 matches, but 1000 plus
  // 2^32 does not. Without a context the app id counts as 0.
  const uint32_t appId = c != nullptr && c->utils != nullptr ? c->utils->GetAppID() : 0;
  return gameId == uint64_t(appId);
}

class UserStatCallbacks {
 public:
  // Registered in this order: stored, achievement stored, received.
  UserStatCallbacks() {
    m_stored.Register(this, &UserStatCallbacks::OnStatsStored);
    m_achievementStored.Register(this, &UserStatCallbacks::OnAchievementStored);
    m_received.Register(this, &UserStatCallbacks::OnStatsReceived);
  }
  // Unregistered the other way round.
  ~UserStatCallbacks() {
    m_received.Unregister();
    m_achievementStored.Unregister();
    m_stored.Unregister();
  }
  UserStatCallbacks(const UserStatCallbacks&) = delete;
  UserStatCallbacks& operator=(const UserStatCallbacks&) = delete;

 private:
  void OnStatsReceived(UserStatsReceived_t* p) {
    if (!forThisGame(p->gameId)) return;
    if (p->result == 1) {
      g_OutputConsole->Output("Received stats and achievements from Steam\n");
      // Only success touches the flag, so a later failed answer leaves stats that already arrived
      // usable.
      s_statsReceived = true;
    } else {
      g_OutputConsole->Output("RequestStats - failed: %d\n", p->result);
    }
  }
  void OnStatsStored(UserStatsStored_t* p) {
    if (!forThisGame(p->gameId)) return;
    // These results are only logged. Tick cleared the dirty flag when the library accepted the
    // call, so no outcome here starts another store.
    if (p->result == 1) {
      g_OutputConsole->Output("StoreStats - success\n");
    } else if (p->result == 8) {
      g_OutputConsole->Output("StoreStats - some failed to validate\n");
    } else {
      g_OutputConsole->Output("Error storing stats\n");
    }
  }
  void OnAchievementStored(UserAchievementStored_t* p) {
    if (!forThisGame(p->gameId)) return;
    g_OutputConsole->Output("achievement store SUCCESS\n");
  }

  CCallback<UserStatCallbacks, UserStatsReceived_t> m_received;
  CCallback<UserStatCallbacks, UserStatsStored_t> m_stored;
  CCallback<UserStatCallbacks, UserAchievementStored_t> m_achievementStored;
};

UserStatCallbacks* s_callbacks = nullptr;

// The stats interface once the stats arrived, else null.
ISteamUserStats* ready() { return s_statsReceived ? userStats() : nullptr; }

// Turns the library's answer into 1 or 0 and marks the stats dirty only for an accepted change, so
// a refused write causes no store.
double written(bool took) {
  if (!took) return 0;
  s_statsDirty = true;
  return 1;
}

}  // namespace

void Steam_UserStats_Init(ISteamUserStats* stats) {
  delete s_callbacks;
  // Registered before the request below, so that its answer finds a handler.
  s_callbacks = new UserStatCallbacks();
  Leaderboard_Init();
  // Reset before the request, so a second Init also waits for a new answer.
  s_statsReceived = false;
  s_statsDirty = false;
  if (stats != nullptr) stats->RequestCurrentStats();
}

void Steam_UserStats_Tick() {
  ISteamUserStats* stats = ready();
  if (stats == nullptr || !s_statsDirty) return;
  g_OutputConsole->Output("StoreStats called\n");
  // Three setters in one frame leave one flag set and so cost one call.
  s_statsDirty = !stats->StoreStats();
}

void Steam_UserStats_Shutdown() {
  delete s_callbacks;
  s_callbacks = nullptr;
  Leaderboard_Shutdown();
  // From here ready() gives null, so a late setter answers 0.
  s_statsReceived = false;
  s_statsDirty = false;
}

double Steam_SetAchievement(const char* name) {
  ISteamUserStats* stats = ready();
  return stats != nullptr ? written(stats->SetAchievement(name)) : 0;
}

double Steam_ClearAchievement(const char* name) {
  ISteamUserStats* stats = ready();
  return stats != nullptr ? written(stats->ClearAchievement(name)) : 0;
}

double Steam_GetAchievement(const char* name) {
  ISteamUserStats* stats = ready();
  bool achieved = false;
  // Not received, not known to the library and not achieved all read as 0.
  if (stats == nullptr || !stats->GetAchievement(name, &achieved)) return 0;
  return achieved ? 1 : 0;
}

double Steam_SetStatInt(const char* name, int32_t value) {
  ISteamUserStats* stats = ready();
  return stats != nullptr ? written(stats->SetStat(name, value)) : 0;
}

double Steam_SetStatFloat(const char* name, double value) {
  ISteamUserStats* stats = ready();
  // Narrowed to float, so 0.1 reads back as about 0.10000000149.
  return stats != nullptr ? written(stats->SetStat(name, float(value))) : 0;
}

double Steam_SetStatAvgRate(const char* name, double count, double sessionLength) {
  ISteamUserStats* stats = ready();
  return stats != nullptr ? written(stats->UpdateAvgRateStat(name, float(count), sessionLength)) : 0;
}

double Steam_GetStatInt(const char* name) {
  ISteamUserStats* stats = ready();
  int32_t value = 0;
  // The pointer's type picks the overload: int32_t here, float in Steam_GetStatFloat.
  if (stats == nullptr || !stats->GetStat(name, &value)) return 0;
  return value;
}

double Steam_GetStatFloat(const char* name) {
  ISteamUserStats* stats = ready();
  float value = 0;
  if (stats == nullptr || !stats->GetStat(name, &value)) return 0;
  return value;
}

// Average-rate stats are read with the float form.
double Steam_GetStatAvgRate(const char* name) { return Steam_GetStatFloat(name); }

double Steam_ResetAllStats(bool achievementsToo) {
  ISteamUserStats* stats = ready();
  if (stats == nullptr) return 0;
  stats->ResetAllStats(achievementsToo);
  // Marked directly, so the next Tick stores the reset.
  s_statsDirty = true;
  return 1;
}

double Steam_StatsReady() { return s_statsReceived ? 1 : 0; }
