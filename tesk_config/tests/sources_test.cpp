// Source records: record defaults against key defaults, the alias, tokens,
// the message-type question and the run-time comparison.

#include "tesk_config/codec.hpp"

#include "support_docs.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace tesk_config {
namespace {

// Checks how source records are read, written and compared. TOML cases go through this helper,
// which appends tables to the minimal document and leaves the result for the caller to test, while
// JSON cases read a single record with no document around it. The comparison tests start from
// default configurations and edit one side, so their edits rely on what the defaults are.
ReadResult<AppConfig> read_with_base(std::string_view extra) { return read_base_document(test::base_with(extra)); }

TEST(SourceRecords, RecordDefaultAgainstKeyDefault) {
  // With no [sources.pancakes] table the whole record takes its record default, which is enabled,
  // just as in AppConfig{}.
  auto absent = read_with_base("");
  ASSERT_TRUE(absent);
  EXPECT_TRUE(absent->sources.pancakes.enabled);
  EXPECT_TRUE(absent->sources.stations.kma_enabled);
  EXPECT_TRUE(AppConfig{}.sources.pancakes.enabled);

  // A table that is present but empty is filled key by key instead, and the key default of
  // `enabled` is false. Writing the bare header therefore turns the source off.
  auto present = read_with_base("[sources.pancakes]\n[sources.stations]\n[sources.typhoon]\n[sources.fssn]\n");
  ASSERT_TRUE(present);
  EXPECT_FALSE(present->sources.pancakes.enabled);
  EXPECT_FALSE(present->sources.stations.kma_enabled);
  EXPECT_TRUE(present->sources.stations.jma_enabled);
  EXPECT_EQ(present->sources.pancakes.client_id, "quorvel");
  EXPECT_EQ(present->sources.typhoon.poll_secs, 15U);

  // In the value trees the same holds for an empty object and an empty array.
  for (const nlohmann::json& empty : {nlohmann::json::object(), nlohmann::json::array()}) {
    EXPECT_FALSE(deserialize_json<PancakesSourceConfig>(empty)->enabled);
    EXPECT_FALSE(deserialize_json<StationsConfig>(empty)->kma_enabled);
  }
  // An array fills the members in order, here only `enabled`; the members after it take their key
  // defaults.
  auto one = deserialize_json<PancakesSourceConfig>(nlohmann::json::array({true}));
  ASSERT_TRUE(one);
  EXPECT_TRUE(one->enabled);
  EXPECT_TRUE(one->jma_volcano);
}

TEST(SourceRecords, JmaAtomAlias) {
  auto r = read_with_base("[sources.pancakes]\njma_atom = false\n");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->sources.pancakes.jma_volcano);
  const auto text = serialize_pretty(r->sources.pancakes);
  // The alias is accepted on reading only; writing uses the main key.
  EXPECT_EQ(text.find("jma_atom"), std::string::npos);
  EXPECT_NE(text.find("\"jma_volcano\": false"), std::string::npos);
  // Both spellings fill one member, so giving both is refused even when their values agree, and
  // the error names the main key.
  auto both = deserialize_json<PancakesSourceConfig>({{"jma_atom", true}, {"jma_volcano", true}});
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().message, "duplicate field `jma_volcano`");
}

TEST(SourceRecords, TokensAndWolfxLists) {
  // Keys go directly under their table's header, since appended text would belong to the last
  // table. The 16 in the next line is the length of "[sources.wolfx]" with its line break.
  auto doc = test::base_replacing("[sources.tesk]\n", "[sources.tesk]\naccess_token = \"\"\n");
  doc = doc.replace(doc.find("[sources.wolfx]\n"), 16, "[sources.wolfx]\nws_urls = []\n");
  auto ok = read_base_document(doc);
  ASSERT_TRUE(ok) << ok.error().display();
  // An empty token is kept as a present, empty text, distinct from an absent one, which reads as
  // none.
  EXPECT_EQ(ok->sources.tesk.access_token, std::optional<std::string>(""));
  EXPECT_FALSE(ok->sources.tesk.refresh_token);
  // An explicit empty list stays empty; the default addresses come in only when the key is absent,
  // as in the array case below.
  EXPECT_TRUE(ok->sources.wolfx.ws_urls.empty());

  auto wolfx = deserialize_json<WolfxSourceConfig>(nlohmann::json::array({false}));
  ASSERT_TRUE(wolfx);
  EXPECT_FALSE(wolfx->enabled);
  EXPECT_TRUE(wolfx->jma_eew);
  EXPECT_EQ(wolfx->ws_urls, default_wolfx_ws());
}

