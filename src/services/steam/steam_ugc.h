// The workshop: subscribed items' folders opened to the file built-ins,
// queries, item details, item creation and updates, subscriptions and UGC
// downloads. Every answer the library gives later becomes a Steam
// asynchronous event (other event 69) whose map names it in "event_type".
// The operations need the UGC interface (Steam_UGC_Interface). Main thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Start-up (after friends): the three item callbacks and the subscribed
// items' folders; the end of the run: the callbacks and every pending
// request handler.
struct SteamContext;
void Steam_UGC_Init(SteamContext* context);
void Steam_UGC_Shutdown();
class ISteamUGC;
// The UGC interface while Steam runs and gave one, else null.
ISteamUGC* Steam_UGC_Interface();

// Requests answered by an event; each gives its request id.
int32_t Steam_UGC_CreateItem(uint32_t consumerAppId, int32_t fileType);
int32_t Steam_UGC_SubmitItemUpdate(uint64_t update, const char* changeNote);
int32_t Steam_UGC_SubscribeItem(uint64_t id);
int32_t Steam_UGC_UnsubscribeItem(uint64_t id);
int32_t Steam_UGC_RequestItemDetails(uint64_t id, uint32_t maxAge);
int32_t Steam_UGC_SendQuery(uint64_t query);
// The destination is resolved in the save area; a refused name gives -1
// and starts nothing.
int32_t Steam_UGC_Download(uint64_t ugcHandle, const char* destination);

// Query handles.
uint64_t Steam_UGC_CreateQueryUser(int32_t listType, int32_t matchingType, int32_t sortOrder, int32_t page);
uint64_t Steam_UGC_CreateQueryUserEx(int32_t listType, int32_t matchingType, int32_t sortOrder, int32_t page,
                                     uint32_t accountId, uint32_t creatorAppId, uint32_t consumerAppId);
uint64_t Steam_UGC_CreateQueryAll(int32_t queryType, int32_t matchingType, int32_t page);
uint64_t Steam_UGC_CreateQueryAllEx(int32_t queryType, int32_t matchingType, int32_t page, uint32_t creatorAppId,
                                    uint32_t consumerAppId);

// Item updates; the setters give 1 or 0.
uint64_t Steam_UGC_StartItemUpdate(uint32_t consumerAppId, uint64_t id);
double Steam_UGC_SetItemContent(uint64_t update, const char* folder);
double Steam_UGC_SetItemPreview(uint64_t update, const char* file);
double Steam_UGC_SetItemTags(uint64_t update, const std::vector<const char*>& tags);

// Maps and lists filled for game code (a map id below 0: none).
double Steam_UGC_GetItemUpdateProgress(uint64_t update, int32_t mapId);
double Steam_UGC_GetItemInstallInfo(uint64_t id, int32_t mapId);
double Steam_UGC_GetItemUpdateInfo(uint64_t id, int32_t mapId);
double Steam_UGC_GetSubscribedItems(int32_t listId);
double Steam_UGC_NumSubscribedItems();
