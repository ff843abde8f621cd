#include "runner/iap_wiring.h"

#include <cstdlib>

#include "runner/frame_loop_hooks.h"
#include "runner/runner_services.h"
#include "services/iap/iap.h"
#include "services/iap/iap_standin.h"
#include "services/platform/platform_builtins.h"
#include "world/instance_variables.h"

void Iap_InstallRunnerWiring() {
  g_PlatformRunnerHooks.registerStoreBuiltins = IAP_RegisterFunctions;
  g_RunHooks.iapProcessEvents = IAP_ProcessEvents;
  g_InstanceVariableHooks.iapData = IAP_GetData;
  // Only the environment of the runner's own process switches the stand-in
  // on: a game cannot write it.
  const char* store = std::getenv("RUNNER_IAP_STORE");
  const bool standIn = store != nullptr && store[0] != '\0';
  if (standIn) IAPStandIn_Install(store);
  g_RunnerServices.iapShutdown = IAP_Shutdown;
  if (standIn) {
    // The stand-in stops first, so nothing is posted into the emptied queue.
    g_RunnerServices.iapShutdown = [] {
      IAPStandIn_Stop();
      IAP_Shutdown();
    };
  }
}
