// The Steam client library as the runner sees it: the callback objects that
// the library calls back through, the interfaces the Steam services use,
// declared as abstract classes of our own, and the exported entry points.
// Both the runner and any library it loads compile this header, so the
// virtual-table layout is the contract; a library says it speaks this
// layout through the export kSteamLayoutSymbol.
//
// Main thread only: the library delivers every callback and call result
// inside SteamAPI_RunCallbacks.
#pragma once
#include <cstdint>

using HSteamUser = int32_t;
using HSteamPipe = int32_t;
using SteamAPICall_t = uint64_t;  // 0: no call
using CSteamID = uint64_t;

// Callback parameters, each with its callback id.
struct GameOverlayActivated_t {
  static constexpr int32_t kCallbackId = 331;
  uint8_t active;  // non-zero when the overlay opened
};

// Statistics and leaderboards. Result values: 1 OK, 8 some failed to
// validate, anything else an error.
struct UserStatsReceived_t {
  static constexpr int32_t kCallbackId = 1101;
  uint64_t gameId;  // app id in the low 32 bits
  int32_t result;
  CSteamID steamIdUser;
};
struct UserStatsStored_t {
  static constexpr int32_t kCallbackId = 1102;
  uint64_t gameId;
  int32_t result;
};
struct UserAchievementStored_t {
  static constexpr int32_t kCallbackId = 1103;
  uint64_t gameId;
  uint8_t groupAchievement;
  char achievementName[128];
  uint32_t curProgress;
  uint32_t maxProgress;
};
using SteamLeaderboard_t = uint64_t;         // 0: none
using SteamLeaderboardEntries_t = uint64_t;  // a downloaded entry list
struct LeaderboardFindResult_t {
  static constexpr int32_t kCallbackId = 1104;
  SteamLeaderboard_t leaderboard;
  uint8_t found;
};
struct LeaderboardScoresDownloaded_t {
  static constexpr int32_t kCallbackId = 1105;
  SteamLeaderboard_t leaderboard;
  SteamLeaderboardEntries_t entries;
  int32_t entryCount;
};
struct LeaderboardScoreUploaded_t {
  static constexpr int32_t kCallbackId = 1106;
  uint8_t success;
  SteamLeaderboard_t leaderboard;
  int32_t score;
  uint8_t scoreChanged;
  int32_t globalRankNew;
  int32_t globalRankPrevious;
};
struct LeaderboardEntry_t {
  CSteamID steamIdUser;
  int32_t globalRank;
  int32_t score;
  int32_t details;  // detail words the entry carries
  uint64_t ugc;     // UGC handle
};

// A callback or call-result object: three virtual operations in this slot
// order, then the flags byte (bit 0: registered, set and cleared by the
// library) and the callback id (written by the library when it registers).
class CCallbackBase {
 public:
  virtual void Run(void* param, bool ioFailure, SteamAPICall_t call) = 0;
  virtual void Run(void* param) = 0;
  virtual int GetCallbackSizeBytes() = 0;

  uint8_t m_nCallbackFlags = 0;
  int32_t m_iCallback = 0;

 protected:
  CCallbackBase() = default;
  ~CCallbackBase() = default;
};
constexpr uint8_t kCallbackRegistered = 0x01;

// --- Interfaces. The later Steam services add their operations at the end
// of their own class; nothing here is deleted through these pointers. ---

class ISteamUser {
 public:
  virtual bool BLoggedOn() = 0;
  virtual CSteamID GetSteamID() = 0;
};

class ISteamFriends {
 public:
  virtual const char* GetPersonaName() = 0;
  virtual const char* GetFriendPersonaName(CSteamID id) = 0;
  // True when the name must first be fetched (it arrives later).
  virtual bool RequestUserInformation(CSteamID id, bool nameOnly) = 0;
  virtual void ActivateGameOverlay(const char* dialog) = 0;
  virtual void ActivateGameOverlayToUser(const char* dialog, CSteamID id) = 0;
  virtual void ActivateGameOverlayToWebPage(const char* url) = 0;
  virtual void ActivateGameOverlayToStore(uint32_t appId, int32_t flag) = 0;
};

class ISteamUtils {
 public:
  virtual uint32_t GetAppID() = 0;
  virtual bool IsOverlayEnabled() = 0;
};

class ISteamApps {
 public:
  virtual const char* GetCurrentGameLanguage() = 0;
  virtual const char* GetAvailableGameLanguages() = 0;
};

