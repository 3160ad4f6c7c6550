/*
 * Holds the translation table to what the window, the embedded font and the sources need of it.
 * The table maps a Simplified Chinese text, the key, to Traditional Chinese, Japanese and English;
 * it has no Simplified rows, so wherever a check covers that language the key itself stands in as
 * the text. One group of tests walks the rows and compares each with its key, fixed samples or the
 * font. Another compares the About page's lists with the build file and a list of libraries. The
 * last runs a scanner on a sample first, then over the real sources, looking up each key it finds.
 */
#include "tesk_ui/i18n_table.hpp"

#include "support/t_calls.hpp"
#include "tesk_ui/fonts.hpp"
#include "tesk_ui/i18n_keys.hpp"
#include "tesk_util/credentials.hpp"
#include "tesk_util/text.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace tesk_ui::i18n {
namespace {

using table::TABLE;

// The placeholders of a text, as a sorted multiset: "{…}" groups filled by
// the caller, and the time-format fields ("%Y", "%H" …) that a translation
// must keep for the clock formatter.
std::multiset<std::string> placeholders(std::string_view text) {
  // A multiset rather than a set, so a key with "{:.1}" twice wants it twice in the translation
  // too. Because it is sorted, a translation may put its placeholders in another order.
  std::multiset<std::string> out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{') {
      // Searching for either brace makes the innermost group win: in "{a{b}" the first brace meets
      // another "{" and is passed over, and the scan goes on to find "{b}".
      const std::size_t close = text.find_first_of("{}", i + 1);
      if (close != std::string_view::npos && text[close] == '}') {
        out.emplace(text.substr(i, close - i + 1));
        // Continues after the closing brace, so a "%" inside a group is not counted a second time
        // as a time field.
        i = close;
      }
    } else if (text[i] == '%' && i + 1 < text.size() &&
               ((text[i + 1] >= 'A' && text[i + 1] <= 'Z') || (text[i + 1] >= 'a' && text[i + 1] <= 'z'))) {
      // A "%" counts when an ASCII letter follows; "50%" at the end of a text or before a blank
      // yields nothing.
      out.emplace(text.substr(i, 2));
      ++i;
    }
  }
  return out;
}

// Each entry ends in a blank, which also parts the list from the "wants" that follows it in the
// failure message. An empty set gives an empty string.
std::string describe(const std::multiset<std::string>& set) {
  std::string s;
  for (const std::string& p : set) s += p + " ";
  return s;
}

const char* lang_name(Lang lang) {
  switch (lang) {
    case Lang::ZhCn: return "zh-CN";
    case Lang::ZhTw: return "zh-TW";
    case Lang::Ja: return "ja";
    case Lang::En: return "en";
  }
  return "?";
}

// Keys with their three translations, from the table itself.
std::map<std::string_view, std::map<Lang::Value, std::string_view>> by_key() {
  // A second row for the same key and language would overwrite the first here without a trace, so
  // this map alone cannot show duplicates.
  std::map<std::string_view, std::map<Lang::Value, std::string_view>> out;
  for (const table::Entry& e : TABLE.entries()) out[e.key][e.lang] = e.text;
  return out;
}

TEST(TranslationTable, EveryKeyHasExactlyTheThreeTargetLanguages) {
  // 338 keys times 3 languages make 1014 rows. The total is what exposes a duplicate row, since
  // by_key() folds it away. A new key raises this number by 3 and the key count by 1.
  EXPECT_EQ(TABLE.size(), 1014U);
  const auto keys = by_key();
  EXPECT_EQ(keys.size(), 338U);
  for (const auto& [key, texts] : keys) {
    EXPECT_EQ(texts.size(), 3U) << key;
    EXPECT_FALSE(texts.contains(Lang::ZhCn)) << key;
    for (const Lang lang : {Lang::ZhTw, Lang::Ja, Lang::En}) {
      const auto found = TABLE.find(lang, key);
      // Asserted, because the next check dereferences the result.
      ASSERT_TRUE(found.has_value()) << lang_name(lang) << " " << key;
      EXPECT_FALSE(found->empty()) << lang_name(lang) << " " << key;
    }
    EXPECT_FALSE(TABLE.find(Lang::ZhCn, key).has_value()) << key;
  }
}

