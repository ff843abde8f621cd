// The response queue between a store back end and the main thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "data/ds_ids.h"
#include "services/iap/iap.h"

namespace {

// Answers still queued when the run ends are dropped with their parsed
// documents (the leak check of the sanitizer build sees any left behind),
// so the next run's first drain applies none of them.
TEST(IapResponseQueue, AnswersQueuedAtShutdownAreDropped) {
  IAP_PostProductDetailsResponse(R"({"productId":"coins","title":"Coins"})");
  IAP_PostPurchaseResponse(R"({"productId":"coins","purchaseIndex":0})");
  IAP_PostConsumeResponse(R"({"productId":"coins","consumed":"true"})");
  IAP_PostStoreStatus(0);
  IAP_Shutdown();
  IAP_ProcessEvents();
  EXPECT_EQ(IAP_GetStoreState(), -2);  // the status 0 answer would have made it 1
}

// A back end posting from its own thread while the main thread drains with
// DsMutex held: the back end takes no lock but the queue's, so both finish.
TEST(IapResponseQueue, PostingNeverWaitsForTheDataStructureLock) {
  std::atomic<bool> posted{false};
  {
    DsMutexLock lock;
    std::thread backEnd([&] {
      for (int i = 0; i < 200; ++i) IAP_PostStoreStatus(i % 2 == 0 ? 0 : -1);
      posted = true;
    });
    backEnd.join();  // would hang if posting needed DsMutex
    IAP_ProcessEvents();
  }
  EXPECT_TRUE(posted);
  EXPECT_EQ(IAP_GetStoreState(), -1);  // the last answer, status -1, was applied last
  IAP_Shutdown();
}

}  // namespace
