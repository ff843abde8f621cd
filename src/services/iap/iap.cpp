/*
 * Turns the purchase built-ins into requests for a store back end reached through g_PlatformOps. A
 * built-in packs its request into a CDS_Map and hands it to IAP_DispatchRequest, which runs,
 * defers or drops it by s_state. The back end answers through the IAP_Post functions, which only
 * append to s_responses under eventsMutex(). IAP_ProcessEvents later takes those answers on the
 * main thread, updates s_products and s_purchases, lets storeReady run a deferred request, and
 * fires the event. Where both mutexes are held, DsMutex is taken first.
 */
#include "services/iap/iap.h"

#include <json-c/json.h>

#include <deque>
#include <initializer_list>
#include <memory>
#include <unordered_set>
#include <vector>

#include "base/console.h"
#include "base/convert.h"
#include "base/mutex.h"
#include "data/ds_containers.h"
#include "data/ds_ids.h"
#include "data/ds_json.h"
#include "services/async_requests.h"
#include "services/iap/iap_records.h"
#include "services/platform_ops.h"
#include "vm/arg_readers.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"
#include "vm/value_text.h"
#include "world/world_phases.h"

namespace {

constexpr int32_t kIapEvent = 66;

// These numbers go into a request's "type" entry. Answers use the same key with another numbering:
// a consume request is 2 but its answer is 3, and a details request is 3 but its answer is 1. Do
// not use these names for the cases in IAP_ProcessResponse.
enum RequestType { kActivate = 0, kAcquire = 1, kConsume = 2, kDetails = 3, kRestore = 4 };
// The state decides what IAP_DispatchRequest does: the two negative states accept only an
// activation, kActivating and kBusy defer, kAvailable runs, and kRestoring drops.
enum StoreState { kNeverActivated = -2, kUnavailable = -1, kActivating = 0, kAvailable = 1, kBusy = 2, kRestoring = 3 };

// A response waiting for the main thread. The parsed document travels beside
// the map rather than as a number inside it: a pointer need not survive a
// double, and the game never sees it either way.
struct Response {
  // Owned here until IAP_ProcessEvents enters it in the map table; from then on DsEventMap_Destroy
  // ends it.
  CDS_Map* map;
  json_object* document;  // owned; null for status and restore answers
};

struct Triple {
  const char* key;
  double number;
  const char* text;  // the value when not null, else the number
};

// Changes when a request starts or an answer is processed, not when an answer is posted, so the
// IAP_Post functions can run on any thread without touching it.
int32_t s_state = kNeverActivated;
int32_t s_deferredQueue = -1;  // ds_queue id of waiting requests; main thread only
// The requests this module made and has not run yet. Game code can reach the
// deferred ds_queue by its id, so only its entries that name one of these
// are ever run (and shutdown frees these whatever became of the queue).
std::unordered_set<CDS_Map*> s_pendingRequests;
// Guarded by eventsMutex() alone: a plain queue, not a ds_queue, so the back
// end never needs DsMutex, which the main thread holds while it takes
// "comsiapevents" (taking both in the other order would deadlock).
std::deque<Response> s_responses;
std::vector<std::unique_ptr<IAPProduct>> s_products;    // a product's index is its position
std::vector<std::unique_ptr<IAPPurchase>> s_purchases;  // null: an emptied slot, reused
int32_t s_data = -1;

Mutex& eventsMutex() {
  static Mutex mutex("comsiapevents");
  return mutex;
}

// The caller owns the result. A null text stores the number instead, so a product without an id
// goes in as 0, and textIn later reads that back as null because it is not a string.
CDS_Map* createMap(std::initializer_list<Triple> triples) {
  auto* map = new CDS_Map();
  for (const Triple& t : triples) map->AddNamed(t.key, t.number, t.text);
  return map;
}

// The pointer leads into the map's own entry, so use it before the map is changed or deleted.
const RValue* findIn(const CDS_Map* map, const char* key) {
  RValue k;
  RValue_InitString(&k, key);
  const DsMapEntry* e = map->Find(&k);
  RValue_Free(&k);
  return e != nullptr ? &e->value : nullptr;
}

bool isNumber(const RValue* v) {
  uint32_t k = RValue_Kind(v);
  return k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL;
}

// A missing entry and a value that is not a number both read as 0, so callers can pass findIn's
// result on unchecked.
int32_t int32Of(const RValue* v) {
  if (v == nullptr) return 0;
  switch (RValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL: return Double_ToInt32Indefinite(v->val);
    case VALUE_INT32: return v->v32;
    case VALUE_INT64: return int32_t(v->v64);
    default: return 0;
  }
}

const char* textIn(const CDS_Map* map, const char* key) {
  const RValue* v = findIn(map, key);
  return v != nullptr && RValue_Kind(v) == VALUE_STRING ? RValue_GetText(v) : nullptr;
}

const char* cText(const IAPText& text) { return text ? text->c_str() : nullptr; }

// Takes ownership of both arguments. Callers build the map before the lock is taken, so the mutex
// is held just for the append.
void post(CDS_Map* map, json_object* document) {
  MutexLock lock(eventsMutex());
  s_responses.push_back(Response{map, document});
}

void postDocument(int32_t type, const char* json, const char* what) {
  // A null text is parsed and logged as an empty one. The JSON text null also yields a null
  // pointer from json-c, so it ends in the malformed branch too.
  json_object* document = json_tokener_parse(json != nullptr ? json : "");
  if (document == nullptr) {
    g_OutputConsole->Output("BILLING: FATAL ERROR %s data malformed %s\n", what, json != nullptr ? json : "");
    return;
  }
  post(createMap({{"type", double(type), nullptr}}), document);
}

// For answers dropped at shutdown, whose maps never got an id in the map table and can be deleted
// directly.
void releaseResponse(Response& r) {
  delete r.map;
  if (r.document != nullptr) json_object_put(r.document);
}

// --- Lookups ------------------------------------------------------------------

int32_t findProductById(const char* id) {
  // Null slots occur because setProductsFromList leaves gaps, and a product may have no id; both
  // are passed over. The comparison is exact, case included.
  for (size_t i = 0; i < s_products.size(); ++i) {
    const IAPProduct* p = s_products[i].get();
    if (p != nullptr && p->id && *p->id == id) return int32_t(i);
  }
  return -1;
}

int32_t IAP_FindProduct(const RValue* value) {
  // The kind of the value decides, not its look: the number 2 means slot 2, while the text "2" is
  // searched for as a product id.
  if (isNumber(value)) {
    int32_t index = int32Of(value);
    bool filled = index >= 0 && size_t(index) < s_products.size() && s_products[index] != nullptr;
    return filled ? index : -1;
  }
  if (RValue_Kind(value) == VALUE_STRING && RValue_GetText(value) != nullptr) {
    return findProductById(RValue_GetText(value));
  }
  return -1;
}

bool purchaseFilled(int32_t index) {
  return index >= 0 && size_t(index) < s_purchases.size() && s_purchases[index] != nullptr;
}

int32_t findPurchaseByOrder(const char* order) {
  if (order == nullptr) return -1;
  for (size_t i = 0; i < s_purchases.size(); ++i) {
    const IAPPurchase* p = s_purchases[i].get();
    if (p != nullptr && p->orderId && *p->orderId == order) return int32_t(i);
  }
  return -1;
}

// A number is a purchase index; it counts only when it names a filled slot,
// so no caller reaches past the table or into an emptied slot.
int32_t IAP_FindPurchase(const RValue* value) {
  if (isNumber(value)) {
    int32_t index = int32Of(value);
    return purchaseFilled(index) ? index : -1;
  }
  if (RValue_Kind(value) == VALUE_STRING) return findPurchaseByOrder(RValue_GetText(value));
  return -1;
}

int32_t IAP_FindPurchasedProduct(const char* productId) {
  if (productId == nullptr) return -1;
  for (size_t i = 0; i < s_purchases.size(); ++i) {
    const IAPPurchase* p = s_purchases[i].get();
    // Only a record with purchaseState 0 counts, so iap_is_purchased gives 0 for a product whose
    // records are all in other states. With several matches the lowest slot wins.
    if (p != nullptr && p->productId && *p->productId == productId && p->purchaseState == 0) return int32_t(i);
  }
  return -1;
}

// Purchase indexes are handed to the game, so slots never move. If slots 0 to 2 are filled and a
// consumption empties slot 1, the next call returns 1 and the one after it appends slot 3.
int32_t IAP_NewPurchaseSlot() {
  for (size_t i = 0; i < s_purchases.size(); ++i) {
    if (s_purchases[i] == nullptr) {
      s_purchases[i] = std::make_unique<IAPPurchase>();
      return int32_t(i);
    }
  }
  s_purchases.push_back(std::make_unique<IAPPurchase>());
  return int32_t(s_purchases.size() - 1);
}

// --- Requests -----------------------------------------------------------------

void IAP_ExecuteRequest(CDS_Map* request) {
  // IAP_ProcessEvents already holds this mutex when it gets here through storeReady, so DsMutex
  // has to allow the same thread to take it again.
  DsMutexLock lock;
  // Leaves the set before it is deleted below, so that neither takeDeferred nor IAP_Shutdown meets
  // a freed pointer. For a request that was never deferred this does nothing.
  s_pendingRequests.erase(request);
  const PlatformOps& o = g_PlatformOps;
  const char* product = textIn(request, "product");
  switch (int32Of(findIn(request, "type"))) {
    case kActivate:
      // The state is set before the back end is called. An answer posted from within the call
      // cannot overtake it, since it waits in s_responses for IAP_ProcessEvents.
      s_state = kActivating;
      if (o.storeActivate != nullptr) o.storeActivate();
      break;
    case kAcquire:
      s_state = kBusy;
      if (o.storePurchase != nullptr) {
        // The slot reserved by F_IapAcquire goes along so that the answer can name it again as
        // "purchaseIndex", which applyPurchase tries first.
        o.storePurchase(product, textIn(request, "payload"), int32Of(findIn(request, "purchaseIndex")));
      }
      break;
    case kConsume:
      s_state = kBusy;
      if (o.storeConsume != nullptr) o.storeConsume(product);
      break;
    case kDetails:
      s_state = kBusy;
      if (o.storeDetails != nullptr) o.storeDetails(product);
      break;
    case kRestore:
      s_state = kRestoring;
      if (o.storeRestore != nullptr) o.storeRestore();
      break;
    default: s_state = kAvailable; break;
  }
  // The product and payload texts passed to the back end belong to this map, so it must outlive
  // the call.
  delete request;
}

// Game code can destroy the queue through its id, so the id is looked up afresh each time; with
// `create` set, a missing queue is replaced by a new one.
CDS_Queue* deferredQueue(bool create) {
  CDS_Queue* queue = DsQueue_Lookup(s_deferredQueue);
  if (queue == nullptr && create) {
    s_deferredQueue = DsQueue_Create();
    queue = DsQueue_Lookup(s_deferredQueue);
  }
  return queue;
}

void defer(CDS_Map* request) {
  DsMutexLock lock;
  g_OutputConsole->Output("BILLING: Request deferred, store isn't available right now\n");
  CDS_Queue* queue = deferredQueue(true);
  // Without a queue to wait in, the request is dropped here, before it enters the set.
  if (queue == nullptr) {
    delete request;
    return;
  }
  s_pendingRequests.insert(request);
  RValue v;
  // The entry holds the bare pointer, not a ds_map id: a request is never entered in the map
  // table.
  v.ptr = request;
  v.flags = 0;
  v.kind = VALUE_PTR;
  queue->Enqueue(&v);
}

// Takes ownership on every path: the request is run, deferred, or deleted at the end after a
// `break`. Callers must not use it afterwards.
void IAP_DispatchRequest(CDS_Map* request, bool activate) {
  switch (s_state) {
    case kActivating:
    case kBusy: defer(request); return;
    case kAvailable:
      if (activate) {
        g_OutputConsole->Output("BILLING: Activate request ignored; Store has already loaded\n");
        break;
      }
      IAP_ExecuteRequest(request);
      return;
    case kNeverActivated:
    case kUnavailable:
      if (activate) {
        IAP_ExecuteRequest(request);
        return;
      }
      g_OutputConsole->Output("BILLING: Request ignored; Store is not available\n");
      break;
    default: break;  // restoring: dropped without a line
  }
  delete request;
}

// The oldest deferred request this module made; entries game code put into
// the queue are passed over.
CDS_Map* takeDeferred() {
  DsMutexLock lock;
  CDS_Queue* queue = deferredQueue(false);
  while (queue != nullptr && !queue->Empty()) {
    RValue* v = queue->Dequeue();
    if (v != nullptr && RValue_Kind(v) == VALUE_PTR) {
      auto* request = static_cast<CDS_Map*>(v->ptr);
      // The pointer is only compared with the set, not followed, so a foreign entry does no harm.
      // The request stays in the set until IAP_ExecuteRequest erases it.
      if (s_pendingRequests.count(request) != 0) return request;
    }
  }
  return nullptr;
}

void storeReady() {
  s_state = kAvailable;
  // One request per call, because running it normally makes the store busy again. With two
  // consumptions deferred, the first runs now and the second when the first one's answer comes
  // through here.
  if (CDS_Map* request = takeDeferred()) {
    g_OutputConsole->Output("BILLING: Executing deferred request=%d\n", int32Of(findIn(request, "type")));
    IAP_ExecuteRequest(request);
  }
}

// --- Responses ----------------------------------------------------------------

void applyProductDetails(CDS_Map* map, json_object* document) {
  IAPProduct scratch;
  IAPProduct_FromJson(&scratch, document);
  int32_t index = -1;
  // An answer without a product id changes no table; its event map then gets "product" 0 and
  // "index" -1.
  if (scratch.id) {
    index = findProductById(scratch.id->c_str());
    if (index < 0) {
      s_products.push_back(std::make_unique<IAPProduct>());
      index = int32_t(s_products.size() - 1);
    }
    // All five texts are replaced, so one that the answer lacks is emptied in the table as well. A
    // new product was appended above, which leaves the existing indexes valid.
    IAPProduct_CopyTexts(s_products[index].get(), &scratch);
    s_products[index]->detailsReceived = true;
  }
  map->AddNamed("product", 0.0, cText(scratch.id));
  map->AddNamed("index", index, nullptr);
}

void applyPurchase(CDS_Map* map, json_object* document) {
  IAPPurchase scratch;
  int32_t index = IAPPurchase_FromJson(&scratch, document);
  if (scratch.productId) {
    const char* product = scratch.productId->c_str();
    // The announced index is believed only if its slot is filled and holds the same product. For
    // example, slot 2 reserved for "coins" accepts an answer with purchaseIndex 2 and productId
    // "Coins". Otherwise the order id is tried, then a held purchase of the product, then a fresh
    // slot.
    bool same = purchaseFilled(index) && s_purchases[index]->productId &&
                IAP_EqualsIgnoringCase(s_purchases[index]->productId->c_str(), product);
    if (!same) {
      index = findPurchaseByOrder(cText(scratch.orderId));
      if (index < 0) index = IAP_FindPurchasedProduct(product);
      if (index < 0) index = IAP_NewPurchaseSlot();
    }
    // Overwrites the whole record, including the product id that F_IapAcquire put there.
    IAPPurchase_CopyFrom(s_purchases[index].get(), &scratch);
  }
  map->AddNamed("index", index, nullptr);
  map->AddNamed("response", scratch.response, nullptr);
}

void applyConsumption(CDS_Map* map, json_object* document) {
  IAPText product, token;
  bool consumed = false;
  if (json_object_get_type(document) == json_type_object) {
    json_object_object_foreach(document, key, member) {
      if (member == nullptr || json_object_get_type(member) == json_type_null) continue;
      const char* text = json_object_get_string(member);
      if (IAP_EqualsIgnoringCase(key, "productId")) {
        product = text;
      } else if (IAP_EqualsIgnoringCase(key, "token")) {
        token = text;
      } else if (IAP_EqualsIgnoringCase(key, "consumed")) {
        // json-c turns a boolean into its text, so both true and "true" count as consumed, while 1
        // becomes "1" and does not.
        consumed = IAP_EqualsIgnoringCase(text, "true");
      }
    }
  }
  if (product && consumed) {
    g_OutputConsole->Output("BILLING(R): Product %s has been consumed\n", product->c_str());
    // Without a token no slot is emptied, though the event still reports the consumption. There is
    // no early exit, so every record with this product and token goes.
    for (size_t i = 0; token && i < s_purchases.size(); ++i) {
      const IAPPurchase* p = s_purchases[i].get();
      if (p != nullptr && p->productId == product && p->token == token) {
        g_OutputConsole->Output("BILLING(R): Invalidating purchase %d\n", int32_t(i));
        // Emptied rather than erased, since erasing would shift the indexes of later purchases.
        s_purchases[i].reset();
      }
    }
  }
  map->AddNamed("product", 0.0, cText(product));
  map->AddNamed("consumed", product && consumed ? 1.0 : 0.0, nullptr);
}

void IAP_ProcessResponse(CDS_Map* map, json_object* document) {
  switch (int32Of(findIn(map, "type"))) {
    case 0:
      if (int32Of(findIn(map, "status")) != 0) {
        s_state = kUnavailable;
        // Leaves without storeReady, so deferred requests stay queued until a later answer gets
        // that far.
        return;
      }
      break;
    case 1:
      applyProductDetails(map, document);
      // Details that arrive during activation fill the table but do not end it; the status answer
      // of type 0 does.
      if (s_state == kActivating) return;
      break;
    case 2:
      applyPurchase(map, document);
      // A restore may deliver many purchases. The store stays in its state through them, and the
      // answer of type 4 ends the restore.
      if (s_state == kActivating || s_state == kRestoring) return;
      break;
    case 3: applyConsumption(map, document); break;
    case 4: break;
    default: return;
  }
  storeReady();
}

// --- Built-ins ----------------------------------------------------------------

#define IAP_HANDLER(name) \
  void name([[maybe_unused]] RValue* result, CInstance*, CInstance*, [[maybe_unused]] int argc, \
            [[maybe_unused]] RValue* args)

void setNumber(RValue* result, double value) { RValue_SetReal(result, value); }

void setProductsFromList(int32_t listId) {
  DsMutexLock lock;
  // Cleared before the list is looked up, so a bad list id leaves the table empty.
  s_products.clear();
  CDS_List* list = DsList_Lookup(listId);
  if (list == nullptr) {
    Error_Report("Data structure with index does not exist.", false);
    return;
  }
  // Sized to the list so that a product's index equals its list position. A list of map 4, a text
  // and map 7 gives products 0 and 2, with slot 1 null.
  s_products.resize(size_t(list->Size()));
  for (int32_t i = 0; i < list->Size(); ++i) {
    const RValue* element = list->Get(i);
    int32_t mapId = element != nullptr && isNumber(element) ? int32Of(element) : -1;
    if (mapId < 0) continue;
    s_products[i] = std::make_unique<IAPProduct>();
    IAPProduct_FromMap(s_products[i].get(), mapId);
  }
}

void setProductsFromJson(RValue* text) {
  RValue decoded;
  // Preset to -1, so the check below stops here if the decoder leaves no map id.
  RValue_SetReal(&decoded, -1.0);
  F_JsonDecode(&decoded, nullptr, nullptr, 1, text);
  int32_t mapId = int32Of(&decoded);
  RValue_Free(&decoded);
  if (mapId < 0) return;
  DsMutexLock lock;
  CDS_Map* map = DsMap_Lookup(mapId);
  if (map == nullptr) return;
  // The key serves as the product id first; a text "id" inside the nested map replaces it, because
  // IAPProduct_FromMap runs afterwards.
  map->ForEach([](const DsMapEntry* e) {
    auto product = std::make_unique<IAPProduct>();
    if (RValue_Kind(&e->key) == VALUE_STRING && RValue_GetText(&e->key) != nullptr) {
      product->id = RValue_GetText(&e->key);
    }
    int32_t nested = isNumber(&e->value) ? int32Of(&e->value) : -1;
    if (nested >= 0) IAPProduct_FromMap(product.get(), nested);
    s_products.push_back(std::move(product));
  });
  map->Clear();
  DsMap_DestroyId(mapId);
}

IAP_HANDLER(F_IapActivate) {
  setNumber(result, 0);
  if (argc < 1) return;
  if (isNumber(&args[0])) {
    setProductsFromList(Arg_GetInt32(args, 0));
  } else if (RValue_Kind(&args[0]) == VALUE_STRING) {
    setProductsFromJson(&args[0]);
  }
  // Sent whatever the argument was; only a number or a text touches the product table first.
  IAP_DispatchRequest(createMap({{"type", kActivate, nullptr}}), true);
}

IAP_HANDLER(F_IapStatus) { setNumber(result, s_state); }

IAP_HANDLER(F_IapAcquire) {
  setNumber(result, -1);
  int32_t product = argc >= 1 ? IAP_FindProduct(&args[0]) : -1;
  if (product < 0) {
    char* text = argc >= 1 ? RValue_ToText(&args[0]) : nullptr;
    g_OutputConsole->Output("BILLING(R): Error, product %s does not exist\n", text != nullptr ? text : "");
    FreeValueText(text);
    return;
  }
  const char* id = cText(s_products[product]->id);
  // The slot is reserved before the request goes out, so the game gets its index at once and can
  // match it with the "index" of the later event.
  int32_t index = IAP_NewPurchaseSlot();
  s_purchases[index]->productId = s_products[product]->id;
  // A payload that is not a text becomes null, is stored as 0 by createMap and reaches the back
  // end as null.
  const char* payload = argc >= 2 && RValue_Kind(&args[1]) == VALUE_STRING ? RValue_GetText(&args[1]) : nullptr;
  IAP_DispatchRequest(createMap({{"type", kAcquire, nullptr},
                                 {"product", 0, id},
                                 {"payload", 0, payload},
                                 {"purchaseIndex", double(index), nullptr}}),
                      false);
  setNumber(result, index);
}

IAP_HANDLER(F_IapConsume) {
  setNumber(result, 0);
  int32_t product = argc >= 1 ? IAP_FindProduct(&args[0]) : -1;
  if (product < 0) {
    g_OutputConsole->Output("BILLING(R): Error, product %d does not exist\n", product);
    return;
  }
  IAP_DispatchRequest(createMap({{"type", kConsume, nullptr}, {"product", 0, cText(s_products[product]->id)}}),
                      false);
}

IAP_HANDLER(F_IapIsPurchased) {
  const char* id = argc >= 1 && RValue_Kind(&args[0]) == VALUE_STRING ? RValue_GetText(&args[0]) : nullptr;
  setNumber(result, IAP_FindPurchasedProduct(id) >= 0 ? 1 : 0);
}

IAP_HANDLER(F_IapEnumerateProducts) {
  setNumber(result, 0);
  int32_t listId = argc >= 1 ? Arg_GetInt32(args, 0) : -1;
  DsMutexLock lock;
  CDS_List* list = DsList_Lookup(listId);
  if (list == nullptr) {
    Error_Report("Data structure with index does not exist.", false);
    return;
  }
  for (const auto& p : s_products) {
    if (p == nullptr) continue;
    RValue id;
    RValue_InitString(&id, cText(p->id));
    list->Add(&id);
    RValue_Free(&id);
  }
}

IAP_HANDLER(F_IapRestoreAll) {
  setNumber(result, 0);
  IAP_DispatchRequest(createMap({{"type", kRestore, nullptr}}), false);
}

IAP_HANDLER(F_IapProductDetails) {
  setNumber(result, 0);
  int32_t product = argc >= 1 ? IAP_FindProduct(&args[0]) : -1;
  if (product < 0) return;
  int32_t mapId = argc >= 2 ? Arg_GetInt32(args, 1) : -1;
  // Missing details are only requested here. The map is still filled at once from what the table
  // holds, with "verified" 0; the fetched texts come with a later event.
  if (!s_products[product]->detailsReceived) {
    IAP_DispatchRequest(createMap({{"type", kDetails, nullptr}, {"product", 0, cText(s_products[product]->id)}}),
                        false);
  }
  // The dispatch may have run a store call, never one that changes the table.
  IAPProduct_ToMap(s_products[product].get(), mapId);
  setNumber(result, 1);
}

IAP_HANDLER(F_IapPurchaseDetails) {
  setNumber(result, 0);
  int32_t index = argc >= 1 ? IAP_FindPurchase(&args[0]) : -1;
  if (index < 0) return;
  IAPPurchase_ToMap(s_purchases[index].get(), argc >= 2 ? Arg_GetInt32(args, 1) : -1);
  setNumber(result, 1);
}

IAP_HANDLER(F_IapDeprecated) { Error_Show("IAP routine has been deprecated", true); }

}  // namespace

