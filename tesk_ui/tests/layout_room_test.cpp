// How the panels over the map share its room: how many warning cards the
// header shows and which, and where the followed epicentre is framed.
#include "tesk_ui/event_header.hpp"
#include "tesk_ui/focus_frame.hpp"

#include <gtest/gtest.h>

#include <optional>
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

// Only some of the cards fit: the run shown holds the focused card, so the
// rotation of the focus through the warnings brings every card in turn.
TEST(HeaderRoom, TheRunShownHoldsTheFocusedCard) {
  struct Case {
    std::optional<std::size_t> focused;
    std::size_t shown;
    std::size_t live;
    std::size_t first;
  };
  for (const Case c : {Case{std::nullopt, 2, 5, 0}, Case{0, 2, 5, 0}, Case{1, 2, 5, 0}, Case{2, 2, 5, 2},
                       Case{3, 2, 5, 2}, Case{4, 2, 5, 3}, Case{4, 3, 5, 2}, Case{2, 5, 5, 0}, Case{9, 2, 5, 0},
                       Case{3, 1, 5, 3}}) {
    const std::size_t first = tesk_ui::header_first_shown(c.focused, c.shown, c.live);
    EXPECT_EQ(first, c.first) << c.focused.value_or(99) << ", " << c.shown << " of " << c.live;
    if (c.focused && *c.focused < c.live) {
      EXPECT_LE(first, *c.focused);
      EXPECT_LT(*c.focused, first + c.shown);
    }
  }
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