TEST(TypeEnabled, SwitchesOfTheEightTypesAndTrueForAnythingElse) {
  WolfxSourceConfig w;
  w.enabled = false;
  EXPECT_TRUE(w.type_enabled("jma_eew"));  // `enabled` is the caller's business
  // Near misses of case, spacing and length, and names of other members. The text must match
  // exactly, and one that names none of the eight types is answered with true.
  for (const char* other : {"JMA_EEW", "jma_eew ", "", "enabled", "eew_enabled", "sc_eewx", "jma_eqlis"}) {
    EXPECT_TRUE(w.type_enabled(other)) << other;
  }
  // Pairs each message text with its member, so that the loop can both flip a switch and tell
  // which text should notice.
  const std::pair<const char*, bool WolfxSourceConfig::*> types[] = {
      {"jma_eew", &WolfxSourceConfig::jma_eew},         {"sc_eew", &WolfxSourceConfig::sc_eew},
      {"fj_eew", &WolfxSourceConfig::fj_eew},           {"cq_eew", &WolfxSourceConfig::cq_eew},
      {"cenc_eew", &WolfxSourceConfig::cenc_eew},       {"cwa_eew", &WolfxSourceConfig::cwa_eew},
      {"cenc_eqlist", &WolfxSourceConfig::cenc_eqlist}, {"jma_eqlist", &WolfxSourceConfig::jma_eqlist},
  };
  for (const auto& [text, member] : types) {
    WolfxSourceConfig one;
    // Some of these switches are off by default, so all are turned on first. Then only the one
    // under test is off, and asking for all eight texts shows up a text tied to the wrong member.
    for (const auto& [t, m] : types) one.*m = true;
    one.*member = false;
    for (const auto& [t, m] : types) EXPECT_EQ(one.type_enabled(t), m != member) << text << " off, asking " << t;
  }
}

