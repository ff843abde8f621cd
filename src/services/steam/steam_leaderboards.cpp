/*
 * Turns board names into Steam handles and runs score downloads and uploads against them, with the
 * shared state in s_lb. A new name gets a table row and a find handler; requests made meanwhile
 * wait in s_lb.requests until the find's result sends or fails them. Each call in flight belongs
 * to a handler object that deletes itself once its result is handled. A download reports through a
 * request record looked up by id, which Leaderboard_DownloadComplete turns into an event map; an
 * upload posts its map straight from its handler. Leaderboard_Shutdown has to run while the Steam
 * library is still loaded, because deleting a handler unregisters its call.
 */
#include "services/steam/steam_leaderboards.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/checksums.h"
#include "base/console.h"
#include "data/buffer.h"
#include "data/buffer_table.h"
#include "data/ds_ids.h"
#include "services/async_requests.h"
#include "services/steam/steam_api.h"
#include "services/steam/steam_loader.h"

namespace {

constexpr int32_t kSteamEventSubtype = 69;
// 64 words of 4 bytes, the same number of detail words a downloaded entry has room for.
constexpr int32_t kMaxDetailBytes = 256;
constexpr int32_t kMethodKeepBest = 1;
constexpr int32_t kMethodForceUpdate = 2;

using Name = char[kLeaderboardNameLength + 1];

// Names are kept and compared on their first 128 characters.
void copyName(Name& out, const char* name) {
  // strncpy writes no terminator when the name has 128 characters or more, so the last byte is set
  // by hand. A name of 200 characters is cut to 128, and null becomes "".
  std::strncpy(out, name != nullptr ? name : "", kLeaderboardNameLength);
  out[kLeaderboardNameLength] = '\0';
}
bool sameName(const char* a, const char* b) { return std::strncmp(a, b, kLeaderboardNameLength) == 0; }

// Rows move when the table grows and when a failed find drops one, so a pointer to a row must not
// be kept across appendSlot or between callbacks.
struct LeaderboardSlot {
  SteamLeaderboard_t handle;
  Name name;
  // 0 while the find is under way; the handle counts only once this is 1.
  uint8_t found;
  // 1 once a find-or-create was issued for the row, which stops findOrCreate from issuing a second
  // one.
  uint8_t createRequested;
};

// A download or upload waiting for its board's handle; newest first.
struct LeaderboardRequest {
  Name name;
  bool upload;
  int32_t kind;
  int32_t score;
  int32_t rangeStart;
  int32_t rangeEnd;
  // Not owned: deleting the request leaves the record alone, to be finished by the download
  // handler or by failWaitingRequests.
  HTTP_REQ_CONTEXT* record;  // downloads only
  LeaderboardRequest* next;
  int32_t postId;
  std::vector<int32_t> details;
};

class PendingCall;

struct LeaderboardState {
  std::vector<LeaderboardSlot> table;
  LeaderboardRequest* requests = nullptr;
  int32_t nextPostId = 1;
  std::vector<PendingCall*> calls;  // handlers whose results are still due
};
LeaderboardState s_lb;

ISteamUserStats* userStats() {
  SteamContext* c = Steam_GetContext();
  return c != nullptr ? c->userStats : nullptr;
}
ISteamFriends* friends() {
  SteamContext* c = Steam_GetContext();
  return c != nullptr ? c->friends : nullptr;
}
bool loggedOn() {
  SteamContext* c = Steam_GetContext();
  return c != nullptr && c->user != nullptr && c->user->BLoggedOn();
}
// Gives "" rather than null, so callers can print or copy the result directly.
const char* boardName(SteamLeaderboard_t handle) {
  ISteamUserStats* stats = userStats();
  const char* name = stats != nullptr ? stats->GetLeaderboardName(handle) : nullptr;
  return name != nullptr ? name : "";
}

LeaderboardSlot* findSlot(const char* name) {
  for (LeaderboardSlot& s : s_lb.table) {
    if (sameName(s.name, name)) return &s;
  }
  return nullptr;
}

LeaderboardSlot* appendSlot(const char* name, bool createRequested) {
  // Grown by 64 rows whenever the count reaches the capacity.
  if (s_lb.table.size() == s_lb.table.capacity()) s_lb.table.reserve(s_lb.table.capacity() + 64);
  // Value-initialised, so found is 0 and the row reads as "find under way" until OnFound fills it
  // in.
  LeaderboardSlot slot{};
  copyName(slot.name, name);
  slot.createRequested = createRequested ? 1 : 0;
  s_lb.table.push_back(slot);
  return &s_lb.table.back();
}

// A handler whose call result is due: it deletes itself once handled, or
// is deleted at shutdown (which unregisters its call).
class PendingCall {
 public:
  PendingCall() { s_lb.calls.push_back(this); }
  // Virtual because Leaderboard_Shutdown deletes handlers through this base. Taking itself off the
  // list here is also what lets that shutdown loop end.
  virtual ~PendingCall() { std::erase(s_lb.calls, this); }
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;
};

void sendWaitingRequests();
void failWaitingRequests(const char* name);

// Resolves one name to a handle. It keeps its own copy of the name, since the caller's text may be
// gone when the result arrives, and the sort and display values so that a retry can repeat the
// same call.
class CLeaderboardFindHandler final : public PendingCall {
 public:
  CLeaderboardFindHandler(const char* name, bool create, int32_t sort, int32_t display)
      : m_create(create), m_sort(sort), m_display(display) {
    copyName(m_name, name);
    issue();
  }

