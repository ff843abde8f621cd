// A throw-away world for file tests: a temporary root holding a home folder
// with XDG folders pointed into it, a game folder (the current directory
// during the test) and a console that records what the file layer prints.
#pragma once
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/console.h"
#include "base/file_sandbox.h"

// Takes the place of the global console and appends each message to `text`, which grows until a
// test clears it.
class RecordingConsole final : public tagIConsole {
 public:
  void Output(const char* format, ...) override __attribute__((format(printf, 2, 3))) {
    char line[4096];
    va_list args;
    va_start(args, format);
    // Longer messages are cut to 4095 characters plus the terminator; the next line appends up to
    // that terminator.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    text += line;
  }
  std::string text;
};

// Builds a new folder tree for each test and points process-wide state at it: environment
// variables, current directory, output console and the LoadSave settings. Tests sharing this
// fixture therefore cannot run at the same time in one process.
class SandboxTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/sandbox_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // Resolving symbolic links first keeps `root` comparable with paths the system reports, even
    // where /tmp is itself a link.
    root = std::filesystem::canonical(pattern).string();
    game = root + "/game/";
    save = root + "/data/TestGame/";
    std::filesystem::create_directories(root + "/home");
    std::filesystem::create_directories(game);
    std::filesystem::create_directories(root + "/data");
    std::filesystem::create_directories(root + "/config");
    setenv("HOME", (root + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    // With a null buffer getcwd allocates the result, so it is copied into m_oldCwd and then
    // freed. This has to happen before the chdir below.
    char* cwd = getcwd(nullptr, 0);
    m_oldCwd = cwd;
    free(cwd);
    ASSERT_EQ(chdir(game.c_str()), 0);
    m_oldConsole = g_OutputConsole;
    g_OutputConsole = &console;
    LoadSave_SetGameFilePath((game + "data.win").c_str());
    LoadSave_SetSaveInConfigFolder(false);
    LoadSave_SetProjectName("TestGame");
    LoadSave_SetWorkingDirectory(nullptr);
    LoadSave_SetParentSavePrefix(nullptr);
    // The return value is not needed. Anything this call prints lands in the recording console and
    // is wiped by the next line, so a test begins with empty text.
    GetSavePrefix();
    console.text.clear();
  }
  void TearDown() override {
    g_OutputConsole = m_oldConsole;
    LoadSave_SetSavePrefix(nullptr);
    LoadSave_SetProjectName(nullptr);
    ASSERT_EQ(chdir(m_oldCwd.c_str()), 0);
    std::error_code ignored;
    // A test may have taken permissions away from the root folder; without them remove_all could
    // not list or empty it.
    std::filesystem::permissions(root, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(root, ignored);
  }


 public:
  static void writeFile(const std::string& path, const std::string& bytes) { writeFileStatic(path, bytes); }
  static void writeFileStatic(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
  }
  static std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static bool exists(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a symbolic link whose target is gone still counts as
    // existing.
    return lstat(path.c_str(), &st) == 0;
  }


 protected:
  std::string root;  // canonical, no trailing "/"
  std::string game;  // with trailing "/"
  std::string save;  // with trailing "/"
  RecordingConsole console;

 private:
  std::string m_oldCwd;
  tagIConsole* m_oldConsole = nullptr;
};
