#include "tesk_audio/limiter.hpp"

#include <algorithm>
#include <cmath>

namespace tesk_audio::limiter {

Limiter::Limiter(int rate, int channels)
    : channels_(static_cast<std::size_t>(std::max(channels, 1))),
      lookahead_(static_cast<std::size_t>(std::max(1.0, std::round(std::max(rate, 1) * kLookaheadSeconds)))),
      release_(std::exp(-1.0 / (std::max(rate, 1) * kReleaseSeconds))),
      delay_(lookahead_ * channels_, 0.0f),
      window_(lookahead_ + 1, 1.0f),
      window_sum_(static_cast<double>(lookahead_ + 1)) {}

void Limiter::process(std::span<float> samples) {
  const std::size_t frames = samples.size() / channels_;
  for (std::size_t f = 0; f < frames; ++f) {
    float* frame = samples.data() + f * channels_;
    float peak = 0;
    for (std::size_t c = 0; c < channels_; ++c) {
      if (!std::isfinite(frame[c])) frame[c] = 0;
      peak = std::max(peak, std::fabs(frame[c]));
    }
    const float needed = peak > kCeiling ? kCeiling / peak : 1.0f;

    // Hold the lowest gain needed over the look-ahead, then release. The
    // release shrinks the gain's distance below unity rather than stepping
    // the gain up: a float near 1 cannot take the last small steps (it
    // stalled 3.6e-4 short of unity), while the distance shrinks until it no
    // longer shows in a float gain, and the gain is exactly 1 again.
    if (hold_ > 0) {
      --hold_;
    } else if (reduction_ > 0) {
      reduction_ *= release_;
      if (static_cast<float>(1.0 - reduction_) == 1.0f) reduction_ = 0;
    }
    if (needed <= 1.0 - reduction_) {
      reduction_ = 1.0 - needed;
      hold_ = lookahead_;
    }
    const auto held = static_cast<float>(1.0 - reduction_);

    window_sum_ += static_cast<double>(held) - window_[window_pos_];
    window_[window_pos_] = held;
    if (++window_pos_ == window_.size()) {
      window_pos_ = 0;
      // Against the drift of adding and taking away for hours.
      window_sum_ = 0;
      for (const float g : window_) window_sum_ += g;
    }
    const auto applied = static_cast<float>(window_sum_ / static_cast<double>(window_.size()));

    // Out goes the frame that entered `lookahead_` frames ago, in comes this one.
    float* delayed = delay_.data() + delay_pos_ * channels_;
    for (std::size_t c = 0; c < channels_; ++c) {
      const float out = std::clamp(delayed[c] * applied, -kCeiling, kCeiling);  // rounding only
      delayed[c] = frame[c];
      frame[c] = out;
    }
    if (++delay_pos_ == lookahead_) delay_pos_ = 0;
  }
}

}  // namespace tesk_audio::limiter
