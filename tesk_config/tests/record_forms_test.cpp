// Each section and source record given in every form it may take (table,
// short and long arrays, a value of the wrong kind, a date-time), read from the
// base document, a TOML value tree and a JSON value tree side by side.

#include "tesk_config/codec.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tesk_config {
namespace {

// Stands in the message slot for a successful read, so one string comparison covers both results.
// It must differ from every error text, or a failed read could pass for a good one.
constexpr std::string_view kRead = "(read)";

// The smallest readable document as root keys with inline tables, so that any
// one entry can be swapped for a value of another form.
const std::pair<std::string_view, std::string_view> kSections[] = {
    {"ui", R"({ theme = "dark", show_nied_clock = false, sidebar_default_tab = "eew", intensity_scale = "auto" })"},
    {"map", R"({ tile_base = "https://t.example", tile_source = "arcwob", default_lon = 120.0, default_lat = 30.0, default_zoom = 6.8 })"},
    {"audio", R"({ event_pack = "kova", countdown_pack = "countdown", master_volume = 0.8, countdown_volume = 1.0, mute = false })"},
    {"travel", R"({ primary = "jma2001", fallback = "ak135", linear_last_resort = true })"},
    {"local", "{}"},
};
// The source records that sources_with writes into every document as empty tables. A record
// outside this list, such as fssn, appears only when a case names it.
const std::string_view kRequiredSources[] = {"tesk", "wolfx", "p2pquake"};

// Joins the base pairs as "key = value" in their given order, putting the new value in place of
// the old one where the key matches. A key that the base lacks goes at the end. With base tesk and
// wolfx, key wolfx, value [] and separator ", " the result is "tesk = {}, wolfx = []"; with key
// fssn it is "tesk = {}, wolfx = {}, fssn = []".
std::string entries(std::span<const std::pair<std::string_view, std::string_view>> base, std::string_view key,
                    std::string_view value, std::string_view sep) {
  std::string out;
  // Remembers a match over the whole loop, since writing the key a second time would make a
  // duplicate key, which TOML refuses.
  bool replaced = false;
  for (const auto& [k, v] : base) {
    if (!out.empty()) out += sep;
    const bool here = k == key;
    replaced = replaced || here;
    out.append(k).append(" = ").append(here ? value : v);
  }
  // Reached for optional entries such as performance or filters, which kSections does not hold.
  // The separator is again skipped when nothing has been written yet, so an empty base gives no
  // leading separator.
  if (!replaced) {
    if (!out.empty()) out += sep;
    out.append(key).append(" = ").append(value);
  }
  return out;
}

// Builds the value of the sources key as one inline table. For key fssn and value [] it returns "{
// tesk = {}, wolfx = {}, p2pquake = {}, fssn = [] }". The records are parted by commas and kept on
// one line because a TOML inline table may not be broken by newlines between its entries.
std::string sources_with(std::string_view key, std::string_view value) {
  std::vector<std::pair<std::string_view, std::string_view>> records;
  for (const auto k : kRequiredSources) records.emplace_back(k, "{}");
  return "{ " + entries(records, key, value, ", ") + " }";
}

// Builds a whole document of root keys, one to a line, with the given entry swapped in or added.
// Since each value is inline, no table header is opened and an entry added at the end still
// belongs to the root.
std::string document_with(std::string_view key, std::string_view value) {
  std::vector<std::pair<std::string_view, std::string_view>> sections(std::begin(kSections), std::end(kSections));
  // Needs a name of its own: the vector keeps only a view of this text, and a temporary would be
  // gone before entries reads it. Replacing tesk by the same empty table simply yields the plain
  // required records.
  const std::string sources = sources_with("tesk", "{}");
  // Added to the base before the swap, so that a case for the key sources replaces this value
  // instead of writing the key twice.
  sections.emplace_back("sources", sources);
  return entries(sections, key, value, "\n") + "\n";
}

// One reader's result in a form that can be compared across readers. The config is present exactly
// when the message is kRead; on failure the message is the reader's own error text.
struct Outcome {
  std::string message;  // kRead when the document reads
  std::optional<AppConfig> config;
};

// Turns the result of a reader into an Outcome. It is a template so that one body serves the three
// readers, needing only a test for success, a value and an error with a message. The result is
// taken by value, which lets the config be moved out of it.
template <class R>
Outcome outcome(R r) {
  if (r) return {std::string(kRead), std::move(*r)};
  return {r.error().message, std::nullopt};
}

// One value written twice, as TOML text and as a JSON tree, with the result expected from each
// reader. The two spellings have to be kept in step by hand; they differ on purpose only where
// JSON has no match, as for a date-time or nan.
struct FormCase {
  const char* where;  // a section key, or "sources." and a record key
  const char* toml;   // the value in TOML
  // Braces and parentheses mean different things here: J{false} is an array of one element, while
  // J(5) is the bare number. A braced list becomes an object only if each element is itself a pair
  // that starts with a string, so J{"a", "b"} is an array.
  nlohmann::json json;
  // Expected messages in the order base document, TOML tree, JSON tree. They are separate because
  // the readers do differ: surplus array elements are ignored by the first and refused by the
  // other two.
  std::string base, tree, json_msg;
  // Run on the config of each reader that succeeds. Cases that expect an error from every reader
  // leave it empty, and run tests for that before the call.
  std::function<void(const AppConfig&)> check = {};
};

// Feeds one case to the three readers and compares each message, then the config where there is
// one. The TOML text is shared by the first two readers, so a difference between them comes from
// the reader and not from the input.
void run(const FormCase& c) {
  const std::string_view where = c.where;
  // The dot is part of the test: "sources.fssn" names a record inside the section, while plain
  // "sources" replaces the section as a whole and takes the other path.
  const bool in_sources = where.starts_with("sources.");
  // The prefix "sources." has 8 characters, so "sources.stations" leaves "stations".
  const std::string_view key = in_sources ? where.substr(8) : where;
  // A record case is nested twice: the record is first set within the sources table, and that
  // table then replaces the one in the document.
  const std::string doc = in_sources ? document_with("sources", sources_with(key, c.toml)) : document_with(key, c.toml);
  SCOPED_TRACE(doc);

  // The JSON side starts from a fully written default config rather than the smallest document, so
  // entries that the TOML text leaves out are present here with their defaults. Only the entry
  // under test is overwritten, and the checks should look at that entry alone.
  auto j = serialize_json(AppConfig{});
  (in_sources ? j["sources"][std::string(key)] : j[std::string(key)]) = c.json;

  // The three arrays from here on are matched by index, so their order must stay the same: base
  // document, TOML tree, JSON tree.
  const Outcome got[] = {
      outcome(read_base_document(doc)),
      outcome(deserialize_toml<AppConfig>(toml::parse(doc))),
      outcome(deserialize_json<AppConfig>(j)),
  };
  const std::string* want[] = {&c.base, &c.tree, &c.json_msg};
  const char* names[] = {"base document", "TOML value tree", "JSON value tree"};
  // The expectations inside do not stop the loop, so one run shows the results of all three
  // readers even if the first is wrong.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(got[i].message, *want[i]) << names[i];
    // The config has to be tested as well as the check, since a case may read in one form only. A
    // map of nine elements, for example, gives a config from the base document and an error from
    // the two trees.
    if (got[i].config && c.check) {
      SCOPED_TRACE(names[i]);
      c.check(*got[i].config);
    }
  }
}

// The error of the value trees for an array with more elements than the record has fields. The
// number is the full length given, not the surplus: nine elements for the eight fields of map say
// 9.
std::string too_long(std::size_t n) { return "invalid length " + std::to_string(n) + ", expected fewer elements in array"; }

// Covers the root sections. Arrays fill the fields by position and may stop early only if the
// fields left over have defaults: five elements are enough for audio, four are not. The message
// for a short array names the full field count, 6 for audio, and not the least number accepted.
TEST(RecordForms, SectionsInEveryTree) {
  using J = nlohmann::json;
  const std::string read(kRead);
  // The columns are section, TOML text, JSON value, the three expected results and an optional
  // check. The same section may come up several times, since each row is run on a document of its
  // own.
  const FormCase cases[] = {
      {"map", R"(["auto", "flat", "geodata"])", J{"auto", "flat", "geodata"},
       "invalid length 3, expected struct MapConfig with 8 elements",
       "invalid length 3, expected struct MapConfig with 8 elements",
       "invalid length 3, expected struct MapConfig with 8 elements"},
      {"map", R"(["a", "b", "c", "https://t", "s", 1, 2, 3])", J{"a", "b", "c", "https://t", "s", 1, 2, 3}, read, read,
       read,
       [](const AppConfig& c) {
         // The elements differ from each other so that a field read from the wrong position shows
         // up: the first is basemap, the fifth tile_source, the sixth default_lon and the eighth
         // default_zoom.
         EXPECT_EQ(c.map.basemap, "a");
         EXPECT_EQ(c.map.tile_source, "s");
         // The input is the integer 1; a floating point field accepts integers and widens them.
         // The reverse does not hold, as the row with target_fps = 60.0 shows.
         EXPECT_EQ(c.map.default_lon, 1.0);
         EXPECT_EQ(c.map.default_zoom, 3.0);
       }},
      {"map", R"(["a", "b", "c", "https://t", "s", 1, 2, 3, 4])", J{"a", "b", "c", "https://t", "s", 1, 2, 3, 4}, read,
       too_long(9), too_long(9)},
      {"map", R"({ tile_base = "t", default_lat = 1.0, default_zoom = 2.0 })",
       J{{"tile_base", "t"}, {"default_lat", 1.0}, {"default_zoom", 2.0}}, "missing field `tile_source`",
       "missing field `tile_source`", "missing field `tile_source`"},
      {"audio", R"(["k", "c", 0.5, 1])", J{"k", "c", 0.5, 1},
       "invalid length 4, expected struct AudioConfig with 6 elements",
       "invalid length 4, expected struct AudioConfig with 6 elements",
       "invalid length 4, expected struct AudioConfig with 6 elements"},
      {"audio", R"(["k", "c", 2.5, -1, true])", J{"k", "c", 2.5, -1, true}, read, read, read,
       [](const AppConfig& c) {
         // Volumes out of range are kept as given; the audio engine clamps them.
         EXPECT_EQ(c.audio.master_volume, 2.5F);
         EXPECT_EQ(c.audio.countdown_volume, -1.0F);
         EXPECT_TRUE(c.audio.mute);
         // The array gives five of the six fields, so this one comes from its default.
         EXPECT_FALSE(c.audio.tts_enabled);
         // Checks the saved text too: the volume read from the integer -1 is written back as -1.0,
         // so it stays a floating point number in the file.
         EXPECT_NE(serialize_pretty(c.audio).find("\"master_volume\": 2.5,\n  \"countdown_volume\": -1.0,"),
                   std::string::npos);
       }},
      {"audio", R"({ countdown_pack = "c", master_volume = 1, countdown_volume = 1 })",
       J{{"countdown_pack", "c"}, {"master_volume", 1}, {"countdown_volume", 1}}, "missing field `event_pack`",
       "missing field `event_pack`", "missing field `event_pack`"},
      {"audio", "5", J(5), "invalid type: integer `5`, expected struct AudioConfig",
       "invalid type: integer `5`, expected struct AudioConfig", "invalid type: integer `5`, expected struct AudioConfig"},
      {"travel", R"(["a", "b"])", J{"a", "b"}, "invalid length 2, expected struct TravelConfig with 4 elements",
       "invalid length 2, expected struct TravelConfig with 4 elements",
       "invalid length 2, expected struct TravelConfig with 4 elements"},
      {"travel", R"(["a", "b", false])", J{"a", "b", false}, read, read, read,
       [](const AppConfig& c) {
         EXPECT_EQ(c.travel.fallback, "b");
         EXPECT_FALSE(c.travel.linear_last_resort);
         // The fourth field was not in the array and falls back to an empty list.
         EXPECT_TRUE(c.travel.mag_spread_km.empty());
       }},
      {"travel", R"({ primary = "a", fallback = "b", linear_last_resort = true, mag_spread_km = { a = 1 } })",
       J{{"primary", "a"}, {"fallback", "b"}, {"linear_last_resort", true}, {"mag_spread_km", J::object()}},
       "invalid type: map, expected a sequence", "invalid type: map, expected a sequence",
       "invalid type: map, expected a sequence"},
      {"performance", R"(["cpu", "eco", 30, 1])", J{"cpu", "eco", 30, 1}, read, too_long(4), too_long(4),
       [](const AppConfig& c) { EXPECT_EQ(c.performance.target_fps, 30U); }},
      {"performance", R"({ target_fps = 144 })", J{{"target_fps", 144}}, read, read, read,
       [](const AppConfig& c) {
         // The section holds target_fps alone, so device and profile are filled in one by one from
         // their key defaults.
         EXPECT_EQ(c.performance.device, "gpu");
         EXPECT_EQ(c.performance.profile, "normal");
         EXPECT_EQ(c.performance.target_fps, 144U);
       }},
      {"performance", R"({ target_fps = 60.0 })", J{{"target_fps", 60.0}},
       "invalid type: floating point `60`, expected u32", "invalid type: floating point `60`, expected u32",
       "invalid type: floating point `60`, expected u32"},
      {"filters", "[]", J::array(), read, read, read,
       [](const AppConfig& c) {
         // No field of filters is required, so even an array without elements reads.
         EXPECT_TRUE(c.filters.record_enabled.empty());
         EXPECT_TRUE(c.filters.record_mag.empty());
       }},
      {"filters", "[{ jma = false }]", J{{{"jma", false}}}, read, read, read,
       [](const AppConfig& c) {
         // The first element lands in the first field, record_enabled; the missing second one
         // leaves record_mag empty.
         EXPECT_EQ(c.filters.record_enabled, (std::unordered_map<std::string, bool>{{"jma", false}}));
         EXPECT_TRUE(c.filters.record_mag.empty());
       }},
      {"filters", R"([{}, {}, "", 1])", J{J::object(), J::object(), "", 1}, read, too_long(4), too_long(4)},
      {"filters", "{ record_mag = { jma = 4, cenc = -1 }, other = 1 }",
       J{{"record_mag", {{"jma", 4}, {"cenc", -1}}}, {"other", 1}}, read, read, read,
       [](const AppConfig& c) {
         // Stored as read: the legacy negative threshold is the loader's migration's.
         EXPECT_EQ(c.filters.record_mag, (std::unordered_map<std::string, double>{{"jma", 4.0}, {"cenc", -1.0}}));
       }},
      {"filters", R"({ record_enabled = { jma = "yes" } })", J{{"record_enabled", {{"jma", "yes"}}}},
       "invalid type: string \"yes\", expected a boolean", "invalid type: string \"yes\", expected a boolean",
       "invalid type: string \"yes\", expected a boolean"},
      {"filters", "{ place_whitelist = 1 }", J{{"place_whitelist", 1}}, "invalid type: integer `1`, expected a string",
       "invalid type: integer `1`, expected a string", "invalid type: integer `1`, expected a string"},
      {"log", R"([false, "debug"])", J{false, "debug"}, read, read, read,
       [](const AppConfig& c) {
         EXPECT_FALSE(c.log.enabled);
         EXPECT_EQ(c.log.level, "debug");
         // Only two elements were given, so the directory and the number of days kept are
         // defaults.
         EXPECT_EQ(c.log.dir, "logs");
         EXPECT_EQ(c.log.keep_days, 14U);
       }},
      {"log", R"({ Enabled = false, level = "WARN" })", J{{"Enabled", false}, {"level", "WARN"}}, read, read, read,
       [](const AppConfig& c) {
         // Keys are matched with their case: "Enabled" counts as an unknown key, and the field
         // keeps its default of true although the input says false.
         EXPECT_TRUE(c.log.enabled);
         EXPECT_EQ(c.log.level, "WARN");
       }},
      {"log", "{ keep_days = -1 }", J{{"keep_days", -1}}, "invalid value: integer `-1`, expected u64",
       "invalid value: integer `-1`, expected u64", "invalid value: integer `-1`, expected u64"},
      {"window", "[1024, 768, 10, 20, true, 1]", J{1024, 768, 10, 20, true, 1}, read, too_long(6), too_long(6),
       [](const AppConfig& c) {
         // The third element, the integer 10, becomes a filled optional. The sixth element has no
         // field, which only the base document lets pass.
         EXPECT_EQ(c.window.x, std::optional<float>(10.0F));
         EXPECT_TRUE(c.window.maximized);
       }},
      {"window", "{ width = 100 }", J{{"width", 100}}, read, read, read,
       [](const AppConfig& c) {
         EXPECT_EQ(c.window.width, 100.0F);  // the shell widens it, not the section
         EXPECT_EQ(c.window.height, 720.0F);
         // A position that is not given stays empty rather than becoming 0, so the two can be told
         // apart.
         EXPECT_FALSE(c.window.y);
       }},
      {"local", "[35.68, 139.76]", J{35.68, 139.76}, read, read, read,
       [](const AppConfig& c) {
         EXPECT_EQ(c.local.latitude, std::optional<double>(35.68));
         EXPECT_EQ(c.local.longitude, std::optional<double>(139.76));
       }},
      {"local", "{ Latitude = 1.0, longitude = 35 }", J{{"Latitude", 1.0}, {"longitude", 35}}, read, read, read,
       [](const AppConfig& c) {
         // "Latitude" with a capital is unknown and so ignored, while longitude beside it is still
         // read, from an integer.
         EXPECT_FALSE(c.local.latitude);
         EXPECT_EQ(c.local.longitude, std::optional<double>(35.0));
       }},
      {"local", R"({ latitude = "35.6" })", J{{"latitude", "35.6"}}, "invalid type: string \"35.6\", expected f64",
       "invalid type: string \"35.6\", expected f64", "invalid type: string \"35.6\", expected f64"},
      {"ui", R"("dark")", J("dark"), "invalid type: string \"dark\", expected struct UiConfig",
       "invalid type: string \"dark\", expected struct UiConfig",
       "invalid type: string \"dark\", expected struct UiConfig"},
      {"ui",
       R"(["light", "jp", true, "records", false, "jma", true, false, false, false, false, false, false, true, "日本"])",
       J{"light", "jp", true, "records", false, "jma", true, false, false, false, false, false, false, true, "日本"},
       read, read, read,
       [](const AppConfig& c) {
         EXPECT_EQ(c.ui.language, "jp");  // stored as read; normalised by its user
         EXPECT_TRUE(c.ui.always_on_top);
         EXPECT_TRUE(c.ui.show_faults);
         // The last of fifteen elements, and not ASCII: it shows that UTF-8 text comes through
         // each reader unchanged and that no field before it was skipped.
         EXPECT_EQ(c.ui.typhoon_forecast_agency, "日本");
       }},
      {"ui", R"({ theme = "dark", sidebar_default_tab = "eew" })", J{{"theme", "dark"}, {"sidebar_default_tab", "eew"}},
       "missing field `show_nied_clock`", "missing field `show_nied_clock`", "missing field `show_nied_clock`"},
      {"ui", R"({ Theme = "dark", show_nied_clock = false, sidebar_default_tab = "eew", intensity_scale = "auto" })",
       J{{"Theme", "dark"}, {"show_nied_clock", false}, {"sidebar_default_tab", "eew"}, {"intensity_scale", "auto"}},
       "missing field `theme`", "missing field `theme`", "missing field `theme`"},
  };
  // The trace names the row, since many rows share a section and a failure would otherwise point
  // at the same line in run for each of them.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.where) + " = " + c.toml);
    run(c);
  }
}

