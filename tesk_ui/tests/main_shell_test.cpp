// The whole main window drawn headless, frame by frame.
#include "tesk_ui/main_shell.hpp"

#include "support/headless_ui.hpp"
#include "support/window_fixture.hpp"
#include "tesk_core/eew_list.hpp"
#include "tesk_map/projection.hpp"
#include "tesk_ui/event_header.hpp"
#include "tesk_ui/i18n.hpp"
#include "tesk_ui/i18n_table.hpp"
#include "tesk_ui/splash.hpp"
#include "tesk_map/station_overlay.hpp"
#include "tesk_map/typhoon_overlay.hpp"
#include "tesk_map/vector_basemap.hpp"
#include "tesk_ui/text.hpp"
#include "tesk_ui/settings/widgets.hpp"
#include "tesk_util/text.hpp"
#include "store_writers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t kShellNow = 1'765'555'809'000;

// A strong warning off Aomori, `ago_ms` after its origin.
tesk_core::EewReport aomori_warning(std::int64_t ago_ms, double depth_km) {
  tesk_core::EewReport r;
  r.source = "wolfx-jma-eew";
  r.event_id = "20261213120000";
  r.place = "青森県東方沖";
  r.lat = 40.9;
  r.lon = 142.7;
  r.depth_km = depth_km;
  r.magnitude = 7.2;
  r.is_warning = true;
  r.origin_ms = kShellNow - ago_ms;
  return r;
}

// A second warning of another agency, far from the first.
tesk_core::EewReport sichuan_warning(const char* event_id, const char* place, double lat, double lon) {
  tesk_core::EewReport r = aomori_warning(20'000, 10.0);
  r.source = "cea";
  r.event_id = event_id;
  r.place = place;
  r.lat = lat;
  r.lon = lon;
  r.magnitude = 6.1;
  return r;
}

// A station of the network its code names, reading intensity 3 off Aomori.
tesk_core::StationSample station_sample(const char* code) {
  tesk_core::StationSample s;
  s.code = code;
  s.name = code;
  s.lat = 40.5;
  s.lon = 141.5;
  s.value = 3.2;
  s.level = 3;
  return s;
}

// One to three station networks.
std::vector<std::vector<tesk_core::StationSample>> station_networks() {
  return {{station_sample("kmoni:A")},
          {station_sample("kmoni:A"), station_sample("snet:B")},
          {station_sample("kmoni:A"), station_sample("snet:B"), station_sample("kma:C")}};
}

class Window : public ::testing::Test {
 protected:
  Window() {
    shell.map.textures = ui.sink;
    shell.map.icons.attempted = true;  // the map's own icons are tested with the map
    config.sources.typhoon.enabled = true;
  }

  ImDrawData* frame(tesk_ui::test::Pointer p = {}) {
    return ui.frame([&] { last = shell.ui(ui.ctx, snap, nullptr, config); }, p);
  }
  // Frames until the font atlas holds every glyph the window shows.
  void settle() {
    for (int i = 0; i < 4; ++i) {
      ui.rebuilt = false;
      frame();
      if (!ui.rebuilt) return;
    }
    FAIL() << "the atlas keeps missing glyphs";
  }

  tesk_ui::test::HeadlessUi ui;
  tesk_util::ManualClock clock{kShellNow};
  tesk_core::AppSnapshot snap = tesk_core::AppSnapshot::empty(clock);
  tesk_config::AppConfig config = tesk_config::AppConfig::defaults();
  tesk_ui::MainShell shell;
  tesk_ui::ShellFrameResult last;
};

}  // namespace

TEST_F(Window, BusyStoreInEveryLanguageAndThemeSettlesWithoutMissingGlyphs) {
  tesk_ui::test::fill_busy_store(snap, kShellNow);
  for (const char* theme : {"dark", "light"}) {
    for (const char* lang : {"zh-CN", "zh-TW", "ja", "en"}) {
      config.ui.theme = theme;
      config.ui.language = lang;
      for (const auto tab : {tesk_core::ListKind::Record, tesk_core::ListKind::Eew, tesk_core::ListKind::Station,
                             tesk_core::ListKind::Volcano}) {
        tesk_core::FocusWriter::tab(snap, tab);
        settle();
        EXPECT_GT(tesk_ui::test::vertex_count(frame()), 1000) << theme << ' ' << lang;
      }
    }
  }
  EXPECT_EQ(shell.icons.shindo.size(), 10U);
  tesk_ui::i18n::set_lang_from_config("zh-CN");
}

TEST_F(Window, StationListBuildsOnlyTheRowsInView) {
  tesk_core::FocusWriter::tab(snap, tesk_core::ListKind::Station);
  tesk_ui::test::fill_busy_store(snap, kShellNow, 30);
  snap.eews.clear();
  settle();
  const int few = tesk_ui::test::vertex_count(frame());
  snap.stations.clear();
  tesk_ui::test::fill_busy_store(snap, kShellNow, 2500);
  snap.eews.clear();
  settle();
  const int many = tesk_ui::test::vertex_count(frame());
  // The map draws no stations here (no station layer), so the difference
  // is the list: 2,500 rows must cost what a screenful costs.
  EXPECT_LT(many, few + few / 4) << few << " vs " << many;
}

TEST_F(Window, DraggingTheEdgeToTheRightCollapsesAndTheStripReopensAtTheDefault) {
  settle();
  const float w = 1920.0F;
  const float edge = w - tesk_ui::sidebar_default_width(w) + 1.0F;
  frame({ImVec2(edge, 500), false});
  frame({ImVec2(edge, 500), true});
  frame({ImVec2(edge + 60.0F, 500), true});
  ASSERT_TRUE(shell.sidebar_width().has_value());
  EXPECT_FLOAT_EQ(*shell.sidebar_width(), 280.0F - 60.0F);
  EXPECT_TRUE(config.ui.show_sidebar);
  frame({ImVec2(w - 50.0F, 500), true});
  EXPECT_FALSE(config.ui.show_sidebar);
  EXPECT_TRUE(last.prefs_changed);
  EXPECT_FALSE(shell.sidebar_width().has_value());
  frame({ImVec2(w - 50.0F, 500), false});
  EXPECT_FALSE(last.prefs_changed);

  // A click on the strip brings the sidebar back at its default width.
  frame({ImVec2(w - 6.0F, 500), false});
  frame({ImVec2(w - 6.0F, 500), true});
  frame({ImVec2(w - 6.0F, 500), false});
  EXPECT_TRUE(config.ui.show_sidebar);
  EXPECT_TRUE(last.prefs_changed);
  EXPECT_FALSE(shell.sidebar_width().has_value());
}

TEST_F(Window, TabClickShowsItsListInTheSameFrameAndARowClickSelects) {
  tesk_ui::test::fill_busy_store(snap, kShellNow, 40);
  snap.eews.clear();
  tesk_core::FocusWriter::tab(snap, tesk_core::ListKind::Eew);
  settle();
  // The tab row sits under the title and the chips; find "测站" by walking
  // the row at its height.
  const float left = 1920.0F - 280.0F + 12.0F;
  bool switched = false;
  for (float y = 40.0F; y < 110.0F && !switched; y += 6.0F) {
    const ImVec2 at(left + 2.0F * 64.0F + 20.0F, y);
    frame({at, false});
    frame({at, true});
    frame({at, false});
    switched = snap.focus_kind() == tesk_core::ListKind::Station;
  }
  ASSERT_TRUE(switched);
  // Chosen by hand: the tab stays while the same warnings rotate.
  EXPECT_TRUE(snap.tab_by_hand());
  // The first station row is just under the tabs.
  bool selected = false;
  for (float y = 100.0F; y < 220.0F && !selected; y += 10.0F) {
    const ImVec2 at(left + 60.0F, y);
    frame({at, false});
    frame({at, true});
    frame({at, false});
    selected = snap.selected_kind == tesk_core::ListKind::Station;
  }
  ASSERT_TRUE(selected);
  EXPECT_EQ(snap.selected_index, 0U);
  EXPECT_TRUE(shell.map.user_moved);
}

