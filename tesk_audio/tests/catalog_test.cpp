/*
 * Pins down how the sound catalog's JSON is read: which inputs are accepted, what the lookups
 * return, and the exact wording and position of errors. Most cases hand literal text to the parser
 * and then query the result or compare its error. The last test goes through files on disk, where
 * a failed read gains a context naming the path while a parse failure stays as it is. Each test
 * checks success or failure with an ASSERT before touching the value or the error, so a wrong
 * outcome ends that test there.
 */
#include "tesk_audio/catalog.hpp"

#include "support/sound_tree.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tesk_audio::catalog {
namespace {

TEST(SoundCatalog, ReadsEveryListedKeyAndSkipsOthers) {
  const auto cat = SoundCatalog::parse(R"({
    "version": 3,
    "comment": {"nested": [1, -2.5e3, true, null, "x\u00e9"]},
    "routing": {"default_eew": "eew", "other": "ui"},
    "packs": {
      "kova": {"license": "ours", "source": null, "dir": "kova", "extra": [],
               "events": {"issue": "kova/issue.ogg", "issue": "kova/issue2.ogg", "t\u00e9": "a\/b.ogg"}},
      "empty": {}
    }
  }  )" "\n\t\r ");
  ASSERT_TRUE(cat) << cat.error().display();
  EXPECT_EQ(cat->version, 3u);
  EXPECT_EQ(cat->routing.at("default_eew"), "eew");
  EXPECT_EQ(cat->routing.size(), 2u);
  const PackDef& kova = cat->packs.at("kova");
  EXPECT_EQ(kova.license, "ours");
  EXPECT_FALSE(kova.source.has_value());  // null counts as absent
  EXPECT_EQ(kova.dir, "kova");
  // A repeated map key: the later entry wins.
  EXPECT_EQ(cat->event_rel_path("kova", "issue"), "kova/issue2.ogg");
  EXPECT_EQ(cat->event_rel_path("kova", "té"), "a/b.ogg");
  // A pack without events is valid and lists nothing.
  EXPECT_TRUE(cat->packs.at("empty").events.empty());
  // A pack without events, an unknown pack and an unknown event all give the same empty result, so
  // a caller can't tell them apart from the lookup.
  EXPECT_EQ(cat->event_rel_path("empty", "issue"), std::nullopt);
  EXPECT_EQ(cat->event_rel_path("nope", "issue"), std::nullopt);
  EXPECT_EQ(cat->event_rel_path("kova", "update"), std::nullopt);
}

TEST(SoundCatalog, SurrogatePairsDecodeToOneCharacter) {
  // The two escapes form one code point: 0x10000 + (0x3D << 10) + 0x114 = 0x1F514. Decoding each
  // half separately would not give the expected file name.
  const auto cat = SoundCatalog::parse(
      R"({"version": 0, "routing": {}, "packs": {"p": {"events": {"e": "\ud83d\udd14.ogg"}}}})");
  ASSERT_TRUE(cat) << cat.error().display();
  EXPECT_EQ(cat->event_rel_path("p", "e"), "🔔.ogg");
}

struct BadCase {
  const char* name;
  const char* json;
  const char* message;  // the whole first line of the error
};

