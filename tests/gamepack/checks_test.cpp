// The assembler's stack-kind checks: the mistakes a newcomer makes first are
// refused with the file, the line and the fix, and correct code of the same
// shape builds.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "gamepack/dump.h"
#include "gamepack/source.h"

namespace gamepack {
namespace {

std::string Room(const std::string& code) {
  return "[header]\nbytecode 16\nrooms r\n[room r]\ncode {\n" + code + "}\n";
}

struct BadCode {
  const char* code;
  const char* message;
};

// Line 6 is the room code's first line.
const BadCode kBadCode[] = {
    {"push.i 65\ncall.i keyboard_check 1\npopz.v\n",
     "g.gsrc:7: call keyboard_check takes 1 argument; the stack holds an int, not a value: add conv.i.v"},
    {"push.s \"a\"\nconv.s.v\npush.d 2\ncall.i string_repeat 2\npopz.v\n",
     "g.gsrc:9: call string_repeat takes 2 arguments; the stack holds a double, not a value: add conv.d.v"},
    {"push.v self.x\nconv.v.s\ncall.i show_debug_message 1\npopz.v\n",
     "g.gsrc:8: call show_debug_message takes 1 argument; the stack holds a string, not a value: add conv.s.v"},
    {"push.i 65\nconv.i.v\ncall.i keyboard_check 1\nbt done\ndone:\n",
     "g.gsrc:9: bt needs a bool on the stack; it holds a .v entry: add conv.v.b"},
    {"push.i 1\nbf done\ndone:\n", "g.gsrc:7: bf needs a bool on the stack; it holds an int: add conv.i.b"},
};

template <size_t N>
void ExpectEachRefused(const BadCode (&cases)[N]) {
  for (const BadCode& c : cases) {
    SCOPED_TRACE(c.code);
    try {
      BuildFromSource(Room(c.code), "g.gsrc");
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(StackKindChecks, MistakesAreRefusedWithTheLineAndTheFix) { ExpectEachRefused(kBadCode); }

TEST(StackKindChecks, CorrectCodeAndUnknownStacksBuild) {
  const char* good[] = {
      // Arguments converted, the call's value converted for the branch.
      "push.i 65\nconv.i.v\ncall.i keyboard_check 1\nconv.v.b\nbt done\ndone:\n",
      // A comparison leaves a bool.
      "push.v builtin.x\npush.i 3\nset.i.v ge\nbf done\ndone:\n",
      // After a label the stack is not known: code may arrive from a branch.
      "push.i 1\nconv.i.v\nb next\nagain:\ncall.i show_debug_message 1\npopz.v\nnext:\npush.i 2\nconv.i.v\nb again\n",
  };
  for (const char* code : good) {
    SCOPED_TRACE(code);
    EXPECT_NO_THROW(BuildFromSource(Room(code), "g.gsrc"));
  }
}

// A variable with a built-in's name reaches the built-in only when the
// source says so; as an undeclared variable of the game's own it would
// silently be another variable.
TEST(BuiltinNameChecks, UndeclaredVariablesWithBuiltinNamesAreRefused) {
  const BadCode bad[] = {
      {"push.d 3\npop.v.d self.x\n",
       "g.gsrc:7: 'x' is a built-in variable: write builtin.x or declare it under [variables] with builtin x (an own "
       "variable of that name needs [variables] instance x)"},
      {"push.v other.image_index\npopz.v\n",
       "g.gsrc:6: 'image_index' is a built-in variable: write builtin.image_index or declare it under [variables] "
       "with builtin image_index (an own variable of that name needs [variables] instance image_index)"},
      {"push.d 1\npop.v.d global.score\n",
       "g.gsrc:7: 'score' is a built-in variable: write builtin.score or declare it under [variables] with builtin "
       "score (an own variable of that name needs [variables] global score)"},
  };
  ExpectEachRefused(bad);
  const std::pair<const char*, const char*> good[] = {
      {"", "push.v builtin.x\npopz.v\n"},
      {"[variables]\nbuiltin x\n", "push.v self.x\npopz.v\n"},
      {"[variables]\ninstance x\nglobal score\n", "push.v self.x\npopz.v\npush.v global.score\npopz.v\n"},
      {"", "push.v self.my_x\npopz.v\n"},
      // A script object's property may have any name.
      {"", "push.i 0\nconv.i.v\npush.v -9.x\npopz.v\n"},
  };
  for (const auto& [declarations, code] : good) {
    SCOPED_TRACE(code);
    EXPECT_NO_THROW(BuildFromSource(declarations + Room(code), "g.gsrc"));
  }
}

TEST(BuildWarnings, SoundsCalledWithoutTheNewAudioOptionAreNamed) {
  const std::string code = "push.i 0\nconv.i.v\ncall.i audio_play_sound 1\npopz.v\n";
  EXPECT_EQ(BuildFromSource(Room(code), "g.gsrc").warnings,
            std::vector<std::string>{"g.gsrc:8: audio_play_sound plays nothing without [options] new_audio"});
  EXPECT_TRUE(BuildFromSource("[options]\nnew_audio on\n" + Room(code), "g.gsrc").warnings.empty());
}

TEST(SourceLines, CodeWithoutLineDirectivesMapsEachInstructionToItsLine) {
  BuildResult r = BuildFromSource(Room("push.i 1\nconv.i.v\n\ncall.i show_debug_message 1\npopz.v\n"), "g.gsrc");
  ASSERT_FALSE(r.debugInfo.empty());
  const std::string dump = DumpGameFile(r.debugInfo);
  // The source is the code itself under a line directive naming the file.
  EXPECT_NE(dump.find("#line g.gsrc 6"), std::string::npos) << dump;
  EXPECT_NE(dump.find("call.i show_debug_message 1"), std::string::npos) << dump;
}

}  // namespace
}  // namespace gamepack
