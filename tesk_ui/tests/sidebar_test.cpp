/*
 * Checks the sidebar in two ways: its pure helpers (widths, drag rule, texts, colours, map
 * flights) are called with hand-picked inputs, and its drawing is run in a headless ImGui window
 * and inspected afterwards. A drawing test fills a snapshot, selects a tab through FocusWriter,
 * runs a few frames, then reads either the textures and vertex colours of the draw data or the
 * rectangles noted by an item recorder. The current language and the recorder pointer are global
 * state shared between tests, so a test that switches language goes back to Chinese at its end,
 * and the recorder is hooked up only while the sidebar draws.
 */
#include "tesk_ui/sidebar.hpp"

#include "tesk_core/eew_list.hpp"
#include "tesk_core/intensity.hpp"
#include "tesk_core/palette.hpp"
#include "tesk_core/station_freshness.hpp"
#include "tesk_ui/i18n.hpp"
#include "tesk_ui/main_shell.hpp"
#include "tesk_ui/settings/widgets.hpp"
#include "tesk_ui/text.hpp"
#include "tesk_util/clock.hpp"

#include "support/headless_ui.hpp"
#include "store_writers.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

using tesk_core::LinkState;
using tesk_ui::theme::ThemePalette;

// The middle rows fit 28 % of the screen, held between 168 and 280: 600 gives 168, 800 gives 224,
// and 1000 and 1920 both give 280. The rows at 500, 527 and 528 rest on the 168 floor. A screen of
// 300 gets only 140, as do zero and negative widths.
TEST(SidebarWidth, DefaultAtSeveralScreenWidths) {
  struct Case {
    float screen;
    float want;
  };
  const std::vector<Case> cases = {{500, 168}, {300, 140}, {1000, 280}, {600, 168}, {527, 168},
                                   {528, 168}, {800, 224}, {1920, 280}, {0, 140},   {-5, 140}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(tesk_ui::sidebar_default_width(c.screen), c.want) << c.screen;
  // NaN fails every ordered comparison, so a clamp can let it through depending on how its
  // operands are arranged; the width has to come out as the usable minimum instead.
  EXPECT_FLOAT_EQ(tesk_ui::sidebar_default_width(std::numeric_limits<float>::quiet_NaN()), 140.0F);
  // The upper limit is not a fixed share of the screen: 168 is 42 % of 400, whereas 360 is under
  // 19 % of 1920.
  EXPECT_FLOAT_EQ(tesk_ui::sidebar_max_width(1920), 360.0F);
  EXPECT_FLOAT_EQ(tesk_ui::sidebar_max_width(400), 168.0F);
}

TEST(SidebarWidth, DragCollapsesNarrowOnReleaseOrNearTheRightEdge) {
  // The width rule includes its limit: 110 collapses and 111 does not, and it applies only when
  // the second argument says the drag was released.
  EXPECT_TRUE(tesk_ui::sidebar_drag_collapses(110.0F, true, 1500.0F, 1920.0F));
  EXPECT_FALSE(tesk_ui::sidebar_drag_collapses(110.0F, false, 1500.0F, 1920.0F));  // still dragging
  EXPECT_FALSE(tesk_ui::sidebar_drag_collapses(111.0F, true, 1500.0F, 1920.0F));
  // The edge rule works during the drag and whatever the width: 1920 - 1810 leaves 110 points to
  // the right edge, which collapses, while 1809 leaves 111, which does not.
  EXPECT_TRUE(tesk_ui::sidebar_drag_collapses(300.0F, false, 1810.0F, 1920.0F));
  EXPECT_FALSE(tesk_ui::sidebar_drag_collapses(300.0F, false, 1809.0F, 1920.0F));
  EXPECT_TRUE(tesk_ui::sidebar_drag_collapses(300.0F, false, 2500.0F, 1920.0F));  // beyond the edge counts as 0
  // Without a position the edge rule cannot apply, so a released sidebar of 300 points stays open
  // on its width alone.
  EXPECT_FALSE(tesk_ui::sidebar_drag_collapses(300.0F, true, std::nullopt, 1920.0F));
}

TEST(FeedChips, HoverTextsAndDotColours) {
  tesk_ui::i18n::set_lang_from_config("zh-CN");
  EXPECT_EQ(tesk_ui::feed_chip_hover("Wolfx", true, LinkState::Connected), "Wolfx·正常");
  EXPECT_EQ(tesk_ui::feed_chip_hover("P2P", true, LinkState::Connecting), "P2P·波动");
  EXPECT_EQ(tesk_ui::feed_chip_hover("FSSN", true, LinkState::Failed), "FSSN·异常");
  // A feed that is switched off reads as off even though its link state is Connected; the enabled
  // flag is looked at before the link.
  EXPECT_EQ(tesk_ui::feed_chip_hover("Tesk", false, LinkState::Connected), "Tesk·关闭");
  // The language is global rather than an argument, so it is switched for one check and set back
  // before the test ends.
  tesk_ui::i18n::set_lang_from_config("en");
  EXPECT_EQ(tesk_ui::feed_chip_hover("Tesk", false, LinkState::Connected), "Tesk·Off");
  tesk_ui::i18n::set_lang_from_config("zh-CN");
  const auto p = ThemePalette::dark();
  EXPECT_EQ(tesk_ui::feed_chip_color(p, true, LinkState::Connected), p.success);
  EXPECT_EQ(tesk_ui::feed_chip_color(p, true, LinkState::Connecting), p.warning);
  EXPECT_EQ(tesk_ui::feed_chip_color(p, true, LinkState::Failed), p.danger);
  // Two opposite link states give the same faint colour, which shows that the link no longer
  // matters once the feed is off.
  for (const auto s : {LinkState::Connected, LinkState::Failed}) {
    EXPECT_EQ(tesk_ui::feed_chip_color(p, false, s), p.text_faint);
  }
}

// The head avoids saying the same thing twice. When one text begins with the other, or the name
// contains the title, the longer one stands alone; otherwise both are joined by an ideographic
// space (U+3000). A title that holds the name only further in still gets the name in front.
TEST(VolcanoRow, HeadText) {
  struct Case {
    std::string name;
    std::string title;
    std::string head;
  };
  // Spaces around the texts are dropped before comparing, the ideographic one included, so two
  // texts of only U+3000 give an empty head. An empty name or title leaves the other without a
  // separator.
  const std::vector<Case> cases = {
      {"桜島", "桜島 降灰予報", "桜島 降灰予報"},   // title begins with the name
      {"桜島（鹿児島県）", "桜島", "桜島（鹿児島県）"},  // name begins with the title
      {"霧島山（新燃岳）", "新燃岳", "霧島山（新燃岳）"},  // name contains the title
      {"新燃岳", "霧島山新燃岳噴火警報", "新燃岳\u3000霧島山新燃岳噴火警報"},  // name only inside the title
      {"阿蘇山", "", "阿蘇山"},
      {"", "噴火速報", "噴火速報"},
      {"  阿蘇山 ", "阿蘇山", "阿蘇山"},
      {"\u3000", "\u3000", ""},
      {"浅間山", "噴火警報", "浅間山\u3000噴火警報"},
      {"ab", "ab", "ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(tesk_ui::volcano_head_text(c.name, c.title), c.head) << c.name << '|' << c.title;
}

// One sample is changed step by step, so fields set earlier still count in later checks;
// reordering the steps changes what they prove.
TEST(StationRow, BarColour) {
  tesk_core::StationSample s;
  s.intensity_kind = tesk_core::IntensityKind::Cn;
  // Level 0 on the Chinese scale is a fixed grey rather than a palette entry.
  s.level = 0;
  EXPECT_EQ(tesk_ui::station_bar_rgb(s, "auto"), (tesk_core::Rgb{102, 102, 102}));
  s.level = 6;
  EXPECT_EQ(tesk_ui::station_bar_rgb(s, "auto"), tesk_core::palette::cn_intensity_rgb(6));
  s.intensity_kind = tesk_core::IntensityKind::Jma;
  // The level is still 6 from the step before, so a match with the colour for 3.2 shows that on
  // the JMA scale a usable value wins over the level.
  s.value = 3.2;
  EXPECT_EQ(tesk_ui::station_bar_rgb(s, "auto"), tesk_core::palette::instrumental_rgb(3.2));
  // A value of -3.5 is not used for the colour; the bar falls back to that of level 4.
  s.value = -3.5;
  s.level = 4;
  s.intensity_text = "4";
  EXPECT_EQ(tesk_ui::station_bar_rgb(s, "auto"), tesk_core::palette::color_for(tesk_core::IntensityKind::Jma, 4));
  // NaN takes the same fallback, with level 4 and its text still in place from the step above.
  s.value = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(tesk_ui::station_bar_rgb(s, "auto"), tesk_core::palette::color_for(tesk_core::IntensityKind::Jma, 4));
}

// The third argument acts as the current zoom. A station flight holds it between 7.5 and 11, so 5
// rises to 7.5 and 14 drops to 11. A volcano flight only needs at least 9: 6 rises to 9, while
// 10.5 is kept.
TEST(SelectFlight, ZoomAndTimePerListKind) {
  using tesk_core::ListKind;
  // With a radius of 0 there is no extent to frame, so the zoom must still land within 8 to 12.5
  // rather than grow without bound.
  const auto rec = tesk_ui::select_flight(ListKind::Record, 35.0, 0.0, 0.0, 900.0F);
  EXPECT_GE(rec.zoom, 8.0);
  EXPECT_LE(rec.zoom, 12.5);
  EXPECT_EQ(rec.min_time_s, 0.7);
  EXPECT_EQ(tesk_ui::select_flight(ListKind::Station, 35.0, 5.0, 0.0, 900.0F).zoom, 7.5);
  EXPECT_EQ(tesk_ui::select_flight(ListKind::Station, 35.0, 14.0, 0.0, 900.0F).zoom, 11.0);
  EXPECT_EQ(tesk_ui::select_flight(ListKind::Station, 35.0, 9.0, 0.0, 900.0F).min_time_s, 0.4);
  EXPECT_EQ(tesk_ui::select_flight(ListKind::Volcano, 35.0, 6.0, 0.0, 900.0F).zoom, 9.0);
  EXPECT_EQ(tesk_ui::select_flight(ListKind::Volcano, 35.0, 10.5, 0.0, 900.0F).zoom, 10.5);
  // A wider radius frames a lower zoom.
  EXPECT_GT(tesk_ui::select_flight(ListKind::Eew, 35.0, 0.0, 18.0, 900.0F).zoom,
            tesk_ui::select_flight(ListKind::Eew, 35.0, 0.0, 90.0, 900.0F).zoom);
}

// The tab labels are drawn whole whenever the sidebar can hold them: on one
// line at the widest default sidebar (280 points, 12 inside on either side;
// Japanese on two, where one line would squeeze a tab below its least width),
// on two lines at the smallest window's (640 points wide) and a 168 point
// one. Only a sidebar dragged narrower than two lines of its labels
// shares the row evenly and cuts them. Every line fits the width.
TEST(SideTabs, LabelsAreWholeWhereverTheSidebarCanHoldThem) {
  using tesk_ui::i18n::Lang;
  tesk_ui::test::HeadlessUi ui;
  const char* const keys[] = {"速报", "预警", "测站", "火山"};
  struct Case {
    float avail;
    Lang lang;
    std::size_t per_line;  // 0: cut, evenly shared
  };
  // The 24 points are the inner padding, 12 on either side: the widest default of 280 leaves 256
  // for the tabs, and a sidebar of 168 leaves 144.
  const float widest = tesk_ui::sidebar_default_width(1920.0F) - 24.0F;
  const float smallest = tesk_ui::sidebar_default_width(640.0F) - 24.0F;
  // The last row of cases is the dragged-narrow sidebar. Two tabs with a gap of 4 have (86 - 4) /
  // 2 = 41 points each on average, which is enough for the simplified Chinese labels but not for
  // the Japanese or English ones.
  const Case cases[] = {
      {widest, Lang::ZhCn, 4},    {widest, Lang::ZhTw, 4},    {widest, Lang::Ja, 2},    {widest, Lang::En, 4},
      {smallest, Lang::ZhCn, 2},  {smallest, Lang::ZhTw, 2},  {smallest, Lang::Ja, 2},  {smallest, Lang::En, 2},
      {168.0F - 24.0F, Lang::Ja, 2}, {168.0F - 24.0F, Lang::En, 2},
      {86.0F, Lang::ZhCn, 2},     {86.0F, Lang::Ja, 0},       {86.0F, Lang::En, 0},
  };
  for (const Case& c : cases) {
    // Both the layout and the expected labels from i18n::t() read this global, so it has to be set
    // before the frames run.
    tesk_ui::i18n::CURRENT = c.lang;
    SCOPED_TRACE(fmt::format("lang {} in {} points", static_cast<int>(static_cast<Lang::Value>(c.lang)), c.avail));
    tesk_ui::SideTabLayout layout;
    // The layout is overwritten in every frame and only the third is judged, so anything that
    // still settles in the first frames has no effect on the result.
    for (int i = 0; i < 3; ++i) {
      ui.frame([&] { layout = tesk_ui::layout_side_tabs(ui.ctx, c.avail); });
    }
    // The shared row has four equal tabs. At least one label must differ from its full text, but
    // not necessarily all four, since a short label may still fit its quarter.
    if (c.per_line == 0) {
      EXPECT_EQ(layout.per_line, 4U);
      for (std::size_t i = 1; i < 4; ++i) EXPECT_FLOAT_EQ(layout.widths[i], layout.widths[0]);
      bool cut = false;
      for (std::size_t i = 0; i < 4; ++i) cut = cut || layout.labels[i] != tesk_ui::i18n::t(keys[i]);
      EXPECT_TRUE(cut);
      continue;
    }
    EXPECT_EQ(layout.per_line, c.per_line);
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(layout.labels[i], tesk_ui::i18n::t(keys[i])) << i;
      float line = 0.0F;
      // Text is measured inside a frame, at size 14. The tab must be at least 6 points wider than
      // its label, so a label of 28 points needs a tab of 34.
      ui.frame([&] { line = tesk_ui::text::measure(ui.ctx, layout.labels[i], 14.0F).x; });
      EXPECT_GE(layout.widths[i], line + 6.0F) << i;
    }
    // Walks line by line: with two per line the lines start at tabs 0 and 2, with four there is a
    // single line.
    for (std::size_t first = 0; first < 4; first += layout.per_line) {
      // Starts from the gaps of 4 points between neighbours, 12 for four tabs and 4 for two,
      // before the tab widths are added. The 0.01 allowed below absorbs float rounding.
      float total = 4.0F * static_cast<float>(layout.per_line - 1);
      for (std::size_t i = first; i < first + layout.per_line; ++i) total += layout.widths[i];
      EXPECT_LE(total, c.avail + 0.01F) << "line from " << first;
    }
  }
  tesk_ui::i18n::CURRENT = Lang::ZhCn;
}

namespace {

// Tells whether any draw command with indices uses the texture. Commands without elements are
// passed over because ImGui can leave empty ones in a list, and those paint nothing.
bool draws_texture(const ImDrawData* d, ImTextureID id) {
  for (int i = 0; i < d->CmdListsCount; ++i) {
    for (const ImDrawCmd& cmd : d->CmdLists[i]->CmdBuffer) {
      if (cmd.TextureId == id && cmd.ElemCount > 0) return true;
    }
  }
  return false;
}

// The opacities of the vertices drawn with texture `id`, and of those in
// colour `rgb`; the transparent rims of anti-aliased shapes left out.
std::set<int> alphas_of_texture(const ImDrawData* d, ImTextureID id) {
  std::set<int> out;
  for (int i = 0; i < d->CmdListsCount; ++i) {
    const ImDrawList* list = d->CmdLists[i];
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.TextureId != id) continue;
      for (unsigned k = 0; k < cmd.ElemCount; ++k) {
        // An index is relative to the command's VtxOffset, so both offsets are needed: with
        // IdxOffset 6, k 0, a stored index of 4 and VtxOffset 100, the vertex is 104. Corners
        // shared by two triangles are visited twice, which the set absorbs.
        const ImDrawVert& v = list->VtxBuffer[static_cast<int>(cmd.VtxOffset + list->IdxBuffer[static_cast<int>(cmd.IdxOffset + k)])];
        out.insert(static_cast<int>(v.col >> IM_COL32_A_SHIFT));
      }
    }
  }
  // As alpha 0 is removed, a texture drawn fully transparent gives the same empty set as one not
  // drawn at all.
  out.erase(0);
  return out;
}
std::set<int> alphas_of_colour(const ImDrawData* d, tesk_core::Rgb rgb) {
  std::set<int> out;
  for (int i = 0; i < d->CmdListsCount; ++i) {
    // Goes through every vertex whatever its texture, so anything else in the window painted in
    // exactly this colour would be counted too.
    for (const ImDrawVert& v : d->CmdLists[i]->VtxBuffer) {
      if ((v.col & ~IM_COL32_A_MASK) == (IM_COL32(rgb.r, rgb.g, rgb.b, 0))) out.insert(static_cast<int>(v.col >> IM_COL32_A_SHIFT));
    }
  }
  out.erase(0);
  return out;
}

}  // namespace

