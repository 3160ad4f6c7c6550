#pragma once
// The start-up splash gate: shown for at least five seconds and while the
// world basemap is still loading, then faded out in 0.55 s. The application
// object owns one and ticks it once per frame on the user-interface thread;
// until it reaches `Done`, warnings are only remembered, not sounded.

#include "tesk_ui/basemap_progress.hpp"
#include "tesk_ui/brand.hpp"
#include "tesk_ui/context.hpp"
#include "tesk_ui/theme.hpp"

#include <chrono>
#include <string_view>
#include <variant>

namespace tesk_ui::splash {

class SplashGate {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::chrono::milliseconds kMinShow{5000};
  static constexpr std::chrono::milliseconds kFade{550};
  // A basemap loader that never reports would otherwise hold the splash, and
  // with it every warning's sound, for ever: past this much beyond the
  // minimum the splash fades whatever the basemap says.
  static constexpr std::chrono::milliseconds kMaxWaitForBasemap{10000};

  struct Showing {
    Clock::time_point since;
  };
  struct Fading {
    Clock::time_point since;
  };
  struct Done {};
  using State = std::variant<Showing, Fading, Done>;

  // Showing from `now`.
  explicit SplashGate(Clock::time_point now) : state_(Showing{now}) {}

  // Advances the gate; true while the splash is still to be drawn.
  bool tick(bool basemap_loading, Clock::time_point now);
  // 1 while showing, 0 when done, eased in between.
  float opacity(Clock::time_point now) const;

  bool done() const { return std::holds_alternative<Done>(state_); }
  const State& state() const { return state_; }

 private:
  State state_;
};

// `color` faded by `opacity` (clamped to 0..1): its alpha scaled and rounded.
theme::Color with_alpha(theme::Color color, float opacity);

// The status line under the title: the loader's own text when it has one,
// else a translated word for the status.
std::string_view splash_status_line(const BasemapProgress& basemap);

// One frame of the splash over the whole screen, eating every click.
void draw_splash(Context& ctx, brand::BrandTextures& textures, const theme::ThemePalette& palette,
                 const BasemapProgress& basemap, float opacity);

}  // namespace tesk_ui::splash
