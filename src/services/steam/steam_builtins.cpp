/*
 * Gives scripts their steam_* functions. Steam_RegisterFunctions starts Steam and then enters the
 * rows of kRows in the function table, which ties a script name to a handler and an argument
 * count. A handler reads its arguments from args, calls a Steam interface or one of the Steam_*
 * service functions, and writes its reply into result. The replies for a Steam that is not running
 * differ between handlers (-1, 0 or an empty text), and scripts see them, so they are part of each
 * function's contract. The handlers keep no state of their own; what lasts between calls, such as
 * workshop update and query handles, is held by the script and passed back in.
 */
#include "services/steam/steam_builtins.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "services/steam/steam_client.h"
#include "services/steam/steam_cloud.h"
#include "services/steam/steam_friends.h"
#include "services/steam/steam_leaderboards.h"
#include "services/steam/steam_loader.h"
#include "services/steam/steam_screenshots.h"
#include "services/steam/steam_stats.h"
#include "services/steam/steam_ugc.h"
#include "vm/arg_readers.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"

namespace {

// Gives a handler the signature that Row::handler expects. The two instance pointers stay unnamed
// because no handler uses them, and maybe_unused covers handlers that ignore the rest. Only
// F_SteamUgcGetItemUpdateProgress looks at argc; the others index args directly, so the highest
// index a handler reads must stay below the count in its kRows row.
#define STEAM_HANDLER(name) \
  void name([[maybe_unused]] RValue* result, CInstance*, CInstance*, [[maybe_unused]] int argc, \
                [[maybe_unused]] RValue* args)

// Returns nothing, like the other setters, so that a handler can write its reply and leave in one
// statement: return setNumber(result, -1).
void setNumber(RValue* result, double value) { RValue_SetReal(result, value); }
// The script gets a real 1 or 0, not a separate boolean kind, so yes/no answers have the same kind
// as the -1 that several handlers give while Steam is not running.
void setBool(RValue* result, bool value) { RValue_SetReal(result, value ? 1 : 0); }
// For 64-bit ids and handles, which a real cannot carry: a double holds whole numbers exactly only
// up to 2^53 = 9007199254740992, while a Steam id such as 76561197960265729 lies above that and
// would lose its last digits.
void setInt64(RValue* result, int64_t value) {
  // Comes first, while kind and payload still describe the old value; once v64 is overwritten,
  // anything the old value referred to could no longer be released.
  RValue_Free(result);
  result->v64 = value;
  result->kind = VALUE_INT64;
}

// Dereferences the pointer without a null test, so handlers call this only after
// Steam_IsInitialised() has passed. The interface pointers inside the context can still be null
// and are tested separately at each use.
SteamContext& context() { return *Steam_GetContext(); }  // only while Steam runs

// Indexed by the type argument of steam_activate_overlay (ov_* constants).
const char* const kOverlayDialogs[] = {"Friends", "Community", "Players", "Settings", "OfficialGameGroup",
                                       "Achievements"};

// Three replies: -1 while Steam is not running, 0 for a missing friends interface or an unknown
// type, 1 once the request has been passed on. The 1 does not say that the overlay really opened.
STEAM_HANDLER(F_SteamActivateOverlay) {
  const int32_t type = Arg_GetInt32(args, 0);  // read before the test
  if (!Steam_IsInitialised()) return setNumber(result, -1);
  ISteamFriends* friends = context().friends;
  // The range test protects the table lookup below. 5 is the last index of kOverlayDialogs: type 5
  // opens "Achievements", 6 and -1 give 0. The bound is written out, so it has to change together
  // with the table.
  if (friends == nullptr || type < 0 || type > 5) return setNumber(result, 0);
  friends->ActivateGameOverlay(kOverlayDialogs[type]);
  setNumber(result, 1);
}

STEAM_HANDLER(F_SteamIsOverlayEnabled) {
  if (!Steam_IsInitialised()) return setNumber(result, -1);
  // The null test short-circuits, so a missing utils interface reads as "not enabled" (0) and not
  // as -1.
  setBool(result, context().utils != nullptr && context().utils->IsOverlayEnabled());
}

// Asks the friends service and not an interface of the context, so there is no pointer to test
// here.
STEAM_HANDLER(F_SteamIsOverlayActivated) {
  if (!Steam_IsInitialised()) return setNumber(result, -1);
  setBool(result, Steam_Friends_OverlayActive());
}

// Always answers with a text: empty while Steam is not running, "Unknown" when the friends
// interface is missing, and empty again if the interface returns a null name.
STEAM_HANDLER(F_SteamGetPersonaName) {
  if (!Steam_IsInitialised()) return RValue_SetString(result, "");
  ISteamFriends* friends = context().friends;
  const char* name = friends != nullptr ? friends->GetPersonaName() : "Unknown";
  RValue_SetString(result, name != nullptr ? name : "");
}

// The test itself is the answer, so a script gets 0 here, not -1, while Steam is not running.
STEAM_HANDLER(F_SteamInitialised) { setBool(result, Steam_IsInitialised()); }

// Tells three states apart: -1 Steam not running, 0 not logged on or no user interface, 1 logged
// on.
STEAM_HANDLER(F_SteamIsUserLoggedOn) {
  if (!Steam_IsInitialised()) return setNumber(result, -1);
  setBool(result, context().user != nullptr && context().user->BLoggedOn());
}

// All three outcomes are int64, including the -1 for no Steam and the 0 for no user interface, so
// the kind of the reply does not depend on the state.
STEAM_HANDLER(F_SteamGetUserSteamId) {
  if (!Steam_IsInitialised()) return setInt64(result, -1);
  setInt64(result, context().user != nullptr ? int64_t(context().user->GetSteamID()) : 0);
}

// Reads no argument although its row registers one. A missing apps interface and a null answer
// both end as the empty text.
STEAM_HANDLER(F_SteamCurrentGameLanguage) {
  if (!Steam_IsInitialised()) return RValue_SetString(result, "");
  const char* text = context().apps != nullptr ? context().apps->GetCurrentGameLanguage() : nullptr;
  RValue_SetString(result, text != nullptr ? text : "");
}

// The library's list goes to the script as one string, not split up here; like the function above,
// it ignores its registered argument.
STEAM_HANDLER(F_SteamAvailableLanguages) {
  if (!Steam_IsInitialised()) return RValue_SetString(result, "");
  const char* text = context().apps != nullptr ? context().apps->GetAvailableGameLanguages() : nullptr;
  RValue_SetString(result, text != nullptr ? text : "");
}

// Gives 0, not -1, while Steam is not running. The 1 means only that Steam runs: it is also the
// reply when there is no friends interface to pass the address to.
STEAM_HANDLER(F_SteamActivateOverlayBrowser) {
  if (!Steam_IsInitialised()) return setNumber(result, 0);
  const char* url = Arg_GetString(args, 0);
  if (context().friends != nullptr) context().friends->ActivateGameOverlayToWebPage(url != nullptr ? url : "");
  setNumber(result, 1);
}

STEAM_HANDLER(F_SteamActivateOverlayUser) {
  if (!Steam_IsInitialised()) return setNumber(result, 0);
  const char* dialog = Arg_GetString(args, 0);
  // Read as 64 bits, because a user id does not fit the 32-bit reader.
  const int64_t id = Arg_GetInt64(args, 1);
  if (context().friends != nullptr) {
    context().friends->ActivateGameOverlayToUser(dialog != nullptr ? dialog : "", CSteamID(id));
  }
  setNumber(result, 1);
}

STEAM_HANDLER(F_SteamActivateOverlayStore) {
  if (!Steam_IsInitialised()) return setNumber(result, 0);
  const int32_t appId = Arg_GetInt32(args, 0);
  // The second parameter is fixed at 0; scripts have no argument for it.
  if (context().friends != nullptr) context().friends->ActivateGameOverlayToStore(uint32_t(appId), 0);
  setNumber(result, 1);
}

// The reply is the number from Steam_RequestPersonaName, not the name itself. As with the overlay
// functions above, 0 stands for Steam not running.
STEAM_HANDLER(F_SteamGetUserPersonaName) {
  if (!Steam_IsInitialised()) return setNumber(result, 0);
  setNumber(result, Steam_RequestPersonaName(CSteamID(Arg_GetInt64(args, 0))));
}

STEAM_HANDLER(F_SteamGetAppId) {
  if (!Steam_IsInitialised()) return setNumber(result, -1);
  setNumber(result, context().utils != nullptr ? context().utils->GetAppID() : 0);
}

// The account id is the low 32 bits of the Steam id: 0x0110000100000005 gives 5. A 32-bit value
// fits a real exactly, so this can use setNumber where F_SteamGetUserSteamId needs setInt64.
STEAM_HANDLER(F_SteamGetUserAccountId) {
  if (!Steam_IsInitialised()) return setNumber(result, -1);
  const uint64_t id = context().user != nullptr ? context().user->GetSteamID() : 0;
  setNumber(result, uint32_t(id & 0xFFFFFFFFu));
}

// Turns a null text into an empty one, so the calls below never receive a null string. The pointer
// is borrowed, not a copy for the caller to free.
const char* text(RValue* args, int index) {
  const char* s = Arg_GetString(args, index);
  return s != nullptr ? s : "";
}

// Stats, achievements and leaderboards: -1 while Steam is not running.
#define STEAM_STATS_HANDLER(name, call) \
  STEAM_HANDLER(name) {                \
    if (!Steam_IsInitialised()) return setNumber(result, -1); \
    setNumber(result, call);           \
  }
// The call is pasted in after the running test, so its arguments are read only while Steam runs.
// The score uploads share one service function: where the script supplies no third number the row
// passes -1, and where it supplies no flag it passes false. The downloads likewise differ in the
// fixed second argument, 1 around the user, 0 for a plain range and 2 for friends, where the range
// is passed as 0, 0.
STEAM_STATS_HANDLER(F_SteamSetAchievement, Steam_SetAchievement(text(args, 0)))
STEAM_STATS_HANDLER(F_SteamGetAchievement, Steam_GetAchievement(text(args, 0)))
STEAM_STATS_HANDLER(F_SteamClearAchievement, Steam_ClearAchievement(text(args, 0)))
STEAM_STATS_HANDLER(F_SteamSetStatInt, Steam_SetStatInt(text(args, 0), Arg_GetInt32(args, 1)))
STEAM_STATS_HANDLER(F_SteamSetStatFloat, Steam_SetStatFloat(text(args, 0), Arg_GetReal(args, 1)))
STEAM_STATS_HANDLER(F_SteamSetStatAvgRate,
                    Steam_SetStatAvgRate(text(args, 0), Arg_GetReal(args, 1), Arg_GetReal(args, 2)))
STEAM_STATS_HANDLER(F_SteamGetStatInt, Steam_GetStatInt(text(args, 0)))
STEAM_STATS_HANDLER(F_SteamGetStatFloat, Steam_GetStatFloat(text(args, 0)))
STEAM_STATS_HANDLER(F_SteamGetStatAvgRate, Steam_GetStatAvgRate(text(args, 0)))
STEAM_STATS_HANDLER(F_SteamStatsReady, Steam_StatsReady())
STEAM_STATS_HANDLER(F_SteamCreateLeaderboard,
                    Steam_CreateLeaderboard(text(args, 0), Arg_GetInt32(args, 1), Arg_GetInt32(args, 2)))
STEAM_STATS_HANDLER(F_SteamUploadScore, Steam_UploadScore(text(args, 0), Arg_GetInt32(args, 1), -1, false))
STEAM_STATS_HANDLER(F_SteamUploadScoreExt,
                    Steam_UploadScore(text(args, 0), Arg_GetInt32(args, 1), -1, Arg_GetBool(args, 2)))
STEAM_STATS_HANDLER(F_SteamUploadScoreBuffer,
                    Steam_UploadScore(text(args, 0), Arg_GetInt32(args, 1), Arg_GetInt32(args, 2), false))
STEAM_STATS_HANDLER(F_SteamUploadScoreBufferExt, Steam_UploadScore(text(args, 0), Arg_GetInt32(args, 1),
                                                                   Arg_GetInt32(args, 2), Arg_GetBool(args, 3)))
STEAM_STATS_HANDLER(F_SteamDownloadScoresAroundUser,
                    Steam_DownloadScores(text(args, 0), 1, Arg_GetInt32(args, 1), Arg_GetInt32(args, 2)))
STEAM_STATS_HANDLER(F_SteamDownloadScores,
                    Steam_DownloadScores(text(args, 0), 0, Arg_GetInt32(args, 1), Arg_GetInt32(args, 2)))
STEAM_STATS_HANDLER(F_SteamDownloadFriendsScores, Steam_DownloadScores(text(args, 0), 2, 0, 0))
// Cloud files, the same way.
STEAM_STATS_HANDLER(F_SteamIsCloudEnabledForApp, Steam_IsCloudEnabledForApp())
STEAM_STATS_HANDLER(F_SteamIsCloudEnabledForAccount, Steam_IsCloudEnabledForAccount())
STEAM_STATS_HANDLER(F_SteamFilePersisted, Steam_FilePersisted(text(args, 0)))
STEAM_STATS_HANDLER(F_SteamGetQuotaTotal, Steam_GetQuotaTotal())
STEAM_STATS_HANDLER(F_SteamGetQuotaFree, Steam_GetQuotaFree())
STEAM_STATS_HANDLER(F_SteamFileWrite, Steam_FileWrite(text(args, 0), text(args, 1), Arg_GetInt32(args, 2)))
STEAM_STATS_HANDLER(F_SteamFileWriteFile, Steam_FileWriteFile(text(args, 0), text(args, 1)))
STEAM_STATS_HANDLER(F_SteamFileDelete, Steam_FileDelete(text(args, 0)))
STEAM_STATS_HANDLER(F_SteamFileExists, Steam_FileExists(text(args, 0)))
STEAM_STATS_HANDLER(F_SteamFileSize, Steam_FileSize(text(args, 0)))
STEAM_STATS_HANDLER(F_SteamFileShare, Steam_FileShare(text(args, 0)))
STEAM_STATS_HANDLER(F_SteamPublishWorkshopFile,
                    Steam_PublishWorkshopFile(text(args, 0), text(args, 1), text(args, 2), text(args, 3)))
STEAM_STATS_HANDLER(F_SteamIsScreenshotRequested, Steam_IsScreenshotRequested())
STEAM_STATS_HANDLER(F_SteamSendScreenshot,
                    Steam_SendScreenshot(text(args, 0), Arg_GetInt32(args, 1), Arg_GetInt32(args, 2)))
#undef STEAM_STATS_HANDLER

// The workshop: the not-initialised value while Steam is not running, and
// the same while it runs without a UGC interface.
uint64_t handleArg(RValue* args, int index) { return uint64_t(Arg_GetInt64(args, index)); }
// Reads a signed 32-bit number and reinterprets it, so a script's -1 arrives as 4294967295.
// Handles and item ids must go through handleArg instead, which keeps 64 bits.
uint32_t uintArg(RValue* args, int index) { return uint32_t(Arg_GetInt32(args, index)); }

// The local ugc is in scope where call is pasted, so a row can use ugc-> on the pointer that has
// just been tested; renaming the local breaks those rows. The one null test covers both Steam not
// running and a missing interface.
#define STEAM_UGC_HANDLER(name, call) \
  STEAM_HANDLER(name) {                \
    ISteamUGC* ugc = Steam_UGC_Interface(); \
    if (ugc == nullptr) return setNumber(result, -1); \
    setNumber(result, call);           \
  }
// For calls that return a 64-bit handle: both the handle and the absent value go out as int64. The
// cast keeps the bits, and handleArg reverses it: 0xFFFFFFFFFFFFFFFF reaches the script as -1, and
// -1 comes back as the same 64 bits.
#define STEAM_UGC_HANDLE_HANDLER(name, absent, call) \
  STEAM_HANDLER(name) {                               \
    if (Steam_UGC_Interface() == nullptr) return setInt64(result, absent); \
    setInt64(result, int64_t(call));                  \
  }
// Rows that call ugc-> directly turn the interface's bool into 1 or 0; the others pass on the
// service function's own number. Scripts have to keep an order: an item update starts with
// steam_ugc_start_item_update, whose handle goes to the item setters and finally to the submit; a
// query starts with one of the create functions, whose handle goes to the query setters and
// finally to the send.
STEAM_UGC_HANDLER(F_SteamUgcDownload, Steam_UGC_Download(handleArg(args, 0), text(args, 1)))
STEAM_UGC_HANDLER(F_SteamUgcCreateItem, Steam_UGC_CreateItem(uintArg(args, 0), Arg_GetInt32(args, 1)))
STEAM_UGC_HANDLER(F_SteamUgcSetItemTitle, ugc->SetItemTitle(handleArg(args, 0), text(args, 1)) ? 1 : 0)
STEAM_UGC_HANDLER(F_SteamUgcSetItemDescription, ugc->SetItemDescription(handleArg(args, 0), text(args, 1)) ? 1 : 0)
STEAM_UGC_HANDLER(F_SteamUgcSetItemVisibility,
                  ugc->SetItemVisibility(handleArg(args, 0), Arg_GetInt32(args, 1)) ? 1 : 0)
STEAM_UGC_HANDLER(F_SteamUgcSetItemContent, Steam_UGC_SetItemContent(handleArg(args, 0), text(args, 1)))
STEAM_UGC_HANDLER(F_SteamUgcSetItemPreview, Steam_UGC_SetItemPreview(handleArg(args, 0), text(args, 1)))
STEAM_UGC_HANDLER(F_SteamUgcSubmitItemUpdate, Steam_UGC_SubmitItemUpdate(handleArg(args, 0), text(args, 1)))
// Registered with one argument but reads two: a call with one has no map.
STEAM_UGC_HANDLER(F_SteamUgcGetItemUpdateProgress,
                  Steam_UGC_GetItemUpdateProgress(handleArg(args, 0), argc > 1 ? Arg_GetInt32(args, 1) : -1))
STEAM_UGC_HANDLER(F_SteamUgcSubscribeItem, Steam_UGC_SubscribeItem(handleArg(args, 0)))
STEAM_UGC_HANDLER(F_SteamUgcUnsubscribeItem, Steam_UGC_UnsubscribeItem(handleArg(args, 0)))
STEAM_UGC_HANDLER(F_SteamUgcNumSubscribedItems, Steam_UGC_NumSubscribedItems())
STEAM_UGC_HANDLER(F_SteamUgcGetSubscribedItems, Steam_UGC_GetSubscribedItems(Arg_GetInt32(args, 0)))
STEAM_UGC_HANDLER(F_SteamUgcGetItemInstallInfo, Steam_UGC_GetItemInstallInfo(handleArg(args, 0), Arg_GetInt32(args, 1)))
STEAM_UGC_HANDLER(F_SteamUgcGetItemUpdateInfo, Steam_UGC_GetItemUpdateInfo(handleArg(args, 0), Arg_GetInt32(args, 1)))
STEAM_UGC_HANDLER(F_SteamUgcRequestItemDetails,
                  Steam_UGC_RequestItemDetails(handleArg(args, 0), uintArg(args, 1)))
STEAM_UGC_HANDLER(F_SteamUgcQuerySetCloudFilenameFilter,
                  ugc->SetCloudFileNameFilter(handleArg(args, 0), text(args, 1)) ? 1 : 0)
STEAM_UGC_HANDLER(F_SteamUgcQuerySetMatchAnyTag,
                  ugc->SetMatchAnyTag(handleArg(args, 0), Arg_GetInt32(args, 1) != 0) ? 1 : 0)
STEAM_UGC_HANDLER(F_SteamUgcQuerySetSearchText, ugc->SetSearchText(handleArg(args, 0), text(args, 1)) ? 1 : 0)
STEAM_UGC_HANDLER(F_SteamUgcQuerySetRankedByTrendDays,
                  ugc->SetRankedByTrendDays(handleArg(args, 0), uintArg(args, 1)) ? 1 : 0)
STEAM_UGC_HANDLER(F_SteamUgcQueryAddRequiredTag, ugc->AddRequiredTag(handleArg(args, 0), text(args, 1)) ? 1 : 0)
STEAM_UGC_HANDLER(F_SteamUgcQueryAddExcludedTag, ugc->AddExcludedTag(handleArg(args, 0), text(args, 1)) ? 1 : 0)
STEAM_UGC_HANDLER(F_SteamUgcQuerySetReturnLongDescription,
                  ugc->SetReturnLongDescription(handleArg(args, 0), Arg_GetInt32(args, 1) != 0) ? 1 : 0)
STEAM_UGC_HANDLER(F_SteamUgcQuerySetReturnTotalOnly,
                  ugc->SetReturnTotalOnly(handleArg(args, 0), Arg_GetInt32(args, 1) != 0) ? 1 : 0)
STEAM_UGC_HANDLER(F_SteamUgcQuerySetAllowCachedResponse,
                  ugc->SetAllowCachedResponse(handleArg(args, 0), uintArg(args, 1)) ? 1 : 0)
STEAM_UGC_HANDLER(F_SteamUgcSendQuery, Steam_UGC_SendQuery(handleArg(args, 0)))
STEAM_UGC_HANDLE_HANDLER(F_SteamUgcCreateQueryUser, -1,
                         Steam_UGC_CreateQueryUser(Arg_GetInt32(args, 0), Arg_GetInt32(args, 1),
                                                   Arg_GetInt32(args, 2), Arg_GetInt32(args, 3)))
STEAM_UGC_HANDLE_HANDLER(F_SteamUgcCreateQueryUserEx, -1,
                         Steam_UGC_CreateQueryUserEx(Arg_GetInt32(args, 0), Arg_GetInt32(args, 1),
                                                     Arg_GetInt32(args, 2), Arg_GetInt32(args, 3), uintArg(args, 4),
                                                     uintArg(args, 5), uintArg(args, 6)))
STEAM_UGC_HANDLE_HANDLER(F_SteamUgcCreateQueryAll, -1,
                         Steam_UGC_CreateQueryAll(Arg_GetInt32(args, 0), Arg_GetInt32(args, 1), Arg_GetInt32(args, 2)))
STEAM_UGC_HANDLE_HANDLER(F_SteamUgcCreateQueryAllEx, -1,
                         Steam_UGC_CreateQueryAllEx(Arg_GetInt32(args, 0), Arg_GetInt32(args, 1),
                                                    Arg_GetInt32(args, 2), uintArg(args, 3), uintArg(args, 4)))
#undef STEAM_UGC_HANDLER
#undef STEAM_UGC_HANDLE_HANDLER

// The number 0 while absent, an int64 update handle otherwise.
STEAM_HANDLER(F_SteamUgcStartItemUpdate) {
  if (Steam_UGC_Interface() == nullptr) return setNumber(result, 0);
  // The first argument is a 32-bit id, the second a 64-bit one. The returned handle keeps all its
  // bits as int64, so the setters can read it back with handleArg.
  setInt64(result, int64_t(Steam_UGC_StartItemUpdate(uintArg(args, 0), handleArg(args, 1))));
}

// The texts of the string elements of the array's first row, in order;
// anything but an array (or an array without texts) sets nothing and gives 0.
STEAM_HANDLER(F_SteamUgcSetItemTags) {
  // The same absent reply as the handlers made by STEAM_UGC_HANDLER.
  if (Steam_UGC_Interface() == nullptr) return setNumber(result, -1);
  const uint64_t update = handleArg(args, 0);
  // Holds pointers, not copies, so the script's strings must stay untouched until the call at the
  // end has returned.
  std::vector<const char*> tags;
  const RValue* array = &args[1];
  // The order matters: pRefArray means something only for an array value, it can be null, and
  // m_rows[0] exists only when there is at least one row.
  if (RValue_Kind(array) == VALUE_ARRAY && array->pRefArray != nullptr && array->pRefArray->m_rowCount > 0) {
    const RefArrayRow& row = array->pRefArray->m_rows[0];
    for (int32_t i = 0; i < row.length; ++i) {
      // Other kinds are skipped, not converted to text: ["Map", 5, "Co-op"] gives the two tags
      // "Map" and "Co-op".
      if (RValue_Kind(&row.elements[i]) != VALUE_STRING) continue;
      // The row's elements are handed over as if they were an argument list, so the index picks
      // the element.
      const char* tag = Arg_GetString(row.elements, i);
      if (tag != nullptr) tags.push_back(tag);
    }
  }
  // An empty list is passed on too; the reply for it comes from Steam_UGC_SetItemTags, not from a
  // test here.
  setNumber(result, Steam_UGC_SetItemTags(update, tags));
}

// No text while Steam is not running or when the read fails.
STEAM_HANDLER(F_SteamFileRead) {
  if (!Steam_IsInitialised()) return RValue_SetString(result, "");
  // An empty optional is a failed read. The script sees the same empty text for that as for an
  // empty file; steam_file_exists and steam_file_size are there to tell them apart.
  const std::optional<std::string> content = Steam_FileRead(text(args, 0));
  // Only a C string is handed over, without a length, so the text ends at the first zero byte: a
  // file holding "ab", a zero byte and "cd" reads as "ab".
  RValue_SetString(result, content ? content->c_str() : "");
}

// The resets give 0 whether Steam runs or not.
STEAM_HANDLER(F_SteamResetAllStats) {
  // The flag is the only difference between the two resets: false here, true in the next handler.
  // Whatever the service call does, the script gets 0.
  if (Steam_IsInitialised()) Steam_ResetAllStats(false);
  setNumber(result, 0);
}
STEAM_HANDLER(F_SteamResetAllStatsAchievements) {
  if (Steam_IsInitialised()) Steam_ResetAllStats(true);
  setNumber(result, 0);
}

// One script function: the name scripts call, the handler behind it and the argument count
// announced to the function table.
struct Row {
  const char* name;
  BuiltinFunction handler;
  // Must exceed the highest index the handler reads without looking at argc. It may also be larger
  // than what is read, as with the two language functions, which are registered with 1 and read
  // none.
  int argCount;
};

// In registration order. steam_ugc_get_item_update_progress reads two
// arguments though it is registered with one: games rely on the count.
const Row kRows[] = {
    {"steam_activate_overlay", F_SteamActivateOverlay, 1},
    {"steam_is_overlay_enabled", F_SteamIsOverlayEnabled, 0},
    {"steam_is_overlay_activated", F_SteamIsOverlayActivated, 0},
    {"steam_get_persona_name", F_SteamGetPersonaName, 0},
    {"steam_initialised", F_SteamInitialised, 0},
    {"steam_is_cloud_enabled_for_app", F_SteamIsCloudEnabledForApp, 0},
    {"steam_is_cloud_enabled_for_account", F_SteamIsCloudEnabledForAccount, 0},
    {"steam_file_persisted", F_SteamFilePersisted, 1},
    {"steam_get_quota_total", F_SteamGetQuotaTotal, 0},
    {"steam_get_quota_free", F_SteamGetQuotaFree, 0},
    {"steam_file_write", F_SteamFileWrite, 3},
    {"steam_file_write_file", F_SteamFileWriteFile, 2},
    {"steam_file_read", F_SteamFileRead, 1},
    {"steam_file_delete", F_SteamFileDelete, 1},
    {"steam_file_exists", F_SteamFileExists, 1},
    {"steam_file_size", F_SteamFileSize, 1},
    {"steam_file_share", F_SteamFileShare, 1},
    {"steam_publish_workshop_file", F_SteamPublishWorkshopFile, 4},
    {"steam_is_screenshot_requested", F_SteamIsScreenshotRequested, 0},
    {"steam_send_screenshot", F_SteamSendScreenshot, 3},
    {"steam_is_user_logged_on", F_SteamIsUserLoggedOn, 0},
    {"steam_get_user_steam_id", F_SteamGetUserSteamId, 0},
    {"steam_current_game_language", F_SteamCurrentGameLanguage, 1},
    {"steam_available_languages", F_SteamAvailableLanguages, 1},
    {"steam_activate_overlay_browser", F_SteamActivateOverlayBrowser, 1},
    {"steam_activate_overlay_user", F_SteamActivateOverlayUser, 2},
    {"steam_activate_overlay_store", F_SteamActivateOverlayStore, 1},
    {"steam_get_user_persona_name", F_SteamGetUserPersonaName, 1},
    {"steam_set_achievement", F_SteamSetAchievement, 1},
    {"steam_get_achievement", F_SteamGetAchievement, 1},
    {"steam_clear_achievement", F_SteamClearAchievement, 1},
    {"steam_set_stat_int", F_SteamSetStatInt, 2},
    {"steam_set_stat_float", F_SteamSetStatFloat, 2},
    {"steam_set_stat_avg_rate", F_SteamSetStatAvgRate, 3},
    {"steam_get_stat_int", F_SteamGetStatInt, 1},
    {"steam_get_stat_float", F_SteamGetStatFloat, 1},
    {"steam_get_stat_avg_rate", F_SteamGetStatAvgRate, 1},
    {"steam_reset_all_stats", F_SteamResetAllStats, 0},
    {"steam_reset_all_stats_achievements", F_SteamResetAllStatsAchievements, 0},
    {"steam_stats_ready", F_SteamStatsReady, 0},
    {"steam_create_leaderboard", F_SteamCreateLeaderboard, 3},
    {"steam_upload_score", F_SteamUploadScore, 2},
    {"steam_download_scores_around_user", F_SteamDownloadScoresAroundUser, 3},
    {"steam_download_scores", F_SteamDownloadScores, 3},
    {"steam_download_friends_scores", F_SteamDownloadFriendsScores, 1},
    {"steam_upload_score_buffer", F_SteamUploadScoreBuffer, 3},
    {"steam_upload_score_ext", F_SteamUploadScoreExt, 3},
    {"steam_upload_score_buffer_ext", F_SteamUploadScoreBufferExt, 4},
    {"steam_get_app_id", F_SteamGetAppId, 0},
    {"steam_get_user_account_id", F_SteamGetUserAccountId, 0},
    {"steam_ugc_download", F_SteamUgcDownload, 2},
    {"steam_ugc_create_item", F_SteamUgcCreateItem, 2},
    {"steam_ugc_start_item_update", F_SteamUgcStartItemUpdate, 2},
    {"steam_ugc_set_item_title", F_SteamUgcSetItemTitle, 2},
    {"steam_ugc_set_item_description", F_SteamUgcSetItemDescription, 2},
    {"steam_ugc_set_item_visibility", F_SteamUgcSetItemVisibility, 2},
    {"steam_ugc_set_item_tags", F_SteamUgcSetItemTags, 2},
    {"steam_ugc_set_item_content", F_SteamUgcSetItemContent, 2},
    {"steam_ugc_set_item_preview", F_SteamUgcSetItemPreview, 2},
    {"steam_ugc_submit_item_update", F_SteamUgcSubmitItemUpdate, 2},
    {"steam_ugc_get_item_update_progress", F_SteamUgcGetItemUpdateProgress, 1},
    {"steam_ugc_subscribe_item", F_SteamUgcSubscribeItem, 1},
    {"steam_ugc_unsubscribe_item", F_SteamUgcUnsubscribeItem, 1},
    {"steam_ugc_num_subscribed_items", F_SteamUgcNumSubscribedItems, 0},
    {"steam_ugc_get_subscribed_items", F_SteamUgcGetSubscribedItems, 1},
    {"steam_ugc_get_item_install_info", F_SteamUgcGetItemInstallInfo, 2},
    {"steam_ugc_get_item_update_info", F_SteamUgcGetItemUpdateInfo, 2},
    {"steam_ugc_request_item_details", F_SteamUgcRequestItemDetails, 2},
    {"steam_ugc_create_query_user", F_SteamUgcCreateQueryUser, 4},
    {"steam_ugc_create_query_user_ex", F_SteamUgcCreateQueryUserEx, 7},
    {"steam_ugc_create_query_all", F_SteamUgcCreateQueryAll, 3},
    {"steam_ugc_create_query_all_ex", F_SteamUgcCreateQueryAllEx, 5},
    {"steam_ugc_query_set_cloud_filename_filter", F_SteamUgcQuerySetCloudFilenameFilter, 2},
    {"steam_ugc_query_set_match_any_tag", F_SteamUgcQuerySetMatchAnyTag, 2},
    {"steam_ugc_query_set_search_text", F_SteamUgcQuerySetSearchText, 2},
    {"steam_ugc_query_set_ranked_by_trend_days", F_SteamUgcQuerySetRankedByTrendDays, 2},
    {"steam_ugc_query_add_required_tag", F_SteamUgcQueryAddRequiredTag, 2},
    {"steam_ugc_query_add_excluded_tag", F_SteamUgcQueryAddExcludedTag, 2},
    {"steam_ugc_query_set_return_long_description", F_SteamUgcQuerySetReturnLongDescription, 2},
    {"steam_ugc_query_set_return_total_only", F_SteamUgcQuerySetReturnTotalOnly, 2},
    {"steam_ugc_query_set_allow_cached_response", F_SteamUgcQuerySetAllowCachedResponse, 2},
    {"steam_ugc_send_query", F_SteamUgcSendQuery, 1},
};
// Pins the number of rows, so a row lost or doubled in an edit stops the build. Adding or removing
// a function on purpose means changing this number too.
static_assert(sizeof kRows / sizeof kRows[0] == 82);

}  // namespace

// The only function here that is visible outside, since everything above sits in the unnamed
// namespace; the handlers are reached through the table alone.
void Steam_RegisterFunctions() {
  // Runs before any name is registered. The loop below does not depend on whether Steam came up:
  // the functions are added either way, and a script that calls them without Steam gets their
  // not-running replies.
  Steam_Init();
  // The names are string literals and so live as long as the program; the table can refer to them
  // without a copy.
  for (const Row& r : kRows) Function_Add(r.name, r.handler, r.argCount);
}
