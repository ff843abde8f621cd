/*
 * Drives the file built-ins by name through call, num and str, then compares what they return with
 * what is on disk. Two folders run through the tests: save receives what the built-ins write,
 * while game holds shipped files that lookups can reach and that must stay as they were. Error
 * text collects in console.text, which is cleared before many of the failing steps so that a match
 * can come only from the step being checked. Within a test later steps use the files and ids left
 * by earlier ones, so their order matters.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/csv_load.h"
#include "filefn_fixture.h"

namespace {

TEST_F(FileFnTest, BinaryFiles) {
  writeFile(save + "old.bin", "old");
  double id = num("file_bin_open", {"old.bin", 1});
  call("file_bin_close", {id});
  // Opening in mode 1 is enough to empty the file: nothing was written, yet the three old bytes
  // are gone.
  EXPECT_EQ(readFile(save + "old.bin"), "");

  id = num("file_bin_open", {"gap.bin", 1});
  // Seeking past the end is allowed, and the skipped range reads back as zeros: position 10 plus
  // one written byte gives size 11 and position 11.
  call("file_bin_seek", {id, 10});
  // Only the low eight bits are kept: 0x1FF is 511, and 511 & 255 is 255, so the byte 0xFF lands
  // in the file.
  call("file_bin_write_byte", {id, 0x1FF});
  EXPECT_EQ(num("file_bin_size", {id}), 11);
  EXPECT_EQ(num("file_bin_position", {id}), 11);
  console.text.clear();
  EXPECT_EQ(num("file_bin_read_byte", {id}), 0);  // mode 1 does not read
  EXPECT_NE(console.text.find("Error reading byte."), std::string::npos);
  call("file_bin_close", {id});
  EXPECT_EQ(readFile(save + "gap.bin"), std::string(10, '\0') + "\xFF");

  id = num("file_bin_open", {"five.bin", 2});
  for (int b : {1, 2, 3, 4, 5}) call("file_bin_write_byte", {id, b});
  EXPECT_EQ(num("file_bin_size", {id}), 5);
  // A negative seek stops at 0, so the next read returns the first byte, 1.
  call("file_bin_seek", {id, -3});
  EXPECT_EQ(num("file_bin_position", {id}), 0);
  EXPECT_EQ(num("file_bin_read_byte", {id}), 1);
  // The read above left the position at 1. Rewrite has to reset it as well as the size, or the 9
  // written next would follow a zero byte instead of being the whole file.
  call("file_bin_rewrite", {id});
  EXPECT_EQ(num("file_bin_size", {id}), 0);
  call("file_bin_write_byte", {id, 9});
  call("file_bin_close", {id});
  EXPECT_EQ(readFile(save + "five.bin"), "\x09");

  // A read-only open of a game-folder file; reading past the end reports.
  writeFile(game + "shipped.bin", "\x10\x20");
  id = num("file_bin_open", {"shipped.bin", 0});
  EXPECT_EQ(num("file_bin_read_byte", {id}), 16);
  EXPECT_EQ(num("file_bin_read_byte", {id}), 32);
  console.text.clear();
  // Both bytes are used up, so this read returns 0. That is also a legal byte value, which is why
  // only the console text shows that the read failed.
  EXPECT_EQ(num("file_bin_read_byte", {id}), 0);
  EXPECT_NE(console.text.find("Error reading byte."), std::string::npos);
  call("file_bin_write_byte", {id, 1});  // mode 0 ignores writes
  call("file_bin_close", {id});
  // The ignored write must not leave a copy behind in the save area either.
  EXPECT_FALSE(exists(save + "shipped.bin"));

  console.text.clear();
  EXPECT_EQ(num("file_bin_open", {"missing.bin", 0}), -1);
  EXPECT_NE(console.text.find("Error opening binary file missing.bin\n"), std::string::npos);
  // Mode 2 on a game-folder file writes the changed copy into the save area.
  id = num("file_bin_open", {"shipped.bin", 2});
  // Only the byte at index 1 is written. Finding 0x10 before it in the save copy shows that the
  // shipped content was carried over first, and not replaced by an empty file.
  call("file_bin_seek", {id, 1});
  call("file_bin_write_byte", {id, 0x21});
  call("file_bin_close", {id});
  EXPECT_EQ(readFile(save + "shipped.bin"), "\x10\x21");
  EXPECT_EQ(readFile(game + "shipped.bin"), "\x10\x20");
}

// The return values differ between these built-ins: file_exists, file_delete and file_rename give
// 1 for yes or done and 0 otherwise, while file_copy gives 0 for success and -1 for failure.
TEST_F(FileFnTest, ExistsDeleteRenameCopy) {
  writeFile(game + "shipped.txt", "s");
  writeFile(save + "mine.txt", "m");
  EXPECT_EQ(num("file_exists", {"shipped.txt"}), 1);
  EXPECT_EQ(num("file_exists", {"mine.txt"}), 1);
  EXPECT_EQ(num("file_exists", {"none.txt"}), 0);
  EXPECT_EQ(num("file_delete", {"shipped.txt"}), 0);  // the game folder is never changed
  EXPECT_TRUE(exists(game + "shipped.txt"));

  writeFile(save + "other.txt", "o");
  EXPECT_EQ(num("file_rename", {"mine.txt", "other.txt"}), 0);  // no overwrite
  EXPECT_EQ(readFile(save + "other.txt"), "o");
  EXPECT_EQ(num("file_rename", {"mine.txt", "renamed.txt"}), 1);
  EXPECT_EQ(readFile(save + "renamed.txt"), "m");
  // A target that climbs out with ".." is refused and the source stays in place, which the
  // file_delete of renamed.txt further down relies on.
  EXPECT_EQ(num("file_rename", {"renamed.txt", "../out.txt"}), 0);
  // A shipped file can be found by file_exists and read by file_copy, but it cannot be the source
  // of a rename, since that would remove it from the game folder.
  EXPECT_EQ(num("file_rename", {"shipped.txt", "x.txt"}), 0);

  // The folder "copies" does not exist yet, so the copy has to create it. The source is found in
  // the game folder and the result lands in save.
  EXPECT_EQ(num("file_copy", {"shipped.txt", "copies/a.txt"}), 0);
  EXPECT_EQ(readFile(save + "copies/a.txt"), "s");
  // Opening the destination for writing before reading the source would empty this one file and
  // lose the "s".
  EXPECT_EQ(num("file_copy", {"copies/a.txt", "copies/a.txt"}), 0);  // onto itself: content kept
  EXPECT_EQ(readFile(save + "copies/a.txt"), "s");
  console.text.clear();
  EXPECT_EQ(num("file_copy", {"none.txt", "b.txt"}), -1);
  EXPECT_NE(console.text.find("Unable to open source file none.txt\n"), std::string::npos);
  EXPECT_EQ(num("file_copy", {"shipped.txt", "../b.txt"}), -1);
  EXPECT_NE(console.text.find("Unable to open destination file ../b.txt\n"), std::string::npos);
  EXPECT_FALSE(exists(root + "/b.txt"));

  EXPECT_EQ(num("file_delete", {"renamed.txt"}), 1);
  EXPECT_FALSE(exists(save + "renamed.txt"));
  EXPECT_EQ(num("file_delete", {"renamed.txt"}), 0);
}

TEST_F(FileFnTest, Folders) {
  // Both slash styles separate folders, and missing parents are created in the same call, here a,
  // then a/b, then a/b/c.
  EXPECT_EQ(num("directory_create", {"a\\b/c"}), 1);
  EXPECT_TRUE(exists(save + "a/b/c"));
  EXPECT_EQ(num("directory_exists", {"a/b"}), 1);
  std::filesystem::create_directories(game + "levels");
  // The lookup covers the game folder too, as it does for file_exists.
  EXPECT_EQ(num("directory_exists", {"levels"}), 1);
  EXPECT_EQ(num("directory_exists", {"nothing"}), 0);
  EXPECT_EQ(num("directory_create", {"../up"}), 0);
  EXPECT_FALSE(exists(root + "/up"));

  // A link inside the save area pointing out of it: destroying through it
  // (or the link itself) never touches the target.
  writeFile(root + "/outside/keep/precious.txt", "keep");
  // An ASSERT, because without the link the checks below would pass without testing anything.
  ASSERT_EQ(symlink((root + "/outside").c_str(), (save + "link").c_str()), 0);
  // By its text this path lies inside save, but it resolves to a folder outside it, so the call
  // must leave everything alone.
  call("directory_destroy", {"link/keep"});
  EXPECT_EQ(readFile(root + "/outside/keep/precious.txt"), "keep");
  // Here the link is the last part of the path, so its own entry is removed and not followed.
  call("directory_destroy", {"link"});
  EXPECT_FALSE(exists(save + "link"));
  EXPECT_EQ(readFile(root + "/outside/keep/precious.txt"), "keep");
  call("directory_destroy", {"a"});
  EXPECT_FALSE(exists(save + "a"));
  call("directory_destroy", {"levels"});  // resolves into the save area, where it is not
  EXPECT_TRUE(exists(game + "levels"));
  // The save area itself may go, as a whole.
  writeFile(save + "left/over.txt", "x");
  call("directory_destroy", {""});
  EXPECT_FALSE(exists(save));
  EXPECT_TRUE(exists(root + "/data"));
}

// The built-ins keep one search between calls: file_find_first starts it, file_find_next steps
// through it and file_find_close ends it. Matches from save come before those from game.
TEST_F(FileFnTest, FindFirstAndNext) {
  writeFile(save + "slot1.sav", "x");
  writeFile(save + "slot3.sav", "x");
  writeFile(game + "slot2.SAV", "x");
  writeFile(game + "slot1.sav", "x");
  writeFile(game + "readme.txt", "x");
  std::filesystem::create_directories(game + "folder.sav");
  // Save gives slot1.sav and slot3.sav, then game adds slot2.SAV because the pattern ignores case.
  // The slot1.sav in game is dropped as a duplicate, readme.txt does not match, and folder.sav is
  // a folder.
  EXPECT_EQ(str("file_find_first", {"*.sav", 0}), "slot1.sav");
  EXPECT_EQ(str("file_find_next"), "slot3.sav");
  EXPECT_EQ(str("file_find_next"), "slot2.SAV");
  EXPECT_EQ(str("file_find_next"), "<no text>");
  // Asking again after the end stays at the end and does not start over.
  EXPECT_EQ(str("file_find_next"), "<no text>");
  call("file_find_close");
  EXPECT_EQ(str("file_find_next"), "<no text>");
  // With 16 as the second argument folders can match as well, so folder.sav now appears. The
  // search is not read to its end here.
  EXPECT_EQ(str("file_find_first", {"*.sav", 16}), "slot1.sav");
  EXPECT_EQ(str("file_find_next"), "slot3.sav");
  EXPECT_EQ(str("file_find_next"), "folder.sav");
  EXPECT_EQ(str("file_find_first", {"*.none", 0}), "<no text>");
  writeFile(game + "Levels/One.lvl", "x");
  // The folder part also ignores case and accepts a backslash. The result is the bare name in its
  // spelling on disk, without the folder.
  EXPECT_EQ(str("file_find_first", {"levels\\*.LVL", 0}), "One.lvl");
  EXPECT_EQ(num("file_attributes", {"readme.txt"}), 32);
  EXPECT_EQ(num("file_attributes", {"folder.sav"}), 0);  // not a file
}

TEST_F(FileFnTest, FileNames) {
  writeFile(save + "saved.txt", "x");
  // A bare name is looked up on disk, so the answer is the folder where the file was found.
  // filename_path keeps the trailing slash and filename_dir drops it, hence the substr below.
  EXPECT_EQ(str("filename_path", {"saved.txt"}), save);
  EXPECT_EQ(str("filename_dir", {"saved.txt"}), save.substr(0, save.size() - 1));
  EXPECT_EQ(str("filename_dir", {"C:\\a\\b.txt"}), "C:\\a");
  // When the lookup finds nothing the two differ: filename_path returns a string value without
  // text, filename_dir an empty one.
  EXPECT_EQ(str("filename_path", {"nowhere.txt"}), "<no text>");
  EXPECT_EQ(str("filename_dir", {"nowhere.txt"}), "");
  // The name starts after the last separator of either style, so "a/b\c.d" gives "c.d".
  EXPECT_EQ(str("filename_name", {"a/b\\c.d"}), "c.d");
  EXPECT_EQ(str("filename_ext", {"a/b\\c.d"}), ".d");
  EXPECT_EQ(str("filename_drive", {"D:\\x"}), "D:");
  EXPECT_EQ(str("filename_name", {nullptr}), "<no text>");
  // The cut is made at the last dot, so "a.b.c" with ".z" becomes "a.b.z", and a missing dot is
  // added to the new extension. The search for that dot does not stop at a slash: in "dir.d/file"
  // it finds the one in the folder name, and everything after "dir" is replaced.
  const struct {
    const char* path;
    const char* ext;
    const char* result;
  } changes[] = {{"name", "txt", "name.txt"}, {"name", ".txt", "name.txt"}, {"name", "", "name"},
                 {"a.b.c", ".z", "a.b.z"},    {"a.b", "", "a"},           {"dir.d/file", ".x", "dir.x"}};
  for (const auto& c : changes) {
    // All rows share one expectation, so the trace names the path that failed.
    SCOPED_TRACE(c.path);
    EXPECT_EQ(str("filename_change_ext", {c.path, c.ext}), c.result);
  }
  console.text.clear();
  call("filename_dir", {nullptr});
  EXPECT_NE(console.text.find("null string passed to filename_dir"), std::string::npos);
}

TEST_F(FileFnTest, ProgramsParametersAndEnvironment) {
  EXPECT_EQ(num("execute_program", {"/bin/true", "", 1}), 0);
  console.text.clear();
  EXPECT_EQ(num("execute_program", {"qb-missing-program", "", 1}), -1);
  EXPECT_NE(console.text.find("Cannot execute qb-missing-program\n"), std::string::npos);

  // The desktop handler is started without a shell; without one installed
  // the call fails visibly.
  EXPECT_EQ(num("execute_shell", {nullptr, ""}), 0);
  {
    const char* path = std::getenv("PATH");
    // Copied into a string before setenv runs, because the pointer from getenv may no longer be
    // valid after the variable changes.
    std::string saved = path != nullptr ? path : "";
    // An empty search path makes the lookup fail even on a machine that has a desktop handler, so
    // the test gives the same result everywhere and opens nothing.
    setenv("PATH", (root + "/nothing_here").c_str(), 1);
    console.text.clear();
    EXPECT_EQ(num("execute_shell", {"https://example.invalid/", ""}), -1);
    EXPECT_NE(console.text.find("Cannot execute https://example.invalid/\n"), std::string::npos);
    // The checks above are EXPECTs, so this restore is reached even when they fail and later tests
    // get their PATH back.
    setenv("PATH", saved.c_str(), 1);
  }

  // Static storage lets the lambda below read the tokens without a capture.
  static const char* tokens[] = {"runner", "-game", "my game.win"};
  const CommandLineTokens table = {[] { return 3; }, [](int i) { return tokens[i]; }};
  FileFunctions_SetCommandLine(&table);
  EXPECT_EQ(num("parameter_count"), 3);
  EXPECT_EQ(str("parameter_string", {2}), "my game.win");
  // Three tokens make 0 to 2 the valid indexes; 3 and -1 lie just outside and give no text.
  EXPECT_EQ(str("parameter_string", {3}), "<no text>");
  EXPECT_EQ(str("parameter_string", {-1}), "<no text>");
  // Taking the table away also keeps later tests from seeing these tokens.
  FileFunctions_SetCommandLine(nullptr);
  EXPECT_EQ(num("parameter_count"), 0);

  setenv("QB_FILEFN_VALUE", "v", 1);
  EXPECT_EQ(str("environment_get_variable", {"QB_FILEFN_VALUE"}), "v");
  EXPECT_EQ(str("environment_get_variable", {"QB_FILEFN_UNSET"}), "<no text>");
}

// A stand-in grid store for load_csv.
int s_width = -1;
int s_height = -1;
// The sink lambdas have no captures, so they leave what they receive in these variables for the
// test to read.
std::string s_cell11;

TEST_F(FileFnTest, LoadCsv) {
  // The id 4 returned for the new grid is arbitrary; load_csv must hand back that same number. The
  // last callback has nothing to do, as no real grid exists.
  const CsvGridSink sink = {[](int w, int h) {
                              s_width = w;
                              s_height = h;
                              return 4;
                            },
                            [](int, int x, int y, const char* text) {
                              if (x == 1 && y == 1) s_cell11 = text;
                              return true;
                            },
                            [](int) {}};
  CSV_SetGridSink(&sink);
  // Without the C++ escapes the second row is 1,"a,""b""". The quotes keep the comma inside the
  // field and each doubled quote becomes one, giving a,"b". The final newline does not add a third
  // row.
  writeFile(game + "table.csv", "name,value\n1,\"a,\"\"b\"\"\"\n");
  EXPECT_EQ(num("load_csv", {"table.csv"}), 4);
  EXPECT_EQ(s_width, 2);
  EXPECT_EQ(s_height, 2);
  EXPECT_EQ(s_cell11, "a,\"b\"");
  console.text.clear();
  EXPECT_EQ(num("load_csv", {12}), -1);
  EXPECT_NE(console.text.find("load_csv - parameter should be a filename"), std::string::npos);
  CSV_SetGridSink(nullptr);
}

TEST_F(FileFnTest, UnzipStaysInsideTheSaveArea) {
  const std::string archive = save + "pack.zip";
  std::filesystem::create_directories(save);
  // The script is passed to the shell in single quotes, so it may contain only double quotes
  // itself.
  std::string script = "import zipfile\nz = zipfile.ZipFile(\"" + archive +
                       "\", \"w\")\nz.writestr(\"a.txt\", \"alpha\")\nz.writestr(\"sub/b.txt\", \"beta\")\n"
                       "z.writestr(\"../../evil.txt\", \"evil\")\nz.writestr(\"dir/\", \"\")\nz.close()\n";
  ASSERT_EQ(std::system(("python3 -c '" + script + "'").c_str()), 0);
  // The archive has four entries: a.txt, sub/b.txt, ../../evil.txt and dir/. The result is 4
  // although one of them is refused, so it does not count the files written.
  EXPECT_EQ(num("zip_unzip", {"pack.zip", "out"}), 4);
  EXPECT_EQ(readFile(save + "out/a.txt"), "alpha");
  EXPECT_EQ(readFile(save + "out/sub/b.txt"), "beta");
  EXPECT_TRUE(exists(save + "out/dir"));
  // This is where the entry would land if the two steps up from save's "out" folder were followed.
  EXPECT_FALSE(exists(root + "/data/evil.txt"));
  EXPECT_NE(console.text.find("UNZIP: Failed to write compressed file entry :o"), std::string::npos);
  console.text.clear();
  EXPECT_EQ(num("zip_unzip", {"missing.zip", "out"}), 0);
  EXPECT_NE(console.text.find("for decompression"), std::string::npos);
}

}  // namespace
