/*
 * Converts product and purchase records between JSON documents, ds_maps and the structs that the
 * store module keeps in its tables. Readers fill only the fields they find and leave the others as
 * they were, so the caller starts from a fresh record. Writers clear the target map first and then
 * add the record's values under the names the game sees. Access to a ds_map happens under DsMutex,
 * while the JSON readers take no lock.
 */
#include "services/iap/iap_records.h"

#include <json-c/json.h>
#include <strings.h>

#include <cstdio>

#include "base/convert.h"
#include "data/ds_containers.h"
#include "data/ds_ids.h"
#include "vm/rvalue.h"
#include "vm/value_text.h"

namespace {

bool isNumber(const RValue* v) {
  uint32_t k = RValue_Kind(v);
  return k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL;
}

// Expects a value that passed isNumber; the default case then covers reals and booleans, which
// both keep their number in `val`.
double numberOf(const RValue* v) {
  switch (RValue_Kind(v)) {
    case VALUE_INT32: return double(v->v32);
    case VALUE_INT64: return double(v->v64);
    default: return v->val;
  }
}

// The text of a string value, or null (a string without text counts as
// not a text).
const char* textOf(const RValue* v) { return RValue_Kind(v) == VALUE_STRING ? RValue_GetText(v) : nullptr; }

// Sets field from the map's text under `key`; true when it was a text.
bool takeText(int32_t mapId, const char* key, IAPText* field) {
  RValue v;
  IAP_MapFindValue(mapId, key, &v);
  const char* text = textOf(&v);
  if (text != nullptr) *field = text;
  // Freed only after the field has taken the text, since `text` points into `v`.
  RValue_Free(&v);
  return text != nullptr;
}

const char* cText(const IAPText& text) { return text ? text->c_str() : nullptr; }

}  // namespace

// Neither argument may be null, as strcasecmp reads both.
bool IAP_EqualsIgnoringCase(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

void IAP_MapFindValue(int32_t mapId, const char* key, RValue* out) {
  // Set first, so a missing map or key leaves an undefined value that the caller can test and free
  // like any other. Callers pass an RValue that holds nothing yet.
  RValue_SetUndefined(out);
  DsMutexLock lock;
  CDS_Map* map = DsMap_Lookup(mapId);
  if (map == nullptr) return;
  RValue k;
  RValue_InitString(&k, key);
  // Copied out while the lock is held, because the entry may change once it is released.
  if (const DsMapEntry* e = map->Find(&k)) Ds_CopyOut(out, &e->value);
  RValue_Free(&k);
}

void IAPProduct_FromMap(IAPProduct* product, int32_t mapId) {
  takeText(mapId, "id", &product->id);
  takeText(mapId, "title", &product->title);
  takeText(mapId, "description", &product->description);
  RValue price;
  IAP_MapFindValue(mapId, "price", &price);
  // A numeric price becomes text with two decimals: 1.5 gives "1.50". snprintf cuts off a number
  // too long for the buffer, so it cannot overrun.
  if (isNumber(&price)) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", numberOf(&price));
    product->price = text;
  } else if (const char* text = textOf(&price)) {
    product->price = text;
  }
  RValue_Free(&price);
  // "itemType" is consulted only if "type" holds no text.
  if (!takeText(mapId, "type", &product->type)) takeText(mapId, "itemType", &product->type);
}

void IAPProduct_FromJson(IAPProduct* product, json_object* document) {
  if (document == nullptr || json_object_get_type(document) != json_type_object) return;
  json_object_object_foreach(document, key, member) {
    // Only JSON strings are accepted, so a price given as the number 1.99 is ignored, unlike in
    // IAPProduct_FromMap. Keys match in any case, and if two match the same field the later one
    // wins.
    if (member == nullptr || json_object_get_type(member) != json_type_string) continue;
    const char* text = json_object_get_string(member);
    if (IAP_EqualsIgnoringCase(key, "productId")) {
      product->id = text;
    } else if (IAP_EqualsIgnoringCase(key, "title")) {
      product->title = text;
    } else if (IAP_EqualsIgnoringCase(key, "price")) {
      product->price = text;
    } else if (IAP_EqualsIgnoringCase(key, "description")) {
      product->description = text;
    } else if (IAP_EqualsIgnoringCase(key, "type")) {
      product->type = text;
    }
  }
}

