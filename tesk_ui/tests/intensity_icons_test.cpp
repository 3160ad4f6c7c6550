#include "tesk_ui/intensity_icons.hpp"

#include "support/headless_ui.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

using tesk_core::IntensityKind;
using tesk_ui::IntensityIcons;

namespace {

bool uses_texture(const ImDrawData* d, ImTextureID id) {
  for (int i = 0; i < d->CmdListsCount; ++i) {
    for (const ImDrawCmd& cmd : d->CmdLists[i]->CmdBuffer) {
      if (cmd.TextureId == id && cmd.ElemCount > 0) return true;
    }
  }
  return false;
}

}  // namespace

TEST(IntensityIcons, LoadsBothSetsOnceFromTheMapsDocuments) {
  auto sink = std::make_shared<tesk_ui::test::RecordingSink>();
  IntensityIcons icons;
  icons.ensure(sink);
  EXPECT_EQ(icons.shindo.size(), 10U);
  EXPECT_EQ(icons.csis.size(), 12U);
  std::set<std::string> names;
  for (const auto& c : sink->created) {
    names.insert(c.name);
    EXPECT_EQ(std::max(c.width, c.height), 128) << c.name;
  }
  EXPECT_TRUE(names.contains("quorvel/shindo/0"));
  EXPECT_TRUE(names.contains("quorvel/shindo/9"));
  EXPECT_TRUE(names.contains("quorvel/csis/12"));
  EXPECT_FALSE(names.contains("quorvel/csis/0"));
  icons.ensure(sink);
  EXPECT_EQ(sink->created.size(), 22U);
}

TEST(IntensityIcons, AFailedLoadIsNotRetried) {
  auto sink = std::make_shared<tesk_ui::test::RecordingSink>();
  sink->fail_all = true;
  IntensityIcons icons;
  icons.ensure(sink);
  EXPECT_TRUE(icons.shindo.empty());
  sink->fail_all = false;
  icons.ensure(sink);
  EXPECT_TRUE(icons.shindo.empty());
  EXPECT_TRUE(sink->created.empty());
}

TEST(IntensityIcons, LevelsOutsideTheScalesFallBackToItsEnds) {
  auto sink = std::make_shared<tesk_ui::test::RecordingSink>();
  IntensityIcons icons;
  icons.ensure(sink);
  EXPECT_EQ(icons.get_ex(IntensityKind::Jma, 12), icons.shindo.at(9).id());
  EXPECT_EQ(icons.get_ex(IntensityKind::Jma, 0), icons.shindo.at(0).id());
  EXPECT_EQ(icons.get_ex(IntensityKind::Cn, 0), icons.csis.at(1).id());
  EXPECT_EQ(icons.get_ex(IntensityKind::Cn, 255), icons.csis.at(12).id());
  // An unparsable document is skipped, the others of the set stay.
  std::map<std::uint8_t, tesk_map::marker_icons::Texture> set;
  const tesk_ui::intensity_icons::BadgeEntry entries[] = {{1, "<svg"}, {2, tesk_map::marker_icons::csis_badge_svg(2)}};
  tesk_ui::intensity_icons::load_set(sink, "quorvel/test", entries, set);
  EXPECT_EQ(set.size(), 1U);
  EXPECT_TRUE(set.contains(2));
}

TEST(IntensityBadge, FallbackTextSizeCountsCharactersNotBytes) {
  EXPECT_FLOAT_EQ(tesk_ui::intensity_icons::fallback_text_px("5弱", 72.0F), 0.45F * 72.0F);  // 4 bytes, 2 characters
  EXPECT_FLOAT_EQ(tesk_ui::intensity_icons::fallback_text_px("Ⅻ", 34.0F), 0.45F * 34.0F);
  EXPECT_FLOAT_EQ(tesk_ui::intensity_icons::fallback_text_px("-3.5", 34.0F), 0.28F * 34.0F);
  EXPECT_FLOAT_EQ(tesk_ui::intensity_icons::fallback_text_px("调查中", 72.0F), 0.28F * 72.0F);
}

