/*
 * Gives game code access to Steam cloud files: reading, writing, querying, sharing and publishing
 * to the workshop. Most functions fetch the storage interface afresh and give 0 or nullopt when
 * there is none. Sharing and publishing only start work and return at once; the outcome reaches
 * handler objects later, from SteamAPI_RunCallbacks, and is printed to the console. A publish runs
 * in two stages held together by s_publish: the files are shared first, and the last share to
 * answer makes the publish call. Steam_RemoteStorage_Init must have run for that second stage,
 * since it creates the object that awaits the result.
 */
#include "services/steam/steam_cloud.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "base/console.h"
#include "base/file_sandbox.h"
#include "services/steam/steam_api.h"
#include "services/steam/steam_loader.h"

namespace {

// Null while there is no Steam context or the context has no remote storage, so callers test the
// result before use.
ISteamRemoteStorage* storage() {
  SteamContext* c = Steam_GetContext();
  return c != nullptr ? c->remoteStorage : nullptr;
}

bool loggedOn() {
  SteamContext* c = Steam_GetContext();
  return c != nullptr && c->user != nullptr && c->user->BLoggedOn();
}

// One share's call result; it goes once its answer arrived, or at shutdown.
class CFileShareResultHandler {
 public:
  void Start(SteamAPICall_t call) { m_result.Set(call, this, &CFileShareResultHandler::OnShared); }
  bool Done() const { return !m_result.IsActive(); }

 private:
  // The I/O failure is tested first because the result code means something only when the call
  // itself completed.
  void OnShared(RemoteStorageFileShareResult_t* p, bool ioFailure) {
    if (ioFailure) {
      g_OutputConsole->Output("File share failed : IO Failure\n");
    } else if (p->result != 1) {
      g_OutputConsole->Output("File share failed with error: %d\n", p->result);
    } else {
      g_OutputConsole->Output("File share success\n");
    }
  }

  CCallResult<CFileShareResultHandler, RemoteStorageFileShareResult_t> m_result;
};

// The handlers made by shares; answered ones are dropped at the next share.
std::vector<std::unique_ptr<CFileShareResultHandler>> s_shares;

// One publish at a time: its shares are awaited, then the publish call.
struct PublishState {
  // Set when a publish starts; cleared by its final answer, or by the last share when the publish
  // is given up.
  bool busy = false;
  // One failed share is enough to stop the publish, whichever order the answers come in.
  bool failed = false;
  int pending = 0;  // shares still awaited
  // Copies, because the publish call is made in a later callback, when the caller's strings may be
  // gone.
  std::string file, preview, title, description;
};
PublishState s_publish;

class RemoteStorageCallbacks {
 public:
  void Publish(SteamAPICall_t call) { m_result.Set(call, this, &RemoteStorageCallbacks::OnPublished); }

 private:
  void OnPublished(RemoteStoragePublishFileResult_t* p, bool ioFailure) {
    if (p->result == 1 && !ioFailure) {
      g_OutputConsole->Output("workshop publish success\n");
    } else {
      g_OutputConsole->Output("Error publishing to workshop - error code %d\n", p->result);
    }
    // Cleared on success and failure alike, so that game code can try again after an error.
    s_publish.busy = false;
  }

  CCallResult<RemoteStorageCallbacks, RemoteStoragePublishFileResult_t> m_result;
};
// Exists only between Init and Shutdown; a share that answers without it gives up the publish.
RemoteStorageCallbacks* s_callbacks = nullptr;

// A share of a publish; the last one to answer publishes or gives up.
class PublishShareHandler {
 public:
  void Start(SteamAPICall_t call) { m_result.Set(call, this, &PublishShareHandler::OnShared); }
  bool Done() const { return !m_result.IsActive(); }

 private:
  void OnShared(RemoteStorageFileShareResult_t* p, bool ioFailure) {
    if (ioFailure) {
      g_OutputConsole->Output("File share failed: IO Failure\n");
      s_publish.failed = true;
    } else if (p->result != 1) {
      g_OutputConsole->Output("File share failed with error: %d\n", p->result);
      s_publish.failed = true;
    } else {
      g_OutputConsole->Output("File share success\n");
    }
    // With a file and a preview, pending is 2: the first answer leaves 1 and returns, the second
    // reaches 0 and goes on. Failed shares count down too, otherwise the publish would never end.
    if (--s_publish.pending > 0) return;
    ISteamRemoteStorage* s = storage();
    if (s_publish.failed || s == nullptr || s_callbacks == nullptr) {
      s_publish.busy = false;
      return;
    }
    // Not null here: storage() just found its interface through the same context.
    SteamContext* c = Steam_GetContext();
    const uint32_t appId = c->utils != nullptr ? c->utils->GetAppID() : 0;
    s_callbacks->Publish(s->PublishWorkshopFile(s_publish.file.c_str(), s_publish.preview.c_str(), appId,
                                                s_publish.title.c_str(), s_publish.description.c_str(), 0, nullptr,
                                                0));
  }

