// Linked into every test program whose code starts detached threads (map
// loaders, fault rebuilds, tile fetches). A test that supersedes or abandons
// such a thread ends before the thread does; if the process then destroyed its
// static objects under it, the thread would use what is already freed (seen
// as a double free in the loader thread, whose report then hung the run, in
// about one loaded run of a superseded basemap load in 150). So the run waits
// for them after the last test, as the program does at its end.

#include "tesk_util/detached.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

class DetachedThreadsEnd : public ::testing::Environment {
 public:
  void TearDown() override {
    // Loaders of the test fixtures take milliseconds; a minute is a thread
    // that never ends, which is a fault of its own.
    if (tesk_util::detached::wait_idle(std::chrono::minutes(1))) return;
    std::fprintf(stderr, "%zu detached thread(s) still running a minute after the last test\n",
                 tesk_util::detached::running());
    std::fflush(nullptr);
    std::_Exit(1);
  }
};

[[maybe_unused]] ::testing::Environment* const kDetachedThreadsEnd =
    ::testing::AddGlobalTestEnvironment(new DetachedThreadsEnd);

}  // namespace
