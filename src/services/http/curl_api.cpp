/*
 * Resolves libcurl's functions by name at run time into one static table, whose address every
 * successful call returns. A failed call leaves the loaded flag unset, so the next call tries the
 * library and all the lookups again. Neither flag nor table is locked.
 */
#include "services/http/curl_api.h"

#include <dlfcn.h>

namespace {

CurlApi s_api;
// Set only once every slot is bound; before that s_api may be partly filled.
bool s_loaded;

// The cast is unchecked, as dlsym gives an untyped address: the slot's declared signature must
// match the library's function.
template <typename Fn>
bool bind(void* library, const char* name, Fn* slot) {
  *slot = reinterpret_cast<Fn>(dlsym(library, name));
  return *slot != nullptr;
}

}  // namespace

const CurlApi* Curl_Load(const char** error) {
  // On success `error` is left untouched, so it means something only after a null return.
  if (s_loaded) return &s_api;
  // Never closed: the worker and the multi handle may live to the end.
  void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    *error = "libcurl.so.4 cannot be loaded (Debian package libcurl4)";
    return nullptr;
  }
  CurlApi& a = s_api;
  // The chain stops at the first missing name: without curl_multi_poll, for example,
  // curl_multi_wakeup and all later names are not looked up.
  const bool all = bind(lib, "curl_global_init", &a.global_init) && bind(lib, "curl_easy_init", &a.easy_init) &&
                   bind(lib, "curl_easy_setopt", &a.easy_setopt) && bind(lib, "curl_easy_getinfo", &a.easy_getinfo) &&
                   bind(lib, "curl_easy_cleanup", &a.easy_cleanup) &&
                   bind(lib, "curl_easy_strerror", &a.easy_strerror) && bind(lib, "curl_free", &a.free) &&
                   bind(lib, "curl_multi_init", &a.multi_init) && bind(lib, "curl_multi_setopt", &a.multi_setopt) &&
                   bind(lib, "curl_multi_add_handle", &a.multi_add_handle) &&
                   bind(lib, "curl_multi_remove_handle", &a.multi_remove_handle) &&
                   bind(lib, "curl_multi_perform", &a.multi_perform) &&
                   bind(lib, "curl_multi_info_read", &a.multi_info_read) &&
                   bind(lib, "curl_multi_poll", &a.multi_poll) && bind(lib, "curl_multi_wakeup", &a.multi_wakeup) &&
                   bind(lib, "curl_multi_cleanup", &a.multi_cleanup) &&
                   bind(lib, "curl_slist_append", &a.slist_append) &&
                   bind(lib, "curl_slist_free_all", &a.slist_free_all) && bind(lib, "curl_url", &a.url) &&
                   bind(lib, "curl_url_cleanup", &a.url_cleanup) && bind(lib, "curl_url_get", &a.url_get) &&
                   bind(lib, "curl_url_set", &a.url_set) && bind(lib, "curl_url_strerror", &a.url_strerror) &&
                   bind(lib, "curl_version_info", &a.version_info);
  if (!all) {
    *error = "libcurl.so.4 lacks an entry point the requests need (libcurl 7.87 or later)";
    return nullptr;
  }
  s_loaded = true;
  return &s_api;
}