 private:
  // Needs the user stats interface: the Steam_ functions that lead here return early when it is
  // missing.
  void issue() {
    ISteamUserStats* stats = userStats();
    const SteamAPICall_t call = m_create ? stats->FindOrCreateLeaderboard(m_name, m_sort, m_display)
                                         : stats->FindLeaderboard(m_name);
    m_result.Set(call, this, &CLeaderboardFindHandler::OnFound);
  }

  void OnFound(LeaderboardFindResult_t* p, bool ioFailure) {
    // Looked up afresh, as the row may have moved or been dropped since the call was issued.
    LeaderboardSlot* slot = findSlot(m_name);
    if (slot == nullptr) {
      g_OutputConsole->Output("ERROR: failed to find entry for leaderboard: %s\n", m_name);
      delete this;
      return;
    }
    if (ioFailure) {
      // Repeated without limit, on this same handler.
      g_OutputConsole->Output("IO Error finding leaderboard \"%s\" - retrying\n", m_name);
      issue();
      return;
    }
    if (p->found != 0) {
      g_OutputConsole->Output("found leaderboard: %s\n", m_name);
      // The row must be complete before sendWaitingRequests, which looks the board up again and
      // sends only for rows marked found.
      slot->handle = p->leaderboard;
      slot->found = 1;
      sendWaitingRequests();
    } else {
      g_OutputConsole->Output("Failed to find leaderboard \"%s\"\n", m_name);
      // This touches only the request list, not the table, so slot still points at its row for the
      // index taken below.
      failWaitingRequests(m_name);
      // The row goes, so a later use of the name tries again.
      const size_t at = size_t(slot - s_lb.table.data());
      // The last row fills the gap, so row order is not kept: dropping A from A, B, C leaves C, B.
      if (s_lb.table.size() > 1) s_lb.table[at] = s_lb.table.back();
      s_lb.table.pop_back();
    }
    delete this;
  }

  Name m_name;
  CCallResult<CLeaderboardFindHandler, LeaderboardFindResult_t> m_result;
  bool m_create;
  int32_t m_sort;
  int32_t m_display;
};

// Holds the request id rather than the record's address, and searches the live list when the
// scores arrive. A record that has gone by then is only logged.
class CLeaderboardDownloadHandler final : public PendingCall {
 public:
  CLeaderboardDownloadHandler(int32_t requestId, SteamAPICall_t call) : m_requestId(requestId) {
    m_result.Set(call, this, &CLeaderboardDownloadHandler::OnDownloaded);
  }

