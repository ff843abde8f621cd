// The stand-in's workshop: the settings' items with their states, folders
// and details; queries paged from them (50 a page); create, submit,
// subscribe and unsubscribe answered with the configured results; item
// callbacks at configured runs; downloads copying one configured file.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "services/steam/standin/standin_internal.h"

namespace {

constexpr uint32_t kPageSize = 50;

StandinConfig::Ugc& ugc() { return Standin_Config().ugc; }

const StandinUgcItem* findItem(uint64_t id) {
  for (const StandinUgcItem& item : ugc().items) {
    if (item.id == id) return &item;
  }
  return nullptr;
}

template <size_t N>
void copyText(char (&out)[N], const std::string& text) {
  std::snprintf(out, N, "%s", text.c_str());
}

void fillDetails(const StandinUgcItem& item, SteamUGCDetails_t* d) {
  *d = SteamUGCDetails_t{};
  d->publishedFileId = item.id;
  d->result = item.detailsResult;
  d->consumerAppId = Standin_Config().utils.appId;
  d->creatorAppId = Standin_Config().utils.appId;
  copyText(d->title, item.title);
  copyText(d->description, item.description);
  d->steamIdOwner = item.owner;
  d->timeCreated = item.timeCreated;
  d->timeUpdated = item.timeUpdated;
  d->acceptedForUse = true;
  copyText(d->tags, item.tags);
  d->file = item.id + 100000;
  d->previewFile = item.id + 200000;
  copyText(d->fileName, item.fileName);
  d->fileSize = item.fileSize;
  copyText(d->url, item.url);
  d->votesUp = item.votesUp;
  d->votesDown = item.votesDown;
  d->score = item.score;
}

std::string joined(const char* const* texts, int32_t count) {
  std::string out;
  for (int32_t i = 0; i < count; ++i) out += (i != 0 ? "," : "") + std::string(texts[i] != nullptr ? texts[i] : "");
  return out;
}

// Query handles are positions in the query list from 1; each query keeps
// its page.
class StandinUGC final : public ISteamUGC {
 public:
  void Start() {
    m_pages.clear();
    m_updates = 0;
    m_subscribed.clear();
    for (const StandinUgcItem& item : ugc().items) {
      if (item.subscribed) m_subscribed.push_back(item.id);
    }
  }

  UGCQueryHandle_t CreateQueryUserUGCRequest(uint32_t accountId, int32_t listType, int32_t matchingType,
                                             int32_t sortOrder, uint32_t creatorAppId, uint32_t consumerAppId,
                                             uint32_t page) override {
    Standin_Log("CreateQueryUserUGCRequest %u %d %d %d %u %u %u", accountId, listType, matchingType, sortOrder,
                creatorAppId, consumerAppId, page);
    return newQuery(page);
  }
  UGCQueryHandle_t CreateQueryAllUGCRequest(int32_t queryType, int32_t matchingType, uint32_t creatorAppId,
                                            uint32_t consumerAppId, uint32_t page) override {
    Standin_Log("CreateQueryAllUGCRequest %d %d %u %u %u", queryType, matchingType, creatorAppId, consumerAppId,
                page);
    return newQuery(page);
  }
  SteamAPICall_t SendQueryUGCRequest(UGCQueryHandle_t query) override {
    Standin_Log("SendQueryUGCRequest %llu", static_cast<unsigned long long>(query));
    const bool ok = known(query) && ugc().queryResult == 1;
    const uint32_t count = ok ? uint32_t(pageItems(query).size()) : 0;
    return Standin_IssueCall(SteamUGCQueryCompleted_t{query, known(query) ? ugc().queryResult : 2, count,
                                                      ok ? uint32_t(ugc().items.size()) : 0, false});
  }
  bool GetQueryUGCResult(UGCQueryHandle_t query, uint32_t index, SteamUGCDetails_t* details) override {
    if (!known(query)) return false;
    const std::vector<const StandinUgcItem*> items = pageItems(query);
    if (index >= items.size() || !items[index]->readable) return false;
    fillDetails(*items[index], details);
    return true;
  }
  bool ReleaseQueryUGCRequest(UGCQueryHandle_t query) override {
    Standin_Log("ReleaseQueryUGCRequest %llu", static_cast<unsigned long long>(query));
    return known(query);
  }
  bool AddRequiredTag(UGCQueryHandle_t query, const char* tag) override { return setting("AddRequiredTag", query, tag); }
  bool AddExcludedTag(UGCQueryHandle_t query, const char* tag) override { return setting("AddExcludedTag", query, tag); }
  bool SetReturnLongDescription(UGCQueryHandle_t query, bool on) override {
    return setting("SetReturnLongDescription", query, on ? "1" : "0");
  }
  bool SetReturnTotalOnly(UGCQueryHandle_t query, bool on) override {
    return setting("SetReturnTotalOnly", query, on ? "1" : "0");
  }
  bool SetAllowCachedResponse(UGCQueryHandle_t query, uint32_t maxAge) override {
    return setting("SetAllowCachedResponse", query, std::to_string(maxAge).c_str());
  }
  bool SetCloudFileNameFilter(UGCQueryHandle_t query, const char* name) override {
    return setting("SetCloudFileNameFilter", query, name);
  }
  bool SetMatchAnyTag(UGCQueryHandle_t query, bool on) override { return setting("SetMatchAnyTag", query, on ? "1" : "0"); }
  bool SetSearchText(UGCQueryHandle_t query, const char* text) override { return setting("SetSearchText", query, text); }
  bool SetRankedByTrendDays(UGCQueryHandle_t query, uint32_t days) override {
    return setting("SetRankedByTrendDays", query, std::to_string(days).c_str());
  }

