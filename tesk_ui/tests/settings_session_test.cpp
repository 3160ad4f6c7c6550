#include "support/settings_harness.hpp"
#include "tesk_ui/settings/pages.hpp"
#include "tesk_ui/settings/session.hpp"
#include "tesk_ui/fonts.hpp"
#include "tesk_ui/settings/widgets.hpp"
#include "tesk_ui/text.hpp"
#include "tesk_ui/theme.hpp"
#include "tesk_config/codec.hpp"

#include "tesk_util/detached.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <vector>

namespace tesk_ui::settings {
namespace {

using namespace std::chrono_literals;
using tesk_config::AppConfig;
using test::SettingsHarness;

// A session whose login worker is held by the test and run when it says.
struct SessionFixture {
  SettingsHarness h;
  AppConfig live = AppConfig::defaults();
  SettingsSession s;
  FeedStatus feeds{};
  std::vector<SettingsAction> actions;
  std::vector<std::function<void()>> workers;
  std::function<ExchangeResult(const std::string&)> exchange = [](const std::string&) -> ExchangeResult {
    return ExchangeFailed{"unset"};
  };
  std::vector<std::string> keys_seen;

  SessionFixture() {
    s.launch_worker = [this](std::function<void()> job) { workers.push_back(std::move(job)); };
    s.login_exchange = [this](const std::string& key) {
      keys_seen.push_back(key);
      return exchange(key);
    };
  }
  std::function<void()> draw() {
    return [this] {
      if (auto a = s.ui(h.ctx(), live, feeds)) actions.push_back(std::move(*a));
    };
  }
  void frame() { h.frame(draw()); }
  bool click(std::string_view name) { return h.click(name, draw()); }
  bool scroll_to(std::string_view name) { return h.scroll_into_view(name, draw()); }
  void open() { s.open_with(live, h.now()); }
};

TEST(SettingsSession, OpenWithResetsTheWindowAndGivesItANewIdentity) {
  AppConfig live = AppConfig::defaults();
  live.ui.theme = "light";
  SettingsSession s;
  s.open_with(live);
  const std::uint64_t first = s.generation;
  s.page = SettingsPage::Advanced;
  s.status = "x";
  s.diagnosis = "report";
  s.keep_open = true;
  s.login_key = "qvlk_abc";
  s.pick_target = PickTarget::Home;
  s.capture_view_requested = true;
  s.exchanging = true;
  s.exchange_rx = std::make_shared<ExchangeChannel>();
  s.working_copy->ui.theme = "dark";

  s.open_with(live);
  EXPECT_TRUE(s.open);
  EXPECT_EQ(s.generation, first + 1);
  EXPECT_EQ(s.page, SettingsPage::Sources);
  EXPECT_FALSE(s.status || s.diagnosis || s.pick_target || s.exchange_rx);
  EXPECT_FALSE(s.keep_open || s.capture_view_requested || s.exchanging);
  EXPECT_TRUE(s.login_key.empty());
  ASSERT_TRUE(s.working_copy);
  EXPECT_EQ(s.working_copy->ui.theme, "light");
  EXPECT_TRUE(s.opened_at.has_value());
}

TEST(SettingsSession, MapPositionsReachTheWorkingCopyOnlyWhenOneExists) {
  SettingsSession s;
  s.capture_view_requested = true;
  s.pick_target = PickTarget::Home;
  s.apply_capture_view(1, 2, 3);
  EXPECT_FALSE(s.capture_view_requested);
  s.apply_map_pick_coords(true, 1, 2, 3);
  EXPECT_EQ(s.pick_target, PickTarget::Home);  // nothing changes without a working copy
  EXPECT_FALSE(s.status);

  s.open_with(AppConfig::defaults());
  s.pick_target = PickTarget::Home;
  s.apply_map_pick_coords(true, 139.7671, 35.6812, 7.2);
  EXPECT_EQ(s.working_copy->local.latitude, 35.6812);
  EXPECT_EQ(s.working_copy->local.longitude, 139.7671);
  EXPECT_EQ(s.working_copy->map.default_zoom, 6.8);
  EXPECT_EQ(s.status, "已用地图选点写入本机位置");
  EXPECT_FALSE(s.pick_target);

  s.pick_target = PickTarget::DefaultView;
  s.apply_map_pick_coords(false, 100.5, 20.25, 5.5);
  EXPECT_EQ(s.working_copy->map.default_lon, 100.5);
  EXPECT_EQ(s.working_copy->map.default_lat, 20.25);
  EXPECT_EQ(s.working_copy->map.default_zoom, 5.5);
  EXPECT_EQ(s.status, "已用地图选点写入默认视口");

  s.capture_view_requested = true;
  s.apply_capture_view(-10, -20, 9.9);
  EXPECT_EQ(s.working_copy->map.default_lon, -10);
  EXPECT_EQ(s.status, "已用当前视野写入默认视口");
  EXPECT_FALSE(s.capture_view_requested);
}

TEST(SettingsSession, PickedAndCapturedPositionsAreSavedAsTheWindowShowsThem) {
  // Map positions as the camera holds them, after wheel steps and drags.
  SettingsSession s;
  s.open_with(AppConfig::defaults());
  std::string text;
  // The member written with exactly this number, nothing after it.
  const auto holds = [&](std::string_view key, std::string_view number) {
    const std::string member = fmt::format("\"{}\": {}", key, number);
    for (std::size_t at = text.find(member); at != std::string::npos; at = text.find(member, at + 1)) {
      const char next = text[at + member.size()];
      if (next == ',' || next == '\n') return true;
    }
    return false;
  };
  const auto saved = [&] { text = tesk_config::serialize_pretty(*s.working_copy) + "\n"; };
  s.pick_target = PickTarget::Home;
  s.apply_map_pick_coords(true, 120.07573, 30.123449999, 6.800000000000001);
  saved();
  EXPECT_TRUE(holds("longitude", "120.0757")) << text;
  EXPECT_TRUE(holds("latitude", "30.1234")) << text;

  s.pick_target = PickTarget::DefaultView;
  s.apply_map_pick_coords(false, -0.30000000000000004, 89.99996, 6.800000000000001);
  saved();
  EXPECT_TRUE(holds("default_lon", "-0.3")) << text;
  EXPECT_TRUE(holds("default_lat", "90.0")) << text;
  EXPECT_TRUE(holds("default_zoom", "6.8")) << text;

  s.capture_view_requested = true;
  s.apply_capture_view(120.07570000000001, 35.00004, 6.750000001);
  saved();
  EXPECT_TRUE(holds("default_lon", "120.0757")) << text;
  EXPECT_TRUE(holds("default_lat", "35.0")) << text;
  EXPECT_TRUE(holds("default_zoom", "6.8")) << text;
  EXPECT_EQ(text.find("0000000"), std::string::npos) << text;
}

TEST(SettingsSession, WindowSizeFollowsTheScreenWithinItsLimits) {
  struct Case {
    ImVec2 screen;
    ImVec2 size;
  };
  for (const Case& c : {Case{{2000, 1200}, {960, 600}}, Case{{800, 500}, {736, 440}}, Case{{300, 200}, {360, 280}}}) {
    const ImVec2 got = settings_window_size(c.screen);
    EXPECT_FLOAT_EQ(got.x, c.size.x) << c.screen.x;
    EXPECT_FLOAT_EQ(got.y, c.size.y) << c.screen.y;
  }
  EXPECT_FLOAT_EQ(shell_body_height(400), 340);
  EXPECT_FLOAT_EQ(shell_body_height(150), 200);
}

TEST(SettingsSession, EscapeIsIgnoredForTheFirst400Milliseconds) {
  SessionFixture f;
  f.open();
  f.h.advance(300ms);
  f.h.press_escape();
  f.frame();
  EXPECT_TRUE(f.s.open);
  EXPECT_TRUE(f.actions.empty());
  f.frame();  // the key goes up

  f.h.advance(200ms);  // 500 ms and more after opening
  f.h.press_escape();
  f.frame();
  EXPECT_FALSE(f.s.open);
  EXPECT_FALSE(f.s.working_copy);
  ASSERT_EQ(f.actions.size(), 1U);
  EXPECT_TRUE(std::holds_alternative<CancelAction>(f.actions[0]));
}

TEST(SettingsSession, BackdropClickCancelsAndClosed) {
  SessionFixture f;
  f.open();
  f.frame();
  ASSERT_TRUE(f.h.items().find("backdrop"));
  // A point of the backdrop outside the window: the top-left corner.
  ImGui::GetIO().MousePos = ImVec2(5, 5);
  f.frame();
  ImGui::GetIO().MouseDown[0] = true;
  f.frame();
  ImGui::GetIO().MouseDown[0] = false;
  f.frame();
  ASSERT_EQ(f.actions.size(), 1U);
  EXPECT_TRUE(std::holds_alternative<CancelAction>(f.actions[0]));
  EXPECT_FALSE(f.s.open);
}

TEST(SettingsSession, TitleBarCloseButtonCancels) {
  SessionFixture f;
  f.open();
  f.frame();
  const auto window = f.h.items().find("settings_window");
  ASSERT_TRUE(window);
  const ImGuiStyle& style = ImGui::GetStyle();
  const float title_h = ImGui::GetFontSize() + style.FramePadding.y * 2.0F;
  const ImVec2 close(window->Max.x - style.FramePadding.x - ImGui::GetFontSize() * 0.5F, window->Min.y + title_h * 0.5F);
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = close;
  f.frame();
  io.MouseDown[0] = true;
  f.frame();
  io.MouseDown[0] = false;
  f.frame();
  ASSERT_EQ(f.actions.size(), 1U);
  EXPECT_TRUE(std::holds_alternative<CancelAction>(f.actions[0]));
  EXPECT_FALSE(f.s.open);
  EXPECT_FALSE(f.s.working_copy);
}

TEST(SettingsSession, ClickInsideTheWindowDoesNotReachTheBackdrop) {
  SessionFixture f;
  f.open();
  f.frame();
  ASSERT_TRUE(f.click("nav:2"));
  EXPECT_TRUE(f.s.open);
  EXPECT_TRUE(f.actions.empty());
  EXPECT_EQ(f.s.page, SettingsPage::Audio);
}

TEST(SettingsSession, FooterButtons) {
  // Save all returns the save with the window still open: whoever saves
  // closes it once the save worked.
  {
    SessionFixture f;
    f.open();
    f.frame();
    f.s.working_copy->ui.show_legend = false;
    ASSERT_TRUE(f.click("保存全部"));
    ASSERT_EQ(f.actions.size(), 1U);
    const auto& save = std::get<SaveAction>(f.actions[0]);
    EXPECT_TRUE(save.close);
    EXPECT_FALSE(save.config.ui.show_legend);
    EXPECT_TRUE(f.s.open);
    ASSERT_TRUE(f.s.working_copy);
    f.s.close_after_save();
    EXPECT_FALSE(f.s.open || f.s.working_copy || f.s.opened_at);
  }
  {
    SessionFixture f;
    f.open();
    f.s.keep_open = true;
    f.frame();
    ASSERT_TRUE(f.click("保存全部"));
    ASSERT_EQ(f.actions.size(), 1U);
    EXPECT_FALSE(std::get<SaveAction>(f.actions[0]).close);
  }
  {
    SessionFixture f;
    f.open();
    f.frame();
    ASSERT_TRUE(f.click("应用"));
    ASSERT_EQ(f.actions.size(), 1U);
    EXPECT_FALSE(std::get<SaveAction>(f.actions[0]).close);
    EXPECT_TRUE(f.s.open);
  }
  {
    SessionFixture f;
    f.open();
    f.frame();
    ASSERT_TRUE(f.click("取消"));
    ASSERT_EQ(f.actions.size(), 1U);
    EXPECT_TRUE(std::holds_alternative<CancelAction>(f.actions[0]));
    EXPECT_FALSE(f.s.open);
    EXPECT_FALSE(f.s.working_copy);
  }
}

// At the window's largest size, with or without a status line, every
// navigation item lies whole inside the body panel: 58 points tall, one
// every 62, the first 86 below the panel's top (head 78, then 8).
TEST(SettingsSession, NavigationItemsKeepTheirPitchAndAllFitTheBody) {
  for (const char* lang : {"zh-CN", "en"}) {
    for (const bool with_status : {false, true}) {
      SessionFixture f;
      f.live.ui.language = lang;
      f.open();
      if (with_status) f.s.status = "已用地图选点写入本机位置";
      f.frame();
      f.frame();
      const auto body = f.h.items().find("settings_body");
      ASSERT_TRUE(body);
      std::optional<ImRect> previous;
      for (int i = 0; i < 5; ++i) {
        const auto item = f.h.items().find(fmt::format("nav:{}", i));
        ASSERT_TRUE(item) << i;
        EXPECT_FLOAT_EQ(item->GetHeight(), 58.0F) << i;
        EXPECT_FLOAT_EQ(item->Min.x, body->Min.x + 10.0F) << i;
        if (previous) {
          EXPECT_FLOAT_EQ(item->Min.y - previous->Min.y, 62.0F) << lang << ' ' << i;
        } else {
          EXPECT_FLOAT_EQ(item->Min.y, body->Min.y + 86.0F) << lang;
        }
        EXPECT_LE(item->Max.y, body->Max.y) << lang << " status " << with_status << ": item " << i << " cut off";
        previous = item;
      }
      ASSERT_TRUE(f.click("nav:4"));
      EXPECT_EQ(f.s.page, SettingsPage::About) << lang << " status " << with_status;
    }
  }
}

// In a window too short for the whole navigation column, a cue at its lower
// edge says more items lie below, and one at its upper edge once it has been
// wheeled down; a column that fits shows neither.
TEST(SettingsSession, ShortWindowShowsThatTheNavigationScrolls) {
  for (const char* theme : {"dark", "light"}) {
    SessionFixture f;
    f.live.ui.theme = theme;
    ImGui::GetIO().DisplaySize = ImVec2(640.0F, 480.0F);
    f.open();
    f.frame();
    f.frame();
    const auto body = f.h.items().find("settings_body");
    const auto last = f.h.items().find("nav:4");
    ASSERT_TRUE(body && last);
    ASSERT_GT(last->Max.y, body->Max.y) << "the column fits: nothing to show";
    const auto ink = [&](std::string_view cue) {
      const auto rect = f.h.items().find(cue);
      return rect ? test::painted_box(*rect, CHROME.text_muted.u32()) : ImRect(0, 0, 0, 0);
    };
    const auto below = f.h.items().find("nav_more_below");
    ASSERT_TRUE(below) << theme;
    EXPECT_LE(below->Max.y, body->Max.y) << theme;
    EXPECT_GE(ink("nav_more_below").GetWidth(), 8.0F) << theme;
    EXPECT_FALSE(f.h.items().find("nav_more_above")) << theme;

    // Wheeled to the end: "关于" whole in view, the cue moves to the top.
    const auto first = f.h.items().find("nav:0");
    ASSERT_TRUE(first);
    for (int i = 0; i < 40; ++i) {
      ImGui::GetIO().MousePos = first->GetCenter();
      ImGui::GetIO().MouseWheel = -1.0F;
      f.frame();
    }
    f.frame();
    const auto about = f.h.items().find("nav:4");
    ASSERT_TRUE(about);
    EXPECT_LE(about->Max.y, body->Max.y + 0.5F) << theme;
    EXPECT_FALSE(f.h.items().find("nav_more_below")) << theme;
    EXPECT_GE(ink("nav_more_above").GetWidth(), 8.0F) << theme;

    ImGui::GetIO().DisplaySize = ImVec2(1280.0F, 900.0F);
    f.frame();
    f.frame();
    EXPECT_FALSE(f.h.items().find("nav_more_below") || f.h.items().find("nav_more_above")) << theme;
  }
}

// Button captions are 13-point strong text centred in their button, the
// checkbox caption 12-point text in the muted colour, in every language.
TEST(SettingsSession, FooterCaptionsAtTheirOwnSizes) {
  for (const char* lang : {"zh-CN", "en"}) {
    SessionFixture f;
    f.live.ui.language = lang;
    f.open();
    f.frame();
    f.frame();
    // The ink of a text painted on its own at `size`, for comparison.
    const auto ink = [&](std::string_view text, float size) {
      const ImU32 probe = IM_COL32(1, 2, 3, 255);
      f.h.page_frame([&] {
        paint_text(f.h.ctx(), ImGui::GetWindowDrawList(), ImVec2(10, 10), text, size, Rgba{1, 2, 3, 255});
      });
      return test::painted_box(ImRect(0, 0, 10000, 10000), probe);
    };
    std::vector<std::pair<std::string, ImRect>> buttons;
    for (const std::string_view label : {"保存全部", "应用", "取消", "恢复默认"}) {
      const auto rect = f.h.items().find(label);
      ASSERT_TRUE(rect) << label;
      buttons.emplace_back(std::string(label), *rect);
    }
    const auto keep = f.h.items().find("keep_open");
    ASSERT_TRUE(keep);
    f.frame();
    std::vector<ImRect> painted;
    for (const auto& [label, rect] : buttons) painted.push_back(test::painted_box(rect, CHROME.text.u32()));
    const ImRect box = test::painted_box(*keep, CHROME.text_muted.u32());
    for (std::size_t i = 0; i < buttons.size(); ++i) {
      const auto& [label, rect] = buttons[i];
      const ImRect want = ink(i18n::t(label), 13.0F);
      ASSERT_GT(painted[i].GetWidth(), 0.0F) << lang << ' ' << label;
      // At 13 points the strong pass lies on the first: no wider.
      EXPECT_NEAR(painted[i].GetWidth(), want.GetWidth(), 0.5F) << lang << ' ' << label;
      EXPECT_NEAR(painted[i].GetHeight(), want.GetHeight(), 1.0F) << lang << ' ' << label;
      EXPECT_NEAR(painted[i].GetCenter().x, rect.GetCenter().x, 2.0F) << lang << ' ' << label;
    }
    const ImRect want = ink(i18n::t("保存后不关闭"), 12.0F);
    ASSERT_GT(box.GetWidth(), 0.0F) << lang;
    EXPECT_NEAR(box.GetWidth(), want.GetWidth(), 1.0F) << lang;
    EXPECT_NEAR(box.GetHeight(), want.GetHeight(), 1.0F) << lang;
    // The caption answers a click like the box.
    ASSERT_FALSE(f.s.keep_open);
    ImGui::GetIO().MousePos = ImVec2(box.Max.x - 2.0F, box.GetCenter().y);
    f.frame();
    ImGui::GetIO().MouseDown[0] = true;
    f.frame();
    ImGui::GetIO().MouseDown[0] = false;
    f.frame();
    ImGui::GetIO().MousePos = ImVec2(-1, -1);
    EXPECT_TRUE(f.s.keep_open) << lang;
  }
}

// Every control of every page, in every language, ends inside the content
// frame's right margin; on the Advanced page the spread rows run from the
// right edge leftwards (minimum, maximum, distance, "删") and "添加" is the
// rightmost of its pair.
// The footer's checkbox shows its edge in both themes; on the light footer
// the edge stands out at 3:1, as a control's boundary should.
TEST(SettingsSession, KeepOpenCheckboxShowsItsEdgeOnTheFooter) {
  for (const char* name : {"light", "dark"}) {
    SessionFixture f;
    f.live.ui.theme = name;
    f.open();
    f.frame();
    f.frame();
    const auto keep = f.h.items().find("keep_open");
    ASSERT_TRUE(keep) << name;
    const Rgba edge = checkbox_edge(CHROME);
    const ImRect drawn = test::painted_box(*keep, edge.u32());
    // A square outline about as high as the row.
    EXPECT_GT(drawn.GetWidth(), 12.0F) << name;
    EXPECT_NEAR(drawn.GetWidth(), drawn.GetHeight(), 1.0F) << name;
    EXPECT_LT(drawn.GetWidth(), keep->GetWidth() * 0.5F) << name;
    // The footer's translucent fill over the window's.
    const Rgba fill = CHROME.footer_fill;
    const Rgba under = CHROME.window_fill;
    const auto mix = [&](std::uint8_t a, std::uint8_t b) {
      return static_cast<std::uint8_t>(std::lround((a * fill.a + b * (255 - fill.a)) / 255.0));
    };
    const theme::Color footer{mix(fill.r, under.r), mix(fill.g, under.g), mix(fill.b, under.b)};
    if (std::string_view(name) == "light") {
      EXPECT_GE(theme::contrast_ratio(theme::Color{edge.r, edge.g, edge.b}, footer), 3.0);
      EXPECT_EQ(edge.a, 255);
    }
  }
}

// The window's small texts are drawn from fonts rasterised at their own
// size, glyph for pixel: no glyph of any page, in the languages with the
// densest characters, is scaled down from the body font. (The 22-point
// header is the one text drawn larger than it was rasterised.)
TEST(SettingsSession, SmallTextsAreDrawnOneToOneFromTheirOwnSize) {
  for (const char* lang : {"zh-TW", "ja"}) {
    for (int page = 0; page < 5; ++page) {
      SessionFixture f;
      f.live.ui.language = lang;
      f.open();
      f.s.page = static_cast<SettingsPage>(page);
      f.s.status = "已保存";
      f.frame();
      // As the window loop does between frames.
      f.h.rebuild_fonts();
      f.frame();
      f.frame();
      const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
      for (const float px : fonts::kSmallSizesPx) {
        const ImFont* font = fonts::font_at(px);
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->FontSize, px) << lang << " page " << page << ": " << px << " not rasterised";
      }
      const ImDrawData* d = ImGui::GetDrawData();
      int glyphs = 0;
      for (int i = 0; i < d->CmdListsCount; ++i) {
        const ImDrawList* l = d->CmdLists[i];
        for (const ImDrawCmd& cmd : l->CmdBuffer) {
          if (cmd.TextureId != atlas->TexID || cmd.UserCallback != nullptr) continue;
          // Glyphs are quads of four vertices, two triangles: 0-1-2, 0-2-3.
          for (unsigned k = 0; k + 6 <= cmd.ElemCount; k += 6) {
            const ImDrawVert& a = l->VtxBuffer[cmd.VtxOffset + l->IdxBuffer[cmd.IdxOffset + k]];
            const ImDrawVert& c = l->VtxBuffer[cmd.VtxOffset + l->IdxBuffer[cmd.IdxOffset + k + 2]];
            const float uv_w = (c.uv.x - a.uv.x) * static_cast<float>(atlas->TexWidth);
            const float uv_h = (c.uv.y - a.uv.y) * static_cast<float>(atlas->TexHeight);
            if (uv_w < 1.0F || uv_h < 1.0F) continue;  // the white pixel: shapes, not glyphs
            ++glyphs;
            EXPECT_GE(c.pos.x - a.pos.x, uv_w - 0.01F) << lang << " page " << page << " at " << a.pos.x << ","
                                                        << a.pos.y;
            EXPECT_GE(c.pos.y - a.pos.y, uv_h - 0.01F) << lang << " page " << page;
          }
        }
      }
      EXPECT_GT(glyphs, 100) << lang << " page " << page;
    }
  }
}

// The small sizes leave the atlas at the first rebuild after the window
// closed and come back when it reopens; nothing keeps drawing with a font
// the rebuild dropped (the sanitizer build catches a use after free).
TEST(SettingsSession, SmallSizesLeaveTheAtlasAfterTheWindowClosesAndReturnWithIt) {
  SessionFixture f;
  const auto atlas_fonts = [] { return ImGui::GetIO().Fonts->Fonts.Size; };
  // Counted in a frame that draws the window when it is open: between
  // frames the toolkit's current font may be one the last build dropped.
  const auto small_fonts_in_use = [&f] {
    int n = 0;
    f.h.frame([&] {
      f.draw()();
      for (const float px : fonts::kSmallSizesPx) n += fonts::font_at(px)->FontSize == px ? 1 : 0;
    });
    return n;
  };
  f.open();
  f.frame();
  f.h.rebuild_fonts();
  f.frame();
  const int open_fonts = atlas_fonts();
  EXPECT_GT(open_fonts, 2);
  EXPECT_EQ(small_fonts_in_use(), open_fonts - 2);

  f.s.open = false;
  f.frame();
  f.frame();
  EXPECT_FALSE(f.h.ctx().fonts().needs_rebuild());  // closing alone costs nothing
  // A place name with new characters arrives while the window is closed.
  f.h.frame([&] { tesk_ui::label(f.h.ctx(), "鶴見岳"); });
  ASSERT_TRUE(f.h.ctx().fonts().needs_rebuild());
  f.h.rebuild_fonts();
  EXPECT_EQ(atlas_fonts(), 2);
  EXPECT_EQ(small_fonts_in_use(), 0);
  f.h.frame([&] { tesk_ui::label(f.h.ctx(), "鶴見岳"); });

  f.open();
  f.frame();
  ASSERT_TRUE(f.h.ctx().fonts().needs_rebuild());
  f.h.rebuild_fonts();
  f.frame();
  EXPECT_EQ(atlas_fonts(), open_fonts);
  EXPECT_EQ(small_fonts_in_use(), open_fonts - 2);
  bool sized_glyph = false;
  f.h.frame([&] {
    f.draw()();
    sized_glyph = fonts::font_at(12.0F)->FindGlyphNoFallback(U'鶴') != nullptr;
  });
  EXPECT_TRUE(sized_glyph);
}

TEST(SettingsSession, PageControlsStayInsideTheRightEdge) {
  for (const char* lang : {"zh-CN", "zh-TW", "ja", "en"}) {
    for (int page = 0; page < 5; ++page) {
      SessionFixture f;
      f.live.ui.language = lang;
      f.live.travel.mag_spread_km = {{.min_magnitude = 2, .max_magnitude = 3, .max_km = 500}};
      f.live.local.latitude = 35;
      f.live.local.longitude = 139;
      f.open();
      f.s.page = static_cast<SettingsPage>(page);
      f.frame();
      f.frame();
      const auto& items = f.h.items().items;
      const auto first = std::find_if(items.begin(), items.end(), [](const auto& i) { return i.first == "page_content"; });
      const auto last = std::find_if(items.begin(), items.end(), [](const auto& i) { return i.first == "恢复默认"; });
      ASSERT_TRUE(first != items.end() && last != items.end());
      const ImRect content = first->second;
      for (auto it = first + 1; it < last; ++it) {
        EXPECT_LE(it->second.Max.x, content.Max.x + 0.5F) << lang << " page " << page << ": " << it->first << " cut off";
        EXPECT_GE(it->second.Min.x, content.Min.x - 0.5F) << lang << " page " << page << ": " << it->first;
      }
      if (page != 3) continue;
      const auto at = [&](std::string_view name) {
        const auto r = f.h.items().find(name);
        EXPECT_TRUE(r) << name;
        return r.value_or(ImRect());
      };
      EXPECT_NEAR(at("min").Max.x, content.Max.x, 1.0F) << lang;
      EXPECT_LT(at("max").Max.x, at("min").Min.x) << lang;
      EXPECT_LT(at("km").Max.x, at("max").Min.x) << lang;
      EXPECT_LT(at("删").Max.x, at("km").Min.x) << lang;
      EXPECT_NEAR(at("添加").Max.x, content.Max.x, 1.0F) << lang;
      EXPECT_LT(at("恢复内置").Max.x, at("添加").Min.x) << lang;
    }
  }
}

// A row's control never covers its title or hint: in the smallest window,
// where a control and the title column do not fit side by side, the control
// goes below the text, and stays inside the page. In a wide window every row
// keeps its control beside the text. Every language, every page, with every
// switch on so that no row hides.
TEST(SettingsSession, RowControlsNeverCoverTheirTitleOrHint) {
  struct Screen {
    ImVec2 size;
    bool beside;  // every control beside its text
  };
  for (const Screen screen : {Screen{{640.0F, 480.0F}, false}, Screen{{1600.0F, 900.0F}, true}}) {
    for (const char* lang : {"zh-CN", "zh-TW", "ja", "en"}) {
      for (int page = 0; page < 4; ++page) {
        SessionFixture f;
        ImGui::GetIO().DisplaySize = screen.size;
        f.live.ui.language = lang;
        f.live.travel.mag_spread_km = {{.min_magnitude = 2, .max_magnitude = 3, .max_km = 500}};
        f.live.local.latitude = 35;
        f.live.local.longitude = 139;
        f.live.sources.typhoon.enabled = true;
        f.live.sources.stations.snet_enabled = true;
        f.open();
        f.s.page = static_cast<SettingsPage>(page);
        f.frame();
        f.h.rebuild_fonts();
        f.frame();
        f.frame();
        const std::string where = fmt::format("{} {}x{} page {}", lang, screen.size.x, screen.size.y, page);
        const auto& items = f.h.items().items;
        const auto content = f.h.items().find("page_content");
        ASSERT_TRUE(content) << where;
        int rows = 0;
        int stacked = 0;
        for (auto it = items.begin(); it != items.end(); ++it) {
          if (!it->first.starts_with("row_text:")) continue;
          const std::string title = it->first.substr(9);
          const auto control = std::find_if(it + 1, items.end(), [](const auto& i) {
            return i.first.starts_with("row_control:");
          });
          ASSERT_TRUE(control != items.end()) << where << ": " << title;
          ASSERT_EQ(control->first.substr(12), title) << where;
          const ImRect text = it->second;
          const ImRect ctl = control->second;
          ++rows;
          EXPECT_GT(text.GetWidth(), 0.0F) << where << ": " << title;
          EXPECT_FALSE(text.Overlaps(ctl)) << where << ": the control of " << title << " covers its text";
          EXPECT_LE(text.Max.x, content->Max.x + 0.5F) << where << ": " << title;
          EXPECT_LE(ctl.Max.x, content->Max.x + 0.5F) << where << ": the control of " << title << " is cut off";
          EXPECT_GE(ctl.Min.x, content->Min.x - 0.5F) << where << ": " << title;
          const bool beside = ctl.Min.y < text.Max.y;
          if (!beside) ++stacked;
          if (screen.beside) {
            EXPECT_TRUE(beside) << where << ": " << title << " left its row";
          }
        }
        EXPECT_GT(rows, 4) << where;
        // The short window does stack: the text is not merely squeezed.
        if (!screen.beside) {
          EXPECT_GT(stacked, 0) << where;
        }
      }
    }
  }
}

// A row's control items sit on the middle of their line, whatever their
// heights (a 40-point button beside number fields and switches), and a
// control beside its text on the middle of the row, as the text is: the
// Advanced page's magnitude rows, the General page's fields and buttons,
// every switch. In the smallest window, where the magnitude row's fields
// take two lines, each line keeps its own middle.
TEST(SettingsSession, RowControlItemsAreCentredOnTheirLine) {
  for (const ImVec2 screen : {ImVec2(640.0F, 480.0F), ImVec2(1600.0F, 900.0F)}) {
    for (int page = 0; page < 4; ++page) {
      SessionFixture f;
      ImGui::GetIO().DisplaySize = screen;
      f.live.travel.mag_spread_km = {{.min_magnitude = 2, .max_magnitude = 3, .max_km = 500},
                                     {.min_magnitude = 3, .max_magnitude = 9, .max_km = 900}};
      f.live.local.latitude = 35;
      f.live.local.longitude = 139;
      f.live.sources.typhoon.enabled = true;
      f.open();
      f.s.page = static_cast<SettingsPage>(page);
      f.frame();
      f.h.rebuild_fonts();
      f.frame();
      f.frame();
      const std::string where = fmt::format("{}x{} page {}", screen.x, screen.y, page);
      const auto& items = f.h.items().items;
      int lines_checked = 0;
      for (auto it = items.begin(); it != items.end(); ++it) {
        if (!it->first.starts_with("row_text:")) continue;
        const std::string title = it->first.substr(9);
        const auto end = std::find_if(it + 1, items.end(),
                                      [&](const auto& i) { return i.first == "row_control:" + title; });
        ASSERT_TRUE(end != items.end()) << where << ": " << title;
        const ImRect text = it->second;
        const ImRect control = end->second;
        // The control's items, by line: items whose heights overlap.
        std::vector<std::vector<std::pair<std::string, ImRect>>> lines;
        for (auto item = it + 1; item != end; ++item) {
          auto line = std::find_if(lines.begin(), lines.end(), [&](const auto& l) {
            return l.front().second.Min.y < item->second.Max.y && item->second.Min.y < l.front().second.Max.y;
          });
          if (line == lines.end()) {
            lines.push_back({*item});
          } else {
            line->push_back(*item);
          }
        }
        for (const auto& line : lines) {
          for (const auto& [name, r] : line) {
            EXPECT_NEAR(r.GetCenter().y, line.front().second.GetCenter().y, 1.0F)
                << where << ": " << title << ": " << name << " beside " << line.front().first;
          }
          if (line.size() > 1) ++lines_checked;
        }
        const bool beside = control.Min.y < text.Max.y;
        if (beside && lines.size() == 1) {
          EXPECT_NEAR(lines.front().front().second.GetCenter().y, text.GetCenter().y, 1.0F)
              << where << ": " << title << ": " << lines.front().front().first;
        }
      }
      // Pages with rows of several items: Sources has none of them.
      if (page == 1 || page == 3) {
        EXPECT_GT(lines_checked, 0) << where;
      }
    }
  }
}

TEST(SettingsSession, NothingIsDrawnWhileAPickIsPendingOrWhenClosed) {
  SessionFixture f;
  f.frame();
  EXPECT_TRUE(f.h.items().items.empty());
  f.open();
  f.s.pick_target = PickTarget::Home;
  f.frame();
  EXPECT_TRUE(f.h.items().items.empty());
  EXPECT_TRUE(f.actions.empty());
}

TEST(SettingsSession, ResetKeepsTheLiveTokensNotTheWorkingCopies) {
  SessionFixture f;
  f.live.sources.tesk.refresh_token = "qvrt_live_token_1";
  f.live.sources.tesk.refresh_expire_at = 1.9e9;
  f.live.sources.tesk.access_token = "qvat_live";
  f.live.ui.language = "en";
  f.open();
  f.s.working_copy->sources.tesk.refresh_token = "qvrt_newer_in_copy";
  f.frame();
  ASSERT_TRUE(f.click("恢复默认"));
  ASSERT_TRUE(f.s.working_copy);
  EXPECT_EQ(f.s.working_copy->sources.tesk.refresh_token, "qvrt_live_token_1");
  EXPECT_EQ(f.s.working_copy->sources.tesk.refresh_expire_at, 1.9e9);
  EXPECT_EQ(f.s.working_copy->sources.tesk.access_token, "qvat_live");
  EXPECT_EQ(f.s.working_copy->ui.language, "zh-CN");
  // Set in the live language of that frame: English.
  EXPECT_EQ(f.s.status, "Defaults restored (tokens kept); press “Save all” to write them");
  EXPECT_TRUE(f.actions.empty());
}

TEST(SettingsSession, SuccessfulExchangeWritesTheTokenAndSavesWithoutClosing) {
  SessionFixture f;
  f.open();
  f.frame();
  f.s.login_key = "qvlk_typed_key";
  f.exchange = [](const std::string&) -> ExchangeResult {
    return ExchangeOk{.refresh_token = "qvrt_fresh_token_value", .expires_at = 1.9e9, .message = "换票成功"};
  };
  ASSERT_TRUE(f.scroll_to("换票并保存"));
  ASSERT_TRUE(f.click("换票并保存"));
  ASSERT_EQ(f.workers.size(), 1U);
  EXPECT_TRUE(f.s.exchanging);
  EXPECT_EQ(f.s.status, "正在换票…");
  // While the worker runs, the window keeps asking for frames to poll it.
  f.frame();
  EXPECT_TRUE(f.h.ctx().repaint_at().has_value());
  EXPECT_TRUE(f.actions.empty());

  f.workers[0]();
  EXPECT_EQ(f.keys_seen, std::vector<std::string>{"qvlk_typed_key"});
  f.frame();
  EXPECT_FALSE(f.s.exchanging);
  EXPECT_FALSE(f.s.exchange_rx);
  EXPECT_TRUE(f.s.login_key.empty());
  ASSERT_TRUE(f.s.status);
  EXPECT_TRUE(f.s.status->starts_with("换票成功，约至 20")) << *f.s.status;
  EXPECT_EQ(f.s.working_copy->sources.tesk.refresh_token, "qvrt_fresh_token_value");
  EXPECT_EQ(f.s.working_copy->sources.tesk.refresh_expire_at, 1.9e9);
  ASSERT_EQ(f.actions.size(), 1U);
  const auto& save = std::get<SaveAction>(f.actions[0]);
  EXPECT_FALSE(save.close);
  EXPECT_EQ(save.config.sources.tesk.refresh_token, "qvrt_fresh_token_value");
  EXPECT_TRUE(f.s.open);
}

TEST(SettingsSession, FailedAndAbandonedExchangesSayWhyAndFreeTheButton) {
  SessionFixture f;
  f.open();
  f.frame();
  f.exchange = [](const std::string&) -> ExchangeResult { return ExchangeFailed{"登录密钥格式不对"}; };
  ASSERT_TRUE(f.scroll_to("换票并保存"));
  ASSERT_TRUE(f.click("换票并保存"));
  f.workers.back()();
  f.frame();
  EXPECT_EQ(f.s.status, "鉴权失败：登录密钥格式不对");
  EXPECT_FALSE(f.s.exchanging);
  EXPECT_TRUE(f.actions.empty());

  // A worker that ends without sending.
  f.exchange = [](const std::string&) -> ExchangeResult { throw std::runtime_error("boom"); };
  ASSERT_TRUE(f.scroll_to("换票并保存"));
  ASSERT_TRUE(f.click("换票并保存"));
  ASSERT_EQ(f.workers.size(), 2U);
  f.workers.back()();
  f.frame();
  EXPECT_EQ(f.s.status, "鉴权失败：换票线程中断");
  EXPECT_FALSE(f.s.exchanging);

  // A worker that cannot be started at all.
  f.s.launch_worker = [](std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  ASSERT_TRUE(f.scroll_to("换票并保存"));
  ASSERT_TRUE(f.click("换票并保存"));
  EXPECT_EQ(f.s.status, "鉴权失败：换票线程中断");
  EXPECT_FALSE(f.s.exchanging);
  EXPECT_TRUE(f.actions.empty());
}

TEST(SettingsSession, AWorkerOfAnEarlierOpeningIsNeverHeard) {
  SessionFixture f;
  f.open();
  f.frame();
  f.exchange = [](const std::string&) -> ExchangeResult {
    return ExchangeOk{.refresh_token = "qvrt_stale_result", .expires_at = 0, .message = "ok"};
  };
  ASSERT_TRUE(f.scroll_to("换票并保存"));
  ASSERT_TRUE(f.click("换票并保存"));
  f.s.close_after_save();
  f.open();  // reopening drops the receiver
  f.workers[0]();
  f.frame();
  f.frame();
  EXPECT_FALSE(f.s.working_copy->sources.tesk.refresh_token);
  EXPECT_FALSE(f.s.status);
  EXPECT_TRUE(f.actions.empty());
}

// An open list keeps its last entry clear of its bottom border (the
// descender of "English" was cut by it), as the toolkit's other lists do.
TEST(SettingsSession, AnOpenListLeavesRoomUnderItsLastEntry) {
  struct Case {
    const char* list;
    const char* last;
  };
  for (const Case c : {Case{"##set_ui_language", "English"}, Case{"##set_basemap_preset", "地形地图"}}) {
    SessionFixture f;
    f.open();
    f.s.page = SettingsPage::General;
    ASSERT_TRUE(f.scroll_to(c.list)) << c.list;
    ASSERT_TRUE(f.click(c.list)) << c.list;
    f.frame();
    const auto last = f.h.items().find(c.last);
    ASSERT_TRUE(last) << c.list;
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    ASSERT_FALSE(g.OpenPopupStack.empty()) << c.list;
    const ImGuiWindow* popup = g.OpenPopupStack.back().Window;
    ASSERT_NE(popup, nullptr);
    const float bottom = popup->Pos.y + popup->Size.y;
    EXPECT_GE(bottom - last->Max.y, 4.0F) << c.list << ": last entry ends at " << last->Max.y << ", list at " << bottom;
  }
}

TEST(SettingsSession, TheWindowFollowsTheWorkingCopysThemeAndLanguage) {
  SessionFixture f;
  f.open();
  f.s.working_copy->ui.theme = "LIGHT";
  f.s.working_copy->ui.language = "ja";
  f.frame();
  EXPECT_EQ(CHROME, SettingsChrome::light());
  EXPECT_EQ(i18n::CURRENT, i18n::Lang::Ja);
}

TEST(SettingsSession, TheProgramsEndWaitsForARunningLoginWorker) {
  // Whatever an earlier test left running ends first.
  ASSERT_TRUE(tesk_util::detached::wait_idle(10s));
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  detached_thread_launcher()([released, &started] {
    started.set_value();
    released.wait();
  });
  started.get_future().wait();
  EXPECT_EQ(tesk_util::detached::running(), 1U);
  EXPECT_FALSE(tesk_util::detached::wait_idle(20ms));
  release.set_value();
  EXPECT_TRUE(tesk_util::detached::wait_idle(10s));
}

}  // namespace
}  // namespace tesk_ui::settings
