// The external_* built-ins over the shared-library call layer, called through
// the function table as game code calls them, against a library of our own
// (dll/test_library.c) copied into a temporary game folder.
#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "base/file_sandbox.h"
#include "vm/dll_calls.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"
#include "vm/value_text.h"
#include "vm/vm_calls.h"
#include "world/misc_builtins.h"
#include "world/world_state.h"
#include "world_fixture.h"

namespace {

namespace fs = std::filesystem;
using Arg = std::variant<double, const char*>;

// Each test starts from its own folder tree with a fresh function table. TearDown undoes the
// process-wide state, so ids count from 0 in each test and a flag or hook set by one test does not
// reach the next.
class ExternalBuiltinsTest : public WorldFixture {
 protected:
  void SetUp() override {
    WorldFixture::SetUp();
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array and
    // not a string literal.
    char pattern[] = "/tmp/external_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = fs::canonical(pattern).string();
    game = root + "/game/";
    save = root + "/save/";
    for (const std::string& folder : {game, save, root + "/outside/"}) {
      fs::create_directories(folder);
      fs::copy_file(QB_TEST_LIBRARY, folder + "testlib.so");
    }
    // Under its new name this copy exists only in the save area, so a definition of saved.dll that
    // succeeds shows that this folder is searched too.
    fs::rename(save + "testlib.so", save + "saved.so");
    LoadSave_SetGameFilePath((game + "data.win").c_str());
    LoadSave_SetSavePrefix(save.c_str());
    GetSavePrefix();  // prints the area once
    // Tests compare the whole console with an empty text, so whatever setup printed has to go
    // first.
    output.lines.clear();
    m_savedSecond = g_SecondOutputConsole;
    g_SecondOutputConsole = &second;
    Function_Clear();
    InitMiscFunctions();
  }
  void TearDown() override {
    // The library is unloaded before its folder is removed, and before the next test expects an
    // empty function list.
    DLL_FreeAll();
    g_ExternalCallsDisabled = false;
    g_DllCallbackHooks = DllCallbackHooks{};
    Function_Clear();
    g_SecondOutputConsole = m_savedSecond;
    LoadSave_SetSavePrefix(nullptr);
    LoadSave_SetGameFilePath(nullptr);
    fs::remove_all(root);
    WorldFixture::TearDown();
  }

  // The built-in's result; texts come back as "text:<the text>", a string
  // value without text as "no text".
  std::string Run(const char* name, const std::vector<Arg>& values) {
    RValue result = CallRaw(name, values);
    std::string shown;
    if (RValue_Kind(&result) == VALUE_STRING) {
      const char* text = RValue_GetText(&result);
      shown = text != nullptr ? std::string("text:") + text : "no text";
    } else {
      char number[64];
      // Seventeen significant digits tell any two doubles apart, while whole numbers stay short:
      // 42.0 gives "42" and -1.0 gives "-1".
      std::snprintf(number, sizeof number, "%.17g", result.val);
      shown = number;
    }
    RValue_Free(&result);
    return shown;
  }
  // Turns each Arg into a real or string value and calls the handler without self or other. The
  // arguments are freed here; the caller owns the result and must free it, as Run does.
  RValue CallRaw(const char* name, const std::vector<Arg>& values) {
    BuiltinFunction handler = Builtin(name);
    std::vector<RValue> args(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
      if (const double* d = std::get_if<double>(&values[i])) {
        RValue_SetReal(&args[i], *d);
      } else {
        RValue_SetString(&args[i], std::get<const char*>(values[i]));
      }
    }
    RValue result;
    // The result starts as real 0, so a handler that writes nothing, or a name that is not in the
    // table, shows up as "0" in Run.
    RValue_SetReal(&result, 0.0);
    if (handler != nullptr) handler(&result, nullptr, nullptr, int(args.size()), args.data());
    for (RValue& a : args) RValue_Free(&a);
    return result;
  }
  // For definitions only, whose result is an id or -1. A text result would make std::stod throw.
  double Define(const char* name, const std::vector<Arg>& values) { return std::stod(Run(name, values)); }

