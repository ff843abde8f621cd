#pragma once
#ifdef __cplusplus
extern "C" {
#endif
/* Fetches `url` `count` times with at most `parallel` transfers at once;
   returns the body bytes received. */
long long CurlPeer_Fetch(const char* url, int count, int parallel);
#ifdef __cplusplus
}
#endif
