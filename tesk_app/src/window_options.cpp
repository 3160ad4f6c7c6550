#include "tesk_app/window_options.hpp"

#include "tesk_app/run_app.hpp"
#include "tesk_app/window_title.hpp"
#include "tesk_config/config.hpp"
#include "tesk_ui/brand.hpp"
#include "tesk_util/num.hpp"
#include "tesk_util/text.hpp"

namespace quorvel {

namespace {

// A size that is not a number (TOML has nan) falls back to the default
// rather than to an edge of the range.
int clamped_extent(float points, int lo, int hi, int fallback) {
  return tesk_util::num::saturating_round<int>(tesk_util::num::clamp_nan(points, lo, hi, fallback));
}

}  // namespace

tesk_ui::NativeOptions window_options(const tesk_config::AppConfig& config) {
  namespace num = tesk_util::num;
  tesk_ui::NativeOptions opt;
  opt.inner_width = clamped_extent(config.window.width, kMinWindowWidth, kMaxWindowWidth, kDefaultWindowWidth);
  opt.inner_height = clamped_extent(config.window.height, kMinWindowHeight, kMaxWindowHeight, kDefaultWindowHeight);
  // Half a remembered position would put the window somewhere nobody chose.
  if (config.window.x && config.window.y) {
    opt.position = tesk_ui::WindowPosition{num::saturating_round<int>(*config.window.x),
                                           num::saturating_round<int>(*config.window.y)};
  }
  opt.maximized = config.window.maximized;
  opt.always_on_top = config.ui.always_on_top;
  opt.title = window_title_for_lang(config.ui.language);
  opt.icon = tesk_ui::brand::app_icon_data();
  opt.hardware_acceleration = !config.performance.is_cpu();
  opt.vsync = !tesk_util::text::ascii_iequals(config.performance.profile, "extreme");
  return opt;
}

}  // namespace quorvel
