// Callback and call-result objects against a recording fake of the client
// library's registration entry points.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/steam/steam_api.h"
#include "services/steam/steam_loader.h"

namespace {

// A result type made up for these tests; CCallResult takes its callback id from kCallbackId, so a
// fresh result object reads 1104.
struct TestResult_t {
  static constexpr int32_t kCallbackId = 1104;
  int32_t value;
};

// One log for all the fakes, whose lambdas capture nothing. Entries stand in call order, so
// comparing the whole vector also proves that no other recorded call was made.
std::vector<std::string> s_calls;

// Puts the fakes into g_SteamApi for its own lifetime. Each test declares it first so that it is
// destroyed last: a callback or result still registered at its destruction then unregisters
// through the fakes, not the restored table.
class FakeLibrary {
 public:
  FakeLibrary() {
    s_calls.clear();
    // Must come before the assignments below, or the destructor would put the fakes back.
    m_saved = g_SteamApi;
    g_SteamApi.registerCallback = [](CCallbackBase* object, int32_t id) {
      // As the library does: the registered bit and the id.
      object->m_nCallbackFlags |= kCallbackRegistered;
      // The unregister fake reads this id again to name its log entry.
      object->m_iCallback = id;
      s_calls.push_back("register " + std::to_string(id));
    };
    g_SteamApi.unregisterCallback = [](CCallbackBase* object) {
      object->m_nCallbackFlags &= uint8_t(~kCallbackRegistered);
      s_calls.push_back("unregister " + std::to_string(object->m_iCallback));
    };
    // The call-result fakes leave the object untouched, so any change in IsActive() comes from
    // CCallResult itself.
    g_SteamApi.registerCallResult = [](CCallbackBase*, SteamAPICall_t call) {
      s_calls.push_back("register result " + std::to_string(call));
    };
    g_SteamApi.unregisterCallResult = [](CCallbackBase*, SteamAPICall_t call) {
      s_calls.push_back("unregister result " + std::to_string(call));
    };
    g_SteamApi.runCallbacks = [] { s_calls.push_back("run"); };
  }
  ~FakeLibrary() { g_SteamApi = m_saved; }

 private:
  SteamApiEntryPoints m_saved;
};

// Receives the deliveries; got keeps their order and payloads, with the failure flag shown as a
// suffix.
struct Target {
  std::vector<std::string> got;
  void OnOverlay(GameOverlayActivated_t* p) { got.push_back("overlay " + std::to_string(p->active)); }
  void OnResult(TestResult_t* p, bool ioFailure) {
    got.push_back("result " + std::to_string(p->value) + (ioFailure ? " io failure" : ""));
  }
};

TEST(SteamCallbackTest, RegistersThroughTheLibraryAndUnregistersOnlyWhenMarked) {
  FakeLibrary library;
  Target target;
  {
    CCallback<Target, GameOverlayActivated_t> callback;
    callback.Unregister();  // never registered: the library is not asked
    EXPECT_TRUE(s_calls.empty());
    callback.m_nCallbackFlags = 0xFE;  // registering clears what was there
    callback.m_iCallback = 77;
    callback.Register(&target, &Target::OnOverlay);
    EXPECT_EQ(callback.m_nCallbackFlags, kCallbackRegistered);
    // The id comes from the parameter type and replaces the 77 set above.
    EXPECT_EQ(callback.m_iCallback, 331);
    GameOverlayActivated_t open{1};
    CCallbackBase* base = &callback;
    base->Run(&open);
    base->Run(&open, true, 99);  // a callback ignores the handle and the flag
    EXPECT_EQ(base->GetCallbackSizeBytes(), int(sizeof(GameOverlayActivated_t)));
    callback.Unregister();
    callback.Unregister();  // the bit is clear now: no second call
  }  // the destructor finds it unregistered
  // Three Unregister calls and a destructor leave a single unregister entry, as only one of them
  // found the bit set.
  EXPECT_EQ(s_calls, (std::vector<std::string>{"register 331", "unregister 331"}));
  EXPECT_EQ(target.got, (std::vector<std::string>{"overlay 1", "overlay 1"}));
}

// The temporary dies at the end of its statement, so both entries are logged before the check.
TEST(SteamCallbackTest, DestroyingARegisteredCallbackUnregistersIt) {
  FakeLibrary library;
  Target target;
  { CCallback<Target, GameOverlayActivated_t>().Register(&target, &Target::OnOverlay); }
  EXPECT_EQ(s_calls, (std::vector<std::string>{"register 331", "unregister 331"}));
}

TEST(SteamCallResultTest, ASecondCallUnregistersThePendingOneAndOnlyItsHandleIsDelivered) {
  FakeLibrary library;
  Target target;
  CCallResult<Target, TestResult_t> result;
  EXPECT_EQ(result.m_iCallback, 1104);
  result.Set(5, &target, &Target::OnResult);
  // Handle 5 is still pending, so it is unregistered before 6 is registered.
  result.Set(6, &target, &Target::OnResult);
  TestResult_t param{42};
  CCallbackBase* base = &result;
  base->Run(&param, false, 5);  // the handle given up
  EXPECT_TRUE(target.got.empty());
  EXPECT_TRUE(result.IsActive());
  base->Run(&param, true, 6);
  EXPECT_FALSE(result.IsActive());
  base->Run(&param, false, 6);  // delivered once only
  EXPECT_EQ(target.got, (std::vector<std::string>{"result 42 io failure"}));
  // Handle 6 has no unregister entry: its delivery already ended the wait.
  EXPECT_EQ(s_calls, (std::vector<std::string>{"register result 5", "unregister result 5", "register result 6"}));
}

TEST(SteamCallResultTest, HandleZeroRegistersNothingAndTheParameterAloneMeansNoFailure) {
  FakeLibrary library;
  Target target;
  {
    CCallResult<Target, TestResult_t> result;
    result.Set(0, &target, &Target::OnResult);
    EXPECT_TRUE(s_calls.empty());
    result.Set(9, &target, &Target::OnResult);
    TestResult_t param{7};
    // This overload takes no handle, so pending call 9 is delivered without a match.
    static_cast<CCallbackBase&>(result).Run(&param);
    EXPECT_FALSE(result.IsActive());
    // The object can be set again after a delivery; 9 is no longer pending, so only 10 is
    // cancelled later.
    result.Set(10, &target, &Target::OnResult);
  }  // still pending at destruction: cancelled
  EXPECT_EQ(target.got, (std::vector<std::string>{"result 7"}));
  EXPECT_EQ(s_calls, (std::vector<std::string>{"register result 9", "register result 10", "unregister result 10"}));
}

TEST(SteamLoaderTest, TickAndShutdownWithoutAStartDoNothing) {
  FakeLibrary library;
  // Steam_Tick must run unstarted here; a tick that reached the library would log "run".
  ASSERT_FALSE(Steam_IsInitialised());
  Steam_Tick();
  Steam_Shutdown();
  EXPECT_TRUE(s_calls.empty());
  EXPECT_EQ(Steam_GetContext(), nullptr);
}

}  // namespace