 private:
  void OnDownloaded(LeaderboardScoresDownloaded_t* p, bool ioFailure) {
    {
      // Other threads link records while this walks the list.
      DsMutexLock lock;
      HTTP_REQ_CONTEXT* record = AsyncRequest_Head();
      while (record != nullptr && record->id != m_requestId) record = record->next;
      if (record == nullptr) {
        g_OutputConsole->Output("ERROR: failed to identify context for leaderboard download result\n");
      } else {
        // 1 for scores received, -1 for an I/O failure; Leaderboard_DownloadComplete tests the
        // sign. The body has to be filled before Finish marks the record as done.
        record->httpStatus = 1;
        if (ioFailure) {
          record->httpStatus = -1;
          g_OutputConsole->Output("Download leaderboard scores: IO Failure\n");
        } else {
          fill(reinterpret_cast<LeaderboardDownload*>(record->body), p);
        }
        record->Finish();
      }
    }
    delete this;
  }

  static void fill(LeaderboardDownload* d, const LeaderboardScoresDownloaded_t* p) {
    // The body has room for 100 entries, so from a result of 250 only the first 100 are kept.
    d->entryCount = std::clamp(p->entryCount, 0, kLeaderboardMaxEntries);
    d->leaderboard = p->leaderboard;
    copyName(d->name, boardName(p->leaderboard));
    g_OutputConsole->Output("got scores for lb:%s %d entries\n", d->name, d->entryCount);
    ISteamUserStats* stats = userStats();
    for (int32_t i = 0; i < d->entryCount; ++i) {
      LeaderboardEntry_t entry{};
      LeaderboardDownload::Details& block = d->details[i];
      // Cleared first, so words the library does not write read as 0 rather than as leftovers in
      // the record's body.
      std::memset(block.values, 0, sizeof block.values);
      stats->GetDownloadedLeaderboardEntry(p->entries, i, &entry, block.values, kLeaderboardMaxDetails);
      d->entries[i] = {entry.steamIdUser, entry.globalRank, entry.score, entry.details, entry.ugc};
      // The entry above keeps the count as the library gave it; this one is held to 0..64 and is
      // the one Leaderboard_EntriesText trusts when it reads values.
      block.count = std::clamp(entry.details, 0, kLeaderboardMaxDetails);
    }
  }

  int32_t m_requestId;
  CCallResult<CLeaderboardDownloadHandler, LeaderboardScoresDownloaded_t> m_result;
};

class CLeaderboardUploadHandler final : public PendingCall {
 public:
  CLeaderboardUploadHandler(int32_t postId, SteamAPICall_t call) : m_postId(postId) {
    m_result.Set(call, this, &CLeaderboardUploadHandler::OnUploaded);
  }

 private:
  // An event is posted on every path, so game code holding the post id also hears of failures. An
  // accepted score that left the board unchanged gives success 1 and updated 0; a failed one gives
  // 0 and 0.
  void OnUploaded(LeaderboardScoreUploaded_t* p, bool ioFailure) {
    const char* name = boardName(p->leaderboard);
    double success = 0;
    double updated = 0;
    if (ioFailure) {
      g_OutputConsole->Output("IO Error uploading score %d to \"%s\"\n", p->score, name);
    } else if (p->success != 0) {
      g_OutputConsole->Output(p->scoreChanged != 0 ? "uploaded score %d to lb %s - score was updated\n"
                                                   : "uploaded score %d to lb %s - score was not updated\n",
                              p->score, name);
      success = 1;
      updated = p->scoreChanged != 0 ? 1 : 0;
    } else {
      g_OutputConsole->Output("Failed to upload score %d to \"%s\"\n", p->score, name);
    }
    const int32_t map = DsMap_CreateFromPairs(6, "event_type", 0.0, "leaderboard_upload", "lb_name", 0.0, name,
                                              "success", success, nullptr, "updated", updated, nullptr, "post_id",
                                              double(m_postId), nullptr, "score", double(p->score), nullptr);
    Async_PostMapEvent(map, kSteamEventSubtype);
    delete this;
  }

