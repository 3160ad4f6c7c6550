/*
 * Tests the header cards of live earthquake warnings: which reports get a card, in what order, how
 * titles and numbers read, and what a click or a counted home quake selects. Tests fill snap.eews
 * directly and read the cards with header_live_eews at a fixed time. Card order can differ from
 * store order, so reports are matched between the two by event id or event_ref, not by index.
 */
#include "tesk_ui/event_header.hpp"

#include "support/headless_ui.hpp"
#include "tesk_map/overlay.hpp"
#include "tesk_map/projection.hpp"
#include "tesk_ui/i18n.hpp"
#include "store_writers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <functional>
#include <string>
#include <vector>

namespace {

using tesk_core::EewReport;

// Fixed, so the ages given to live() are exact and do not depend on the real clock.
constexpr std::int64_t kNow = 1'760'000'000'000;

// Builds a report whose origin lies ago_ms before kNow, so a larger value is an older quake.
// Place, magnitude and depth start out the same for every report, and so does the position unless
// lat and lon are passed to set quakes apart.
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
  // As the store holds it: the reference of its quake, one per feed and id.
  r.event_ref = std::hash<std::string>{}(r.source + "|" + r.event_id) | 1U;
  return r;
}

// Holds a manual clock at kNow and an empty snapshot. clock has to be declared before snap, which
// is built from it.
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

// Lower ranks come first in the header; usgs and an empty source share 20, the last rank checked
// here.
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
  // The six ranks differ (0, 1, 3, 4, 7, 20), so age has no say: k1 is the oldest and still
  // fourth, g-newer the newest and fifth.
  EXPECT_EQ(ids(), (std::vector<std::string>{"j1", "c1", "w1", "k1", "g-newer", "u1"}));
}

TEST_F(Header, EqualRankGroupsPutTheNewerOriginFirst) {
  snap.eews = {live("usgs", "u-new", 1000), live("emsc", "e-old", 5000, 1, 10.0, 20.0)};
  EXPECT_EQ(ids(), (std::vector<std::string>{"u-new", "e-old"}));
}

// Every live quake has its card, whatever is focused: an earlier quake's
// report never takes a later one's card.
TEST_F(Header, EveryLiveEventOfAGroupHasACardNewestFirst) {
  // "old" carries the higher serial, 3 against 1, and still comes second, as the origin time
  // decides within a group.
  snap.eews = {live("wolfx-jma-eew", "new", 1000, 1, 30.0, 130.0), live("wolfx-jma-eew", "old", 9000, 3)};
  EXPECT_EQ(ids(), (std::vector<std::string>{"new", "old"}));
  // Focusing the older quake must neither move it to the front nor drop the other card.
  tesk_core::FocusWriter::set(snap, snap.eews[1]);
  EXPECT_EQ(ids(), (std::vector<std::string>{"new", "old"}));
  const auto peers = tesk_ui::header_slot_peers(snap, nullptr, "wolfx-jma-eew", kNow, clock);
  ASSERT_EQ(peers.size(), 2U);
  EXPECT_EQ(peers[0]->event_id, "new");
}