// Stats, achievements and leaderboards. The Find, Download and Upload
// operations give a call handle whose result arrives as 1104, 1105, 1106.
class ISteamUserStats {
 public:
  virtual bool RequestCurrentStats() = 0;
  virtual bool GetStat(const char* name, float* value) = 0;
  virtual bool GetStat(const char* name, int32_t* value) = 0;
  virtual bool SetStat(const char* name, float value) = 0;
  virtual bool SetStat(const char* name, int32_t value) = 0;
  virtual bool UpdateAvgRateStat(const char* name, float countThisSession, double sessionLength) = 0;
  virtual bool GetAchievement(const char* name, bool* achieved) = 0;
  virtual bool SetAchievement(const char* name) = 0;
  virtual bool ClearAchievement(const char* name) = 0;
  virtual bool StoreStats() = 0;
  virtual bool ResetAllStats(bool achievementsToo) = 0;
  // sort: 0 none, 1 ascending, 2 descending; display: 0 none, 1 numeric,
  // 2 seconds, 3 milliseconds.
  virtual SteamAPICall_t FindOrCreateLeaderboard(const char* name, int32_t sort, int32_t display) = 0;
  virtual SteamAPICall_t FindLeaderboard(const char* name) = 0;
  virtual const char* GetLeaderboardName(SteamLeaderboard_t leaderboard) = 0;
  // kind: 0 global range, 1 around the user, 2 friends.
  virtual SteamAPICall_t DownloadLeaderboardEntries(SteamLeaderboard_t leaderboard, int32_t kind, int32_t start,
                                                    int32_t end) = 0;
  virtual bool GetDownloadedLeaderboardEntry(SteamLeaderboardEntries_t entries, int32_t index,
                                             LeaderboardEntry_t* entry, int32_t* details, int32_t maxDetails) = 0;
  // method: 1 keep the best score, 2 force the update.
  virtual SteamAPICall_t UploadLeaderboardScore(SteamLeaderboard_t leaderboard, int32_t method, int32_t score,
                                                const int32_t* details, int32_t detailCount) = 0;
};

// Cloud files. FileShare gives a call handle whose result arrives as 1307.
struct RemoteStorageFileShareResult_t {
  static constexpr int32_t kCallbackId = 1307;
  int32_t result;  // 1 OK
  uint64_t ugcHandle;
};
class ISteamRemoteStorage {
 public:
  virtual bool FileWrite(const char* name, const void* data, int32_t size) = 0;
  virtual int32_t FileRead(const char* name, void* buffer, int32_t size) = 0;  // bytes read
  virtual bool FileForget(const char* name) = 0;
  virtual bool FileDelete(const char* name) = 0;
  virtual SteamAPICall_t FileShare(const char* name) = 0;
  virtual bool SetSyncPlatforms(const char* name, uint32_t platforms) = 0;
  virtual bool FileExists(const char* name) = 0;
  virtual bool FilePersisted(const char* name) = 0;
  virtual int32_t GetFileSize(const char* name) = 0;
  virtual bool GetQuota(uint64_t* totalBytes, uint64_t* availableBytes) = 0;
  virtual bool IsCloudEnabledForAccount() = 0;
  virtual bool IsCloudEnabledForApp() = 0;
  // One-file publishing of shared cloud files; the result arrives as 1309.
  // visibility 0 public; tags null for none; file type 0 a plain item.
  virtual SteamAPICall_t PublishWorkshopFile(const char* file, const char* previewFile, uint32_t consumerAppId,
                                             const char* title, const char* description, int32_t visibility,
                                             const void* tags, int32_t fileType) = 0;
  // Copies a shared file (a UGC handle) to a local path; the result arrives
  // as 1317.
  virtual SteamAPICall_t UGCDownloadToLocation(uint64_t ugcHandle, const char* path, uint32_t priority) = 0;
};
struct RemoteStoragePublishFileResult_t {
  static constexpr int32_t kCallbackId = 1309;
  int32_t result;  // 1 OK
  uint64_t publishedFileId;
  uint8_t needsLegalAgreement;
};

// Screenshots: with the hook on, the player's screenshot key posts 2302
// and the game hands finished files back.
using ScreenshotHandle = uint32_t;
struct ScreenshotRequested_t {
  static constexpr int32_t kCallbackId = 2302;
  uint8_t unused;
};
class ISteamScreenshots {
 public:
  virtual ScreenshotHandle AddScreenshotToLibrary(const char* file, const char* thumbnailFile, int32_t width,
                                                  int32_t height) = 0;
  virtual void HookScreenshots(bool hook) = 0;
};

// The workshop (user-generated content). Published file ids, UGC handles,
// query handles and update handles are 64-bit values; results 1 OK.
using PublishedFileId_t = uint64_t;
using UGCHandle_t = uint64_t;
using UGCQueryHandle_t = uint64_t;
using UGCUpdateHandle_t = uint64_t;

