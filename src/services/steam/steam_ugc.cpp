/*
 * Lets game code create, update, subscribe to, query and download Workshop items, and opens
 * installed items' folders to the game's file functions. Init registers the item callbacks and
 * opens the folders of items already subscribed; the installed callback does the same for later
 * ones. An asynchronous call goes through startRequest, which returns an id and leaves a handler
 * in s_pending; the handler posts the answer as a map event with that id and deletes itself.
 * Shutdown deletes the callbacks and the handlers still waiting. Calls that use the interface
 * directly need Steam running with that interface present.
 */
#include "services/steam/steam_ugc.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/file_sandbox.h"
#include "base/file_system.h"
#include "base/mem_alloc.h"
#include "data/ds_ids.h"
#include "services/async_requests.h"
#include "services/steam/steam_api.h"
#include "services/steam/steam_cloud.h"
#include "services/steam/steam_loader.h"

namespace {

// Item callbacks and request answers share this subtype, so game code tells them apart by
// "event_type".
constexpr int32_t kSteamEventSubtype = 69;
// Also the longest content folder path that Steam_UGC_SetItemContent accepts.
constexpr uint32_t kFolderRoom = 1024;       // the allow-listing read
constexpr uint32_t kInstallInfoRoom = 512;   // the install info read
constexpr size_t kDestinationRoom = 1024;    // destination name kept for the event
// A resolved path must be shorter than this, which leaves room for its closing zero.
constexpr size_t kDownloadPathRoom = 2048;

SteamContext* ctx() { return Steam_GetContext(); }

uint32_t appId() {
  SteamContext* c = ctx();
  // Gives 0 without a context. It filters the item callbacks and is the consumer app of the simple
  // query forms.
  return c != nullptr && c->utils != nullptr ? c->utils->GetAppID() : 0;
}

uint64_t steamId() {
  SteamContext* c = ctx();
  return c != nullptr && c->user != nullptr ? c->user->GetSteamID() : 0;
}

// For a Steam id the low half is the account id: 0x0110000112345678 gives 0x12345678.
uint32_t low32(uint64_t v) { return uint32_t(v & 0xFFFFFFFFu); }

// The folder text the library wrote into `room` bytes; nothing when it gave
// false or filled the buffer: a cut path would name another folder (and,
// allow-listed, open every folder beginning with it).
std::optional<std::string> readInstallFolder(ISteamUGC* ugc, uint64_t id, uint32_t room, uint64_t* size) {
  // Zero-filled, so the length scan below ends properly even if the library writes little or
  // nothing.
  std::vector<char> folder(room, '\0');
  uint32_t stamp = 0;
  *size = 0;
  if (!ugc->GetItemInstallInfo(id, size, folder.data(), room, &stamp)) return std::nullopt;
  const size_t length = strnlen(folder.data(), room);
  // A path that exactly fills the buffer cannot be told from a cut one, so it is refused too: with
  // room 512, 510 characters pass and 511 do not.
  if (length + 1 >= room) {
    g_OutputConsole->Output("Workshop item folder does not fit %u characters, ignored\n", room);
    return std::nullopt;
  }
  return std::string(folder.data(), length);
}

// Opens the item's folder to the file built-ins (everything below it); a
// legacy item's path names its file, so its folder part is used.
void allowListFolder(const std::string& path, uint32_t state) {
  std::string folder = path;
  if ((state & kItemStateLegacy) != 0) {
    // Filename_Dir returns a block the caller must free, so the text is copied into the string
    // first.
    char* dir = Filename_Dir(path.c_str());
    folder = dir;
    MemFree(dir);
  }
  // Start-up, the installed callback and install info reads can all bring the same folder here;
  // one already listed is not added or logged again.
  if (folder.empty() || LoadSave_IsAllowListed(OpenAllowList, folder.c_str())) return;
  g_OutputConsole->Output("Adding Workshop Item to whitelist: %s\n", folder.c_str());
  LoadSave_AllowListAdd(&OpenAllowList, folder.c_str(), true);
}

void allowItemFolder(ISteamUGC* ugc, uint64_t id) {
  // The state is needed as well as the path, since its legacy bit decides whether the path names a
  // folder or a file.
  const uint32_t state = ugc->GetItemState(id);
  uint64_t size = 0;
  // An item subscribed but not yet installed has no folder to read and is passed over; OnInstalled
  // opens it once it arrives.
  if (const std::optional<std::string> path = readInstallFolder(ugc, id, kFolderRoom, &size)) {
    allowListFolder(*path, state);
  }
}

// --- The three item callbacks, for this game's app id only ---

void postItemEvent(const char* type, uint64_t id) {
  const int32_t map = DsMap_Create();
  DsMap_AddString(map, "event_type", type);
  DsMap_AddInt64(map, "published_file_id", int64_t(id));
  // The map is handed over with the event and is not freed here.
  Async_PostMapEvent(map, kSteamEventSubtype);
}

// One object lives from Init to Shutdown. Its callbacks are registered with its own address, so it
// must not be copied or moved while they are active.
class CUGCCallbacks {
 public:
  CUGCCallbacks() {
    m_subscribed.Register(this, &CUGCCallbacks::OnSubscribed);
    m_unsubscribed.Register(this, &CUGCCallbacks::OnUnsubscribed);
    m_installed.Register(this, &CUGCCallbacks::OnInstalled);
  }
  // Installed, unsubscribed, subscribed.
  ~CUGCCallbacks() {
    m_installed.Unregister();
    m_unsubscribed.Unregister();
    m_subscribed.Unregister();
  }
  CUGCCallbacks(const CUGCCallbacks&) = delete;
  CUGCCallbacks& operator=(const CUGCCallbacks&) = delete;

