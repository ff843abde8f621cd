/*
 * Fills in the HTTP entries that other modules call through: four file-family handlers set by
 * built-in name, and two function pointers for polling transfers and starting a GET.
 */
#include "runner/http_wiring.h"

#include "base/http_start.h"
#include "filefn/file_functions.h"
#include "runner/frame_loop_hooks.h"
#include "services/http/http_builtins.h"
#include "services/http/http_requests.h"

void Http_InstallRunnerWiring() {
  FileFunctions_SetHandler("http_get", F_HttpGet);
  FileFunctions_SetHandler("http_get_file", F_HttpGetFile);
  FileFunctions_SetHandler("http_post_string", F_HttpPostString);
  FileFunctions_SetHandler("http_request", F_HttpRequest);
  g_RunHooks.httpPollThreads = Http_PollThreads;
  g_HttpStart.startGet = Http_StartGet;
}
