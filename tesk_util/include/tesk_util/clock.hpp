#pragma once
// Wall-clock time in epoch milliseconds, injectable for tests.
// SystemClock is stateless; ManualClock may be set from one thread and read
// from others (atomic). Every clock reads a time before 1970 as 0, so callers
// never see a negative "now".

#include <atomic>
#include <cstdint>

namespace tesk_util {

class Clock {
 public:
  virtual ~Clock() = default;
  // Epoch milliseconds; a system time before 1970 reads as 0.
  virtual std::int64_t now_ms() const = 0;
};

class SystemClock final : public Clock {
 public:
  std::int64_t now_ms() const override;
  // The one process-wide system clock, for callers that take a Clock&.
  static const SystemClock& instance();
};

class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::int64_t start_ms = 0) : now_(start_ms) {}
  // A clock set before 1970 reads as 0, like the system clock.
  std::int64_t now_ms() const override {
    const std::int64_t ms = now_.load(std::memory_order_relaxed);
    return ms < 0 ? 0 : ms;
  }
  void set_ms(std::int64_t ms) { now_.store(ms, std::memory_order_relaxed); }
  void advance_ms(std::int64_t delta) { now_.fetch_add(delta, std::memory_order_relaxed); }

 private:
  std::atomic<std::int64_t> now_;
};

// Shorthand for SystemClock::instance().now_ms().
std::int64_t now_ms();

}  // namespace tesk_util
