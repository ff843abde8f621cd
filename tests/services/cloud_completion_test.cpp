// The cloud event's map as a cloud service's finished request would raise
// it: the texts split by the status, read back from the ds_map.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "data/ds_containers.h"
#include "data/ds_ids.h"
#include "services/async_requests.h"
#include "services/platform/absent_services.h"
#include "vm/rvalue.h"

namespace {

// The map's text under `key`, or nothing when the key is absent.
std::optional<std::string> text(int32_t map, const char* key) {
  RValue k{};
  RValue_SetString(&k, key);
  const DsMapEntry* e = DsMap_Get(map)->Find(&k);
  RValue_Release(&k);
  if (e == nullptr) return std::nullopt;
  return std::string(e->value.pRefString->m_text);
}

double number(int32_t map, const char* key) {
  RValue k{};
  RValue_SetString(&k, key);
  const DsMapEntry* e = DsMap_Get(map)->Find(&k);
  RValue_Release(&k);
  return e != nullptr ? e->value.val : -999;
}

TEST(CloudCompletion, TheStatusChoosesTheTexts) {
  const struct {
    int32_t status;
    std::string body;
    std::optional<std::string> description, result, error;
  } cases[] = {
      // Status 0: the description to the first NUL, the result after it
      // (to its own end, or to the end of the bytes).
      {0, std::string("desc\0payload", 12), "desc", "payload", std::nullopt},
      {0, std::string("only"), "only", "", std::nullopt},
      {0, std::string("a\0b\0c", 5), "a", "b", std::nullopt},
      {200, std::string("whole\0rest", 10), std::nullopt, "whole", std::nullopt},
      {-3, std::string("failed"), std::nullopt, std::nullopt, "failed"},
      {-1, std::string(), std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    auto* record = new HTTP_REQ_CONTEXT(nullptr, int32_t(c.body.size()), Cloud_Completion, nullptr, nullptr, true);
    if (!c.body.empty()) std::memcpy(record->body, c.body.data(), c.body.size());
    record->httpStatus = c.status;
    int32_t map = -1;
    EXPECT_EQ(Cloud_Completion(record, nullptr, &map), 67);
    ASSERT_GE(map, 0);
    EXPECT_EQ(number(map, "id"), record->id);
    EXPECT_EQ(number(map, "status"), c.status);
    EXPECT_EQ(text(map, "description"), c.description);
    EXPECT_EQ(text(map, "resultString"), c.result);
    EXPECT_EQ(text(map, "errorString"), c.error);
    DsMap_Destroy(map);
  }
  AsyncRequest_FreeAll();
}

}  // namespace