// Item state bits of GetItemState.
constexpr uint32_t kItemStateLegacy = 2;
constexpr uint32_t kItemStateInstalled = 4;
constexpr uint32_t kItemStateNeedsUpdate = 8;
constexpr uint32_t kItemStateDownloading = 16;
constexpr uint32_t kItemStateDownloadPending = 32;

struct SteamUGCDetails_t {
  PublishedFileId_t publishedFileId;
  int32_t result;
  int32_t fileType;
  uint32_t creatorAppId;
  uint32_t consumerAppId;
  char title[129];
  char description[8000];
  CSteamID steamIdOwner;
  uint32_t timeCreated;
  uint32_t timeUpdated;
  uint32_t timeAddedToUserList;
  int32_t visibility;
  bool banned;
  bool acceptedForUse;
  bool tagsTruncated;
  char tags[1025];  // comma-separated
  UGCHandle_t file;
  UGCHandle_t previewFile;
  char fileName[260];
  int32_t fileSize;
  int32_t previewFileSize;
  char url[256];
  uint32_t votesUp;
  uint32_t votesDown;
  float score;
  uint32_t numChildren;
};

struct RemoteStorageSubscribePublishedFileResult_t {
  static constexpr int32_t kCallbackId = 1313;
  int32_t result;
  PublishedFileId_t publishedFileId;
};
struct RemoteStorageUnsubscribePublishedFileResult_t {
  static constexpr int32_t kCallbackId = 1315;
  int32_t result;
  PublishedFileId_t publishedFileId;
};
struct RemoteStorageDownloadUGCResult_t {
  static constexpr int32_t kCallbackId = 1317;
  int32_t result;
  UGCHandle_t file;
  uint32_t appId;
  int32_t sizeInBytes;
  char fileName[260];
  CSteamID steamIdOwner;
};
struct RemoteStoragePublishedFileSubscribed_t {
  static constexpr int32_t kCallbackId = 1321;
  PublishedFileId_t publishedFileId;
  uint32_t appId;
};
struct RemoteStoragePublishedFileUnsubscribed_t {
  static constexpr int32_t kCallbackId = 1322;
  PublishedFileId_t publishedFileId;
  uint32_t appId;
};
struct SteamUGCQueryCompleted_t {
  static constexpr int32_t kCallbackId = 3401;
  UGCQueryHandle_t handle;
  int32_t result;
  uint32_t numResultsReturned;
  uint32_t totalMatchingResults;
  bool cachedData;
};
struct SteamUGCRequestUGCDetailsResult_t {
  static constexpr int32_t kCallbackId = 3402;
  SteamUGCDetails_t details;
  bool cachedData;
};
struct CreateItemResult_t {
  static constexpr int32_t kCallbackId = 3403;
  int32_t result;
  PublishedFileId_t publishedFileId;
  bool userNeedsToAcceptWorkshopLegalAgreement;
};
struct SubmitItemUpdateResult_t {
  static constexpr int32_t kCallbackId = 3404;
  int32_t result;
  bool userNeedsToAcceptWorkshopLegalAgreement;
};
struct ItemInstalled_t {
  static constexpr int32_t kCallbackId = 3405;
  uint32_t appId;
  PublishedFileId_t publishedFileId;
};

