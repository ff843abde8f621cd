// The hardware mapping parser against SDL's own, the failure cases with
// their log lines, lookups, the mapped and raw pad layouts, and the slot
// object's description and half-axis reads.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "runner/gamepad_device.h"
#include "runner/gamepad_mapping.h"
#include "test_console.h"

namespace {

using Fields = std::map<std::string, std::string>;

// "key:value" fields after the identifier and the name, without the
// platform and the crc SDL adds.
Fields fieldsOf(const std::string& mapping) {
  Fields out;
  size_t at = mapping.find(',');
  // Without this check a missing first comma would make at + 1 wrap to 0 and the search start over
  // at the beginning of the text.
  at = at == std::string::npos ? at : mapping.find(',', at + 1);
  while (at != std::string::npos) {
    const size_t next = mapping.find(',', at + 1);
    const std::string field = mapping.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
    const size_t colon = field.find(':');
    if (colon != std::string::npos) {
      const std::string key = field.substr(0, colon);
      if (key != "platform" && key != "crc") out[key] = field.substr(colon + 1);
    }
    at = next;
  }
  return out;
}

// Turns a parsed mapping back into the same key and value texts, such as "a3", "b12" or "h0.4", so
// that it can be compared with SDL's string. An unmapped entry leaves no key, just as a key
// missing from a mapping string does.
Fields fieldsOf(const GamepadMapping& m) {
  Fields out;
  for (int i = 0; i < kGamepadMappingEntryCount; ++i) {
    const GamepadMappingEntry& e = m.entries[i];
    if (e.kind == MAPPING_AXIS) out[kGamepadMappingKeys[i]] = "a" + std::to_string(e.index);
    if (e.kind == MAPPING_BUTTON) out[kGamepadMappingKeys[i]] = "b" + std::to_string(e.index);
    if (e.kind == MAPPING_HAT) {
      out[kGamepadMappingKeys[i]] = "h" + std::to_string(e.index) + "." + std::to_string(e.hatMask);
    }
  }
  return out;
}

class SdlMappings : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError(); }
  void TearDown() override { SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER); }
};

TEST_F(SdlMappings, RandomValidLinesParseAsSdlParsesThem) {
  // The fixed seed lets a failing line come up again in the next run of the same build. The order
  // in which the arguments of one call are evaluated is up to the compiler, so another compiler
  // may draw other GUIDs.
  std::mt19937 random(74);
  auto pick = [&](int n) { return int(random() % unsigned(n)); };
  for (int line = 0; line < 300; ++line) {
    // 32 hexadecimal digits and the terminator: 4 fixed ones, 4 zeros and three random groups of
    // 8.
    char guid[33];
    // Bytes 2-3 (SDL's name checksum) stay 0 so SDL stores the GUID as given.
    std::snprintf(guid, sizeof guid, "0300%04x%08x%08x%08x", 0, unsigned(random()), unsigned(random()),
                  unsigned(random()));
    std::string text = std::string(guid) + ",Pad " + std::to_string(line) + ",platform:Linux";
    for (const char* key : kGamepadMappingKeys) {
      // About one key in four is left out, so unmapped entries are compared too.
      if (pick(4) == 0) continue;
      std::string value;
      switch (pick(3)) {
        case 0: value = "a" + std::to_string(pick(10)); break;
        case 1: value = "b" + std::to_string(pick(40)); break;
        // The mask is 1, 2, 4 or 8, one direction of the hat at a time.
        default: value = "h" + std::to_string(pick(4)) + "." + std::to_string(1 << pick(4)); break;
      }
      text += std::string(",") + key + ":" + value;
    }
    if (pick(2) == 0) text += ",";
    SCOPED_TRACE(text);
    const GamepadMapping* ours = Gamepad_AddMapping(text.c_str());
    ASSERT_NE(ours, nullptr);
    EXPECT_EQ(ours->identifier, guid);
    EXPECT_EQ(ours->platform, kGamepadPlatformLinux);
    // SDL returns 1 for a new mapping, 0 for an updated one and -1 on failure.
    ASSERT_GE(SDL_GameControllerAddMapping(text.c_str()), 0) << SDL_GetError();
    // SDL allocates this string for the caller, hence the SDL_free after the comparison.
    char* theirs = SDL_GameControllerMappingForGUID(SDL_JoystickGetGUIDFromString(guid));
    ASSERT_NE(theirs, nullptr);
    EXPECT_EQ(fieldsOf(*ours), fieldsOf(theirs));
    SDL_free(theirs);
  }
}