// Leaves detailsReceived alone; applyProductDetails sets it separately.
void IAPProduct_CopyTexts(IAPProduct* product, const IAPProduct* other) {
  product->id = other->id;
  product->title = other->title;
  product->description = other->description;
  product->price = other->price;
  product->type = other->type;
}

void IAPProduct_ToMap(const IAPProduct* product, int32_t mapId) {
  DsMutexLock lock;
  DsMap_Clear(mapId);
  DsMap_AddString(mapId, "id", cText(product->id));
  const std::pair<const char*, const IAPText*> optional[] = {
      {"title", &product->title}, {"description", &product->description},
      {"price", &product->price}, {"type", &product->type}};
  // A text that is not set gets no key at all, so the game can tell it from an empty one.
  for (const auto& [key, text] : optional) {
    if (*text) DsMap_AddString(mapId, key, (*text)->c_str());
  }
  DsMap_AddReal(mapId, "verified", product->detailsReceived ? 1.0 : 0.0);
}

// Returns the answer's "purchaseIndex", or -1 when there is none. It is not stored in the record
// or checked against the table, so the caller must check it.
int32_t IAPPurchase_FromJson(IAPPurchase* purchase, json_object* document) {
  if (document == nullptr || json_object_get_type(document) != json_type_object) return -1;
  int32_t index = -1;
  json_object_object_foreach(document, key, member) {
    // JSON nulls are skipped, which leaves the field unset. Other kinds are taken as their JSON
    // text, so an orderId of 123 becomes "123".
    if (member == nullptr || json_object_get_type(member) == json_type_null) continue;
    const std::pair<const char*, IAPText*> texts[] = {
        {"orderId", &purchase->orderId},      {"productId", &purchase->productId},
        {"purchaseToken", &purchase->token},  {"developerPayload", &purchase->payload},
        {"receipt", &purchase->receipt}};
    bool taken = false;
    for (const auto& [name, field] : texts) {
      if (IAP_EqualsIgnoringCase(key, name)) {
        *field = json_object_get_string(member);
        taken = true;
        break;
      }
    }
    if (taken) continue;
    if (IAP_EqualsIgnoringCase(key, "purchaseState")) {
      purchase->purchaseState = json_object_get_int(member);
    } else if (IAP_EqualsIgnoringCase(key, "purchaseTime")) {
      purchase->time = Double_ToInt32Indefinite(json_object_get_double(member));
    } else if (IAP_EqualsIgnoringCase(key, "response")) {
      purchase->response = json_object_get_int(member);
    } else if (IAP_EqualsIgnoringCase(key, "purchaseIndex")) {
      index = json_object_get_int(member);
    }
  }
  return index;
}

void IAPPurchase_CopyFrom(IAPPurchase* purchase, const IAPPurchase* other) { *purchase = *other; }

// Writes all eight keys whether or not the fields are set, and renames some: purchaseState appears
// as "status" and orderId as "order".
void IAPPurchase_ToMap(const IAPPurchase* purchase, int32_t mapId) {
  DsMutexLock lock;
  DsMap_Clear(mapId);
  DsMap_AddString(mapId, "product", cText(purchase->productId));
  DsMap_AddString(mapId, "order", cText(purchase->orderId));
  DsMap_AddString(mapId, "receipt", cText(purchase->receipt));
  DsMap_AddString(mapId, "payload", cText(purchase->payload));
  DsMap_AddString(mapId, "token", cText(purchase->token));
  DsMap_AddReal(mapId, "status", purchase->purchaseState);
  DsMap_AddReal(mapId, "time", purchase->time);
  DsMap_AddReal(mapId, "response", purchase->response);
}
