// The overlays over the map: countdown HUD, tsunami card, realtime station
// tiles and the typhoon card, their texts, colours and placement rules.
#include "tesk_ui/countdown_hud.hpp"
#include "tesk_ui/map_banners.hpp"
#include "tesk_ui/realtime_card.hpp"
#include "tesk_ui/typhoon_card.hpp"

#include "support/headless_ui.hpp"
#include "tesk_core/palette.hpp"
#include "tesk_map/overlay.hpp"
#include "tesk_map/tile_cache.hpp"
#include "tesk_ui/i18n.hpp"
#include "tesk_ui/settings/widgets.hpp"
#include "tesk_ui/text.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using tesk_ui::theme::Color;
using tesk_ui::theme::ThemePalette;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

tesk_core::StationSample station(std::string code, double value, std::uint8_t level = 0) {
  tesk_core::StationSample s;
  s.code = std::move(code);
  s.value = value;
  s.level = level;
  return s;
}

}  // namespace

TEST(CountdownHud, ClockTextsReadOnTheMapOfEachTheme) {
  using tesk_ui::theme::contrast_ratio;
  // The dark theme keeps its grey and white.
  const auto dark = tesk_ui::clock_colors(ThemePalette::dark());
  EXPECT_EQ(dark.label, (Color{204, 204, 204}));
  EXPECT_EQ(dark.time, (Color{255, 255, 255}));
  // Each theme's texts against its map background (the light theme's sea is
  // the canvas colour, land the light basemap fill) and the dark map.
  struct Case {
    ThemePalette palette;
    Color under;
  };
  const Case cases[] = {
      {ThemePalette::light(), ThemePalette::light().canvas},
      {ThemePalette::light(), Color{232, 236, 240}},
      {ThemePalette::dark(), Color{18, 18, 20}},
      {ThemePalette::dark(), Color{74, 74, 78}},
  };
  for (const Case& c : cases) {
    const auto colors = tesk_ui::clock_colors(c.palette);
    EXPECT_GE(contrast_ratio(colors.label, c.under), 4.5) << int(c.under.r);
    EXPECT_GE(contrast_ratio(colors.time, c.under), 4.5) << int(c.under.r);
  }
}

TEST(CountdownHud, TextsHeightsAndThresholds) {
  EXPECT_EQ(tesk_ui::countdown_text(75), "1:15");
  EXPECT_EQ(tesk_ui::countdown_text(9), "0:09");
  EXPECT_EQ(tesk_ui::countdown_text(0), "0:00");
  EXPECT_EQ(tesk_ui::countdown_text(600), "10:00");
  EXPECT_EQ(tesk_ui::countdown_text(-5), "0:00");
  EXPECT_EQ(tesk_ui::countdown_text(std::numeric_limits<std::int32_t>::min()), "0:00");
  for (const auto& p : {ThemePalette::dark(), ThemePalette::light()}) {
    EXPECT_EQ(tesk_ui::countdown_color(11, p), (Color{255, 235, 59}));
    EXPECT_EQ(tesk_ui::countdown_color(10, p), p.danger);
    EXPECT_EQ(tesk_ui::countdown_color(0, p), p.danger);
  }
  EXPECT_EQ(tesk_ui::countdown_hud_height(false, false), 50.0F);
  EXPECT_EQ(tesk_ui::countdown_hud_height(false, true), 86.0F);
  EXPECT_EQ(tesk_ui::countdown_hud_height(true, true), 158.0F);
}