  int32_t m_postId;
  CCallResult<CLeaderboardUploadHandler, LeaderboardScoreUploaded_t> m_result;
};

// True with the handle when it is known; otherwise starts a find when none
// was started.
bool getHandle(const char* name, SteamLeaderboard_t* handle) {
  if (LeaderboardSlot* slot = findSlot(name)) {
    if (slot->found == 0) return false;  // a find is on its way
    *handle = slot->handle;
    return true;
  }
  // The row must exist before the handler's result comes in, because OnFound gives up when it
  // finds no row for its name.
  appendSlot(name, false);
  new CLeaderboardFindHandler(name, false, 0, 0);
  return false;
}

bool findOrCreate(const char* name, int32_t sort, int32_t display, SteamLeaderboard_t* handle) {
  if (LeaderboardSlot* slot = findSlot(name)) {
    if (slot->found != 0) {
      *handle = slot->handle;
      return true;
    }
    // A create is already on its way. A row made by a plain find passes this test once and gets a
    // find-or-create as well.
    if (slot->createRequested != 0) return false;
    slot->createRequested = 1;
  } else {
    appendSlot(name, true);
  }
  new CLeaderboardFindHandler(name, true, sort, display);
  return false;
}

// The handler is not stored by the caller: its base constructor lists it in s_lb.calls, and it
// deletes itself after the result.
void sendDownload(SteamLeaderboard_t handle, int32_t requestId, int32_t kind, int32_t start, int32_t end) {
  new CLeaderboardDownloadHandler(requestId, userStats()->DownloadLeaderboardEntries(handle, kind, start, end));
}

void sendUpload(SteamLeaderboard_t handle, int32_t method, int32_t score, const std::vector<int32_t>& details,
                int32_t postId) {
  // Without details the call gets a null pointer and a count of 0.
  const SteamAPICall_t call = userStats()->UploadLeaderboardScore(
      handle, method, score, details.empty() ? nullptr : details.data(), int32_t(details.size()));
  new CLeaderboardUploadHandler(postId, call);
}

void sendRequest(const LeaderboardRequest& r, SteamLeaderboard_t handle) {
  const char* name = boardName(handle);
  if (r.upload) {
    // A waiting upload keeps the best score, whatever was asked.
    g_OutputConsole->Output("Sending queued LB post: %s, %d \n", name, r.score);
    sendUpload(handle, kMethodKeepBest, r.score, r.details, r.postId);
  } else {
    g_OutputConsole->Output("Sending queued LB get: %s, %d, %d, %d, %d \n", name, r.record->id, r.kind,
                            r.rangeStart, r.rangeEnd);
    sendDownload(handle, r.record->id, r.kind, r.rangeStart, r.rangeEnd);
  }
}

// Added at the head, so waiting requests are later handled newest first: queued as A, B, C, they
// go out as C, B, A.
void pushRequest(LeaderboardRequest* r) {
  r->next = s_lb.requests;
  s_lb.requests = r;
}

// Unlinks and gives every request for which keep(request) is false.
template <typename Keep>
std::vector<LeaderboardRequest*> takeRequests(Keep keep) {
  std::vector<LeaderboardRequest*> taken;
  // Points at the link that leads to the current request, so the head and a middle element are
  // unlinked in the same way. After a removal it stays put, as the link already names the next
  // request.
  LeaderboardRequest** link = &s_lb.requests;
  while (*link != nullptr) {
    LeaderboardRequest* r = *link;
    if (keep(*r)) {
      link = &r->next;
    } else {
      *link = r->next;
      taken.push_back(r);
    }
  }
  // The caller now owns these and must delete them; their next fields are stale.
  return taken;
}

void sendWaitingRequests() {
  auto known = [](const LeaderboardRequest& r) {
    const LeaderboardSlot* slot = findSlot(r.name);
    return slot != nullptr && slot->found != 0;
  };
  // Takes the requests of every board whose handle is known, not only the one just found. They
  // leave the list before the first is sent, so sending cannot disturb the walk.
  for (LeaderboardRequest* r : takeRequests([&](const LeaderboardRequest& q) { return !known(q); })) {
    sendRequest(*r, findSlot(r->name)->handle);
    delete r;
  }
}

// Waiting downloads end with status -1 at the next pump; waiting uploads
// go without an event.
void failWaitingRequests(const char* name) {
  for (LeaderboardRequest* r : takeRequests([&](const LeaderboardRequest& q) { return !sameName(q.name, name); })) {
    if (!r->upload) {
      // The body was never filled for this record; the negative status keeps
      // Leaderboard_DownloadComplete from reading it.
      r->record->httpStatus = -1;
      r->record->Finish();
    }
    delete r;
  }
}

void escapeName(std::string* out, const char* name) {
  for (const char* c = name; *c != '\0'; ++c) {
    // Unsigned, so that bytes of 0x80 and up, as in UTF-8 names, are not negative and do not fall
    // into the control character branch.
    const unsigned char ch = static_cast<unsigned char>(*c);
    if (ch == '"' || ch == '\\') {
      out->push_back('\\');
      out->push_back(char(ch));
    } else if (ch < 0x20) {
      // Control characters too, so json_decode takes the text.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", unsigned(ch));
      out->append(escaped);
    } else {
      out->push_back(char(ch));
    }
  }
}

// The format must hold exactly one %d and the result must stay below 32 characters. The longest in
// use is the score text, 12 characters plus up to 11 for the number.
void appendNumber(std::string* out, const char* format, int32_t value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  out->append(text);
}

}  // namespace

