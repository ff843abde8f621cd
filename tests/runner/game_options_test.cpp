/*
 * Checks how the OPTN chunk, the options.ini keys and the command line switches together fill the
 * global g_GameOptions, and how the LANG chunk fills g_Languages. NewLayout and OldLayout write
 * the two forms of the options payload, Build adds the constant pairs and their texts, and Load
 * hands the image to GameOptions_Load. The order of calls matters: GameOptions_ResetPass comes
 * first, then GameOptions_ReadIni, then the chunk, with later sources overriding earlier ones.
 * Options, switches and services are global, so the fixture resets them around each test.
 */
#include "runner/game_options.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "runner/command_line.h"
#include "runner/game_file.h"
#include "runner/languages.h"
#include "runner/runner_services.h"
#include "test_bytes.h"
#include "test_console.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// An image: "FORM", length, then the payload at offset 8, then the text pool
// the constant pairs point into. A name of "" writes offset 0.
struct OptnImage {
  std::vector<uint8_t> data;
  size_t length;
};

// The payload comes without its pairs; Build appends 8 zero bytes per constant, a name offset and
// a value offset, and fills them in as the texts are written. Offsets count from the start of the
// image, hence the 8 for "FORM" and its length. The returned length covers payload and pairs but
// not the texts, which lie behind the chunk.
OptnImage Build(Bytes payload, const Pairs& constants) {
  Bytes b;
  b.raw("FORM").u32(0);
  size_t pairsAt = payload.size();
  payload.zeros(constants.size() * 8);
  b.append(payload);
  for (size_t i = 0; i < constants.size(); ++i) {
    const auto& [name, value] = constants[i];
    if (!name.empty()) {
      b.put32(8 + pairsAt + 8 * i, uint32_t(b.size()));
      b.text(name);
    }
    b.put32(8 + pairsAt + 8 * i + 4, uint32_t(b.size()));
    b.text(value);
  }
  b.put32(4, uint32_t(b.size() - 8));
  return OptnImage{b.data, payload.size()};
}

// The first word 0xFFFFFFFF tells this layout from the old one, which has its full screen value
// there. Flags are at 8, the window colour at 20, the resolution index at 28, the constant count
// at 60 and the pairs from 64; the tests that damage an image depend on these offsets.
OptnImage NewLayout(uint32_t flags, const Pairs& constants = {}, uint32_t layout = 2) {
  Bytes p;
  p.u32(0xFFFFFFFF).u32(layout).u32(flags).u32(0xFFFFFFFF);  // high half ignored
  p.u32(7).u32(0x123456).u32(2).u32(3).u32(4).u32(8).u32(9).zeros(8).u32(0).u32(5);
  p.u32(uint32_t(constants.size()));
  return Build(p, constants);
}

// 140 bytes of fields, zero unless the map gives a value for the offset, then the constant count
// at 140 and the pairs from 144.
OptnImage OldLayout(const std::map<uint32_t, uint32_t>& values, const Pairs& constants = {}) {
  Bytes p;
  p.zeros(140);
  for (auto [offset, v] : values) p.put32(offset, v);
  p.u32(uint32_t(constants.size()));
  return Build(p, constants);
}

// The image may be a temporary only when the test afterwards reads plain numbers and flags,
// because the loaded constants point into it.
bool Load(const OptnImage& img, uint8_t v = 15, bool layer = false) {
  return GameOptions_Load(ChunkIn(img.data, 8, img.length, "OPTN"), v, layer);
}

// Holds one "draw=<decimal colour>" entry for each call of the setDrawColour service.
std::vector<std::string> s_defined;

class GameOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s_defined.clear();
    g_RunnerServices.setDrawColour = [](uint32_t c) { s_defined.push_back("draw=" + std::to_string(c)); };
    GameOptions_ResetPass();
    GameOptions_Reset();
  }
  void TearDown() override {
    GameOptions_Free();
    g_RunnerServices = RunnerServices{};
    g_Switches = CommandLineSwitches{};
  }
  ConsoleCapture console;
};