// A station row of a network whose data are stale is faded (bar, badge), in
// both themes; the rows of a live network beside it are not, and the faded
// rows come back opaque once the network recovers.
TEST(SidebarStations, RowsOfStaleNetworksAreFaded) {
  tesk_ui::test::HeadlessUi ui(ImVec2(600.0F, 800.0F));
  tesk_ui::IntensityIcons icons;
  icons.ensure(ui.sink);
  // Stops the test here if the icons did not load, since the lookups with at() further down throw
  // on a missing level.
  ASSERT_EQ(icons.shindo.size(), 10U);
  const auto station = [](std::string code, double value, std::uint8_t level) {
    tesk_core::StationSample s;
    s.code = std::move(code);
    s.name = s.code;
    s.lat = 38.0;
    s.lon = 141.0;
    s.value = value;
    s.level = level;
    s.intensity_text = tesk_core::intensity::instrumental_display_text(value);
    return s;
  };
  tesk_core::AppSnapshot snap = tesk_core::AppSnapshot::empty();
  // The part of the code before the colon is the network, matching the keys of station_clocks
  // below. The two readings differ in level and bar colour, so each row can be found in the draw
  // data by its own texture and colour.
  snap.stations = {station("kmoni:frozen", 4.7, 5), station("snet:live", 2.9, 3)};
  tesk_core::FocusWriter::tab(snap, tesk_core::ListKind::Station);
  constexpr std::int64_t kNow = 1'765'000'000'000;
  const int faded = tesk_core::kStaleReadingAlpha;
  const tesk_core::Rgb frozen_bar = tesk_core::palette::instrumental_rgb(4.7);
  const tesk_core::Rgb live_bar = tesk_core::palette::instrumental_rgb(2.9);

  for (const ThemePalette& palette : {ThemePalette::dark(), ThemePalette::light()}) {
    for (const bool recovered : {false, true}) {
      SCOPED_TRACE(::testing::Message() << (palette.text_is_dark() ? "light" : "dark") << (recovered ? " recovered" : ""));
      // A clock 8,001 ms old makes kmoni stale, while snet at 89,000 ms still counts as live, so
      // the limit depends on the network. With recovered set, kmoni is only 500 ms old.
      snap.station_clocks = {{"kmoni", recovered ? kNow - 500 : kNow - 8'001}, {"snet", kNow - 89'000}};
      // Built anew in each round because the staleness is worked out from the clocks just set. It
      // holds plain pointers to the palette and icons, which must outlive the frames.
      const tesk_ui::SidebarInput in{.palette = &palette,
                                     .scale_preference = "auto",
                                     .icons = &icons,
                                     .station_staleness = tesk_core::StationStaleness(snap.station_clocks, kNow)};
      // Points into ImGui's own draw data, which stays valid only until the next frame begins, so
      // the checks must come before any further frame.
      const ImDrawData* d = nullptr;
      for (int i = 0; i < 2; ++i) {  // a new window is hidden in its first frame
        d = ui.frame([&] {
          ImGui::SetNextWindowPos(ImVec2(0, 0));
          ImGui::SetNextWindowSize(ImVec2(320.0F, 700.0F));
          ImGui::Begin("side");
          (void)tesk_ui::draw_sidebar(ui.ctx, snap, in);
          ImGui::End();
        });
      }
      // Comparing whole sets demands that the row was drawn and that all its visible vertices
      // share one opacity; a missing icon or a partly faded one fails as well.
      const std::set<int> frozen_want{recovered ? 255 : faded};
      EXPECT_EQ(alphas_of_texture(d, icons.shindo.at(5).id()), frozen_want);
      EXPECT_EQ(alphas_of_colour(d, frozen_bar), frozen_want);
      EXPECT_EQ(alphas_of_texture(d, icons.shindo.at(3).id()), std::set<int>{255});
      EXPECT_EQ(alphas_of_colour(d, live_bar), std::set<int>{255});
    }
  }
}