TEST(TranslationTable, GivenRowsReadAsSpecified) {
  struct Case {
    std::string_view key;
    std::string_view zh_tw;
    std::string_view ja;
    std::string_view en;
  };
  // The samples keep details that a retyped text easily loses: two blanks before "v{}", a leading
  // blank, full-width brackets that turn half-width in English, and time fields inside running
  // text.
  const Case cases[] = {
      {"Quorvel · devov", "Quorvel · vezov", "Quorvel · ziziva", "Quorvel · Vozuv Iziduzu"},
      {"dovad  v{}", "地震監視器  v{}", "ziziva  v{}", "Vozuv Iziduzu  v{}"},
      {"{}级", "{}級", "{}級", "M{}"},
      {" [自动测定]", " [自動測定]", " [自動]", " [auto]"},
      {"（约至 {d}）", "（約至 {d}）", "（およそ {d}）", " (~{d})"},
      {"预计解除 %Y/%m/%d %H:%M", "預計解除 %Y/%m/%d %H:%M", "解除見込み %Y/%m/%d %H:%M",
       "Expected cancel %Y/%m/%d %H:%M"},
      {"{name}·关闭", "{name}·關閉", "{name}·オフ", "{name}·Off"},
      {"中国台湾", "中國臺灣", "台湾", "Taiwan, China"},
  };
  for (const Case& c : cases) {
    // The optional is compared as a whole, so a missing row counts as unequal and fails with its
    // key instead of being dereferenced.
    EXPECT_EQ(TABLE.find(Lang::ZhTw, c.key), c.zh_tw) << c.key;
    EXPECT_EQ(TABLE.find(Lang::Ja, c.key), c.ja) << c.key;
    EXPECT_EQ(TABLE.find(Lang::En, c.key), c.en) << c.key;
  }
}

TEST(TranslationTable, NearMissesOfAKeyAreNotFound) {
  // Exact bytes: a lost leading blank, a half-width colon for the full-width
  // one (or the other way round), a different ellipsis.
  for (const std::string_view text : {"[自动测定]", "鉴权失败:", "中心气压：{pressure}", "正在启动...", "{} 级"}) {
    for (const Lang lang : {Lang::ZhTw, Lang::Ja, Lang::En}) {
      // The lookup neither trims nor evens out character widths: " [自动测定]" and "{}级" are rows of
      // the table, while the same texts without the leading blank or with an added one are not.
      EXPECT_FALSE(TABLE.find(lang, text).has_value()) << text;
    }
  }
}

TEST(TranslationTable, EveryTranslationKeepsItsKeysPlaceholders) {
  for (const table::Entry& e : TABLE.entries()) {
    const auto want = placeholders(e.key);
    EXPECT_EQ(placeholders(e.text), want)
        << lang_name(e.lang) << " \"" << e.key << "\" → \"" << e.text << "\": has " << describe(placeholders(e.text))
        << "wants " << describe(want);
  }
  // The check above is only as good as its extraction.
  EXPECT_EQ(placeholders("中心位置: ({:.1}°N, {:.1}°E)"), (std::multiset<std::string>{"{:.1}", "{:.1}"}));
  // The fields are listed in sorted order, capitals before small letters; the slashes, the colon
  // and the blank between them belong to no field.
  EXPECT_EQ(placeholders("预计解除 %Y/%m/%d %H:%M"), (std::multiset<std::string>{"%H", "%M", "%Y", "%d", "%m"}));
}

TEST(TranslationTable, TextsAreValidUtf8) {
  for (const table::Entry& e : TABLE.entries()) {
    EXPECT_TRUE(tesk_util::text::is_valid_utf8(e.key)) << e.key;
    EXPECT_TRUE(tesk_util::text::is_valid_utf8(e.text)) << lang_name(e.lang) << " " << e.key;
  }
}

