/*
 * Times the splash as a one-way sequence from Showing through Fading to Done. Only tick changes
 * the state, so it has to be called repeatedly; opacity just reads it.
 */
#include "tesk_ui/splash.hpp"

#include <algorithm>

namespace tesk_ui::splash {

bool SplashGate::tick(bool basemap_loading, Clock::time_point now) {
  if (const auto* showing = std::get_if<Showing>(&state_)) {
    const auto shown = now - showing->since;
    const bool waited_out = shown >= kMinShow + kMaxWaitForBasemap;
    // Loading can prolong the show only up to kMinShow + kMaxWaitForBasemap; kMinShow holds even
    // when loading ends early.
    if ((basemap_loading && !waited_out) || shown < kMinShow) return true;
    state_ = Fading{now};
    return true;
  }
  if (const auto* fading = std::get_if<Fading>(&state_)) {
    if (now - fading->since >= kFade) {
      state_ = Done{};
      return false;
    }
    return true;
  }
  return false;
}

float SplashGate::opacity(Clock::time_point now) const {
  if (std::holds_alternative<Showing>(state_)) return 1.0F;
  if (const auto* fading = std::get_if<Fading>(&state_)) {
    const double elapsed = std::chrono::duration<double>(now - fading->since).count();
    const double t = std::clamp(elapsed / std::chrono::duration<double>(kFade).count(), 0.0, 1.0);
    // Smoothstep turned downwards, flat at both ends: t = 0.25 gives about 0.84.
    return static_cast<float>(1.0 - t * t * (3.0 - 2.0 * t));
  }
  return 0.0F;
}

}  // namespace tesk_ui::splash