TEST(CountdownHud, LocalIntensityChip) {
  auto snap = tesk_core::AppSnapshot::empty();
  auto chip = tesk_ui::local_intensity_chip(snap);
  EXPECT_EQ(chip.text, "0");
  EXPECT_TRUE(chip.border);
  EXPECT_EQ(chip.fill, (Color{42, 42, 46}));
  EXPECT_EQ(chip.text_color, (Color{255, 255, 255}));

  snap.local_intensity_kind = tesk_core::IntensityKind::Jma;
  snap.local_intensity_level = 9;
  chip = tesk_ui::local_intensity_chip(snap);
  EXPECT_EQ(chip.text, "9");
  EXPECT_FALSE(chip.border);
  const auto c = tesk_core::palette::color_for(tesk_core::IntensityKind::Jma, 9);
  EXPECT_EQ(chip.fill, (Color{c.r, c.g, c.b}));
  const bool bright = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b > 160.0;
  EXPECT_EQ(chip.text_color, bright ? (Color{0, 0, 0}) : (Color{255, 255, 255}));

  // Level 4 on the JMA scale is a bright yellow: black text.
  snap.local_intensity_level = 4;
  snap.local_intensity_text = "4";
  const auto y = tesk_core::palette::color_for(tesk_core::IntensityKind::Jma, 4);
  EXPECT_EQ(tesk_ui::local_intensity_chip(snap).text_color.r,
            0.299 * y.r + 0.587 * y.g + 0.114 * y.b > 160.0 ? 0 : 255);
}