void IAP_PostStoreStatus(int32_t status) { post(createMap({{"type", 0, nullptr}, {"status", double(status), nullptr}}), nullptr); }
void IAP_PostProductDetailsResponse(const char* json) { postDocument(1, json, "Product details"); }
void IAP_PostPurchaseResponse(const char* json) { postDocument(2, json, "Purchase"); }
void IAP_PostConsumeResponse(const char* json) { postDocument(3, json, "Consume"); }
void IAP_PostRestoreResult(int32_t result) { post(createMap({{"type", 4, nullptr}, {"result", double(result), nullptr}}), nullptr); }

// Calling eventsMutex() constructs the mutex during registration if nothing has used it yet.
// iap_store_status shares the handler of iap_status, and the retired names stay registered so that
// calling one gives the deprecation error.
void IAP_RegisterFunctions() {
  (void)eventsMutex();
  struct Row {
    const char* name;
    BuiltinFunction handler;
    int argCount;
  };
  static const Row kRows[] = {
      {"iap_activate", F_IapActivate, 1},
      {"iap_status", F_IapStatus, 0},
      {"iap_acquire", F_IapAcquire, 2},
      {"iap_consume", F_IapConsume, 1},
      {"iap_is_purchased", F_IapIsPurchased, 1},
      {"iap_enumerate_products", F_IapEnumerateProducts, 1},
      {"iap_restore_all", F_IapRestoreAll, 0},
      {"iap_product_details", F_IapProductDetails, 2},
      {"iap_purchase_details", F_IapPurchaseDetails, 2},
      {"iap_store_status", F_IapStatus, 0},
      {"iap_event_queue", F_IapDeprecated, 0},
      {"iap_product_status", F_IapDeprecated, 1},
      {"iap_is_downloaded", F_IapDeprecated, 1},
      {"iap_product_files", F_IapDeprecated, 2},
      {"iap_files_purchased", F_IapDeprecated, 0},
  };
  for (const Row& r : kRows) Function_Add(r.name, r.handler, r.argCount);
}

