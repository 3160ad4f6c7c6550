#include "tesk_ui/context.hpp"

#include <algorithm>

namespace tesk_ui {

void Context::request_repaint_after(std::chrono::milliseconds delay) {
  const auto at = frame_time_ + std::max(delay, std::chrono::milliseconds{0});
  if (!repaint_at_ || at < *repaint_at_) repaint_at_ = at;
}

}  // namespace tesk_ui
