#include "services/steam/steam_friends.h"

#include "base/console.h"
#include "data/ds_ids.h"
#include "services/async_requests.h"
#include "services/steam/steam_api.h"
#include "services/steam/steam_loader.h"

namespace {

constexpr int32_t kSteamEventSubtype = 69;

class CSteamFriendsCallbacks {
 public:
  CSteamFriendsCallbacks() { m_overlayActivated.Register(this, &CSteamFriendsCallbacks::OnOverlayActivated); }

  bool overlayActive = false;

 private:
  void OnOverlayActivated(GameOverlayActivated_t* param) {
    overlayActive = param->active != 0;
    g_OutputConsole->Output(overlayActive ? "Steam overlay now active\n" : "Steam overlay now inactive\n");
  }

  CCallback<CSteamFriendsCallbacks, GameOverlayActivated_t> m_overlayActivated;
};

CSteamFriendsCallbacks* s_friends = nullptr;

}  // namespace

void Steam_Friends_Init() {
  delete s_friends;
  s_friends = new CSteamFriendsCallbacks();
}

void Steam_Friends_Shutdown() {
  delete s_friends;  // its callback unregisters itself
  s_friends = nullptr;
}

bool Steam_Friends_OverlayActive() { return s_friends != nullptr && s_friends->overlayActive; }

int32_t Steam_RequestPersonaName(uint64_t steamId) {
  ISteamFriends* friends = Steam_GetContext() != nullptr ? Steam_GetContext()->friends : nullptr;
  if (friends == nullptr) return AsyncRequest_NextId();
  // No persona-change callback is registered, so a name that must first be
  // fetched never raises an event; its id is used up all the same.
  if (friends->RequestUserInformation(steamId, true)) return AsyncRequest_NextId();
  const char* name = friends->GetFriendPersonaName(steamId);
  const int32_t map = DsMap_CreateFromPairs(2, "event_type", 0.0, "user_persona_name", "persona_name", 0.0,
                                            name != nullptr ? name : "");
  DsMap_AddInt64(map, "steamid", int64_t(steamId));
  // The event's record takes the next id; the map carries that same id.
  HTTP_REQ_CONTEXT* record = Async_PostMapEvent(map, kSteamEventSubtype);
  DsMap_AddReal(map, "id", record->id);
  return record->id;
}
