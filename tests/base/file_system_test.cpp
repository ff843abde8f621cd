/*
 * Exercises the file, path and process helpers against a real folder tree and the process
 * environment. The fixture supplies the root, save and game folders, and the tests build their own
 * files below them before calling the helpers. Returned text goes through take, which also frees
 * it, so comparisons work on std::string copies. The mask search is checked against Python's
 * fnmatch, run through runPython, instead of against a fixed list of names.
 */
#include "base/file_system.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "base/mem_alloc.h"
#include "base/process.h"
#include "sandbox_env.h"

namespace {

using FileSystemTest = SandboxTest;

// Takes over a block that must come from the project's allocator, as it ends in MemFree. A null
// pointer turns into "<null>", so a missing result compares unequal to an empty string.
std::string take(char* text) {
  std::string out = text != nullptr ? text : "<null>";
  MemFree(text);
  return out;
}

// The script is placed between single quotes for the shell, so it must not contain a single quote
// itself; use double quotes for Python strings. The exit status is dropped, so a script that fails
// shows up only as missing output.
std::string runPython(const std::string& script) {
  std::string command = "python3 -c '" + script + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "<no python>";
  std::string out;
  char buffer[512];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

TEST_F(FileSystemTest, MakePathCreatesMissingFolders) {
  EXPECT_TRUE(File_MakePath((root + "/one").c_str()));
  EXPECT_TRUE(Directory_Exists((root + "/one").c_str()));
  // A backslash separates folders just like a slash, and a trailing separator is accepted:
  // "a\b/c/" has to produce three nested folders.
  EXPECT_TRUE(File_MakePath((root + "/a\\b/c/").c_str()));
  EXPECT_TRUE(Directory_Exists((root + "/a/b/c").c_str()));
  EXPECT_TRUE(File_MakePath("/"));
  EXPECT_TRUE(File_MakePath("C:"));
  EXPECT_FALSE(File_MakePath(""));
  EXPECT_FALSE(File_MakePath(nullptr));
  EXPECT_FALSE(File_MakePath("loneName"));  // no parent to climb to
  // A plain file where a folder is needed makes the call fail, and that file must still be there
  // afterwards.
  writeFile(root + "/blocker", "file");
  EXPECT_FALSE(File_MakePath((root + "/blocker/sub").c_str()));
  EXPECT_TRUE(File_Exists((root + "/blocker").c_str()));
  // Only regular files count as existing here: a folder and a device node both give false.
  EXPECT_FALSE(File_Exists((root + "/one").c_str()));
  EXPECT_FALSE(File_Exists("/dev/null"));
}

TEST_F(FileSystemTest, DeleteTreeRemovesLinksNotTheirTargets) {
  const std::string outside = root + "/outside/";
  writeFile(outside + "precious.txt", "keep");
  const std::string tree = save + "tree/";
  writeFile(tree + "a.txt", "a");
  writeFile(tree + "sub/read_only.txt", "ro");
  // Removing an entry needs write permission on its folder, so for an ordinary user the 0555 on
  // "sub" is the real obstacle, more than the 0444 on the file. The delete has to get past both.
  chmod((tree + "sub/read_only.txt").c_str(), 0444);
  chmod((tree + "sub").c_str(), 0555);
  // One link names a folder and the other a file. Following either one during the delete would
  // destroy precious.txt, which the check after the delete would notice.
  ASSERT_EQ(symlink(outside.c_str(), (tree + "link_to_outside").c_str()), 0);
  ASSERT_EQ(symlink((outside + "precious.txt").c_str(), (tree + "sub_link").c_str()), 0);

  EXPECT_TRUE(File_DeleteTreeUtf8((save + "tree").c_str()));
  EXPECT_FALSE(exists(tree));
  EXPECT_EQ(readFile(outside + "precious.txt"), "keep");

  // The folder named is itself a link: only the link goes.
  ASSERT_EQ(symlink(outside.c_str(), (save + "alias").c_str()), 0);
  EXPECT_TRUE(File_DeleteTreeUtf8((save + "alias").c_str()));
  EXPECT_FALSE(exists(save + "alias"));
  EXPECT_EQ(readFile(outside + "precious.txt"), "keep");
  EXPECT_FALSE(File_DeleteTreeUtf8((save + "missing").c_str()));
}

// The extension starts at the last dot of the whole path, even when that dot belongs to a folder:
// "a/b.c/file" gives ".c/file". The folder part leaves out its final separator, so "/top.txt"
// gives an empty folder, and "dir/" gives an empty name.
TEST_F(FileSystemTest, FileNameParts) {
  const struct {
    const char* path;
    const char* dir;
    const char* name;
    const char* ext;
    const char* drive;
  } cases[] = {
      {"C:\\games\\save.dat", "C:\\games", "save.dat", ".dat", "C:"},
      {"a/b.c/file", "a/b.c", "file", ".c/file", ""},
      {"/top.txt", "", "top.txt", ".txt", ""},
      {"plain", "", "plain", "", ""},
      {"dir/", "dir", "", "", ""},
      {"\xC3\xA9t\xC3\xA9/\xC3\xA0.ini", "\xC3\xA9t\xC3\xA9", "\xC3\xA0.ini", ".ini", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(take(Filename_Dir(c.path)), c.dir);
    EXPECT_EQ(take(Filename_Name(c.path)), c.name);
    EXPECT_EQ(take(Filename_Ext(c.path)), c.ext);
    EXPECT_EQ(take(Filename_Drive(c.path)), c.drive);
  }
}

// The text is changed in place and the result counts characters, not bytes: the second string ends
// as 2 + 1 + 3 bytes but returns 3. An escaped "\#" becomes a plain "#". With the layer format on,
// nothing is replaced and the backslash counts too, giving 4.
TEST_F(FileSystemTest, HashNewlines) {
  char old[] = "a#b\\#c";
  EXPECT_EQ(ConvertHashNewlines(old), 5);
  EXPECT_STREQ(old, "a\nb#c");
  char utf8[] = "\xC3\xA9#\xE2\x82\xAC";
  EXPECT_EQ(ConvertHashNewlines(utf8), 3);
  EXPECT_STREQ(utf8, "\xC3\xA9\n\xE2\x82\xAC");
  Text_SetLayerFormat(true);
  char kept[] = "\xC3\xA9#\\#";
  EXPECT_EQ(ConvertHashNewlines(kept), 4);
  EXPECT_STREQ(kept, "\xC3\xA9#\\#");
  // The format setting outlives the call, so it is switched back before later code converts text.
  Text_SetLayerFormat(false);
  EXPECT_EQ(ConvertHashNewlines(nullptr), 0);
}

// TMPDIR wins over TEMP, and TEMP over TMP. An empty variable counts as unset, as the third row
// shows by falling through to "/t3", and "/tmp" is the last resort.
TEST_F(FileSystemTest, TemporaryFolderFromTheEnvironment) {
  const struct {
    const char* tmpdir;
    const char* temp;
    const char* tmp;
    const char* folder;
  } cases[] = {
      {"/t1", "/t2", "/t3", "/t1"},
      {nullptr, "/t2", "/t3", "/t2"},
      {"", nullptr, "/t3", "/t3"},
      {nullptr, nullptr, nullptr, "/tmp"},
  };
  auto put = [](const char* name, const char* value) {
    if (value == nullptr) {
      unsetenv(name);
    } else {
      setenv(name, value, 1);
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    put("TMPDIR", c.tmpdir);
    put("TEMP", c.temp);
    put("TMP", c.tmp);
    // Has to run after the variables are set, because the folder read back below must reflect this
    // row and not the previous one.
    TempDirectory_Init();
    EXPECT_STREQ(TempDirectory_Get(), c.folder);
  }
  unsetenv("TEMP");
  unsetenv("TMP");
  setenv("TMPDIR", "/tmp", 1);
  EXPECT_EQ(take(Environment_GetVariable("TMPDIR")), "/tmp");
  EXPECT_EQ(take(Environment_GetVariable("QB_SURELY_UNSET_VARIABLE")), "<null>");
}

// The values add up: a file gives 32, a leading dot adds 2 (34) and a missing write permission
// adds 1 (33). A folder gives 16, and 0 means there is nothing at that path.
TEST_F(FileSystemTest, AttributesOfFilesAndFolders) {
  writeFile(game + "plain.txt", "x");
  writeFile(game + ".hidden", "x");
  writeFile(game + "locked.txt", "x");
  chmod((game + "locked.txt").c_str(), 0444);
  EXPECT_EQ(File_GetAttributes((game + "plain.txt").c_str(), false), 32u);
  EXPECT_EQ(File_GetAttributes((game + ".hidden").c_str(), false), 34u);
  EXPECT_EQ(File_GetAttributes((game + "locked.txt").c_str(), false), 33u);
  EXPECT_EQ(File_GetAttributes(root.c_str(), false), 16u);
  EXPECT_EQ(File_GetAttributes((game + "none").c_str(), false), 0u);
}

TEST_F(FileSystemTest, FindMatchesLikePythonFnmatchIgnoringCase) {
  const char* names[] = {"alpha.txt", "Beta.TXT", "gamma.dat", "abc1", "aXc.txt", "noext", ".dot.txt", "b.txt.bak"};
  for (const char* n : names) writeFile(game + "find/" + n, "x");
  // A folder whose name fits "*.txt" makes the two attribute values give different results.
  std::filesystem::create_directories(game + "find/folder.txt");
  const char* masks[] = {"*", "*.txt", "a?c*", "B*", "*.TXT", "[ab]*", "*.bak"};
  for (const char* mask : masks) {
    for (uint32_t attributes : {0u, 16u}) {
      SCOPED_TRACE(testing::Message() << mask << " attributes " << attributes);
      FileFindList list = {0, 0, 0, nullptr, false};
      FileFind_Collect(&list, (game + "find/" + mask).c_str(), "", attributes);
      std::set<std::string> ours;
      // The names are copied before the list is cleared. Clearing leaves the names array itself to
      // the caller, hence the separate MemFree.
      for (int i = 0; i < list.count; ++i) ours.insert(list.names[i]);
      FileFindList_Clear(&list);
      MemFree(list.names);
      std::string script = "import fnmatch, os\nd = \"" + game + "find\"\nfor n in sorted(os.listdir(d)):\n" +
                           "  if fnmatch.fnmatchcase(n.lower(), \"" + mask + "\".lower()) and (" +
                           std::to_string(attributes) + " == 16 or not os.path.isdir(os.path.join(d, n))): print(n)\n";
      std::string expected = runPython(script);
      std::string got;
      for (const std::string& n : ours) got += n + "\n";
      std::set<std::string> theirs;
      size_t start = 0;
      // Only text closed by a line break becomes a name, so "<no python>" yields an empty set and
      // the comparison fails with that text in its message.
      for (size_t i = 0; i < expected.size(); ++i) {
        if (expected[i] == '\n') {
          theirs.insert(expected.substr(start, i - start));
          start = i + 1;
        }
      }
      EXPECT_EQ(ours, theirs) << "python printed:\n" << expected;
    }
  }
  // "*.*" matches names without a dot too, and a folder needs attribute 16.
  FileFindList list = {0, 0, 0, nullptr, false};
  FileFind_Collect(&list, (game + "find/*.*").c_str(), (game + "find/*.*").c_str(), 0);
  EXPECT_EQ(list.count, 8);  // every file once, though both masks name them
  // The order ignores case: by plain byte values "Beta.TXT" would come before "abc1".
  EXPECT_STREQ(list.names[0], ".dot.txt");
  EXPECT_STREQ(list.names[1], "abc1");
  FileFindList_Clear(&list);
  MemFree(list.names);
}

TEST_F(FileSystemTest, ExecuteProgramsWithoutAShell) {
  EXPECT_TRUE(Process_Execute("/bin/true", nullptr, nullptr, true));
  EXPECT_TRUE(Process_Execute("true", "", nullptr, false));
  EXPECT_FALSE(Process_Execute("qb-no-such-program", nullptr, nullptr, true));
  EXPECT_FALSE(Process_Execute(nullptr, nullptr, nullptr, true));
  // Quotes group, blanks separate; a shell would have expanded "$HOME" and ";".
  EXPECT_TRUE(Process_Execute("touch", "\"a b\" c ; $HOME", game.c_str(), true));
  // The names given to touch are relative, so finding the files here also shows that the third
  // argument is the working folder.
  EXPECT_TRUE(exists(game + "a b"));
  EXPECT_TRUE(exists(game + "c"));
  EXPECT_TRUE(exists(game + ";"));
  EXPECT_TRUE(exists(game + "$HOME"));
}

}  // namespace
