#include "tesk_net/runtime.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include "tesk_util/detached.hpp"
#include "tesk_util/num.hpp"

namespace tesk_net {

std::chrono::steady_clock::duration TimeScale::real(std::chrono::nanoseconds nominal) const {
  // Saturates: a nominal wait too long to scale is "for ever", never a
  // wrapped (negative) one that would fire at once.
  const double ns = static_cast<double>(nominal.count()) * factor_;
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::nanoseconds(tesk_util::num::saturating_round<std::int64_t>(ns)));
}

std::chrono::nanoseconds TimeScale::nominal(std::chrono::steady_clock::duration real) const {
  const double ns =
      static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(real).count()) / factor_;
  return std::chrono::nanoseconds(tesk_util::num::saturating_round<std::int64_t>(ns));
}

namespace {

unsigned worker_count(unsigned asked) {
  if (asked != 0) return asked;
  return std::max(2u, std::thread::hardware_concurrency());
}


// Run times whose blocking jobs outlasted the grace: what those jobs still
// reach (the pool they run on, the io_context their results are posted to)
// is kept here, alive and reachable, for the rest of the process.
struct LeftBehind {
  std::mutex mutex;
  std::vector<std::unique_ptr<boost::asio::io_context>> io;
  std::vector<std::unique_ptr<boost::asio::thread_pool>> pools;
};

LeftBehind& left_behind() {
  static LeftBehind* kept = new LeftBehind();
  return *kept;
}

// Joins `pool` on a helper thread and waits for that at most `grace`. When
// the wait ends first the helper goes on alone, counted as a detached thread
// so the process end knows something still runs.
bool join_within(boost::asio::thread_pool& pool, std::chrono::milliseconds grace) {
  struct Joined {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  auto joined = std::make_shared<Joined>();
  std::thread joiner([&pool, joined, token = tesk_util::detached::Token()] {
    pool.join();
    const std::lock_guard lock(joined->mutex);
    joined->done = true;
    joined->cv.notify_all();
  });
  std::unique_lock lock(joined->mutex);
  if (joined->cv.wait_for(lock, grace, [&] { return joined->done; })) {
    lock.unlock();
    joiner.join();
    return true;
  }
  joiner.detach();
  return false;
}

}  // namespace

Runtime::Runtime(RuntimeOptions options)
    : options_(std::move(options)),
      time_(options_.time_scale),
      io_(std::make_unique<boost::asio::io_context>(static_cast<int>(worker_count(options_.worker_threads)))),
      blocking_(std::make_unique<boost::asio::thread_pool>(std::max(1u, options_.blocking_threads))) {
  work_.emplace(io_->get_executor());
  const unsigned n = worker_count(options_.worker_threads);
  workers_.reserve(n);
  for (unsigned i = 0; i < n; ++i) workers_.emplace_back([io = io_.get()] { io->run(); });
}

Runtime::~Runtime() {
  work_.reset();
  io_->stop();
  for (auto& t : workers_) t.join();
  // Blocking jobs cannot be interrupted. Those that end within the grace
  // are waited for, and their completions land in the stopped io_context and
  // are destroyed with it; the others are left behind with what they reach.
  blocking_->stop();
  if (join_within(*blocking_, options_.blocking_grace)) return;
  LeftBehind& kept = left_behind();
  const std::lock_guard lock(kept.mutex);
  kept.io.push_back(std::move(io_));
  kept.pools.push_back(std::move(blocking_));
}

}  // namespace tesk_net