TEST_F(Window, EveryTranslationAndSymbolDrawsWithoutABox) {
  std::vector<std::string> texts;
  for (const auto& e : tesk_ui::i18n::table::TABLE.entries()) {
    texts.emplace_back(e.key);
    texts.emplace_back(e.text);
  }
  texts.emplace_back("ⅠⅡⅢⅣⅤⅥⅦⅧⅨⅩⅪⅫ①②③④⑤⑥⑦⑧⑨⑩▲×·—…　°");
  texts.emplace_back("石川県能登地方 緊急地震速報 震度５強 四川省甘孜州泸定县 臺灣花蓮縣 강원도");
  const auto draw_all = [&] {
    ImGui::Begin("all");
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Line by line: a painted line is cut at its byte bound, and the lists
    // of the About page are longer than one line may be.
    for (const auto& t : texts) {
      for (std::size_t at = 0; at <= t.size();) {
        const std::size_t end = std::min(t.find('\n', at), t.size());
        tesk_ui::text::paint(ui.ctx, *dl, ImVec2(0, 0), tesk_ui::text::Anchor::LeftTop,
                             std::string_view(t).substr(at, end - at), 14.0F, IM_COL32_WHITE);
        at = end + 1;
      }
    }
    ImGui::End();
  };
  ui.frame(draw_all);
  ui.rebuilt = false;
  ui.frame(draw_all);
  EXPECT_FALSE(ui.rebuilt);
  const ImFont* font = ui.ctx.fonts().body();
  ASSERT_NE(font, nullptr);
  std::vector<std::string> missing;
  for (const auto& t : texts) {
    std::size_t pos = 0;
    while (pos < t.size()) {
      const char32_t cp = tesk_util::text::decode_next(t, pos);
      if (cp < 0x20 || cp == '\n') continue;
      if (font->FindGlyphNoFallback(static_cast<ImWchar>(cp)) == nullptr) {
        missing.push_back(fmt::format("U+{:04X} in {}", static_cast<unsigned>(cp), t));
      }
    }
  }
  EXPECT_TRUE(missing.empty()) << missing.size() << " missing, first: " << missing.front();
}

TEST_F(Window, TheBasemapsLoadStateReachesTheBannerAndTheSplash) {
  auto vb = std::make_unique<tesk_map::vector_basemap::VectorBasemap>();
  vb->load_dir("/nonexistent/geodata", false);
  shell.map.basemap = std::move(vb);
  frame();
  EXPECT_EQ(shell.basemap.status, tesk_ui::BasemapLoad::Failed);
  EXPECT_TRUE(shell.basemap.text.starts_with("geodata")) << shell.basemap.text;
  EXPECT_EQ(tesk_ui::splash::splash_status_line(shell.basemap), shell.basemap.text);
  shell.basemap.text.clear();
  tesk_ui::i18n::set_lang_from_config("en");
  EXPECT_EQ(tesk_ui::splash::splash_status_line(shell.basemap), tesk_ui::i18n::t("底图加载失败"));
  EXPECT_EQ(tesk_ui::splash::splash_status_line({tesk_ui::BasemapLoad::Done, ""}), tesk_ui::i18n::t("正在启动…"));
  tesk_ui::i18n::set_lang_from_config("zh-CN");
}

// Where the two banners meet, the pick banner lies on top: it is drawn
// after the load banner.
TEST_F(Window, PickBannerIsDrawnAfterTheLoadBanner) {
  auto vb = std::make_unique<tesk_map::vector_basemap::VectorBasemap>();
  vb->load_dir("/nonexistent/geodata", false);
  shell.map.basemap = std::move(vb);
  shell.settings.open_with(config);
  shell.settings.pick_target = tesk_ui::settings::PickTarget::Home;
  settle();
  const ImDrawData* d = frame();
  int load = -1;
  int pick = -1;
  for (int i = 0; i < d->CmdListsCount; ++i) {
    const char* owner = d->CmdLists[i]->_OwnerName;
    if (owner == nullptr) continue;
    if (std::strstr(owner, "map_load_banner") != nullptr) load = i;
    if (std::strstr(owner, "map_pick_banner") != nullptr) pick = i;
  }
  ASSERT_GE(load, 0);
  ASSERT_GE(pick, 0);
  EXPECT_LT(load, pick);
}

TEST_F(Window, AutomaticWaveZoomOnlyForARealFocusedWarning) {
  tesk_core::EewReport r;
  r.source = "wolfx-jma-eew";
  r.event_id = "e1";
  r.lat = 38.0;
  r.lon = 142.0;
  r.magnitude = 9.0;
  r.origin_ms = kShellNow - 60'000;
  snap.eews = {r};
  settle();
  const auto zoom_after_frames = [&](const tesk_core::EewReport& focus) {
    shell.map.flight.reset();
    shell.map.hold_until.reset();
    shell.map.user_moved = false;
    shell.map.zoom = 11.0;
    tesk_core::FocusWriter::set(snap, focus);
    for (int i = 0; i < 10; ++i) frame();
    return shell.map.zoom;
  };
  EXPECT_LT(zoom_after_frames(r), 11.0);
  tesk_core::EewReport pseudo = r;
  pseudo.event_id = "record:宮城県沖";
  EXPECT_EQ(zoom_after_frames(pseudo), 11.0);
  tesk_core::EewReport nowhere = r;
  nowhere.lat = 0.005;
  nowhere.lon = -0.005;
  EXPECT_EQ(zoom_after_frames(nowhere), 11.0);
  config.ui.auto_zoom_waves = false;
  EXPECT_EQ(zoom_after_frames(r), 11.0);
}