  CCallResult<PublishShareHandler, RemoteStorageFileShareResult_t> m_result;
};
// Held by pointer so that a handler keeps its address when the vector grows; its call result was
// given that address.
std::vector<std::unique_ptr<PublishShareHandler>> s_publishShares;

void sharePublished(ISteamRemoteStorage* s, const char* name) {
  const SteamAPICall_t call = s->FileShare(name);
  s_publishShares.push_back(std::make_unique<PublishShareHandler>());
  s_publishShares.back()->Start(call);
  ++s_publish.pending;
}

// FileForget before every write; a written file syncs to every platform.
double writeCloud(ISteamRemoteStorage* s, const char* name, const void* data, int32_t size) {
  s->FileForget(name);
  if (!s->FileWrite(name, data, size)) return 0;
  s->SetSyncPlatforms(name, 0xFFFFFFFFu);
  return 1;
}

}  // namespace

// The save area is searched before the bundle, so a saved file hides a bundled one of the same
// name. An empty string means neither has it.
std::string Steam_FindLocalFile(const char* name) {
  if (LoadSave_SaveFileExists(name)) return LoadSave_ResolveSavePath(name);
  if (LoadSave_BundleFileExists(name)) return LoadSave_ResolveBundlePath(name);
  return "";
}

// Pair each call with Steam_RemoteStorage_Shutdown, which deletes the object made here.
void Steam_RemoteStorage_Init() {
  s_shares.clear();
  s_publishShares.clear();
  s_publish = PublishState{};
  s_callbacks = new RemoteStorageCallbacks();
}

void Steam_RemoteStorage_Shutdown() {
  s_shares.clear();
  s_publishShares.clear();
  delete s_callbacks;
  s_callbacks = nullptr;
  s_publish = PublishState{};
}

double Steam_FileWrite(const char* name, const char* data, int32_t size) {
  ISteamRemoteStorage* s = storage();
  if (s == nullptr) return 0;
  // Game code gives the size: never past the text handed in.
  const size_t length = std::strlen(data);
  // For the text "abc", a size of 10 writes 3 bytes, 2 writes 2 and -1 writes none. The negative
  // case is tested first because the cast to size_t would turn it into a huge number.
  const int32_t n = size < 0 ? 0 : (size_t(size) > length ? int32_t(length) : size);
  return writeCloud(s, name, data, n);
}

double Steam_FileWriteFile(const char* cloudName, const char* localName) {
  const std::string path = Steam_FindLocalFile(localName);
  if (path.empty() || path.size() > 1024) {
    g_OutputConsole->Output("Failed to find local file %s\n", localName);
    return 0;
  }
  FILE* f = LoadSave_fopen(path.c_str(), "rb");
  if (f == nullptr) {
    g_OutputConsole->Output("ERROR!!! :: Failed to open file: %s\n", path.c_str());
    return 0;
  }
  std::string content;
  long length = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) length = std::ftell(f);
  if (length >= 0 && std::fseek(f, 0, SEEK_SET) == 0) {
    content.resize(size_t(length));
    // The second resize cuts the buffer to the bytes really read, so a short read leaves no zero
    // padding in the cloud file.
    content.resize(std::fread(content.data(), 1, content.size(), f));
  }
  std::fclose(f);
  ISteamRemoteStorage* s = storage();
  if (s == nullptr) return 0;
  // The content may hold NULs: written by length, like Steam_FileWrite.
  return writeCloud(s, cloudName, content.data(), int32_t(content.size()));
}