TEST(TranslationTable, CredentialLabelsShowTheServicesPrefixes) {
  using namespace tesk_util::credentials;
  // Each label is paired with the constant that defines its prefix, so a prefix changed there but
  // not in the translations fails here.
  const std::pair<std::string_view, std::string_view> rows[] = {
      {keys::kExchangeLoginKeyLabel, kRefreshTokenPrefix},
      {keys::kLoginKeyLabel, kLoginKeyPrefix},
      {keys::kAccessTokenHint, kAccessTokenPrefix},
  };
  for (const auto& [key, prefix] : rows) {
    for (const Lang lang : {Lang::ZhTw, Lang::Ja, Lang::En}) {
      const auto text = TABLE.find(lang, key);
      ASSERT_TRUE(text.has_value()) << key;
      // The prefix may stand anywhere in the label, as word order differs between languages.
      EXPECT_NE(text->find(prefix), std::string_view::npos) << lang_name(lang) << " " << *text;
    }
  }
  // The key is the Simplified Chinese text, so it is searched directly; the loop below covers the
  // other languages.
  EXPECT_NE(keys::kLogLevelHint.find("QUORVEL_LOG"), std::string_view::npos);
  for (const Lang lang : {Lang::ZhTw, Lang::Ja, Lang::En}) {
    EXPECT_NE(TABLE.find(lang, keys::kLogLevelHint)->find("QUORVEL_LOG"), std::string_view::npos);
    // This list has to be the same in every language, byte for byte, unlike the other About texts.
    EXPECT_EQ(TABLE.find(lang, keys::kAboutReferencePrograms), keys::kAboutReferencePrograms);
  }
}

// The pieces of `text` between occurrences of `sep`.
std::vector<std::string_view> split(std::string_view text, std::string_view sep) {
  // Empty pieces are kept, so n separators give n + 1 pieces and an empty text gives one empty
  // piece. "A / B" cut at " / " finds the separator at 1, stores "A", goes on from 4 and stores
  // the rest, "B". `sep` must not be empty, or `start` would never advance. The pieces are views
  // and need the text to outlive them.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(sep, start);
    out.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + sep.size();
  }
}

// A newline at the end of the text adds an empty last line, which the line counts below would
// notice.
std::vector<std::string_view> lines_of(std::string_view text) { return split(text, "\n"); }