// A station's value is a measurement, so its row always shows the badge of
// its level, also for the bands below 0 and for a Korean station below
// intensity Ⅰ; only a report whose feed wrote no reading of its scale shows
// the neutral "—".
TEST(SidebarBadges, StationReadingsKeepTheirLevelBadge) {
  using tesk_core::IntensityKind;
  using tesk_core::ListKind;
  tesk_ui::test::HeadlessUi ui(ImVec2(600.0F, 800.0F));
  tesk_ui::IntensityIcons icons;
  icons.ensure(ui.sink);
  // Both icon sets must be complete before the cases run, because the checks look up levels with
  // at().
  ASSERT_EQ(icons.shindo.size(), 10U);
  ASSERT_EQ(icons.csis.size(), 12U);
  const ThemePalette palette = ThemePalette::dark();
  const tesk_ui::SidebarInput in{.palette = &palette, .scale_preference = "auto", .icons = &icons};

  // Shindo0 and CsisI name the texture that must appear (level 0 of one set, level 1 of the
  // other); Neutral means that no texture of either set is drawn.
  enum class Badge { Shindo0, CsisI, Neutral };
  struct Case {
    const char* what;
    ListKind tab;
    IntensityKind kind;
    double value;  // of a station
    // Null stands for the text derived from the station's value; the warnings give their own.
    const char* text;
    Badge badge;
  };
  // The level is 0 in every case, so only the list, the scale and the text can make the
  // difference. The text "—" on the Chinese scale shows this best: a station still gets a badge, a
  // warning does not.
  const Case cases[] = {
      {"station -3.0", ListKind::Station, IntensityKind::Jma, -3.0, nullptr, Badge::Shindo0},
      {"station -2.3", ListKind::Station, IntensityKind::Jma, -2.3, nullptr, Badge::Shindo0},
      {"station -1.2", ListKind::Station, IntensityKind::Jma, -1.2, nullptr, Badge::Shindo0},
      {"station -0.4", ListKind::Station, IntensityKind::Jma, -0.4, nullptr, Badge::Shindo0},
      {"station 0.3", ListKind::Station, IntensityKind::Jma, 0.3, nullptr, Badge::Shindo0},
      {"Korean station 0.6", ListKind::Station, IntensityKind::Cn, 0.6, "—", Badge::CsisI},
      {"warning \"//\"", ListKind::Eew, IntensityKind::Jma, 0.0, "//", Badge::Neutral},
      {"warning \"0\"", ListKind::Eew, IntensityKind::Jma, 0.0, "0", Badge::Shindo0},
      {"warning \"-1\"", ListKind::Eew, IntensityKind::Jma, 0.0, "-1", Badge::Shindo0},
      {"Chinese warning \"—\"", ListKind::Eew, IntensityKind::Cn, 0.0, "—", Badge::Neutral},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tesk_core::AppSnapshot snap = tesk_core::AppSnapshot::empty();
    if (c.tab == ListKind::Station) {
      tesk_core::StationSample s;
      s.code = "kmoni:A";
      s.name = "八戸市";
      s.lat = 40.5;
      s.lon = 141.5;
      s.value = c.value;
      s.intensity_kind = c.kind;
      // As the station decoders write them.
      s.intensity_text = c.text != nullptr ? c.text : tesk_core::intensity::instrumental_display_text(c.value);
      s.level = 0;
      snap.stations.push_back(s);
    } else {
      tesk_core::EewReport e;
      e.source = c.kind == IntensityKind::Jma ? "jma" : "cea";
      e.event_id = "E";
      e.place = "青森県東方沖";
      e.lat = 40.9;
      e.lon = 142.1;
      e.magnitude = 5.0;
      e.intensity_kind = c.kind;
      // Every warning case must supply a text, as assigning a null pointer to a std::string is
      // undefined.
      e.intensity_text = c.text;
      e.level = 0;
      snap.eews.push_back(e);
    }
    tesk_core::FocusWriter::tab(snap, c.tab);
    const ImDrawData* d = nullptr;
    for (int i = 0; i < 2; ++i) {  // a new window is hidden in its first frame
      d = ui.frame([&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(320.0F, 700.0F));
        ImGui::Begin("side");
        (void)tesk_ui::draw_sidebar(ui.ctx, snap, in);
        ImGui::End();
      });
    }
    // Gathers both icon sets, so that the neutral case also fails when a badge of the wrong scale
    // is drawn.
    bool any_badge = false;
    for (const auto& [level, tex] : icons.shindo) any_badge = any_badge || draws_texture(d, tex.id());
    for (const auto& [level, tex] : icons.csis) any_badge = any_badge || draws_texture(d, tex.id());
    switch (c.badge) {
      case Badge::Shindo0:
        EXPECT_TRUE(draws_texture(d, icons.shindo.at(0).id()));
        break;
      case Badge::CsisI:
        EXPECT_TRUE(draws_texture(d, icons.csis.at(1).id()));
        break;
      case Badge::Neutral:
        EXPECT_FALSE(any_badge);
        break;
    }
  }
}

