// The platform operations as the runner installs them: URLs handed to a stub
// xdg-open, the window's focus, size and DPI and the adapter map on a real X
// server (Xvfb) against the X tools and glxinfo, the offscreen defaults, and
// the win8_* rows in their place among the built-in families.
#include <gtest/gtest.h>
#include <SDL.h>
#include <SDL_syswm.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"
#include "data/ds_containers.h"
#include "data/ds_ids.h"
#include "runner/main_window.h"
#include "runner/platform_wiring.h"
#include "runner/runner_services.h"
#include "runner/startup.h"
#include "services/platform_ops.h"
#include "test_console.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"
#include "world/layer_builtins.h"
#include "js/js_runtime.h"

// Handed to posix_spawnp so that Xvfb inherits the test's environment. POSIX leaves it to the
// program to declare this variable.
extern char** environ;
// Present in the sanitizer build only.
extern "C" void __lsan_disable() __attribute__((weak));
// A weak symbol that is not linked in has a null address, which is why both functions are tested
// before each call.
extern "C" void __lsan_enable() __attribute__((weak));

namespace {

namespace fs = std::filesystem;

// A file that does not exist yet gives an empty string, so awaitArguments can poll the log before
// the stub has created it.
std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Polls `done` for up to `seconds`, pumping SDL's events between tries.
template <typename F>
bool waitFor(F done, double seconds = 5.0) {
  // The steady clock keeps the deadline right even if the system time is changed during the wait.
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    // SDL learns of X events such as resizes and focus changes only when it is pumped. The OpenURL
    // tests never start the video subsystem, so the pump is skipped for them.
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_PumpEvents();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last try after the deadline: a condition that came true during the final sleep still
  // counts, and `done` runs at least once even with `seconds` at 0.
  return done();
}

// Returns what the command wrote to standard output. The exit status is dropped, and a pipe that
// cannot be opened gives an empty string, so callers must judge by the text.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  // Longer lines are no problem: fgets returns them in pieces of up to 511 characters, which are
  // joined again in `out`.
  char buffer[512];
  while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) out += buffer;
  ::pclose(pipe);
  return out;
}

// Mesa and the X libraries keep blocks that the driver's unloading at SDL_Quit
// leaves behind: what they allocate in this scope is theirs, not a leak here.
class SystemLibraryScope {
 public:
  // The disable and enable calls must balance. Tying them to a scope ensures that, even when a
  // failed ASSERT returns early from the function.
  SystemLibraryScope() {
    if (__lsan_disable) __lsan_disable();
  }
  ~SystemLibraryScope() {
    if (__lsan_enable) __lsan_enable();
  }
};

// `command -v` exits with 0 only when the shell can resolve the name, so this tests for the tool
// without starting it.
bool have(const char* tool) { return ::system((std::string("command -v ") + tool + " >/dev/null").c_str()) == 0; }

// ---- OpenURL ----

