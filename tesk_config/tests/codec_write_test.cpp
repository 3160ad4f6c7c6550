// Written forms: the indented JSON text of "settings.json" (golden files), the
// JSON value tree and the TOML value tree used as merge bases.

#include "tesk_config/codec.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

namespace tesk_config {
namespace {

std::string read_file(const std::string& name) {
  std::ifstream in(std::string(TESK_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every value differs from the built-in one; maps hold one entry each so their
// written order is fixed.
AppConfig no_default_values() {
  AppConfig c;
  c.ui = {"light", "ja", true, "records", false, "jma", true, false, false, false, false, false, false, true,
          "日本"};
  c.performance = {"cpu", "eco", 144};
  c.window = {1600.5F, 900.0F, 0.1F, -20.0F, true};
  c.map = {"tiles", "globe", "/srv/geo", "https://t.example", "dark", 139.75, 35.5, 4.0};
  c.audio = {"alt", "beep", 0.3F, 0.25F, true, true};
  c.travel = {"ak135", "jma2001", false, {{5.0, 6.0, 1500.0}, {7.0, 9.5, 6000.0}}};
  c.local = {35.68, 139.76};
  auto& s = c.sources;
  s.tesk = {false, false, false, false, false, false, false, false, false, "wss://a.example/all",
            "qvat_access0001", "qvrt_refresh0001", 1.7e9, false, "wss://a.example/kmoni"};
  s.wolfx = {false, false, false, false, true, true, true, false, true, false, false, {}, "https://w.example/l"};
  s.p2pquake = {false, "https://p.example/h", "wss://p.example/w", 0.5};
  s.fssn = {false, "wss://f.example"};
  s.pancakes = {false, "https://k.example", "wss://k.example", "", -1.0, false, false};
  s.stations = {false, "kmoni", "wss://s.example/1", true, "original", "wss://s.example/2", false, "wss://s.example/3"};
  s.typhoon = {false, "https://y.example", std::numeric_limits<std::uint64_t>::max()};
  c.filters.record_enabled = {{"jma", false}};
  c.filters.record_mag = {{"cenc", 4.5}};
  c.filters.place_whitelist = "东京 | \"大阪\"\t\\";
  c.log = {false, "debug", "/var/log/q", true, 0};
  return c;
}

void expect_same(const AppConfig& a, const AppConfig& b) {
  // The indented text is a complete, ordered rendering of every field.
  EXPECT_EQ(serialize_pretty(a), serialize_pretty(b));
}

TEST(SettingsText, GoldenFilesByteForByte) {
  EXPECT_EQ(serialize_pretty(AppConfig{}), read_file("settings_default.json"));
  EXPECT_EQ(serialize_pretty(no_default_values()), read_file("settings_custom.json"));
}

TEST(SettingsText, ReadsBackToAnEqualConfiguration) {
  for (const AppConfig& c : {AppConfig{}, no_default_values()}) {
    const auto text = serialize_pretty(c);
    ASSERT_EQ(text.back(), '}');
    auto back = deserialize_json<AppConfig>(nlohmann::json::parse(text));
    ASSERT_TRUE(back) << back.error().message;
    expect_same(*back, c);
    EXPECT_EQ(back->sources.typhoon.poll_secs, c.sources.typhoon.poll_secs);
  }
}

TEST(ValueTrees, ReadBackToAnEqualConfiguration) {
  // Both trees are the base over which an overlay is merged: whatever they
  // lose or change is lost from the running configuration at every merge.
  AppConfig custom = no_default_values();
  custom.sources.typhoon.poll_secs = (std::uint64_t{1} << 63) - 1;  // the most TOML holds
  custom.window.x.reset();
  custom.local.latitude.reset();
  for (const AppConfig& c : {AppConfig{}, custom}) {
    auto from_json = deserialize_json<AppConfig>(serialize_json(c));
    ASSERT_TRUE(from_json) << from_json.error().message;
    expect_same(*from_json, c);
    auto table = serialize_toml(c);
    ASSERT_TRUE(table) << table.error();
    auto from_toml = deserialize_toml<AppConfig>(*table);
    ASSERT_TRUE(from_toml) << from_toml.error().display();
    expect_same(*from_toml, c);
  }
}

TEST(SettingsText, FloatsStringsAndNonFiniteValues) {
  AppConfig c;
  c.audio.master_volume = 0.1F;  // written at its own width, not 0.10000000149011612
  c.sources.p2pquake.poll_secs = std::nan("");
  c.sources.pancakes.gq_min_magnitude = std::numeric_limits<double>::infinity();
  c.window.x = std::numeric_limits<float>::infinity();
  c.ui.theme = std::string("a\x01" "b\xff");  // a control character and a broken byte
  const auto text = serialize_pretty(c);
  EXPECT_NE(text.find("\"master_volume\": 0.1,"), std::string::npos);
  EXPECT_NE(text.find("\"poll_secs\": null"), std::string::npos);
  EXPECT_NE(text.find("\"gq_min_magnitude\": null"), std::string::npos);
  EXPECT_NE(text.find("\"x\": null"), std::string::npos);
  EXPECT_NE(text.find("\"theme\": \"a\\u0001b\xef\xbf\xbd\""), std::string::npos);
  // The saved text must always parse, whatever the record held.
  EXPECT_FALSE(nlohmann::json::parse(text, nullptr, false).is_discarded());
}

TEST(SettingsText, ExtremeFiniteFloatsReadBackUnchanged) {
  // The largest 32-bit value is written as its shortest text, 3.4028235e+38,
  // which as a double lies just above it; it must still read as that value,
  // not as infinity (which would be refused and drop the whole file).
  constexpr float kMax = std::numeric_limits<float>::max();
  constexpr float kTiny = std::numeric_limits<float>::denorm_min();
  AppConfig c;
  c.window.width = kMax;
  c.window.height = -kMax;
  c.window.x = kTiny;
  c.audio.master_volume = std::numeric_limits<float>::min();
  c.sources.p2pquake.poll_secs = std::numeric_limits<double>::max();
  c.map.default_zoom = std::numeric_limits<double>::denorm_min();
  auto back = deserialize_json<AppConfig>(nlohmann::json::parse(serialize_pretty(c)));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->window.width, kMax);
  EXPECT_EQ(back->window.height, -kMax);
  EXPECT_EQ(back->window.x, std::optional<float>(kTiny));
  EXPECT_EQ(back->audio.master_volume, std::numeric_limits<float>::min());
  EXPECT_EQ(back->sources.p2pquake.poll_secs, std::numeric_limits<double>::max());
  EXPECT_EQ(back->map.default_zoom, std::numeric_limits<double>::denorm_min());

  // Beyond the point where rounding to 32 bits overflows, a value is refused.
  auto j = serialize_json(AppConfig{});
  j["window"]["width"] = 3.4028236e38;
  EXPECT_EQ(deserialize_json<AppConfig>(j).error().message,
            "invalid value: floating point `340282360000000000000000000000000000000`, expected a finite f32");
}

TEST(JsonValueTree, NullsForAbsentAndNonFiniteExactFloats) {
  AppConfig c;
  c.audio.master_volume = 0.1F;
  c.sources.pancakes.gq_min_magnitude = std::nan("");
  const auto j = serialize_json(c);
  EXPECT_TRUE(j["window"]["x"].is_null());
  EXPECT_TRUE(j["local"]["latitude"].is_null());
  EXPECT_TRUE(j["sources"]["tesk"]["access_token"].is_null());
  EXPECT_TRUE(j["sources"]["pancakes"]["gq_min_magnitude"].is_null());
  EXPECT_EQ(j["audio"]["master_volume"].get<double>(), static_cast<double>(0.1F));
  EXPECT_EQ(j["window"]["width"].get<double>(), 1280.0);
  EXPECT_EQ(j.begin().key(), "audio");  // sorted keys
}

TEST(TomlValueTree, AbsentKeysLeftOutAndTooLargeUnsignedRefused) {
  AppConfig c;
  c.local.longitude = 139.0;
  c.sources.tesk.access_token = "";
  auto t = serialize_toml(c);
  ASSERT_TRUE(t) << t.error();
  for (const char* key : {"x", "y"}) EXPECT_FALSE((*t)["window"][key]) << key;
  EXPECT_FALSE((*t)["local"]["latitude"]);
  EXPECT_EQ((*t)["local"]["longitude"].value<double>(), 139.0);
  EXPECT_EQ((*t)["sources"]["tesk"]["access_token"].value<std::string>(), "");
  EXPECT_FALSE((*t)["sources"]["tesk"]["refresh_token"]);
  EXPECT_TRUE((*t)["travel"]["mag_spread_km"].is_array());
  EXPECT_EQ((*t)["log"]["keep_days"].value<std::int64_t>(), 14);

  c.log.keep_days = std::uint64_t{1} << 63;
  auto refused = serialize_toml(c);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "u64 value was too large");
  c.log.keep_days = (std::uint64_t{1} << 63) - 1;
  EXPECT_TRUE(serialize_toml(c));
}

}  // namespace
}  // namespace tesk_config