 private:
  void OnSubscribed(RemoteStoragePublishedFileSubscribed_t* p) {
    if (p->appId != appId()) return;
    // The console shows only the low 32 bits of the id; the event carries all 64.
    g_OutputConsole->Output("Steam UGC - an item was subscribed (%ld)\n", long(low32(p->publishedFileId)));
    postItemEvent("ugc_item_subscribed", p->publishedFileId);
  }
  void OnUnsubscribed(RemoteStoragePublishedFileUnsubscribed_t* p) {
    if (p->appId != appId()) return;
    g_OutputConsole->Output("Steam UGC - an item was unsubscribed (%ld)\n", long(low32(p->publishedFileId)));
    postItemEvent("ugc_item_unsubscribed", p->publishedFileId);
  }
  void OnInstalled(ItemInstalled_t* p) {
    if (p->appId != appId()) return;
    g_OutputConsole->Output("SteamUGC - an item was installed (%x)\n", low32(p->publishedFileId));
    // The folder is opened before the event is posted, so game code that handles the event can
    // read the item's files at once.
    if (ISteamUGC* ugc = Steam_UGC_Interface()) allowItemFolder(ugc, p->publishedFileId);
    postItemEvent("ugc_item_installed", p->publishedFileId);
  }

  CCallback<CUGCCallbacks, RemoteStoragePublishedFileSubscribed_t> m_subscribed;
  CCallback<CUGCCallbacks, RemoteStoragePublishedFileUnsubscribed_t> m_unsubscribed;
  CCallback<CUGCCallbacks, ItemInstalled_t> m_installed;
};
CUGCCallbacks* s_callbacks = nullptr;

// --- Call results: one handler per request, gone once its answer is posted ---

class PendingRequest;
// Requests still waiting for an answer. Nothing else keeps track of the handlers, so this list is
// how Shutdown finds them.
std::vector<PendingRequest*> s_pending;

// A base without a template parameter, so handlers for different result types fit in one list. The
// virtual destructor lets a delete through this type also destroy the derived handler's call
// result and text.
class PendingRequest {
 public:
  PendingRequest() { s_pending.push_back(this); }
  // Runs both after an answer and at Shutdown, so the list never keeps a pointer to a deleted
  // handler.
  virtual ~PendingRequest() { std::erase(s_pending, this); }
  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;
};

void addFlag(int32_t map, const char* key, bool on) { DsMap_AddReal(map, key, on ? 1 : 0); }

// Adds a fixed-size text field of the library's records, which need not end
// in a zero when it fills its array.
template <size_t N>
void addField(int32_t map, const char* key, const char (&field)[N]) {
  // Stops at the first zero or at N: a char[4] holding "abcd" with no zero gives "abcd" and
  // nothing past the array is read.
  DsMap_AddString(map, key, std::string(field, strnlen(field, N)).c_str());
}

// The item detail keys, in order.
void fillDetails(int32_t map, const SteamUGCDetails_t& d) {
  // Ids and file handles go in as 64-bit integers. A double is exact for whole numbers only up to
  // 2^53, about 9.0e15, while an individual's Steam id is around 7.6e16 and would be rounded.
  DsMap_AddInt64(map, "published_file_id", int64_t(d.publishedFileId));
  DsMap_AddReal(map, "result", d.result);
  DsMap_AddReal(map, "file_type", d.fileType);
  DsMap_AddReal(map, "creator_app_id", d.creatorAppId);
  DsMap_AddReal(map, "consumer_app_id", d.consumerAppId);
  addField(map, "title", d.title);
  addField(map, "description", d.description);
  DsMap_AddInt64(map, "steam_id_owner", int64_t(d.steamIdOwner));
  DsMap_AddReal(map, "time_created", d.timeCreated);
  DsMap_AddReal(map, "time_updated", d.timeUpdated);
  DsMap_AddReal(map, "time_added_to_user_list", d.timeAddedToUserList);
  DsMap_AddReal(map, "visibility", d.visibility);
  addFlag(map, "banned", d.banned);
  addFlag(map, "accepted_for_use", d.acceptedForUse);
  addFlag(map, "tags_truncated", d.tagsTruncated);
  addField(map, "tags", d.tags);
  DsMap_AddInt64(map, "handle_file", int64_t(d.file));
  DsMap_AddInt64(map, "handle_preview_file", int64_t(d.previewFile));
  addField(map, "filename", d.fileName);
  DsMap_AddReal(map, "file_size", d.fileSize);
  DsMap_AddReal(map, "preview_file_size", d.previewFileSize);
  addField(map, "url", d.url);
  DsMap_AddReal(map, "votes_up", d.votesUp);
  DsMap_AddReal(map, "votes_down", d.votesDown);
  DsMap_AddReal(map, "score", d.score);
  DsMap_AddReal(map, "num_children", d.numChildren);
  // The account id is stored as a signed number, so ids from 2^31 up come out negative: 3000000000
  // becomes -1294967296.
  DsMap_AddReal(map, "account_id_owner", int32_t(low32(d.steamIdOwner)));
}

// What each result adds after "id", "event_type" and "result" (the
// parameter's, 0 after an I/O failure).
struct ResultFill {
  // Overloads in pairs, picked by the library's result type. A new kind of request needs both a
  // result() and a fill() for its type before startRequest can be used with it.
  static int32_t result(const CreateItemResult_t& p) { return p.result; }
  static void fill(int32_t map, const CreateItemResult_t& p, int32_t, const std::string&) {
    addFlag(map, "legal_agreement_required", p.userNeedsToAcceptWorkshopLegalAgreement);
    DsMap_AddInt64(map, "published_file_id", int64_t(p.publishedFileId));
  }
  static int32_t result(const SubmitItemUpdateResult_t& p) { return p.result; }
  static void fill(int32_t map, const SubmitItemUpdateResult_t& p, int32_t, const std::string&) {
    addFlag(map, "legal_agreement_required", p.userNeedsToAcceptWorkshopLegalAgreement);
  }
  static int32_t result(const RemoteStorageSubscribePublishedFileResult_t& p) { return p.result; }
  static void fill(int32_t map, const RemoteStorageSubscribePublishedFileResult_t& p, int32_t, const std::string&) {
    DsMap_AddInt64(map, "published_file_id", int64_t(p.publishedFileId));
  }
  static int32_t result(const RemoteStorageUnsubscribePublishedFileResult_t& p) { return p.result; }
  static void fill(int32_t map, const RemoteStorageUnsubscribePublishedFileResult_t& p, int32_t, const std::string&) {
    DsMap_AddInt64(map, "published_file_id", int64_t(p.publishedFileId));
  }
  static int32_t result(const RemoteStorageDownloadUGCResult_t& p) { return p.result; }
  static void fill(int32_t map, const RemoteStorageDownloadUGCResult_t& p, int32_t, const std::string& destination) {
    addField(map, "original_filename", p.fileName);
    // The name as game code passed it, not the resolved path the file was written to.
    DsMap_AddString(map, "dest_filename", destination.c_str());
    DsMap_AddInt64(map, "ugc_handle", int64_t(p.file));
  }
  // This answer carries its result code inside the details record.
  static int32_t result(const SteamUGCRequestUGCDetailsResult_t& p) { return p.details.result; }
  static void fill(int32_t map, const SteamUGCRequestUGCDetailsResult_t& p, int32_t result, const std::string&) {
    addFlag(map, "cached_data", p.cachedData);
    // On failure the event has no detail keys, so game code must check "result" before reading
    // them.
    if (result == 1) fillDetails(map, p.details);
  }
  static int32_t result(const SteamUGCQueryCompleted_t& p) { return p.result; }
  static void fill(int32_t map, const SteamUGCQueryCompleted_t& p, int32_t result, const std::string&) {
    DsMap_AddReal(map, "num_results", p.numResultsReturned);
    DsMap_AddReal(map, "total_matching", p.totalMatchingResults);
    DsMap_AddInt64(map, "ugc_query_handle", int64_t(p.handle));
    addFlag(map, "cached_data", p.cachedData);
    ISteamUGC* ugc = Steam_UGC_Interface();
    // Without the interface the results can be neither read nor released, so the event goes out
    // with the keys added so far.
    if (ugc == nullptr) return;
    // "results_list" is missing, not empty, when the query failed or found nothing.
    if (result == 1 && p.numResultsReturned > 0) {
      const int32_t list = DsList_Create();
      for (uint32_t i = 0; i < p.numResultsReturned; ++i) {
        // A new value-initialised record for each entry, so nothing carries over from the one
        // before.
        auto details = std::make_unique<SteamUGCDetails_t>();
        // An entry the library does not give is skipped, so the list can be shorter than
        // "num_results": with 3 results and the second refused, it holds 2 maps.
        if (!ugc->GetQueryUGCResult(p.handle, i, details.get())) continue;
        const int32_t item = DsMap_Create();
        fillDetails(item, *details);
        DsList_AddMap(list, item);
      }
      DsMap_AddList(map, "results_list", list);
    }
    // Done after the loop, which still reads through the handle, and also for a failed query. The
    // "ugc_query_handle" in the event therefore only identifies the query; it cannot be sent or
    // read again.
    ugc->ReleaseQueryUGCRequest(p.handle);
  }
};

// Waits for one answer of type P and turns it into one event. It must be made with new, because it
// deletes itself after posting.
template <class P>
class CUGCResultHandler final : public PendingRequest {
 public:
  CUGCResultHandler(const char* eventType, int32_t requestId, SteamAPICall_t call, std::string extra = {})
      : m_eventType(eventType), m_requestId(requestId), m_extra(std::move(extra)) {
    // From here the library's answer reaches this object by address, so it has to stay in place
    // until the answer comes or Shutdown deletes it.
    m_result.Set(call, this, &CUGCResultHandler::OnResult);
  }