TEST(SourcesRuntimeEqual, EveryComparedKeyAndOnlyThose) {
  using Edit = std::function<void(SourcesConfig&)>;
  // Each edit moves one key away from its default, which is why `sc_eew` is set to true but
  // `jma_eew` to false. An edit that restated the default would leave the two sides equal and
  // fail. Texts change by as little as one character, and an empty token must differ from none.
  const Edit changes[] = {
      [](SourcesConfig& s) { s.tesk.enabled = false; },
      [](SourcesConfig& s) { s.tesk.eew_enabled = false; },
      [](SourcesConfig& s) { s.tesk.record_enabled = false; },
      [](SourcesConfig& s) { s.tesk.jma_eew = false; },
      [](SourcesConfig& s) { s.tesk.cea_eew = false; },
      [](SourcesConfig& s) { s.tesk.cwa_eew = false; },
      [](SourcesConfig& s) { s.tesk.kma_eew = false; },
      [](SourcesConfig& s) { s.tesk.sa_eew = false; },
      [](SourcesConfig& s) { s.tesk.early_est_eew = false; },
      [](SourcesConfig& s) { s.tesk.station_enabled = false; },
      [](SourcesConfig& s) { s.tesk.ws_url += "/"; },
      [](SourcesConfig& s) { s.tesk.station_ws_url[0] = 'W'; },
      [](SourcesConfig& s) { s.tesk.refresh_token = ""; },
      [](SourcesConfig& s) { s.tesk.access_token = ""; },
      [](SourcesConfig& s) { s.stations.jma_enabled = false; },
      [](SourcesConfig& s) { s.stations.snet_enabled = true; },
      [](SourcesConfig& s) { s.stations.kma_enabled = false; },
      [](SourcesConfig& s) { s.stations.jma_source = "Tesk"; },
      [](SourcesConfig& s) { s.stations.jma_tesk_ws += "x"; },
      [](SourcesConfig& s) { s.stations.snet_source = "original"; },
      [](SourcesConfig& s) { s.stations.snet_tesk_ws += "x"; },
      [](SourcesConfig& s) { s.stations.kma_tesk_ws += "x"; },
      [](SourcesConfig& s) { s.wolfx.enabled = false; },
      [](SourcesConfig& s) { s.wolfx.eew_enabled = false; },
      [](SourcesConfig& s) { s.wolfx.eqlist_enabled = false; },
      [](SourcesConfig& s) { s.wolfx.jma_eew = false; },
      [](SourcesConfig& s) { s.wolfx.sc_eew = true; },
      [](SourcesConfig& s) { s.wolfx.fj_eew = true; },
      [](SourcesConfig& s) { s.wolfx.cq_eew = true; },
      [](SourcesConfig& s) { s.wolfx.cenc_eew = false; },
      [](SourcesConfig& s) { s.wolfx.cwa_eew = true; },
      [](SourcesConfig& s) { s.wolfx.cenc_eqlist = false; },
      [](SourcesConfig& s) { s.wolfx.jma_eqlist = false; },
      [](SourcesConfig& s) { s.wolfx.ws_urls.push_back(s.wolfx.ws_urls[0]); },
      [](SourcesConfig& s) { s.wolfx.http_eqlist += "?"; },
      [](SourcesConfig& s) { s.p2pquake.enabled = false; },
      [](SourcesConfig& s) { s.p2pquake.http_history += "x"; },
      [](SourcesConfig& s) { s.p2pquake.ws_url += "x"; },
      [](SourcesConfig& s) { s.p2pquake.poll_secs = 1.5000001; },
      [](SourcesConfig& s) { s.fssn.enabled = false; },
      [](SourcesConfig& s) { s.fssn.ws_url += "x"; },
      [](SourcesConfig& s) { s.pancakes.enabled = false; },
      [](SourcesConfig& s) { s.pancakes.gq = false; },
      [](SourcesConfig& s) { s.pancakes.jma_volcano = false; },
      [](SourcesConfig& s) { s.pancakes.base_url += "x"; },
      [](SourcesConfig& s) { s.pancakes.ws_url += "x"; },
      [](SourcesConfig& s) { s.pancakes.client_id.clear(); },
      [](SourcesConfig& s) { s.pancakes.gq_min_magnitude = 3.5; },
      [](SourcesConfig& s) { s.typhoon.enabled = false; },
      [](SourcesConfig& s) { s.typhoon.url += "x"; },
      [](SourcesConfig& s) { s.typhoon.poll_secs = 16; },
  };
  // Pins the number of rows, so a row added or dropped has to be matched by a change here.
  EXPECT_EQ(std::size(changes), 51U);
  for (std::size_t i = 0; i < std::size(changes); ++i) {
    // A fresh pair for each edit keeps earlier edits from hiding one that is not compared. Asking
    // from both sides checks that the comparison is symmetric.
    AppConfig a;
    AppConfig b;
    changes[i](b.sources);
    EXPECT_FALSE(a.sources_runtime_equal(b)) << "change " << i;
    EXPECT_FALSE(b.sources_runtime_equal(a)) << "change " << i;
  }

  AppConfig a;
  AppConfig b;
  // The token's expiry time is left out of the comparison, and so are the theme and the record
  // filters, which lie outside the sources. All three differ at once, so equality here clears each
  // of them.
  b.sources.tesk.refresh_expire_at = 1.7e9;
  b.ui.theme = "light";
  b.filters.set_record_mag("jma", 4.0);
  EXPECT_TRUE(a.sources_runtime_equal(b));

  // The same two addresses in another order count as a change.
  a.sources.wolfx.ws_urls = {"wss://a", "wss://b"};
  b.sources.wolfx.ws_urls = {"wss://b", "wss://a"};
  EXPECT_FALSE(a.sources_runtime_equal(b));

  AppConfig z;
  AppConfig nz;
  // Numbers are compared by value: 0.0 and -0.0 differ in their bits but are equal, which a
  // bytewise comparison would get wrong.
  z.sources.pancakes.gq_min_magnitude = 0.0;
  nz.sources.pancakes.gq_min_magnitude = -0.0;
  EXPECT_TRUE(z.sources_runtime_equal(nz));
  // Not-a-number is unequal to itself, so a configuration holding it differs even from itself. A
  // shortcut for comparing an object with itself would break this.
  z.sources.p2pquake.poll_secs = std::nan("");
  EXPECT_FALSE(z.sources_runtime_equal(z));
}

}  // namespace
}  // namespace tesk_config
