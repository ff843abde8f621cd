#include "render/adapter_info.h"

// GL/glx.h brings the compatibility GL header, which the core-profile header
// of the other back-end files must not meet, so this file stands alone.
#include <GL/glx.h>
#include <SDL.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr int kRendererVendorId = 0x8183;     // GLX_RENDERER_VENDOR_ID_MESA
constexpr int kRendererDeviceId = 0x8184;     // GLX_RENDERER_DEVICE_ID_MESA
constexpr int kRendererVideoMemory = 0x8187;  // GLX_RENDERER_VIDEO_MEMORY_MESA, in MiB
using QueryRendererFn = Bool (*)(int attribute, unsigned int* value);

bool hasWord(const char* list, const char* word) {
  size_t n = std::strlen(word);
  for (const char* p = list; p != nullptr && (p = std::strstr(p, word)) != nullptr; p += n) {
    if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
  }
  return false;
}

// The renderer query of the current GLX context, or null. Contexts made
// over EGL (the offscreen driver) have no current GLX context.
QueryRendererFn rendererQuery() {
  Display* display = glXGetCurrentDisplay();
  if (glXGetCurrentContext() == nullptr || display == nullptr) return nullptr;
  if (!hasWord(glXQueryExtensionsString(display, DefaultScreen(display)), "GLX_MESA_query_renderer")) return nullptr;
  return reinterpret_cast<QueryRendererFn>(
      glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXQueryCurrentRendererIntegerMESA")));
}

}  // namespace

bool RB_GetAdapterInfo(RB_AdapterInfo* out) {
  *out = RB_AdapterInfo{};
  SDL_GLContext context = SDL_GL_GetCurrentContext();
  if (context == nullptr) return false;
  out->device = context;
  out->context = context;
  const GLubyte* renderer = glGetString(GL_RENDERER);
  if (renderer != nullptr) std::snprintf(out->description, sizeof(out->description), "%s", renderer);
  if (QueryRendererFn query = rendererQuery()) {
    unsigned int value = 0;
    if (query(kRendererVendorId, &value)) out->vendorId = value;
    if (query(kRendererDeviceId, &value)) out->deviceId = value;
    if (query(kRendererVideoMemory, &value)) {
      uint64_t bytes = uint64_t(value) << 20;
      out->dedicatedVideoMemory = bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(bytes);
    }
  }
  return true;
}