// Covers the sources section and its records. Two sets of defaults are in play: the record
// default, used when a whole record is absent, and the key defaults, used for keys missing from a
// record that is present. For pancakes they differ: absent means enabled, an empty record means
// disabled.
TEST(RecordForms, SourceRecordsInEveryTree) {
  using J = nlohmann::json;
  const std::string read(kRead);
  // Written without quotes it is a TOML date-time, and the three readers part ways: the base
  // document reads it as a table without known keys, the TOML tree reports it as a string, and
  // JSON, which has no such type, is given null instead. The string must outlive the cases, which
  // keep its c_str pointer.
  const std::string dt = "1979-05-27T07:32:00Z";
  const auto stations_type = [](const std::string& what) {
    return "invalid type: " + what + ", expected struct StationsConfig";
  };
  const FormCase cases[] = {
      // A section array that stops after the required records gives the
      // record defaults of the rest, not the key defaults of an empty record.
      {"sources", "[{}, {}, {}]", J{J::object(), J::object(), J::object()}, read, read, read,
       [](const AppConfig& c) {
         EXPECT_TRUE(c.sources.pancakes.enabled);
         EXPECT_TRUE(c.sources.stations.kma_enabled);
         // Comparing the saved text covers the fields that are not named here.
         EXPECT_EQ(serialize_pretty(c.sources), serialize_pretty(SourcesConfig{}));
       }},
      {"sources", "[{}, {}, {}, {}, [], []]", J{J::object(), J::object(), J::object(), J::object(), J::array(), J::array()},
       read, read, read,
       [](const AppConfig& c) {
         // Here pancakes and stations are present but empty, so they get key defaults, the
         // opposite of the row above. An empty array and an empty table count alike.
         EXPECT_FALSE(c.sources.pancakes.enabled);
         EXPECT_FALSE(c.sources.stations.kma_enabled);
         EXPECT_EQ(c.sources.typhoon.poll_secs, 15U);
       }},
      {"sources.stations", "[]", J::array(), read, read, read,
       [](const AppConfig& c) {
         const auto& s = c.sources.stations;
         EXPECT_TRUE(s.jma_enabled);
         EXPECT_FALSE(s.snet_enabled);
         EXPECT_FALSE(s.kma_enabled);  // the key default, not the record default
         EXPECT_EQ(s.jma_source, "tesk");
         EXPECT_EQ(s.snet_source, "tesk");
         EXPECT_EQ(s.kma_tesk_ws, default_kma_station_ws());
       }},
      {"sources.stations", "[false]", J{false}, read, read, read,
       [](const AppConfig& c) {
         EXPECT_FALSE(c.sources.stations.jma_enabled);
         EXPECT_EQ(c.sources.stations.jma_tesk_ws, default_tesk_station_ws());
       }},
      {"sources.stations", R"([true, "tesk", "a", false, "tesk", "b", true, "c", 1])",
       J{true, "tesk", "a", false, "tesk", "b", true, "c", 1}, read, too_long(9), too_long(9),
       [](const AppConfig& c) {
         // The seventh and eighth elements fill the last two fields; the ninth is surplus and
         // passes only in the base document.
         EXPECT_TRUE(c.sources.stations.kma_enabled);
         EXPECT_EQ(c.sources.stations.kma_tesk_ws, "c");
       }},
      {"sources.stations", R"("x")", J("x"), stations_type("string \"x\""), stations_type("string \"x\""),
       stations_type("string \"x\"")},
      {"sources.stations", dt.c_str(), J(nullptr), read, stations_type("string \"" + dt + "\""),
       stations_type("null"), [](const AppConfig& c) { EXPECT_FALSE(c.sources.stations.kma_enabled); }},
      {"sources.stations", R"({ jma_source = "KMONI", jma_tesk_ws = "" })", J{{"jma_source", "KMONI"}, {"jma_tesk_ws", ""}},
       read, read, read,
       [](const AppConfig& c) {
         EXPECT_EQ(c.sources.stations.jma_source, "KMONI");
         // An empty string that is present is kept; the default address is used only if the key is
         // missing.
         EXPECT_EQ(c.sources.stations.jma_tesk_ws, "");
       }},
      {"sources.p2pquake", "{ poll_secs = 2 }", J{{"poll_secs", 2}}, read, read, read,
       [](const AppConfig& c) { EXPECT_EQ(c.sources.p2pquake.poll_secs, 2.0); }},
      {"sources.p2pquake", "[false]", J{false}, read, read, read,
       [](const AppConfig& c) {
         // One element sets the switch and leaves the addresses and the interval of 1.5 to their
         // key defaults.
         EXPECT_FALSE(c.sources.p2pquake.enabled);
         EXPECT_EQ(c.sources.p2pquake.http_history, default_p2p_http());
         EXPECT_EQ(c.sources.p2pquake.poll_secs, 1.5);
       }},
      {"sources.p2pquake", R"([false, "h", "w", -1.0, 5])", J{false, "h", "w", -1.0, 5}, read, too_long(5), too_long(5),
       [](const AppConfig& c) { EXPECT_EQ(c.sources.p2pquake.poll_secs, -1.0); }},
      {"sources.p2pquake", R"({ poll_secs = "1" })", J{{"poll_secs", "1"}}, "invalid type: string \"1\", expected f64",
       "invalid type: string \"1\", expected f64", "invalid type: string \"1\", expected f64"},
      {"sources.fssn", R"([true, "x", 1])", J{true, "x", 1}, read, too_long(3), too_long(3),
       [](const AppConfig& c) { EXPECT_EQ(c.sources.fssn.ws_url, "x"); }},
      {"sources.fssn", "{ enabled = 0 }", J{{"enabled", 0}}, "invalid type: integer `0`, expected a boolean",
       "invalid type: integer `0`, expected a boolean", "invalid type: integer `0`, expected a boolean"},
      {"sources.typhoon", "{ poll_secs = 15.0 }", J{{"poll_secs", 15.0}},
       "invalid type: floating point `15`, expected u64", "invalid type: floating point `15`, expected u64",
       "invalid type: floating point `15`, expected u64"},
      {"sources.typhoon", "{ poll_secs = -1 }", J{{"poll_secs", -1}}, "invalid value: integer `-1`, expected u64",
       "invalid value: integer `-1`, expected u64", "invalid value: integer `-1`, expected u64"},
      {"sources.typhoon", "{ poll_secs = 0 }", J{{"poll_secs", 0}}, read, read, read,
       [](const AppConfig& c) { EXPECT_EQ(c.sources.typhoon.poll_secs, 0U); }},
      {"sources.typhoon", "[false]", J{false}, read, read, read,
       [](const AppConfig& c) {
         EXPECT_FALSE(c.sources.typhoon.enabled);
         EXPECT_EQ(c.sources.typhoon.url, default_typhoon_url());
         EXPECT_EQ(c.sources.typhoon.poll_secs, 15U);
       }},
      {"sources.typhoon", R"([true, "u", 5, 1])", J{true, "u", 5, 1}, read, too_long(4), too_long(4),
       [](const AppConfig& c) { EXPECT_EQ(c.sources.typhoon.poll_secs, 5U); }},
      {"sources.typhoon", dt.c_str(), J(nullptr), read,
       "invalid type: string \"" + dt + "\", expected struct TyphoonSourceConfig",
       "invalid type: null, expected struct TyphoonSourceConfig",
       [](const AppConfig& c) { EXPECT_EQ(c.sources.typhoon.poll_secs, 15U); }},
      {"sources.pancakes", R"({ gq_min_magnitude = 4, client_id = "" })", J{{"gq_min_magnitude", 4}, {"client_id", ""}},
       read, read, read,
       [](const AppConfig& c) {
         // The record is present without the key "enabled", so the key default of false applies,
         // even though other keys are set.
         EXPECT_FALSE(c.sources.pancakes.enabled);
         EXPECT_EQ(c.sources.pancakes.gq_min_magnitude, 4.0);
         EXPECT_EQ(c.sources.pancakes.client_id, "");
       }},
      {"sources.pancakes", "[true]", J{true}, read, read, read,
       [](const AppConfig& c) {
         EXPECT_TRUE(c.sources.pancakes.enabled);
         EXPECT_TRUE(c.sources.pancakes.gq);
         EXPECT_EQ(c.sources.pancakes.gq_min_magnitude, 3.0);
       }},
      {"sources.pancakes", dt.c_str(), J(nullptr), read,
       "invalid type: string \"" + dt + "\", expected struct PancakesSourceConfig",
       "invalid type: null, expected struct PancakesSourceConfig",
       [](const AppConfig& c) { EXPECT_FALSE(c.sources.pancakes.enabled); }},
      // A threshold that could not be saved is refused when read.
      {"sources.pancakes", "{ gq_min_magnitude = nan }", J{{"gq_min_magnitude", nullptr}},
       "invalid value: floating point `nan`, expected a finite f64",
       "invalid value: floating point `nan`, expected a finite f64", "invalid type: null, expected f64"},
      {"sources.wolfx", R"({ ws_urls = ["wss://a", 1] })", J{{"ws_urls", {"wss://a", 1}}},
       "invalid type: integer `1`, expected a string", "invalid type: integer `1`, expected a string",
       "invalid type: integer `1`, expected a string"},
      {"sources.wolfx", R"({ ws_urls = "wss://a" })", J{{"ws_urls", "wss://a"}},
       "invalid type: string \"wss://a\", expected a sequence", "invalid type: string \"wss://a\", expected a sequence",
       "invalid type: string \"wss://a\", expected a sequence"},
      {"sources.wolfx", R"({ ws_urls = ["wss://b", "wss://a"], Enabled = false, mystery = [{}] })",
       J{{"ws_urls", {"wss://b", "wss://a"}}, {"Enabled", false}, {"mystery", J::array({J::object()})}}, read, read,
       read,
       [](const AppConfig& c) {
         EXPECT_TRUE(c.sources.wolfx.enabled);
         EXPECT_EQ(c.sources.wolfx.ws_urls, (std::vector<std::string>{"wss://b", "wss://a"}));
         // An unknown key is accepted on reading but not carried along, so it is gone from the
         // saved text.
         EXPECT_EQ(serialize_pretty(c.sources.wolfx).find("mystery"), std::string::npos);
       }},
      {"sources.wolfx", "[]", J::array(), read, read, read,
       [](const AppConfig& c) {
         // For wolfx an empty array gives the same record as a default config.
         EXPECT_EQ(serialize_pretty(c.sources.wolfx), serialize_pretty(AppConfig{}.sources.wolfx));
       }},
      {"sources.tesk", "{ refresh_expire_at = 86400 }", J{{"refresh_expire_at", 86400}}, read, read, read,
       [](const AppConfig& c) { EXPECT_EQ(c.sources.tesk.refresh_expire_at, 86400.0); }},
      {"sources.tesk", "{ access_token = 1 }", J{{"access_token", 1}}, "invalid type: integer `1`, expected a string",
       "invalid type: integer `1`, expected a string", "invalid type: integer `1`, expected a string"},
      {"sources.tesk", "true", J(true), "invalid type: boolean `true`, expected struct TeskSourceConfig",
       "invalid type: boolean `true`, expected struct TeskSourceConfig",
       "invalid type: boolean `true`, expected struct TeskSourceConfig"},
      // The required records have no record default: a date-time in the base
      // document reads as a table without known keys, so the key defaults.
      {"sources.tesk", dt.c_str(), J(nullptr), read,
       "invalid type: string \"" + dt + "\", expected struct TeskSourceConfig",
       "invalid type: null, expected struct TeskSourceConfig",
       [](const AppConfig& c) { EXPECT_EQ(serialize_pretty(c.sources.tesk), serialize_pretty(TeskSourceConfig{})); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.where) + " = " + c.toml);
    run(c);
  }
}

}  // namespace
}  // namespace tesk_config