TEST(IntensityBadge, PreferredScalePicksTheTextureOrTheColouredSquare) {
  tesk_ui::test::HeadlessUi ui;
  IntensityIcons icons;
  icons.ensure(ui.sink);
  const auto badge = [&](IntensityKind kind, std::uint8_t level, const char* text, const char* pref) {
    return ui.frame([&] {
      ImGui::Begin("w");
      tesk_ui::paint_intensity(ui.ctx, icons, kind, level, text, 72.0F, pref);
      ImGui::End();
    });
  };
  badge(IntensityKind::Jma, 0, "0", "auto");  // a new window is hidden in its first frame
  // With cn preferred, a JMA report keeps its JMA badge.
  EXPECT_TRUE(uses_texture(badge(IntensityKind::Jma, 5, "5弱", "cn"), icons.shindo.at(5).id()));
  // With jma preferred, a Chinese Ⅴ shows a JMA badge.
  const ImDrawData* d = badge(IntensityKind::Cn, 5, "Ⅴ", "jma");
  bool any_jma = false;
  for (const auto& [level, tex] : icons.shindo) any_jma = any_jma || uses_texture(d, tex.id());
  EXPECT_TRUE(any_jma);
  // Without pictures: no badge texture at all, the square and text only.
  IntensityIcons empty;
  empty.loaded = true;
  const ImDrawData* plain = ui.frame([&] {
    ImGui::Begin("w");
    tesk_ui::paint_intensity(ui.ctx, empty, IntensityKind::Jma, 5, "5弱", 72.0F, "auto");
    ImGui::End();
  });
  for (const auto& [level, tex] : icons.shindo) EXPECT_FALSE(uses_texture(plain, tex.id()));
  EXPECT_GT(tesk_ui::test::vertex_count(plain), 0);
}

TEST(IntensityBadge, NoIntensityShowsANeutralBadgeOnEveryScale) {
  // What the decoders keep as the intensity text, at level 0, when a feed
  // wrote one of its words for "unknown" (or nothing at all).
  // Any other text a level function does not read is kept the same way.
  const char* const unknown[] = {"",   " ",   "—",  " - ", "?",    "null",   "N/A",
                                 "n/a", "无", "不明", "なし", "調査中", " 调查中 ",
                                 "//", "unknown", "不明です"};
  for (const IntensityKind kind : {IntensityKind::Cn, IntensityKind::Jma}) {
    for (const char* w : unknown) {
      EXPECT_TRUE(tesk_ui::intensity_icons::has_no_intensity(kind, 0, w)) << '"' << w << '"';
      // A level always comes from a reading: it is shown whatever the text.
      EXPECT_FALSE(tesk_ui::intensity_icons::has_no_intensity(kind, 1, w)) << '"' << w << '"';
    }
  }
  // Level 0 with a reading of the report's own scale keeps its badge; the
  // same text on the other scale is no reading.
  struct Case {
    IntensityKind kind;
    const char* text;
    bool neutral;
  };
  const Case level0[] = {
      {IntensityKind::Jma, "0", false},  {IntensityKind::Jma, "０", false}, {IntensityKind::Cn, "Ⅰ", false},
      {IntensityKind::Cn, "0.4", false}, {IntensityKind::Cn, "0", false},  {IntensityKind::Jma, "Ⅰ", true},
      {IntensityKind::Jma, "0.4", true},
  };
  for (const Case& c : level0) {
    EXPECT_EQ(tesk_ui::intensity_icons::has_no_intensity(c.kind, 0, c.text), c.neutral) << c.text;
  }

  tesk_ui::test::HeadlessUi ui;
  IntensityIcons icons;
  icons.ensure(ui.sink);
  const auto badge = [&](IntensityKind kind, const char* text, const char* pref) {
    return ui.frame([&] {
      ImGui::Begin("w");
      tesk_ui::paint_intensity(ui.ctx, icons, kind, 0, text, 34.0F, pref);
      ImGui::End();
    });
  };
  badge(IntensityKind::Cn, "—", "auto");  // a new window is hidden in its first frame
  for (const IntensityKind kind : {IntensityKind::Cn, IntensityKind::Jma}) {
    for (const char* pref : {"auto", "cn", "jma"}) {
      for (const char* w : unknown) {
        const ImDrawData* d = badge(kind, w, pref);
        const std::string what = fmt::format("{} \"{}\" {}", kind == IntensityKind::Jma ? "jma" : "cn", w, pref);
        for (const auto& [level, tex] : icons.csis) EXPECT_FALSE(uses_texture(d, tex.id())) << what << " Ⅰ.." << int(level);
        for (const auto& [level, tex] : icons.shindo) EXPECT_FALSE(uses_texture(d, tex.id())) << what << " " << int(level);
        EXPECT_GT(tesk_ui::test::vertex_count(d), 0) << what;
      }
    }
  }
  // A JMA intensity 0 keeps its badge.
  EXPECT_TRUE(uses_texture(badge(IntensityKind::Jma, "0", "auto"), icons.shindo.at(0).id()));
}