TEST_F(GameOptionsTest, NewLayoutFlagBits) {
  struct Case {
    int bit;
    bool GameOptions::*field;
  };
  const Case cases[] = {
      {0, &GameOptions::fullScreen},       {2, &GameOptions::newAudio},
      {4, &GameOptions::showCursor},       {7, &GameOptions::changeDisplayMode},
      {9, &GameOptions::fullScreenKey},    {15, &GameOptions::freezeWhileInactive},
      {21, &GameOptions::everyErrorFatal}, {22, &GameOptions::unsetVariablesAreErrors},
      {23, &GameOptions::bit23},           {26, &GameOptions::collisionTree},
      {27, &GameOptions::integerBoxes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bit);
    // Each bit is tried alone and then as the only one missing, for bit 9 0x200 and then
    // 0xFFFFFDFF. A field tied to a wrong bit fails one of the two loads.
    ASSERT_TRUE(Load(NewLayout(1u << c.bit)));
    EXPECT_TRUE(g_GameOptions.*c.field);
    ASSERT_TRUE(Load(NewLayout(~(1u << c.bit))));
    EXPECT_FALSE(g_GameOptions.*c.field);
  }
  EXPECT_EQ(g_GameOptions.windowColour, 0x123456u);
  EXPECT_EQ(g_GameOptions.resolutionIndex, 3u);
  // None of the words NewLayout writes is 1, so valueD is not a plain copy of a stored word.
  EXPECT_EQ(g_GameOptions.valueD, 1u);
}

TEST_F(GameOptionsTest, VersionAndLayoutRules) {
  // Bit 23 is read only from bytecode version 5.
  ASSERT_TRUE(Load(NewLayout(1u << 23), 4));
  EXPECT_FALSE(g_GameOptions.bit23);
  // The layer format forces the collision tree on in the new layout...
  ASSERT_TRUE(Load(NewLayout(0), 15, true));
  EXPECT_TRUE(g_GameOptions.collisionTree);
  // ...and the old layout leaves it as it was.
  g_GameOptions.collisionTree = false;
  ASSERT_TRUE(Load(OldLayout({}), 15, true));
  EXPECT_FALSE(g_GameOptions.collisionTree);
  // -inawindow clears full screen in both layouts.
  g_Switches.inAWindow = true;
  ASSERT_TRUE(Load(NewLayout(1)));
  EXPECT_FALSE(g_GameOptions.fullScreen);
  ASSERT_TRUE(Load(OldLayout({{0, 1}})));
  EXPECT_FALSE(g_GameOptions.fullScreen);
}

TEST_F(GameOptionsTest, NewLayoutOfAnotherVersionIsRefused) {
  GameOptions_Reset();
  // Being refused is not an error here: the load returns true and leaves the defaults in place,
  // even though all flags are set and a constant is present.
  ASSERT_TRUE(Load(NewLayout(0xFFFFFFFF, {{"X", "1"}}, 3)));
  EXPECT_TRUE(g_GameOptions.showCursor == true && g_GameOptions.fullScreen == false);
  EXPECT_EQ(g_GameOptions.windowColour, 0xFFFFFFu);
  EXPECT_EQ(g_GameOptions.constantCount, 0u);
  EXPECT_TRUE(s_defined.empty());
}

TEST_F(GameOptionsTest, OldLayoutOffsets) {
  // The zeros at 16 and 60 are listed because they must turn their options off; the cursor, for
  // one, is on by default.
  ASSERT_TRUE(Load(OldLayout({{8, 1}, {16, 0}, {32, 0xABCDEF}, {36, 1}, {44, 4}, {60, 0}, {88, 1}, {112, 9},
                              {128, 1}, {132, 1}, {136, 1}})));
  EXPECT_TRUE(g_GameOptions.newAudio);
  EXPECT_FALSE(g_GameOptions.showCursor);
  EXPECT_EQ(g_GameOptions.windowColour, 0xABCDEFu);
  EXPECT_TRUE(g_GameOptions.changeDisplayMode);
  EXPECT_EQ(g_GameOptions.resolutionIndex, 4u);
  EXPECT_FALSE(g_GameOptions.fullScreenKey);
  EXPECT_TRUE(g_GameOptions.freezeWhileInactive);
  EXPECT_EQ(g_GameOptions.valueD, 1u);
  EXPECT_TRUE(g_GameOptions.everyErrorFatal && g_GameOptions.unsetVariablesAreErrors && g_GameOptions.bit23);
}