TEST_F(SdlMappings, AStringWithoutTwoCommasFailsForBoth) {
  // The first text has no comma and the second only one. Both parsers need the identifier and the
  // name to be closed by a comma before any field is read.
  for (const char* text : {"0300000000000000000000000000000", "03000000000000000000000000000000,name only"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Gamepad_AddMapping(text), nullptr);
    EXPECT_EQ(SDL_GameControllerAddMapping(text), -1);
  }
}

TEST(GamepadMappingParse, FieldRulesAndTheirLogLines) {
  struct Case {
    const char* name;
    const char* text;
    // What must be left after parsing. Key names match without regard to case, so "A:b1" fills a;
    // a field without a colon stops the parser, which is why b is missing after "junk".
    Fields fields;
    // -1 when the text names no platform, 0 for Windows and for names the parser does not know, 1
    // for Mac OS X and 6 for Linux.
    int platform;
    const char* log;  // "" for none
  } cases[] = {
      {"trailing comma ends quietly", "g1,n,platform:Linux,a:b1,", {{"a", "b1"}}, 6, ""},
      {"unknown key ignored", "g2,n,platform:Linux,misc9:b2,A:b1", {{"a", "b1"}}, 6, ""},
      {"bad letter logged, entry kept unmapped", "g3,n,a:x1,b:b2", {{"b", "b2"}}, -1,
       "Unable to parse gamepad mapping value - x1\n"},
      {"empty value unmapped", "g4,n,a:,b:b2", {{"b", "b2"}}, -1, ""},
      {"field without colon ends the fields", "g5,n,a:b1,junk,b:b2", {{"a", "b1"}}, -1, ""},
      {"only a platform: no entries", "g6,n,platform:Windows", {}, 0, ""},
      {"platform names", "g7,n,platform:MAC OS X", {}, 1, ""},
      {"other platforms read as Windows", "g8,n,platform:Amiga", {}, 0, ""},
      {"short hat reads its missing parts as 0", "g9,n,dpup:h1", {{"dpup", "h1.0"}}, -1, ""},
      {"hat at fixed positions", "g10,n,dpup:h0.4", {{"dpup", "h0.4"}}, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case keeps the log lines of earlier cases out of the comparison.
    ConsoleCapture capture;
    const GamepadMapping* m = Gamepad_AddMapping(c.text);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(fieldsOf(*m), c.fields);
    EXPECT_EQ(m->platform, c.platform);
    EXPECT_EQ(capture.output.lines, c.log);
  }
}

TEST(GamepadMappingParse, ManyLinesSkipCommentsAndLogBadLines) {
  const std::string text = "# comment,with,commas\r\nm1,first,a:b0\r\n\r\nbad line\nm2,second,b:b1";
  ConsoleCapture capture;
  // The comment line is skipped in spite of its two commas, which would otherwise make it a
  // mapping, and so is the empty line. The last line counts although no line break follows it.
  EXPECT_EQ(Gamepad_ParseMappings(text.data(), text.size()), 2);
  EXPECT_EQ(capture.output.lines, "Unable to parse mapping string - bad line\n");
  EXPECT_EQ(Gamepad_MappingList()->name, "second");
  EXPECT_EQ(Gamepad_MappingList()->next->name, "first");
  // The length bounds the text: nothing past it is read.
  EXPECT_EQ(Gamepad_ParseMappings("m3,third,a:b0m4,fourth", 13), 1);
  EXPECT_EQ(Gamepad_MappingList()->name, "third");
}

TEST(GamepadMappingParse, TheOwnTextHoldsACommentAnd47WindowsMappings) {
  ConsoleCapture capture;
  EXPECT_EQ(Gamepad_ParseMappings(kGamepadOwnMappings, std::strlen(kGamepadOwnMappings)), 47);
  EXPECT_EQ(capture.output.lines, "");
  int windows = 0;
  const GamepadMapping* m = Gamepad_MappingList();
  // New mappings go to the front of the list, so its first 47 nodes are the ones just parsed,
  // whatever other tests added before.
  for (int i = 0; i < 47; ++i, m = m->next) windows += m->platform == 0 && m->identifier.size() == 32 ? 1 : 0;
  EXPECT_EQ(windows, 47);
}

TEST(GamepadMappingLookup, NewestLinuxMappingOfTheGuidWins) {
  const uint8_t guid[16] = {0x03, 0, 0, 0, 0xAB, 0xCD, 0, 0, 0x12, 0x34, 0, 0, 0, 0, 0, 0x7F};
  // The mapping list outlives a single test, so this holds only as long as no other test adds this
  // GUID.
  EXPECT_EQ(Gamepad_FindMapping(guid), nullptr);
  Gamepad_AddMapping("03000000ABCD0000123400000000007F,older,platform:Linux,a:b0");
  Gamepad_AddMapping("03000000abcd0000123400000000007f,newer,platform:linux,a:b1");
  Gamepad_AddMapping("03000000abcd0000123400000000007f,windows,platform:Windows,a:b2");
  Gamepad_AddMapping("03000000abcd0000123400000000007f,no platform,a:b3");
  const GamepadMapping* found = Gamepad_FindMapping(guid);
  ASSERT_NE(found, nullptr);
  // The Windows mapping and the one without a platform are newer still, but the lookup passes over
  // both.
  EXPECT_EQ(found->name, "newer");
  // Both Linux mappings stay listed, newest first.
  const std::string listing = Gamepad_ListMappings();
  const size_t newer = listing.find("03000000abcd0000123400000000007f,newer,platform:linux,a:b1,\n");
  const size_t older = listing.find("03000000ABCD0000123400000000007F,older,platform:linux,a:b0,\n");
  EXPECT_NE(newer, std::string::npos) << listing;
  EXPECT_NE(older, std::string::npos) << listing;
  EXPECT_LT(newer, older);
  // Position 0 shows that the listing starts with the mapping added last. Its platform is stored
  // as -1 and printed as Windows.
  EXPECT_EQ(listing.find("03000000abcd0000123400000000007f,no platform,platform:Windows,a:b3,\n"), 0u) << listing;
}

TEST(GamepadLayout, MappedPadsReadOnlyInputsTheDeviceHas) {
  const GamepadMapping* m = Gamepad_AddMapping(
      "lay1,Layout,platform:Linux,a:b0,b:b40,x:b-1,y:a1,leftshoulder:h0.2,rightshoulder:h3.1,lefttrigger:a9,"
      "leftx:a0,lefty:b2,rightx:h0.2,righty:a-3");
  ASSERT_NE(m, nullptr);
  // Buttons 0, 2 and 3 are down. Hat 0 has the value 3, which is up (1) and right (2) together.
  const std::vector<float> buttons = {1, 0, 1, 1};
  const std::vector<float> axes = {0.5f, -0.5f, 0.25f};
  const std::vector<int> hats = {3};
  std::vector<float> outButtons, outAxes;
  DInput_ApplyMapping(*m, buttons, axes, hats, &outButtons, &outAxes);
  // 17 standard buttons, then raw buttons 1 and 3 (0 and 2 are used as buttons).
  ASSERT_EQ(outButtons.size(), 19u);
  EXPECT_EQ(outButtons[0], 1.0f);    // a: b0
  EXPECT_EQ(outButtons[1], 0.0f);    // b: b40 on a 4-button pad
  EXPECT_EQ(outButtons[2], 0.0f);    // x: b-1
  EXPECT_EQ(outButtons[3], 0.25f);   // y: (a1 + 1) / 2
  EXPECT_EQ(outButtons[4], 1.0f);    // leftshoulder: hat 0 has right
  EXPECT_EQ(outButtons[5], 0.0f);    // rightshoulder: hat 3 does not exist
  EXPECT_EQ(outButtons[6], 0.0f);    // lefttrigger: a9 on 3 axes
  EXPECT_EQ(outButtons[16], 0.0f);   // back: unmapped
  EXPECT_EQ(outButtons[17], 0.0f);   // raw 1
  EXPECT_EQ(outButtons[18], 1.0f);   // raw 3
  // 4 stick axes, then raw axis 2 (0 and 1 are used as axes).
  EXPECT_EQ(outAxes, (std::vector<float>{0.5f, 1.0f, 1.0f, 0.0f, 0.25f}));
}

TEST(GamepadLayout, AFullyMappedTwelveButtonPadHasSeventeenButtons) {
  const GamepadMapping* m = Gamepad_AddMapping(
      "lay2,Full,platform:Linux,a:b0,b:b1,x:b2,y:b3,leftshoulder:b4,rightshoulder:b5,lefttrigger:b6,"
      "righttrigger:b7,back:b8,start:b9,leftstick:b10,rightstick:b11,leftx:a0,lefty:a1");
  std::vector<float> outButtons, outAxes;
  DInput_ApplyMapping(*m, std::vector<float>(12, 1.0f), {0, 0}, {}, &outButtons, &outAxes);
  // All 12 raw buttons and both axes are taken by the mapping, so nothing is appended to the 17
  // standard buttons and the 4 stick axes.
  EXPECT_EQ(outButtons.size(), 17u);
  EXPECT_EQ(outAxes.size(), 4u);
}

TEST(GamepadLayout, UnmappedPadsAppendFourButtonsPerHat) {
  std::vector<float> outButtons, outAxes;
  DInput_RawLayout({1, 0}, {0.5f}, {3, 12}, &outButtons, &outAxes);
  // Each hat adds its bits 1, 2, 4 and 8 in that order: 3 gives 1, 1, 0, 0 and 12 gives 0, 0, 1,
  // 1.
  EXPECT_EQ(outButtons, (std::vector<float>{1, 0, 1, 1, 0, 0, 0, 0, 1, 1}));
  EXPECT_EQ(outAxes, (std::vector<float>{0.5f}));
}

TEST(GamepadDeviceSlot, DescriptionsAreCutOnACharacterBoundary) {
  ConsoleCapture capture;
  GamepadDevice pad(4, 2);
  const std::string e = "\xC3\xA9";  // two bytes
  struct {
    size_t ascii;
    size_t kept;
  } cases[] = {{509, 511}, {510, 510}, {600, 511}};
  // At most 511 bytes are kept. After 509 letters one two-byte character still fits exactly; after
  // 510 it would end at 512, so it is dropped whole instead of leaving half a character.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ascii);
    const std::string text = std::string(c.ascii, 'x') + e + e;
    pad.SetDescription(text.c_str());
    EXPECT_EQ(std::string(pad.Description()), text.substr(0, c.kept));
  }
}

