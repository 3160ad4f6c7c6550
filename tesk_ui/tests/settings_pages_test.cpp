#include "support/settings_harness.hpp"
#include "tesk_ui/i18n_table.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include "tesk_ui/settings/pages.hpp"
#include "tesk_ui/settings/session.hpp"
#include "tesk_util/text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cmath>
#include <tuple>
#include <limits>

namespace tesk_ui::settings {
namespace {

using tesk_config::AppConfig;
using test::SettingsHarness;

// Pages drawn on their own in a window as tall as the display, so every row
// is on screen and can be clicked.
struct PageFixture {
  SettingsHarness h{ImVec2(1400, 20000)};
  AppConfig config = AppConfig::defaults();
  ActionSlot action;
  std::string login_key;
  bool exchanging = false;
  FeedStatus feeds{};
  std::optional<std::string> diagnosis;
  std::optional<PickTarget> pick;
  bool capture = false;
  bool exchange_clicked = false;

  std::function<void()> sources() {
    return [this] {
      if (draw_sources(h.ctx(), config, login_key, exchanging, feeds)) exchange_clicked = true;
    };
  }
  std::function<void()> general() {
    return [this] { draw_general(h.ctx(), config, diagnosis, pick, capture); };
  }
  std::function<void()> audio() {
    return [this] { draw_audio(h.ctx(), config, action); };
  }
  std::function<void()> advanced() {
    return [this] { draw_advanced(h.ctx(), config, action); };
  }
  void draw(const std::function<void()>& page) { h.page_frame(page); }
  bool click(std::string_view name, const std::function<void()>& page) {
    return h.click(name, page, true);
  }
};

TEST(SettingsPages, OutOfRangeValuesAreClampedWhenTheirRowIsDrawn) {
  PageFixture f;
  auto& s = f.config.sources;
  s.p2pquake.poll_secs = 0.5;
  s.typhoon.poll_secs = 600;
  s.pancakes.gq_min_magnitude = 9.5;
  f.config.filters.record_mag["usgs"] = 12;
  f.draw(f.sources());
  EXPECT_EQ(s.p2pquake.poll_secs, 1.0);
  EXPECT_EQ(s.typhoon.poll_secs, 120U);
  EXPECT_EQ(s.pancakes.gq_min_magnitude, 9.0);
  EXPECT_DOUBLE_EQ(f.config.filters.record_mag["usgs"], 9.9);

  s.p2pquake.poll_secs = 1000;
  s.typhoon.poll_secs = 5;
  f.draw(f.sources());
  EXPECT_EQ(s.p2pquake.poll_secs, 300.0);
  EXPECT_EQ(s.typhoon.poll_secs, 10U);

  s.p2pquake.poll_secs = std::numeric_limits<double>::quiet_NaN();
  f.draw(f.sources());
  EXPECT_EQ(s.p2pquake.poll_secs, 1.0);

  // Rows hidden by an off switch clamp nothing.
  s.pancakes.enabled = false;
  s.pancakes.gq_min_magnitude = 9.5;
  s.typhoon.enabled = false;
  s.typhoon.poll_secs = 600;
  f.draw(f.sources());
  EXPECT_EQ(s.pancakes.gq_min_magnitude, 9.5);
  EXPECT_EQ(s.typhoon.poll_secs, 600U);

  f.config.audio.master_volume = 1.5F;
  f.config.audio.countdown_volume = -0.2F;
  f.draw(f.audio());
  EXPECT_EQ(f.config.audio.master_volume, 1.0F);
  EXPECT_EQ(f.config.audio.countdown_volume, 0.0F);

  f.config.travel.mag_spread_km = {{.min_magnitude = 10.0, .max_magnitude = 6.0, .max_km = 20000},
                                   {.min_magnitude = 6.0, .max_magnitude = 5.0, .max_km = 10}};
  f.config.log.keep_days = 1000;
  f.draw(f.advanced());
  EXPECT_EQ(f.config.travel.mag_spread_km[0].min_magnitude, 9.5);
  EXPECT_EQ(f.config.travel.mag_spread_km[0].max_km, 9000);
  EXPECT_EQ(f.config.travel.mag_spread_km[1].max_km, 50);
  // An inverted entry stays as entered.
  EXPECT_EQ(f.config.travel.mag_spread_km[1].min_magnitude, 6.0);
  EXPECT_EQ(f.config.travel.mag_spread_km[1].max_magnitude, 5.0);
  EXPECT_EQ(f.config.log.keep_days, 365U);

  f.config.performance.target_fps = 100;
  f.config.map.default_lon = 200;
  f.config.map.default_zoom = 1;
  f.draw(f.general());
  EXPECT_EQ(f.config.performance.target_fps, 90U);
  EXPECT_EQ(f.config.map.default_lon, 180.0);
  EXPECT_EQ(f.config.map.default_zoom, 2.0);
  f.config.performance.target_fps = 0;
  f.draw(f.general());
  EXPECT_EQ(f.config.performance.target_fps, 30U);
}

// A value typed into a field goes to the nearer end of its range; for the
// fields holding whole numbers a typed minus sign must not wrap around to the
// top of the range.
TEST(SettingsPages, TypedValuesOutsideTheRangeGoToTheNearerEnd) {
  PageFixture f;
  f.config.sources.typhoon.enabled = true;
  const auto advanced = f.advanced();
  const auto sources = f.sources();
  const auto general = f.general();
  const std::function<double()> keep_days = [&] { return static_cast<double>(f.config.log.keep_days); };
  const std::function<double()> typhoon_poll = [&] {
    return static_cast<double>(f.config.sources.typhoon.poll_secs);
  };
  const std::function<double()> p2p_poll = [&] { return f.config.sources.p2pquake.poll_secs; };
  const std::function<double()> default_lon = [&] { return f.config.map.default_lon; };
  struct Case {
    const char* field;
    const std::function<void()>& page;
    const std::function<double()>& read;
    const char* typed;
    double expected;
  };
  const Case cases[] = {
      {"keep_days", advanced, keep_days, "-1", 0},
      {"keep_days", advanced, keep_days, "1000", 365},
      {"keep_days", advanced, keep_days, "30", 30},
      {"typhoon_poll", sources, typhoon_poll, "-5", 10},
      {"typhoon_poll", sources, typhoon_poll, "500", 120},
      {"typhoon_poll", sources, typhoon_poll, "60", 60},
      {"p2p_poll", sources, p2p_poll, "-3", 1.0},
      {"default_lon", general, default_lon, "200", 180.0},
      {"default_lon", general, default_lon, "-200", -180.0},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(f.h.type_into(c.field, c.typed, c.page, true)) << c.field;
    EXPECT_EQ(c.read(), c.expected) << c.field << " typed " << c.typed;
  }
}

TEST(SettingsPages, RecordFiltersWriteAnExplicitEntryPerFamily) {
  PageFixture f;
  auto& filters = f.config.filters;
  filters.record_mag["jma"] = -1;         // the old way of switching a family off
  filters.record_enabled["cea"] = false;  // no row: left alone
  filters.record_mag["gq"] = 4.5;
  filters.place_whitelist = " 东京 || 能登 ";
  f.draw(f.sources());
  ASSERT_EQ(filters_ui::family_rows().size(), 41U);
  for (const auto& row : filters_ui::family_rows()) {
    ASSERT_TRUE(filters.record_enabled.contains(std::string(row.key))) << row.key;
    ASSERT_TRUE(filters.record_mag.contains(std::string(row.key))) << row.key;
    const bool expected_on = row.key != "other" && row.key != "jma";
    EXPECT_EQ(filters.record_enabled.at(std::string(row.key)), expected_on) << row.key;
    EXPECT_EQ(filters.record_mag.at(std::string(row.key)), 0.0) << row.key;
  }
  EXPECT_EQ(filters.record_enabled.size(), 42U);  // the 41 rows and cea
  EXPECT_FALSE(filters.record_enabled.at("cea"));
  EXPECT_EQ(filters.record_mag.at("gq"), 4.5);
  EXPECT_EQ(filters.place_whitelist, " 东京 || 能登 ");

  // A switch flipped on the page lands in the filters.
  ASSERT_TRUE(f.click("other", f.sources()));
  EXPECT_TRUE(filters.record_source_enabled("other"));
}

TEST(SettingsPages, SwitchesShowAndHideTheirRowsInTheSameFrame) {
  PageFixture f;
  auto& p = f.config.sources.pancakes;
  p.gq = false;
  p.gq_min_magnitude = 4.2;
  f.draw(f.sources());
  ASSERT_TRUE(f.h.items().find("GlobalQuake"));
  ASSERT_TRUE(f.click("启用 Pancakes", f.sources()));
  EXPECT_FALSE(p.enabled);
  EXPECT_FALSE(f.h.items().find("GlobalQuake"));
  EXPECT_FALSE(p.gq);
  EXPECT_EQ(p.gq_min_magnitude, 4.2);
  // Wolfx rows stay whatever its switch says, and the status row follows the
  // live bytes, not the working copy.
  ASSERT_TRUE(f.click("启用 Wolfx", f.sources()));
  EXPECT_FALSE(f.config.sources.wolfx.enabled);
  EXPECT_TRUE(f.h.items().find("四川 EEW"));
}

TEST(SettingsPages, ExchangeButtonAnswersOnlyWhileNoExchangeRuns) {
  PageFixture f;
  f.draw(f.sources());
  ASSERT_TRUE(f.click("换票并保存", f.sources()));
  EXPECT_TRUE(f.exchange_clicked);
  f.exchange_clicked = false;
  f.exchanging = true;
  f.draw(f.sources());
  ASSERT_TRUE(f.click("换票中…", f.sources()));
  EXPECT_FALSE(f.exchange_clicked);
}

TEST(SettingsPages, TokenShortening) {
  EXPECT_EQ(shorten_token(""), "");
  EXPECT_EQ(shorten_token("qvrt_1234567"), "qvrt_1234567");       // 12 bytes: whole
  EXPECT_EQ(shorten_token("qvrt_12345678"), "qvrt_1…5678");       // 13 bytes
  // Cuts that fall inside a character move to a boundary.
  EXPECT_EQ(shorten_token("qvrt_東京大阪名古屋札幌"), "qvrt_…幌");
  EXPECT_EQ(shorten_token("abcd東京大阪名古屋x"), "abcd…屋x");
}

TEST(SettingsPages, LocalPositionSwitch) {
  PageFixture f;
  f.config.local.latitude = 34.5;
  f.draw(f.general());
  const auto pick_buttons = [&] {
    return std::ranges::count_if(f.h.items().items, [](const auto& item) { return item.first == "选点"; });
  };
  // Only a latitude: the switch is off and the section has one row (the
  // only pick button is the default view's).
  EXPECT_EQ(pick_buttons(), 1);
  ASSERT_TRUE(f.click("local_switch", f.general()));
  EXPECT_EQ(f.config.local.latitude, 34.5);
  EXPECT_EQ(f.config.local.longitude, 139.76);
  EXPECT_EQ(pick_buttons(), 2);
  ASSERT_TRUE(f.click("local_switch", f.general()));
  EXPECT_FALSE(f.config.local.latitude);
  EXPECT_FALSE(f.config.local.longitude);
  ASSERT_TRUE(f.click("local_switch", f.general()));
  EXPECT_EQ(f.config.local.latitude, 35.68);
  EXPECT_EQ(f.config.local.longitude, 139.76);
}

TEST(SettingsPages, MapPickButtonsSetTheirRequests) {
  PageFixture f;
  f.config.local.latitude = 1;
  f.config.local.longitude = 2;
  f.draw(f.general());
  ASSERT_TRUE(f.click("当前视野", f.general()));
  EXPECT_TRUE(f.capture);
  // The Home pick is the last "选点" drawn.
  ASSERT_TRUE(f.click("选点", f.general()));
  EXPECT_EQ(f.pick, PickTarget::Home);
}

TEST(SettingsPages, SpreadTableEditor) {
  PageFixture f;
  auto& rows = f.config.travel.mag_spread_km;
  f.draw(f.advanced());
  ASSERT_TRUE(f.click("添加", f.advanced()));
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0].min_magnitude, 2.5);
  EXPECT_EQ(rows[0].max_magnitude, 3.5);
  EXPECT_EQ(rows[0].max_km, 500);

