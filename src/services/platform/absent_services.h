// The rows of the platform family for services this desktop platform does
// not have: achievements and leaderboards, cloud saves, ads and ratings,
// analytics, social, Windows Phone tiles and the console services; and the
// push notification family. Every name is registered with its count, checks
// and reads its arguments, and answers as an absent service does (0, -1, an
// empty text, "IDLE", its console line), raising no event.
#pragma once
#include <cstdint>

struct HTTP_REQ_CONTEXT;

// Each group's rows, in the family's order; QuobFunctions_Register places
// them among the other groups.
void Platform_RegisterAchievementRows();
void Platform_RegisterCloudRows();
void Platform_RegisterAdsAnalyticsSocialRows();
void Platform_RegisterWinPhoneRows();
void Platform_RegisterConsoleRows();

// What a cloud service's finished request raises (other event 67): the
// map's "id" and "status", then by the status: 0 "description" (the text to
// the first NUL) and "resultString" (the text after it), above 0
// "resultString", below 0 "errorString". Nothing calls it here, since no
// cloud service exists.
int Cloud_Completion(HTTP_REQ_CONTEXT* record, void* userData, int32_t* mapId);

// The push notification family: logs "InitPushFunctions..." on the quiet
// console and adds its four rows.
void InitPushFunctions();
// Once a frame from the asynchronous pump: no notifications arrive here.
void PushEvents_Process();
