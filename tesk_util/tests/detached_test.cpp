#include "tesk_util/detached.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Static: a thread that outlives the test must still find them.
std::atomic<bool> g_ran{false};
std::atomic<bool> g_freed{false};

// Something a job holds whose release takes a while (a large mesh, a
// channel with queued results) and reports when it is done.
struct SlowToFree {
  ~SlowToFree() {
    std::this_thread::sleep_for(200ms);
    g_freed = true;
  }
};

// The program's end waits until no counted thread runs: a thread must count
// until everything its job holds is gone, or the end goes on while it still
// frees memory and may log.
TEST(Detached, ThreadCountsUntilWhatItsJobHoldsIsFreed) {
  ASSERT_TRUE(tesk_util::detached::wait_idle(5s));
  auto held = std::make_shared<SlowToFree>();
  tesk_util::detached::spawn([held = std::move(held)] { g_ran = true; });
  EXPECT_EQ(held, nullptr);
  ASSERT_TRUE(tesk_util::detached::wait_idle(5s));
  EXPECT_TRUE(g_ran);
  EXPECT_TRUE(g_freed);
  EXPECT_EQ(tesk_util::detached::running(), 0u);
}

}  // namespace
