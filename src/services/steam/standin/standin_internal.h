// What the stand-in's interfaces share: the settings, the call log and the
// delivery queue of callbacks and call results. The workshop interface
// lives in standin_ugc.cpp.
#pragma once
#include <cstddef>
#include <cstdint>

#include "services/steam/standin/standin_config.h"
#include "services/steam/steam_client.h"

StandinConfig& Standin_Config();
// SteamAPI_RunCallbacks calls so far.
int Standin_Runs();
void Standin_Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A callback for every object registered for its id, due in `run`.
void Standin_Post(int run, int32_t callbackId, const void* param, size_t size);
// A call handle whose result is due in the next run (after its delay).
SteamAPICall_t Standin_Issue(int32_t callbackId, const void* param, size_t size);

template <typename P>
void Standin_PostCallback(int run, const P& param) {
  Standin_Post(run, P::kCallbackId, &param, sizeof param);
}
template <typename P>
SteamAPICall_t Standin_IssueCall(const P& param) {
  return Standin_Issue(P::kCallbackId, &param, sizeof param);
}

// The workshop: null when the settings leave it out; Start runs at
// SteamAPI_InitSafe and queues the configured item callbacks.
ISteamUGC* StandinUGC_Interface();
void StandinUGC_Start();
// Copies the settings' download file to `path`; the result arrives as 1317.
SteamAPICall_t StandinUGC_DownloadToLocation(uint64_t ugcHandle, const char* path, uint32_t priority);
