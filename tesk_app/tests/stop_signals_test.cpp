#include "tesk_app/stop_signals.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <pthread.h>
#include <unistd.h>

namespace {

bool blocked(int sig) {
  sigset_t now;
  pthread_sigmask(SIG_BLOCK, nullptr, &now);
  return sigismember(&now, sig) == 1;
}

template <class Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 400; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

}  // namespace

TEST(StopSignals, TermAndIntBecomeACloseRequestInsteadOfDeath) {
  std::atomic<int> hooks{0};
  {
    auto installed = quorvel::StopSignals::install([&] { hooks.fetch_add(1); });
    ASSERT_TRUE(installed.has_value()) << installed.error().display();
    auto& s = **installed;
    EXPECT_TRUE(blocked(SIGTERM));
    EXPECT_TRUE(blocked(SIGINT));
    EXPECT_FALSE(s.requested().load());

    // Sent to the process, as `kill` from outside does; without the watcher
    // this would end the test binary.
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    ASSERT_TRUE(eventually([&] { return hooks.load() == 1; }));
    EXPECT_TRUE(s.requested().load());
    EXPECT_EQ(s.last_signal(), SIGTERM);

    ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
    ASSERT_TRUE(eventually([&] { return hooks.load() == 2; }));
    EXPECT_EQ(s.last_signal(), SIGINT);
  }
  // Gone: the watcher is joined, and a signal arriving now (the program is
  // already closing) stays pending instead of ending the process.
  EXPECT_EQ(hooks.load(), 2);
  EXPECT_TRUE(blocked(SIGTERM));
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGTERM), 1);
  EXPECT_EQ(hooks.load(), 2);
}