  // How often the library's functions were entered (0 when it is not loaded).
  int Entered() {
    // RTLD_NOLOAD gives a handle only when the library is already loaded, so asking never loads
    // it. The handle still counts as a reference, which the dlclose below gives back.
    void* module = dlopen((game + "testlib.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (module == nullptr) return 0;
    auto entered = reinterpret_cast<int (*)()>(dlsym(module, "test_entered"));
    const int n = entered();
    dlclose(module);
    return n;
  }

  std::string root, game, save;
  CaptureConsole second;

 private:
  tagIConsole* m_savedSecond = nullptr;
};

TEST_F(ExternalBuiltinsTest, CallsEveryArgumentShapeWithItsKinds) {
  // The numbered forms take the argument types and then the result type, 0 for a number and 1 for
  // a text: mix3 has 0, 1, 0 and then 0. With five or more arguments only the result type is
  // given. The general form puts convention, result type and argument count before the types.
  struct Case {
    const char* what;
    const char* define;
    std::vector<Arg> definition;
    const char* call;
    std::vector<Arg> values;
    std::string expected;
  };
  // The sums depend on position, so swapped arguments would be noticed: 1496 is 1*1 + 2*2 + ... +
  // 16*16, and 20 is 1 + 2 + 3 + 4 + 5*2.
  const std::vector<Case> cases = {
      {"no arguments", "external_define0", {"testlib.dll", "answer", 0.0}, "external_call0", {}, "42"},
      {"number, text, number", "external_define3", {"testlib.dll", "mix3", 0.0, 1.0, 0.0, 0.0}, "external_call3",
       {7.0, "abcd", 5.0}, "7045"},
      // A numeric text passed where a number is expected converts.
      {"text, number, text, number", "external_define",
       {"testlib.DLL", "mix4", 0.0, 0.0, 4.0, 1.0, 0.0, 1.0, 0.0}, "external_call", {"3", "2", "4", 1.0}, "3241"},
      {"16 numbers in order", "external_define",
       {"testlib.dll", "sum16", 1.0, 0.0, 16.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0,
        0.0, 0.0},
       "external_call",
       {1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0, 11.0, 12.0, 13.0, 14.0, 15.0, 16.0}, "1496"},
      {"5 numbers", "external_define5", {"testlib.dll", "sum5", 0.0}, "external_call5", {1.0, 1.0, 1.0, 1.0, 2.0},
       "20"},
      {"text result", "external_define2", {"testlib.dll", "describe", 0.0, 1.0, 1.0}, "external_call2",
       {2.5, "x"}, "text:2.5:x"},
      {"null text result", "external_define2", {"testlib.dll", "describe", 0.0, 1.0, 1.0}, "external_call2",
       {-1.0, "x"}, "no text"},
      {"a number where a text goes passes null", "external_define2", {"testlib.dll", "describe", 0.0, 1.0, 1.0},
       "external_call2", {3.0, 4.0}, "text:3:(null)"},
      {"library in the save area", "external_define0", {"saved.dll", "answer", 0.0}, "external_call0", {}, "42"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const double id = Define(c.define, c.definition);
    ASSERT_GE(id, 0);
    // The id returned by the definition leads the argument list, followed by the values meant for
    // the library function.
    std::vector<Arg> values = {id};
    values.insert(values.end(), c.values.begin(), c.values.end());
    EXPECT_EQ(Run(c.call, values), c.expected);
  }
  EXPECT_EQ(DLL_FunctionConvention(0), 0);
  EXPECT_EQ(output.lines, "");
}

TEST_F(ExternalBuiltinsTest, BadDefinitionsReportAndGiveMinusOne) {
  const std::string outside = root + "/outside/testlib.so";
  struct Case {
    const char* what;
    const char* define;
    std::vector<Arg> args;
    const char* report;
  };
  std::vector<Arg> seventeen = {"testlib.dll", "sum16", 0.0, 0.0, 17.0};
  // Seventeen types match the stated count of 17, so the limit of 16 is what refuses the
  // definition and not a wrong number of arguments.
  seventeen.insert(seventeen.end(), 17, 0.0);
  // In the first case the count says 2 but only one type follows, giving six arguments where seven
  // are needed.
  const std::vector<Case> cases = {
      {"a type missing", "external_define", {"testlib.dll", "mix3", 0.0, 0.0, 2.0, 0.0},
       "Wrong number of arguments to external_define()"},
      {"four arguments", "external_define", {"testlib.dll", "answer", 0.0, 0.0},
       "Wrong number of arguments to external_define()"},
      {"17 arguments", "external_define", seventeen, "DLL functions can have at most 16 arguments"},
      {"5 arguments, one text", "external_define", {"testlib.dll", "sum5", 0.0, 0.0, 5.0, 0.0, 0.0, 1.0, 0.0, 0.0},
       "DLL functions with more than 4 arguments cannot have string arguments"},
      {"5 arguments, one of type 2", "external_define",
       {"testlib.dll", "sum5", 0.0, 0.0, 5.0, 0.0, 2.0, 0.0, 0.0, 0.0},
       "DLL functions with more than 4 arguments cannot have string arguments"},
      {"no such export", "external_define0", {"testlib.dll", "missing", 0.0}, "Error defining an external function."},
      {"no such library", "external_define0", {"absent.dll", "answer", 0.0}, "Error defining an external function."},
      {"absolute path", "external_define0", {outside.c_str(), "answer", 0.0}, "Error defining an external function."},
      {"path leaving the game folder", "external_define0", {"..\\outside\\testlib.dll", "answer", 0.0},
       "Error defining an external function."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each case, since a report left by an earlier one would satisfy the search below.
    output.lines.clear();
    EXPECT_EQ(Run(c.define, c.args), "-1");
    EXPECT_NE(output.lines.find(c.report), std::string::npos) << output.lines;
  }
  // A refused definition must not use up an id.
  EXPECT_EQ(DLL_FunctionCount(), 0);
  // Neither copy outside the game folder was loaded.
  EXPECT_EQ(dlopen(outside.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
  // The loader's own message goes to the second console, which is not cleared between cases, so
  // this asks for at least one such message.
  EXPECT_NE(second.lines.find("LoadLibraryA failed with error code"), std::string::npos);
}

TEST_F(ExternalBuiltinsTest, CallsThatCallNothing) {
  const double answer = Define("external_define0", {"testlib.dll", "answer", 0.0});
  const double mix = Define("external_define3", {"testlib.dll", "mix3", 0.0, 1.0, 0.0, 0.0});
  // One call that works comes before the count is taken, so the comparison further down has a real
  // baseline.
  ASSERT_EQ(Run("external_call", {answer}), "42");
  const int entered = Entered();
  std::vector<Arg> seventeen = {answer};
  seventeen.insert(seventeen.end(), 17, 1.0);
  // Only the id -1, which a failed definition returns, gives -1 back; the other refused calls give
  // 0.
  EXPECT_EQ(Run("external_call", {-1.0}), "-1");
  EXPECT_EQ(Run("external_call", {answer, 1.0}), "0");
  // One value too few for mix3, where the line above passes one too many to a function without
  // arguments.
  EXPECT_EQ(Run("external_call", {mix, 1.0, "a"}), "0");
  EXPECT_EQ(Run("external_call", seventeen), "0");
  EXPECT_EQ(Run("external_call", {99.0}), "0");
  EXPECT_EQ(Run("external_call3", {mix, 1.0}), "0");
  // The count has not moved, so the zeros above came from the built-ins and not from the library.
  EXPECT_EQ(Entered(), entered);

  // Freed: both functions are inert (their ids stay) until defined again.
  EXPECT_EQ(Run("external_free", {"testlib.dll"}), "0");
  EXPECT_EQ(Run("external_call0", {answer}), "0");
  EXPECT_EQ(Run("external_call3", {mix, 1.0, "a", 1.0}), "0");
  EXPECT_EQ(Run("external_free", {"never_defined.dll"}), "0");
  const double again = Define("external_define0", {"testlib.dll", "answer", 0.0});
  // The first two definitions hold ids 0 and 1. Freeing does not release them, so the new one gets
  // 2.
  EXPECT_EQ(again, 2);
  EXPECT_EQ(Run("external_call0", {again}), "42");
  // Loading the library again does not revive the old id.
  EXPECT_EQ(Run("external_call0", {answer}), "0");
}

TEST_F(ExternalBuiltinsTest, DisabledCallsNeverEnterTheLibrary) {
  const double answer = Define("external_define0", {"testlib.dll", "answer", 0.0});
  const double text = Define("external_define2", {"testlib.dll", "describe", 0.0, 1.0, 1.0});
  // Set after both definitions, so that they succeed and only the calls are affected.
  g_ExternalCallsDisabled = true;
  EXPECT_EQ(Run("external_call0", {answer}), "0");
  // A function defined with a text result also gives the number 0 here, not a string without text.
  EXPECT_EQ(Run("external_call2", {text, 1.0, "a"}), "0");
  EXPECT_EQ(Entered(), 0);
}

TEST_F(ExternalBuiltinsTest, RegisterCallbacksGetsTheFourAddressesAtOnce) {
  // Only the addresses matter: four distinct ones show that none is swapped or repeated.
  static int a, b, c, d;
  g_DllCallbackHooks = DllCallbackHooks{&a, &b, &c, &d};
  // Defining the function is enough to hand over the addresses; no external_call follows.
  ASSERT_GE(Define("external_define0", {"testlib.dll", "RegisterCallbacks", 0.0}), 0);
  // Gets the copy that the definition loaded, so test_callback reads the addresses stored in that
  // same copy.
  void* module = dlopen((game + "testlib.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(module, nullptr);
  auto callback = reinterpret_cast<void* (*)(int)>(dlsym(module, "test_callback"));
  EXPECT_EQ(callback(0), &a);
  EXPECT_EQ(callback(1), &b);
  EXPECT_EQ(callback(2), &c);
  EXPECT_EQ(callback(3), &d);
  dlclose(module);
}

TEST_F(ExternalBuiltinsTest, RegisteredInOrderOnlyOutsideSteamMode) {
  const char* const names[] = {"external_define",  "external_call",    "external_free",    "external_define0",
                               "external_define1", "external_define2", "external_define3", "external_define4",
                               "external_define5", "external_define6", "external_define7", "external_define8",
                               "external_call0",   "external_call1",   "external_call2",   "external_call3",
                               "external_call4",   "external_call5",   "external_call6",   "external_call7",
                               "external_call8",   "window_handle"};
  int previous = -1;
  // The row just before the family anchors the check: each name must have the id right after the
  // one before it, with no gap.
  ASSERT_TRUE(Function_Find("event_perform_object", &previous));
  for (const char* name : names) {
    int id = -1;
    ASSERT_TRUE(Function_Find(name, &id)) << name;
    EXPECT_EQ(id, previous + 1) << name;
    previous = id;
  }
  Function_Clear();
  g_WorldSettings.steamMode = true;
  InitMiscFunctions();
  int id = -1;
  // names[21] is window_handle, the one name still registered in Steam mode. Comparing pointers
  // works because both come from the same array.
  for (const char* name : names) EXPECT_EQ(Function_Find(name, &id), name == names[21]) << name;
}

TEST_F(ExternalBuiltinsTest, ExtensionCallsGoThroughTheHook) {
  RValue result;
  // Starting with a text makes it visible that a call without a hook resets the result to real 0.
  RValue_SetString(&result, "old");
  Extension_CallById(500003, 0, nullptr, &result);
  EXPECT_EQ(RValue_Kind(&result), uint32_t(VALUE_REAL));
  EXPECT_EQ(result.val, 0.0);
  // Static, so that the lambda can reach it without a capture and still convert to a plain
  // function pointer.
  static int s_index;
  g_ExtensionCallFunction = [](int index, int, RValue*, RValue* r) {
    s_index = index;
    RValue_SetReal(r, 7.0);
  };
  Extension_CallById(500003, 0, nullptr, &result);
  // Unhooked before the checks, so the hook does not outlive this test. The id 500003 must have
  // arrived as index 3, counted from 500000.
  g_ExtensionCallFunction = nullptr;
  EXPECT_EQ(s_index, 3);
  EXPECT_EQ(result.val, 7.0);
}

}  // namespace
