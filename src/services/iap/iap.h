// In-app purchases: the iap_* built-ins, the store state machine that runs,
// defers or drops requests, and the response queue through which a store
// back end (any thread) hands its answers to the main thread, where each
// updates the product and purchase tables and fires other event 66.
#pragma once
#include <cstdint>

// Store back end: callable from any thread. Each takes "comsiapevents" and
// nothing else. A JSON text that does not parse is logged and dropped.
void IAP_PostStoreStatus(int32_t status);
void IAP_PostProductDetailsResponse(const char* json);
void IAP_PostPurchaseResponse(const char* json);
void IAP_PostConsumeResponse(const char* json);
void IAP_PostRestoreResult(int32_t result);

// Main thread.
void IAP_RegisterFunctions();
// Once a frame, first step of the asynchronous phase: applies every queued
// response in queue order and runs other event 66 for each.
void IAP_ProcessEvents();
// The id of the map of the in-app purchase event being run, -1 otherwise.
int32_t IAP_GetData();
// The store state: -2 never activated, -1 unavailable, 0 activating,
// 1 available, 2 busy, 3 restoring.
int32_t IAP_GetStoreState();
// End of a run: frees queued requests and responses (with their parsed
// documents), the product and purchase tables, and resets the state.
void IAP_Shutdown();