TEST(GamepadDeviceSlot, FlaggedIndicesPastTheArraysReadZero) {
  ConsoleCapture capture;
  GamepadDevice pad(2, 2);
  const float buttons[] = {1, 0};
  const float axes[] = {0.75f, -0.75f};
  pad.SetValues(buttons, 2, axes, 2);
  pad.deadZone = 0.5f;
  // 0x1000 makes a button index read an axis and 0x2000 takes its negative half. Axis 1 at -0.75
  // therefore gives 0.75, and the positive axis 0 gives 0 with that flag. The dead zone of 0.5
  // plays no part here.
  EXPECT_FLOAT_EQ(pad.ButtonValue(0x1000 | 0), 0.75f);
  EXPECT_FLOAT_EQ(pad.ButtonValue(0x1000 | 0x2000 | 1), 0.75f);
  EXPECT_FLOAT_EQ(pad.ButtonValue(0x1000 | 0x2000 | 0), 0.0f);
  EXPECT_TRUE(pad.ButtonDown(0x1000 | 0x4000 | 0));  // 0x4000 ignored
  // One past the two axes, the largest index below the flag bits, a negative index, one past the
  // two buttons, and a value with nearly all bits set. The flag bits must be taken off before the
  // range check, and the check must still hold afterwards.
  for (int32_t index : {0x1000 | 2, 0x1000 | 0x0FFF, -1, 2, 0x7FFFFFFF}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(pad.ButtonValue(index), 0.0f);
    EXPECT_FALSE(pad.ButtonDown(index));
    EXPECT_FALSE(pad.ButtonPressed(index));
  }
  EXPECT_FLOAT_EQ(pad.AxisValue(0), 0.5f);            // (0.75 - 0.5) / 0.5
  // Axis 1 at -0.75 becomes -0.5 outside the dead zone and 0.5 once inverted.
  EXPECT_FLOAT_EQ(pad.AxisValue(0x8000 | 1), 0.5f);   // inverted
  // In an axis index 0x1000 has the opposite meaning and reads a button.
  EXPECT_FLOAT_EQ(pad.AxisValue(0x1000 | 0), 1.0f);   // button 0 as an axis
  EXPECT_EQ(pad.AxisValue(0x1000 | 5), 0.0f);
  EXPECT_EQ(pad.AxisValue(2), 0.0f);
}

}  // namespace
