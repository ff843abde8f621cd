// The runner's side of in-app purchases: the iap_* registrar, the per-frame
// drain of store answers, iap_data, the end-of-run cleanup and, when the
// RUNNER_IAP_STORE test knob names a file, the local stand-in store.
#pragma once

// After the platform operations are installed (it may replace their store
// entries).
void Iap_InstallRunnerWiring();