  rows = {{.min_magnitude = 8.0, .max_magnitude = 9.2, .max_km = 7000}};
  ASSERT_TRUE(f.click("添加", f.advanced()));
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[1].min_magnitude, 9.2);
  EXPECT_EQ(rows[1].max_magnitude, 9.5);
  ASSERT_TRUE(f.click("添加", f.advanced()));
  EXPECT_EQ(rows[2].min_magnitude, 9.5);
  EXPECT_EQ(rows[2].max_magnitude, 9.5);

  // "删" of the second row leaves the first and the third in order.
  rows = {{1, 2, 100}, {2, 3, 200}, {3, 4, 300}};
  f.draw(f.advanced());
  f.draw(f.advanced());
  const auto& items = f.h.items().items;
  std::vector<ImRect> deletes;
  for (const auto& [name, rect] : items) {
    if (name == "删") deletes.push_back(rect);
  }
  ASSERT_EQ(deletes.size(), 3U);
  ImGui::GetIO().MousePos = deletes[1].GetCenter();
  f.draw(f.advanced());
  ImGui::GetIO().MouseDown[0] = true;
  f.draw(f.advanced());
  ImGui::GetIO().MouseDown[0] = false;
  f.draw(f.advanced());
  ImGui::GetIO().MousePos = ImVec2(-1, -1);
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[0].max_km, 100);
  EXPECT_EQ(rows[1].max_km, 300);

  ASSERT_TRUE(f.click("恢复内置", f.advanced()));
  EXPECT_TRUE(rows.empty());
}

