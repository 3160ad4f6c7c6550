// Dropping the run time while a blocking job hangs (a name lookup that never
// answers cannot be interrupted).
#include "tesk_net/runtime.hpp"

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace {

using namespace std::chrono_literals;

TEST(RuntimeTeardown, HungBlockingJobIsLeftBehindAfterABoundedWait) {
  // Long enough that waiting for it is plain to see, short enough that a
  // run time that does wait still ends the test.
  static constexpr auto kHang = 60s;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  auto running = started.get_future();
  std::atomic<bool> finished{false};
  auto rt = std::make_unique<tesk_net::Runtime>(tesk_net::RuntimeOptions{.worker_threads = 1, .blocking_threads = 2});
  boost::asio::post(rt->blocking(), [&started, released, &finished] {
    started.set_value();
    released.wait_for(kHang);
    finished = true;
  });
  // A running job that ends in time is still waited for. (One not started
  // yet is dropped with the pool, so the test waits until it runs: on a
  // loaded machine the pool's second thread may pick it up late.)
  std::atomic<bool> quick_done{false};
  std::promise<void> quick_started;
  auto quick_running = quick_started.get_future();
  boost::asio::post(rt->blocking(), [&quick_done, &quick_started] {
    quick_started.set_value();
    std::this_thread::sleep_for(50ms);
    quick_done = true;
  });
  running.wait();
  quick_running.wait();

  const auto t0 = std::chrono::steady_clock::now();
  rt.reset();
  const auto took = std::chrono::steady_clock::now() - t0;
  // The long job ends only when released below: waiting for it would hang,
  // which the generous bound tells from a slow, loaded machine.
  EXPECT_LT(took, 20s);
  EXPECT_TRUE(quick_done);
  EXPECT_FALSE(finished);

  // The job left behind still runs to its end without harm.
  release.set_value();
  for (int i = 0; i < 200 && !finished; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(finished);
}

}  // namespace