 private:
  void OnResult(P* p, bool ioFailure) {
    const int32_t map = DsMap_Create();
    DsMap_AddReal(map, "id", m_requestId);
    DsMap_AddString(map, "event_type", m_eventType);
    // After an I/O failure the result counts as 0 whatever the record holds, which also keeps
    // fill() from adding item details or a results list.
    const int32_t result = ioFailure ? 0 : ResultFill::result(*p);
    DsMap_AddReal(map, "result", result);
    ResultFill::fill(map, *p, result, m_extra);
    Async_PostMapEvent(map, kSteamEventSubtype);
    // Must stay the last statement: the members are gone after it.
    delete this;
  }

  // Only the pointer is kept, so the text must outlive the request; the callers pass string
  // literals.
  const char* m_eventType;
  int32_t m_requestId;
  // Text that belongs to the request but not to the library's answer; only the download uses it,
  // for the destination name.
  std::string m_extra;
  CCallResult<CUGCResultHandler, P> m_result;
};

template <class P>
int32_t startRequest(const char* eventType, SteamAPICall_t call, std::string extra = {}) {
  // The same number goes back to the caller and into the event's "id", which is how game code
  // matches an answer to its request.
  const int32_t id = AsyncRequest_NextId();
  // The pointer is not stored here: the constructor puts the handler in s_pending, and it removes
  // itself later.
  new CUGCResultHandler<P>(eventType, id, call, std::move(extra));
  return id;
}

const char* statusName(int32_t status) {
  // The position in the table is the status code: 3 gives "UploadingContent", while -1 or 6 gives
  // "unknown".
  static const char* const kNames[] = {"Invalid", "PreparingConfig", "PreparingContent", "UploadingContent",
                                       "UploadingPreviewFile", "CommittingChanges"};
  return status >= 0 && status < 6 ? kNames[status] : "unknown";
}

}  // namespace