TEST(SettingsPages, CommandButtonsPutTheirActions) {
  PageFixture f;
  f.config.audio.event_pack = "kova";
  f.config.audio.countdown_pack = "countdown2";
  f.config.audio.master_volume = 0.25F;
  f.config.audio.countdown_volume = 0.5F;
  f.config.audio.mute = true;
  f.draw(f.audio());
  ASSERT_TRUE(f.click("试听首报音", f.audio()));
  ASSERT_TRUE(f.action);
  EXPECT_EQ(std::get<PreviewAudioAction>(*f.action),
            (PreviewAudioAction{.event_pack = "kova", .countdown_pack = "countdown2", .volumes = {0.25F, 0.5F}, .mute = true}));
  f.action.reset();
  f.draw(f.audio());
  EXPECT_FALSE(f.action);

  f.draw(f.advanced());
  ASSERT_TRUE(f.click("一键清除", f.advanced()));
  EXPECT_TRUE(std::holds_alternative<ClearTileCacheAction>(*f.action));
  ASSERT_TRUE(f.click("打开日志文件夹", f.advanced()));
  EXPECT_TRUE(std::holds_alternative<OpenLogDirAction>(*f.action));
}

// Every icon glyph of the window fills its box at the size it is drawn:
// drawn from the font where the font draws it that large, as a shape of the
// same size where it does not. A glyph a few points wide leaves a 34-point
// tile looking empty.
TEST(SettingsWidgets, IconGlyphsFillTheirBox) {
  SettingsHarness h;
  const char* glyphs[] = {"◎", "◐", "▣", "▶", "☰", "⚙", "◉", "⚡", "♪", "ⓘ"};
  const auto draw_all = [&] {
    for (const char* g : glyphs) {
      paint_row_icon(h.ctx(), g);
      record_last_item(g);
    }
  };
  h.page_frame(draw_all);
  h.rebuild_fonts();
  h.page_frame(draw_all);
  for (const char* g : glyphs) {
    const auto tile = h.items().find(g);
    ASSERT_TRUE(tile) << g;
    const ImRect box = test::painted_box(*tile, CHROME.accent.u32());
    ASSERT_GT(box.GetWidth(), 0.0F) << g;
    // The glyph is 14 points: its ink spans most of that one way, as much
    // as the shapes beside it, and at least a third of it the other (a note
    // is narrower than it is tall); the round ones fill it both ways.
    const float longer = std::max(box.GetWidth(), box.GetHeight());
    const float shorter = std::min(box.GetWidth(), box.GetHeight());
    EXPECT_GE(longer, 10.0F) << g;
    const std::string_view name = g;
    if (name == "◎" || name == "◐" || name == "◉" || name == "ⓘ") {
      EXPECT_GE(shorter, 11.0F) << g;
    }
    EXPECT_GE(shorter, 5.0F) << g;
    EXPECT_LE(longer, 16.0F) << g;
    EXPECT_NEAR(box.GetCenter().x, tile->GetCenter().x, 2.5F) << g;
    EXPECT_NEAR(box.GetCenter().y, tile->GetCenter().y, 2.5F) << g;
  }
}

