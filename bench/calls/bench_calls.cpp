// Two costs of calling out, each against the plainest peer that does the same
// work: ten million ExternalCalls of a three-argument mixed export (number,
// text, number) against ffi_call of the same export through a cif prepared
// once; and ten million date_get_hour calls through the built-in function
// table against a plain localtime_r loop over the same second counts.
// Prints the best of three times of each and their ratio (aim: 1.2x or
// less).
#include <dlfcn.h>
#include <ffi.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include "base/file_sandbox.h"
#include "vm/dll_calls.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"
#include "world/date_builtins.h"

namespace {

constexpr int kCalls = 10000000;

// Calls `run` three times, so a sum captured by it adds up over all rounds. Both sides go through
// here, which keeps their sums comparable.
template <class F>
double bestSeconds(F&& run) {
  double best = 1e30;
  for (int round = 0; round < 3; ++round) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (took.count() < best) best = took.count();
  }
  return best;
}

// Compares times, not rates: a ratio below 1 means ours is faster.
void report(const char* what, double ours, const char* peerName, double peer) {
  std::printf("%-34s %8.3f s   %-22s %8.3f s   ratio %.2fx\n", what, ours, peerName, peer, ours / peer);
}

int benchExternalCall() {
  const std::filesystem::path library = BENCH_CALLS_LIBRARY;
  LoadSave_SetGameFilePath((library.parent_path() / "data.win").c_str());
  // These kinds and the number result must match mix3's C signature: double, const char*, double,
  // returning double.
  const int kinds[3] = {DLL_KIND_NUMBER, DLL_KIND_TEXT, DLL_KIND_NUMBER};
  const int id = DLL_Define(library.filename().c_str(), "mix3", 0, 3, kinds, DLL_KIND_NUMBER);
  // RTLD_NOLOAD opens nothing new: it gives a handle only if DLL_Define has already loaded the
  // library, so both sides call the same code. The handle is a reference of its own and needs the
  // dlclose below.
  void* module = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
  void* entry = module != nullptr ? dlsym(module, "mix3") : nullptr;
  if (id < 0 || entry == nullptr) {
    std::fprintf(stderr, "bench_calls: %s does not load\n", library.c_str());
    return 1;
  }
  RValue args[3];
  RValue_SetReal(&args[0], 2);
  RValue_SetString(&args[1], "abc");
  RValue_SetReal(&args[2], 5);
  RValue result;
  RValue_SetReal(&result, 0);
  double sum = 0;
  const double ours = bestSeconds([&] {
    for (int i = 0; i < kCalls; ++i) {
      ExternalCall(id, 3, args, &result);
      sum += result.val;
    }
  });

  ffi_type* types[3] = {&ffi_type_double, &ffi_type_pointer, &ffi_type_double};
  ffi_cif cif;
  // Prepared once, outside the timed loop, so the peer pays only for the call itself.
  ffi_prep_cif(&cif, FFI_DEFAULT_ABI, 3, &ffi_type_double, types);
  double a = 2, b = 5;
  const char* text = "abc";
  // ffi_call takes the address of each argument, so the text is passed as the address of the
  // pointer, not the pointer.
  void* values[3] = {&a, &text, &b};
  double peerSum = 0;
  const double peer = bestSeconds([&] {
    for (int i = 0; i < kCalls; ++i) {
      double r;
      ffi_call(&cif, FFI_FN(entry), &r, values);
      peerSum += r;
    }
  });
  // Each call returns 2 * 1000 + 3 * 10 + 5 = 2035. The sums are whole numbers small enough for a
  // double to hold exactly, so a plain comparison works.
  if (sum != peerSum) {
    std::fprintf(stderr, "bench_calls: results differ (%g, %g)\n", sum, peerSum);
    return 1;
  }
  report("ExternalCall, number text number", ours, "ffi_call, prepared cif", peer);
  for (RValue& v : args) RValue_Free(&v);
  dlclose(module);
  DLL_FreeAll();
  return 0;
}

int benchDateGetHour() {
  InitDateFunctions();
  int index = -1;
  // The lookup happens once, before timing, so the loop measures the handler call and not the
  // search by name.
  if (!Function_Find("date_get_hour", &index)) return 1;
  const char* name;
  BuiltinFunction handler = nullptr;
  int count;
  Function_GetInfo(index, &name, &handler, &count);
  // Steps of 7 seconds from here span about 810 days, so every hour of the day comes up. i * 7
  // stays below 70 million and fits an int.
  constexpr int64_t kFirst = 1700000000;
  RValue arg, result;
  RValue_SetReal(&result, 0);
  double sum = 0;
  const double ours = bestSeconds([&] {
    for (int i = 0; i < kCalls; ++i) {
      // Turns seconds into days, with second 0 at day 25569: 1700000000 becomes about 45244.9259.
      // The added half second keeps rounding from dropping a time on the hour into the hour
      // before.
      RValue_SetReal(&arg, (double(kFirst + i * 7) + 0.5) / 86400 + 25569);
      handler(&result, nullptr, nullptr, 1, &arg);
      sum += result.val;
    }
  });
  double peerSum = 0;
  const double peer = bestSeconds([&] {
    for (int i = 0; i < kCalls; ++i) {
      const std::time_t t = std::time_t(kFirst + i * 7);
      std::tm fields;
      localtime_r(&t, &fields);
      peerSum += fields.tm_hour;
    }
  });
  // The sums agree only when the handler gives local hours, as localtime_r does.
  if (sum != peerSum) {
    std::fprintf(stderr, "bench_calls: hours differ (%g, %g)\n", sum, peerSum);
    return 1;
  }
  report("date_get_hour, function table", ours, "localtime_r loop", peer);
  return 0;
}

}  // namespace

int main() {
  std::printf("%d calls each, best of three\n", kCalls);
  // A failure in the first benchmark skips the second and gives a nonzero exit code.
  if (benchExternalCall() != 0) return 1;
  return benchDateGetHour();
}
