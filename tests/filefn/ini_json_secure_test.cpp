/*
 * Checks the INI, JSON and secure map built-ins, partly against python3 programs that read and
 * write the same formats independently. Maps, lists and buffers are passed between calls as
 * numeric ids, so the result of one num call feeds the next. The fixture extends the function
 * table filled by FileFnTest and points the machine id at a file inside the sandbox, which lets a
 * test change the machine's identity halfway through.
 */
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cstdio>
#include <string>

#include "base/machine_id.h"
#include "data/buffer_table.h"
#include "data/ds_builtins.h"
#include "data/ds_ids.h"
#include "data/ds_json.h"
#include "filefn_fixture.h"

namespace {

// Runs a python3 program and returns what it printed.
std::string python(const std::string& program) {
  // The program stands in single quotes, so it must not contain any. Error output is merged in, so
  // a Python traceback shows up in the compared text.
  std::string command = "python3 -c '" + program + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char chunk[512];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
  pclose(pipe);
  return out;
}

class IniJsonTest : public FileFnTest {
 protected:
  void SetUp() override {
    FileFnTest::SetUp();
    // Must follow FileFnTest::SetUp, which clears the function table and would wipe out these
    // registrations.
    Ds_RegisterBuiltins();
    Buffer_RegisterBuiltins();
    writeFile(root + "/machine-id", "0123456789abcdef0123456789abcdef\n");
    MachineId_SetSourcePath((root + "/machine-id").c_str());
  }
  void TearDown() override {
    MachineId_SetSourcePath(nullptr);
    // Runs before FileFnTest::TearDown clears the table, since call could no longer find ini_close
    // after that.
    call("ini_close");
    Ds_FreeAll();
    FileFnTest::TearDown();
  }
};

TEST_F(IniJsonTest, IniBuiltinsOverATextAndWithoutAnOpenFile) {
  // Without an open INI the default comes back, together with a console message.
  EXPECT_EQ(num("ini_read_real", {"a", "k", 7.5}), 7.5);
  EXPECT_NE(console.text.find("Trying to read from undefined INI file"), std::string::npos);
  call("ini_key_delete", {"a", "k"});
  EXPECT_NE(console.text.find("Trying to change undefined INI file"), std::string::npos);
  EXPECT_FALSE(call("ini_close").hasText);

  call("ini_open_from_string", {"[game]\nspeed = 2.25\nplayer name = Ann Lee\n"});
  EXPECT_EQ(num("ini_read_real", {"game", "speed", 0}), 2.25);
  EXPECT_EQ(str("ini_read_string", {"game", "player name", ""}), "Ann Lee");
  // A numeric default is returned as text when a string is read.
  EXPECT_EQ(str("ini_read_string", {"game", "missing", 3}), "3");
  EXPECT_EQ(str("ini_read_string", {"Game", "speed", "none"}), "none");  // exact case
  // The default 4 is only for a missing key. This key exists, so its unreadable text gives 0.
  EXPECT_EQ(num("ini_read_real", {"game", "player name", 4}), 0);         // not a number
  call("ini_write_real", {"game", "volume", 1.5});
  EXPECT_EQ(str("ini_read_string", {"game", "volume", ""}), "1.500000");
  EXPECT_EQ(num("ini_key_exists", {"game", "speed"}), 1);
  EXPECT_EQ(num("ini_section_exists", {"nothing"}), 0);
  call("ini_key_delete", {"game", "speed"});
  EXPECT_EQ(num("ini_key_exists", {"game", "speed"}), 0);
  std::string text = str("ini_close");
  EXPECT_NE(text.find("volume"), std::string::npos) << text;
  EXPECT_EQ(text.find("speed"), std::string::npos) << text;
  EXPECT_FALSE(exists(save + "game"));
}

TEST_F(IniJsonTest, IniFilesAgreeWithPythonConfigparser) {
  call("ini_open", {"opts.ini"});
  call("ini_write_string", {"video", "mode", "full screen"});
  call("ini_write_real", {"video", "scale", 2});
  // This write acts as a command: the file has to be on disk right after it, while the INI is
  // still open.
  call("ini_write_string", {"SYSTEM_COMMAND", "INI_FILE_FLUSH", "NOW"});
  ASSERT_TRUE(exists(save + "opts.ini"));
  call("ini_write_string", {"audio", "on", "yes"});
  call("ini_open", {"other.ini"});  // writes opts.ini back
  // Setting optionxform to str stops configparser from lowercasing keys. Stripping chr(34), the
  // double quote, makes the check hold whether or not values are written in quotes.
  std::string read = python(
      "import configparser\n"
      "c = configparser.ConfigParser(interpolation=None)\n"
      "c.optionxform = str\n"
      "c.read(\"" + save + "opts.ini\")\n"
      "v = lambda s, k: c[s][k].strip(chr(34))\n"
      "print(v(\"video\", \"mode\"), v(\"video\", \"scale\"), v(\"audio\", \"on\"), sep=\"|\")\n");
  EXPECT_EQ(read, "full screen|2.000000|yes\n");

  python("import configparser\n"
         "c = configparser.ConfigParser(interpolation=None)\n"
         "c.optionxform = str\n"
         "c[\"main\"] = {\"Best Score\": \"120.5\", \"name\": \"a=b\"}\n"
         "c.write(open(\"" + save + "py.ini\", \"w\"))\n");
  // This file has a space inside a key and a second equals sign inside a value; only the first one
  // may split "name = a=b".
  call("ini_open", {"py.ini"});
  EXPECT_EQ(num("ini_read_real", {"main", "Best Score", 0}), 120.5);
  EXPECT_EQ(str("ini_read_string", {"main", "name", ""}), "a=b");
}

TEST_F(IniJsonTest, JsonEncodeUsesTheSpacedLayout) {
  double m = num("ds_map_create");
  call("ds_map_add", {m, "a", 1});
  EXPECT_EQ(str("json_encode", {m}), "{ \"a\": 1.000000 }");
  double inner = num("ds_map_create");
  EXPECT_EQ(str("json_encode", {inner}), "{ }");
  double list = num("ds_list_create");
  call("ds_list_add", {list, 2.5});
  call("ds_list_add", {list, "x/y\t\"q\"\x01"});
  // Adding through ds_map_add_list marks the id as a list, so the encoder prints its contents and
  // not a plain number.
  call("ds_map_add_list", {inner, "l", list});
  double outer = num("ds_map_create");
  call("ds_map_add_map", {outer, "in", inner});
  EXPECT_EQ(str("json_encode", {outer}), "{ \"in\": { \"l\": [ 2.500000, \"x\\/y\\t\\\"q\\\"\\u0001\" ] } }");
  double keyed = num("ds_map_create");
  // A numeric key loses its fraction: 3.7 becomes "3", where rounding would give "4".
  call("ds_map_add", {keyed, 3.7, "v"});
  EXPECT_EQ(str("json_encode", {keyed}), "{ \"3\": \"v\" }");
  // Ids that name no map give no text at all, which differs from the "{ }" of an empty map.
  EXPECT_FALSE(call("json_encode", {-1}).hasText);
  EXPECT_FALSE(call("json_encode", {999}).hasText);

  // A destroyed nested list prints null.
  double gone = num("ds_map_create");
  double l2 = num("ds_list_create");
  call("ds_map_add_list", {gone, "l", l2});
  call("ds_list_destroy", {l2});
  EXPECT_EQ(str("json_encode", {gone}), "{ \"l\": null }");
}

TEST_F(IniJsonTest, JsonEncodeStopsAtAMapThatHoldsItself) {
  double a = num("ds_map_create");
  double b = num("ds_map_create");
  call("ds_map_add_map", {a, "b", b});
  call("ds_map_add_map", {b, "a", a});
  // Encoding goes from a into b and meets a again while a is still being written. It prints null
  // there, where following the id would never end.
  EXPECT_EQ(str("json_encode", {a}), "{ \"b\": { \"a\": null } }");
  // 64-bit integers keep every bit.
  RValue big;
  big.kind = VALUE_INT64;
  big.flags = 0;
  // This is 2 to the power 53 plus 1, the first whole number a double cannot hold. A detour
  // through double would print a final 2.
  big.v64 = 9007199254740993LL;
  json_object* j = Json_FromValue(&big);
  EXPECT_STREQ(json_object_to_json_string(j), "9007199254740993");
  // The printed text belongs to j, so the object is released only after the comparison.
  json_object_put(j);
}

TEST_F(IniJsonTest, JsonDecodeOfPythonDocumentsAndWrapping) {
  std::string doc = python(
      "import json\n"
      "print(json.dumps({\"n\": 3, \"s\": \"h\\u00e9/\", \"t\": True, \"z\": None, "
      "\"o\": {\"k\": [1, None, [2]]}}))");
  double m = num("json_decode", {doc});
  ASSERT_GE(m, 0) << doc;
  EXPECT_EQ(num("ds_map_find_value", {m, "n"}), 3);
  EXPECT_EQ(str("ds_map_find_value", {m, "s"}), "h\xc3\xa9/");
  EXPECT_EQ(num("ds_map_find_value", {m, "t"}), 1);
  // A null member is left out of the map, but a null list item keeps its place as 0, so the list
  // below still has three items.
  EXPECT_EQ(num("ds_map_exists", {m, "z"}), 0);
  double o = num("ds_map_find_value", {m, "o"});
  double k = num("ds_map_find_value", {o, "k"});
  EXPECT_EQ(num("ds_list_size", {k}), 3);
  EXPECT_EQ(num("ds_list_find_value", {k, 1}), 0);
  double nested = num("ds_list_find_value", {k, 2});
  EXPECT_EQ(num("ds_list_find_value", {nested, 0}), 2);
  EXPECT_LT(o, m);  // nested structures take their ids first
  // The nested marks survive: encoding gives the document back.
  std::string again = str("json_encode", {o});
  EXPECT_EQ(again, "{ \"k\": [ 1.000000, 0.000000, [ 2.000000 ] ] }");

  const struct {
    const char* text;
    const char* value;
  } wrapped[] = {{"hello", "hello"}, {"", ""}, {"  {bad", "  {bad"}};
  // Text like this is kept whole under the key "default", including the leading spaces of "
  // {bad".
  for (const auto& w : wrapped) {
    double id = num("json_decode", {w.text});
    ASSERT_GE(id, 0) << w.text;
    EXPECT_EQ(str("ds_map_find_value", {id, "default"}), w.value);
  }
  // A number is turned into text with two decimals before it is wrapped.
  EXPECT_EQ(str("ds_map_find_value", {num("json_decode", {5}), "default"}), "5.00");
  double arr = num("ds_map_find_value", {num("json_decode", {"[1, 2]"}), "default"});
  EXPECT_EQ(num("ds_list_size", {arr}), 2);
  EXPECT_EQ(num("ds_list_find_value", {arr, 1}), 2);
  // With the brace as the very first character a broken document is refused, not wrapped as "
  // {bad" was.
  EXPECT_EQ(num("json_decode", {"{\"a\":}"}), -1);
}

TEST_F(IniJsonTest, SecureMapFilesRoundTripOnThisMachineOnly) {
  double m = num("ds_map_create");
  call("ds_map_add", {m, "score", 42});
  double list = num("ds_list_create");
  call("ds_list_add", {list, "sword"});
  call("ds_map_add_list", {m, "items", list});
  num("ds_map_secure_save", {m, "save.dat"});
  // The file is 80 lowercase hex digits followed by base64. The decoded text ends in a zero byte,
  // which t[:-1] removes before the JSON is parsed.
  std::string check = python(
      "import base64, json, re\n"
      "d = open(\"" + save + "save.dat\", \"rb\").read()\n"
      "h, b = d[:80], d[80:]\n"
      "t = base64.b64decode(b, validate=True)\n"
      "print(bool(re.fullmatch(b\"[0-9a-f]{80}\", h)), t.endswith(b\"\\0\"), json.loads(t[:-1]))\n");
  EXPECT_EQ(check, "True True {'score': 42.0, 'items': ['sword']}\n") << check;

  double back = num("ds_map_secure_load", {"save.dat"});
  ASSERT_GE(back, 0);
  EXPECT_NE(back, m);
  EXPECT_EQ(num("ds_map_find_value", {back, "score"}), 42);
  EXPECT_EQ(str("ds_list_find_value", {num("ds_map_find_value", {back, "items"}), 0}), "sword");

  std::string bytes = readFile(save + "save.dat");
  // Swaps the first header digit for another valid hex digit, so the layout stays correct and only
  // a comparison of the header can refuse the file.
  bytes[0] = bytes[0] == 'a' ? 'b' : 'a';
  writeFile(save + "changed.dat", bytes);
  EXPECT_EQ(num("ds_map_secure_load", {"changed.dat"}), -1);
  // The file that loaded a moment ago is untouched; only the machine id has changed, and that
  // alone must make it fail.
  writeFile(root + "/machine-id", "another machine\n");
  EXPECT_EQ(num("ds_map_secure_load", {"save.dat"}), -1);
  EXPECT_EQ(num("ds_map_secure_load", {"missing.dat"}), -1);

  // No map has this id, yet the save still produces a file that loads as an empty map.
  num("ds_map_secure_save", {12345, "empty.dat"});
  double empty = num("ds_map_secure_load", {"empty.dat"});
  ASSERT_GE(empty, 0);
  EXPECT_EQ(num("ds_map_size", {empty}), 0);
}

TEST_F(IniJsonTest, SecureMapBuffersReadOnlyWhatFollowsThePosition) {
  double m = num("ds_map_create");
  call("ds_map_add", {m, "k", "v"});
  // Sixteen bytes cannot hold even the 80-byte header, so the save works only if the buffer grows.
  double buffer = num("buffer_create", {16, 1, 1});  // grow
  call("buffer_seek", {buffer, 0, 4});
  EXPECT_EQ(num("ds_map_secure_save_buffer", {m, buffer}), 0);
  // Saving moved the position on, so it goes back to 4, where the data starts. Loading from 0
  // would take four unrelated bytes as part of the header.
  call("buffer_seek", {buffer, 0, 4});
  double back = num("ds_map_secure_load_buffer", {buffer});
  ASSERT_GE(back, 0);
  EXPECT_EQ(str("ds_map_find_value", {back, "k"}), "v");
  // Fewer than 80 bytes after the position cannot hold a header.
  double small = num("buffer_create", {100, 0, 1});
  // The buffer has 100 bytes, but only 100 - 40 = 60 follow the position. A check against the
  // total size would wrongly let this through.
  call("buffer_seek", {small, 0, 40});
  EXPECT_EQ(num("ds_map_secure_load_buffer", {small}), -1);
  EXPECT_EQ(num("ds_map_secure_load_buffer", {999}), -1);
}

}  // namespace
