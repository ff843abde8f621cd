// libcurl as the request service calls it: loaded with dlopen the first time
// a request is made, so a game that never makes one never maps libcurl and
// the TLS, LDAP and Kerberos libraries it pulls in.
#pragma once
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

struct CurlApi {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL* easy, CURLoption option, ...);
  CURLcode (*easy_getinfo)(CURL* easy, CURLINFO info, ...);
  void (*easy_cleanup)(CURL* easy);
  const char* (*easy_strerror)(CURLcode code);
  void (*free)(void* p);
  CURLM* (*multi_init)();
  CURLMcode (*multi_setopt)(CURLM* multi, CURLMoption option, ...);
  CURLMcode (*multi_add_handle)(CURLM* multi, CURL* easy);
  CURLMcode (*multi_remove_handle)(CURLM* multi, CURL* easy);
  CURLMcode (*multi_perform)(CURLM* multi, int* running);
  CURLMsg* (*multi_info_read)(CURLM* multi, int* left);
  CURLMcode (*multi_poll)(CURLM* multi, struct curl_waitfd* extra, unsigned count, int timeoutMs, int* ready);
  CURLMcode (*multi_wakeup)(CURLM* multi);
  CURLMcode (*multi_cleanup)(CURLM* multi);
  curl_slist* (*slist_append)(curl_slist* list, const char* text);
  void (*slist_free_all)(curl_slist* list);
  CURLU* (*url)();
  void (*url_cleanup)(CURLU* url);
  CURLUcode (*url_get)(const CURLU* url, CURLUPart part, char** out, unsigned flags);
  CURLUcode (*url_set)(CURLU* url, CURLUPart part, const char* text, unsigned flags);
  const char* (*url_strerror)(CURLUcode code);
  curl_version_info_data* (*version_info)(CURLversion age);
};

// The loaded library's entry points (every one set), or null with the
// reason in `error` when libcurl cannot be loaded. Main thread; loads once.
const CurlApi* Curl_Load(const char** error);
