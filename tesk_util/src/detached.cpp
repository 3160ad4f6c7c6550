#include "tesk_util/detached.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace tesk_util::detached {

namespace {

struct State {
  std::mutex mutex;
  std::condition_variable idle;
  std::size_t running = 0;
};

// Never destroyed: threads may still finish while the process ends.
State& state() {
  static State* s = new State();
  return *s;
}

}  // namespace

Token::Token() {
  const std::lock_guard lock(state().mutex);
  ++state().running;
}

Token::~Token() {
  if (!live_) return;
  State& s = state();
  const std::lock_guard lock(s.mutex);
  if (--s.running == 0) s.idle.notify_all();
}

void spawn(std::function<void()> job) {
  std::thread([job = std::move(job), token = Token()]() mutable {
    job();
    // What the job holds goes before the count does; the order in which a
    // closure's captures are destroyed is not to be relied on.
    job = nullptr;
  }).detach();
}

std::size_t running() {
  const std::lock_guard lock(state().mutex);
  return state().running;
}

bool wait_idle(std::chrono::milliseconds timeout) {
  State& s = state();
  std::unique_lock lock(s.mutex);
  return s.idle.wait_for(lock, timeout, [&] { return s.running == 0; });
}

}  // namespace tesk_util::detached