namespace {

// Bounding box of the vertices of colour `col` in the draw list whose owner
// window's name contains `owner`.
struct Painted {
  bool found = false;
  ImRect box{FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
};
Painted painted(const ImDrawData* d, const char* owner, ImU32 col) {
  Painted p;
  for (int i = 0; i < d->CmdListsCount; ++i) {
    const ImDrawList* l = d->CmdLists[i];
    if (l->_OwnerName == nullptr || std::strstr(l->_OwnerName, owner) == nullptr) continue;
    p.found = true;
    for (const ImDrawVert& v : l->VtxBuffer) {
      if (v.col == col) p.box.Add(v.pos);
    }
  }
  return p;
}

}  // namespace

namespace {

Color ui_color(tesk_map::Rgba c) { return {c.r, c.g, c.b, c.a}; }
Color ui_color(ImU32 c) {
  return {static_cast<std::uint8_t>(c >> IM_COL32_R_SHIFT), static_cast<std::uint8_t>(c >> IM_COL32_G_SHIFT),
          static_cast<std::uint8_t>(c >> IM_COL32_B_SHIFT), static_cast<std::uint8_t>(c >> IM_COL32_A_SHIFT)};
}

// The light theme's map: its sea is the canvas colour, its land the light
// basemap fill, and where the user's tile server has not answered (yet),
// the squares of missing tiles.
std::vector<Color> light_map_grounds() {
  const ThemePalette p = ThemePalette::light();
  const tesk_map::Rgba bg{p.canvas.r, p.canvas.g, p.canvas.b, 255};
  const auto tiles = tesk_map::tile_cache::placeholder_colors(bg);
  return {p.canvas, ui_color(tesk_map::kLightVectorStyle.fill), ui_color(tiles.pending), ui_color(tiles.failed)};
}

}  // namespace

// Every text drawn straight onto the light map reads at 4.5:1 or better on
// whatever the map shows beneath it; the dark theme keeps its white texts.
TEST(MapTexts, ReadOnEveryGroundOfTheLightMap) {
  using tesk_ui::theme::contrast_ratio;
  const ThemePalette p = ThemePalette::light();
  const auto clocks = tesk_ui::clock_colors(p);
  const auto status = tesk_ui::status_line_ink(p);
  const auto legend = tesk_ui::legend_ink(p);
  const auto label = tesk_map::overlay::label_ink(tesk_map::Rgba{p.canvas.r, p.canvas.g, p.canvas.b, 255});
  const std::pair<const char*, Color> texts[] = {
      {"clock label", clocks.label},   {"clock time", clocks.time},        {"S-wave status", status.text},
      {"legend title", legend.title},  {"legend level", legend.level},     {"legend band", legend.band},
      {"event label", ui_color(label.text)},
  };
  for (const Color under : light_map_grounds()) {
    for (const auto& [name, c] : texts) {
      EXPECT_GE(contrast_ratio(c, under), 4.5) << name << " on " << int(under.r) << "," << int(under.g) << ","
                                               << int(under.b);
    }
  }
  // The outlines and halos go the other way: light around dark text.
  EXPECT_GE(contrast_ratio(status.outline, status.text), 4.5);
  EXPECT_GE(contrast_ratio(ui_color(label.halo), ui_color(label.text)), 4.5);

  const ThemePalette d = ThemePalette::dark();
  EXPECT_EQ(tesk_ui::status_line_ink(d).text, (Color{255, 255, 255}));
  EXPECT_EQ(tesk_ui::status_line_ink(d).outline, (Color{0, 0, 0, 160}));
  EXPECT_EQ(tesk_ui::legend_ink(d).title, d.text_muted);
  EXPECT_EQ(tesk_ui::legend_ink(d).level, d.text_faint);
  EXPECT_EQ(tesk_ui::legend_ink(d).band, d.text_muted);
  const auto dark_label = tesk_map::overlay::label_ink(tesk_map::Rgba{32, 33, 36, 255});
  EXPECT_EQ(dark_label.text, IM_COL32_WHITE);
  EXPECT_EQ(dark_label.halo & IM_COL32_A_MASK, 0U);
  const auto dark_tiles = tesk_map::tile_cache::placeholder_colors(tesk_map::Rgba{32, 33, 36, 255});
  EXPECT_EQ(dark_tiles.pending, (tesk_map::Rgba{16, 18, 22, 255}));
  EXPECT_EQ(dark_tiles.failed, (tesk_map::Rgba{0, 0, 0, 255}));
}

// Where the user's tile server fails, the squares must say so: on the light
// map and on the dark one a failed square is darker than a loading one, by a
// step the eye sees at once, and every map text still reads at 4.5:1 on
// both: the light map's dark texts, and the dark map's white ones on its
// near-black squares.
TEST(TilePlaceholders, FailedSquaresStandApartAndKeepTextsReadable) {
  using tesk_ui::theme::contrast_ratio;
  struct Case {
    const char* theme;
    ThemePalette palette;
    tesk_map::Rgba bg;
  };
  const ThemePalette light = ThemePalette::light();
  const Case cases[] = {
      {"light", light, tesk_map::Rgba{light.canvas.r, light.canvas.g, light.canvas.b, 255}},
      {"dark", ThemePalette::dark(), tesk_map::Rgba{32, 33, 36, 255}},
  };
  for (const Case& c : cases) {
    const auto tiles = tesk_map::tile_cache::placeholder_colors(c.bg);
    const Color pending = ui_color(tiles.pending);
    const Color failed = ui_color(tiles.failed);
    const auto label = tesk_map::overlay::label_ink(c.bg);
    const auto clocks = tesk_ui::clock_colors(c.palette);
    const auto legend = tesk_ui::legend_ink(c.palette);
    const std::pair<const char*, Color> texts[] = {
        {"event label", ui_color(label.text)}, {"S-wave status", tesk_ui::status_line_ink(c.palette).text},
        {"clock label", clocks.label},         {"clock time", clocks.time},
        {"legend title", legend.title},        {"legend band", legend.band},
    };
    for (const Color under : {pending, failed}) {
      for (const auto& [name, text] : texts) {
        EXPECT_GE(contrast_ratio(text, under), 4.5) << c.theme << ": " << name << " on " << int(under.r) << ","
                                                   << int(under.g) << "," << int(under.b);
      }
    }
    EXPECT_LT(contrast_ratio(failed, Color{0, 0, 0}), contrast_ratio(pending, Color{0, 0, 0}))
        << c.theme << ": a failed square is darker than a loading one";
    // Near black, the eye tells smaller ratios apart.
    const double step = std::string_view(c.theme) == "light" ? 1.2 : 1.1;
    EXPECT_GE(contrast_ratio(failed, pending), step) << c.theme << ": failed and loading squares look alike";
  }
}

// The remaining seconds are the one figure a user must read at a glance: on
// the light map the time chip is dark enough under it for the yellow to read
// at 4.5:1 and the red (34 px, large text) at 3:1 on every ground; the dark
// theme keeps its half-transparent grey.
TEST(CountdownHud, TimeChipReadsOnEveryGroundOfTheLightMap) {
  using tesk_ui::theme::contrast_ratio;
  const ThemePalette p = ThemePalette::light();
  const Color fill = tesk_ui::countdown_chip_fill(p);
  const auto over = [](Color top, Color under) {
    const auto mix = [&](std::uint8_t a, std::uint8_t b) {
      return static_cast<std::uint8_t>(std::lround((a * top.a + b * (255 - top.a)) / 255.0));
    };
    return Color{mix(top.r, under.r), mix(top.g, under.g), mix(top.b, under.b)};
  };
  for (const Color under : light_map_grounds()) {
    const Color chip = over(fill, under);
    EXPECT_GE(contrast_ratio(tesk_ui::countdown_color(11, p), chip), 4.5) << int(under.r);
    EXPECT_GE(contrast_ratio(tesk_ui::countdown_color(10, p), chip), 3.0) << int(under.r);
  }
  EXPECT_EQ(tesk_ui::countdown_chip_fill(ThemePalette::dark()), (Color{102, 102, 102, 128}));
}

// The HUD and the legend draw with those inks.
TEST(MapTexts, StatusLineAndLegendDrawInTheirInk) {
  tesk_ui::test::HeadlessUi ui;
  const ImRect area(ImVec2(0, 0), ImVec2(1400, 900));
  auto snap = tesk_core::AppSnapshot::empty();
  snap.countdown_secs = 12;
  for (const auto& palette : {ThemePalette::dark(), ThemePalette::light()}) {
    const auto draw = [&] {
      ImGui::SetNextWindowPos(area.Min);
      ImGui::SetNextWindowSize(area.GetSize());
      ImGui::Begin("##central", nullptr, ImGuiWindowFlags_NoDecoration);
      tesk_ui::draw_legend_bar(ui.ctx, area, palette);
      tesk_ui::draw_countdown_hud(ui.ctx, area, snap, palette, false, 1'700'000'000'000);
      ImGui::End();
    };
    ui.frame(draw);
    const ImDrawData* d = ui.frame(draw);
    const auto status = tesk_ui::status_line_ink(palette);
    const Painted outline = painted(d, "countdown_hud", status.outline.u32());
    ASSERT_TRUE(outline.found);
    // The status line's outline (above the 44 px row of chips and the clock).
    EXPECT_GT(outline.box.GetWidth(), 40.0F);
    EXPECT_LT(outline.box.Min.y, area.Max.y - 4.0F - 50.0F - 44.0F);
    EXPECT_GT(painted(d, "countdown_hud", status.text.u32()).box.GetWidth(), 40.0F);
    const auto legend = tesk_ui::legend_ink(palette);
    EXPECT_GT(painted(d, "legend_bar", legend.level.u32()).box.GetHeight(), 150.0F);
    EXPECT_GT(painted(d, "legend_bar", legend.band.u32()).box.GetHeight(), 150.0F);
  }
}

TEST(PickBanner, AccentFrameUnderTheLoadBannersPlace) {
  tesk_ui::test::HeadlessUi ui;
  const ImRect area(ImVec2(100, 50), ImVec2(1500, 950));
  const float cx = 800.0F;
  for (const auto& palette : {ThemePalette::dark(), ThemePalette::light()}) {
    for (const auto target : {tesk_ui::settings::PickTarget::Home, tesk_ui::settings::PickTarget::DefaultView}) {
      const auto draw = [&] {
        ImGui::SetNextWindowPos(area.Min);
        ImGui::SetNextWindowSize(area.GetSize());
        ImGui::Begin("##central", nullptr, ImGuiWindowFlags_NoDecoration);
        tesk_ui::draw_map_pick_banner(ui.ctx, area, palette, target);
        ImGui::End();
      };
      ui.frame(draw);
      const ImDrawData* d = ui.frame(draw);
      const Painted border = painted(d, "map_pick_banner", palette.accent.u32());
      ASSERT_TRUE(border.found);
      // A 1 px outline is drawn as a textured band reaching 1.5 px either
      // side of its path, which runs half a pixel inside the frame.
      EXPECT_NEAR(border.box.Min.x, cx - 140.0F, 1.5F);
      EXPECT_NEAR(border.box.Min.y, area.Min.y + 44.0F, 1.5F);
      EXPECT_NEAR(border.box.Max.x, cx + 140.0F, 1.5F);
      EXPECT_LE(border.box.Max.y, area.Min.y + 84.0F + 1.5F);
      // Text 13 px high plus the 6 px margins above and below.
      EXPECT_GT(border.box.GetHeight(), 24.0F);
      const Painted words = painted(d, "map_pick_banner", palette.text.u32());
      EXPECT_GE(words.box.Min.x, border.box.Min.x + 11.0F);
      EXPECT_LE(words.box.Max.x, border.box.Max.x - 11.0F);
    }
  }
}

// The banner's area is 280 px wide: every language's text fits it whole,
// "Esc" included.
TEST(PickBanner, TextFitsTheBannerInEveryLanguage) {
  tesk_ui::test::HeadlessUi ui;
  for (const char* lang : {"zh-CN", "zh-TW", "ja", "en"}) {
    tesk_ui::i18n::set_lang_from_config(lang);
    for (const auto target : {tesk_ui::settings::PickTarget::Home, tesk_ui::settings::PickTarget::DefaultView}) {
      const std::string_view text = tesk_ui::pick_banner_text(target);
      EXPECT_NE(text.find("Esc"), std::string_view::npos) << lang;
      float width = 0.0F;
      const auto measure = [&] { width = tesk_ui::text::measure(ui.ctx, text, 13.0F).x; };
      ui.frame(measure);
      ui.frame(measure);
      EXPECT_LE(width, 280.0F - 24.0F) << lang << ": " << text;
    }
  }
  tesk_ui::i18n::set_lang_from_config("zh-CN");
}

TEST(TsunamiCard, StylePerGradeWordCaseSensitive) {
  EXPECT_EQ(tesk_ui::tsunami_style("MajorWarning").border, (Color{192, 0, 192}));
  EXPECT_EQ(tesk_ui::tsunami_style("Major").border, (Color{192, 0, 192}));
  EXPECT_EQ(tesk_ui::tsunami_style("Warning").fill, (Color{255, 0, 0, 230}));
  EXPECT_EQ(tesk_ui::tsunami_style("Watch").headline, (Color{255, 255, 102}));
  for (const char* g : {"warning", "Forecast", "", "MAJOR"}) {
    EXPECT_EQ(tesk_ui::tsunami_style(g).border, (Color{0, 229, 255})) << g;
  }
}

TEST(TsunamiCard, DividerStandsOutFromTheFillOfEveryStyle) {
  for (const std::string_view grade : {"MajorWarning", "Major", "Warning", "Watch", "Forecast", ""}) {
    const tesk_ui::TsunamiStyle style = tesk_ui::tsunami_style(grade);
    const Color divider = tesk_ui::tsunami_divider_color(style);
    EXPECT_GE(tesk_ui::theme::contrast_ratio(divider, style.fill), 3.0) << grade;
  }
  // Where the border already stands out it is kept.
  EXPECT_EQ(tesk_ui::tsunami_divider_color(tesk_ui::tsunami_style("Watch")), (Color{255, 255, 0}));
  EXPECT_EQ(tesk_ui::tsunami_divider_color(tesk_ui::tsunami_style("Forecast")), (Color{0, 229, 255}));
}

TEST(TsunamiCard, VisibilityAndOffsetBelowTheHeaderCards) {
  tesk_core::TsunamiInfo n;
  n.title = "津波警報";
  n.grade = "Warning";
  EXPECT_FALSE(tesk_ui::tsunami_card_visible(std::nullopt));
  EXPECT_TRUE(tesk_ui::tsunami_card_visible(n));
  n.is_cancel = true;
  EXPECT_FALSE(tesk_ui::tsunami_card_visible(n));
  n.is_cancel = false;
  n.title = "海啸信息（无海啸威胁）";
  EXPECT_FALSE(tesk_ui::tsunami_card_visible(n));
  n.areas.push_back({"北海道太平洋沿岸東部", "Forecast"});
  EXPECT_TRUE(tesk_ui::tsunami_card_visible(n));
}

TEST(TsunamiCard, ExpiryLineAtUtcPlus8OrThePlaceholder) {
  tesk_ui::i18n::set_lang_from_config("zh-CN");
  EXPECT_EQ(tesk_ui::tsunami_expiry_line(1'704'096'609'000), "预计解除 2024/01/01 16:10");
  EXPECT_EQ(tesk_ui::tsunami_expiry_line(std::numeric_limits<std::int64_t>::max()), "预计解除 —");
}

TEST(RealtimeCard, TilesPerNetworkWithFallback) {
  auto snap = tesk_core::AppSnapshot::empty();
  EXPECT_TRUE(tesk_ui::build_station_tiles(snap).empty());

  snap.stations = {station("kma:1", 0.0, 3), station("kma:2", kNaN, 1)};
  auto tiles = tesk_ui::build_station_tiles(snap);
  ASSERT_EQ(tiles.size(), 1U);
  EXPECT_EQ(tiles[0].name, "KMA");
  EXPECT_TRUE(tiles[0].is_level);
  EXPECT_EQ(tiles[0].peak, 3.0);
  EXPECT_EQ(tiles[0].clock_ms, 0);

  snap.stations = {station("kmoni:a", 2.4), station("snet:b", kNaN), station("snet:c", -1.0),
                   station("kmonix:d", 6.0)};
  snap.station_clocks = {{"kmoni", 111}, {"snet", 222}};
  tiles = tesk_ui::build_station_tiles(snap);
  ASSERT_EQ(tiles.size(), 2U);
  EXPECT_EQ(tiles[0].key, "kmoni");
  EXPECT_EQ(tiles[0].peak, 2.4);
  EXPECT_EQ(tiles[0].clock_ms, 111);
  EXPECT_EQ(tiles[1].key, "snet");
  EXPECT_EQ(tiles[1].peak, -1.0);  // the NaN reading is skipped

  // Codes of none of the networks: one "NIED" tile over everything.
  snap.stations = {station("tesk:x", 1.5), station("other:y", kNaN), station("KMONI:z", 3.0)};
  snap.station_clocks = {{"tesk", 500}, {"zzz", 900}};
  tiles = tesk_ui::build_station_tiles(snap);
  ASSERT_EQ(tiles.size(), 1U);
  EXPECT_EQ(tiles[0].key, "all");
  EXPECT_EQ(tiles[0].name, "NIED");
  EXPECT_EQ(tiles[0].peak, 3.0);
  EXPECT_EQ(tiles[0].clock_ms, 900);

  EXPECT_EQ(tesk_ui::realtime_card_width(3), 240.0F);
  EXPECT_EQ(tesk_ui::realtime_card_width(1), 76.0F);
}

TEST(RealtimeCard, ValueTextsAndColours) {
  struct Case {
    bool is_level;
    double peak;
    std::string text;
  };
  const std::vector<Case> cases = {
      {true, 0.4, "-"}, {true, 2.5, "3"}, {true, 13.0, "12"}, {true, kNaN, "-"},
      {true, 1e300, "12"}, {false, -3.5, "-"}, {false, 4.3, "4.5"}, {false, kNaN, "-"},
  };
  for (const auto& c : cases) {
    const tesk_ui::StationTile tile{.key = c.is_level ? "kma" : "kmoni", .peak = c.peak, .is_level = c.is_level};
    EXPECT_EQ(tesk_ui::station_tile_value(tile).text, c.text) << c.peak;
  }
  const auto three = tesk_ui::station_tile_value({.key = "kma", .peak = 2.5, .is_level = true});
  EXPECT_EQ(three.color, tesk_core::palette::cn_intensity_rgb(3));
  const auto inst = tesk_ui::station_tile_value({.key = "kmoni", .peak = 4.3});
  EXPECT_EQ(inst.color, tesk_core::palette::instrumental_rgb(4.3));
  EXPECT_FALSE(tesk_ui::station_tile_value({.key = "kmoni", .peak = -3.5}).color.has_value());
}

TEST(RealtimeCard, StaleAfterTheNetworksLimit) {
  constexpr std::int64_t now = 1'760'000'000'000;
  EXPECT_TRUE(tesk_ui::station_tile_fresh({.key = "snet", .clock_ms = now - 60'000}, now));
  EXPECT_FALSE(tesk_ui::station_tile_fresh({.key = "snet", .clock_ms = now - 91'000}, now));
  EXPECT_TRUE(tesk_ui::station_tile_fresh({.key = "kmoni", .clock_ms = now - 8'000}, now));
  EXPECT_FALSE(tesk_ui::station_tile_fresh({.key = "kmoni", .clock_ms = now - 9'000}, now));
  EXPECT_FALSE(tesk_ui::station_tile_fresh({.key = "kma", .clock_ms = 0}, now));
  EXPECT_FALSE(tesk_ui::station_tile_fresh({.key = "all", .clock_ms = std::numeric_limits<std::int64_t>::max()},
                                           std::numeric_limits<std::int64_t>::min() + 1));
}

TEST(TyphoonCard, ShortTimeParser) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"2025-08-31 14:00", "31日14时"},
      {"2025/08/05T08:00:00", "5日8时"},
      {"08-31 14:00", "08-31 14:00"},
      {"", ""},
      {"2025-08-31", "2025-08-31"},              // no hour after the day
      {"2025-08-31T", "2025-08-31T"},            // ends before the hour
      {"2025-08-31T1", "2025-08-31T1"},          // one hour digit only
      {"2025-08-+5 07", "5日7时"},                // "+5" reads as a day
      {"2025-08-xx 07 / 2026-01-02 03", "2日3时"},  // first position fails, a later one succeeds
      {"abcd-08-31 14", "abcd-08-31 14"},
      {"2025-08-31    \xE6", "2025-08-31    \xE6"},  // cut inside a character: no hour
      {std::string(10, '9'), std::string(10, '9')},
  };
  for (const auto& c : cases) EXPECT_EQ(tesk_ui::typhoon_short_time(c.in), c.out) << '"' << c.in << '"';
}

TEST(TyphoonCard, RecordFromTheFirstTyphoonAndItsLastPoint) {
  tesk_core::TyphoonInfo t;
  t.id = "202515";
  t.name = "Kajiki";
  t.grade = "";
  t.power = 0;
  t.wind_speed = 20.0;
  t.move_direction = "西";
  tesk_core::TyphoonTrackPoint p;
  p.grade = "台风";
  p.time = "2025-08-31 14:00";
  p.power = 12;
  p.pressure_hpa = 965.0;
  t.points.push_back(p);
  const std::vector<tesk_core::TyphoonInfo> list{t};
  EXPECT_FALSE(tesk_ui::typhoon_card_record(std::nullopt, list, false).has_value());
  const auto rec = tesk_ui::typhoon_card_record(std::nullopt, list, true);
  ASSERT_TRUE(rec.has_value());
  EXPECT_EQ(rec->grade, "台风");
  EXPECT_EQ(rec->power, 12);
  EXPECT_EQ(rec->wind_speed, 20.0);
  EXPECT_EQ(rec->move_direction, "西");
  tesk_ui::i18n::set_lang_from_config("zh-CN");
  const auto texts = tesk_ui::typhoon_card_texts(*rec);
  EXPECT_EQ(texts.title, "台风 Kajiki  31日14时");
  EXPECT_EQ(texts.lines.at(0), "编号: 202515");
  EXPECT_EQ(texts.lines.at(2), "最大风速: 20 m/s (12级)");
  EXPECT_EQ(texts.lines.at(3), "中心气压: 965 hPa");
  EXPECT_EQ(texts.lines.at(4), "移动速度: 西 (0 KM/H)");

  tesk_ui::TyphoonCardRecord bare;
  bare.power = 12;
  const auto b = tesk_ui::typhoon_card_texts(bare);
  EXPECT_EQ(b.title, " ");
  EXPECT_EQ(b.lines.at(2), "最大风速: — (12级)");
  EXPECT_EQ(b.lines.at(3), "中心气压: —");
  EXPECT_EQ(b.lines.at(4), "移动速度: —");
  // A hover hit wins over the list, even with typhoons switched off.
  tesk_map::overlay::TyphoonHoverHit hit;
  hit.id = "hover";
  EXPECT_EQ(tesk_ui::typhoon_card_record(hit, list, false)->id, "hover");
}

// Where the whole typhoon card does not fit between its place and the
// countdown, it gives up body lines, the number first, then the motion and
// the pressure, and keeps the position and the wind; with no room for those
// two it is left out. The card never reaches the countdown.
TEST(TyphoonCard, GivesUpBodyLinesAboveTheCountdown) {
  tesk_ui::test::HeadlessUi ui;
  tesk_ui::TyphoonCardRecord rec;
  rec.id = "202626";
  rec.name = "Bualoi";
  rec.grade = "强台风";
  rec.lat = 24.0;
  rec.lon = 131.0;
  rec.power = 14;
  struct Case {
    float room;  // between the card's top and the countdown's gap above it
    std::vector<int> lines;
  };
  const Case cases[] = {
      {120.0F, {0, 1, 2, 3, 4}}, {119.0F, {1, 2, 3, 4}}, {104.0F, {1, 2, 3, 4}}, {103.0F, {1, 2, 3}},
      {88.0F, {1, 2, 3}},        {72.0F, {1, 2}},         {71.0F, {}},            {0.0F, {}},
  };
  for (const Case& c : cases) {
    // The card's top is 26 below the map's; the countdown's 8 below the room.
    const float height = 26.0F + c.room + 8.0F + tesk_ui::countdown_hud_height(true, false) + 4.0F;
    const ImRect area(ImVec2(0, 0), ImVec2(800, height));
    const ImRect hud = tesk_ui::countdown_hud_rect(area, true, false);
    tesk_ui::settings::ItemRecorder items;
    std::optional<ImRect> card;
    ui.frame([&] {
      ImGui::SetNextWindowPos(area.Min);
      ImGui::SetNextWindowSize(area.GetSize());
      ImGui::Begin("##central", nullptr, ImGuiWindowFlags_NoDecoration);
      tesk_ui::settings::ITEM_RECORDER = &items;
      card = tesk_ui::draw_typhoon_card(ui.ctx, area, rec, std::nullopt, std::nullopt, hud, ThemePalette::dark()).rect;
      tesk_ui::settings::ITEM_RECORDER = nullptr;
      ImGui::End();
    });
    std::vector<int> shown;
    for (int i = 0; i < 5; ++i) {
      if (const auto line = items.find(fmt::format("typhoon_card:line:{}", i))) {
        shown.push_back(i);
        ASSERT_TRUE(card) << c.room;
        EXPECT_TRUE(card->Contains(*line)) << c.room << ": line " << i;
      }
    }
    EXPECT_EQ(shown, c.lines) << c.room;
    EXPECT_EQ(card.has_value(), !c.lines.empty()) << c.room;
    if (card) {
      EXPECT_NEAR(card->Min.y, 26.0F, 0.01F) << c.room;
      EXPECT_LE(card->Max.y, hud.Min.y - 8.0F) << c.room;
    }
  }
}