namespace {

// The sidebar body as the main window places it: at the right edge of a
// `window` wide screen, at its default width, 12 points inside left and right.
void draw_side_panel(tesk_ui::test::HeadlessUi& ui, ImVec2 window, tesk_core::AppSnapshot& snap,
                     const tesk_ui::SidebarInput& in, tesk_ui::settings::ItemRecorder& items) {
  const float width = tesk_ui::sidebar_default_width(window.x);
  for (int i = 0; i < 3; ++i) {  // a new window is hidden in its first frame
    // Cleared in every frame, so what remains afterwards are the rectangles of the third frame
    // alone.
    items.items.clear();
    ui.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(window.x - width, 0.0F));
      ImGui::SetNextWindowSize(ImVec2(width, window.y));
      // ImGui takes the window padding when the window begins, so it is pushed before Begin and
      // popped straight after, which keeps it from reaching child windows opened by the sidebar.
      ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12.0F, 10.0F));
      ImGui::Begin("##sidebar", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoScrollbar);
      ImGui::PopStyleVar();
      // Recording goes through a global pointer to the caller's recorder. It is reset right after
      // the drawing so that it never outlives the recorder it points to.
      tesk_ui::settings::ITEM_RECORDER = &items;
      (void)tesk_ui::draw_sidebar(ui.ctx, snap, in);
      tesk_ui::settings::ITEM_RECORDER = nullptr;
      ImGui::End();
    });
  }
}

