#include "tesk_audio/limiter.hpp"

#include <algorithm>
#include <cmath>

namespace tesk_audio::limiter {

Limiter::Limiter(int rate, int channels)
    : channels_(static_cast<std::size_t>(std::max(channels, 1))),
      lookahead_(static_cast<std::size_t>(std::max(1.0, std::round(std::max(rate, 1) * kLookaheadSeconds)))),
      release_(static_cast<float>(1.0 - std::exp(-1.0 / (std::max(rate, 1) * kReleaseSeconds)))),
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

    // Hold the lowest gain needed over the look-ahead, then release.
    float gain = held_;
    if (hold_ > 0) {
      --hold_;
    } else {
      gain += (1.0f - gain) * release_;
    }
    if (needed <= gain) {
      gain = needed;
      hold_ = lookahead_;
    }
    held_ = gain;

    window_sum_ += static_cast<double>(held_) - window_[window_pos_];
    window_[window_pos_] = held_;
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
