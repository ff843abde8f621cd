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

// The local file: the save area's when it exists there, else the game
// folder's; "" when neither has it.
std::string findLocal(const char* name) {
  if (LoadSave_SaveFileExists(name)) return LoadSave_ResolveSavePath(name);
  if (LoadSave_BundleFileExists(name)) return LoadSave_ResolveBundlePath(name);
  return "";
}

// FileForget before every write; a written file syncs to every platform.
double writeCloud(ISteamRemoteStorage* s, const char* name, const void* data, int32_t size) {
  s->FileForget(name);
  if (!s->FileWrite(name, data, size)) return 0;
  s->SetSyncPlatforms(name, 0xFFFFFFFFu);
  return 1;
}

}  // namespace

void Steam_RemoteStorage_Init() { s_shares.clear(); }

void Steam_RemoteStorage_Shutdown() { s_shares.clear(); }

double Steam_FileWrite(const char* name, const char* data, int32_t size) {
  ISteamRemoteStorage* s = storage();
  if (s == nullptr) return 0;
  // Game code gives the size: never past the text handed in.
  const size_t length = std::strlen(data);
  const int32_t n = size < 0 ? 0 : (size_t(size) > length ? int32_t(length) : size);
  return writeCloud(s, name, data, n);
}

double Steam_FileWriteFile(const char* cloudName, const char* localName) {
  const std::string path = findLocal(localName);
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
    content.resize(std::fread(content.data(), 1, content.size(), f));
  }
  std::fclose(f);
  ISteamRemoteStorage* s = storage();
  if (s == nullptr) return 0;
  // The content may hold NULs: written by length, like Steam_FileWrite.
  return writeCloud(s, cloudName, content.data(), int32_t(content.size()));
}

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
  std::erase_if(s_shares, [](const auto& h) { return h->Done(); });
  s_shares.push_back(std::make_unique<CFileShareResultHandler>());
  s_shares.back()->Start(call);
  return 1;
}
