#include "tesk_ui/context.hpp"

#include <algorithm>

namespace tesk_ui {

void Context::request_repaint_after(std::chrono::milliseconds delay) {
  delay = std::max(delay, std::chrono::milliseconds{0});
  // A delay computed from a far-off time would overflow the clock's
  // nanoseconds and land in the past, spinning the loop; the latest instant
  // the clock holds means the same "not for a very long time".
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - frame_time_);
  const Clock::time_point at = delay >= room ? Clock::time_point::max() : frame_time_ + delay;
  if (!repaint_at_ || at < *repaint_at_) repaint_at_ = at;
}

}  // namespace tesk_ui
