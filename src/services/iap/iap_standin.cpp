#include "services/iap/iap_standin.h"

#include <json-c/json.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/console.h"
#include "services/iap/iap.h"
#include "services/platform_ops.h"

namespace {

using Clock = std::chrono::steady_clock;

enum class Post { kStatus, kDetails, kPurchase, kConsume, kRestore };

struct Answer {
  Post kind;
  std::string json;    // documents
  int32_t number = 0;  // status and restore result
};

// A purchase the stand-in answered as bought and that was not consumed.
struct Owned {
  std::string product;
  std::string document;  // the purchase document, posted again by a restore
  std::string token;
};

// Everything below is guarded by s_lock. Store calls come from the main
// thread (under DsMutex); the worker posts with s_lock released, so it only
// ever holds "comsiapevents" and the main thread never waits for it.
std::mutex s_lock;
std::condition_variable s_wake;
std::thread s_worker;
bool s_stopping = false;
std::string s_path;
json_object* s_config = nullptr;  // the file read at the last activation
std::multimap<Clock::time_point, Answer> s_due;  // equal times keep their order
std::vector<Owned> s_owned;
int s_orders = 0;

const char kMalformed[] = "{\"productId\": malformed";

void workerLoop() {
  std::unique_lock<std::mutex> lock(s_lock);
  while (!s_stopping) {
    if (s_due.empty()) {
      s_wake.wait(lock);
      continue;
    }
    auto first = s_due.begin();
    if (first->first > Clock::now()) {
      s_wake.wait_until(lock, first->first);
      continue;
    }
    Answer a = std::move(first->second);
    s_due.erase(first);
    lock.unlock();
    switch (a.kind) {
      case Post::kStatus: IAP_PostStoreStatus(a.number); break;
      case Post::kDetails: IAP_PostProductDetailsResponse(a.json.c_str()); break;
      case Post::kPurchase: IAP_PostPurchaseResponse(a.json.c_str()); break;
      case Post::kConsume: IAP_PostConsumeResponse(a.json.c_str()); break;
      case Post::kRestore: IAP_PostRestoreResult(a.number); break;
    }
    lock.lock();
  }
}

// Under s_lock.
void schedule(int delayMs, Answer answer) {
  if (!s_worker.joinable()) {
    s_stopping = false;
    s_worker = std::thread(workerLoop);
  }
  s_due.emplace(Clock::now() + std::chrono::milliseconds(delayMs), std::move(answer));
  s_wake.notify_one();
}

json_object* member(json_object* object, const char* key) {
  json_object* value = nullptr;
  if (object == nullptr || !json_object_object_get_ex(object, key, &value)) return nullptr;
  return value;
}

std::string textMember(json_object* object, const char* key, const std::string& fallback) {
  json_object* v = member(object, key);
  return v != nullptr && json_object_get_type(v) == json_type_string ? json_object_get_string(v) : fallback;
}

int intMember(json_object* object, const char* key, int fallback) {
  json_object* v = member(object, key);
  return v != nullptr && json_object_get_type(v) != json_type_null ? json_object_get_int(v) : fallback;
}

// The per-product answers, or null.
json_object* answersFor(const char* product) { return product != nullptr ? member(member(s_config, "answers"), product) : nullptr; }

int delayFor(json_object* answers) { return intMember(answers, "delayMs", intMember(s_config, "delayMs", 0)); }

std::string print(json_object* document) {
  std::string text = json_object_to_json_string_ext(document, JSON_C_TO_STRING_PLAIN);
  json_object_put(document);
  return text;
}

// The outcome the answers name under `key` (else `fallback`); true when it
// is "never" or "malformed", which this answers (or leaves unanswered) here.
bool cannedOutcome(json_object* answers, const char* key, const char* fallback, Post kind, std::string* outcome) {
  *outcome = textMember(answers, key, fallback);
  if (*outcome == "malformed") schedule(delayFor(answers), Answer{kind, kMalformed});
  return *outcome == "never" || *outcome == "malformed";
}

void activate() {
  std::lock_guard<std::mutex> lock(s_lock);
  if (s_config != nullptr) json_object_put(s_config);
  s_config = json_object_from_file(s_path.c_str());
  if (s_config == nullptr || json_object_get_type(s_config) != json_type_object) {
    g_OutputConsole->Output("IAP stand-in: cannot read the store file %s\n", s_path.c_str());
    if (s_config != nullptr) json_object_put(s_config);
    s_config = nullptr;
    schedule(0, Answer{Post::kStatus, {}, -1});
    return;
  }
  const int delay = delayFor(nullptr);
  json_object* products = member(s_config, "products");
  if (products != nullptr && json_object_get_type(products) == json_type_array) {
    for (size_t i = 0; i < json_object_array_length(products); ++i) {
      json_object* p = json_object_array_get_idx(products, i);
      schedule(delay, Answer{Post::kDetails, json_object_to_json_string_ext(p, JSON_C_TO_STRING_PLAIN)});
    }
  }
  schedule(delay, Answer{Post::kStatus, {}, intMember(s_config, "status", 0)});
}

void purchase(const char* product, const char* payload, int32_t index) {
  std::lock_guard<std::mutex> lock(s_lock);
  json_object* answers = answersFor(product);
  std::string outcome;
  if (cannedOutcome(answers, "purchase", "bought", Post::kPurchase, &outcome)) return;
  const bool bought = outcome != "cancelled";
  json_object* d = json_object_new_object();
  const int n = ++s_orders;
  if (product != nullptr) json_object_object_add(d, "productId", json_object_new_string(product));
  json_object_object_add(d, "purchaseState", json_object_new_int(bought ? 0 : 1));
  json_object_object_add(d, "response", json_object_new_int(intMember(answers, "response", bought ? 0 : 1)));
  json_object_object_add(d, "developerPayload", json_object_new_string(payload != nullptr ? payload : ""));
  json_object_object_add(d, "purchaseIndex", json_object_new_int(index));
  std::string token;
  if (bought) {
    token = textMember(answers, "purchaseToken", "token-" + std::to_string(n));
    json_object_object_add(d, "orderId",
                           json_object_new_string(textMember(answers, "orderId", "order-" + std::to_string(n)).c_str()));
    json_object_object_add(d, "purchaseTime", json_object_new_int(intMember(answers, "purchaseTime", 1000 + n)));
    json_object_object_add(d, "purchaseToken", json_object_new_string(token.c_str()));
    json_object_object_add(d, "receipt",
                           json_object_new_string(textMember(answers, "receipt", "receipt-" + std::to_string(n)).c_str()));
  }
  std::string document = print(d);
  if (bought && product != nullptr) s_owned.push_back(Owned{product, document, token});
  schedule(delayFor(answers), Answer{Post::kPurchase, document});
}

void consume(const char* product) {
  std::lock_guard<std::mutex> lock(s_lock);
  json_object* answers = answersFor(product);
  std::string outcome;
  if (cannedOutcome(answers, "consume", "consumed", Post::kConsume, &outcome)) return;
  json_object* d = json_object_new_object();
  if (product != nullptr) json_object_object_add(d, "productId", json_object_new_string(product));
  bool consumed = false;
  for (auto it = s_owned.begin(); product != nullptr && it != s_owned.end(); ++it) {
    if (it->product != product) continue;
    json_object_object_add(d, "token", json_object_new_string(it->token.c_str()));
    consumed = outcome == "consumed";
    if (consumed) s_owned.erase(it);
    break;
  }
  json_object_object_add(d, "consumed", json_object_new_string(consumed ? "true" : "false"));
  schedule(delayFor(answers), Answer{Post::kConsume, print(d)});
}

void details(const char* product) {
  std::lock_guard<std::mutex> lock(s_lock);
  json_object* answers = answersFor(product);
  std::string outcome;
  if (cannedOutcome(answers, "details", "answer", Post::kDetails, &outcome)) return;
  std::string document;
  json_object* products = member(s_config, "products");
  for (size_t i = 0; product != nullptr && products != nullptr && json_object_get_type(products) == json_type_array &&
                     i < json_object_array_length(products);
       ++i) {
    json_object* p = json_object_array_get_idx(products, i);
    if (textMember(p, "productId", "") == product) {
      document = json_object_to_json_string_ext(p, JSON_C_TO_STRING_PLAIN);
      break;
    }
  }
  if (document.empty()) {
    json_object* d = json_object_new_object();
    if (product != nullptr) json_object_object_add(d, "productId", json_object_new_string(product));
    document = print(d);
  }
  schedule(delayFor(answers), Answer{Post::kDetails, document});
}

void restore() {
  std::lock_guard<std::mutex> lock(s_lock);
  json_object* result = member(s_config, "restore");
  if (result != nullptr && json_object_get_type(result) == json_type_string &&
      std::strcmp(json_object_get_string(result), "never") == 0) {
    return;
  }
  const int delay = delayFor(nullptr);
  for (const Owned& o : s_owned) schedule(delay, Answer{Post::kPurchase, o.document});
  schedule(delay, Answer{Post::kRestore, {}, result != nullptr ? json_object_get_int(result) : 1});
}

}  // namespace

void IAPStandIn_Install(const char* path) {
  {
    std::lock_guard<std::mutex> lock(s_lock);
    s_path = path != nullptr ? path : "";
  }
  PlatformOps& o = g_PlatformOps;
  o.storeActivate = activate;
  o.storePurchase = purchase;
  o.storeConsume = consume;
  o.storeDetails = details;
  o.storeRestore = restore;
}

void IAPStandIn_Stop() {
  {
    std::lock_guard<std::mutex> lock(s_lock);
    s_stopping = true;
    s_wake.notify_one();
  }
  if (s_worker.joinable()) s_worker.join();
  std::lock_guard<std::mutex> lock(s_lock);
  s_due.clear();
  s_owned.clear();
  s_orders = 0;
  if (s_config != nullptr) json_object_put(s_config);
  s_config = nullptr;
}