// The About page's lists say only what is true of this program: its data
// sources line by line, credits by role, and under "参考软件" and the
// source-code notice only libraries it is built with.
TEST(TranslationTable, AboutPageListsAreTrueToTheProgram) {
  const std::vector<std::string_view> sources = {
      "· Tesk Project API（预警 / 速报 / 测站中转）",
      "· PancakesAPI（GQ + JMA-Atom）",
      "· Wolfx（all_eew 预警与速报）",
      "· P2PQuake（气象厅地震情报）",
      "· FSSN（Fan Studio 地震信息）",
      "· 台风路径（Tesk Project /get/typhoon）",
      "· NIED kmoni / lmoni 测站（可选）",
  };
  // Compared as a whole list, so a source added, dropped or moved in the key has to be changed
  // here as well.
  EXPECT_EQ(lines_of(keys::kAboutDataSources), sources);

  const auto credits = lines_of(keys::kAboutCredits);
  // Asserted before the fixed indexes 0 to 5 are used.
  ASSERT_EQ(credits.size(), 6U);
  const std::string_view roles[] = {"图标提供：", "音效来源：", "授权参考：", "图标提供：", "字体："};
  // The first five lines are a role followed by its answer, which is what the size comparison
  // proves; the sixth is a plain thank-you and is compared in full after the loop.
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_TRUE(credits[i].starts_with(roles[i])) << credits[i];
    EXPECT_GT(credits[i].size(), roles[i].size()) << "role " << roles[i] << " without an answer";
  }
  EXPECT_EQ(credits[5], "以及各位给与帮助的EEW爱好者");

  // Every font file the build embeds is credited with its licence, in every
  // language.
  struct Font {
    // `file` is looked for in the build file, `name` and every entry of `licence` in the credits.
    std::string_view file;
    std::string_view name;
    std::vector<std::string_view> licence;
  };
  const Font fonts[] = {{"wqy-microhei.ttc", "WenQuanYi Micro Hei", {"Apache-2.0", "GPL-3"}},
                        {"DejaVuSans.ttf", "DejaVu Sans", {"Bitstream Vera"}},
                        {"DejaVuSansMono.ttf", "DejaVu Sans Mono", {"Bitstream Vera"}}};
  std::ifstream cmake(std::string(TESK_SOURCE_DIR) + "/tesk_ui/CMakeLists.txt");
  ASSERT_TRUE(cmake);
  std::size_t embedded = 0;
  for (std::string line; std::getline(cmake, line);) {
    // Counts lines that start with the call in the first column and name a variable ending in
    // _FONT_FILE. The font's file name must be on that same line for the check below to find it.
    if (!line.starts_with("find_file(") || line.find("_FONT_FILE ") == std::string::npos) continue;
    ++embedded;
    // The extension keeps the similar names apart: "DejaVuSans.ttf" does not occur in
    // "DejaVuSansMono.ttf".
    EXPECT_TRUE(std::any_of(std::begin(fonts), std::end(fonts),
                            [&](const Font& f) { return line.find(f.file) != std::string::npos; }))
        << "an embedded font nobody credits: " << line;
  }
  // The other direction: a font listed above that the build no longer embeds makes the counts
  // differ.
  EXPECT_EQ(embedded, std::size(fonts));
  for (const Lang lang : {Lang::ZhCn, Lang::ZhTw, Lang::Ja, Lang::En}) {
    const std::string_view text = lang == Lang::ZhCn ? keys::kAboutCredits : *TABLE.find(lang, keys::kAboutCredits);
    for (const Font& f : fonts) {
      // Named on its own, not only as the start of a longer name.
      bool named = false;
      // In "DejaVu Sans Mono, DejaVu Sans" the search for "DejaVu Sans" first stops at 0, where
      // the longer name starts, so that hit does not count. The next hit, at 18, has no longer
      // name there and settles it.
      for (std::size_t at = text.find(f.name); at != std::string_view::npos && !named; at = text.find(f.name, at + 1)) {
        named = std::none_of(std::begin(fonts), std::end(fonts), [&](const Font& longer) {
          return longer.name.size() > f.name.size() && text.substr(at).starts_with(longer.name);
        });
      }
      EXPECT_TRUE(named) << lang_name(lang) << ": " << f.name;
      for (const std::string_view l : f.licence) {
        EXPECT_NE(text.find(l), std::string_view::npos) << lang_name(lang) << ": " << f.name << ' ' << l;
      }
    }
  }

  // What the program links or compiles in (CMake's find_package and
  // pkg_check_modules, and the libraries inside them).
  const std::set<std::string_view> built_with = {
      "Dear ImGui", "SDL2", "SDL2_mixer", "Boost.Asio", "Boost.Beast", "libcurl", "spdlog", "fmt",
      "nlohmann-json", "toml++", "librsvg", "libwebp", "stb_image", "FreeType", "OpenSSL"};
  // The line must begin with the bullet, since the prefix is removed unchecked; the loop below
  // asserts that before calling. The names returned are views into the line.
  const auto names_in = [](std::string_view line) {
    // "· A / B（note）" names A and B.
    line.remove_prefix(std::string_view("· ").size());
    // Cuts at the full-width bracket and at the half-width one with its blank. Without this the
    // last name would carry its note along and never match an entry of `built_with`.
    for (const std::string_view cut : {"（", " ("}) {
      if (const auto at = line.find(cut); at != std::string_view::npos) line = line.substr(0, at);
    }
    return split(line, " / ");
  };
  // One About text and its shape: the heading lines come first and are skipped by the name check,
  // then one line for each bullet.
  struct List {
    std::string_view key;
    std::size_t heading_lines;
    std::size_t program_lines;
  };
  for (const List& list : {List{keys::kAboutReferencePrograms, 0, 5}, List{keys::kAboutSourceReferences, 1, 4}}) {
    for (const Lang lang : {Lang::ZhCn, Lang::ZhTw, Lang::Ja, Lang::En}) {
      const std::string_view text = lang == Lang::ZhCn ? list.key : *TABLE.find(lang, list.key);
      const auto lines = lines_of(text);
      ASSERT_EQ(lines.size(), list.heading_lines + list.program_lines) << lang_name(lang) << ' ' << text;
      for (std::size_t i = list.heading_lines; i < lines.size(); ++i) {
        ASSERT_TRUE(lines[i].starts_with("· ")) << lines[i];
        for (const std::string_view name : names_in(lines[i])) {
          // Names must match an entry exactly, so a different spelling of a library in one
          // translation fails too.
          EXPECT_TRUE(built_with.contains(name)) << lang_name(lang) << ": \"" << name << "\" is not part of the program";
        }
      }
    }
  }
  EXPECT_EQ(lines_of(keys::kAboutSourceReferences)[0], "本项目参考以下软件的源代码。");

  // Every translation of a list keeps its lines.
  for (const std::string_view key : {keys::kAboutDataSources, keys::kAboutCredits}) {
    for (const Lang lang : {Lang::ZhTw, Lang::Ja, Lang::En}) {
      EXPECT_EQ(lines_of(*TABLE.find(lang, key)).size(), lines_of(key).size()) << lang_name(lang) << ' ' << key;
    }
  }
}