TEST_F(GameOptionsTest, NamedConstantsInBothLayouts) {
  const Pairs pairs = {{"@@SleepMargin", "3"}, {"Speed", "12"}, {"", "skipped"},
                       {"@@DrawColour", "0xFF0000"}, {"VersionMajor", "2"}, {"VersionMinor", "7"}};
  for (bool old : {false, true}) {
    SCOPED_TRACE(old ? "old" : "new");
    s_defined.clear();
    GameOptions_Reset();
    // The constants point into the image: keep it for the checks.
    OptnImage img = old ? OldLayout({}, pairs) : NewLayout(0, pairs);
    ASSERT_TRUE(Load(img));
    EXPECT_EQ(g_GameOptions.sleepMarginMs, 3);
    // 0xBBGGRR: the hexadecimal text FF0000 is blue.
    EXPECT_EQ(g_GameOptions.drawColour, 0xFF0000u);
    EXPECT_EQ(g_GameOptions.versionMajor, 2);
    EXPECT_EQ(g_GameOptions.versionMinor, 7);
    // Six pairs leave three constants. The two names with "@@" are used up as settings and the one
    // without a name is skipped, while VersionMajor and VersionMinor set their fields and stay in
    // the list as well.
    ASSERT_EQ(g_GameOptions.constantCount, 3u);
    EXPECT_STREQ(g_GameOptions.constants[0].name, "Speed");
    EXPECT_STREQ(g_GameOptions.constants[0].value, "12");
    EXPECT_STREQ(g_GameOptions.constants[2].name, "VersionMinor");
    EXPECT_EQ(s_defined, (std::vector<std::string>{"draw=16711680"}));
  }
}

TEST_F(GameOptionsTest, DrawColourTextsUseTheUsualBasePrefixes) {
  // The leading 0 of "010" makes it octal, so it reads as 8 and not 10.
  const std::pair<const char*, uint32_t> cases[] = {{"255", 255}, {"0x0000FF", 255}, {"010", 8}};
  for (auto [text, colour] : cases) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(Load(NewLayout(0, {{"@@DrawColour", text}})));
    EXPECT_EQ(g_GameOptions.drawColour, colour);
  }
}

TEST_F(GameOptionsTest, RefusesConstantsPastTheChunkOrTheImage) {
  OptnImage img = NewLayout(0, {{"A", "1"}});
  // This is the low byte of the constant count. 200 pairs need 1600 bytes, but the chunk ends 8
  // bytes after the count.
  img.data[8 + 60] = 200;  // 200 pairs claimed
  EXPECT_FALSE(Load(img));
  OptnImage outside = NewLayout(0, {{"A", "1"}});
  // The top byte of the first pair's value offset, which is stored low byte first, so the offset
  // becomes at least 0x7F000000.
  outside.data[8 + 64 + 4 + 3] = 0x7F;  // value offset far past the image
  EXPECT_FALSE(Load(outside));
  EXPECT_NE(console.output.lines.find("OPTN constant 0"), std::string::npos) << console.output.lines;
  Bytes tiny;
  tiny.u32(0xFFFFFFFF).u32(2).zeros(20);
  OptnImage cut = Build(tiny, {});
  EXPECT_FALSE(Load(cut));
}

class FakeIni : public IOptionsIni {
 public:
  std::map<std::pair<std::string, std::string>, std::string> keys;
  // Null means the key is absent. The text returned belongs to the map and lasts until that entry
  // changes.
  const char* FindKey(const char* section, const char* key) override {
    auto it = keys.find({section, key});
    return it == keys.end() ? nullptr : it->second.c_str();
  }
};

