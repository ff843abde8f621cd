#include "services/buffer_async.h"

#include <gtest/gtest.h>

#include "../data/buffer_test_support.h"
#include "data/buffer_table.h"
#include "services/async_requests.h"
#include "vm/function_table.h"

namespace {

class BufferAsyncTest : public BufferFixture {
 protected:
  void SetUp() override {
    BufferFixture::SetUp();
    BufferAsync_Install();  // before the first call registers the family
    BufferAsync_Reset();
  }
  void TearDown() override {
    AsyncRequest_FreeAll();
    BufferAsync_Reset();
    Buffer_DeleteAll();
    // The other suites of this binary expect an empty function table.
    Function_Clear();
    BufferFixture::TearDown();
  }
  double call(const char* name, std::vector<RValue> args) {
    RValue result = CallBuiltin(name, std::move(args));
    const double value = Number(result);
    RValue_Release(&result);
    return value;
  }
};

// After "mixing async save and loads in the same group" the refused entry is
// not queued: the group takes more entries of its own kind and ends as a
// request of that kind, and the next group may hold entries of the refused
// kind, all without a second error.
TEST_F(BufferAsyncTest, MixingErrorQueuesNothing) {
  const double buffer = call("buffer_create", {Real(4), Real(0), Real(1)});
  const struct {
    const char* first;
    const char* mixed;
  } orders[] = {{"buffer_load_async", "buffer_save_async"}, {"buffer_save_async", "buffer_load_async"}};
  for (const auto& order : orders) {
    SCOPED_TRACE(order.first);
    const int fatalsBefore = FatalExits();
    call("buffer_async_group_begin", {Text("first")});
    EXPECT_EQ(call(order.first, {Real(buffer), Text("a.bin"), Real(0), Real(4)}), -1);
    EXPECT_EQ(call(order.mixed, {Real(buffer), Text("b.bin"), Real(0), Real(4)}), -1);
    EXPECT_EQ(TakeReports(), std::vector<std::string>{"mixing async save and loads in the same group"});
    EXPECT_EQ(FatalExits(), fatalsBefore + 1);
    EXPECT_EQ(call(order.first, {Real(buffer), Text("d.bin"), Real(0), Real(4)}), -1);
    EXPECT_GE(call("buffer_async_group_end", {}), 0);

    call("buffer_async_group_begin", {Text("second")});
    EXPECT_EQ(call(order.mixed, {Real(buffer), Text("c.bin"), Real(0), Real(4)}), -1);
    EXPECT_GE(call("buffer_async_group_end", {}), 0);
    EXPECT_EQ(TakeReports(), std::vector<std::string>{});
    EXPECT_EQ(FatalExits(), fatalsBefore + 1);
  }
}

}  // namespace
