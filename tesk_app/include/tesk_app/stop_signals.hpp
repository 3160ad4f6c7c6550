#pragma once
// SIGINT and SIGTERM as a close request: the signals are blocked in every
// thread and a watcher thread takes them from a signalfd, sets a flag and
// calls the hook (which wakes the window loop). Nothing runs inside a signal
// handler, so the hook may do ordinary thread-safe work.
//
// Install first thing in main, before any other thread exists: threads
// started later inherit the blocked mask, so no thread dies of the signal.

#include "tesk_util/error.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include <csignal>

namespace quorvel {

class StopSignals {
 public:
  // `on_stop` runs on the watcher thread after the flag is set, once per
  // signal received.
  static tesk_util::Result<std::unique_ptr<StopSignals>> install(std::function<void()> on_stop);

  // Stops and joins the watcher. The signals stay blocked: the process is on
  // its way out, and a late SIGTERM must not turn a clean exit into death by
  // signal; it stays pending until the process ends.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  const std::atomic<bool>& requested() const { return requested_; }
  // The last signal taken (SIGINT or SIGTERM), 0 before any.
  int last_signal() const { return last_signal_.load(std::memory_order_acquire); }

 private:
  StopSignals() = default;
  void watch();

  std::function<void()> on_stop_;
  std::atomic<bool> requested_{false};
  std::atomic<int> last_signal_{0};
  int signal_fd_ = -1;
  int wake_fd_ = -1;
  std::thread watcher_;
};

}  // namespace quorvel