ISteamUGC* Steam_UGC_Interface() {
  SteamContext* c = ctx();
  return c != nullptr ? c->ugc : nullptr;
}

// Works on the context passed in and needs it non-null; ctx() and Steam_UGC_Interface() are not
// used on this path.
void Steam_UGC_Init(SteamContext* c) {
  delete s_callbacks;
  // Registered before the interface check below, so item events are still posted when that check
  // ends the start-up early.
  s_callbacks = new CUGCCallbacks();
  if (c->user != nullptr && c->user->BLoggedOn()) {
    g_OutputConsole->Output("Logged in steam user id %ld\n", long(low32(c->user->GetSteamID())));
  }
  ISteamUGC* ugc = c->ugc;
  if (ugc == nullptr) {
    g_OutputConsole->Output("SteamUGC is NULL, stopping init\n");
    return;
  }
  const uint32_t count = ugc->GetNumSubscribedItems();
  g_OutputConsole->Output("Found %d subscribed items\n", int32_t(count));
  if (count == 0) return;
  std::vector<PublishedFileId_t> ids(count);
  const uint32_t got = ugc->GetSubscribedItems(ids.data(), count);
  // The library may return fewer ids than it counted, so the loop stops at got; the check against
  // count keeps it inside the vector.
  for (uint32_t i = 0; i < got && i < count; ++i) allowItemFolder(ugc, ids[i]);
}

