/*
 * Exercises the rules that turn a name given by a game into a real path, for reading from the game
 * folder and for writing to the save area. Names are first resolved without touching files, then
 * the same rules are tried through whole-file reads, writes and deletes, and finally through the
 * INI reader. The save folder, the allow lists and the installed file reader are shared state that
 * calls change for those after them, so the order of steps within a test matters. Messages go to a
 * captured console, which is cleared before each step whose output is checked.
 */
#include "base/file_sandbox.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/mem_alloc.h"
#include "sandbox_env.h"

namespace {

using FileSandboxTest = SandboxTest;

// Runs each name through both resolvers, the reading one first, so that the empty console in
// between shows that a refused read is silent and only a refused write prints.
TEST_F(FileSandboxTest, ResolvesNamesOntoTheRoots) {
  const std::string refused = "";
  struct Case {
    std::string name;
    std::string bundle;
    std::string saved;
    std::string printed;
  };
  // Relative names start from the game folder even for writes: "../x" is reported as lying
  // directly under root, not under the data folder. A path inside the game folder is moved to the
  // same place in the save area, while a path already in the save area can be written but not read
  // as a game file.
  const Case cases[] = {
      {"file.txt", game + "file.txt", save + "file.txt", ""},
      {"sub\\deeper/a.txt", game + "sub/deeper/a.txt", save + "sub/deeper/a.txt", ""},
      {"./a/../b.txt", game + "b.txt", save + "b.txt", ""},
      {game + "abs.txt", game + "abs.txt", save + "abs.txt", ""},
      {save + "inside.sav", refused, save + "inside.sav", ""},
      {"../x", refused, refused, "Error! not allowing save with filename '" + root + "/x'."},
      {"/etc/passwd", refused, refused, "Error! not allowing save with filename '/etc/passwd'."},
      // Climbing out of the save area lexically lands outside it.
      {save + "../Other/x", refused, refused, "Error! not allowing save with filename '" + root + "/data/Other/x'."},
      // A sibling whose name merely starts with the save area's is outside.
      {root + "/data/TestGame2/x", refused, refused,
       "Error! not allowing save with filename '" + root + "/data/TestGame2/x'."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console.text.clear();
    EXPECT_EQ(LoadSave_ResolveBundlePath(c.name.c_str()), c.bundle);
    EXPECT_EQ(console.text, "");
    EXPECT_EQ(LoadSave_ResolveSavePath(c.name.c_str()), c.saved);
    EXPECT_EQ(console.text, c.printed);
  }
  EXPECT_EQ(LoadSave_ResolveBundlePath(nullptr), "");
  EXPECT_EQ(LoadSave_ResolveSavePath(nullptr), "");
}

TEST_F(FileSandboxTest, OverLongPathsResolveToNothing) {
  std::string longName(1100, 'n');
  EXPECT_EQ(LoadSave_ResolveBundlePath(longName.c_str()), "");
  EXPECT_EQ(LoadSave_ResolveSavePath(longName.c_str()), "");
  EXPECT_FALSE(LoadSave_WriteSaveFile(longName.c_str(), "x", 1));
  // Just inside the limit still resolves.
  std::string fits(LOADSAVE_MAX_PATH - save.size(), 'f');
  // The limit counts the whole resolved path, prefix included, and a path of exactly
  // LOADSAVE_MAX_PATH characters is still accepted.
  EXPECT_EQ(LoadSave_ResolveSavePath(fits.c_str()), save + fits);
}

// An entry added with true is a folder that covers itself and everything beneath it; one added
// with false is a single file, matched without regard to letter case, accented letters included. A
// match must end at a component boundary, so "/x/tmp" does not cover "/x/tmp2/a".
TEST_F(FileSandboxTest, AllowListsMatchWholeComponents) {
  const std::string picked = root + "/elsewhere/";
  LoadSave_AllowListAdd(&SaveAllowList, (root + "/x/tmp").c_str(), true);
  LoadSave_AllowListAdd(&SaveAllowList, (picked + "Picked.SAV").c_str(), false);
  LoadSave_AllowListAdd(&OpenAllowList, (picked + "Chosen.txt").c_str(), false);
  LoadSave_AllowListAdd(&SaveAllowList, (picked + "\xC3\x84rger.sav").c_str(), false);  // "Ärger.sav"
  struct Case {
    std::string path;
    bool allowed;
  };
  const Case cases[] = {
      {root + "/x/tmp", true},         {root + "/x/tmp/a/b", true},     {root + "/x/tmp2/a", false},
      {root + "/x/tm", false},         {picked + "picked.sav", true},   {picked + "PICKED.SAV", true},
      {picked + "Picked.SAV2", false}, {picked + "Picked.SAV/x", false},
      {picked + "\xC3\xA4RGER.SAV", true},  // "äRGER.SAV"
      {picked + "\xC3\xA5rger.sav", false},  // "årger.sav": another letter
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(LoadSave_IsAllowed(SaveAllowList, c.path.c_str()), c.allowed);
  }
  // This query answers for folder entries only: a file listed by itself is not found here,
  // although LoadSave_IsAllowed accepts it.
  EXPECT_TRUE(LoadSave_IsAllowListed(SaveAllowList, (root + "/x/tmp/q").c_str()));
  EXPECT_FALSE(LoadSave_IsAllowListed(SaveAllowList, (picked + "Picked.SAV").c_str()));

  // Picked elsewhere: used unchanged, silently.
  console.text.clear();
  EXPECT_EQ(LoadSave_ResolveSavePath((root + "/x/tmp/out.bin").c_str()), root + "/x/tmp/out.bin");
  EXPECT_EQ(LoadSave_ResolveSavePath((root + "/x/tmp2/out.bin").c_str()), "");
  EXPECT_EQ(console.text, "Error! not allowing save with filename '" + root + "/x/tmp2/out.bin'.");
  // The open list serves reads only.
  EXPECT_EQ(LoadSave_ResolveBundlePath((picked + "chosen.TXT").c_str()), picked + "chosen.TXT");
  EXPECT_EQ(LoadSave_ResolveBundlePath((picked + "Picked.SAV").c_str()), "");

  // Picked inside the game folder: redirected into the save area, with a warning.
  LoadSave_AllowListAdd(&SaveAllowList, (game + "level.dat").c_str(), false);
  console.text.clear();
  // An unlisted path in the game folder is redirected as well, but silently; being on the save
  // list is what adds the warning.
  EXPECT_EQ(LoadSave_ResolveSavePath((game + "level.dat").c_str()), save + "level.dat");
  EXPECT_EQ(console.text, "Warning! Save location - redirected to: '" + save + "level.dat'\n");
}

TEST_F(FileSandboxTest, SaveAreaFollowsXdgFoldersAndSanitisedName) {
  EXPECT_EQ(GetSavePrefix(), save);
  LoadSave_SetSaveInConfigFolder(true);
  console.text.clear();
  // The folder is worked out on first use, not when the setting changes: the console was cleared
  // after the setter, yet the message appears here.
  EXPECT_EQ(GetSavePrefix(), root + "/config/TestGame/");
  EXPECT_EQ(console.text, "SavePrePend = " + root + "/config/TestGame/\n");
  LoadSave_SetSaveInConfigFolder(false);
  unsetenv("XDG_DATA_HOME");
  // The prefix is cached, so a changed environment variable takes effect only after this reset.
  LoadSave_ResetSavePrefix();
  EXPECT_EQ(GetSavePrefix(), root + "/home/.local/share/TestGame/");
  // The XDG rules require an absolute path, so a relative one is ignored and the folder under the
  // home directory is used.
  setenv("XDG_DATA_HOME", "relative/ignored", 1);
  LoadSave_ResetSavePrefix();
  EXPECT_EQ(GetSavePrefix(), root + "/home/.local/share/TestGame/");
  setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);

  // Slashes and backslashes become underscores, so the name stays one folder and cannot climb:
  // "../a\b/c" gives ".._a_b_c". No reset is needed here, because setting the name drops the
  // cached prefix itself.
  LoadSave_SetProjectName("../a\\b/c");
  EXPECT_EQ(GetSavePrefix(), root + "/data/.._a_b_c/");
  // These names hold no separator to replace, yet as folders they would mean the data folder
  // itself or its parent, so they leave the game without a save area.
  for (const char* bad : {"..", ".", ""}) {
    SCOPED_TRACE(bad);
    LoadSave_SetProjectName(bad);
    EXPECT_EQ(GetSavePrefix(), "");
    // Without a save area nothing is writable.
    EXPECT_EQ(LoadSave_ResolveSavePath("plain.txt"), "");
    EXPECT_FALSE(LoadSave_WriteSaveFile("plain.txt", "x", 1));
  }
  // A refused write must not fall back to the game folder or the bare data folder.
  EXPECT_FALSE(exists(game + "plain.txt"));
  EXPECT_FALSE(exists(root + "/data/plain.txt"));
}

// A folder chosen explicitly outranks the project name, the config folder setting and a reset,
// until it is cleared with null.
TEST_F(FileSandboxTest, SetSavePrefixOutlivesProjectNameUntilCleared) {
  const std::string folder = root + "/chosen/saves";
  console.text.clear();
  LoadSave_SetSavePrefix((folder + "/./").c_str());
  // The chosen folder is normalised and announced at once, unlike a derived one, which is
  // announced on first use.
  EXPECT_EQ(console.text, "SavePrePend = " + folder + "/\n");
  // The next game's start names its project and drops cached prefixes.
  LoadSave_SetProjectName("Launched");
  LoadSave_SetSaveInConfigFolder(true);
  LoadSave_ResetSavePrefix();
  EXPECT_EQ(GetSavePrefix(), folder + "/");
  EXPECT_EQ(LoadSave_ResolveSavePath("slot.sav"), folder + "/slot.sav");
  // Nothing has created this folder yet, so the write has to make the missing directories itself.
  EXPECT_TRUE(LoadSave_WriteSaveFile("slot.sav", "s", 1));
  EXPECT_TRUE(exists(folder + "/slot.sav"));
  LoadSave_SetSaveInConfigFolder(false);
  LoadSave_SetSavePrefix(nullptr);
  // Clearing returns to the project name set in the meantime, not to the one in force when the
  // folder was chosen.
  EXPECT_EQ(GetSavePrefix(), root + "/data/Launched/");
  LoadSave_SetProjectName("TestGame");
  EXPECT_EQ(GetSavePrefix(), save);
}

TEST_F(FileSandboxTest, WorkingDirectoryAndParentSaveArea) {
  // The runner started from another folder, naming the game by a path.
  std::filesystem::create_directories(root + "/launch");
  // The process now sits in a different folder from the game, so "b.txt" resolves correctly only
  // if relative names start from the directory set below, not from the process's own.
  ASSERT_EQ(chdir((root + "/launch").c_str()), 0);
  LoadSave_SetWorkingDirectory((game).c_str());
  EXPECT_EQ(LoadSave_ResolveBundlePath((game + "a.txt").c_str()), game + "a.txt");
  EXPECT_EQ(LoadSave_ResolveBundlePath("b.txt"), game + "b.txt");
  EXPECT_EQ(LoadSave_ResolveSavePath((game + "sub/c.txt").c_str()), save + "sub/c.txt");

  const std::string parent = root + "/data/Launcher/";
  LoadSave_SetParentSavePrefix(parent.c_str());
  console.text.clear();
  // While a parent prefix is set, paths beneath it can be written unchanged and without a message.
  EXPECT_EQ(LoadSave_ResolveSavePath((parent + "shared.ini").c_str()), parent + "shared.ini");
  EXPECT_EQ(console.text, "");
  LoadSave_AllowListAdd(&SaveAllowList, (parent + "shared.ini").c_str(), false);
  EXPECT_EQ(LoadSave_ResolveSavePath((parent + "shared.ini").c_str()), parent + "shared.ini");
  // Listing the same file leaves its resolved path as it was and adds this warning.
  EXPECT_EQ(console.text, "Warning! Save location - redirected to  parent app working dir: '" + save + "'\n");
  LoadSave_SetParentSavePrefix(nullptr);
  // A different file is needed here, because shared.ini is still on the allow list and would be
  // accepted even without the parent prefix.
  EXPECT_EQ(LoadSave_ResolveSavePath((parent + "other.ini").c_str()), "");
}

TEST_F(FileSandboxTest, GameFolderReadsIgnoreLetterCase) {
  writeFile(game + "Data/Level One.TXT", "lvl");
  // The result carries the names as they are on disk, so a caller can open it on a file system
  // that distinguishes case.
  EXPECT_EQ(LoadSave_ResolveBundlePath("data\\level one.txt"), game + "Data/Level One.TXT");
  EXPECT_TRUE(LoadSave_BundleFileExists("DATA/LEVEL ONE.txt"));
  uint32_t size = 0;
  uint8_t* data = LoadSave_ReadBundleFile("data/level one.txt", &size);
  ASSERT_NE(data, nullptr);
  // The length comes from the reported size, not from a terminating zero. The buffer belongs to
  // the caller and is released with MemFree.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), "lvl");
  MemFree(data);
  // The literal is split because a hex escape takes in every hex digit that follows, and the "e"
  // of "es" would become part of it.
  const std::string summer = "Donn\xC3\xA9" "es/\xC3\x89t\xC3\xA9.txt";  // "Données/Été.txt"
  writeFile(game + summer, "summer");
  EXPECT_EQ(LoadSave_ResolveBundlePath("DONN\xC3\x89" "ES/\xC3\xA9t\xC3\xA9.TXT"), game + summer);
  // Past the first component without a match the name stays as given (a
  // find mask keeps its pattern); writes never fold case.
  EXPECT_EQ(LoadSave_ResolveBundlePath("data/missing.txt"), game + "Data/missing.txt");
  EXPECT_EQ(LoadSave_ResolveBundlePath("none/level one.txt"), game + "none/level one.txt");
  EXPECT_EQ(LoadSave_ResolveBundlePath("data/*.txt"), game + "Data/*.txt");
  EXPECT_EQ(LoadSave_ResolveSavePath("Data/level one.txt"), save + "Data/level one.txt");
}

TEST_F(FileSandboxTest, WholeFileOperations) {
  EXPECT_TRUE(LoadSave_WriteSaveFile("deep/er/f.bin", "\x00\x01\x02", 3));
  // The explicit length matters: the first byte is zero, and a plain C string would end there.
  EXPECT_EQ(readFile(save + "deep/er/f.bin"), std::string("\x00\x01\x02", 3));
  EXPECT_TRUE(LoadSave_SaveFileExists("deep/er/f.bin"));
  EXPECT_FALSE(LoadSave_BundleFileExists("deep/er/f.bin"));
  EXPECT_FALSE(LoadSave_SaveFileExists("deep/er"));  // a folder is not a file

  // An arbitrary value that shows a failed read leaves the caller's size untouched.
  uint32_t size = 77;
  EXPECT_EQ(LoadSave_ReadSaveFile("missing", &size), nullptr);
  EXPECT_EQ(size, 77u);
  EXPECT_EQ(LoadSave_ReadWholeFile((save + "deep").c_str(), &size), nullptr);

  EXPECT_TRUE(LoadSave_WriteSaveFile("empty", nullptr, 0));
  uint8_t* data = LoadSave_ReadSaveFile("empty", &size);
  // An empty file gives a non-null buffer of size 0, which is how a caller tells it from a missing
  // file.
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(size, 0u);
  MemFree(data);

  EXPECT_FALSE(LoadSave_WriteSaveFile("../escape", "x", 1));
  EXPECT_FALSE(exists(root + "/escape"));
  EXPECT_TRUE(LoadSave_DeleteSaveFile("deep/er/f.bin"));
  EXPECT_FALSE(exists(save + "deep/er/f.bin"));
  // Deleting reports false when there is nothing to delete, and also for a folder, which stays in
  // place.
  EXPECT_FALSE(LoadSave_DeleteSaveFile("deep/er/f.bin"));
  EXPECT_FALSE(LoadSave_DeleteSaveFile("deep"));
  EXPECT_TRUE(exists(save + "deep"));
}

}  // namespace

