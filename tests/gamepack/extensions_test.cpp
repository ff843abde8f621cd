/*
 * Extension sections are built into a game file, dumped back to text and built again from that
 * dump. The first test feeds one shared source through that loop, so the dump must be valid source
 * that loses nothing. The second feeds short faulty sources to the builder and matches part of
 * each error text.
 */
#include <gtest/gtest.h>

#include <string>

#include "gamepack/dump.h"
#include "gamepack/source.h"

namespace gamepack {
namespace {

constexpr const char* kExtensionSource = R"([header]
bytecode 16
name "ext"
rooms 0

[extension ext_main]
folder "lib"
file "testext.so" kind 1 init "ext_init" final "ext_final"
function wsum2 0 external "wsum2" args number number
function join2 7 kind 12 returns text args text text
file "other.dll" kind 4
function huge 2147483647 returns 5 args 20 text

[extension ext_other]
class "Other"
file "x.so" final "bye"
)";

TEST(Extensions, DumpPrintsTheSectionsAndRebuildsTheSameFile) {
  const Bytes built = BuildFromSource(kExtensionSource, "ext").data;
  const std::string dump = DumpGameFile(built);
  // Keys left out of the source appear in the dump with their defaults: wsum2 gets kind 11 and
  // returns number, join2's external name repeats its own name, and the second extension prints
  // folder none and kind 1.
  for (const char* line : {"[extension ext_main]\nfolder \"lib\"\nclass none\n",
                           "file \"testext.so\" kind 1 init \"ext_init\" final \"ext_final\"\n",
                           "function \"wsum2\" 0 kind 11 external \"wsum2\" returns number args number number\n",
                           "function \"join2\" 7 kind 12 external \"join2\" returns text args text text\n",
                           "function \"huge\" 2147483647 kind 11 external \"huge\" returns 5 args 20 text\n",
                           "[extension ext_other]\nfolder none\nclass \"Other\"\nfile \"x.so\" kind 1 init none final \"bye\"\n"}) {
    EXPECT_NE(dump.find(line), std::string::npos) << line << "\nnot in\n" << dump;
  }
  // Declared outside the try so the comparison below can use it; a refused dump ends the test with
  // the dump's text shown.
  Bytes again;
  try {
    again = BuildFromSource(dump, "ext.dump").data;
  } catch (const Error& e) {
    FAIL() << e.what() << "\n" << dump;
  }
  EXPECT_EQ(again, built) << dump;
}

TEST(Extensions, SourceErrorsNameTheLine) {
  const struct {
    const char* source;
    const char* error;
  } cases[] = {
      {"[extension]\n", "[extension] needs a name"},
      {"[extension e]\nfunction f 1\n", "'function' needs a 'file' line before it"},
      {"[extension e]\nfile \"a.so\" colour 3\n", "unknown key 'colour' in file"},
      {"[extension e]\nfile \"a.so\"\nfunction f 1 returns\n", "'returns' is missing a value"},
      {"[extension e]\nfile \"a.so\"\nfunction f 1 args number maybe\n", "maybe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    try {
      BuildFromSource(c.source, "bad");
      ADD_FAILURE() << "built";
    } catch (const Error& e) {
      // Only a part is matched, so any prefix before the message does not matter.
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace gamepack