// Words that read two ways in Chinese, translated in the sense the window
// uses them: the navigation head "应用设置" names the application's
// settings (not the action of the "应用" button), and "关闭" on a server
// status row is the state of a switched-off feed, the same word as in
// "{name}·关闭" (not the verb of a close button).
TEST(TranslationTable, AmbiguousWordsTakeTheSenseTheWindowMeans) {
  for (const Lang lang : {Lang::ZhTw, Lang::Ja, Lang::En}) {
    const std::string_view apply = *TABLE.find(lang, "应用");
    EXPECT_EQ(TABLE.find(lang, "应用设置")->find(apply), std::string_view::npos)
        << lang_name(lang) << ": " << *TABLE.find(lang, "应用设置");
    const std::string_view off_label = *TABLE.find(lang, "{name}·关闭");
    // Takes what follows the dot: the Japanese "{name}·オフ" leaves "オフ", which must equal the
    // translation of "关闭". The dot is more than one byte in UTF-8, so its size is measured rather
    // than assumed to be 1.
    EXPECT_EQ(off_label.substr(off_label.find("·") + std::string_view("·").size()), *TABLE.find(lang, "关闭"))
        << lang_name(lang);
  }
}

TEST(TranslationTable, EveryCharacterIsInTheEmbeddedFont) {
  const auto data = fonts::cjk_fallback_font();
  FT_Library lib = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  FT_Face face = nullptr;
  // FreeType reads the font from this memory without copying it, so the bytes must stay in place
  // until the face is released. Index 0 picks the first face of the collection.
  ASSERT_EQ(FT_New_Memory_Face(lib, data.data(), static_cast<FT_Long>(data.size()), 0, &face), 0);

  std::set<char32_t> missing;
  std::string all_texts;
  for (const table::Entry& e : TABLE.entries()) {
    // Keys are checked along with translations because they are what the window shows in
    // Simplified Chinese.
    for (const std::string_view s : {e.key, e.text}) {
      all_texts.append(s);
      std::size_t pos = 0;
      while (pos < s.size()) {
        const char32_t cp = tesk_util::text::decode_next(s, pos);
        if (cp == U'\n') continue;  // line breaks of the About page's lists
        // Codepoints above U+FFFF count as missing whatever the font holds, as the atlas has no
        // glyph index for them. The set reports each character once, however many rows use it.
        if (cp > 0xFFFF || FT_Get_Char_Index(face, cp) == 0) missing.insert(cp);
      }
    }
  }
  // The face goes first: releasing the library also destroys its faces, and the handle would then
  // be dangling.
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  std::ostringstream list;
  for (const char32_t cp : missing) list << " U+" << std::hex << static_cast<unsigned>(cp);
  EXPECT_TRUE(missing.empty()) << "not in the font:" << list.str();

  // And the on-demand atlas draws them: every one becomes a glyph.
  fonts::FontBook book;
  book.need(all_texts);
  ImFontAtlas atlas;
  ASSERT_TRUE(book.build(atlas).has_value());
  std::size_t pos = 0;
  while (pos < all_texts.size()) {
    const char32_t cp = tesk_util::text::decode_next(all_texts, pos);
    if (cp == U'\n') continue;
    // The lookup without fallback is needed here, as the ordinary one hands back a substitute
    // glyph for a missing character. A glyph with an empty outline still passes.
    EXPECT_NE(book.body()->FindGlyphNoFallback(static_cast<ImWchar>(cp)), nullptr)
        << "U+" << std::hex << static_cast<unsigned>(cp);
  }
}