  SteamAPICall_t RequestUGCDetails(PublishedFileId_t id, uint32_t maxAge) override {
    Standin_Log("RequestUGCDetails %llu %u", static_cast<unsigned long long>(id), maxAge);
    SteamUGCRequestUGCDetailsResult_t result{};
    if (const StandinUgcItem* item = findItem(id)) {
      fillDetails(*item, &result.details);
    } else {
      result.details.publishedFileId = id;
      result.details.result = 9;  // file not found
    }
    return Standin_IssueCall(result);
  }
  SteamAPICall_t CreateItem(uint32_t consumerAppId, int32_t fileType) override {
    Standin_Log("CreateItem %u %d", consumerAppId, fileType);
    return Standin_IssueCall(CreateItemResult_t{ugc().createResult, ugc().createdId, ugc().legalAgreement});
  }
  UGCUpdateHandle_t StartItemUpdate(uint32_t consumerAppId, PublishedFileId_t id) override {
    Standin_Log("StartItemUpdate %u %llu", consumerAppId, static_cast<unsigned long long>(id));
    return 7000 + ++m_updates;
  }
  bool SetItemTitle(UGCUpdateHandle_t update, const char* title) override {
    return updateSetting("SetItemTitle", update, title);
  }
  bool SetItemDescription(UGCUpdateHandle_t update, const char* description) override {
    return updateSetting("SetItemDescription", update, description);
  }
  bool SetItemVisibility(UGCUpdateHandle_t update, int32_t visibility) override {
    return updateSetting("SetItemVisibility", update, std::to_string(visibility).c_str());
  }
  bool SetItemTags(UGCUpdateHandle_t update, const char* const* tags, int32_t count) override {
    return updateSetting("SetItemTags", update, (std::to_string(count) + " " + joined(tags, count)).c_str());
  }
  bool SetItemContent(UGCUpdateHandle_t update, const char* folder) override {
    return updateSetting("SetItemContent", update, folder);
  }
  bool SetItemPreview(UGCUpdateHandle_t update, const char* file) override {
    return updateSetting("SetItemPreview", update, file);
  }
  SteamAPICall_t SubmitItemUpdate(UGCUpdateHandle_t update, const char* changeNote) override {
    Standin_Log("SubmitItemUpdate %llu %s", static_cast<unsigned long long>(update), changeNote);
    return Standin_IssueCall(SubmitItemUpdateResult_t{ugc().submitResult, ugc().legalAgreement});
  }
  int32_t GetItemUpdateProgress(UGCUpdateHandle_t update, uint64_t* processed, uint64_t* total) override {
    Standin_Log("GetItemUpdateProgress %llu", static_cast<unsigned long long>(update));
    *processed = ugc().progressProcessed;
    *total = ugc().progressTotal;
    return ugc().progressStatus;
  }