void Leaderboard_Init() {
  // Clears what an earlier run left, so a second start begins with an empty table and post ids
  // from 1.
  Leaderboard_Shutdown();
  s_lb.table.reserve(64);
}

// Handlers go first, so no result can arrive for a table that has been emptied. Each delete
// shortens s_lb.calls through the base destructor.
void Leaderboard_Shutdown() {
  while (!s_lb.calls.empty()) delete s_lb.calls.back();
  s_lb.table = {};
  // The waiting downloads' records stay in the request list as they are.
  for (LeaderboardRequest* r : takeRequests([](const LeaderboardRequest&) { return false; })) delete r;
  s_lb.nextPostId = 1;
}

double Steam_CreateLeaderboard(const char* name, int32_t sort, int32_t display) {
  if (!loggedOn() || userStats() == nullptr) {
    g_OutputConsole->Output("Create leaderboard failed: must be logged on\n");
    return 0;
  }
  SteamLeaderboard_t handle = 0;
  // The handle is dropped here because the table row remembers it; 1 therefore means "known or
  // being looked for", not "found".
  findOrCreate(name != nullptr ? name : "", sort, display, &handle);
  return 1;
}

double Steam_DownloadScores(const char* name, int32_t kind, int32_t start, int32_t end) {
  if (!loggedOn() || userStats() == nullptr) {
    g_OutputConsole->Output("Download scores failed: must be logged on\n");
    return -1;
  }
  if (name == nullptr) name = "";
  // The body size must match LeaderboardDownload, since both the download handler and the
  // completion function cast the body to it.
  auto* record = new HTTP_REQ_CONTEXT(nullptr, int32_t(sizeof(LeaderboardDownload)), Leaderboard_DownloadComplete,
                                      nullptr, nullptr, false);
  const int32_t id = record->id;
  SteamLeaderboard_t handle = 0;
  if (getHandle(name, &handle)) {
    sendDownload(handle, id, kind, start, end);
  } else {
    auto* r = new LeaderboardRequest{};
    copyName(r->name, name);
    r->kind = kind;
    r->rangeStart = start;
    r->rangeEnd = end;
    r->record = record;
    pushRequest(r);
  }
  return id;
}

