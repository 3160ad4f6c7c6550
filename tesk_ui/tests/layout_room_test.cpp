// How the panels over the map share its room: how many warning cards the
// header shows and which, and where the followed epicentre is framed.
#include "tesk_ui/event_header.hpp"
#include "tesk_ui/focus_frame.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <vector>

namespace {

TEST(HeaderRoom, AsManyCardsAsFitAndAtLeastOne) {
  struct Case {
    float floor_y;
    std::size_t live;
    std::size_t shown;
  };
  // Cards 88 tall, 6 apart, from y 12: n cards end at 12 + 94 n - 6.
  for (const Case c : {Case{1000.0F, 5, 5}, Case{12.0F + 94.0F * 3 - 6.0F, 5, 3}, Case{12.0F + 94.0F * 3 - 7.0F, 5, 2},
                       Case{50.0F, 5, 1}, Case{-100.0F, 3, 1}, Case{1e30F, 4, 4}, Case{1000.0F, 0, 0}}) {
    EXPECT_EQ(tesk_ui::header_cards_that_fit(12.0F, c.floor_y, 88.0F, c.live), c.shown)
        << c.floor_y << " with " << c.live;
  }
}

// Only some of the cards fit: the pinned card (the quake counted down at
// home) is always among them, the others share the rest of the room in
// pages, the last one moved up to stay whole.
TEST(HeaderRoom, PagesKeepThePinnedCardAndFillTheRest) {
  using Slots = std::vector<std::size_t>;
  struct Case {
    std::size_t live;
    std::size_t room;
    std::optional<std::size_t> pinned;
    std::vector<Slots> pages;
  };
  const Case cases[] = {
      {3, 2, 0, {{0, 1}, {0, 2}}},
      {3, 2, 2, {{0, 2}, {1, 2}}},
      {5, 2, 0, {{0, 1}, {0, 2}, {0, 3}, {0, 4}}},
      {5, 3, 4, {{0, 1, 4}, {2, 3, 4}}},
      {5, 3, 1, {{0, 1, 2}, {1, 3, 4}}},
      {5, 2, std::nullopt, {{0, 1}, {2, 3}, {3, 4}}},
      {5, 1, 3, {{3}}},
      {5, 1, std::nullopt, {{0}, {1}, {2}, {3}, {4}}},
      {3, 3, 1, {{0, 1, 2}}},
      {3, 9, std::nullopt, {{0, 1, 2}}},
      {3, 2, 7, {{0, 1}, {1, 2}}},  // a pin past the cards pins nothing
      {0, 2, std::nullopt, {{}}},
  };
  for (const Case& c : cases) {
    const std::size_t pages = tesk_ui::header_page_count(c.live, c.room, c.pinned);
    std::vector<Slots> got;
    for (std::size_t p = 0; p < pages; ++p) got.push_back(tesk_ui::header_page_slots(c.live, c.room, c.pinned, p));
    EXPECT_EQ(got, c.pages) << c.live << " cards, room " << c.room << ", pinned " << c.pinned.value_or(99);
  }
}

// The pages turn every 10 s with no focus moving (following switched off),
// the pinned card in every one; a card taking the focus brings its page at
// once, and so does a new layout; a clock set back does not stop the turns.
TEST(HeaderRoom, ThePagerTurnsOnItsOwnAndShowsANewFocusAtOnce) {
  tesk_ui::HeaderPager pager;
  constexpr std::int64_t t0 = 1'760'000'000'000;
  using Slots = std::vector<std::size_t>;
  // Three quakes, room for two, the first counted down at home; the focus
  // rests on the third.
  std::set<std::size_t> seen;
  for (std::int64_t t = t0; t < t0 + 40'000; t += 100) {
    const Slots shown = pager.choose(3, 2, 0, 2, "gq|g1", t);
    ASSERT_EQ(shown.size(), 2U) << t - t0;
    EXPECT_EQ(shown.front(), 0U) << t - t0;
    seen.insert(shown.back());
    // Each page stands its 10 s.
    EXPECT_EQ(shown.back(), (t - t0) / 10'000 % 2 == 0 ? 2U : 1U) << t - t0;
  }
  EXPECT_EQ(seen, (std::set<std::size_t>{1, 2}));

  std::int64_t t = t0 + 40'000;
  EXPECT_EQ(pager.choose(3, 2, 0, 2, "gq|g1", t), (Slots{0, 2}));
  EXPECT_EQ(pager.choose(3, 2, 0, 1, "cea|c1", t + 100), (Slots{0, 1}));
  EXPECT_EQ(pager.choose(3, 2, 0, 1, "cea|c1", t + 9'000), (Slots{0, 1}));
  EXPECT_EQ(pager.choose(3, 2, 0, 1, "cea|c1", t + 10'100), (Slots{0, 2}));
  // Focus on the pinned card: the pages go on.
  EXPECT_EQ(pager.choose(3, 2, 0, 0, "jma|j1", t + 10'200), (Slots{0, 2}));
  EXPECT_EQ(pager.choose(3, 2, 0, 0, "jma|j1", t + 20'100), (Slots{0, 1}));
  // A card shown taking the focus just before a turn stays its full period.
  EXPECT_EQ(pager.choose(3, 2, 0, 1, "cea|c1", t + 30'000), (Slots{0, 1}));
  EXPECT_EQ(pager.choose(3, 2, 0, 1, "cea|c1", t + 30'100), (Slots{0, 1}));
  EXPECT_EQ(pager.choose(3, 2, 0, 1, "cea|c1", t + 40'000), (Slots{0, 2}));

  // A fourth quake: the focused card (now slot 2) shows.
  EXPECT_EQ(pager.choose(4, 2, 0, 2, "gq|g2", t + 40'100), (Slots{0, 2}));
  EXPECT_EQ(pager.choose(4, 2, std::nullopt, 3, "gq|g2", t + 40'200), (Slots{2, 3}));

  // The wall clock set back an hour: the next turn is still 10 s away.
  t -= 3'600'000;
  EXPECT_EQ(pager.choose(4, 2, std::nullopt, 3, "gq|g2", t), (Slots{2, 3}));
  EXPECT_EQ(pager.choose(4, 2, std::nullopt, 3, "gq|g2", t + 10'000), (Slots{0, 1}));
}

// The smallest window's map (460 × 480) under a warning card, a tsunami card
// and the countdown: the epicentre and its label go into the free part left
// of the countdown and below the cards, with room around them.
TEST(FocusFrame, TheEpicentreGoesWhereThePanelsLeaveTheMapFree) {
  const ImRect map(ImVec2(0, 0), ImVec2(460, 480));
  const std::vector<ImRect> panels = {
      ImRect(ImVec2(12, 12), ImVec2(372, 330)),    // warning and tsunami cards
      ImRect(ImVec2(176, 354), ImVec2(456, 476)),  // clocks and countdown
  };
  const ImRect footprint(ImVec2(-16, -36), ImVec2(130, 16));  // cross and label
  const auto frame = tesk_ui::focus_frame_for(map, panels, footprint);
  const ImVec2 spot(map.GetCenter().x + frame.offset.x, map.GetCenter().y + frame.offset.y);
  const ImRect marks(ImVec2(spot.x + footprint.Min.x, spot.y + footprint.Min.y),
                     ImVec2(spot.x + footprint.Max.x, spot.y + footprint.Max.y));
  EXPECT_TRUE(map.Contains(marks)) << spot.x << "," << spot.y;
  for (const ImRect& p : panels) EXPECT_FALSE(p.Overlaps(marks)) << spot.x << "," << spot.y;
  EXPECT_GT(frame.side, 0.0F);
  EXPECT_LE(frame.side, 480.0F - 330.0F);

  // Where the map's centre is clear, nothing moves.
  const std::vector<ImRect> corner = {ImRect(ImVec2(12, 12), ImVec2(120, 100))};
  const auto still = tesk_ui::focus_frame_for(map, corner, footprint);
  EXPECT_EQ(still, tesk_map::MapViewport::FocusFrame{});
}

TEST(FocusFrame, TheLargestFreePartPrefersTheLongestShorterSide) {
  const ImRect map(ImVec2(0, 0), ImVec2(1000, 720));
  // A tall column at the left and a short strip at the bottom right.
  const std::vector<ImRect> panels = {ImRect(ImVec2(12, 12), ImVec2(376, 600)),
                                      ImRect(ImVec2(716, 594), ImVec2(996, 716))};
  const ImRect part = tesk_ui::largest_free_part(map, panels, ImRect(ImVec2(-16, -16), ImVec2(16, 16)));
  EXPECT_EQ(part.Min.x, 376.0F);
  EXPECT_EQ(part.Max.x, 1000.0F);
  EXPECT_EQ(part.Min.y, 0.0F);
  EXPECT_EQ(part.Max.y, 594.0F);
  // Nothing over the map: all of it.
  const ImRect whole = tesk_ui::largest_free_part(map, {}, ImRect(ImVec2(-16, -16), ImVec2(16, 16)));
  EXPECT_EQ(whole.Min.x, 0.0F);
  EXPECT_EQ(whole.Max.y, 720.0F);
}

}  // namespace
