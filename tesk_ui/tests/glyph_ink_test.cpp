// Every character the window draws puts ink on the screen: a glyph that is
// in a font but empty (an outline with no contours) passes every "is it in
// the atlas" check and still shows nothing, which for an intensity chip
// means a coloured square with no level in it.
#include "tesk_ui/fonts.hpp"

#include "support/t_calls.hpp"
#include "tesk_core/intensity.hpp"
#include "tesk_ui/i18n_table.hpp"
#include "tesk_ui/window_texts.hpp"
#include "tesk_util/text.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace tesk_ui::fonts {
namespace {

// Characters that are meant to draw nothing: Unicode White_Space and the
// format characters (joiners, direction marks, the byte-order mark).
bool draws_nothing(char32_t cp) {
  if (cp < 0x20 || tesk_util::text::is_unicode_white_space(cp)) return true;
  return cp == 0x00AD || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB);
}

// Each character the program can draw, with one text it comes from.
std::map<char32_t, std::string> drawn_characters() {
  std::vector<std::string> texts;
  // The translation table, keys and translations.
  for (const i18n::table::Entry& e : i18n::table::TABLE.entries()) {
    texts.emplace_back(e.key);
    texts.emplace_back(e.text);
  }
  // The window's fixed texts and symbols.
  for (const std::string_view t : main_window_texts()) texts.emplace_back(t);
  // Every intensity text of every scale, as the program writes it.
  for (unsigned level = 0; level <= 13; ++level) {
    const auto l = static_cast<std::uint8_t>(level);
    texts.emplace_back(tesk_core::intensity::cn_intensity_text(l));
    texts.emplace_back(tesk_core::intensity::jma_level_text(l));
  }
  for (int tenth = -40; tenth <= 80; ++tenth) {
    texts.push_back(tesk_core::intensity::instrumental_display_text(tenth / 10.0));
    texts.push_back(tesk_core::intensity::instrumental_half_step_text(tenth / 10.0));
  }
  // The forms feeds write (shown as sent) and the other scales' words.
  for (const char* t : {"5弱", "5強", "5强", "6弱", "6強", "6强", "5-", "5+", "6-", "6+", "5−", "０", "５弱", "震度",
                        "烈度", "I", "V", "X", "XII", "MMI"}) {
    texts.emplace_back(t);
  }
  // Every literal of the program's sources: the symbols drawn without a
  // translation (badge marks, icons, arrows, separators), place-name
  // corrections and everything else a panel may show.
  for (const std::filesystem::path& file : test::component_sources(TESK_SOURCE_DIR)) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream source;
    source << in.rdbuf();
    for (std::string& s : test::string_literals(source.str())) {
      if (tesk_util::text::is_valid_utf8(s)) texts.push_back(std::move(s));  // escapes of invalid bytes are tests of them
    }
  }

  std::map<char32_t, std::string> out;
  for (const std::string& t : texts) {
    std::size_t pos = 0;
    while (pos < t.size()) {
      const char32_t cp = tesk_util::text::decode_next(t, pos);
      if (!draws_nothing(cp)) out.emplace(cp, t);
    }
  }
  return out;
}

std::string describe(char32_t cp, const std::string& from) {
  std::string s;
  tesk_util::text::append_utf8(s, cp);
  std::ostringstream o;
  o << "U+" << std::hex << std::uppercase << static_cast<unsigned>(cp) << " " << s << " (in \""
    << from.substr(0, 60) << "\")";
  return o.str();
}

TEST(GlyphInk, EveryCharacterTheWindowDrawsPutsInkInEveryFontSize) {
  const std::map<char32_t, std::string> drawn = drawn_characters();
  // The sources were found and read: the scale's numerals are among them.
  ASSERT_TRUE(drawn.contains(U'Ⅴ'));
  ASSERT_TRUE(drawn.contains(U'⚙'));
  ASSERT_GT(drawn.size(), 1000U);

  FontBook book;
  for (const auto& [cp, from] : drawn) {
    std::string s;
    tesk_util::text::append_utf8(s, cp);
    book.need(s);
  }
  book.begin_frame();
  for (const float px : kSmallSizesPx) book.need_size(px);
  ImFontAtlas atlas;
  ASSERT_TRUE(book.build(atlas).has_value());
  unsigned char* alpha = nullptr;
  int w = 0;
  int h = 0;
  atlas.GetTexDataAsAlpha8(&alpha, &w, &h);
  ASSERT_NE(alpha, nullptr);
  ASSERT_EQ(atlas.Fonts.Size, 2 + static_cast<int>(std::size(kSmallSizesPx)));

  const auto coverage = [&](const ImFontGlyph& g) {
    const int x0 = static_cast<int>(g.U0 * static_cast<float>(w) + 0.5F);
    const int x1 = static_cast<int>(g.U1 * static_cast<float>(w) + 0.5F);
    const int y0 = static_cast<int>(g.V0 * static_cast<float>(h) + 0.5F);
    const int y1 = static_cast<int>(g.V1 * static_cast<float>(h) + 0.5F);
    std::uint64_t sum = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) sum += alpha[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + x];
    }
    return sum;
  };

  for (const ImFont* font : atlas.Fonts) {
    const bool mono = font == book.mono();
    std::vector<std::string> inkless;
    for (const auto& [cp, from] : drawn) {
      if (mono && (cp > 0x7E)) continue;  // it draws times and numbers only
      const ImFontGlyph* g = cp <= 0xFFFF ? font->FindGlyphNoFallback(static_cast<ImWchar>(cp)) : nullptr;
      if (g == nullptr || coverage(*g) == 0) inkless.push_back(describe(cp, from));
    }
    std::string list;
    for (const std::string& s : inkless) list += "\n  " + s;
    EXPECT_TRUE(inkless.empty()) << (mono ? "monospace" : "proportional") << " font at " << font->FontSize
                                 << " px draws nothing for:" << list;
  }
}

}  // namespace
}  // namespace tesk_ui::fonts