// A strong warning off Aomori, focused after its flight at zoom 11: the
// camera backs out until the S front fits the map beside the sidebar, in the
// smallest window as in the default and larger ones.
TEST_F(Window, AutomaticWaveZoomFitsTheSFrontAtEveryWindowSize) {
  const tesk_core::EewReport r = aomori_warning(30'000, 50.0);
  snap.eews = {r};
  tesk_core::FocusWriter::set(snap, r);
  // Without travel tables the front runs at 5 km/s: 150 km after 30 s.
  constexpr double kFrontKm = 150.0;
  struct Case {
    float width;
    float height;
  };
  for (const Case c : {Case{640, 480}, Case{800, 600}, Case{1280, 720}, Case{1600, 900}}) {
    ui.set_display(ImVec2(c.width, c.height));
    settle();
    shell.map.flight.reset();
    shell.map.hold_until.reset();
    shell.map.user_moved = false;
    shell.map.center_lon = r.lon;
    shell.map.center_lat = r.lat;
    shell.map.zoom = 11.0;
    // 15 s at the longest frame the zoom-out counts, more than it needs.
    ImGui::GetIO().DeltaTime = 0.25F;
    for (int i = 0; i < 60; ++i) frame();
    ImGui::GetIO().DeltaTime = 1.0F / 60.0F;

    // The map's area: what the sidebar leaves of the window.
    const float map_side = std::min(c.width - tesk_ui::sidebar_default_width(c.width), c.height);
    const double m_per_px =
        2.0 * std::cos(r.lat * M_PI / 180.0) * M_PI * 6'371'000.0 / (256.0 * std::exp2(shell.map.zoom));
    const double front_px = kFrontKm * 1000.0 / m_per_px;
    EXPECT_LT(shell.map.zoom, 11.0) << c.width << "x" << c.height;
    EXPECT_GE(shell.map.zoom, 7.0) << c.width << "x" << c.height;
    EXPECT_LE(front_px, map_side / 2.0F) << c.width << "x" << c.height << " zoom " << shell.map.zoom;
    EXPECT_NEAR(shell.map.center_lon, r.lon, 0.06) << c.width << "x" << c.height;
    EXPECT_NEAR(shell.map.center_lat, r.lat, 0.06) << c.width << "x" << c.height;
  }
}

// A station picked from the list while a warning is live: the map keeps
// drawing the warning's wave fronts (with the switch off it draws none).
TEST_F(Window, AStationPickedDuringALiveWarningLeavesItsWavesOnTheMap) {
  snap.eews = {aomori_warning(20'000, 40.0)};
  tesk_core::StationSample s;
  s.code = "kmoni:AOMH05";
  s.name = "八戸市";
  s.lat = 40.51;
  s.lon = 141.49;
  s.value = 4.8;
  s.intensity_kind = tesk_core::IntensityKind::Jma;
  s.intensity_text = "5弱";
  s.level = 5;
  snap.stations = {s};
  ASSERT_TRUE(snap.select_list_item(tesk_core::ListKind::Station, 0));
  ASSERT_TRUE(snap.static_focus());
  // The camera over both, far enough out for the fronts to show.
  shell.map.center_lon = 142.0;
  shell.map.center_lat = 40.7;
  shell.map.zoom = 7.5;
  shell.map.user_moved = true;
  settle();
  const auto drawn = [&](bool rings) {
    config.ui.show_wave_rings = rings;
    frame();
    return tesk_ui::test::vertex_count(frame());
  };
  const int without = drawn(false);
  const int with = drawn(true);
  EXPECT_GT(with, without + 100) << without << " vs " << with;
}

TEST_F(Window, ContextMenuOnlyWhileTheSidebarIsCollapsed) {
  settle();
  const auto secondary_click = [&] {
    ImGuiIO& io = ImGui::GetIO();
    io.MouseDown[1] = true;
    frame({ImVec2(700, 500), false});
    io.MouseDown[1] = false;
    frame({ImVec2(700, 500), false});
    return ImGui::IsPopupOpen("map_context_menu", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
  };
  frame({ImVec2(700, 500), false});
  EXPECT_FALSE(secondary_click());
  config.ui.show_sidebar = false;
  frame({ImVec2(700, 500), false});
  EXPECT_TRUE(secondary_click());
}

// While a map pick waits for its click, or while the settings window is
// open, a secondary click opens no menu: the next primary click must land
// on the map as the pick, not merely close a menu.
TEST_F(Window, ContextMenuNeverOpensDuringAPickOrWhileSettingsAreOpen) {
  config.ui.show_sidebar = false;
  settle();
  const ImVec2 at(700, 500);
  const auto menu_open = [] {
    return ImGui::IsPopupOpen("map_context_menu", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
  };
  const auto secondary_click = [&] {
    ImGuiIO& io = ImGui::GetIO();
    io.MouseDown[1] = true;
    frame({at, false});
    io.MouseDown[1] = false;
    frame({at, false});
  };

  shell.settings.open_with(config);
  frame({at, false});
  secondary_click();
  EXPECT_FALSE(menu_open()) << "settings window open";

  shell.settings.pick_target = tesk_ui::settings::PickTarget::Home;
  frame({at, false});
  secondary_click();
  EXPECT_FALSE(menu_open()) << "pick pending";
  frame({at, true});
  frame({at, false});
  EXPECT_FALSE(shell.settings.pick_target) << "the primary click was not taken as the pick";
  EXPECT_TRUE(shell.settings.working_copy->local.latitude.has_value());

  // A menu already open when a pick starts goes away with it.
  shell.settings.close_after_save();
  frame({at, false});
  secondary_click();
  ASSERT_TRUE(menu_open());
  shell.settings.open_with(config);
  shell.settings.pick_target = tesk_ui::settings::PickTarget::DefaultView;
  frame({at, false});
  EXPECT_FALSE(menu_open());
}

TEST_F(Window, SettingsButtonOpensTheWindowAndAMapClickAnswersAPick) {
  settle();
  tesk_ui::settings::ItemRecorder items;
  tesk_ui::settings::ITEM_RECORDER = &items;
  frame();
  tesk_ui::settings::ITEM_RECORDER = nullptr;
  const auto button = items.find("open_settings");
  ASSERT_TRUE(button);
  frame({button->GetCenter(), false});
  frame({button->GetCenter(), true});
  frame({button->GetCenter(), false});
  ASSERT_TRUE(shell.settings.open);
  ASSERT_TRUE(shell.settings.working_copy);

  // A pick hides the window; a click on the map writes the point rounded to
  // 0.0001 degree and the zoom to 0.1, and the window shows again.
  shell.settings.pick_target = tesk_ui::settings::PickTarget::Home;
  shell.map.zoom = 7.04;
  frame({ImVec2(700, 500), false});
  frame({ImVec2(700, 500), true});
  frame({ImVec2(700, 500), false});
  EXPECT_FALSE(shell.settings.pick_target);
  ASSERT_TRUE(shell.settings.working_copy->local.latitude);
  const double lat = *shell.settings.working_copy->local.latitude;
  EXPECT_NEAR(lat * 1e4, std::round(lat * 1e4), 1e-6);
  EXPECT_TRUE(shell.settings.open);
  EXPECT_FALSE(config.local.latitude);  // the live configuration waits for a save

  // Escape cancels a pick without writing anything, and that same press does
  // not close the window (long past its opening grace).
  shell.settings.opened_at.reset();
  shell.settings.pick_target = tesk_ui::settings::PickTarget::DefaultView;
  const double lon_before = shell.settings.working_copy->map.default_lon;
  ImGuiIO& io = ImGui::GetIO();
  const int esc = io.KeyMap[ImGuiKey_Escape] >= 0 ? io.KeyMap[ImGuiKey_Escape] : 27;
  io.KeyMap[ImGuiKey_Escape] = esc;
  io.KeysDown[esc] = true;
  frame();
  io.KeysDown[esc] = false;
  EXPECT_FALSE(shell.settings.pick_target);
  EXPECT_EQ(shell.settings.working_copy->map.default_lon, lon_before);
  EXPECT_TRUE(shell.settings.open);

  // A view capture takes the map's centre.
  shell.map.center_lon = 139.123456;
  shell.settings.capture_view_requested = true;
  frame();
  EXPECT_FALSE(shell.settings.capture_view_requested);
  EXPECT_NEAR(shell.settings.working_copy->map.default_lon, 139.1235, 1e-9);
  EXPECT_NEAR(shell.settings.working_copy->map.default_zoom, 7.0, 1e-9);
}

TEST_F(Window, EarlyWarningTabShowsItsHintWhenNoHeldWarningMakesARow) {
  // Held, but neither makes a row: one cancelled, one without a position.
  tesk_core::EewReport cancelled;
  cancelled.source = "wolfx-jma";
  cancelled.event_id = "c1";
  cancelled.lat = 35.0;
  cancelled.lon = 139.0;
  cancelled.origin_ms = kShellNow - 20'000;
  cancelled.is_cancel = true;
  tesk_core::EewReport nowhere = cancelled;
  nowhere.source = "wolfx-sc";
  nowhere.event_id = "n1";
  nowhere.is_cancel = false;
  nowhere.lat = 0.0;
  nowhere.lon = 0.0;
  snap.eews = {cancelled, nowhere};
  tesk_core::FocusWriter::tab(snap, tesk_core::ListKind::Eew);
  const ImU32 hint = tesk_ui::theme::ThemePalette::dark().hint_bg.u32();
  // The hint's fill, in the sidebar (the right-hand 280 px).
  const auto hint_drawn = [&] {
    const ImDrawData* d = frame();
    for (int i = 0; i < d->CmdListsCount; ++i) {
      for (const ImDrawVert& v : d->CmdLists[i]->VtxBuffer) {
        if (v.col == hint && v.pos.x > 1920.0F - 280.0F) return true;
      }
    }
    return false;
  };
  settle();
  EXPECT_TRUE(hint_drawn());
  // One warning that makes a row: no hint.
  tesk_core::EewReport live = cancelled;
  live.event_id = "l1";
  live.is_cancel = false;
  snap.eews.push_back(live);
  settle();
  EXPECT_FALSE(hint_drawn());
}

// A text only the map draws, in a character drawn nowhere else in the window
// (the station's badge in the header and the list is an image), reaches the
// atlas like every other text: a highlighted station's label, a selected
// volcano's name and a focused warning's place show no replacement glyph.
TEST_F(Window, MapLabelsInCharactersDrawnNowhereElseAreRasterised) {
  shell.map.icons.attempted = false;  // the badges, as the window draws them
  shell.map.station_layer = std::make_unique<tesk_map::overlay::StationOverlay>();
  shell.map.volcano_layer = std::make_unique<tesk_map::overlay::VolcanoOverlay>();
  tesk_core::StationSample station;
  station.code = "kmoni:AOM001";
  station.name = "八戸市";
  station.value = 4.7;  // 5 lower on the JMA scale
  station.lon = 135.4;
  station.lat = 35.2;
  snap.stations = {station};
  tesk_core::VolcanoNotice volcano;
  volcano.source = "pancakes-jma-volcano";
  volcano.name = "鶴見岳";
  volcano.lon = 134.6;
  volcano.lat = 34.8;
  snap.volcanoes = {volcano};
  snap.selected_kind = tesk_core::ListKind::Volcano;
  snap.selected_index = 0;
  tesk_core::FocusWriter::tab(snap, tesk_core::ListKind::Record);  // neither list is shown
  tesk_core::FocusWriter::set(snap, station.as_header_report());
  settle();
  EXPECT_EQ(tesk_ui::test::replacement_glyphs(frame()), 0);
  const ImFont* body = ui.ctx.fonts().body();
  ASSERT_NE(body, nullptr);
  for (const char32_t cp : {U'弱', U'鶴'}) {
    EXPECT_NE(body->FindGlyphNoFallback(static_cast<ImWchar>(cp)), nullptr) << static_cast<unsigned>(cp);
  }
}

// In the smallest window (640×480, a sidebar of its default width) every
// feed chip shows whole, its dot included, inside the sidebar: the chips
// that do not fit the first line go to a second. In a wide window they keep
// one line.
// The warning header (top left) and the realtime intensity card (top right)
// share the map's top edge. At every window size from the smallest, with one
// or two warning cards and one to three station networks, the card covers no
// header card, and every header line lies whole inside its card and the map.
TEST_F(Window, TheRealtimeCardNeverCoversTheWarningHeader) {
  const tesk_core::EewReport cenc = sichuan_warning("cenc-20261213", "四川甘孜州泸定县", 29.59, 102.08);
  const std::vector<std::vector<tesk_core::EewReport>> warnings = {{aomori_warning(20'000, 60.0)},
                                                                   {aomori_warning(20'000, 60.0), cenc}};
  const auto networks = station_networks();
  std::vector<ImVec2> sizes = {{640, 480}, {800, 600}, {1024, 768}, {1280, 720}, {1600, 900}, {1920, 1080}};
  for (float w = 660.0F; w < 1200.0F; w += 45.0F) sizes.emplace_back(w, 480.0F);

  for (const ImVec2 size : sizes) {
    ui.set_display(size);
    const float map_right = size.x - tesk_ui::sidebar_default_width(size.x);
    for (const auto& live : warnings) {
      for (const auto& stations : networks) {
        snap.eews = live;
        tesk_core::FocusWriter::set(snap, std::nullopt);
        snap.stations = stations;
        settle();
        tesk_ui::settings::ItemRecorder items;
        tesk_ui::settings::ITEM_RECORDER = &items;
        frame();
        tesk_ui::settings::ITEM_RECORDER = nullptr;
        const std::string where =
            fmt::format("{}x{}, {} warning cards, {} networks", size.x, size.y, live.size(), stations.size());
        const auto card = items.find("realtime_card");
        ASSERT_TRUE(card) << where;
        EXPECT_LE(card->Max.x, map_right + 1.0F) << where;
        EXPECT_LE(card->Max.y, size.y) << where;
        // Where the map has room for both side by side, the card keeps its
        // place at the top.
        const auto first = items.find("event_header:card:0");
        ASSERT_TRUE(first) << where;
        if (map_right - 12.0F - card->GetWidth() >= first->Max.x + 8.0F) {
          EXPECT_EQ(card->Min.y, 12.0F) << where;
        }
        for (std::size_t k = 0; k < live.size(); ++k) {
          const auto header = items.find(fmt::format("event_header:card:{}", k));
          ASSERT_TRUE(header) << where << ": card " << k;
          EXPECT_FALSE(header->Overlaps(*card)) << where << ": card " << k;
          for (const char* field : {"title", "time", "magnitude", "depth"}) {
            const auto line = items.find(fmt::format("event_header:{}:{}", field, k));
            ASSERT_TRUE(line) << where << ": " << field << " " << k;
            EXPECT_TRUE(header->Contains(*line)) << where << ": " << field << " " << k;
            EXPECT_LE(line->Max.x, map_right) << where << ": " << field << " " << k;
            EXPECT_FALSE(line->Overlaps(*card)) << where << ": " << field << " " << k;
          }
        }
      }
    }
  }
}

// The volcano list's mark stands beside the row's title at the size of a
// 16-point triangle: the embedded font's own "▲" is only a few pixels high.
TEST_F(Window, TheVolcanoRowsMarkIsATriangleOfTheTitlesSize) {
  tesk_core::VolcanoNotice v;
  v.source = "pancakes-jma-volcano";
  v.name = "桜島";
  v.title = "噴火警報（火口周辺）";
  v.time_text = "2026-12-12 16:00";
  v.lat = 31.58;
  v.lon = 130.65;
  snap.volcanoes = {v};
  tesk_core::FocusWriter::tab(snap, tesk_core::ListKind::Volcano);
  config.ui.show_volcanoes = true;
  settle();
  const ImDrawData* d = frame();
  const float map_right = ImGui::GetIO().DisplaySize.x - tesk_ui::sidebar_default_width(ImGui::GetIO().DisplaySize.x);
  // The row's orange, with the fading edges of its shapes: its bar (4 points
  // wide, leftmost) and, 8 points to its right, the mark.
  constexpr ImU32 kOrangeRgb = IM_COL32(249, 115, 22, 0);
  std::vector<ImVec2> orange;
  for (int i = 0; i < d->CmdListsCount; ++i) {
    for (const ImDrawVert& vtx : d->CmdLists[i]->VtxBuffer) {
      if ((vtx.col & ~IM_COL32_A_MASK) == kOrangeRgb && vtx.pos.x > map_right) orange.push_back(vtx.pos);
    }
  }
  ASSERT_FALSE(orange.empty());
  float bar_left = FLT_MAX;
  for (const ImVec2 p : orange) bar_left = std::min(bar_left, p.x);
  ImRect bar(ImVec2(FLT_MAX, FLT_MAX), ImVec2(-FLT_MAX, -FLT_MAX));
  ImRect mark = bar;
  for (const ImVec2 p : orange) (p.x <= bar_left + 6.0F ? bar : mark).Add(p);
  ASSERT_LT(mark.Min.x, FLT_MAX) << "no mark";
  EXPECT_GE(mark.GetHeight(), 9.0F);
  EXPECT_LE(mark.GetHeight(), 16.0F);
  EXPECT_GE(mark.GetWidth(), 9.0F);
  EXPECT_GE(mark.Min.x, bar.Max.x + 5.0F);
  EXPECT_NEAR(mark.GetCenter().y, bar.GetCenter().y, 1.5F);
}

// Five warnings of five agency groups, far apart: the first `n` make `n`
// warning cards.
std::vector<tesk_core::EewReport> five_warnings() {
  std::vector<tesk_core::EewReport> out = {aomori_warning(20'000, 60.0),
                                           sichuan_warning("sc-20261214", "四川雅安市芦山县", 30.3, 102.9)};
  const auto another = [&](const char* source, const char* id, const char* place, double lat, double lon,
                           std::int64_t ago_ms) {
    tesk_core::EewReport r = sichuan_warning(id, place, lat, lon);
    r.source = source;
    r.origin_ms = kShellNow - ago_ms;
    r.magnitude = 6.8;
    out.push_back(r);
  };
  another("wolfx-cwa-eew", "cwa-1", "花蓮縣近海", 23.9, 121.7, 24'000);
  another("globalquake", "gq-1", "Kamchatka, Russia", 53.0, 160.0, 28'000);
  another("cea-pr:云南", "yn-1", "云南大理州漾濞县", 25.6, 99.9, 32'000);
  // As the store holds them: each its own quake's reference.
  for (std::size_t i = 0; i < out.size(); ++i) out[i].event_ref = i + 1;
  return out;
}

// A major tsunami warning for `areas` (Miyagi among them), in force for an hour.
tesk_core::TsunamiInfo major_tsunami_warning(std::string areas) {
  tesk_core::TsunamiInfo t;
  t.title = "大津波警報";
  t.grade = "MajorWarning";
  t.area_text = std::move(areas);
  t.areas.push_back({"宮城県", "MajorWarning"});
  t.expire_ms = kShellNow + 3'600'000;
  return t;
}

// A strong typhoon south of Okinawa.
tesk_core::TyphoonInfo bualoi_typhoon() {
  tesk_core::TyphoonInfo typhoon;
  typhoon.id = "202626";
  typhoon.name = "Bualoi";
  typhoon.grade = "强台风";
  typhoon.lat = 24.0;
  typhoon.lon = 131.0;
  typhoon.power = 14;
  typhoon.wind_speed = 42.0;
  typhoon.pressure_hpa = 955.0;
  return typhoon;
}

// Every panel over the map at once: one to five warning cards, a tsunami
// card (a short and a long area list), one to three station networks, a
// typhoon, the clocks with and without a countdown (and the Tokyo clock).
// At every window size no panel covers another, none leaves the map; at
// least one warning card, the focused one among them, the tsunami card's
// headline and first area names and the countdown are always there; in the
// larger windows nothing has to yield. The focused warning's epicentre,
// framed where the camera frames it, lies clear of every panel.
TEST_F(Window, NoPanelOverTheMapCoversAnotherAtAnyWindowSize) {
  const std::vector<tesk_core::EewReport> all = five_warnings();
  const auto notice = major_tsunami_warning;
  std::string many = "宮城県";
  for (const char* a : {"岩手県", "福島県", "青森県太平洋沿岸", "北海道太平洋沿岸東部", "北海道太平洋沿岸中部",
                        "茨城県", "千葉県九十九里・外房", "伊豆諸島", "小笠原諸島", "相模湾・三浦半島", "静岡県",
                        "愛知県外海", "三重県南部", "和歌山県", "徳島県", "高知県", "宮崎県", "鹿児島県東部",
                        "沖縄本島地方"}) {
    many += fmt::format("、{}", a);
  }
  const std::vector<tesk_core::TsunamiInfo> tsunamis = {notice("宮城県、岩手県、福島県"), notice(many)};
  const auto networks = station_networks();
  const tesk_core::TyphoonInfo typhoon = bualoi_typhoon();
  snap.typhoons = {typhoon};
  struct Hud {
    std::optional<std::int32_t> countdown;
    bool tokyo;
  };
  const Hud huds[] = {{24, false}, {24, true}, {std::nullopt, false}};
  const std::vector<ImVec2> sizes = {{640, 480}, {800, 600}, {1024, 600}, {1024, 768}, {1280, 720}, {1920, 1080}};

  for (const ImVec2 size : sizes) {
    ui.set_display(size);
    const ImRect map(ImVec2(0, 0), ImVec2(size.x - tesk_ui::sidebar_default_width(size.x), size.y));
    const bool roomy = size.x >= 1024.0F && size.y >= 768.0F;
    for (std::size_t n = 1; n <= all.size(); ++n) {
      for (const auto& tsunami : tsunamis) {
        for (const auto& stations : networks) {
          for (const Hud& hud : huds) {
            const std::vector<tesk_core::EewReport> live(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
            snap.eews = live;
            // The newest warning is followed: its card must be among those shown.
            tesk_core::FocusWriter::set(snap, live.back());
            snap.tsunami = tsunami;
            snap.stations = stations;
            snap.countdown_secs = hud.countdown;
            snap.local_intensity_level = 5;
            snap.local_intensity_text = "5弱";
            shell.show_nied_clock = hud.tokyo;
            shell.map.flight.reset();
            shell.map.hold_until.reset();
            shell.map.user_moved = true;  // the camera is placed by hand below
            shell.map.zoom = 8.0;
            settle();
            // Where following puts the focused epicentre, for the panels of
            // this layout.
            const tesk_map::LonLat at = shell.map.focus_centre(live.back().lon, live.back().lat, 8.0);
            shell.map.center_lon = at.lon;
            shell.map.center_lat = at.lat;
            tesk_ui::settings::ItemRecorder items;
            tesk_ui::settings::ITEM_RECORDER = &items;
            frame();
            tesk_ui::settings::ITEM_RECORDER = nullptr;
            const std::string where =
                fmt::format("{}x{}, {} warning cards, {} area list, {} networks, countdown {}, Tokyo clock {}",
                            size.x, size.y, n, &tsunami == &tsunamis.front() ? "short" : "long", stations.size(),
                            hud.countdown.has_value(), hud.tokyo);

            std::vector<std::pair<std::string, ImRect>> panels;
            const auto must = [&](const std::string& name) {
              const auto r = items.find(name);
              EXPECT_TRUE(r) << where << ": no " << name;
              if (r) panels.emplace_back(name, *r);
              return r.value_or(ImRect());
            };
            const auto may = [&](const std::string& name, bool expected) {
              const auto r = items.find(name);
              if (r) panels.emplace_back(name, *r);
              EXPECT_TRUE(r || !expected) << where << ": no " << name;
              return r;
            };
            const auto header = tesk_ui::header_live_eews(snap, nullptr, kShellNow, clock);
            ASSERT_EQ(header.size(), n) << where;
            std::size_t cards = 0;
            float column_bottom = 0.0F;
            for (std::size_t k = 0; k < n; ++k) {
              const bool focused = tesk_core::same_eew_event(*header[k], live.back());
              if (const auto card = may(fmt::format("event_header:card:{}", k), roomy || focused)) {
                ++cards;
                column_bottom = std::max(column_bottom, card->Max.y);
              }
            }
            EXPECT_GE(cards, 1U) << where;
            const ImRect card = must("tsunami_card");
            // Under the cards actually drawn, 8 points down.
            EXPECT_FLOAT_EQ(card.Min.y, column_bottom + 8.0F) << where;
            must("countdown_hud");
            may("realtime_card", roomy);
            const auto typhoon_card = may("typhoon_card", roomy);
            // The legend's corner, unless the column reaches down into it.
            may("legend", roomy && card.Max.y < map.Max.y - 247.0F);

            // The tsunami card's notice and its first area names are shown.
            for (const char* line : {"tsunami_card:headline", "tsunami_card:area"}) {
              const auto r = items.find(line);
              ASSERT_TRUE(r) << where << ": " << line;
              EXPECT_TRUE(card.Contains(*r)) << where << ": " << line << " cut off";
            }
            // A typhoon card shows at least its position and wind (its
            // second and third lines), all five where there is room.
            if (typhoon_card) {
              for (int i = roomy ? 0 : 1; i < (roomy ? 5 : 3); ++i) {
                const auto line = items.find(fmt::format("typhoon_card:line:{}", i));
                ASSERT_TRUE(line) << where << ": typhoon line " << i;
                EXPECT_TRUE(typhoon_card->Contains(*line)) << where << ": typhoon line " << i;
              }
            }
            for (std::size_t i = 0; i < panels.size(); ++i) {
              const auto& [name, r] = panels[i];
              EXPECT_TRUE(map.Contains(r)) << where << ": " << name << " leaves the map";
              for (std::size_t j = i + 1; j < panels.size(); ++j) {
                EXPECT_FALSE(r.Overlaps(panels[j].second)) << where << ": " << name << " and " << panels[j].first;
              }
            }

            // The focused epicentre on the map as drawn, with its cross.
            const auto view = tesk_map::projection::ViewCtx::make(tesk_map::projection::ProjectionMode::Flat,
                                                                  shell.map.view_rect(), shell.map.center_lon,
                                                                  shell.map.center_lat, shell.map.zoom);
            const auto p = view.project(live.back().lon, live.back().lat);
            ASSERT_TRUE(p) << where;
            const ImRect cross(ImVec2(p->x - 8.0F, p->y - 8.0F), ImVec2(p->x + 8.0F, p->y + 8.0F));
            EXPECT_TRUE(map.Contains(cross)) << where << ": epicentre at " << p->x << "," << p->y;
            for (const auto& [name, r] : panels) {
              EXPECT_FALSE(r.Overlaps(cross)) << where << ": epicentre at " << p->x << "," << p->y << " under "
                                              << name;
            }
          }
        }
      }
    }
  }
}

TEST_F(Window, EveryFeedChipShowsInTheSmallestWindow) {
  struct Screen {
    ImVec2 size;
    bool one_line;
  };
  for (const Screen screen : {Screen{{640.0F, 480.0F}, false}, Screen{{1600.0F, 900.0F}, true}}) {
    ui.set_display(screen.size);
    const float width = tesk_ui::sidebar_default_width(screen.size.x);
    // The sidebar body's 12-point margins on either side (the panel lies on
    // whole points, hence the point of slack).
    const float left = screen.size.x - width + 12.0F;
    const float right = screen.size.x - 12.0F;
    for (const char* lang : {"zh-CN", "zh-TW", "ja", "en"}) {
      config.ui.language = lang;
      settle();
      tesk_ui::settings::ItemRecorder items;
      tesk_ui::settings::ITEM_RECORDER = &items;
      frame();
      tesk_ui::settings::ITEM_RECORDER = nullptr;
      const std::string where = fmt::format("{} at {}", lang, screen.size.x);
      std::vector<ImRect> chips;
      for (const char* name : {"Tesk", "Wolfx", "P2P", "Pancakes", "FSSN"}) {
        const auto chip = items.find(fmt::format("chip:{}", name));
        ASSERT_TRUE(chip) << where << ": " << name;
        EXPECT_GE(chip->Min.x, left - 1.0F) << where << ": " << name;
        EXPECT_LE(chip->Max.x, right + 1.0F) << where << ": " << name << " cut off";
        // The dot (a 9-point cell at the chip's left) and the name both show.
        EXPECT_GE(chip->GetWidth(), 9.0F + 3.0F + 10.0F) << where << ": " << name;
        for (const ImRect& other : chips) EXPECT_FALSE(other.Overlaps(*chip)) << where << ": " << name;
        chips.push_back(*chip);
      }
      const bool one_line = chips.back().Min.y == chips.front().Min.y;
      EXPECT_EQ(one_line, screen.one_line) << where;
      // Wrapping keeps them under the title row.
      const auto settings_button = items.find("open_settings");
      ASSERT_TRUE(settings_button);
      for (const ImRect& chip : chips) EXPECT_GE(chip.Min.y, settings_button->Max.y) << where;
    }
  }
  config.ui.language = "zh-CN";
  tesk_ui::i18n::set_lang_from_config("zh-CN");
}

// In the smallest window every language's sidebar title and tab labels show
// whole: no label is cut with an ellipsis, each lies inside its tab, each
// tab inside the sidebar, and the title overlaps neither button. A wide
// window keeps the tabs on one line (the Japanese labels, with every tab
// at least 60 points wide, take two even there) and the title beside the
// buttons.
TEST_F(Window, SidebarTitleAndTabLabelsShowWholeInTheSmallestWindow) {
  const ImFontGlyph* ellipsis = nullptr;
  const auto ellipses_in = [&](const ImDrawData* d, const ImRect& r) {
    int n = 0;
    for (int i = 0; ellipsis != nullptr && i < d->CmdListsCount; ++i) {
      for (const ImDrawVert& v : d->CmdLists[i]->VtxBuffer) {
        if (v.uv.x == ellipsis->U0 && v.uv.y == ellipsis->V0 && r.Contains(v.pos)) ++n;
      }
    }
    return n;
  };
  const auto inside = [](const ImRect& outer, const ImRect& inner) {
    return inner.Min.x >= outer.Min.x - 1.0F && inner.Max.x <= outer.Max.x + 1.0F && inner.Min.y >= outer.Min.y - 1.0F &&
           inner.Max.y <= outer.Max.y + 1.0F;
  };
  for (const ImVec2 screen : {ImVec2(640.0F, 480.0F), ImVec2(1920.0F, 1080.0F)}) {
    ui.set_display(screen);
    const float width = tesk_ui::sidebar_default_width(screen.x);
    const ImRect body(ImVec2(screen.x - width + 12.0F, 0.0F), ImVec2(screen.x - 12.0F, screen.y));
    const bool wide = screen.x > 1000.0F;
    for (const char* lang : {"zh-CN", "zh-TW", "ja", "en"}) {
      config.ui.language = lang;
      settle();
      tesk_ui::settings::ItemRecorder items;
      tesk_ui::settings::ITEM_RECORDER = &items;
      const ImDrawData* d = frame();
      tesk_ui::settings::ITEM_RECORDER = nullptr;
      ellipsis = ImGui::GetIO().Fonts->Fonts[0]->FindGlyphNoFallback(0x2026);
      ASSERT_NE(ellipsis, nullptr);
      const std::string where = fmt::format("{} at {}", lang, screen.x);

      std::vector<ImRect> tabs;
      for (int i = 0; i < 4; ++i) {
        const auto tab = items.find(fmt::format("tab:{}", i));
        const auto label = items.find(fmt::format("tab_label:{}", i));
        ASSERT_TRUE(tab && label) << where << ": tab " << i;
        EXPECT_EQ(ellipses_in(d, *tab), 0) << where << ": tab " << i << " is cut";
        EXPECT_TRUE(inside(*tab, *label)) << where << ": tab " << i << "'s label runs past it";
        EXPECT_TRUE(inside(body, *tab)) << where << ": tab " << i << " runs past the sidebar";
        for (const ImRect& other : tabs) EXPECT_FALSE(other.Overlaps(*tab)) << where << ": tab " << i;
        tabs.push_back(*tab);
      }
      if (wide && std::string_view(lang) != "ja") {
        EXPECT_EQ(tabs.front().Min.y, tabs.back().Min.y) << where << ": tabs on more than one line";
      }

      const auto title = items.find("sidebar_title");
      const auto settings_button = items.find("open_settings");
      const auto close_button = items.find("close_sidebar");
      ASSERT_TRUE(title && settings_button && close_button) << where;
      EXPECT_EQ(ellipses_in(d, *title), 0) << where << ": the title is cut";
      EXPECT_TRUE(inside(body, *title)) << where << ": the title runs past the sidebar";
      EXPECT_FALSE(title->Overlaps(*settings_button)) << where;
      EXPECT_FALSE(title->Overlaps(*close_button)) << where;
      if (wide) {
        EXPECT_LT(title->Min.y, settings_button->Max.y) << where << ": the title left the buttons' row";
      }
      // The tabs stay below the title.
      EXPECT_GE(tabs.front().Min.y, title->Max.y) << where;
    }
  }
  config.ui.language = "zh-CN";
  tesk_ui::i18n::set_lang_from_config("zh-CN");
}

// A minimised window: the toolkit reports a display of no size. Such frames,
// and those of windows too small for the panels (one point; narrower than
// the sidebar and lower than a card, where the map's share works out
// negative), draw without tripping the toolkit's checks, with the sidebar
// or its strip, with the settings window open or not. A window of no size
// draws nothing, and its camera backs out with the growing front as in the
// window last shown, not to fit nothing. Shown again, the window draws
// whole.
TEST_F(Window, AWindowOfNoSizeDrawsNothingAndComesBackWhole) {
  tesk_ui::test::fill_busy_store(snap, kShellNow, 200);
  const tesk_core::EewReport r = aomori_warning(20'000, 50.0);
  snap.eews.insert(snap.eews.begin(), r);
  tesk_core::FocusWriter::set(snap, r);
  const ImVec2 shown(800.0F, 600.0F);
  struct Size {
    ImVec2 display;
    bool nothing;
  };
  const Size sizes[] = {{{0.0F, 0.0F}, true},   {{0.0F, 600.0F}, true},  {{800.0F, 0.0F}, true},
                        {{0.5F, 0.5F}, true},   {{1.0F, 1.0F}, false},   {{1.0F, 600.0F}, false},
                        {{800.0F, 1.0F}, false}, {{100.0F, 30.0F}, false}, {{13.0F, 7.0F}, false}};
  for (const bool sidebar : {true, false}) {
    for (const bool settings_open : {false, true}) {
      for (const Size& size : sizes) {
        const std::string where = fmt::format("{}x{}, sidebar {}, settings {}", size.display.x, size.display.y,
                                              sidebar, settings_open);
        config.ui.show_sidebar = sidebar;
        if (settings_open) {
          shell.settings.open_with(config);
        } else {
          shell.settings.close_after_save();
        }
        ui.set_display(shown);
        settle();
        const auto start = [&] {
          shell.map.flight.reset();
          shell.map.hold_until.reset();
          shell.map.user_moved = false;
          shell.map.zoom = 11.0;
          shell.map.center_lon = r.lon;
          shell.map.center_lat = r.lat;
        };
        const auto four_frames = [&] {
          ImGui::GetIO().DeltaTime = 0.25F;
          int n = 0;
          for (int i = 0; i < 4; ++i) n += tesk_ui::test::vertex_count(frame());
          ImGui::GetIO().DeltaTime = 1.0F / 60.0F;
          return n;
        };
        // Where four frames of the window as shown take the camera.
        start();
        four_frames();
        const double shown_zoom = shell.map.zoom;
        const double shown_lon = shell.map.center_lon;
        ASSERT_LT(shown_zoom, 11.0) << where << ": the wave zoom does not run";

        start();
        ui.set_display(size.display);
        const int vertices = four_frames();
        if (size.nothing) {
          EXPECT_EQ(vertices, 0) << where;
          EXPECT_NEAR(shell.map.zoom, shown_zoom, 1e-9) << where;
          EXPECT_NEAR(shell.map.center_lon, shown_lon, 1e-9) << where;
        }
        EXPECT_FALSE(last.settings_action.has_value()) << where;

        ui.set_display(shown);
        settle();
        tesk_ui::settings::ItemRecorder items;
        tesk_ui::settings::ITEM_RECORDER = &items;
        EXPECT_GT(tesk_ui::test::vertex_count(frame()), 1000) << where;
        tesk_ui::settings::ITEM_RECORDER = nullptr;
        EXPECT_TRUE(items.find("event_header:card:0")) << where;
        EXPECT_TRUE(items.find("countdown_hud")) << where;
        EXPECT_EQ(items.find("open_settings").has_value(), sidebar) << where;
        EXPECT_EQ(items.find("backdrop").has_value(), settings_open) << where;
      }
    }
  }
}

// Three warning cards (and a major tsunami warning) over a small window
// leave a part of the map free beside them, and the focused warning is
// framed there. The wave zoom backs out until the S front fills that part,
// on the globe as on the flat map: the front neither outgrows the part nor
// shrinks to a few points on a globe zoomed out to the whole hemisphere,
// and the epicentre sits on the free part's spot.
TEST_F(Window, TheWaveZoomFillsTheFreePartOnTheGlobeAsOnTheFlatMap) {
  std::vector<tesk_core::EewReport> live = five_warnings();
  live.resize(3);
  // The newest, followed: 30 s old, its front 150 km out without tables.
  std::ranges::reverse(live);
  live.back() = aomori_warning(30'000, 50.0);
  constexpr double kFrontKm = 150.0;
  const tesk_core::TsunamiInfo tsunami = major_tsunami_warning("岩手県、宮城県、福島県");
  using tesk_map::projection::ProjectionMode;
  for (const ImVec2 size : {ImVec2(800.0F, 600.0F), ImVec2(640.0F, 480.0F)}) {
    for (const ProjectionMode mode : {ProjectionMode::Flat, ProjectionMode::Globe}) {
      const std::string where = fmt::format("{}x{} {}", size.x, size.y, mode == ProjectionMode::Globe ? "globe" : "flat");
      ui.set_display(size);
      snap.eews = live;
      tesk_core::FocusWriter::set(snap, live.back());
      snap.tsunami = tsunami;
      snap.countdown_secs = 20;
      shell.map.projection = mode;
      shell.map.flight.reset();
      shell.map.hold_until.reset();
      shell.map.user_moved = false;
      shell.map.center_lon = live.back().lon;
      shell.map.center_lat = live.back().lat;
      shell.map.zoom = 12.0;
      settle();
      // 30 s at the longest frame the zoom-out counts, more than it needs.
      ImGui::GetIO().DeltaTime = 0.25F;
      for (int i = 0; i < 120; ++i) frame();
      ImGui::GetIO().DeltaTime = 1.0F / 60.0F;

      const auto& framed = shell.map.focus_frame;
      ASSERT_TRUE(framed.offset.x != 0.0F || framed.offset.y != 0.0F) << where << ": no free part to frame in";
      const ImRect view = shell.map.view_rect();
      const auto ctx = tesk_map::projection::ViewCtx::make(mode, view, shell.map.center_lon, shell.map.center_lat,
                                                           shell.map.zoom);
      const auto centre = ctx.project(live.back().lon, live.back().lat);
      ASSERT_TRUE(centre) << where;
      EXPECT_NEAR(centre->x, view.GetCenter().x + framed.offset.x, 3.0F) << where;
      EXPECT_NEAR(centre->y, view.GetCenter().y + framed.offset.y, 3.0F) << where;
      // The front's reach to the north and to the south, on screen.
      for (const double dir : {1.0, -1.0}) {
        const auto edge = ctx.project(live.back().lon, live.back().lat + dir * kFrontKm / 111.19492664455873);
        ASSERT_TRUE(edge) << where;
        const float front_px = std::hypot(edge->x - centre->x, edge->y - centre->y);
        EXPECT_LE(front_px, framed.side / 2.0F) << where << " zoom " << shell.map.zoom;
        EXPECT_GE(front_px, framed.side * 0.3F) << where << " zoom " << shell.map.zoom;
      }
    }
  }
  shell.map.projection = tesk_map::projection::ProjectionMode::Flat;
}

// Three warning cards and a tsunami card over an 800×600 window cover the
// map's centre. An earthquake report picked in the list and a typhoon picked
// on its card land where the panels leave the map free, as a followed
// warning does, on the flat map and on the globe: the marker is never drawn
// under a card.
TEST_F(Window, APickedReportOrTyphoonLandsClearOfTheCards) {
  std::vector<tesk_core::EewReport> live = five_warnings();
  live.resize(3);
  tesk_core::EqRecord report;
  report.source = "p2pquake";
  report.place = "石川県能登地方";
  report.time_text = "2026-12-12 16:10:09";
  report.magnitude = 5.1;
  report.lat = 37.5;
  report.lon = 137.2;
  report.depth_km = 10.0;
  report.level = 5;
  const tesk_core::TyphoonInfo typhoon = bualoi_typhoon();
  tesk_map::ManualMonoClock mono;
  shell.map.set_clock(mono);
  ui.set_display(ImVec2(800.0F, 600.0F));
  using tesk_map::projection::ProjectionMode;
  enum class Pick { Report, Typhoon };
  for (const ProjectionMode mode : {ProjectionMode::Flat, ProjectionMode::Globe}) {
    for (const Pick pick : {Pick::Report, Pick::Typhoon}) {
      const std::string where = fmt::format("{} {}", mode == ProjectionMode::Globe ? "globe" : "flat",
                                            pick == Pick::Report ? "report" : "typhoon");
      snap.eews = live;
      tesk_core::FocusWriter::set(snap, live.back());
      snap.tsunami = major_tsunami_warning("宮城県、岩手県、福島県");
      snap.records = {report};
      snap.typhoons = {typhoon};
      snap.stations.clear();
      tesk_core::FocusWriter::tab(snap, tesk_core::ListKind::Record);
      shell.map.projection = mode;
      shell.map.flight.reset();
      shell.map.hold_until.reset();
      shell.map.user_moved = true;
      shell.map.center_lon = 100.0;
      shell.map.center_lat = 10.0;
      shell.map.zoom = 5.0;
      settle();

      tesk_ui::settings::ItemRecorder items;
      tesk_ui::settings::ITEM_RECORDER = &items;
      frame();
      tesk_ui::settings::ITEM_RECORDER = nullptr;
      ImVec2 at;
      double lon = 0.0;
      double lat = 0.0;
      if (pick == Pick::Report) {
        const auto row =
            std::ranges::find_if(items.items, [](const auto& item) { return item.first.starts_with("row_text:"); });
        ASSERT_NE(row, items.items.end()) << where << ": no report row";
        at = row->second.GetCenter();
        lon = report.lon;
        lat = report.lat;
      } else {
        const auto card = items.find("typhoon_card");
        ASSERT_TRUE(card) << where << ": no typhoon card";
        at = ImVec2(card->GetCenter().x, card->Min.y + 10.0F);
        lon = typhoon.lon;
        lat = typhoon.lat;
      }
      frame({at, false});
      frame({at, true});
      frame({at, false});
      ASSERT_TRUE(shell.map.flight || shell.map.hold_until) << where << ": the pick started no flight";
      mono.advance_s(5.0);
      frame();
      ASSERT_FALSE(shell.map.flight) << where;

      tesk_ui::settings::ITEM_RECORDER = &items;
      items.items.clear();
      frame();
      tesk_ui::settings::ITEM_RECORDER = nullptr;
      std::vector<std::pair<std::string, ImRect>> panels;
      for (const auto& [name, rect] : items.items) {
        const bool panel = (name.starts_with("event_header:card:") || name == "tsunami_card" ||
                            name == "countdown_hud" || name == "realtime_card" || name == "typhoon_card" ||
                            name == "legend");
        if (panel) panels.emplace_back(name, rect);
      }
      ASSERT_TRUE(std::ranges::any_of(panels, [](const auto& p) { return p.first == "tsunami_card"; })) << where;
      const auto view = tesk_map::projection::ViewCtx::make(mode, shell.map.view_rect(), shell.map.center_lon,
                                                            shell.map.center_lat, shell.map.zoom);
      const auto p = view.project(lon, lat);
      ASSERT_TRUE(p) << where;
      const ImRect marker(ImVec2(p->x - 12.0F, p->y - 12.0F), ImVec2(p->x + 12.0F, p->y + 12.0F));
      EXPECT_TRUE(shell.map.view_rect().Contains(marker)) << where << ": at " << p->x << "," << p->y;
      for (const auto& [name, r] : panels) {
        EXPECT_FALSE(r.Overlaps(marker)) << where << ": at " << p->x << "," << p->y << " under " << name;
      }
    }
  }
  shell.map.projection = ProjectionMode::Flat;
}
