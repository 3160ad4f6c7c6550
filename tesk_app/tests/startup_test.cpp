// Start-up decisions taken from the configuration.
#include "tesk_app/startup.hpp"

#include "tesk_util/credentials.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace quorvel {
namespace {

using tesk_config::SourcesConfig;
using tesk_core::MagSpreadPoint;

// Checks the functions that turn loaded configuration into start-up choices: whether a hub is
// wanted, where geodata lies, which list a tab word opens, whether a token has the right prefix
// and which spread rows are stored. Each test passes plain values in and compares the result, with
// no files or network involved. The hub tests start from this helper, which clears the feed
// switches so that a true answer can be traced to the one switch set afterwards. It leaves the
// Wolfx type switches alone, so a test that turns Wolfx on must set those itself.
SourcesConfig all_off() {
  SourcesConfig s;
  s.tesk.enabled = false;
  s.tesk.station_enabled = false;
  s.stations.jma_enabled = false;
  s.stations.snet_enabled = false;
  s.stations.kma_enabled = false;
  s.wolfx.enabled = false;
  s.p2pquake.enabled = false;
  s.fssn.enabled = false;
  s.pancakes.enabled = false;
  s.typhoon.enabled = false;
  return s;
}

TEST(HubRule, EachFeedSwitchAloneWantsAHub) {
  EXPECT_FALSE(hub_rule(all_off()));
  // Wolfx is absent because its main switch is not enough alone; the next test covers it.
  const std::vector<std::pair<const char*, std::function<void(SourcesConfig&)>>> cases = {
      {"tesk", [](auto& s) { s.tesk.enabled = true; }},
      {"tesk station", [](auto& s) { s.tesk.station_enabled = true; }},
      {"jma stations", [](auto& s) { s.stations.jma_enabled = true; }},
      {"snet stations", [](auto& s) { s.stations.snet_enabled = true; }},
      {"kma stations", [](auto& s) { s.stations.kma_enabled = true; }},
      {"p2pquake", [](auto& s) { s.p2pquake.enabled = true; }},
      {"fssn", [](auto& s) { s.fssn.enabled = true; }},
      {"pancakes", [](auto& s) { s.pancakes.enabled = true; }},
      {"typhoon", [](auto& s) { s.typhoon.enabled = true; }},
  };
  for (const auto& [name, on] : cases) {
    // A fresh copy for each case keeps an earlier switch from making a later one pass.
    SourcesConfig s = all_off();
    on(s);
    EXPECT_TRUE(hub_rule(s)) << name;
  }
}

TEST(HubRule, WolfxNeedsOneOfItsEightTypeSwitches) {
  SourcesConfig s = all_off();
  s.wolfx.enabled = true;
  s.wolfx.jma_eew = s.wolfx.sc_eew = s.wolfx.fj_eew = s.wolfx.cq_eew = false;
  s.wolfx.cenc_eew = s.wolfx.cwa_eew = s.wolfx.cenc_eqlist = s.wolfx.jma_eqlist = false;
  // The two group switches play no part.
  s.wolfx.eew_enabled = true;
  s.wolfx.eqlist_enabled = true;
  EXPECT_FALSE(hub_rule(s));
  for (bool tesk_config::WolfxSourceConfig::*type :
       {&tesk_config::WolfxSourceConfig::jma_eew, &tesk_config::WolfxSourceConfig::sc_eew,
        &tesk_config::WolfxSourceConfig::fj_eew, &tesk_config::WolfxSourceConfig::cq_eew,
        &tesk_config::WolfxSourceConfig::cenc_eew, &tesk_config::WolfxSourceConfig::cwa_eew,
        &tesk_config::WolfxSourceConfig::cenc_eqlist, &tesk_config::WolfxSourceConfig::jma_eqlist}) {
    SourcesConfig one = s;
    // With both group switches off, only the type switch can account for the true result.
    one.wolfx.eew_enabled = false;
    one.wolfx.eqlist_enabled = false;
    one.wolfx.*type = true;
    EXPECT_TRUE(hub_rule(one));
    // A type switch counts only while the main Wolfx switch is on.
    one.wolfx.enabled = false;
    EXPECT_FALSE(hub_rule(one));
  }
}

TEST(GeodataDir, AbsoluteKeptRelativeAndEmptyUnderTheRoot) {
  const std::filesystem::path root = "/opt/quorvel";
  EXPECT_EQ(resolve_geodata_dir("/data/geo", root), std::filesystem::path("/data/geo"));
  EXPECT_EQ(resolve_geodata_dir("geodata", root), root / "geodata");
  EXPECT_EQ(resolve_geodata_dir("maps/hi-res", root), root / "maps/hi-res");
  // Joining an empty path would add a trailing separator, and that path compares unequal to the
  // root, so the root must come back unchanged.
  EXPECT_EQ(resolve_geodata_dir("", root), root);
}

TEST(FocusKind, SidebarTabWordsInAnyAsciiCase) {
  using tesk_core::ListKind;
  // Words match whole and untrimmed: "stations" and " record" both fall back to Eew, as the empty
  // word does.
  const std::vector<std::pair<const char*, ListKind>> cases = {
      {"record", ListKind::Record}, {"RECORDS", ListKind::Record}, {"Station", ListKind::Station},
      {"volcano", ListKind::Volcano}, {"eew", ListKind::Eew},     {"stations", ListKind::Eew},
      {"", ListKind::Eew},           {" record", ListKind::Eew},
  };
  for (const auto& [word, kind] : cases) EXPECT_EQ(focus_kind_for_tab(word), kind) << word;
}

TEST(TokenCheck, PrefixAfterTrimmingOnly) {
  const auto prefix = tesk_util::credentials::kAccessTokenPrefix;
  EXPECT_FALSE(token_looks_valid(std::nullopt, prefix));
  EXPECT_FALSE(token_looks_valid(std::string(""), prefix));
  EXPECT_FALSE(token_looks_valid(std::string("qva"), prefix));
  EXPECT_FALSE(token_looks_valid(std::string("qvrt_abcdefgh"), prefix));
  // Trimming covers the ideographic space U+3000 as well as ASCII blanks and the newline.
  EXPECT_TRUE(token_looks_valid(std::string("\u3000 qvat_abcdefgh \n"), prefix));
}

TEST(SpreadRows, StoredAscendingAndReplacedOnlyOnChange) {
  std::vector<MagSpreadPoint> stored;
  const std::vector<MagSpreadPoint> configured = {{7.0, 9.0, 900}, {5.0, 7.0, 500}, {3.0, 5.0, 300}};
  EXPECT_TRUE(sync_spread_points(stored, configured));
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0].min_magnitude, 3.0);
  EXPECT_EQ(stored[2].min_magnitude, 7.0);
  // The configured rows themselves keep their order.
  EXPECT_EQ(configured[0].min_magnitude, 7.0);
  // The comparison is with the sorted rows; against the configured 7, 5, 3 order, every call would
  // report a change.
  EXPECT_FALSE(sync_spread_points(stored, configured));

  // An empty configuration clears the three stored rows, which counts as a change.
  EXPECT_TRUE(sync_spread_points(stored, {}));
  EXPECT_TRUE(stored.empty());
}

TEST(SpreadRows, RowWithoutANumberKeepsItsPlaceAndIsReplacedEveryTime) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<MagSpreadPoint> configured = {{6.0, 9.0, 600}, {nan, 5.0, 300}, {2.0, 4.0, 100}, {4.0, 6.0, 400}};
  const auto sorted = sorted_spread_rows(configured);
  ASSERT_EQ(sorted.size(), 4u);
  // The NaN row stays at index 1 while 6, 2, 4 are sorted around it, giving 2, NaN, 4, 6.
  EXPECT_EQ(sorted[0].min_magnitude, 2.0);
  EXPECT_TRUE(std::isnan(sorted[1].min_magnitude));
  EXPECT_EQ(sorted[2].min_magnitude, 4.0);
  EXPECT_EQ(sorted[3].min_magnitude, 6.0);

  std::vector<MagSpreadPoint> stored;
  EXPECT_TRUE(sync_spread_points(stored, configured));
  // NaN never equals itself, so identical input still reads as changed.
  EXPECT_TRUE(sync_spread_points(stored, configured));
}

}  // namespace
}  // namespace quorvel