// A stub xdg-open first on PATH writes each argument on a line of its own,
// then "end", to args.log in the test's folder.
class OpenUrlTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test programs that run at the same time out of each other's
    // folders.
    m_dir = fs::temp_directory_path() / ("qb_open_url_" + std::to_string(::getpid()));
    fs::create_directories(m_dir / "bin");
    m_oldPath = ::getenv("PATH") ? ::getenv("PATH") : "";
    m_oldCwd = fs::current_path();
    // The URLs below try to run `touch pwned` with a relative name. With this as the working
    // directory, a file made that way lands where the test looks for it.
    fs::current_path(m_dir);
    g_ErrorSettings.noMessageBoxes = true;
    g_ErrorState.fatalShown = false;
    Platform_InstallRunnerWiring();
  }
  void TearDown() override {
    ::setenv("PATH", m_oldPath.c_str(), 1);
    // The process must leave the folder before it is removed; otherwise its working directory
    // would no longer exist and a later fs::current_path() would fail.
    fs::current_path(m_oldCwd);
    fs::remove_all(m_dir);
    g_ErrorSettings.noMessageBoxes = false;
  }
  void installStub() {
    fs::path stub = m_dir / "bin" / "xdg-open";
    // The unnamed stream is closed at the end of this statement, so the script is complete before
    // it is run; Linux refuses to execute a file that is still open for writing.
    std::ofstream(stub) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"" << log().string()
                        << "\"\necho end >> \"" << log().string() << "\"\n";
    // Without the execute permission the search along PATH could not start the stub.
    fs::permissions(stub, fs::perms::owner_all);
    ::setenv("PATH", ((m_dir / "bin").string() + ":" + m_oldPath).c_str(), 1);
  }
  fs::path log() const { return m_dir / "args.log"; }
  // The stub's lines for one call, once it has written "end".
  std::string awaitArguments() {
    std::string text;
    // The launch does not wait for the stub, so the log is polled until "end" shows that all
    // arguments are in. On a timeout the partial text is returned and appears in the failed
    // comparison.
    waitFor([&] {
      text = readFile(log());
      return text.find("end\n") != std::string::npos;
    });
    // The stub appends to its log, so the file is removed to let the next call start from an empty
    // one.
    fs::remove(log());
    return text;
  }
  static std::string lastError() { return g_ErrorState.lastError ? g_ErrorState.lastError->m_text : ""; }

  fs::path m_dir;
  std::string m_oldPath;
  fs::path m_oldCwd;
};