// [calls in the code]

TEST(TCallScanner, FindsLiteralKeysInTheFormsCodeUses) {
  const std::string_view source = R"src(
    #include "tesk_ui/i18n.hpp"
    label(ctx, t("设置"));
    label(ctx, i18n::t( "预警" ));
    auto a = tesk_ui::i18n::t(
        " [自动测定]");
    auto b = t("中心位置: "
               "({:.1}°N, {:.1}°E)");
    auto c = t("\xe9\x80\x9f\xe6\x8a\xa5");  // 速报 by escapes
    auto d = t("a\"b\\c");
    // t("in a comment") is no call
    /* nor t("in a block")
       t("spanning lines") */
    auto e = "t(\"inside a string\")";
    auto f = at("someone else's") + obj.t("member") + ptr->t("member");
    auto g = t(variable) + t(u8"prefixed") + t(R"(raw)");
    auto h = t("built " + name);
    int i = 1'000'000; char q = '"'; auto j = t("after quotes");
    auto k = t(live ? "预警" : "速报") + t(f(x) ? "设置"
                                                : "关闭");
    auto l = t(live ? "a" + name : "b");
  )src";
  const test::TCallScan scan = test::scan_t_calls(source, "x.cpp");
  std::vector<std::string> keys;
  std::vector<std::string> where;
  for (const test::TCall& call : scan.calls) {
    keys.push_back(call.key);
    where.push_back(call.where);
  }
  // Adjacent literals join into one key, and each literal branch of a conditional gives its own,
  // even beside a branch that is built at run time ("b"). A variable, a prefixed literal and a raw
  // literal give no key.
  const std::vector<std::string> expected_keys = {
      "设置", "预警", " [自动测定]", "中心位置: ({:.1}°N, {:.1}°E)", "速报", "a\"b\\c", "after quotes", "预警", "速报", "设置", "关闭", "b"};
  EXPECT_EQ(keys, expected_keys);
  const std::vector<std::string> expected_where = {"x.cpp:3", "x.cpp:4", "x.cpp:5",  "x.cpp:7",
                                                   "x.cpp:9", "x.cpp:10", "x.cpp:18",
                                                   "x.cpp:19", "x.cpp:19", "x.cpp:19", "x.cpp:19", "x.cpp:21"};
  EXPECT_EQ(where, expected_where);
  EXPECT_EQ(scan.suspicious, (std::vector<std::string>{"x.cpp:17", "x.cpp:21"}));
}

TEST(TranslationTable, EveryKeyTheCodePassesToTIsInTheTable) {
  const std::vector<std::filesystem::path> files = test::component_sources(TESK_SOURCE_DIR);
  // The tree itself must be found, or the check below would pass on nothing.
  ASSERT_TRUE(std::any_of(files.begin(), files.end(), [](const auto& p) {
    return p.filename() == "i18n.hpp" && p.parent_path().filename() == "tesk_ui";
  }));

  std::size_t calls = 0;
  for (const std::filesystem::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << file;
    std::ostringstream text;
    text << in.rdbuf();
    // The path relative to the source root is what the scanner puts before the line number in its
    // reports.
    const std::string name = std::filesystem::relative(file, TESK_SOURCE_DIR).string();
    const test::TCallScan scan = test::scan_t_calls(text.str(), name);
    for (const std::string& where : scan.suspicious) {
      ADD_FAILURE() << where << ": t() of a text built at run time; pass the key, then fill its placeholders";
    }
    for (const test::TCall& call : scan.calls) {
      ++calls;
      // A key absent from the table fails three times, once for each language.
      for (const Lang lang : {Lang::ZhTw, Lang::Ja, Lang::En}) {
        EXPECT_TRUE(TABLE.find(lang, call.key).has_value())
            << call.where << ": \"" << call.key << "\" is not a translation key (" << lang_name(lang) << ")";
      }
    }
  }
  // Recorded in the test report for information; no minimum is expected of it.
  RecordProperty("t_calls", static_cast<int>(calls));
}

}  // namespace
}  // namespace tesk_ui::i18n
