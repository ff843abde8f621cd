/*
 * Hand-made extension chunks are loaded from memory to check which ids and names can be reached
 * afterwards. chunkOf turns package descriptions into bytes, load passes them to Extension_Load,
 * and Extension_Prepare then settles the tables that calls and name lookups use. The packages and
 * the highest id are global state, so the fixture frees them after each test.
 */
#include "services/ext/extensions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "vm/rvalue.h"

namespace {

// An EXTN image built by hand: words and texts appended in order, with
// offsets counted from the image's start (the chunk payload starts at 0).
struct Image {
  std::vector<uint8_t> bytes;
  uint32_t Here() const { return uint32_t(bytes.size()); }
  // Appends v lowest byte first, so 0x0102 becomes 02 01 00 00, and returns where it starts so
  // that Set can patch it later.
  uint32_t Word(uint32_t v) {
    const uint32_t at = Here();
    for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
    return at;
  }
  void Set(uint32_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(v >> (8 * i));
  }
};

struct FunctionSpec {
  const char* name;
  int32_t id;
};

// Packages of one file ("missing.so") each, with the texts after the
// records; the payload is the whole image.
std::vector<uint8_t> chunkOf(const std::vector<std::pair<const char*, std::vector<FunctionSpec>>>& packages,
                             uint32_t* recordsEnd = nullptr) {
  Image im;
  std::vector<std::pair<uint32_t, std::string>> texts;
  // Writes a zero slot now and remembers the text for later. No text bytes land between the
  // records, which lets recordsEnd mark one clean boundary.
  auto text = [&](const std::string& t) { texts.push_back({im.Word(0), t}); };
  im.Word(uint32_t(packages.size()));
  const uint32_t table = im.Here();
  for (size_t i = 0; i < packages.size(); ++i) im.Word(0);
  for (size_t i = 0; i < packages.size(); ++i) {
    // The offset table comes before the records, so each entry is patched once its record's start
    // is known. With two packages the table is at 4 and the first record at 12.
    im.Set(table + 4 * uint32_t(i), im.Here());
    text(packages[i].first);
    im.Word(0);
    im.Word(0);
    im.Word(1);
    const uint32_t fileSlot = im.Word(0);
    // The file table has one entry, and its record starts right behind it.
    im.Set(fileSlot, im.Here());
    text("missing.so");
    im.Word(0);
    im.Word(0);
    im.Word(1);
    const auto& functions = packages[i].second;
    im.Word(uint32_t(functions.size()));
    const uint32_t functionTable = im.Here();
    for (size_t k = 0; k < functions.size(); ++k) im.Word(0);
    for (size_t k = 0; k < functions.size(); ++k) {
      im.Set(functionTable + 4 * uint32_t(k), im.Here());
      text(functions[k].name);
      im.Word(uint32_t(functions[k].id));
      im.Word(11);
      im.Word(2);
      text(functions[k].name);
      im.Word(0);
    }
  }
  if (recordsEnd != nullptr) *recordsEnd = im.Here();
  for (const auto& [slot, t] : texts) {
    im.Set(slot, im.Here());
    for (char c : t) im.bytes.push_back(uint8_t(c));
    im.bytes.push_back(0);
  }
  return im.bytes;
}

// Payload and image are the same bytes here, so offsets counted from the image's start fit both.
bool load(const std::vector<uint8_t>& image) {
  return Extension_Load(image.data(), uint32_t(image.size()), image.data(), uint32_t(image.size()));
}

class ExtensionTables : public ::testing::Test {
 protected:
  void TearDown() override { Extension_FreeAll(); }
};

TEST_F(ExtensionTables, HugeIdsNeedNoTableAndCallsOutsideTheIdsDoNothing) {
  // A table indexed directly by id would need about two thousand million entries for the first
  // function.
  ASSERT_TRUE(load(chunkOf({{"p", {{"huge", INT32_MAX}, {"low", 3}, {"negative", -5}}}})));
  ASSERT_TRUE(Extension_Prepare());
  EXPECT_EQ(Extension_MaxId, INT32_MAX);
  RValue result;
  const struct {
    int id;
    bool called;
  } cases[] = {{INT32_MAX, true}, {3, true}, {INT32_MAX - 1, false}, {4, false}, {-1, false}, {-5, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // The 7 is a marker: a refused call must leave the result as it was.
    RValue_SetReal(&result, 7);
    // The library is missing, so a bound id gives the number 0.
    EXPECT_EQ(Extension_CallFunction(c.id, 0, nullptr, &result), c.called);
    EXPECT_EQ(result.val, c.called ? 0.0 : 7.0);
  }
}

TEST_F(ExtensionTables, TheExactReservedNameIsDroppedAndTheFirstPackageWinsByName) {
  // The first two names differ only in case, and only the exact spelling is dropped.
  ASSERT_TRUE(load(chunkOf({{"QuobGames", {{"hidden", 1}}},
                            {"quobgames", {{"pick", 2}, {"kept", 3}}},
                            {"later", {{"pick", 4}}}})));
  // Before the prepare step the reserved package is still there.
  EXPECT_EQ(Extension_FindIdByName("hidden"), 1);
  ASSERT_TRUE(Extension_Prepare());
  ASSERT_EQ(Extension_Packages.size(), 3u);
  // The dropped package leaves a null entry, so the list keeps its length and code walking it must
  // expect null.
  EXPECT_EQ(Extension_Packages[0], nullptr);
  EXPECT_EQ(Extension_MaxId, 4);
  EXPECT_EQ(Extension_FindIdByName("hidden"), -1);
  EXPECT_EQ(Extension_FindIdByName("pick"), 2);
  EXPECT_EQ(Extension_FindIdByName("kept"), 3);
  EXPECT_EQ(Extension_FindIdByName("PICK"), -1);
}

TEST_F(ExtensionTables, NoPackagesLeaveEveryCallRefused) {
  ASSERT_TRUE(load(chunkOf({})));
  ASSERT_TRUE(Extension_Prepare());
  EXPECT_EQ(Extension_MaxId, 0);
  RValue result;
  RValue_SetReal(&result, 7);
  // Id 0 is not above the maximum of 0, so a check against the maximum alone would let this call
  // through.
  EXPECT_FALSE(Extension_CallFunction(0, 0, nullptr, &result));
  EXPECT_TRUE(Extension_RunInit());
  EXPECT_TRUE(Extension_RunFinal());
}

TEST_F(ExtensionTables, APayloadCutAnywhereInItsRecordsFailsTheLoad) {
  uint32_t recordsEnd = 0;
  const std::vector<uint8_t> image = chunkOf({{"p", {{"f", 1}, {"g", 2}}}}, &recordsEnd);
  // The payload ends at the cut; the texts after the records stay in the
  // image, so only the record checks can refuse it.
  for (uint32_t cut = 0; cut < recordsEnd; ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_FALSE(Extension_Load(image.data(), cut, image.data(), uint32_t(image.size())));
    // A refused load must leave no half-read packages behind, whichever record the cut falls in.
    EXPECT_TRUE(Extension_Packages.empty());
  }
  // The first length not cut short must load, which shows that the refusals above came from the
  // cuts.
  EXPECT_TRUE(Extension_Load(image.data(), recordsEnd, image.data(), uint32_t(image.size())));
}

}  // namespace
