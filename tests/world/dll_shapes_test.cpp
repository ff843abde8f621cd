// The call layer against libffi: every export of the shapes library (one per
// argument and result pattern a definition can have, each folding all its
// arguments into its result) is called through ExternalCall and through
// ffi_call with its true prototype, and both results must agree.
#include <dlfcn.h>
#include <ffi.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/file_sandbox.h"
#include "vm/dll_calls.h"
#include "vm/rvalue.h"
#include "vm/value_text.h"
#include "world_fixture.h"

namespace {

namespace fs = std::filesystem;

// One argument as game code gives it and as the export receives it.
struct Argument {
  bool scriptText;          // the value handed to ExternalCall is a string
  double number;            // its number, or the number form of its text
  const char* text;         // its text (null for a number value)
};

struct Shape {
  std::string name;
  std::vector<int> kinds;  // DLL_KIND_NUMBER or DLL_KIND_TEXT per argument
  int result;              // DLL_KIND_NUMBER or DLL_KIND_TEXT
};

std::vector<Shape> everyShape() {
  std::vector<Shape> shapes;
  for (int n = 0; n <= DLL_MAX_MIXED_ARGUMENTS; ++n) {
    for (int pattern = 0; pattern < (1 << n); ++pattern) {
      for (int result : {DLL_KIND_NUMBER, DLL_KIND_TEXT}) {
        Shape s{"", {}, result};
        int code = result + 1, weight = 10;
        for (int i = 0; i < n; ++i, weight *= 10) {
          s.kinds.push_back((pattern >> i) & 1);
          code += weight * (s.kinds.back() + 1);
        }
        s.name = "mix_" + std::to_string(code);
        shapes.push_back(s);
      }
    }
  }
  for (int n = DLL_MAX_MIXED_ARGUMENTS + 1; n <= DLL_MAX_ARGUMENTS; ++n) {
    for (int result : {DLL_KIND_NUMBER, DLL_KIND_TEXT}) {
      shapes.push_back({"num_" + std::to_string(n) + "_" + std::to_string(result + 1),
                        std::vector<int>(size_t(n), DLL_KIND_NUMBER), result});
    }
  }
  return shapes;
}

class DllShapesTest : public WorldFixture {
 protected:
  void SetUp() override {
    WorldFixture::SetUp();
    char pattern[] = "/tmp/dll_shapes_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = fs::canonical(pattern).string();
    fs::copy_file(QB_SHAPES_LIBRARY, root + "/shapes.so");
    LoadSave_SetGameFilePath((root + "/data.win").c_str());
    module = dlopen((root + "/shapes.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
  }
  void TearDown() override {
    DLL_FreeAll();
    if (module != nullptr) dlclose(module);
    LoadSave_SetGameFilePath(nullptr);
    fs::remove_all(root);
    WorldFixture::TearDown();
  }

  // The export's result through ffi_call, as text: "%.17g" of a number, the
  // text itself, or "no text".
  std::string ThroughFfi(void* entry, const std::vector<int>& kinds, int result, const std::vector<Argument>& args) {
    EXPECT_NE(entry, nullptr);
    if (entry == nullptr) return "missing";
    std::vector<ffi_type*> types;
    std::vector<double> numbers(args.size());
    std::vector<const char*> texts(args.size());
    std::vector<void*> values;
    for (size_t i = 0; i < args.size(); ++i) {
      if (kinds[i] == DLL_KIND_TEXT) {
        types.push_back(&ffi_type_pointer);
        texts[i] = args[i].text;
        values.push_back(&texts[i]);
      } else {
        types.push_back(&ffi_type_double);
        numbers[i] = args[i].number;
        values.push_back(&numbers[i]);
      }
    }
    ffi_cif cif;
    ffi_type* rtype = result == DLL_KIND_TEXT ? &ffi_type_pointer : &ffi_type_double;
    EXPECT_EQ(ffi_prep_cif(&cif, FFI_DEFAULT_ABI, unsigned(types.size()), rtype, types.data()), FFI_OK);
    if (result == DLL_KIND_TEXT) {
      ffi_arg pointer = 0;
      ffi_call(&cif, FFI_FN(entry), &pointer, values.data());
      const char* text = reinterpret_cast<const char*>(pointer);
      return text != nullptr ? std::string("text:") + text : "no text";
    }
    double d = 0;
    ffi_call(&cif, FFI_FN(entry), &d, values.data());
    return Shown(d);
  }

  // The same through DLL_Define and ExternalCall.
  std::string ThroughCallLayer(const char* name, const std::vector<int>& kinds, int result,
                               const std::vector<Argument>& args, int* convention) {
    const int id = DLL_Define("shapes.dll", name, 0, int(kinds.size()), kinds.data(), result);
    EXPECT_GE(id, 0) << name;
    *convention = DLL_FunctionConvention(id);
    std::vector<RValue> values(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
      if (args[i].scriptText) {
        RValue_SetString(&values[i], args[i].text);
      } else {
        RValue_SetReal(&values[i], args[i].number);
      }
    }
    RValue r;
    RValue_SetReal(&r, -99);
    ExternalCall(id, int(values.size()), values.data(), &r);
    std::string shown;
    if (RValue_Kind(&r) == VALUE_STRING) {
      const char* text = RValue_GetText(&r);
      shown = text != nullptr ? std::string("text:") + text : "no text";
    } else {
      shown = Shown(r.val);
    }
    RValue_Free(&r);
    for (RValue& v : values) RValue_Free(&v);
    return shown;
  }

  static std::string Shown(double d) {
    char number[64];
    std::snprintf(number, sizeof number, "%.17g", d);
    return number;
  }

  // Distinct values for each position, so a swapped or dropped argument
  // changes the fold.
  static std::vector<Argument> ArgumentsFor(const std::vector<int>& kinds) {
    static const char* const kTexts[] = {"alpha", "b", "", "zz top"};
    std::vector<Argument> args;
    for (size_t i = 0; i < kinds.size(); ++i) {
      if (kinds[i] == DLL_KIND_TEXT) {
        args.push_back({true, 0, kTexts[i % 4]});
      } else {
        args.push_back({false, 1.25 + 3.5 * double(i), nullptr});
      }
    }
    return args;
  }

  std::string root;
  void* module = nullptr;
};

TEST_F(DllShapesTest, EveryShapeGivesWhatLibffiGives) {
  const std::vector<Shape> shapes = everyShape();
  for (const Shape& s : shapes) {
    const std::vector<Argument> args = ArgumentsFor(s.kinds);
    int convention = -1;
    const std::string got = ThroughCallLayer(s.name.c_str(), s.kinds, s.result, args, &convention);
    EXPECT_EQ(got, ThroughFfi(dlsym(module, s.name.c_str()), s.kinds, s.result, args)) << s.name;
    EXPECT_EQ(convention, 0) << s.name;
  }
}

TEST_F(DllShapesTest, ValuesOfTheOtherKindAreConvertedAsTheirPositionAsks) {
  // A numeric text where a number goes is read as its number; a number
  // where a text goes is passed as a null pointer.
  const std::vector<int> kinds = {DLL_KIND_NUMBER, DLL_KIND_TEXT, DLL_KIND_NUMBER};
  const std::vector<Argument> given = {{true, 12.5, "12.5"}, {false, 3, nullptr}, {false, -7, nullptr}};
  for (int result : {DLL_KIND_NUMBER, DLL_KIND_TEXT}) {
    const std::string name = result == DLL_KIND_NUMBER ? "mix_1211" : "mix_1212";
    int convention = -1;
    EXPECT_EQ(ThroughCallLayer(name.c_str(), kinds, result, given, &convention),
              ThroughFfi(dlsym(module, name.c_str()), kinds, result, given))
        << name;
  }
}

TEST_F(DllShapesTest, DecoratedExportsAreFoundWithTheCalleeCleansConvention) {
  // The library exports "_name@bytes": the symbol "_name" of version
  // "bytes", as the linker records the decorated name.
  struct Decorated {
    const char* name;
    const char* symbol;
    const char* version;
    std::vector<int> kinds;
    int result;
  };
  const Decorated decorated[] = {
      {"dec_mixed", "_dec_mixed", "12", {DLL_KIND_NUMBER, DLL_KIND_TEXT}, DLL_KIND_NUMBER},
      {"dec_text", "_dec_text", "4", {DLL_KIND_TEXT}, DLL_KIND_TEXT},
      {"dec_numbers", "_dec_numbers", "48", std::vector<int>(6, DLL_KIND_NUMBER), DLL_KIND_NUMBER},
  };
  for (const Decorated& d : decorated) {
    const std::vector<Argument> args = ArgumentsFor(d.kinds);
    int convention = -1;
    EXPECT_EQ(ThroughCallLayer(d.name, d.kinds, d.result, args, &convention),
              ThroughFfi(dlvsym(module, d.symbol, d.version), d.kinds, d.result, args))
        << d.name;
    EXPECT_EQ(convention, 1) << d.name;
  }
}

}  // namespace