class ISteamUGC {
 public:
  virtual UGCQueryHandle_t CreateQueryUserUGCRequest(uint32_t accountId, int32_t listType, int32_t matchingType,
                                                     int32_t sortOrder, uint32_t creatorAppId,
                                                     uint32_t consumerAppId, uint32_t page) = 0;
  virtual UGCQueryHandle_t CreateQueryAllUGCRequest(int32_t queryType, int32_t matchingType, uint32_t creatorAppId,
                                                    uint32_t consumerAppId, uint32_t page) = 0;
  // The result arrives as 3401.
  virtual SteamAPICall_t SendQueryUGCRequest(UGCQueryHandle_t query) = 0;
  virtual bool GetQueryUGCResult(UGCQueryHandle_t query, uint32_t index, SteamUGCDetails_t* details) = 0;
  virtual bool ReleaseQueryUGCRequest(UGCQueryHandle_t query) = 0;
  virtual bool AddRequiredTag(UGCQueryHandle_t query, const char* tag) = 0;
  virtual bool AddExcludedTag(UGCQueryHandle_t query, const char* tag) = 0;
  virtual bool SetReturnLongDescription(UGCQueryHandle_t query, bool on) = 0;
  virtual bool SetReturnTotalOnly(UGCQueryHandle_t query, bool on) = 0;
  virtual bool SetAllowCachedResponse(UGCQueryHandle_t query, uint32_t maxAgeSeconds) = 0;
  virtual bool SetCloudFileNameFilter(UGCQueryHandle_t query, const char* name) = 0;
  virtual bool SetMatchAnyTag(UGCQueryHandle_t query, bool on) = 0;
  virtual bool SetSearchText(UGCQueryHandle_t query, const char* text) = 0;
  virtual bool SetRankedByTrendDays(UGCQueryHandle_t query, uint32_t days) = 0;
  // The result arrives as 3402.
  virtual SteamAPICall_t RequestUGCDetails(PublishedFileId_t id, uint32_t maxAgeSeconds) = 0;
  // The result arrives as 3403.
  virtual SteamAPICall_t CreateItem(uint32_t consumerAppId, int32_t fileType) = 0;
  virtual UGCUpdateHandle_t StartItemUpdate(uint32_t consumerAppId, PublishedFileId_t id) = 0;
  virtual bool SetItemTitle(UGCUpdateHandle_t update, const char* title) = 0;
  virtual bool SetItemDescription(UGCUpdateHandle_t update, const char* description) = 0;
  virtual bool SetItemVisibility(UGCUpdateHandle_t update, int32_t visibility) = 0;
  virtual bool SetItemTags(UGCUpdateHandle_t update, const char* const* tags, int32_t count) = 0;
  virtual bool SetItemContent(UGCUpdateHandle_t update, const char* folder) = 0;
  virtual bool SetItemPreview(UGCUpdateHandle_t update, const char* file) = 0;
  // The result arrives as 3404.
  virtual SteamAPICall_t SubmitItemUpdate(UGCUpdateHandle_t update, const char* changeNote) = 0;
  virtual int32_t GetItemUpdateProgress(UGCUpdateHandle_t update, uint64_t* processed, uint64_t* total) = 0;
  // The results arrive as 1313 and 1315.
  virtual SteamAPICall_t SubscribeItem(PublishedFileId_t id) = 0;
  virtual SteamAPICall_t UnsubscribeItem(PublishedFileId_t id) = 0;
  virtual uint32_t GetNumSubscribedItems() = 0;
  virtual uint32_t GetSubscribedItems(PublishedFileId_t* ids, uint32_t maxEntries) = 0;
  virtual uint32_t GetItemState(PublishedFileId_t id) = 0;
  // The folder is written with its terminating zero into folderSize bytes.
  virtual bool GetItemInstallInfo(PublishedFileId_t id, uint64_t* sizeOnDisk, char* folder, uint32_t folderSize,
                                  uint32_t* timeStamp) = 0;
  virtual bool GetItemDownloadInfo(PublishedFileId_t id, uint64_t* downloaded, uint64_t* total) = 0;
};

using SteamWarningHook = void (*)(int severity, const char* text);

// The client object. Interfaces are asked for by version name; utils takes
// the pipe handle only. A name the library does not know gives null. The
// twelve interfaces the services never use are asked for by name only and
// held as opaque pointers.
class ISteamClient {
 public:
  virtual void* GetInterface(HSteamUser user, HSteamPipe pipe, const char* version) = 0;
  virtual void* GetUtilsInterface(HSteamPipe pipe, const char* version) = 0;
  virtual void SetWarningMessageHook(SteamWarningHook hook) = 0;
};

// --- Entry points, looked up by name in this order. ---
using SteamAPI_Init_t = bool (*)();
using SteamAPI_InitSafe_t = bool (*)();
using SteamClient_t = ISteamClient* (*)();
using SteamAPI_RunCallbacks_t = void (*)();
using SteamAPI_Shutdown_t = void (*)();
using SteamAPI_GetHSteamUser_t = HSteamUser (*)();
using SteamAPI_GetHSteamPipe_t = HSteamPipe (*)();
using SteamAPI_RegisterCallback_t = void (*)(CCallbackBase* object, int32_t callbackId);
using SteamAPI_UnregisterCallback_t = void (*)(CCallbackBase* object);
using SteamAPI_RegisterCallResult_t = void (*)(CCallbackBase* object, SteamAPICall_t call);
using SteamAPI_UnregisterCallResult_t = void (*)(CCallbackBase* object, SteamAPICall_t call);

// The layout check: a library exports this function, which gives
// kSteamLayoutVersion and takes the game's folder (where a library that
// reads settings of its own may look for them). A library without it, or
// with another version, has another layout and is refused.
constexpr const char* kSteamLayoutSymbol = "RunnerSteam_Layout";
constexpr uint32_t kSteamLayoutVersion = 2;
using RunnerSteam_Layout_t = uint32_t (*)(const char* gameFolder);
