#include "tesk_ui/event_header.hpp"

#include "support/headless_ui.hpp"
#include "tesk_ui/i18n.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tesk_core::EewReport;

constexpr std::int64_t kNow = 1'760'000'000'000;

EewReport live(std::string source, std::string id, std::int64_t ago_ms, std::uint32_t serial = 1,
               double lat = 35.0, double lon = 139.0) {
  EewReport r;
  r.source = std::move(source);
  r.event_id = std::move(id);
  r.serial = serial;
  r.place = "能登半島沖";
  r.magnitude = 6.5;
  r.depth_km = 10.0;
  r.lat = lat;
  r.lon = lon;
  r.origin_ms = kNow - ago_ms;
  r.level = 5;
  r.intensity_text = "5弱";
  return r;
}

class Header : public ::testing::Test {
 protected:
  tesk_util::ManualClock clock{kNow};
  tesk_core::AppSnapshot snap = tesk_core::AppSnapshot::empty(clock);

  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const EewReport* r : tesk_ui::header_live_eews(snap, nullptr, kNow, clock)) out.push_back(r->event_id);
    return out;
  }
};

}  // namespace

TEST(HeaderRank, GroupsInTheirFixedOrder) {
  EXPECT_EQ(tesk_ui::header_source_rank("wolfx-jma-eew"), 0);
  EXPECT_EQ(tesk_ui::header_source_rank("cea"), 1);
  EXPECT_EQ(tesk_ui::header_source_rank("cwa"), 3);
  EXPECT_EQ(tesk_ui::header_source_rank("kma"), 4);
  EXPECT_EQ(tesk_ui::header_source_rank("gq"), 7);
  EXPECT_EQ(tesk_ui::header_source_rank("usgs"), 20);
  EXPECT_EQ(tesk_ui::header_source_rank(""), 20);
}

TEST_F(Header, OneCardPerGroupRankedThenOlderFirst) {
  snap.eews = {live("kma", "k1", 4000), live("usgs", "u1", 3000), live("cea", "c1", 2000),
               live("wolfx-jma-eew", "j1", 1000), live("gq", "g-newer", 500, 1, 10.0, 20.0),
               live("cwa", "w1", 700, 1, -20.0, 170.0)};
  EXPECT_EQ(ids(), (std::vector<std::string>{"j1", "c1", "w1", "k1", "g-newer", "u1"}));
}

TEST_F(Header, EqualRankGroupsPutTheNewerOriginFirst) {
  snap.eews = {live("usgs", "u-new", 1000), live("emsc", "e-old", 5000, 1, 10.0, 20.0)};
  EXPECT_EQ(ids(), (std::vector<std::string>{"u-new", "e-old"}));
}

// Every live quake has its card, whatever is focused: an earlier quake's
// report never takes a later one's card.
TEST_F(Header, EveryLiveEventOfAGroupHasACardNewestFirst) {
  snap.eews = {live("wolfx-jma-eew", "new", 1000, 1, 30.0, 130.0), live("wolfx-jma-eew", "old", 9000, 3)};
  EXPECT_EQ(ids(), (std::vector<std::string>{"new", "old"}));
  snap.focused = snap.eews[1];
  EXPECT_EQ(ids(), (std::vector<std::string>{"new", "old"}));
  const auto peers = tesk_ui::header_slot_peers(snap, nullptr, "wolfx-jma-eew", kNow, clock);
  ASSERT_EQ(peers.size(), 2U);
  EXPECT_EQ(peers[0]->event_id, "new");
  EXPECT_TRUE(tesk_ui::header_card_texts(*peers[0], 0, 2, peers).title.starts_with("1/2 "));
}