  SteamAPICall_t SubscribeItem(PublishedFileId_t id) override {
    Standin_Log("SubscribeItem %llu", static_cast<unsigned long long>(id));
    if (ugc().subscribeResult == 1 && std::find(m_subscribed.begin(), m_subscribed.end(), id) == m_subscribed.end()) {
      m_subscribed.push_back(id);
    }
    return Standin_IssueCall(RemoteStorageSubscribePublishedFileResult_t{ugc().subscribeResult, id});
  }
  SteamAPICall_t UnsubscribeItem(PublishedFileId_t id) override {
    Standin_Log("UnsubscribeItem %llu", static_cast<unsigned long long>(id));
    if (ugc().unsubscribeResult == 1) std::erase(m_subscribed, id);
    return Standin_IssueCall(RemoteStorageUnsubscribePublishedFileResult_t{ugc().unsubscribeResult, id});
  }
  uint32_t GetNumSubscribedItems() override { return uint32_t(m_subscribed.size()); }
  uint32_t GetSubscribedItems(PublishedFileId_t* ids, uint32_t maxEntries) override {
    const uint32_t n = std::min(maxEntries, uint32_t(m_subscribed.size()));
    std::copy_n(m_subscribed.begin(), n, ids);
    return n;
  }
  uint32_t GetItemState(PublishedFileId_t id) override {
    const StandinUgcItem* item = findItem(id);
    return item != nullptr ? item->state : 0;
  }
  // Like the library, a folder longer than the buffer arrives cut.
  bool GetItemInstallInfo(PublishedFileId_t id, uint64_t* sizeOnDisk, char* folder, uint32_t folderSize,
                          uint32_t* timeStamp) override {
    Standin_Log("GetItemInstallInfo %llu %u", static_cast<unsigned long long>(id), folderSize);
    const StandinUgcItem* item = findItem(id);
    if (item == nullptr || item->folder.empty() || folderSize == 0) return false;
    *sizeOnDisk = item->sizeOnDisk;
    *timeStamp = item->timeUpdated;
    std::snprintf(folder, folderSize, "%s", item->folder.c_str());
    return true;
  }
  bool GetItemDownloadInfo(PublishedFileId_t id, uint64_t* downloaded, uint64_t* total) override {
    const StandinUgcItem* item = findItem(id);
    if (item == nullptr || !item->downloadInfo) return false;
    *downloaded = item->bytesDownloaded;
    *total = item->bytesTotal;
    return true;
  }

 private:
  UGCQueryHandle_t newQuery(uint32_t page) {
    m_pages.push_back(page);
    return m_pages.size();
  }
  bool known(UGCQueryHandle_t query) const { return query != 0 && query <= m_pages.size(); }
  std::vector<const StandinUgcItem*> pageItems(UGCQueryHandle_t query) const {
    std::vector<const StandinUgcItem*> out;
    const uint32_t page = std::max<uint32_t>(m_pages[query - 1], 1);
    const std::vector<StandinUgcItem>& items = ugc().items;
    for (size_t i = size_t(page - 1) * kPageSize; i < items.size() && out.size() < kPageSize; ++i) {
      out.push_back(&items[i]);
    }
    return out;
  }
  bool setting(const char* call, UGCQueryHandle_t query, const char* value) {
    Standin_Log("%s %llu %s", call, static_cast<unsigned long long>(query), value);
    return known(query);
  }
  bool updateSetting(const char* call, UGCUpdateHandle_t update, const char* value) {
    Standin_Log("%s %llu %s", call, static_cast<unsigned long long>(update), value);
    return update > 7000 && update <= 7000 + m_updates;
  }

  std::vector<uint32_t> m_pages;
  uint64_t m_updates = 0;
  std::vector<PublishedFileId_t> m_subscribed;
};
StandinUGC s_ugc;

}  // namespace

ISteamUGC* StandinUGC_Interface() { return ugc().missing ? nullptr : &s_ugc; }

void StandinUGC_Start() {
  s_ugc.Start();
  const uint32_t appId = Standin_Config().utils.appId;
  for (const StandinUgcEvent& e : ugc().events) {
    const uint32_t app = e.appId >= 0 ? uint32_t(e.appId) : appId;
    if (e.kind == "subscribed") {
      Standin_PostCallback(e.run, RemoteStoragePublishedFileSubscribed_t{e.id, app});
    } else if (e.kind == "unsubscribed") {
      Standin_PostCallback(e.run, RemoteStoragePublishedFileUnsubscribed_t{e.id, app});
    } else if (e.kind == "installed") {
      Standin_PostCallback(e.run, ItemInstalled_t{app, e.id});
    }
  }
}

SteamAPICall_t StandinUGC_DownloadToLocation(uint64_t ugcHandle, const char* path, uint32_t priority) {
  Standin_Log("UGCDownloadToLocation %llu %s %u", static_cast<unsigned long long>(ugcHandle), path, priority);
  RemoteStorageDownloadUGCResult_t result{};
  result.result = ugc().downloadResult;
  result.file = ugcHandle;
  result.appId = Standin_Config().utils.appId;
  std::snprintf(result.fileName, sizeof result.fileName, "%s", ugc().downloadName.c_str());
  if (result.result == 1) {
    std::error_code error;
    const std::filesystem::path to(path);
    if (to.has_parent_path()) std::filesystem::create_directories(to.parent_path(), error);
    if (ugc().downloadFile.empty() ||
        !std::filesystem::copy_file(ugc().downloadFile, to, std::filesystem::copy_options::overwrite_existing,
                                    error)) {
      result.result = 2;  // the copy failed
    } else {
      result.sizeInBytes = int32_t(std::filesystem::file_size(to, error));
    }
  }
  return Standin_IssueCall(result);
}
