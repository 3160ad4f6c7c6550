/*
 * Pins the colour rules of the UI: which config text selects the light theme, how contrast is
 * computed, and that colours carry straight alpha. The tests share no state and compare against
 * literal values, so a deliberate palette change has to be made here as well.
 */
#include "tesk_ui/theme.hpp"
#include "tesk_ui/splash.hpp"
#include "tesk_ui/typhoon_card.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace theme = tesk_ui::theme;

TEST(Theme, OnlyExactlyLightInAnyAsciiCaseIsLight) {
  struct Case {
    std::string text;
    theme::UiTheme want;
  };
  const std::vector<Case> cases = {
      {"light", theme::UiTheme::Light}, {"LIGHT", theme::UiTheme::Light}, {"LiGhT", theme::UiTheme::Light},
      {"light ", theme::UiTheme::Dark}, {" light", theme::UiTheme::Dark}, {"lite", theme::UiTheme::Dark},
      {"auto", theme::UiTheme::Dark},   {"", theme::UiTheme::Dark},       {"dark", theme::UiTheme::Dark},
      // Non-ASCII look-alike: the Kelvin sign is not a K, a dotless ı is not an i.
      {"lıght", theme::UiTheme::Dark},
  };
  // The quotes in the failure message make a leading or trailing space visible.
  for (const auto& c : cases) EXPECT_EQ(theme::theme_from_config(c.text), c.want) << '"' << c.text << '"';
  EXPECT_EQ(theme::palette_of(theme::UiTheme::Light).text, (theme::Color{31, 41, 55}));
  EXPECT_EQ(theme::palette_of(theme::UiTheme::Dark).danger, (theme::Color{239, 68, 68}));
  EXPECT_TRUE(theme::ThemePalette::light().text_is_dark());
  EXPECT_FALSE(theme::ThemePalette::dark().text_is_dark());
}

TEST(Theme, ContrastRatioOfKnownPairs) {
  struct Case {
    theme::Color a;
    theme::Color b;
    double want;
  };
  const Case cases[] = {
      {{0, 0, 0}, {255, 255, 255}, 21.0},
      {{255, 255, 255}, {0, 0, 0}, 21.0},  // either order
      {{119, 119, 119}, {255, 255, 255}, 4.48},
      {{200, 216, 232}, {200, 216, 232}, 1.0},
      {{255, 0, 0}, {255, 255, 255}, 4.0},
      {{0, 0, 0, 0}, {255, 255, 255}, 21.0},  // alpha ignored
  };
  // White on black is (1 + 0.05) / (0 + 0.05) = 21. Pure red has a relative luminance of 0.2126,
  // so against white it gives 1.05 / 0.2626, about 4.0; the tolerance covers such rounded
  // expectations.
  for (const Case& c : cases) {
    EXPECT_NEAR(theme::contrast_ratio(c.a, c.b), c.want, 0.01) << int(c.a.r) << " " << int(c.b.r);
  }
}

TEST(Theme, TranslucentColoursAreStraightAlpha) {
  // The toolkit blends straight alpha: a translucent white stays white with
  // its alpha, never a pre-darkened grey.
  const auto d = theme::ThemePalette::dark();
  EXPECT_EQ(d.text_muted, (theme::Color{255, 255, 255, 148}));
  EXPECT_EQ(d.banner_bg, (theme::Color{0, 0, 0, 90}));
  EXPECT_EQ(theme::ThemePalette::light().selected_row_bg, (theme::Color{219, 234, 254, 255}));
}

TEST(SplashColour, WithAlphaScalesTheAlphaOnly) {
  const theme::Color muted{255, 255, 255, 148};
  EXPECT_EQ(tesk_ui::splash::with_alpha(muted, 1.0F), muted);
  // 148 × 0.5 = 74, with the colour channels unchanged. The factors 2.0 and -1.0 below must act as
  // 1 and 0.
  EXPECT_EQ(tesk_ui::splash::with_alpha(muted, 0.5F), (theme::Color{255, 255, 255, 74}));
  EXPECT_EQ(tesk_ui::splash::with_alpha(theme::Color{31, 41, 55}, 2.0F), (theme::Color{31, 41, 55, 255}));
  EXPECT_EQ(tesk_ui::splash::with_alpha(theme::Color{31, 41, 55}, 0.0F).a, 0);
  EXPECT_EQ(tesk_ui::splash::with_alpha(theme::Color{31, 41, 55}, -1.0F).a, 0);
  // NaN fails every ordered comparison, so a plain clamp can let it through; the expected result
  // is fully transparent.
  EXPECT_EQ(tesk_ui::splash::with_alpha(theme::Color{31, 41, 55}, std::numeric_limits<float>::quiet_NaN()).a, 0);
}

TEST(TyphoonStrip, StoredPremultipliedBytesBecomeTheSameLookingStraightColour) {
  // Stored (premultiplied) 0.85 × c + 0.5 at alpha 217 is, unmultiplied,
  // almost exactly the accent colour itself.
  const auto c = tesk_ui::typhoon_strip_color(tesk_core::Rgb{255, 0, 128});
  EXPECT_EQ(c.a, 217);
  EXPECT_EQ(c.r, 255);
  EXPECT_EQ(c.g, 0);
  // 0.85 × 128 + 0.5 is stored as 109, and 109 × 255 / 217 is about 128.1; the tolerance of 1
  // allows for rounding in both steps.
  EXPECT_NEAR(c.b, 128, 1);
}