TEST_F(GameOptionsTest, OptionsIniAndTheSwitchesThatOverrideIt) {
  FakeIni ini;
  ini.keys = {{{"Windows", "SleepMargin"}, "-5"},       {{"Windows", "VertexBufferMethod"}, "2"},
              {{"Windows", "AlternateSyncMethod"}, "1"}, {{"DEFAULT", "Debug"}, "1"},
              {{"DEFAULT", "Trace"}, "1"},               {{"DEFAULT", "debugIP"}, "10.0.0.5:6510"}};
  GameOptions_ResetPass();
  GameOptions_ReadIni(ini);
  EXPECT_EQ(g_GameOptions.sleepMarginMs, 0);  // negative becomes 0
  EXPECT_EQ(g_GameOptions.vertexBufferMethod, 2);
  EXPECT_TRUE(g_GameOptions.manualVsync);
  EXPECT_TRUE(g_Switches.debugMode);
  EXPECT_EQ(g_Switches.overlayFlags, 2u);
  EXPECT_TRUE(g_Switches.traceScripts);
  EXPECT_STREQ(g_GameOptions.debugIp, "10.0.0.5");
  EXPECT_EQ(g_GameOptions.debugPingPort, 6510);
  EXPECT_TRUE(g_GameOptions.newDebugger);
  EXPECT_NE(console.output.lines.find("debugIP=10.0.0.5 Port=6510\n"), std::string::npos);

  // The command line wins over options.ini; the OPTN constant wins over both.
  g_Switches.sleepMarginSet = true;
  g_Switches.sleepMarginMs = 4;
  g_Switches.multiVb = true;
  // The reset has to come before the second read, so that the values seen next come from the
  // switches and not from the first pass.
  GameOptions_ResetPass();
  GameOptions_ReadIni(ini);
  EXPECT_EQ(g_GameOptions.sleepMarginMs, 4);
  EXPECT_EQ(g_GameOptions.vertexBufferMethod, 0);
  ASSERT_TRUE(Load(NewLayout(0, {{"@@SleepMargin", "1"}})));
  EXPECT_EQ(g_GameOptions.sleepMarginMs, 1);

  // Without options.ini the default margin is 10 ms.
  g_Switches.sleepMarginSet = false;
  GameOptions_ResetPass();
  EXPECT_EQ(g_GameOptions.sleepMarginMs, 10);
}

TEST_F(GameOptionsTest, ResetUndoesNoErrors) {
  g_Switches.noErrors = true;
  GameOptions_Reset();
  EXPECT_FALSE(g_Switches.noErrors);
  EXPECT_TRUE(g_GameOptions.showErrorDialog);
}

// Languages share the image layout of the other chunk readers.
Bytes LangImage(uint32_t languages, uint32_t entries, bool pointTexts) {
  // Three header words, then the entry keys, then for each language its name, region and texts.
  // With 2 languages and 2 entries that is 2 + 2 * 4 = 10 words: t0 and t1 are the keys, t2 to t5
  // the first language and t6 to t9 the second.
  Bytes b;
  b.raw("FORM").u32(0);
  b.u32(0).u32(languages).u32(entries);
  size_t words = size_t(entries) + size_t(languages) * (entries + 2);
  size_t tableAt = b.size();
  b.zeros(words * 4);
  size_t length = b.size() - 8;
  for (size_t w = 0; w < words && pointTexts; ++w) {
    b.put32(tableAt + 4 * w, uint32_t(b.size()));
    b.text("t" + std::to_string(w));
  }
  b.put32(4, uint32_t(length));
  return b;
}

TEST_F(GameOptionsTest, LanguageTable) {
  Bytes img = LangImage(2, 2, true);
  uint32_t length = 12 + (2 + 2 * 4) * 4;
  ASSERT_TRUE(Language_Load(ChunkIn(img.data, 8, length, "LANG")));
  ASSERT_EQ(g_Languages.current, 0);
  EXPECT_EQ(g_Languages.languageCount, 2u);
  EXPECT_STREQ(g_Languages.keys[1], "t1");
  EXPECT_STREQ(g_Languages.languages[0].name, "t2");
  EXPECT_STREQ(g_Languages.languages[0].region, "t3");
  EXPECT_STREQ(g_Languages.languages[1].texts[1], "t9");
  // Texts point into the image; nothing is copied.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(g_Languages.keys[0]) - img.data.data(), ptrdiff_t(length + 8));

  Bytes empty = LangImage(3, 0, false);
  // Three languages are declared, but without entries the table is not read: 12 bytes are enough,
  // and the result is no languages and current -1.
  ASSERT_TRUE(Language_Load(ChunkIn(empty.data, 8, 12, "LANG")));
  EXPECT_EQ(g_Languages.current, -1);
  EXPECT_EQ(g_Languages.languageCount, 0u);
  EXPECT_EQ(g_Languages.entryCount, 0u);

  // Counts that claim more words than the chunk holds.
  EXPECT_FALSE(Language_Load(ChunkIn(img.data, 8, length - 4, "LANG")));
  EXPECT_EQ(g_Languages.current, -1);
  Language_Free();
}

}  // namespace
