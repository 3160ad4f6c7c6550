// The shared reading rules over the three kinds of input: key classes, array
// forms, numbers, null, date-times, failure texts and their display.

#include "tesk_config/codec.hpp"

#include "support_docs.hpp"
#include "tesk_util/text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

namespace tesk_config {
namespace {

using test::base_replacing;
using test::base_with;
using test::kMinimalBase;

// Reads from the text itself, so a failure can carry the document and the place to quote in its
// display.
ReadResult<AppConfig> base(std::string_view text) { return read_base_document(text); }

// Parses first and reads from the finished table. Failures on this route carry no span, and
// malformed sections are met in sorted key order rather than in the order they were written.
ReadResult<AppConfig> toml_tree(std::string_view text) {
  const auto table = toml::parse(text);
  return deserialize_toml<AppConfig>(table);
}

// The built-in configuration as a JSON tree, changed by `edit`.
template <class Edit>
ReadResult<AppConfig> json_tree(Edit edit) {
  // Starting from a complete, valid tree means that a refusal can only come from what `edit`
  // changed.
  auto j = serialize_json(AppConfig{});
  edit(j);
  return deserialize_json<AppConfig>(j);
}

// Folds success into the fixed text "(read)", so a table of cases can state either outcome as one
// expected string.
std::string message_of(const ReadResult<AppConfig>& r) { return r ? "(read)" : r.error().message; }

// The sections are compared through their written JSON, which covers all their fields, so a field
// that gains a different default on one side shows up here without a new assertion.
TEST(BaseDocument, MinimalDocumentTakesSectionDefaults) {
  auto r = base(kMinimalBase);
  ASSERT_TRUE(r) << r.error().display();
  const AppConfig built_in;
  EXPECT_EQ(serialize_pretty(r->performance), serialize_pretty(built_in.performance));
  EXPECT_EQ(serialize_pretty(r->window), serialize_pretty(built_in.window));
  EXPECT_EQ(serialize_pretty(r->filters), serialize_pretty(built_in.filters));
  EXPECT_EQ(serialize_pretty(r->log), serialize_pretty(built_in.log));
  // Three empty source tables give exactly the built-in section.
  EXPECT_EQ(serialize_pretty(r->sources), serialize_pretty(built_in.sources));
  EXPECT_EQ(r->ui.language, "zh-CN");
  EXPECT_EQ(r->ui.typhoon_forecast_agency, "中国");
  // `local` must be present as a section, yet its coordinates may be missing: they stay empty
  // instead of becoming zero.
  EXPECT_FALSE(r->local.latitude);
}

TEST(BaseDocument, FailureTextsAndKeyPaths) {
  // `path` leads to the offending value for a wrong type or range. For a missing or duplicate
  // field it stops at the section, because the message already names the key; a missing root
  // section therefore has an empty path.
  struct Case {
    std::string doc;
    std::string message;
    std::vector<std::string> path;
  };
  // Numeric limits are probed just past the edge: 4294967296 is 2^32, one more than a u32 holds,
  // and 1e39 exceeds the largest f32 of about 3.4e38. A float is refused for an integer key even
  // when it is whole, so 14.0 fails and is printed as `14`. `jma_atom` is accepted as another
  // spelling of `jma_volcano`; giving both is a duplicate in either order, and the message uses
  // the second name.
  const Case cases[] = {
      {base_replacing("[ui]\ntheme = \"dark\"", "[ui]"), "missing field `theme`", {"ui"}},
      {base_replacing("theme = \"dark\"\nshow_nied_clock = false\nsidebar_default_tab = \"eew\"\n", "theme = 1\n"),
       "invalid type: integer `1`, expected a string", {"ui", "theme"}},
      {base_replacing("[ui]", "[other]"), "missing field `ui`", {}},
      {base_replacing("[local]", "[nolocal]"), "missing field `local`", {}},
      {base_replacing("intensity_scale = \"auto\"", ""), "missing field `intensity_scale`", {"ui"}},
      {base_replacing("[map]\ntile_base = \"https://tiles.example\"\ntile_source = \"arcwob\"\n", "[map]\n"),
       "missing field `tile_base`", {"map"}},
      {base_replacing("mute = false", ""), "missing field `mute`", {"audio"}},
      {base_replacing("fallback = \"ak135\"", ""), "missing field `fallback`", {"travel"}},
      {base_replacing("[sources.tesk]\n", ""), "missing field `tesk`", {"sources"}},
      {base_replacing("[sources.wolfx]\n", ""), "missing field `wolfx`", {"sources"}},
      {base_with("[performance]\ntarget_fps = 60.5\n"), "invalid type: floating point `60.5`, expected u32",
       {"performance", "target_fps"}},
      {base_with("[performance]\ntarget_fps = -1\n"), "invalid value: integer `-1`, expected u32",
       {"performance", "target_fps"}},
      {base_with("[performance]\ntarget_fps = 4294967296\n"), "invalid value: integer `4294967296`, expected u32",
       {"performance", "target_fps"}},
      {base_with("[performance]\ntarget_fps = \"60\"\n"), "invalid type: string \"60\", expected u32",
       {"performance", "target_fps"}},
      {base_with("[log]\nkeep_days = 14.0\n"), "invalid type: floating point `14`, expected u64", {"log", "keep_days"}},
      {base_with("[window]\nmaximized = \"yes\"\n"), "invalid type: string \"yes\", expected a boolean",
       {"window", "maximized"}},
      {base_with("[sources.typhoon]\npoll_secs = 15.5\n"), "invalid type: floating point `15.5`, expected u64",
       {"sources", "typhoon", "poll_secs"}},
      {base_with("[sources.pancakes]\njma_atom = false\njma_volcano = true\n"), "duplicate field `jma_volcano`",
       {"sources", "pancakes"}},
      {base_with("[sources.pancakes]\njma_volcano = true\njma_atom = false\n"), "duplicate field `jma_volcano`",
       {"sources", "pancakes"}},
      {base_with("[sources.wolfx.ws_urls]\n"), "invalid type: map, expected a sequence",
       {"sources", "wolfx", "ws_urls"}},
      {base_with("[filters.record_mag]\njma = \"5\"\n"), "invalid type: string \"5\", expected f64",
       {"filters", "record_mag", "jma"}},
      {base_with("[filters]\nrecord_enabled = [true]\n"), "invalid type: sequence, expected a map",
       {"filters", "record_enabled"}},
      // A non-finite value would be saved as null and refused at every later start.
      {base_replacing("master_volume = 0.8", "master_volume = nan"), "invalid value: floating point `nan`, expected a finite f32",
       {"audio", "master_volume"}},
      {base_replacing("master_volume = 0.8", "master_volume = 1e39"),
       "invalid value: floating point `1000000000000000000000000000000000000000`, expected a finite f32",
       {"audio", "master_volume"}},
      {base_replacing("default_zoom = 6.8", "default_zoom = inf"), "invalid value: floating point `inf`, expected a finite f64",
       {"map", "default_zoom"}},
      {base_with("[filters.record_mag]\njma = -inf\n"), "invalid value: floating point `-inf`, expected a finite f64",
       {"filters", "record_mag", "jma"}},
  };
  for (const auto& c : cases) {
    auto r = base(c.doc);
    // ASSERT leaves the whole test at the first document that unexpectedly reads, since `error()`
    // below needs a failed result; the cases after it are then not run.
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(r.error().key_path, c.path) << c.message;
    // The error keeps the full input, not just the bad line, because `display()` has to find and
    // quote that line later.
    EXPECT_EQ(r.error().document_text, c.doc);
  }
}

// Two orders are at work: absent sections are reported in the order the record declares them,
// malformed ones in the order the document holds them.
TEST(BaseDocument, AbsentSectionsNamedInDeclarationOrder) {
  std::string both(kMinimalBase);
  // Renaming a header turns the section into an unknown one, which is skipped, so both `map` and
  // `local` are now missing. Sorted by name `local` would be reported first; getting `map` shows
  // that declaration order decides.
  both.replace(both.find("[map]"), 5, "[xmap]");
  both.replace(both.find("[local]"), 7, "[xlocal]");
  EXPECT_EQ(message_of(base(both)), "missing field `map`");
  // The first malformed section in document order is reported, not in key order.
  EXPECT_EQ(message_of(base(base_with("[window]\nwidth = true\n[log]\nlevel = 1\n"))),
            "invalid type: boolean `true`, expected f32");
  // The same two faults with the sections swapped: now the `log` fault comes first in the text, so
  // its message replaces the one about `window`.
  EXPECT_EQ(message_of(base(base_with("[log]\nlevel = 1\n[window]\nwidth = true\n"))),
            "invalid type: integer `1`, expected a string");
}

TEST(BaseDocument, DisplayQuotesTheLineWithCarets) {
  // The unknown CJK key is valid and skipped. It sits one line above the fault, so a position
  // counted wrongly across multi-byte text would show in the line or column.
  const std::string doc = base_replacing("intensity_scale = \"auto\"", "intensity_scale = \"auto\"\n\"名前\" = 1\nlanguage = 3");
  auto r = base(doc);
  ASSERT_FALSE(r);
  // The line number is counted from the document instead of being written down, so the test
  // survives changes to the minimal document. Lines start at 1 and each newline before the key
  // adds one.
  std::size_t line = 1;
  for (char ch : doc.substr(0, doc.find("language = 3"))) line += ch == '\n';
  const std::string n = std::to_string(line);
  // The gutter is as wide as the line number plus one space, which keeps the bars aligned for
  // numbers of any length.
  const std::string g(n.size() + 1, ' ');
  // "language = " takes 11 characters, so the value starts at column 12. After the bar comes one
  // separating space and then those 11, which makes the 12 spaces before the caret.
  EXPECT_EQ(r.error().display(), "TOML parse error at line " + n + ", column 12\n" + g + "|\n" + n +
                                     " | language = 3\n" + g + "|" + std::string(12, ' ') + "^\n" +
                                     "invalid type: integer `3`, expected a string\n");

  // Columns count characters: the caret sits under the value after a CJK key.
  auto cjk = base(base_with("[log]\n\"日志\" = 1; dir = false\n"));
  ASSERT_FALSE(cjk);  // a TOML syntax error, shown the same way
  EXPECT_NE(cjk.error().display().find("TOML parse error at line"), std::string::npos);
  // Here the syntax is valid and the type is wrong, so the span covers the whole value: `["x"]` is
  // 5 characters long and gets 5 carets. They follow 7 spaces, one after the bar and 6 for "dir =
  // ".
  auto wide = base(base_with("[log]\n\"日志\" = 1\ndir = [\"x\"]\n"));
  ASSERT_FALSE(wide);
  const std::string shown = wide.error().display();
  EXPECT_NE(shown.find(" | dir = [\"x\"]\n"), std::string::npos);
  EXPECT_NE(shown.find("|       ^^^^^\n"), std::string::npos) << shown;
}

TEST(BaseDocument, DisplayPointsAtTheSectionThatLacksAKey) {
  // A missing key has no value of its own: the section that lacks it is shown.
  const auto shown = [](const std::string& doc) {
    auto r = base(doc);
    return r ? std::string("(read)") : r.error().display();
  };
  EXPECT_TRUE(shown(base_replacing("theme = \"dark\"\n", "")).starts_with(
      "TOML parse error at line 1, column 1\n  |\n1 | [ui]\n  | ^"))
      << shown(base_replacing("theme = \"dark\"\n", ""));
  // The row has `min_magnitude` but no `max_km`. For an array of tables the header of the row is
  // the line quoted, just as for a plain section.
  const std::string rows = base_with("[[travel.mag_spread_km]]\nmin_magnitude = 4.0\n");
  EXPECT_NE(shown(rows).find(" | [[travel.mag_spread_km]]\n"), std::string::npos) << shown(rows);
  EXPECT_TRUE(shown(rows).ends_with("\nmissing field `max_km`\n")) << shown(rows);
}

TEST(BaseDocument, DisplayQuotesAnyLineSafely) {
  // The quoted line is whatever the file holds; it reaches the terminal as
  // valid UTF-8 without control characters, one character for one.
  for (const std::string& bad : {std::string("\x1b[31m = 1\n"), std::string("a = \"\xff\x07\"\n")}) {
    auto r = base(bad + std::string(kMinimalBase));
    ASSERT_FALSE(r);
    const std::string shown = r.error().display();
    EXPECT_TRUE(tesk_util::text::is_valid_utf8(shown)) << shown;
    // Neither raw byte may survive: 0x1b starts terminal sequences and 0x07 rings the bell.
    EXPECT_EQ(shown.find_first_of("\x1b\x07"), std::string::npos) << shown;
  }
  auto esc = base("\x1b[31m = 1\n" + std::string(kMinimalBase));
  // The escape byte is replaced by its visible symbol U+241B, one character for one, so the caret
  // at column 1 still points at the right place.
  EXPECT_NE(esc.error().display().find("\n1 | \u241b[31m = 1\n  | ^\n"), std::string::npos) << esc.error().display();
  auto utf = base("a = \"\xff\x07\"\n" + std::string(kMinimalBase));
  // The broken byte 0xff becomes U+FFFD and the bell becomes U+2407. The caret stands at column 5,
  // on the opening quote: `a = ` takes the first four columns.
  EXPECT_NE(utf.error().display().find("\n1 | a = \"\ufffd\u2407\"\n  |     ^\n"), std::string::npos)
      << utf.error().display();
}

TEST(TomlValueTree, FailuresNameTheKeyPath) {
  auto r = toml_tree(base_replacing("theme = \"dark\"", "theme = 3"));
  ASSERT_FALSE(r);
  // With no span there is no line to quote, so the display falls back to the message followed by
  // the dotted key path.
  EXPECT_FALSE(r.error().span);
  EXPECT_EQ(r.error().display(), "invalid type: integer `3`, expected a string\nin `ui.theme`\n");
  // Two malformed sections: the one whose key sorts first.
  EXPECT_EQ(message_of(toml_tree(base_with("[window]\nwidth = true\n[log]\nlevel = 1\n"))),
            "invalid type: integer `1`, expected a string");
}

TEST(TomlValueTree, MessagesShowDocumentTextsEscaped) {
  // A message goes to the error stream as it stands: a text from the document
  // must neither break its lines nor carry terminal control sequences.
  auto r = toml_tree(base_with("[performance]\ntarget_fps = \"6\\\"0\\\\\\n\\u001b[2J\\u009b\\t\"\n"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            "invalid type: string \"6\\\"0\\\\\\n\\u{1b}[2J\\u{9b}\\t\", expected u32\nin `performance.target_fps`\n");
  auto key = toml_tree(base_with("[filters.record_mag]\n\"a\\u001b]0;x\\u0007\\\"\" = true\n"));
  ASSERT_FALSE(key);
  // Key paths are escaped as well, since a key is document text like a value. The double quote
  // stays as it is here, because the path is enclosed in backticks.
  EXPECT_EQ(key.error().display(),
            "invalid type: boolean `true`, expected f64\nin `filters.record_mag.a\\u{1b}]0;x\\u{7}\"`\n");
  // Ordinary texts, CJK included, are shown unchanged.
  EXPECT_EQ(message_of(base(base_with("[performance]\ntarget_fps = \"中国\"\n"))),
            "invalid type: string \"中国\", expected u32");
}

TEST(ArrayForms, PositionsDefaultsAndLengths) {
  // Each case swaps the block `from` for the root key `to`. The two expected results are kept
  // apart because the readers disagree about surplus elements.
  struct Replace {
    std::string from, to, base_result, tree_result;
  };
  const std::string ui_block =
      "[ui]\ntheme = \"dark\"\nshow_nied_clock = false\nsidebar_default_tab = \"eew\"\nintensity_scale = \"auto\"\n";
  // An array must reach the last element that has no default. `ui` reads with 6 of its 15
  // elements, ending at `intensity_scale`, but fails with 5. `local` needs both positions,
  // although an empty `[local]` table is accepted. Surplus elements are ignored by the base
  // document reader and refused by the value tree, as `local` with 3 elements and `sources` with 8
  // show.
  const Replace replaces[] = {
      {ui_block, "ui = []\n", "invalid length 0, expected struct UiConfig with 15 elements",
       "invalid length 0, expected struct UiConfig with 15 elements"},
      {ui_block, "ui = [\"dark\", \"ja\"]\n", "invalid length 2, expected struct UiConfig with 15 elements",
       "invalid length 2, expected struct UiConfig with 15 elements"},
      {ui_block, "ui = [\"dark\", \"ja\", false, \"eew\", true]\n",
       "invalid length 5, expected struct UiConfig with 15 elements",
       "invalid length 5, expected struct UiConfig with 15 elements"},
      {ui_block, "ui = [\"dark\", \"ja\", false, \"eew\", true, \"auto\"]\n", "(read)", "(read)"},
      {"[local]\n", "local = [35.0]\n", "invalid length 1, expected struct LocalConfig with 2 elements",
       "invalid length 1, expected struct LocalConfig with 2 elements"},
      {"[local]\n", "local = [35.0, 139.0, 1.0]\n", "(read)", "invalid length 3, expected fewer elements in array"},
      {"[local]\n", "local = [35.0, 139.0]\n", "(read)", "(read)"},
      {"[sources.tesk]\n[sources.wolfx]\n[sources.p2pquake]\n", "sources = [{}, {}]\n",
       "invalid length 2, expected struct SourcesConfig with 7 elements",
       "invalid length 2, expected struct SourcesConfig with 7 elements"},
      {"[sources.tesk]\n[sources.wolfx]\n[sources.p2pquake]\n", "sources = [{}, {}, {}, {}, {}, {}, {}, {}]\n",
       "(read)", "invalid length 8, expected fewer elements in array"},
      {"[sources.tesk]\n[sources.wolfx]\n[sources.p2pquake]\n", "sources = 5\n",
       "invalid type: integer `5`, expected struct SourcesConfig", "invalid type: integer `5`, expected struct SourcesConfig"},
  };
  for (const auto& c : replaces) {
    // Root keys must precede the first table header.
    const std::string doc = c.to + base_replacing(c.from, "");
    // Both readers get the identical text, so a difference between the two results comes from the
    // reader and not from the input.
    EXPECT_EQ(message_of(base(doc)), c.base_result) << c.to;
    EXPECT_EQ(message_of(toml_tree(doc)), c.tree_result) << c.to;
  }
}

// Covers sections whose elements all have defaults: the array may stop anywhere, even at zero
// elements, and the remaining positions keep their built-in values.
TEST(ArrayForms, ValuesTakenByPosition) {
  // Root keys must precede the first table header.
  std::string doc = "window = [1024, 768]\nlog = []\nperformance = [\"cpu\"]\n" + std::string(kMinimalBase);
  // Empty tables for sections that may also be left out altogether; naming them without keys must
  // not cause a failure.
  doc += "[sources.pancakes]\n[sources.stations]\n";
  auto r = base(doc);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->window.width, 1024.0F);
  EXPECT_EQ(r->window.height, 768.0F);
  // The array stops after width and height, so the optional position stays empty.
  EXPECT_FALSE(r->window.x);
  EXPECT_EQ(r->performance.device, "cpu");
  // Only `device` was given as the first element; `profile` and `target_fps` come from the
  // defaults.
  EXPECT_EQ(r->performance.profile, "normal");
  EXPECT_EQ(r->performance.target_fps, 60U);
  EXPECT_EQ(r->log.keep_days, 14U);
}

TEST(JsonValueTree, RootArrayForms) {
  // Returns an edit that turns the root object into an array of n elements. The inner lambda
  // copies n, because it is called after `root_array` has returned.
  const auto root_array = [](std::size_t n) {
    return [n](nlohmann::json& j) {
      auto arr = nlohmann::json::array();
      // This must be the declaration order of the root record, as elements are matched by position
      // alone. Sorted order, which the JSON object itself uses, would put sections in the wrong
      // places.
      for (const char* key : {"ui", "performance", "window", "map", "audio", "travel", "local", "sources", "filters",
                              "log"}) {
        // Sections beyond the first n are left out; for n above 10 the loop below pads the array
        // with empty objects.
        if (arr.size() < n) arr.push_back(j[key]);
      }
      while (arr.size() < n) arr.push_back(nlohmann::json::object());
      // The root is replaced only once all sections have been copied out, since the loop above
      // still looks them up by key.
      j = arr;
    };
  };
  EXPECT_EQ(message_of(json_tree(root_array(0))), "invalid length 0, expected struct AppConfig with 10 elements");
  // The reported length is the position of the first element that is needed and missing, not the
  // size of the array. With one element, `ui` is read at position 0, `performance` and `window` at
  // 1 and 2 fall back to defaults, and `map` at 3 cannot, hence 3.
  EXPECT_EQ(message_of(json_tree(root_array(1))), "invalid length 3, expected struct AppConfig with 10 elements");
  EXPECT_EQ(message_of(json_tree(root_array(10))), "(read)");
  // One element too many is an error in this tree, and the message gives the real size, 11.
  EXPECT_EQ(message_of(json_tree(root_array(11))), "invalid length 11, expected fewer elements in array");
}

// A default does not make null acceptable. `target_fps` may be left out but not set to null, while
// `window.x` and `local.latitude` are optional values for which null means absent.
TEST(JsonValueTree, NullIsAbsentOnlyForOptionalKeys) {
  struct Case {
    const char* section;
    const char* key;  // nullptr: the whole section is null
    std::string message;
  };
  const Case cases[] = {
      {"ui", "show_sidebar", "invalid type: null, expected a boolean"},
      {"log", nullptr, "invalid type: null, expected struct LogConfig"},
      {"audio", "mute", "invalid type: null, expected a boolean"},
      {"window", "x", "(read)"},
      {"local", "latitude", "(read)"},
      {"performance", "target_fps", "invalid type: null, expected u32"},
  };
  for (const auto& c : cases) {
    auto r = json_tree([&](nlohmann::json& j) {
      // Setting a whole section to null is tested separately, because the message then names the
      // expected record type instead of a field type.
      if (c.key == nullptr) {
        j[c.section] = nullptr;
      } else {
        j[c.section][c.key] = nullptr;
      }
    });
    EXPECT_EQ(message_of(r), c.message) << c.section;
    if (!r) {
      EXPECT_TRUE(r.error().key_path.empty());  // JSON failures carry only a message
    }
  }
  auto tokens = json_tree([](nlohmann::json& j) {
    j["sources"]["tesk"]["refresh_token"] = nullptr;
    j["sources"]["tesk"]["access_token"] = "";
  });
  ASSERT_TRUE(tokens);
  EXPECT_FALSE(tokens->sources.tesk.refresh_token);
  EXPECT_EQ(tokens->sources.tesk.access_token, std::optional<std::string>(""));
  // Unlike the two tokens beside it, the expiry is a plain number and not an optional one, so null
  // is refused.
  EXPECT_EQ(message_of(json_tree([](nlohmann::json& j) { j["sources"]["tesk"]["refresh_expire_at"] = nullptr; })),
            "invalid type: null, expected f64");
  // The array form of the own service's record: null as the eleventh element.
  auto arr = json_tree([](nlohmann::json& j) {
    // Twelve elements: nine switches, the socket address, then the access token as null and the
    // refresh token. The list ends before the expiry, so that takes its default of 0.
    j["sources"]["tesk"] = {true, true, true, true, true, true, true, true, true, "wss://x", nullptr, "qvrt_abcdefgh"};
  });
  ASSERT_TRUE(arr);
  EXPECT_FALSE(arr->sources.tesk.access_token);
  EXPECT_EQ(arr->sources.tesk.refresh_token, std::optional<std::string>("qvrt_abcdefgh"));
  EXPECT_EQ(arr->sources.tesk.refresh_expire_at, 0.0);
}

TEST(JsonValueTree, Numbers) {
  auto r = json_tree([](nlohmann::json& j) {
    // Whole JSON numbers are accepted for floating-point keys, whether 32-bit as here or 64-bit as
    // for `refresh_expire_at`.
    j["window"]["width"] = 1500;
    j["audio"]["master_volume"] = 1;
    j["sources"]["tesk"]["refresh_expire_at"] = 86400;
    // The largest u64 does not fit a signed integer, and a double cannot hold it exactly, so a
    // detour through either would change it.
    j["sources"]["typhoon"]["poll_secs"] = std::numeric_limits<std::uint64_t>::max();
    j["log"]["keep_days"] = 0;
    j["window"]["x"] = 1e300;  // beyond f32: no position rather than a refusal
  });
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->window.width, 1500.0F);
  EXPECT_EQ(r->audio.master_volume, 1.0F);
  EXPECT_EQ(r->sources.tesk.refresh_expire_at, 86400.0);
  EXPECT_EQ(r->sources.typhoon.poll_secs, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(r->log.keep_days, 0U);
  EXPECT_FALSE(r->window.x);
  // Checks the way back as well: all 20 digits must be written, not a rounded or negative number.
  EXPECT_NE(serialize_pretty(*r).find("\"poll_secs\": 18446744073709551615"), std::string::npos);

  struct Bad {
    const char* section;
    const char* key;
    nlohmann::json value;
    std::string message;
  };
  // The -1 and 2^32 cases have the right type but lie out of range, so they say "invalid value";
  // 14.0 and the text "1500" have the wrong type and say "invalid type". Texts are not converted
  // to numbers. For `width`, 1e39 is refused, whereas the optional `x` above turns an oversized
  // number into no position.
  const Bad bad[] = {
      {"log", "keep_days", -1, "invalid value: integer `-1`, expected u64"},
      {"log", "keep_days", 14.0, "invalid type: floating point `14`, expected u64"},
      {"performance", "target_fps", 4294967296ULL, "invalid value: integer `4294967296`, expected u32"},
      {"window", "width", "1500", "invalid type: string \"1500\", expected f32"},
      {"window", "width", 1e39, "invalid value: floating point `1000000000000000000000000000000000000000`, expected a finite f32"},
  };
  for (const auto& b : bad) {
    EXPECT_EQ(message_of(json_tree([&](nlohmann::json& j) { j[b.section][b.key] = b.value; })), b.message);
  }
}

TEST(JsonValueTree, LargeIntegersRoundOnceToThirtyTwoBits) {
  // Each integer lies just above the midpoint between two neighbouring 32-bit
  // values, so the nearest one is the upper; rounded to 64 bits first, it
  // would fall onto the midpoint and then tie down to the lower neighbour.
  constexpr std::int64_t kSigned = (std::int64_t{1} << 60) + (std::int64_t{1} << 36) + 1;
  // Lies above the signed 64-bit range, so it takes the unsigned route. Near 2^63 neighbouring
  // 32-bit values are 2^40 apart, which puts the midpoint at 2^39. Doubles there are 2^11 apart,
  // so the final +1 would be lost in a first rounding to 64 bits.
  constexpr std::uint64_t kUnsigned = (std::uint64_t{1} << 63) + (std::uint64_t{1} << 39) + 1;
  // The expected value is the upper neighbour: 32-bit values just above 2^60 are 2^37 apart. Both
  // terms and their sum are exact in a float, so the expectation itself involves no rounding.
  const float signed_up = std::ldexp(1.0F, 60) + std::ldexp(1.0F, 37);
  const float unsigned_up = std::ldexp(1.0F, 63) + std::ldexp(1.0F, 40);
  auto r = json_tree([&](nlohmann::json& j) {
    j["window"]["width"] = kSigned;
    j["window"]["height"] = kUnsigned;
    j["window"]["x"] = -kSigned;
    j["audio"]["master_volume"] = kUnsigned;
  });
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->window.width, signed_up);
  EXPECT_EQ(r->window.height, unsigned_up);
  // Rounding is symmetric: the negated integer goes to the neighbour farther from zero.
  EXPECT_EQ(r->window.x, std::optional<float>(-signed_up));
  EXPECT_EQ(r->audio.master_volume, unsigned_up);
  // The base document route must round in the same way. Only the signed number is tried, since
  // TOML integers are signed 64-bit values.
  auto doc = base(base_with("[window]\nwidth = " + std::to_string(kSigned) + "\n"));
  ASSERT_TRUE(doc) << doc.error().display();
  EXPECT_EQ(doc->window.width, signed_up);
}

// A date-time is no type that the configuration uses, so what matters is how each reader presents
// it: as a map without usable keys in the base document, as plain text in a TOML value tree.
TEST(DateTimes, BaseDocumentReadsThemAsKeylessTablesValueTreesAsText) {
  const std::string dt = "1979-05-27T07:32:00Z";
  // All-defaults records become their defaults; records with required keys fail.
  auto perf = base(std::string("performance = ") + dt + "\n" + std::string(kMinimalBase));
  ASSERT_TRUE(perf) << perf.error().display();
  // A map without usable keys acts like an empty section, so every field of `performance` takes
  // its default.
  EXPECT_EQ(perf->performance.target_fps, 60U);
  auto ui = base(base_replacing(
      "[ui]\ntheme = \"dark\"\nshow_nied_clock = false\nsidebar_default_tab = \"eew\"\nintensity_scale = \"auto\"\n",
      "ui = " + dt + "\n"));
  // `ui` has required keys, and `theme` is the first of them in declaration order.
  EXPECT_EQ(message_of(ui), "missing field `theme`");
  // In a TOML value tree the date-time is a text.
  auto tree = toml_tree(std::string("log = ") + dt + "\n" + std::string(kMinimalBase));
  EXPECT_EQ(message_of(tree), "invalid type: string \"1979-05-27T07:32:00Z\", expected struct LogConfig");
  // For a text key the base document sees a map.
  auto text_key = base(base_replacing("theme = \"dark\"", "theme = " + dt));
  EXPECT_EQ(message_of(text_key), "invalid type: map, expected a string");
}

TEST(UnknownKeys, SkippedUnreadInEveryTree) {
  // The skipped parts hold things that would fail under a known key, such as a nan, a mixed array
  // and a text where a number belongs. `Width` is also unknown: keys are matched with their case,
  // so it is not taken for `width`.
  const std::string doc = base_with("[extra]\nanything = [1, \"x\", {a = nan}]\n[sources.pancakes]\nmystery = {}\n") +
                          "[window]\nWidth = \"not read\"\n";
  EXPECT_EQ(message_of(base(doc)), "(read)");
  EXPECT_EQ(message_of(toml_tree(doc)), "(read)");
  EXPECT_EQ(message_of(json_tree([](nlohmann::json& j) {
              j["extra"] = {{"x", nullptr}};
              // Adds a second key beside the valid `theme` instead of replacing it. If case were
              // ignored, the number 5 would be refused.
              j["ui"]["Theme"] = 5;
            })),
            "(read)");
}

}  // namespace
}  // namespace tesk_config

namespace tesk_config {
namespace {

// Ties the shipped default file to the defaults in the code: changing a value in only one of them
// fails here.
TEST(DefaultToml, ReadsAndEqualsTheBuiltInConfiguration) {
  std::ifstream in(std::string(TESK_SOURCE_DIR) + "/resources/config/default.toml", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  // A file that cannot be opened leaves the stream empty. Stopping here shows that as the cause
  // instead of a misleading report of a missing field.
  ASSERT_FALSE(ss.str().empty());
  auto r = read_base_document(ss.str());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(serialize_pretty(*r), serialize_pretty(AppConfig{}));
  // The comparison above would still hold if both sides changed together, so these two names are
  // also pinned as literal texts.
  EXPECT_EQ(r->travel.primary, "jma2001");
  EXPECT_EQ(r->travel.fallback, "ak135");
}

}  // namespace
}  // namespace tesk_config
