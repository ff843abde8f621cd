// The stand-in client library's settings, read from a JSON file: what each
// interface answers, and when the callbacks it posts are delivered. One
// section (and one reader) per interface; the later services add theirs.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

struct StandinOverlayEvent {
  int run;      // delivered in this SteamAPI_RunCallbacks call (from 1)
  bool active;  // the overlay opened (true) or closed
};

// The player's stats and achievements; also the form of the file StoreStats
// keeps them in.
struct StandinStatValues {
  std::map<std::string, int32_t> ints;
  std::map<std::string, float> floats;
  std::map<std::string, float> avgRates;
  std::map<std::string, bool> achievements;
};

struct StandinStoreOutcome {
  bool returns = true;  // StoreStats's result; false posts nothing
  int32_t result = 1;   // the stored callback's result (8: some failed to validate)
};

struct StandinLeaderboardEntry {
  uint64_t steamId = 0;
  int32_t score = 0;
  std::vector<int32_t> details;
  uint64_t ugc = 0;
  int32_t rank = 0;  // the stand-in's ranking, from 1
};

struct StandinLeaderboard {
  std::string name;
  int32_t sort = 2;  // 1 ascending, 2 descending, 0 as listed
  int32_t display = 1;
  std::vector<StandinLeaderboardEntry> entries;
};

// A workshop item the stand-in knows: its state, folder, download progress
// and the details queries and detail requests give.
struct StandinUgcItem {
  uint64_t id = 0;
  bool subscribed = false;
  uint32_t state = 0;       // the item state bits
  std::string folder;       // "" : GetItemInstallInfo gives false
  uint64_t sizeOnDisk = 0;
  uint64_t bytesDownloaded = 0;
  uint64_t bytesTotal = 0;
  bool downloadInfo = true; // GetItemDownloadInfo's result
  bool readable = true;     // GetQueryUGCResult's result for this item
  int32_t detailsResult = 1;
  std::string title, description, tags, fileName, url;
  uint64_t owner = 0;
  uint32_t timeCreated = 0, timeUpdated = 0, votesUp = 0, votesDown = 0;
  int32_t fileSize = 0;
  float score = 0;
};

// A callback of an item subscribed, unsubscribed or installed, delivered in
// a given run.
struct StandinUgcEvent {
  int run = 1;
  std::string kind;     // "subscribed", "unsubscribed" or "installed"
  uint64_t id = 0;
  int64_t appId = -1;   // -1: the settings' app id
};

struct StandinConfig {
  bool initSafe = true;     // SteamAPI_InitSafe's result
  std::string logPath;      // every interface call is appended here; "" none
  std::string markerPath;   // written when the runner loads the library; "" none
  std::string warning;      // handed to the warning hook at the first run; "" none

  struct User {
    bool loggedOn = true;
    uint64_t steamId = 0;
  } user;

  struct Friends {
    std::string persona;
    std::map<uint64_t, std::string> names;  // friends whose names are known
    std::set<uint64_t> toFetch;             // names that must first be fetched
    std::vector<StandinOverlayEvent> overlay;
  } friends;

  struct Utils {
    uint32_t appId = 0;
    bool overlayEnabled = true;
  } utils;

  struct Apps {
    std::string language;
    std::string available;
  } apps;

  struct Stats {
    StandinStatValues values;
    std::string file;             // where StoreStats keeps the values; read at start when present
    int32_t receiveResult = 1;    // the received callback's result
    int64_t gameId = -1;          // the game id of the stats callbacks; -1: the app id
    std::vector<StandinStoreOutcome> store;  // per StoreStats call; then success
  } stats;

  std::vector<StandinLeaderboard> leaderboards;  // the boards that exist

  // Cloud files, one file each in the folder (plain names only).
  struct Cloud {
    std::string folder;          // "" : no cloud file can be written
    uint64_t quotaTotal = 1000000;
    uint64_t quotaAvailable = 1000000;
    bool accountEnabled = true;
    bool appEnabled = true;
    std::set<std::string> notPersisted;  // files FilePersisted denies
    int32_t shareResult = 1;             // the share callback's result
    std::vector<int32_t> shareResults;   // per FileShare call; then shareResult
    int32_t publishResult = 1;           // the publish callback's result
  } cloud;

  struct Screenshots {
    std::vector<int> requests;  // the runs a screenshot request arrives in
  } screenshots;

  struct Ugc {
    bool missing = false;  // no UGC interface is given
    std::vector<StandinUgcItem> items;
    std::vector<StandinUgcEvent> events;
    int32_t queryResult = 1;
    int32_t createResult = 1;
    uint64_t createdId = 5000;
    bool legalAgreement = false;  // the create and submit results ask for it
    int32_t submitResult = 1;
    int32_t subscribeResult = 1;
    int32_t unsubscribeResult = 1;
    int32_t progressStatus = 0;
    uint64_t progressProcessed = 0;
    uint64_t progressTotal = 0;
    std::string downloadFile;    // copied by UGCDownloadToLocation
    std::string downloadName;    // the file name its result carries
    int32_t downloadResult = 1;
  } ugc;

  // Per callback id: the runs a posted callback or call result waits, and
  // whether a call result arrives with its I/O failure flag set.
  struct Callbacks {
    std::map<int32_t, int> delays;
    std::set<int32_t> ioFailures;
    std::map<int32_t, int> ioFailuresFirst;  // only the first n results fail
  } callbacks;
};

// Reads the file into *config (defaults for what it leaves out). False with
// the reason in *error when the file cannot be read or holds the wrong kinds.
bool Standin_ReadConfig(const std::string& path, StandinConfig* config, std::string* error);
// The stats file: false when it is missing or unreadable (values untouched).
bool Standin_ReadStats(const std::string& path, StandinStatValues* values, std::string* error);
bool Standin_WriteStats(const std::string& path, const StandinStatValues& values);
