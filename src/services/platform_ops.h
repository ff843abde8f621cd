// The platform operations the platform-neutral built-ins call: what the
// operating system, the window and the display tell, opening a URL, and the
// services that exist only on mobile and store platforms, which are absent
// here and answer as absent. The runner installs every entry at start-up
// (the window and display ones need its window).
#pragma once
#include <cstdint>

struct PlatformOps {
  bool (*windowHasFocus)();       // the keyboard focus is the main window
  int (*windowGetDisplayWidth)();  // the window's client size
  int (*windowGetDisplayHeight)();
  int (*displayGetDpiX)();  // logical pixels per inch of the window's display; 96 when unknown
  int (*displayGetDpiY)();
  bool (*osIsNetworkConnected)();
  const char* (*osGetLanguage)();  // a static text
  char* (*osGetRegion)();          // a new MemAlloc'd text
  int32_t (*osGetVersion)();
  int32_t (*osGetInfo)();      // a new ds_map id
  char* (*getMachineId)();     // a new MemAlloc'd text
  const char* (*getPlayerId)();  // the achievement cache's file names begin with it
  int (*openUrl)(const char* url);  // 0 when the browser started, 1 (reported) when not
  int (*returnMinusOne)();  // os_device
  int (*returnZero)();      // display_get_orientation, os_lock_orientation

  // Absent services: each does nothing.
  int (*achievementCall)();  // achievement_*, openfeint_* and their twins: 0
  bool (*achievementCacheCheck)();  // the achievement cache's platform checks: false
  int (*adsCall)();        // ads_setup, ads_event, ads_move, the ads' display size: 0
  double (*adsToggle)();   // ads_enable, ads_disable and their twins: 0.0
  int (*cloudCall)();      // cloud_file_save, cloud_string_save, cloud_synchronise: 0
  int (*socialCall)();     // facebook_init ... facebook_send_invite: 0
  const char* (*socialStatus)();  // facebook_status: "IDLE"
  const char* (*socialText)();    // facebook_accesstoken, facebook_user_id: ""
  int (*analyticsEvent)();        // analytics_event, analytics_event_ext: 0
  double (*shopLeaveRating)();    // shop_leave_rating and its twin: 0.0
  void (*powersaveEnable)(bool on);
  // The store back end the in-app purchase requests call. There is no store
  // here: activation posts the store status -1 (unavailable); purchase,
  // consume, product query and restore do nothing. Texts are borrowed for
  // the call and may be null.
  void (*storeActivate)();
  void (*storePurchase)(const char* productId, const char* payload, int32_t purchaseIndex);
  void (*storeConsume)(const char* productId);
  void (*storeDetails)(const char* productId);
  void (*storeRestore)();
};
extern PlatformOps g_PlatformOps;

// Opens `url` in the desktop's browser: backslashes become slashes and a
// doubled slash that does not follow a colon loses one; then xdg-open gets
// it as its only argument. 0 when the browser started; 1 after the report
// "Could not launch openUrl" when not (a URL beginning with "-" included).
int OpenURL(const char* url);
// A new ds_map of the graphics adapter and context, built under DsMutex.
int32_t OS_GetInfo();
// Installs the URL, adapter, machine and player operations and the absent
// services; the runner adds the window's and the operating system's.
void Platform_InstallCommonOperations();