double Steam_UploadScore(const char* name, int32_t score, int32_t bufferId, bool forceUpdate) {
  if (!loggedOn() || userStats() == nullptr) {
    g_OutputConsole->Output("Upload score failed: must be logged on\n");
    return -1;
  }
  if (name == nullptr) name = "";
  std::vector<int32_t> details;
  if (bufferId >= 0) {
    IBuffer* buffer = Buffer_Get(bufferId);
    if (buffer == nullptr) {
      g_OutputConsole->Output("buffer index %d does not exist - no data will be uploaded\n", bufferId);
    } else if (int32_t n = buffer->m_Position; n >= 1) {
      if (n > kMaxDetailBytes) {
        g_OutputConsole->Output(
            "steam_upload_score_buffer: requested upload of %d bytes was truncated to max of 256 bytes\n", n);
        n = kMaxDetailBytes;
      }
      // The bytes written so far, zero-filled to whole words.
      uint8_t area[kMaxDetailBytes] = {};
      std::memcpy(area, buffer->m_pData, size_t(std::min(n, buffer->m_Size)));
      // Rounded up to whole words: 5 bytes give (5 + 3) / 4 = 2 words, with the last 3 bytes zero.
      details.resize(size_t((n + 3) / 4));
      std::memcpy(details.data(), area, details.size() * 4);
    }
  }
  // Taken before the handle is looked up, so a waiting upload carries the same id into its event
  // as the one returned here.
  const int32_t postId = s_lb.nextPostId++;
  SteamLeaderboard_t handle = 0;
  if (getHandle(name, &handle)) {
    sendUpload(handle, forceUpdate ? kMethodForceUpdate : kMethodKeepBest, score, details, postId);
  } else {
    auto* r = new LeaderboardRequest{};
    copyName(r->name, name);
    r->upload = true;
    r->score = score;
    r->postId = postId;
    r->details = std::move(details);
    pushRequest(r);
  }
  return postId;
}

// One entry without details reads { "name":"Ann" , "score":50 , "rank":1 }. Base64 text is added
// as "data" only when the entry has detail words.
std::string Leaderboard_EntriesText(const LeaderboardDownload& d, ISteamFriends* friendsApi) {
  std::string text = "{\n\"entries\": [\n";
  for (int32_t i = 0; i < d.entryCount; ++i) {
    const LeaderboardDownload::Entry& e = d.entries[i];
    const char* name = friendsApi != nullptr ? friendsApi->GetFriendPersonaName(e.steamId) : nullptr;
    text += "{ \"name\":\"";
    escapeName(&text, name != nullptr ? name : "");
    appendNumber(&text, "\" , \"score\":%d", e.score);
    appendNumber(&text, " , \"rank\":%d", e.globalRank);
    const int32_t words = d.details[i].count;
    if (words > 0) {
      // Room for the Base64 text and a terminator: 64 words are 256 bytes, which encode to 344
      // characters, and 64 * 16 / 3 + 4 is 345. The string starts zeroed and is read through
      // c_str(), so unused room at the end is not copied.
      std::string data(size_t(words) * 16 / 3 + 4, '\0');
      Base64_Encode(data.data(), d.details[i].values, uint32_t(words) * 4);
      text += ", \"data\":\"";
      text += data.c_str();
      text += "\" }";
    } else {
      text += " }";
    }
    text += i + 1 < d.entryCount ? ",\n" : "\n";
  }
  text += "]}";
  return text;
}

int Leaderboard_DownloadComplete(HTTP_REQ_CONTEXT* record, void*, int32_t* mapId) {
  // A failed download may have an unfilled body, so the name, count and entries are taken from it
  // only on success.
  const bool failed = record->httpStatus < 0;
  const auto* d = reinterpret_cast<const LeaderboardDownload*>(record->body);
  const std::string entries = failed ? std::string() : Leaderboard_EntriesText(*d, friends());
  *mapId = DsMap_CreateFromPairs(6, "event_type", 0.0, "leaderboard_download", "id", double(record->id), nullptr,
                                 "status", failed ? -1.0 : 0.0, nullptr, "lb_name", 0.0, failed ? nullptr : d->name,
                                 "num_entries", failed ? 0.0 : double(d->entryCount), nullptr, "entries", 0.0,
                                 failed ? nullptr : entries.c_str());
  return kSteamEventSubtype;
}