// The clip of the sidebar's scrolled list, as the last frame drew it.
std::optional<ImRect> list_clip() {
  // ImGui keeps windows in its context after they are no longer submitted, hence the WasActive
  // test. That flag is carried over from the frame before, so the list must have been drawn in at
  // least two frames running; draw_side_panel runs three. The context belongs to the headless UI,
  // which must still be alive.
  for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
    if (w->ParentWindow != nullptr && std::string_view(w->Name).find("/list_") != std::string_view::npos &&
        w->WasActive) {
      return w->InnerClipRect;
    }
  }
  return std::nullopt;
}

}  // namespace

// At the smallest window the program opens (640 × 480) and at 800 × 600, the
// early-warning rows keep what tells the quakes apart: the time, magnitude
// and depth of every row in view are drawn whole inside the list's visible
// part.
TEST(SidebarEewRows, MagnitudeAndDepthAreReadableInTheSmallestWindows) {
  tesk_ui::i18n::CURRENT = tesk_ui::i18n::Lang::ZhCn;
  const ThemePalette palette = ThemePalette::dark();
  tesk_ui::settings::ItemRecorder items;
  // A clock that stands still makes the result independent of when the test runs; origins,
  // snapshot and row entries all use this one.
  tesk_util::ManualClock clock(1'797'340'620'000);  // 2026-12-15 13:17 UTC
  const auto warning = [&](std::string source, std::string id, double magnitude, double depth_km,
                           std::int64_t ago_ms) {
    tesk_core::EewReport e;
    e.source = std::move(source);
    e.event_id = std::move(id);
    e.serial = 3;
    e.place = "宮城県沖";
    e.lat = 38.3;
    e.lon = 142.0;
    e.magnitude = magnitude;
    e.depth_km = depth_km;
    e.origin_ms = clock.now_ms() - ago_ms;
    e.intensity_kind = tesk_core::IntensityKind::Jma;
    e.intensity_text = "5弱";
    e.level = 5;
    return e;
  };
  for (const ImVec2 window : {ImVec2(640.0F, 480.0F), ImVec2(800.0F, 600.0F)}) {
    SCOPED_TRACE(fmt::format("{} x {}", window.x, window.y));
    // Each window size gets a fresh UI. The icons are declared after it and are therefore
    // destroyed before it.
    tesk_ui::test::HeadlessUi ui(window);
    tesk_ui::IntensityIcons icons;
    icons.ensure(ui.sink);
    const tesk_ui::SidebarInput in{.palette = &palette, .scale_preference = "auto", .icons = &icons};
    tesk_core::AppSnapshot snap = tesk_core::AppSnapshot::empty(clock);
    // Short and long labels are mixed, with depths of 10, 680 and 0 km, and the magnitudes all
    // differ.
    snap.eews = {warning("wolfx-jma-eew", "20261215211700", 6.1, 10.0, 20'000),
                 warning("wolfx-cwa-eew", "1150123", 7.4, 680.0, 60'000),
                 warning("wolfx-cenc-eew", "cenc-1", 4.9, 0.0, 120'000)};
    tesk_core::FocusWriter::tab(snap, tesk_core::ListKind::Eew);
    draw_side_panel(ui, window, snap, in, items);
    const auto clip = list_clip();
    // Without the list there is no visible part to measure against, and the clip is dereferenced
    // below.
    ASSERT_TRUE(clip);
    std::size_t in_view = 0;
    for (const tesk_core::EewSidebarEntry& e : tesk_core::eew_sidebar_entries(snap.eews, clock)) {
      // The recorded names carry the entry's index, so rows are matched by it rather than by their
      // place on screen. The closing colon keeps index 1 from also matching 10.
      const std::string prefix = fmt::format("row_text:eew:{}:", e.index);
      const std::string magnitude = e.report->magnitude_label();
      const std::string depth = e.report->depth_label();
      bool row_in_view = false;
      bool magnitude_seen = false;
      bool depth_seen = false;
      for (const auto& [name, rect] : items.items) {
        // Skips text that lies wholly above or below the visible part; a rectangle that only
        // touches its edge counts as outside, one partly cut counts as in view.
        if (!name.starts_with(prefix) || rect.Max.y <= clip->Min.y || rect.Min.y >= clip->Max.y) continue;
        row_in_view = true;
        const std::string_view line = std::string_view(name).substr(prefix.size());
        const bool inside = rect.Min.x >= clip->Min.x && rect.Max.x <= clip->Max.x + 0.01F;
        EXPECT_TRUE(inside) << "\"" << line << "\" runs past the list's right edge by " << rect.Max.x - clip->Max.x;
        // A label counts only when its whole line fits between the left and right edges, so one
        // that is present but clipped is not taken as readable. Magnitude and depth may stand on
        // different lines.
        magnitude_seen = magnitude_seen || (inside && line.find(magnitude) != std::string_view::npos);
        depth_seen = depth_seen || (inside && line.find(depth) != std::string_view::npos);
      }
      // Rows scrolled out of view are not judged. The count checked after the loop keeps the test
      // from passing with nothing in view.
      if (!row_in_view) continue;
      ++in_view;
      EXPECT_TRUE(magnitude_seen) << magnitude << " of row " << e.index;
      EXPECT_TRUE(depth_seen) << depth << " of row " << e.index;
    }
    EXPECT_GE(in_view, 2U);
  }
}

// Every tab is at least 60 points wide and 30 high, in every language, at
// the default sidebar of the smallest, the usual and the large windows, and
// no tab runs past the sidebar's inner edge.
TEST(SideTabs, EveryTabKeepsItsLeastSizeInEveryLanguage) {
  using tesk_ui::i18n::Lang;
  const ThemePalette palette = ThemePalette::dark();
  tesk_ui::settings::ItemRecorder items;
  for (const float screen : {640.0F, 800.0F, 1280.0F, 1600.0F, 1920.0F}) {
    tesk_ui::test::HeadlessUi ui(ImVec2(screen, 720.0F));
    // No textures are loaded, as the snapshot is empty and only the tab rectangles are read.
    tesk_ui::IntensityIcons icons;
    const tesk_ui::SidebarInput in{.palette = &palette, .scale_preference = "auto", .icons = &icons};
    for (const Lang lang : {Lang::ZhCn, Lang::ZhTw, Lang::Ja, Lang::En}) {
      tesk_ui::i18n::CURRENT = lang;
      SCOPED_TRACE(fmt::format("lang {} at {} points", static_cast<int>(static_cast<Lang::Value>(lang)), screen));
      tesk_core::AppSnapshot snap = tesk_core::AppSnapshot::empty();
      draw_side_panel(ui, ImVec2(screen, 720.0F), snap, in, items);
      // Uses the same 12 points of padding as draw_side_panel, where the sidebar touches the right
      // edge of the screen: at 640 the tabs must end by 628.
      const float inner_right = screen - 12.0F;
      for (std::size_t i = 0; i < 4; ++i) {
        const auto tab = items.find(fmt::format("tab:{}", i));
        // A tab that was not recorded ends the test here, before the rectangle is dereferenced.
        ASSERT_TRUE(tab) << i;
        // Four tabs on one line need 4 × 60 plus three gaps of 4, which is 252 and just fits the
        // 256 points inside the widest default sidebar; narrower ones have to use two lines.
        EXPECT_GE(tab->GetWidth(), 60.0F) << "tab " << i;
        EXPECT_GE(tab->GetHeight(), 30.0F) << "tab " << i;
        EXPECT_LE(tab->Max.x, inner_right + 0.01F) << "tab " << i;
      }
    }
  }
  tesk_ui::i18n::CURRENT = Lang::ZhCn;
}