// Texts drawn into a place of fixed width fit it in every language: the
// navigation items' titles and subtitles (from 38 points into a 208-point
// item), and the closed face of the 200-point basemap list (the toolkit's
// body-size text beside its arrow button).
TEST(SettingsPages, FixedWidthTextsFitInEveryLanguage) {
  SettingsHarness h;
  // A size of 0 stands for the list face: body-size text, in the width the
  // arrow button leaves.
  struct Case {
    std::string_view key;
    float size;
  };
  const Case cases[] = {
      {"API与数据源", 13.5F}, {"接口开关、鉴权与连接状态", 10.5F}, {"通用设置", 13.5F},
      {"主题、底图、窗口与定位", 10.5F}, {"音频", 13.5F}, {"音量与静音", 10.5F},
      {"高级", 13.5F}, {"走时表、缓存与配置路径", 10.5F}, {"关于", 13.5F},
      {"版本、致谢与版权", 10.5F}, {"自动（推荐）", 0.0F}, {"矢量地图", 0.0F},
      {"地形地图", 0.0F},
  };
  for (const i18n::Lang lang : {i18n::Lang::ZhCn, i18n::Lang::ZhTw, i18n::Lang::Ja, i18n::Lang::En}) {
    struct Fit {
      std::string_view text;
      float width;
      float room;
    };
    std::vector<Fit> fits;
    const auto measure = [&] {
      i18n::CURRENT = lang;
      fits.clear();
      const float face = 200.0F - ImGui::GetFrameHeight() - 2.0F * ImGui::GetStyle().FramePadding.x;
      for (const Case& c : cases) {
        const std::string_view text = i18n::t(c.key);
        h.ctx().need_glyphs(text);
        const float size = c.size > 0.0F ? c.size : ImGui::GetFontSize();
        fits.push_back({text, text_extent(text, size).x, c.size > 0.0F ? 166.0F : face});
      }
    };
    h.frame(measure);
    h.rebuild_fonts();
    h.frame(measure);
    for (const Fit& f : fits) EXPECT_LE(f.width, f.room) << f.text;
  }
}

