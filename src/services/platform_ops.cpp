#include "services/platform_ops.h"

#include <string>

#include "base/console.h"
#include "base/machine_id.h"
#include "base/process.h"
#include "data/ds_containers.h"
#include "data/ds_ids.h"
#include "render/adapter_info.h"
#include "services/iap/iap.h"
#include "vm/error.h"
#include "vm/rvalue.h"

PlatformOps g_PlatformOps;

namespace {

// Backslashes become slashes; a slash right after a slash is dropped unless
// that slash follows a colon, so "a//b" and a leading "//" collapse while the
// "//" of "scheme://" stays. One pass gives what repeated collapsing gives.
std::string cleanSlashes(const char* url) {
  std::string out;
  for (const char* p = url; *p != '\0'; ++p) {
    char c = *p == '\\' ? '/' : *p;
    if (c == '/' && !out.empty() && out.back() == '/' && (out.size() == 1 || out[out.size() - 2] != ':')) continue;
    out += c;
  }
  return out;
}

void addPointer(int32_t map, const char* key, void* pointer) {
  CDS_Map* m = DsMap_Lookup(map);
  if (m == nullptr) return;
  RValue k, v;
  RValue_InitString(&k, key);
  v.ptr = pointer;
  v.flags = 0;
  v.kind = VALUE_PTR;
  m->Add(&k, &v);
  RValue_Free(&k);
}

int zero() { return 0; }
double zeroReal() { return 0.0; }
bool no() { return false; }

}  // namespace

int OpenURL(const char* url) {
  std::string target = cleanSlashes(url != nullptr ? url : "");
  // xdg-open gets the URL as its one argument: no shell ever reads it.
  if (Process_Shell(target.c_str(), nullptr, nullptr)) return 0;
  g_OutputConsole->Output("OpenURL: Failed to start xdg-open.\n");
  Error_Report("Could not launch openUrl", false);
  return 1;
}

int32_t OS_GetInfo() {
  RB_AdapterInfo adapter;
  RB_GetAdapterInfo(&adapter);
  DsMutexLock lock;
  int32_t map = DsMap_Create();
  DsMap_AddString(map, "video_adapter_description", adapter.description);
  const struct {
    const char* key;
    uint32_t value;
  } numbers[] = {
      {"video_adapter_vendorid", adapter.vendorId},
      {"video_adapter_deviceid", adapter.deviceId},
      {"video_adapter_subsysid", adapter.subsysId},
      {"video_adapter_revision", adapter.revision},
      {"video_adapter_dedicatedvideomemory", adapter.dedicatedVideoMemory},
      {"video_adapter_dedicatedsystemmemory", adapter.dedicatedSystemMemory},
      {"video_adapter_sharedsystemmemory", adapter.sharedSystemMemory},
  };
  for (const auto& n : numbers) DsMap_AddReal(map, n.key, double(n.value));
  addPointer(map, "video_d3d11_device", adapter.device);
  addPointer(map, "video_d3d11_context", adapter.context);
  return map;
}

void Platform_InstallCommonOperations() {
  PlatformOps& o = g_PlatformOps;
  o.osGetInfo = OS_GetInfo;
  o.getMachineId = GetMachineId;
  o.getPlayerId = [] { return "player"; };
  o.openUrl = OpenURL;
  o.returnMinusOne = [] { return -1; };
  o.returnZero = zero;
  o.achievementCall = zero;
  o.achievementCacheCheck = no;
  o.adsCall = zero;
  o.adsToggle = zeroReal;
  o.cloudCall = zero;
  o.socialCall = zero;
  o.socialStatus = [] { return "IDLE"; };
  o.socialText = [] { return ""; };
  o.analyticsEvent = zero;
  o.shopLeaveRating = zeroReal;
  o.powersaveEnable = [](bool) {};
  o.storeActivate = [] { IAP_PostStoreStatus(-1); };
  o.storePurchase = [](const char*, const char*, int32_t) {};
  o.storeConsume = [](const char*) {};
  o.storeDetails = [](const char*) {};
  o.storeRestore = [] {};
}
