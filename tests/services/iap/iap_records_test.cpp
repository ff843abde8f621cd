// Product and purchase records filled from game maps and store documents and
// written back into maps, over tables of inputs.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "data/ds_containers.h"
#include "data/ds_ids.h"
#include "services/iap/iap_records.h"
#include "vm/rvalue.h"
#include "vm/value_text.h"

namespace {

using Value = std::variant<double, std::string>;
using Pairs = std::vector<std::pair<std::string, Value>>;

// The caller owns the returned map id and must pass it to DsMap_DestroyId. Each value's variant
// type picks the call: 3.0 is added as a real, while "3" is held as a std::string and added as
// text, so a row can tell a numeric price from a textual one.
int32_t mapOf(const Pairs& pairs) {
  int32_t id = DsMap_Create();
  for (const auto& [key, v] : pairs) {
    if (const double* d = std::get_if<double>(&v)) {
      DsMap_AddReal(id, key.c_str(), *d);
    } else {
      DsMap_AddString(id, key.c_str(), std::get<std::string>(v).c_str());
    }
  }
  return id;
}

// The map's value under `key`: a number, a text, "<no text>" for a string
// without text, or nothing when the key is missing.
std::optional<Value> lookup(int32_t map, const char* key) {
  RValue v;
  IAP_MapFindValue(map, key, &v);
  // Stays empty unless the value found is a real or a string, which is how a missing key reaches
  // the caller as std::nullopt.
  std::optional<Value> out;
  if (RValue_Kind(&v) == VALUE_REAL) out = v.val;
  if (RValue_Kind(&v) == VALUE_STRING) {
    const char* text = RValue_GetText(&v);
    // The text is copied into a std::string here, so the result stays valid after RValue_Free
    // below. The marker keeps a null text apart from an empty one.
    out = std::string(text != nullptr ? text : "<no text>");
  }
  RValue_Free(&v);
  return out;
}

// Gives an absent text a printable form, so expectations can be plain literals; an absent text and
// an empty one compare differently.
std::string show(const IAPText& t) { return t ? *t : "<none>"; }

// Uses EXPECT rather than ASSERT so that one run reports every text that differs. The callers'
// SCOPED_TRACE tells which row failed.
void expectTexts(const IAPProduct& p, const char* id, const char* title, const char* description, const char* price,
                 const char* type) {
  EXPECT_EQ(show(p.id), id);
  EXPECT_EQ(show(p.title), title);
  EXPECT_EQ(show(p.description), description);
  EXPECT_EQ(show(p.price), price);
  EXPECT_EQ(show(p.type), type);
}

IAPProduct preset() {
  IAPProduct p;
  p.id = p.title = p.description = p.price = p.type = "old";
  return p;
}

// A real price becomes text with two decimals (3.0 gives "3.00"), while a text price is taken as
// it is ("3" stays "3"). For the type, a text under "type" wins over "itemType", but a number
// there is passed over and "itemType" is used.
TEST(IAPProductFromMap, TakesTextsAndFormatsPrices) {
  const struct {
    const char* name;
    Pairs pairs;
    // Same order as the parameters of expectTexts; the rows are filled by position, so a swap here
    // would silently shift the expectations.
    const char *id, *title, *description, *price, *type;
  } cases[] = {
      {"all texts", {{"id", "a"}, {"title", "T"}, {"description", "D"}, {"price", "1.5"}, {"type", "t"}},
       "a", "T", "D", "1.5", "t"},
      {"integral price", {{"price", 3.0}}, "old", "old", "old", "3.00", "old"},
      {"fractional price", {{"price", 0.99}}, "old", "old", "old", "0.99", "old"},
      {"text price kept", {{"price", "3"}}, "old", "old", "old", "3", "old"},
      {"type over itemType", {{"type", "consumable"}, {"itemType", "durable"}}, "old", "old", "old", "old",
       "consumable"},
      {"itemType alone", {{"itemType", "durable"}}, "old", "old", "old", "old", "durable"},
      {"numeric type yields to itemType", {{"type", 4.0}, {"itemType", "durable"}}, "old", "old", "old", "old",
       "durable"},
      {"numbers are no texts", {{"id", 1.0}, {"title", 2.0}, {"description", 3.0}}, "old", "old", "old", "old",
       "old"},
      {"nothing known", {{"name", "x"}}, "old", "old", "old", "old", "old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IAPProduct p = preset();
    int32_t map = mapOf(c.pairs);
    IAPProduct_FromMap(&p, map);
    // The map goes before the checks, so the product's texts have to outlive it.
    DsMap_DestroyId(map);
    expectTexts(p, c.id, c.title, c.description, c.price, c.type);
  }
}

TEST(IAPProductFromMap, AMissingMapChangesNothing) {
  IAPProduct p = preset();
  IAPProduct_FromMap(&p, 9999);
  EXPECT_EQ(show(p.price), "old");
}

// Unlike the map reader, a numeric price is not formatted here: 5 leaves "old", as do null, a
// boolean and an array. A document that is an array instead of an object changes nothing either.
TEST(IAPProductFromJson, TakesStringMembersIgnoringKeyCase) {
  const struct {
    const char* json;
    const char *id, *title, *description, *price, *type;
  } cases[] = {
      {R"({"productId":"a","title":"T","description":"D","price":"0.99","type":"t","price_currency_code":"EUR"})",
       "a", "T", "D", "0.99", "t"},
      {R"({"PRODUCTID":"caps","Title":"X"})", "caps", "X", "old", "old", "old"},
      {R"({"price":5,"title":null,"type":true,"description":["d"]})", "old", "old", "old", "old", "old"},
      {R"({"id":"not a store key","name":"n"})", "old", "old", "old", "old", "old"},
      {R"(["productId","a"])", "old", "old", "old", "old", "old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    json_object* doc = json_tokener_parse(c.json);
    // json_tokener_parse returns null for malformed text, so a typo in a row ends the test here
    // instead of passing null on.
    ASSERT_NE(doc, nullptr);
    IAPProduct p = preset();
    IAPProduct_FromJson(&p, doc);
    // Drops the only reference taken here, so the checks below run after the document is released.
    json_object_put(doc);
    expectTexts(p, c.id, c.title, c.description, c.price, c.type);
  }
}

TEST(IAPProductToMap, ClearsAndAddsOnlyPresentTexts) {
  int32_t map = mapOf({{"stale", 1.0}});
  IAPProduct p;
  p.id = "coins";
  p.price = "0.99";
  p.detailsReceived = true;
  IAPProduct_ToMap(&p, map);
  // "id", "price" and "verified"; a surviving "stale" would make it 4.
  EXPECT_EQ(DsMap_Get(map)->Size(), 3);
  EXPECT_EQ(lookup(map, "id"), Value(std::string("coins")));
  EXPECT_EQ(lookup(map, "price"), Value(std::string("0.99")));
  EXPECT_EQ(lookup(map, "verified"), Value(1.0));
  // An absent title is left out altogether, unlike an absent id, which is still written below.
  EXPECT_EQ(lookup(map, "title"), std::nullopt);
  EXPECT_EQ(lookup(map, "stale"), std::nullopt);

  IAPProduct none;  // no id: "id" is still there, a string without text
  IAPProduct_ToMap(&none, map);
  // Only "id" and "verified" remain: the same map is reused, so the "price" of the first write
  // must have been cleared too.
  EXPECT_EQ(DsMap_Get(map)->Size(), 2);
  EXPECT_EQ(lookup(map, "id"), Value(std::string("<no text>")));
  EXPECT_EQ(lookup(map, "verified"), Value(0.0));
  DsMap_DestroyId(map);
}

// Keys that are missing or null leave the defaults of a new record: no text, state -2, time 0,
// response 0. A fractional time loses its fraction, 12.9 giving 12.
TEST(IAPPurchaseFromJson, ReadsEveryKeyIgnoringCase) {
  const struct {
    const char* json;
    // Expected return value of IAPPurchase_FromJson, not a field of the record; it is -1 when
    // "purchaseIndex" is missing or null.
    int32_t index;
    const char *order, *product, *token, *payload, *receipt;
    int32_t state, time, response;
  } cases[] = {
      {R"({"orderId":"o","productId":"p","purchaseState":0,"purchaseTime":1234,"purchaseToken":"t",
           "response":7,"developerPayload":"d","receipt":"r","purchaseIndex":3})",
       3, "o", "p", "t", "d", "r", 0, 1234, 7},
      {R"({"ORDERID":"O","productid":"P","PurchaseIndex":0,"purchasetime":12.9})", 0, "O", "P", "<none>", "<none>",
       "<none>", -2, 12, 0},
      {R"({"productId":"p","purchaseState":1,"extra":"x"})", -1, "<none>", "p", "<none>", "<none>", "<none>", 1, 0, 0},
      {R"({"orderId":null,"purchaseIndex":null})", -1, "<none>", "<none>", "<none>", "<none>", "<none>", -2, 0, 0},
      {R"("not an object")", -1, "<none>", "<none>", "<none>", "<none>", "<none>", -2, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    json_object* doc = json_tokener_parse(c.json);
    ASSERT_NE(doc, nullptr);
    IAPPurchase p;
    EXPECT_EQ(IAPPurchase_FromJson(&p, doc), c.index);
    json_object_put(doc);
    EXPECT_EQ(show(p.orderId), c.order);
    EXPECT_EQ(show(p.productId), c.product);
    EXPECT_EQ(show(p.token), c.token);
    EXPECT_EQ(show(p.payload), c.payload);
    EXPECT_EQ(show(p.receipt), c.receipt);
    EXPECT_EQ(p.purchaseState, c.state);
    EXPECT_EQ(p.time, c.time);
    EXPECT_EQ(p.response, c.response);
  }
}

// Unlike a product, a purchase writes its absent texts as well, as strings without text, so the
// key count is the same for a filled and a new record.
TEST(IAPPurchaseToMap, AlwaysWritesTheEightKeys) {
  IAPPurchase bought;
  bought.orderId = "o";
  bought.productId = "p";
  bought.receipt = "r";
  bought.token = "t";
  bought.payload = "d";
  bought.response = 7;
  bought.time = 99;
  // Differs from the -2 of a new record, so a state that was not written through would show up.
  bought.purchaseState = 0;
  const struct {
    const char* name;
    // Held by value, so the record must be completely filled before the table is built.
    IAPPurchase purchase;
    std::vector<std::pair<const char*, Value>> expected;
  } cases[] = {
      {"filled", bought,
       {{"product", "p"}, {"order", "o"}, {"receipt", "r"}, {"payload", "d"}, {"token", "t"},
        {"status", 0.0}, {"time", 99.0}, {"response", 7.0}}},
      {"new", IAPPurchase{},
       {{"product", "<no text>"}, {"order", "<no text>"}, {"receipt", "<no text>"}, {"payload", "<no text>"},
        {"token", "<no text>"}, {"status", -2.0}, {"time", 0.0}, {"response", 0.0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t map = mapOf({{"stale", 1.0}});
    IAPPurchase_ToMap(&c.purchase, map);
    // Together with the eight lookups below this proves that "stale" was cleared, since it would
    // have been a ninth entry.
    EXPECT_EQ(DsMap_Get(map)->Size(), 8);
    for (const auto& [key, v] : c.expected) EXPECT_EQ(lookup(map, key), v) << key;
    DsMap_DestroyId(map);
  }
}

}  // namespace