TEST_F(Header, EqualOriginsOfOneGroupEachHaveACard) {
  // Two events of one group, same origin, far apart: two cards.
  snap.eews = {live("wolfx-jma-eew", "a", 2000, 5, 30.0, 130.0), live("wolfx-jma-eew", "b", 2000, 5, 40.0, 145.0)};
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(Header, NothingLiveNoCards) {
  snap.eews = {live("wolfx-jma-eew", "stale", 700'000)};
  EewReport cancelled = live("cea", "x", 1000);
  cancelled.is_cancel = true;
  snap.eews.push_back(cancelled);
  EXPECT_TRUE(ids().empty());
}

TEST(HeaderTexts, PrefixesByPeersAndSlots) {
  const EewReport a = live("wolfx-jma-eew", "a", 1000, 12);
  const EewReport b = live("wolfx-jma-eew", "b", 2000, 1, 40.0, 145.0);
  const std::vector<const EewReport*> alone{&a};
  const std::vector<const EewReport*> two{&b, &a};
  EXPECT_EQ(tesk_ui::header_card_texts(a, 0, 1, alone).title, "能登半島沖 (JMA)  #12");
  EXPECT_TRUE(tesk_ui::header_card_texts(a, 0, 3, alone).title.starts_with("① "));
  EXPECT_TRUE(tesk_ui::header_card_texts(a, 2, 3, alone).title.starts_with("③ "));
  EXPECT_TRUE(tesk_ui::header_card_texts(a, 9, 12, alone).title.starts_with("⑩ "));
  EXPECT_TRUE(tesk_ui::header_card_texts(a, 10, 12, alone).title.starts_with("· "));
  EXPECT_TRUE(tesk_ui::header_card_texts(a, 0, 3, two).title.starts_with("2/2 "));
  EXPECT_TRUE(tesk_ui::header_card_texts(b, 0, 1, two).title.starts_with("1/2 "));
}

TEST(HeaderTexts, MarksTimesAndInvestigation) {
  tesk_ui::i18n::set_lang_from_config("en");
  EewReport r = live("wolfx-jma-eew", "a", 0, 0);
  r.is_final = true;
  r.origin_ms = 1'704'096'609'000;
  const std::vector<const EewReport*> alone{&r};
  auto t = tesk_ui::header_card_texts(r, 0, 1, alone);
  EXPECT_TRUE(t.title.ends_with("  #终")) << t.title;
  EXPECT_EQ(t.time, "2024-01-01 16:10:09");
  EXPECT_EQ(t.magnitude, "M6.5");
  r.is_final = false;
  r.serial = 10000;
  r.origin_ms = 0;
  r.magnitude = 0.0;
  r.is_assumption = true;
  t = tesk_ui::header_card_texts(r, 0, 1, alone);
  EXPECT_EQ(t.title, "能登半島沖 (JMA)");
  EXPECT_EQ(t.time, "----/--/-- --:--:--");
  EXPECT_EQ(t.magnitude, tesk_ui::i18n::t("调查中"));
  EXPECT_NE(t.magnitude, "调查中");
  // An assumed epicentre's magnitude is the feeds' placeholder 1.0.
  r.magnitude = 1.0;
  t = tesk_ui::header_card_texts(r, 0, 1, alone);
  EXPECT_EQ(t.magnitude, tesk_ui::i18n::t("调查中"));
  tesk_ui::i18n::set_lang_from_config("zh-CN");
}

TEST(HeaderTexts, HostilePlaceIsBoundedBeforeLayout) {
  EewReport r = live("wolfx-jma-eew", "a", 0);
  r.place = std::string(1'000'000, 'x') + "{}";
  const std::vector<const EewReport*> alone{&r};
  const auto t = tesk_ui::header_card_texts(r, 0, 1, alone);
  EXPECT_LT(t.title.size(), 600U);
}

TEST_F(Header, ClickOnACardWithPeersFocusesItsEventAndFlies) {
  tesk_ui::test::HeadlessUi ui;
  tesk_map::MapViewport map;
  map.textures = ui.sink;
  tesk_ui::IntensityIcons icons;
  const tesk_config::UiConfig ui_config;
  snap.eews = {live("wolfx-jma-eew", "north", 1000, 1, 43.0, 145.0), live("wolfx-jma-eew", "south", 2000, 1, 31.0, 130.0)};
  const ImRect area(ImVec2(0, 0), ImVec2(1400, 1000));
  std::size_t cards = 0;
  const auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(area.GetSize());
    ImGui::Begin("central", nullptr, ImGuiWindowFlags_NoDecoration);
    cards = tesk_ui::draw_event_header(ui.ctx, area, snap, nullptr, icons, "auto", map, kNow, ui_config).cards;
    ImGui::End();
  };
  const ImVec2 on_card(100, 150);  // the second card
  ui.frame(draw);
  ui.frame(draw);
  ASSERT_EQ(cards, 2U);
  EXPECT_EQ(ids(), (std::vector<std::string>{"north", "south"}));
  map.user_moved = true;
  ui.frame(draw, {on_card, false});
  ui.frame(draw, {on_card, true});
  ui.frame(draw, {on_card, false});
  ASSERT_TRUE(snap.focused.has_value());
  EXPECT_EQ(snap.focused->event_id, "south");
  EXPECT_EQ(snap.focus_kind, tesk_core::ListKind::Eew);
  EXPECT_FALSE(map.user_moved);
  EXPECT_TRUE(map.flight.has_value() || map.hold_until.has_value());
  EXPECT_EQ(ids(), (std::vector<std::string>{"north", "south"}));
}
