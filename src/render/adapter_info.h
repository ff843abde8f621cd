// The graphics adapter as the current GL context describes it, for the
// operating-system information map.
#pragma once
#include <cstdint>

struct RB_AdapterInfo {
  char description[256];  // GL_RENDERER, UTF-8, cut to fit
  uint32_t vendorId, deviceId, subsysId, revision;
  // Bytes, capped at 0xFFFFFFFF (an adapter with 4 GiB or more reads as the cap).
  uint32_t dedicatedVideoMemory, dedicatedSystemMemory, sharedSystemMemory;
  void* device;   // the GL context stands for both the device and its
  void* context;  // immediate context
};

// Fills `out` from the current GL context: the renderer string, and the
// vendor and device ids and video memory from GLX_MESA_query_renderer when
// the context is a GLX one that offers it (else they stay 0). False, with
// everything zero, when no context is current.
bool RB_GetAdapterInfo(RB_AdapterInfo* out);
