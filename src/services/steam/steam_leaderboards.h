// Leaderboards: found (or created) by name once and remembered, scores
// uploaded with up to 256 bytes of detail data, score lists downloaded and
// handed to game code as one JSON text. Results reach game code as Steam
// events (asynchronous subtype 69) with "leaderboard_upload" and
// "leaderboard_download" maps. A download or upload made before its board's
// handle is known waits in a list and is sent when the find succeeds.
// Main thread only.
#pragma once
#include <cstdint>
#include <string>

#include "services/steam/steam_client.h"

struct HTTP_REQ_CONTEXT;

// The body of a download's request record, filled when the scores arrive.
constexpr int32_t kLeaderboardMaxEntries = 100;
constexpr int32_t kLeaderboardMaxDetails = 64;
constexpr int32_t kLeaderboardNameLength = 128;
struct LeaderboardDownload {
  struct Entry {
    uint64_t steamId;
    int32_t globalRank;
    int32_t score;
    int32_t detailsCount;
    uint64_t ugc;
  };
  struct Details {
    int32_t count;
    int32_t values[kLeaderboardMaxDetails];
  };
  SteamLeaderboard_t leaderboard;
  char name[kLeaderboardNameLength + 1];
  int32_t entryCount;
  Entry entries[kLeaderboardMaxEntries];
  Details details[kLeaderboardMaxEntries];
};

// The table (64 rows to start) and the waiting list; shutdown also drops
// the finds, downloads and uploads still waiting for their results.
void Leaderboard_Init();
void Leaderboard_Shutdown();

// 1 when a find-or-create was made or the handle is known; 0 after
// "Create leaderboard failed: must be logged on".
double Steam_CreateLeaderboard(const char* name, int32_t sort, int32_t display);
// kind 0 global range, 1 around the user, 2 friends (range 0, 0). The
// request id of the "leaderboard_download" event, or -1 when not logged on.
double Steam_DownloadScores(const char* name, int32_t kind, int32_t start, int32_t end);
// The post id of the "leaderboard_upload" event, or -1 when not logged on.
// The details are the first buffer_tell bytes (at most 256) of the buffer
// with that id; none for an id below 0.
double Steam_UploadScore(const char* name, int32_t score, int32_t bufferId, bool forceUpdate);

// The download records' completion: the event map, subtype 69.
int Leaderboard_DownloadComplete(HTTP_REQ_CONTEXT* record, void* userData, int32_t* mapId);
// The "entries" text of a filled download, with the names the friends
// interface gives (null: none).
std::string Leaderboard_EntriesText(const LeaderboardDownload& download, ISteamFriends* friends);
