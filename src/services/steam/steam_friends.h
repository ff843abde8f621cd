// The friends service: the overlay-activated callback, which tracks whether
// the overlay is open, and persona names fetched for game code.
#pragma once
#include <cstdint>

// Made at start-up after the library started; freed at shutdown.
void Steam_Friends_Init();
void Steam_Friends_Shutdown();
// The overlay-active flag; false while the holder is missing.
bool Steam_Friends_OverlayActive();
// A request id. A known name is posted at once as a "user_persona_name"
// Steam event with that id; for a name still to fetch no event follows.
int32_t Steam_RequestPersonaName(uint64_t steamId);