void Steam_UGC_Shutdown() {
  // The item callbacks go first, then the waiting handlers. Requests still open at this point get
  // no event.
  delete s_callbacks;
  s_callbacks = nullptr;
  // A handler deletes itself out of the list: take them from the back.
  while (!s_pending.empty()) delete s_pending.back();
}

int32_t Steam_UGC_CreateItem(uint32_t consumerAppId, int32_t fileType) {
  // The new item's id is not known yet; it comes as "published_file_id" in the answer event.
  return startRequest<CreateItemResult_t>("ugc_create_item", Steam_UGC_Interface()->CreateItem(consumerAppId, fileType));
}

int32_t Steam_UGC_SubmitItemUpdate(uint64_t update, const char* changeNote) {
  // Takes the handle from Steam_UGC_StartItemUpdate. Content, preview and tags must be set on that
  // handle before this call sends them.
  return startRequest<SubmitItemUpdateResult_t>("ugc_update_item",
                                                Steam_UGC_Interface()->SubmitItemUpdate(update, changeNote));
}

int32_t Steam_UGC_SubscribeItem(uint64_t id) {
  return startRequest<RemoteStorageSubscribePublishedFileResult_t>("ugc_subscribe_item",
                                                                   Steam_UGC_Interface()->SubscribeItem(id));
}

int32_t Steam_UGC_UnsubscribeItem(uint64_t id) {
  return startRequest<RemoteStorageUnsubscribePublishedFileResult_t>("ugc_unsubscribe_item",
                                                                     Steam_UGC_Interface()->UnsubscribeItem(id));
}

int32_t Steam_UGC_RequestItemDetails(uint64_t id, uint32_t maxAge) {
  // maxAge is how old, in seconds, a cached answer may be; "cached_data" in the event tells
  // whether one was used.
  return startRequest<SteamUGCRequestUGCDetailsResult_t>("ugc_item_details",
                                                         Steam_UGC_Interface()->RequestUGCDetails(id, maxAge));
}

int32_t Steam_UGC_SendQuery(uint64_t query) {
  // Each query handle can be sent once, since the answer releases it.
  return startRequest<SteamUGCQueryCompleted_t>("ugc_query", Steam_UGC_Interface()->SendQueryUGCRequest(query));
}