void IAP_ProcessEvents() {
  DsMutexLock lock;
  std::deque<Response> taken;
  {
    // Swapping the whole queue out keeps eventsMutex() free while events run, so the back end can
    // go on posting. What it posts meanwhile waits for the next call.
    MutexLock events(eventsMutex());
    taken.swap(s_responses);
  }
  while (!taken.empty()) {
    Response r = taken.front();
    taken.pop_front();
    int32_t id = DsMap_NewSlot();
    Ds_Table(DS_KIND_MAP)->entries[id] = r.map;
    // Runs before the event so that game code finds the tables updated and "index" in the map. It
    // may also start a deferred request, so iap_status can already read 2 again inside the event
    // of a finished purchase.
    IAP_ProcessResponse(r.map, r.document);
    if (r.document != nullptr) json_object_put(r.document);
    // Event code may destroy the map and make another at its id: only the
    // map taken here is destroyed afterwards.
    const DsEventMap event = DsEventMap_Take(id);
    g_AsyncLoad = id;
    s_data = id;
    Run_PerformOtherEventPhase(kIapEvent);
    s_data = -1;
    g_AsyncLoad = -1;
    DsEventMap_Destroy(event);
  }
}

int32_t IAP_GetData() { return s_data; }
int32_t IAP_GetStoreState() { return s_state; }

void IAP_Shutdown() {
  {
    // This lock ends with its block, before DsMutex is taken, so the two are never held in the
    // reverse order.
    MutexLock events(eventsMutex());
    for (Response& r : s_responses) releaseResponse(r);
    s_responses.clear();
  }
  DsMutexLock lock;
  // Frees the deferred requests from the set, which works even if the game has destroyed or
  // emptied the queue.
  for (CDS_Map* request : s_pendingRequests) delete request;
  s_pendingRequests.clear();
  // The entries still queued point at requests that were just freed, so they are removed as well.
  if (CDS_Queue* queue = deferredQueue(false)) queue->Clear();
  s_deferredQueue = -1;
  s_products.clear();
  s_purchases.clear();
  s_state = kNeverActivated;
  s_data = -1;
}