#include "base/file_reader.h"
#include "base/ini_file.h"

namespace {

TEST_F(FileSandboxTest, IniFilesGoThroughTheSandboxOnceInstalled) {
  LoadSave_InstallFileReader();
  writeFile(game + "settings.ini", "[a]\r\nk=game\r\n");
  writeFile(root + "/outside.ini", "[a]\r\nk=outside\r\n");
  {
    IniFile shipped("Settings.INI", true);  // the game folder's letter case differs
    EXPECT_STREQ(shipped.ReadString("a", "k", "none"), "game");
    IniFile outside("../outside.ini", true);
    // The file exists and holds this key, so getting the default shows that the sandbox refused
    // the path.
    EXPECT_STREQ(outside.ReadString("a", "k", "none"), "none");
  }
  const FileReader& files = FileReader_Get();
  EXPECT_TRUE(files.writeSaveFile("settings.ini", "[a]\r\nk=save\r\n", 13));
  // The text is 13 bytes long, counting both line ends, and lands in the save area rather than
  // over the game's own file.
  EXPECT_EQ(readFile(save + "settings.ini"), "[a]\r\nk=save\r\n");
  EXPECT_FALSE(files.writeSaveFile("../outside.ini", "x", 1));
  EXPECT_EQ(readFile(root + "/outside.ini"), "[a]\r\nk=outside\r\n");
  // The reader is installed for the whole process, so it is removed before other tests run.
  FileReader_Install(nullptr);
}

// A write that fails part way (here: past the process's file size limit, as a
// full disk would) reports false and leaves the older file whole, with no
// partial file beside it; a shorter write replaces a longer file exactly.
TEST_F(FileSandboxTest, FailedWriteKeepsTheOlderFile) {
  const std::string older = "older contents";
  ASSERT_TRUE(LoadSave_WriteSaveFile("slot/save.bin", older.data(), uint32_t(older.size())));
  // At 65536 bytes against a limit of 4096, the write can begin but cannot finish.
  const std::vector<char> big(64 * 1024, 'x');
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct sigaction ignore{}, previous{};
  // Passing the limit raises SIGXFSZ, which ends the process by default. With the signal ignored,
  // the write call returns an error instead.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &previous);
  rlimit small = saved;
  // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
  // soft one again without privileges.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool wrote = LoadSave_WriteSaveFile("slot/save.bin", big.data(), uint32_t(big.size()));
  // The limit applies to every file the process writes, so it is lifted before anything else
  // happens.
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_FALSE(wrote);
  EXPECT_EQ(readFile(save + "slot/save.bin"), older);
  std::vector<std::string> names;
  // If the folder cannot be opened, the list stays empty and the comparison below fails.
  if (DIR* dir = opendir((save + "slot").c_str())) {
    while (dirent* e = readdir(dir)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    }
    closedir(dir);
  }
  EXPECT_EQ(names, std::vector<std::string>{"save.bin"});

  EXPECT_TRUE(LoadSave_WriteSaveFile("slot/save.bin", "new", 3));
  // Overwriting in place without shortening the file would leave "newer contents", the three new
  // bytes followed by the old tail.
  EXPECT_EQ(readFile(save + "slot/save.bin"), "new");
}

}  // namespace