// Gives the whole file or nothing: a short read gives nullopt, and so does an empty file.
std::optional<std::string> Steam_FileRead(const char* name) {
  ISteamRemoteStorage* s = storage();
  if (s == nullptr) return std::nullopt;
  if (!s->FileExists(name)) {
    g_OutputConsole->Output("File read failed: file does not exist\n");
    return std::nullopt;
  }
  const int32_t size = s->GetFileSize(name);
  if (size <= 0) return std::nullopt;
  std::string buffer(size_t(size) + 1, '\0');
  if (s->FileRead(name, buffer.data(), size) != size) return std::nullopt;
  // Drops the spare byte, so the string's length equals the file size.
  buffer.resize(size_t(size));
  return buffer;
}

double Steam_FileDelete(const char* name) {
  ISteamRemoteStorage* s = storage();
  return s != nullptr && s->FileDelete(name) ? 1 : 0;
}

double Steam_FileExists(const char* name) {
  ISteamRemoteStorage* s = storage();
  return s != nullptr && s->FileExists(name) ? 1 : 0;
}

double Steam_FilePersisted(const char* name) {
  ISteamRemoteStorage* s = storage();
  return s != nullptr && s->FilePersisted(name) ? 1 : 0;
}

double Steam_FileSize(const char* name) {
  ISteamRemoteStorage* s = storage();
  return s != nullptr ? s->GetFileSize(name) : 0;
}

double Steam_GetQuotaTotal() {
  // Both stay 0 when there is no storage, which is then the answer.
  uint64_t total = 0, available = 0;
  if (ISteamRemoteStorage* s = storage()) s->GetQuota(&total, &available);
  return double(total);
}

double Steam_GetQuotaFree() {
  uint64_t total = 0, available = 0;
  if (ISteamRemoteStorage* s = storage()) s->GetQuota(&total, &available);
  return double(available);
}

double Steam_IsCloudEnabledForAccount() {
  ISteamRemoteStorage* s = storage();
  return s != nullptr && s->IsCloudEnabledForAccount() ? 1 : 0;
}

double Steam_IsCloudEnabledForApp() {
  ISteamRemoteStorage* s = storage();
  return s != nullptr && s->IsCloudEnabledForApp() ? 1 : 0;
}

double Steam_FileShare(const char* name) {
  ISteamRemoteStorage* s = storage();
  if (s == nullptr) return 0;
  if (!loggedOn()) {
    g_OutputConsole->Output("File share failed: must be logged on\n");
    return 0;
  }
  if (!s->FileExists(name)) {
    g_OutputConsole->Output("File share failed: \"%s\" does not exist, must write first\n", name);
    return 0;
  }
  g_OutputConsole->Output("Uploading %s to cloud...\n", name);
  const SteamAPICall_t call = s->FileShare(name);
  // Answered handlers are dropped here and not in OnShared, where a handler would destroy itself
  // while its own callback is running.
  std::erase_if(s_shares, [](const auto& h) { return h->Done(); });
  s_shares.push_back(std::make_unique<CFileShareResultHandler>());
  s_shares.back()->Start(call);
  return 1;
}

double Steam_PublishWorkshopFile(const char* file, const char* preview, const char* title, const char* description) {
  ISteamRemoteStorage* s = storage();
  if (s == nullptr) return 0;
  if (s_publish.busy) {
    g_OutputConsole->Output("Workshop publish already in progress...\n");
    return 0;
  }
  for (const char* name : {file, preview}) {
    // The pointer comparison recognises the preview's turn in the loop; an empty preview name
    // means none and is not looked up.
    if (name == preview && *preview == '\0') continue;
    if (!s->FileExists(name)) {
      g_OutputConsole->Output("Write file \"%s\" to remote storage first\n", name);
      return 0;
    }
  }
  if (!loggedOn()) {
    g_OutputConsole->Output("Workshop publish error - user must be logged on\n");
    return 0;
  }
  g_OutputConsole->Output("workshop publish - uploading to cloud...\n");
  std::erase_if(s_publishShares, [](const auto& h) { return h->Done(); });
  s_publish.pending = 0;
  // Set only after every check has passed, so an early return above does not block the next
  // publish.
  s_publish.busy = true;
  s_publish.failed = false;
  s_publish.file = file;
  s_publish.preview = preview;
  s_publish.title = title;
  s_publish.description = description;
  sharePublished(s, file);
  // Both shares are counted before either can answer, because answers arrive only inside
  // SteamAPI_RunCallbacks. An answer in between would bring pending to 0 and publish too soon.
  if (*preview != '\0') sharePublished(s, preview);
  // 1 means the uploads were started; the publish itself can still fail later.
  return 1;
}