TEST_F(OpenUrlTest, UrlReachesXdgOpenAsItsOnlyArgument) {
  installStub();
  struct Case {
    const char* url;
    const char* arrives;
  };
  const Case cases[] = {
      {"http://a//b", "http://a/b"},
      {"http:\\\\a\\b\\c.html", "http://a/b/c.html"},  // backslashes first, then the slash rule
      {"http:///a///b//", "http://a/b/"},
      {"//host//x", "/host/x"},  // a leading "//" loses one too
      {"file:///tmp/x", "file://tmp/x"},
      {"https://e.test/?q=a b&r=\"c\"", "https://e.test/?q=a b&r=\"c\""},
      {"http://a/\"; touch pwned; \"", "http://a/\"; touch pwned; \""},
      {"http://a/$(touch pwned)`touch pwned`", "http://a/$(touch pwned)`touch pwned`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    ASSERT_EQ(g_PlatformOps.openUrl(c.url), 0);
    // The comparison is exact because a URL split at a space or a quote would put more than one
    // line before "end".
    EXPECT_EQ(awaitArguments(), std::string(c.arrives) + "\nend\n");
  }
  EXPECT_FALSE(fs::exists(m_dir / "pwned")) << "a URL ran as a command";
}

TEST_F(OpenUrlTest, OptionLikeUrlAndMissingBrowserAreReported) {
  installStub();
  ConsoleCapture console;
  for (const char* url : {"-x", "--help"}) {
    SCOPED_TRACE(url);
    // Dropping the previous error and clearing its pointer makes sure that the text checked below
    // was recorded by this call.
    RefString_Release(g_ErrorState.lastError);
    g_ErrorState.lastError = nullptr;
    EXPECT_EQ(g_PlatformOps.openUrl(url), 1);
    EXPECT_NE(lastError().find("Could not launch openUrl"), std::string::npos) << lastError();
  }
  // execute_shell's path refuses it as well.
  EXPECT_FALSE(Process_Shell("-x", "", nullptr));
  // Nothing signals that a program was not started, so a stub launched by mistake gets 200 ms to
  // write its log before the log is checked for absence.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(log())) << readFile(log());

  ::setenv("PATH", (m_dir / "empty").string().c_str(), 1);
  // PATH now names only a folder that was never created, so neither the stub nor an installed
  // xdg-open can be found. TearDown puts the old PATH back.
  RefString_Release(g_ErrorState.lastError);
  g_ErrorState.lastError = nullptr;
  EXPECT_EQ(g_PlatformOps.openUrl("http://a/"), 1);
  EXPECT_NE(lastError().find("Could not launch openUrl"), std::string::npos) << lastError();
  EXPECT_NE(console.output.lines.find("OpenURL: Failed to start xdg-open."), std::string::npos);
}

// ---- The window and the adapter ----

// An X server of the test's own at 120 dots per inch, and SDL on it with a
// GL window that stands as the main window.
class XvfbTest : public testing::Test {
 protected:
  // The order matters: the server must answer before SDL connects to it, and the window and its
  // context must exist before the adapter is queried. If an ASSERT stops this function, the test
  // body is skipped but TearDown still runs.
  void SetUp() override {
    // Only the first entry spells out std::pair: it fixes the element type, and the plain braces
    // after it are converted to that.
    for (auto [tool, package] : {std::pair{"Xvfb", "xvfb"}, {"xdpyinfo", "x11-utils"}, {"xwininfo", "x11-utils"},
                                 {"xdotool", "xdotool"}, {"glxinfo", "mesa-utils"}}) {
      ASSERT_TRUE(have(tool)) << tool << " is missing: install the Debian package " << package
                              << " (scripts/install-deps)";
    }
    // The numbers run from 600 to 899, to stay away from ordinary displays and from other test
    // processes: process 12345 gives 12345 % 300 = 45 and so ":645".
    m_display = ":" + std::to_string(600 + ::getpid() % 300);
    // 120 dots per inch differs from the 96 that is reported when nothing can be read, so the DPI
    // test can tell a real reading from the default.
    std::vector<std::string> words = {"Xvfb", m_display, "-screen", "0", "800x600x24", "-dpi", "120", "-nolisten", "tcp"};
    std::vector<char*> argv;
    // The pointers refer into the strings of `words`, which must therefore stay unchanged until
    // the process is spawned.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    ASSERT_EQ(::posix_spawnp(&m_server, "Xvfb", nullptr, nullptr, argv.data(), environ), 0);
    // posix_spawnp returns before the server accepts connections. xdpyinfo succeeds only once it
    // can open the display, so its exit status marks the server as ready.
    ASSERT_TRUE(waitFor([&] { return ::system(("xdpyinfo -display " + m_display + " >/dev/null 2>&1").c_str()) == 0; }))
        << "Xvfb did not answer on " << m_display;
    ::setenv("DISPLAY", m_display.c_str(), 1);
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    SystemLibraryScope system;
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    // SDL applies these attributes when the window and context are created, so they have to be set
    // before both.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    m_window = SDL_CreateWindow("main", 10, 10, 320, 240, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    ASSERT_NE(m_window, nullptr) << SDL_GetError();
    m_context = SDL_GL_CreateContext(m_window);
    ASSERT_NE(m_context, nullptr) << SDL_GetError();
    g_MainWindow = MainWindowState{};
    g_MainWindow.window = m_window;
    Platform_InstallRunnerWiring();
    DsMap_DestroyId(g_PlatformOps.osGetInfo());  // the driver's first answers allocate
  }
  // Runs in reverse order of SetUp, and copes with a SetUp that stopped halfway. The server goes
  // last: Xlib by default ends the whole process when its connection breaks.
  void TearDown() override {
    SystemLibraryScope system;
    g_MainWindow = MainWindowState{};
    if (m_context != nullptr) SDL_GL_DeleteContext(m_context);
    if (m_window != nullptr) SDL_DestroyWindow(m_window);
    SDL_Quit();
    // The check matters beyond saving a call: kill with a process id of 0 would signal the test's
    // own process group.
    if (m_server > 0) {
      ::kill(m_server, SIGTERM);
      ::waitpid(m_server, nullptr, 0);
    }
  }
  static unsigned long xid(SDL_Window* window) {
    SDL_SysWMinfo info;
    // SDL requires the version to be filled in before the query and fails otherwise; a failed
    // query gives 0, which is no window's id.
    SDL_VERSION(&info.version);
    return SDL_GetWindowWMInfo(window, &info) ? info.info.x11.window : 0;
  }
  // Error output is merged in, so that a tool's complaint shows up in the message of the failed
  // assertion.
  std::string x(const std::string& command) { return run(command + " 2>&1"); }

  std::string m_display;
  pid_t m_server = 0;
  SDL_Window* m_window = nullptr;
  SDL_GLContext m_context = nullptr;
};

// The number `pattern`'s first group finds in `text` (decimal, or hexadecimal
// after 0x); -1 when it finds none.
double field(const std::string& text, const std::string& pattern) {
  std::smatch m;
  // The patterns match unsigned numbers only, so -1 cannot be confused with a value that was read.
  if (!std::regex_search(text, m, std::regex(pattern))) return -1;
  // Base 0 lets the prefix decide: "300" gives 300 and "0x1f" gives 31. A leading zero would mean
  // octal, so "010" would give 8.
  return double(std::stoull(m[1].str(), nullptr, 0));
}

TEST_F(XvfbTest, DpiAndClientSizeAgreeWithTheXTools) {
  std::string info = x("xdpyinfo -display " + m_display);
  double dpiX = field(info, R"(resolution:\s+(\d+)x\d+ dots)");
  double dpiY = field(info, R"(resolution:\s+\d+x(\d+) dots)");
  // Checked first, to be sure that the server took its -dpi option; otherwise the comparisons
  // below would prove little.
  ASSERT_EQ(dpiX, 120) << info;
  EXPECT_EQ(g_PlatformOps.displayGetDpiX(), dpiX);
  EXPECT_EQ(g_PlatformOps.displayGetDpiY(), dpiY);

  SDL_SetWindowSize(m_window, 300, 200);
  std::string id = std::to_string(xid(m_window));
  std::string geometry;
  // The resize passes through the X server and takes effect later. The test waits until xwininfo
  // sees the new size, and then until the platform operation reports it too.
  ASSERT_TRUE(waitFor([&] {
    geometry = x("xwininfo -id " + id);
    return field(geometry, R"(Width:\s+(\d+))") == 300 && field(geometry, R"(Height:\s+(\d+))") == 200;
  })) << geometry;
  EXPECT_TRUE(waitFor([&] { return g_PlatformOps.windowGetDisplayWidth() == 300; }));
  EXPECT_EQ(g_PlatformOps.windowGetDisplayHeight(), 200);
}

TEST_F(XvfbTest, FocusFollowsTheKeyboardFocus) {
  // Placed at x = 400, clear of the main window, which covers x = 10 to 330.
  SDL_Window* other = SDL_CreateWindow("other", 400, 10, 100, 100, SDL_WINDOW_SHOWN);
  ASSERT_NE(other, nullptr) << SDL_GetError();
  struct Step {
    SDL_Window* focused;
    bool hasFocus;
  };
  // Three steps cover gaining the focus, losing it and getting it back.
  for (const Step& s : {Step{m_window, true}, Step{other, false}, Step{m_window, true}}) {
    SCOPED_TRACE(s.focused == m_window ? "main window focused" : "other window focused");
    std::string id = std::to_string(xid(s.focused));
    // A window just shown may not be viewable yet: focusing it is retried
    // until the X server reports it focused and the window's events are in.
    std::string focus;
    EXPECT_TRUE(waitFor([&] {
      focus = x("xdotool windowfocus --sync " + id + " getwindowfocus");
      // xdotool prints the focused window's id in decimal and a newline. Any error text makes the
      // strings differ, so the attempt is repeated.
      return focus == id + "\n" && g_PlatformOps.windowHasFocus() == s.hasFocus;
    })) << "X focus: " << focus << " want " << id;
  }
  SDL_DestroyWindow(other);
}

// The result points into the map's own entry, so it must not be used after the map is destroyed. A
// missing map or key gives null.
const RValue* mapValue(int32_t map, const char* key) {
  CDS_Map* m = DsMap_Lookup(map);
  if (m == nullptr) return nullptr;
  RValue k;
  RValue_InitString(&k, key);
  DsMapEntry* e = m->Find(&k);
  RValue_Free(&k);
  return e != nullptr ? &e->value : nullptr;
}

// A missing key or a value of another kind gives -1, so it cannot pass for the 0 that several
// checks expect.
double mapNumber(int32_t map, const char* key) {
  const RValue* v = mapValue(map, key);
  return v != nullptr && RValue_Kind(v) == VALUE_REAL ? v->val : -1;
}

TEST_F(XvfbTest, AdapterMapAgreesWithGlxinfo) {
  std::string glx = x("glxinfo -B -display " + m_display);
  std::smatch renderer;
  ASSERT_TRUE(std::regex_search(glx, renderer, std::regex(R"(OpenGL renderer string: ([^\n]*))"))) << glx;
  // Starting at a line break followed by "Vendor:" skips the "OpenGL vendor string" line; the
  // number wanted is the hexadecimal one in parentheses.
  double vendor = field(glx, R"(\n\s*Vendor: [^\n]*\((0x[0-9a-fA-F]+)\))");
  double device = field(glx, R"(\n\s*Device: [^\n]*\((0x[0-9a-fA-F]+)\))");
  double megabytes = field(glx, R"(Video memory: (\d+)MB)");
  ASSERT_GE(megabytes, 0) << glx;
  // The expected size stops at 2^32 - 1 bytes: 2048 MB gives 2147483648, while 4096 MB would be
  // 4294967296 and is cut to 4294967295.
  double bytes = std::min(megabytes * 1048576.0, 4294967295.0);

  int32_t map = g_PlatformOps.osGetInfo();
  const RValue* description = mapValue(map, "video_adapter_description");
  ASSERT_NE(description, nullptr);
  ASSERT_EQ(RValue_Kind(description), uint32_t(VALUE_STRING));
  EXPECT_EQ(std::string(description->pRefString->m_text), renderer[1].str());
  EXPECT_EQ(mapNumber(map, "video_adapter_vendorid"), vendor);
  EXPECT_EQ(mapNumber(map, "video_adapter_deviceid"), device);
  EXPECT_EQ(mapNumber(map, "video_adapter_dedicatedvideomemory"), bytes);
  for (const char* key : {"video_adapter_subsysid", "video_adapter_revision", "video_adapter_dedicatedsystemmemory",
                          "video_adapter_sharedsystemmemory"}) {
    EXPECT_EQ(mapNumber(map, key), 0) << key;
  }
  // These two entries carry the current GL context as a pointer value, so they are compared with
  // the context made in SetUp.
  for (const char* key : {"video_d3d11_device", "video_d3d11_context"}) {
    const RValue* v = mapValue(map, key);
    ASSERT_NE(v, nullptr) << key;
    EXPECT_EQ(RValue_Kind(v), uint32_t(VALUE_PTR)) << key;
    EXPECT_EQ(v->ptr, static_cast<void*>(m_context)) << key;
  }
  // Destroyed last, because `description` points into this map.
  DsMap_DestroyId(map);
}

// Without a display (the offscreen driver, over EGL): no DPI to read, no
// GLX renderer query, and no focus without a window.
TEST(PlatformOpsOffscreen, DefaultsWhereNothingCanBeRead) {
  ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
  // Declared before SDL starts, so it is destroyed only after SDL_Quit at the end of the test has
  // run.
  SystemLibraryScope system;
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  Platform_InstallRunnerWiring();
  g_MainWindow = MainWindowState{};
  EXPECT_FALSE(g_PlatformOps.windowHasFocus());
  SDL_Window* window = SDL_CreateWindow("main", 0, 0, 64, 48, SDL_WINDOW_OPENGL);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  SDL_GLContext context = SDL_GL_CreateContext(window);
  ASSERT_NE(context, nullptr) << SDL_GetError();
  g_MainWindow.window = window;
  EXPECT_EQ(g_PlatformOps.displayGetDpiX(), 96);
  EXPECT_EQ(g_PlatformOps.displayGetDpiY(), 96);
  int32_t map = g_PlatformOps.osGetInfo();
  const RValue* description = mapValue(map, "video_adapter_description");
  ASSERT_NE(description, nullptr);
  ASSERT_EQ(RValue_Kind(description), uint32_t(VALUE_STRING));
  // The renderer's name must be present even here; only the ids fall back to 0.
  EXPECT_STRNE(description->pRefString->m_text, "");
  EXPECT_EQ(mapNumber(map, "video_adapter_vendorid"), 0);
  DsMap_DestroyId(map);
  g_MainWindow = MainWindowState{};
  SDL_GL_DeleteContext(context);
  SDL_DestroyWindow(window);
  SDL_Quit();
}

// ---- The win8_* rows among the families ----

struct Row {
  std::string name;
  // No row expects -2, so a count that was never filled in fails the comparison instead of
  // matching by chance.
  int argCount = -2;
};

Row rowAt(int index) {
  const char* name = nullptr;
  BuiltinFunction handler = nullptr;
  Row row;
  Function_GetInfo(index, &name, &handler, &row.argCount);
  // The name is copied into a string, so the row stays usable after the function table is cleared.
  row.name = name != nullptr ? name : "(none)";
  return row;
}

TEST(PlatformWin8Rows, RegisteredBetweenThePlatformAndTheLayerRows) {
  ConsoleCapture console;
  g_RunnerServices = RunnerServices{};
  Runner_InstallServices();
  // What the rows before and after them are: the platform registrar ends
  // with the script-object rows, and the layer rows come next.
  Function_Clear();
  // Registering this family alone in an empty table shows its last row, and the layer family below
  // shows its first. The full registration must place the win8 rows between these two.
  JS_RegisterBuiltins();
  std::string lastPlatformRow = rowAt(Function_Count() - 1).name;
  Function_Clear();
  InitLayerFunctions();
  std::string layerRow = rowAt(0).name;

  Function_Clear();
  InitBVLFunctions();
  const struct {
    const char* name;
    int argCount;
  } rows[] = {
      {"win8_livetile_tile_notification", 4}, {"win8_livetile_tile_clear", 0},
      {"win8_livetile_badge_notification", 1}, {"win8_livetile_badge_clear", 0},
      {"win8_livetile_queue_enable", 1}, {"win8_appbar_enable", 1},
      {"win8_appbar_add_element", 6}, {"win8_appbar_remove_element", 1},
      {"win8_share_image", 3}, {"win8_share_screenshot", 2},
      {"win8_share_file", 3}, {"win8_share_url", 3},
      {"win8_share_text", 3}, {"win8_settingscharm_add_entry", 2},
      {"win8_settingscharm_add_html_entry", 3}, {"win8_settingscharm_add_xaml_entry", 4},
      {"win8_settingscharm_set_xaml_property", 4}, {"win8_settingscharm_get_xaml_property", 3},
      {"win8_settingscharm_remove_entry", 1}, {"win8_search_enable", 1},
      {"win8_search_disable", 0}, {"win8_search_add_suggestions", 1},
      {"win8_device_touchscreen_available", 0}, {"win8_secondarytile_pin", 8},
      {"win8_secondarytile_delete", 1}, {"win8_secondarytile_badge_notification", 2},
      {"win8_livetile_notification_begin", 1}, {"win8_livetile_notification_secondary_begin", 2},
      {"win8_livetile_notification_expiry", 1}, {"win8_livetile_notification_tag", 1},
      {"win8_livetile_notification_text_add", 1}, {"win8_livetile_notification_image_add", 1},
      {"win8_livetile_notification_end", 0},
  };
  int first = -1;
  ASSERT_TRUE(Function_Find(rows[0].name, &first));
  EXPECT_EQ(rowAt(first - 1).name, lastPlatformRow);
  int index = first;
  for (const auto& want : rows) {
    SCOPED_TRACE(want.name);
    // The index moves on by one for each row, so the 33 rows must be contiguous and in this order;
    // afterwards it stands at first + 33, where the layer rows begin.
    Row got = rowAt(index++);
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.argCount, want.argCount);
  }
  EXPECT_EQ(rowAt(index).name, layerRow);
  Function_Clear();
  GameData_ClearChunkReaders();
  g_RunnerServices = RunnerServices{};
}

}  // namespace