TEST(SettingsPages, ValueLabels) {
  EXPECT_EQ(tab_display("records"), "速报");
  EXPECT_EQ(tab_display("Records"), "预警");
  EXPECT_EQ(tab_display("stations"), "预警");
  EXPECT_EQ(tab_display("volcano"), "火山");
  EXPECT_EQ(scale_display("JMA"), "气象厅震度");
  EXPECT_EQ(scale_display(" jma"), "自动");
  EXPECT_EQ(scale_display("cn"), "中国烈度");
  EXPECT_EQ(theme_display("LiGhT"), "亮色");
  EXPECT_EQ(theme_display("light "), "暗色");
  EXPECT_EQ(perf_profile_label("EXTREME"), "极致模式");
  EXPECT_EQ(perf_profile_label("节能"), "节能模式");
  EXPECT_EQ(perf_profile_label(" eco"), "正常模式");
  AppConfig c;
  for (const auto& [basemap, label, is_auto] : std::vector<std::tuple<std::string, std::string, bool>>{
           {" Tiles ", "地形地图", false}, {"both", "地形地图", false}, {"tile", "自动（推荐）", false},
           {"auto", "自动（推荐）", true}, {"", "自动（推荐）", true}, {" AUTO ", "自动（推荐）", true},
           {"Vector", "矢量地图", false}}) {
    c.map.basemap = basemap;
    EXPECT_EQ(basemap_preset_label(c), label) << basemap;
    EXPECT_EQ(is_basemap_auto(c), is_auto) << basemap;
  }
  EXPECT_EQ(jma_station_src_label(" KMONI "), "Kmoni");
  EXPECT_EQ(jma_station_src_label("tesk"), "Tesk Project");
  EXPECT_EQ(jma_station_src_label("lmoni"), "lmoni");
  EXPECT_EQ(snet_station_src_label("Original"), "S-Net");
  EXPECT_EQ(snet_station_src_label("x"), "S-Net / Tesk Project");
}

