#pragma once
// The monotonic clock of the map (camera flights, blinking), injectable so that
// tests run a flight in simulated time. Read on the user-interface thread.

#include <chrono>

namespace tesk_map {

using MonoTime = std::chrono::steady_clock::time_point;

class MonoClock {
 public:
  virtual ~MonoClock() = default;
  virtual MonoTime now() const = 0;
};

class SteadyMonoClock final : public MonoClock {
 public:
  MonoTime now() const override { return std::chrono::steady_clock::now(); }
  static const SteadyMonoClock& instance();
};

// Starts at an arbitrary fixed instant and moves only when told to.
class ManualMonoClock final : public MonoClock {
 public:
  MonoTime now() const override { return now_; }
  void advance(std::chrono::nanoseconds d) { now_ += d; }
  void advance_s(double seconds) {
    advance(std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(seconds)));
  }

 private:
  MonoTime now_{std::chrono::hours(1000)};
};

// Seconds from `from` to `to` (negative when `to` is earlier).
inline double seconds_between(MonoTime from, MonoTime to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace tesk_map
