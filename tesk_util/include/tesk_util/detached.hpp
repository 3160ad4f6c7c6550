#pragma once
// The program's detached worker threads (map loaders, fault rebuilds, tile
// fetches), counted so that the process end can wait for them: a detached
// thread still running while the process's static objects are destroyed would
// log through a logger that is already gone. Process-wide; any thread.

#include <chrono>
#include <cstddef>
#include <functional>

namespace tesk_util::detached {

// Counts one running thread from construction to destruction. Create it on
// the spawning thread and move it into the thread's body, so the count is up
// before the thread can be missed.
class Token {
 public:
  Token();
  ~Token();
  Token(Token&& other) noexcept : live_(other.live_) { other.live_ = false; }
  Token& operator=(Token&&) = delete;
  Token(const Token&) = delete;
  Token& operator=(const Token&) = delete;

 private:
  bool live_ = true;
};

// Runs `job` on a new detached thread, counted until the job and everything
// it holds have been freed. Throws std::system_error when no thread can be
// started.
void spawn(std::function<void()> job);

// Threads counted and not yet finished.
std::size_t running();

// Waits until no counted thread runs; false when `timeout` passed first.
bool wait_idle(std::chrono::milliseconds timeout);

}  // namespace tesk_util::detached
