// Feed tasks on the run time: a task that fails ends alone, is logged once
// as "panic", and leaves the worker thread and every other task running.

#include <atomic>
#include <memory>
#include <stdexcept>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/ws_peer.hpp"
#include "tesk_net/runtime.hpp"
#include "tesk_net/task.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using tesk_test::wait_until;

asio::awaitable<void> tick_forever(std::shared_ptr<std::atomic<int>> ticks) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(1ms);
    co_await timer.async_wait(asio::use_awaitable);
    ticks->fetch_add(1);
  }
}

TEST(TaskTest, AFailingTaskEndsAloneAndIsLoggedAsPanic) {
  tesk_test::LogCapture logs;
  // One worker: if a failure took the thread down, the ticker would stop.
  tesk_net::Runtime rt(tesk_net::RuntimeOptions{.worker_threads = 1, .blocking_threads = 1});
  auto ticks = std::make_shared<std::atomic<int>>(0);
  auto ticker = tesk_net::spawn_task(rt, "ticker", [ticks](tesk_net::TaskScope&) { return tick_forever(ticks); });

  struct Case {
    const char* name;
    const char* error;
    std::function<void()> fail;
  };
  const Case cases[] = {
      {"std-failure", "decoder exploded", [] { throw std::runtime_error("decoder exploded"); }},
      {"other-failure", "unknown", [] { throw 42; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto failing = tesk_net::spawn_task(rt, c.name, [fail = c.fail](tesk_net::TaskScope&) -> asio::awaitable<void> {
      // Fail after a suspension, as a feed task would, mid-connection.
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      fail();
    });
    ASSERT_TRUE(wait_until([&] { return failing.finished(); }));
    ASSERT_TRUE(wait_until([&] { return !logs.matching({"panic", c.name}).empty(); }));
    const auto lines = logs.matching({"error [tesk_net] panic", std::string("task=") + c.name});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(c.error), std::string::npos) << lines[0];
  }
  const int before = ticks->load();
  EXPECT_TRUE(wait_until([&] { return ticks->load() >= before + 20; }));
  EXPECT_FALSE(ticker.finished());

  // An abort is not a failure: nothing is logged.
  const auto lines_then = logs.lines().size();
  ticker.abort();
  EXPECT_TRUE(wait_until([&] { return ticker.finished(); }));
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(logs.lines().size(), lines_then);
}

}  // namespace
