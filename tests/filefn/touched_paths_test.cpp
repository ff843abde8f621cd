// Runs one busy scenario of file built-ins under strace and checks that
// every file-system change it makes lies inside the test's temporary root.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "base/file_sandbox.h"
#include "filefn_fixture.h"
#include "../support/oracle.h"

namespace {

TEST_F(FileFnTest, ScenarioForTracing) {
  if (std::getenv("QB_TRACED_SCENARIO") == nullptr) GTEST_SKIP() << "runs only under ChangesStayInsideTheTemporaryRoot";
  double id = num("file_text_open_write", {"notes/a.txt"});
  call("file_text_write_string", {id, "x"});
  call("file_text_close", {id});
  id = num("file_bin_open", {"b.bin", 2});
  call("file_bin_write_byte", {id, 1});
  call("file_bin_close", {id});
  call("file_open_write", {"legacy.txt"});
  call("file_writeln");
  call("file_close");
  call("file_copy", {"b.bin", "c/d.bin"});
  call("file_rename", {"c/d.bin", "c/e.bin"});
  call("directory_create", {"made/deep"});
  call("directory_destroy", {"made"});
  call("file_delete", {"b.bin"});
  for (const char* bad : {"../up.txt", "/tmp/qb_traced_escape.txt", "..\\..\\win.txt"}) {
    num("file_text_open_write", {bad});
    num("file_bin_open", {bad, 1});
    call("file_open_append", {bad});
    call("file_close");
    call("file_copy", {"notes/a.txt", bad});
    call("directory_create", {bad});
    call("directory_destroy", {bad});
    call("file_delete", {bad});
  }
  call("execute_program", {"/bin/true", "", 1});
  std::ofstream(std::string(std::getenv("QB_TRACED_SCENARIO")) ) << root;
}

TEST_F(FileFnTest, ChangesStayInsideTheTemporaryRoot) {
  REQUIRE_PROGRAM("strace", "strace");
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  const std::string log = root + "/../" + std::filesystem::path(root).filename().string() + ".strace";
  const std::string rootFile = root + "/../" + std::filesystem::path(root).filename().string() + ".root";
  const std::string outFile = root + "/../" + std::filesystem::path(root).filename().string() + ".out";
  // LeakSanitizer cannot run under ptrace; the untraced run checks leaks.
  std::string command = "ASAN_OPTIONS=detect_leaks=0 QB_TRACED_SCENARIO=" + rootFile + " strace -f -qq -o " + log +
                        " -e trace=openat,open,creat,mkdir,mkdirat,unlink,unlinkat,rmdir,rename,renameat,renameat2,"
                        "link,linkat,symlink,symlinkat,chmod,fchmodat,truncate " +
                        self + " --gtest_filter=FileFnTest.ScenarioForTracing >" + outFile + " 2>&1";
  int rc = std::system(command.c_str());
  std::string tracedRoot = readFile(rootFile);
  std::string trace = readFile(log);
  std::string childOutput = readFile(outFile);
  std::filesystem::remove(log);
  std::filesystem::remove(rootFile);
  std::filesystem::remove(outFile);
  ASSERT_FALSE(rc != 0 && trace.empty()) << "strace could not trace (exit " << rc << "): the test needs ptrace allowed";
  ASSERT_EQ(rc, 0) << childOutput << "\n" << trace.substr(0, 2000);
  ASSERT_FALSE(tracedRoot.empty());

  // Calls that change the file system, and opens that write or create.
  const std::set<std::string> changes = {"mkdir",    "mkdirat", "unlink", "unlinkat",  "rmdir",    "rename",
                                         "renameat", "renameat2", "link", "linkat",    "symlink",  "symlinkat",
                                         "chmod",    "fchmodat", "truncate", "creat"};
  int checked = 0;
  std::map<std::string, std::string> pending;  // pid: the first half of a split call
  size_t start = 0;
  while (start < trace.size()) {
    size_t end = trace.find('\n', start);
    if (end == std::string::npos) end = trace.size();
    std::string line = trace.substr(start, end - start);
    start = end + 1;
    // With several processes strace splits a call into "<unfinished ...>"
    // and "<... call resumed>" lines; join them so the result is on the line.
    std::string pid = line.substr(0, line.find(' '));
    const std::string unfinished = " <unfinished ...>";
    if (line.size() >= unfinished.size() && line.compare(line.size() - unfinished.size(), unfinished.size(), unfinished) == 0) {
      pending[pid] = line.substr(0, line.size() - unfinished.size());
      continue;
    }
    size_t resumed = line.find(" resumed>");
    if (resumed != std::string::npos && pending.count(pid) != 0) {
      line = pending[pid] + line.substr(resumed + 9);
      pending.erase(pid);
    }
    // "<pid> <call>(<arguments>) = <result>"
    size_t name = line.find_first_not_of(' ', line.find(' '));
    size_t paren = line.find('(');
    if (name == std::string::npos || paren == std::string::npos || paren < name) continue;
    std::string callName = line.substr(name, paren - name);
    bool writingOpen = (callName == "open" || callName == "openat") &&
                       (line.find("O_WRONLY") != std::string::npos || line.find("O_RDWR") != std::string::npos ||
                        line.find("O_CREAT") != std::string::npos);
    if (changes.count(callName) == 0 && !writingOpen) continue;
    if (line.find("= -1") != std::string::npos) continue;  // refused by the system: nothing changed
    for (size_t q = line.find('"'); q != std::string::npos;) {
      size_t close = line.find('"', q + 1);
      if (close == std::string::npos) break;
      std::string path = line.substr(q + 1, close - q - 1);
      q = line.find('"', close + 1);
      // Relative names are taken against the game folder or a folder of the
      // root opened before (the tree deletion works through descriptors).
      if (path.empty() || path[0] != '/') continue;
      if (path.rfind("/dev/", 0) == 0 || path.rfind("/proc/", 0) == 0) continue;
      if (path == rootFile) continue;  // the scenario's report of its root
      ++checked;
      EXPECT_EQ(path.rfind(tracedRoot, 0), 0u) << line;
    }
  }
  EXPECT_GT(checked, 5) << "the trace saw too few changes to mean anything:\n" << trace.substr(0, 2000);
}

}  // namespace