// Every page drawn in English, with every switch on so that no row hides,
// needs no Chinese glyph beyond those the Part keeps untranslated (the page
// heads, the window title, the language names): every other text went
// through the translation table and was found there.
TEST(SettingsPages, EveryPageIsTranslatedAndEveryGlyphIsInTheFont) {
  const auto data = fonts::cjk_fallback_font();
  FT_Library lib = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  FT_Face face = nullptr;
  ASSERT_EQ(FT_New_Memory_Face(lib, data.data(), static_cast<FT_Long>(data.size()), 0, &face), 0);
  SettingsHarness h(ImVec2(1400, 30000));
  const fonts::FontBook fresh;  // what every window starts with
  AppConfig live = AppConfig::defaults();
  live.ui.language = "en";
  live.sources.stations.snet_enabled = true;
  live.sources.tesk.refresh_token = "qvrt_abcdefghijklmnop";
  live.sources.tesk.refresh_expire_at = 1.9e9;
  live.sources.tesk.access_token = "";
  live.local.latitude = 35;
  live.local.longitude = 139;
  live.map.projection = "globe";
  for (int page = 0; page < 5; ++page) {
    SettingsSession s;
    s.open_with(live);
    s.page = static_cast<SettingsPage>(page);
    s.status = "status";
    const FeedStatus feeds{1, 1, 0, 1, 1, 0, 1, 2, 0, 0};
    fonts::FontBook book;
    h.ctx().set_fonts(std::move(book));
    h.frame([&] { (void)s.ui(h.ctx(), live, feeds); });
    fonts::GlyphSet allowed;
    for (const std::string_view text :
         {"Quorvel · 设置", "API与数据源接口开关、鉴权与连接状态通用设置主题、底图、窗口与定位音频音量与静音",
          "高级走时表、缓存与配置路径关于版本、致谢与版权", "简体中文繁體中文日本語", "…·（）：，；",
          "◎♪ⓘ◐▣▶λφ"}) {
      allowed.add(text);
    }
    for (char32_t cp = 0xA0; cp < 0xFFFF; ++cp) {
      if (h.ctx().fonts().glyphs().contains(cp) && !fresh.glyphs().contains(cp) && FT_Get_Char_Index(face, cp) == 0) {
        ADD_FAILURE() << "page " << page << ": U+" << std::hex << static_cast<unsigned>(cp) << " is not in the font";
      }
    }
    // What the toolkit draws of its own (number fields through their
    // format strings, closed list faces) must be in the atlas as well. The
    // page is drawn whole in a tall window, so no row is clipped away.
    std::string rendered;
    h.page_frame([&] {
      ActionSlot slot;
      bool exchange = false;
      ImGui::LogToBuffer();
      draw_content(h.ctx(), s, feeds, slot, exchange);
      rendered = ImGui::GetCurrentContext()->LogBuffer.c_str();
      ImGui::LogFinish();
    });
    // The About page draws every text itself; the others have fields.
    if (page != 4) {
      EXPECT_FALSE(rendered.empty()) << page;
    }
    std::size_t pos = 0;
    while (pos < rendered.size()) {
      const char32_t cp = tesk_util::text::decode_next(rendered, pos);
      if (cp >= 0x20 && !h.ctx().fonts().glyphs().contains(cp)) {
        char utf8[5] = {};
        ImTextCharToUtf8(utf8, static_cast<unsigned>(cp));
        ADD_FAILURE() << "page " << page << ": " << utf8 << " drawn but never added to the atlas";
      }
    }
    for (char32_t cp = 0x2E80; cp < 0xFFFF; ++cp) {
      if (h.ctx().fonts().glyphs().contains(cp) && !allowed.contains(cp)) {
        char utf8[5] = {};
        ImTextCharToUtf8(utf8, static_cast<unsigned>(cp));
        ADD_FAILURE() << "page " << page << ": untranslated character " << utf8;
      }
    }
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}

}  // namespace
}  // namespace tesk_ui::settings