TEST_F(Header, EqualOriginsOfOneGroupEachHaveACard) {
  // Two events of one group, same origin, far apart: two cards.
  snap.eews = {live("wolfx-jma-eew", "a", 2000, 5, 30.0, 130.0), live("wolfx-jma-eew", "b", 2000, 5, 40.0, 145.0)};
  // "a" is first both in the store and by id, so this does not show which of the two breaks the
  // tie.
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(Header, NothingLiveNoCards) {
  // Two ways to lose a card: an origin 700 s back, and a cancel flag on a report only 1 s old.
  snap.eews = {live("wolfx-jma-eew", "stale", 700'000)};
  EewReport cancelled = live("cea", "x", 1000);
  cancelled.is_cancel = true;
  snap.eews.push_back(cancelled);
  EXPECT_TRUE(ids().empty());
}

TEST(HeaderTexts, PrefixesNumberTheSlots) {
  // The second argument is the zero-based slot, the third the number of cards. A single card has
  // no prefix; with more, slot 0 gets ①, slot 9 gets ⑩ and slot 10 only a dot.
  const EewReport a = live("wolfx-jma-eew", "a", 1000, 12);
  EXPECT_EQ(tesk_ui::header_card_texts(a, 0, 1).title, "能登半島沖 (JMA)  #12");
  EXPECT_TRUE(tesk_ui::header_card_texts(a, 0, 3).title.starts_with("① "));
  EXPECT_TRUE(tesk_ui::header_card_texts(a, 2, 3).title.starts_with("③ "));
  EXPECT_TRUE(tesk_ui::header_card_texts(a, 9, 12).title.starts_with("⑩ "));
  EXPECT_TRUE(tesk_ui::header_card_texts(a, 10, 12).title.starts_with("· "));
}

// Two live quakes of one agency beside other agencies' cards: one
// numbering down the column, no count of the agency's own.
TEST_F(Header, OneNumberingAcrossTheHeader) {
  snap.eews = {live("wolfx-jma-eew", "north", 1000, 1, 43.0, 145.0), live("wolfx-jma-eew", "south", 3000, 1, 31.0, 130.0),
               live("wolfx-cwa-eew", "114001", 2000, 1, 23.8, 121.6), live("gq", "g1", 500, 1, 10.0, 20.0)};
  // Numbers follow the slot across agencies: the CWA quake is newer than the southern JMA one, 2 s
  // against 3 s, but its rank puts it third.
  const auto cards = tesk_ui::header_live_eews(snap, nullptr, kNow, clock);
  ASSERT_EQ(cards.size(), 4U);
  std::vector<std::string> titles;
  for (std::size_t k = 0; k < cards.size(); ++k) {
    titles.push_back(tesk_ui::header_card_texts(*cards[k], k, cards.size()).title);
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"① 能登半島沖 (JMA)  #1", "② 能登半島沖 (JMA)  #1",
                                              "③ 能登半島沖 (CWA)  #1", "④ 能登半島沖 (GQ)  #1"}));
}

TEST(HeaderTexts, MarksTimesAndInvestigation) {
  // The language is global state, so the last line of the test sets it back for the others.
  tesk_ui::i18n::set_lang_from_config("en");
  EewReport r = live("wolfx-jma-eew", "a", 0, 0);
  r.is_final = true;
  r.origin_ms = 1'704'096'609'000;
  auto t = tesk_ui::header_card_texts(r, 0, 1);
  EXPECT_TRUE(t.title.ends_with("  #终")) << t.title;
  EXPECT_EQ(t.time, "2024-01-01 16:10:09");
  EXPECT_EQ(t.magnitude, "M6.5");
  r.is_final = false;
  // A serial of 10000 is left out of the title, and an origin of 0 shows the dash pattern.
  r.serial = 10000;
  r.origin_ms = 0;
  r.magnitude = 0.0;
  r.is_assumption = true;
  t = tesk_ui::header_card_texts(r, 0, 1);
  EXPECT_EQ(t.title, "能登半島沖 (JMA)");
  EXPECT_EQ(t.time, "----/--/-- --:--:--");
  EXPECT_EQ(t.magnitude, tesk_ui::i18n::t("调查中"));
  // Proves that a translation exists; the check above would also hold if t() gave the key back.
  EXPECT_NE(t.magnitude, "调查中");
  // An assumed epicentre's magnitude is the feeds' placeholder 1.0.
  r.magnitude = 1.0;
  t = tesk_ui::header_card_texts(r, 0, 1);
  EXPECT_EQ(t.magnitude, tesk_ui::i18n::t("调查中"));
  tesk_ui::i18n::set_lang_from_config("zh-CN");
}

TEST(HeaderTexts, HostilePlaceIsBoundedBeforeLayout) {
  EewReport r = live("wolfx-jma-eew", "a", 0);
  r.place = std::string(1'000'000, 'x') + "{}";
  const auto t = tesk_ui::header_card_texts(r, 0, 1);
  EXPECT_LT(t.title.size(), 600U);
}

// A card and the crosses of its quake carry one number, whatever order the
// store lists the warnings in: JMA, CENC and GlobalQuake off Fukushima with
// a later JMA quake off Ishigaki (two JMA cards), CENC's solution the newest
// of all; one quake from two agencies; one quake alone. On the map, flat and
// on the globe, the crosses of one quake share a label naming their cards.
TEST_F(Header, EachCrossCarriesTheNumberOfItsQuakesCard) {
  // The three solutions off Fukushima lie within 0.06 degrees of each other in latitude and
  // longitude, while Ishigaki is 13 degrees further south, so two separate labels are expected.
  const EewReport jma = live("wolfx-jma-eew", "20261214100000", 20'000, 3, 37.50, 141.50);
  const EewReport cenc = live("wolfx-cea", "c1", 5'000, 1, 37.52, 141.53);
  const EewReport gq = live("gq", "8f0c6a4e", 18'000, 2, 37.48, 141.47);
  const EewReport ishigaki = live("wolfx-jma-eew", "20261214100005", 10'000, 1, 24.30, 124.20);
  struct Case {
    const char* name;
    std::vector<EewReport> eews;
    std::vector<std::string> card_ids;  // in card order: ①, ②, ...
    std::vector<std::string> labels;    // sorted
  };
  // Ishigaki leads as the newer of the two JMA quakes, 10 s against 20 s. CENC is the newest of
  // all at 5 s but ranks behind JMA.
  const std::vector<std::string> four_cards = {ishigaki.event_id, jma.event_id, cenc.event_id, gq.event_id};
  const Case cases[] = {
      {"newest first", {cenc, ishigaki, gq, jma}, four_cards, {"1", "2·3·4"}},
      {"oldest first", {jma, gq, ishigaki, cenc}, four_cards, {"1", "2·3·4"}},
      {"agencies mixed", {gq, jma, cenc, ishigaki}, four_cards, {"1", "2·3·4"}},
      {"one quake, two agencies", {gq, jma}, {jma.event_id, gq.event_id}, {"1·2"}},
      {"one quake", {cenc}, {cenc.event_id}, {}},
  };
  tesk_ui::test::HeadlessUi ui;
  const ImRect rect(ImVec2(0, 0), ImVec2(1280, 720));
  for (const Case& c : cases) {
    snap.eews = c.eews;
    const auto cards = tesk_ui::header_live_eews(snap, nullptr, kNow, clock);
    std::vector<std::string> card_ids;
    for (const EewReport* r : cards) card_ids.push_back(r->event_id);
    // Stops the test on a mismatch, since the loop below uses a find result as an index into
    // cards; an id without a card would point past the end.
    ASSERT_EQ(card_ids, c.card_ids) << c.name;
    // Parallel to snap.eews, not to cards: entry i is the one-based card number of report i, or 0
    // for none.
    const std::vector<std::size_t> numbers = tesk_ui::header_card_numbers(snap.eews, cards);
    ASSERT_EQ(numbers.size(), snap.eews.size()) << c.name;
    for (std::size_t i = 0; i < snap.eews.size(); ++i) {
      const auto k = std::ranges::find(card_ids, snap.eews[i].event_id) - card_ids.begin();
      const std::string title = tesk_ui::header_card_texts(*cards[k], k, cards.size()).title;
      const char* const circled[] = {"① ", "② ", "③ ", "④ "};
      if (cards.size() >= 2) {
        EXPECT_EQ(numbers[i], static_cast<std::size_t>(k) + 1) << c.name << " " << snap.eews[i].event_id;
        EXPECT_TRUE(title.starts_with(circled[numbers[i] - 1])) << c.name << ": " << title;
      } else {
        EXPECT_EQ(numbers[i], 0U) << c.name;
        EXPECT_EQ(title.find("①"), std::string::npos) << c.name;
      }
    }
    for (const auto projection : {tesk_map::projection::ProjectionMode::Flat,
                                  tesk_map::projection::ProjectionMode::Globe}) {
      // Longitude, then latitude: a centre about midway between the two places.
      const auto view = tesk_map::projection::ViewCtx::make(projection, rect, 133.0, 31.0, 4.0);
      std::vector<std::string> labels;
      ui.frame([&] {
        for (const auto& l : tesk_map::overlay::eew_number_labels(view, snap.eews, numbers)) labels.push_back(l.text);
      });
      std::ranges::sort(labels);
      EXPECT_EQ(labels, c.labels) << c.name << (projection == tesk_map::projection::ProjectionMode::Globe ? " globe" : " flat");
    }
  }

  // Past the tenth card no number, on the card ("·") or beside its cross.
  snap.eews.clear();
  // Steps of 10 degrees, from latitude -50 and longitude 0 to 50 and 100, keep the eleven quakes
  // apart.
  for (int i = 0; i < 11; ++i) {
    snap.eews.push_back(live("agency" + std::to_string(i), "q" + std::to_string(i), 1000 + i, 1, 10.0 * i - 50.0, 10.0 * i));
  }
  const auto cards = tesk_ui::header_live_eews(snap, nullptr, kNow, clock);
  ASSERT_EQ(cards.size(), 11U);
  const std::vector<std::size_t> numbers = tesk_ui::header_card_numbers(snap.eews, cards);
  EXPECT_EQ(std::ranges::count(numbers, 0U), 1);
  // Goes back from card order to store order, since numbers follows snap.eews.
  const auto last = std::ranges::find(snap.eews, cards[10]->event_id, &EewReport::event_id) - snap.eews.begin();
  EXPECT_EQ(numbers[static_cast<std::size_t>(last)], 0U);
  EXPECT_TRUE(tesk_ui::header_card_texts(*cards[10], 10, 11).title.starts_with("· "));
}

TEST_F(Header, ClickOnACardWithPeersFocusesItsEventAndFlies) {
  tesk_ui::test::HeadlessUi ui;
  tesk_map::MapViewport map;
  map.textures = ui.sink;
  tesk_ui::IntensityIcons icons;
  const tesk_config::UiConfig ui_config;
  tesk_ui::HeaderPager pager;
  snap.eews = {live("wolfx-jma-eew", "north", 1000, 1, 43.0, 145.0), live("wolfx-jma-eew", "south", 2000, 1, 31.0, 130.0)};
  const ImRect area(ImVec2(0, 0), ImVec2(1400, 1000));
  std::size_t cards = 0;
  const auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(area.GetSize());
    ImGui::Begin("central", nullptr, ImGuiWindowFlags_NoDecoration);
    cards = tesk_ui::draw_event_header(ui.ctx, area, snap, nullptr, icons, "auto", map, kNow, ui_config, pager).cards;
    ImGui::End();
  };
  const ImVec2 on_card(100, 150);  // the second card
  // Two frames without input come first, so the window exists and is laid out before the mouse
  // reaches it.
  ui.frame(draw);
  ui.frame(draw);
  ASSERT_EQ(cards, 2U);
  EXPECT_EQ(ids(), (std::vector<std::string>{"north", "south"}));
  // Set so that the check below can show the click clearing it.
  map.user_moved = true;
  // Hover, press and release take a frame each, since ImGui sees a click as a change of the button
  // between frames.
  ui.frame(draw, {on_card, false});
  ui.frame(draw, {on_card, true});
  ui.frame(draw, {on_card, false});
  ASSERT_TRUE(snap.focused().has_value());
  EXPECT_EQ(snap.focused()->event_id, "south");
  EXPECT_EQ(snap.focus_kind(), tesk_core::ListKind::Eew);
  EXPECT_FALSE(map.user_moved);
  EXPECT_TRUE(map.flight.has_value() || map.hold_until.has_value());
  EXPECT_EQ(ids(), (std::vector<std::string>{"north", "south"}));
}

// JMA, CENC and GlobalQuake off Fukushima (GlobalQuake's origin a fraction
// of a second later), a Sichuan quake and an earlier JMA quake nearby: the
// card pinned for the quake counted at home is the card of the solution
// counted, else the first card of that quake.
TEST_F(Header, TheCountedSolutionsCardIsTheHomeCard) {
  const auto stored = [](EewReport r, tesk_core::EventRef ref) {
    r.event_ref = ref;
    return r;
  };
  const EewReport jma = stored(live("wolfx-jma-eew", "20261214100000", 20'000, 3, 37.7, 141.6), 1);
  // Only 0.1 degrees from jma, yet with a reference of its own, so nearness alone must not make it
  // the same quake.
  const EewReport earlier = stored(live("wolfx-jma-eew", "20261214095900", 80'000, 9, 37.6, 141.5), 2);
  const EewReport cenc = stored(live("wolfx-cea", "c1", 19'000, 1, 37.8, 141.7), 3);
  const EewReport gq = stored(live("gq", "8f0c6a4e-1b2d-4c3e-9f10-2a3b4c5d6e7f", 19'700, 2, 37.5, 141.9), 4);
  const EewReport sichuan = stored(live("wolfx-sc-eew", "20261214100018.0001_1", 2'000, 1, 30.3, 102.9), 5);
  EewReport cenc_cancelled = cenc;
  cenc_cancelled.is_cancel = true;
  struct Case {
    const char* name;
    std::vector<EewReport> eews;
    std::vector<const EewReport*> quake;  // the first is the solution counted; none, nothing counted
    std::optional<std::string> home;
  };
  // In the first case cenc is home although JMA's card stands before it: the counted solution wins
  // over card order. In the third it has no card, and jma is home although gq comes before it in
  // the quake's list: the fallback follows card order.
  const Case cases[] = {
      {"CENC's solution counted", {jma, cenc, gq, sichuan, earlier}, {&cenc, &jma, &gq}, cenc.event_id},
      {"JMA's solution counted", {jma, cenc, gq, sichuan, earlier}, {&jma, &cenc, &gq}, jma.event_id},
      {"the counted solution without a card", {jma, cenc_cancelled, gq, sichuan}, {&cenc, &gq, &jma}, jma.event_id},
      {"Sichuan counted", {jma, cenc, gq, sichuan}, {&sichuan}, sichuan.event_id},
      {"the earlier JMA quake counted", {jma, cenc, gq, earlier}, {&earlier}, earlier.event_id},
      {"nothing counted", {jma, cenc, gq}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    snap.eews = c.eews;
    // snap is shared by the cases, so the count of the previous one has to go, or the last case
    // would still find a quake.
    tesk_core::HomeCountWriter::home_quake(snap).reset();
    if (!c.quake.empty()) {
      tesk_core::CountedQuake q;
      q.solution = *c.quake.front();
      for (const EewReport* r : c.quake) q.events.push_back(r->event_ref);
      tesk_core::HomeCountWriter::home_quake(snap) = q;
    }
    const auto cards = tesk_ui::header_live_eews(snap, nullptr, kNow, clock);
    const auto home = tesk_ui::header_home_slot(cards, snap);
    // Fatal on a mismatch, so *c.home is read only when it holds a value.
    ASSERT_EQ(home.has_value(), c.home.has_value());
    if (home) {
      EXPECT_EQ(cards[*home]->event_id, *c.home);
    }
  }
}
