// The assembler's stack-kind checks: the mistakes a newcomer makes first are
// refused with the file, the line and the fix, and correct code of the same
// shape builds.
#include <gtest/gtest.h>

#include <string>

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

TEST(StackKindChecks, MistakesAreRefusedWithTheLineAndTheFix) {
  for (const BadCode& c : kBadCode) {
    SCOPED_TRACE(c.code);
    try {
      BuildFromSource(Room(c.code), "g.gsrc");
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(StackKindChecks, CorrectCodeAndUnknownStacksBuild) {
  const char* good[] = {
      // Arguments converted, the call's value converted for the branch.
      "push.i 65\nconv.i.v\ncall.i keyboard_check 1\nconv.v.b\nbt done\ndone:\n",
      // A comparison leaves a bool.
      "push.v self.x\npush.i 3\nset.i.v ge\nbf done\ndone:\n",
      // After a label the stack is not known: code may arrive from a branch.
      "push.i 1\nconv.i.v\nb next\nagain:\ncall.i show_debug_message 1\npopz.v\nnext:\npush.i 2\nconv.i.v\nb again\n",
  };
  for (const char* code : good) {
    SCOPED_TRACE(code);
    EXPECT_NO_THROW(BuildFromSource(Room(code), "g.gsrc"));
  }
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
