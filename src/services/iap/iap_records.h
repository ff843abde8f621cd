// The two records of the in-app purchase tables: a product the game sells
// and a purchase the store reported, filled from the game's ds_maps and the
// store's JSON documents and written back into ds_maps for game code.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

struct RValue;
struct json_object;

// An absent text (nullopt) differs from an empty one: product details leave
// absent texts out of the map.
using IAPText = std::optional<std::string>;

struct IAPProduct {
  IAPText id;  // the key by which products are found
  IAPText title;
  IAPText description;
  IAPText price;  // as shown: numbers from the game are formatted "%.2f"
  IAPText type;
  bool detailsReceived = false;  // a product-details answer was applied
};

struct IAPPurchase {
  IAPText orderId;
  IAPText productId;
  IAPText receipt;
  IAPText token;  // with the product id, names the purchase a consumption invalidates
  IAPText payload;
  int32_t response = 0;        // the store's response code
  int32_t time = 0;            // purchase time
  int32_t purchaseState = -2;  // -2 until the store reported one; 0 purchased
};

// Copies the value of `key` in the ds_map `mapId` into out (which holds no
// reference); undefined when the map or the key is missing.
void IAP_MapFindValue(int32_t mapId, const char* key, RValue* out);

// The game's description of a product: "id", "title", "description" (texts),
// "price" (a number formatted "%.2f", or a text), "type" (text; "itemType"
// only when "type" is not a text). Missing keys and other kinds leave the
// field as it is.
void IAPProduct_FromMap(IAPProduct* product, int32_t mapId);
// A store's product-details document: the string members "productId",
// "title", "price", "description" and "type", keys ignoring case.
void IAPProduct_FromJson(IAPProduct* product, json_object* document);
// The five texts (not the details-received flag).
void IAPProduct_CopyTexts(IAPProduct* product, const IAPProduct* other);
// Clears the map, then "id" (always), "title", "description", "price" and
// "type" (when present) and "verified".
void IAPProduct_ToMap(const IAPProduct* product, int32_t mapId);

// A store's purchase document, keys ignoring case; returns its
// "purchaseIndex", or -1 when it has none.
int32_t IAPPurchase_FromJson(IAPPurchase* purchase, json_object* document);
void IAPPurchase_CopyFrom(IAPPurchase* purchase, const IAPPurchase* other);
// Clears the map, then the eight keys "product", "order", "receipt",
// "payload", "token", "status", "time", "response" in this order.
void IAPPurchase_ToMap(const IAPPurchase* purchase, int32_t mapId);

// Case-insensitive ASCII comparison, as the store's keys are compared.
bool IAP_EqualsIgnoringCase(const char* a, const char* b);