int32_t Steam_UGC_Download(uint64_t ugcHandle, const char* destination) {
  // Resolved like every save-area name, so "../" cannot leave the area.
  const std::string path = LoadSave_ResolveSavePath(destination);
  // The limit counts the closing zero: 2047 characters pass, 2048 are refused.
  if (path.empty() || path.size() >= kDownloadPathRoom) {
    g_OutputConsole->Output("steam_ugc_download: refused destination %s\n", destination);
    // No request was started, so no event follows a -1.
    return -1;
  }
  SteamContext* c = ctx();
  if (c->remoteStorage == nullptr) return -1;
  // A copy, because the answer comes long after this call has returned. Only this name for the
  // event is cut at 1024 characters; the download itself uses the full path.
  std::string kept(destination, strnlen(destination, kDestinationRoom));
  return startRequest<RemoteStorageDownloadUGCResult_t>(
      "ugc_download", c->remoteStorage->UGCDownloadToLocation(ugcHandle, path.c_str(), 0), std::move(kept));
}

uint64_t Steam_UGC_CreateQueryUser(int32_t listType, int32_t matchingType, int32_t sortOrder, int32_t page) {
  // Lists for the signed-in user, with creator app 0 and this game as the consumer app. The
  // library counts pages from 1.
  return Steam_UGC_Interface()->CreateQueryUserUGCRequest(low32(steamId()), listType, matchingType, sortOrder, 0,
                                                          appId(), uint32_t(page));
}

uint64_t Steam_UGC_CreateQueryUserEx(int32_t listType, int32_t matchingType, int32_t sortOrder, int32_t page,
                                     uint32_t accountId, uint32_t creatorAppId, uint32_t consumerAppId) {
  // Unlike the simple form, nothing is filled in here: the account and both app ids are the
  // caller's.
  return Steam_UGC_Interface()->CreateQueryUserUGCRequest(accountId, listType, matchingType, sortOrder,
                                                          creatorAppId, consumerAppId, uint32_t(page));
}

uint64_t Steam_UGC_CreateQueryAll(int32_t queryType, int32_t matchingType, int32_t page) {
  return Steam_UGC_Interface()->CreateQueryAllUGCRequest(queryType, matchingType, 0, appId(), uint32_t(page));
}

uint64_t Steam_UGC_CreateQueryAllEx(int32_t queryType, int32_t matchingType, int32_t page, uint32_t creatorAppId,
                                    uint32_t consumerAppId) {
  return Steam_UGC_Interface()->CreateQueryAllUGCRequest(queryType, matchingType, creatorAppId, consumerAppId,
                                                         uint32_t(page));
}

uint64_t Steam_UGC_StartItemUpdate(uint32_t consumerAppId, uint64_t id) {
  // Returns the update handle that the SetItem calls, the submit and the progress query work on.
  return Steam_UGC_Interface()->StartItemUpdate(consumerAppId, id);
}

double Steam_UGC_SetItemContent(uint64_t update, const char* folder) {
  std::string path = LoadSave_ResolveSavePath(folder);
  // The save area wins when both places have the folder; the game's own files are tried only when
  // this path is empty, too long or not a directory.
  if (path.empty() || path.size() > kFolderRoom || !Directory_Exists(path.c_str())) {
    path = LoadSave_ResolveBundlePath(folder);
    if (path.empty() || path.size() > kFolderRoom || !Directory_Exists(path.c_str())) {
      g_OutputConsole->Output("ERROR:failed to find content directory %s\n", folder);
      return 0;
    }
  }
  g_OutputConsole->Output("Found content directory: %s\n", path.c_str());
  // This only records the folder on the update handle; the upload starts with the submit.
  const bool ok = Steam_UGC_Interface()->SetItemContent(update, path.c_str());
  g_OutputConsole->Output("SetItemContent result=%d\n", ok ? 1 : 0);
  return ok ? 1 : 0;
}

double Steam_UGC_SetItemPreview(uint64_t update, const char* file) {
  const std::string path = Steam_FindLocalFile(file);
  if (path.empty()) {
    g_OutputConsole->Output("ERROR:failed to find preview file %s\n", file);
    return 0;
  }
  g_OutputConsole->Output("found preview file: %s\n", path.c_str());
  const bool ok = Steam_UGC_Interface()->SetItemPreview(update, path.c_str());
  g_OutputConsole->Output("SetItemPreview result=%d\n", ok ? 1 : 0);
  return ok ? 1 : 0;
}