TEST(SoundCatalog, RejectsMalformedCatalogsWithPosition) {
  // Columns count from 1. A missing field is reported at the closing brace of its object, so `{}`
  // gives column 2. A value of the wrong type is reported one column before it starts: the "1" in
  // quotes opens at column 13 and gives 12, and a fault in the very first character gives 0. A
  // number that is not a valid u32 is reported at its last digit, so 4294967296, one past the
  // maximum, spans columns 13 to 22 and gives 22. Unlike the repeated event key above, a repeated
  // struct field is an error, even when its second value is null.
  const BadCase cases[] = {
      {"empty object", "{}", "missing field `version` at line 1 column 2"},
      {"only version", R"({"version": 1})", "missing field `routing` at line 1 column 14"},
      {"no packs", R"({"version": 1, "routing": {}})", "missing field `packs` at line 1 column 29"},
      {"duplicate top key", "{\"version\": 1,\n  \"version\": 2, \"routing\": {}, \"packs\": {}}",
       "duplicate field `version` at line 2 column 13"},
      {"duplicate pack key", R"({"version": 1, "routing": {}, "packs": {"p": {"dir": "a", "dir": null}}})",
       "duplicate field `dir` at line 1 column 65"},
      {"trailing content", R"({"version": 1, "routing": {}, "packs": {}} x)", "trailing characters at line 1 column 43"},
      {"second object", R"({"version": 1, "routing": {}, "packs": {}}{})", "trailing characters at line 1 column 42"},
      {"negative version", R"({"version": -1})", "invalid value: integer `-1`, expected u32 at line 1 column 14"},
      {"fractional version", R"({"version": 1.5})", "invalid type: floating point `1.5`, expected u32 at line 1 column 15"},
      {"huge version", R"({"version": 4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 22"},
      {"text version", R"({"version": "1"})", "invalid type: string, expected u32 at line 1 column 12"},
      {"number as path", R"({"version": 1, "routing": {}, "packs": {"p": {"events": {"e": 5}}}})",
       "invalid type: number, expected a string at line 1 column 62"},
      {"pack not an object", R"({"version": 1, "routing": {}, "packs": {"p": []}})",
       "invalid type: sequence, expected struct PackDef at line 1 column 45"},
      {"catalog not an object", "[1]", "invalid type: sequence, expected struct SoundCatalog at line 1 column 0"},
      {"license a number", R"({"version": 1, "routing": {}, "packs": {"p": {"license": 1}}})",
       "invalid type: number, expected a string at line 1 column 57"},
      {"routing not a map", R"({"version": 1, "routing": "x"})", "invalid type: string, expected a map at line 1 column 26"},
      {"truncated", R"({"version": 1, "routing": {)", "EOF while parsing an object at line 1 column 27"},
      {"empty text", "", "EOF while parsing a value at line 1 column 0"},
      {"byte order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 0"},
      {"trailing comma", R"({"version": 1,})", "trailing comma at line 1 column 14"},
      {"raw control char", "{\"version\": 1, \"routing\": {\"a\": \"x\ty\"}}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 34"},
      {"lone surrogate", R"({"x": "\ud800"})", "lone leading surrogate in hex escape at line 1 column 13"},
  };
  for (const auto& c : cases) {
    const auto cat = SoundCatalog::parse(c.json);
    ASSERT_FALSE(cat.has_value()) << c.name;
    EXPECT_EQ(cat.error().display(), c.message) << c.name;
  }
}

TEST(SoundCatalog, DeepNestingIsRefusedNotOverflowed) {
  std::string json = R"({"version": 1, "x": )";
  // The brackets sit under an unlisted key and are never closed, so the depth limit must also
  // apply to skipped values and must trigger before the end of the text is reached.
  json += std::string(100000, '[');
  const auto cat = SoundCatalog::parse(json);
  ASSERT_FALSE(cat.has_value());
  EXPECT_NE(cat.error().display().find("recursion limit exceeded"), std::string::npos);
}

TEST(SoundCatalog, LoadNamesThePathAndTheSystemError) {
  test::SoundTree tree;
  const auto missing = tree.dir() / "none.json";
  const auto cat = SoundCatalog::load(missing);
  ASSERT_FALSE(cat.has_value());
  // The chain runs from the outermost context to the cause, so the path comes first and the
  // system's message last.
  EXPECT_EQ(cat.error().chain(),
            (std::vector<std::string>{"read " + missing.string(), "No such file or directory"}));

  const auto dir = SoundCatalog::load(tree.dir());
  ASSERT_FALSE(dir.has_value());
  // Only the context is compared here; the cause reported for reading a directory is left open.
  EXPECT_EQ(dir.error().chain().at(0), "read " + tree.dir().string());

  // The byte 0xFF can't occur in UTF-8. It sits under a key the catalog doesn't use, so the
  // encoding check has to cover the whole file and not just the values that are kept.
  const auto bad_utf8 = SoundCatalog::load(tree.file("bad.json", "{\"version\": 1, \"x\": \"\xff\"}"));
  ASSERT_FALSE(bad_utf8.has_value());
  EXPECT_EQ(bad_utf8.error().chain().at(1), "stream did not contain valid UTF-8");

  // A parse error comes back unchanged, without a "read" context.
  const auto parse = SoundCatalog::load(tree.file("p.json", "{}"));
  ASSERT_FALSE(parse.has_value());
  EXPECT_EQ(parse.error().chain(), (std::vector<std::string>{"missing field `version` at line 1 column 2"}));
}

}  // namespace
}  // namespace tesk_audio::catalog
