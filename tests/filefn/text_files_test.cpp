/*
 * Drives the file built-ins by script name through the fixture's helpers and checks returned
 * values, console text and the bytes left in the game folder and the save area. Text and binary
 * opens hand back numeric ids that later calls pass on, each kind numbered separately from 1 to
 * 31, while the legacy file_open calls take no id and work on one current file. Written text
 * reaches the disk at close or at shutdown, so the tests compare file contents after one of those.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/file_reader.h"
#include "data/ds_json.h"
#include "filefn_fixture.h"
#include "vm/error.h"

namespace {

TEST_F(FileFnTest, RegistersTheFamilyInOrder) {
  // Rows count from 0, so load_csv at row 72 is the last of the 73.
  EXPECT_EQ(Function_Count(), 73);
  const struct {
    int row;
    const char* name;
    int argCount;
  } rows[] = {{0, "file_bin_open", 2},  {8, "file_text_open_from_string", 1}, {39, "file_find_first", 2},
              {40, "file_find_next", 0}, {54, "ini_open_from_string", 1},     {71, "zip_unzip", 2},
              {72, "load_csv", 1}};
  for (const auto& r : rows) {
    const char* name = nullptr;
    BuiltinFunction handler = nullptr;
    // None of the expected rows has -5 arguments, so an output left unset fails the comparison.
    int count = -5;
    Function_GetInfo(r.row, &name, &handler, &count);
    EXPECT_STREQ(name, r.name);
    EXPECT_EQ(count, r.argCount) << r.name;
    EXPECT_NE(handler, nullptr) << r.name;
  }
  // A module that installs its handler before registration gets its row.
  static int calls = 0;
  ASSERT_TRUE(FileFunctions_SetHandler("json_encode", [](RValue*, CInstance*, CInstance*, int, RValue*) { ++calls; }));
  EXPECT_FALSE(FileFunctions_SetHandler("file_exists", nullptr));
  // The table is emptied and registered again because the replaced handler is taken up during
  // registration.
  Function_Clear();
  InitFileFunctions();
  call("json_encode", {"x"});
  EXPECT_EQ(calls, 1);
  // The replacement survives Function_Clear, so the real handler is put back before the test
  // leaves.
  FileFunctions_SetHandler("json_encode", F_JsonEncode);
  // The missing module's row raises a fatal run-time error: its exit is
  // recorded rather than taken.
  const ErrorServices savedServices = g_ErrorServices;
  // Static, so that the lambda needs no capture and still converts to a plain function pointer.
  static int exits = 0;
  g_ErrorServices.exitProcess = [](int) { ++exits; };
  call("http_get", {"x"});
  g_ErrorServices = savedServices;
  Error_ClearFatalShown();
  EXPECT_NE(console.text.find("http_get: not available in this runner yet"), std::string::npos) << console.text;
  EXPECT_EQ(exits, 1);
}

TEST_F(FileFnTest, RegistrationInstallsTheSandboxedReader) {
  const FileReader& files = FileReader_Get();
  EXPECT_FALSE(files.writeSaveFile("../outside.bin", "x", 1));
  EXPECT_FALSE(exists(root + "/outside.bin"));
  EXPECT_TRUE(files.writeSaveFile("inside.bin", "x", 1));
  EXPECT_EQ(readFile(save + "inside.bin"), "x");
}

TEST_F(FileFnTest, TextRoundTrip) {
  double id = num("file_text_open_write", {"notes/out.txt"});
  ASSERT_GE(id, 1);
  call("file_text_write_string", {id, "line one"});
  call("file_text_writeln", {id});
  call("file_text_write_real", {id, 0.5});
  call("file_text_write_real", {id, 1e20});
  call("file_text_writeln", {id});
  call("file_text_write_string", {id, "a\nb"});
  EXPECT_FALSE(exists(save + "notes/out.txt"));  // nothing reaches the disk before the close
  call("file_text_close", {id});
  // Each real is followed by a blank, file_text_writeln adds "\r\n", and the bare "\n" inside the
  // last string was widened to "\r\n" as well.
  EXPECT_EQ(readFile(save + "notes/out.txt"), "line one\r\n0.5 1e+20 \r\na\r\nb");

  id = num("file_text_open_read", {"notes/out.txt"});
  ASSERT_GE(id, 1);
  EXPECT_EQ(str("file_text_readln", {id}), "line one\r\n");
  EXPECT_EQ(num("file_text_read_real", {id}), 0.5);
  EXPECT_EQ(num("file_text_read_real", {id}), 1e20);
  EXPECT_EQ(num("file_text_eoln", {id}), 0);  // the blank before the line end
  // Discards the blank and the line end left after 1e+20, so the next read starts at "a".
  call("file_text_readln", {id});
  EXPECT_EQ(str("file_text_read_string", {id}), "a");
  call("file_text_readln", {id});
  // The last line has no line end, so file_text_readln returns it bare and the file is then at its
  // end.
  EXPECT_EQ(str("file_text_readln", {id}), "b");
  EXPECT_EQ(num("file_text_eof", {id}), 1);
  EXPECT_EQ(str("file_text_readln", {id}), "");
  call("file_text_close", {id});
}

TEST_F(FileFnTest, ReadStringStopsBeforeTheLineEnd) {
  writeFile(game + "lines.txt", "abc\r\ndef");
  double id = num("file_text_open_read", {"lines.txt"});
  ASSERT_GE(id, 1);
  EXPECT_EQ(str("file_text_read_string", {id}), "abc");
  EXPECT_EQ(num("file_text_eoln", {id}), 1);
  // file_text_read_string left the position in front of the line end. file_text_readln has to
  // consume it before "def" can be read.
  EXPECT_EQ(str("file_text_readln", {id}), "\r\n");
  EXPECT_EQ(str("file_text_read_string", {id}), "def");
  EXPECT_EQ(num("file_text_eof", {id}), 1);
  EXPECT_EQ(str("file_text_read_string", {id}), "");
  call("file_text_close", {id});

  // Text opened from a string keeps its bare "\n"; the widening seen in written files does not
  // happen here.
  id = num("file_text_open_from_string", {"x\ny"});
  EXPECT_EQ(str("file_text_readln", {id}), "x\n");
  EXPECT_EQ(str("file_text_readln", {id}), "y");
  call("file_text_close", {id});
  EXPECT_EQ(num("file_text_open_from_string", {3}), -1);
  EXPECT_NE(console.text.find("ERROR!!! :: wrong type for filename\n"), std::string::npos);
}

// The ids cover zero, a negative one, values past 31 and valid numbers with nothing open, and each
// call must return 0 and print its message.
TEST_F(FileFnTest, MisuseIsReportedAndChangesNothing) {
  const struct {
    const char* name;
    double id;
    const char* message;
  } cases[] = {
      {"file_text_close", 0, "Trying to close text file that has not been opened."},
      {"file_text_close", 40, "Trying to close text file that has not been opened."},
      {"file_text_readln", 5, "File is not opened for reading."},
      {"file_text_write_string", -1, "File not opened for writing."},
      {"file_bin_close", 3, "Trying to close unopened file."},
      {"file_bin_rewrite", 0, "Trying to rewrite unopened file."},
      {"file_bin_size", 31, "File is not opened."},
      {"file_bin_read_byte", 99, "File is not opened."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so a message from an earlier one cannot satisfy the search.
    console.text.clear();
    TestResult r = call(c.name, {c.id, "x"});
    EXPECT_EQ(r.number, 0);
    EXPECT_NE(console.text.find(c.message), std::string::npos) << console.text;
  }
  console.text.clear();
  call("file_text_close", {7});  // a closed id inside 1..31: nothing
  EXPECT_EQ(console.text, "");
  // An id opened for writing is live but still refused by the read calls.
  double id = num("file_text_open_write", {"w.txt"});
  console.text.clear();
  call("file_text_read_string", {id});
  EXPECT_NE(console.text.find("File is not opened for reading."), std::string::npos);
}

TEST_F(FileFnTest, AtMostThirtyOneFilesOfEachKind) {
  for (int i = 1; i <= 31; ++i) {
    EXPECT_EQ(num("file_text_open_write", {"t" + std::to_string(i)}), i);
    // Both opens return the same i, which shows that text and binary files do not share slots.
    EXPECT_EQ(num("file_bin_open", {"b" + std::to_string(i), 1}), i);
  }
  console.text.clear();
  EXPECT_EQ(num("file_text_open_write", {"t32"}), -1);
  // Text opened from a string takes a slot from the same 31 as text files on disk.
  EXPECT_EQ(num("file_text_open_from_string", {"s"}), -1);
  EXPECT_EQ(num("file_bin_open", {"b32", 1}), -1);
  size_t first = console.text.find("Cannot open another file (maximum exceeded).");
  ASSERT_NE(first, std::string::npos);
  // Searching from first + 1 skips the message already found, so at least two of the three
  // refusals must have printed one.
  EXPECT_NE(console.text.find("Cannot open another file (maximum exceeded).", first + 1), std::string::npos);
  // Closing one frees the lowest id again.
  call("file_text_close", {12});
  EXPECT_EQ(num("file_text_open_write", {"again"}), 12);
  call("file_bin_close", {7});
  EXPECT_EQ(num("file_bin_open", {"again", 1}), 7);
}

TEST_F(FileFnTest, ReadPrefersTheSaveAreaAndAppendCopiesFromTheGameFolder) {
  // The two copies differ in content, so the text read back tells which folder was used.
  writeFile(game + "both.txt", "game");
  writeFile(save + "both.txt", "save");
  double id = num("file_text_open_read", {"both.txt"});
  EXPECT_EQ(str("file_text_read_string", {id}), "save");
  call("file_text_close", {id});

  writeFile(game + "log.txt", "first\r\n");
  id = num("file_text_open_append", {"log.txt"});
  ASSERT_GE(id, 1);
  call("file_text_write_string", {id, "second"});
  call("file_text_close", {id});
  // Append began with the game folder's content in the save area, and the shipped file itself
  // stays as it was.
  EXPECT_EQ(readFile(save + "log.txt"), "first\r\nsecond");
  EXPECT_EQ(readFile(game + "log.txt"), "first\r\n");

  console.text.clear();
  EXPECT_EQ(num("file_text_open_read", {"missing.txt"}), -1);
  EXPECT_NE(console.text.find("ERROR!!! :: Failed to open file: missing.txt\n"), std::string::npos);
}

TEST_F(FileFnTest, RefusedNamesOpenNothing) {
  for (const char* name : {"../escape.txt", "/tmp/qb_escape.txt"}) {
    SCOPED_TRACE(name);
    console.text.clear();
    EXPECT_EQ(num("file_text_open_write", {name}), -1);
    EXPECT_EQ(num("file_text_open_append", {name}), -1);
    EXPECT_EQ(num("file_bin_open", {name, 1}), -1);
    EXPECT_EQ(num("file_bin_open", {name, 2}), -1);
    EXPECT_NE(console.text.find("Error! not allowing save with filename"), std::string::npos);
    // The legacy calls carry on after the refused open, giving a stray file every chance to appear
    // before the checks below the loop.
    call("file_open_write", {name});
    call("file_write_string", {"x"});
    call("file_close");
    call("file_open_append", {name});
    call("file_close");
  }
  EXPECT_FALSE(exists(root + "/escape.txt"));
  EXPECT_FALSE(exists("/tmp/qb_escape.txt"));
}

TEST_F(FileFnTest, LegacyFileRoundTrip) {
  call("file_open_write", {"legacy.txt"});
  call("file_write_string", {"a\nb"});
  call("file_writeln");
  call("file_write_real", {1.5});
  call("file_writeln");
  call("file_write_string", {"last"});
  call("file_close");
  // The legacy real is padded to ten characters with four decimals, so 1.5 becomes four blanks and
  // "1.5000".
  EXPECT_EQ(readFile(save + "legacy.txt"), "a\r\nb\r\n    1.5000\r\nlast");

  call("file_open_read", {"legacy.txt"});
  EXPECT_EQ(str("file_read_string"), "a");
  // Unlike file_text_read_string, file_read_string has consumed the line end after "a", so this
  // returns the second line, with "\r\n" given back as "\n".
  EXPECT_EQ(str("file_readln"), "b\n");
  EXPECT_EQ(num("file_read_real"), 1.5);
  // file_read_real stops before the line end, which is what remains of that line.
  EXPECT_EQ(str("file_readln"), "\n");
  EXPECT_EQ(num("file_eof"), 0);
  EXPECT_EQ(str("file_read_string"), "last");
  EXPECT_EQ(num("file_eof"), 1);
  call("file_close");

  console.text.clear();
  call("file_read_string");
  EXPECT_NE(console.text.find("File not opened for reading."), std::string::npos);
  call("file_open_write", {nullptr});
  EXPECT_NE(console.text.find("Error opening file for writing."), std::string::npos);
  // Reads come from the game folder too; writes go to the save area.
  writeFile(game + "shipped.txt", "shipped");
  call("file_open_read", {"shipped.txt"});
  EXPECT_EQ(str("file_read_string"), "shipped");
  call("file_open_append", {"shipped.txt"});
  call("file_write_string", {"!"});
  call("file_close");
  EXPECT_EQ(readFile(game + "shipped.txt"), "shipped");
  // Legacy append does not copy the game folder's content first, so the save file holds only the
  // new text.
  EXPECT_EQ(readFile(save + "shipped.txt"), "!");
}

TEST_F(FileFnTest, ShutdownWritesBackEverythingStillOpen) {
  double text = num("file_text_open_write", {"open_text.txt"});
  call("file_text_write_string", {text, "kept"});
  double bin = num("file_bin_open", {"open.bin", 1});
  call("file_bin_write_byte", {bin, 65});
  call("file_open_write", {"open_legacy.txt"});
  call("file_write_string", {"legacy"});
  // None of the three files was closed, so their contents can only come from the shutdown; byte 65
  // reads back as "A".
  FileFunctions_Shutdown();
  EXPECT_EQ(readFile(save + "open_text.txt"), "kept");
  EXPECT_EQ(readFile(save + "open.bin"), "A");
  EXPECT_EQ(readFile(save + "open_legacy.txt"), "legacy");
}

}  // namespace
