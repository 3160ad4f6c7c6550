#include "tesk_ui/fonts.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

using tesk_ui::fonts::FontBook;
using tesk_ui::fonts::GlyphSet;

TEST(EmbeddedFont, FirstFaceCoversTheInterfaceScripts) {
  const auto data = tesk_ui::fonts::cjk_fallback_font();
  ASSERT_GT(data.size(), 4'000'000U);  // the whole collection, not a stub
  FT_Library lib = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  FT_Face face = nullptr;
  ASSERT_EQ(FT_New_Memory_Face(lib, data.data(), static_cast<FT_Long>(data.size()), 0, &face), 0);
  EXPECT_EQ(std::string(face->family_name), tesk_ui::fonts::kCjkFallbackFontName);
  // Latin, simplified, traditional and Japanese-only kanji, kana, the
  // punctuation of the interface texts.
  for (char32_t cp : {U'A', U'z', U'0', U'报', U'震', U'報', U'緊', U'県', U'あ', U'ア', U'：', U'。', U'…', U'·'}) {
    EXPECT_NE(FT_Get_Char_Index(face, cp), 0U) << "U+" << std::hex << static_cast<unsigned>(cp);
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}

TEST(EmbeddedFont, MonospaceFaceGivesTimesEvenColumns) {
  const auto data = tesk_ui::fonts::mono_latin_font();
  ASSERT_GT(data.size(), 100'000U);
  FT_Library lib = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  FT_Face face = nullptr;
  ASSERT_EQ(FT_New_Memory_Face(lib, data.data(), static_cast<FT_Long>(data.size()), 0, &face), 0);
  EXPECT_EQ(std::string(face->family_name), tesk_ui::fonts::kMonoFontName);
  EXPECT_TRUE(FT_IS_FIXED_WIDTH(face));
  FT_Done_Face(face);
  FT_Done_FreeType(lib);

  // In the built atlas every character of a header time advances alike, and
  // the body font stays the toolkit's default.
  FontBook book;
  ImFontAtlas atlas;
  ASSERT_TRUE(book.build(atlas).has_value());
  ImFont* mono = book.mono();
  ASSERT_NE(mono, nullptr);
  EXPECT_NE(mono, book.body());
  EXPECT_EQ(atlas.Fonts[0], book.body());
  const float advance = mono->GetCharAdvance(U'0');
  EXPECT_GT(advance, 0.0F);
  for (const char32_t cp : std::u32string(U"0123456789-/: ")) {
    ASSERT_NE(mono->FindGlyphNoFallback(static_cast<ImWchar>(cp)), nullptr) << static_cast<char>(cp);
    EXPECT_EQ(mono->GetCharAdvance(static_cast<ImWchar>(cp)), advance) << static_cast<char>(cp);
  }
  // The proportional body font would not line them up.
  EXPECT_NE(book.body()->GetCharAdvance(U'1'), book.body()->GetCharAdvance(U'-'));
}

TEST(GlyphSet, StartSetIsSmallAndHoldsTheCommonBlocks) {
  const GlyphSet set;
  for (char32_t cp : {U' ', U'~', U'°', U'—', U'…', U'、', U'」', U'ぁ', U'ヿ', U'：', U'（', U'\uFFFD'}) {
    EXPECT_TRUE(set.contains(cp)) << "U+" << std::hex << static_cast<unsigned>(cp);
  }
  for (char32_t cp : {U'\t', U'\u007F', U'报', U'報', U'Ⅻ', U'①', U'▲'}) {
    EXPECT_FALSE(set.contains(cp)) << "U+" << std::hex << static_cast<unsigned>(cp);
  }
  EXPECT_LT(set.size(), 1000U);
}

TEST(GlyphSet, AddReportsOnlyNewDrawableCodepoints) {
  struct Case {
    std::string text;
    bool added;
  };
  GlyphSet set;
  const std::vector<Case> cases = {
      {"Quorvel 1.5.1", false},            // ASCII is there from the start
      {"震度５弱", true},                  // 震, 度, 弱 are new
      {"震度５弱", false},                 // and now known
      {"\xff\xfe", false},                 // invalid bytes read as U+FFFD, already there
      {"\n\t\x01", false},                 // control characters are never glyphs
      {"\xF0\x9F\x98\x80", false},         // beyond the BMP: no glyph index exists
      {"石川県能登地方", true},
  };
  for (const auto& c : cases) EXPECT_EQ(set.add(c.text), c.added) << c.text;
  EXPECT_TRUE(set.contains(U'県'));
  EXPECT_FALSE(set.contains(U'\U0001F600'));
}

TEST(GlyphSet, RangesListEveryCodepointAsAscendingPairs) {
  GlyphSet set;
  set.add("报A");
  // 3000-303F and 3040-30FF touch, so they join into one range.
  const std::vector<ImWchar> expected = {0x0020, 0x007E, 0x00A0, 0x00FF, 0x2000, 0x206F, 0x3000, 0x30FF,
                                         0x62A5, 0x62A5, 0xFF00, 0xFFEF, 0xFFFD, 0xFFFD, 0};
  EXPECT_EQ(set.ranges(), expected);
}

TEST(FontBook, BuildHoldsOwnTextsAndGrowsOnDemand) {
  const std::string_view own[] = {"地震预警"};
  FontBook book(own);
  EXPECT_TRUE(book.needs_rebuild());  // nothing built yet
  ImFontAtlas atlas;
  ASSERT_TRUE(book.build(atlas).has_value());
  ASSERT_NE(book.body(), nullptr);
  EXPECT_FALSE(book.needs_rebuild());
  EXPECT_NE(book.body()->FindGlyphNoFallback(U'A'), nullptr);
  EXPECT_NE(book.body()->FindGlyphNoFallback(U'预'), nullptr);
  EXPECT_EQ(book.body()->FindGlyphNoFallback(U'緊'), nullptr);

  book.need("Earthquake");  // all there: no rebuild
  EXPECT_FALSE(book.needs_rebuild());
  book.need("緊急地震速報");
  EXPECT_TRUE(book.needs_rebuild());
  ASSERT_TRUE(book.build(atlas).has_value());
  EXPECT_NE(book.body()->FindGlyphNoFallback(U'緊'), nullptr);
  EXPECT_NE(book.body()->FindGlyphNoFallback(U'報'), nullptr);
  // A rebuild keeps what the atlas held before.
  EXPECT_NE(book.body()->FindGlyphNoFallback(U'预'), nullptr);
  // The rebuild replaced the body and monospace fonts rather than adding more.
  EXPECT_EQ(atlas.Fonts.Size, 2);
}

TEST(FontBook, SmallSizesAreRasterisedOnDemandWithTheBodysGlyphs) {
  const std::string_view own[] = {"關閉設定　通知音量"};
  FontBook book(own);
  ImFontAtlas atlas;
  ASSERT_TRUE(book.build(atlas).has_value());
  EXPECT_EQ(atlas.Fonts.Size, 2);  // none asked for yet
  // Sizes outside the list are drawn scaled, asking for nothing.
  book.need_size(12.25F);
  book.need_size(18.0F);
  EXPECT_FALSE(book.needs_rebuild());
  book.need_size(12.0F);
  book.need_size(10.5F);
  EXPECT_TRUE(book.needs_rebuild());
  ASSERT_TRUE(book.build(atlas).has_value());
  book.need("緊急");  // a later glyph reaches every size
  book.need_size(12.0F);
  ASSERT_TRUE(book.build(atlas).has_value());
  ASSERT_EQ(atlas.Fonts.Size, 4);
  // The body stays first (the toolkit's default) at its size, the
  // monospace font second.
  EXPECT_EQ(atlas.Fonts[0], book.body());
  EXPECT_EQ(book.body()->FontSize, tesk_ui::fonts::kBodyFontPx);
  EXPECT_EQ(atlas.Fonts[1], book.mono());
  for (const float px : {12.0F, 10.5F}) {
    const ImFont* sized = nullptr;
    for (const ImFont* f : atlas.Fonts) sized = f->FontSize == px ? f : sized;
    ASSERT_NE(sized, nullptr) << px;
    int glyphs = 0;
    for (const ImFontGlyph& g : book.body()->Glyphs) {
      EXPECT_NE(sized->FindGlyphNoFallback(static_cast<ImWchar>(g.Codepoint)), nullptr)
          << px << ": U+" << std::hex << g.Codepoint;
      ++glyphs;
    }
    EXPECT_EQ(sized->Glyphs.Size, glyphs) << px;
    EXPECT_NE(sized->FindGlyphNoFallback(U'緊'), nullptr) << px;
    // Rasterised at the size: a dense character's bitmap is no taller
    // than the size, where the body's is taller.
    const ImFontGlyph* dense = sized->FindGlyphNoFallback(U'關');
    ASSERT_NE(dense, nullptr);
    EXPECT_LE(dense->Y1 - dense->Y0, px + 1.0F) << px;
    EXPECT_GT(book.body()->FindGlyphNoFallback(U'關')->Y1 - book.body()->FindGlyphNoFallback(U'關')->Y0, px + 1.0F);
  }
}

TEST(FontBook, AtlasReadsTheEmbeddedFontInPlace) {
  // The toolkit copies font data it does not own; the 5 MB font must be read
  // where the program keeps it, on every build, and never be freed by the
  // atlas (the sanitizer build fails on a free of the program's own bytes).
  // So must the symbol font merged into it and the monospace one.
  const auto data = tesk_ui::fonts::cjk_fallback_font();
  const auto embedded = {data.data(), tesk_ui::fonts::symbol_font().data(), tesk_ui::fonts::mono_latin_font().data()};
  FontBook book;
  book.need("Ⅴ");  // drawn from the symbol font
  auto atlas = std::make_unique<ImFontAtlas>();
  for (int build = 0; build < 2; ++build) {
    ASSERT_TRUE(book.build(*atlas).has_value());
    ASSERT_EQ(atlas->ConfigData.Size, 3);
    EXPECT_EQ(atlas->ConfigData[0].FontData, data.data()) << "build " << build;
    std::set<const void*> read;
    for (const ImFontConfig& cfg : atlas->ConfigData) {
      EXPECT_NE(std::find(embedded.begin(), embedded.end(), cfg.FontData), embedded.end()) << "build " << build;
      EXPECT_FALSE(cfg.FontDataOwnedByAtlas) << "build " << build;
      read.insert(cfg.FontData);
    }
    EXPECT_EQ(read.size(), 3U) << "build " << build;
    book.need("緊急");
  }
  atlas.reset();
  // Still the collection's header after the atlas is gone.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data()), 4), "ttcf");
}

// The CJK font maps the Roman numerals Ⅴ and Ⅹ (the Chinese scale's levels 5
// and 10, the most common felt ones among them) to empty outlines, and has
// no glyph at all for some symbols. Those come from the symbol font, and so
// do the other numerals of the scale, so that its levels look alike; all are
// drawn in every proportional size on the same baseline as the text around
// them. What the CJK font draws stays with it, blanks too.
TEST(FontBook, GlyphsTheCjkFontDrawsEmptyComeFromTheSymbolFont) {
  struct Case {
    char32_t cp;
    bool borrowed;
  };
  const Case cases[] = {
      {U'Ⅴ', true},  {U'Ⅹ', true},  {U'⚡', true},   // empty, empty, missing
      {U'Ⅰ', true},  {U'Ⅻ', true},                    // the scale's other levels
      {U'V', false}, {U'报', false}, {U'5', false},
      {U' ', false}, {U'　', false},              // blanks keep the CJK font's widths
  };
  FontBook book;
  book.need("ⅠⅤⅩⅫ⚡报 5V");
  book.need_size(12.0F);
  ImFontAtlas atlas;
  ASSERT_TRUE(book.build(atlas).has_value());
  for (const Case& c : cases) EXPECT_EQ(book.borrowed(c.cp), c.borrowed) << "U+" << std::hex << static_cast<unsigned>(c.cp);

  ASSERT_EQ(atlas.Fonts.Size, 3);  // body, monospace, 12 px
  for (const ImFont* font : {atlas.Fonts[0], atlas.Fonts[2]}) {
    const ImFontGlyph* v = font->FindGlyphNoFallback(U'Ⅴ');
    const ImFontGlyph* latin = font->FindGlyphNoFallback(U'V');
    const ImFontGlyph* digit = font->FindGlyphNoFallback(U'5');
    ASSERT_TRUE(v && latin && digit) << font->FontSize;
    EXPECT_TRUE(v->Visible) << font->FontSize;
    EXPECT_GT(v->X1 - v->X0, 0.3F * font->FontSize) << font->FontSize;
    // Standing on the same baseline as the CJK font's letters and digits,
    // about as tall as they are.
    EXPECT_NEAR(v->Y1, latin->Y1, 1.5F) << font->FontSize;
    EXPECT_NEAR(v->Y1, digit->Y1, 1.5F) << font->FontSize;
    EXPECT_NEAR(v->Y1 - v->Y0, latin->Y1 - latin->Y0, 0.25F * font->FontSize) << font->FontSize;
  }
}

// A rebuild between frames that fails (the font cannot be read, the atlas
// cannot be made) must leave the program drawing with the atlas it has: the
// book keeps its body font and does not ask again every frame; the next new
// glyph tries again.
TEST(FontBook, FailedRebuildKeepsThePreviousAtlasAndTriesAgainOnTheNextNewGlyph) {
  const auto embedded = tesk_ui::fonts::cjk_fallback_font();
  std::vector<unsigned char> file(embedded.begin(), embedded.end());
  FontBook book({}, file);
  ImFontAtlas live;
  ASSERT_TRUE(book.build(live).has_value());
  ImFont* const body = book.body();
  ASSERT_NE(body, nullptr);

  std::fill(file.begin(), file.end(), 0);  // the font no longer reads
  book.need("緊急");
  ASSERT_TRUE(book.needs_rebuild());
  ImFontAtlas failed;
  EXPECT_FALSE(book.build(failed).has_value());
  EXPECT_FALSE(book.needs_rebuild());
  EXPECT_EQ(book.body(), body);
  EXPECT_TRUE(live.IsBuilt());
  EXPECT_NE(body->FindGlyphNoFallback(U'A'), nullptr);
  book.need("緊急");  // already noted: no retry
  EXPECT_FALSE(book.needs_rebuild());

  std::copy(embedded.begin(), embedded.end(), file.begin());
  book.need("速報");
  ASSERT_TRUE(book.needs_rebuild());
  ImFontAtlas grown;
  ASSERT_TRUE(book.build(grown).has_value());
  ASSERT_NE(book.body(), nullptr);
  EXPECT_NE(book.body()->FindGlyphNoFallback(U'緊'), nullptr);
  EXPECT_NE(book.body()->FindGlyphNoFallback(U'報'), nullptr);
}

// Each small size is rasterised again at every rebuild, so the sizes stay in
// the atlas only while frames draw with them (the settings window is open):
// once it closes, a rebuild for a new glyph costs what it did before the
// window first opened. One step is one frame: what it draws, then the
// rebuild the window loop would do before the next.
TEST(FontBook, SmallSizesStayOnlyWhileFramesDrawWithThem) {
  struct Step {
    const char* what;
    std::vector<float> drawn_px;
    std::string_view text;
    bool rebuild;
    int fonts;  // in the atlas afterwards: body, monospace, the small sizes
  };
  const Step steps[] = {
      {"opens", {12.0F, 10.5F}, "", true, 4},
      {"open, a new glyph", {12.0F, 10.5F}, "緊", true, 4},
      {"open, a new size", {12.0F, 16.0F}, "", true, 5},
      {"open, one size drawn", {12.0F}, "", false, 5},
      {"closes", {}, "", false, 5},  // dropping alone costs no rebuild
      {"closed, a new glyph", {}, "報", true, 2},
      {"closed, known glyphs", {}, "緊報", false, 2},
      {"reopens", {12.0F}, "", true, 3},
      {"closes again", {}, "", false, 3},
      {"stays closed", {}, "", false, 3},
      {"reopens, nothing rebuilt since", {12.0F}, "", false, 3},
      {"open, a glyph", {12.0F}, "震", true, 3},
  };
  FontBook book;
  ImFontAtlas atlas;
  ASSERT_TRUE(book.build(atlas).has_value());
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    book.begin_frame();
    for (const float px : s.drawn_px) book.need_size(px);
    book.need(s.text);
    ASSERT_EQ(book.needs_rebuild(), s.rebuild);
    if (s.rebuild) {
      ASSERT_TRUE(book.build(atlas).has_value());
    }
    EXPECT_EQ(atlas.Fonts.Size, s.fonts);
    EXPECT_EQ(atlas.Fonts[0], book.body());
    EXPECT_EQ(atlas.Fonts[1], book.mono());
  }
  for (const ImFont* f : atlas.Fonts) {
    if (f == book.mono()) continue;  // printable ASCII only
    for (const char32_t cp : {U'緊', U'報', U'震'}) {
      EXPECT_NE(f->FindGlyphNoFallback(static_cast<ImWchar>(cp)), nullptr) << f->FontSize;
    }
  }
}
