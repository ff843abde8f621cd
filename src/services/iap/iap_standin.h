// A local stand-in store for testing the in-app purchase paths: a worker
// thread that answers each store call through the IAP_Post* entry points,
// as a store back end would, from a JSON file of canned answers. The runner
// switches it on only when the RUNNER_IAP_STORE environment variable names
// that file; nothing a game writes can turn it on. No payment, account or
// receipt check happens anywhere.
//
// The file is one JSON object (every member optional):
//   "products": [document, ...]  product-details documents ("productId",
//                                "title", "description", "price", "type"),
//                                each posted as its own answer on activation
//   "status": number             posted after them (default 0: available)
//   "delayMs": number            delay before each answer (default 0)
//   "restore": number | "never"  the restore result (default 1); owned
//                                purchases are posted again before it
//   "answers": {product id: {    per-product outcomes
//       "purchase": "bought" (default) | "cancelled" | "never" | "malformed",
//       "response": number       the response code (default 0, cancelled 1)
//       "orderId", "purchaseToken", "receipt": text, "purchaseTime": number
//       "consume": "consumed" (default) | "refused" | "never" | "malformed",
//       "details": "answer" (default) | "never" | "malformed",
//       "delayMs": number }}
// A file that cannot be read makes activation answer "unavailable".
#pragma once

// Installs the stand-in's store entries in g_PlatformOps; the file is read
// at each activation.
void IAPStandIn_Install(const char* path);
// Stops the worker (dropping answers not yet posted) and forgets what was
// bought; the entries stay installed for the next run.
void IAPStandIn_Stop();
