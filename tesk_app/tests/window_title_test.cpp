/*
 * Pins the whole title that window_title_for_lang gives for each language tag, including tags it
 * must normalise first.
 */
#include "tesk_app/window_title.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(WindowTitle, LocalNameFollowsTheNormalisedLanguage) {
  struct Case {
    std::string language;
    std::string title;
  };
  const std::vector<Case> cases = {
      {"zh-CN", "Quorvel · devov  [Beta] v1.5.1"},
      {"zh-TW", "Quorvel · vezov  [Beta] v1.5.1"},
      {"zh_Hant", "Quorvel · vezov  [Beta] v1.5.1"},
      {"ja", "Quorvel · ziziva  [Beta] v1.5.1"},
      {" japanese\u3000", "Quorvel · ziziva  [Beta] v1.5.1"},
      {"en-GB", "Quorvel · Vozuv Iziduzu  [Beta] v1.5.1"},
      // Unknown spellings and wrong case fall back to Simplified Chinese.
      {"JA", "Quorvel · devov  [Beta] v1.5.1"},
      {"fr", "Quorvel · devov  [Beta] v1.5.1"},
      {"", "Quorvel · devov  [Beta] v1.5.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(quorvel::window_title_for_lang(c.language), c.title) << c.language;
}
