/* The peer of the HTTP benchmark: plain libcurl multi interface, at most
   `parallel` transfers at once, a new easy handle per request (connections
   are reused through the multi handle's cache), bodies counted and dropped.
   Every request carries the head the runner's GET sends, byte for byte:
   the request line, Host, "User-Agent: Brenvik HTTP" and no Accept line.
   Both put the agent in the header list (one list for every request), so
   curl does the same work on either side. */
#include "curl_peer.h"

#include <curl/curl.h>

static size_t countBytes(char* data, size_t one, size_t count, void* user) {
  (void)data;
  (void)one;
  *(long long*)user += (long long)count;
  return count;
}

/* "Accept:" drops curl's own Accept line. */
static struct curl_slist* s_headers;

static void addTransfer(CURLM* multi, const char* url, long long* bytes) {
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, s_headers);
  curl_easy_setopt(easy, CURLOPT_URL, url);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, countBytes);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, bytes);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_multi_add_handle(multi, easy);
}

long long CurlPeer_Fetch(const char* url, int count, int parallel) {
  long long bytes = 0;
  if (s_headers == NULL) {
    s_headers = curl_slist_append(curl_slist_append(NULL, "Accept:"), "User-Agent: Brenvik HTTP");
  }
  CURLM* multi = curl_multi_init();
  int started = 0, finished = 0;
  while (started < count && started < parallel) {
    addTransfer(multi, url, &bytes);
    ++started;
  }
  while (finished < count) {
    int running = 0, left = 0;
    curl_multi_perform(multi, &running);
    CURLMsg* msg;
    while ((msg = curl_multi_info_read(multi, &left)) != NULL) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      curl_multi_remove_handle(multi, easy);
      curl_easy_cleanup(easy);
      ++finished;
      if (started < count) {
        addTransfer(multi, url, &bytes);
        ++started;
      }
    }
    if (finished < count) curl_multi_poll(multi, NULL, 0, 1000, NULL);
  }
  curl_multi_cleanup(multi);
  return bytes;
}