double Steam_UGC_SetItemTags(uint64_t update, const std::vector<const char*>& tags) {
  // An empty list is refused here, so this call cannot be used to clear an item's tags.
  if (tags.empty()) return 0;
  return Steam_UGC_Interface()->SetItemTags(update, tags.data(), int32_t(tags.size())) ? 1 : 0;
}

double Steam_UGC_GetItemUpdateProgress(uint64_t update, int32_t mapId) {
  uint64_t processed = 0, total = 0;
  const int32_t status = Steam_UGC_Interface()->GetItemUpdateProgress(update, &processed, &total);
  // A negative map id means the caller wants no details. The answer is 1 either way, so the state
  // of the update has to be read from "status_code".
  if (mapId < 0) return 1;
  DsMap_Clear(mapId);
  DsMap_AddReal(mapId, "status_code", status);
  DsMap_AddString(mapId, "status_string", statusName(status));
  DsMap_AddReal(mapId, "bytes_processed", double(processed));
  DsMap_AddReal(mapId, "bytes_total", double(total));
  return 1;
}

double Steam_UGC_GetItemInstallInfo(uint64_t id, int32_t mapId) {
  ISteamUGC* ugc = Steam_UGC_Interface();
  const uint32_t state = ugc->GetItemState(id);
  uint64_t size = 0;
  // Reads with the smaller buffer: a 600-character folder can be opened at start-up, yet gives 0
  // here.
  const std::optional<std::string> folder = readInstallFolder(ugc, id, kInstallInfoRoom, &size);
  if (mapId >= 0) {
    // Cleared before the folder is checked, so a failure leaves an empty map and not the values of
    // an earlier item.
    DsMap_Clear(mapId);
    if (!folder) return 0;
    DsMap_AddReal(mapId, "size_on_disk", double(size));
    DsMap_AddReal(mapId, "legacy_item", (state & kItemStateLegacy) != 0 ? 1 : 0);
    DsMap_AddString(mapId, "folder", folder->c_str());
  }
  if (!folder) return 0;
  // Asking also opens the folder, even with a negative map id, so game code can read the files
  // right after a 1.
  allowListFolder(*folder, state);
  return 1;
}

double Steam_UGC_GetItemUpdateInfo(uint64_t id, int32_t mapId) {
  ISteamUGC* ugc = Steam_UGC_Interface();
  uint64_t downloaded = 0, total = 0;
  const bool ok = ugc->GetItemDownloadInfo(id, &downloaded, &total);
  const uint32_t state = ugc->GetItemState(id);
  if (mapId >= 0) {
    DsMap_Clear(mapId);
    if (ok) {
      // Each key tests its own bit, so several can be 1 together, such as an installed item that
      // also needs an update.
      const auto bit = [&](const char* key, uint32_t mask) { DsMap_AddReal(mapId, key, (state & mask) != 0 ? 1 : 0); };
      bit("needs_update", kItemStateNeedsUpdate);
      bit("is_downloading", kItemStateDownloading);
      DsMap_AddReal(mapId, "bytes_downloaded", double(downloaded));
      DsMap_AddReal(mapId, "bytes_total", double(total));
      bit("is_legacy", kItemStateLegacy);
      bit("is_download_pending", kItemStateDownloadPending);
      bit("is_installed", kItemStateInstalled);
    }
  }
  // The answer follows the download info and not the item's state: when the library has no
  // download info, the map stays empty and this gives 0 even for an installed item.
  return ok ? 1 : 0;
}

double Steam_UGC_GetSubscribedItems(int32_t listId) {
  ISteamUGC* ugc = Steam_UGC_Interface();
  const uint32_t count = ugc->GetNumSubscribedItems();
  if (listId < 0) return 0;
  // Cleared before the count is checked, so a player with no subscriptions gets an empty list and
  // no leftovers.
  DsList_Clear(listId);
  if (count == 0) return 0;
  std::vector<PublishedFileId_t> ids(count);
  const uint32_t got = ugc->GetSubscribedItems(ids.data(), count);
  uint32_t added = 0;
  // Here added is both the index and the answer, so the result is the number of ids really put in
  // the list, not the count asked for first.
  for (; added < got && added < count; ++added) DsList_AddInt64(listId, int64_t(ids[added]));
  return added;
}

double Steam_UGC_NumSubscribedItems() { return Steam_UGC_Interface()->GetNumSubscribedItems(); }
